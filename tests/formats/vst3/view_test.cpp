// The editor view and the host command's resize road.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "formats/vst3/harness.h"
#include "support/debuglog.h"
#include "support/watchdog.h"

namespace zbtest {
namespace {

StandInOptions withEditor(bool editorExists = true) {
  StandInOptions o = probeOptions();
  o.hasGUI = true;
  o.editorExists = editorExists;
  return o;
}

StandInEditor* editorOf(Harness& h) { return static_cast<StandInEditor*>(h.probe->graphics.get()); }

// An instance whose editor's window does `activity` from a thread of its own, its view attached
// from this thread (the host's UI thread from then on) in a frame that has a run loop.
struct OpenView {
  explicit OpenView(WindowActivity activity, bool loopTakesEventHandlers = false) : h(withActivity(activity)) {
    frame.takesEventHandlers = loopTakesEventHandlers;
    view = h.plug->createView("editor");
    view->setFrame(&frame);
    EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultOk);
    editor = editorOf(h);
  }
  static StandInOptions withActivity(WindowActivity activity) {
    StandInOptions o = withEditor();
    o.editorWindowActivity = activity;
    return o;
  }

  RunLoopFrame frame;
  Harness h;
  IPlugView* view = nullptr;
  StandInEditor* editor = nullptr;
};

TEST(VST3View, CreatedOnlyForTheEditorOfAPluginWithOne) {
  Harness without;
  EXPECT_EQ(without.plug->createView("editor"), nullptr);
  Harness h(withEditor());
  EXPECT_EQ(h.plug->createView(nullptr), nullptr);
  EXPECT_EQ(h.plug->createView("other"), nullptr);
  IPlugView* view = h.plug->createView("editor");
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(h.probe->editorsCreated, 0);
  void* face = nullptr;
  EXPECT_EQ(view->queryInterface(IPlugView::iid, &face), kResultOk);
  EXPECT_EQ(view->release(), 1u);
  EXPECT_EQ(view->queryInterface(IEditController::iid, &face), kNoInterface);
  EXPECT_EQ(face, nullptr);
  EXPECT_EQ(view->release(), 0u);
}

TEST(VST3View, PlatformTypesAndAttaching) {
  Harness h(withEditor());
  IPlugView* view = h.plug->createView("editor");
  EXPECT_EQ(view->isPlatformTypeSupported("X11EmbedWindowID"), kResultTrue);
  EXPECT_EQ(view->isPlatformTypeSupported("HWND"), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported("NSView"), kResultFalse);
  EXPECT_EQ(view->isPlatformTypeSupported(nullptr), kResultFalse);

  EXPECT_EQ(view->attached(nullptr, "HWND"), kResultFalse);
  EXPECT_EQ(h.probe->editorsCreated, 0);  // refused before any editor exists

  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);  // creates the editor
  EXPECT_EQ(h.probe->editorsCreated, 1);
  EXPECT_EQ(size.right - size.left, 400);
  EXPECT_EQ(size.bottom - size.top, 200);

  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(editorOf(h)->opened, 1);
  EXPECT_EQ(editorOf(h)->backend, zorbel::GraphicsBackend::X11);
  ViewRect grow(0, 0, 500, 300);
  EXPECT_EQ(view->onSize(&grow), kResultOk);
  EXPECT_EQ(editorOf(h)->width, 500);
  EXPECT_EQ(view->canResize(), kResultTrue);
  EXPECT_EQ(view->onFocus(true), kResultOk);
  EXPECT_EQ(view->onWheel(1.0f), kResultFalse);
  EXPECT_EQ(view->removed(), kResultOk);
  EXPECT_EQ(editorOf(h)->closed, 1);
  EXPECT_EQ(h.probe->editorsCreated, 1);
  view->release();
}

TEST(VST3View, SizeConstraintsFollowTheHost) {
  struct Case {
    const char16_t* host;
    ViewRect proposed;
    int width, height;
  } cases[] = {
      {u"Fake Host", ViewRect(10, 20, 10 + 640, 20 + 310), 600, 300},  // nearest allowed size
      {u"REAPER", ViewRect(10, 20, 10 + 640, 20 + 310), 400, 200},     // always the current size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width);
    Harness h(withEditor());
    h.host.name = c.host;
    h.plug->initialize(&h.host);
    IPlugView* view = h.plug->createView("editor");
    ViewRect r = c.proposed;
    EXPECT_EQ(view->checkSizeConstraint(&r), kResultOk);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right, 10 + c.width);
    EXPECT_EQ(r.bottom, 20 + c.height);
    view->release();
  }
}

