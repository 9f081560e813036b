#include "vokrin/engine/vocalcomp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vokrin {

namespace {

double onePole(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// Inverse of a threshold in dB, computed in float like the parameter it comes from. A threshold
// that underflows to 0 (or is NaN) is held at the smallest normal float, so the detector never
// multiplies a zero envelope by infinity.
double inverseThreshold(float thresholdDb) {
  float c = std::exp(thresholdDb * 0.115129254758358f);
  if (!(c >= FLT_MIN)) c = FLT_MIN;
  return 1.0 / static_cast<double>(c);
}

// Smallest normal double: keeps the square roots below away from 0.
constexpr double kTiny = 2.2250738585072014e-308;

// w^(-29/32) as w^(1/32) / (w^(1/2) w^(1/4) w^(1/8) w^(1/16)), by repeated square roots.
inline double powMinus29Over32(double w) {
  double r2 = std::sqrt(w);
  double r4 = std::sqrt(r2);
  double r8 = std::sqrt(r4);
  double r16 = std::sqrt(r8);
  double r32 = std::sqrt(r16);
  return r32 / (r2 * r4 * r8 * r16);
}

// w^(-13/16) as w^(1/16) / (w^(1/2) w^(1/4) w^(1/8)).
inline double powMinus13Over16(double w) {
  double r2 = std::sqrt(w);
  double r4 = std::sqrt(r2);
  double r8 = std::sqrt(r4);
  double r16 = std::sqrt(r8);
  return r16 / (r2 * r4 * r8);
}

constexpr double kFastShare = 0.710875;
constexpr double kSlowShare = 0.289125;

}  // namespace

void VocalComp::initialize(float rate, int maxFrames, int channels) {
  sampleRate = rate;
  numChannels = channels;
  if (maxFrames > 0) {
    gains.resize(static_cast<size_t>(maxFrames));
    appliedGains.resize(static_cast<size_t>(maxFrames));
  } else {
    gains.destroy();
    appliedGains.destroy();
  }
  const double rate8 = static_cast<double>(8.0f * sampleRate);
  attack1 = onePole(0.00452, rate8);
  release1 = onePole(0.045, rate8);
  attack2 = onePole(0.002028, rate8);
  release2Fast = onePole(0.067536, rate8);
  release2Slow = onePole(1.04468, rate8);
  wetCoefficient = onePole(0.05, static_cast<double>(sampleRate));
  gain1 = gain2Fast = gain2Slow = 1.0;
  envelope1 = envelope2 = 0.0;
  wetSmoothed = 0.0;
  makeupSmoothed = 1.0;
  for (double& g : gains) g = 1.0;
}

void VocalComp::nextBuffer(double** channels, int frames, float thresholdDb, double makeup, double wet) {
  if (wet == 0.0 && wetSmoothed < 1e-7) {
    wetSmoothed = 0.0;
    gain1 = gain2Fast = gain2Slow = 1.0;
    envelope1 = envelope2 = 0.0;
    for (double& g : gains) g = 1.0;
    makeupSmoothed = 1.0;
    return;
  }

  const double k1 = inverseThreshold(thresholdDb);
  const double k2 = inverseThreshold(thresholdDb - 7.26f);

  double* detection = appliedGains.data;
  if (numChannels == 1) {
    for (int i = 0; i < frames; ++i) detection[i] = channels[0][i];
  } else {
    for (int i = 0; i < frames; ++i) detection[i] = (channels[0][i] + channels[1][i]) * 0.5;
  }

  for (int i = 0; i < frames; ++i) {
    const double x = std::fabs(detection[i]);

    for (int step = 0; step < 8; ++step) {
      envelope1 += (x * gain1 - envelope1) * attack1;
      const double v = k1 * envelope1;
      const double t = v < 1.0 ? 1.0 : powMinus29Over32(v + kTiny);
      const double m = std::min(std::max(stage1Floor, t), gain1);
      gain1 = m + (1.0 - m) * release1;
    }

    const double x2 = x * gain1;
    double G = kFastShare * gain2Fast + kSlowShare * gain2Slow;
    for (int step = 0; step < 8; ++step) {
      envelope2 += (x2 * G - envelope2) * attack2;
      const double v = k2 * envelope2;
      const double t = v < 1.0 ? 1.0 : powMinus13Over16(v + kTiny);
      const double mf = std::min(std::max(stage2FastFloor, t), gain2Fast);
      const double ms = std::min(t, gain2Slow);
      gain2Fast = mf + (1.0 - mf) * release2Fast;
      gain2Slow = ms + (1.0 - ms) * release2Slow;
      G = kFastShare * gain2Fast + kSlowShare * gain2Slow;
    }

    makeupSmoothed += (makeup - makeupSmoothed) * wetCoefficient;
    wetSmoothed += (wet - wetSmoothed) * wetCoefficient;

    const double g = gain1 * G;
    appliedGains[i] = wetSmoothed * (makeupSmoothed * g) + (1.0 - wetSmoothed);
    gains[i] = wetSmoothed * g + (1.0 - wetSmoothed);
  }

  for (int c = 0; c < numChannels; ++c) {
    double* samples = channels[c];
    for (int i = 0; i < frames; ++i) samples[i] *= appliedGains[i];
  }
}

}  // namespace vokrin
