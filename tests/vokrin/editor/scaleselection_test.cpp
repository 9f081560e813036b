// The scale chooser: its boxes at several sizes, opening and closing, the selections and the
// twelve Allow writes they give, where clicks go while open and closed, and its drawing.
#include "vokrin/editor/scaleselection.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/guardedimage.h"
#include "vokrin/editor/assets.h"
#include "vokrin/editor/icons.h"
#include "vokrin/editor/keyboard.h"
#include "widgettest.h"

namespace vokrintest {
namespace {

using namespace zorbel;
using vokrin::UIScaleSelectionControl;

constexpr int kScaleX = 245, kScaleY = 400;  // the control's top-left corner in the window

struct ScaleTest : testing::Test {
  EditorHarness h;
  Font font{vokrin::findAsset(vokrin::assetnames::kMainFont)};
  const EditorHarness::Notes n = h.notes();
  UIScaleSelectionControl* add(int width = 262, int height = 119) {
    auto* c = h.add<UIScaleSelectionControl>(Box{kScaleX, kScaleY, kScaleX + width, kScaleY + height}, &font, n.allows);
    h.settle();
    return c;
  }
  // A click at element coordinates; what the root answered.
  bool clickAt(int x, int y) {
    const bool taken = h.click(kScaleX + x, kScaleY + y);
    h.release();
    return taken;
  }
  static std::pair<int, int> centre(const Box& b) { return {(b.minX + b.maxX) / 2, (b.minY + b.maxY) / 2}; }
  void clickBox(const Box& b) {
    const auto [x, y] = centre(b);
    clickAt(x, y);
  }
  // The indices written, in order, from recorded gestures "b26 a26=1 e26 ...".
  std::string writtenNotes(const std::string& gestures) {
    std::string out;
    size_t at = 0;
    while ((at = gestures.find(" a", at)) != std::string::npos) {
      at += 2;
      const int index = std::stoi(gestures.substr(at));
      if (!out.empty()) out += ' ';
      out += std::string(noteNames[index - kAllowC]);
    }
    return out;
  }
};

TEST_F(ScaleTest, BoxesAtSizeFactorOne) {
  UIScaleSelectionControl* c = add();
  const Box expected[12] = {{14, 78, 43, 108},  {31, 44, 60, 74},   {48, 78, 77, 108},  {65, 44, 94, 74},
                            {82, 78, 111, 108}, {116, 78, 145, 108}, {133, 44, 162, 74}, {150, 78, 179, 108},
                            {167, 44, 196, 74}, {184, 78, 213, 108}, {201, 44, 230, 74}, {218, 78, 248, 108}};
  for (int n = 0; n < 12; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(expected[n], c->noteBoxes[n]);
  }
  EXPECT_EQ((Box{14, 8, 74, 34}), c->majorBox);
  EXPECT_EQ((Box{79, 8, 139, 34}), c->minorBox);
  EXPECT_EQ((Box{239, 8, 254, 23}), c->closeBox());
  EXPECT_EQ((Box{0, 77, 20, 101}), c->clefBox());
}

TEST_F(ScaleTest, BoxesScaleWithTheirRoundingAndStopBeforeTheRightEdge) {
  const struct Case {
    int width, height;
    Box b, major, cross;
  } cases[] = {
      {524, 238, {436, 156, 496, 216}, {28, 16, 148, 68}, {478, 16, 508, 46}},
      // s = 1.5 / 1.19 ... : 150 / 119
      {330, 150, {275, 98, 313, 136}, {18, 10, 93, 43}, {301, 10, 320, 29}},
      // Too narrow for B: it ends at width - 1.
      {240, 119, {218, 78, 239, 108}, {14, 8, 74, 34}, {239, 8, 254, 23}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.width << " x " << k.height);
    UIScaleSelectionControl* c = add(k.width, k.height);
    EXPECT_EQ(k.b, c->noteBoxes[11]);
    EXPECT_EQ(k.major, c->majorBox);
    EXPECT_EQ(k.cross, c->closeBox());
    for (const Box& b : c->noteBoxes) EXPECT_LE(b.maxX, k.width - 1);
    c->setVisible(false);
  }
}

TEST_F(ScaleTest, ContainsIsFalseBeforeTheFirstLayout) {
  Owned<UIScaleSelectionControl> c{createObject<UIScaleSelectionControl>(h.context(), &font, n.allows)};
  EXPECT_TRUE(std::isnan(c->sizeFactor));
  EXPECT_FALSE(c->contains(5, 80));
  EXPECT_FALSE(c->contains(0, 0));
  c->opened = true;
  EXPECT_FALSE(c->contains(5, 80));
}

TEST_F(ScaleTest, ARootAndAScaleWriteAllTwelveFromTheRootUp) {
  UIScaleSelectionControl* c = add();
  EXPECT_TRUE(clickAt(10, 90));  // the clef opens it
  EXPECT_TRUE(c->opened);
  const struct Case {
    int root, scale;
    const char* pattern;
    const char* order;
  } cases[] = {
      {2, 0, "011010110101", "D D# E F F# G G# A A# B C C#"},
      {9, 1, "101011010101", "A A# B C C# D D# E F F# G G#"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.order);
    c->setOpened(false);
    c->setOpened(true);
    h.setAllowPattern("111111111111");
    h.takeGestures();
    clickBox(c->noteBoxes[k.root]);
    EXPECT_EQ("", h.takeGestures());  // a root alone writes nothing
    clickBox(k.scale == 0 ? c->majorBox : c->minorBox);
    const std::string g = h.takeGestures();
    EXPECT_EQ(k.order, writtenNotes(g));
    EXPECT_EQ(12 * 3 - 1, std::count(g.begin(), g.end(), ' '));
    EXPECT_EQ(k.pattern, h.allowPattern());
  }
  // A scale first, then the root.
  c->setOpened(false);
  c->setOpened(true);
  clickBox(c->majorBox);
  EXPECT_EQ("", h.takeGestures());
  clickBox(c->noteBoxes[0]);
  EXPECT_EQ("C C# D D# E F F# G G# A A# B", writtenNotes(h.takeGestures()));
  EXPECT_EQ("101011010101", h.allowPattern());
  // Switching the scale rewrites all twelve; the selected root again deselects without writing.
  clickBox(c->minorBox);
  EXPECT_EQ("C C# D D# E F F# G G# A A# B", writtenNotes(h.takeGestures()));
  EXPECT_EQ("101101011010", h.allowPattern());
  clickBox(c->noteBoxes[0]);
  EXPECT_EQ(-1, c->selectedNote);
  EXPECT_EQ("", h.takeGestures());
  // The bends are never touched.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(0.0, h.bend(i)->get());
}

TEST_F(ScaleTest, ClosingForgetsTheChoicesAndClicksGoWhereTheyShould) {
  // The keyboard under it, as the editor places them.
  h.add<vokrin::Keyboard>(Box{kScaleX + 24, kScaleY + 6, kScaleX + 24 + 343, kScaleY + 6 + 109}, n.allows, n.bends, h.parameter(kTuneKeyboard),
                          h.parameter(kCorrection));
  UIScaleSelectionControl* c = add();
  // Closed: a click outside the clef square reaches the keyboard (E here).
  EXPECT_TRUE(clickAt(24 + 100, 6 + 80));
  EXPECT_EQ("b26 a26=0 e26", h.takeGestures());
  EXPECT_FALSE(c->opened);
  clickAt(10, 90);
  ASSERT_TRUE(c->opened);
  clickBox(c->noteBoxes[2]);
  clickBox(c->majorBox);
  h.takeGestures();
  // Open: the background, a gap between buttons and the clef's place are taken and do nothing.
  for (auto [x, y] : {std::pair{150, 20}, {45, 95}, {10, 90}, {100, 114}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_TRUE(clickAt(x, y));
    EXPECT_TRUE(c->opened);
    EXPECT_EQ("", h.takeGestures());
  }
  // The cross closes it and forgets the choices; reopened, nothing is selected.
  clickBox(c->closeBox());
  EXPECT_FALSE(c->opened);
  clickAt(10, 90);
  EXPECT_EQ(-1, c->selectedNote);
  EXPECT_EQ(-1, c->selectedScale);
  // A click on the bare editor background closes it too.
  clickBox(c->noteBoxes[4]);
  EXPECT_FALSE(clickAt(-200, -200));
  EXPECT_FALSE(c->opened);
  EXPECT_EQ(-1, c->selectedNote);
  EXPECT_EQ("", h.takeGestures());
}

TEST_F(ScaleTest, TheClefTakesItsHoverColourOnlyWhileClosed) {
  UIScaleSelectionControl* c = add();
  // The clef's strokes are thin: probe its most inked pixel in the clef square.
  auto distance = [](RGBA a, RGBA b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
  int ix = 0, iy = 0, best = 1 << 30;
  for (int y = kScaleY + 77; y < kScaleY + 101; ++y) {
    for (int x = kScaleX; x < kScaleX + 20; ++x) {
      const int d = distance(h.raw(x, y), RGBA{27, 41, 54, 255});
      if (d < best) best = d, ix = x, iy = y;
    }
  }
  EXPECT_LE(best, 6);
  h.moveTo(kScaleX + 10, kScaleY + 90);
  h.frame();
  EXPECT_EQ(c, h.context()->mouseOver);
  EXPECT_LE(distance(h.raw(ix, iy), RGBA{159, 215, 213, 255}), 6);
  h.writeMaps("scale-closed", Box{kScaleX - 4, kScaleY - 4, kScaleX + 266, kScaleY + 123}, 3);
  h.click(kScaleX + 10, kScaleY + 90);
  h.release();
  h.moveTo(kScaleX + 50, kScaleY + 90);  // over D
  h.frame();
  ASSERT_TRUE(c->opened);
  EXPECT_EQ(2, c->hoveredNote);
  // The panel covers the clef: that pixel lies in the C button.
  EXPECT_TRUE(sameColor(h.raw(ix, iy), RGBA{29, 45, 50, 255}));
  EXPECT_TRUE(sameColor(h.raw(kScaleX + 50, kScaleY + 80), RGBA{145, 70, 87, 255}));
  clickBox(c->noteBoxes[2]);
  h.frame();
  EXPECT_TRUE(sameColor(h.raw(kScaleX + 50, kScaleY + 80), RGBA{0, 83, 83, 255}));
  h.moveTo(kScaleX + 245, kScaleY + 15);
  h.frame();
  EXPECT_TRUE(c->closeHovered);
  h.writeMaps("scale-open", Box{kScaleX - 4, kScaleY - 4, kScaleX + 266, kScaleY + 123}, 3);
}

// The clef drawn at its design size: ink around the three counters, which stay empty.
TEST(TrebleClef, ItsCountersStayEmpty) {
  zbtest::GuardedImage<RGBA> image(300, 434);
  image.fill(RGBA{255, 255, 255, 255});
  Canvas canvas;
  canvas.initialize(image.ref());
  canvas.fillStyle(RGBA{0, 0, 0, 255});
  canvas.beginPath();
  vokrin::addIconPath(canvas, vokrin::trebleClefIcon);
  canvas.fill();
  EXPECT_TRUE(image.canariesIntact());
  if (!zbtest::pngPath("x").empty()) zbtest::writePNG(zbtest::pngPath("clef.png"), image.ref(), 1);
  const struct Probe {
    const char* what;
    int x, y;
    bool ink;
  } probes[] = {
      {"top loop's counter", 241, 83, false},   {"lower loop's counter", 198, 250, false},
      {"small counter", 252, 278, false},       {"left of the glyph", 100, 250, false},
      {"stem", 246, 370, true},                 {"lower loop's left side", 145, 250, true},
  };
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.what);
    EXPECT_EQ(p.ink ? 0 : 255, image.at(p.x, p.y).r);
  }
}

}  // namespace
}  // namespace vokrintest
