#include "vokrin/engine/roughpitch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vokrin {

void RoughPitch::initialize(float rate, int maxFrames) {
  sampleRate = rate;
  detector.initialize(rate, maxFrames);
  lastPitch = 300.0f;
  const size_t frames = size_t(maxFrames > 0 ? maxFrames : 0);
  voicedFlags.clearKeepingCapacity();
  voicedFlags.resize(frames);
  periods.clearKeepingCapacity();
  periods.resize(frames);
  // Quality: instant attack (a time constant of 0: coefficient 1 - e^-inf = 1), 66 ms release.
  qualityEnvelope = AttackRelease{0.0f, 1.0f, float(1.0 - std::exp(-1.0 / (0.066 * double(rate)))), rate};
  const float nan = std::numeric_limits<float>::quiet_NaN();
  pitchSmoother = Smoother{nan, float(1.0 - std::exp(-1.0 / (double(rate) * 3.984588e-05))), rate};
  latencySmoother = Smoother{nan, float(1.0 - std::exp(-1.0 / (double(rate) * 9.248e-06))), rate};
}

void RoughPitch::nextBuffer(const float* input, float* pitch, float* quality, float* readingQuality,
                            float* latency, int frames, PitchDetectionEngine engine) {
  const int capacity = int(voicedFlags.size());
  if (capacity == 0) {
    for (int i = 0; i < frames; ++i) {
      pitch[i] = lastPitch;
      quality[i] = 0.0f;
      latency[i] = 0.0f;
      if (readingQuality != nullptr) readingQuality[i] = 0.0f;
    }
    return;
  }
  const bool tracking = engine == PitchDetectionEngine::Tracking;
  const bool known = tracking || engine == PitchDetectionEngine::FixedBandPass;
  // An unknown engine value never accepts a period (a comparison with NaN is false).
  const float threshold = known ? 0.2f : std::numeric_limits<float>::quiet_NaN();
  const GoldRabiner::Settings settings{tracking, tracking, tracking};

  for (int done = 0; done < frames; done += capacity) {
    const int n = std::min(capacity, frames - done);
    float* p = pitch + done;
    float* q = quality + done;
    float* lat = latency + done;
    float* reading = readingQuality != nullptr ? readingQuality + done : nullptr;
    detector.nextBufferUnsmoothed(input + done, voicedFlags.data, periods.data, q, lat, n, settings);

    // One pass: the held pitch, the quality's attack and release (in double within the block),
    // then with the tracking detector the pitch and latency smoothers (a NaN state takes the
    // first value), else the fixed latency.
    const bool* flags = voicedFlags.data;
    const float* period = periods.data;
    float held = lastPitch;
    double qualityState = qualityEnvelope.state;
    const double attack = qualityEnvelope.attack, release = qualityEnvelope.release;
    float pitchState = pitchSmoother.state, latencyState = latencySmoother.state;
    const float pitchCoefficient = pitchSmoother.coefficient, latencyCoefficient = latencySmoother.coefficient;
    // The detector's own 1 ms quality smoothing runs here, beside the smoothers below.
    float detectorState = detector.qualitySmoother.state;
    const float detectorCoefficient = detector.qualitySmoother.coefficient;
    for (int i = 0; i < n; ++i) {
      q[i] = detectorState = GoldRabiner::smoothQuality(detectorState, q[i], detectorCoefficient);
      if (reading != nullptr) reading[i] = q[i];
      if (flags[i] && q[i] > threshold) held = 1.0f / period[i];
      const double d = double(q[i]) - qualityState;
      if (d != 0.0) {
        if (std::fabs(d) < 1e-10) {
          qualityState = q[i];
        } else {
          qualityState += d * (d > 0.0 ? attack : release);
        }
      }
      q[i] = float(qualityState);
      if (tracking) {
        if (std::isnan(pitchState)) pitchState = held;
        pitchState += (held - pitchState) * pitchCoefficient;
        p[i] = pitchState;
        if (std::isnan(latencyState)) latencyState = lat[i];
        latencyState += (lat[i] - latencyState) * latencyCoefficient;
        lat[i] = latencyState;
      } else {
        p[i] = held;
        lat[i] = 0.0096f;
      }
    }
    detector.qualitySmoother.state = detectorState;
    // A non-finite reading (from a detector state that turned non-finite, which the detector
    // clears) must not hold the pitch or the quality for good.
    lastPitch = std::isfinite(held) ? held : 300.0f;
    qualityEnvelope.state = std::isfinite(qualityState) ? float(qualityState) : 0.0f;
    pitchSmoother.state = pitchState;
    latencySmoother.state = latencyState;
  }
}

}  // namespace vokrin
