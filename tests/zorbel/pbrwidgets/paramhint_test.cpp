// The parameter hint: its timing at a fixed frame step, the text it shows, its drawing at chosen
// visibilities, long labels, and host threads changing the parameter while it animates.
#include "zorbel/pbrwidgets/paramhint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "support/dejavu.h"
#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using zbtest::WidgetHarness;

// A fixed 5 ms step; the tolerances of 2*dt let a crossing fall on either side of a step.
constexpr double dt = 0.005;

// Animates until the visibility reaches `target` (at most `limit` seconds); the time it took.
double secondsUntil(UIParamHint& hint, float target, double limit = 3.0) {
  double t = 0;
  // The comparison is exact, so the loop ends early only if the animation lands on the target
  // value itself; otherwise it returns the limit.
  while (hint.visibility != target && t < limit) {
    hint.onAnimate(dt, 0);
    t += dt;
  }
  return t;
}

TEST(UIParamHint, ShowsHoldsAndFades) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  Parameter* p = h.parameter(zbtest::kFloat);
  auto* hint = h.add<UIParamHint>({10, 10, 110, 40}, p, &font);
  p->beginParamEdit();
  // The fade in takes about 0.15 s, the hold about 0.85 s once the gesture ends, and the fade out
  // about 0.3 s. The first falling step is counted in held, which is why these read 0.85 + dt and
  // 0.3 - dt.
  EXPECT_NEAR(secondsUntil(*hint, 1.0f), 0.15, 2 * dt) << "fade in";
  for (int i = 0; i < 100; ++i) hint->onAnimate(dt, 0);
  EXPECT_EQ(hint->visibility, 1.0f) << "held while the gesture lasts";
  p->endParamEdit();
  double held = 0;
  while (hint->visibility == 1.0f && held < 3) {
    hint->onAnimate(dt, 0);
    held += dt;
  }
  EXPECT_NEAR(held, 0.85 + dt, 2 * dt) << "hold after the gesture";
  EXPECT_NEAR(secondsUntil(*hint, 0.0f), 0.3 - dt, 2 * dt) << "fade out";

  // A gesture during the fade rises from where the fade was.
  p->beginParamEdit();
  hint->onAnimate(dt, 0);
  p->endParamEdit();
  // The gesture ended one step after it began, while the hint was still rising. The 0.85 s counted
  // below therefore ends partway through the fade out, leaving visibility between 0.2 and 0.9.
  secondsUntil(*hint, 1.0f);
  for (int i = 0; i < int(0.85 / dt); ++i) hint->onAnimate(dt, 0);
  const float during = hint->visibility;
  ASSERT_GT(during, 0.2f);
  ASSERT_LT(during, 0.9f);
  p->beginParamEdit();
  hint->onAnimate(dt, 0);
  // A new gesture raises visibility from its current value by dt/0.15 per step, the same rate as
  // the fade in.
  EXPECT_NEAR(hint->visibility, during + dt / 0.15, 1e-4);
  p->endParamEdit();
}

TEST(UIParamHint, HostAutomationNeitherShowsItNorChangesItsText) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  Parameter* p = h.parameter(zbtest::kFloat);
  auto* hint = h.add<UIParamHint>({10, 10, 110, 40}, p, &font);
  h.frame();
  // Host changes alone leave visibility at 0, the text empty and nothing to redraw.
  for (double v : {0.1, 0.9, 0.4}) {
    p->setFromHost(v);
    for (int i = 0; i < 20; ++i) hint->onAnimate(dt, 0);
  }
  EXPECT_EQ(hint->visibility, 0.0f);
  EXPECT_TRUE(hint->shownText.empty());
  EXPECT_TRUE(h.frame().empty()) << "nothing redrawn";

  p->setFromHost(0.5);
  p->beginParamEdit();
  hint->onAnimate(dt, 0);
  // The text is captured at the begin-edit: 0.5 on this parameter shows as "50.00 %". It then
  // follows GUI changes, but host changes after the gesture leave it unchanged.
  EXPECT_EQ(std::string(hint->shownText), "50.00 %") << "the begin-edit takes the text";
  asFloatParameter(p)->setFromGUINormalized(0.75);
  hint->onAnimate(dt, 0);
  EXPECT_EQ(std::string(hint->shownText), "75.00 %") << "and follows the gesture";
  p->endParamEdit();
  p->setFromHost(0.2);
  for (int i = 0; i < 10; ++i) hint->onAnimate(dt, 0);
  EXPECT_EQ(std::string(hint->shownText), "75.00 %") << "automation after the gesture";
}

