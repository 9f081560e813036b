// VokrinClient::clear: what a host that stops its stream and starts it again needs. After clear
// the chain must sound exactly as a freshly reset one given the same input (a delay, engine,
// detector, effect, smoother or held note that kept anything from before would show), and
// clearing must not allocate: it runs on the audio thread.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/allocprobe.h"
#include "vokrin/engine/main.h"

using vokrin::VokrinClient;

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;

// A sung vowel: 190 Hz with eight harmonics, a 5 Hz vibrato of 30 cents and a slow swell;
// `offset` seconds into it.
std::vector<float> voice(double offset, double seconds) {
  std::vector<float> out(size_t(seconds * kRate));
  double phase = 0.0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double t = offset + double(i) / kRate;
    const double f = 190.0 * std::exp2(0.3 / 12.0 * std::sin(2.0 * M_PI * 5.0 * t));
    phase += 2.0 * M_PI * f / kRate;
    double v = 0.0;
    for (int h = 1; h <= 8; ++h) v += std::sin(phase * h) / h;
    out[i] = float(v * 0.2 * (0.6 + 0.4 * std::sin(2.0 * M_PI * 0.7 * t)));
  }
  return out;
}

struct Output {
  std::vector<float> left, right;
};

// The input through the client in blocks of kBlock frames, on `channels` channels (the same
// voice on both); with a note held from the first block when asked.
Output run(VokrinClient& client, const std::vector<float>& input, int channels, bool noteOn = false) {
  Output r{std::vector<float>(input.size()), std::vector<float>(input.size())};
  if (noteOn) client.enqueueMIDIFromHost({100, 0x90, 64, 100});
  for (size_t done = 0; done < input.size(); done += kBlock) {
    const int n = int(std::min<size_t>(kBlock, input.size() - done));
    float* ins[2] = {const_cast<float*>(input.data() + done), const_cast<float*>(input.data() + done)};
    float* outs[2] = {r.left.data() + done, r.right.data() + done};
    if (channels == 1) ins[1] = outs[1] = nullptr;
    client.processAudioFromHost(ins, outs, n, {}, true);
  }
  return r;
}

void applyPreset(VokrinClient& client, int preset) {
  zorbel::Preset* p = client.presetBank->preset(preset);
  for (int k = 0; k < client.numParameters(); ++k) client.parameter(k)->setFromHost(p->normalizedValues[size_t(k)]);
}

TEST(VokrinClientClear, SoundsAsAFreshResetAndAllocatesNothing) {
  struct Case {
    int preset;  // factory preset
    int channels;
    bool heldNote;  // MIDI in on, a note held when the client is cleared
    bool effects;   // every effect on: preamp, bit crusher, compressor, chorus
  };
#if defined(ZB_ASAN)
  // Some ten times slower under the sanitizers: one preset per engine there.
  const Case cases[] = {{0, 2, false, true}, {6, 1, false, false}, {9, 2, true, false}};
#else
  const Case cases[] = {{0, 2, false, false}, {1, 2, false, false}, {2, 2, false, false},  {3, 2, false, false},
                        {4, 2, false, false}, {5, 2, false, false}, {6, 2, false, false},  {7, 2, false, false},
                        {8, 2, false, false}, {9, 2, false, false}, {10, 2, false, false}, {11, 2, false, false},
                        {0, 1, false, false}, {6, 1, false, false}, {9, 1, true, false},   {3, 2, true, false},
                        {0, 2, false, true},  {6, 1, false, true}};
#endif
  const std::vector<float> before = voice(0.0, 0.6);
  const std::vector<float> after = voice(3.0, 0.6);
  for (const Case& c : cases) {
    VokrinClient used;
    SCOPED_TRACE(testing::Message() << "preset " << c.preset << " ("
                                    << std::string(used.presetBank->preset(c.preset)->name()) << "), " << c.channels
                                    << " channels" << (c.heldNote ? ", a held note" : "")
                                    << (c.effects ? ", every effect" : ""));
    VokrinClient fresh;
    for (VokrinClient* client : {&used, &fresh}) {
      applyPreset(*client, c.preset);
      if (c.heldNote) client->parameter(vokrin::kMidiInEnabled)->setFromHost(1.0);
      if (c.effects) {
        for (int k : {vokrin::kFXEnabled, vokrin::kPreamp, vokrin::kChorus}) client->parameter(k)->setFromHost(1.0);
        for (int k : {vokrin::kCompressor, vokrin::kReduce, vokrin::kQuantize}) client->parameter(k)->setFromHost(0.4);
      }
      client->resetFromHost(kRate, kBlock, c.channels, c.channels);
    }
    run(used, before, c.channels, c.heldNote);

    zbtest::AllocationProbe probe;
    used.clearFromHost();
    EXPECT_EQ(probe.allocations(), 0u);

    const Output got = run(used, after, c.channels);
    const Output want = run(fresh, after, c.channels);
    for (size_t i = 0; i < after.size(); ++i) {
      ASSERT_EQ(got.left[i], want.left[i]) << "sample " << i;
      if (c.channels == 2) {
        ASSERT_EQ(got.right[i], want.right[i]) << "sample " << i;
      }
    }
  }
}

// Before any reset, or after one at a rate the chain cannot run at, there is nothing to clear:
// clear changes nothing, and the chain stays silent until the next reset.
TEST(VokrinClientClear, AChainNeverSetUpStaysSilent) {
  const std::vector<float> input = voice(0.0, 0.05);
  struct Case {
    bool reset;
    double rate;
  } cases[] = {{false, 0.0}, {true, 0.0}, {true, 1e12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reset ? testing::Message() << "reset at " << c.rate << " Hz" : testing::Message() << "no reset");
    VokrinClient client;
    if (c.reset) client.resetFromHost(c.rate, kBlock, 2, 2);
    client.clearFromHost();
    const Output r = run(client, input, 2);
    for (size_t i = 0; i < input.size(); ++i) ASSERT_EQ(r.left[i], 0.0f) << i;
    EXPECT_EQ(client.maxFrames, 0);
  }
}

}  // namespace