// A resize request needs a window open in a view whose frame takes the queued calls on its run
// loop; the host hears it from there, on its UI thread.
TEST(VST3View, ResizeRequestsNeedAWindowAFrameAndItsRunLoop) {
  Harness h(withEditor());
  EXPECT_FALSE(h.probe->requestResize(300, 100));  // no view yet
  IPlugView* view = h.plug->createView("editor");
  RunLoopFrame frame;
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  EXPECT_FALSE(h.probe->requestResize(300, 100)) << "no window";
  ASSERT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultOk);
  ASSERT_EQ(frame.timers.size(), 1u);
  EXPECT_GT(frame.lastInterval, 0u);
  EXPECT_LE(frame.lastInterval, 40u) << "a gesture reaches the host within a few of the editor's frames";
  EXPECT_TRUE(h.probe->requestResize(300, 100));
  EXPECT_TRUE(frame.resizes.empty()) << "nothing reaches the host before its run loop runs the timer";
  frame.fire();
  ASSERT_EQ(frame.resizes.size(), 1u);
  EXPECT_EQ(frame.resizes[0].rect.right, 300);
  EXPECT_EQ(frame.resizes[0].rect.bottom, 100);
  EXPECT_EQ(frame.resizes[0].view, view);
  EXPECT_FALSE(h.probe->notifyResized());

  // A host that refuses: nothing more happens, the editor keeps its size.
  frame.answer = kResultFalse;
  frame.callsOnSizeBack = true;
  EXPECT_TRUE(h.probe->requestResize(500, 300));
  frame.fire();
  EXPECT_EQ(editorOf(h)->width, 400);
  // One that agrees resizes the view from inside the call.
  frame.answer = kResultOk;
  EXPECT_TRUE(h.probe->requestResize(500, 300));
  frame.fire();
  EXPECT_EQ(editorOf(h)->width, 500);

  // A request made as the window closes goes nowhere.
  EXPECT_TRUE(h.probe->requestResize(600, 300));
  view->removed();
  EXPECT_EQ(frame.resizes.size(), 3u);
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_FALSE(h.probe->requestResize(300, 100));

  // A view dropped without removed() takes its frame and its timer with it.
  view->setFrame(&frame);
  view->attached(nullptr, "X11EmbedWindowID");
  EXPECT_EQ(frame.timers.size(), 1u);
  view->release();
  EXPECT_TRUE(frame.timers.empty());
  EXPECT_EQ(h.plug->plugFrame, nullptr);
  EXPECT_FALSE(h.probe->requestResize(300, 100));
  EXPECT_EQ(frame.refs.load(), 1) << "the run loop's reference is given back";
}

