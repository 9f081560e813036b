// The editor's light rig: the compositor calls it makes, in order, with their values.
#include "vokrin/editor/lighting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "editormaps.h"
#include "pbr_fixture.h"
#include "support/recordingcompositor.h"
#include "zorbel/core/thread.h"

namespace {

using zorbel::PBRCompositor;
using zbtest::RecordingCompositor;
using Call = RecordingCompositor::Call;

// The loop covers three amounts. Each colour, and the ambient and skybox values, scale by k =
// amount * 1.4, while the two directions stay the same. At amount 0 every scaled value must come
// out exactly zero.
TEST(VokrinLighting, SevenCallsInOrderScaledByAmountTimesOnePointFour) {
  // The compositor constructor takes a creation context, and the context needs a thread pool.
  zorbel::ThreadPool pool(1, 1, 0);
  zorbel::CompositorCreationContext creation{&pool};
  for (float amount : {1.0f, 0.5f, 0.0f}) {
    SCOPED_TRACE(amount);
    // A fresh recorder for each amount keeps the calls from the previous pass out of the seven
    // that the size check counts.
    RecordingCompositor compositor(&creation);
    vokrin::vokrinLightingInitializeCompositor(&compositor, amount);
    // The checks below use exact equality. So each colour's expected value is a float product with
    // k, and the ambient and skybox values are double products rounded to float.
    const float k = amount * 1.4f;
    const std::vector<Call> expected = {
        {"light1Color", 0.241171f * k, 0.22736351f * k, 0.241171f * k},
        {"light2Dir", -0.14526995f, 0.9684663f, 0.20240946f},
        {"light2Color", 0.2952564f * k, 0.2822364f * k, 0.3116244f * k},
        {"light3Dir", 0.0f, 0.99503714f, 0.09950372f},
        {"light3Color", 0.16074f * k, 0.14478001f * k, 0.13679999f * k},
        {"ambientLight", float(-0.019 * double(k)), 0, 0},
        {"skyboxAmount", float(0.61 * double(k)), 0, 0},
    };
    // This is an ASSERT so that a short call list stops the test before calls[i] is read out of
    // range.
    ASSERT_EQ(compositor.calls.size(), expected.size()) << "the tone mapping keeps its defaults";
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(expected[i].name);
      EXPECT_EQ(compositor.calls[i].name, expected[i].name);
      EXPECT_EQ(compositor.calls[i].a, expected[i].a);
      EXPECT_EQ(compositor.calls[i].b, expected[i].b);
      EXPECT_EQ(compositor.calls[i].c, expected[i].c);
    }
    // At amount 1, k is exactly 1.4f. Worked: -0.019 * 1.4 = -0.0266 and 0.61 * 1.4 = 0.854. These
    // use FLOAT_EQ because the double products rounded to float may differ from the decimal
    // literals in the last bit.
    if (amount == 1.0f) {
      EXPECT_EQ(k, 1.4f);
      EXPECT_FLOAT_EQ(compositor.calls[5].a, -0.0266f);
      EXPECT_FLOAT_EQ(compositor.calls[6].a, 0.854f);
    }
  }
}

// With a real compositor, the rig's values must end up in the fields of the passes and not only in
// recorded calls.
TEST(VokrinLighting, TheRigReachesThePasses) {
  zorbel::ThreadPool pool(1, 1, 0);
  zorbel::CompositorCreationContext creation{&pool};
  PBRCompositor compositor(&creation);
  vokrin::vokrinLightingInitializeCompositor(&compositor, 1.0f);
  // Each static_cast assumes that the slot at that pass index holds that pass type.
  auto* directional = static_cast<zorbel::PassDirectionalLight*>(compositor.passes[PBRCompositor::kDirectionalPass]);
  EXPECT_EQ(directional->lightDir.y, 0.9684663f);
  // The directional pass carries the second light: light2Dir's y and light2Color's blue times
  // 1.4f.
  EXPECT_EQ(directional->lightColor.b, 0.3116244f * 1.4f);
  auto* sky = static_cast<zorbel::PassSkyboxReflections*>(compositor.passes[PBRCompositor::kSkyboxPass]);
  EXPECT_FLOAT_EQ(sky->amount, 0.854f);
  auto* clamp = static_cast<zorbel::PassClampAndConvertTo8bit*>(compositor.passes[PBRCompositor::kClampPass]);
  // The clamp pass keeps threshold 1 and ratio 0.3, because the rig makes no tone-mapping call.
  EXPECT_EQ(clamp->threshold, 1.0f);
  EXPECT_EQ(clamp->ratio, 0.3f);
}

// The fast passes (estimated square roots, polynomial powers, fixed-point shadows and sky) on
// the editor's own background and sky, lit by its rig: every pixel within 2 of the plain scalar
// reference in every channel.
TEST(VokrinLighting, TheEditorsBackgroundLitStaysWithinTwoOfTheScalarReference) {
  // The odd, non-round sizes leave partial tiles at the right and bottom edges of the grid from
  // gridTiles.
  constexpr int W = 807, H = 638;
  zbtest::PBRMaps maps(W, H);
  zbbench::EditorMaps(W, H).fillPyramids(maps);
  zorbel::ThreadPool pool(3, 3, 0);
  zorbel::CompositorCreationContext creation{&pool};
  PBRCompositor compositor(&creation);
  compositor.resizeBuffers(W, H, 64, 64);
  compositor.setSkybox(zbbench::editorSkybox());
  vokrin::vokrinLightingInitializeCompositor(&compositor, 1.0f);
  zorbel::OwnedImage<zorbel::RGBA> output;
  output.size(W, H);
  compositor.compositeTile(output.ref(), zbtest::gridTiles(W, H), &maps.diffuse, &maps.material, &maps.depth, nullptr);
  // The reference settings are read from the compositor after the rig has run, so the scalar
  // reference uses the same lights and skybox amount.
  const auto settings = zbtest::ReferenceSettings::of(compositor);
  int largest = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const zorbel::RGBA expected = zbtest::referencePixel(settings, maps, x, y), got = output.at(x, y);
      const int difference = std::max({std::abs(got.r - expected.r), std::abs(got.g - expected.g),
                                        std::abs(got.b - expected.b), std::abs(got.a - expected.a)});
      // ASSERT stops at the first pixel that is off by more than 2 and reports its coordinates,
      // instead of flooding the output with failures.
      ASSERT_LE(difference, 2) << "pixel " << x << "," << y;
      largest = std::max(largest, difference);
    }
  }
  // The worst difference is recorded in the test's XML output, even when every pixel passes.
  RecordProperty("largestDifference", largest);
}

}  // namespace
