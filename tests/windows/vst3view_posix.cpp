// vst3host view MODULE [SECONDS]: the plug-in's editor in a window of ours, shown the way a Linux
// VST3 host shows it, under X11 (Xvfb in the tests).
//
// This thread plays the host's UI thread. It opens a 640 x 480 top-level window "vst3host" as the
// editor's parent, creates an instance and starts 48 kHz stereo audio (the test signal, a sung
// voice, looped in real time) on an audio thread of its own. It creates the editor view and gives
// it a frame that also answers Steinberg::Linux::IRunLoop: the timers and fd handlers the
// plug-in registers run from this thread's event loop, which also reads the X events. It attaches
// the view to the parent window, runs the loop for SECONDS (default 3), then removes and releases
// the view and ends the audio. SIGUSR2 ends that run early.
//
// Printed for the run with the editor open: the process's CPU, the editor's share of it (the
// process less the audio thread), and with --x-server PID the X server's CPU over the same time;
// before it, the first frame's time after attached (and with --scenario reopen, after the view
// was removed and a new one attached, that of the second open too).
//
// Every IComponentHandler and frame call is printed as it comes, with the thread that made it
// ("ui", "audio" or "other"). Checks: each of them comes from the UI thread; every beginEdit is
// ended, and no end comes without its begin; after removed() no timer or fd handler stays
// registered; a resizeView resizes the parent window, then the view (onSize); no X error; every
// audio block is processed; every view and run-loop entry restores the caller's floating-point
// state (CALL).
//
// Exit status: 0 when the editor attached and every check held; 3 when the plug-in refused the
// view (no editor: createView gave none, or attached answered kResultFalse) without any edit or
// frame call and with its audio processed; 1 on a failure; 2 without an X display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
#include "support/threadcount.h"
#include "windows/vst3host.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Steinberg {
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
namespace Linux {
DEF_CLASS_IID(IRunLoop)
DEF_CLASS_IID(ITimerHandler)
DEF_CLASS_IID(IEventHandler)
}  // namespace Linux
namespace Vst {
DEF_CLASS_IID(IComponentHandler)
}  // namespace Vst
}  // namespace Steinberg

namespace zbhost {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Every call the plug-in makes into the host, printed with its thread. Calls may come from any
// thread (that is what is checked), so the record is locked.
class CallRecord {
 public:
  explicit CallRecord(std::thread::id uiThread) : ui(uiThread) {}

  void setAudioThread() {
    std::lock_guard<std::mutex> hold(mutex);
    audio = std::this_thread::get_id();
  }

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> hold(mutex);
    std::thread::id self = std::this_thread::get_id();
    const char* name = self == ui ? "ui" : self == audio ? "audio" : "other";
    offUIThread += self != ui;
    ++calls;
    std::printf("[%s] %s\n", name, text);
  }

  std::mutex mutex;
  std::thread::id ui;
  std::thread::id audio;
  int calls = 0;
  int offUIThread = 0;
};

class ComponentHandler : public IComponentHandler {
 public:
  explicit ComponentHandler(CallRecord& r) : record(r) {}

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (sameIID(iid, IComponentHandler::iid) || sameIID(iid, FUnknown::iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }

  tresult PLUGIN_API beginEdit(ParamID id) override {
    record.add("beginEdit %u", unsigned(id));
    std::lock_guard<std::mutex> hold(mutex);
    ++edits;
    ++open[id];
    return kResultOk;
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue value) override {
    record.add("performEdit %u %.6f", unsigned(id), value);
    std::lock_guard<std::mutex> hold(mutex);
    ++edits;
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID id) override {
    record.add("endEdit %u", unsigned(id));
    std::lock_guard<std::mutex> hold(mutex);
    ++edits;
    if (--open[id] < 0) ++unmatchedEnds;
    return kResultOk;
  }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    record.add("restartComponent 0x%x", unsigned(flags));
    return kResultOk;
  }

  // Gestures begun and not ended.
  int openGestures() {
    std::lock_guard<std::mutex> hold(mutex);
    int n = 0;
    for (const auto& [id, depth] : open) n += std::max(depth, 0);
    return n;
  }

  CallRecord& record;
  std::mutex mutex;
  std::map<ParamID, int> open;
  int edits = 0;
  int unmatchedEnds = 0;
};

