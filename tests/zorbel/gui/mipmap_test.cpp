/*
 * Tests the Mipmap pyramid template: how levels are sized and resized, which calls die, how
 * impactOnNextLevel carries a changed rectangle from one level to the next, and how the box, cubic
 * and alpha-coverage generators compare with per-pixel formulas written out here. It also compares
 * the fast generators with their scalar forms, partial with full regeneration, the samplers' level
 * clamping and overshoot, and checks that generation and sampling allocate nothing. The helpers
 * read channels the same way for L16 and four-channel types, fill images with seeded random bytes,
 * and rebuild a level from the one below to compare. Each random test seeds its own mt19937, so a
 * failure repeats.
 */
#include "zorbel/graphics/mipmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "support/allocprobe.h"

namespace zorbel {
namespace {

// Channel c of pixel (x, y), whatever the colour type.
template <class T>
uint32_t channel(const OwnedImage<T>& image, int x, int y, int c) {
  // For L16 the channel index is ignored and l is returned; for other types any c of 3 or more
  // selects a.
  const T& p = image.at(x, y);
  if constexpr (std::is_same_v<T, L16>)
    return p.l;
  else
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
}

template <class T>
constexpr int channelCount() {
  // Only L16 has one channel, so RGBA16 counts as four like RGBA.
  return std::is_same_v<T, L16> ? 1 : 4;
}

template <class T>
void fillRandom(OwnedImage<T>& image, std::mt19937& rng, Box area) {
  for (int y = area.minY; y < area.maxY; ++y) {
    // Writes raw bytes rather than values, so every bit pattern of every channel can occur,
    // including full 16-bit words; rng() is cut to its low byte, and maxX and maxY are excluded.
    auto* bytes = reinterpret_cast<uint8_t*>(image.row(y) + area.minX);
    for (size_t i = 0; i < size_t(area.maxX - area.minX) * sizeof(T); ++i) bytes[i] = uint8_t(rng());
  }
}

template <class T>
void fillRandom(OwnedImage<T>& image, std::mt19937& rng) {
  fillRandom(image, rng, Box{0, 0, image.width, image.height});
}

// The filters written out plainly, pixel by pixel, from the level below.
template <class T>
uint32_t referenceBox(const OwnedImage<T>& src, int x, int y, int c) {
  // Adding 2 before the shift rounds the 2x2 mean half up; for example 1 + 2 + 2 + 2 = 7, and (7 +
  // 2) >> 2 = 2.
  return (channel(src, 2 * x, 2 * y, c) + channel(src, 2 * x + 1, 2 * y, c) + channel(src, 2 * x, 2 * y + 1, c) +
          channel(src, 2 * x + 1, 2 * y + 1, c) + 2) >>
         2;
}

template <class T>
uint32_t referenceCubic(const OwnedImage<T>& src, int x, int y, int c) {
  // The taps run from 2x-1 to 2x+2 on each axis with weights 1, 3, 3, 1, and the products add up
  // to 64, hence the +32 and >> 6. At x = 0 the tap at -1 clamps to column 0, so that column
  // weighs 1 + 3 = 4.
  const int weight[4] = {1, 3, 3, 1};
  uint32_t sum = 0;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const int sx = std::clamp(2 * x - 1 + i, 0, src.width - 1);
      const int sy = std::clamp(2 * y - 1 + j, 0, src.height - 1);
      sum += uint32_t(weight[i] * weight[j]) * channel(src, sx, sy, c);
    }
  return (sum + 32) >> 6;
}

template <class T>
void expectLevelIs(const Mipmap<T>& m, int level, typename Mipmap<T>::Quality quality) {
  const OwnedImage<T>& dst = m.level(level);
  const OwnedImage<T>& src = m.level(level - 1);
  for (int y = 0; y < dst.height; ++y)
    for (int x = 0; x < dst.width; ++x)
      for (int c = 0; c < channelCount<T>(); ++c) {
        // The quality decides which formula is expected; an ASSERT failure returns from this
        // helper at the first bad pixel.
        const uint32_t expected = quality == Mipmap<T>::box ? referenceBox(src, x, y, c) : referenceCubic(src, x, y, c);
        ASSERT_EQ(channel(dst, x, y, c), expected) << "level " << level << " at " << x << ", " << y << " channel " << c;
      }
}

template <class T>
std::vector<uint8_t> levelBytes(const Mipmap<T>& m, int level) {
  const OwnedImage<T>& image = m.level(level);
  std::vector<uint8_t> out;
  for (int y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const uint8_t*>(image.row(y));
    out.insert(out.end(), row, row + size_t(image.width) * sizeof(T));
  }
  return out;
}

TEST(Mipmap, SizeCountsAndSizesTheLevels) {
  struct Case {
    int maxLevel, w, h;
    std::vector<std::pair<int, int>> levels;
  };
  // Sizes halve with rounding down (25 to 12, 5 to 2). A 1 x 1 image keeps one level even with
  // maxLevel 5, and a zero dimension or a negative maxLevel gives no levels.
  const Case cases[] = {
      {0, 100, 40, {{100, 40}}},
      {5, 1, 1, {{1, 1}}},
      {5, 100, 40, {{100, 40}, {50, 20}, {25, 10}, {12, 5}, {6, 2}, {3, 1}}},
      {2, 100, 40, {{100, 40}, {50, 20}, {25, 10}}},
      {5, 0, 40, {}},
      {5, 40, 0, {}},
      {-1, 40, 40, {}},
      {13, 1 << 13, 1 << 13, {}},  // filled below: 14 levels down to 1 x 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxLevel " << c.maxLevel << ", " << c.w << " x " << c.h);
    std::vector<std::pair<int, int>> expected = c.levels;
    // The 8192 x 8192 case is built here: 8192 >> k for k = 0..13 ends at 1 x 1.
    if (c.maxLevel == 13)
      for (int k = 0; k <= 13; ++k) expected.push_back({c.w >> k, c.h >> k});
    Mipmap<RGBA> m;
    m.size(c.maxLevel, c.w, c.h);
    ASSERT_EQ(m.numLevels(), int(expected.size()));
    for (int k = 0; k < m.numLevels(); ++k) {
      EXPECT_EQ(m.level(k).width, expected[size_t(k)].first);
      EXPECT_EQ(m.level(k).height, expected[size_t(k)].second);
      EXPECT_EQ(m.level(k).border, 0);
      // A tight RGBA row is 4 bytes per pixel with no border.
      EXPECT_EQ(m.level(k).pitchBytes, m.level(k).width * 4);
    }
  }
}

TEST(Mipmap, SizeMayShrinkAndGrowAgain) {
  Mipmap<L16> m;
  m.size(5, 100, 40);
  ASSERT_EQ(m.numLevels(), 6);
  m.size(1, 64, 64);  // fewer levels: the extra level images go (LeakSanitizer would see them)
  ASSERT_EQ(m.numLevels(), 2);
  EXPECT_EQ(m.level(1).width, 32);
  m.size(4, 30, 30);
  ASSERT_EQ(m.numLevels(), 5);  // 30, 15, 7, 3, 1
  EXPECT_EQ(m.level(4).width, 1);
  // Sizing to zero empties the pyramid.
  m.size(0, 0, 0);
  EXPECT_EQ(m.numLevels(), 0);
}

TEST(MipmapDeathTest, CallerErrors) {
  Mipmap<RGBA> rgba;
  EXPECT_DEATH(rgba.size(14, 1 << 14, 1 << 14), "");  // beyond the samplers' scale tables
  Mipmap<L16> depth;
  depth.size(2, 8, 8);
  // The alpha-coverage filter is used here only on RGBA; asking for it on an L16 pyramid must die.
  EXPECT_DEATH(depth.generateLevel(1, Mipmap<L16>::boxAlphaCovIntoPremul, Box{0, 0, 4, 4}), "");
  // size(2, 8, 8) gives levels 0 to 2 (8, 4, 2); level 0 has no level below it and level 3 does
  // not exist.
  EXPECT_DEATH(depth.generateLevel(0, Mipmap<L16>::box, Box{0, 0, 4, 4}), "");
  EXPECT_DEATH(depth.generateLevel(3, Mipmap<L16>::box, Box{0, 0, 4, 4}), "");
}

TEST(Mipmap, ImpactOnNextLevel) {
  using M = Mipmap<RGBA>;
  struct Case {
    M::Quality quality;
    Box area;
    int w, h;
    Box expected;
  };
  // Box maps a source range to [min / 2, (max + 1) / 2): [3, 5) becomes [1, 3). Cubic destination
  // x reads sources 2x-1 to 2x+2, so source s reaches x from (s-1) / 2 to (s+1) / 2, clipped to
  // the next level. For [6, 8) that is [2, 5), cut to [2, 4).
  const Case cases[] = {
      {M::cubic, {0, 0, 1, 1}, 8, 8, {0, 0, 1, 1}},
      {M::box, {3, 3, 5, 5}, 8, 8, {1, 1, 3, 3}},
      {M::boxAlphaCovIntoPremul, {3, 3, 5, 5}, 8, 8, {1, 1, 3, 3}},
      {M::cubic, {3, 3, 5, 5}, 8, 8, {1, 1, 3, 3}},
      {M::cubic, {6, 5, 8, 8}, 8, 8, {2, 2, 4, 4}},       // cut to the next level
      {M::box, {0, 0, 8, 8}, 8, 8, {0, 0, 4, 4}},
      {M::cubic, {0, 0, 25, 10}, 25, 10, {0, 0, 12, 5}},
      {M::box, {4, 2, 4, 6}, 8, 8, {2, 1, 2, 3}},         // empty stays empty, as it is
      {M::cubic, {4, 4, 4, 4}, 8, 8, {1, 1, 3, 3}},       // the cubic reach makes it non-empty
      {M::box, {0, 0, 1, 8}, 1, 8, {0, 0, 0, 4}},         // width 1: no next level
      {M::cubic, {0, 0, 3, 1}, 3, 1, {0, 0, 1, 0}},       // height 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "quality " << int(c.quality) << ", area (" << c.area.minX << ", "
                                     << c.area.minY << ", " << c.area.maxX << ", " << c.area.maxY << ")");
    EXPECT_EQ(M::impactOnNextLevel(c.quality, c.area, c.w, c.h), c.expected);
    // The same table runs through the L16 instantiation by converting the enumerator, and must
    // give the same boxes.
    EXPECT_EQ(Mipmap<L16>::impactOnNextLevel(Mipmap<L16>::Quality(c.quality), c.area, c.w, c.h), c.expected);
  }
}

