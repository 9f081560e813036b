// VokrinClient end to end: the real-time factor ("xRT": seconds of audio processed per second of
// CPU time) of the whole chain in 512-frame calls under the plug-in's floating-point settings.
//
//   Preset/<name>/<rate>/<channels>   each factory preset as stored (its own pitch engine)
//   Engine/<name>/<rate>/<channels>   the "Default" preset on each pitch engine
//   Stages/<name>/<rate>/<channels>   the same, with the share of the main stages: pitch detection
//                                     ("detect%"), retuner with its engine ("retune%"), the vocal
//                                     effects ("effects%"), and the rest of the chain ("rest%":
//                                     conversions, delays, filters, mixes, meter). The stages are
//                                     timed alone on the same signal, against the whole chain.
//   Denormal/<name>/<rate>/stereo     the "Default" preset on each pitch engine, 10 s of input that
//                                     is all 1e-39 (a denormal float) against 10 s of the voice,
//                                     run in turns, each from a reset: "xVoice" is the time of the
//                                     denormal input over that of the voice (a host sending
//                                     denormals must not cost more than one sending a voice).
//   Switch/<rate>/<channels>/<block>  the "Default" preset while the pitch engine is switched round
//                                     all six directions (0>1>2>0>2>1>0): "switch_us" is the mean
//                                     CPU time of the block that switches, "normal_us" the mean of
//                                     eight blocks of the same engine 0.1 s later, "xNormal" their
//                                     ratio (the switching block must stay within 10 x a normal one).
//   FirstBlocks/<name>/<rate>/<channels>/<block>
//                                     a new instance on each pitch engine, set up as a host's
//                                     activation does (resetFromHost), then host blocks of that size:
//                                     "first_us" is the CPU time of the first block, "early_us" that
//                                     of the costliest of the blocks in the first 0.2 s (the engines'
//                                     first frames fall there), "steady_us" the mean of the blocks of
//                                     the second second, and "early_faults" / "steady_faults" the
//                                     minor page faults of those blocks (memory touched for the first
//                                     time), per block. "setup_ms" and "setup_faults" are those of the
//                                     set-up. Each instance takes its large blocks fresh from the
//                                     system, as the first of a process does (these run last).
//
// The input is the sung test voice (notes 30 to 45 cents off), 2 seconds of it per iteration.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "testvoice.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"

namespace {

using vokrin::VokrinClient;

constexpr int kBlock = 512;
constexpr double kSeconds = 2.0;
const char* const kEngineNames[3] = {"Quarn1", "Vokrin3", "Vokrin2"};

std::vector<float> voiceAt(int rate) {
  zbaudio::TestVoiceOptions options;
  options.sampleRate = rate;
  std::vector<float> voice = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);
  voice.resize(size_t(kSeconds * rate));
  return voice;
}

void applyPreset(VokrinClient& client, int preset) {
  zorbel::Preset* p = client.presetBank->preset(preset);
  for (int k = 0; k < client.numParameters(); ++k) client.parameter(k)->setFromHost(p->normalizedValues[size_t(k)]);
}

void setEngine(VokrinClient& client, int engine) {
  client.parameter(vokrin::kPitchEngine)->setFromHost(double(engine) / 2.0);
}

struct Run {
  VokrinClient* client = zorbel::createObject<VokrinClient>();
  std::vector<float> voice;
  std::vector<float> out[2];
  int channels;

  Run(int rate, int numChannels) : voice(voiceAt(rate)), channels(numChannels) {
    for (auto& o : out) o.resize(kBlock);
  }
  ~Run() { zorbel::destroyObject(client); }

  void start(int rate) {
    client->reset(rate, kBlock, channels, channels);
    pass();  // warm: engine set-up and first-touch of every buffer
  }

  void pass() {
    const float* in[2];
    float* outs[2] = {out[0].data(), out[1].data()};
    for (size_t done = 0; done + kBlock <= voice.size(); done += kBlock) {
      in[0] = in[1] = voice.data() + done;
      client->processAudio(in, outs, kBlock, {});
    }
    benchmark::DoNotOptimize(out[0].data());
  }
};

void realTimeCounter(benchmark::State& state) {
  state.counters["xRT"] = benchmark::Counter(double(state.iterations()) * kSeconds, benchmark::Counter::kIsRate);
}