// The view's frame, and the host's run loop: the timers and fd handlers registered here run from
// the UI thread's event loop (runEventLoop). A resizeView resizes the parent window, then the view.
class Frame : public IPlugFrame, public Linux::IRunLoop {
 public:
  Frame(Display* d, Window w, CallRecord& r) : display(d), parent(w), record(r) {}

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (sameIID(iid, IPlugFrame::iid) || sameIID(iid, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
    } else if (sameIID(iid, Linux::IRunLoop::iid)) {
      *obj = static_cast<Linux::IRunLoop*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  uint32 PLUGIN_API addRef() override { return uint32(++refs); }
  uint32 PLUGIN_API release() override { return uint32(--refs); }

  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* rect) override {
    if (view == nullptr || rect == nullptr) {
      record.add("resizeView without a view or a size");
      return kInvalidArgument;
    }
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    record.add("resizeView %dx%d", width, height);
    ++frameCalls;
    if (width <= 0 || height <= 0) return kResultFalse;
    XResizeWindow(display, parent, unsigned(width), unsigned(height));
    XSync(display, False);
    ViewRect agreed = *rect;
    return guardedCall("onSize", [&] { return view->onSize(&agreed); }) == kResultOk ? kResultOk : kResultFalse;
  }

  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    record.add("registerEventHandler fd %d", fd);
    ++frameCalls;
    if (handler == nullptr) return kInvalidArgument;
    std::lock_guard<std::mutex> hold(mutex);
    handler->addRef();
    fds.push_back({handler, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    record.add("unregisterEventHandler");
    ++frameCalls;
    std::vector<Linux::IEventHandler*> gone;
    {
      std::lock_guard<std::mutex> hold(mutex);
      for (auto it = fds.begin(); it != fds.end();) {
        if (it->handler == handler) {
          gone.push_back(it->handler);
          it = fds.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (Linux::IEventHandler* h : gone) h->release();
    return gone.empty() ? kInvalidArgument : kResultOk;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override {
    record.add("registerTimer %llu ms", (unsigned long long)milliseconds);
    ++frameCalls;
    if (handler == nullptr) return kInvalidArgument;
    std::lock_guard<std::mutex> hold(mutex);
    handler->addRef();
    timers.push_back({handler, milliseconds, Clock::now() + std::chrono::milliseconds(milliseconds)});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    record.add("unregisterTimer");
    ++frameCalls;
    Linux::ITimerHandler* gone = nullptr;
    {
      std::lock_guard<std::mutex> hold(mutex);
      auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
      if (it == timers.end()) return kInvalidArgument;
      gone = it->handler;
      timers.erase(it);
    }
    gone->release();
    return kResultOk;
  }

  struct Timer {
    Linux::ITimerHandler* handler;
    Linux::TimerInterval milliseconds;
    Clock::time_point due;
  };
  struct FdHandler {
    Linux::IEventHandler* handler;
    int fd;
  };

  // The handlers registered now; they stay alive only while registered, so each is looked up
  // again before it is called.
  bool timerRegistered(Linux::ITimerHandler* handler) {
    std::lock_guard<std::mutex> hold(mutex);
    return std::any_of(timers.begin(), timers.end(), [&](const Timer& t) { return t.handler == handler; });
  }
  bool fdRegistered(Linux::IEventHandler* handler, int fd) {
    std::lock_guard<std::mutex> hold(mutex);
    return std::any_of(fds.begin(), fds.end(), [&](const FdHandler& f) { return f.handler == handler && f.fd == fd; });
  }
  size_t registered() {
    std::lock_guard<std::mutex> hold(mutex);
    return timers.size() + fds.size();
  }

  Display* display;
  Window parent;
  CallRecord& record;
  std::atomic<int32_t> refs{1};
  std::atomic<int> frameCalls{0};
  std::mutex mutex;
  std::vector<Timer> timers;
  std::vector<FdHandler> fds;
};

// SIGUSR2 ends the run with the editor open early (a script that has seen what it needed).
volatile sig_atomic_t finishRequested = 0;
void onFinish(int) { finishRequested = 1; }

// The UI thread's event loop for `seconds` (or until SIGUSR2): X events of our connection, the fd
// handlers whose descriptor is readable, and the timers when due. Between them it sleeps in poll
// until the next timer is due or a descriptor is readable; an idle pass makes no system call
// beyond that poll and allocates nothing.
void runEventLoop(Display* display, Frame& frame, double seconds) {
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<Frame::Timer> due;
  std::vector<Frame::FdHandler> handlers;
  std::vector<pollfd> polled;
  bool xReadable = true;  // read the connection once at the start
  for (;;) {
    // Events Xlib has read already (a reply may bring some), and those waiting on the socket.
    while (XEventsQueued(display, xReadable ? QueuedAfterReading : QueuedAlready) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == frame.parent && event.xmap.window != frame.parent)
        std::printf("child 0x%lx mapped in the parent\n", event.xmap.window);
    }
    xReadable = false;
    Clock::time_point now = Clock::now();
    due.clear();
    Clock::time_point next = end;
    {
      std::lock_guard<std::mutex> hold(frame.mutex);
      for (Frame::Timer& t : frame.timers) {
        if (t.due <= now) {
          due.push_back(t);
          t.due = now + std::chrono::milliseconds(std::max<Linux::TimerInterval>(t.milliseconds, 1));
        }
        next = std::min(next, t.due);
      }
    }
    for (const Frame::Timer& t : due) {
      if (frame.timerRegistered(t.handler)) guardedCall("onTimer", [&] { return t.handler->onTimer(), 0; });
    }
    if (now >= end || finishRequested) return;

    XFlush(display);  // our requests leave before we sleep
    polled.assign(1, {ConnectionNumber(display), POLLIN, 0});
    {
      std::lock_guard<std::mutex> hold(frame.mutex);
      handlers = frame.fds;
    }
    for (const Frame::FdHandler& h : handlers) polled.push_back({h.fd, POLLIN, 0});
    // Rounded up: a wait rounded down to 0 ms would spin until the timer is due. Events already
    // queued in Xlib are taken at once.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::min(next, end) - Clock::now()).count();
    if (XQLength(display) > 0) wait = 0;
    poll(polled.data(), polled.size(), int(std::clamp<long long>(wait, 0, 50)));
    xReadable = (polled[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    for (size_t i = 1; i < polled.size(); ++i) {
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const Frame::FdHandler& h = handlers[i - 1];
      if (frame.fdRegistered(h.handler, h.fd)) guardedCall("onFDIsSet", [&] { return h.handler->onFDIsSet(h.fd), 0; });
    }
  }
}

// X errors of every connection in the process (Xlib's handler is the process's). Once the host
// has destroyed the parent under the editor, the editor's requests on its lost window fail; those
// are only printed: the process must live on.
std::atomic<int> xErrors{0};
std::atomic<bool> parentDestroyed{false};

int countXError(Display* display, XErrorEvent* error) {
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  const bool expected = parentDestroyed.load();
  std::printf("X error%s: %s (request %d, resource 0x%lx)\n", expected ? " after the parent was destroyed" : "", text,
              int(error->request_code), error->resourceid);
  if (!expected) ++xErrors;
  return 0;
}

// The parent's children as the X server has them, and how many are viewable.
int viewableChildren(Display* display, Window parent) {
  Window root = 0, parentOfParent = 0, *children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, parent, &root, &parentOfParent, &children, &count) == 0) return 0;
  int viewable = 0;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i], &a) == 0) continue;
    viewable += a.map_state == IsViewable;
    std::printf("child 0x%lx %dx%d+%d+%d %s\n", children[i], a.width, a.height, a.x, a.y,
                a.map_state == IsViewable ? "viewable" : "not viewable");
  }
  if (children != nullptr) XFree(children);
  return viewable;
}

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The audio thread's CPU time as of its last block, so that the editor's share can be told from
// the process's.
std::atomic<double> audioCpuSeconds{0.0};

// The test signal through the instance in real time, looped, until running goes false.
void playAudio(Instance& plug, CallRecord& record, std::atomic<bool>& running, std::atomic<int>& blocks,
               std::atomic<int>& failed) {
  record.setAudioThread();
  const std::vector<float> signal = testSignal();
  const size_t frames = signal.size() / kChannels;
  std::vector<float> in[kChannels], out[kChannels];
  float* inPointers[kChannels];
  float* outPointers[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    in[c].resize(kMaxBlock);
    out[c].resize(kMaxBlock);
    inPointers[c] = in[c].data();
    outPointers[c] = out[c].data();
  }
  const auto blockTime =
      std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kMaxBlock / kSampleRate));
  Clock::time_point next = Clock::now();
  int64 position = 0;
  while (running.load()) {
    for (int i = 0; i < kMaxBlock; ++i) {
      size_t frame = size_t(position + i) % frames;
      for (int c = 0; c < kChannels; ++c) in[c][size_t(i)] = signal[frame * kChannels + size_t(c)];
    }
    if (processBlock(plug, inPointers, outPointers, kMaxBlock, position) != kResultOk) ++failed;
    audioCpuSeconds.store(threadCpuSeconds());
    ++blocks;
    position += kMaxBlock;
    next += blockTime;
    std::this_thread::sleep_until(next);
  }
}

