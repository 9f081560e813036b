// vokrin.engine.bitcrusher: precision reduction and sample-and-hold of one voice channel.
//
// "Reduce" forces low mantissa bits of each sample's 32-bit float form to 1; a fractional number
// of kept bits is reached by blending the results for the two neighbouring whole numbers.
// "Quantize" holds each value for a fractional number of samples with a running phase. Both
// settings are fractions 0 to 1 mapped through exponential curves, so the useful range spreads
// over the whole control. The parameter display texts use the same two curves (holdStep,
// keptBits).
//
// Forced bits are set, not cleared: the result is the largest magnitude with the same kept
// bits, sign and exponent. Even at reduce 0 the output moves by 1 % of the weight of the lowest
// mantissa bit, so the crusher is always active while enabled.
#pragma once

#include <limits>

namespace vokrin {

struct BitCrusher {
  float held = 0.0f;   // value output between updates
  float phase = 0.0f;  // hold phase; a new value is taken each time it reaches 1
  // The curves' last inputs and results: a block with the same settings reuses them (the NaN
  // keys of a new crusher match nothing).
  float stepKey = std::numeric_limits<float>::quiet_NaN(), stepValue = 1.0f;
  float bitsKey = std::numeric_limits<float>::quiet_NaN(), bitsValue = 22.99f;

  // Clears the hold state (the chain's reset). [audio-thread]
  void reset();

  // Processes `frames` samples in place. When disabled the samples are untouched and the state is
  // cleared. reduce and quantize are fractions 0 to 1. [audio-thread] no allocation
  void nextBuffer(double* samples, int frames, bool enabled, float reduce, float quantize);

  // Phase increment per sample: 1 at quantize 0 (every sample taken), 0.0432 at 1 (a new value
  // every 23.15 samples): 1 - max(0, 1 - 0.0432 × 23.148148^(1 - quantize)).
  static float holdStep(float quantize);

  // Kept mantissa bits, 22.99 at reduce 0, about 3.25 at 0.5 and 0.46 at 1:
  // 22.99 × (1 - max(0, 1 - 0.02 × 50^(1 - reduce))).
  static float keptBits(float reduce);
};

}  // namespace vokrin
