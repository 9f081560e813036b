// The lit compositor: analytic cases of each pass, the settings and their setters, agreement with
// a plain scalar reference, independence from the worker count, reads confined to the depth
// map's border and a compositing call that allocates nothing.
#include "zorbel/gui/legacypbr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "bluenoise.h"
#include "pbr_fixture.h"
#include "support/allocprobe.h"
#include "support/guardedimage.h"
#include "zorbel/core/thread.h"

namespace {

using namespace zorbel;
using zbtest::gridTiles;
using zbtest::PBRMaps;
using zbtest::randomSkybox;

// Members are built in declaration order, so the pool exists before the context that points at it
// and the compositor is built last, from the context.
struct Rig {
  ThreadPool pool;
  CompositorCreationContext context;
  PBRCompositor compositor;
  Rig(int workers, int width, int height) : pool(workers, workers, 0), context{&pool}, compositor(&context) {
    // Buffers are sized for a width x height layout with tiles of at most 64 x 64, the limit
    // TilesBeyondTheSizedBuffersAreClipped relies on.
    compositor.resizeBuffers(width, height, 64, 64);
  }
  void composite(ImageRef<RGBA> out, std::span<const Box> tiles, PBRMaps& maps) {
    compositor.compositeTile(out, tiles, &maps.diffuse, &maps.material, &maps.depth, nullptr);
  }
  // Only the listed passes stay enabled.
  void enableOnly(std::initializer_list<int> positions) {
    // passes is indexed by position, from 0 for the normals to 7 for the conversion to 8 bits, the
    // order PassesInOrderWithTheirDefaults checks by name.
    for (CompositorPass* pass : compositor.passes) pass->enabled = false;
    for (int p : positions) compositor.passes[p]->enabled = true;
  }
};

// Tiles of random sizes up to 64 x 64, covering the layout once.
std::vector<Box> raggedTiles(int width, int height, std::mt19937& random) {
  std::uniform_int_distribution<int> extent(1, 64);
  std::vector<Box> tiles;
  for (int y = 0; y < height;) {
    // Each row of tiles takes one random height and each tile a random width, both cut at the
    // layout edge: over a width of 150, draws of 64, 64 and 30 give widths 64, 64 and 22.
    const int h = std::min(extent(random), height - y);
    for (int x = 0; x < width;) {
      const int w = std::min(extent(random), width - x);
      tiles.push_back(Box{x, y, x + w, y + h});
      x += w;
    }
    y += h;
  }
  return tiles;
}

struct Output {
  OwnedImage<RGBA> image;
  // Every pixel starts at a marker colour, so pixels the compositor never writes stay
  // recognisable.
  Output(int width, int height, RGBA fill = RGBA{1, 2, 3, 4}) {
    image.size(width, height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) image.at(x, y) = fill;
  }
  ImageRef<RGBA> ref() { return image.ref(); }
};

// Accumulation of worker 0; a pass writes it from (0, 0) for each tile, so with one worker and a
// tile at the origin its coordinates are image coordinates.
const RGBAf& accumAt(Rig& rig, int x, int y) { return rig.compositor.accumBuffers[0].at(x, y); }

// ---- analytic cases ----------------------------------------------------------------------------

TEST(PBRCompositor, FlatDepthGivesUpNormalsNoCurvatureAndFullLight) {
  constexpr int W = 40, H = 30;
  const RGBA diffuse{200, 100, 50, 128};
  const Box tile{0, 0, W, H};
  for (int roughness : {0, 100, 255}) {
    SCOPED_TRACE(roughness);
    PBRMaps maps(W, H);
    // Uniform depth makes every slope zero, so normals must be (0, 0, 1) and curvature 0; material
    // red carries the roughness.
    maps.fill(diffuse, 30000, RGBA{uint8_t(roughness), 0, 0, 0});
    Rig rig(1, W, H);
    Output out(W, H);
    // The diffuse colour scaled to 0..1; each case expects its pass's accumulation to be a factor
    // times these.
    const float D[4] = {200 / 255.0f, 100 / 255.0f, 50 / 255.0f, 128 / 255.0f};

    struct Case {
      const char* what;
      int pass;
      float factor[4];  // expected accumulation / D per channel
    };
    const auto* directional = static_cast<PassDirectionalLight*>(rig.compositor.passes[3]);
    // Roughness 0 gives a wrap of 0.24 and 255 gives 0.24 - 0.5 = -0.26; with the flat normal the
    // lit fraction f depends only on the light's z.
    const float wrap = 0.24f - 0.5f * (roughness / 255.0f);
    const float f = (0.5f * directional->lightDir.z + 0.5f - wrap) / (1.0f - wrap);
    const float ambient = 0.08125f, oblique = 0.325f, light = 0.481f;
    // Only ambient occlusion adds to alpha; the oblique and directional passes leave it at 0.
    const Case cases[] = {
        {"occlusion factor 1", 1, {ambient, ambient, ambient, ambient}},
        {"full oblique light", 2, {oblique, oblique, oblique, 0}},
        {"directional wrap", 3, {light * f, light * f, light * f, 0}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // Pass 0 computes the normals the others read, so it stays on with the pass under test.
      rig.enableOnly({0, c.pass});
      // The compositor is reused from case to case, so each composite must start its accumulation
      // afresh or the second case would include the first.
      rig.composite(out.ref(), {&tile, 1}, maps);
      for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
          const RGBf n = rig.compositor.normalBuffers[0].at(x, y);
          ASSERT_NEAR(n.r, 0.0f, 1e-6f);
          ASSERT_NEAR(n.g, 0.0f, 1e-6f);
          ASSERT_NEAR(n.b, 1.0f, 1e-5f);
          ASSERT_EQ(rig.compositor.curvatureBuffers[0].at(x, y).l, 0.0f);
          const RGBAf& a = accumAt(rig, x, y);
          const float got[4] = {a.r, a.g, a.b, a.a};
          for (int ch = 0; ch < 4; ++ch)
            ASSERT_NEAR(got[ch], c.factor[ch] * D[ch], 2e-6f) << x << "," << y << " ch " << ch;
        }
      }
    }
  }
}