// The editor's window makes its gesture and its resize request on its own thread; the host hears
// them on its UI thread (the one it created the view on) when its run loop runs the view's
// handler, and not before. A loop that takes event handlers is woken by a descriptor, with a slow
// timer beside it in case it never watches the descriptor; a loop of timers only runs a fast one.
// The parameter has its new value at once.
TEST(VST3ViewConcurrency, GesturesFromTheWindowReachTheHostOnItsRunLoop) {
  enum class Loop { WatchesTheDescriptor, AcceptsButNeverWatches, TimersOnly };
  const char* const names[] = {"a loop that watches the descriptor", "a loop that accepts it but never watches it",
                                "a loop of timers only"};
  for (Loop loop : {Loop::WatchesTheDescriptor, Loop::AcceptsButNeverWatches, Loop::TimersOnly}) {
    SCOPED_TRACE(names[int(loop)]);
    const bool takesEventHandlers = loop != Loop::TimersOnly;
    const uint64_t checksFailed = zorbel::threadCheckFailures();
    OpenView v(WindowActivity::OneGesture, takesEventHandlers);
    ASSERT_EQ(v.frame.fdHandlers.size(), takesEventHandlers ? 1u : 0u);
    ASSERT_EQ(v.frame.timers.size(), 1u);
    if (takesEventHandlers)
      EXPECT_GE(v.frame.lastInterval, 100u) << "a loop woken by the descriptor is not woken often by the timer";
    else
      EXPECT_LE(v.frame.lastInterval, 40u) << "a gesture reaches the host within a few of the editor's frames";
    auto runLoop = [&] {
      if (loop == Loop::WatchesTheDescriptor)
        v.frame.fireEventHandlers();
      else
        v.frame.fireTimers();
    };
    while (!v.editor->activityDone.load()) std::this_thread::yield();
    EXPECT_NE(v.editor->windowThreadId, std::this_thread::get_id());
    EXPECT_TRUE(v.h.handler.edits.empty());
    EXPECT_TRUE(v.frame.resizes.empty());
    EXPECT_DOUBLE_EQ(v.h.probe->parameter(0)->getNormalized(), 0.75);
    EXPECT_TRUE(v.editor->resizeAnswer.load());
    if (takesEventHandlers) {
      EXPECT_TRUE(RunLoopFrame::readable(v.frame.fdHandlers[0].fd)) << "the calls wake the loop";
    }

    runLoop();
    EXPECT_EQ(v.h.handler.edits, (std::vector<std::string>{"b0", "p0=0.250000", "p0=0.500000", "p0=0.750000", "e0"}));
    for (std::thread::id t : v.h.handler.editThreads) EXPECT_EQ(t, std::this_thread::get_id());
    ASSERT_EQ(v.frame.resizes.size(), 1u);
    EXPECT_EQ(v.frame.resizes[0].rect.right, 600);
    EXPECT_EQ(v.frame.resizes[0].thread, std::this_thread::get_id());
    if (takesEventHandlers) {
      EXPECT_FALSE(RunLoopFrame::readable(v.frame.fdHandlers[0].fd)) << "an idle editor wakes nobody";
    }
    v.frame.fire();
    EXPECT_EQ(v.h.handler.edits.size(), 5u) << "each call reaches the host once";
    EXPECT_EQ(v.view->removed(), kResultOk);
    EXPECT_TRUE(v.frame.fdHandlers.empty());
    EXPECT_TRUE(v.frame.timers.empty());
    EXPECT_EQ(zorbel::threadCheckFailures(), checksFailed) << "every call into the host on its UI thread";
    v.view->release();
    EXPECT_EQ(v.frame.refs.load(), 1) << "the run loop's reference is given back";
  }
}

// A loop woken by the descriptor, run as soon as it is readable while the window queues whole
// gestures without a pause (and never running the timer): every wake is followed by another as
// long as calls come, so no call waits for the window to close; the host hears whole gestures,
// in order.
TEST(VST3ViewConcurrency, AWokenRunLoopMissesNoCall) {
  OpenView v(WindowActivity::RepeatedGestures, true);
  ASSERT_EQ(v.frame.fdHandlers.size(), 1u);
  const int fd = v.frame.fdHandlers[0].fd;
  size_t heard = 0;
  for (int wake = 0; wake < 5000; ++wake) {
    ASSERT_TRUE(RunLoopFrame::readable(fd, 10000)) << "no wake after " << heard << " calls";
    v.frame.fireEventHandlers();
    heard = v.h.handler.edits.size();
  }
  EXPECT_GE(heard, 300u);
  EXPECT_EQ(v.view->removed(), kResultOk);
  EXPECT_EQ(v.h.handler.count('b'), v.h.handler.count('e'));
  for (size_t i = 0; i + 2 < v.h.handler.edits.size(); i += 3) {
    ASSERT_EQ(v.h.handler.edits[i], "b0");
    ASSERT_EQ(v.h.handler.edits[i + 1][0], 'p');
    ASSERT_EQ(v.h.handler.edits[i + 2], "e0");
  }
  v.view->release();
}

// A host whose frame offers no run loop: the parameter still changes, the calls wait (bounded,
// whole gestures dropped once the room is gone, one line logged) and the host hears the queued
// ones, whole, when the window closes. The editor resizes its window itself.
TEST(VST3ViewConcurrency, HostWithoutARunLoop) {
  StandInOptions o = withEditor();
  o.editorWindowActivity = WindowActivity::RepeatedGestures;
  Harness h(o);
  IPlugView* view = h.plug->createView("editor");
  PlugFrame frame;
  view->setFrame(&frame);
  DebugLogCapture log;
  ASSERT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultOk);
  StandInEditor* editor = editorOf(h);
  while (editor->gestures.load() < 2 * zorbel::HostCallQueue::kDefaultCapacity) std::this_thread::yield();
  EXPECT_FALSE(h.probe->requestResize(500, 300));
  EXPECT_TRUE(h.handler.edits.empty());
  EXPECT_LE(h.plug->hostCalls.queued(), zorbel::HostCallQueue::kDefaultCapacity);
  EXPECT_GT(h.plug->hostCalls.dropped(), 0u);
  EXPECT_EQ(view->removed(), kResultOk);
  std::string text = log.finish();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("host calls:"), std::string::npos);
  // Whole gestures only, in order.
  ASSERT_FALSE(h.handler.edits.empty());
  EXPECT_EQ(h.handler.count('b'), h.handler.count('e'));
  for (size_t i = 0; i + 2 < h.handler.edits.size(); i += 3) {
    EXPECT_EQ(h.handler.edits[i], "b0");
    EXPECT_EQ(h.handler.edits[i + 1][0], 'p');
    EXPECT_EQ(h.handler.edits[i + 2], "e0");
  }
  EXPECT_TRUE(frame.requests.empty());
  view->release();
}

