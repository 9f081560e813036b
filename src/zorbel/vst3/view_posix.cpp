// The window systems an editor view accepts on Linux (X11 only), and how the editor's queued
// calls reach the host there: a timer on the run loop the host's frame offers.
#include <cstring>

#include "zorbel/core/alloc.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/vst3/client.h"

using namespace Steinberg;

namespace zorbel {

namespace {

// Often enough that a drag reaches the host within two frames of the editor's (every call is
// queued and delivered in order, so nothing is lost between ticks), rarely enough that an idle
// editor wakes the host's UI thread only 30 times a second.
constexpr Linux::TimerInterval kHostCallTimerMilliseconds = 33;

// Registered on the host's run loop while its view holds the window. The host may keep a
// reference after unregistering it, so it is counted; once unregistered it does nothing.
class HostCallTimer final : public Linux::ITimerHandler {
 public:
  HostCallTimer(VST3Client* client, Linux::IRunLoop* loop) : vst3Client(client), runLoop(loop) {}
  HostCallTimer(const HostCallTimer&) = delete;
  HostCallTimer& operator=(const HostCallTimer&) = delete;

  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    if (vst3abi::iidEqual(iid, FUnknown::iid) || vst3abi::iidEqual(iid, Linux::ITimerHandler::iid)) {
      *obj = static_cast<Linux::ITimerHandler*>(this);
      addRef();
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return uint32(refCount.fetch_add(1, std::memory_order_relaxed) + 1); }
  uint32 PLUGIN_API release() override {
    int32_t left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) destroyObject(this);
    return uint32(left);
  }

  // [host UI thread]
  void PLUGIN_API onTimer() override {
    // Most ticks find nothing queued (an idle editor): they return at once.
    if (vst3Client == nullptr || !vst3Client->hostCalls.hasQueued()) return;
    FloatingPointGuard guard;
    vst3Client->deliverHostCalls(false);
  }

  std::atomic<int32_t> refCount{1};
  VST3Client* vst3Client;    // null once unregistered
  Linux::IRunLoop* runLoop;  // one reference
};

}  // namespace

const bool hostCallsLeaveAtOnce = false;

bool isNativePlatformType(const char* type) { return std::strcmp(type, kPlatformTypeX11EmbedWindowID) == 0; }

bool startHostCallTimer(ZorbelView* view) {
  if (view->hostCallTimer != nullptr) return true;
  if (view->frame == nullptr) return false;
  void* loop = nullptr;
  // A frame without a run loop leaves the calls queued until the window closes.
  if (view->frame->queryInterface(Linux::IRunLoop::iid, &loop) != kResultOk || loop == nullptr) return false;
  auto* runLoop = static_cast<Linux::IRunLoop*>(loop);
  auto* timer = createObject<HostCallTimer>(view->vst3Client, runLoop);
  if (runLoop->registerTimer(timer, kHostCallTimerMilliseconds) != kResultOk) {
    timer->vst3Client = nullptr;
    runLoop->release();
    timer->release();
    return false;
  }
  view->hostCallTimer = timer;
  return true;
}

void stopHostCallTimer(ZorbelView* view) {
  auto* timer = static_cast<HostCallTimer*>(view->hostCallTimer);
  if (timer == nullptr) return;
  view->hostCallTimer = nullptr;
  timer->runLoop->unregisterTimer(timer);
  timer->vst3Client = nullptr;
  timer->runLoop->release();
  timer->release();
}

}  // namespace zorbel