TEST(PBRCompositor, AmbientOcclusionDarkensPixelsBelowTheirSurroundings) {
  constexpr int W = 48, H = 40, X = 20, Y = 15;
  struct Case {
    int below;
    float occlusion;
  };
  // The expected occlusion is (23040 - below) / 23040 kept within 0..1: 20000 below gives 3040 /
  // 23040 = 0.1319, 23040 or more gives 0, and a pixel above its surroundings (-5000) gets 1.
  const Case cases[] = {{0, 1.0f}, {20000, 3040.0f / 23040.0f}, {23040, 0.0f}, {30000, 0.0f}, {-5000, 1.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.below);
    PBRMaps maps(W, H);
    maps.fill(RGBA{255, 128, 64, 255}, 40000, RGBA{0, 0, 0, 0});
    maps.depth0().at(X, Y).l = uint16_t(40000 - c.below);  // the blurred levels keep 40000
    Rig rig(1, W, H);
    rig.enableOnly({1});
    Output out(W, H);
    const Box tile{0, 0, W, H};
    rig.composite(out.ref(), {&tile, 1}, maps);
    // Occlusion scales the ambient 0.08125 times the diffuse: red and alpha are 255 and equal the
    // product, while blue 64 scales it by 64/255.
    const float expected = c.occlusion * 0.08125f;
    EXPECT_NEAR(accumAt(rig, X, Y).r, expected, 1e-6f);
    EXPECT_NEAR(accumAt(rig, X, Y).a, expected, 1e-6f);
    EXPECT_NEAR(accumAt(rig, X, Y).b, expected * 64 / 255.0f, 1e-6f);
    // Only the one pixel was lowered, so its neighbour keeps full ambient.
    EXPECT_NEAR(accumAt(rig, X + 1, Y).r, 0.08125f, 1e-6f);  // the neighbour is not occluded
  }
  EXPECT_NEAR(3040.0f / 23040.0f, 0.1319f, 1e-4f);
}

TEST(PBRCompositor, SkyboxAddsNothingWithoutSkyOrWithoutMaterialGreen) {
  constexpr int W = 64, H = 48;
  std::mt19937 random(7);
  PBRMaps maps(W, H);
  maps.randomize(random);
  Rig rig(1, W, H);
  // Normals and the skybox reflections only.
  rig.enableOnly({0, 5});
  Output out(W, H);
  const Box tile{0, 0, W, H};
  auto accumulated = [&] {
    rig.composite(out.ref(), {&tile, 1}, maps);
    double sum = 0;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) sum += std::abs(accumAt(rig, x, y).r) + std::abs(accumAt(rig, x, y).a);
    return sum;
  };
  EXPECT_EQ(accumulated(), 0.0) << "no skybox set";

  // setSkybox keeps this very pointer as level 0, and the test never frees it itself.
  auto* sky = createObject<OwnedImage<RGBA>>();
  sky->size(128, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 128; ++x) sky->at(x, y) = RGBA{uint8_t(x * 2), uint8_t(y * 4), 200, 255};
  rig.compositor.setSkybox(sky);
  const auto* pass = static_cast<PassSkyboxReflections*>(rig.compositor.passes[5]);
  ASSERT_NE(pass->skybox, nullptr);
  // 128 x 64 halves six times down to 2 x 1, seven levels counting the original.
  EXPECT_EQ(pass->skybox->levels.size(), 7u);  // 128 x 64 down to 2 x 1
  EXPECT_EQ(pass->skybox->levels[0], sky);
  EXPECT_GT(accumulated(), 0.0) << "random material green reflects the sky";

  // Material green scales the reflection, so zero everywhere removes it.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) maps.material.levels[0]->at(x, y).g = 0;
  EXPECT_EQ(accumulated(), 0.0) << "material green 0";
}

