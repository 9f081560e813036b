// vokrin.engine.vocalgate: downward expander of the voice chain.
//
// One gain per sample from the mono detection signal (channel 0, or the mean of channels 0 and
// 1), blended with unity by a smoothed wet amount and applied to every channel. Below the
// threshold the gate value is the cube of the level ratio (3 dB of attenuation for every dB
// below); above it the gate is open. The fast value falls with 36 ms and a slow hold with 0.5 s;
// the gain is 0.8 × fast + 0.2 × slow, so short dips below the threshold are bridged by the slow
// share. Envelopes run eight sub-steps per sample on the same input value, with coefficients for
// eight times the sample rate, for a finer step in the nonlinear decisions.
//
// With wet 0 and the wet amount faded out the gate bypasses itself: the audio is untouched and
// the state restarts clean, so switching on fades in over about 50 ms.
#pragma once

#include <cstdint>

#include "zorbel/core/vec.h"

namespace vokrin {

struct VocalGate {
  float sampleRate = 0.0f;
  int32_t numChannels = 0;
  double openness = 0.0;       // fast gate value, 0 to 1
  double slowOpenness = 0.0;   // slow hold of the gate value
  double envelope = 0.0;       // detector envelope
  double slowEnvelope = 0.0;   // smoothing of openness that feeds slowOpenness
  double wetSmoothed = 0.0;
  // maxFrames entries: the detection signal during a block, then the gain of each sample of the
  // last block (1 while bypassed). The chain reads it after nextBuffer.
  zorbel::Vec<double> gains;
  // One-pole coefficients c(τ, rate) = 1 - e^(-1 / (τ × rate)), at 8 × sampleRate unless noted.
  double envelopeCoefficient = 0.0;  // τ = 2.952 µs
  double opennessRelease = 0.0;      // τ = 36 ms
  double slowAttack = 0.0;           // τ = 1.64 ms
  double slowRelease = 0.0;          // τ = 0.5 s
  double wetCoefficient = 0.0;       // τ = 50 ms at the sample rate

  // Sizes `gains` to maxFrames (frees it for 0), computes the coefficients and clears the state.
  // may allocate
  void initialize(float rate, int maxFrames, int channels);

  // Gates numChannels channels in place. frames ≤ maxFrames; channels holds at least
  // numChannels buffers. wet is 0 to 1. [audio-thread] no allocation
  void nextBuffer(double** channels, int frames, float thresholdDb, double wet);

  // The wet amount the voice chain gives the gate for a "Gate" setting in dB: 1 from -50 dB up,
  // fading linearly to 0 at -60 dB (the parameter's minimum), where the gate is off.
  static double amountForThreshold(float thresholdDb);
};

}  // namespace vokrin
