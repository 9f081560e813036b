// The Win32 editor window under Wine and an X server: a recording listener in the windows a host
// gives an editor (windows/editorhost.h), real input through xdotool and screenshots of what the
// window shows. Screenshots stay in the test's folder (win32window-*.png).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "support/fpstate.h"
#include "windows/editorhost.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/window/win32window.h"
#include "zorbel/window/win32windowlogic.h"

namespace zorbel {
namespace {

using zbhost::EditorHost;
using zbhost::pumpMessages;
using zbhost::pumpMessagesUntil;

// One tag per listener callback, so the tests can count calls and find the latest one of a kind
// without caring about the other fields.
enum class Call {
  Click,
  Release,
  Wheel,
  Move,
  KeyDown,
  KeyUp,
  Draw,
  Resized,
  Recompute,
  DirtyQuery,
  CaptureCancelled,
  Exited,
  Animate,
  Cursor
};

// One record per listener callback: each callback fills only the fields it receives and the rest
// keep their defaults. Resized stores the new width in x and the height in y.
struct Event {
  Call call;
  int x = 0, y = 0, dx = 0, dy = 0;
  MouseButton button = MouseButton::Left;
  bool doubleClick = false;
  MouseState state;
  Key key = Key::Other;
  WindowPixelFormat format = WindowPixelFormat::RGBA8;
  double dt = 0.0, time = 0.0;
  // The floating-point state the window gave the listener.
  uint32_t mxcsr = 0;
  uint16_t x87 = 0;
};

// A pixel of the window's buffer, in its blue, green, red, alpha byte order.
RGBA bgra(uint8_t red, uint8_t green, uint8_t blue) { return RGBA{blue, green, red, 255}; }

// The buffer's pattern: green follows the row and blue the column, so a pixel shows where it came
// from; red tells the two generations of the picture apart.
RGBA patternPixel(int x, int y, uint8_t red) { return bgra(red, uint8_t(y), uint8_t(x)); }

// Records every callback in arrival order and owns the pixel buffer it hands to the window. The
// window reads that buffer through the ImageRef returned by onResized, so `pixels` is only
// reallocated inside onResized, which returns the new reference at the same time.
class RecordingListener : public IWindowListener {
 public:
  std::vector<Event> events;
  std::vector<RGBA> pixels;
  int width = 0, height = 0;
  // The first generation of the pattern; wrongPixels expects 0x40 outside a repainted box and 0xC0
  // inside it.
  uint8_t patternRed = 0x40;
  // When set, onResized returns an empty ImageRef and leaves width, height and pixels as they
  // were, so the window has nothing to copy from.
  bool giveNoPixels = false;
  Box pendingDirty{};  // reported by the next recomputeDirtyAreas
  // The box that getDirtyRectangle reports. onDraw empties it, so a reported box is drawn once and
  // not again on later ticks.
  Box dirty{};
  // 15 + ('x' - 'a') = 15 + 23 = 38, the code the key test expects for x. The key handlers return
  // false for this key alone, which lets the window pass it on.
  Key unhandledKey = Key(15 + ('x' - 'a'));

