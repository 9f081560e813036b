// The radio button set (rows, one gesture per click, the lights, the hover glow, the indicator)
// and the dropdown (folding, selection, Alt, the remainder row, pictures, band opacities), with
// elements too low for their rows.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvane/gui/dropdown.h"
#include "orvane/gui/radiobutton.h"
#include "support/dejavu.h"
#include "support/guardedimage.h"
#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using orvane::UIDropdown;
using orvane::UIRadioButtonSet;
using zbtest::ElementMaps;
using zbtest::WidgetHarness;

// The index that h.parameter and choice use to reach the integer parameter added by choiceOptions.
constexpr int kChoice = 6;  // "Choice": integer 1 ... 3, default 2

zbtest::StandInOptions choiceOptions() {
  zbtest::StandInOptions o = zbtest::widgetOptions();
  o.parameters.push_back({zbtest::StandInParameter::Integer, "Choice", "", 1, 3, 2});
  return o;
}

// Joins the kind characters of every recorded event; a selecting click is expected to record
// "bae", and a refused click nothing.
std::string eventKinds(WidgetHarness& h) {
  std::string kinds;
  for (const auto& e : h.events()) kinds += e.kind;
  return kinds;
}

IntegerParameter* choice(WidgetHarness& h) { return asIntegerParameter(h.parameter(kChoice)); }

