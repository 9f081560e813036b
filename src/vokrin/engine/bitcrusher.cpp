#include "vokrin/engine/bitcrusher.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace vokrin {

void BitCrusher::reset() {
  held = 0.0f;
  phase = 0.0f;
}

float BitCrusher::holdStep(float quantize) {
  // The power in extended precision, the product rounded to float, the sum in float: at
  // quantize 0 the product rounds to exactly -1 and the step to exactly 1.
  float scaled = static_cast<float>(std::pow(23.148148L, 1.0L - quantize) * -0.0432);
  float qs = scaled + 1.0f;
  return 1.0f - std::max(0.0f, qs);
}

float BitCrusher::keptBits(float reduce) {
  float b = static_cast<float>(std::pow(50.0L, 1.0L - reduce) * -0.02) + 1.0f;
  return (1.0f - std::max(0.0f, b)) * 22.99f;
}

void BitCrusher::nextBuffer(double* samples, int frames, bool enabled, float reduce, float quantize) {
  if (!enabled) {
    reset();
    return;
  }
  if (!(quantize == stepKey)) {
    stepKey = quantize;
    stepValue = holdStep(quantize);
  }
  if (!(reduce == bitsKey)) {
    bitsKey = reduce;
    bitsValue = keptBits(reduce);
  }
  const float step = stepValue;
  const float bits = bitsValue;
  // bits lies in [0, 22.99] for every input (the max() above also maps NaN to the top), so
  // whole is 0 to 22 and both shifts below stay inside the 23-bit mantissa.
  const int whole = static_cast<int>(bits);
  const float fraction = bits - static_cast<float>(whole);
  // ORing maskA keeps `whole` mantissa bits, ORing maskB keeps one more.
  const uint32_t maskA = (uint32_t{1} << (23 - whole)) - 1u;
  const uint32_t maskB = (uint32_t{1} << (22 - whole)) - 1u;
  const float weightA = 1.0f - fraction;

  auto crush = [=](double sample) {
    const uint32_t x = std::bit_cast<uint32_t>(static_cast<float>(sample));
    return std::bit_cast<float>(x | maskA) * weightA + std::bit_cast<float>(x | maskB) * fraction;
  };
  if (step == 1.0f && phase >= 0.0f && frames > 0) {
    // Every sample is taken. The phase settles after the first step: phase + 1 - 1 is a multiple
    // of 2^-23 within [0, 1], to which adding and taking 1 is exact.
    phase = (phase + step) - 1.0f;
    for (int i = 0; i < frames; ++i) samples[i] = crush(samples[i]);
    held = static_cast<float>(samples[frames - 1]);
    return;
  }
  for (int i = 0; i < frames; ++i) {
    phase += step;
    if (phase >= 1.0f) {
      phase -= 1.0f;
      held = crush(samples[i]);
    }
    samples[i] = held;
  }
}

}  // namespace vokrin
