/*
 * Builds the map set used by the PBR compositor tests and computes, one pixel at a time, a
 * reference colour from the maps and settings read off a compositor. PBRMaps holds six diffuse
 * levels, five depth levels and one material level, and either fill or randomize sets them. Each
 * of these then refreshes the level-0 depth border, which referencePixel needs because it reads
 * one pixel beyond each edge pixel. referencePixel adds, in order, ambient occlusion, oblique
 * light, directional light, specular light, an optional skybox reflection and an emissive glow,
 * then soft-clips the sum into an opaque RGBA.
 */
#include "pbr_fixture.h"

#include <algorithm>
#include <cmath>

namespace zbtest {

using zorbel::L16;
using zorbel::OwnedImage;
using zorbel::RGBA;

PBRMaps::PBRMaps(int width, int height) : width(width), height(height) {
  // The diffuse pyramid has six levels, depth has five and material has one.
  diffuse.size(5, width, height);
  depth.size(4, width, height);
  material.size(0, width, height);
  depth0().size(width, height, 1, 2);
}

void PBRMaps::fill(RGBA diffuseColor, uint16_t heightValue, RGBA materialColor) {
  // Every level is written directly rather than generated, so each is uniform; material has only
  // level 0.
  for (auto* level : diffuse.levels)
    for (int y = 0; y < level->height; ++y)
      for (int x = 0; x < level->width; ++x) level->at(x, y) = diffuseColor;
  for (auto* level : depth.levels)
    for (int y = 0; y < level->height; ++y)
      for (int x = 0; x < level->width; ++x) level->at(x, y).l = heightValue;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) material.levels[0]->at(x, y) = materialColor;
  refreshDepthBorder();
}

void PBRMaps::randomize(std::mt19937& random, int depthNoise) {
  std::uniform_int_distribution<int> byte(0, 255);
  // Each diffuse level gets its own random bytes, so the levels are not filtered versions of one
  // another.
  for (auto* level : diffuse.levels)
    for (int y = 0; y < level->height; ++y)
      for (int x = 0; x < level->width; ++x)
        level->at(x, y) =
            RGBA{uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random))};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      material.levels[0]->at(x, y) =
          RGBA{uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random))};

  // A few round bumps and pits on a mid-level plane, plus noise.
  struct Bump {
    float x, y, radius, amplitude;
  } bumps[6];
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  for (Bump& b : bumps)
    b = {unit(random) * float(width), unit(random) * float(height), 3.0f + unit(random) * 20.0f,
         (unit(random) - 0.5f) * 50000.0f};
  std::uniform_int_distribution<int> noise(-depthNoise, depthNoise);
  for (auto* level : depth.levels) {
    // Each level samples the same bumps at its pixel centres in level-0 units. For a 200-wide
    // image, level 3 is 25 wide, so the scale is 8 and pixel 0 lies at 4.0. Noise is drawn
    // separately for each pixel, and the sum is clamped to 16 bits.
    const float scale = float(width) / float(level->width);
    for (int y = 0; y < level->height; ++y) {
      for (int x = 0; x < level->width; ++x) {
        float h = 32768.0f;
        for (const Bump& b : bumps) {
          const float dx = (float(x) + 0.5f) * scale - b.x, dy = (float(y) + 0.5f) * scale - b.y;
          h += b.amplitude * std::exp(-(dx * dx + dy * dy) / (b.radius * b.radius));
        }
        h += float(noise(random));
        level->at(x, y).l = uint16_t(std::clamp(h, 0.0f, 65535.0f));
      }
    }
  }
  refreshDepthBorder();
}

// Must run after any change to depth level 0.
void PBRMaps::refreshDepthBorder() { depth0().replicateBordersTouching(zorbel::Box{0, 0, width, height}); }

std::vector<zorbel::Box> gridTiles(int width, int height, int size) {
  std::vector<zorbel::Box> tiles;
  // Tiles go row by row, and the last ones are clipped: width 10 with size 4 gives x ranges [0,
  // 4), [4, 8) and [8, 10). size must be positive, or the loops never move on.
  for (int y = 0; y < height; y += size)
    for (int x = 0; x < width; x += size)
      tiles.push_back(zorbel::Box{x, y, std::min(x + size, width), std::min(y + size, height)});
  return tiles;
}

OwnedImage<RGBA>* randomSkybox(std::mt19937& random, int width, int height) {
  auto* sky = zorbel::createObject<OwnedImage<RGBA>>();
  sky->size(width, height);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      sky->at(x, y) = RGBA{uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random)), uint8_t(byte(random))};
  return sky;
}