TEST(UIParamHint, TextIsValueSpaceLabel) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  LinearFloatParameter noLabel(0, "Bare", "", 0, 1, 0.5);
  Parameter* parameters[] = {h.parameter(zbtest::kFloat), h.parameter(zbtest::kInteger), &noLabel};
  for (Parameter* p : parameters) {
    SCOPED_TRACE(std::string(p->name()));
    // Built without joining the tree and destroyed on each pass. The expected text is the display
    // value, one space and the label, so an empty label leaves a trailing space.
    auto* hint = createObject<UIParamHint>(h.context(), p, &font);
    char display[128];
    p->toDisplayN(display, sizeof display);
    EXPECT_EQ(std::string(hint->paramString()), std::string(display) + " " + std::string(p->label()));
    destroyObject(hint);
  }
}

// A parameter whose value text has a chosen length, to fill the hint's buffer.
class WideValueParameter : public LinearFloatParameter {
 public:
  WideValueParameter(size_t length, std::string_view label)
      : LinearFloatParameter(0, "Wide", label, 0, 1, 0.5), valueLength(length) {}
  void toDisplayN(char* buffer, size_t size) override {
    // Writes valueLength 'v' characters, cut to size - 1 so the terminator always fits.
    const size_t n = std::min(valueLength, size - 1);
    std::memset(buffer, 'v', n);
    buffer[n] = 0;
  }
  size_t valueLength;
};

TEST(UIParamHint, LongLabelsAreCutAtTheBuffersEnd) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  const std::string label(200, 'L');
  for (size_t valueLength : {size_t(0), size_t(5), size_t(60), size_t(127), size_t(500)}) {
    SCOPED_TRACE(valueLength);
    WideValueParameter p(valueLength, label);
    auto* hint = createObject<UIParamHint>(h.context(), &p, &font);
    const std::string text(hint->paramString());
    // The value is cut at 127 characters, and the label is cut so that the value, the space and
    // the label together are at most 256 characters. For example, 500 gives 127 v's, a space and
    // 128 L's; 60 gives 195 L's; 0 keeps all 200.
    const size_t value = std::min<size_t>(valueLength, 127);
    EXPECT_EQ(text.substr(0, value), std::string(value, 'v'));
    EXPECT_EQ(text[value], ' ');
    EXPECT_EQ(text.substr(value + 1), label.substr(0, std::min<size_t>(200, 256 - value - 1)));
    destroyObject(hint);
  }
}

struct Buffers {
  // Six element-sized images: grey diffuse with alpha 0, depth 15000, a material of (128, 255,
  // 128, 255) and zero opacity everywhere, so anything the hint writes stands out.
  Buffers(int w, int h) : width(w), height(h) {
    diffuse.size(w, h);
    depth.size(w, h);
    material.size(w, h);
    for (auto* o : {&diffuseOpacity, &depthOpacity, &materialOpacity}) o->size(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        diffuse.at(x, y) = RGBA{128, 128, 128, 0};
        depth.at(x, y) = L16{15000};
        material.at(x, y) = RGBA{128, 255, 128, 255};
        diffuseOpacity.at(x, y) = depthOpacity.at(x, y) = materialOpacity.at(x, y) = L8{0};
      }
  }
  void draw(UIParamHint& hint) {
    hint.onDrawBufferedPBR(diffuse.ref(), depth.ref(), material.ref(), diffuseOpacity.ref(), depthOpacity.ref(),
                           materialOpacity.ref());
  }
  int width, height;
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  OwnedImage<L8> diffuseOpacity, depthOpacity, materialOpacity;
};

