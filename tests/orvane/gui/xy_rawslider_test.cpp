// The XY pad and the raw slider: value mapping and handle places, the order and kinds of their
// gestures, axis locks, fine drags, defaults, enabling a section, their pixels, and pads and
// sliders too small to travel.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvane/gui/rawslider.h"
#include "orvane/gui/xycontroller.h"
#include "support/guardedimage.h"
#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using orvane::UIRawSlider;
using orvane::UIXYController;
using zbtest::WidgetHarness;

// X is the harness's kFloat parameter, Y its kGain, and the section switch its kBool.
FloatParameter* paramX(WidgetHarness& h) { return asFloatParameter(h.parameter(zbtest::kFloat)); }
FloatParameter* paramY(WidgetHarness& h) { return asFloatParameter(h.parameter(zbtest::kGain)); }
BoolParameter* section(WidgetHarness& h) { return asBoolParameter(h.parameter(zbtest::kBool)); }

MouseState keys(bool alt, bool ctrl = false, bool shift = false) {
  MouseState s;
  s.altPressed = alt;
  s.ctrlPressed = ctrl;
  s.shiftPressed = shift;
  return s;
}

// A raw image of one colour, guarded.
struct Raw {
  // The image is filled so that untouched pixels are known. draw() hands the widget one rectangle
  // covering the whole image, in the widget's own coordinates.
  Raw(int w, int h, RGBA fill = {0, 0, 0, 255}) : image(w, h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.ref().at(x, y) = fill;
  }
  void draw(UIElement& e) {
    const std::vector<Box> rects{{0, 0, image.ref().w, image.ref().h}};
    e.onDrawRaw(image.ref(), rects);
  }
  RGBA at(int x, int y) { return image.ref().at(x, y); }
  zbtest::GuardedImage<RGBA> image;
};

