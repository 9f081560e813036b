// Host-side objects for driving a VST3Client directly: a memory stream with switchable faults,
// parameter changes, event lists, a component handler, a host application and a plug frame, and
// the stand-in client's options for this suite.
#pragma once

#include <gtest/gtest.h>
#ifndef _WIN32
#include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "support/guardedchannels.h"
#include "support/standin.h"
#include "zorbel/client/client.h"
#include "zorbel/vst3/client.h"

namespace zbtest {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Reference counting shared by the fakes; they live on the test's stack, so the count only
// shows whether the plug-in balanced its references.
#define ZBTEST_FAKE_UNKNOWN(Interface)                                               \
  std::atomic<int32_t> refs{1};                                                      \
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {           \
    if (zorbel::vst3abi::iidEqual(iid, Interface::iid) ||                            \
        zorbel::vst3abi::iidEqual(iid, FUnknown::iid)) {                             \
      *obj = static_cast<Interface*>(this);                                          \
      addRef();                                                                      \
      return kResultOk;                                                              \
    }                                                                                \
    *obj = nullptr;                                                                  \
    return kNoInterface;                                                             \
  }                                                                                  \
  uint32 PLUGIN_API addRef() override { return uint32(++refs); }                     \
  uint32 PLUGIN_API release() override { return uint32(--refs); }

class MemoryStream : public IBStream {
 public:
  ZBTEST_FAKE_UNKNOWN(IBStream)
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  bool canSeek = true;          // false: tell and seek fail
  int32_t readLimit = INT32_MAX;  // most bytes one read hands out
  int64_t lengthLie = 0;        // added to the end position that seek reports
  int32_t writeShortfall = 0;   // bytes a write silently drops

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    int64_t n = std::min<int64_t>({int64_t(numBytes), int64_t(readLimit), int64_t(bytes.size()) - position});
    n = std::max<int64_t>(n, 0);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, size_t(n));
    position += n;
    if (numBytesRead != nullptr) *numBytesRead = int32(n);
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
    int32 n = std::max(numBytes - writeShortfall, 0);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.begin() + position, b, b + n);
    position += n;
    if (numBytesWritten != nullptr) *numBytesWritten = n;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
    if (!canSeek) return kResultFalse;
    int64_t end = int64_t(bytes.size()) + lengthLie;
    position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : end + pos;
    if (result != nullptr) *result = position;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* pos) override {
    if (!canSeek) return kResultFalse;
    *pos = position;
    return kResultOk;
  }
  void rewind() { position = 0; }
};

class ValueQueue : public IParamValueQueue {
 public:
  ZBTEST_FAKE_UNKNOWN(IParamValueQueue)
  ParamID id = 0;
  std::vector<std::pair<int32, double>> points;
  int32 failingPoint = -1;  // getPoint of this index fails

  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return int32(points.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
    if (index == failingPoint || index < 0 || size_t(index) >= points.size()) return kResultFalse;
    offset = points[size_t(index)].first;
    value = points[size_t(index)].second;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
};

class ParamChanges : public IParameterChanges {
 public:
  ZBTEST_FAKE_UNKNOWN(IParameterChanges)
  std::deque<ValueQueue> queues;  // stable addresses

  ValueQueue& add(ParamID id, std::vector<std::pair<int32, double>> points) {
    queues.emplace_back();
    queues.back().id = id;
    queues.back().points = std::move(points);
    return queues.back();
  }
  int32 PLUGIN_API getParameterCount() override { return int32(queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
    return index >= 0 && size_t(index) < queues.size() ? &queues[size_t(index)] : nullptr;
  }
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
};

class EventList : public IEventList {
 public:
  ZBTEST_FAKE_UNKNOWN(IEventList)
  std::vector<Event> events;
  int32 failingEvent = -1;

  int32 PLUGIN_API getEventCount() override { return int32(events.size()); }
  tresult PLUGIN_API getEvent(int32 index, Event& e) override {
    if (index == failingEvent || index < 0 || size_t(index) >= events.size()) return kResultFalse;
    e = events[size_t(index)];
    return kResultOk;
  }
  tresult PLUGIN_API addEvent(Event& e) override {
    events.push_back(e);
    return kResultOk;
  }
};

// Records the edits ("b0", "p0=0.250000", "e0") and the restarts' flags, and the thread that
// made each.
class ComponentHandler : public IComponentHandler {
 public:
  ZBTEST_FAKE_UNKNOWN(IComponentHandler)
  std::vector<int32> restarts;
  std::vector<std::thread::id> restartThreads;
  std::vector<std::string> edits;
  std::vector<std::thread::id> editThreads;
  double lastValue = -1;

  tresult PLUGIN_API beginEdit(ParamID id) override {
    record('b', id);
    return kResultOk;
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
    record('p', id, &v);
    lastValue = v;
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID id) override {
    record('e', id);
    return kResultOk;
  }
  void record(char kind, ParamID id, const ParamValue* value = nullptr) {
    std::string edit(1, kind);
    edit += std::to_string(id);
    if (value != nullptr) edit.append("=").append(std::to_string(*value));
    edits.push_back(std::move(edit));
    editThreads.push_back(std::this_thread::get_id());
  }
  size_t count(char kind) const {
    return size_t(std::count_if(edits.begin(), edits.end(), [kind](const std::string& e) { return e[0] == kind; }));
  }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    restarts.push_back(flags);
    restartThreads.push_back(std::this_thread::get_id());
    return kResultOk;
  }
};

class HostApplication : public IHostApplication {
 public:
  ZBTEST_FAKE_UNKNOWN(IHostApplication)
  std::u16string name = u"Fake Host";