TEST(UIParamHint, PanelAndPlateAtChosenVisibilities) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  auto* hint = h.add<UIParamHint>({10, 10, 110, 50}, h.parameter(zbtest::kFloat), &font);
  // The start depth of 10000 is below the 15000 background, so where the plate shows it is set
  // apart from the untouched depth.
  hint->innerDepthFrom = 10000;  // makes a plate depth below its start value visible
  struct Probe {
    int x, y;
    uint16_t depth;
    RGBA material;
  };
  struct Case {
    float visibility;
    uint8_t opacity;
    std::vector<Probe> probes;
  };
  const RGBA cleared{128, 255, 128, 255}, inner = hint->innerMaterial;
  const Case cases[] = {
      // Half: the panel covers the element; the plate is 80 x 32 in the middle, at its start depth.
      {0.5f, 255, {{5, 20, 0, cleared}, {11, 20, 10000, inner}, {50, 5, 10000, inner}, {50, 3, 0, cleared},
                   {89, 35, 10000, inner}, {91, 20, 0, cleared}}},
      // Full: the plate fills it, at its end depth.
      {1.0f, 255, {{0, 0, 50000, inner}, {99, 39, 50000, inner}, {50, 20, 50000, inner}}},
      // A quarter: the panel covers the lower half; the plate (scale 0.7) inside it keeps the
      // start depth rather than one below it.
      {0.25f, 128, {{50, 10, 15000, cleared}, {50, 25, 10000, inner}, {5, 30, 0, cleared}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.visibility);
    hint->visibility = c.visibility;
    Buffers b(100, 40);
    b.draw(*hint);
    // Opacity is 255 at half and full visibility and 128 at a quarter, read at one point inside
    // the panel for each case.
    EXPECT_EQ(b.diffuseOpacity.at(50, 39).l, c.opacity);
    EXPECT_EQ(b.materialOpacity.at(0, 0).l, c.opacity);
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(testing::Message() << p.x << ", " << p.y);
      EXPECT_EQ(b.depth.at(p.x, p.y).l, p.depth);
      // Material is compared only where the plate's inner material is expected.
      if (p.material == inner) {
        EXPECT_EQ(b.material.at(p.x, p.y), p.material);
      }
    }
  }
  hint->visibility = 0.25f;
  Buffers b(100, 40);
  b.draw(*hint);
  // At a quarter visibility the plate's diffuse is still exactly innerDiffuseFrom.
  EXPECT_EQ(b.diffuse.at(50, 25), hint->innerDiffuseFrom) << "the plate's colour stays at its start";

  // A zero-width element draws nothing (and reads nothing).
  hint->visibility = 1.0f;
  // Zero-width buffers must be handled without drawing or reading any pixel.
  Buffers empty(0, 40);
  empty.draw(*hint);
}

TEST(UIParamHint, DrawsTheValueOnThePlate) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  Parameter* p = h.parameter(zbtest::kFloat);
  auto* hint = h.add<UIParamHint>({300, 300, 380, 324}, p, &font);
  hint->textSize = 14;
  h.frame();
  p->beginParamEdit();
  for (int i = 0; i < 40; ++i) {
    h.animate(dt);
    h.frame();
  }
  int ink = 0;
  // Pixels whose red is below 150 inside the element are counted as text ink; the plate itself is
  // brighter than that.
  for (int y = 300; y < 324; ++y)
    for (int x = 300; x < 380; ++x) ink += h.diffuse(x, y).r < 150;
  EXPECT_GT(ink, 20) << "dark text on the bright plate";
  // The written region adds a 10-pixel margin around the element.
  h.writeMaps("paramhint", {290, 290, 390, 334});
  p->endParamEdit();
}

TEST(UIParamHintConcurrency, HostThreadsChangeTheParameterWhileItAnimates) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  Parameter* p = h.parameter(zbtest::kFloat);
  auto* hint = h.add<UIParamHint>({300, 300, 380, 324}, p, &font);
  std::atomic<bool> stop{false};
  // The host thread calls the hint's begin-edit and end-edit handlers directly, beginning on every
  // seventh pass and ending three passes later. Meanwhile the main thread animates and draws every
  // tenth step, and visibility must stay within 0 to 1.
  std::thread host([&] {
    for (int i = 0; !stop.load(); ++i) {
      p->setFromHost((i % 100) / 100.0);
      if (i % 7 == 0) hint->onBeginParameterEdit(p);
      if (i % 7 == 3) hint->onEndParameterEdit(p);
    }
  });
  for (int i = 0; i < 300; ++i) {
    h.animate(dt);
    if (i % 10 == 0) h.frame();
  }
  stop = true;
  host.join();
  EXPECT_GE(hint->visibility, 0.0f);
  EXPECT_LE(hint->visibility, 1.0f);
}

}  // namespace