  // Rewrites the whole buffer in place without telling the window, so only areas later reported as
  // dirty may show the new generation. Storing `red` also makes a later resize refill with this
  // generation.
  void fill(uint8_t red) {
    patternRed = red;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) pixels[size_t(y) * size_t(width) + size_t(x)] = patternPixel(x, y, red);
  }
  // Counts over every event recorded since the last clear.
  int count(Call call) const {
    int n = 0;
    for (const Event& e : events) n += e.call == call;
    return n;
  }
  // Searches from the end and returns nullptr when no such call was recorded. The pointer goes
  // stale after the next record or clear.
  const Event* last(Call call) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->call == call) return &*it;
    return nullptr;
  }

  // Returning true reports the press as handled; the release and wheel handlers below do the same.
  bool onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override {
    Event& e = record(Call::Click);
    e.x = x, e.y = y, e.button = button, e.doubleClick = isDoubleClick, e.state = state;
    return true;
  }
  bool onMouseRelease(int x, int y, MouseButton button, MouseState state) override {
    Event& e = record(Call::Release);
    e.x = x, e.y = y, e.button = button, e.state = state;
    return true;
  }
  bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state) override {
    Event& e = record(Call::Wheel);
    e.x = x, e.y = y, e.dx = wheelDeltaX, e.dy = wheelDeltaY, e.state = state;
    return true;
  }
  void onMouseMove(int x, int y, int dx, int dy, MouseState state) override {
    Event& e = record(Call::Move);
    e.x = x, e.y = y, e.dx = dx, e.dy = dy, e.state = state;
  }
  // Only unhandledKey returns false; KeyUp follows the same rule, so both halves of that key go on
  // to the host.
  bool onKeyDown(Key key) override {
    record(Call::KeyDown).key = key;
    return key != unhandledKey;
  }
  bool onKeyUp(Key key) override {
    record(Call::KeyUp).key = key;
    return key != unhandledKey;
  }
  // Clearing `dirty` means the next getDirtyRectangle returns an empty box until
  // recomputeDirtyAreas takes in a new pending one.
  void onDraw(WindowPixelFormat format) override {
    record(Call::Draw).format = format;
    dirty = Box{};
  }
  // Each accepted size gets a freshly zeroed buffer refilled with the current generation, so a
  // resize never brings back an older colour.
  ImageRef<RGBA> onResized(int w, int h) override {
    Event& e = record(Call::Resized);
    e.x = w, e.y = h;
    if (giveNoPixels) return ImageRef<RGBA>{};
    width = w;
    height = h;
    pixels.assign(size_t(w) * size_t(h), RGBA{});
    fill(patternRed);
    return ImageRef<RGBA>{w, h, int64_t(w) * 4, pixels.data()};
  }
  // Moves a pending box into `dirty` once and then empties it, so a box set by a test is taken in
  // on exactly one tick. An empty pending box leaves a box that has not been drawn yet in place.
  void recomputeDirtyAreas() override {
    record(Call::Recompute);
    if (pendingDirty != Box{}) dirty = pendingDirty;
    pendingDirty = Box{};
  }
  Box getDirtyRectangle() override {
    record(Call::DirtyQuery);
    return dirty;
  }
  void onMouseCaptureCancelled() override { record(Call::CaptureCancelled); }
  void onMouseExitedWindow() override { record(Call::Exited); }
  void onAnimate(double dt, double time) override {
    Event& e = record(Call::Animate);
    e.dt = dt, e.time = time;
  }
  // AnimationTicksWithConsistentTimes expects this never to be called.
  MouseCursor getMouseCursor() override {
    record(Call::Cursor);
    return MouseCursor::Pointer;
  }

 private:
  // Reads the floating-point control state at the moment the callback runs, so the float-state
  // test can compare it with the guard's values. The returned reference is valid only until the
  // next push_back.
  Event& record(Call call) {
    Event e{call};
    e.mxcsr = getMXCSR();
    e.x87 = getFPUControlState();
    events.push_back(e);
    return events.back();
  }
};

class Win32WindowTest : public testing::Test {
 protected:
  static constexpr int kWidth = 300, kHeight = 200;

  // An ASSERT failing in SetUp skips the test body, so tests without an X server stop here instead
  // of failing on window calls.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display != nullptr && *display != 0)
        << "these tests need an X server (DISPLAY), as test-windows.sh gives";
    ASSERT_TRUE(host.open(640, 480, 20, 20, 400, 300));
  }
  // The editor is destroyed before the host's windows it is a child of. The final pump drains
  // messages left over from the destruction.
  void TearDown() override {
    window.reset();
    host.close();
    pumpMessages(30);
  }

  // Every editor is a child of the host's editor parent and reports to the fixture's listener; a
  // new call replaces and destroys the previous window.
  void openEditor(int width = kWidth, int height = kHeight) {
    window.reset(createObject<Win32Window>(host.editorParent(), &listener, width, height));
  }
  // Read again on every call, because systemHandle becomes null once the window is gone.
  HWND editor() const { return static_cast<HWND>(window->systemHandle()); }

  // Waits until the window has painted once and the X server shows it.
  void settle() {
    EXPECT_TRUE(pumpMessagesUntil([&] { return listener.count(Call::Draw) > 0; }, 3000)) << "no first paint";
    pumpMessages(150);
  }

  EditorHost host;
  RecordingListener listener;
  Owned<Win32Window> window;
};

