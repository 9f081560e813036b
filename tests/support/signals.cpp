/*
 * Every generator builds its signal in stages: harmonicSource sums sine harmonics along a
 * per-sample frequency track, applyFormants runs that sum through three resonators in series, and
 * normalise scales the result to the asked peak. The Noise generator supplies everything random
 * (harmonic phases, pitch jitter, breath and hostileMix's choices) from fixed seeds, so the same
 * call gives the same samples. sungVoice builds its f0 track first, renders the source and the
 * vowel from that track, then applies the attack envelope and breath noise before it normalises a
 * second time.
 */
#include "support/signals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zbtest {

namespace {

struct Formant {
  double frequency;
  double bandwidth;
};

// Adult male averages of the first three formants (Hz) and typical bandwidths.
const Formant* formantsOf(Vowel vowel) {
  static const Formant kA[3] = {{730, 90}, {1090, 110}, {2440, 170}};
  static const Formant kE[3] = {{530, 60}, {1840, 100}, {2480, 120}};
  static const Formant kI[3] = {{270, 60}, {2290, 100}, {3010, 120}};
  static const Formant kO[3] = {{570, 70}, {840, 80}, {2410, 120}};
  static const Formant kU[3] = {{300, 60}, {870, 80}, {2240, 120}};
  switch (vowel) {
    case Vowel::A: return kA;
    case Vowel::E: return kE;
    case Vowel::I: return kI;
    case Vowel::O: return kO;
    case Vowel::U: return kU;
  }
  return kA;
}

// Small deterministic generator (xorshift32), uniform in [-1, 1).
struct Noise {
  uint32_t state;
  // A zero state would make xorshift return zero forever, so a zero seed is replaced by a fixed
  // nonzero one.
  explicit Noise(uint32_t seed) : state(seed ? seed : 0x9e3779b9u) {}
  double next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The state lies in [0, 2^32); dividing by 2^31 gives [0, 2), and subtracting one gives [-1,
    // 1). For example, state 2^31 gives 0.
    return double(state) / 2147483648.0 - 1.0;
  }
};

void normalise(std::vector<float>& x, float peak) {
  const float current = peakOf(x);
  // An all-zero or empty signal is left as it is, which avoids dividing by a zero peak.
  if (current <= 0.0f) return;
  const float g = peak / current;
  for (float& v : x) v *= g;
}

// Band-limited harmonic source following a per-sample frequency track; harmonic k has amplitude
// 1/k and is left out while k f is above min(maxHz, Nyquist).
std::vector<float> harmonicSource(double sampleRate, const std::vector<float>& f0, int maxHarmonics, double maxHz,
                                  uint32_t seed) {
  Noise phases(seed);
  std::vector<double> offset(static_cast<size_t>(maxHarmonics));
  for (double& o : offset) o = phases.next() * std::numbers::pi;
  // The limit is 95% of Nyquist unless maxHz is lower. At 48000 Hz it is 22800 Hz, and with maxHz
  // 5000 it is 5000 Hz.
  const double limit = std::min(maxHz, 0.5 * sampleRate * 0.95);
  std::vector<float> out(f0.size());
  double phase = 0.0;  // cycles
  for (size_t t = 0; t < f0.size(); ++t) {
    const double f = f0[t];
    double sum = 0.0;
    // The loop stops at the first harmonic at or above the limit. With f = 220 Hz and a 5000 Hz
    // limit it keeps k = 1..22, because 22 x 220 = 4840 and 23 x 220 = 5060.
    for (int k = 1; k <= maxHarmonics && k * f < limit; ++k) sum += std::sin(2.0 * std::numbers::pi * k * phase + offset[size_t(k - 1)]) / k;
    out[t] = float(sum);
    phase += f / sampleRate;
    // The phase advances sample by sample, so a changing f0 never makes it jump. It is kept in [0,
    // 1) cycles so the sine's argument stays small over long signals.
    phase -= std::floor(phase);
  }
  return out;
}

}  // namespace

std::vector<float> cosineTone(double sampleRate, double hz, int frames, float amplitude) {
  std::vector<float> out(static_cast<size_t>(std::max(frames, 0)));
  const double w = 2.0 * std::numbers::pi * hz / sampleRate;
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(amplitude * std::cos(w * static_cast<double>(i)));
  return out;
}

std::vector<float> squareWave(double sampleRate, double hz, int frames, float amplitude) {
  std::vector<float> out(static_cast<size_t>(std::max(frames, 0)));
  // The half period is rounded to whole samples. At 48000 Hz and 1000 Hz that gives 24 samples
  // high, then 24 low.
  const size_t half = std::max<size_t>(1, static_cast<size_t>(std::lround(sampleRate / hz * 0.5)));
  for (size_t i = 0; i < out.size(); ++i) out[i] = (i / half) % 2 == 0 ? amplitude : -amplitude;
  return out;
}