ReferenceSettings ReferenceSettings::of(zorbel::PBRCompositor& c) {
  using namespace zorbel;
  // The casts are unchecked, so the compositor's passes must be at exactly these indices, with 6
  // skipped.
  auto* ao = static_cast<PassAmbientOcclusion*>(c.passes[1]);
  auto* oblique = static_cast<PassObliqueShadowLight*>(c.passes[2]);
  auto* directional = static_cast<PassDirectionalLight*>(c.passes[3]);
  auto* specular = static_cast<PassSpecularLight*>(c.passes[4]);
  auto* sky = static_cast<PassSkyboxReflections*>(c.passes[5]);
  auto* clamp = static_cast<PassClampAndConvertTo8bit*>(c.passes[7]);
  return ReferenceSettings{ao->amount,         oblique->lightColor,  directional->lightDir, directional->lightColor,
                           specular->lightDir, specular->lightColor, sky->amount,           sky->skybox,
                           clamp->threshold,   clamp->ratio};
}

namespace {

struct V3 {
  float x, y, z;
};
V3 normalized(V3 v) {
  const float inv = 1.0f / std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return {v.x * inv, v.y * inv, v.z * inv};
}
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Exponent plus mantissa minus one.
float roughLog2(float v) {
  int exponent = 0;
  const float mantissa = std::frexp(v, &exponent);  // v = mantissa 2^exponent, mantissa in [0.5, 1)
  return float(exponent - 1) + 2.0f * mantissa - 1.0f;
}

}  // namespace