TEST(UIXYController, MappingMarginsAndHandlePlaces) {
  WidgetHarness h;
  // The values below fit a 4-pixel margin and 92 pixels of travel: normalized value = (offset - 4)
  // / 92, clamped, with Y inverted so the top is 1. Worked example: offset (50, 50) gives (46/92,
  // 1 - 46/92) = (0.5, 0.5). Offset 1 clamps to 0, and offset 98 gives 94/92, which clamps to 1.
  auto* pad = h.add<UIXYController>({100, 100, 201, 201}, paramX(h), paramY(h));  // 101 x 101, travel 92
  struct Case {
    int x, y;
    double X, Y;
  };
  const Case cases[] = {{101, 101, 0, 1}, {102, 103, 0, 1}, {200, 200, 1, 0}, {198, 197, 1, 0}, {150, 150, 0.5, 0.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    h.click(c.x, c.y);
    h.release();
    EXPECT_NEAR(paramX(h)->getNormalized(), c.X, 1e-9);
    EXPECT_NEAR(paramY(h)->getNormalized(), c.Y, 1e-9);
  }
  for (double v : {0.0, 0.5, 1.0}) {
    // handlePosition maps a value to a pixel offset inside the pad: 0.5 maps to 50, and the
    // inverted form (used for Y) maps 0 to 96.
    EXPECT_FLOAT_EQ(pad->handlePosition(v, false), float(4 + 92 * v));
    EXPECT_FLOAT_EQ(pad->handlePosition(v, true), float(4 + 92 * (1 - v)));
  }
}

TEST(UIXYController, GesturesLocksDefaultsAndFineDrags) {
  WidgetHarness h;
  auto* pad = h.add<UIXYController>({100, 100, 201, 201}, paramX(h), paramY(h));
  const int ix = zbtest::kFloat, iy = zbtest::kGain;
  h.click(150, 150);
  h.release();
  ASSERT_GE(h.events().size(), 6u);
  const auto& e = h.events();
  // The begins come X then Y, but the automations come Y then X.
  EXPECT_TRUE(e[0].kind == 'b' && e[0].index == ix && e[1].kind == 'b' && e[1].index == iy);
  EXPECT_TRUE(e[2].kind == 'a' && e[2].index == iy && e[3].kind == 'a' && e[3].index == ix) << "Y before X";

  // Right-click with locking: only Y follows.
  pad->allowAxisLock = true;
  paramX(h)->setFromHost(0.5);
  paramY(h)->setFromHost(0.5);
  // A right-click with locking on sets lockX, so X stays at 0.5. The move to offset y 70 sets Y to
  // 1 - (70 - 4)/92.
  h.click(120, 180, {}, false, MouseButton::Right);
  h.moveTo(130, 170);
  EXPECT_TRUE(pad->lockX);
  EXPECT_DOUBLE_EQ(paramX(h)->getNormalized(), 0.5);
  EXPECT_NEAR(paramY(h)->getNormalized(), 1 - 66.0 / 92, 1e-9);
  h.release();
  // Ctrl + right-click: only X.
  h.click(120, 180, keys(false, true), false, MouseButton::Right);
  EXPECT_TRUE(pad->lockY);
  EXPECT_NEAR(paramX(h)->getNormalized(), 16.0 / 92, 1e-9);
  EXPECT_NEAR(paramY(h)->getNormalized(), 1 - 66.0 / 92, 1e-9);
  h.release();
  // Alt-click: both defaults; Alt while dragging holds both.
  h.click(180, 110, keys(true));
  EXPECT_DOUBLE_EQ(paramX(h)->getNormalized(), paramX(h)->getNormalizedDefault());
  EXPECT_DOUBLE_EQ(paramY(h)->getNormalized(), paramY(h)->getNormalizedDefault());
  h.moveTo(190, 120, keys(true));
  EXPECT_DOUBLE_EQ(paramX(h)->getNormalized(), paramX(h)->getNormalizedDefault());
  h.release();
  // Shift: X by 0.2 x dx / W, Y by 0.1 x dy / H (up is more).
  h.click(150, 150);
  const double x0 = paramX(h)->getNormalized(), y0 = paramY(h)->getNormalized();
  // The fine step divides by the full 101-pixel size, not by the 92 pixels of travel: 10 pixels
  // right adds 0.2 × 10/101, and 20 pixels up adds 0.1 × 20/101.
  h.moveTo(160, 130, keys(false, false, true));
  EXPECT_NEAR(paramX(h)->getNormalized(), x0 + 0.2 * 10 / 101, 1e-9);
  EXPECT_NEAR(paramY(h)->getNormalized(), y0 + 0.1 * 20 / 101, 1e-9);
  h.release();
}

TEST(UIXYController, ClickOnADisabledPadEnablesItAndMovesTheHandle) {
  WidgetHarness h;
  h.add<UIXYController>({100, 100, 201, 201}, paramX(h), paramY(h), section(h));
  section(h)->setFromHost(0.0);
  h.click(150, 150);
  h.release();
  EXPECT_TRUE(section(h)->get());
  EXPECT_NEAR(paramX(h)->getNormalized(), 0.5, 1e-9);
  // The first gesture belongs to the section switch, sent before the pad's own gestures.
  EXPECT_EQ(h.events()[0].index, zbtest::kBool);
}

TEST(UIXYController, Pixels) {
  WidgetHarness h;
  auto* pad = h.add<UIXYController>({100, 100, 201, 201}, paramX(h), paramY(h), section(h));
  pad->handleColor = RGBA{200, 100, 50, 0};
  paramX(h)->setFromHost(0.5);
  // handlePosition(0.5) = 4 + 92 × 0.5 = 50 on both axes.
  paramY(h)->setFromHost(0.5);  // handle at (50, 50)
  // One channel of a blend chain on black: each step (c a + p (255 - a)) / 255.
  auto chain = [](std::initializer_list<std::pair<int, int>> steps) {
    int p = 0;
    for (auto [c, a] : steps) p = (c * a + p * (255 - a)) / 255;
    return p;
  };
  struct Case {
    bool enabled, hovered;
    int x, y;
    int red;
  };
  const Case cases[] = {
      {true, false, 50, 50, chain({{200, 38}, {200, 191}, {255, 1}})},   // glow, handle, tint
      {true, false, 53, 51, chain({{200, 36}, {200, 164}, {255, 1}})},   // the handle's edge ring
      {true, false, 60, 50, chain({{200, 21}, {255, 1}})},               // glow alone
      {true, false, 90, 10, chain({{255, 1}})},                          // tint
      {false, false, 60, 50, 0},                                         // disabled: no glow, no tint
      {false, false, 50, 50, chain({{200, 191}})},                       // the handle stays
      {false, true, 90, 10, chain({{255, 5}})},                          // disabled and hovered
      {true, true, 20, 20, chain({{200, 19}, {200, 96}, {255, 1}})},     // the preview at half strength
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.enabled << c.hovered << " at " << c.x << ", " << c.y);
    section(h)->setFromHost(c.enabled ? 1.0 : 0.0);
    h.context()->mouseOver = c.hovered ? pad : nullptr;
    // Places the pointer, which the hovered cases draw as a preview at (20, 20).
    pad->mouseX = pad->mouseY = 20;
    Raw raw(101, 101);
    raw.draw(*pad);
    EXPECT_EQ(raw.at(c.x, c.y).r, c.red);
    EXPECT_TRUE(raw.image.canariesIntact());
  }
  // The guide of a Y-only drag: a vertical bar at the handle's x.
  pad->allowAxisLock = true;
  // lockX together with dragged = pad asks for the guide of a Y-only drag.
  pad->guideColor = RGBA{0, 255, 0, 255};
  pad->lockX = true;
  h.context()->mouseOver = nullptr;
  h.context()->dragged = pad;
  section(h)->setFromHost(1.0);
  Raw raw(101, 101);
  raw.draw(*pad);
  EXPECT_GT(raw.at(50, 15).g, 100);
  zbtest::writePNG(zbtest::pngPath("xypad.png"), raw.image.ref(), 4, true);
  // Five pixels from the top end, only the tint remains. Six pixels beside the bar's x, green
  // stays at the tint level as well.
  EXPECT_LE(raw.at(50, 5).g, 1) << "inset from the ends (the tint alone)";
  EXPECT_LE(raw.at(56, 15).g, 1);
  h.context()->dragged = nullptr;
}

