// The script properties of the plug-in's own exported widgets, as the script bridge registers
// them: names, order and kinds exactly as the editor's table of exported classes lists them.
#include <gtest/gtest.h>

#include "vokrin/editor/levelmeter.h"
#include "vokrin/editor/powertoggle.h"
#include "vokrin/editor/rotatewidget.h"
#include "vokrin/editor/smallwidgets.h"
#include "vokrin/editor/waveformpanel.h"
#include "widgettest.h"
#include "zorbel/wren/widgettable.h"
#include "zorbel/wren/wrensupport.h"

namespace vokrintest {
namespace {

using namespace zorbel;

TEST(EditorWidgetExports, PropertiesMatchTheEditorsTable) {
  EditorHarness h;
  WrenSupport support(h.context());
  support.registerUIElementClass<vokrin::WaveformPanel>();
  support.registerUIElementClass<vokrin::UILevelMeter>();
  support.registerUIElementClass<vokrin::UIPowerToggle>();
  support.registerUIElementClass<vokrin::UIRotateWidget>();
  support.registerUIElementClass<vokrin::PTMSlider>();
  support.registerUIElementClass<vokrin::PitchKnob>();
  ASSERT_EQ(support.exportedClasses.size(), 6u);
  for (ScriptExportClass* exportClass : support.exportedClasses) zbtest::expectClassMatchesWidgetTable(exportClass);
  EXPECT_STREQ(support.exportedClasses[0]->fullClassName(), "vokrin.editor.waveformpanel.WaveformPanel");
}

}  // namespace
}  // namespace vokrintest
