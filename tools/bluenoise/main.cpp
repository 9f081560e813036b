// Prints the compositor's blue-noise table as C++ initialiser rows (16 bytes a row, row x holds
// the cells (x, 0..15)), ready to paste into zorbel/gui/legacypbr.cpp:
//   bluenoise > table.txt
#include <cstdio>

#include "bluenoise.h"

int main() {
  uint8_t table[bluenoise::kCells];
  bluenoise::generateBlueNoise16x16(table);
  for (int x = 0; x < bluenoise::kSide; ++x) {
    std::printf("   ");
    for (int y = 0; y < bluenoise::kSide; ++y) std::printf(" %3d,", table[x * bluenoise::kSide + y]);
    std::printf("\n");
  }
  return 0;
}
