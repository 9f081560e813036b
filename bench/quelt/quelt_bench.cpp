// Real-time factor of the phase-gradient pitch shifter alone: seconds of audio processed per
// second of processing time (the "rtf" counter; 1 means just fast enough). A voice-like harmonic
// tone with a little noise, shifted up by a fifth with the formants moved, in blocks of 2 frames
// (how the retuner drives it) or 512 frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "quelt/pitchshift.h"

namespace {

void BM_PhaseGradientShifter(benchmark::State& state) {
  const float sampleRate = float(state.range(0));
  const int numChannels = int(state.range(1));
  const int block = int(state.range(2));
  const int total = int(sampleRate) / block * block;

  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  std::vector<float> source[2];
  for (int c = 0; c < 2; ++c) {
    source[c].resize(size_t(total));
    for (int i = 0; i < total; ++i) {
      double x = 0.0;
      for (int h = 1; h <= 20; ++h) x += std::sin(6.283185307179586 * 196.0 * h * i / sampleRate + 0.3 * c * h) / h;
      source[c][size_t(i)] = float(0.2 * x) + noise(rng);
    }
  }

  quelt::PitchShifter shifter;
  shifter.initialize(sampleRate, numChannels, 512);
  quelt::PitchShifter::VoiceInfo voice;
  voice.pitchRatio[0] = voice.pitchRatio[1] = 1.4983f;
  voice.formantRatio = 1.1f;
  voice.formantAmount = 1.0f;
  const quelt::PitchShifter::QualitySettings quality;
  const float* warm[2] = {source[0].data(), source[1].data()};
  shifter.nextBuffer(warm, block, &voice, 1, 0.5f, quality);  // setup happens here

  for (auto _ : state) {
    for (int pos = 0; pos < total; pos += block) {
      const float* in[2] = {source[0].data() + pos, source[1].data() + pos};
      shifter.nextBuffer(in, block, &voice, 1, 0.5f, quality);
      benchmark::DoNotOptimize(shifter.output(0, 0));
    }
  }
  state.counters["rtf"] = benchmark::Counter(double(total) / sampleRate * double(state.iterations()),
                                             benchmark::Counter::kIsRate);
  state.SetLabel(numChannels == 1 ? "mono" : "stereo");
}

BENCHMARK(BM_PhaseGradientShifter)
    ->ArgNames({"rate", "channels", "block"})
    ->Args({44100, 1, 2})
    ->Args({44100, 2, 2})
    ->Args({48000, 1, 2})
    ->Args({48000, 2, 2})
    ->Args({96000, 1, 2})
    ->Args({96000, 2, 2})
    ->Args({48000, 2, 512})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
