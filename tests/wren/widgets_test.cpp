// The generated "widgets" module of the scripting bridge: it compiles, runs, and its members work
// on an instance built by the host the way the `$` operator builds one.
#include <gtest/gtest.h>

#include "harness.h"
#include "widgets_module.h"

namespace {

using wrentest::Harness;

TEST(WrenWidgets, GeneratedModuleCompilesAndDispatches) {
  std::string text = wrentest::widgetsModuleText();
  size_t members = 0;
  for (const auto& c : wrentest::widgetClasses()) members += 3 * c.properties.size();
  EXPECT_EQ(members, 786u);
  EXPECT_GT(text.size(), 50000u);

  Harness h;
  h.modules["ui"] = wrentest::uiModuleText();
  h.modules["widgets"] = text;
  // Both module texts are registered before run so that the imports can resolve; Element is
  // imported from "ui", not from the generated module.
  ASSERT_EQ(h.run("import \"widgets\" for PitchKnob, UILevelMeter\nimport \"ui\" for Element"), WREN_RESULT_SUCCESS);
  WrenVM* vm = h.vm;
  WrenHandle* make = wrenMakeCallHandle(vm, "new()");
  wrenEnsureSlots(vm, 1);
  // Slot 0 holds the receiver class for new(), and the call leaves the new Element in slot 0.
  wrenGetVariable(vm, "main", "Element", 0);
  ASSERT_EQ(wrenCall(vm, make), WREN_RESULT_SUCCESS);
  WrenHandle* element = wrenGetSlotHandle(vm, 0);

  wrenEnsureSlots(vm, 3);
  wrenGetVariable(vm, "main", "PitchKnob", 1);
  // Builds an instance of the class in slot 1 without calling a constructor, then stores the
  // Element from slot 2 in its field 0.
  ASSERT_TRUE(wrenSetSlotNewInstance(vm, 0, 1));
  wrenSetSlotHandle(vm, 2, element);
  ASSERT_TRUE(wrenSetInstanceField(vm, 0, 0, 2));
  WrenHandle* knob = wrenGetSlotHandle(vm, 0);

  WrenHandle* setter = wrenMakeCallHandle(vm, "knobRadius=(_)");
  WrenHandle* getter = wrenMakeCallHandle(vm, "knobRadius");
  WrenHandle* colour = wrenMakeCallHandle(vm, "LEDDiffuseLit");
  WrenHandle* blue = wrenMakeCallHandle(vm, "b");
  wrenEnsureSlots(vm, 2);
  // Each call leaves its result in slot 0, so the knob must be put back as the receiver before
  // every call.
  wrenSetSlotHandle(vm, 0, knob);
  wrenSetSlotDouble(vm, 1, 0.75);
  ASSERT_EQ(wrenCall(vm, setter), WREN_RESULT_SUCCESS);
  wrenSetSlotHandle(vm, 0, knob);
  ASSERT_EQ(wrenCall(vm, getter), WREN_RESULT_SUCCESS);
  EXPECT_EQ(wrenGetSlotDouble(vm, 0), 0.75);
  wrenSetSlotHandle(vm, 0, knob);
  ASSERT_EQ(wrenCall(vm, colour), WREN_RESULT_SUCCESS);
  // No reload here: the colour that LEDDiffuseLit left in slot 0 is the receiver of b.
  ASSERT_EQ(wrenCall(vm, blue), WREN_RESULT_SUCCESS);
  EXPECT_EQ(wrenGetSlotDouble(vm, 0), 2.0);
  for (WrenHandle* handle : {make, element, knob, setter, getter, colour, blue}) wrenReleaseHandle(vm, handle);
  EXPECT_TRUE(h.errors.empty());
}

}  // namespace
