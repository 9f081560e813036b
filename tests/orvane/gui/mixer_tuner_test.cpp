// The channel mixer (identity, saturation, alpha, empty images, NaN sums, clicks passing
// through) and the lighting tuner (its setters, in order, on a recording compositor).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "orvane/gui/channelmixer.h"
#include "orvane/gui/pbrtuning.h"
#include "support/guardedimage.h"
#include "support/recordingcompositor.h"
#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/knob.h"

namespace {

using namespace zorbel;
using orvane::UIChannelMixer;
using orvane::UIPBRTuning;
using zbtest::RecordingCompositor;
using zbtest::WidgetHarness;

// Every pixel a different colour and alpha.
void fillPattern(ImageRef<RGBA> image) {
  // Each channel is computed in int and cast to uint8_t, so values wrap modulo 256; alpha x + y
  // differs per pixel, so any case that disturbed alpha would fail. Pixel (3, 3) gets red 3 * 13 +
  // 3 = 42, the value the disabled check reads back.
  for (int y = 0; y < image.h; ++y)
    for (int x = 0; x < image.w; ++x)
      image.at(x, y) = RGBA{uint8_t(x * 13 + y), uint8_t(x * 7 + y * 3), uint8_t(255 - x - y * 5), uint8_t(x + y)};
}

// From the cases, the twelve floats act as three rows of three coefficients, one row per output
// channel, followed by three offsets in 0..255 units. Results saturate to 0..255 and alpha is
// never mixed. The swap case shows the row layout: row 0 {0, 0, 1} makes red take blue.
TEST(UIChannelMixer, MatrixOffsetsAlphaAndNaN) {
  WidgetHarness h;
  auto* mixer = h.add<UIChannelMixer>({0, 0, 16, 16});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> matrix;
    // The expected red, green, blue of an input pixel.
    RGBA (*expected)(RGBA);
  };
  // Rounding is checked as half up: green 7 times 0.5 plus 0.5 is 4.0, truncated to 4. A NaN
  // coefficient is expected to give 0 and an infinite offset 255.
  const Case cases[] = {
      {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, [](RGBA p) { return p; }},
      {"red offset 255", {1, 0, 0, 0, 1, 0, 0, 0, 1, 255, 0, 0}, [](RGBA p) { return RGBA{255, p.g, p.b, p.a}; }},
      {"blue offset -255", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, -255}, [](RGBA p) { return RGBA{p.r, p.g, 0, p.a}; }},
      {"swap red and blue", {0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0}, [](RGBA p) { return RGBA{p.b, p.g, p.r, p.a}; }},
      {"half green, rounded", {1, 0, 0, 0, 0.5f, 0, 0, 0, 1, 0, 0, 0},
       [](RGBA p) { return RGBA{p.r, uint8_t(p.g * 0.5f + 0.5f), p.b, p.a}; }},
      {"not a number", {nan, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}, [](RGBA p) { return RGBA{0, p.g, p.b, p.a}; }},
      {"infinite", {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, std::numeric_limits<float>::infinity(), 0},
       [](RGBA p) { return RGBA{p.r, 255, p.b, p.a}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Writes all twelve entries over the mixer's array; the same mixer carries each case into the
    // next, so every case must set the full matrix.
    std::copy(c.matrix.begin(), c.matrix.end(), mixer->matrix);
    // 19 wide: four pixels at a time, then three one by one.
    zbtest::GuardedImage<RGBA> raw(19, 16), original(19, 16);
    // Both images get the same pattern: raw is mixed in place and original stays as the reference
    // for the expected colours.
    fillPattern(raw.ref());
    fillPattern(original.ref());
    // The two boxes split the image at row 8 and together cover all of it; every pixel is
    // compared, so both boxes must be processed.
    const std::vector<Box> rects{{0, 0, 19, 8}, {0, 8, 19, 16}};
    mixer->onDrawRaw(raw.ref(), rects);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 19; ++x) ASSERT_EQ(raw.ref().at(x, y), c.expected(original.ref().at(x, y))) << x << ", " << y;
    EXPECT_TRUE(raw.canariesIntact());
  }
  // Disabled, the mixer must leave pixels alone even with a red offset of 255 that would otherwise
  // turn every red to 255.
  mixer->enabled = false;
  mixer->matrix[9] = 255;
  zbtest::GuardedImage<RGBA> raw(16, 16);
  fillPattern(raw.ref());
  const std::vector<Box> whole{{0, 0, 16, 16}};
  mixer->onDrawRaw(raw.ref(), whole);
  EXPECT_EQ(raw.ref().at(3, 3).r, 3 * 13 + 3) << "disabled";
  // Zero width or zero height with null pixel data; the test only requires that these calls return
  // without touching memory.
  mixer->applyColorMatrix(ImageRef<RGBA>{0, 5, 0, nullptr});
  mixer->applyColorMatrix(ImageRef<RGBA>{5, 0, 0, nullptr});
}

