// Real-time factor of the peak-locked phase vocoder: seconds of audio processed per second of
// processing time (the "rtf" counter; 1 means just fast enough). Blocks of 512 frames, a voice-like
// harmonic tone shifted up by a fifth with the formants kept, the engine-1 settings.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "vokrin/engine/laroche.h"

namespace {

void BM_LarochePhaseVocoder(benchmark::State& state) {
  const float sampleRate = float(state.range(0));
  const int numChannels = int(state.range(1));
  const int window = sampleRate > 100000 ? 4096 : sampleRate > 50000 ? 2048 : 1024;
  constexpr int kBlock = 512;
  const int seconds = 1;
  const int total = int(sampleRate) * seconds / kBlock * kBlock;

  std::vector<float> source(static_cast<size_t>(total));
  for (int i = 0; i < total; ++i) {
    double x = 0.0;
    for (int h = 1; h <= 12; ++h) x += std::sin(6.283185307179586 * 196.0 * h * i / sampleRate) / h;
    source[size_t(i)] = float(0.2 * x);
  }
  std::vector<float> ratios(kBlock, 1.4983f);
  std::vector<float> buffers[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};

  vokrin::LarochePhaseVocoder vocoder;
  vocoder.initialize(numChannels, window, kBlock, sampleRate);
  vokrin::LarochePhaseVocoder::Settings settings;
  settings.lowPeakRefinement = true;
  settings.smoothResetRule = true;
  settings.ratioAtAnalysisTime = true;
  settings.resetGain = 1.4157f;
  settings.wideEnvelope = true;

  for (auto _ : state) {
    for (int pos = 0; pos < total; pos += kBlock) {
      float* channels[2] = {buffers[0].data(), buffers[1].data()};
      for (int c = 0; c < numChannels; ++c) {
        std::copy(source.begin() + pos, source.begin() + pos + kBlock, buffers[size_t(c)].begin());
      }
      vocoder.nextBuffer(channels, ratios.data(), 0, kBlock, 1.0f, 0.0f, false, settings);
      benchmark::DoNotOptimize(buffers[0].data());
    }
  }
  state.counters["rtf"] = benchmark::Counter(double(total) / sampleRate * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetLabel(numChannels == 1 ? "mono" : "stereo");
}

BENCHMARK(BM_LarochePhaseVocoder)
    ->ArgNames({"rate", "channels"})
    ->Args({44100, 1})
    ->Args({44100, 2})
    ->Args({48000, 1})
    ->Args({48000, 2})
    ->Args({96000, 1})
    ->Args({96000, 2})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