// Writes a fixed accumulation value, in place of the glow pass, so the soft clip sees it.
class FixedAccumulationPass : public CompositorPass {
 public:
  using CompositorPass::CompositorPass;
  const char* name() const override { return "FixedAccumulationPass"; }
  // Fills an area-sized part of the worker's accumulation buffer, from (0, 0), with one value
  // whatever the inputs.
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override {
    for (int y = 0; y < area.height(); ++y)
      for (int x = 0; x < area.width(); ++x) buffers->accumBuffers[threadIndex].at(x, y) = value;
  }
  RGBAf value{};
};

TEST(PBRCompositor, SoftClipSpillsLuminanceAboveTheThresholdAndWritesOpaquePixels) {
  constexpr int W = 9, H = 5;  // one group of four, one of four, one pixel
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    RGBAf accum;
    float threshold, ratio;
    RGBA expected;
  };
  // Each case gives accumulation, threshold, ratio and the expected byte pixel. Values below the
  // threshold scale by 255 and truncate (0.5 to 127, 0.25 to 63); ratio 0 turns the spill off
  // while 0.3 lends pure green 36 in red and blue; accumulated alpha is ignored and output alpha
  // is 255; a huge blue spills into every channel, and NaN comes out as 0.
  const Case cases[] = {
      {{2.0f, 0.0f, 0.0f, 0.0f}, 1.0f, 0.3f, {255, 5, 5, 255}},
      {{0.5f, 0.25f, 0.0f, 7.0f}, 1.0f, 0.3f, {127, 63, 0, 255}},
      {{1.0f, 1.0f, 1.0f, 0.0f}, 1.0f, 0.3f, {255, 255, 255, 255}},
      {{0.6f, 0.0f, 0.0f, 0.0f}, 0.5f, 0.3f, {154, 0, 0, 255}},
      {{0.0f, 3.0f, 0.0f, 0.0f}, 1.0f, 0.0f, {0, 255, 0, 255}},
      {{0.0f, 3.0f, 0.0f, 0.0f}, 1.0f, 0.3f, {36, 255, 36, 255}},
      {{-4.0f, -0.001f, 1e9f, -1e9f}, 1.0f, 0.3f, {255, 255, 255, 255}},
      {{nan, 0.5f, -nan, nan}, 1.0f, 0.3f, {0, 127, 0, 255}},
  };
  PBRMaps maps(W, H);
  maps.fill(RGBA{0, 0, 0, 0}, 0, RGBA{0, 0, 0, 0});
  Rig rig(1, W, H);
  // The glow pass is destroyed before its slot is overwritten by the fixed pass.
  destroyObject(rig.compositor.passes[6]);
  auto* fixed = createObject<FixedAccumulationPass>(1);
  rig.compositor.passes[6] = fixed;
  // Only the fixed value and the clamp pass run, so the value reaches the clamp unchanged.
  rig.enableOnly({6, 7});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.accum.r << " " << c.accum.g << " " << c.accum.b << " th " << c.threshold);
    fixed->value = c.accum;
    // The setters change the live compositor between composites.
    rig.compositor.tonemapThreshold(c.threshold);
    rig.compositor.tonemapRatio(c.ratio);
    Output out(W, H);
    const Box tile{0, 0, W, H};
    rig.composite(out.ref(), {&tile, 1}, maps);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ(out.image.at(x, y), c.expected) << x << "," << y;
  }
}

TEST(PBRCompositor, DisabledClampPassLeavesTheOutputUnwritten) {
  // Kept as designed: without the last pass nothing converts the accumulation.
  PBRMaps maps(20, 20);
  maps.fill(RGBA{255, 255, 255, 255}, 100, RGBA{0, 0, 0, 0});
  Rig rig(1, 20, 20);
  // Passes 0 to 6 still run; only the conversion into the output is off.
  rig.compositor.passes[7]->enabled = false;
  Output out(20, 20, RGBA{9, 8, 7, 6});
  const Box tile{0, 0, 20, 20};
  rig.composite(out.ref(), {&tile, 1}, maps);
  EXPECT_EQ(out.image.at(10, 10), (RGBA{9, 8, 7, 6}));
}

TEST(PBRCompositor, SpecularExponentTableRunsFromSharpToBroad) {
  PassSpecularLight pass(1);
  EXPECT_NEAR(pass.exponentTable[0], 548.11f, 0.01f);
  EXPECT_NEAR(pass.exponentTable[255], 2.24f, 1e-5f);
  // 256 entries, the first the sharpest exponent near 548, each step strictly lower, down to 2.24.
  for (int i = 1; i < 256; ++i) EXPECT_LT(pass.exponentTable[i], pass.exponentTable[i - 1]) << i;
}

