// The voice chain against what a broken or hostile host may send: huge and non-finite samples,
// and states that turned non-finite anyway. Nothing non-finite may reach the host or the editor,
// and once the input is a voice again the chain must sound like a fresh instance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "chain_support.h"
#include "support/allocprobe.h"
#include "support/signals.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"

using namespace vokrin;
using chaintest::setPlain;

namespace {

using Stereo = std::vector<std::vector<float>>;

struct ClientHolder {
  VokrinClient* client = zorbel::createObject<VokrinClient>();
  ~ClientHolder() { zorbel::destroyObject(client); }
  VokrinClient& operator*() { return *client; }
  VokrinClient* operator->() { return client; }
};

// A sung note on each channel (a fifth apart), `seconds` long.
Stereo voice(int rate, double seconds) {
  const int frames = int(seconds * rate);
  zbtest::SungVoiceOptions right;
  right.seed = 2;
  return {zbtest::sungVoice(rate, 220.0, frames).samples, zbtest::sungVoice(rate, 330.0, frames, right).samples};
}

Stereo concat(const Stereo& a, const Stereo& b) {
  Stereo out = a;
  for (size_t c = 0; c < out.size(); ++c) out[c].insert(out[c].end(), b[c].begin(), b[c].end());
  return out;
}

bool allFinite(const Stereo& x) {
  for (const auto& channel : x)
    for (float v : channel)
      if (!std::isfinite(v)) return false;
  return true;
}

// Peak and RMS of both channels over [from, to).
float peakOf(const Stereo& x, size_t from, size_t to) {
  float peak = 0.0f;
  for (const auto& channel : x)
    for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(channel[i]));
  return peak;
}

double rmsOf(const Stereo& x, size_t from, size_t to) {
  double sum = 0.0;
  for (const auto& channel : x)
    for (size_t i = from; i < to; ++i) sum += double(channel[i]) * double(channel[i]);
  return std::sqrt(sum / double(x.size() * (to - from)));
}

// One second of what a hostile host sends, per channel, built over one second of voice.
struct Hostile {
  const char* name;
  std::vector<float> (*make)(int rate, const std::vector<float>& voice, int channel);
};

const Hostile kHostile[] = {
    {"one 1e30 sample",
     [](int rate, const std::vector<float>& v, int) {
       std::vector<float> x = v;
       x[size_t(rate / 2)] = 1e30f;
       return x;
     }},
    {"square of 3.4e38", [](int rate, const std::vector<float>& v, int) {
       return zbtest::squareWave(rate, 100.0, int(v.size()), 3.4e38f);
     }},
    {"DC of 1e30", [](int, const std::vector<float>& v, int) { return std::vector<float>(v.size(), 1e30f); }},
    {"voice x 1e8",
     [](int, const std::vector<float>& v, int) {
       std::vector<float> x = v;
       for (float& s : x) s *= 1e8f;
       return x;
     }},
    {"square of 1e4",
     [](int rate, const std::vector<float>& v, int) { return zbtest::squareWave(rate, 100.0, int(v.size()), 1e4f); }},
    {"NaN, infinities, 1e30, -3e38 and voice",
     [](int, const std::vector<float>& v, int channel) { return zbtest::hostileMix(v, uint32_t(1 + channel)); }},
};

enum class Setting { AsStored, LowCutUsedThenOff, ChorusOn };
const char* const kSettingNames[] = {"AsStored", "LowCutUsedThenOff", "ChorusOn"};
const char* const kEngineNames[] = {"Quarn1", "Vokrin3", "Vokrin2"};

// Under the sanitizers the chain runs some ten times slower: the table keeps its first preset at
// 44.1 kHz there (the chain fuzz covers the sanitizers' ground).
#if defined(ZB_ASAN)
constexpr int kPresets = 1;
#define HOSTILE_RATES testing::Values(44100)
#else
constexpr int kPresets = 12;
#define HOSTILE_RATES testing::Values(44100, 48000)
#endif

// Engine, rate, setting, factory preset: a case each, so that the slower engine's cases stay
// short.
class HostileInput : public testing::TestWithParam<std::tuple<int, int, Setting, int>> {};

