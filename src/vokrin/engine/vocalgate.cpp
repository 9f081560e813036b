/*
 * Implements the gate's setup and its per-block processing. initialize derives the one-pole
 * coefficients at eight times the rate and clears the state. nextBuffer either bypasses and
 * resets, or writes a mono detection signal into `gains`, overwrites each entry with that sample's
 * blended gain and then multiplies every channel by it. Because `gains` serves as both scratch
 * space and result, initialize must size it before nextBuffer runs.
 */
#include "vokrin/engine/vocalgate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace vokrin {

namespace {

// Example: τ = 0.036 s at rate8 = 384000 (48 kHz × 8) gives 1 - e^(-1/13824), about 7.23e-5 per
// sub-step.
double onePole(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

}  // namespace

void VocalGate::initialize(float rate, int maxFrames, int channels) {
  sampleRate = rate;
  numChannels = channels;
  if (maxFrames > 0) {
    gains.resize(static_cast<size_t>(maxFrames));
  } else {
    gains.destroy();
  }
  // The product is formed in float and then widened, so every coefficient uses the float value of
  // 8 × sampleRate.
  const double rate8 = static_cast<double>(8.0f * sampleRate);
  envelopeCoefficient = onePole(2.952e-6, rate8);
  opennessRelease = onePole(0.036, rate8);
  slowAttack = onePole(0.00164, rate8);
  slowRelease = onePole(0.5, rate8);
  wetCoefficient = onePole(0.05, static_cast<double>(sampleRate));
  openness = 0.0;
  slowOpenness = 0.0;
  envelope = 0.0;
  slowEnvelope = 0.0;
  wetSmoothed = 0.0;
  for (double& g : gains) g = 1.0;
}

double VocalGate::amountForThreshold(float thresholdDb) {
  // Linear in dB below -50: -55 dB gives (-55 + 50) / 10 + 1 = 0.5, and -60 dB gives 0.
  if (thresholdDb < -50.0f) return (static_cast<double>(thresholdDb) + 50.0) / 10.0 + 1.0;
  return 1.0;
}

void VocalGate::nextBuffer(double** channels, int frames, float thresholdDb, double wet) {
  if (wet == 0.0 && wetSmoothed < 1e-7) {
    openness = 0.0;
    slowOpenness = 0.0;
    envelope = 0.0;
    slowEnvelope = 0.0;
    wetSmoothed = 0.0;
    for (double& g : gains) g = 1.0;
    return;
  }

  // 0.1151292… is ln(10) / 20, so this is 10^(dB / 20) in float: -40 dB gives 0.01.
  float threshold = std::exp(thresholdDb * 0.115129254758358f);
  // A threshold that underflows to 0 (or is NaN) would make k infinite and every envelope value
  // times k NaN; the smallest normal float keeps the gate open on anything but exact silence.
  if (!(threshold >= FLT_MIN)) threshold = FLT_MIN;
  const double k = 1.0 / static_cast<double>(threshold);

  double* detection = gains.data;
  if (numChannels == 1) {
    for (int i = 0; i < frames; ++i) detection[i] = channels[0][i];
  } else {
    for (int i = 0; i < frames; ++i) detection[i] = (channels[0][i] + channels[1][i]) * 0.5;
  }

  const double keepOpen = 1.0 - opennessRelease;
  const double keepSlow = 1.0 - slowRelease;
  for (int i = 0; i < frames; ++i) {
    const double x = std::fabs(detection[i]);
    for (int step = 0; step < 8; ++step) {
      envelope += (x - envelope) * envelopeCoefficient;
      const double r = k * envelope;
      const double o = r > 1.0 ? 1.0 : r * r * r;
      // The larger of the new cube and the held value is taken before decaying, so openness jumps
      // up at once and only falls at the opennessRelease rate.
      openness = std::max(o, openness) * keepOpen;
    }
    for (int step = 0; step < 8; ++step) {
      slowEnvelope += (openness - slowEnvelope) * slowAttack;
      slowOpenness = std::max(slowEnvelope, slowOpenness) * keepSlow;
    }
    wetSmoothed += (wet - wetSmoothed) * wetCoefficient;
    const double g = 0.2 * slowOpenness + 0.8 * openness;
    gains[i] = wetSmoothed * g + (1.0 - wetSmoothed);
  }

  for (int c = 0; c < numChannels; ++c) {
    double* samples = channels[c];
    for (int i = 0; i < frames; ++i) samples[i] *= gains[i];
  }
}

}  // namespace vokrin