// ---- settings ---------------------------------------------------------------------------------

TEST(PBRCompositor, PassesInOrderWithTheirDefaults) {
  ThreadPool pool(2, 2, 0);
  CompositorCreationContext context{&pool};
  PBRCompositor compositor(&context);
  const char* names[] = {"PassComputeNormal",        "PassAmbientOcclusion",     "PassObliqueShadowLight",
                         "PassDirectionalLight",     "PassSpecularLight",        "PassSkyboxReflections",
                         "PassEmissiveContribution", "PassClampAndConvertTo8bit"};
  ASSERT_EQ(compositor.passes.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(compositor.passes[i]->name(), names[i]);
    // Every pass takes its thread count from the pool's two workers.
    EXPECT_EQ(compositor.passes[i]->threadCount, 2);
    EXPECT_TRUE(compositor.passes[i]->enabled);
  }
  // Reads the settings out of the passes, the same values the scalar reference uses.
  const auto s = zbtest::ReferenceSettings::of(compositor);
  EXPECT_EQ(s.ambient, 0.08125f);
  EXPECT_EQ(s.obliqueColor.r, 0.325f);
  EXPECT_EQ(s.obliqueColor.b, 0.325f);
  for (const LightDirection& d : {s.directionalDir, s.specularDir}) {
    EXPECT_EQ(d.x, 0.0f);
    EXPECT_EQ(d.y, 0.9950372f);
    EXPECT_EQ(d.z, 0.09950372f);
    EXPECT_NEAR(d.y, 10.0f / std::sqrt(101.0f), 1e-7f);  // (0, 10, 1) normalised
  }
  EXPECT_EQ(s.directionalColor.g, 0.481f);
  EXPECT_EQ(s.specularColor.r, 0.26f);
  EXPECT_EQ(s.skyboxAmount, 0.52f);
  EXPECT_EQ(s.skybox, nullptr);
  EXPECT_EQ(s.threshold, 1.0f);
  EXPECT_EQ(s.ratio, 0.3f);
}

bool sameSettings(const zbtest::ReferenceSettings& a, const zbtest::ReferenceSettings& b) {
  // Structs are compared byte for byte with memcmp on the copies u and v.
  auto same3 = [](auto u, auto v) { return std::memcmp(&u, &v, sizeof u) == 0; };
  // Floats are compared exactly: a setter that was refused must leave every value bit for bit as a
  // fresh compositor has it.
  return a.ambient == b.ambient && same3(a.obliqueColor, b.obliqueColor) && same3(a.directionalDir, b.directionalDir) &&
         same3(a.directionalColor, b.directionalColor) && same3(a.specularDir, b.specularDir) &&
         same3(a.specularColor, b.specularColor) && a.skyboxAmount == b.skyboxAmount && a.skybox == b.skybox &&
         a.threshold == b.threshold && a.ratio == b.ratio;
}