std::vector<float> hostileMix(const std::vector<float>& x, uint32_t seed) {
  const float replacements[5] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), 1e30f, -3e38f};
  Noise choice(seed);
  std::vector<float> out(x);
  for (float& v : out) {
    // Values 0..4 select one of the five replacements, each about one sample in eight. Values 5..7
    // keep the input, about three samples in eight.
    const int k = static_cast<int>((choice.next() + 1.0) * 4.0);  // 0 .. 7
    if (k < 5) v = replacements[k];
  }
  return out;
}

float peakOf(const std::vector<float>& x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

float rmsOf(const std::vector<float>& x) {
  // The sum is taken in double precision and divided by the length. The empty case returns early
  // because that division would be 0 / 0.
  if (x.empty()) return 0.0f;
  double sum = 0.0;
  for (float v : x) sum += double(v) * v;
  return float(std::sqrt(sum / double(x.size())));
}

std::vector<float> harmonicTone(double sampleRate, double f0, int frames, int harmonics, float peak) {
  std::vector<float> track(static_cast<size_t>(std::max(frames, 0)), float(f0));
  std::vector<float> out = harmonicSource(sampleRate, track, harmonics, 0.5 * sampleRate, 7);
  normalise(out, peak);
  return out;
}

std::vector<float> applyFormants(const std::vector<float>& source, double sampleRate, Vowel vowel) {
  std::vector<double> signal(source.begin(), source.end());
  for (int i = 0; i < 3; ++i) {
    const Formant& f = formantsOf(vowel)[i];
    // The pole radius comes from the bandwidth. For 90 Hz at 48000 Hz, r = exp(-pi x 90 / 48000) ≈
    // 0.9941, and a narrower band gives r closer to 1.
    const double r = std::exp(-std::numbers::pi * f.bandwidth / sampleRate);
    const double a1 = 2.0 * r * std::cos(2.0 * std::numbers::pi * f.frequency / sampleRate);
    const double a2 = -r * r;
    const double gain = 1.0 - a1 - a2;  // unity at 0 Hz, so the resonators only shape
    // The filter state restarts for each formant, and each resonator filters the previous
    // resonator's output in place.
    double y1 = 0.0, y2 = 0.0;
    for (double& v : signal) {
      const double y = gain * v + a1 * y1 + a2 * y2;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
  return std::vector<float>(signal.begin(), signal.end());
}

VoiceSignal sourceFilterVowel(double sampleRate, double f0, int frames, Vowel vowel, float peak) {
  VoiceSignal v;
  v.f0.assign(static_cast<size_t>(std::max(frames, 0)), float(f0));
  v.samples = applyFormants(harmonicSource(sampleRate, v.f0, 400, 5000.0, 11), sampleRate, vowel);
  normalise(v.samples, peak);
  return v;
}

VoiceSignal sungVoice(double sampleRate, double f0, int frames, const SungVoiceOptions& options) {
  VoiceSignal v;
  const size_t n = static_cast<size_t>(std::max(frames, 0));
  v.f0.resize(n);
  // This seed differs from the breath generator's seed + 17, so the pitch wander and the breath
  // noise do not share one sequence.
  Noise wander(options.seed * 2654435761u + 1u);
  double jitter = 0.0;
  // One-pole low-pass (about 8 Hz) of uniform white noise: its deviation is about sqrt(c / 6) for
  // a small coefficient c, scaled to the asked deviation in cents.
  const double jitterCoefficient = 1.0 - std::exp(-2.0 * std::numbers::pi * 8.0 / sampleRate);
  // At 48000 Hz, c ≈ 0.001047, so the scale for 5 cents is about 5 x sqrt(5731) ≈ 378.
  const double jitterScale = options.jitterCents * std::sqrt(6.0 / jitterCoefficient);
  for (size_t t = 0; t < n; ++t) {
    jitter += (wander.next() - jitter) * jitterCoefficient;
    const double time = double(t) / sampleRate;
    const double cents = options.vibratoCents * std::sin(2.0 * std::numbers::pi * options.vibratoHz * time) + jitter * jitterScale;
    // Cents convert to a frequency ratio: 1200 cents doubles f0, and 40 cents multiplies it by
    // about 1.0234.
    v.f0[t] = float(f0 * std::pow(2.0, cents / 1200.0));
  }
  std::vector<float> voice = applyFormants(harmonicSource(sampleRate, v.f0, 400, 5000.0, options.seed), sampleRate, options.vowel);
  // Normalising the voice to a peak of 1 first makes `breath` a level relative to the voice's
  // peak.
  normalise(voice, 1.0f);
  Noise breath(options.seed + 17u);
  // The attack is at least one sample, so t / attack never divides by zero. At 48000 Hz, 0.03 s
  // gives a ramp of 1440 samples.
  const double attack = std::max(options.attackSeconds * sampleRate, 1.0);
  for (size_t t = 0; t < n; ++t) {
    const double envelope = std::min(1.0, double(t) / attack);
    voice[t] = float(envelope * (voice[t] + options.breath * breath.next()));
  }
  // This second normalisation brings the voice plus breath to the asked peak.
  normalise(voice, options.peak);
  v.samples = std::move(voice);
  return v;
}

}  // namespace zbtest
