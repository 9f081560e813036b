// The keyboard: hit testing, clicks and their gestures, Shift-transposition, hover, geometry at
// two scales, what it draws in the three maps, and host automation while it animates and draws.
#include "vokrin/editor/keyboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "widgettest.h"

namespace vokrintest {
namespace {

using namespace zorbel;
using vokrin::Keyboard;

// Every click, move and pixel probe below adds these, so each case gives coordinates relative to
// the keyboard's own corner.
constexpr int kX = 100, kY = 100;  // the keyboard's top-left corner in the window

// Collects the twelve allow and twelve bend parameters from consecutive indices starting at
// kAllowC and kBendC, in key order from C, and hands both arrays to each Keyboard built.
struct KeyboardTest : testing::Test {
  EditorHarness h;
  Parameter* allows[12];
  Parameter* bends[12];
  KeyboardTest() {
    for (int i = 0; i < 12; ++i) {
      allows[i] = h.parameter(kAllowC + i);
      bends[i] = h.parameter(kBendC + i);
    }
  }
  // The size is the 343 x 109 design scaled and rounded, so 2.0 gives 686 x 218; settling right
  // away lets the first layout and draw finish before a test probes it.
  Keyboard* add(float scale = 1.0f) {
    const int w = int(std::lround(343 * scale)), hh = int(std::lround(109 * scale));
    Keyboard* k = h.add<Keyboard>(Box{kX, kY, kX + w, kY + hh}, allows, bends, h.parameter(kTuneKeyboard),
                                  h.parameter(kCorrection));
    h.settle();
    return k;
  }
  // Runs the animation until the lights have settled.
  void settleLights() {
    // One 0.05 step takes a light from 0 to 1 - exp(-1), so sixty steps leave it past 0.999.
    for (int i = 0; i < 60; ++i) h.animate(0.05);
    h.settle();
  }
  // Press and release form one whole click; the result says whether the element took the press.
  bool clickAt(int x, int y, MouseButton button = MouseButton::Left, MouseState state = {}) {
    const bool taken = h.click(kX + x, kY + y, state, false, button);
    h.release();
    return taken;
  }
};

// Where a black key overlaps a white one, the black key wins: (40, 60) is C sharp, but in tune
// mode black keys end at 52, so it falls to C while (40, 51) stays C sharp. Pixel 45 is the gap
// between C (ending at 45) and D (from 46), x 322 is the strip past B, and y 109 lies below the
// keys.
TEST_F(KeyboardTest, BlackKeysAreHitFirstAndTuneModeShortensThem) {
  Keyboard* k = add();
  const struct Case {
    int x, y;
    bool tune;
    int key;
  } cases[] = {
      {20, 60, false, 0},  {40, 60, false, 1},  {40, 60, true, 0},   {40, 51, true, 1},    {45, 100, false, -1},
      {321, 50, false, 11}, {322, 50, false, -1}, {330, 60, false, -1}, {100, 108, false, 4}, {100, 109, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " tune " << c.tune);
    EXPECT_EQ(c.key, k->keyAt(c.x, c.y, c.tune));
  }
}

// x 330 lies in the strip right of B, which without Shift neither takes the click nor edits
// anything.
TEST_F(KeyboardTest, TheEmptyStripWithoutShiftIsNotHandledAndChangesNothing) {
  add();
  const std::string before = h.allowPattern();
  EXPECT_FALSE(clickAt(330, 60));
  EXPECT_EQ("", h.takeGestures());
  EXPECT_EQ(before, h.allowPattern());
}

// Each edit is logged as a begin, value and end triple; with correction off, the first triple
// turns it on before E's own triple drops it from 1 to 0.
TEST_F(KeyboardTest, ALeftClickTogglesOneKeyAfterWakingCorrection) {
  add();
  h.boolParam(kCorrection)->setFromHost(0.0);
  h.settle();
  EXPECT_TRUE(clickAt(100, 80));  // E
  EXPECT_EQ("b62 a62=1 e62 b26 a26=0 e26", h.takeGestures());
  EXPECT_EQ("111101111111", h.allowPattern());
  // Correction already on: only the key.
  clickAt(100, 80);
  EXPECT_EQ("b26 a26=1 e26", h.takeGestures());
}

// With C and E set, a right click on E flips the other eleven: 11 triples give 32 spaces, E's
// parameter 26 never appears, and the log opens with C going to 0, then C sharp to 1.
TEST_F(KeyboardTest, ARightClickTogglesTheElevenOtherKeys) {
  add();
  h.setAllowPattern("100010000000");
  h.settle();
  clickAt(100, 80, MouseButton::Right);
  EXPECT_EQ("011111111111", h.allowPattern());
  const std::string g = h.takeGestures();
  EXPECT_EQ(11 * 3 - 1, std::count(g.begin(), g.end(), ' '));
  EXPECT_EQ(std::string::npos, g.find("26"));
  EXPECT_EQ(0u, g.find("b22 a22=0 e22 b23 a23=1 e23"));
}

// Shift with the right button moves the pattern and the bends up a semitone, wrapping B to C, so
// C's bend of 20 lands on key 1 and B's -40 on key 0. Each shift writes all twelve allows and
// twelve bends: 24 triples.
TEST_F(KeyboardTest, ShiftClicksTransposeThePatternAndTheBends) {
  add();
  MouseState shift;
  shift.shiftPressed = true;
  h.setAllowPattern("100000000000");
  h.setPlain(kBendC, 20.0);
  h.setPlain(kBendB, -40.0);
  h.settle();
  EXPECT_TRUE(clickAt(100, 80, MouseButton::Right, shift));
  EXPECT_EQ("010000000000", h.allowPattern());
  EXPECT_EQ(20.0, h.bend(1)->get());
  EXPECT_EQ(-40.0, h.bend(0)->get());
  std::string g = h.takeGestures();
  EXPECT_EQ(24 * 3 - 1, std::count(g.begin(), g.end(), ' '));
  // Left, anywhere in the element (the empty strip too), goes back down.
  EXPECT_TRUE(clickAt(330, 60, MouseButton::Left, shift));
  EXPECT_EQ("100000000000", h.allowPattern());
  EXPECT_EQ(20.0, h.bend(0)->get());
  EXPECT_EQ(-40.0, h.bend(11)->get());
  g = h.takeGestures();
  EXPECT_EQ(24 * 3 - 1, std::count(g.begin(), g.end(), ' '));
  // The middle button with Shift is a plain click on the key.
  clickAt(100, 80, MouseButton::Middle, shift);
  EXPECT_EQ("b26 a26=1 e26", h.takeGestures());
  EXPECT_EQ("100010000000", h.allowPattern());
}

// The point (280, 30) lies in both A sharp and B, and A sharp wins as the black key. The strip
// keeps the last key hovered. Hovering never edits, so no changes are counted.
TEST_F(KeyboardTest, HoverFollowsKeysAcrossGapsAndEndsOnExit) {
  add();
  CountingListener a(h.allow(10)), b(h.allow(11));
  h.moveTo(kX + 300, kY + 80);  // B
  EXPECT_EQ(1, b.hoverBegins.load());
  h.moveTo(kX + 330, kY + 80);  // the strip keeps B
  EXPECT_EQ(0, b.hoverEnds.load());
  h.moveTo(kX + 280, kY + 30);  // A sharp
  EXPECT_EQ(1, b.hoverEnds.load());
  EXPECT_EQ(1, a.hoverBegins.load());
  h.moveTo(kX + 300, kY + 80);
  EXPECT_EQ(1, a.hoverEnds.load());
  EXPECT_EQ(2, b.hoverBegins.load());
  h.moveTo(kX + 500, kY + 300);  // out of the element
  EXPECT_EQ(2, b.hoverEnds.load());
  EXPECT_EQ(0, a.changes.load() + b.changes.load());
}

// Tune mode shortens black keys from 68 to 52 and raises the lights: black ones by 16 pixels,
// white ones by 21.
TEST_F(KeyboardTest, KeyAndLightBoxesAtScaleOne) {
  Keyboard* k = add();
  const struct Row {
    Box key, keyTune, led, ledTune;
  } rows[12] = {
      {{0, 0, 45, 109}, {0, 0, 45, 109}, {15, 95, 30, 100}, {15, 74, 30, 79}},
      {{30, 0, 57, 68}, {30, 0, 57, 52}, {36, 54, 50, 59}, {36, 38, 50, 43}},
      {{46, 0, 91, 109}, {46, 0, 91, 109}, {61, 95, 76, 100}, {61, 74, 76, 79}},
      {{80, 0, 107, 68}, {80, 0, 107, 52}, {86, 54, 100, 59}, {86, 38, 100, 43}},
      {{92, 0, 137, 109}, {92, 0, 137, 109}, {107, 95, 122, 100}, {107, 74, 122, 79}},
      {{138, 0, 183, 109}, {138, 0, 183, 109}, {153, 95, 168, 100}, {153, 74, 168, 79}},
      {{168, 0, 195, 68}, {168, 0, 195, 52}, {174, 54, 188, 59}, {174, 38, 188, 43}},
      {{184, 0, 229, 109}, {184, 0, 229, 109}, {199, 95, 214, 100}, {199, 74, 214, 79}},
      {{216, 0, 243, 68}, {216, 0, 243, 52}, {222, 54, 236, 59}, {222, 38, 236, 43}},
      {{230, 0, 275, 109}, {230, 0, 275, 109}, {245, 95, 260, 100}, {245, 74, 260, 79}},
      {{264, 0, 291, 68}, {264, 0, 291, 52}, {270, 54, 284, 59}, {270, 38, 284, 43}},
      {{276, 0, 322, 109}, {276, 0, 322, 109}, {291, 95, 307, 100}, {291, 74, 307, 79}},
  };
  for (int key = 0; key < 12; ++key) {
    SCOPED_TRACE(key);
    EXPECT_EQ(rows[key].key, k->getKeyPosition(key, false));
    EXPECT_EQ(rows[key].keyTune, k->getKeyPosition(key, true));
    EXPECT_EQ(rows[key].led, k->getLedPosition(key, false));
    EXPECT_EQ(rows[key].ledTune, k->getLedPosition(key, true));
  }
}

// B's box at 1.0, 276..322, doubles to 552..644, and its light 291..307 x 95..100 to 582..614 x
// 190..200; pixel 643 is still B and 644 is not.
TEST_F(KeyboardTest, AtScaleTwoTheBoxesDoubleWithTheirRounding) {
  Keyboard* k = add(2.0f);
  EXPECT_EQ(686, k->layoutWidth);
  EXPECT_EQ(218, k->layoutHeight);
  EXPECT_EQ((Box{552, 0, 644, 218}), k->getKeyPosition(11, false));
  EXPECT_EQ((Box{582, 190, 614, 200}), k->getLedPosition(11, false));
  EXPECT_EQ(11, k->keyAt(643, 100, false));
  EXPECT_EQ(-1, k->keyAt(644, 100, false));
}

// Each key's colour, depth and light in the three maps, with correction on and off and with a
// highlighted key.
TEST_F(KeyboardTest, DrawsKeysAndLightsInTheThreeMaps) {
  Keyboard* k = add();
  h.setAllowPattern("101010000000");  // C, D, E allowed; C sharp, D sharp, F not
  settleLights();
  h.writeMaps("keyboard", Box{kX - 4, kY - 4, kX + 347, kY + 113}, 2);
  struct Probe {
    const char* what;
    int key;
    uint8_t grey;
    uint16_t depthMin, depthMax;  // at the key's bottom row, above its light
    RGBA light;
  };
  const RGBA litOn{170, 230, 230, 90}, unlitOn{224, 137, 144, 40};
  const Probe probes[] = {
      {"allowed white", 0, 255, 0, 600, litOn},
      {"forbidden white", 5, 255, 20000, 20500, unlitOn},
      {"forbidden black", 1, 45, 48000, 50000, unlitOn},
  };
  // Colour and material are read two rows below the key's top at its centre. Every key's top row
  // is at depth 40000, while its bottom row shows how far the key has moved.
  auto check = [&](const Probe& p, RGBA light, uint8_t emission) {
    SCOPED_TRACE(p.what);
    const Box key = k->getKeyPosition(p.key, false);
    const Box led = k->getLedPosition(p.key, false);
    const int cx = kX + (key.minX + key.maxX) / 2;
    const RGBA d = h.diffuse(cx, kY + key.minY + 2);
    EXPECT_EQ(p.grey, d.r);
    EXPECT_EQ(p.grey, d.g);
    EXPECT_EQ(emission, d.a);
    EXPECT_EQ(40000, h.depth(cx, kY + key.minY));
    const uint16_t front = h.depth(cx, kY + key.maxY - 1);
    EXPECT_GE(front, p.depthMin);
    EXPECT_LE(front, p.depthMax);
    const RGBA m = h.material(cx, kY + key.minY + 2);
    EXPECT_EQ((RGBA{255, 255, 128, 255}), m);
    const int lx = kX + (led.minX + led.maxX) / 2, ly = kY + led.minY + 1;
    EXPECT_EQ(light, h.diffuse(lx, ly));
    // The light stands 2000 above the key's front.
    const int base = vokrin::Keyboard::isBlackKey(p.key) ? 50000 : 20000;
    // At rest an allowed white key with animation 1 gives 20000 - 20000 + 2000 = 2000, a forbidden
    // white key 22000 and a forbidden black key 52000.
    EXPECT_EQ(base - int(20000 * k->keyAnimation[p.key]) + 2000, h.depth(lx, ly));
  };
  for (const Probe& p : probes) check(p, p.light, 0);
  // A highlighted black key is lighter and glows; a highlighted white key glows.
  h.allow(1)->beginParamHover();
  h.settle();
  {
    const Box key = k->getKeyPosition(1, false);
    const RGBA d = h.diffuse(kX + key.minX + 5, kY + 5);
    EXPECT_EQ(70, d.r);
    EXPECT_EQ(30, d.a);
  }
  h.allow(1)->endParamHover();
  h.allow(0)->beginParamHover();
  h.settle();
  // x 20 lies only on C, x 40 on C sharp, whose glow ended with its hover.
  EXPECT_EQ(30, h.diffuse(kX + 20, kY + 5).a);
  EXPECT_EQ(0, h.diffuse(kX + 40, kY + 5).a);  // C sharp no longer
  h.allow(0)->endParamHover();
  // Correction off: the lights turn grey.
  h.boolParam(kCorrection)->setFromHost(0.0);
  h.settle();
  check(probes[0], RGBA{200, 200, 200, 0}, 0);
  check(probes[1], RGBA{100, 100, 100, 0}, 0);
}

TEST_F(KeyboardTest, LightsFollowTheirParametersWithTheAnimation) {
  Keyboard* k = add();
  h.setAllowPattern("000000000000");
  settleLights();
  h.allow(4)->setFromHost(1.0);
  // After one step key 4 has moved from 0 to about 0.632, while key 3, whose parameter is
  // unchanged, stays at 0.
  h.animate(0.05);  // e = 1 - exp(-1)
  EXPECT_NEAR(1.0 - std::exp(-1.0), k->keyAnimation[4], 1e-6);
  EXPECT_EQ(0.0f, k->keyAnimation[3]);
  settleLights();
  EXPECT_GT(k->keyAnimation[4], 0.999f);
  // Settled: no more redraws.
  h.animate(0.05);
  EXPECT_TRUE(h.frame().empty());
}

// Passes when the run ends without fault; no values are checked. The host thread writes 0 to the
// twelve keys in turn, then 1, then 0 again, and every seventh write also opens and closes a
// hover. Meanwhile the main thread animates, sweeps the mouse along y 50 and draws.
TEST(KeyboardConcurrency, HostAutomationOfTheAllowParametersWhileItAnimatesAndDraws) {
  EditorHarness h;
  Parameter* allows[12];
  Parameter* bends[12];
  for (int i = 0; i < 12; ++i) {
    allows[i] = h.parameter(kAllowC + i);
    bends[i] = h.parameter(kBendC + i);
  }
  h.add<Keyboard>(Box{kX, kY, kX + 343, kY + 109}, allows, bends, h.parameter(kTuneKeyboard), h.parameter(kCorrection));
  std::atomic<bool> stop{false};
  std::thread host([&] {
    for (int n = 0; !stop.load(); ++n) {
      h.allow(n % 12)->setFromHost((n / 12) % 2 ? 1.0 : 0.0);
      if (n % 7 == 0) {
        h.allow(n % 12)->beginParamHover();
        h.allow(n % 12)->endParamHover();
      }
    }
  });
  for (int i = 0; i < 200; ++i) {
    h.animate(1.0 / 60);
    h.moveTo(kX + (i * 13) % 343, kY + 50);
    h.frame();
  }
  // The thread holds the harness by reference, so it must stop and be joined before the harness
  // goes out of scope.
  stop.store(true);
  host.join();
}

}  // namespace
}  // namespace vokrintest
