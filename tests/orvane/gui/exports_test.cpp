// The script properties of the widgets, as the script bridge registers them: each class's own
// fields first, in declaration order, then its bases', exactly as the editor's table of exported
// classes lists them; and the accessors reaching the fields of live widgets.
#include <gtest/gtest.h>

#include <string_view>

#include "orvane/gui/condwidgets.h"
#include "orvane/gui/globalhint.h"
#include "orvane/gui/layers.h"
#include "orvane/gui/logo.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "support/widgetharness.h"
#include "zorbel/wren/widgettable.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;

// Registration order fixes each class's index in exportedClasses, so the indices checked below
// follow the seven registration calls in order.
TEST(WidgetExports, PropertiesMatchTheEditorsTable) {
  zbtest::WidgetHarness h;
  WrenSupport support(h.context());
  support.registerUIElementClass<UISlider>();
  support.registerUIElementClass<orvane::UICondSwitch>();
  support.registerUIElementClass<orvane::UICondSlider>();
  support.registerUIElementClass<orvane::UICondKnob>();
  support.registerUIElementClass<UIOnOffSwitch>();
  support.registerUIElementClass<UIKnob>();
  support.registerUIElementClass<orvane::UICondLED>();
  // ASSERT stops the test here, so the indexed checks below never read past a shorter list.
  ASSERT_EQ(support.exportedClasses.size(), 7u);
  // Each exported class is compared with the editor's table, which fixes both the names and the
  // order of its properties.
  for (ScriptExportClass* exportClass : support.exportedClasses) zbtest::expectClassMatchesWidgetTable(exportClass);
  EXPECT_STREQ(support.exportedClasses[3]->fullClassName(), "orvane.gui.condwidgets.UICondKnob");
  // The full name follows the class's own module, so a knob from the base library reports a zorbel
  // path, unlike the orvane widgets above.
  EXPECT_STREQ(support.exportedClasses[5]->fullClassName(), "zorbel.pbrwidgets.knob.UIKnob");
  // The count includes the inherited properties, since the bases' fields are listed after the
  // class's own.
  EXPECT_EQ(support.exportedClasses[3]->properties().size(), 38u);
}

TEST(WidgetExports, HintLogoResizerLabelsLayersAndTabBarMatchTheEditorsTable) {
  zbtest::WidgetHarness h;
  WrenSupport support(h.context());
  support.registerUIElementClass<orvane::UIGlobalHint>();
  support.registerUIElementClass<orvane::UILogo>();
  support.registerUIElementClass<orvane::UIWindowResizer>();
  support.registerUIElementClass<orvane::UIClickableValue>();
  support.registerUIElementClass<orvane::UIColorCorrection>();
  support.registerUIElementClass<orvane::UITabBar>();
  support.registerUIElementClass<orvane::UIValueLabel>();
  support.registerUIElementClass<orvane::UIDiffuseLayer>();
  ASSERT_EQ(support.exportedClasses.size(), 8u);
  for (ScriptExportClass* exportClass : support.exportedClasses) zbtest::expectClassMatchesWidgetTable(exportClass);
  EXPECT_STREQ(support.exportedClasses[0]->fullClassName(), "orvane.gui.globalhint.UIGlobalHint");
  // Index 5 is the sixth registration, the tab bar; wrenClassNameZ gives the bare class name
  // without the module path shown by fullClassName.
  EXPECT_STREQ(support.exportedClasses[5]->wrenClassNameZ(), "UITabBar");
}

// A property reaches the field of a live widget.
TEST(WidgetExports, PropertiesReachTheWidgetsFields) {
  zbtest::WidgetHarness h;
  WrenSupport support(h.context());
  support.registerUIElementClass<orvane::UICondKnob>();
  // A live knob on a float parameter; the properties come from the class registration, and
  // scriptPropertyStorage resolves them on this particular instance.
  auto* knob = h.add<orvane::UICondKnob>({10, 10, 50, 50}, h.parameter(zbtest::kFloat));
  // Only the two named properties are checked; every other property is passed over.
  for (ScriptPropertyDesc& p : support.exportedClasses[0]->properties()) {
    if (std::string_view(p.name) == "sensivity") {
      EXPECT_EQ(scriptPropertyStorage(p, knob), &knob->sensivity);
    } else if (std::string_view(p.name) == "knobDiffuseDisabled") {
      EXPECT_EQ(scriptPropertyStorage(p, knob), &knob->knobDiffuseDisabled);
    }
  }
}

// The tab bar's properties are its push radio's fields.
TEST(WidgetExports, TheTabBarReachesItsPushRadiosFields) {
  zbtest::WidgetHarness h;
  WrenSupport support(h.context());
  support.registerUIElementClass<orvane::UITabBar>();
  auto* tabs = h.add<orvane::UITabBar>({10, 10, 110, 40}, 2);
  // The fourth property of the tab bar; the name check below confirms the index before the storage
  // is compared.
  ScriptPropertyDesc& depthOffset = support.exportedClasses[0]->properties()[3];
  ASSERT_STREQ(depthOffset.name, "depthOffset");
  EXPECT_EQ(depthOffset.type, ScriptPropertyType::int32);
  // Equal addresses mean the accessor reaches this tab bar's own field rather than a copy.
  EXPECT_EQ(scriptPropertyStorage(depthOffset, tabs), &tabs->depthOffset);
}

}  // namespace