TEST(Mipmap, GenerateMipmapsSwitchesFromBoxToCubicAtLevelThree) {
  std::mt19937 rng(5);
  Mipmap<RGBA> m;
  // 200 x 128 with maxLevel 7 ends at 1 x 1, so there are eight levels.
  m.size(7, 200, 128);
  ASSERT_EQ(m.numLevels(), 8);
  fillRandom(m.level(0), rng);
  m.generateMipmaps(Mipmap<RGBA>::box);
  for (int level = 1; level < m.numLevels(); ++level)
    expectLevelIs(m, level, level < 3 ? Mipmap<RGBA>::box : Mipmap<RGBA>::cubic);

  // Asking for cubic makes every level cubic, level 1 included.
  m.generateMipmaps(Mipmap<RGBA>::cubic);
  for (int level = 1; level < m.numLevels(); ++level) expectLevelIs(m, level, Mipmap<RGBA>::cubic);
}

TEST(Mipmap, AlphaCoverageIntoPremultiplied) {
  struct Case {
    const char* what;
    RGBA block[4];
    RGBA expected;
  };
  // By the formula in the grey case, green 128 at full alpha gives (128/255)^2 * 255 = 64.25,
  // which becomes 64. Half-covered white averages alpha (255 + 0 + 255 + 0) / 4 = 127.5, and the
  // colour is scaled by the same coverage, giving 128.
  const Case cases[] = {
      {"transparent", {{255, 255, 255, 0}, {9, 200, 3, 0}, {0, 0, 0, 0}, {255, 0, 0, 0}}, {0, 0, 0, 0}},
      {"opaque", {{255, 128, 0, 255}, {255, 128, 0, 255}, {255, 128, 0, 255}, {255, 128, 0, 255}}, {255, 64, 0, 255}},
      {"half covered white", {{255, 255, 255, 255}, {255, 255, 255, 0}, {255, 255, 255, 255}, {0, 0, 0, 0}},
       {128, 128, 128, 128}},
      {"grey 100 at alpha 200", {{100, 100, 100, 200}, {100, 100, 100, 200}, {100, 100, 100, 200}, {100, 100, 100, 200}},
       {31, 31, 31, 200}},  // (100/255)^2 * 200/255 * 255 = 30.76, + 0.5
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mipmap<RGBA> m;
    m.size(1, 2, 2);
    // i % 2 and i / 2 place the block as top-left, top-right, bottom-left, bottom-right.
    for (int i = 0; i < 4; ++i) m.level(0).at(i % 2, i / 2) = c.block[i];
    m.generateLevel(1, Mipmap<RGBA>::boxAlphaCovIntoPremul, Box{0, 0, 1, 1});
    EXPECT_EQ(m.level(1).at(0, 0), c.expected);
  }
}