RGBA referencePixel(const ReferenceSettings& s, PBRMaps& maps, int x, int y) {
  const OwnedImage<L16>& depth = maps.depth0();
  auto d = [&](int px, int py) { return int(depth.at(px, py).l); };
  const RGBA dp = maps.diffuse.levels[0]->at(x, y);
  const RGBA mp = maps.material.levels[0]->at(x, y);
  // Diffuse and material bytes become 0..1; the output alpha is always 255.
  const float D[4] = {dp.r / 255.0f, dp.g / 255.0f, dp.b / 255.0f, dp.a / 255.0f};
  const float Mr = mp.r / 255.0f, Mg = mp.g / 255.0f, Mb = mp.b / 255.0f;
  float acc[4] = {0, 0, 0, 0};
  const int W = maps.width, H = maps.height;

  // 1. normal and curvature
  const float sc = 0.00021482276f;
  const float UL = d(x - 1, y - 1) * sc, U = d(x, y - 1) * sc, UR = d(x + 1, y - 1) * sc;
  const float L = d(x - 1, y) * sc, R = d(x + 1, y) * sc;
  const float DL = d(x - 1, y + 1) * sc, Dn = d(x, y + 1) * sc, DR = d(x + 1, y + 1) * sc;
  // Both gradients use the 3 x 3 depth neighbourhood. A flat patch gives gx = gy = 0 and n = (0,
  // 0, 1). V sums vertical second differences over three columns, and Hc sums horizontal second
  // differences over three rows; both are zero on a flat or sloped plane.
  const float gx = 0.118115529f * (R - L) + 0.0366069488f * (UR - UL + DR - DL);
  const float gy = 0.118115529f * (Dn - U) + 0.0366069488f * (DL + DR - UL - UR);
  const V3 n = normalized({-gx, gy, 0.382658839f});
  int V = 0;
  for (int c = x - 1; c <= x + 1; ++c) V += d(c, y - 1) + d(c, y + 1) - 2 * d(c, y);
  auto column = [&](int c) { return d(c, y - 1) + d(c, y) + d(c, y + 1); };
  const int Hc = column(x - 1) - 2 * column(x) + column(x + 1);
  const float curvature = (V / 256.0f) * (V / 256.0f) + (Hc / 256.0f) * (Hc / 256.0f);

  // 2. ambient occlusion
  float avg = 0;
  // avg is the mean of depth levels 1 to 4 at this pixel's centre. occ is 1 when the pixel is at
  // or above avg and falls to 0 at 23040 below it.
  for (int k = 1; k <= 4; ++k) avg += maps.depth.linearSample(k, x + 0.5f, y + 0.5f).r;
  avg /= 4.0f;
  const float occ = std::clamp((d(x, y) - avg + 23040.0f) / 23040.0f, 0.0f, 1.0f);
  for (int c = 0; c < 4; ++c) acc[c] += D[c] * occ * s.ambient;

  // 3. oblique light
  float light = 0;
  for (int k = 1; k <= 10; ++k) {
    const float w = std::pow(0.78f, float(k));
    const int h = d(x, y);
    // Ten steps along the up-left and up-right diagonals have their coordinates clamped inside the
    // image, and weight 0.78^k. A step counts fully when its depth is at most h + k, and the left
    // side weighs 0.7 against 1 for the right.
    const float left = std::clamp(1.0f + (h + k - d(std::max(x - k, 0), std::max(y - k, 0))) / 15360.0f, 0.0f, 1.0f);
    const float right =
        std::clamp(1.0f + (h + k - d(std::min(x + k, W - 1), std::max(y - k, 0))) / 15360.0f, 0.0f, 1.0f);
    light += w * (0.7f * left + right);
  }
  light *= 0.181000292f;
  const float oc[3] = {s.obliqueColor.r, s.obliqueColor.g, s.obliqueColor.b};
  for (int c = 0; c < 3; ++c) acc[c] += oc[c] * D[c] * light;

  // 4. directional light
  const V3 l2 = {s.directionalDir.x, s.directionalDir.y, s.directionalDir.z};
  const float half = 0.5f * dot(n, l2) + 0.5f;
  const float wrap = 0.24f - 0.5f * Mr;
  // The half-Lambert term lies in 0..1 and is shifted by material red; f is not clamped.
  const float f = (half - wrap) / (1.0f - wrap);
  const float dc[3] = {s.directionalColor.r, s.directionalColor.g, s.directionalColor.b};
  for (int c = 0; c < 3; ++c) acc[c] += dc[c] * D[c] * f;

  // 5. specular light
  const float b = std::exp((1.0f - mp.r / 255.0f) * 5.5f) * 0.8f * 2.8f;
  // With zero curvature e equals b and norm is 1; more curvature lowers the exponent, and norm
  // scales the term down with it.
  const float e = b / (curvature * b * 4e-05f + 1.0f);
  const float norm = (e + 1.0f) / (b + 1.0f);
  // The eye vector tilts with the pixel's position: at x = W / 2 and y = H / 2 it is (0, 0, 1).
  const V3 eye = normalized({0.5f - float(x) / W, float(y) / H - 0.5f, 1.0f});
  const V3 l3 = {s.specularDir.x, s.specularDir.y, s.specularDir.z};
  const V3 halfVector = normalized({eye.x + l3.x, eye.y + l3.y, eye.z + l3.z});
  const float base = std::pow(std::max(0.001f, dot(n, halfVector)), e);
  const float specular = 10.0f * (1.0f - Mr) * (1.0f - 0.5f * Mg) * base * norm * Mb;
  const float scol[3] = {s.specularColor.r, s.specularColor.g, s.specularColor.b};
  for (int c = 0; c < 3; ++c) acc[c] += specular * scol[c] * D[c];

  // 6. skybox
  if (s.skybox != nullptr) {
    const auto& sky0 = *s.skybox->levels[0];
    const float t = 2.0f * dot(eye, n);
    const V3 refl = {eye.x - t * n.x, eye.y - t * n.y, eye.z - t * n.z};
    // The x and y of the reflection, in -1..1, map to skybox pixels from 0.5 to size - 0.5. N is
    // at least 1, so the level grows with material red and with curvature.
    const float u = (0.5f - 0.5f * refl.x) * (sky0.width - 1) + 0.5f;
    const float v = (0.5f + 0.5f * refl.y) * (sky0.height - 1) + 0.5f;
    const float N = curvature * float(sky0.width * sky0.height) * 1e-05f + 1.0f;
    const float lod = mp.r * 0.0235294122f + 0.5f * roughLog2(N);
    const zorbel::RGBAf sample = s.skybox->linearMipmapSample(lod, u, v);
    const float sky[4] = {sample.r, sample.g, sample.b, sample.a};
    // Sky samples are on the byte scale, so dividing by 255 brings them to D's scale.
    for (int c = 0; c < 4; ++c) acc[c] += sky[c] * D[c] * (Mg * s.skyboxAmount / 255.0f);
  }

  // 7. emissive
  const float noise = 1.0f + 0.003f * (zorbel::BLUE_NOISE_16x16[(x % 16) * 16 + (y % 16)] - 127.5f);
  const float px = x + 0.5f, py = y + 0.5f;
  // Levels 1 to 3 are sampled bilinearly and levels 4 and 5 bicubically, all at this pixel's
  // centre in level-0 units.
  const zorbel::RGBAf g[5] = {maps.diffuse.linearSample(1, px, py), maps.diffuse.linearSample(2, px, py),
                              maps.diffuse.linearSample(3, px, py), maps.diffuse.cubicSample(4, px, py),
                              maps.diffuse.cubicSample(5, px, py)};
  float glow[5][4];
  for (int k = 0; k < 5; ++k) {
    glow[k][0] = g[k].r;
    glow[k][1] = g[k].g;
    glow[k][2] = g[k].b;
    glow[k][3] = g[k].a;
  }
  for (int c = 0; c < 4; ++c)
    acc[c] += 0.00134f * (glow[0][c] + glow[1][c] + glow[2][c] + glow[3][c] + noise * glow[4][c]);

  // 8. soft clip
  const float cv[3] = {acc[0], acc[1], acc[2]};
  // Each channel's excess over the threshold is weighted, scaled by ratio / 3, and added to all
  // three channels.
  const float spill =
      (0.212655f * std::max(0.0f, cv[0] - s.threshold) + 0.715158f * std::max(0.0f, cv[1] - s.threshold) +
       0.072187f * std::max(0.0f, cv[2] - s.threshold)) *
      (s.ratio / 3.0f);
  uint8_t out[3];
  // Multiplying by 255.99 and truncating maps 1.0 to 255 and 0.5 to 127; the result is clamped to
  // 0..255.
  for (int c = 0; c < 3; ++c) out[c] = uint8_t(std::clamp(std::trunc(255.99f * (cv[c] + spill)), 0.0f, 255.0f));
  return RGBA{out[0], out[1], out[2], 255};
}

}  // namespace zbtest