TEST(PBRCompositor, EachSetterWritesItsPassAndIgnoresAPassOfAnotherType) {
  using Setter = void (*)(PBRCompositor&);
  struct Case {
    const char* setter;
    Setter call;
    int position;  // the pass it writes
    int swapWith;  // a pass of another type to put there
    bool (*written)(const zbtest::ReferenceSettings&);
  };
  // written must be false on a fresh compositor, so each check uses values the defaults lack.
  const Case cases[] = {
      {"light1Color", [](PBRCompositor& c) { c.light1Color(1, 2, 3); }, 2, 3,
       [](const zbtest::ReferenceSettings& s) {
         return s.obliqueColor.r == 1 && s.obliqueColor.g == 2 && s.obliqueColor.b == 3;
       }},
      {"light2Dir", [](PBRCompositor& c) { c.light2Dir(4, 5, 6); }, 3, 2,
       [](const zbtest::ReferenceSettings& s) { return s.directionalDir.x == 4 && s.directionalDir.z == 6; }},
      {"light2Color", [](PBRCompositor& c) { c.light2Color(7, 8, 9); }, 3, 4,
       [](const zbtest::ReferenceSettings& s) { return s.directionalColor.r == 7 && s.directionalColor.b == 9; }},
      {"light3Dir", [](PBRCompositor& c) { c.light3Dir(1, 0, 0); }, 4, 3,
       [](const zbtest::ReferenceSettings& s) { return s.specularDir.x == 1 && s.specularDir.y == 0; }},
      {"light3Color", [](PBRCompositor& c) { c.light3Color(0.5f, 0.25f, 2); }, 4, 5,
       [](const zbtest::ReferenceSettings& s) { return s.specularColor.g == 0.25f && s.specularColor.b == 2; }},
      {"skyboxAmount", [](PBRCompositor& c) { c.skyboxAmount(0.75f); }, 5, 6,
       [](const zbtest::ReferenceSettings& s) { return s.skyboxAmount == 0.75f; }},
      {"ambientLight", [](PBRCompositor& c) { c.ambientLight(0.5f); }, 1, 2,
       [](const zbtest::ReferenceSettings& s) { return s.ambient == 0.5f; }},
      {"tonemapThreshold", [](PBRCompositor& c) { c.tonemapThreshold(0.9f); }, 7, 1,
       [](const zbtest::ReferenceSettings& s) { return s.threshold == 0.9f; }},
      {"tonemapRatio", [](PBRCompositor& c) { c.tonemapRatio(0.1f); }, 7, 6,
       [](const zbtest::ReferenceSettings& s) { return s.ratio == 0.1f; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setter);
    ThreadPool pool(1, 1, 0);
    CompositorCreationContext context{&pool};
    {
      PBRCompositor compositor(&context);
      const auto before = zbtest::ReferenceSettings::of(compositor);
      EXPECT_FALSE(c.written(before));
      c.call(compositor);
      EXPECT_TRUE(c.written(zbtest::ReferenceSettings::of(compositor)));
    }
    {
      PBRCompositor compositor(&context);
      std::swap(compositor.passes[c.position], compositor.passes[c.swapWith]);
      // A pass of another type now sits where the setter looks: debug builds must die with another
      // type, and release builds must run on without writing.
      EXPECT_DEBUG_DEATH(c.call(compositor), "another type");
      // Swapped back so every pass is at its usual position before the settings are compared with
      // a fresh compositor.
      std::swap(compositor.passes[c.position], compositor.passes[c.swapWith]);
      const auto untouched = zbtest::ReferenceSettings::of(compositor);
      PBRCompositor fresh(&context);
      EXPECT_TRUE(sameSettings(untouched, zbtest::ReferenceSettings::of(fresh)));
    }
  }
}

TEST(PBRCompositor, SetSkyboxAimedAtAnotherPassTypeKeepsNoSky) {
  ThreadPool pool(1, 1, 0);
  CompositorCreationContext context{&pool};
  PBRCompositor compositor(&context);
  std::swap(compositor.passes[5], compositor.passes[6]);
  auto* sky = createObject<OwnedImage<RGBA>>();
  sky->size(16, 16);
  EXPECT_DEBUG_DEATH(compositor.setSkybox(sky), "another type");  // the image is freed (ASan: no leak)
  std::swap(compositor.passes[5], compositor.passes[6]);
  // After swapping back, the real skybox pass still holds no sky.
  EXPECT_EQ(static_cast<PassSkyboxReflections*>(compositor.passes[5])->skybox, nullptr);

  // An empty image gives no skybox either; a second skybox replaces the first.
  auto* empty = createObject<OwnedImage<RGBA>>();
  // An image never sized is empty, so the skybox stays null.
  compositor.setSkybox(empty);
  EXPECT_EQ(static_cast<PassSkyboxReflections*>(compositor.passes[5])->skybox, nullptr);
  // 8 x 8 then 16 x 8: the second call replaces the first image as level 0.
  for (int i = 0; i < 2; ++i) {
    auto* image = createObject<OwnedImage<RGBA>>();
    image->size(8 << i, 8);
    compositor.setSkybox(image);
    EXPECT_EQ(static_cast<PassSkyboxReflections*>(compositor.passes[5])->skybox->levels[0], image);
  }
}

// ---- whole-frame behaviour --------------------------------------------------------------------

int maxChannelDifference(RGBA a, RGBA b) {
  // The uint8_t channels are promoted to int before subtracting, so the differences are signed and
  // abs works on int.
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b), std::abs(a.a - b.a)});
}