template <class T>
void checkFiltersOnRandomImages() {
  std::mt19937 rng(17);
  // The odd sizes leave a last column or row that box skips and that only the clamped cubic taps
  // read; 64 x 3 and 5 x 9 test thin shapes.
  for (auto [w, h] : {std::pair{37, 23}, std::pair{36, 22}, std::pair{5, 9}, std::pair{64, 3}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    Mipmap<T> m;
    m.size(1, w, h);
    fillRandom(m.level(0), rng);
    for (auto quality : {Mipmap<T>::box, Mipmap<T>::cubic}) {
      // Both qualities write the same level 1 from the same level 0, and each is checked straight
      // after.
      m.generateLevel(1, quality, Box{0, 0, m.level(1).width, m.level(1).height});
      expectLevelIs(m, 1, quality);
    }
  }
}

TEST(Mipmap, BoxAndCubicMatchThePlainFormulasAtEveryEdge) {
  checkFiltersOnRandomImages<RGBA>();
  checkFiltersOnRandomImages<L16>();
  checkFiltersOnRandomImages<RGBA16>();
}

// The level generators may be vectorised; over random pictures and random rectangles (edges
// included) they write the bytes of the plain scalar filters, and nothing outside the rectangle.
TEST(Mipmap, LevelGeneratorsGiveTheScalarBytes) {
  std::mt19937 rng(23);
  using Generator = void (*)(OwnedImage<RGBA>&, const OwnedImage<RGBA>&, Box);
  const struct {
    const char* name;
    Generator fast, scalar;
  } filters[] = {
      {"box", generateLevelBoxRGBA, mipmap_detail::boxScalar<RGBA>},
      {"cubic", generateLevelCubicRGBA, mipmap_detail::cubicScalar<RGBA>},
      {"alpha coverage", generateLevelBoxAlphaCovIntoPremulRGBA, mipmap_detail::boxAlphaCovIntoPremulScalar},
  };
  for (int round = 0; round < 60; ++round) {
    // w and h are at least 2, so the destination is at least 1 x 1 and the divisions by w / 2 and
    // h / 2 below never take a zero modulus.
    const int w = 2 + int(rng() % 90), h = 2 + int(rng() % 40);
    OwnedImage<RGBA> source, fast, scalar;
    source.size(w, h);
    fast.size(w / 2, h / 2);
    scalar.size(w / 2, h / 2);
    fillRandom(source, rng);
    const int x0 = int(rng() % unsigned(w / 2)), y0 = int(rng() % unsigned(h / 2));
    // The rectangle is non-empty and inside the destination: maxX runs from x0 + 1 to w / 2.
    const Box area{x0, y0, x0 + 1 + int(rng() % unsigned(w / 2 - x0)), y0 + 1 + int(rng() % unsigned(h / 2 - y0))};
    for (const auto& f : filters) {
      SCOPED_TRACE(testing::Message() << f.name << ", " << w << " x " << h << ", round " << round);
      fillRandom(fast, rng);
      // Both outputs start with the same random bytes, so any pixel that either generator writes
      // outside the area shows up as a difference.
      for (int y = 0; y < h / 2; ++y) std::memcpy(scalar.row(y), fast.row(y), size_t(w / 2) * 4);
      f.fast(fast, source, area);
      f.scalar(scalar, source, area);
      for (int y = 0; y < h / 2; ++y) ASSERT_EQ(std::memcmp(fast.row(y), scalar.row(y), size_t(w / 2) * 4), 0) << y;
    }
  }
}

// The editor's use: a rectangle of level 0 is redrawn, and each level above is regenerated only
// in the area the change reaches, with that pyramid's per-level filters. The result must be the
// bytes of a full regeneration.
template <class T>
void checkPartialRegeneration(int maxLevel, std::vector<typename Mipmap<T>::Quality> qualities, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int round = 0; round < 40; ++round) {
    // Sizes start at 1, so 1-pixel images with no second level also occur.
    const int w = 1 + int(rng() % 150), h = 1 + int(rng() % 150);
    SCOPED_TRACE(testing::Message() << "round " << round << ", " << w << " x " << h);
    Mipmap<T> partial, full;
    partial.size(maxLevel, w, h);
    full.size(maxLevel, w, h);
    fillRandom(partial.level(0), rng);
    auto regenerateAll = [&](Mipmap<T>& m) {
      for (int i = 1; i < m.numLevels(); ++i)
        m.generateLevel(i, qualities[size_t(i - 1)], Box{0, 0, m.level(i).width, m.level(i).height});
    };
    // The partial pyramid is made consistent before the edit, as a full one would be.
    regenerateAll(partial);

    const int x0 = int(rng() % unsigned(w)), y0 = int(rng() % unsigned(h));
    Box area{x0, y0, x0 + 1 + int(rng() % unsigned(w - x0)), y0 + 1 + int(rng() % unsigned(h - y0))};
    fillRandom(partial.level(0), rng, area);
    for (int i = 1; i < partial.numLevels(); ++i) {
      // The rectangle changed in level i-1 is turned into the rectangle of level i it reaches,
      // using the size of level i-1. Only that rectangle is regenerated, and if it were too small,
      // stale bytes would make the comparison below fail.
      area = Mipmap<T>::impactOnNextLevel(qualities[size_t(i - 1)], area, partial.level(i - 1).width,
                                          partial.level(i - 1).height);
      partial.generateLevel(i, qualities[size_t(i - 1)], area);
    }

    std::vector<uint8_t> level0 = levelBytes(partial, 0);
    // The edited level 0 is copied row by row from tightly packed bytes into full's rows, so the
    // pitch of the two pyramids does not matter.
    for (int y = 0; y < h; ++y)
      std::memcpy(full.level(0).row(y), &level0[size_t(y) * w * sizeof(T)], size_t(w) * sizeof(T));
    regenerateAll(full);
    for (int i = 1; i < partial.numLevels(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(levelBytes(partial, i), levelBytes(full, i));
    }
  }
}

TEST(Mipmap, PartialRegenerationEqualsAFullOne) {
  using D = Mipmap<RGBA>;
  using Z = Mipmap<L16>;
  // Each quality list has maxLevel entries, indexed by level minus one; small random sizes have
  // fewer levels and leave the last entries unused.
  checkPartialRegeneration<RGBA>(5, {D::boxAlphaCovIntoPremul, D::cubic, D::cubic, D::cubic, D::cubic}, 1);
  checkPartialRegeneration<L16>(4, {Z::box, Z::box, Z::cubic, Z::cubic}, 2);
}

TEST(Mipmap, LinearSample) {
  Mipmap<RGBA> m;
  // 8 x 6 with maxLevel 2 gives 8 x 6, 4 x 3 and 2 x 1. Each level gets its own random bytes
  // instead of being generated, so every sample shows which level was read.
  m.size(2, 8, 6);
  std::mt19937 rng(9);
  for (int k = 0; k < 3; ++k) fillRandom(m.level(k), rng);
  auto p = [&](int level, int x, int y) { return m.level(level).at(x, y); };

  // At a pixel's centre, that pixel.
  RGBAf s = m.linearSample(0, 3.5f, 2.5f);
  EXPECT_EQ((RGBA{uint8_t(s.r), uint8_t(s.g), uint8_t(s.b), uint8_t(s.a)}), p(0, 3, 2));
  // Coordinates are in level-0 units: (3.0, 1.0) halves to (1.5, 0.5) in level 1, the centre of
  // its pixel (1, 0).
  s = m.linearSample(1, 2 * 1.5f, 2 * 0.5f);
  EXPECT_FLOAT_EQ(s.g, p(1, 1, 0).g);
  // Half-way between two columns.
  s = m.linearSample(0, 4.0f, 2.5f);
  EXPECT_FLOAT_EQ(s.r, 0.5f * p(0, 3, 2).r + 0.5f * p(0, 4, 2).r);
  // Outside the image: the edge pixels.
  s = m.linearSample(0, -10.0f, 100.0f);
  EXPECT_FLOAT_EQ(s.b, p(0, 0, 5).b);

  // Levels beyond the last and below 0 clamp, for both samplers.
  for (float x : {0.0f, 1.3f, 5.9f})
    for (float y : {0.2f, 4.4f}) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const RGBAf last = m.linearSample(2, x, y), over = m.linearSample(9, x, y);
      // memcmp requires identical bits, not just close values.
      EXPECT_EQ(std::memcmp(&last, &over, sizeof last), 0);
      const RGBAf first = m.linearSample(0, x, y), under = m.linearSample(-3, x, y);
      EXPECT_EQ(std::memcmp(&first, &under, sizeof first), 0);
      const RGBAf cubicLast = m.cubicSample(2, x, y), cubicOver = m.cubicSample(40, x, y);
      EXPECT_EQ(std::memcmp(&cubicLast, &cubicOver, sizeof last), 0);
      const RGBAf cubicFirst = m.cubicSample(0, x, y), cubicUnder = m.cubicSample(-1, x, y);
      EXPECT_EQ(std::memcmp(&cubicFirst, &cubicUnder, sizeof last), 0);
      // An integral level of the trilinear sampler is that level's bilinear sample, exactly.
      for (int level = 0; level < 3; ++level) {
        const RGBAf a = m.linearMipmapSample(float(level), x, y), b = m.linearSample(level, x, y);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << level;
      }
      // Between levels: the blend of the two.
      const RGBAf mid = m.linearMipmapSample(1.25f, x, y);
      // Level 1.25 takes 0.75 of level 1 and 0.25 of level 2.
      EXPECT_NEAR(mid.r, 0.75f * m.linearSample(1, x, y).r + 0.25f * m.linearSample(2, x, y).r, 1e-3);
    }
}