  tresult PLUGIN_API getName(String128 out) override {
    size_t i = 0;
    for (; i < name.size() && i < 127; ++i) out[i] = char16(name[i]);
    out[i] = 0;
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kResultFalse;
  }
};

class PlugFrame : public IPlugFrame {
 public:
  ZBTEST_FAKE_UNKNOWN(IPlugFrame)
  std::vector<ViewRect> requests;
  tresult answer = kResultOk;
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override {
    requests.push_back(*r);
    return answer;
  }
};

// A frame that also offers the host's run loop, as Linux hosts do. The test plays the host's UI
// thread: fire() runs every registered timer once (fireTimers), then the handler of every
// registered descriptor that is readable (fireEventHandlers), on the calling thread. Event handlers are refused unless takesEventHandlers
// (the loop then offers timers only). resizeView records the
// request and its thread and, when the host agrees and callsOnSizeBack, resizes the view at once
// from inside the call, as hosts do.
class RunLoopFrame : public IPlugFrame, public Linux::IRunLoop {
 public:
  struct Resize {
    ViewRect rect;
    IPlugView* view;
    std::thread::id thread;
  };
  std::atomic<int32_t> refs{1};
  std::vector<Resize> resizes;
  tresult answer = kResultOk;
  bool callsOnSizeBack = false;
  std::vector<Linux::ITimerHandler*> timers;  // one reference each
  Linux::TimerInterval lastInterval = 0;
  bool takesEventHandlers = false;
  struct FdHandler {
    Linux::IEventHandler* handler;  // one reference
    int fd;
  };
  std::vector<FdHandler> fdHandlers;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (zorbel::vst3abi::iidEqual(iid, IPlugFrame::iid) || zorbel::vst3abi::iidEqual(iid, FUnknown::iid)) {
      *obj = static_cast<IPlugFrame*>(this);
    } else if (zorbel::vst3abi::iidEqual(iid, Linux::IRunLoop::iid)) {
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

  tresult PLUGIN_API resizeView(IPlugView* view, ViewRect* r) override {
    resizes.push_back({*r, view, std::this_thread::get_id()});
    if (answer == kResultOk && callsOnSizeBack) view->onSize(r);
    return answer;
  }
  tresult PLUGIN_API registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd) override {
    if (!takesEventHandlers) return kNotImplemented;
    if (handler == nullptr || fd < 0) return kInvalidArgument;
    handler->addRef();
    fdHandlers.push_back({handler, fd});
    return kResultOk;
  }
  tresult PLUGIN_API unregisterEventHandler(Linux::IEventHandler* handler) override {
    auto it = std::find_if(fdHandlers.begin(), fdHandlers.end(), [&](const FdHandler& f) { return f.handler == handler; });
    if (it == fdHandlers.end()) return kInvalidArgument;
    fdHandlers.erase(it);
    handler->release();
    return kResultOk;
  }
  tresult PLUGIN_API registerTimer(Linux::ITimerHandler* handler, Linux::TimerInterval ms) override {
    handler->addRef();
    timers.push_back(handler);
    lastInterval = ms;
    return kResultOk;
  }
  // Whether fd becomes readable within timeoutMs (no descriptors on Windows).
  static bool readable([[maybe_unused]] int fd, [[maybe_unused]] int timeoutMs = 0) {
#ifdef _WIN32
    return false;
#else
    pollfd p = {fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
#endif
  }
  tresult PLUGIN_API unregisterTimer(Linux::ITimerHandler* handler) override {
    auto it = std::find(timers.begin(), timers.end(), handler);
    if (it == timers.end()) return kInvalidArgument;
    timers.erase(it);
    handler->release();
    return kResultOk;
  }
  void fire() {
    fireTimers();
    fireEventHandlers();
  }
  void fireTimers() {
    std::vector<Linux::ITimerHandler*> now = timers;  // a timer may unregister itself or others
    for (Linux::ITimerHandler* t : now) {
      if (std::find(timers.begin(), timers.end(), t) != timers.end()) t->onTimer();
    }
  }
  void fireEventHandlers() {
    std::vector<FdHandler> handlers = fdHandlers;
    for (const FdHandler& f : handlers) {
      auto still = [&](const FdHandler& g) { return g.handler == f.handler && g.fd == f.fd; };
      if (std::any_of(fdHandlers.begin(), fdHandlers.end(), still) && readable(f.fd)) f.handler->onFDIsSet(f.fd);
    }
  }
};

// The stand-in client as the VST3 suite describes it: "Probe" with MIDI input, three presets,
// two parameters ("Gain", linear 0 ... 2, default 1, and the bool "Mode"), output = input x Gain,
// no chunk limit of its own (the VST3 host command makes it 512) and a latency of rate / 100.
inline StandInOptions probeOptions() {
  StandInOptions o;
  o.pluginName = "Probe";
  o.pluginUniqueID = "Prob";
  o.receivesMIDI = true;
  o.maxFrames = 0;
  o.latencyRateDivisor = 100.0;
  return o;
}

}  // namespace zbtest