// A factory preset takes a second of each hostile input, then three seconds of voice. Every
// output sample is finite; from 100 ms after the hostile input the output stays within twice the
// peak of a fresh instance given the same voice, and its last second within 6 dB of that
// instance's.
TEST_P(HostileInput, LeavesNoTraceOnceTheVoiceReturns) {
  const auto [engine, rate, setting, preset] = GetParam();
  const Stereo tail = voice(rate, 3.0);
  const Stereo second = voice(rate, 1.0);
  const size_t settle = size_t(0.1 * rate);
  double worstRecovery = 0.0, worstDb = 0.0;
  auto configure = [&](VokrinClient& client) {
    chaintest::loadPreset(client, preset);
    setPlain(client, kPitchEngine, engine);
    if (setting == Setting::ChorusOn) setPlain(client, kChorus, 1);
    if (setting == Setting::LowCutUsedThenOff) setPlain(client, kLowCut, 20);
    client.reset(rate, 512, 2, 2);
  };
  ClientHolder fresh;
  configure(*fresh);
  const Stereo expected = chaintest::run(*fresh, tail, 512);
  const float freshPeak = peakOf(expected, 0, expected[0].size());
  const size_t lastSecond = tail[0].size() - size_t(rate);
  const double freshRms = rmsOf(expected, lastSecond, tail[0].size());
  ASSERT_GT(freshRms, 0.0);

  // One instance takes the hostile inputs one after the other, each followed by the voice.
  ClientHolder client;
  configure(*client);
  if (setting == Setting::LowCutUsedThenOff) {
    // A second at 100 Hz and a second back at "Off" before the first hostile input.
    setPlain(*client, kLowCut, 100);
    ASSERT_TRUE(allFinite(chaintest::run(*client, second, 512)));
    setPlain(*client, kLowCut, 20);
    ASSERT_TRUE(allFinite(chaintest::run(*client, second, 512)));
  }
  for (const Hostile& hostile : kHostile) {
    SCOPED_TRACE(hostile.name);
    const Stereo bad = {hostile.make(rate, second[0], 0), hostile.make(rate, second[1], 1)};
    const Stereo out = chaintest::run(*client, concat(bad, tail), 512);
    ASSERT_TRUE(allFinite(out));
    const size_t start = size_t(rate);
    size_t lastLoud = start;
    for (const auto& channel : out)
      for (size_t i = start; i < channel.size(); ++i)
        if (std::fabs(channel[i]) > 2.0f * freshPeak) lastLoud = std::max(lastLoud, i);
    EXPECT_LT(lastLoud, start + settle) << "output peak " << peakOf(out, start + settle, out[0].size())
                                        << ", a fresh instance's " << freshPeak;
    const double db = 20.0 * std::log10(rmsOf(out, start + lastSecond, out[0].size()) / freshRms);
    EXPECT_LT(std::fabs(db), 6.0);
    worstRecovery = std::max(worstRecovery, double(lastLoud - start) / rate);
    worstDb = std::max(worstDb, std::fabs(db));
  }
  std::printf("worst: above twice the fresh peak until %.1f ms after the hostile input; last second %.2f dB off\n",
              worstRecovery * 1000.0, worstDb);
}

std::string caseName(const testing::TestParamInfo<HostileInput::ParamType>& info) {
  return std::string(kEngineNames[std::get<0>(info.param)]) + "_" + std::to_string(std::get<1>(info.param)) + "_" +
         kSettingNames[int(std::get<2>(info.param))] + "_Preset" + std::to_string(std::get<3>(info.param));
}

INSTANTIATE_TEST_SUITE_P(VoiceChain, HostileInput,
                         testing::Combine(testing::Values(0, 1, 2), HOSTILE_RATES,
                                          testing::Values(Setting::AsStored, Setting::LowCutUsedThenOff,
                                                          Setting::ChorusOn),
                                          testing::Range(0, kPresets)),
                         caseName);