// The mixer covers the knob and sits above it at z-order 10, yet hover, click and drag must all
// land on the knob beneath it.
TEST(UIChannelMixer, ClicksAndHoverPassToTheElementBelow) {
  WidgetHarness h;
  auto* knob = h.add<UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
  auto* mixer = h.add<UIChannelMixer>({0, 0, 807, 638});
  mixer->setZOrder(10);
  h.moveTo(130, 130);
  EXPECT_EQ(h.context()->mouseOver, knob);
  EXPECT_TRUE(h.click(130, 130));
  EXPECT_EQ(h.context()->dragged, knob);
  h.release();
  h.frame();
}

TEST(UIPBRTuning, SettersInOrderScaledAndNormalised) {
  WidgetHarness h;
  CompositorCreationContext creation{h.context()->globalThreadPool()};
  // The recording compositor stores each setter call as a name and three floats, in call order, so
  // the sequence itself is checked.
  RecordingCompositor compositor(&creation);
  auto* tuner = h.add<UIPBRTuning>({0, 0, 10, 10}, &compositor);
  tuner->globalIntensity = 0.5f;
  tuner->light1Intensity = 2;
  tuner->light2Intensity = 3;
  tuner->light3Intensity = 0.25f;
  tuner->light2Direction[0] = 3;
  tuner->light2Direction[1] = 0;
  tuner->light2Direction[2] = 4;
  zbtest::ElementMaps maps(10, 10, RGBA{1, 2, 3, 4}, 5, RGBA{6, 7, 8, 9});
  maps.draw(*tuner);
  // Every colour is base × light intensity × 1.4 × globalIntensity; for light 1, 0.168 × 2 × 0.7 =
  // 0.2352 per channel. The direction (3, 0, 4) has length 5 and normalises to (0.6, 0, 0.8). The
  // expected light3Dir is (0, 1, 0.1) divided by sqrt(1.01).
  const float k = 1.4f * 0.5f;
  const std::vector<RecordingCompositor::Call> expected = {
      {"light1Color", 0.168f * 2 * k, 0.168f * 2 * k, 0.168f * 2 * k},
      {"light2Dir", 0.6f, 0.0f, 0.8f},
      {"light2Color", 0.3116f * 3 * k, 0.3116f * 3 * k, 0.3936f * 3 * k},
      {"light3Dir", 0.0f, float(1 / std::sqrt(1.01)), float(0.1 / std::sqrt(1.01))},
      {"light3Color", 0.12f * 0.25f * k, 0.12f * 0.25f * k, 0.12f * 0.25f * k},
      {"ambientLight", 0.03f * k, 0, 0},
      {"skyboxAmount", 0.4f * k, 0, 0},
  };
  // Checked first and fatal, so the loop's indexing of calls stays in bounds.
  ASSERT_EQ(compositor.calls.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(compositor.calls[i].name, expected[i].name);
    EXPECT_NEAR(compositor.calls[i].a, expected[i].a, 1e-6);
    EXPECT_NEAR(compositor.calls[i].b, expected[i].b, 1e-6);
    EXPECT_NEAR(compositor.calls[i].c, expected[i].c, 1e-6);
  }
  // The tuner only drives the compositor; its draw must leave the element maps as they were
  // filled.
  EXPECT_EQ(maps.diffuse.ref().at(5, 5), (RGBA{1, 2, 3, 4})) << "nothing drawn";
  EXPECT_EQ(maps.depth.ref().at(5, 5).l, 5);

  // A direction of length 0, or not finite, keeps the compositor's previous one.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A zero vector cannot be normalised, and a NaN component makes the length non-finite; both
  // light2Dir and light3Dir must drop out of the sequence while the colours stay.
  tuner->light2Direction[0] = tuner->light2Direction[1] = tuner->light2Direction[2] = 0;
  tuner->light3Direction[1] = nan;
  compositor.calls.clear();
  maps.draw(*tuner);
  std::string names;
  // Each name is followed by a space, so the expected string ends with one.
  for (const auto& call : compositor.calls) names += call.name + " ";
  EXPECT_EQ(names, "light1Color light2Color light3Color ambientLight skyboxAmount ");
}

}  // namespace