TEST(PBRCompositor, FastPassesStayWithinTwoOfTheScalarReference) {
  struct Case {
    int width, height;
    unsigned seed;
    int depthNoise;
    bool ragged, skybox;
    int maxRoughness = 255;  // low: glossy everywhere, the sharpest highlights
    int skyWidth = 256, skyHeight = 128;
  };
  // Layouts from 1 x 1 to 150 x 97 and 3 x 200, depth noise from 0 (flat) to 65535, grid and
  // ragged tiles, with and without a sky.
  const Case cases[] = {
      {64, 64, 1, 2000, false, true},   {64, 64, 2, 65535, false, true}, {150, 97, 3, 300, true, true},
      {150, 97, 4, 5000, false, false}, {33, 71, 5, 0, true, true},      {1, 1, 6, 100, false, true},
      {3, 200, 7, 20000, true, true},   {128, 96, 8, 0, false, true, 0}, {128, 96, 9, 50, true, true, 8},
      // Sky levels one texel wide (from level 4) and one high (a wide sky): their edge texels stand
      // in for the missing neighbours.
      {96, 80, 10, 3000, false, true, 255, 16, 128}, {96, 80, 11, 3000, true, true, 255, 200, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " seed " << c.seed);
    std::mt19937 random(c.seed);
    PBRMaps maps(c.width, c.height);
    maps.randomize(random, c.depthNoise);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        RGBA& m = maps.material.levels[0]->at(x, y);
        // Scales roughness to 0..maxRoughness, so with 8 a byte of 255 becomes 8; glossy cases
        // also set blue to 255.
        m.r = uint8_t(m.r * c.maxRoughness / 255);
        if (c.maxRoughness < 255) m.b = 255;
      }
    }
    Rig rig(3, c.width, c.height);
    // A non-default light 2 direction and light 3 colour, so the reference must take the setters'
    // values.
    rig.compositor.light2Dir(0.3f, 0.5f, 0.8124f);
    rig.compositor.light3Color(0.4f, 0.3f, 0.2f);
    if (c.skybox) rig.compositor.setSkybox(randomSkybox(random, c.skyWidth, c.skyHeight));
    const auto tiles = c.ragged ? raggedTiles(c.width, c.height, random) : gridTiles(c.width, c.height);
    Output out(c.width, c.height);
    rig.composite(out.ref(), tiles, maps);
    const auto settings = zbtest::ReferenceSettings::of(rig.compositor);
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) {
        const RGBA expected = zbtest::referencePixel(settings, maps, x, y);
        const int difference = maxChannelDifference(out.image.at(x, y), expected);
        // The fast passes may round differently from the scalar reference; up to 2 per channel is
        // allowed.
        ASSERT_LE(difference, 2) << "pixel " << x << "," << y;
      }
    }
  }
}

TEST(PBRCompositor, OutputIsTheSameWithOneAndWithThreeWorkers) {
  constexpr int W = 231, H = 150;
  std::mt19937 random(11);
  PBRMaps maps(W, H);
  maps.randomize(random);
  Output outputs[2] = {Output(W, H), Output(W, H)};
  const int workers[2] = {1, 3};
  const auto tiles = gridTiles(W, H);
  for (int i = 0; i < 2; ++i) {
    Rig rig(workers[i], W, H);
    // Reseeded for each run, so both get the same sky and only the worker count differs.
    std::mt19937 skyRandom(5);
    rig.compositor.setSkybox(randomSkybox(skyRandom, 64, 64));
    rig.composite(outputs[i].ref(), tiles, maps);
  }
  for (int y = 0; y < H; ++y)
    ASSERT_EQ(std::memcmp(outputs[0].image.row(y), outputs[1].image.row(y), W * sizeof(RGBA)), 0) << "row " << y;
}

// A pass that adds nothing. Appended to the chain it makes the tiles run pass by pass, through
// the accumulation image, instead of on the fused path.
class NothingPass : public CompositorPass {
 public:
  using CompositorPass::CompositorPass;
  const char* name() const override { return "NothingPass"; }
  void render(int, const Box&, CompositorPassBuffers*) override {}
};

// Tiles of the given widths, cycling, over rows 37 pixels high.
std::vector<Box> columnTiles(int width, int height, std::initializer_list<int> widths) {
  std::vector<Box> tiles;
  // Widths {1, 2, 3} over a width of 10 give columns 0-1, 1-3, 3-6, 6-7, 7-9 and 9-10, the last
  // cut at the edge; with H 150 the last row is 2 high.
  for (int y = 0; y < height; y += 37) {
    auto w = widths.begin();
    for (int x = 0; x < width;) {
      const int x1 = std::min(x + *w, width);
      tiles.push_back(Box{x, y, x1, std::min(y + 37, height)});
      x = x1;
      if (++w == widths.end()) w = widths.begin();
    }
  }
  return tiles;
}