TEST(UIRawSlider, GrabJumpDefaultsFineAndSection) {
  WidgetHarness h;
  // Vertical, 20 x 200: C = 20, inset 6, travel 188; value 0.5 at y = 100.
  auto* slider = h.add<UIRawSlider>({100, 100, 120, 300}, paramX(h), section(h));
  FloatParameter* p = paramX(h);
  p->setFromHost(0.5);
  // Relative y 110 is 10 pixels from the handle at 100, so the click grabs the handle without
  // changing the value. Moving up 10 pixels then adds 0.05.
  h.click(110, 210);  // 10 pixels from the handle: grabbed
  EXPECT_DOUBLE_EQ(p->getNormalized(), 0.5);
  h.moveBy(0, -10);
  EXPECT_NEAR(p->getNormalized(), 0.55, 1e-9);
  h.release();
  // The jump value is 1 - (150 - 6)/188. Each later 20-pixel move adds 0.1, or 0.01 with Ctrl or
  // with Shift.
  h.click(110, 250);  // 45 pixels away: jumps, then drags on
  EXPECT_NEAR(p->getNormalized(), 1 - 144.0 / 188, 1e-9);
  h.moveBy(0, -20);
  EXPECT_NEAR(p->getNormalized(), 1 - 144.0 / 188 + 0.1, 1e-9);
  h.moveBy(0, -20, 1, keys(false, true));
  EXPECT_NEAR(p->getNormalized(), 1 - 144.0 / 188 + 0.11, 1e-6) << "a tenth with Ctrl";
  h.moveBy(0, -20, 1, keys(false, false, true));
  EXPECT_NEAR(p->getNormalized(), 1 - 144.0 / 188 + 0.12, 1e-6) << "a tenth with Shift";
  h.moveBy(0, -20, 1, keys(true));
  EXPECT_DOUBLE_EQ(p->getNormalized(), p->getNormalizedDefault()) << "Alt holds the default";
  h.release();
  p->setFromHost(0.9);
  h.click(110, 150, {}, true);
  h.release();
  EXPECT_DOUBLE_EQ(p->getNormalized(), p->getNormalizedDefault()) << "double click";
  p->setFromHost(0.9);
  h.click(110, 150, keys(true));
  h.release();
  EXPECT_DOUBLE_EQ(p->getNormalized(), p->getNormalizedDefault()) << "Alt-click";
  // With the section switched off, a plain click turns it on.
  section(h)->setFromHost(0.0);
  h.click(110, 150);
  h.release();
  EXPECT_TRUE(section(h)->get()) << "a click enables the section";
  (void)slider;
}

