// vst3host view MODULE [SECONDS]: the plug-in's editor in a window of ours, shown the way a Linux
// VST3 host shows it, under X11 (Xvfb in the tests).
//
// This thread plays the host's UI thread. It opens a 640 x 480 top-level window "vst3host" as the
// editor's parent, creates an instance and starts 48 kHz stereo audio (the test signal, a sung
// voice, looped in real time) on an audio thread of its own. It creates the editor view and gives
// it a frame that also answers Steinberg::Linux::IRunLoop: the timers and fd handlers the
// plug-in registers run from this thread's event loop, which also reads the X events. It attaches
// the view to the parent window, runs the loop for SECONDS (default 3), then removes and releases
// the view and ends the audio.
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
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pluginterfaces/gui/iplugview.h"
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

// The UI thread's event loop for `seconds`: X events of our connection, the fd handlers whose
// descriptor is readable, and the timers when due.
void runEventLoop(Display* display, Frame& frame, double seconds) {
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && event.xmap.event == frame.parent && event.xmap.window != frame.parent)
        std::printf("child 0x%lx mapped in the parent\n", event.xmap.window);
    }
    Clock::time_point now = Clock::now();
    std::vector<Frame::Timer> due;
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
    if (now >= end) return;

    std::vector<pollfd> polled{{ConnectionNumber(display), POLLIN, 0}};
    std::vector<Frame::FdHandler> handlers;
    {
      std::lock_guard<std::mutex> hold(frame.mutex);
      handlers = frame.fds;
    }
    for (const Frame::FdHandler& h : handlers) polled.push_back({h.fd, POLLIN, 0});
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next, end) - Clock::now()).count();
    poll(polled.data(), polled.size(), int(std::clamp<long long>(wait, 0, 50)));
    for (size_t i = 1; i < polled.size(); ++i) {
      if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const Frame::FdHandler& h = handlers[i - 1];
      if (frame.fdRegistered(h.handler, h.fd)) guardedCall("onFDIsSet", [&] { return h.handler->onFDIsSet(h.fd), 0; });
    }
  }
}

std::atomic<int> xErrors{0};

int countXError(Display* display, XErrorEvent* error) {
  char text[128];
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::printf("X error: %s (request %d, resource 0x%lx)\n", text, int(error->request_code), error->resourceid);
  ++xErrors;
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
    ++blocks;
    position += kMaxBlock;
    next += blockTime;
    std::this_thread::sleep_until(next);
  }
}

}  // namespace

int runView(const char* modulePath, double seconds) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::printf("view: cannot open the X display \"%s\"\n", XDisplayName(nullptr));
    return 2;
  }
  XSetErrorHandler(countXError);
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0x303030);
  XStoreName(display, parent, "vst3host");
  XSelectInput(display, parent, StructureNotifyMask | SubstructureNotifyMask);
  XMapWindow(display, parent);
  XSync(display, False);  // the window exists before anyone embeds into it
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
  bool refused = false;
  std::atomic<bool> playing{true};
  std::atomic<int> blocks{0}, blocksFailed{0};
  if (createInstance(factory, classInfo.cid, &host, plug)) {
    CHECK(CALL(plug.controller->setComponentHandler(&handler)) == kResultOk);
    startProcessing(plug);
    std::thread audio(playAudio, std::ref(plug), std::ref(record), std::ref(playing), std::ref(blocks),
                      std::ref(blocksFailed));
    Frame frame(display, parent, record);
    IPlugView* view = guardedCall("createView", [&] { return plug.controller->createView(ViewType::kEditor); });
    const bool hadView = view != nullptr;
    if (view == nullptr) {
      refused = true;
      std::printf("createView gave no view\n");
    } else {
      // The view's life, up to its release.
      CHECK(CALL(view->isPlatformTypeSupported(kPlatformTypeX11EmbedWindowID)) == kResultTrue);
      CHECK(CALL(view->setFrame(&frame)) == kResultOk);
      ViewRect size;
      if (CALL(view->getSize(&size)) == kResultOk) {
        std::printf("editor size %dx%d\n", size.right - size.left, size.bottom - size.top);
        XResizeWindow(display, parent, unsigned(std::max(size.right - size.left, 1)),
                      unsigned(std::max(size.bottom - size.top, 1)));
        XSync(display, False);
      }
      const Clock::time_point start = Clock::now();
      if (CALL(view->attached(reinterpret_cast<void*>(parent), kPlatformTypeX11EmbedWindowID)) != kResultOk) {
        refused = true;
        std::printf("attached refused the view\n");
      } else {
        std::printf("attached in %.1f ms\n", secondsSince(start) * 1e3);
        runEventLoop(display, frame, seconds);
        std::printf("viewable children: %d\n", viewableChildren(display, parent));
        const Clock::time_point closing = Clock::now();
        CHECK(CALL(view->removed()) == kResultOk);
        std::printf("removed in %.1f ms\n", secondsSince(closing) * 1e3);
        runEventLoop(display, frame, 0.05);  // nothing may run any more
      }
      CHECK(CALL(view->setFrame(nullptr)) == kResultOk);
      CALL(view->release());
    }
    // A refused view leaves the host running the plug-in without it.
    if (refused) runEventLoop(display, frame, seconds);
    if (hadView) {
      if (frame.registered() != 0) fail("%s", "a timer or fd handler stayed registered after the view was removed");
      if (frame.refs.load() != 1) fail("%s", "the frame's references were not given back");
    }
    playing = false;
    audio.join();
    std::printf("audio: %d blocks of %d frames\n", blocks.load(), kMaxBlock);
    CHECK(blocks.load() > 0 && blocksFailed.load() == 0);
    stopProcessing(plug);
    if (refused && (handler.edits != 0 || frame.frameCalls.load() != 0))
      fail("%s", "a refused view made edits or frame calls");
    CHECK(CALL(plug.controller->setComponentHandler(nullptr)) == kResultOk);
  }
  plug.release();
  CALL(factory->release());
  CHECK(leaveModule(module));
  module.unload();

  if (record.offUIThread != 0) fail("%s", "calls into the host came from another thread than its UI thread");
  if (handler.openGestures() != 0) fail("%s", "a beginEdit was not ended");
  if (handler.unmatchedEnds != 0) fail("%s", "an endEdit came without its beginEdit");
  XDestroyWindow(display, parent);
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