// The host closes the view while the mouse still drags a knob (removed(), or the view dropped
// without it): the window's thread ends first, then the host hears the rest of the drag and its
// end, ending on the value the parameter holds.
TEST(VST3ViewConcurrency, ClosingDuringADragEndsTheGestureInTheHost) {
  for (bool callsRemoved : {true, false}) {
    SCOPED_TRACE(callsRemoved ? "removed()" : "view dropped without removed()");
    OpenView v(WindowActivity::EndlessDrag);
    while (v.editor->gestureValues.load() < 50) std::this_thread::yield();
    v.frame.fire();  // the host hears the drag so far
    EXPECT_EQ(v.h.handler.count('b'), 1u);
    EXPECT_EQ(v.h.handler.count('e'), 0u);
    while (v.editor->gestureValues.load() < 100) std::this_thread::yield();
    if (callsRemoved) {
      EXPECT_EQ(v.view->removed(), kResultOk);
    }
    v.view->release();
    EXPECT_FALSE(v.editor->windowOpen.load());
    EXPECT_EQ(v.h.handler.count('b'), 1u);
    EXPECT_EQ(v.h.handler.count('e'), 1u);
    EXPECT_EQ(v.h.handler.edits.back(), "e0");
    EXPECT_FLOAT_EQ(float(v.h.handler.lastValue), float(v.h.probe->parameter(0)->getNormalized()));
    for (std::thread::id t : v.h.handler.editThreads) EXPECT_EQ(t, std::this_thread::get_id());
    EXPECT_TRUE(v.frame.timers.empty());
  }
}

// One editor, one window: attaching again, or attaching another view, closes the open window
// first; only the view holding it closes it, and it keeps its frame and its timer.
TEST(VST3View, OneWindowPerInstance) {
  Harness h(withEditor());
  IPlugView* a = h.plug->createView("editor");
  RunLoopFrame frameA;
  a->setFrame(&frameA);
  ASSERT_EQ(a->attached(reinterpret_cast<void*>(0x10), "X11EmbedWindowID"), kResultOk);
  ASSERT_EQ(a->attached(reinterpret_cast<void*>(0x11), "X11EmbedWindowID"), kResultOk);  // attached twice
  StandInEditor* editor = editorOf(h);
  EXPECT_EQ(editor->opened - editor->closed, 1);
  EXPECT_EQ(editor->lastParent, reinterpret_cast<void*>(0x11));
  EXPECT_EQ(frameA.timers.size(), 1u);
  a->removed();
  ASSERT_EQ(a->attached(reinterpret_cast<void*>(0x12), "X11EmbedWindowID"), kResultOk);  // after removed
  EXPECT_EQ(editor->opened - editor->closed, 1);
  EXPECT_EQ(frameA.timers.size(), 1u);

  // A second view: attach A, attach B, remove and release A.
  IPlugView* b = h.plug->createView("editor");
  RunLoopFrame frameB;
  b->setFrame(&frameB);
  ASSERT_EQ(b->attached(reinterpret_cast<void*>(0x20), "X11EmbedWindowID"), kResultOk);
  EXPECT_EQ(editor->opened - editor->closed, 1);
  EXPECT_EQ(editor->lastParent, reinterpret_cast<void*>(0x20));
  EXPECT_TRUE(frameA.timers.empty());
  EXPECT_EQ(frameB.timers.size(), 1u);
  const int closed = editor->closed;
  EXPECT_EQ(a->removed(), kResultOk);
  EXPECT_EQ(a->setFrame(nullptr), kResultOk);
  a->release();
  EXPECT_EQ(editor->closed, closed) << "B's window stays open";
  EXPECT_EQ(h.plug->plugFrame, &frameB);
  EXPECT_EQ(h.plug->currentView, b);
  EXPECT_EQ(frameB.timers.size(), 1u);
  EXPECT_TRUE(h.probe->requestResize(500, 300));
  frameB.fire();
  ASSERT_EQ(frameB.resizes.size(), 1u);
  EXPECT_EQ(frameB.resizes[0].view, b);
  EXPECT_TRUE(frameA.resizes.empty());
  EXPECT_EQ(b->removed(), kResultOk);
  EXPECT_EQ(editor->closed, closed + 1);
  b->release();
  EXPECT_EQ(frameA.refs.load(), 1);
  EXPECT_EQ(frameB.refs.load(), 1);
}

