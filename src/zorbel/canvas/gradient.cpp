/*
 * Keeps a gradient's colour stops and builds its 256-entry table lazily. addStop and reset only
 * mark the table stale. getLookup rebuilds it through initLookup on the next read.
 */
#include "zorbel/canvas/gradient.h"

namespace zorbel {

Gradient& Gradient::addStop(float position, uint32_t color) {
  // Both comparisons are false for NaN, so NaN becomes 0; 1.5 becomes 1 and -2 becomes 0.
  const float clamped = position > 0.0f ? (position < 1.0f ? position : 1.0f) : 0.0f;
  stops.append(Stop{color, clamped});
  changed = true;
  return *this;
}

void Gradient::reset() {
  stops.clearKeepingCapacity();
  changed = true;
}

std::span<const uint32_t> Gradient::getLookup() {
  if (changed) initLookup();
  return {lut, size_t(kLutLength)};
}

void Gradient::initLookup() {
  // Insertion sort: stable, and gradients have a handful of stops.
  for (size_t i = 1; i < stops.length; ++i) {
    const Stop moving = stops[i];
    size_t j = i;
    for (; j > 0 && stops[j - 1].position > moving.position; --j) stops[j] = stops[j - 1];
    stops[j] = moving;
  }
  changed = false;
  if (stops.length == 0) {
    for (uint32_t& entry : lut) entry = 0;
    return;
  }
  // Positions become table indices by multiplying by 256 and truncating. A first stop at 0.25
  // gives end 64, filling entries 0 to 63 with its colour.
  int end = int(stops[0].position * 256.0f);
  for (int j = 0; j < end; ++j) lut[j] = stops[0].color;
  for (size_t i = 1; i < stops.length; ++i) {
    const int last = int(stops[i].position * 256.0f);
    const uint32_t a = stops[i - 1].color;
    const uint32_t b = stops[i].color;
    for (int j = end; j < last; ++j) {
      // With stops at 0 and 0.5, end is 0 and last is 128, so j = 64 gives c = 128, an even mix.
      // Equal positions give last == end, which skips this loop and avoids dividing by zero.
      const uint32_t c = uint32_t(((j - end) * 256) / (last - end));
      uint32_t blended = 0;
      for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = (a >> shift) & 255u;
        const uint32_t cb = (b >> shift) & 255u;
        blended |= (((ca * (256 - c) + cb * c) >> 8) & 255u) << shift;
      }
      lut[j] = blended;
    }
    end = last;
  }
  // A last stop at 1.0 leaves end at 256, so nothing is filled here.
  for (int j = end; j < kLutLength; ++j) lut[j] = stops[stops.length - 1].color;
}

}  // namespace zorbel
