// A look at the background as the editor lights it: the light rig of the editor at amount 1.0
// (oblique, directional and specular light, the negative ambient term and the sky in the
// reflections) applied to the maps, in the manner of the editor's compositor but simplified
// (no curvature terms, blurs in place of mipmap samples). For looking at the art only.
#include <algorithm>
#include <cmath>

#include "art.h"

namespace art {

namespace {

struct Vec3 {
  float x, y, z;
};
Vec3 normalised(Vec3 v) {
  const float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x / l, v.y / l, v.z / l};
}
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// k scales every light colour, the ambient term and the sky amount alike.
constexpr float k = 1.4f;
const Vec3 kLight1{0.241171f * k, 0.22736351f * k, 0.241171f * k};
const Vec3 kLight2Dir{-0.14526995f, 0.9684663f, 0.20240946f};
const Vec3 kLight2{0.2952564f * k, 0.2822364f * k, 0.3116244f * k};
const Vec3 kLight3Dir{0.0f, 0.99503714f, 0.09950372f};
const Vec3 kLight3{0.16074f * k, 0.14478001f * k, 0.13679999f * k};
constexpr float kAmbient = -0.019f * k;
constexpr float kSkyAmount = 0.61f * k;

// The sky as a pyramid of halved levels, sampled bilinearly between two levels.
struct SkyPyramid {
  std::vector<Plane<Colour>> levels;
  // Builds eight levels. Each level halves the one before with a 2×2 box average and never drops
  // below 1 pixel, so a 1066×600 sky ends at 8×4.
  explicit SkyPyramid(const Plane<Colour>& sky) {
    levels.push_back(sky);
    while (levels.size() < 8) {
      const Plane<Colour>& p = levels.back();
      Plane<Colour> q(std::max(1, p.width / 2), std::max(1, p.height / 2));
      for (int y = 0; y < q.height; ++y)
        for (int x = 0; x < q.width; ++x) {
          Colour c{0, 0, 0};
          for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i) {
              // For odd sizes the last column or row is reused as its own neighbour.
              const Colour& s = p.at(std::min(2 * x + i, p.width - 1), std::min(2 * y + j, p.height - 1));
              c.r += s.r * 0.25f, c.g += s.g * 0.25f, c.b += s.b * 0.25f;
            }
          q.at(x, y) = c;
        }
      levels.push_back(std::move(q));
    }
  }
  // u and v run from 0 to 1 across the level. They map to texel centres (hence the -0.5) and are
  // clamped to the edge texels, so u = 0 samples column 0 exactly.
  Colour sampleLevel(int level, float u, float v) const {
    const Plane<Colour>& p = levels[size_t(level)];
    const float x = std::clamp(u * float(p.width) - 0.5f, 0.0f, float(p.width - 1));
    const float y = std::clamp(v * float(p.height) - 0.5f, 0.0f, float(p.height - 1));
    const int x0 = int(x), y0 = int(y), x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
    const float fx = x - float(x0), fy = y - float(y0);
    auto mix = [](Colour a, Colour b, float t) {
      return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
    };
    return mix(mix(p.at(x0, y0), p.at(x1, y0), fx), mix(p.at(x0, y1), p.at(x1, y1), fx), fy);
  }
  Colour sample(float lod, float u, float v) const {
    // The level of detail is clamped to the existing levels and blended linearly between them, so
    // 2.3 takes 70% of level 2 and 30% of level 3.
    lod = std::clamp(lod, 0.0f, float(levels.size() - 1));
    const int l0 = int(lod), l1 = std::min(l0 + 1, int(levels.size()) - 1);
    const Colour a = sampleLevel(l0, u, v), b = sampleLevel(l1, u, v);
    const float t = lod - float(l0);
    return Colour{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
  }
};

}  // namespace

