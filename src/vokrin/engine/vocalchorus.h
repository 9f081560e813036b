// vokrin.engine.vocalchorus: one modulated-delay voice per channel on the output bus.
//
// Each channel's voice is a delayed copy whose delay swings with a slow sine (channel 0:
// 6.85 ms ± 2.44 ms at 0.5865 Hz; channel 1: 7.97 ms ± 3.69 ms at 0.3430 Hz), band-limited to
// about 944 Hz .. 14.6 kHz by two one-pole filters. In stereo each voice is added to its own
// channel (× 0.35112) and subtracted, slightly louder (× 0.372096), from the other. A level
// compensation of -2.6 dB at full amount is applied to the whole output, smoothed over 50 ms.
//
// The LFOs are rotating unit vectors (one complex multiplication per sample, renormalised every
// 32 samples) rather than calls to sine. While bypassed the delay lines keep being fed, so
// switching on starts from a filled history; the LFOs stand still while bypassed.
#pragma once

#include <cmath>
#include <cstdint>

#include "zorbel/dsp/delayline.h"

namespace vokrin {

struct VocalChorus {
  static constexpr int maxChannels = 2;

  struct SimpleLFO {
    float sampleRate = 0.0f;
    double phasorCos = 1.0, phasorSin = 0.0;      // current phase as a unit vector
    double rotationCos = 1.0, rotationSin = 0.0;  // one sample's rotation, angle w

    // Phase 0 and an angle per sample of radiansPerSecond / rate, rounded to float before its
    // sine and cosine are taken.
    void initialize(float rate, long double radiansPerSecond);
    void step() {
      const double c = phasorCos * rotationCos - phasorSin * rotationSin;
      const double s = phasorCos * rotationSin + phasorSin * rotationCos;
      phasorCos = c;
      phasorSin = s;
    }
    void renormalize() {
      const double length = std::sqrt(phasorCos * phasorCos + phasorSin * phasorSin);
      phasorCos /= length;
      phasorSin /= length;
    }
  };

  double sampleRate = 0.0;
  int32_t numChannels = 0;  // 1 or 2
  // History of each channel: trunc(rate × 11.66216 ms) + 2 samples, enough for the longest delay.
  zorbel::Delayline<double> lines[maxChannels];
  SimpleLFO lfo1;  // channel 0
  SimpleLFO lfo2;  // channel 1
  double lowState[maxChannels] = {};   // low-pass whose output is removed: high-pass at ~943.8 Hz
  double highState[maxChannels] = {};  // low-pass at ~14.6 kHz
  double lowCoefficient = 0.0;         // c(168.64 µs)
  double highCoefficient = 0.0;        // c(10.88 µs)
  double smoothCoefficient = 0.0;      // c(50 ms)
  double gainSmoothed = 1.0;           // smoothed level compensation; rests at 1
  // Samples processed while active, for renormalising the LFOs every 32. Unsigned: it wraps
  // after about 27 hours at 44.1 kHz, and 2^32 being a multiple of 32 keeps the cadence.
  uint32_t sampleCount = 0;

  // Sizes and clears the delay lines, sets both LFOs to phase 0 and clears the filters. The
  // channel count is clamped to 1..2, the size of the per-channel state. may allocate
  void initialize(float rate, int channels);

  // Processes numChannels channels in place; amount is 0 to 1. [audio-thread] no allocation
  void nextBuffer(double** channels, int frames, double amount);

  // Back to the state initialize leaves, without resizing: empty history, LFOs at phase 0,
  // filters cleared, no level compensation. [audio-thread] no allocation
  void clear();

  // False when a filter state, the level compensation or a stored sample is not finite.
  // [audio-thread]
  bool isFinite() const;
};

}  // namespace vokrin
