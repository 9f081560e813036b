// The text box (keys only while active, background on all four channels, centred text) and the
// label (hover and press alphas, the link opened without a shell, refused links).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "support/dejavu.h"
#include "support/stubopener.h"
#include "support/widgetharness.h"
#include "zorbel/pbrwidgets/label.h"
#include "zorbel/pbrwidgets/textbox.h"

namespace {

using namespace zorbel;
using zbtest::ElementMaps;
using zbtest::WidgetHarness;

Key letter(char c) { return Key(int(Key::LowerA) + (c - 'a')); }

TEST(UITextBox, KeysOnlyWhileActive) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  // The pointer rests inside the box (150, 115 lies within 100..200 by 100..130) before any click,
  // so the first refused key shows that hovering alone does not activate it.
  auto* box = h.add<UITextBox>({100, 100, 200, 130}, &font, 14, RGBA{0, 0, 0, 255}, RGBA{200, 200, 200, 20});
  h.moveTo(150, 115);
  EXPECT_FALSE(box->onKeyDown(letter('q'))) << "before the first click";
  EXPECT_TRUE(h.click(150, 115));
  h.release();
  struct Step {
    Key key;
    const char* after;
  };
  // Printable keys append their character and Backspace removes the last one, stopping at empty;
  // Left, Enter, Escape, Up and Other change nothing yet still count as handled; Delete appends
  // character 127.
  const Step steps[] = {
      {letter('a'), "a"},           {Key::UpperA, "aA"},     {Key(int(Key::Digit0) + 7), "aA7"},
      {Key::Space, "aA7 "},         {Key::Backspace, "aA7"}, {Key::Left, "aA7"},
      {Key::Enter, "aA7"},          {Key::Escape, "aA7"},    {Key::Up, "aA7"},
      {Key::Delete, "aA7\x7f"},     {Key::Backspace, "aA7"}, {Key::Backspace, "aA"},
      {Key::Backspace, "a"},        {Key::Backspace, ""},    {Key::Backspace, ""},
      {Key::Other, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "key " << int(s.key));
    // Drawing the pending frame first means the frame after the key holds only what that key
    // marked.
    h.frame();
    EXPECT_TRUE(box->onKeyDown(s.key));
    EXPECT_EQ(std::string(box->getText()), s.after);
    EXPECT_FALSE(h.frame().empty()) << "every handled key redraws";
  }
  box->onKeyDown(letter('z'));
  // Moving the pointer out to (400, 400) is what clears isActive here; no click is made.
  h.moveTo(400, 400);
  EXPECT_FALSE(box->isActive);
  EXPECT_FALSE(box->onKeyDown(letter('b'))) << "after the mouse left";
  EXPECT_EQ(std::string(box->getText()), "z") << "the text persists";
}

TEST(UITextBox, BackgroundOnFourChannelsTextCentredDepthAndMaterialUntouched) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  const RGBA background{30, 60, 90, 17}, ink{250, 240, 10, 200};
  auto* box = h.add<UITextBox>({0, 0, 120, 40}, &font, 16, ink, background);
  box->isActive = true;
  for (char c : std::string("hello")) box->onKeyDown(letter(c));
  // The expected picture: the background, then the text centred with spacing 0.5.
  zbtest::GuardedImage<RGBA> expected(120, 40);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) expected.ref().at(x, y) = background;
  fillText(expected.ref(), font, "hello", 16.0f, 0.5f, ink, 60.0f, 20.0f, HorizontalAlignment::center,
           VerticalAlignment::center);
  // The same picture must come out whether the box is drawn with an empty rectangle list or in
  // three rectangles that tile 120 x 40 exactly.
  const std::vector<std::vector<Box>> splits = {{}, {{0, 0, 50, 40}, {50, 0, 120, 25}, {50, 25, 120, 40}}};
  for (const auto& rects : splits) {
    SCOPED_TRACE(testing::Message() << rects.size() << " rectangles");
    // The maps start filled with marker values; depth 4321 and material {5, 6, 7, 8} must survive,
    // so the box writes only diffuse, and that diffuse is the background itself, alpha 17
    // included, not a blend with {1, 2, 3, 4}.
    ElementMaps maps(120, 40, RGBA{1, 2, 3, 4}, 4321, RGBA{5, 6, 7, 8});
    maps.draw(*box, rects);
    int inked = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 120; ++x) {
        ASSERT_EQ(maps.diffuse.ref().at(x, y), expected.ref().at(x, y)) << x << ", " << y;
        ASSERT_EQ(maps.depth.ref().at(x, y).l, 4321);
        ASSERT_EQ(maps.material.ref().at(x, y), (RGBA{5, 6, 7, 8}));
        // Pixels whose red differs from the background's 30 are text; requiring more than 40 of
        // them keeps an empty picture from passing.
        inked += maps.diffuse.ref().at(x, y).r != background.r;
      }
    EXPECT_GT(inked, 40);
    EXPECT_TRUE(maps.canariesIntact());
    maps.writePNG("textbox");
  }
}

