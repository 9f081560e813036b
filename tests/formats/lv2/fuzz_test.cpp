// Bounded fuzz run over the atom sequences a host hands the instance: MIDI events, transport
// objects and their properties with arbitrary sizes and types. The sequence's own size is what
// the host buffer holds; everything inside it is the fuzzer's.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formats/lv2/lv2host.h"
#include "support/fuzz.h"
#include "zorbel/lv2/lv2client.h"

namespace {

struct FuzzHost {
  FuzzHost() : features(urids) {
    fake = zorbel::createObject<zbtest::StandInClient>(lv2test::FakeClientOptions{}.standIn());
    fake->recordCalls = false;
    lv2 = zorbel::makeOwned<zorbel::LV2Client>(fake, 1);
    if (!lv2->instantiate(48000.0, "/b/", features.build())) std::abort();
    for (uint32_t p = 0; p < 3; ++p) lv2->connect_port(p, &controls[p]);
    lv2->connect_port(3, in[0]);
    lv2->connect_port(4, in[1]);
    lv2->connect_port(5, out[0]);
    lv2->connect_port(6, out[1]);
  }
  lv2test::UridMap urids;
  lv2test::FeatureSet features;
  zbtest::StandInClient* fake = nullptr;
  zorbel::Owned<zorbel::LV2Client> lv2;
  float controls[3] = {0.1f, 0.2f, 0.3f};
  float in[2][64] = {};
  float out[2][64] = {};
};

FuzzHost* host = nullptr;

// The fuzz bytes follow the 16-byte sequence header in an exactly sized buffer, so a read past
// the end is caught by AddressSanitizer.
int runSequence(const uint8_t* data, size_t size) {
  std::vector<uint64_t> storage(2 + (size + 7) / 8);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(storage.data());
  LV2_Atom_Sequence* seq = reinterpret_cast<LV2_Atom_Sequence*>(bytes);
  seq->atom.type = host->urids.get(LV2_ATOM__Sequence);
  seq->atom.size = uint32_t(sizeof(LV2_Atom_Sequence_Body) + size);
  if (size > 0) std::memcpy(bytes + sizeof(LV2_Atom_Sequence), data, size);
  host->lv2->connect_port(8, seq);
  host->lv2->run(64);
  host->lv2->connect_port(8, nullptr);
  return 0;
}

// A well-formed sequence body: a MIDI note, a program change and a transport object.
std::vector<uint8_t> seedSequence(lv2test::UridMap& urids, bool blank) {
  lv2test::SequenceWriter w(urids, 1024);
  w.addMidi(3, {0x90, 60, 100});
  w.addMidi(-1, {0xC2, 5});
  w.addPosition(10,
                {{LV2_TIME__frame, LV2_ATOM__Long, lv2test::bytesOf(int64_t(4800))},
                 {LV2_TIME__beatsPerMinute, LV2_ATOM__Double, lv2test::bytesOf(97.0)},
                 {LV2_TIME__speed, LV2_ATOM__Float, lv2test::bytesOf(1.0f)}},
                blank);
  const uint8_t* body = w.bytes() + sizeof(LV2_Atom_Sequence);
  return {body, body + (w.sequence()->atom.size - sizeof(LV2_Atom_Sequence_Body))};
}

TEST(LV2AtomFuzz, EventSequences) {
  FuzzHost h;
  host = &h;
  std::vector<std::vector<uint8_t>> seeds = {seedSequence(h.urids, false), seedSequence(h.urids, true), {}};
  zbtest::FuzzOptions options;
  options.iterations = 20000;
  options.maxSize = 512;
  uint64_t calls = zbtest::runFuzz(runSequence, seeds, options);
  EXPECT_GE(calls, 20000u);
  // The instance still works afterwards.
  for (float& v : h.in[0]) v = 1.0f;
  runSequence(nullptr, 0);
  EXPECT_EQ(h.out[0][10], 0.5f);
  host = nullptr;
}

}  // namespace