TEST(VST3View, AnEditorThatOpensNoWindowIsNotAttached) {
  Harness h(withEditor());
  IPlugView* view = h.plug->createView("editor");
  ViewRect size;
  ASSERT_EQ(view->getSize(&size), kResultOk);  // creates the editor
  editorOf(h)->opensWindow = false;
  EXPECT_EQ(view->attached(reinterpret_cast<void*>(0x1234), "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(editorOf(h)->opened, 1);
  EXPECT_EQ(view->removed(), kResultOk);
  view->release();
  EXPECT_EQ(editorOf(h)->closed, 1) << "removed() still closes whatever the editor holds";
}

TEST(VST3View, ViewWithoutAnEditorAnswersFalse) {
  Harness h(withEditor(false));
  IPlugView* view = h.plug->createView("editor");
  ViewRect r(0, 0, 100, 100);
  EXPECT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultFalse);
  EXPECT_EQ(view->getSize(&r), kResultFalse);
  EXPECT_EQ(view->onSize(&r), kResultFalse);
  EXPECT_EQ(view->canResize(), kResultFalse);
  EXPECT_EQ(view->checkSizeConstraint(&r), kResultFalse);
  EXPECT_EQ(view->removed(), kResultOk);
  view->release();
}

TEST(VST3View, ViewKeepsItsInstanceAlive) {
  StandInOptions o = withEditor();
  auto* plug = zorbel::createObject<zorbel::VST3Client>(zorbel::createObject<StandInClient>(o));
  IPlugView* view = plug->createView("editor");
  EXPECT_EQ(plug->release(), 1u);  // the host lets go of the controller first
  ViewRect r;
  EXPECT_EQ(view->getSize(&r), kResultOk);
  EXPECT_EQ(view->release(), 0u);
}

// Two views of one instance share one editor lock: a call of the second waits while the first
// holds it. (The host makes the second view on the thread it then uses it from.)
TEST(VST3ViewConcurrency, ViewsOfOneInstanceShareTheEditorLock) {
  Harness h(withEditor());
  IPlugView* first = h.plug->createView("editor");
  std::atomic<bool> done{false};
  h.plug->editorMutex.lock();
  std::thread other([&] {
    IPlugView* second = h.plug->createView("editor");
    ViewRect r;
    second->getSize(&r);
    done = true;
    second->release();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  h.plug->editorMutex.unlock();
  other.join();
  EXPECT_TRUE(done.load());
  first->release();
}

// The editor's window asks for new sizes from its own thread (a dragged resize corner) while the
// host resizes the view from inside resizeView (it calls onSize back) and then closes it. Closing
// ends the window's threads under the editor lock: a window thread inside the host's resizeView
// would wait on that lock in onSize for ever. The window's threads never call the host, so
// closing returns, whether the host calls removed() or drops the view without it.
TEST(VST3ViewConcurrency, ClosingTheViewWhileTheWindowAsksForANewSize) {
  for (bool callsRemoved : {true, false}) {
    SCOPED_TRACE(callsRemoved ? "removed()" : "view dropped without removed()");
    OpenView v(WindowActivity::Resizes);
    v.frame.callsOnSizeBack = true;
    for (int i = 0; i < 5; ++i) {
      while (v.editor->resizeRequests.load() < 20 * (i + 1)) std::this_thread::yield();
      v.frame.fire();
    }
    {
      Watchdog watchdog(std::chrono::seconds(30), "closing the view while its window asks for a new size");
      if (callsRemoved) {
        EXPECT_EQ(v.view->removed(), kResultOk);
      }
      v.view->release();
    }
    EXPECT_FALSE(v.editor->windowOpen.load());
    EXPECT_EQ(v.h.plug->plugFrame, nullptr);
    ASSERT_FALSE(v.frame.resizes.empty());
    EXPECT_EQ(v.editor->width, 500);
    for (const RunLoopFrame::Resize& r : v.frame.resizes) EXPECT_EQ(r.thread, std::this_thread::get_id());
  }
}

}  // namespace
}  // namespace zbtest
