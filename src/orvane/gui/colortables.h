// orvane.gui colour tables: the per-channel table lookup of UIColorCorrection over a run of
// pixels, 16 pixels per step with AVX-512 (byte permutes) where the processor has it, one by one
// elsewhere. Both give the same bytes. [any thread]
#pragma once

#include <cstdint>

#include "zorbel/graphics/color.h"

namespace orvane {

// Red, green and blue of pixels[0..count) replaced by tables[0], [1], [2] at their values;
// alpha stays.
void applyColorTables(const uint8_t (&tables)[3][256], zorbel::RGBA* pixels, int count);
// The same one pixel at a time (what the wide path must match).
void applyColorTablesScalar(const uint8_t (&tables)[3][256], zorbel::RGBA* pixels, int count);

}  // namespace orvane