// Creating the window calls onResized once with its creation size. After that, only a size that
// differs from the last one brings another call.
TEST_F(Win32WindowTest, ResizedOncePerNewSize) {
  openEditor();
  ASSERT_EQ(listener.count(Call::Resized), 1);
  EXPECT_EQ(listener.last(Call::Resized)->x, kWidth);
  EXPECT_EQ(listener.last(Call::Resized)->y, kHeight);
  pumpMessages(50);

  struct Step {
    const char* what;
    int width, height;
    int newCalls;
  };
  // "back to the first size" expects a call because the comparison is against the last size,
  // 320x250, not against the creation size.
  const Step steps[] = {
      {"the same size", kWidth, kHeight, 0},
      {"a new size", 320, 240, 1},
      {"that size again", 320, 240, 0},
      {"a new height alone", 320, 250, 1},
      {"back to the first size", kWidth, kHeight, 1},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = listener.count(Call::Resized);
    // SWP_NOMOVE makes the 0, 0 position arguments ignored; only the size is applied.
    SetWindowPos(editor(), nullptr, 0, 0, step.width, step.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // A size or show message for an unchanged size changes nothing either.
    SendMessageW(editor(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(step.width, step.height));
    SendMessageW(editor(), WM_SHOWWINDOW, TRUE, 0);
    pumpMessages(30);
    // The size and show messages sent after SetWindowPos may add no calls of their own.
    EXPECT_EQ(listener.count(Call::Resized) - before, step.newCalls);
    EXPECT_EQ(listener.last(Call::Resized)->x, step.width);
    EXPECT_EQ(listener.last(Call::Resized)->y, step.height);
  }
}

TEST_F(Win32WindowTest, AnimationTicksWithConsistentTimes) {
  openEditor();
  // No messages were pumped between creation and this clear, so no tick has run yet and the first
  // recorded tick is the window's first.
  listener.events.clear();
  pumpMessages(700);
  std::vector<Event> ticks;
  for (const Event& e : listener.events)
    if (e.call == Call::Animate) ticks.push_back(e);
  // 15 ms ticks: about 46 in 700 ms; a loaded machine delays some, and the system catches up
  // with a late tick by sending the next one sooner.
  ASSERT_GE(ticks.size(), 10u);
  // The upper bound catches ticks sent faster than the interval; about 46 are expected.
  EXPECT_LE(ticks.size(), 60u);
  // The first tick counts from the window's creation, like the time.
  EXPECT_EQ(ticks[0].dt, ticks[0].time);
  for (size_t i = 1; i < ticks.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "tick " << i);
    EXPECT_GE(ticks[i].dt, 0.0);
    EXPECT_LT(ticks[i].dt, 0.5);
    // A tick's time is the previous tick's time plus its dt, within 1e-9.
    EXPECT_NEAR(ticks[i].time - ticks[i - 1].time, ticks[i].dt, 1e-9);
  }
  // The average interval over the ticks, for example 0.675 s over 46 ticks gives 0.675 / 45 =
  // 0.015 s.
  const double mean = (ticks.back().time - ticks.front().time) / double(ticks.size() - 1);
  EXPECT_GE(mean, 0.010);
  EXPECT_LE(mean, 0.070);
  // Every tick also recomputes the dirty areas and asks for their box.
  EXPECT_GE(listener.count(Call::Recompute), int(ticks.size()) - 1);
  EXPECT_GE(listener.count(Call::DirtyQuery), int(ticks.size()) - 1);
  EXPECT_EQ(listener.count(Call::Cursor), 0) << "the window shows the arrow and never asks for a cursor";
}

// Checks the editor's area of a screenshot against the two generations of the pattern: the new
// one inside `repainted`, the old one elsewhere. Returns the number of wrong pixels.
int wrongPixels(const zbhost::Screenshot& shot, POINT origin, int width, int height, const Box& repainted) {
  // Samples every third pixel in each direction: for 300x200 that is 100 columns by 67 rows, 6700
  // checks.
  int wrong = 0;
  for (int y = 0; y < height; y += 3) {
    for (int x = 0; x < width; x += 3) {
      // maxX and maxY are exclusive: with repainted {40, 30, 140, 90}, column 139 is inside and
      // column 140 is outside.
      const bool inside = x >= repainted.minX && x < repainted.maxX && y >= repainted.minY && y < repainted.maxY;
      const RGBA p = patternPixel(x, y, inside ? 0xC0 : 0x40);
      // Packs the expected pixel's b, g and r fields into one 24-bit value, the same form as
      // Screenshot::pixel and the 0x606060 grey below.
      const uint32_t expected = uint32_t(p.b) << 16 | uint32_t(p.g) << 8 | p.r;
      const uint32_t seen = shot.pixel(origin.x + x, origin.y + y);
      if (seen != expected) {
        // Only the first five mismatches are printed, to keep the log short when a whole area is
        // wrong.
        if (wrong < 5) std::printf("pixel %d,%d is %06x, not %06x\n", x, y, unsigned(seen), unsigned(expected));
        ++wrong;
      }
    }
  }
  return wrong;
}

TEST_F(Win32WindowTest, DirtyBoxRepaintsThatRectangleFromTheRightRows) {
  openEditor();
  settle();

  // A zero-width box (and a zero-height one) is nothing to repaint.
  for (const Box& box : {Box{10, 10, 10, 60}, Box{10, 10, 60, 10}}) {
    listener.events.clear();
    listener.pendingDirty = box;
    // 150 ms is long enough for animation ticks (checked next), yet no draw may follow from an
    // empty box.
    pumpMessages(150);
    EXPECT_GT(listener.count(Call::Animate), 0);
    EXPECT_EQ(listener.count(Call::Draw), 0);
  }

  // The whole buffer changes, but only this box is reported: only it may show the change.
  const Box repainted{40, 30, 140, 90};
  // The new generation fills the whole buffer; the pending box is set only after the events are
  // cleared, and it is the only thing that tells the window to repaint.
  listener.fill(0xC0);
  listener.events.clear();
  listener.pendingDirty = repainted;
  // Waits for the draw that the box brings, then pumps 150 ms more so the X server shows the
  // result before the screenshot.
  ASSERT_TRUE(pumpMessagesUntil([&] { return listener.count(Call::Draw) > 0; }, 3000));
  pumpMessages(150);
  for (const Event& e : listener.events) {
    if (e.call == Call::Draw) {
      EXPECT_EQ(int(e.format), 0);
    }
  }

  zbhost::Screenshot shot;
  // The screenshot is also saved as a PNG in the test's folder for inspection.
  ASSERT_TRUE(zbhost::takeScreenshot("win32window-dirty-box.png", &shot));
  // The editor's client origin in screen coordinates; every pixel check offsets from it.
  const POINT origin = EditorHost::screenPoint(editor(), 0, 0);
  EXPECT_EQ(wrongPixels(shot, origin, kWidth, kHeight, repainted), 0);
  // Around the editor: the parent's grey.
  EXPECT_EQ(shot.pixel(origin.x + kWidth + 5, origin.y + 5), 0x606060u);
}

TEST_F(Win32WindowTest, PaintWithoutPixelsDrawsAndValidates) {
  // Set before the window exists, so the very first resize at creation already gets no pixels.
  listener.giveNoPixels = true;
  openEditor();
  pumpMessages(50);
  listener.events.clear();
  InvalidateRect(editor(), nullptr, FALSE);
  UpdateWindow(editor());
  // UpdateWindow sends the paint at once, so the draw is counted without pumping.
  EXPECT_EQ(listener.count(Call::Draw), 1);
  EXPECT_FALSE(GetUpdateRect(editor(), nullptr, FALSE)) << "the paint must still end, validating the area";
}

// One step of real input: the xdotool arguments and the calls it must bring.
struct InputStep {
  const char* what;
  std::string xdotool;
  Call until;  // the step is over once this call arrived
};

// Every pointer position below is an editor client coordinate turned into a screen point for
// xdotool.
TEST_F(Win32WindowTest, XdotoolMouseInputMapsToListenerCalls) {
  openEditor();
  settle();
  // Clearing first makes count and last see only this step. After the awaited call arrives, 30 ms
  // more lets any trailing calls in.
  auto run = [&](const InputStep& step) {
    listener.events.clear();
    EXPECT_TRUE(EditorHost::xdotool(step.xdotool)) << step.what;
    EXPECT_TRUE(pumpMessagesUntil([&] { return listener.count(step.until) > 0; }, 3000))
        << step.what << ": no call arrived";
    pumpMessages(30);
  };
  // Builds an absolute xdotool mousemove to the screen point under client point (x, y) of the
  // editor.
  auto at = [&](int x, int y) {
    const POINT p = EditorHost::screenPoint(editor(), x, y);
    return "mousemove " + std::to_string(p.x) + " " + std::to_string(p.y);
  };

  run({"move", at(50, 40), Call::Move});
  const Event* move = listener.last(Call::Move);
  ASSERT_NE(move, nullptr);
  EXPECT_EQ(move->x, 50);
  EXPECT_EQ(move->y, 40);

  run({"move again", at(62, 45), Call::Move});
  move = listener.last(Call::Move);
  EXPECT_EQ(move->x, 62);
  EXPECT_EQ(move->y, 45);
  // The deltas are against the previous move: 62 - 50 = 12 and 45 - 40 = 5.
  EXPECT_EQ(move->dx, 12);
  EXPECT_EQ(move->dy, 5);
  EXPECT_FALSE(move->state.leftButtonIsDown);

  struct ClickCase {
    const char* what;
    std::string xdotool;
    MouseButton button;
    bool MouseState::*held;  // the button's flag, set while it is down
    // nullptr when no modifier is held; the check below then expects shift, ctrl and alt all
    // false.
    bool MouseState::*modifier;
  };
  // All clicks happen where the pointer was left, at (62, 45). xdotool buttons 8 and 9 are
  // expected to arrive as X1 and X2.
  const ClickCase clicks[] = {
      {"left", "click 1", MouseButton::Left, &MouseState::leftButtonIsDown, nullptr},
      {"right", "click 3", MouseButton::Right, &MouseState::rightButtonIsDown, nullptr},
      {"middle", "click 2", MouseButton::Middle, &MouseState::middleButtonIsDown, nullptr},
      {"first extra", "click 8", MouseButton::X1, &MouseState::x1ButtonIsDown, nullptr},
      {"second extra", "click 9", MouseButton::X2, &MouseState::x2ButtonIsDown, nullptr},
      {"right with shift", "keydown shift click 3 keyup shift", MouseButton::Right, &MouseState::rightButtonIsDown,
       &MouseState::shiftPressed},
      {"middle with control", "keydown ctrl click 2 keyup ctrl", MouseButton::Middle, &MouseState::middleButtonIsDown,
       &MouseState::ctrlPressed},
      // Alt let go alone puts the host's window into its menu mode (a modal loop), which Escape ends.
      {"right with alt", "keydown alt click 3 keyup alt key Escape", MouseButton::Right, &MouseState::rightButtonIsDown,
       &MouseState::altPressed},
  };
  for (const ClickCase& c : clicks) {
    SCOPED_TRACE(c.what);
    run({c.what, c.xdotool, Call::Release});
    const Event* click = listener.last(Call::Click);
    const Event* release = listener.last(Call::Release);
    ASSERT_NE(click, nullptr);
    ASSERT_NE(release, nullptr);
    // Exactly one click per step, since run cleared the events first.
    EXPECT_EQ(listener.count(Call::Click), 1);
    EXPECT_EQ(int(click->button), int(c.button));
    EXPECT_EQ(int(release->button), int(c.button));
    EXPECT_FALSE(click->doubleClick);
    EXPECT_EQ(click->x, 62);
    EXPECT_EQ(click->y, 45);
    EXPECT_EQ(release->x, 62);
    EXPECT_EQ(release->y, 45);
    // The pressed button's own flag is set in the click's state and cleared in the release's
    // state.
    EXPECT_TRUE(click->state.*c.held);
    EXPECT_FALSE(release->state.*c.held);
    for (bool MouseState::*modifier : {&MouseState::shiftPressed, &MouseState::ctrlPressed, &MouseState::altPressed}) {
      // Comparing member pointers makes exactly the case's own modifier expected true and the
      // other two false.
      EXPECT_EQ(click->state.*modifier, modifier == c.modifier);
    }
    // Capture taken on the press is given back on the release.
    EXPECT_EQ(listener.count(Call::CaptureCancelled), 1);
  }

  // Wheel steps at the pointer's position.
  for (auto [button, steps] : {std::pair{4, 1}, std::pair{5, -1}}) {
    SCOPED_TRACE(testing::Message() << "wheel button " << button);
    run({"wheel", "click " + std::to_string(button), Call::Wheel});
    const Event* wheel = listener.last(Call::Wheel);
    EXPECT_EQ(wheel->x, 62);
    EXPECT_EQ(wheel->y, 45);
    EXPECT_EQ(wheel->dx, 0);
    EXPECT_EQ(wheel->dy, steps);
  }

  // A second press in the double-click time is a double click; a press elsewhere is not.
  run({"double click", at(100, 80) + " click --repeat 2 --delay 80 1", Call::Release});
  pumpMessagesUntil([&] { return listener.count(Call::Release) >= 2; }, 3000);
  std::vector<bool> doubleClicks;
  for (const Event& e : listener.events)
    if (e.call == Call::Click) doubleClicks.push_back(e.doubleClick);
  // The first press is a plain click and only the second one is flagged as a double click.
  EXPECT_EQ(doubleClicks, (std::vector<bool>{false, true}));
  EXPECT_TRUE(listener.last(Call::Click)->doubleClick);
  EXPECT_EQ(listener.last(Call::Click)->x, 100);
  EXPECT_EQ(listener.last(Call::Click)->y, 80);

  // Presses report the last move's position, not the one in the message.
  listener.events.clear();
  // The message carries (7, 9), but the listener must see (100, 80), the last position tracked by
  // moves.
  SendMessageW(editor(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(7, 9));
  SendMessageW(editor(), WM_LBUTTONUP, 0, MAKELPARAM(7, 9));
  ASSERT_NE(listener.last(Call::Click), nullptr);
  EXPECT_EQ(listener.last(Call::Click)->x, 100);
  EXPECT_EQ(listener.last(Call::Click)->y, 80);
  EXPECT_EQ(listener.last(Call::Release)->x, 100);

  // Leaving the editor for the parent window.
  run({"leave",
       "mousemove " + std::to_string(EditorHost::screenPoint(host.editorParent(), 390, 290).x) + " " +
           std::to_string(EditorHost::screenPoint(host.editorParent(), 390, 290).y),
       Call::Exited});
  // Leaving brings exactly one exit call.
  EXPECT_EQ(listener.count(Call::Exited), 1);
  // Coming back is tracked again.
  run({"back", at(20, 20), Call::Move});
  run({"leave again", "mousemove 1000 700", Call::Exited});
}

TEST_F(Win32WindowTest, UnhandledKeyReachesTheTopLevelWindow) {
  openEditor();
  settle();
  // Keyboard focus: a click into the editor.
  const POINT p = EditorHost::screenPoint(editor(), 30, 30);
  // A real click gives the editor keyboard focus; sent messages alone would not.
  ASSERT_TRUE(EditorHost::xdotool("mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1"));
  ASSERT_TRUE(pumpMessagesUntil([&] { return listener.count(Call::Release) > 0; }, 3000));
  listener.events.clear();
  host.topLevelKeys.clear();

  ASSERT_TRUE(EditorHost::xdotool("key 5 key x key shift+q"));
  // "key shift+q" presses shift, then q, and releases them in reverse order. Together with 5 and x
  // that makes four downs (5, x, shift, q) and four ups.
  ASSERT_TRUE(pumpMessagesUntil([&] { return listener.count(Call::KeyUp) >= 4; }, 3000));
  pumpMessages(50);
  std::vector<int> down;
  for (const Event& e : listener.events)
    if (e.call == Call::KeyDown) down.push_back(int(e.key));
  // 5 -> 10, x -> 38 (not handled), shift -> 71, shifted q -> 57.
  EXPECT_EQ(down, (std::vector<int>{10, 38, 71, 57}));

  // Only the unhandled x reached the host, going down and coming up.
  std::vector<std::pair<UINT, WPARAM>> received;
  // topLevelKeys holds the key messages the host's top-level window received; it was cleared after
  // the focus click.
  for (const zbhost::ReceivedKey& key : host.topLevelKeys) received.emplace_back(key.message, key.virtualKey);
  // Only x, whose handlers returned false, reaches the host; the handled keys stop at the editor.
  EXPECT_EQ(received, (std::vector<std::pair<UINT, WPARAM>>{{WM_KEYDOWN, 'X'}, {WM_KEYUP, 'X'}}));
}

// Each window registers its own class with a unique name of fixed length and the zorbel_ prefix.
// Destroying the window unregisters that class.
TEST_F(Win32WindowTest, TwoWindowsTwoClassesGoneAfterDestruction) {
  openEditor();
  RecordingListener second;
  Owned<Win32Window> other(createObject<Win32Window>(host.editorParent(), &second, 50, 50));
  std::wstring names[2];
  for (int i = 0; i < 2; ++i) {
    HWND handle = static_cast<HWND>((i == 0 ? window : other)->systemHandle());
    wchar_t name[256] = {};
    ASSERT_GT(GetClassNameW(handle, name, 256), 0);
    names[i] = name;
    EXPECT_EQ(names[i], (i == 0 ? window : other)->windowClassName());
    EXPECT_EQ(names[i].size(), kWindowClassNameLength);
    EXPECT_EQ(names[i].rfind(L"zorbel_", 0), 0u);
  }
  EXPECT_NE(names[0], names[1]);
  // Exactly these two editors carry the prefix; SetUp opens no zorbel_ windows of its own.
  EXPECT_EQ(zbhost::windowsOfClassPrefix(L"zorbel_").size(), 2u);

  window.reset();
  other.reset();
  EXPECT_TRUE(zbhost::windowsOfClassPrefix(L"zorbel_").empty());
  WNDCLASSW unused;
  // GetClassInfoW failing shows that the class is no longer registered with the module.
  for (const std::wstring& name : names) EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), name.c_str(), &unused));
}

