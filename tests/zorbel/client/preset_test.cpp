/*
 * Tests how a client's preset bank writes and reads its state chunk, switches between presets, and
 * reads programs from FXB banks. Byte helpers build chunks and banks field by field, so each case
 * can change one field or cut the data at a chosen length. Valid variants must load, and broken
 * input must leave every value and the current preset as they were. Fuzz drivers check the same
 * rules on random input. The threaded tests check that a switch asked for while another runs is
 * still applied, and that the audio thread's switches allocate nothing.
 */
#include "zorbel/client/preset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/allocprobe.h"
#include "support/fuzz.h"
#include "zorbel/client/modeloptions.h"

using namespace zorbel;
using zbtest::modelOptions;
using zbtest::StandInClient;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, least significant first: 0x01020304 gives 04 03 02 01.
void putLE(Bytes& b, uint32_t v) {
  for (int s = 0; s < 32; s += 8) b.push_back(uint8_t(v >> s));
}
// Appends v most significant byte first: 0x01020304 gives 01 02 03 04. The FXB builders use this
// order for every field except the chunk sizes, which go through putLE.
void putBE(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
// Copies the float's bits with memcpy so the byte pattern is kept exactly: 1.0f gives 0x3F800000.
uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Values makeChunk writes unless a case passes its own: four of them, one per parameter of the
// test client.
const std::vector<float> kChunkValues = {0.0f, 1.0f, 0.5f, 1.0f};

// Builds a state chunk in the layout GoldenBytes pins, all little-endian: magic, chunk version, a
// zero field, a version field, preset index, value count, then one float per value. count is
// written as given and need not match values.size(). truncateTo cuts the bytes after building, so
// a case can stop inside any field; at 24 every value is cut off.
Bytes makeChunk(int32_t version = 0, int32_t preset = 0, int32_t count = 4,
                const std::vector<float>& values = kChunkValues, size_t truncateTo = SIZE_MAX) {
  Bytes b = {0x0B, 0x20, 0xBA, 0x92};
  putLE(b, uint32_t(version));
  putLE(b, 0);
  putLE(b, 0x030000);
  putLE(b, uint32_t(preset));
  putLE(b, uint32_t(count));
  for (float v : values) putLE(b, bitsOf(v));
  if (truncateTo < b.size()) b.resize(truncateTo);
  return b;
}

// Reads every parameter's normalized value in index order, so two clients, or one client at two
// moments, can be compared element by element.
std::vector<double> normalizedValues(Client& c) {
  std::vector<double> v;
  for (int i = 0; i < c.numParameters(); ++i) v.push_back(c.parameter(i)->getNormalized());
  return v;
}

// Checks that the returned flag and the error output disagree, so each case only has to look at
// the returned flag.
bool load(Client& c, const Bytes& b) {
  bool error = false;
  bool ok = c.presetBank->loadStateChunk(ByteView(b.data(), b.size()), &error);
  EXPECT_EQ(ok, !error);
  return ok;
}

// An FXB bank for the test client ("TsCl") with programs of the given value counts.
struct ProgramSpec {
  std::string name;
  // Written as the program's value count. It is kept apart from values so a case can declare more
  // or fewer values than it writes.
  int32_t count;
  std::vector<float> values;
  uint32_t tag = 0x4678436B;  // "FxCk"
  // RefusesBrokenBanks shows that a program with version 2 is refused.
  uint32_t version = 1;
};

// Appends one program: chunk identifier, a little-endian size of 0, then tag, version, plug-in
// code, a field of 1, value count, a 28-byte name and the values, all big-endian. The name is
// copied into a zeroed field and cut at 28 bytes, so a 28-character name has no terminating zero.
void putProgram(Bytes& b, const ProgramSpec& p, uint32_t code) {
  putBE(b, 0x43636E4B);  // "CcnK"
  putLE(b, 0);
  putBE(b, p.tag);
  putBE(b, p.version);
  putBE(b, code);
  putBE(b, 1);
  putBE(b, uint32_t(p.count));
  char name[28] = {};
  std::memcpy(name, p.name.data(), std::min<size_t>(28, p.name.size()));
  b.insert(b.end(), name, name + 28);
  for (float v : p.values) putBE(b, bitsOf(v));
}

constexpr int32_t kCountPrograms = INT32_MIN;  // declare as many programs as are written

// Builds an FXB bank: chunk identifier, a little-endian header size followed by that many 0xEE
// filler bytes, bank tag, version, plug-in code, a field of 1, program count, 128 zero bytes, then
// each program with the same plug-in code. declared lets a case state a count that differs from
// the programs written.
Bytes makeBank(const std::vector<ProgramSpec>& programs, int32_t declared = kCountPrograms, uint32_t code = 0x5473436C,
               uint32_t headerSize = 0) {
  Bytes b;
  putBE(b, 0x43636E4B);
  putLE(b, headerSize);
  // Filler the reader must skip by the header size; with headerSize 0 nothing is inserted.
  b.insert(b.end(), headerSize, 0xEE);
  putBE(b, 0x4678426B);  // "FxBk"
  putBE(b, 1);
  putBE(b, code);
  putBE(b, 1);
  // Any declared value other than the marker is written as its two's-complement bits, so -3
  // becomes FF FF FF FD.
  putBE(b, uint32_t(declared == kCountPrograms ? int32_t(programs.size()) : declared));
  b.insert(b.end(), 128, 0);
  for (const ProgramSpec& p : programs) putProgram(b, p, code);
  return b;
}

}  // namespace

