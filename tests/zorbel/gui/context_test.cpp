// UIContext: resize requests through the client and the window, size queries, user-pointer
// slots and element lookup.
#include <gtest/gtest.h>

#include <vector>

#include "uitree.h"
#include "zorbel/client/client.h"
#include "zorbel/core/check.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/profiler.h"
#include "zorbel/window/window.h"

namespace {

using namespace zorbel;

// Host side of the resize protocol; the answers are set per case and every call is counted.
struct FakeClient : IClient {
  PluginFormat format = PluginFormat::LV2;
  bool resizeAnswer = true;
  bool notifyAnswer = true;
  int resizeRequests = 0;
  int notifications = 0;

  bool requestResize(int, int) override {
    ++resizeRequests;
    return resizeAnswer;
  }
  bool notifyResized() override {
    ++notifications;
    return notifyAnswer;
  }
  DAW getDAW() override { return DAW(0); }
  PluginFormat getPluginFormat() override { return format; }
};

// Window side of the resize protocol; it records each requested size and expects the parent window
// never to be resized as well.
struct FakeWindow : IWindow {
  bool resizeAnswer = true;
  std::vector<std::pair<int, int>> requests;

  void waitEventAndDispatch() override {}
  bool terminated() override { return false; }
  uint32_t getTimeMs() override { return 0; }
  void* systemHandle() override { return nullptr; }
  bool requestResize(int width, int height, bool alsoResizeParentWindow) override {
    EXPECT_FALSE(alsoResizeParentWindow);
    requests.push_back({width, height});
    return resizeAnswer;
  }
};

// Covers 5 formats times 2 host answers times 2 window answers times 2 notify answers, 40
// combinations in all.
TEST(UIContext, RequestResizeOverFormatsAndAnswers) {
  for (PluginFormat format : {PluginFormat::VST2, PluginFormat::VST3, PluginFormat::AAX, PluginFormat::LV2,
                              PluginFormat::FLStudio}) {
    for (bool hostAccepts : {false, true}) {
      for (bool windowAccepts : {false, true}) {
        for (bool notifyAnswer : {false, true}) {
          SCOPED_TRACE(testing::Message() << "format " << int(format) << " host " << hostAccepts << " window "
                                          << windowAccepts << " notify " << notifyAnswer);
          zbtest::FakeRoot root;
          FakeClient client;
          FakeWindow window;
          client.format = format;
          client.resizeAnswer = hostAccepts;
          client.notifyAnswer = notifyAnswer;
          window.resizeAnswer = windowAccepts;
          root.client = &client;
          root.window = &window;
          // The fake root starts at 807 x 638, as the first request below shows.
          UIContext context(&root);

          // The current window size is granted without asking anybody.
          EXPECT_TRUE(context.requestUIResize(807, 638));
          EXPECT_EQ(client.resizeRequests + client.notifications, 0);
          EXPECT_TRUE(window.requests.empty());

          // Only a VST3 host that accepts counts as the host resizing; for other formats the host
          // is still asked once, but its answer does not decide the result.
          const bool hostResizes = hostAccepts && format == PluginFormat::VST3;
          bool expected = hostResizes || windowAccepts;
          // In FL Studio a window resize is only reported as success if the notification is
          // accepted; e.g. FL Studio, host true, window true, notify false: hostResizes is false,
          // so the result is false.
          if (!hostResizes && windowAccepts && format == PluginFormat::FLStudio) expected = notifyAnswer;
          EXPECT_EQ(context.requestUIResize(1210, 957), expected);
          EXPECT_EQ(client.resizeRequests, 1);
          // The window is asked only when the host did not already resize.
          EXPECT_EQ(window.requests.size(), hostResizes ? 0u : 1u);
          EXPECT_EQ(client.notifications, !hostResizes && windowAccepts && format == PluginFormat::FLStudio ? 1 : 0);
          // The sizes the context reports change only when the window reports the new size.
          EXPECT_EQ(context.getUISizeInPixelsLogical(), (UISize{807, 638}));
        }
      }
    }
  }
}

// Without a client or window a new size is refused, but asking for the current size still
// succeeds.
TEST(UIContext, RequestResizeWhileClosedIsRefused) {
  zbtest::FakeRoot root;
  UIContext context(&root);
  EXPECT_FALSE(context.requestUIResize(1000, 800));
  EXPECT_TRUE(context.requestUIResize(807, 638));
}

// layout gives the default and user sizes, while windowSize gives the logical and physical sizes;
// with scale 1 the logical and physical sizes are equal.
TEST(UIContext, SizesComeFromTheRoot) {
  zbtest::FakeRoot root;
  root.layout = {807, 638};
  root.windowSize = {900, 700};
  UIContext context(&root);
  EXPECT_EQ(context.getUIScale(), 1.0f);
  EXPECT_EQ(context.getUserScale(), 1.0f);
  EXPECT_EQ(context.getDefaultUISizeInPixels(), (UISize{807, 638}));
  EXPECT_EQ(context.getDefaultUIWidth(), 807);
  EXPECT_EQ(context.getDefaultUIHeight(), 638);
  EXPECT_EQ(context.getUISizeInPixelsUser(), (UISize{807, 638}));
  EXPECT_EQ(context.getUISizeInPixelsLogical(), (UISize{900, 700}));
  EXPECT_EQ(context.getUISizeInPixelsPhysical(), (UISize{900, 700}));
  EXPECT_TRUE(context.isUIResizable());
  // Constraints that allow only the single scale 1.0 leave nothing to resize to.
  root.constraints = *SizeConstraints::makeScaleDiscrete(807, 638, {1.0f});
  EXPECT_FALSE(context.isUIResizable());
  context.requestUIScreenshot();
  EXPECT_EQ(root.screenshots, 1);
  // The global resizer is the context's own member, and no profiler is set by default.
  EXPECT_EQ(context.globalImageResizer(), &context.imageResizer);
  EXPECT_EQ(context.profiler(), nullptr);
}

// The null profiler takes a whole chain of events through the interface and gives back nothing.
TEST(UIContext, NullProfilerChainsAndRecordsNothing) {
  NullProfiler null;
  IProfiler* p = &null;
  // Every call returns the same interface, so a chain of calls comes back to the null profiler
  // itself.
  EXPECT_EQ(&p->category("frame").begin("composite").instant("tile").end().category(nullptr), p);
  const ByteView recorded = p->toBytes();
  EXPECT_EQ(recorded.data, nullptr);
  EXPECT_EQ(recorded.length, 0u);
}

// getUINearestValidSize must agree with the root's constraints called directly.
TEST(UIContext, NearestValidSizeSnapsToTheConstraints) {
  zbtest::FakeRoot root;
  UIContext context(&root);
  struct Case {
    int w, h, expectedW, expectedH;
  };
  // Too small snaps up to the default 807 x 638, too large clamps to 1614 x 1276 (twice the
  // default), and an in-between size snaps to a nearby valid size.
  for (const Case& c : {Case{1200, 950, 1211, 957}, Case{807, 638, 807, 638}, Case{10, 10, 807, 638},
                        Case{5000, 4000, 1614, 1276}}) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    int w = c.w, h = c.h;
    context.getUINearestValidSize(&w, &h);
    int directW = c.w, directH = c.h;
    root.constraints.getNearestValidSize(&directW, &directH);
    EXPECT_EQ(w, directW);
    EXPECT_EQ(h, directH);
    EXPECT_EQ(w, c.expectedW);
    EXPECT_EQ(h, c.expectedH);
  }
}

