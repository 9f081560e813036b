// The window systems an editor view accepts on Linux (X11 only), and how the editor's queued
// calls reach the host there: through the run loop the host's frame offers, woken by a pipe that
// the editor's window threads write to as they queue (and by a slow timer, in case the loop never
// watches the pipe), or, on a loop that takes no event handler, by a timer.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/vst3/client.h"

using namespace Steinberg;

namespace zorbel {

// ---------------------------------------------------------------------------------------------
// HostCallWake: a byte is written only by the thread that turns `pending` on, and `clear` empties
// the pipe before it turns `pending` off, so while `pending` is on a byte is in the pipe or on its
// way: no call queued is left without a wake.

HostCallWake::~HostCallWake() {
  if (readEnd >= 0) ::close(readEnd);
  const int w = writeEnd.load(std::memory_order_relaxed);
  if (w >= 0) ::close(w);
}

int HostCallWake::descriptor() {
  if (readEnd < 0) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    readEnd = ends[0];
    writeEnd.store(ends[1], std::memory_order_release);
  }
  return readEnd;
}

void HostCallWake::nudge() {
  const int w = writeEnd.load(std::memory_order_acquire);
  if (w < 0 || pending.exchange(true, std::memory_order_acq_rel)) return;
  const char byte = 1;
  // A full pipe (never more than a few bytes wait in it) is as good as written.
  while (::write(w, &byte, 1) < 0 && errno == EINTR) {
  }
}

void HostCallWake::clear() {
  if (readEnd < 0) return;
  char bytes[16];
  while (::read(readEnd, bytes, sizeof bytes) > 0) {
  }
  pending.store(false, std::memory_order_seq_cst);
}

namespace {

// A loop that takes no event handler calls the handler this often: often enough that a drag
// reaches the host within two frames of the editor's (every call is queued and delivered in order,
// so nothing is lost between ticks), rarely enough that an idle editor wakes the host's UI thread
// only 30 times a second.
constexpr Linux::TimerInterval kHostCallTimerMilliseconds = 33;
// A loop that takes the event handler also calls it this often, in case it accepted the
// descriptor but never watches it: the calls then reach the host late rather than only when the
// window closes. It is also what tells the host of a program change inside process while the
// window is open.
constexpr Linux::TimerInterval kHostCallSafetyTimerMilliseconds = 250;

// Registered on the host's run loop while its view holds the window: as the event handler of the
// client's HostCallWake (with a slow timer beside it), or as a timer alone. The host may keep a
// reference after unregistering it, so it is counted; once unregistered it does nothing.
class HostCallHandler final : public Linux::IEventHandler, public Linux::ITimerHandler {
 public:
  HostCallHandler(VST3Client* client, Linux::IRunLoop* loop) : vst3Client(client), runLoop(loop) {}
  HostCallHandler(const HostCallHandler&) = delete;
  HostCallHandler& operator=(const HostCallHandler&) = delete;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    if (vst3abi::iidEqual(iid, FUnknown::iid) || vst3abi::iidEqual(iid, Linux::IEventHandler::iid)) {
      *obj = static_cast<Linux::IEventHandler*>(this);
    } else if (vst3abi::iidEqual(iid, Linux::ITimerHandler::iid)) {
      *obj = static_cast<Linux::ITimerHandler*>(this);
    } else {
      *obj = nullptr;
      return kNoInterface;
    }
    addRef();
    return kResultOk;
  }
  // Both faces share one count (FUnknown's three slots lead each vtable).
  uint32 PLUGIN_API addRef() override { return uint32(refCount.fetch_add(1, std::memory_order_relaxed) + 1); }
  uint32 PLUGIN_API release() override {
    int32_t left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) destroyObject(this);
    return uint32(left);
  }

  // [host UI thread]
  void PLUGIN_API onFDIsSet(Linux::FileDescriptor) override {
    if (vst3Client == nullptr) return;
    deliver();
  }

  // [host UI thread]
  void PLUGIN_API onTimer() override {
    // Most ticks find nothing queued (an idle editor): they return at once. A program change
    // inside process wakes nobody (the audio thread makes no system call for it): a tick finds it.
    if (vst3Client == nullptr) return;
    if (!vst3Client->hostCalls.hasQueued() && !vst3Client->valuesChangedInProcess.load()) return;
    deliver();
  }

  std::atomic<int32_t> refCount{1};
  VST3Client* vst3Client;    // null once unregistered
  Linux::IRunLoop* runLoop;  // one reference
  bool watchesDescriptor = false;
  bool hasTimer = false;

 private:
  void deliver() {
    vst3Client->hostCallWake.clear();
    FloatingPointGuard guard;
    vst3Client->deliverHostCalls(false);
  }
};

}  // namespace

const bool hostCallsLeaveAtOnce = false;

bool isNativePlatformType(const char* type) { return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0; }

bool startHostCallHandler(ZorbelView* view) {
  if (view->hostCallHandler != nullptr) return true;
  if (view->frame == nullptr) return false;
  void* loop = nullptr;
  // A frame without a run loop leaves the calls queued until the window closes.
  if (view->frame->queryInterface(Linux::IRunLoop::iid, &loop) != kResultOk || loop == nullptr) return false;
  auto* runLoop = static_cast<Linux::IRunLoop*>(loop);
  auto* handler = createObject<HostCallHandler>(view->vst3Client, runLoop);
  const int fd = view->vst3Client->hostCallWake.descriptor();
  handler->watchesDescriptor = fd >= 0 && runLoop->registerEventHandler(handler, fd) == kResultOk;
  handler->hasTimer =
      runLoop->registerTimer(handler, handler->watchesDescriptor ? kHostCallSafetyTimerMilliseconds
                                                                 : kHostCallTimerMilliseconds) == kResultOk;
  if (!handler->watchesDescriptor && !handler->hasTimer) {
    handler->vst3Client = nullptr;
    runLoop->release();
    handler->release();
    return false;
  }
  // Calls queued while no loop watched (a window closing, a frame changing) wake it now.
  view->vst3Client->hostCallWake.clear();
  if (view->vst3Client->hostCalls.hasQueued()) view->vst3Client->hostCallWake.nudge();
  view->hostCallHandler = static_cast<Linux::IEventHandler*>(handler);
  return true;
}

void stopHostCallHandler(ZorbelView* view) {
  auto* handler = static_cast<HostCallHandler*>(static_cast<Linux::IEventHandler*>(view->hostCallHandler));
  if (handler == nullptr) return;
  view->hostCallHandler = nullptr;
  if (handler->watchesDescriptor) handler->runLoop->unregisterEventHandler(handler);
  if (handler->hasTimer) handler->runLoop->unregisterTimer(handler);
  handler->vst3Client = nullptr;
  handler->runLoop->release();
  handler->release();
}

}  // namespace zorbel
