// The headless widget harness that the widget suites stand on: its input reaches elements as the
// window's would, its frames draw into the maps it reads back, gestures reach its recorder, and
// size requests reach its fake window.
#include "support/widgetharness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zorbel;
using zbtest::WidgetHarness;

// Logs its hooks and paints a flat colour on the PBR layers (or the raw layer).
class ProbeElement : public UIElement {
  ZB_UI_TYPE("zbtest.widgetharness", ProbeElement)

  ProbeElement(UIContext* context, uint32_t flags, RGBA colour) : UIElement(context, flags), colour(colour) {
    // These are the cursors the harness reports: OverControl while the pointer is over the probe,
    // and DraggingKnob once a click has started a drag.
    setCursorWhenDragged(MouseCursor::DraggingKnob);
    setCursorWhenMouseOver(MouseCursor::OverControl);
  }
  // Logs element-local coordinates with the double-click flag and the alt and left-button state.
  // It then asks for a drag, so the moves that follow arrive as drags.
  Click onMouseClick(int x, int y, MouseButton, bool isDoubleClick, MouseState state) override {
    log.push_back("click " + std::to_string(x) + " " + std::to_string(y) + (isDoubleClick ? " double" : "") +
                  (state.altPressed ? " alt" : "") + (state.leftButtonIsDown ? " left" : ""));
    return Click::startDrag;
  }
  void onMouseDrag(int x, int y, int dx, int dy, MouseState state) override {
    log.push_back("drag " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(dx) + " " +
                  std::to_string(dy) + (state.ctrlPressed ? " ctrl" : ""));
  }
  void onBeginDrag() override { log.push_back("begin"); }
  void onStopDrag() override { log.push_back("stop"); }
  void onMouseEnter() override { log.push_back("enter"); }
  void onMouseExit() override { log.push_back("exit"); }
  void onMouseMove(int x, int y, int, int, MouseState) override {
    log.push_back("move " + std::to_string(x) + " " + std::to_string(y));
  }
  // Takes every wheel event, so a wheel over the probe returns true from the harness and one
  // beside it returns false.
  bool onMouseWheel(int, int, int, int deltaY, MouseState) override {
    log.push_back("wheel " + std::to_string(deltaY));
    return true;
  }
  // Sums the time steps, so two animate calls of 0.25 leave 0.5.
  void onAnimate(double dt, double) override { animated += dt; }
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    // Fills only the dirty rectangles, with fixed depth 40000 and material {1, 2, 3, 255}; the
    // frame test reads these values back.
    for (const Box& r : dirtyRects) {
      for (int y = r.minY; y < r.maxY; ++y) {
        for (int x = r.minX; x < r.maxX; ++x) {
          diffuse.at(x, y) = colour;
          depth.at(x, y) = L16{40000};
          material.at(x, y) = RGBA{1, 2, 3, 255};
        }
      }
    }
  }
  void onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) override {
    for (const Box& r : dirtyRects) {
      for (int y = r.minY; y < r.maxY; ++y) {
        for (int x = r.minX; x < r.maxX; ++x) raw.at(x, y) = colour;
      }
    }
  }

  RGBA colour;
  std::vector<std::string> log;
  double animated = 0;
};

// The probe spans 100,50 to 140,90, so window point 110,60 is 10,10 in its coordinates. The first
// move, to 10,10, lands outside and logs nothing; the second logs enter, then move. The click at
// 120,70 becomes 20,20. A moveBy of 30 pixels in 3 steps becomes three drags of 10 from y 20.
// Moving to 300,300 after release gives exit, and a click on empty space returns false.
TEST(WidgetHarness, InputReachesElementsAsTheWindowWouldDeliverIt) {
  WidgetHarness h;
  auto* probe = h.add<ProbeElement>({100, 50, 140, 90}, UIElement::flagPBR | UIElement::flagAnimated, RGBA{9, 9, 9, 0});
  h.moveTo(10, 10);
  h.moveTo(110, 60);
  EXPECT_EQ(h.cursor(), MouseCursor::OverControl);
  EXPECT_TRUE(h.wheel(120, 70, -1));
  EXPECT_FALSE(h.wheel(20, 70, 1)) << "nothing there takes it";
  MouseState alt;
  alt.altPressed = true;
  EXPECT_TRUE(h.click(120, 70, alt, true));
  EXPECT_EQ(h.cursor(), MouseCursor::DraggingKnob);
  MouseState ctrl;
  ctrl.ctrlPressed = true;
  h.moveBy(0, 30, 3, ctrl);
  EXPECT_TRUE(h.release());
  h.moveTo(300, 300);
  EXPECT_FALSE(h.click(300, 300)) << "nothing there";
  h.release();
  const std::vector<std::string> expected{"enter",
                                          "move 10 10",
                                          "wheel -1",
                                          "click 20 20 double alt left",
                                          "begin",
                                          "drag 20 30 0 10 ctrl",
                                          "drag 20 40 0 10 ctrl",
                                          "drag 20 50 0 10 ctrl",
                                          "stop",
                                          "exit"};
  EXPECT_EQ(probe->log, expected);
  h.animate(0.25);
  h.animate(0.25);
  EXPECT_DOUBLE_EQ(probe->animated, 0.5);
}