void benchPreset(benchmark::State& state, int preset, int rate, int channels) {
  zorbel::FloatingPointGuard guard;
  Run run(rate, channels);
  applyPreset(*run.client, preset);
  run.start(rate);
  for (auto _ : state) run.pass();
  realTimeCounter(state);
}

void benchEngine(benchmark::State& state, int engine, int rate, int channels) {
  zorbel::FloatingPointGuard guard;
  Run run(rate, channels);
  setEngine(*run.client, engine);
  run.start(rate);
  for (auto _ : state) run.pass();
  realTimeCounter(state);
}

double secondsOf(const std::chrono::steady_clock::duration& d) { return std::chrono::duration<double>(d).count(); }

void benchDenormal(benchmark::State& state, int engine, int rate) {
  zorbel::FloatingPointGuard guard;
  using Clock = std::chrono::steady_clock;
  constexpr double kLongSeconds = 10.0;
  zbaudio::TestVoiceOptions options;
  options.sampleRate = rate;
  std::vector<float> voice;
  while (voice.size() < size_t(kLongSeconds * rate)) {
    const std::vector<float> phrase = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);
    voice.insert(voice.end(), phrase.begin(), phrase.end());
  }
  voice.resize(size_t(kLongSeconds * rate));
  const std::vector<float> denormal(voice.size(), 1e-39f);
  Run withVoice(rate, 2), withDenormal(rate, 2);
  withVoice.voice = voice;
  withDenormal.voice = denormal;
  for (Run* run : {&withVoice, &withDenormal}) setEngine(*run->client, engine);
  double denormalSeconds = 0.0, voiceSeconds = 0.0;
  for (auto _ : state) {
    // Each pass starts from a reset, so the silence sleep (after 0.8 s) counts every time.
    state.PauseTiming();
    for (Run* run : {&withVoice, &withDenormal}) run->client->reset(rate, kBlock, 2, 2);
    state.ResumeTiming();
    Clock::time_point t0 = Clock::now();
    withDenormal.pass();
    denormalSeconds += secondsOf(Clock::now() - t0);
    state.PauseTiming();
    t0 = Clock::now();
    withVoice.pass();
    voiceSeconds += secondsOf(Clock::now() - t0);
    state.ResumeTiming();
  }
  state.counters["xVoice"] = denormalSeconds / voiceSeconds;
  state.counters["xRT"] = benchmark::Counter(double(state.iterations()) * kLongSeconds, benchmark::Counter::kIsRate);
}

// Times the stages alone, with the arguments the chain gives them under the "Default" preset.
void benchStages(benchmark::State& state, int engine, int rate, int channels) {
  zorbel::FloatingPointGuard guard;
  using Clock = std::chrono::steady_clock;
  Run run(rate, channels);
  setEngine(*run.client, engine);
  run.start(rate);
  VokrinClient& c = *run.client;

  std::vector<float> pitch(kBlock), quality(kBlock), latency(kBlock), mono(kBlock);
  std::vector<float> fbuf[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
  std::vector<double> dbuf[2] = {std::vector<double>(kBlock), std::vector<double>(kBlock)};
  std::vector<int32_t> notes(kBlock / 2 + 1, 0);
  bool allowed[12];
  const float bends[12] = {};
  for (bool& a : allowed) a = true;
  vokrin::Retuner::Settings rs;
  rs.engine = vokrin::PitchEngine(engine);
  rs.allowedNotes = allowed;
  rs.noteBends = bends;
  const vokrin::PitchDetectionEngine detection =
      engine == 2 ? vokrin::PitchDetectionEngine::FixedBandPass : vokrin::PitchDetectionEngine::Tracking;

  double total = 0.0, detect = 0.0, retune = 0.0, effects = 0.0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    run.pass();
    total += secondsOf(Clock::now() - t0);

    state.PauseTiming();
    for (size_t done = 0; done + kBlock <= run.voice.size(); done += kBlock) {
      const float* x = run.voice.data() + done;
      for (int i = 0; i < kBlock; ++i) mono[size_t(i)] = x[i];
      Clock::time_point a = Clock::now();
      c.pitchDetector.nextBuffer(mono.data(), pitch.data(), quality.data(), nullptr, latency.data(), kBlock, detection);
      Clock::time_point b = Clock::now();
      detect += secondsOf(b - a);

      double* d[2] = {dbuf[0].data(), dbuf[1].data()};
      for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < kBlock; ++i) d[ch][i] = x[i];
      a = Clock::now();
      c.preamp.nextBuffer(d, kBlock, vokrin::Preamp::model2, 0.0);
      for (int ch = 0; ch < channels; ++ch) c.bitCrushers[ch].nextBuffer(d[ch], kBlock, true, 0.0f, 0.0f);
      c.gate.nextBuffer(d, kBlock, -60.0f, 0.0);
      c.compressor.nextBuffer(d, kBlock, 0.0f, 1.0, 0.0);
      c.chorus.nextBuffer(d, kBlock, 0.0);
      b = Clock::now();
      effects += secondsOf(b - a);

      float* f[2] = {fbuf[0].data(), fbuf[1].data()};
      for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < kBlock; ++i) f[ch][i] = x[i];
      a = Clock::now();
      c.retuner.nextBuffer(f, kBlock, rs, pitch.data(), quality.data(), notes.data());
      b = Clock::now();
      retune += secondsOf(b - a);
    }
    state.ResumeTiming();
  }
  realTimeCounter(state);
  state.counters["detect%"] = 100.0 * detect / total;
  state.counters["retune%"] = 100.0 * retune / total;
  state.counters["effects%"] = 100.0 * effects / total;
  state.counters["rest%"] = 100.0 * (total - detect - retune - effects) / total;
}

