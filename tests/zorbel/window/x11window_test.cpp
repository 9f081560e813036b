// The X11 editor window under a private Xvfb, driven by real XTest input (xdotool) and watched
// from the test's own display connection, which plays the host: it owns the parent window, reads
// the child's pixels back and sees the Expose events sent to it.
#include "zorbel/window/x11window.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "support/logginglistener.h"
#include "support/x11.h"
#include "zorbel/core/alloc.h"

namespace zorbel {

void PrintTo(const Box& b, std::ostream* os) {
  *os << "(" << b.minX << ", " << b.minY << ", " << b.maxX << ", " << b.maxY << ")";
}

namespace {

using zbtest::LoggingListener;
using zbtest::TestDisplay;
using zbtest::waitUntil;

TEST(X11Keys, KeysymsBecomeKeys) {
  struct Case {
    uint32_t keysym;
    int key;
  };
  const Case cases[] = {
      {0x20, 0},    {0x30, 5},    {0x39, 14},   {0x41, 41},   {0x5A, 66},   {0x61, 15},   {0x7A, 40},
      {0xFF08, 67}, {0xFF0D, 68}, {0xFF8D, 68}, {0xFF1B, 69}, {0xFF51, 3},  {0xFF52, 1},  {0xFF53, 4},
      {0xFF54, 2},  {0xFFB0, 5},  {0xFFB9, 14}, {0xFFFF, 70}, {0xFFBE, 71}, {0x2F, 71},   {0x3A, 71},
      {0x40, 71},   {0x5B, 71},   {0x60, 71},   {0x7B, 71},   {0xFFAF, 71}, {0xFFBA, 71}, {0xFFE1, 71},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keysym);
    EXPECT_EQ(int(convertKeyFromX11(c.keysym)), c.key);
  }
}

using OwnedWindow = Owned<X11Window>;

void xdotool(const std::vector<std::string>& arguments) {
  ASSERT_TRUE(zbtest::xdotool(arguments)) << "xdotool failed (tools/setup.sh test installs it)";
}

class X11WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start (tools/setup.sh test installs it)";
    host = std::make_unique<TestDisplay>();
    ASSERT_NE(host->display, nullptr);
    parent = host->createParent();
  }

  // A 400 x 300 window at (0, 0) of `in` (the fixture's parent by default), which lies at (0, 0)
  // of the screen: window and screen coordinates are the same.
  OwnedWindow open(LoggingListener& listener, Window in = 0, int width = 400, int height = 300) {
    return OwnedWindow(X11Window::create(WindowUsage::Embedded, reinterpret_cast<void*>(in != 0 ? in : parent),
                                         &listener, width, height));
  }
  // Opens a window and waits for its first whole frame to be drawn.
  OwnedWindow openAndShow(LoggingListener& listener, Window in = 0) {
    OwnedWindow window = open(listener, in);
    EXPECT_NE(window, nullptr);
    EXPECT_TRUE(waitUntil([&] { return listener.count("onDraw") >= 1; }));
    return window;
  }
  Window childOf(const OwnedWindow& window) { return Window(reinterpret_cast<uintptr_t>(window->systemHandle())); }

  // Whether the server comes to hold the listener's buffer in the window: the drawing is done on
  // the window's event thread, and its XPutImage follows onDraw.
  bool showsItsBuffer(Window window, int width, int height, LoggingListener& listener) {
    return waitUntil([&] { return host->readPixels(window, width, height) == listener.bufferPixels(); });
  }

  // The synthetic Expose events the test's connection has seen for `window` since the last call.
  std::vector<Box> sentExposes(Window window) {
    XSync(host->display, False);
    std::vector<Box> result;
    XEvent event;
    while (XCheckTypedWindowEvent(host->display, window, Expose, &event)) {
      const XExposeEvent& e = event.xexpose;
      if (e.send_event) result.push_back(Box{e.x, e.y, e.x + e.width, e.y + e.height});
    }
    return result;
  }

  zbtest::XvfbServer xvfb;
  std::unique_ptr<TestDisplay> host;
  Window parent = 0;
};

