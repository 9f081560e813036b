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

void RoughPitch::nextBuffer(const float* input, float* pitch, float* quality, float* /*unused*/, float* latency,
                            int frames, PitchDetectionEngine engine) {
  const int capacity = int(voicedFlags.size());
  if (capacity == 0) {
    for (int i = 0; i < frames; ++i) {
      pitch[i] = lastPitch;
      quality[i] = 0.0f;
      latency[i] = 0.0f;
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
    detector.nextBuffer(input + done, voicedFlags.data, periods.data, q, lat, n, settings);

    for (int i = 0; i < n; ++i) {
      if (voicedFlags[size_t(i)] && q[i] > threshold) lastPitch = 1.0f / periods[size_t(i)];
      p[i] = lastPitch;
    }

    double state = qualityEnvelope.state;
    for (int i = 0; i < n; ++i) {
      const double d = double(q[i]) - state;
      if (d != 0.0) {
        if (std::fabs(d) < 1e-10) {
          state = q[i];
        } else {
          state += d * double(d > 0.0 ? qualityEnvelope.attack : qualityEnvelope.release);
        }
      }
      q[i] = float(state);
    }
    qualityEnvelope.state = float(state);

    if (tracking) {
      for (Smoother* s : {&pitchSmoother, &latencySmoother}) {
        float* track = s == &pitchSmoother ? p : lat;
        float st = s->state;
        for (int i = 0; i < n; ++i) {
          if (std::isnan(st)) st = track[i];
          st += (track[i] - st) * s->coefficient;
          track[i] = st;
        }
        s->state = st;
      }
    } else {
      for (int i = 0; i < n; ++i) lat[i] = 0.0096f;
    }
  }
}

}  // namespace vokrin
