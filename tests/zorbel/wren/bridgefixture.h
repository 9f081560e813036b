// A fake editor for the script bridge: an element tree with stand-in widget classes (one holding
// a property of every type, an exported subclass, a subclass that is not exported, a second
// exported class), a WrenSupport published in user-pointer slot 0, and helpers that run script
// text and capture what it printed and what the debug log received.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/debuglog.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"
#include "zorbel/gui/uitree.h"
#include "zorbel/wren/describe.h"
#include "zorbel/wren/wrensupport.h"

namespace zbtest {

enum class StandInStyle : int32_t { flat = 0, round = 1 };

// One exported property of every storage type.
class StandInWidget : public zorbel::UIElement {
  ZB_UI_TYPE("zbtest.wren.standin", StandInWidget)

  explicit StandInWidget(zorbel::UIContext* context) : UIElement(context, flagPBR) {}

  bool flag = false;
  int8_t i8 = 0;
  uint8_t u8 = 0;
  int16_t i16 = 0;
  uint16_t u16 = 0;
  int32_t i32 = 0;
  uint32_t u32 = 0;
  float f32 = 0.0f;
  double f64 = 0.0;
  zorbel::RGBA colour{0, 0, 0, 0};
  int reflows = 0;

  void reflow() override { ++reflows; }

  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(flag), ZB_SCRIPT_PROPERTY(i8), ZB_SCRIPT_PROPERTY(u8),
                       ZB_SCRIPT_PROPERTY(i16), ZB_SCRIPT_PROPERTY(u16), ZB_SCRIPT_PROPERTY(i32),
                       ZB_SCRIPT_PROPERTY(u32), ZB_SCRIPT_PROPERTY(f32), ZB_SCRIPT_PROPERTY(f64),
                       ZB_SCRIPT_PROPERTY(colour))
};

// Exported with a property of its own, which comes before those of StandInWidget.
class StandInChild : public StandInWidget {
  ZB_UI_TYPE("zbtest.wren.standinchild", StandInChild)

  explicit StandInChild(zorbel::UIContext* context) : StandInWidget(context) {}

  StandInStyle style = StandInStyle::flat;

  ZB_SCRIPT_PROPERTIES(StandInWidget, ZB_SCRIPT_PROPERTY(style))
};

// Declares nothing of its own (like a knob subclass that only changes behaviour).
class StandInGrandChild : public StandInChild {
  ZB_UI_TYPE("zbtest.wren.standingrandchild", StandInGrandChild)

  explicit StandInGrandChild(zorbel::UIContext* context) : StandInChild(context) {}

  ZB_SCRIPT_PROPERTIES(StandInChild)
};

// A subclass of an exported class that is not exported itself.
class StandInUnexported : public StandInWidget {
  ZB_UI_TYPE("zbtest.wren.unexported", StandInUnexported)

  explicit StandInUnexported(zorbel::UIContext* context) : StandInWidget(context) {}
};

class OtherWidget : public zorbel::UIElement {
  ZB_UI_TYPE("zbtest.wren.other", OtherWidget)

  explicit OtherWidget(zorbel::UIContext* context) : UIElement(context, flagRaw) {}

  float thickness = 0.0f;
  zorbel::RGBA tint{1, 2, 3, 4};

  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(thickness), ZB_SCRIPT_PROPERTY(tint))
};

// Root (a plain element: not exported), then the children with ids w, child, grandchild,
// plain and other. StandInWidget, StandInChild and OtherWidget are registered, in this order
// (class indices 0, 1, 2), unless the fixture is told otherwise.
struct ScriptBridge {
  FakeRoot root;
  zorbel::UIContext context{&root};
  zorbel::UIElement* rootElement;
  StandInWidget* w;
  StandInChild* child;
  StandInGrandChild* grandChild;
  StandInUnexported* plain;
  OtherWidget* other;
  zorbel::WrenSupport* support;
  int modules = 0;

  explicit ScriptBridge(bool registerClasses = true, bool gcStress = false) {
    rootElement = zorbel::createObject<zorbel::UIElement>(&context, 0u);
    root.element = rootElement;
    rootElement->setPosition(zorbel::Box{0, 0, 807, 638});
    w = add<StandInWidget>("w");
    child = add<StandInChild>("child");
    grandChild = add<StandInGrandChild>("grandchild");
    plain = add<StandInUnexported>("plain");
    other = add<OtherWidget>("other");
    support = zorbel::createObject<zorbel::WrenSupport>(&context);
    support->gcStressForTests = gcStress;
    context.setUserPointer(0, support);
    if (registerClasses) {
      support->registerUIElementClass<StandInWidget>();
      support->registerUIElementClass<StandInChild>();
      support->registerUIElementClass<OtherWidget>();
      support->registerUIElementClass<StandInGrandChild>();
    }
    pullDirty();
  }
  ~ScriptBridge() {
    context.setUserPointer(0, nullptr);
    zorbel::destroyObject(support);
    zorbel::destroyObject(rootElement);
  }
  ScriptBridge(const ScriptBridge&) = delete;
  ScriptBridge& operator=(const ScriptBridge&) = delete;

  template <class T>
  T* add(const char* id) {
    T* element = zorbel::createObject<T>(&context);
    element->setId(id);
    rootElement->addChild(element);
    return element;
  }

  // Everything marked dirty since the last call, on either list.
  std::vector<zorbel::Box> pullDirty() {
    std::vector<zorbel::Box> boxes = pullAll(context.dirtyListPBR);
    for (const zorbel::Box& b : pullAll(context.dirtyListRaw)) boxes.push_back(b);
    return boxes;
  }

  struct Result {
    WrenInterpretResult status;
    std::string out;  // printed text and debug log, in order
  };

  // Runs `script` in a fresh module after importing every class of "ui" and the registered
  // classes of "widgets" (unless `withImports` is false).
  Result run(const std::string& script, bool withImports = true) {
    support->startWrenVM();
    std::string text;
    if (withImports) {
      text = "import \"ui\" for UI, Element, UIElement, Point, Size, Rectangle, RGBA\n";
      if (!support->exportedClasses.empty()) {
        text += "import \"widgets\" for ";
        for (size_t k = 0; k < support->exportedClasses.size(); ++k) {
          text += std::string(k ? ", " : "") + support->exportedClasses[k]->wrenClassNameZ();
        }
        text += "\n";
      }
    }
    text += script;
    const std::string module = "test" + std::to_string(++modules);
    DebugLogCapture capture;
    Result r{wrenInterpret(support->vm, module.c_str(), text.c_str()), ""};
    std::fflush(stdout);
    r.out = capture.finish();
    return r;
  }

  // The text System.write gives for `expression` (the print callback adds a line break).
  std::string eval(const std::string& expression) {
    Result r = run("System.write(" + expression + ")");
    EXPECT_EQ(r.status, WREN_RESULT_SUCCESS) << expression << "\n" << r.out;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
};

}  // namespace zbtest
