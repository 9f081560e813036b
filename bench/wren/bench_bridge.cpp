// A layout pass of the script bridge: `Plugin.reflow()` through the call stub, looking up 72
// widgets by id with `$` (as the editor's layout does) and placing and styling each through
// chained setters. Goal: below 1 ms per pass.
//  - BM_LayoutPassUnchanged: the same size again; every value compares equal, nothing is marked.
//  - BM_LayoutPassResized: the size alternates between two scales, so every widget moves (old
//    and new areas marked dirty, reflow called); the dirty lists are emptied after each pass, as
//    the editor's frame does.
#include <benchmark/benchmark.h>

#include <string>

#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"
#include "zorbel/gui/uitree.h"
#include "zorbel/wren/describe.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;

class BenchWidget : public UIElement {
  ZB_UI_TYPE("zbbench.wren.widget", BenchWidget)

  explicit BenchWidget(UIContext* context) : UIElement(context, flagPBR) {}

  float fontSizePx = 0.0f;
  float sensivity = 0.0f;
  RGBA color{0, 0, 0, 0};
  int32_t zSteps = 0;

  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(fontSizePx), ZB_SCRIPT_PROPERTY(sensivity),
                       ZB_SCRIPT_PROPERTY(color), ZB_SCRIPT_PROPERTY(zSteps))
};

constexpr int kWidgets = 72;

struct Editor {
  zbtest::FakeRoot root;
  UIContext context{&root};
  UIElement* rootElement = createObject<UIElement>(&context, 0u);
  WrenSupport support{&context};
  BenchWidget* last = nullptr;

  Editor() {
    root.element = rootElement;
    // Extra elements without ids, as the editor has, lengthen the searches like the real tree.
    for (int i = 0; i < 16; ++i) rootElement->addChild(createObject<UIElement>(&context, UIElement::flagRaw));
    std::string script =
        "import \"ui\" for UI, Rectangle, RGBA\n"
        "import \"widgets\" for BenchWidget\n"
        "class Plugin {\n"
        "  static createUI() {\n"
        "  }\n"
        "  static reflow() {\n"
        "    var S = UI.width / UI.defaultWidth\n";
    for (int i = 0; i < kWidgets; ++i) {
      auto* widget = createObject<BenchWidget>(&context);
      const std::string id = "_widget" + std::to_string(i);
      widget->setId(id.c_str());
      rootElement->addChild(widget);
      script += "    ($\"" + id + "\").position(Rectangle.new(" + std::to_string(10 * (i % 9)) + ".5, " +
                std::to_string(8 * (i / 9)) + ", 46, 46).scaleByFactor(S)).fontSizePx(14 * S).color(RGBA.grey(" +
                std::to_string(i) + ", 0))\n";
    }
    script += "  }\n}\n";
    support.addModuleSource("plugin", script.c_str());
    support.registerUIElementClass<BenchWidget>();
    support.runCreateUI();
    support.runReflow();
    pullDirty();
    last = static_cast<BenchWidget*>(rootElement->children.back());
  }
  // The script really placed and styled the widgets (a failing script would be fast too).
  bool laidOut() const { return last->fontSizePx == 14.0f && last->position().width() > 0 && last->color.r == 71; }
  ~Editor() { destroyObject(rootElement); }

  void pullDirty() {
    zorbel::Vec<Box> pulled;
    context.dirtyListPBR.pullAllRectangles(pulled);
    context.dirtyListRaw.pullAllRectangles(pulled);
  }
};

void BM_LayoutPassUnchanged(benchmark::State& state) {
  Editor editor;
  if (!editor.laidOut()) state.SkipWithError("the layout script failed");
  for (auto _ : state) editor.support.runReflow();
  state.counters["lookups"] = kWidgets;
}
BENCHMARK(BM_LayoutPassUnchanged)->Unit(benchmark::kMicrosecond);

void BM_LayoutPassResized(benchmark::State& state) {
  Editor editor;
  if (!editor.laidOut()) state.SkipWithError("the layout script failed");
  bool large = false;
  for (auto _ : state) {
    large = !large;
    editor.root.layout = large ? UISize{1614, 1276} : UISize{807, 638};
    editor.support.runReflow();
    editor.pullDirty();
  }
  state.counters["lookups"] = kWidgets;
}
BENCHMARK(BM_LayoutPassResized)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
