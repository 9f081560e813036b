// Test doubles for element trees: an editor root that answers the context's questions from
// plain fields, and an element that records every hook it receives into a shared log.
#pragma once

#include <string>
#include <vector>

#include "zorbel/core/vec.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"

namespace zbtest {

// Answers each IUIRoot query from the public field beside it, so a test sets the layout size,
// window size or constraints directly. A screenshot request only increments the counter.
struct FakeRoot : zorbel::IUIRoot {
  zorbel::UIElement* element = nullptr;
  // Three discrete scales, 1, 1.5 and 2, of the 807 x 638 base that layout and windowSize also
  // start at.
  zorbel::SizeConstraints constraints = *zorbel::SizeConstraints::makeScaleDiscrete(807, 638, {1.0f, 1.5f, 2.0f});
  zorbel::UISize layout{807, 638};
  zorbel::UISize windowSize{807, 638};
  int screenshots = 0;
  zorbel::ThreadPool* pool = nullptr;
  zorbel::IClient* client = nullptr;
  zorbel::IWindow* window = nullptr;

  zorbel::UIElement* rootElement() override { return element; }
  const zorbel::SizeConstraints& rootSizeConstraints() override { return constraints; }
  zorbel::UISize rootLayoutSize() override { return layout; }
  zorbel::UISize rootWindowSize() override { return windowSize; }
  void rootRequestScreenshot() override { ++screenshots; }
  zorbel::ThreadPool* rootThreadPool() override { return pool; }
  zorbel::IClient* rootClient() override { return client; }
  zorbel::IWindow* rootWindow() override { return window; }
};

// Every hook appends "<name> <event>[ x,y]" to `log`; the answers are fields.
class RecordingElement : public zorbel::UIElement {
  ZB_UI_TYPE("zbtest.gui.uitree", RecordingElement)

  RecordingElement(zorbel::UIContext* context, std::vector<std::string>* sharedLog, const char* elementName,
                   uint32_t flags = flagPBR)
      : UIElement(context, flags), log(sharedLog), name(elementName) {}

  // What the input hooks return; a test changes these to steer how the dispatcher treats the
  // element, for example a click that isn't handled.
  zorbel::Click clickAnswer = zorbel::Click::handled;
  bool wheelAnswer = true;
  bool keyAnswer = false;
  // Counts reflow calls, which are not logged.
  int reflows = 0;

  void reflow() override { ++reflows; }
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton, bool, zorbel::MouseState) override {
    record("click", x, y);
    return clickAnswer;
  }
  bool onMouseWheel(int x, int y, int, int, zorbel::MouseState) override {
    record("wheel", x, y);
    return wheelAnswer;
  }
  void onMouseMove(int x, int y, int, int, zorbel::MouseState) override { record("move", x, y); }
  void onMouseDrag(int x, int y, int, int, zorbel::MouseState) override { record("drag", x, y); }
  void onBeginDrag() override { record("beginDrag"); }
  void onStopDrag() override { record("stopDrag"); }
  void onMouseEnter() override { record("enter"); }
  void onMouseExit() override { record("exit"); }
  void onFocusEnter() override { record("focus"); }
  void onFocusExit() override { record("unfocus"); }
  bool onKeyDown(zorbel::Key) override {
    record("keyDown");
    return keyAnswer;
  }
  bool onKeyUp(zorbel::Key) override {
    record("keyUp");
    return keyAnswer;
  }
  void onAnimate(double, double) override { record("animate"); }

  // Each entry is the element's name and the event. The overload below appends element-local
  // coordinates, as in "knob click 3,4".
  void record(const char* event) { log->push_back(name + " " + event); }
  void record(const char* event, int x, int y) {
    log->push_back(name + " " + event + " " + std::to_string(x) + "," + std::to_string(y));
  }

  // Not owned. Several elements can share one log, so the order of hooks across elements is kept;
  // the vector must outlive every element writing to it.
  std::vector<std::string>* log;
  std::string name;
};

// Everything listed in a dirty list, pulled out of it.
inline std::vector<zorbel::Box> pullAll(zorbel::DirtyRectList& list) {
  // pullAllRectangles takes every rectangle out into the Vec. Copying into a std::vector gives
  // callers a standard container to compare.
  zorbel::Vec<zorbel::Box> pulled;
  list.pullAllRectangles(pulled);
  return std::vector<zorbel::Box>(pulled.begin(), pulled.end());
}

}  // namespace zbtest