// The switching block against a normal block of the same size and engine.
void benchSwitch(benchmark::State& state, int rate, int channels, int block) {
  zorbel::FloatingPointGuard guard;
  using Clock = std::chrono::steady_clock;
  Run run(rate, channels);
  run.client->reset(rate, block, channels, channels);
  const int sequence[6] = {1, 2, 0, 2, 1, 0};  // from engine 1 (the default): every direction once
  size_t at = 0;
  float* outs[2] = {run.out[0].data(), run.out[1].data()};
  auto one = [&] {
    if (at + size_t(block) > run.voice.size()) at = 0;
    const float* in[2] = {run.voice.data() + at, run.voice.data() + at};
    run.client->processAudio(in, outs, block, {});
    at += size_t(block);
  };
  for (int k = 0; k < rate / block; ++k) one();  // a second of voice on engine 1
  double switchSeconds = 0.0, normalSeconds = 0.0;
  int64_t count = 0;
  for (auto _ : state) {
    setEngine(*run.client, sequence[count % 6]);
    Clock::time_point t0 = Clock::now();
    one();
    const double switching = secondsOf(Clock::now() - t0);
    // Past the first frames of the engine (a normal block does its share of frame work), then
    // eight blocks timed together.
    for (int k = 0; k < rate / 10 / block; ++k) one();
    t0 = Clock::now();
    for (int k = 0; k < 8; ++k) one();
    const double normal = secondsOf(Clock::now() - t0) / 8.0;
    switchSeconds += switching;
    normalSeconds += normal;
    state.SetIterationTime(switching);
    ++count;
  }
  state.counters["switch_us"] = 1e6 * switchSeconds / double(count);
  state.counters["normal_us"] = 1e6 * normalSeconds / double(count);
  state.counters["xNormal"] = switchSeconds / normalSeconds;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

long threadMinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_minflt;
}