TEST(Mipmap, CubicSampleOvershootIsClampedToTheSixteenBitRange) {
  // Alternating columns of 0 and the largest value: Catmull-Rom overshoots on both sides.
  Mipmap<RGBA> bytes;
  bytes.size(0, 16, 4);
  Mipmap<RGBA16> words;
  words.size(0, 16, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 16; ++x) {
      // Columns come in pairs: 0 and 1 are full, 2 and 3 are zero, and so on.
      const bool on = (x / 2) % 2 == 0;
      bytes.level(0).at(x, y) = on ? RGBA{255, 255, 255, 255} : RGBA{0, 0, 0, 0};
      words.level(0).at(x, y) = on ? RGBA16{65535, 65535, 65535, 65535} : RGBA16{0, 0, 0, 0};
    }
  float byteMax = 0, byteMin = 1e9f, wordMax = 0, wordMin = 1e9f;
  for (float x = 0; x < 16; x += 0.0625f) {
    const RGBAf b = bytes.cubicSample(0, x, 2.0f), w = words.cubicSample(0, x, 2.0f);
    byteMax = std::max(byteMax, b.r);
    byteMin = std::min(byteMin, b.r);
    wordMax = std::max(wordMax, w.g);
    wordMin = std::min(wordMin, w.g);
  }
  EXPECT_GT(byteMax, 255.0f);  // an 8-bit pyramid's overshoot reaches the caller
  EXPECT_EQ(byteMin, 0.0f);
  EXPECT_EQ(wordMax, 65535.0f);
  EXPECT_EQ(wordMin, 0.0f);
  // At a pixel centre the spline passes through the pixel.
  EXPECT_EQ(bytes.cubicSample(0, 4.5f, 2.5f).r, 255.0f);
  EXPECT_EQ(words.cubicSample(0, 2.5f, 1.5f).a, 0.0f);
}

