/*
 * Checks what a VokrinClient reports and does: its plugin description, latency at each sample
 * rate, the full 65-entry parameter table with its range mappings and display texts, the factory
 * presets and the embedded bank bytes, and the state chunk round trip. The last two tests run
 * audio through a client from createClientInstance, including at sample rates it cannot run at.
 * Each test builds its own client, so no state passes from one test to the next. The
 * anonymous-namespace helpers read a parameter's text and big-endian words out of the bank bytes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "vokrin/engine/factorybank.h"
#include "vokrin/engine/factorypresets.h"
#include "vokrin/engine/main.h"

using namespace zorbel;
using vokrin::VokrinClient;

namespace {

// Formats the parameter's current value into a 64-byte buffer and returns it; this relies on
// toStringN ending its text inside the size it is given.
std::string display(Parameter* p) {
  char buffer[64];
  p->toStringN(buffer, sizeof buffer);
  return buffer;
}

// Joins four bytes, most significant first: the bytes 00 00 00 20 give 32, the program count in
// the bank header.
uint32_t readBE(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads a big-endian word and copies its bits into a float with memcpy, so the bytes are taken as
// a 4-byte float rather than converted as a number.
float floatBE(const unsigned char* p) {
  uint32_t bits = readBE(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

}  // namespace

TEST(VokrinClient, Description) {
  VokrinClient client;
  const PluginInfo& info = client.pluginInfo;
  EXPECT_EQ(info.vendorName, "Orvane Verari");
  EXPECT_EQ(info.vendorUniqueID, "Orvn");
  EXPECT_EQ(info.vendorSupportEmail, "support@orvaneverari.com");
  EXPECT_EQ(info.pluginName, "Vokrin 3");
  EXPECT_EQ(info.pluginHomepage, "https://orvaneverari.com/vokrin/");
  EXPECT_EQ(info.pluginUniqueID, "Kz08");
  EXPECT_EQ(info.publicVersion.packed(), 0x030000u);
  EXPECT_TRUE(info.hasGUI);
  EXPECT_FALSE(info.isSynth);
  EXPECT_TRUE(info.receivesMIDI);
  EXPECT_FALSE(info.sendsMIDI);
  EXPECT_EQ(info.category, PluginCategory::PitchShift);
  EXPECT_EQ(info.vstBundleIdentifier, "com.orvaneverari.vokrin.vst");
  EXPECT_EQ(info.auBundleIdentifier, "com.orvaneverari.vokrin.au");
  EXPECT_EQ(info.aaxBundleIdentifier, "com.orvaneverari.vokrin.aax");

  // Mono in to mono out and stereo in to stereo out are the only layouts, which is why maxInputs
  // is 2.
  ASSERT_EQ(client.legalIOs.length, 2u);
  EXPECT_EQ(client.legalIOs[0].numInputs, 1);
  EXPECT_EQ(client.legalIOs[0].numOutputs, 1);
  EXPECT_EQ(client.legalIOs[1].numInputs, 2);
  EXPECT_EQ(client.legalIOs[1].numOutputs, 2);
  EXPECT_EQ(client.maxInputs, 2);
  EXPECT_EQ(client.maxFramesCached, 512);
  EXPECT_EQ(client.tailSizeInSeconds(), 1.0f);
}

TEST(VokrinClient, LatencyFollowsTheSampleRate) {
  VokrinClient client;
  struct Case {
    double rate;
    int latency;
  } cases[] = {{22050, 1074}, {44100, 1074}, {48000, 1074}, {50000, 1074}, {88200, 2148},
               {96000, 2148}, {176400, 4296}, {192000, 4296}, {384000, 6681}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(client.latencySamples(c.rate), c.latency);
  }
}

TEST(VokrinClient, ParameterTable) {
  // Kind picks which mapping is checked at normalized 0.5 further down; Bits, Quant, Int, Enum and
  // Bool fall into the linear or non-float branches.
  enum Kind { Gain, Linear, Log, Cutoff, Smooth, Bits, Quant, Bool, Enum, Int };
  struct Row {
    const char* name;
    Kind kind;
    const char* label;
    double min, max, def;
    int decimals;  // -1: not a float parameter
  };
  const double inf = INFINITY;
  std::vector<Row> rows = {
      {"Wet Mix", Gain, "dB", -inf, 6, 0, 1},
      {"2nd Sub Oct Mix", Gain, "dB", -inf, 0, -inf, 1},
      {"2nd Sub 5th Mix", Gain, "dB", -inf, 0, -inf, 1},
      {"1st Sub Oct Mix", Gain, "dB", -inf, 0, -inf, 1},
      {"1st Sub 5th Mix", Gain, "dB", -inf, 0, -inf, 1},
      {"Global Amount", Linear, "%", 0, 100, 100, 0},
      {"Dry Mix", Gain, "dB", -inf, 6, -inf, 1},
      {"Low Cut", Cutoff, "", 20, 900, 20, 2},
      {"Output Gain", Gain, "dB", -inf, 6, 0, 1},
      {"Placebo", Bool, "", 0, 1, 0, -1},
      {"Reduce", Bits, "", 0, 100, 0, 0},
      {"Quantize", Quant, "", 0, 100, 0, 0},
      {"PTM", Enum, "", 0, 1, 1, -1},
      {"Mod Octave", Int, "oct", -1, 1, 0, -1},
      {"Deleted Param", Linear, "", 0, 1, 0, 2},
      {"Pitch Shift", Linear, "st", -12, 12, 0, 2},
      {"Formant Amount", Linear, "%", 0, 100, 100, 0},
      {"Corr. Amount", Linear, "%", 0, 100, 100, 0},
      {"Smooth", Smooth, "", 1, 50, 5, 1},
      {"Snap Max", Log, "st", 0.1, 8, 8, 2},
      {"Reference", Log, "Hz", 415, 466, 440, 0},
      {"Inertia", Linear, "%", 0, 100, 20, 0},
  };
  const char* notes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  // rows keeps only the char pointers, so the Allow and Bend names are held in static arrays whose
  // elements never move while rows is in use.
  static std::string allow[12], bend[12];
  for (int i = 0; i < 12; ++i) {
    allow[i] = std::string("Allow ") + notes[i];
    rows.push_back({allow[i].c_str(), Bool, "", 0, 1, 1, -1});
  }
  for (int i = 0; i < 12; ++i) {
    bend[i] = std::string("Bend ") + notes[i];
    rows.push_back({bend[i].c_str(), Linear, "ct", -100, 100, 0, 2});
  }
  std::vector<Row> tail = {
      {"Inv. 2nd Sub Octave", Bool, "", 0, 1, 0, -1},
      {"Inv. 2nd Sub Quint", Bool, "", 0, 1, 0, -1},
      {"Inv. 1st Sub Octave#", Bool, "", 0, 1, 0, -1},
      {"Inv. 1st Sub Quint", Bool, "", 0, 1, 0, -1},
      {"Pitch LR Link", Bool, "", 0, 1, 1, -1},
      {"Formant Shift", Linear, "st", -12, 12, 0, 2},
      {"Pitch Engine", Enum, "", 0, 2, 1, -1},
      {"Preamp", Bool, "", 0, 1, 0, -1},
      {"MIDI In Enabled", Bool, "", 0, 1, 0, -1},
      {"Compressor", Linear, "%", 0, 100, 0, 0},
      {"Gate", Linear, "dB", -60, 0, -60, 1},
      {"Chorus", Bool, "", 0, 1, 0, -1},
      {"Doubler", Linear, "%", -100, 100, 0, 2},
      {"Snap Min", Linear, "st", 0, 1, 0, 2},
      {"FX Enabled", Bool, "", 0, 1, 1, -1},
      {"PTM Enabled", Bool, "", 0, 1, 1, -1},
      {"Correction", Bool, "", 0, 1, 1, -1},
      {"Formant", Bool, "", 0, 1, 0, -1},
      {"Tune Keyboard", Bool, "", 0, 1, 0, -1},
  };
  rows.insert(rows.end(), tail.begin(), tail.end());
  // 22 leading rows, 12 Allow, 12 Bend and 19 tail rows make 65, in the client's index order.
  ASSERT_EQ(rows.size(), 65u);

  VokrinClient client;
  ASSERT_EQ(client.numParameters(), 65);
  for (int i = 0; i < 65; ++i) {
    const Row& r = rows[size_t(i)];
    SCOPED_TRACE(testing::Message() << i << " " << r.name);
    Parameter* p = client.parameter(i);
    EXPECT_EQ(p->index(), i);
    EXPECT_EQ(p->name(), r.name);
    EXPECT_EQ(p->label(), r.label);
    EXPECT_TRUE(p->isAutomatable());
    // The class is found by trying the float cast, then the integer cast; anything else must be a
    // bool row.
    if (FloatParameter* f = asFloatParameter(p)) {
      ASSERT_GE(r.decimals, 0);
      EXPECT_EQ(f->minValue, r.min);
      EXPECT_EQ(f->maxValue, r.max);
      EXPECT_EQ(f->defaultValue, r.def);
      // Only the digit at index 3 of the display format is checked against the row's decimals, for
      // example '2' for Low Cut.
      EXPECT_EQ(f->displayFormat[3], '0' + r.decimals);
      // The mapping of each class, checked at the middle of the range.
      double mid = f->fromNormalized(0.5);
      switch (r.kind) {
        // Halfway gives a quarter of the maximum amplitude, about 12.04 dB below the maximum: Wet
        // Mix, with a maximum of 6 dB, reads about -6.04 dB.
        case Gain: EXPECT_NEAR(mid, r.max + 20 * std::log10(0.25), 1e-9); break;
        // The geometric mean: Reference 415 to 466 Hz gives about 439.8 Hz, and Low Cut 20 to 900
        // Hz gives about 134.2 Hz.
        case Log: case Cutoff: case Smooth: EXPECT_NEAR(mid, std::sqrt(r.min * r.max), 1e-9); break;
        default: EXPECT_NEAR(mid, (r.min + r.max) / 2, 1e-9); break;
      }
    } else if (IntegerParameter* n = asIntegerParameter(p)) {
      // Only PTM and Pitch Engine are enums; Mod Octave is a plain integer from -1 to 1.
      EXPECT_EQ(p->isEnum(), r.kind == Enum);
      EXPECT_EQ(n->minValue, r.min);
      EXPECT_EQ(n->maxValue, r.max);
      EXPECT_EQ(n->defaultValue, r.def);
    } else {
      ASSERT_EQ(r.kind, Bool);
      EXPECT_EQ(asBoolParameter(p)->defaultValue, r.def == 1);
    }
    // The "Default" program of the table holds every normalized default.
    EXPECT_FLOAT_EQ(float(p->getNormalizedDefault()), vokrin::kDefaultProgramValues[i]);
    // A fresh client starts on every default, the same values as the Default program.
    EXPECT_EQ(p->getNormalized(), p->getNormalizedDefault());
  }

  char text[32];
  client.parameter(vokrin::kPTM)->stringFromNormalizedValue(0, text, sizeof text);
  EXPECT_STREQ(text, "Bode-shift");
  client.parameter(vokrin::kPTM)->stringFromNormalizedValue(1, text, sizeof text);
  EXPECT_STREQ(text, "Freq-shift");
  // Pitch Engine spans 0 to 2, so normalized 0, 0.5 and 1 select indices 0, 1 and 2; the default
  // of 1 is the middle name.
  for (int i = 0; i < 3; ++i) {
    const char* engines[] = {"Quarn1", "Vokrin3", "Vokrin2"};
    client.parameter(vokrin::kPitchEngine)->stringFromNormalizedValue(i / 2.0, text, sizeof text);
    EXPECT_STREQ(text, engines[i]);
  }
}

TEST(VokrinClient, DisplayTextsOfItsOwnClasses) {
  VokrinClient client;
  struct Case {
    int index;
    double plain;
    const char* text;
  } cases[] = {
      {vokrin::kLowCut, 20, "Off"},       {vokrin::kLowCut, 20.4, "Off"},     {vokrin::kLowCut, 20.5, "21 Hz"},
      {vokrin::kLowCut, 900, "900 Hz"},   {vokrin::kSmooth, 1.1, "Hard"},     {vokrin::kSmooth, 1.2, "1.2 ms"},
      {vokrin::kSmooth, 50, "50.0 ms"},   {vokrin::kReduce, 0, "23.0 bit"},   {vokrin::kReduce, 100, "0.5 bit"},
      {vokrin::kQuantize, 0, "1.0 smp"},  {vokrin::kQuantize, 100, "23.1 smp"},
  };
  // Each plain value is set as the editor would set it. Low Cut rounds to whole Hz and keeps 20 as
  // Off (20.4 reads Off, 20.5 reads 21 Hz). Reduce runs from 23.0 bit at 0 down to 0.5 bit at 100.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.index << " " << c.plain);
    FloatParameter* p = client.floatParam(c.index);
    p->setFromGUIFloat(c.plain);
    EXPECT_EQ(display(p), c.text);
    // A host that shows these texts (AAX's current value) takes them typed back, the words too.
    if (c.index == vokrin::kLowCut || c.index == vokrin::kSmooth) {
      double n = -1;
      ASSERT_TRUE(p->normalizedValueFromString(c.text, &n));
      p->setFromHost(n);
      EXPECT_EQ(display(p), c.text);
    }
  }
  double n = -1;
  // Surrounding spaces and letter case are ignored, but the word must be whole: Offset fails, and
  // Smooth has no Off text because its lowest value reads Hard.
  EXPECT_TRUE(client.parameter(vokrin::kLowCut)->normalizedValueFromString(" off ", &n));
  EXPECT_EQ(n, 0.0);
  EXPECT_FALSE(client.parameter(vokrin::kLowCut)->normalizedValueFromString("Offset", &n));
  EXPECT_FALSE(client.parameter(vokrin::kSmooth)->normalizedValueFromString("Off", &n));
  // The host's text of a value keeps the class's number format.
  char text[32];
  client.parameter(vokrin::kLowCut)->stringFromNormalizedValue(0, text, sizeof text);
  // The host's text shows the raw 20.00 with two decimals, not the editor's Off.
  EXPECT_STREQ(text, "20.00");
  client.parameter(vokrin::kWetMix)->stringFromNormalizedValue(0, text, sizeof text);
  EXPECT_STREQ(text, "-inf");
}

TEST(VokrinClient, FactoryPresetsComeFromTheEmbeddedBank) {
  const char* names[12] = {"Default",       "Pop Standard", "Hard Tune", "Voice Cleanup",
                           "Simple Octaver", "Sub Quint",   "Youth",     "Vokrin 2 Init",
                           "C Major",       "C Minor",      "Harmonic Minor", "Tuner Doubler"};
  VokrinClient client;
  PresetBank& bank = *client.presetBank;
  ASSERT_EQ(bank.numPresets(), 12);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(names[i]);
    Preset* preset = bank.preset(i);
    EXPECT_EQ(preset->name(), names[i]);
    ASSERT_EQ(preset->normalizedValues.length, 65u);
    // Each preset must equal the Default values with its program's entries written over them by
    // index.
    std::vector<float> expected(vokrin::kDefaultProgramValues, vokrin::kDefaultProgramValues + 65);
    const vokrin::FactoryProgram& program = vokrin::kFactoryPrograms[i];
    for (int e = 0; e < program.entryCount; ++e) expected[size_t(program.entries[e].index)] = program.entries[e].value;
    for (size_t v = 0; v < 65; ++v) EXPECT_EQ(preset->normalizedValues[v], expected[v]) << v;
  }
  // A few values as the bank's documentation lists them.
  EXPECT_EQ(bank.preset(0)->normalizedValues[0], 0.707945764f);
  EXPECT_EQ(bank.preset(0)->normalizedValues[20], 0.504681766f);
  EXPECT_EQ(bank.preset(11)->normalizedValues[0], 0.5625f);
  EXPECT_EQ(bank.preset(11)->normalizedValues[10], 0.0900860727f);
  // Index 23 is Allow C# and index 24 is Allow D, so C Major turns C# off and keeps D. Index 18 at
  // 0 puts Hard Tune's Smooth at its 1 ms minimum, shown as Hard.
  EXPECT_EQ(bank.preset(8)->normalizedValues[23], 0.0f);
  EXPECT_EQ(bank.preset(8)->normalizedValues[24], 1.0f);
  EXPECT_EQ(bank.preset(2)->normalizedValues[18], 0.0f);
}

TEST(FactoryBank, GeneratedLayout) {
  // 156 header bytes plus 32 programs of 316 bytes make 10268; each program is 56 header bytes
  // plus 65 floats of 4 bytes.
  ASSERT_EQ(vokrin::kFactoryBankSize, 10268u);
  const unsigned char* b = vokrin::kFactoryBank;
  const uint32_t header[] = {0x43636E4B, 0, 0x4678426B, 1, 0x4B7A3038, 1, 32};  // CcnK 0 FxBk 1 Kz08 1 32
  for (size_t i = 0; i < std::size(header); ++i) EXPECT_EQ(readBE(b + 4 * i), header[i]) << i;
  // Bytes 28 to 155 of the bank header are all zero.
  for (size_t i = 28; i < 156; ++i) EXPECT_EQ(b[i], 0) << i;

  for (int p = 0; p < 32; ++p) {
    SCOPED_TRACE(p);
    const unsigned char* program = b + 156 + 316 * p;
    const uint32_t programHeader[] = {0x43636E4B, 0, 0x4678436B, 1, 0x4B7A3038, 1, 65};
    for (size_t i = 0; i < std::size(programHeader); ++i) EXPECT_EQ(readBE(program + 4 * i), programHeader[i]);
    // The name field is 28 bytes with no room for a terminator, so it is copied into a zeroed
    // 29-byte buffer before the string compare.
    char name[29] = {};
    std::memcpy(name, program + 28, 28);
    EXPECT_STREQ(name, vokrin::kFactoryPrograms[p].name);
    if (p >= 12) {  // stored for whole-bank hosts with the "Default" values
      for (int v = 0; v < 65; ++v) EXPECT_EQ(floatBE(program + 56 + 4 * v), vokrin::kDefaultProgramValues[v]);
    }
  }
  EXPECT_STREQ(vokrin::kFactoryPrograms[12].name, "Maqam Ajam");
  EXPECT_STREQ(vokrin::kFactoryPrograms[31].name, "Trap Chorus");

  // The file the generator wrote next to the embedded copy holds the same bytes.
  FILE* f = std::fopen(VOKRIN_FACTORY_BANK_FILE, "rb");
  ASSERT_NE(f, nullptr);
  std::vector<unsigned char> file(vokrin::kFactoryBankSize + 1);
  size_t read = std::fread(file.data(), 1, file.size(), f);
  std::fclose(f);
  ASSERT_EQ(read, vokrin::kFactoryBankSize);
  EXPECT_EQ(0, std::memcmp(file.data(), b, read));
}

TEST(VokrinClient, StateChunkRoundTrip) {
  VokrinClient source;
  // Normalized 0.75 on the linear range from -12 to 12 semitones is 6 semitones, the value checked
  // on the target.
  source.parameter(vokrin::kPitchShift)->setFromHost(0.75);
  source.parameter(vokrin::kPitchEngine)->setFromHost(0.0);
  // The current preset index travels in the chunk along with the values.
  source.presetBank->currentPreset = 7;
  Vec<uint8_t> chunk;
  source.presetBank->writeStateChunk(chunk);
  EXPECT_EQ(chunk.length, 284u);

  VokrinClient target;
  bool error = true;
  ASSERT_TRUE(target.presetBank->loadStateChunk(ByteView(chunk.data, chunk.length), &error));
  EXPECT_EQ(target.presetBank->currentPreset, 7);
  EXPECT_EQ(target.floatParam(vokrin::kPitchShift)->get(), 6.0);
  EXPECT_EQ(target.intParam(vokrin::kPitchEngine)->get(), 0);
}

TEST(VokrinClient, CreatedThroughTheFormatSeamWithoutAnEditor) {
  Client* client = createClientInstance();
  ASSERT_EQ(client->numParameters(), 65);
  EXPECT_EQ(client->ensureGraphics(), nullptr);  // this build links no editor
  EXPECT_EQ(client->tryAcquireGraphicsFromAudio(), nullptr);

  // The host's block runs through the voice chain chunk by chunk: nothing comes out before the
  // latency has passed, and the ramp arrives after it.
  client->resetFromHost(48000, 2048, 2, 2);
  std::vector<float> in[2], out[2];
  for (int c = 0; c < 2; ++c) {
    in[c].resize(1300);
    out[c].assign(1300, 0.0f);
    // The left channel ramps up and the right one down, 1e-3 per frame, so every frame is non-zero
    // on both.
    for (size_t i = 0; i < 1300; ++i) in[c][i] = float(i) * (c == 0 ? 1.0f : -1.0f) * 1e-3f;
  }
  float* inputs[2] = {in[0].data(), in[1].data()};
  float* outputs[2] = {out[0].data(), out[1].data()};
  client->processAudioFromHost(inputs, outputs, 1300, {}, false);
  // At 48 kHz the latency is 1074, so frames 0 to 1073 must stay silent and frames 1074 to 1299
  // must carry sound.
  const size_t latency = size_t(client->latencySamples(48000));
  for (int c = 0; c < 2; ++c) {
    float early = 0.0f, late = 0.0f;
    for (size_t i = 0; i < 1300; ++i) {
      ASSERT_TRUE(std::isfinite(out[c][i]));
      (i < latency ? early : late) = std::max(i < latency ? early : late, std::fabs(out[c][i]));
    }
    EXPECT_LT(early, 1e-6f);
    EXPECT_GT(late, 1e-3f);
  }
  destroyObject(client);
}

// A host may announce a rate of 0 (an unset setup record), a negative, non-finite or absurd one.
// The chain cannot run there: it reports no latency and stays silent instead of dividing by zero
// or asking for impossible buffer sizes, and the next reset at a real rate brings it back.
TEST(VokrinClient, RatesItCannotRunAtLeaveItSilentUntilTheNextReset) {
  Client* client = createClientInstance();
  std::vector<float> in(3 * 512), out(3 * 512);
  for (size_t i = 0; i < in.size(); ++i) in[i] = 0.5f * std::sin(float(i) * 0.05f);
  auto process = [&] {
    float* inputs[1] = {in.data()};
    float* outputs[1] = {out.data()};
    // Output is filled with 1.0 before each call, so a chain that leaves the buffer untouched
    // fails the zero check below.
    std::fill(out.begin(), out.end(), 1.0f);
    client->processAudioFromHost(inputs, outputs, int(in.size()), {}, false);
  };
  // Low rates such as 1 and 999 Hz count as impossible too, and each rate reports zero latency
  // before the reset is tried.
  for (double rate : {0.0, -44100.0, double(NAN), double(INFINITY), 1.0, 999.0, 1e12}) {
    SCOPED_TRACE(rate);
    EXPECT_EQ(client->latencySamples(rate), 0);
    client->resetFromHost(rate, 512, 1, 1);
    for (int block = 0; block < 4; ++block) {
      // The host's notes still fall due: the queue does not grow block after block.
      client->enqueueMIDIFromHost({10, 0x90, 60, 100});
      process();
      EXPECT_EQ(client->midiInputQueue.pendingCount(), 0u);
      for (float v : out) ASSERT_EQ(v, 0.0f);
    }
  }
  // After a reset at 44.1 kHz the 1536-frame sine of amplitude 0.5 must come through once the
  // 1074-frame latency has passed.
  client->resetFromHost(44100, 512, 1, 1);
  process();
  float loudest = 0.0f;
  for (float v : out) loudest = std::max(loudest, std::fabs(v));
  EXPECT_GT(loudest, 0.1f);
  destroyObject(client);
}