// A fresh instance per iteration: what a host's activation leaves behind is what the first
// blocks meet.
void benchFirstBlocks(benchmark::State& state, int engine, int rate, int channels, int block) {
  zorbel::FloatingPointGuard guard;
  // Large blocks straight from the system, as for an instance that is the first of its process:
  // the C library would otherwise hand the next instance the pages the last one touched.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  zbaudio::TestVoiceOptions options;
  options.sampleRate = rate;
  std::vector<float> voice = zbaudio::makeSungVoice(zbaudio::demoPhrase(), options);
  std::vector<float> out[2] = {std::vector<float>(size_t(block)), std::vector<float>(size_t(block))};
  const int earlyBlocks = std::max(1, rate / 5 / block);
  const int steadyFrom = rate / block, steadyTo = 2 * rate / block;
  double setup = 0.0, setupFaults = 0.0, first = 0.0, early = 0.0, steady = 0.0, earlyFaults = 0.0, steadyFaults = 0.0;
  for (auto _ : state) {
    VokrinClient* client = zorbel::createObject<VokrinClient>();
    setEngine(*client, engine);
    const long setupFaults0 = threadMinorFaults();
    double t0 = threadCpuSeconds();
    client->resetFromHost(rate, block, channels, channels);
    setup += threadCpuSeconds() - t0;
    setupFaults += double(threadMinorFaults() - setupFaults0);
    size_t at = 0;
    double worst = 0.0;
    long faults = 0, steadyBlockFaults = 0;
    double steadyBlocks = 0.0;
    for (int k = 0; k < steadyTo; ++k) {
      if (at + size_t(block) > voice.size()) at = 0;
      float* in[2] = {voice.data() + at, voice.data() + at};
      float* outs[2] = {out[0].data(), out[1].data()};
      const long f0 = threadMinorFaults();
      t0 = threadCpuSeconds();
      client->processAudioFromHost(in, outs, block, {}, false);
      const double seconds = threadCpuSeconds() - t0;
      const long f = threadMinorFaults() - f0;
      at += size_t(block);
      if (k == 0) first += seconds;
      if (k < earlyBlocks) {
        worst = std::max(worst, seconds);
        faults += f;
      }
      if (k >= steadyFrom) {
        steadyBlocks += seconds;
        steadyBlockFaults += f;
      }
    }
    early += worst;
    earlyFaults += double(faults) / earlyBlocks;
    steady += steadyBlocks / (steadyTo - steadyFrom);
    steadyFaults += double(steadyBlockFaults) / (steadyTo - steadyFrom);
    benchmark::DoNotOptimize(out[0].data());
    zorbel::destroyObject(client);
  }
  const double n = double(state.iterations());
  state.counters["setup_ms"] = 1e3 * setup / n;
  state.counters["setup_faults"] = setupFaults / n;
  state.counters["first_us"] = 1e6 * first / n;
  state.counters["early_us"] = 1e6 * early / n;
  state.counters["steady_us"] = 1e6 * steady / n;
  state.counters["early_faults"] = earlyFaults / n;
  state.counters["steady_faults"] = steadyFaults / n;
}

std::string presetName(int preset) {
  VokrinClient* client = zorbel::createObject<VokrinClient>();
  std::string name(client->presetBank->preset(preset)->name());
  zorbel::destroyObject(client);
  for (char& ch : name)
    if (ch == ' ') ch = '_';
  return name;
}

int registerAll() {
  const int rates[3] = {44100, 48000, 96000};
  char name[128];
  auto add = [&name](auto* function, auto... args) {
    benchmark::RegisterBenchmark(name, function, args...)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  };
  for (int rate : {44100, 48000}) {
    for (int engine = 0; engine < 3; ++engine) {
      std::snprintf(name, sizeof(name), "Denormal/%s/%d/stereo", kEngineNames[engine], rate);
      add(benchDenormal, engine, rate);
    }
  }
  for (int rate : rates) {
    for (int channels : {1, 2}) {
      const char* layout = channels == 1 ? "mono" : "stereo";
      for (int block : {64, 512}) {
        std::snprintf(name, sizeof(name), "Switch/%d/%s/%d", rate, layout, block);
        benchmark::RegisterBenchmark(name, benchSwitch, rate, channels, block)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            ->Iterations(120);
      }
      for (int engine = 0; engine < 3; ++engine) {
        std::snprintf(name, sizeof(name), "Engine/%s/%d/%s", kEngineNames[engine], rate, layout);
        add(benchEngine, engine, rate, channels);
        std::snprintf(name, sizeof(name), "Stages/%s/%d/%s", kEngineNames[engine], rate, layout);
        add(benchStages, engine, rate, channels);
      }
      for (int preset = 0; preset < 12; ++preset) {
        std::snprintf(name, sizeof(name), "Preset/%s/%d/%s", presetName(preset).c_str(), rate, layout);
        add(benchPreset, preset, rate, channels);
      }
    }
  }
  // Last: they leave the C library taking large blocks from the system.
  for (int rate : {48000, 192000}) {
    for (int engine = 0; engine < 3; ++engine) {
      for (int block : {512, 4096}) {
        std::snprintf(name, sizeof(name), "FirstBlocks/%s/%d/mono/%d", kEngineNames[engine], rate, block);
        benchmark::RegisterBenchmark(name, benchFirstBlocks, engine, rate, 1, block)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
      }
    }
  }
  return 0;
}

const int registered = registerAll();

}  // namespace

BENCHMARK_MAIN();