TEST(UILabel, AlphaFollowsHoverAndPressOnlyWhenClickable) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  auto* label = h.add<UILabel>({10, 10, 110, 40}, &font, "Label");
  struct Case {
    bool clickable;
    uint8_t alpha;
    bool hovered, pressed;
    uint8_t drawn;
  };
  // A clickable label adds 40 to the text alpha when hovered and 80 when only pressed, hover
  // winning when both hold, capped at 255 (250 + 40 and 200 + 80 both give 255); a label that is
  // not clickable keeps its own alpha.
  const Case cases[] = {
      {true, 0, false, false, 0},    {true, 0, true, false, 40},   {true, 0, false, true, 80},
      {true, 0, true, true, 40},     {true, 250, true, false, 255}, {true, 200, false, true, 255},
      {false, 10, true, true, 10},   {false, 0, false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clickable << " " << int(c.alpha) << " " << c.hovered << c.pressed);
    label->clickable = c.clickable;
    label->textColor = RGBA{200, 100, 50, c.alpha};
    // Setting the context's pointers directly lets hover and press be combined freely without
    // moving the mouse.
    h.context()->mouseOver = c.hovered ? label : nullptr;
    h.context()->dragged = c.pressed ? label : nullptr;
    EXPECT_EQ(label->drawnAlpha(), c.drawn);
    ElementMaps maps(100, 30);
    maps.draw(*label);
    int covered = 0;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 100; ++x)
        if (maps.diffuse.ref().at(x, y).r != 0) {
          ++covered;
          ASSERT_EQ(maps.diffuse.ref().at(x, y).a, c.drawn);
        }
    EXPECT_GT(covered, 20);
  }
  // Cleared so the context holds no pointer to the label when the harness is torn down.
  h.context()->mouseOver = nullptr;
  h.context()->dragged = nullptr;
}

TEST(UILabel, NotClickableIgnoresClicksAndHover) {
  WidgetHarness h;
  Font font{zbtest::dejaVuSansBytes()};
  h.add<UILabel>({10, 10, 110, 40}, &font, "Label");
  h.frame();
  h.moveTo(50, 20);
  EXPECT_TRUE(h.frame().empty()) << "hovering redraws nothing";
  EXPECT_FALSE(h.click(50, 20));
  h.release();
  EXPECT_TRUE(h.frame().empty());
}

// Waits up to five seconds for `count` runs of the stub.
bool waitForRuns(const zbtest::StubOpener& stub, size_t count) {
  for (int i = 0; i < 500; ++i) {
    if (stub.runs().size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(UILabel, OpensOnlyWebLinksAsOneArgumentWithoutAShell) {
  // The process id keeps the probe path apart from other runs; a shell expanding $(...) or
  // breaking out of the quotes would create this file.
  const std::string probe = "/tmp/zblabelprobe" + std::to_string(getpid());
  const std::string hostile = "https://x/$(touch " + probe + ");id";
  const std::string quoted = "https://x/'\"; touch " + probe + " #";
  struct Case {
    std::string link;
    bool opens;
  };
  const Case cases[] = {
      {hostile, true},
      {quoted, true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"", false},
      {"https://x/" + std::string(237, 'a'), false},  // 247 characters: refused, never cut
      {"https://x/" + std::string(236, 'a'), true},   // 246
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link.substr(0, 40));
    zbtest::StubOpener stub;
    WidgetHarness h;
    Font font{zbtest::dejaVuSansBytes()};
    auto* label = h.add<UILabel>({10, 10, 110, 40}, &font, "Link");
    label->clickable = true;
    label->link = c.link;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(h.click(50, 20));
    h.release();
    // The stub opener is not released until later, so a click that waited for it to finish would
    // take longer than two seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2)) << "the click never waits";
    if (c.opens) {
      ASSERT_TRUE(waitForRuns(stub, 1));
      ASSERT_EQ(stub.runs().size(), 1u);
      EXPECT_EQ(stub.runs()[0], std::vector<std::string>{c.link});
    } else {
      // Refused links get 150 ms in which a wrongly started opener would have recorded a run.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_TRUE(stub.runs().empty());
    }
    stub.release();
    EXPECT_NE(access(probe.c_str(), F_OK), 0) << "no shell ran the link";
  }
  std::remove(probe.c_str());
}

}  // namespace
