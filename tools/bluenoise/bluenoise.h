// The blue-noise dither pattern of the lit compositor's glow, made by the void-and-cluster
// method on a 16 x 16 torus: every cell gets a distinct rank 0..255 in the order the method
// fills the pattern, and the rank is the byte, so the table holds each byte once and its mean is
// exactly 127.5. The table is checked in beside the compositor (zorbel/gui/legacypbr.cpp); a test
// runs this generator and compares, so the two cannot drift apart.
#pragma once

#include <cstdint>

namespace bluenoise {

constexpr int kSide = 16;
constexpr int kCells = kSide * kSide;

// Fills out[x * 16 + y] with the rank of cell (x, y). Deterministic: a fixed seed places the
// first points, ties go to the lowest index.
void generateBlueNoise16x16(uint8_t out[kCells]);

}  // namespace bluenoise