TEST(UIRawSlider, WaitsPastTheEndsForThePointer) {
  for (bool vertical : {true, false}) {
    SCOPED_TRACE(vertical);
    WidgetHarness h;
    auto* slider = h.add<UIRawSlider>(vertical ? Box{100, 100, 120, 300} : Box{100, 100, 300, 120}, paramX(h));
    slider->vertical = vertical;
    FloatParameter* p = paramX(h);
    p->setFromHost(0.1);
    const Box b = slider->position();
    // lower() moves toward the minimum: down when vertical, left when horizontal.
    auto lower = [&](int pixels) { vertical ? h.moveBy(0, pixels) : h.moveBy(-pixels, 0); };
    const UIRawSlider::Point handle = slider->pointOf(0.1);
    h.click(b.minX + int(handle.x), b.minY + int(handle.y));
    // 40 pixels clamps the value to 0. Going 10 further and coming back 6 leaves the pointer at
    // +44, still past the +40 where the value reached 0, so it stays 0. The next 10 pixels back
    // pass that point and give 0.05.
    lower(40);
    EXPECT_DOUBLE_EQ(p->getNormalized(), 0.0);
    lower(10);
    lower(-6);
    EXPECT_DOUBLE_EQ(p->getNormalized(), 0.0) << "beyond the point";
    lower(-10);
    EXPECT_NEAR(p->getNormalized(), 0.05, 1e-9);
    h.release();
  }
}

TEST(UIRawSlider, HighlightAfterAnEighthOfASecond) {
  WidgetHarness h;
  auto* slider = h.add<UIRawSlider>({100, 100, 120, 300}, paramX(h));
  h.context()->mouseOver = slider;
  // Eight frames of 1/64 s make one eighth of a second, and the expected 1 - e^-1 ≈ 0.632 is an
  // exponential approach with that time constant. The tolerance of 0.001 allows a per-step form.
  for (int i = 0; i < 8; ++i) slider->onAnimate(1.0 / 64, 0);
  EXPECT_NEAR(slider->highlight, 1 - std::exp(-1.0), 0.001);
  h.context()->mouseOver = nullptr;
}

TEST(UIRawSlider, Pixels) {
  struct Case {
    bool vertical;
    int shape;
    bool enabled;
  };
  const Case cases[] = {{true, 0, true}, {true, 1, true}, {false, 0, true}, {false, 1, true}, {true, 0, false},
                        {false, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.vertical << " shape " << c.shape << " enabled " << c.enabled);
    WidgetHarness h;
    const Box box = c.vertical ? Box{100, 100, 120, 300} : Box{100, 100, 300, 120};
    auto* slider = h.add<UIRawSlider>(box, paramX(h), section(h));
    slider->vertical = c.vertical;
    slider->handleShape = c.shape;
    // With origin 0.5 the value bar grows from the middle toward the value. Values 0.15 and 0.85
    // test both directions.
    slider->origin = 0.5f;
    slider->trackColor = RGBA{10, 10, 10, 255};
    slider->valueColor = RGBA{0, 0, 200, 255};
    slider->valueColorDisabled = RGBA{0, 150, 0, 255};
    slider->handleLineSize = 0.3f;
    slider->handleLineColor = RGBA{255, 0, 255, 255};
    section(h)->setFromHost(c.enabled ? 1.0 : 0.0);
    const RGBA state = c.enabled ? slider->valueColor : slider->valueColorDisabled;
    for (double value : {0.15, 0.85}) {
      SCOPED_TRACE(value);
      paramX(h)->setFromHost(value);
      // A grey background shows which pixels the slider left untouched. The corner (0, 0) must
      // stay grey.
      Raw raw(box.width(), box.height(), RGBA{128, 128, 128, 255});
      raw.draw(*slider);
      // The canvas blends full coverage to within one step of the colour.
      const auto near = [](RGBA a, RGBA b) {
        return std::abs(a.r - b.r) <= 1 && std::abs(a.g - b.g) <= 1 && std::abs(a.b - b.b) <= 1;
      };
      const auto at = [&](double v) {
        const UIRawSlider::Point q = slider->pointOf(v);
        return raw.at(int(q.x), int(q.y));
      };
      // The bar grows from the middle towards the value; the track lies beyond it.
      EXPECT_TRUE(near(at((0.5 + value) / 2), state));
      EXPECT_TRUE(near(at(value < 0.5 ? 0.9 : 0.1), slider->trackColor));
      EXPECT_TRUE(near(at(value), c.shape == 1 ? slider->handleLineColor : state)) << "the handle (its inner line)";
      // Beside the track (half thickness 1) within the handle (half size 6), off its inner line.
      const UIRawSlider::Point q = slider->pointOf(value);
      // For shape 1 the probe moves 8 pixels along the track to step off the handle's inner line.
      // It also moves 4 pixels across, to land beside the track.
      const int along = c.shape == 1 ? 8 : 0;
      EXPECT_TRUE(near(c.vertical ? raw.at(int(q.x) + 4, int(q.y) + along) : raw.at(int(q.x) + along, int(q.y) + 4),
                       state));
      EXPECT_EQ(raw.at(0, 0), (RGBA{128, 128, 128, 255}));
      zbtest::writePNG(zbtest::pngPath("rawslider-" + std::to_string(c.vertical) + std::to_string(c.shape) +
                                       std::to_string(c.enabled) + std::to_string(int(value * 100)) + ".png"),
                       raw.image.ref(), 3);
      EXPECT_TRUE(raw.image.canariesIntact());
    }
  }
}

