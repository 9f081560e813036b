// Real-time factor of the peak-locked phase vocoder: seconds of audio processed per second of
// processing time (the "rtf" counter; 1 means just fast enough). Blocks of 512 frames, a voice-like
// harmonic tone shifted up by a fifth with the formants kept, the engine-1 settings.
//
// BM_LarocheBinSteps: the per-bin steps of one frame (peak search, phasors, bin assignment, the
// region plan and the synthesis) on a frame of the same tone, for each engine's settings and
// without formants; "ns/bin" is the time of one frame's steps over its a + 1 bins.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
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

void BM_LarocheBinSteps(benchmark::State& state) {
  const float sampleRate = float(state.range(0));
  const int engine = int(state.range(1));
  const int window = sampleRate > 50000 ? 2048 : 1024;
  constexpr int kBlock = 512;
  std::vector<float> block(kBlock);
  std::vector<float> ratios(kBlock, 1.4983f);
  vokrin::LarochePhaseVocoder vocoder;
  vocoder.initialize(1, window, kBlock, sampleRate);
  vokrin::LarochePhaseVocoder::Settings settings;
  const bool first = engine == 1;
  settings.lowPeakRefinement = settings.smoothResetRule = settings.ratioAtAnalysisTime = settings.wideEnvelope = first;
  settings.resetGain = first ? 1.4157f : 1.5f;
  // Half a second of the tone: the channel then holds a frame's spectrum, power and peaks.
  for (int pos = 0; pos + kBlock <= int(sampleRate) / 2; pos += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      double x = 0.0;
      for (int h = 1; h <= 12; ++h) x += std::sin(6.283185307179586 * 196.0 * h * (pos + i) / sampleRate) / h;
      block[size_t(i)] = float(0.2 * x);
    }
    float* channels[1] = {block.data()};
    vocoder.nextBuffer(channels, ratios.data(), 0, kBlock, 0.0f, 0.0f, false, settings);
  }
  vokrin::LarochePhaseVocoder::Channel& ch = vocoder.channels[0];
  const int bins = vocoder.halfSize + 1;
  // The synthesis rotates the analysis in place: every frame starts from the same one.
  const std::vector<vokrin::LarochePhaseVocoder::Complex> analysis(ch.analysisSpectrum, ch.analysisSpectrum + bins);
  ch.pickedSpectrum = ch.analysisSpectrum;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::copy(analysis.begin(), analysis.end(), ch.analysisSpectrum);
    vocoder.detectPeaks(ch, settings);
    vocoder.computePeakPhasors(ch, 1.4983f, settings);
    vocoder.assignBins(ch);
    vocoder.planMoves(ch, 0.0f, 1.0f, settings);
    vocoder.synthesizePitchedFFT(ch, ch);
    benchmark::DoNotOptimize(ch.outputSpectrum);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.counters["ns/bin"] = seconds * 1e9 / (double(state.iterations()) * bins);
  state.SetLabel(engine == 1 ? "engine 1" : "engine 2");
}

BENCHMARK(BM_LarocheBinSteps)->ArgNames({"rate", "engine"})->Args({48000, 1})->Args({48000, 2})->Args({96000, 1});

}  // namespace

BENCHMARK_MAIN();