TEST(PBRCompositor, OutputIsTheSameHoweverTheWorkIsCut) {
  // Groups of four, eight, sixteen or thirty-two pixels, narrow tiles repeating their last pixel,
  // the fused path and the passes one by one, the kernels of every instruction set the processor
  // runs: every way gives the bytes of one worker with the widest kernels on the fused path over
  // 64 x 64 tiles.
  constexpr int W = 213, H = 150;
  struct Way {
    const char* what;
    int workers;
    bool onePassAtATime;
    std::optional<PBRInstructionSet> set;  // none: the widest
    std::vector<Box> tiles;
  };
  constexpr auto sse2 = PBRInstructionSet::sse2, avx2 = PBRInstructionSet::avx2, avx512 = PBRInstructionSet::avx512;
  // One generator feeds every ragged tile list in turn, so each way gets its own cut.
  std::mt19937 tileRandom(3);
  const Way ways[] = {
      {"three workers", 3, false, {}, gridTiles(W, H)},
      {"ragged tiles", 1, false, {}, raggedTiles(W, H, tileRandom)},
      {"narrow tiles", 3, false, {}, columnTiles(W, H, {1, 2, 3, 5, 7, 9, 13, 17, 23, 31, 33, 47})},
      {"pass by pass", 1, true, {}, gridTiles(W, H)},
      {"pass by pass, ragged", 3, true, {}, raggedTiles(W, H, tileRandom)},
      {"SSE2", 1, false, sse2, gridTiles(W, H)},
      {"SSE2, narrow tiles", 1, false, sse2, columnTiles(W, H, {1, 2, 3, 5, 6, 11})},
      {"SSE2, pass by pass", 1, true, sse2, raggedTiles(W, H, tileRandom)},
      {"AVX2", 1, false, avx2, gridTiles(W, H)},
      {"AVX2, narrow tiles", 1, false, avx2, columnTiles(W, H, {1, 7, 9, 15, 17, 19})},
      {"AVX2, pass by pass", 1, true, avx2, raggedTiles(W, H, tileRandom)},
      {"AVX-512", 1, false, avx512, gridTiles(W, H)},
      {"AVX-512, narrow tiles", 1, false, avx512, columnTiles(W, H, {1, 15, 17, 31, 33, 40})},
      {"AVX-512, pass by pass", 1, true, avx512, raggedTiles(W, H, tileRandom)},
  };
  for (bool sparseGlow : {false, true}) {
    SCOPED_TRACE(sparseGlow ? "glow from one small spot" : "glow everywhere");
    std::mt19937 random(11);
    PBRMaps maps(W, H);
    maps.randomize(random);
    if (sparseGlow) {  // most of the upper diffuse levels dark: their rows are skipped
      for (size_t k = 1; k < maps.diffuse.levels.size(); ++k) {
        OwnedImage<RGBA>& level = *maps.diffuse.levels[k];
        for (int y = 0; y < level.height; ++y) {
          for (int x = 0; x < level.width; ++x) {
            // Every diffuse level above 0 goes black except one pixel, a third of the way down and
            // halfway across.
            if (y != level.height / 3 || x != level.width / 2) level.at(x, y) = RGBA{0, 0, 0, 0};
          }
        }
      }
    }
    Output expected(W, H);
    Rig reference(1, W, H);
    std::mt19937 skyRandom(5);
    // The reference: one worker, the widest kernels, the fused path and 64 x 64 grid tiles, with
    // the sky drawn from seed 5.
    reference.compositor.setSkybox(randomSkybox(skyRandom, 96, 48));
    reference.composite(expected.ref(), gridTiles(W, H), maps);
    for (const Way& way : ways) {
      SCOPED_TRACE(way.what);
      Rig rig(way.workers, W, H);
      // Reseeding gives every way the same sky as the reference.
      skyRandom.seed(5);
      rig.compositor.setSkybox(randomSkybox(skyRandom, 96, 48));
      if (way.onePassAtATime) rig.compositor.addPass(createObject<NothingPass>(way.workers));
      // SSE2 is always there; a wider set the processor lacks is left out.
      if (way.set && !rig.compositor.useInstructionSet(*way.set)) {
        // Only a wider set may be refused.
        ASSERT_NE(*way.set, sse2);
        continue;
      }
      Output out(W, H);
      rig.composite(out.ref(), way.tiles, maps);
      for (int y = 0; y < H; ++y)
        ASSERT_EQ(std::memcmp(out.image.row(y), expected.image.row(y), W * sizeof(RGBA)), 0) << "row " << y;
    }
  }
}

TEST(PBRCompositor, EdgeTilesReadNoDepthBeyondTheBorder) {
  // Level 0 of the depth map lives in a guarded block: width + 3 by height + 2 pixels (its
  // border), surrounded by canaries. Two runs whose canaries differ must give the same image,
  // and no canary may change.
  constexpr int W = 100, H = 70;
  RGBA images[2][H][W];
  for (int run = 0; run < 2; ++run) {
    std::mt19937 mapRandom(21);
    PBRMaps maps(W, H);
    maps.randomize(mapRandom, 30000);
    const uint8_t canary = run == 0 ? 0x00 : 0xFF;
    // W + 3 by H + 2 holds level 0 with its one-pixel border and two-pixel right border; only the
    // canary byte differs between runs.
    zbtest::GuardedImage<L16> guarded(W + 3, H + 2, 32, 64, canary);
    OwnedImage<L16>& level0 = maps.depth0();
    for (int y = -1; y <= H; ++y)
      for (int x = -1; x <= W + 1; ++x) guarded.at(x + 1, y + 1) = level0.at(x, y);
    const auto view = guarded.ref();
    // A null block makes level 0 a view of the guarded storage; adopt takes no border, so border
    // and borderRight are set afterwards to match the copy.
    level0.adopt(nullptr, &guarded.at(1, 1), W, H, int32_t(view.pitch));
    level0.border = 1;
    level0.borderRight = 2;

    Rig rig(3, W, H);
    Output out(W, H);
    // 32-pixel grid tiles, so many tiles touch the layout's edges.
    rig.composite(out.ref(), gridTiles(W, H, 32), maps);
    EXPECT_TRUE(guarded.canariesIntact());
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) images[run][y][x] = out.image.at(x, y);
    level0.adopt(nullptr, nullptr, 0, 0, 0);  // the guarded block is not the pyramid's to free
  }
  // A read past the border would take in the canaries, which differ per run, and the images would
  // differ.
  EXPECT_EQ(std::memcmp(images[0], images[1], sizeof images[0]), 0);
}

