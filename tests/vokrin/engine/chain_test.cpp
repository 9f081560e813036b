// The voice chain of VokrinClient, driven the way a format client drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <span>
#include <thread>
#include <vector>

#include "chain_support.h"
#include "pitchtrack.h"
#include "support/signals.h"
#include "support/allocprobe.h"
#include "support/fuzz.h"
#include "testvoice.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"

using namespace vokrin;
using chaintest::setPlain;

namespace {

struct HeldChainClient {
  VokrinClient* client = zorbel::createObject<VokrinClient>();
  ~HeldChainClient() { zorbel::destroyObject(client); }
  VokrinClient& operator*() { return *client; }
  VokrinClient* operator->() { return client; }
};

// A ratio of exactly 1: no correction, no shift.
void neutralPitch(VokrinClient& client) {
  setPlain(client, kCorrection, 0);
  setPlain(client, kPitchShift, 0);
}

std::vector<std::vector<float>> impulse(int channels, int length, int at) {
  std::vector<std::vector<float>> x(size_t(channels), std::vector<float>(size_t(length), 0.0f));
  for (auto& c : x) c[size_t(at)] = 0.5f;
  return x;
}

size_t argmaxAbs(const std::vector<float>& x) {
  size_t best = 0;
  for (size_t i = 1; i < x.size(); ++i)
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  return best;
}

float maxAbsDiff(const std::vector<float>& a, const std::vector<float>& b, size_t from = 0) {
  float d = 0.0f;
  for (size_t i = from; i < a.size(); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

std::vector<float> voiceAt(int rate, double seconds) {
  zbaudio::TestVoiceOptions options;
  options.sampleRate = rate;
  return zbaudio::makeSungVoice({{57, 37.0, seconds}, {64, 45.0, seconds}, {67, -42.0, seconds}}, options);
}

}  // namespace

// The default preset pulls a voice sung 37 to 45 cents off onto the notes.
TEST(VoiceChain, DefaultPresetCorrectsAnOffPitchVoice) {
  for (int rate : {44100}) {
    SCOPED_TRACE(rate);
    HeldChainClient client;
    client->reset(rate, 512, 1, 1);
    const std::vector<float> voice = voiceAt(rate, 0.6);
    const auto before = zbaudio::deviationFromNotes(zbaudio::trackPitch(voice, rate), 0.1);
    ASSERT_GT(before.medianAbs, 30.0);
    const auto out = chaintest::run(*client, {voice}, 512);
    const auto after = zbaudio::deviationFromNotes(zbaudio::trackPitch(out[0], rate), 0.1);
    EXPECT_GT(after.frames, 50);
    EXPECT_LT(after.medianAbs, 5.0);
  }
}

// At ratio 1 every engine delays by exactly the reported latency, and the dry path by the same
// amount, so mixing the two adds them in phase.
TEST(VoiceChain, ImpulseComesOutAtTheLatencyOnEveryEngineWithTheDryPathAligned) {
  const int rate = 44100;
  for (int engine = 0; engine < 3; ++engine) {
    SCOPED_TRACE(engine);
    HeldChainClient client;
    const int latency = client->latencySamples(rate);
    ASSERT_EQ(latency, 1074);
    neutralPitch(*client);
    setPlain(*client, kPitchEngine, engine);
    const int at = 3000;
    const auto x = impulse(2, 8192, at);

    auto measure = [&](double wetDb, double dryDb) {
      setPlain(*client, kWetMix, wetDb);
      setPlain(*client, kDryMix, dryDb);
      client->reset(rate, 256, 2, 2);
      return chaintest::run(*client, x, 256);
    };
    const auto wet = measure(0.0, -INFINITY);
    const auto dry = measure(-INFINITY, 0.0);
    const auto both = measure(0.0, 0.0);
    for (int c = 0; c < 2; ++c) {
      EXPECT_EQ(argmaxAbs(wet[size_t(c)]), size_t(at + latency));
      EXPECT_EQ(argmaxAbs(dry[size_t(c)]), size_t(at + latency));
      EXPECT_EQ(argmaxAbs(both[size_t(c)]), size_t(at + latency));
      // In phase: the mixed peak is the sum of the two peaks.
      const float sum = wet[size_t(c)][size_t(at + latency)] + dry[size_t(c)][size_t(at + latency)];
      EXPECT_NEAR(both[size_t(c)][size_t(at + latency)], sum, 0.02f * sum);
    }
  }
}

// Engine 0 at rates where its latency of 17.4 ms ends in half a sample (52.5, 192.5 kHz) or
// decides the reported latency (above about 247 kHz), beside the usual ones: an impulse comes out
// of the wet and of the dry path exactly the reported latency late.
TEST(VoiceChain, ImpulseThroughEngine0ComesOutAtTheReportedLatencyAtEveryRate) {
  struct Case {
    int rate, latency;
  };
  const Case cases[] = {{44100, 1074}, {48000, 1074}, {96000, 2148}, {52500, 2148}, {192500, 4296}, {248477, 4321}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    HeldChainClient client;
    const int latency = client->latencySamples(c.rate);
    EXPECT_EQ(latency, c.latency);
    neutralPitch(*client);
    setPlain(*client, kPitchEngine, 0);
    // Late enough that the shifter's first frames, which start from silence, are behind it.
    const int at = int(0.068 * c.rate);
    const auto x = impulse(1, at + latency + 2048, at);
    for (bool wetPath : {true, false}) {
      SCOPED_TRACE(wetPath ? "wet" : "dry");
      setPlain(*client, kWetMix, wetPath ? 0.0 : -INFINITY);
      setPlain(*client, kDryMix, wetPath ? -INFINITY : 0.0);
      client->reset(c.rate, 256, 1, 1);
      const auto y = chaintest::run(*client, x, 256);
      EXPECT_EQ(argmaxAbs(y[0]), size_t(at + latency));
    }
  }
}

// "Global Amount" 0 turns everything off except the formant settings and the fixed +1.5 dB:
// the output equals that of a neutral setting, however far the other controls are turned.
TEST(VoiceChain, GlobalAmountZeroLeavesOnlyTheFixedOutputGain) {
  const int rate = 44100;
  const std::vector<float> voice = voiceAt(rate, 0.4);
  auto render = [&](bool cranked) {
    HeldChainClient client;
    if (cranked) {
      setPlain(*client, kGlobalAmount, 0);
      setPlain(*client, kWetMix, -12);
      setPlain(*client, kSub1OctMix, 0);
      setPlain(*client, kDryMix, 6);
      setPlain(*client, kLowCut, 600);
      setPlain(*client, kOutputGain, -20);
      setPlain(*client, kReduce, 80);
      setPlain(*client, kQuantize, 80);
      setPlain(*client, kPitchShift, 7);
      setPlain(*client, kPreamp, 1);
      setPlain(*client, kCompressor, 100);
      setPlain(*client, kGate, -10);
      setPlain(*client, kChorus, 1);
      setPlain(*client, kFXEnabled, 0);  // the crusher alone touches the audio while enabled
    } else {
      neutralPitch(*client);
      setPlain(*client, kFXEnabled, 0);
    }
    client->reset(rate, 512, 2, 2);
    return chaintest::run(*client, {voice, voice}, 512);
  };
  const auto cranked = render(true);
  const auto neutral = render(false);
  for (int c = 0; c < 2; ++c) EXPECT_LT(maxAbsDiff(cranked[size_t(c)], neutral[size_t(c)]), 1e-6f);

  // The formant settings are not scaled by "Global Amount": they still reach the engine.
  {
    HeldChainClient client;
    setPlain(*client, kGlobalAmount, 0);
    setPlain(*client, kFXEnabled, 0);
    setPlain(*client, kFormant, 1);
    setPlain(*client, kFormantShift, 5);
    client->reset(rate, 512, 2, 2);
    const auto formant = chaintest::run(*client, {voice, voice}, 512);
    EXPECT_GT(maxAbsDiff(formant[0], neutral[0]), 0.01f);
  }

  // The neutral output is the voice delayed by the latency at +1.5 dB once the output gain has
  // settled from its start at 0 dB.
  const size_t latency = 1074;
  const float expected = std::exp(1.5f * 0.115129254758358f);
  const size_t peak = argmaxAbs(std::vector<float>(voice.begin() + rate / 5, voice.end() - 1074)) + size_t(rate / 5);
  EXPECT_NEAR(neutral[0][peak + latency] / voice[peak], expected, 0.03f);
}

// 0.8 s of exact zeros puts the engines to sleep; the first non-zero sample wakes them in the
// same call.
TEST(VoiceChain, SilenceSleepsAndTheFirstSoundWakesTheSameCall) {
  const int rate = 44100, block = 441;
  HeldChainClient client;
  client->reset(rate, block, 1, 1);
  const std::vector<float> voice = voiceAt(rate, 0.3);
  chaintest::run(*client, {voice}, block);

  std::vector<float> zeros(size_t(block), 0.0f), out(size_t(block), 1.0f);
  const float* in[1] = {zeros.data()};
  float* outs[1] = {out.data()};
  int calls = 0;
  int64_t counter = client->retuner.sampleCounter;
  // Awake for 0.8 s: the retuner keeps counting.
  for (; calls < 80; ++calls) client->processAudio(in, outs, block, {});
  EXPECT_EQ(client->retuner.sampleCounter, counter + 80 * block);
  counter = client->retuner.sampleCounter;
  for (int k = 0; k < 40; ++k) {
    std::fill(out.begin(), out.end(), 1.0f);
    client->processAudio(in, outs, block, {});
    for (float v : out) ASSERT_EQ(v, 0.0f);
  }
  EXPECT_EQ(client->retuner.sampleCounter, counter);

  std::vector<float> wake(zeros);
  wake[size_t(block - 1)] = 0.25f;
  in[0] = wake.data();
  client->processAudio(in, outs, block, {});
  EXPECT_EQ(client->retuner.sampleCounter, counter + block);
  EXPECT_EQ(client->silentSamples, 0);
}

// The held-note rule of the MIDI input, table-driven. Each case queues messages at offsets of one
// call and reads the retuner's note for the call's last pair.
TEST(VoiceChain, MidiHeldNoteRule) {
  struct Msg {
    int offset;
    uint8_t status, data1, data2;
  };
  struct Case {
    const char* name;
    std::vector<Msg> messages;
    int expectedNote;  // 0: none held
  };
  const std::vector<Case> cases = {
      {"later note wins, its release returns", {{0, 0x90, 60, 100}, {2, 0x90, 64, 100}, {4, 0x80, 64, 0}}, 60},
      {"held twice, released once", {{0, 0x90, 60, 100}, {0, 0x90, 60, 90}, {4, 0x80, 60, 0}}, 60},
      {"velocity 0 is a release", {{0, 0x90, 60, 100}, {4, 0x90, 60, 0}}, 0},
      {"all notes off", {{0, 0x90, 60, 100}, {0, 0x91, 62, 100}, {4, 0xB0, 123, 0}}, 0},
      {"all sound off", {{0, 0x90, 60, 100}, {4, 0xB5, 120, 0}}, 0},
      {"release of an unheld note", {{0, 0x90, 60, 100}, {4, 0x80, 61, 0}}, 60},
      {"same stamp: lowest held note", {{0, 0x90, 67, 100}, {0, 0x90, 62, 100}, {0, 0x90, 70, 100}, {4, 0x80, 70, 0}},
       62},
      {"data byte above 127 is no note", {{0, 0x90, 60, 100}, {2, 0x90, 200, 100}, {4, 0x80, 200, 0}}, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeldChainClient client;
    setPlain(*client, kMidiInEnabled, 1);
    client->reset(44100, 64, 1, 1);
    for (const Msg& m : c.messages) client->enqueueMIDIFromHost({m.offset, m.status, m.data1, m.data2});
    std::vector<float> in(63, 0.1f), out(63);
    const float* ins[1] = {in.data()};
    float* outs[1] = {out.data()};
    client->processAudio(ins, outs, 63, {});
    // Odd frame count: the last entry sits at index frames / 2.
    EXPECT_EQ(client->midiNotes[31], c.expectedNote);
  }

  // With "MIDI In Enabled" off the retuner sees no note, yet the held notes still follow.
  HeldChainClient client;
  client->reset(44100, 64, 1, 1);
  client->enqueueMIDIFromHost({0, 0x90, 60, 100});
  std::vector<float> in(64, 0.1f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  client->processAudio(ins, outs, 64, {});
  for (int k = 0; k < 32; ++k) EXPECT_EQ(client->midiNotes[k], 0);
  EXPECT_EQ(client->heldNoteCount, 1);
  EXPECT_EQ(client->currentNote, 60);
}

// The MIDI clock and the note stamps outlast 2^31 frames (about 13.5 hours at 44.1 kHz): the
// note pressed last still wins after the count passes that mark.
TEST(VoiceChain, NoteOrderSurvivesLongSessions) {
  HeldChainClient client;
  client->reset(44100, 64, 1, 1);
  std::vector<float> in(64, 0.1f), out(64);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  client->midiClock = (int64_t(1) << 31) - 100;
  client->enqueueMIDIFromHost({0, 0x90, 64, 100});
  client->processAudio(ins, outs, 64, {});
  client->processAudio(ins, outs, 64, {});  // the clock passes 2^31
  client->enqueueMIDIFromHost({0, 0x90, 60, 100});
  client->enqueueMIDIFromHost({0, 0x90, 67, 100});
  client->enqueueMIDIFromHost({10, 0x80, 67, 0});
  client->processAudio(ins, outs, 64, {});
  EXPECT_GT(client->midiClock, int64_t(1) << 31);
  EXPECT_EQ(client->currentNote, 60);
}

// A record reaches the editor on the first call after reset and then every 2205 samples at
// 44.1 kHz; the processed samples and the status reach it on every call. A busy FIFO drops the
// record, yet the serial counter advances.
TEST(VoiceChain, EditorFeed) {
  HeldChainClient client;
  ASSERT_EQ(client->editorFeed, nullptr);  // no editor until the host asks for one
  chaintest::editorEnabled = true;
  ASSERT_NE(client->ensureGraphics(), nullptr);
  chaintest::editorEnabled = false;
  auto* editor = static_cast<chaintest::StandInEditor*>(client->editorFeed);
  ASSERT_NE(editor, nullptr);
  setPlain(*client, kMidiInEnabled, 1);
  client->reset(44100, 300, 1, 1);
  client->enqueueMIDIFromHost({0, 0x90, 62, 100});

  const std::vector<float> voice = voiceAt(44100, 0.2);
  const int block = 300;
  const float* in[1] = {};
  float* out[1] = {};
  std::vector<float> output(voice.size());
  std::vector<int64_t> pushedAt;  // first sample of the calls that pushed
  for (size_t done = 0; done + size_t(block) <= voice.size(); done += size_t(block)) {
    const int64_t before = editor->feedbackCounter;
    in[0] = voice.data() + done;
    out[0] = output.data() + done;
    client->processAudio(in, out, block, {});
    if (editor->feedbackCounter != before) pushedAt.push_back(int64_t(done));
  }
  // The tick elapses at samples 2205 k - 1: calls starting at 0, 2100, 4200, 6600 (2205 x 3 - 1
  // = 6614 lies in the call from 6600).
  ASSERT_GE(pushedAt.size(), 4u);
  EXPECT_EQ(pushedAt[0], 0);
  EXPECT_EQ(pushedAt[1], 2100);
  EXPECT_EQ(pushedAt[2], 4200);
  EXPECT_EQ(pushedAt[3], 6600);
  // The ring keeps the newest 8 records, numbered without gaps.
  const auto& fifo = editor->feedbackFifo;
  ASSERT_EQ(fifo.storedCount, std::min<uint32_t>(uint32_t(pushedAt.size()), 8u));
  for (uint32_t k = 0; k < fifo.storedCount; ++k) {
    const FeedbackData& record = fifo.buffer[(fifo.readIndex + k) & fifo.indexMask];
    EXPECT_EQ(record.counter, int64_t(pushedAt.size() - fifo.storedCount + k));
    EXPECT_GT(record.peakLevel, 0.0f);
    EXPECT_GE(record.peakLevel, record.averageLevel);
    EXPECT_EQ(record.gain, 1.0f);  // neither gate nor compressor acts in the default preset
  }
  EXPECT_EQ(editor->feedbackFifo.inputRate.load(), 20.0f);

  ASSERT_EQ(editor->calls.size(), voice.size() / size_t(block));
  const auto& last = editor->calls.back();
  EXPECT_EQ(last.frames, block);
  EXPECT_EQ(last.sampleRate, 44100.0f);
  EXPECT_EQ(last.midiNote, 62.0f);
  EXPECT_NEAR(last.correctedPitch, 440.0f * std::exp2((62 - 69) / 12.0f), 1.0f);
  // Inside the last note (the voice ends in a rest, where nothing is measured), the status shows
  // a voice that is measured, pulled to the note held on the keyboard.
  const auto& sung = editor->calls[size_t(0.85 * 44100) / size_t(block)];
  EXPECT_GT(sung.quality, 0.5f);
  EXPECT_NEAR(sung.correctedPitch, 440.0f * std::exp2((62 - 69) / 12.0f), 1.0f);
  for (size_t i = 0; i < editor->samples.size(); ++i) ASSERT_EQ(editor->samples[i], output[i]);

  // A busy FIFO: the record is dropped, the counter still moves on.
  client->reset(44100, 300, 1, 1);
  const uint32_t stored = editor->feedbackFifo.storedCount;
  const int64_t counter = editor->feedbackCounter;
  ASSERT_TRUE(editor->feedbackFifo.fifoLock.tryLock());
  in[0] = voice.data();
  out[0] = output.data();
  client->processAudio(in, out, block, {});
  editor->feedbackFifo.fifoLock.unlock();
  EXPECT_EQ(editor->feedbackCounter, counter + 1);
  EXPECT_EQ(editor->feedbackFifo.storedCount, stored);

  // While the editor flag is taken elsewhere nothing reaches the editor.
  const size_t calls = editor->calls.size();
  ASSERT_NE(client->tryAcquireGraphicsFromAudio(), nullptr);
  client->processAudio(in, out, block, {});
  client->releaseGraphicsFromAudio();
  EXPECT_EQ(editor->calls.size(), calls);
}

// Beyond the per-call gain smoothing, the host's cut (in multiples of the 16-sample ratio
// groups) leaves the output unchanged on engines 0 and 2. Engine 1 reads the ratio at the
// analysis time given once per call (from the detector's latency at the call's middle), so there
// the cut moves that time by a few samples. Where the ratio swings (as a note starts) that leaves
// the vocoder's phases elsewhere for the rest of the note: the waveform differs, as much as the
// voice itself at times, while its level, 10 ms at a time, stays the same (and so does its pitch).
TEST(VoiceChain, OutputDoesNotDependOnTheBlockSize) {
  const int rate = 44100;
  const std::vector<float> voice = voiceAt(rate, 0.4);
  for (int engine = 0; engine < 3; ++engine) {
    SCOPED_TRACE(engine);
    auto render = [&](int block) {
      HeldChainClient client;
      setPlain(*client, kPitchEngine, engine);
      // -1.5 dB cancels the fixed +1.5 dB: every gain then starts at its target, so the per-call
      // smoothing has nothing to do.
      setPlain(*client, kOutputGain, -1.5);
      client->reset(rate, 512, 1, 1);
      return chaintest::run(*client, {voice}, block)[0];
    };
    const auto reference = render(512);
    for (int block : {64, 448}) {
      SCOPED_TRACE(block);
      const auto output = render(block);
      if (engine != 1) {
        EXPECT_LT(maxAbsDiff(output, reference), 1e-6f);
        continue;
      }
      // The level of every 10 ms within 1 % of the output's peak.
      const size_t window = size_t(rate / 100);
      float worst = 0.0f;
      for (size_t start = 0; start + window <= reference.size(); start += window) {
        const std::vector<float> a(reference.begin() + long(start), reference.begin() + long(start + window));
        const std::vector<float> b(output.begin() + long(start), output.begin() + long(start + window));
        worst = std::max(worst, std::fabs(zbtest::rmsOf(a) - zbtest::rmsOf(b)));
      }
      EXPECT_LT(worst, 0.01f * zbtest::peakOf(reference));
    }
  }
}

// A host may reset with a small block and then send larger ones: they are run in pieces of the
// reset size, exactly as if the host had cut them so.
TEST(VoiceChain, BlocksLongerThanTheResetSizeRunInPieces) {
  const std::vector<float> voice = voiceAt(44100, 0.3);
  auto render = [&](int block) {
    HeldChainClient client;
    client->reset(44100, 64, 2, 2);
    return chaintest::run(*client, {voice, voice}, block);
  };
  const auto pieces = render(64);
  const auto whole = render(512);
  EXPECT_EQ(whole, pieces);
}

// A non-finite host sample is taken as 0 on the wet and on the dry path, a finite one beyond
// ±1e4 (+80 dBFS) as ±1e4; finite input up to that is unchanged.
TEST(VoiceChain, NonFiniteInputCountsAsZeroAndHugeInputAsPlusMinus1e4) {
  std::vector<float> voice = voiceAt(44100, 0.3);
  auto render = [&](const std::vector<float>& x) {
    HeldChainClient client;
    setPlain(*client, kDryMix, 0);
    client->reset(44100, 256, 2, 2);
    return chaintest::run(*client, {x, x}, 256);
  };
  std::vector<float> taken = voice, poisoned = voice;
  struct Spot {
    size_t at;
    float sent, taken;
  };
  const Spot spots[] = {{2000, NAN, 0.0f},        {2001, INFINITY, 0.0f},  {5000, -INFINITY, 0.0f},
                        {9000, NAN, 0.0f},        {9500, 1e30f, 1e4f},     {9501, -3e38f, -1e4f},
                        {11000, 10000.5f, 1e4f},  {11001, -1e4f, -1e4f},   {12000, 9999.0f, 9999.0f},
                        {13000, 3.4e38f, 1e4f}};
  for (const Spot& spot : spots) {
    taken[spot.at] = spot.taken;
    poisoned[spot.at] = spot.sent;
  }
  const auto expected = render(taken);
  const auto got = render(poisoned);
  EXPECT_EQ(got, expected);
}

// 0 frames, or a call before any reset, writes silence and leaves the state alone.
TEST(VoiceChain, EmptyCallsAndCallsBeforeResetChangeNothing) {
  HeldChainClient client;
  std::vector<float> in(128, 0.5f), out(128, 1.0f);
  const float* ins[1] = {in.data()};
  float* outs[1] = {out.data()};
  client->enqueueMIDIFromHost({0, 0x90, 60, 100});
  client->processAudio(ins, outs, 128, {});
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(client->midiClock, 0);
  EXPECT_EQ(client->heldNoteCount, 0);

  client->reset(44100, 128, 1, 1);
  std::fill(out.begin(), out.end(), 1.0f);
  client->processAudio(ins, outs, 0, {});
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(client->feedbackCounter, -1);
  EXPECT_EQ(client->midiClock, 0);
  EXPECT_EQ(client->retuner.sampleCounter, 0);
}

// A warm chain allocates nothing, its first block after a reset and an engine switch included.
TEST(VoiceChain, WarmProcessingDoesNotAllocate) {
  const std::vector<float> voice = voiceAt(48000, 0.2);
  for (int engine = 0; engine < 3; ++engine) {
    SCOPED_TRACE(engine);
    HeldChainClient client;
    setPlain(*client, kPitchEngine, engine);
    setPlain(*client, kMidiInEnabled, 1);
    setPlain(*client, kChorus, 1);
    setPlain(*client, kPreamp, 1);
    setPlain(*client, kCompressor, 50);
    setPlain(*client, kDryMix, -6);
    client->reset(48000, 512, 2, 2);
    std::vector<float> out0(512), out1(512);
    float* outs[2] = {out0.data(), out1.data()};
    const float* ins[2] = {voice.data(), voice.data()};
    zbtest::AllocationProbe probe;
    client->processAudio(ins, outs, 512, {});
    EXPECT_EQ(probe.allocations(), 0u);
    // The MIDI queue grows to its working size with the first message.
    client->enqueueMIDIFromHost({5, 0x90, 64, 100});
    client->processAudio(ins, outs, 512, {});

    probe.restart();
    for (size_t done = 512; done + 512 <= voice.size(); done += 512) {
      ins[0] = ins[1] = voice.data() + done;
      if (done == 4096) client->enqueueMIDIFromHost({5, 0x90, 60, 100});
      if (done == 6144) setPlain(*client, kPitchShift, 3);
      client->processAudio(ins, outs, 512, {});
    }
    EXPECT_EQ(probe.allocations(), 0u);

    setPlain(*client, kPitchEngine, (engine + 1) % 3);
    probe.restart();
    for (size_t done = 0; done + 512 <= voice.size(); done += 512) {
      ins[0] = ins[1] = voice.data() + done;
      client->processAudio(ins, outs, 512, {});
    }
    EXPECT_EQ(probe.allocations(), 0u);
  }
}

// Nothing allocates on the audio thread once reset has run: not the first block, not a switch of
// the pitch engine in either direction (by automation, or by a factory preset: "Youth" sets
// engine 0), at every rate and block size the host may have set up.
TEST(VoiceChain, FirstBlockEngineSwitchesAndPresetsDoNotAllocate) {
  struct Case {
    int rate, channels, block;
  };
  const Case cases[] = {{44100, 1, 64}, {48000, 2, 512}, {96000, 2, 128}, {192000, 1, 256}};
  const int kYouth = 6;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " channels, blocks of " << c.block);
    const std::vector<float> voice = voiceAt(c.rate, 0.05);
    HeldChainClient client;
    ASSERT_EQ(client->parameter(kPitchEngine)->getNormalized(), 0.5);  // starts on engine 1
    client->reset(c.rate, c.block, c.channels, c.channels);
    std::vector<float> out0(size_t(c.block)), out1(size_t(c.block));
    float* outs[2] = {out0.data(), out1.data()};
    size_t at = 0;
    // Blocks of the voice, round and round.
    auto blocks = [&](int count) {
      for (int k = 0; k < count; ++k) {
        if (at + size_t(c.block) > voice.size()) at = 0;
        const float* ins[2] = {voice.data() + at, voice.data() + at};
        client->processAudio(ins, outs, c.block, {});
        at += size_t(c.block);
      }
    };
    zbtest::AllocationProbe probe;
    blocks(1);
    EXPECT_EQ(probe.allocations(), 0u) << "first block";
    blocks(3);
    const int switches[][2] = {{1, 0}, {0, 1}, {1, 2}, {2, 0}, {0, 2}, {2, 1}};
    for (const auto& s : switches) {
      SCOPED_TRACE(testing::Message() << "engine " << s[0] << " to " << s[1]);
      setPlain(*client, kPitchEngine, s[1]);
      probe.restart();
      blocks(1);
      EXPECT_EQ(probe.allocations(), 0u);
      blocks(3);
    }
    // From engine 1 to "Youth", which sets engine 0, then back to "Default" (engine 1).
    for (int preset : {kYouth, 0}) {
      SCOPED_TRACE(testing::Message() << "preset " << preset);
      probe.restart();
      client->presetBank->selectPresetFromHost(preset, false);
      blocks(1);
      EXPECT_EQ(probe.allocations(), 0u);
      EXPECT_EQ(client->retuner.currentEngine, preset == kYouth ? 0 : 1);
      blocks(3);
    }
  }
}

// The editor reads its level records on its own thread while the audio thread pushes them and
// hands over the processed samples: both sides only try-lock, neither waits.
TEST(VoiceChainConcurrency, EditorReadsWhileTheAudioThreadFeedsIt) {
  HeldChainClient client;
  chaintest::editorEnabled = true;
  ASSERT_NE(client->ensureGraphics(), nullptr);
  chaintest::editorEnabled = false;
  auto* editor = static_cast<chaintest::StandInEditor*>(client->editorFeed);
  setPlain(*client, kPitchEngine, 2);
  client->reset(44100, 128, 1, 1);
  const std::vector<float> voice = voiceAt(44100, 0.1);

  std::atomic<bool> done{false};
  std::atomic<int> read{0};
  std::thread reader([&] {
    FeedbackData records[1];
    while (!done.load()) {
      read += editor->feedbackFifo.readOldestDataAndDropSome(std::span<FeedbackData>(records, 1), 0.05, 0);
      std::this_thread::yield();
    }
  });
  std::vector<float> out(voice.size());
  for (size_t at = 0; at + 128 <= voice.size(); at += 128) {
    const float* in[1] = {voice.data() + at};
    float* outs[1] = {out.data() + at};
    client->processAudio(in, outs, 128, {});
  }
  done = true;
  reader.join();
  EXPECT_GT(editor->feedbackCounter, 5);
  EXPECT_EQ(editor->calls.size(), voice.size() / 128);
}

// The host opens the editor on its UI thread while the audio thread is already processing: the
// audio thread must learn of the editor only through the editor flag, never by reading what the
// UI thread is still writing.
TEST(VoiceChainConcurrency, EditorOpenedWhileTheAudioThreadRuns) {
  HeldChainClient client;
  setPlain(*client, kPitchEngine, 2);
  client->reset(44100, 64, 1, 1);
  const std::vector<float> voice = voiceAt(44100, 0.05);

  std::atomic<int> blocks{0};
  std::atomic<bool> editorReady{false};
  std::thread audio([&] {
    std::vector<float> out(64);
    // Runs until the editor exists, then some blocks more so that the feed reaches it.
    // A block counts only when the editor was known to exist before it started.
    for (int extra = 0; extra < 20;) {
      const bool editorExisted = editorReady.load();
      const size_t at = (size_t(blocks.load()) * 64) % (voice.size() - 64);
      const float* in[1] = {voice.data() + at};
      float* outs[1] = {out.data()};
      client->processAudio(in, outs, 64, {});
      blocks.fetch_add(1);
      if (editorExisted) ++extra;
    }
  });
  while (blocks.load() < 5) std::this_thread::yield();
  chaintest::editorEnabled = true;
  zorbel::IGraphics* graphics = client->ensureGraphics();
  chaintest::editorEnabled = false;
  editorReady = true;
  audio.join();
  ASSERT_NE(graphics, nullptr);
  auto* editor = static_cast<chaintest::StandInEditor*>(client->editorFeed);
  EXPECT_GE(editor->calls.size(), 20u);
}

namespace {

// Bytes from the outside: MIDI messages of any value, parameter changes (0, 1 and between),
// resets at any rate from 8 to 384 kHz, blocks of 0 to 8192 frames and input samples of any
// float bit pattern, against one reused client. The output must stay finite and the chain in
// bounds (the sanitizer builds check the latter).
//   bytes 0-4: channels (bit 0 of byte 0), announced block (bytes 1-2), rate (bytes 3-4, high
//   byte first: 8 kHz x 48^(v / 65535))
//   then records: 'm' offset status data1 data2 | 'p' index value | 'r' like bytes 0-4 |
//                 'a' frames(2) mode ...
//   modes of 'a': 0 one byte a sample (-1..1, 255 NaN, 254 infinity); 1 four bytes a sample, raw
//   bits; 2 raw bits from a generator seeded by four bytes; 3 a cosine of amplitude 2^(e - 64)
//   and frequency rate x f / 512 (bytes e, f).
int fuzzChain(const uint8_t* data, size_t size) {
  static VokrinClient* client = zorbel::createObject<VokrinClient>();
  static std::vector<float> in[2], out[2];
  static int channels = 1;
  if (size < 5) return 0;
  size_t at = 0;
  auto next = [&]() -> int { return at < size ? data[at++] : 0; };
  auto next16 = [&] {
    const int low = next();
    return low | next() << 8;
  };
  auto next32 = [&] {
    const uint32_t low = uint32_t(next16());
    return low | uint32_t(next16()) << 16;
  };
  auto reset = [&] {
    channels = 1 + (next() & 1);
    const int block = next16();
    const int high = next();
    const double rate = std::round(8000.0 * std::pow(48.0, double(high << 8 | next()) / 65535.0));
    client->resetFromHost(rate, block % 8193, channels, channels);
  };
  reset();
  while (at < size) {
    switch (next()) {
      case 'm': {
        const int offset = next() - 16;
        const int status = next(), d1 = next(), d2 = next();
        client->enqueueMIDIFromHost({offset, uint8_t(status), uint8_t(d1), uint8_t(d2)});
        break;
      }
      case 'p': {
        const int index = next() % client->numParameters();
        client->setParameterFromHost(index, float(next()) / 255.0f);
        break;
      }
      case 'r':
        reset();
        break;
      case 'a': {
        const int frames = next16() % 8193;
        const int mode = next() & 3;
        uint32_t bits = next32();
        const double amplitude = std::ldexp(1.0, int(bits & 255) - 64);
        const double w = 2.0 * M_PI * double((bits >> 8) & 255) / 512.0;
        for (int c = 0; c < channels; ++c) {
          in[c].resize(size_t(frames));
          out[c].assign(size_t(frames), 0.0f);
          for (int i = 0; i < frames; ++i) {
            float& x = in[c][size_t(i)];
            if (mode == 0) {
              const int b = at < size ? next() : 128 + (i % 64);
              x = b == 255 ? NAN : b == 254 ? INFINITY : float(b - 128) / 128.0f;
            } else if (mode == 3) {
              x = float(amplitude * std::cos(w * i + c));
            } else {
              if (mode == 1 && at + 4 <= size) {
                bits = next32();
              } else {
                bits ^= bits << 13;
                bits ^= bits >> 17;
                bits ^= bits << 5;
              }
              std::memcpy(&x, &bits, sizeof x);
            }
          }
        }
        const float* ins[2] = {in[0].data(), in[1].data()};
        float* outs[2] = {out[0].data(), out[1].data()};
        client->processAudio(ins, outs, frames, {});
        for (int c = 0; c < channels; ++c)
          for (float v : out[c])
            if (!std::isfinite(v)) __builtin_trap();
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

}  // namespace

TEST(VoiceChain, FuzzedMidiParametersAndBlocks) {
  // One seed per common rate, each with some of every record.
  auto header = [](int channels, int block, double rate) {
    const int v = int(std::round(std::log(rate / 8000.0) / std::log(48.0) * 65535.0));
    return std::vector<uint8_t>{uint8_t(channels - 1), uint8_t(block & 255), uint8_t(block >> 8), uint8_t(v >> 8),
                                uint8_t(v & 255)};
  };
  const std::vector<uint8_t> records[] = {
      {'m', 16, 0x90, 60, 100, 'a', 200, 0, 0, 0, 0, 0, 0, 'm', 16, 0x80, 60, 0, 'a', 100, 0, 3, 63, 30, 0, 0},
      {'p', 52, 0, 'a', 0, 2, 1, 1, 2, 3, 4, 0, 0, 0x80, 0x7F, 0, 0, 0xC0, 0x7F, 0xFF, 0xFF, 0x7F, 0x7F, 1, 0, 0, 0,
       'p', 52, 255, 'a', 44, 1, 3, 200, 30, 0, 0, 'm', 20, 0xB0, 123, 0, 'a', 10, 0, 0, 0, 0, 0, 0, 255},
      {'m', 0, 0x90, 200, 100, 'm', 0, 0x80, 250, 0, 'p', 54, 255, 'a', 255, 1, 3, 80, 60, 0, 0, 'p', 5, 0,
       'a', 9, 0, 1, 0, 0, 0, 0, 0, 0, 0x80, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 'p', 53, 255, 'a', 0, 16, 3, 70, 250, 0, 0},
      {'p', 57, 255, 'p', 7, 128, 'a', 0, 32, 2, 0x55, 0x12, 0xFF, 0x7F, 'p', 7, 0, 'a', 0, 8, 2, 1, 0, 0, 0},
  };
  std::vector<std::vector<uint8_t>> seeds;
  const double rates[] = {8000, 22050, 44100, 48000, 96000, 192000, 384000};
  for (size_t k = 0; k < std::size(rates); ++k) {
    std::vector<uint8_t> seed = header(1 + int(k % 2), k % 3 == 0 ? 512 : 64 + 100 * int(k), rates[k]);
    const std::vector<uint8_t>& body = records[k % std::size(records)];
    seed.insert(seed.end(), body.begin(), body.end());
    seeds.push_back(seed);
  }
  zbtest::FuzzOptions options;
  options.iterations = 600;
  options.maxSize = 512;
  zbtest::runFuzz(fuzzChain, seeds, options);
}