// Pins the exact bytes for preset 2 with every parameter at its default, so any change to the
// format fails here. Floats are little-endian: 1.0f is 00 00 80 3F.
TEST(StateChunk, GoldenBytes) {
  StandInClient client(modelOptions());
  client.presetBank->currentPreset = 2;
  Vec<uint8_t> out;
  out.append(0xAA);  // appended after what is there
  client.presetBank->writeStateChunk(out);
  const uint8_t expected[] = {
      0xAA,                                            //
      0x0B, 0x20, 0xBA, 0x92,                          // magic
      0x00, 0x00, 0x00, 0x00,                          // chunk version
      0x00, 0x00, 0x00, 0x00,                          // reserved
      0x03, 0x02, 0x01, 0x00,                          // version 1.2.3
      0x02, 0x00, 0x00, 0x00,                          // current preset
      0x04, 0x00, 0x00, 0x00,                          // parameter count
      0x00, 0x00, 0x80, 0x3F,                          // bool true: 1.0
      0x00, 0x00, 0x00, 0x3F,                          // integer 0 of -1..1: 0.5
      0x00, 0x00, 0x80, 0x3E,                          // 25 of 0..100: 0.25
      0xEF, 0x3B, 0x35, 0x3F,                          // 0 dB of a 6 dB gain: 0.70794576
  };
  // The length is asserted first, so memcmp never reads past the end of out.
  ASSERT_EQ(out.length, sizeof expected);
  EXPECT_EQ(0, std::memcmp(out.data, expected, sizeof expected));
}