// The options after MODULE: [SECONDS] [--no-audio] [--scenario NAME] [--cycles N] [--x-server PID].
struct ViewOptions {
  double seconds = 3.0;
  bool audio = true;
  std::string scenario = "plain";
  int cycles = 0;
  int xServer = 0;  // the X server's process, whose CPU is reported too (0: none)
};

bool parseViewOptions(const std::vector<std::string>& arguments, ViewOptions& options) {
  static const char* const scenarios[] = {"plain",          "reattach",        "two-views",
                                          "destroy-parent", "close-on-resize", "reopen"};
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (a == "--no-audio") {
      options.audio = false;
    } else if (a == "--scenario" && i + 1 < arguments.size()) {
      options.scenario = arguments[++i];
      if (std::none_of(std::begin(scenarios), std::end(scenarios),
                       [&](const char* s) { return options.scenario == s; }))
        return false;
    } else if (a == "--x-server" && i + 1 < arguments.size()) {
      options.xServer = std::atoi(arguments[++i].c_str());
      if (options.xServer <= 0) return false;
    } else if (a == "--cycles" && i + 1 < arguments.size()) {
      options.cycles = std::atoi(arguments[++i].c_str());
      if (options.cycles <= 0) return false;
    } else if (i == 0 && !a.empty() && a[0] != '-') {
      options.seconds = std::atof(a.c_str());
      if (!(options.seconds > 0.0)) return false;
    } else {
      return false;
    }
  }
  return true;
}