// A box 31 pixels tall splits into three rows of 31 / 3 = 10. The leftover row at y 130 belongs to
// no item. After each click, a 5-pixel drag and a release must still leave exactly one gesture.
TEST(UIRadioButtonSet, RowsSelectInOneGestureEach) {
  WidgetHarness h(choiceOptions());
  // Three rows of 10 pixels and a remainder of 1.
  auto* radio = h.add<UIRadioButtonSet>({100, 100, 140, 131}, choice(h));
  EXPECT_EQ(radio->getHeightByItem(), 10);
  EXPECT_EQ(radio->rowCount(), 3);
  struct Case {
    int y;
    bool taken;
    int value;
  };
  // The order matters: the refused click at y 130 expects value 3, which the case before it left.
  // A click at y 125 is (125 − 100) / 10 = row 2, value 3.
  const Case cases[] = {{100, true, 1}, {109, true, 1}, {125, true, 3}, {115, true, 2}, {129, true, 3}, {130, false, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    h.clearEvents();
    EXPECT_EQ(h.click(120, c.y), c.taken);
    h.moveBy(0, 5);
    h.release();
    EXPECT_EQ(choice(h)->get(), c.value);
    EXPECT_EQ(eventKinds(h), c.taken ? "bae" : "");
  }
}

// The light follows exponential smoothing: each step moves it toward 1 by a = 1 − exp(−15 dt).
// With dt 0.01, a ≈ 0.1393 after one step and a + (1 − a)a ≈ 0.2592 after two. Unselected row 1
// stays at 0.
TEST(UIRadioButtonSet, LightsGlowAndIndicator) {
  WidgetHarness h(choiceOptions());
  auto* radio = h.add<UIRadioButtonSet>({100, 100, 140, 160}, choice(h));  // rows of 20
  choice(h)->setFromHost(0.0);                                             // value 1: row 0
  const double dt = 0.01;
  const float a = float(1.0 - std::exp(-15.0 * dt));
  radio->onAnimate(dt, 0);
  EXPECT_NEAR(radio->itemLight[0], a, 1e-6);
  radio->onAnimate(dt, 0);
  EXPECT_NEAR(radio->itemLight[0], a + (1 - a) * a, 1e-6);
  EXPECT_EQ(radio->itemLight[1], 0.0f);

  struct Case {
    int mouseY;
    float light;
    uint8_t emissiveRow0, emissiveRow1;
  };
  // Rows are 20 pixels tall. The mouse at y 5 is over the selected row 0, which never glows; at y
  // 25 it lights row 1 with 30; at y 45 it is over row 2, so row 1 stays dark. With −1 and no
  // mouse-over, nothing is hovered. The indicator alpha with light 0.5 is 20 + 112.5, truncated to
  // 132.
  const Case cases[] = {{5, 0.0f, 0, 0}, {25, 0.5f, 0, 30}, {45, 1.0f, 0, 0}, {-1, 0.25f, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mouseY);
    radio->mouseY = c.mouseY;
    h.context()->mouseOver = c.mouseY >= 0 ? radio : nullptr;
    radio->itemLight[0] = c.light;
    ElementMaps maps(40, 60);
    maps.draw(*radio);
    EXPECT_EQ(maps.diffuse.ref().at(35, 10).a, c.emissiveRow0) << "the selected row never glows";
    EXPECT_EQ(maps.diffuse.ref().at(35, 30).a, c.emissiveRow1);
    // The indicator of row 0 centred at (8.5, 9): its alpha is 20 + 225 x light.
    EXPECT_EQ(maps.diffuse.ref().at(8, 8).a, uint8_t(20.0f + 225.0f * c.light));
    EXPECT_EQ(maps.depth.ref().at(8, 9).l, 39600) << "the dome, half a pixel from its centre: 40000 x (1 - 0.25 / 25)";
    EXPECT_EQ(maps.material.ref().at(8, 9), (RGBA{0, 40, 40, 255}));
    EXPECT_TRUE(maps.canariesIntact());
    maps.writePNG("radio");
  }
  h.context()->mouseOver = nullptr;
}

// Heights 0 to 2 split into three rows of 0 pixels. Clicks must be refused and drawing must leave
// the filled depth 5. The map is at least 1 pixel tall so it can be sampled.
TEST(UIRadioButtonSet, RowsOfNoHeightTakeNothingAndDrawNothing) {
  WidgetHarness h(choiceOptions());
  for (int height : {0, 1, 2}) {
    SCOPED_TRACE(height);
    auto* radio = h.add<UIRadioButtonSet>({300, 300, 340, 300 + height}, choice(h));
    EXPECT_EQ(radio->getHeightByItem(), 0);
    EXPECT_EQ(radio->onMouseClick(10, 0, MouseButton::Left, false, {}), Click::unhandled);
    ElementMaps maps(40, std::max(1, height), RGBA{1, 2, 3, 4}, 5);
    maps.draw(*radio);
    EXPECT_EQ(maps.depth.ref().at(5, 0).l, 5);
    radio->onAnimate(0.01, 0);
    h.frame();
  }
  EXPECT_TRUE(h.events().empty());
}

const std::string_view kLabels[] = {"One", "Two", "Three"};

// Rows of 60 / 3 = 20. Folded, only the top row takes clicks. Alt on it restores the default 2 in
// one gesture. A plain click there only unfolds and records no events. Then y 145 is row 2, value
// 3, which folds the list again.
TEST(UIDropdown, FoldsUnfoldsSelectsAndDefaults) {
  WidgetHarness h(choiceOptions());
  Font font{zbtest::dejaVuSansBytes()};
  auto* list = h.add<UIDropdown>({100, 100, 200, 160}, choice(h), &font, kLabels, 3);  // rows of 20
  choice(h)->setFromHost(1.0);  // 3
  EXPECT_FALSE(h.click(150, 130)) << "folded: only the top row takes clicks";
  EXPECT_FALSE(list->isOpen);
  h.click(150, 105, [] { MouseState s; s.altPressed = true; return s; }());
  h.release();
  EXPECT_EQ(choice(h)->get(), 2) << "Alt sets the default";
  EXPECT_FALSE(list->isOpen) << "without unfolding";
  EXPECT_EQ(eventKinds(h), "bae");
  h.clearEvents();

  EXPECT_TRUE(h.click(150, 105));
  h.release();
  EXPECT_TRUE(list->isOpen);
  EXPECT_TRUE(h.events().empty());
  EXPECT_TRUE(h.click(150, 145));
  h.release();
  EXPECT_EQ(choice(h)->get(), 3);
  EXPECT_FALSE(list->isOpen);
  EXPECT_EQ(eventKinds(h), "bae");

  // A click above the list folds; so does losing the focus.
  h.click(150, 105);
  h.release();
  // Local coordinates: y −3 lies above the list. The click is still taken as startDrag, and it
  // folds the list.
  EXPECT_EQ(list->onMouseClick(50, -3, MouseButton::Left, false, {}), Click::startDrag);
  EXPECT_FALSE(list->isOpen);
  h.click(150, 105);
  h.release();
  ASSERT_TRUE(list->isOpen);
  list->onFocusExit();
  EXPECT_FALSE(list->isOpen);
}

// 35 / 3 gives rows of 11 pixels, covering y 0 to 32; y 33 and 34 are left over. They are outside
// contains and get no band. A click there folds the list and keeps the default 2.
TEST(UIDropdown, RemainderRowNeitherDrawnNorHit) {
  WidgetHarness h(choiceOptions());
  Font font{zbtest::dejaVuSansBytes()};
  auto* list = h.add<UIDropdown>({100, 100, 200, 135}, choice(h), &font, kLabels, 3);  // rows of 11, 2 left
  list->isOpen = true;
  EXPECT_TRUE(list->contains(50, 32));
  EXPECT_FALSE(list->contains(50, 33));
  EXPECT_FALSE(list->contains(50, 34));
  EXPECT_EQ(list->onMouseClick(50, 34, MouseButton::Left, false, {}), Click::startDrag);
  EXPECT_FALSE(list->isOpen) << "a click off the rows only folds";
  EXPECT_EQ(choice(h)->get(), 2);
  list->isOpen = true;
  OwnedImage<RGBA> image;
  OwnedImage<L8> opacity;
  image.size(100, 35);
  opacity.size(100, 35);
  list->onDrawBufferedRaw(image.ref(), opacity.ref());
  EXPECT_EQ(opacity.at(50, 32).l, list->rowColor.a);
  EXPECT_EQ(opacity.at(50, 33).l, 0);
  EXPECT_EQ(opacity.at(50, 34).l, 0);
}

TEST(UIDropdown, BandsPicturesAndOpacities) {
  WidgetHarness h(choiceOptions());
  Font font{zbtest::dejaVuSansBytes()};
  auto* list = h.add<UIDropdown>({100, 100, 200, 160}, choice(h), &font, kLabels, 2);  // "Three" unlabelled
  list->rowColor = RGBA{10, 20, 30, 200};
  list->selectedColor = RGBA{40, 50, 60, 210};
  list->hoverColor = RGBA{70, 80, 90, 220};
  choice(h)->setFromHost(0.5);  // 2: row 1
  OwnedImage<RGBA> image;
  OwnedImage<L8> opacity;
  image.size(100, 60);
  opacity.size(100, 60);
  struct Case {
    bool open;
    int mouseY;
    bool hovered;
    uint8_t rows[3];  // opacities
  };
  // Folded, only row 0 is drawn: with rowColor alpha 200, or with selectedColor alpha 210 while
  // the folded list is hovered at its top. Open and hovered, the row under the mouse takes
  // hoverColor 220 and the selected row 1 keeps 210. Without mouse-over, hover is ignored.
  const Case cases[] = {
      {false, 5, false, {200, 0, 0}}, {false, 5, true, {210, 0, 0}},   {false, 30, true, {200, 0, 0}},
      {true, 5, true, {220, 210, 200}}, {true, 45, true, {200, 210, 220}}, {true, 25, false, {200, 210, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.open << " " << c.mouseY << " " << c.hovered);
    list->isOpen = c.open;
    list->mouseY = c.mouseY;
    h.context()->mouseOver = c.hovered ? list : nullptr;
    list->onDrawBufferedRaw(image.ref(), opacity.ref());
    // Samples the middle of each 20-pixel row at the right edge.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(opacity.at(99, i * 20 + 10).l, c.rows[i]) << "row " << i;
  }
  h.context()->mouseOver = nullptr;
  // Row 2 has no label: its band stays plain; row 0 shows text.
  list->isOpen = true;
  // Puts the mouse far above the list so no row is hovered and each band keeps its own colour.
  list->mouseY = -100;
  list->onDrawBufferedRaw(image.ref(), opacity.ref());
  // Counts pixels whose red differs from the plain band. Text ink on row 0 must change more than
  // 10 of them; row 2, which has no label, must change none.
  int ink0 = 0, ink2 = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 100; ++x) {
      ink0 += image.at(x, y).r != list->rowColor.r;
      ink2 += image.at(x, 40 + y).r != list->rowColor.r;
    }
  EXPECT_GT(ink0, 10);
  EXPECT_EQ(ink2, 0);

  // A picture strip: one band per value with alpha 100; the labels go.
  auto strip = makeOwned<OwnedImage<RGBA>>();
  strip->size(100, 60);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) strip->at(x, y) = RGBA{uint8_t(100 + 50 * (y / 20)), 0, 255, 100};
  list->setImage(std::move(strip));
  EXPECT_FALSE(list->drawText);
  list->reflow();
  list->onDrawBufferedRaw(image.ref(), opacity.ref());
  // The picture is blended over the band with weight 100 / 255 and rounded. Row 2's red is (200 ×
  // 100 + 10 × 155 + 127) / 255 = 85. Row 1 mixes with selectedColor because value 2 is selected.
  auto mix = [](int p, int c) { return uint8_t((p * 100 + c * 155 + 127) / 255); };
  EXPECT_EQ(image.at(50, 45), (RGBA{mix(200, 10), mix(0, 20), mix(255, 30), mix(100, 200)}));
  EXPECT_EQ(image.at(50, 25), (RGBA{mix(150, 40), mix(0, 50), mix(255, 60), mix(100, 210)}));
}

// Zero-height rows leave no hit area whether folded or open, and clicks stay unhandled. For height
// 0 the images are empty and the opacity loop does not run. No gestures may be recorded.
TEST(UIDropdown, RowsOfNoHeightTakeNothingAndDrawNothing) {
  WidgetHarness h(choiceOptions());
  Font font{zbtest::dejaVuSansBytes()};
  for (int height : {0, 1, 2}) {
    SCOPED_TRACE(height);
    auto* list = h.add<UIDropdown>({300, 300, 340, 300 + height}, choice(h), &font, kLabels, 3);
    for (bool open : {false, true}) {
      list->isOpen = open;
      EXPECT_FALSE(list->contains(5, 0));
      EXPECT_EQ(list->onMouseClick(5, 0, MouseButton::Left, false, {}), Click::unhandled);
      OwnedImage<RGBA> image;
      OwnedImage<L8> opacity;
      image.size(40, height);
      opacity.size(40, height);
      list->onDrawBufferedRaw(image.ref(), opacity.ref());
      for (int y = 0; y < height; ++y) EXPECT_EQ(opacity.at(5, y).l, 0);
    }
    h.frame();
  }
  EXPECT_TRUE(h.events().empty());
}

}  // namespace
