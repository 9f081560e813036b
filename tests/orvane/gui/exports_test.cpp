// The script properties these widgets export: names, order, RGBA marks and classes as the
// editor's table has them, and the bridge's accessor reaching a field of a live widget.
#include <gtest/gtest.h>

#include "orvane/gui/globalhint.h"
#include "orvane/gui/layers.h"
#include "orvane/gui/logo.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "zorbel/gui/context.h"
#include "zorbel/wren/widgettable.h"

namespace orvane {
namespace {

using namespace zorbel;

TEST(WidgetExports, EachClassMatchesTheEditorsTable) {
  UIContext context(nullptr);
  WrenSupport support(&context);
  support.registerUIElementClass<UIGlobalHint>();
  support.registerUIElementClass<UILogo>();
  support.registerUIElementClass<UIWindowResizer>();
  support.registerUIElementClass<UIClickableValue>();
  support.registerUIElementClass<UIColorCorrection>();
  support.registerUIElementClass<UITabBar>();
  support.registerUIElementClass<UIValueLabel>();
  support.registerUIElementClass<UIDiffuseLayer>();
  ASSERT_EQ(8u, support.exportedClasses.size());
  for (ScriptExportClass* exported : support.exportedClasses) zbtest::expectClassMatchesWidgetTable(exported);
  EXPECT_STREQ("orvane.gui.globalhint.UIGlobalHint", support.exportedClasses[0]->fullClassName());
  EXPECT_STREQ("UITabBar", support.exportedClasses[5]->wrenClassNameZ());
}

TEST(WidgetExports, AccessorsReachTheFieldsOfALiveWidget) {
  UIContext context(nullptr);
  WrenSupport support(&context);
  support.registerUIElementClass<UITabBar>();
  UITabBar tabs(&context, 2);
  ScriptExportClass* exported = support.exportedClasses[0];
  ScriptPropertyDesc& depthOffset = exported->properties()[3];
  ASSERT_STREQ("depthOffset", depthOffset.name);
  EXPECT_EQ(ScriptPropertyType::int32, depthOffset.type);
  *static_cast<int32_t*>(scriptPropertyStorage(depthOffset, &tabs)) = -20000;
  EXPECT_EQ(-20000, tabs.depthOffset);
}

}  // namespace
}  // namespace orvane
