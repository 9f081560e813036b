// Vocal effects: time per stereo sample (the "per_sample" column, in seconds with an SI prefix)
// for 512-frame blocks at 44100 Hz under the plug-in's floating-point settings, each effect
// active and bypassed. Each block starts from a copy of the same voice-like input; the copy is
// included in the figure (about 0.1 ns per sample).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "vokrin/engine/bitcrusher.h"
#include "vokrin/engine/preamp.h"
#include "vokrin/engine/vocalchorus.h"
#include "vokrin/engine/vocalcomp.h"
#include "vokrin/engine/vocalgate.h"
#include "zorbel/core/fpcontrol.h"

namespace {

constexpr float kRate = 44100.0f;
constexpr int kFrames = 512;

struct Block {
  std::vector<double> source[2];
  std::vector<double> work[2];
  double* ptrs[2];

  Block() {
    for (int c = 0; c < 2; ++c) {
      source[c].resize(kFrames);
      work[c].resize(kFrames);
      ptrs[c] = work[c].data();
      for (int i = 0; i < kFrames; ++i)
        source[c][static_cast<size_t>(i)] = 0.3 * std::sin(0.037 * i + c) + 0.05 * std::sin(0.51 * i);
    }
  }
  double** refill() {
    for (int c = 0; c < 2; ++c) std::memcpy(work[c].data(), source[c].data(), sizeof(double) * kFrames);
    return ptrs;
  }
};

template <class Process>
void runBlocks(benchmark::State& state, Process process) {
  zorbel::FloatingPointGuard guard;
  Block block;
  for (auto _ : state) {
    process(block.refill());
    benchmark::DoNotOptimize(block.work[0].data());
    benchmark::ClobberMemory();
  }
  state.counters["per_sample"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrames,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_Gate(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  vokrin::VocalGate gate;
  gate.initialize(kRate, kFrames, 2);
  runBlocks(state, [&](double** ch) { gate.nextBuffer(ch, kFrames, -30.0f, on ? 1.0 : 0.0); });
}

void BM_Compressor(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  vokrin::VocalComp comp;
  comp.initialize(kRate, kFrames, 2);
  runBlocks(state, [&](double** ch) { comp.nextBuffer(ch, kFrames, -25.0f, 1.6, on ? 0.98 : 0.0); });
}

void BM_Preamp(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  const float rate = static_cast<float>(state.range(1));
  vokrin::PreampEmulation preamp;
  preamp.initialize(rate, 2);
  runBlocks(state, [&](double** ch) { preamp.nextBuffer(ch, kFrames, vokrin::Preamp::model2, on ? 1.0 : 0.0); });
}

void BM_Chorus(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  vokrin::VocalChorus chorus;
  chorus.initialize(kRate, 2);
  runBlocks(state, [&](double** ch) { chorus.nextBuffer(ch, kFrames, on ? 1.0 : 0.0); });
}

void BM_BitCrusher(benchmark::State& state) {
  const bool on = state.range(0) != 0;
  vokrin::BitCrusher crushers[2];
  runBlocks(state, [&](double** ch) {
    for (int c = 0; c < 2; ++c) crushers[c].nextBuffer(ch[c], kFrames, on, 0.5f, 0.3f);
  });
}

}  // namespace

BENCHMARK(BM_Gate)->ArgName("active")->Arg(1)->Arg(0);
BENCHMARK(BM_Compressor)->ArgName("active")->Arg(1)->Arg(0);
// At 44100 Hz the band limits are skipped; at 48000 Hz they run.
BENCHMARK(BM_Preamp)->ArgNames({"active", "rate"})->Args({1, 44100})->Args({1, 48000})->Args({0, 44100});
BENCHMARK(BM_Chorus)->ArgName("active")->Arg(1)->Arg(0);
BENCHMARK(BM_BitCrusher)->ArgName("active")->Arg(1)->Arg(0);

BENCHMARK_MAIN();
