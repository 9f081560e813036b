// The editor view and the host command's resize road.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "formats/vst3/harness.h"

namespace zbtest {
namespace {

StandInOptions withEditor(bool editorExists = true) {
  StandInOptions o = probeOptions();
  o.hasGUI = true;
  o.editorExists = editorExists;
  return o;
}

StandInEditor* editorOf(Harness& h) { return static_cast<StandInEditor*>(h.probe->graphics.get()); }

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

TEST(VST3View, ResizeRequestsNeedAFrameAndAView) {
  Harness h(withEditor());
  EXPECT_FALSE(h.probe->requestResize(300, 100));  // no frame yet
  IPlugView* view = h.plug->createView("editor");
  PlugFrame frame;
  EXPECT_EQ(view->setFrame(&frame), kResultOk);
  EXPECT_TRUE(h.probe->requestResize(300, 100));
  ASSERT_EQ(frame.requests.size(), 1u);
  EXPECT_EQ(frame.requests[0].right, 300);
  EXPECT_EQ(frame.requests[0].bottom, 100);
  frame.answer = kResultFalse;
  EXPECT_FALSE(h.probe->requestResize(300, 100));
  EXPECT_FALSE(h.probe->notifyResized());
  view->removed();
  EXPECT_FALSE(h.probe->requestResize(300, 100));
  // A view dropped without removed() takes its frame with it.
  view->setFrame(&frame);
  view->release();
  EXPECT_EQ(h.plug->plugFrame, nullptr);
  EXPECT_FALSE(h.probe->requestResize(300, 100));
}

// The host takes edit gestures and resize requests on its UI thread only, the one it creates its
// views on: this suite's build checks every such call and counts those made from elsewhere.
TEST(VST3View, CallsIntoTheHostAreCheckedAgainstTheHostUIThread) {
  Harness h(withEditor());
  IPlugView* view = h.plug->createView("editor");  // the host UI thread is this one from now on
  PlugFrame frame;
  view->setFrame(&frame);
  zorbel::IHostCommand* host = h.probe->hostCommand;
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"begin edit", [&] { host->beginParamEdit(0); }},
      {"perform edit", [&] { host->paramAutomate(0, 0.25f); }},
      {"end edit", [&] { host->endParamEdit(0); }},
      {"resize", [&] { host->requestResize(500, 300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = zorbel::threadCheckFailures();
    c.call();
    EXPECT_EQ(zorbel::threadCheckFailures(), before) << "silent on the host UI thread";
    std::thread window(c.call);
    window.join();
    EXPECT_EQ(zorbel::threadCheckFailures(), before + 1) << "fires on another thread";
  }
  EXPECT_EQ(h.handler.edits.size(), 6u);  // the check reports; the call still goes through
  view->release();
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
// holds it.
TEST(VST3ViewConcurrency, ViewsOfOneInstanceShareTheEditorLock) {
  Harness h(withEditor());
  IPlugView* first = h.plug->createView("editor");
  IPlugView* second = h.plug->createView("editor");
  std::atomic<bool> done{false};
  h.plug->editorMutex.lock();
  std::thread other([&] {
    ViewRect r;
    second->getSize(&r);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  h.plug->editorMutex.unlock();
  other.join();
  EXPECT_TRUE(done.load());
  first->release();
  second->release();
}

// The editor's window asks the host for new sizes from its own thread (a dragged resize corner)
// while the host closes the view: the window must be gone before the view lets go of the frame,
// whether the host calls removed() or drops the view without it.
TEST(VST3ViewConcurrency, ClosingTheViewWhileTheWindowAsksForANewSize) {
  for (bool callsRemoved : {true, false}) {
    SCOPED_TRACE(callsRemoved ? "removed()" : "view dropped without removed()");
    StandInOptions o = withEditor();
    o.editorResizesFromItsWindow = true;
    Harness h(o);
    IPlugView* view = h.plug->createView("editor");
    PlugFrame frame;
    view->setFrame(&frame);
    ASSERT_EQ(view->attached(nullptr, "X11EmbedWindowID"), kResultOk);
    StandInEditor* editor = editorOf(h);
    while (editor->resizeRequests.load() < 20) std::this_thread::yield();
    if (callsRemoved) EXPECT_EQ(view->removed(), kResultOk);
    view->release();
    EXPECT_FALSE(editor->windowOpen.load());
    EXPECT_EQ(h.plug->plugFrame, nullptr);
    EXPECT_FALSE(frame.requests.empty());
  }
}

}  // namespace
}  // namespace zbtest