TEST(SmallPadsAndSliders, DrawAndTakeClicksWithoutNaN) {
  // Sizes 0 to 9 cover the empty box and pads without travel. None of the drawing or clicking may
  // write outside the image or produce a non-finite value.
  for (int size = 0; size <= 9; ++size) {
    SCOPED_TRACE(size);
    WidgetHarness h;
    auto* pad = h.add<UIXYController>({100, 100, 100 + size, 100 + size}, paramX(h), paramY(h));
    auto* vertical = h.add<UIRawSlider>({200, 100, 200 + size, 100 + size}, paramX(h));
    auto* horizontal = h.add<UIRawSlider>({300, 100, 300 + size, 100 + size}, paramY(h));
    horizontal->vertical = false;
    paramX(h)->setFromHost(0.3);
    paramY(h)->setFromHost(0.6);
    // Without travel (9 pixels or less) the pad's clicks and plain drags keep both values, and
    // its handle sits at the margin.
    pad->onMouseClick(size / 2, size / 2, MouseButton::Left, false, {});
    // The drag's deltas (3, -4) and the click both leave X at 0.3 and Y at 0.6, and the handle
    // offset equals the margin.
    pad->onMouseDrag(size, 0, 3, -4, {});
    pad->onStopDrag();
    EXPECT_DOUBLE_EQ(paramX(h)->getNormalized(), 0.3);
    EXPECT_DOUBLE_EQ(paramY(h)->getNormalized(), 0.6);
    EXPECT_EQ(pad->handlePosition(0.3, false), pad->margin);
    for (UIElement* e : {static_cast<UIElement*>(pad), static_cast<UIElement*>(vertical),
                         static_cast<UIElement*>(horizontal)}) {
      const Box b = e->position();
      e->onMouseClick(0, 0, MouseButton::Left, false, {});
      e->onMouseDrag(size, size, 3, -4, {});
      e->onMouseDrag(size, size, 3, -4, keys(false, false, true));
      e->onStopDrag();
      // A zero-size box has no pixel at (minX, minY) to aim a harness click at.
      if (size > 0) {
        h.click(b.minX, b.minY);
        h.moveBy(2, 3);
        h.release();
      }
      // The image is at least 1×1, since a zero-sized guarded image is not made.
      Raw raw(std::max(1, size), std::max(1, size));
      raw.draw(*e);
      EXPECT_TRUE(raw.image.canariesIntact());
    }
    for (double v : {paramX(h)->getNormalized(), paramY(h)->getNormalized()}) EXPECT_TRUE(std::isfinite(v));
    // Runs one frame of the whole harness with the tiny widgets in place.
    h.frame();
  }
}

}  // namespace
