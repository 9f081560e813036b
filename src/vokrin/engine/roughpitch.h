// vokrin.engine.roughpitch: the pitch track of the voice chain.
//
// Wraps the detector: turns its periods into a pitch in Hz that is held while the voice is
// unvoiced or unreliable (quality 0.2 or less), gives the quality an instant attack and a 66 ms
// release, and provides the latency track the phase vocoder uses. The tracking engine also
// smooths pitch (40 us) and latency (9 us).
//
// Outputs per sample: pitch in Hz (40 .. 1568 once a period has been measured, 300 before),
// quality 0..1, latency in samples (tracking engine; the fixed engine reports 0.0096).
#pragma once

#include <cstdint>

#include "vokrin/engine/goldrabiner.h"
#include "zorbel/core/vec.h"

namespace vokrin {

enum class PitchDetectionEngine : int32_t {
  FixedBandPass = 0,  // no detector setting
  Tracking = 1,       // adaptive filters, tight tuning and the latency track
};

struct RoughPitch {
  struct Smoother {
    float state = 0.0f;
    float coefficient = 0.0f;
    float sampleRate = 0.0f;
  };
  struct AttackRelease {
    float state = 0.0f;
    float attack = 1.0f;
    float release = 0.0f;
    float sampleRate = 0.0f;
  };

  float sampleRate = 0.0f;
  float lastPitch = 300.0f;
  GoldRabiner detector;
  AttackRelease qualityEnvelope;
  zorbel::Vec<bool> voicedFlags;
  zorbel::Vec<float> periods;
  Smoother pitchSmoother;
  Smoother latencySmoother;

  // may allocate
  void initialize(float rate, int maxFrames);

  // Fills pitch, quality and latency for frames samples, and, when readingQuality is not null,
  // the quality of the detector's readings before the attack and release: what decides whether a
  // reading moves the pitch, and what says the pitch is being measured right now rather than
  // held. A detector that was never initialised holds the pitch with quality 0 and latency 0.
  // No allocation. [audio-thread]
  void nextBuffer(const float* input, float* pitch, float* quality, float* readingQuality, float* latency,
                  int frames, PitchDetectionEngine engine);
};

}  // namespace vokrin