// The double-click flags of the left clicks logged, in order.
std::vector<int> doubleClickFlags(LoggingListener& listener) {
  std::vector<int> flags;
  for (const std::string& line : listener.linesStartingWith("onMouseClick ")) {
    int x, y, button, isDouble;
    EXPECT_EQ(std::sscanf(line.c_str(), "onMouseClick %d %d %d %d", &x, &y, &button, &isDouble), 4) << line;
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 100);
    if (button == 0) flags.push_back(isDouble);
  }
  return flags;
}

TEST_F(X11WindowTest, ClicksAndTheDoubleClickRule) {
  struct Case {
    const char* name;
    std::vector<std::string> input;  // after moving the pointer to (150, 100)
    std::vector<int> doubleFlags;    // of the left clicks
  };
  // Each case clicks at once after opening: the first click of a window is never a double click.
  // xdotool waits 0.1 s after each click of its own, so "sleep 0.3" puts the presses 0.4 s apart.
  const Case cases[] = {
      {"0.4 s apart", {"click", "1", "sleep", "0.3", "click", "1"}, {0, 1}},
      {"0.6 s apart", {"click", "1", "sleep", "0.5", "click", "1"}, {0, 0}},
      {"a wheel step 0.35 s before the second, 0.7 s after the first",
       {"click", "1", "sleep", "0.25", "click", "4", "sleep", "0.25", "click", "1"},
       {0, 1}},
      {"a wheel step 0.2 s after the first, 0.6 s before the second",
       {"click", "1", "sleep", "0.1", "click", "4", "sleep", "0.5", "click", "1"},
       {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggingListener listener;
    OwnedWindow window = open(listener);
    ASSERT_NE(window, nullptr);
    std::vector<std::string> input{"mousemove", "150", "100"};
    input.insert(input.end(), c.input.begin(), c.input.end());
    xdotool(input);
    const size_t clicks = c.doubleFlags.size();
    ASSERT_TRUE(waitUntil([&] { return size_t(listener.count("onMouseRelease ")) >= clicks; }));
    EXPECT_EQ(doubleClickFlags(listener), c.doubleFlags);
  }
}

TEST_F(X11WindowTest, WheelStepsAndButtons) {
  LoggingListener listener;
  OwnedWindow window = openAndShow(listener);
  xdotool({"mousemove", "150", "100", "click", "4", "click", "5", "click", "3", "click", "2"});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onMouseRelease ") >= 2; }));
  std::vector<std::string> input;
  for (const std::string& line : listener.lines()) {
    if (line.rfind("onMouseMove", 0) != 0 && line.rfind("onDraw", 0) != 0) input.push_back(line);
  }
  // The state is the one before the event: a release still holds its button. The presses come
  // 0.1 s apart: each is a double click of the one before, wheel steps included.
  const std::vector<std::string> expected{
      "onMouseWheel 150 100 0 1 00000000", "onMouseWheel 150 100 0 -1 00000000", "onMouseClick 150 100 1 1 00000000",
      "onMouseRelease 150 100 1 01000000", "onMouseClick 150 100 2 1 00000000",  "onMouseRelease 150 100 2 00100000",
  };
  EXPECT_EQ(std::vector<std::string>(input.end() - std::min(input.size(), expected.size()), input.end()), expected);
  EXPECT_EQ(listener.count("onMouseRelease "), 2) << "wheel steps have no release";
}

TEST_F(X11WindowTest, FirstMoveAfterEnteringHasNoDelta) {
  LoggingListener listener;
  OwnedWindow window = openAndShow(listener);
  xdotool({"mousemove", "500", "400"});  // in the parent, outside the child
  xdotool({"mousemove", "100", "100"});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onMouseMove ") >= 1; }));
  xdotool({"mousemove", "110", "105"});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onMouseMove ") >= 2; }));
  xdotool({"mousemove", "500", "400"});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onMouseExitedWindow") >= 1; }));
  xdotool({"mousemove", "200", "50"});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onMouseMove ") >= 3; }));
  const std::vector<std::string> expected{"onMouseMove 100 100 0 0 00000000", "onMouseMove 110 105 10 5 00000000",
                                          "onMouseMove 200 50 0 0 00000000"};
  EXPECT_EQ(listener.linesStartingWith("onMouseMove "), expected);
}

TEST_F(X11WindowTest, KeysTypedThroughXTest) {
  struct Case {
    const char* keyName;
    int key;
  };
  const Case cases[] = {{"a", 15},        {"A", 41},      {"KP_5", 10}, {"Return", 68},
                        {"KP_Enter", 68}, {"Delete", 70}, {"F1", 71}};
  LoggingListener listener;
  OwnedWindow window = openAndShow(listener);
  xdotool({"mousemove", "150", "100"});  // without a window manager the keyboard follows the pointer
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyName);
    listener.clearLog();
    xdotool({"key", c.keyName});
    // xdotool holds a modifier around some keys (Shift for A, Num_Lock for KP_5), pressed first
    // and released before the key: the key's own press is the last one, and every press is released.
    ASSERT_TRUE(waitUntil([&] {
      const int downs = listener.count("onKeyDown ");
      return downs >= 1 && listener.count("onKeyUp ") == downs;
    }));
    const std::vector<std::string> downs = listener.linesStartingWith("onKeyDown ");
    EXPECT_EQ(downs.back(), "onKeyDown " + std::to_string(c.key));
  }
}

