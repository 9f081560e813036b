// zorbel.graphics.color: the pixel types of the rendering code.
//
// Each colour type stores its channels tightly, in the order named, so an image of them can be
// handed to the image library, the window blit or a resampler as plain bytes.
#pragma once

#include <cstdint>

namespace zorbel {

struct RGBA {
  uint8_t r, g, b, a;
};
struct L8 {
  uint8_t l;
};
struct L16 {
  uint16_t l;
};
struct RGB {
  uint8_t r, g, b;
};
struct RGBA16 {
  uint16_t r, g, b, a;
};
struct RGBf {
  float r, g, b;
};
struct RGBAf {
  float r, g, b, a;
};
struct Lf {
  float l;
};

static_assert(sizeof(RGBA) == 4 && sizeof(L8) == 1 && sizeof(L16) == 2 && sizeof(RGB) == 3);
static_assert(sizeof(RGBA16) == 8 && sizeof(RGBf) == 12 && sizeof(RGBAf) == 16 && sizeof(Lf) == 4);

inline bool operator==(RGBA x, RGBA y) { return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a; }
inline bool operator!=(RGBA x, RGBA y) { return !(x == y); }

}  // namespace zorbel