TEST_F(Win32WindowTest, AParentHandleThatIsNoWindowGetsNoWindow) {
  // This local listener shadows the fixture's; the fixture's window is never opened in this test.
  RecordingListener listener;
  for (uintptr_t handle : {uintptr_t(0x10010), uintptr_t(0xDEAD0000)}) {
    SCOPED_TRACE(handle);
    // A handle that is not a window makes creation return nullptr and leave no zorbel_ window
    // behind, as the check after the loop shows.
    EXPECT_EQ(createPlatformWindow(WindowUsage::Embedded, reinterpret_cast<void*>(handle), &listener, 80, 60), nullptr);
  }
  EXPECT_TRUE(zbhost::windowsOfClassPrefix(L"zorbel_").empty());
}

TEST_F(Win32WindowTest, RequestResizeGrowsParentAndGrandparentBySameChange) {
  openEditor();
  pumpMessages(30);
  HWND top = host.topLevel(), parent = host.editorParent();
  const SIZE topBefore = EditorHost::clientSize(top), parentBefore = EditorHost::clientSize(parent);

  // With the flag set, the editor grows by (40, 30), and the parent and the framed top-level
  // window grow by the same amounts.
  ASSERT_TRUE(window->requestResize(kWidth + 40, kHeight + 30, true));
  pumpMessages(30);
  SIZE size = EditorHost::clientSize(editor());
  EXPECT_EQ(size.cx, kWidth + 40);
  EXPECT_EQ(size.cy, kHeight + 30);
  EXPECT_EQ(listener.last(Call::Resized)->x, kWidth + 40);
  size = EditorHost::clientSize(parent);
  EXPECT_EQ(size.cx, parentBefore.cx + 40);
  EXPECT_EQ(size.cy, parentBefore.cy + 30);
  // The framed top-level window too: its client area grows by the change.
  size = EditorHost::clientSize(top);
  EXPECT_EQ(size.cx, topBefore.cx + 40);
  EXPECT_EQ(size.cy, topBefore.cy + 30);

  // Without the flag only the editor changes.
  ASSERT_TRUE(window->requestResize(kWidth - 20, kHeight - 10, false));
  pumpMessages(30);
  size = EditorHost::clientSize(editor());
  EXPECT_EQ(size.cx, kWidth - 20);
  EXPECT_EQ(size.cy, kHeight - 10);
  size = EditorHost::clientSize(parent);
  EXPECT_EQ(size.cx, parentBefore.cx + 40);
  size = EditorHost::clientSize(top);
  EXPECT_EQ(size.cy, topBefore.cy + 30);
}