// A state that turns non-finite all the same (set so here) costs at most the samples it spoils,
// which go out as 0: the host and the editor never see a NaN, the state is cleared as reset
// would (within the sizes reset gave, allocating nothing), and the chain then sounds as it did.
TEST(VoiceChain, NonFiniteStatesAreClearedAndNeverReachTheHostOrTheEditor) {
  struct Case {
    const char* name;
    int engine;
    void (*configure)(VokrinClient&);
    void (*poison)(VokrinClient&);
    bool (*stateIsFinite)(VokrinClient&);
  };
  const Case cases[] = {
      {"low cut", 2, [](VokrinClient& c) { setPlain(c, kLowCut, 150); },
       [](VokrinClient& c) {
         c.lowCutFilters[0].y1 = NAN;
         c.lowCutFilters[1].x2 = INFINITY;
       },
       [](VokrinClient& c) { return c.lowCutFilters[0].memoryIsFinite() && c.lowCutFilters[1].memoryIsFinite(); }},
      {"chorus filters", 2, [](VokrinClient& c) { setPlain(c, kChorus, 1); },
       [](VokrinClient& c) {
         c.chorus.lowState[1] = NAN;
         c.chorus.highState[0] = -INFINITY;
       },
       [](VokrinClient& c) { return c.chorus.isFinite(); }},
      {"chorus history", 1, [](VokrinClient& c) { setPlain(c, kChorus, 1); },
       [](VokrinClient& c) {
         for (size_t i = 0; i < c.chorus.lines[0].buffer.length; ++i) c.chorus.lines[0].buffer[i] = NAN;
       },
       [](VokrinClient& c) { return c.chorus.isFinite(); }},
      {"level follower", 2, [](VokrinClient&) {},
       [](VokrinClient& c) {
         c.meter.level = NAN;
         c.meter.heldPeak = INFINITY;
       },
       [](VokrinClient& c) { return c.meter.isFinite(); }},
      {"shifter envelope", 0, [](VokrinClient&) {},
       [](VokrinClient& c) {
         for (int32_t k = 0; k < c.retuner.shifter.numBins; ++k) c.retuner.shifter.envelope[0][k] = NAN;
       },
       [](VokrinClient& c) {
         for (int32_t k = 0; k < c.retuner.shifter.numBins; ++k)
           if (!std::isfinite(c.retuner.shifter.envelope[0][k])) return false;
         return true;
       }},
  };
  const int rate = 44100;
  const Stereo x = voice(rate, 3.0);
  const size_t end = x[0].size() / 512 * 512;
  auto check = [&](const Case& t) {
    ClientHolder poisoned, clean;
    chaintest::editorEnabled = true;
    ASSERT_NE(poisoned->ensureGraphics(), nullptr);
    chaintest::editorEnabled = false;
    auto* editor = static_cast<chaintest::StandInEditor*>(poisoned->editorFeed);
    // The stand-in editor's records have their room already: what the probe sees is the chain's.
    editor->calls.reserve(end / 512 + 1);
    editor->samples.reserve(end);
    for (VokrinClient* c : {poisoned.client, clean.client}) {
      setPlain(*c, kPitchEngine, t.engine);
      t.configure(*c);
      c->reset(rate, 512, 2, 2);
    }
    Stereo out(2, std::vector<float>(end)), reference = out;
    uint64_t allocations = 0;
    for (size_t done = 0; done < end; done += 512) {
      if (done == size_t(rate) / 512 * 512) t.poison(*poisoned);
      const float* in[2] = {x[0].data() + done, x[1].data() + done};
      float* o[2] = {out[0].data() + done, out[1].data() + done};
      float* r[2] = {reference[0].data() + done, reference[1].data() + done};
      zbtest::AllocationProbe probe;
      poisoned->processAudio(in, o, 512, {});
      allocations += probe.allocations();
      clean->processAudio(in, r, 512, {});
      const auto& fifo = editor->feedbackFifo;
      for (uint32_t k = 0; k < fifo.storedCount; ++k) {
        const FeedbackData& record = fifo.buffer[(fifo.readIndex + k) & fifo.indexMask];
        ASSERT_TRUE(std::isfinite(record.peakLevel) && std::isfinite(record.averageLevel) &&
                    std::isfinite(record.gain))
            << done;
      }
    }
    ASSERT_TRUE(allFinite(out));
    for (float v : editor->samples) ASSERT_TRUE(std::isfinite(v));
    for (const auto& call : editor->calls)
      ASSERT_TRUE(std::isfinite(call.detectedPitch) && std::isfinite(call.quality) &&
                  std::isfinite(call.correctedPitch));
    EXPECT_TRUE(t.stateIsFinite(*poisoned));
    // The recovery clears within the sizes reset gave: nothing is allocated on the audio thread.
    EXPECT_EQ(allocations, 0u);
    const size_t lastSecond = end - size_t(rate);
    const double db = 20.0 * std::log10(rmsOf(out, lastSecond, end) / rmsOf(reference, lastSecond, end));
    EXPECT_LT(std::fabs(db), 1.0);
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    check(t);
  }
}

// Once "Low Cut" is back at "Off" its coefficients glide onto pass-through and land there: the
// filter stops running, and the output becomes that of an instance whose low cut was never used.
TEST(VoiceChain, LowCutLandsOnPassThroughOnceSetOff) {
  const int rate = 44100;
  const Stereo x = voice(rate, 5.0);
  const size_t end = x[0].size() / 512 * 512;
  ClientHolder used, unused;
  for (VokrinClient* c : {used.client, unused.client}) {
    setPlain(*c, kPitchEngine, 2);
    c->reset(rate, 512, 2, 2);
  }
  setPlain(*used, kLowCut, 100);
  Stereo out(2, std::vector<float>(end)), reference = out;
  for (size_t done = 0; done < end; done += 512) {
    if (done == size_t(rate) / 512 * 512) setPlain(*used, kLowCut, 20);
    const float* in[2] = {x[0].data() + done, x[1].data() + done};
    float* o[2] = {out[0].data() + done, out[1].data() + done};
    float* r[2] = {reference[0].data() + done, reference[1].data() + done};
    used->processAudio(in, o, 512, {});
    unused->processAudio(in, r, 512, {});
  }
  for (const orvane::InterpolatedBiquad& f : used->lowCutFilters) {
    EXPECT_EQ(f.b0, 1.0);
    EXPECT_EQ(f.b1, 0.0);
    EXPECT_EQ(f.b2, 0.0);
    EXPECT_EQ(f.a1, 0.0);
    EXPECT_EQ(f.a2, 0.0);
  }
  // Three seconds after "Off" (the glide has a 50 ms time constant).
  const size_t from = size_t(4 * rate);
  for (int c = 0; c < 2; ++c)
    for (size_t i = from; i < end; ++i) ASSERT_EQ(out[size_t(c)][i], reference[size_t(c)][i]) << i;
}

}  // namespace