TEST(PBRCompositor, CompositingAllocatesNothing) {
  constexpr int W = 200, H = 130;
  std::mt19937 random(2);
  PBRMaps maps(W, H);
  maps.randomize(random);
  Rig rig(3, W, H);
  rig.compositor.setSkybox(randomSkybox(random, 64, 32));
  Output out(W, H);
  const auto tiles = gridTiles(W, H);

  // Everything is sized by resizeBuffers and setSkybox: not even the first frame allocates.
  zbtest::AllocationProbe probe;
  // A single tile per call on this thread first, then all tiles at once across the pool; the probe
  // must count no allocation in either.
  for (const Box& tile : tiles) rig.composite(out.ref(), {&tile, 1}, maps);  // each on this thread
  rig.composite(out.ref(), tiles, maps);
  EXPECT_EQ(probe.allocations(), 0u);
}

TEST(PBRCompositor, TilesBeyondTheSizedBuffersAreClipped) {
  constexpr int W = 150, H = 100;
  std::mt19937 random(4);
  PBRMaps maps(W, H);
  maps.randomize(random);
  Rig rig(1, W, H);
  const RGBA untouched{1, 2, 3, 4};
  struct Case {
    Box tile;
    Box written;
    bool misuse;  // asserted in debug builds
  };
  // A tile larger than 64 x 64 is cut to 64 x 64 from its minimum corner, so {10, 5, 110, 95}
  // writes {10, 5, 74, 69}; a tile past the layout is cut at 150 x 100.
  const Case cases[] = {
      {{10, 5, 110, 95}, {10, 5, 74, 69}, true},          // larger than 64 x 64
      {{100, 50, 164, 114}, {100, 50, 150, 100}, true},   // reaches past the layout
      {{120, 60, 150, 100}, {120, 60, 150, 100}, false},  // fits: written whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tile.minX << "," << c.tile.minY);
    Output out(W, H, untouched);
    if (c.misuse) {
      EXPECT_DEBUG_DEATH(rig.composite(out.ref(), {&c.tile, 1}, maps), "");
    } else {
      rig.composite(out.ref(), {&c.tile, 1}, maps);
    }
#ifdef NDEBUG
    for (int y = 0; y < H; ++y) {
      for (int x = 0; x < W; ++x) {
        const bool inside = x >= c.written.minX && x < c.written.maxX && y >= c.written.minY && y < c.written.maxY;
        // A written pixel differs from the marker, whose alpha is 4, since the clamp pass writes
        // opaque pixels.
        ASSERT_EQ(out.image.at(x, y) != untouched, inside) << x << "," << y;
      }
    }
#endif
  }
}

// ---- the dither table --------------------------------------------------------------------------

TEST(BlueNoise, TableIsTheGeneratorsRankingOfEveryByteOnce) {
  uint8_t generated[256];
  bluenoise::generateBlueNoise16x16(generated);
  EXPECT_EQ(std::memcmp(generated, BLUE_NOISE_16x16, 256), 0) << "regenerate the table with tools/bluenoise";
  // Every value 0..255 must appear once, a permutation, so the sum is 0 + 1 + ... + 255 = 32640 =
  // 255 * 128.
  int count[256] = {};
  int sum = 0;
  for (int i = 0; i < 256; ++i) {
    ++count[BLUE_NOISE_16x16[i]];
    sum += BLUE_NOISE_16x16[i];
  }
  for (int v = 0; v < 256; ++v) EXPECT_EQ(count[v], 1) << v;
  EXPECT_EQ(sum, 255 * 128);  // mean 127.5
}

}  // namespace

namespace {

// Under ThreadSanitizer: the tiles of one call run on three workers, each in its own buffers,
// all reading the same maps and skybox.
TEST(PBRCompositorConcurrency, TilesOnThreeWorkersShareOnlyWhatTheyRead) {
  constexpr int W = 300, H = 200;
  std::mt19937 random(9);
  PBRMaps maps(W, H);
  maps.randomize(random);
  Rig rig(3, W, H);
  rig.compositor.setSkybox(randomSkybox(random, 64, 32));
  Output out(W, H);
  const auto tiles = gridTiles(W, H, 32);
  // Three frames reuse the same per-worker buffers; every pixel must end opaque, as the clamp pass
  // writes alpha 255.
  for (int frame = 0; frame < 3; ++frame) rig.composite(out.ref(), tiles, maps);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(out.image.at(x, y).a, 255) << x << "," << y;
}

}  // namespace