double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The user and system CPU seconds of another process (/proc/PID/stat); -1 when unreadable.
double otherProcessCpuSeconds(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "r");
  if (f == nullptr) return -1.0;
  char line[1024];
  const bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return -1.0;
  // The name (field 2) may hold spaces: the fields after it follow its closing parenthesis.
  const char* p = std::strrchr(line, ')');
  unsigned long long utime = 0, stime = 0;
  if (p == nullptr || std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
    return -1.0;
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// Distinct colours among every fourth pixel of every fourth row of the window as the screen
// shows it (its children included); 0 when it cannot be read.
int distinctColours(Display* display, Window window) {
  XWindowAttributes a;
  if (XGetWindowAttributes(display, window, &a) == 0 || a.map_state != IsViewable) return 0;
  XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::vector<unsigned long> colours;
  for (int y = 0; y < a.height; y += 4)
    for (int x = 0; x < a.width; x += 4) colours.push_back(XGetPixel(image, x, y));
  XDestroyImage(image);
  std::sort(colours.begin(), colours.end());
  return int(std::unique(colours.begin(), colours.end()) - colours.begin());
}

// The parent window shows more than its own background and one plain child: the editor drew.
constexpr int kDrawnColours = 3;

}  // namespace

int runView(const char* modulePath, const std::vector<std::string>& arguments) {
  ViewOptions options;
  if (!parseViewOptions(arguments, options)) {
    std::printf(
        "usage: vst3host view MODULE [SECONDS] [--no-audio] [--scenario plain|reattach|two-views|destroy-parent|"
        "close-on-resize|reopen] [--cycles N] [--x-server PID]\n");
    return 64;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::printf("view: cannot open the X display \"%s\"\n", XDisplayName(nullptr));
    return 2;
  }
  XSetErrorHandler(countXError);
  auto createParent = [&](const char* name) {
    const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0x303030);
    XStoreName(display, w, name);
    XSelectInput(display, w, StructureNotifyMask | SubstructureNotifyMask);
    XMapWindow(display, w);
    XSync(display, False);  // the window exists before anyone embeds into it
    return w;
  };
  Window parent = createParent("vst3host");
  bool parentAlive = true;
  std::printf("parent 0x%lx\n", parent);

  Module module;
  if (!module.load(modulePath)) return 1;
  CHECK(enterModule(module));
  auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(module.symbol("GetPluginFactory"));
  IPluginFactory* factory =
      getFactory != nullptr ? guardedCall("GetPluginFactory", [&] { return getFactory(); }) : nullptr;
  if (factory == nullptr) {
    fail("%s", "the module gives no factory");
    return report();
  }
  PClassInfo classInfo{};
  CHECK(CALL(factory->getClassInfo(0, &classInfo)) == kResultOk);
  std::printf("class \"%s\"\n", classInfo.name);

  CallRecord record(std::this_thread::get_id());
  ComponentHandler handler(record);
  HostApplication host;
  Instance plug;
  const int threadsAtStart = zbtest::threadCount();
  bool refused = false;
  std::atomic<bool> playing{true};
  std::atomic<int> blocks{0}, blocksFailed{0};
  if (createInstance(factory, classInfo.cid, &host, plug)) {
    CHECK(CALL(plug.controller->setComponentHandler(&handler)) == kResultOk);
    startProcessing(plug);
    std::thread audio;
    if (options.audio)
      audio = std::thread(playAudio, std::ref(plug), std::ref(record), std::ref(playing), std::ref(blocks),
                          std::ref(blocksFailed));
    Frame frame(display, parent, record);
    bool hadView = false;

    // One view's life up to attached (true) or its refusal (false, the view released).
    auto openView = [&](Frame& f, IPlugView*& view) {
      view = guardedCall("createView", [&] { return plug.controller->createView(ViewType::kEditor); });
      if (view == nullptr) {
        std::printf("createView gave no view\n");
        return false;
      }
      hadView = true;
      CHECK(CALL(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID)) == kResultTrue);
      CHECK(CALL(view->setFrame(&f)) == kResultOk);
      ViewRect size;
      if (CALL(view->getSize(&size)) == kResultOk) {
        XResizeWindow(display, f.parent, unsigned(std::max(size.right - size.left, 1)),
                      unsigned(std::max(size.bottom - size.top, 1)));
        XSync(display, False);
      }
      if (CALL(view->attached(reinterpret_cast<void*>(f.parent), kPlatformTypeX11EmbedWindowID)) != kResultOk) {
        std::printf("attached refused the view\n");
        CHECK(CALL(view->setFrame(nullptr)) == kResultOk);
        CALL(view->release());
        view = nullptr;
        return false;
      }
      return true;
    };
    auto closeView = [&](IPlugView* view) {
      const Clock::time_point closing = Clock::now();
      CHECK(CALL(view->removed()) == kResultOk);
      const double ms = secondsSince(closing) * 1e3;
      std::printf("removed in %.1f ms\n", ms);
      if (ms > 2000.0) fail("%s", "removed() took more than 2 s");
      CHECK(CALL(view->setFrame(nullptr)) == kResultOk);
      CALL(view->release());
    };
    auto expectViewable = [&](Window w, int expected, const char* when) {
      const int n = viewableChildren(display, w);
      std::printf("viewable children %s: %d\n", when, n);
      if (n != expected) fail("the parent does not hold exactly the expected window %s", when);
    };

    if (options.cycles > 0) {
      // Open and close the editor again and again: nothing may be left behind.
      IPlugView* view = nullptr;
      const int threadsBefore = zbtest::threadCount();
      int threadsAfterFirst = 0;
      for (int cycle = 0; cycle < options.cycles && !refused; ++cycle) {
        if (!openView(frame, view)) {
          refused = true;
          break;
        }
        runEventLoop(display, frame, 0.05);
        CHECK(CALL(view->removed()) == kResultOk);
        CHECK(CALL(view->setFrame(nullptr)) == kResultOk);
        CALL(view->release());
        if (frame.registered() != 0) fail("%s", "a timer or fd handler stayed registered after removed()");
        if (cycle == 0) {
          runEventLoop(display, frame, 0.3);
          threadsAfterFirst = zbtest::threadCount();
        }
      }
      runEventLoop(display, frame, 0.3);
      const int threadsAfter = zbtest::threadCount();
      // The editor may keep threads of its own while it exists (the instance keeps it between
      // windows), but a window may leave none behind.
      std::printf("cycles %d: threads before %d, after the first %d, after the last %d\n", options.cycles,
                  threadsBefore, threadsAfterFirst, threadsAfter);
      if (!refused && threadsAfter != threadsAfterFirst) fail("%s", "each window leaves threads behind");
    } else {
      IPlugView* view = nullptr;
      Frame frameB(display, 0, record);
      const Clock::time_point start = Clock::now();
      if (!openView(frame, view)) {
        refused = true;
      } else {
        std::printf("attached in %.1f ms\n", secondsSince(start) * 1e3);
        // The first frame: the parent shows what the editor drew. Read back every 2 ms for the
        // first 50 ms, then every 10 ms: each read makes the X server copy the whole window, which
        // would slow the editor's first frame on a busy machine if done often for long.
        auto waitForFirstFrame = [&](Clock::time_point opened, const char* which) {
          int colours = 0;
          while ((colours = distinctColours(display, parent)) < kDrawnColours && secondsSince(opened) < 10.0)
            runEventLoop(display, frame, secondsSince(opened) < 0.05 ? 0.002 : 0.01);
          if (colours >= kDrawnColours)
            std::printf("%s %.1f ms after attached\n", which, secondsSince(opened) * 1e3);
          else
            fail("the editor drew nothing within 10 s (%s)", which);
        };
        waitForFirstFrame(start, "first frame");

        if (options.scenario == "reopen") {
          // The host closes the editor and opens a new view of the same instance: its editor,
          // kept by the instance, draws again without decoding anything again.
          runEventLoop(display, frame, 0.3);
          closeView(view);
          runEventLoop(display, frame, 0.3);
          expectViewable(parent, 0, "after the first view was removed");
          const Clock::time_point again = Clock::now();
          if (!openView(frame, view)) {
            fail("%s", "the second view was refused");
            view = nullptr;
          } else {
            waitForFirstFrame(again, "first frame after reopening");
          }
        }

        if (options.scenario == "reattach") {
          // Attached twice, then again after removed(): one window each time.
          CHECK(CALL(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID)) == kResultOk);
          runEventLoop(display, frame, 0.3);
          expectViewable(parent, 1, "after attaching twice");
          CHECK(CALL(view->removed()) == kResultOk);
          runEventLoop(display, frame, 0.3);
          expectViewable(parent, 0, "after removed");
          CHECK(CALL(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID)) == kResultOk);
          runEventLoop(display, frame, 0.3);
          expectViewable(parent, 1, "after attaching again");
        } else if (options.scenario == "two-views") {
          // Attach A, attach B (another parent), remove and release A: B keeps its window and
          // its frame, whose run loop now carries the editor's calls.
          const Window parentB = createParent("vst3host B");
          frameB.parent = parentB;
          std::printf("parent B 0x%lx\n", parentB);
          IPlugView* viewB = nullptr;
          if (!openView(frameB, viewB)) {
            fail("%s", "the second view was refused");
          } else {
            closeView(view);
            view = viewB;
            runEventLoop(display, frameB, 0.3);
            expectViewable(parent, 0, "in A's parent after A was removed");
            expectViewable(parentB, 1, "in B's parent after A was removed");
            if (frame.registered() != 0) fail("%s", "A's frame still has a timer or fd handler");
            if (frameB.registered() == 0) fail("%s", "B's frame has no fd handler or timer to carry the editor's calls");
            XDestroyWindow(display, parent);
            parent = parentB;
          }
        }
        // (Without a view, after a failed reopen, there is nothing left to run.)
        if (view != nullptr) {
          Frame& live = options.scenario == "two-views" ? frameB : frame;

          finishRequested = 0;
          signal(SIGUSR2, onFinish);
          const double cpuStart = processCpuSeconds();
          const double audioStart = audioCpuSeconds.load();
          const double xStart = options.xServer > 0 ? otherProcessCpuSeconds(options.xServer) : -1.0;
          const Clock::time_point runStart = Clock::now();
          runEventLoop(display, live, options.seconds);
          signal(SIGUSR2, SIG_DFL);
          finishRequested = 0;
          const double cpu = processCpuSeconds() - cpuStart, audioCpu = audioCpuSeconds.load() - audioStart;
          const double xEnd = options.xServer > 0 ? otherProcessCpuSeconds(options.xServer) : -1.0;
          const double wall = secondsSince(runStart);
          std::printf("cpu %.2f%% of one core over %.1f s with the editor open (audio %s)\n", 100.0 * cpu / wall, wall,
                      options.audio ? "on" : "off");
          // The audio thread's CPU is read after each of its blocks: what is taken off may miss the
          // last block's few microseconds.
          std::printf("editor cpu %.2f%% of one core (the process less its audio thread's %.2f%%)\n",
                      100.0 * (cpu - audioCpu) / wall, 100.0 * audioCpu / wall);
          if (xStart >= 0.0 && xEnd >= 0.0)
            std::printf("x server cpu %.2f%% of one core\n", 100.0 * (xEnd - xStart) / wall);
          std::printf("screen colours: %d\n", distinctColours(display, parent));
          if (options.scenario == "destroy-parent") {
            // The host destroys its window under the editor before it removes the view.
            parentDestroyed = true;
            XDestroyWindow(display, parent);
            XSync(display, False);
            parentAlive = false;
            runEventLoop(display, live, 0.3);
            std::printf("parent destroyed before removed\n");
          } else {
            expectViewable(parent, 1, "at the end");
          }
          if (options.scenario == "close-on-resize") {
            // The host resizes the view and closes it before the editor has caught up.
            ViewRect r;
            CHECK(CALL(view->getSize(&r)) == kResultOk);
            r.right += 200;
            r.bottom += 150;
            CALL(view->checkSizeConstraint(&r));
            XResizeWindow(display, parent, unsigned(r.right - r.left), unsigned(r.bottom - r.top));
            XSync(display, False);
            CHECK(CALL(view->onSize(&r)) == kResultOk);
            std::printf("host resize to %dx%d, closing at once\n", r.right - r.left, r.bottom - r.top);
          }
          closeView(view);
          runEventLoop(display, live, 0.05);  // nothing may run any more
          if (parentAlive) expectViewable(parent, 0, "after removed");
        }
      }
      // A refused view leaves the host running the plug-in without it.
      if (refused) runEventLoop(display, frame, options.seconds);
      if (hadView && frameB.registered() != 0) fail("%s", "a timer or fd handler stayed registered");
      if (hadView && frameB.refs.load() != 1) fail("%s", "the frame's references were not given back");
    }
    if (hadView) {
      if (frame.registered() != 0) fail("%s", "a timer or fd handler stayed registered after the view was removed");
      if (frame.refs.load() != 1) fail("%s", "the frame's references were not given back");
    }
    playing = false;
    if (audio.joinable()) audio.join();
    std::printf("audio: %d blocks of %d frames\n", blocks.load(), kMaxBlock);
    CHECK(!options.audio || (blocks.load() > 0 && blocksFailed.load() == 0));
    stopProcessing(plug);
    if (refused && (handler.edits != 0 || frame.frameCalls.load() != 0))
      fail("%s", "a refused view made edits or frame calls");
    CHECK(CALL(plug.controller->setComponentHandler(nullptr)) == kResultOk);
  }
  plug.release();
  CALL(factory->release());
  CHECK(leaveModule(module));
  module.unload();
  // The instance, its editor and the module are gone: so are all their threads.
  for (int i = 0; i < 100 && zbtest::threadCount() != threadsAtStart; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("threads at the start %d, at the end %d\n", threadsAtStart, zbtest::threadCount());
  if (zbtest::threadCount() != threadsAtStart) fail("%s", "threads of the plug-in outlive it");

  if (record.offUIThread != 0) fail("%s", "calls into the host came from another thread than its UI thread");
  if (handler.openGestures() != 0) fail("%s", "a beginEdit was not ended");
  if (handler.unmatchedEnds != 0) fail("%s", "an endEdit came without its beginEdit");
  if (parentAlive) XDestroyWindow(display, parent);
  XSync(display, False);
  if (xErrors.load() != 0) fail("%s", "X errors");
  XCloseDisplay(display);
  const int status = report();
  if (status == 0 && refused) {
    std::printf("the plug-in refused the view (no editor)\n");
    return 3;
  }
  return status;
}

}  // namespace zbhost