// Slots 0 to 15 are valid; out-of-range indices either end the process with a message containing
// "index" when asserts are on, or are ignored, and must not touch the valid slots.
TEST(UIContext, UserPointersOutsideTheSixteenSlotsAreIgnored) {
  zbtest::FakeRoot root;
  UIContext context(&root);
  int a = 0, b = 0;
  EXPECT_EQ(context.getUserPointer(0), nullptr);
  context.setUserPointer(0, &a);
  context.setUserPointer(15, &b);
  EXPECT_EQ(context.getUserPointer(0), &a);
  EXPECT_EQ(context.getUserPointer(15), &b);
  for (int index : {-1, 16, 1000}) {
    SCOPED_TRACE(index);
    if (ZB_ASSERTS_ENABLED) {
      EXPECT_DEATH(context.setUserPointer(index, &a), "index");
      EXPECT_DEATH(context.getUserPointer(index), "index");
    } else {
      context.setUserPointer(index, &a);
      EXPECT_EQ(context.getUserPointer(index), nullptr);
    }
  }
  EXPECT_EQ(context.getUserPointer(0), &a);
  EXPECT_EQ(context.getUserPointer(15), &b);
  for (int i = 1; i < 15; ++i) EXPECT_EQ(context.getUserPointer(i), nullptr) << i;
}

// The two children share one id, so the lookup must return the one added first.
TEST(UIContext, ElementsAreFoundByIdFromTheRoot) {
  zbtest::FakeRoot root;
  UIContext context(&root);
  std::vector<std::string> log;
  auto* rootElement = createObject<zbtest::RecordingElement>(&context, &log, "root");
  root.element = rootElement;
  auto* first = createObject<zbtest::RecordingElement>(&context, &log, "first");
  auto* second = createObject<zbtest::RecordingElement>(&context, &log, "second");
  rootElement->addChild(first);
  rootElement->addChild(second);
  first->setId("gain");
  second->setId("gain");
  EXPECT_EQ(context.getRootElement(), rootElement);
  EXPECT_EQ(context.getElementById("__ROOT__"), rootElement);
  EXPECT_EQ(context.getElementById("gain"), first);
  // Ids are compared case-sensitively, and a null id finds nothing.
  EXPECT_EQ(context.getElementById("Gain"), nullptr);
  EXPECT_EQ(context.getElementById(nullptr), nullptr);
  // "__ROOT__" still finds the root element after its own id changes, so that name does not depend
  // on the root's id.
  rootElement->setId("__ROOT__x");
  EXPECT_EQ(context.getElementById("__ROOT__"), rootElement);
  destroyObject(rootElement);
}

}  // namespace