std::vector<uint8_t> lightPreview(const BackgroundMaps& maps, const Plane<Colour>& skyPicture, int scaleDown) {
  // Each output pixel averages a scaleDown by scaleDown block of map pixels.
  const int W = kMapWidth / scaleDown, H = kMapHeight / scaleDown;
  const float area = float(scaleDown * scaleDown);
  Plane<Colour> diffuse(W, H);
  Plane<float> emissive(W, H), depth(W, H), rough(W, H), sky(W, H), high(W, H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      Colour c{0, 0, 0};
      float e = 0, d = 0, r = 0, s = 0, h = 0;
      for (int j = 0; j < scaleDown; ++j)
        for (int i = 0; i < scaleDown; ++i) {
          const int sx = x * scaleDown + i, sy = y * scaleDown + j;
          const Colour& dc = maps.diffuse.at(sx, sy);
          c.r += dc.r, c.g += dc.g, c.b += dc.b;
          e += maps.emissive.at(sx, sy);
          const unsigned v = maps.depth.at(sx, sy);
          // Widens a 10-bit height to 16 bits by repeating its top bits, so 1023 becomes 65535 and
          // 512 becomes 32800.
          d += float((v << 6) | (v >> 4));
          // Material rows hold four bytes per pixel, so the x index is multiplied by 4. Bytes 0, 1
          // and 2 feed rough, sky and high.
          const uint8_t* m = &maps.material.at(sx * 4, sy);
          r += m[0], s += m[1], h += m[2];
        }
      diffuse.at(x, y) = Colour{std::clamp(c.r / area, 0.0f, 255.0f) / 255.0f,
                                std::clamp(c.g / area, 0.0f, 255.0f) / 255.0f,
                                std::clamp(c.b / area, 0.0f, 255.0f) / 255.0f};
      emissive.at(x, y) = e / area / 255.0f;
      depth.at(x, y) = d / area;
      rough.at(x, y) = r / area / 255.0f;
      sky.at(x, y) = s / area / 255.0f;
      high.at(x, y) = h / area / 255.0f;
    }
  // Blurred depth for the occlusion term, blurred glow for the emissive term.
  Plane<float> depthAverage(W, H);
  // depthAverage is the mean of four box blurs with radii 1, 2, 4 and 8, each weighted by a
  // quarter.
  for (int r : {1, 2, 4, 8}) {
    const Plane<float> b = boxBlur(depth, r, r);
    for (size_t i = 0; i < b.values.size(); ++i) depthAverage.values[i] += b.values[i] * 0.25f;
  }
  Plane<Colour> glow(W, H);
  // The glow for each channel is diffuse times emissive, blurred at five radii from 1 to 16 and
  // summed with a fixed weight per blur.
  for (int c = 0; c < 3; ++c) {
    Plane<float> channel(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const Colour& d = diffuse.at(x, y);
        channel.at(x, y) = (c == 0 ? d.r : c == 1 ? d.g : d.b) * emissive.at(x, y) * 255.0f;
      }
    for (int r : {1, 2, 4, 8, 16}) {
      const Plane<float> b = boxBlur(channel, r, r);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          float& g = c == 0 ? glow.at(x, y).r : c == 1 ? glow.at(x, y).g : glow.at(x, y).b;
          g += 0.00134f * b.at(x, y);
        }
    }
  }
  const SkyPyramid pyramid(skyPicture);

  std::vector<uint8_t> out(size_t(W) * size_t(H) * 3);
  const float s = 0.00021482276f;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Neighbour reads are clamped to the picture, so edge pixels reuse their own depth.
      auto d = [&](int dx, int dy) { return depth.at(std::clamp(x + dx, 0, W - 1), std::clamp(y + dy, 0, H - 1)); };
      // Depth differences across the pixel give the slope. The side neighbours weigh more than the
      // diagonals, and everything is scaled by s before the normal is built with a fixed z.
      const float gx = 0.118115529f * (d(1, 0) - d(-1, 0)) * s +
                       0.0366069488f * (d(1, -1) - d(-1, -1) + d(1, 1) - d(-1, 1)) * s;
      const float gy = 0.118115529f * (d(0, 1) - d(0, -1)) * s +
                       0.0366069488f * (d(-1, 1) + d(1, 1) - d(-1, -1) - d(1, -1)) * s;
      const Vec3 n = normalised({-gx, gy, 0.382658839f});
      const Colour D = diffuse.at(x, y);
      const float h0 = depth.at(x, y);
      Vec3 acc{0, 0, 0};
      auto add = [&](Vec3 light, float amount) {
        acc.x += light.x * D.r * amount, acc.y += light.y * D.g * amount, acc.z += light.z * D.b * amount;
      };
      // Occlusion with the (negative) ambient amount.
      const float occ = std::clamp((h0 - depthAverage.at(x, y) + 23040.0f) * 4.34027788e-05f, 0.0f, 1.0f);
      add({kAmbient, kAmbient, kAmbient}, occ);
      // Oblique light with shadows along both upward diagonals.
      float light = 0, w = 1;
      // Walks ten steps up each diagonal, with the weight shrinking by 0.78 per step. A step loses
      // light when the neighbour rises more than i above h0. On flat ground every step gives 1, so
      // light is about 1.7 × 3.25 ≈ 5.52, and the 0.181 factor brings that to about 1.0.
      for (int i = 1; i <= 10; ++i) {
        w *= 0.78f;
        const float left = std::clamp(1.0f + (h0 + float(i) - d(-i, -i)) / 15360.0f, 0.0f, 1.0f);
        const float right = std::clamp(1.0f + (h0 + float(i) - d(i, -i)) / 15360.0f, 0.0f, 1.0f);
        light += w * (0.7f * left + right);
      }
      add(kLight1, 0.181000292f * light);
      // Directional light, wrapped by the roughness.
      const float wrap = 0.24f - 0.5f * rough.at(x, y);
      add(kLight2, (0.5f * dot(n, kLight2Dir) + 0.5f - wrap) / (1.0f - wrap));
      // Highlight.
      const Vec3 eye = normalised({0.5f - float(x) / float(W), float(y) / float(H) - 0.5f, 1.0f});
      const Vec3 half = normalised({eye.x + kLight3Dir.x, eye.y + kLight3Dir.y, eye.z + kLight3Dir.z});
      // The exponent falls with roughness: rough 0 gives about 548 and rough 1 gives 2.24.
      const float e = std::exp((1.0f - rough.at(x, y)) * 5.5f) * 0.8f * 2.8f;
      const float base = std::pow(std::max(0.001f, dot(n, half)), e);
      // The highlight fades with roughness, is halved where the sky map is full, and is gated by
      // the high map.
      add(kLight3, 10.0f * (1.0f - rough.at(x, y)) * (1.0f - 0.5f * sky.at(x, y)) * base * high.at(x, y));
      // The sky in the reflection.
      const float en = dot(eye, n);
      // Reflects the eye vector about the normal: r = e − 2(e·n)n.
      const Vec3 refl{eye.x - 2 * en * n.x, eye.y - 2 * en * n.y, eye.z - 2 * en * n.z};
      // Rougher pixels sample blurrier levels, and rough 1.0 gives a level of detail of 6.
      const Colour c = pyramid.sample(rough.at(x, y) * 255.0f * 0.0235294122f, 0.5f - 0.5f * refl.x,
                                      0.5f + 0.5f * refl.y);
      // The sky picture's channels are on the 0 to 255 scale that jpeg() writes, so dividing by
      // 255 brings them to the 0..1 scale of acc.
      const float reflect = sky.at(x, y) * kSkyAmount / 255.0f;
      acc.x += c.r * D.r * reflect, acc.y += c.g * D.g * reflect, acc.z += c.b * D.b * reflect;
      acc.x += glow.at(x, y).r, acc.y += glow.at(x, y).g, acc.z += glow.at(x, y).b;
      // Tone mapping at its defaults: threshold 1, ratio 0.3.
      const float spill = (0.212655f * std::max(0.0f, acc.x - 1) + 0.715158f * std::max(0.0f, acc.y - 1) +
                           0.072187f * std::max(0.0f, acc.z - 1)) * (0.3f / 3.0f);
      uint8_t* o = &out[(size_t(y) * size_t(W) + size_t(x)) * 3];
      // Multiplying by 255.99 and truncating maps 1.0 to 255 while spreading 0..1 evenly. The
      // clamp absorbs values outside that range.
      o[0] = uint8_t(std::clamp(int(255.99f * (acc.x + spill)), 0, 255));
      o[1] = uint8_t(std::clamp(int(255.99f * (acc.y + spill)), 0, 255));
      o[2] = uint8_t(std::clamp(int(255.99f * (acc.z + spill)), 0, 255));
    }
  return out;
}

}  // namespace art
