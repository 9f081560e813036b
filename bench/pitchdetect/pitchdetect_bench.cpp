// Pitch track speed: ns per sample for blocks of 512 samples of a sung voice.
#include <benchmark/benchmark.h>

#include <vector>

#include "support/signals.h"
#include "vokrin/engine/roughpitch.h"

namespace {

// Each iteration feeds the detector one 512-sample block of a one-second sung voice at 196 Hz,
// taking the blocks in turn; range(1) is cast straight to the engine enum, so the runs compare
// engines 1 and 0.
void BM_RoughPitch(benchmark::State& state) {
  const double sampleRate = double(state.range(0));
  const auto engine = static_cast<vokrin::PitchDetectionEngine>(state.range(1));
  constexpr int kBlock = 512;
  const std::vector<float> voice = zbtest::sungVoice(sampleRate, 196.0, int(sampleRate)).samples;
  vokrin::RoughPitch detector;
  detector.initialize(float(sampleRate), kBlock);
  std::vector<float> pitch(kBlock), quality(kBlock), unused(kBlock), latency(kBlock);
  size_t position = 0;
  for (auto _ : state) {
    // Only whole blocks are used. At 48000 Hz, 93 blocks fit (47616 samples), so the 94th call
    // starts again at 0 and the last 384 samples are never read.
    if (position + kBlock > voice.size()) position = 0;
    detector.nextBuffer(voice.data() + position, pitch.data(), quality.data(), unused.data(), latency.data(), kBlock,
                        engine);
    benchmark::DoNotOptimize(pitch.data());
    position += kBlock;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kBlock);
  // Inverting the rate turns samples per second into time per sample.
  state.counters["ns_per_sample"] =
      benchmark::Counter(double(state.iterations()) * kBlock, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_RoughPitch)
    ->ArgNames({"rate", "engine"})
    ->Args({44100, 1})
    ->Args({48000, 1})
    ->Args({44100, 0})
    ->Args({48000, 0});

}  // namespace

BENCHMARK_MAIN();