// Each message is sent between creating a zbtest::OddCallerFPState and calling expectRestored on
// it, while the listener records the state it sees inside the callbacks.
TEST_F(Win32WindowTest, MessagesLeaveTheCallersFloatingPointState) {
  openEditor();
  settle();
  listener.events.clear();
  HWND handle = editor();
  const POINT screen = EditorHost::screenPoint(handle, 10, 10);
  struct Sent {
    const char* what;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // The 144 timer is labelled the animation timer and 7 another timer. The wheel and hit-test
  // entries carry screen coordinates, the mouse entries client coordinates.
  const Sent messages[] = {
      {"size", WM_SIZE, SIZE_RESTORED, MAKELPARAM(kWidth, kHeight)},
      {"show", WM_SHOWWINDOW, TRUE, 0},
      {"focus", WM_SETFOCUS, 0, 0},
      {"erase", WM_ERASEBKGND, 0, 0},
      {"animation timer", WM_TIMER, 144, 0},
      {"other timer", WM_TIMER, 7, 0},
      {"mouse move", WM_MOUSEMOVE, 0, MAKELPARAM(10, 10)},
      {"left down", WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10)},
      {"left up", WM_LBUTTONUP, 0, MAKELPARAM(10, 10)},
      {"extra double click", WM_XBUTTONDBLCLK, MAKEWPARAM(MK_XBUTTON2, 2), MAKELPARAM(10, 10)},
      {"extra up", WM_XBUTTONUP, MAKEWPARAM(0, 2), MAKELPARAM(10, 10)},
      {"wheel", WM_MOUSEWHEEL, MAKEWPARAM(0, 240), MAKELPARAM(screen.x, screen.y)},
      {"handled key", WM_KEYDOWN, '5', 0},
      {"unhandled key, passed to the host", WM_KEYDOWN, 'X', 0},
      {"key up", WM_KEYUP, 'X', 0},
      {"capture changed", WM_CAPTURECHANGED, 0, 0},
      {"mouse leave", WM_MOUSELEAVE, 0, 0},
      {"hit test (default procedure)", WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y)},
  };
  for (const Sent& m : messages) {
    SCOPED_TRACE(m.what);
    zbtest::OddCallerFPState caller;
    SendMessageW(handle, m.message, m.wParam, m.lParam);
    caller.expectRestored();
  }
  {
    SCOPED_TRACE("paint");
    // A pending box makes the paint reach onDraw, so the paint path also runs under the check.
    listener.pendingDirty = Box{0, 0, 20, 20};
    zbtest::OddCallerFPState caller;
    InvalidateRect(handle, nullptr, FALSE);
    UpdateWindow(handle);
    caller.expectRestored();
  }
  {
    SCOPED_TRACE("posted messages through the message loop");
    zbtest::OddCallerFPState caller;
    // Posted messages go through PeekMessage, TranslateMessage and DispatchMessage instead of
    // SendMessage, a second path into the window procedure.
    PostMessageW(handle, WM_TIMER, 144, 0);
    PostMessageW(handle, WM_MOUSEMOVE, 0, MAKELPARAM(12, 12));
    MSG message;
    while (PeekMessageW(&message, handle, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    caller.expectRestored();
  }
  // Every one of these calls must have come at least once across the messages above, so the guard
  // checks below cover each of them.
  for (Call call : {Call::Animate, Call::Draw, Call::Click, Call::Release, Call::Wheel, Call::KeyDown, Call::Move,
                    Call::CaptureCancelled, Call::Exited}) {
    EXPECT_GT(listener.count(call), 0) << "call " << int(call) << " never came";
  }
  // The listener ran inside the guard every time.
  for (const Event& e : listener.events) {
    SCOPED_TRACE(testing::Message() << "call " << int(e.call));
    EXPECT_EQ(e.mxcsr, kGuardMXCSR);
    EXPECT_EQ(e.x87, kGuardX87ControlWord);
  }
  {
    SCOPED_TRACE("close");
    zbtest::OddCallerFPState caller;
    // The close comes last because it destroys the window; systemHandle is null afterwards.
    SendMessageW(handle, WM_CLOSE, 0, 0);
    caller.expectRestored();
  }
  EXPECT_EQ(window->systemHandle(), nullptr);
}

TEST_F(Win32WindowTest, CloseMessageDestroysTheWindowOnce) {
  openEditor();
  const std::wstring name = window->windowClassName();
  // WM_CLOSE destroys the window at once: the handle, the window and its class are all gone
  // without pumping.
  SendMessageW(editor(), WM_CLOSE, 0, 0);
  EXPECT_EQ(window->systemHandle(), nullptr);
  EXPECT_TRUE(zbhost::windowsOfClassPrefix(L"zorbel_").empty());
  WNDCLASSW unused;
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), name.c_str(), &unused));
  // Resize requests on a closed window fail instead of reaching a destroyed handle.
  EXPECT_FALSE(window->requestResize(100, 100, true));
  window->waitEventAndDispatch();  // returns at once
  listener.events.clear();
  pumpMessages(100);
  // Pumping delivers nothing more to the listener once the window is closed.
  EXPECT_TRUE(listener.events.empty());
  window.reset();  // nothing more to destroy
}

TEST_F(Win32WindowTest, HostDestroyingItsWindowFirstLeavesNoWayToTheEditor) {
  openEditor();
  settle();
  HWND old = editor();
  // Destroying the top-level window also destroys the editor, its descendant.
  DestroyWindow(host.topLevel());
  EXPECT_FALSE(IsWindow(old));
  // The wrapper notices that its window is gone and clears its handle.
  EXPECT_EQ(window->systemHandle(), nullptr);
  listener.events.clear();
  pumpMessages(100);
  EXPECT_TRUE(listener.events.empty()) << "a message reached the editor after its window was gone";

  // A new window may get the old handle's value: closing the editor must not destroy it.
  HWND bystander = CreateWindowExW(0, L"STATIC", L"bystander", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
  const std::wstring name = window->windowClassName();
  // Destroying the wrapper must leave the bystander, which may reuse the old handle value, alive,
  // and must still unregister the class.
  window.reset();
  EXPECT_TRUE(IsWindow(bystander));
  DestroyWindow(bystander);
  WNDCLASSW unused;
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), name.c_str(), &unused));
  EXPECT_TRUE(zbhost::windowsOfClassPrefix(L"zorbel_").empty());
}

}  // namespace
}  // namespace zorbel