TEST(Mipmap, GreyPyramidsSampleTheirOneChannel) {
  Mipmap<L16> m;
  m.size(1, 4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) m.level(0).at(x, y).l = uint16_t(1000 * x + 10 * y);
  m.generateLevel(1, Mipmap<L16>::box, Box{0, 0, 2, 2});
  EXPECT_FLOAT_EQ(m.linearSample(0, 2.5f, 1.5f).r, 2010.0f);
  EXPECT_FLOAT_EQ(m.cubicSample(0, 1.5f, 3.5f).r, 1030.0f);
  // (1.0, 1.0) in level-0 units is the centre of level-1 pixel (0, 0).
  EXPECT_EQ(m.linearSample(1, 1.0f, 1.0f).r, float(m.level(1).at(0, 0).l));
}

TEST(Mipmap, GenerationAndSamplingAllocateNothing) {
  std::mt19937 rng(4);
  Mipmap<RGBA> diffuse;
  diffuse.size(5, 200, 120);
  Mipmap<L16> depth;
  depth.size(4, 200, 120);
  fillRandom(diffuse.level(0), rng);
  fillRandom(depth.level(0), rng);
  // The probe counts only from here, so whatever size() and the fills allocate is not counted.
  zbtest::AllocationProbe probe;
  diffuse.generateMipmaps(Mipmap<RGBA>::box);
  diffuse.generateLevel(1, Mipmap<RGBA>::boxAlphaCovIntoPremul, Box{0, 0, 100, 60});
  for (int i = 1; i < depth.numLevels(); ++i)
    depth.generateLevel(i, Mipmap<L16>::cubic, Box{0, 0, depth.level(i).width, depth.level(i).height});
  float sum = 0;
  for (int i = 0; i < 100; ++i) {
    // i % 6 reaches level 5, the last of diffuse's six levels (200 x 120 down to 6 x 3).
    sum += diffuse.linearSample(i % 6, float(i), float(i)).r + diffuse.cubicSample(i % 6, float(i), 3.0f).g;
    sum += diffuse.linearMipmapSample(float(i) * 0.05f, 7.0f, float(i)).b + depth.linearSample(2, 1.0f, float(i)).r;
  }
  EXPECT_EQ(probe.allocations(), 0u);
  // The sum is checked so that the samples are used.
  EXPECT_GT(sum, 0.0f);
}

}  // namespace
}  // namespace zorbel