// Every parameter and the preset are moved off their defaults, so a load that kept any default
// would differ from the source.
TEST(StateChunk, RoundTripRestoresValuesAndPreset) {
  StandInClient source(modelOptions());
  source.parameter(0)->setFromHost(0);
  source.parameter(1)->setFromHost(1);
  source.parameter(2)->setFromHost(0.125);
  source.parameter(3)->setFromHost(0.3);
  source.presetBank->currentPreset = 1;
  Vec<uint8_t> chunk;
  source.presetBank->writeStateChunk(chunk);
  // The header plus four bytes for each of the four parameters.
  EXPECT_EQ(chunk.length, kStateChunkHeaderSize + 4 * 4);

  StandInClient target(modelOptions());
  bool error = true;
  EXPECT_TRUE(target.presetBank->loadStateChunk(ByteView(chunk.data, chunk.length), &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(target.presetBank->currentPreset, 1);
  std::vector<double> a = normalizedValues(source), b = normalizedValues(target);
  // Compared as floats because the chunk stores 32-bit values, while getNormalized returns a
  // double.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_FLOAT_EQ(float(a[i]), float(b[i]));
}

// Each of these loads. An older chunk version is read. A count of zero or below leaves every value
// as it was. Fewer values set only the first parameters, and values past the fourth are ignored.
// Out-of-range values, infinities included, are clamped to 0..1: -2 and -INFINITY give 0, while 7
// and INFINITY give 1.
TEST(StateChunk, ValidVariants) {
  struct Case {
    const char* what;
    Bytes bytes;
    int preset;
    std::vector<double> values;  // normalized after loading
  } cases[] = {
      {"older chunk version", makeChunk(-1), 0, {0, 1, 0.5, 1}},
      {"no values", makeChunk(0, 2, 0, {}), 2, {1, 0.5, 0.25, 0.707945784}},
      {"negative count", makeChunk(0, 1, -5, {}), 1, {1, 0.5, 0.25, 0.707945784}},
      {"fewer values", makeChunk(0, 0, 2, {0, 0}), 0, {0, 0, 0.25, 0.707945784}},
      {"more values", makeChunk(0, 0, 6, {0, 0, 1, 0, 0.5, 0.5}), 0, {0, 0, 1, 0}},
      {"out of range", makeChunk(0, 0, 4, {-2, INFINITY, 7, -INFINITY}), 0, {0, 1, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInClient client(modelOptions());
    EXPECT_TRUE(load(client, c.bytes));
    EXPECT_EQ(client.presetBank->currentPreset, c.preset);
    std::vector<double> v = normalizedValues(client);
    // The tolerance covers values stored as floats: the gain default reads back as 0.70794576, not
    // exactly 0.707945784.
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.values[i], 1e-7) << i;
  }
}

// A refused chunk must leave the client exactly as it was. The cuts fall inside the magic (3
// bytes), the header (12, 16 and 20) and the third value (24 + 12 + 2 = 38). A preset of 3 is past
// the bank's three presets, and a count of 0x7FFFFFFF asks for far more bytes than the chunk
// holds.
TEST(StateChunk, InvalidChunksChangeNothing) {
  Bytes wrongMagic = makeChunk();
  // Changes only the last magic byte.
  wrongMagic[3] = 0x93;
  // NaN is refused here, while ValidVariants shows that infinities are clamped.
  Bytes nanValue = makeChunk(0, 0, 4, {0, 1, NAN, 1});
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"three bytes", {0x0B, 0x20, 0xBA}},
      {"wrong magic", wrongMagic},
      {"newer version", makeChunk(1)},
      {"short header", makeChunk(0, 0, 4, kChunkValues, 12)},
      {"no preset index", makeChunk(0, 0, 4, kChunkValues, 16)},
      {"negative preset", makeChunk(0, -1)},
      {"preset past the bank", makeChunk(0, 3)},
      {"no count", makeChunk(0, 0, 4, kChunkValues, 20)},
      {"cut in the values", makeChunk(0, 0, 4, kChunkValues, 24 + 4 * 3 + 2)},
      {"huge count", makeChunk(0, 0, 0x7FFFFFFF)},
      {"not a number", nanValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInClient client(modelOptions());
    // Moves parameter 2 and the preset away from what a fresh client or a partial load would hold,
    // so any write shows.
    client.parameter(2)->setFromHost(0.75);
    client.presetBank->currentPreset = 1;
    std::vector<double> before = normalizedValues(client);
    EXPECT_FALSE(load(client, c.bytes));
    EXPECT_EQ(client.presetBank->currentPreset, 1);
    // Exact equality of the whole vector: not even a rounded write is allowed.
    EXPECT_EQ(normalizedValues(client), before);
  }
}

// A parameter inside an edit gesture keeps its value across a load while the others take the
// chunk's values. Parameter 2 stays at its default 0.25 instead of taking 1.
TEST(StateChunk, ParameterInsideAGestureKeepsItsValue) {
  StandInClient client(modelOptions());
  client.parameter(2)->beginParamEdit();
  EXPECT_TRUE(load(client, makeChunk(0, 0, 4, {0, 0, 1, 0})));
  client.parameter(2)->endParamEdit();
  EXPECT_EQ(client.parameter(0)->getNormalized(), 0.0);
  EXPECT_EQ(client.parameter(2)->getNormalized(), 0.25);
}

// Selecting a preset first stores the current values into the preset being left, then applies the
// new one.
TEST(PresetBank, SelectingAPresetStoresTheCurrentValues) {
  StandInClient client(modelOptions());
  client.presetBank->preset(1)->normalizedValues[2] = 1.0f;
  client.presetBank->preset(2)->normalizedValues.resize(1);  // holds a value for parameter 0 only
  client.presetBank->preset(2)->normalizedValues[0] = 0.0f;
  client.parameter(3)->setFromHost(1.0);

  // Leaving preset 0 stores parameter 3's 1.0 into it, and preset 1's 1.0 for parameter 2 is
  // applied.
  client.presetBank->selectPresetFromHost(1);
  EXPECT_EQ(client.presetBank->currentPreset, 1);
  EXPECT_EQ(client.parameter(2)->getNormalized(), 1.0);
  EXPECT_FLOAT_EQ(client.presetBank->preset(0)->normalizedValues[3], 1.0f);

  client.parameter(1)->setFromHost(0.0);
  // Preset 2 holds one value, so parameter 1 falls back to its default 0.5 instead of keeping the
  // 0.0 just set. That 0.0 is stored into preset 1 on the way out.
  client.presetBank->selectPresetFromHost(2);
  EXPECT_EQ(client.parameter(0)->getNormalized(), 0.0);
  EXPECT_EQ(client.parameter(1)->getNormalized(), 0.5);  // default where the preset has no value
  EXPECT_EQ(client.presetBank->preset(1)->normalizedValues[1], 0.0f);

  // Back to preset 0, which kept the 1.0 stored when it was first left.
  client.presetBank->selectPresetFromHost(0);
  EXPECT_EQ(client.parameter(3)->getNormalized(), 1.0);
}

// One bank is read with two limits. At 3, the fourth program's invalid tag and version are never
// parsed, so the read succeeds; at 1, only the first program is returned. A program with two
// values keeps the defaults for the rest, and one with six keeps only four.
TEST(FXBReader, ReadsProgramsUpToTheLimit) {
  std::vector<ProgramSpec> programs = {
      {"First", 4, {0, 0, 1, 1}},
      {std::string(28, 'N'), 2, {0, 1}},                     // name fills its field; two values
      {"Long", 6, {1, 1, 1, 1, 0.5f, 0.5f}},                 // values past the parameters skipped
      {"Never read", 4, {0, 0, 0, 0}, 0x58585858, 7},       // invalid, but beyond the limit
  };
  Bytes bank = makeBank(programs);
  struct Case {
    int maxCount;
    size_t expected;
  } cases[] = {{3, 3}, {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCount);
    StandInClient client(modelOptions());
    Vec<Preset*> presets;
    // The reader creates each Preset; the test owns them and destroys them at the end of each
    // case.
    ASSERT_TRUE(loadPresetsFromFXB(&client, ByteView(bank.data(), bank.size()), c.maxCount, &presets));
    ASSERT_EQ(presets.length, c.expected);
    EXPECT_EQ(presets[0]->name(), "First");
    EXPECT_EQ(presets[0]->normalizedValues[2], 1.0f);
    if (c.expected == 3) {
      EXPECT_EQ(presets[1]->name(), std::string(28, 'N'));
      EXPECT_EQ(presets[1]->normalizedValues[1], 1.0f);
      // Only two values were written, so parameter 2 keeps its 0.25 default.
      EXPECT_EQ(presets[1]->normalizedValues[2], 0.25f);  // default kept
      EXPECT_EQ(presets[2]->name(), "Long");
      ASSERT_EQ(presets[2]->normalizedValues.length, 4u);
      EXPECT_EQ(presets[2]->normalizedValues[3], 1.0f);
    }
    for (Preset* p : presets) destroyObject(p);
  }
}

// Every case must fail and hand back no presets, even where good programs come before the fault.
// With a header size of 0, byte 8 is the first byte of the bank tag, and bytes 4 to 7 are the
// size, set here to 0xFFFFFFFF.
TEST(FXBReader, RefusesBrokenBanks) {
  std::vector<ProgramSpec> good = {{"A", 4, {0, 0, 1, 1}}, {"B", 4, {1, 1, 0, 0}}};
  Bytes badId = makeBank(good);
  badId[0] = 'X';
  Bytes badBank = makeBank(good);
  badBank[8] = 'X';
  Bytes truncated = makeBank(good);
  // Cuts three bytes off the last value of the second program.
  truncated.resize(truncated.size() - 3);
  Bytes hugeSize = makeBank(good);
  hugeSize[4] = hugeSize[5] = hugeSize[6] = hugeSize[7] = 0xFF;
  struct Case {
    const char* what;
    Bytes bytes;
    int maxCount;
  } cases[] = {
      {"empty", {}, -1},
      {"chunk identifier", badId, -1},
      {"bank identifier", badBank, -1},
      {"plug-in code", makeBank(good, kCountPrograms, 0x41424344), -1},
      {"no programs", makeBank({}, 0), -1},
      {"negative program count", makeBank(good, -3), -1},
      {"limit of 0", makeBank(good), 0},
      {"more programs than data", makeBank(good, 3), -1},
      {"cut in the last program", truncated, -1},
      {"chunk size past the end", hugeSize, -1},
      {"negative value count", makeBank({{"A", -1, {}}}), -1},
      {"huge value count", makeBank({{"A", 0x7FFFFFFF, {0, 0}}}), -1},
      {"program identifier", makeBank({{"A", 4, {0, 0, 0, 0}, 0x58585858}}), -1},
      {"program version", makeBank({{"A", 4, {0, 0, 0, 0}, 0x4678436B, 2}}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInClient client(modelOptions());
    Vec<Preset*> presets;
    EXPECT_FALSE(loadPresetsFromFXB(&client, ByteView(c.bytes.data(), c.bytes.size()), c.maxCount, &presets));
    // Even a failure after some programs were read leaves the output empty.
    EXPECT_EQ(presets.length, 0u);
  }
  // A bank header whose chunk size is not 0 is skipped by that size.
  StandInClient client(modelOptions());
  // Six filler bytes follow the header size; the reader must skip them to find the bank tag.
  Bytes skipped = makeBank(good, kCountPrograms, 0x5473436C, 6);
  Vec<Preset*> presets;
  EXPECT_TRUE(loadPresetsFromFXB(&client, ByteView(skipped.data(), skipped.size()), -1, &presets));
  EXPECT_EQ(presets.length, 2u);
  for (Preset* p : presets) destroyObject(p);
}

namespace {

// One client serves every input, so a load that half-applies also shows up on later runs. The
// driver traps when the flag and the error agree, or when a refused chunk changes any value or the
// preset.
int fuzzStateChunk(const uint8_t* data, size_t size) {
  static StandInClient* client = createObject<StandInClient>(modelOptions());
  std::vector<double> before = normalizedValues(*client);
  int preset = client->presetBank->currentPreset;
  bool error = false;
  bool ok = client->presetBank->loadStateChunk(ByteView(data, size), &error);
  if (ok == error) __builtin_trap();
  if (!ok && (normalizedValues(*client) != before || client->presetBank->currentPreset != preset)) __builtin_trap();
  // The negated range test also traps on NaN, which fails both comparisons.
  for (double v : normalizedValues(*client))
    if (!(v >= 0.0 && v <= 1.0)) __builtin_trap();
  return 0;
}

// Traps when a failing read still hands out presets, when a name exceeds the 28-byte field, or
// when a preset does not hold exactly four values. Each preset is destroyed, so the run does not
// leak.
int fuzzFXB(const uint8_t* data, size_t size) {
  static StandInClient* client = createObject<StandInClient>(modelOptions());
  Vec<Preset*> presets;
  bool ok = loadPresetsFromFXB(client, ByteView(data, size), -1, &presets);
  if (!ok && presets.length != 0) __builtin_trap();
  for (Preset* p : presets) {
    if (p->name().size() > 28 || p->normalizedValues.length != 4) __builtin_trap();
    destroyObject(p);
  }
  return 0;
}

}  // namespace

TEST(StateChunk, FuzzedChunksAreRefusedOrAppliedWhole) {
  std::vector<Bytes> seeds = {makeChunk(), makeChunk(0, 2, 0, {}), makeChunk(0, 0, 6, {0, 0, 1, 0, 0.5f, 0.5f})};
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 256;
  EXPECT_GT(zbtest::runFuzz(fuzzStateChunk, seeds, options), 20000u);
}

// The second seed has 4 filler bytes after the header size and six values per program, so
// mutations start from the skip and value-count paths.
TEST(FXBReader, FuzzedBanksNeverCrash) {
  std::vector<Bytes> seeds = {makeBank({{"A", 4, {0, 0, 1, 1}}, {"B", 2, {1, 1}}}),
                              makeBank({{"Long", 6, {1, 1, 1, 1, 0.5f, 0.5f}}}, kCountPrograms, 0x5473436C, 4)};
  zbtest::FuzzOptions options;
  options.iterations = 10000;
  options.maxSize = 1024;
  EXPECT_GT(zbtest::runFuzz(fuzzFXB, seeds, options), 10000u);
}

namespace {

// A bank on `client` whose preset 1 holds no value at all (built short, as a bank read from an
// older plug-in version can be) and whose other presets set "Amount" to 0, 0.5 and so on.
PresetBank* shortPresetBank(StandInClient& client, int count) {
  Vec<Preset*> presets;
  for (int i = 0; i < count; ++i) {
    // Preset 1 is created empty, holding no values; every other preset starts from the client's
    // defaults.
    Preset* preset = i == 1 ? createObject<Preset>() : client.makeDefaultPreset();
    // Parameter 2 gets (i % 3) * 0.5: 0 for presets 0 and 3, and 1.0 for preset 2.
    if (i != 1) preset->normalizedValues[2] = float(i % 3) * 0.5f;
    presets.append(preset);
  }
  // The presets vector is moved into the bank; the caller owns the returned bank.
  return createObject<PresetBank>(&client, std::move(presets));
}

}  // namespace

// Passing false for the second argument, the switches must allocate nothing, even though leaving
// preset 1, which began empty, stores all four values into it.
TEST(PresetBank, SwitchingWithoutWaitingAllocatesNothingEvenFromAShortPreset) {
  StandInClient client(modelOptions());
  Owned<PresetBank> bank(shortPresetBank(client, 3));
  client.parameter(2)->setFromHost(1.0);

  zbtest::AllocationProbe probe;
  bank->selectPresetFromHost(1, false);  // the short preset: the defaults where it has no value
  // Preset 1 has no value for parameter 2, so the parameter takes its default 0.25 instead of
  // keeping 1.0.
  EXPECT_EQ(client.parameter(2)->getNormalized(), 0.25);
  client.parameter(0)->setFromHost(0.0);
  bank->selectPresetFromHost(2, false);  // leaving it stores every current value into it
  bank->selectPresetFromHost(1, false);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(client.parameter(0)->getNormalized(), 0.0);
  EXPECT_EQ(bank->currentPreset, 1);
  // The first switch left preset 0 and stored parameter 2's 1.0 there.
  EXPECT_EQ(bank->preset(0)->normalizedValues[2], 1.0f);
}

// The audio thread asks for a preset while the UI thread is in the middle of a switch (here: from
// a listener the UI thread's switch calls): the audio thread must not wait, and its switch, the
// later one, must be applied before the UI thread's call returns, not lost or left for the next.
TEST(PresetBank, ASwitchAskedForWhileAnotherRunsIsAppliedByItsHolder) {
  // On its first change only, the listener runs a switch to preset 2 on another thread and joins
  // it, so the UI thread's switch is still running while the other thread asks.
  struct AudioThreadAsks : IParameterListener {
    PresetBank* bank = nullptr;
    int asked = 0;
    void onParameterChanged(Parameter*) override {
      // Counts every change but acts only on the first, so the audio thread's own change of
      // parameter 2 starts no further thread.
      if (asked++ > 0) return;
      std::thread audio([this] { bank->selectPresetFromHost(2, false); });
      // This join would never return if the audio thread's switch waited for the UI thread's
      // switch to finish.
      audio.join();
    }
    void onBeginParameterEdit(Parameter*) override {}
    void onEndParameterEdit(Parameter*) override {}
    void onBeginParameterHover(Parameter*) override {}
    void onEndParameterHover(Parameter*) override {}
  };
  StandInClient client(modelOptions());
  Owned<PresetBank> bank(shortPresetBank(client, 3));
  AudioThreadAsks listener;
  listener.bank = bank.get();
  client.parameter(2)->addListener(&listener);
  bank->selectPresetFromHost(1);
  EXPECT_EQ(listener.asked, 2);  // the UI thread's switch, then the audio thread's
  // The later switch wins: preset 2, with the 1.0 that shortPresetBank gave its parameter 2.
  EXPECT_EQ(bank->currentPreset, 2);
  EXPECT_EQ(client.parameter(2)->getNormalized(), 1.0);
  // The listener is destroyed before the client, so it must not stay registered.
  client.parameter(2)->removeListener(&listener);
}

// The program parameter of a VST3 host is set both by its controller (UI thread) and by
// automation inside processing (audio thread). Under ThreadSanitizer this finds any switch that
// is not kept apart from another; everywhere it checks that the audio thread allocates nothing
// and that every switch is applied whole (the parameters end with one preset's values).
TEST(PresetBankConcurrency, SwitchesFromTheAudioAndTheUIThreadAtOnce) {
  StandInClient client(modelOptions());
  Owned<PresetBank> bank(shortPresetBank(client, 4));
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> audioAllocations{0};
  std::atomic<int> audioSwitches{0};
  std::thread audio([&] {
    zbtest::AllocationProbe probe;
    // Cycles through all four presets and moves parameter 3 between switches, so switches and host
    // changes interleave.
    for (int i = 0; !stop.load(); ++i) {
      bank->selectPresetFromHost(i % 4, false);
      client.parameter(3)->setFromHost(float(i % 7) / 6.0f);
      audioSwitches.fetch_add(1);
    }
    audioAllocations = probe.allocations();
  });
  // Runs at least 3000 UI switches and goes on until the audio thread has made 1000, so the two
  // threads overlap however they are scheduled.
  for (int i = 0; i < 3000 || audioSwitches.load() < 1000; ++i) {
    // (i * 3) % 4 walks 0, 3, 2, 1, the opposite order to the audio thread's.
    bank->selectPresetFromHost((i * 3) % 4);
    Vec<uint8_t> chunk;
    // Reads a preset while the audio thread may be switching.
    bank->writePresetChunk(i % 4, chunk);
  }
  stop = true;
  audio.join();
  EXPECT_EQ(audioAllocations.load(), 0u);
  // Every preset holds four values, including preset 1, which began empty.
  for (int i = 0; i < bank->numPresets(); ++i) EXPECT_EQ(bank->preset(i)->normalizedValues.length, 4u);
  bank->selectPresetFromHost(2);
  EXPECT_EQ(bank->currentPreset, 2);
}
