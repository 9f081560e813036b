/*
 * Runs a chorus in place, one modulated-delay voice per channel. initialize sizes the delay lines
 * and sets the filter coefficients, then calls clear to reset history, LFOs, filters and gain. For
 * each sample, nextBuffer feeds the channel into its line and reads it back at an LFO-swept
 * fractional delay. It then band-limits that read with a high-pass and a low-pass and mixes it
 * into the channels under a smoothed level compensation. When the compensation is within 1e-5 of
 * unity and the smoothed gain has settled, nextBuffer only feeds the lines.
 */
#include "vokrin/engine/vocalchorus.h"

#include <algorithm>
#include <cmath>

namespace vokrin {

namespace {

// One-pole coefficient for a time constant: 50 ms at 48 kHz gives 1 - e^(-1/2400), about 4.17e-4.
double onePole(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// Longest delay the voices read: (3.69096 + 7.9712) ms.
constexpr double kLongestDelay = 0.01166216;

// LFO angular rates: 0.5865 Hz and 0.3430 Hz.
constexpr long double kLfo1RadiansPerSecond = 3.6851128312154016L;
constexpr long double kLfo2RadiansPerSecond = 2.155047139803529L;

constexpr double kOwnVoice = 0.35112;
constexpr double kOtherVoice = 0.372096;

}  // namespace

void VocalChorus::SimpleLFO::initialize(float rate, long double radiansPerSecond) {
  sampleRate = rate;
  const float w = static_cast<float>(radiansPerSecond / static_cast<long double>(rate));
  rotationCos = std::cos(static_cast<double>(w));
  rotationSin = std::sin(static_cast<double>(w));
  phasorCos = 1.0;
  phasorSin = 0.0;
}

void VocalChorus::initialize(float rate, int channels) {
  sampleRate = static_cast<double>(rate);
  numChannels = std::clamp(channels, 1, maxChannels);
  // At 48 kHz: 48000 × 0.01166216 = 559.78, truncated to 559, plus 2 gives 561.
  const int capacity = static_cast<int>(sampleRate * kLongestDelay) + 2;
  for (auto& line : lines) line.initialize(capacity);
  lowCoefficient = onePole(0.00016864, sampleRate);
  highCoefficient = onePole(1.088e-05, sampleRate);
  smoothCoefficient = onePole(0.05, sampleRate);
  clear();
}

void VocalChorus::clear() {
  for (auto& line : lines) {
    for (size_t i = 0; i < line.buffer.length; ++i) line.buffer[i] = 0.0;
    line.index = line.mask;
  }
  lfo1.initialize(static_cast<float>(sampleRate), kLfo1RadiansPerSecond);
  lfo2.initialize(static_cast<float>(sampleRate), kLfo2RadiansPerSecond);
  for (int c = 0; c < maxChannels; ++c) {
    lowState[c] = 0.0;
    highState[c] = 0.0;
  }
  sampleCount = 0;
  gainSmoothed = 1.0;
}

bool VocalChorus::isFinite() const {
  bool finite = std::isfinite(gainSmoothed);
  for (int c = 0; c < maxChannels; ++c) finite = finite && std::isfinite(lowState[c]) && std::isfinite(highState[c]);
  for (const auto& line : lines)
    for (size_t i = 0; i < line.buffer.length; ++i) finite = finite && std::isfinite(line.buffer[i]);
  return finite;
}

void VocalChorus::nextBuffer(double** channels, int frames, double amount) {
  // Level compensation: -2.6 dB at full amount.
  const double g = std::exp(-2.6 * amount * 0.11512925464970228);
  const bool stereo = numChannels != 1;

  // The filter states are zeroed here, so switching on starts them from rest. The LFOs are not
  // stepped.
  if (g > 0.99999 && std::fabs(1.0 - gainSmoothed) < 1e-7) {
    gainSmoothed = 1.0;
    for (int c = 0; c < maxChannels; ++c) {
      lowState[c] = 0.0;
      highState[c] = 0.0;
    }
    lines[0].feedBlock(channels[0], frames);
    if (stereo) lines[1].feedBlock(channels[1], frames);
    return;
  }

  const double a1 = kOwnVoice * amount;
  const double a2 = kOtherVoice * amount;
  double voice[maxChannels] = {0.0, 0.0};

  for (int i = 0; i < frames; ++i) {
    const double x0 = channels[0][i];
    const double x1 = stereo ? channels[1][i] : 0.0;
    lines[0].feedSample(x0);
    if (stereo) lines[1].feedSample(x1);

    lfo1.step();
    // Delay in samples swings 4.41 .. 9.29 ms; at 48 kHz that is about 211.5 .. 446.0 samples.
    const float d1 = static_cast<float>((lfo1.phasorCos * 0.00244218 + 0.006849216) * sampleRate);
    double v[maxChannels];
    v[0] = lines[0].readInterpolated(d1);
    if (stereo) {
      lfo2.step();
      const float d2 = static_cast<float>((lfo2.phasorCos * 0.00369096 + 0.0079712) * sampleRate);
      v[1] = lines[1].readInterpolated(d2);
    }

    for (int c = 0; c < numChannels; ++c) {
      // lowState is a low-pass of the read, so h is its high-pass remainder; highState then
      // low-passes h.
      lowState[c] += (v[c] - lowState[c]) * lowCoefficient;
      const double h = v[c] - lowState[c];
      highState[c] += (h - highState[c]) * highCoefficient;
      voice[c] = highState[c];
    }

    gainSmoothed += (g - gainSmoothed) * smoothCoefficient;

    if (stereo) {
      channels[0][i] = (a1 * voice[0] - a2 * voice[1] + x0) * gainSmoothed;
      channels[1][i] = (a1 * voice[1] - a2 * voice[0] + x1) * gainSmoothed;
    } else {
      channels[0][i] = (a1 * voice[0] + x0) * gainSmoothed;
    }

    sampleCount += 1;
    // Rounding in step lets the phasor's length drift from 1; dividing by its length every 32
    // samples pulls it back.
    if (sampleCount % 32 == 0) {
      lfo1.renormalize();
      if (stereo) lfo2.renormalize();
    }
  }
}

}  // namespace vokrin
