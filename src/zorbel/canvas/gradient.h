// zorbel.canvas.gradient: colour stops and the 256-entry table a gradient fill reads.
//
// Colours are packed RGBA words (red in the low byte), straight alpha. The table is rebuilt
// lazily, once after each change of the stops, on the thread that fills with it.
#pragma once

#include <cstdint>
#include <span>

#include "zorbel/core/vec.h"

namespace zorbel {

class Gradient {
 public:
  struct Stop {
    uint32_t color;
    float position;
  };

  static constexpr int kLutLength = 256;

  Gradient() = default;
  Gradient(const Gradient&) = delete;
  Gradient& operator=(const Gradient&) = delete;

  // Appends a stop; the position is clamped to [0, 1] (NaN counts as 0). may allocate
  Gradient& addStop(float position, uint32_t color);
  // Removes every stop, keeping the storage.
  void reset();

  int length() const { return int(stops.length); }
  bool hasChanged() const { return changed; }
  int lutLength() const { return kLutLength; }

  // The table, rebuilt first when the stops changed: entries before the first stop's position
  // take its colour, entries after the last stop the last colour, and between two stops the
  // colours are blended per byte as (a * (256 - c) + b * c) >> 8 with c running from 0 to 256
  // across the interval. Stops are ordered by position, equal positions in the order added (a
  // hard step). No stop gives transparent black.
  std::span<const uint32_t> getLookup();

  Vec<Stop> stops;
  uint32_t lut[kLutLength] = {};
  bool changed = true;

 private:
  void initLookup();
};

}  // namespace zorbel