TEST(WidgetHarness, FramesDrawIntoTheMapsItReads) {
  WidgetHarness h;
  // A new harness has already painted its background. The constructor drew the first frame, so an
  // immediate frame has no dirty rectangles.
  EXPECT_EQ(h.depth(5, 5), zbtest::HarnessEditor::backgroundDepth);
  EXPECT_TRUE(h.frame().empty()) << "the constructor drew the first frame";
  h.add<ProbeElement>({100, 50, 140, 90}, UIElement::flagPBR, RGBA{200, 10, 20, 0});
  h.add<ProbeElement>({300, 50, 310, 60}, UIElement::flagRaw, RGBA{1, 2, 250, 255});
  // Adding elements dirties their boxes, so this frame draws. Box maxima are exclusive: 139,89 is
  // the last pixel of the first probe and 99,50 lies just outside it.
  EXPECT_FALSE(h.frame().empty());
  EXPECT_EQ(h.depth(100, 50), 40000);
  EXPECT_EQ(h.depth(99, 50), zbtest::HarnessEditor::backgroundDepth);
  EXPECT_EQ(h.diffuse(139, 89).r, 200);
  EXPECT_EQ(h.material(120, 70).b, 3);
  // The raw-layer probe's colour reads back unchanged, alpha included.
  const RGBA raw = h.raw(305, 55);
  EXPECT_EQ(raw.b, 250);
  EXPECT_EQ(raw.a, 255);
  h.writeMaps("harness", Box{80, 30, 330, 110}, 2);
}

TEST(WidgetHarness, GesturesReachTheRecorderAndResizesTheFakeWindow) {
  WidgetHarness h;
  Parameter* amount = h.parameter(zbtest::kFloat);
  amount->beginParamEdit();
  asFloatParameter(amount)->setFromGUIFloat(75.0);
  amount->endParamEdit();
  // One gesture records begin, one automation and end. The middle event carries the parameter
  // index, and 75 set from the GUI is recorded as 0.75.
  ASSERT_EQ(h.events().size(), 3u);
  EXPECT_EQ(h.events()[1].kind, 'a');
  EXPECT_EQ(h.events()[1].index, zbtest::kFloat);
  EXPECT_FLOAT_EQ(h.events()[1].value, 0.75f);

  int w = 1000, h2 = 800;
  // Snaps 1000 x 800 to a valid size first; the fake window grants that request and keeps it in
  // resizeRequests.
  h.context()->getUINearestValidSize(&w, &h2);
  EXPECT_TRUE(h.context()->requestUIResize(w, h2));
  ASSERT_EQ(h.window->resizeRequests.size(), 1u);
  // With grants turned off, a request returns false, here for 605 x 479.
  h.window->grantsResize = false;
  EXPECT_FALSE(h.context()->requestUIResize(605, 479));
  // Resizing the fake window and drawing a frame carries the new width to the editor's box and to
  // the diffuse map.
  h.resizeWindow(w, h2);
  h.frame();
  EXPECT_EQ(h.editor->position().width(), w);
  EXPECT_EQ(h.diffuseMap().w, w);

  // The harness client's six parameters in index order; kEnum must report itself as an enum.
  const std::vector<std::string_view> names{"Switch", "Steps", "Amount", "Level", "Mode", "Other"};
  ASSERT_EQ(h.client.numParameters(), int(names.size()));
  for (int i = 0; i < h.client.numParameters(); ++i) EXPECT_EQ(h.parameter(i)->name(), names[size_t(i)]);
  EXPECT_TRUE(h.parameter(zbtest::kEnum)->isEnum());
}

}  // namespace