// A host that has used up its file descriptors still gets a working window (its event thread
// then waits without its wake-up pipe), and closing it ends the window's threads.
TEST_F(X11WindowTest, OpensAndClosesWithNoDescriptorLeft) {
  LoggingListener first, second;
  OwnedWindow shared = openAndShow(first);  // the display connection, shared by both windows
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int next = ::open("/dev/null", O_RDONLY);  // the lowest free descriptor: none from it on
  ASSERT_GE(next, 0);
  close(next);
  rlimit none = saved;
  none.rlim_cur = rlim_t(next);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  OwnedWindow window = open(second);
  const bool opened = window != nullptr;
  const bool drawn = opened && waitUntil([&] { return second.count("onDraw") >= 1; });
  window.reset();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(opened);
  EXPECT_TRUE(drawn);
}

TEST_F(X11WindowTest, SizeChangesReachTheListenerOnce) {
  LoggingListener listener;
  OwnedWindow window = openAndShow(listener);
  const Window child = childOf(window);
  EXPECT_EQ(listener.linesStartingWith("onResized"), std::vector<std::string>{"onResized 400 300"});
  XResizeWindow(host->display, child, 400, 300);  // the host, to the same size
  XResizeWindow(host->display, child, 480, 320);
  XSync(host->display, False);
  ASSERT_TRUE(waitUntil([&] { return listener.count("onResized") >= 2; }));
  EXPECT_TRUE(window->requestResize(360, 240, false));
  ASSERT_TRUE(waitUntil([&] { return listener.count("onResized") >= 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<std::string> expected{"onResized 400 300", "onResized 480 320", "onResized 360 240"};
  EXPECT_EQ(listener.linesStartingWith("onResized"), expected);
  EXPECT_FALSE(window->requestResize(0, 240, false));

  // The window shows the new buffer: it is read back whole once the whole of it was drawn.
  const int draws = listener.count("onDraw");
  listener.markDirty(Box{0, 0, 360, 240});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onDraw") > draws; }));
  EXPECT_TRUE(showsItsBuffer(child, 360, 240, listener));
}

TEST_F(X11WindowTest, AnimatesAbout60TimesASecond) {
  LoggingListener listener;
  OwnedWindow window = openAndShow(listener);
  const auto [firstTick, firstTime] = listener.ticksAndLastTime();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  // The rate between two ticks, on the window's own clock (onAnimate's time argument).
  const auto [lastTick, lastTime] = listener.ticksAndLastTime();
  const int ticks = lastTick - firstTick;
  const double seconds = lastTime - firstTime;
  ASSERT_GT(seconds, 1.5);
  EXPECT_GE(ticks / seconds, 50.0) << ticks << " ticks in " << seconds << " s";
  EXPECT_LE(ticks / seconds, 60.5) << ticks << " ticks in " << seconds << " s";
}

TEST_F(X11WindowTest, RepaintsExactlyTheDirtyBox) {
  LoggingListener listener;
  OwnedWindow window = openAndShow(listener);
  const Window child = childOf(window);
  EXPECT_TRUE(showsItsBuffer(child, 400, 300, listener)) << "the first frame, read back";
  XSelectInput(host->display, child, ExposureMask);

  // Clean: no Expose, no drawing.
  const int draws = listener.count("onDraw");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sentExposes(child).size(), 0u);
  EXPECT_EQ(listener.count("onDraw"), draws);

  listener.markDirty(Box{5, 7, 15, 27});
  ASSERT_TRUE(waitUntil([&] { return listener.count("onDraw") > draws; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sentExposes(child), (std::vector<Box>{Box{5, 7, 15, 27}}));
  EXPECT_EQ(listener.count("onDraw"), draws + 1);
}

TEST_F(X11WindowTest, WindowsShareOneDisplay) {
  LoggingListener first, second;
  OwnedWindow a = openAndShow(first);
  OwnedWindow b = openAndShow(second, host->createParent(300, 200, 700, 0));
  void* display = x11SharedDisplay();
  EXPECT_NE(display, nullptr);
  EXPECT_EQ(x11DisplayUserCount(), 2);
  a.reset();
  EXPECT_EQ(x11SharedDisplay(), display);
  EXPECT_EQ(x11DisplayUserCount(), 1);
  const int ticks = second.animateCount();
  EXPECT_TRUE(waitUntil([&] { return second.animateCount() > ticks + 2; })) << "the second window lives on";
  second.markDirty(Box{0, 0, 10, 10});
  const int draws = second.count("onDraw");
  EXPECT_TRUE(waitUntil([&] { return second.count("onDraw") > draws; }));
  b.reset();
  EXPECT_EQ(x11SharedDisplay(), nullptr);
  EXPECT_EQ(x11DisplayUserCount(), 0);
}

TEST_F(X11WindowTest, OpenAndCloseOnTwoThreadsConcurrency) {
  auto rounds = [this](Window in) {
    for (int i = 0; i < 20; ++i) {
      LoggingListener listener;
      OwnedWindow window = open(listener, in);
      ASSERT_NE(window, nullptr);
      if (i % 4 == 0) waitUntil([&] { return listener.count("onDraw") >= 1; });
    }
  };
  const Window second = host->createParent(300, 200, 700, 0);
  std::thread other(rounds, second);
  rounds(parent);
  other.join();
  EXPECT_EQ(x11DisplayUserCount(), 0);
  EXPECT_EQ(x11SharedDisplay(), nullptr);
}

// An editor with a lock of its own, shared by every editor of the library (a cache, say): its
// onResized takes it, and its animation tick asks for a new size while holding it, as an editor
// that resizes itself may. The window must never run the listener under the X11 lock, or a window
// opening (its first onResized) would wait for that lock while another window's tick holds it
// and waits for the X11 lock.
class SelfResizingEditor : public LoggingListener {
 public:
  explicit SelfResizingEditor(std::mutex& lock) : editorLock(lock) {}
  zorbel::ImageRef<zorbel::RGBA> onResized(int w, int h) override {
    std::lock_guard<std::mutex> guard(editorLock);
    return LoggingListener::onResized(w, h);
  }
  void onAnimate(double dt, double time) override {
    LoggingListener::onAnimate(dt, time);
    IWindow* w = window.load();
    if (w == nullptr || ++ticks % 3 != 0) return;
    std::lock_guard<std::mutex> guard(editorLock);
    w->requestResize(ticks % 2 ? 380 : 400, 300, false);
  }
  std::atomic<IWindow*> window{nullptr};

 private:
  std::mutex& editorLock;
  int ticks = 0;
};

// Exposes (marked areas and the server's own), resizes (by the host, from another thread and by
// the editor inside its tick) and other windows opening and closing, all at once. Under TSan a
// lock taken in two orders anywhere in this is reported.
TEST_F(X11WindowTest, ExposeResizeAndCloseTogetherConcurrency) {
  std::mutex editorLock;
  SelfResizingEditor first(editorLock);
  OwnedWindow window = openAndShow(first);
  ASSERT_NE(window, nullptr);
  first.window = window.get();
  const Window child = childOf(window);
  std::atomic<bool> running{true};
  std::thread marker([&] {
    while (running.load()) {
      first.markDirty(Box{0, 0, 400, 300});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread resizer([&] {
    for (int i = 0; running.load(); ++i) {
      window->requestResize(i % 2 ? 360 : 420, 280, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  const Window otherParent = host->createParent(300, 200, 700, 0);
  for (int round = 0; round < 12; ++round) {
    SelfResizingEditor other(editorLock);
    OwnedWindow second = open(other, otherParent, 300, 200);
    ASSERT_NE(second, nullptr);
    other.window = second.get();
    // The host resizes the first window and has the server expose part of it.
    XResizeWindow(host->display, child, round % 2 ? 410 : 370, 290);
    XClearArea(host->display, child, 0, 0, 200, 100, True);
    XFlush(host->display);
    other.markDirty(Box{0, 0, 300, 200});
    if (round % 3 == 0) waitUntil([&] { return other.count("onDraw") >= 1; }, 2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  running = false;
  marker.join();
  resizer.join();
  const int draws = first.count("onDraw");
  window.reset();
  EXPECT_GT(first.count("onResized"), 3);
  EXPECT_GT(draws, 3);
  EXPECT_EQ(x11DisplayUserCount(), 0);
}

TEST_F(X11WindowTest, ParentDestroyedBeforeTheEditorCloses) {
  // A host closing a track destroys its window and then closes the editor, at once or later.
  // Xlib's default error handler would end the process at the first request for the dead window.
  for (const bool waitForTheServer : {true, false}) {
    SCOPED_TRACE(waitForTheServer ? "closed once the window knows" : "closed at once");
    const Window frame = host->createParent();
    LoggingListener listener;
    OwnedWindow window = openAndShow(listener, frame);
    // Dirty all the time, so the timer keeps asking for repaints while the window goes away.
    std::atomic<bool> marking{true};
    std::thread marker([&] {
      while (marking.load()) {
        listener.markDirty(Box{0, 0, 400, 300});
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(window->terminated());
    XDestroyWindow(host->display, frame);
    XSync(host->display, False);
    if (waitForTheServer) {
      EXPECT_TRUE(waitUntil([&] { return window->terminated(); }));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(window->requestResize(200, 100, false));
    }
    window.reset();
    marking = false;
    marker.join();
    EXPECT_EQ(x11DisplayUserCount(), 0);
  }
}

TEST_F(X11WindowTest, WaitingForAnEventFreezesNoOtherWindow) {
  LoggingListener first, second;
  OwnedWindow a = openAndShow(first);
  OwnedWindow b = openAndShow(second, host->createParent(300, 200, 700, 0));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    a->waitEventAndDispatch();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(b->requestResize(250, 150, false));
  EXPECT_TRUE(waitUntil([&] { return second.count("onResized 250 150") == 1; }, 2.0));
  // Give the waiting call events of its own window until it has taken one.
  for (int i = 0; i < 200 && !returned.load(); ++i) {
    a->requestResize(400 - i % 2, 300, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waiter.join();
  EXPECT_TRUE(returned.load());
}

// The X server goes away under an open window (a desktop session ending, a host's display
// killed): Xlib ends the process from the window's thread, with exit(1). That exit runs the
// process's static destructors while the window's threads still run, one of them holding the X11
// lock inside the Xlib call that found the connection broken: the process must still end with
// Xlib's status, not abort in a destructor of ours. (Where a write finds the connection broken
// before a read does, the write's SIGPIPE ends it first, as it would any X client whose process
// does not ignore that signal: on a busy machine, now and then.)
TEST(X11WindowExit, AServerGoneEndsTheProcessWithXlibsStatus) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the window's threads
  auto openThenLoseTheServer = [] {
    auto xvfb = std::make_unique<zbtest::XvfbServer>();
    if (!xvfb->running()) std::_Exit(3);
    TestDisplay host;
    LoggingListener listener;
    OwnedWindow window(X11Window::create(WindowUsage::Embedded, reinterpret_cast<void*>(host.createParent()),
                                         &listener, 400, 300));
    if (window == nullptr || !waitUntil([&] { return listener.count("onDraw") >= 1; })) std::_Exit(4);
    for (int i = 0; i < 50; ++i) listener.markDirty(Box{0, 0, 400, 300});
    xvfb.reset();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    std::_Exit(5);  // the window never noticed
  };
  auto endedAsXlibEndsIt = [](int status) {
    return ::testing::ExitedWithCode(1)(status) || ::testing::KilledBySignal(SIGPIPE)(status);
  };
  EXPECT_EXIT(openThenLoseTheServer(), endedAsXlibEndsIt, "");
}

// Frames go through a shared segment where the server offers the extension (made once frames of
// a size keep coming; the first go out with XPutImage) and through XPutImage where it does not
// or the process turned it off; either way the window shows the listener's pixels: the first
// frame, a frame that a click changes, and the first frame after a size change.
TEST(X11WindowCopy, SharedMemoryWhereOfferedAndXPutImageElsewhere) {
  const struct Case {
    const char* name;
    const char* without;  // the extension the server leaves out
    bool allowed;
    bool shared;
  } cases[] = {
      {"offered", nullptr, true, true},
      {"turned off", nullptr, false, false},
      {"not offered", "MIT-SHM", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    zbtest::XvfbServer xvfb(24, "1024x768", c.without);
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start (tools/setup.sh test installs it)";
    TestDisplay host;
    ASSERT_NE(host.display, nullptr);
    const Window parent = host.createParent();
    X11Window::useSharedMemory.store(c.allowed);
    LoggingListener listener;
    OwnedWindow window(X11Window::create(WindowUsage::Embedded, reinterpret_cast<void*>(parent), &listener, 400, 300));
    X11Window::useSharedMemory.store(true);
    ASSERT_NE(window, nullptr);
    const Window child = Window(reinterpret_cast<uintptr_t>(window->systemHandle()));
    auto shows = [&](int width, int height) {
      return waitUntil([&] { return host.readPixels(child, width, height) == listener.bufferPixels(); });
    };
    // Frames keep coming (each a small dirty box) until the segment is there, or for a while.
    auto segmentAsExpected = [&] {
      const int start = listener.count("onDraw");
      waitUntil(
          [&] {
            listener.markDirty(Box{0, 0, 8, 8});
            return listener.count("onDraw") > start + 40 && (!c.shared || window->showsThroughSharedMemory());
          },
          10.0);
      return c.shared == window->showsThroughSharedMemory();
    };
    EXPECT_TRUE(shows(400, 300));
    EXPECT_TRUE(segmentAsExpected());
    const std::vector<uint32_t> before = host.readPixels(child, 400, 300);
    xdotool({"mousemove", "150", "100", "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return listener.bufferPixels() != before; }));
    EXPECT_TRUE(shows(400, 300)) << "a frame after the first";
    XResizeWindow(host.display, child, 330, 210);
    XFlush(host.display);
    EXPECT_TRUE(shows(330, 210));
    EXPECT_TRUE(segmentAsExpected());
    window.reset();
  }
}

TEST(X11WindowDepth, AScreenWithoutA24BitVisualRefusesToOpen) {
  zbtest::XvfbServer xvfb(16);
  ASSERT_TRUE(xvfb.running()) << "Xvfb did not start (tools/setup.sh test installs it)";
  TestDisplay host;
  ASSERT_NE(host.display, nullptr);
  ASSERT_EQ(DefaultDepth(host.display, DefaultScreen(host.display)), 16);
  const Window parent = host.createParent();
  LoggingListener listener;
  IWindow* window = X11Window::create(WindowUsage::Embedded, reinterpret_cast<void*>(parent), &listener, 400, 300);
  EXPECT_EQ(window, nullptr);
  EXPECT_EQ(listener.lines().size(), 0u);
  EXPECT_EQ(x11DisplayUserCount(), 0);
  EXPECT_EQ(x11SharedDisplay(), nullptr);
  EXPECT_TRUE(host.children(parent).empty());
}

}  // namespace
}  // namespace zorbel
