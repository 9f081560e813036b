// The scripting bridge's use of the VM end to end: a "ui" module with a foreign Element class,
// the generated "widgets" module, and a `$` callback that builds widget objects with the host
// extensions (module lookup without loading, raw references, instances without constructors).
// In the stress suite every allocation collects, so the callback's sequence is proven GC-safe.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "harness.h"
#include "widgets_module.h"

namespace {

using wrentest::Harness;

// Host-side record for one element id. classIndex picks the entry of wrentest::widgetClasses()
// whose name dollar looks up in the widgets module, and props is read and written by the foreign
// accessors at the index the script passes as nth.
struct HostElement {
  int classIndex;
  double props[64];
};

// Keyed by element id. Foreign Element objects hold pointers into this map's values, which stay
// valid while entries are added but not after clear().
std::map<std::string, HostElement> elements;
// Element class reference taken from the ui module on the first successful $ call and reused
// afterwards; it belongs to one VM, so each Bridge resets it.
WrenObjRef cachedElementClass = nullptr;

// The foreign payload is a pointer to a HostElement, not the record itself, so script objects and
// the map share one props array.
HostElement* self(WrenVM* vm) { return *static_cast<HostElement**>(wrenGetSlotForeign(vm, 0)); }

// Runs for Element.new: the pointer starts null, and the constructor body then sets it through
// findIdAndBecomeThat_.
void elementAllocate(WrenVM* vm) {
  HostElement** p = static_cast<HostElement**>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(HostElement*)));
  *p = nullptr;
}

// Points this Element at the record for the id in slot 1, or at null when no such id exists.
void findIdAndBecomeThat(WrenVM* vm) {
  auto it = elements.find(wrenGetSlotString(vm, 1));
  *static_cast<HostElement**>(wrenGetSlotForeign(vm, 0)) = it == elements.end() ? nullptr : &it->second;
}

// Slot 1 holds nclass, which is not read; slot 2 holds nth, truncated to an int index into props.
void getProp(WrenVM* vm) { wrenSetSlotDouble(vm, 0, self(vm)->props[int(wrenGetSlotDouble(vm, 2))]); }
// Non-number values are ignored, leaving the stored prop unchanged.
void setProp(WrenVM* vm) {
  if (wrenGetSlotType(vm, 3) == WREN_TYPE_NUM)
    self(vm)->props[int(wrenGetSlotDouble(vm, 2))] = wrenGetSlotDouble(vm, 3);
}
// Reads one byte of a prop packed by setPropRGBA. Channel 0 is the top byte (shift 24) and channel
// 3 the lowest, so r, g, b, a come back as channels 0 to 3.
void getPropRGBA(WrenVM* vm) {
  double packed = self(vm)->props[int(wrenGetSlotDouble(vm, 2))];
  int channel = int(wrenGetSlotDouble(vm, 3));
  wrenSetSlotDouble(vm, 0, double((long(packed) >> (8 * (3 - channel))) & 0xFF));
}
// Packs r, g, b, a from slots 3 to 6 into one integer, most significant first, clamping each to
// 0..255 and truncating fractions. Example: whiten(0.5) on RGBA(210, 145, 155, 0) gives 232.5,
// 200, 205, 0, stored as 232, 200, 205, 0.
void setPropRGBA(WrenVM* vm) {
  long packed = 0;
  for (int slot = 3; slot <= 6; slot++) {
    double v = wrenGetSlotDouble(vm, slot);
    packed = (packed << 8) | long(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  self(vm)->props[int(wrenGetSlotDouble(vm, 2))] = double(packed);
}

// Binds only the five foreign methods of ui's Element, by exact signature; every other request
// gets null.
WrenForeignMethodFn bindElement(WrenVM*, const char* module, const char* className, bool, const char* sig) {
  if (strcmp(module, "ui") != 0 || strcmp(className, "Element") != 0) return nullptr;
  if (strcmp(sig, "findIdAndBecomeThat_(_)") == 0) return findIdAndBecomeThat;
  if (strcmp(sig, "getProp_(_,_)") == 0) return getProp;
  if (strcmp(sig, "setProp_(_,_,_)") == 0) return setProp;
  if (strcmp(sig, "getPropRGBA_(_,_,_)") == 0) return getPropRGBA;
  if (strcmp(sig, "setPropRGBA_(_,_,_,_,_,_)") == 0) return setPropRGBA;
  return nullptr;
}

// Element gets an allocator but no finalizer, since its payload only points at a record that the
// elements map owns.
WrenForeignClassMethods bindElementClass(WrenVM*, const char* module, const char* className) {
  if (strcmp(module, "ui") == 0 && strcmp(className, "Element") == 0) return {elementAllocate, nullptr};
  return {nullptr, nullptr};
}

// Puts the message in slot 0 and aborts the fiber with it, which shows up as the runtime error
// line R "message"; dollar passes the false return back.
bool fail(WrenVM* vm, const char* message) {
  wrenSetSlotString(vm, 0, message);
  wrenAbortFiber(vm, 0);
  return false;
}

// Builds the widget object for $"id". Unknown ids and non-string operands yield null before any
// module is consulted, so those cases work even when nothing is imported.
bool dollar(WrenVM* vm) {
  if (wrenGetSlotType(vm, 0) != WREN_TYPE_STRING) {
    wrenSetSlotNull(vm, 0);
    return true;
  }
  auto it = elements.find(wrenGetSlotString(vm, 0));
  if (it == elements.end()) {
    wrenSetSlotNull(vm, 0);
    return true;
  }
  // wrenFindModule only looks among modules already imported; the second test checks that it never
  // loads widgets.
  WrenModuleRef* ui = wrenFindModule(vm, "ui");
  if (!ui) return fail(vm, "module \"ui\" is not imported");
  WrenModuleRef* widgets = wrenFindModule(vm, "widgets");
  if (!widgets) return fail(vm, "module \"widgets\" is not imported");
  // Slot 1 carries a class for each creation step, and slot 2 holds the new Element payload.
  wrenEnsureSlots(vm, 3);
  // The record's classIndex selects which widgets-module class to instantiate.
  const char* className = wrentest::widgetClasses()[size_t(it->second.classIndex)].name;
  if (!wrenGetModuleVariable(vm, widgets, className, 1)) return fail(vm, "cannot create a IUElement from operator $");
  // The reference is taken before slot 1 is reused below.
  WrenObjRef widgetClass = wrenGetSlotRef(vm, 1);
  // Fetched once per VM; later calls reuse the cached reference instead of reading the module
  // variable again.
  if (!cachedElementClass) {
    wrenGetModuleVariable(vm, ui, "Element", 1);
    cachedElementClass = wrenGetSlotRef(vm, 1);
  }
  wrenSetSlotRef(vm, 1, cachedElementClass);
  // Creates an Element from the class in slot 1 without running its constructor and points it
  // straight at the map entry, as findIdAndBecomeThat_ would.
  HostElement** p = static_cast<HostElement**>(wrenSetSlotNewForeign(vm, 2, 1, sizeof(HostElement*)));
  *p = &it->second;
  // Slot 1 switches to the widget class, so the new instance is created from it, again without a
  // constructor.
  wrenSetSlotRef(vm, 1, widgetClass);
  wrenSetSlotNewInstance(vm, 0, 1);
  // Stores the Element from slot 2 into field 0 of the new widget object, where UIElement keeps
  // _e, so inherited members such as e reach the host record.
  wrenSetInstanceField(vm, 0, 0, 2);
  return true;
}

// The ui module. UIElement normally wraps an Element built through findIdAndBecomeThat_, and
// RGBA.whiten moves each colour channel a fraction f toward 255 while keeping alpha.
const char* kUi =
    "foreign class Element {\n"
    "construct new(id) {\nfindIdAndBecomeThat_(id)\n}\n"
    "foreign findIdAndBecomeThat_(id)\n"
    "foreign setProp_(nclass, nth, x)\n"
    "foreign setPropRGBA_(nclass, nth, r, g, b, a)\n"
    "foreign getProp_(nclass, nth)\n"
    "foreign getPropRGBA_(nclass, nth, ch)\n"
    "}\n"
    "class UIElement {\n"
    "construct new(id) { _e = Element.new(id) }\n"
    "e { _e }\n"
    "}\n"
    "class RGBA {\n"
    "construct new(r, g, b, a) {\n_r = r\n_g = g\n_b = b\n_a = a\n}\n"
    "r { _r }\ng { _g }\nb { _b }\na { _a }\n"
    "whiten(f) { RGBA.new(_r + (255 - _r) * f, _g + (255 - _g) * f, _b + (255 - _b) * f, _a) }\n"
    "static grey(v, alpha) { RGBA.new(v, v, v, alpha) }\n"
    "}\n";

// Fixture: three host records, the ui and widgets modules, and the bridge callbacks in place of
// the harness defaults.
struct Bridge : Harness {
  Bridge() {
    // Clearing the map drops props written by earlier tests; the cache is reset because it refers
    // to the previous VM.
    elements.clear();
    elements["logo"] = HostElement{1, {}};
    elements["knob"] = HostElement{13, {}};
    elements["layer"] = HostElement{18, {}};
    cachedElementClass = nullptr;
    config.bindForeignMethodFn = bindElement;
    config.bindForeignClassFn = bindElementClass;
    config.dollarOperatorFn = dollar;
    modules["ui"] = kUi;
    modules["widgets"] = wrentest::widgetsModuleText();
  }
};

// createUI and show each run twice, so both passes must print the same six lines, and widgets must
// be loaded only once across all four runs.
TEST(WrenBridge, LayoutScriptStylesWidgetsThroughDollar) {
  Bridge b;
  // The loop builds 200 discarded layer widgets so that allocation keeps going, which under GC
  // stress collects at every step.
  b.modules["plugin"] =
      "import \"ui\" for UIElement, RGBA\n"
      "import \"widgets\" for UILogo, PitchKnob\n"
      "class Plugin {\n"
      "static createUI() {\n"
      "__c = RGBA.new(210, 145, 155, 0)\n"
      "($\"logo\").emissiveOn = 60\n"
      "knob($\"knob\")\n"
      "var i = 0\n"
      "while (i < 200) {\n"
      "($\"layer\")\n"
      "i = i + 1\n"
      "}\n"
      "}\n"
      "static knob(e) {\n"
      "e.knobRadius(0.5).sensivity(0.25 * 0.8)\n"
      "e.knobDiffuse = __c.whiten(0.5)\n"
      "e.LEDDiffuseLit = RGBA.grey(96, 150)\n"
      "}\n"
      "static show() {\n"
      "P(($\"logo\").emissiveOn)\n"
      "P(($\"knob\").knobRadius)\n"
      "var c = ($\"knob\").knobDiffuse\n"
      "P([c.r, c.g, c.b, c.a])\n"
      "P(($\"knob\").LEDDiffuseLit.a)\n"
      "P($\"missing\")\n"
      "P($\"layer\" is UIElement)\n"
      "}\n"
      "}\n";
  const char* stub = "{\n \nimport \"plugin\" for Plugin\n Plugin.%s()\n}\n";
  char buffer[192];
  for (const char* entry : {"createUI", "show", "createUI", "show"}) {
    snprintf(buffer, sizeof buffer, stub, entry);
    ASSERT_EQ(b.run(buffer, ""), WREN_RESULT_SUCCESS) << entry;
  }
  // Six lines per show: emissiveOn 60, knobRadius 0.5, the whitened diffuse colour, alpha 150 from
  // RGBA.grey(96, 150), null for an unknown id, and true because a $ result is a UIElement.
  const char* shown = "60\n0.5\n[232, 200, 205, 0]\n150\nnull\ntrue\n";
  EXPECT_EQ(b.out, std::string(shown) + shown);
  EXPECT_TRUE(b.errors.empty());
  EXPECT_EQ(b.loads["widgets"], 1);
  // 0.25 * 0.8 only rescales 0.8 by a power of two, so the product equals the literal 0.2 exactly.
  EXPECT_EQ(elements["knob"].props[29], 0.2);  // sensivity
}

// ui is checked before widgets, and an unknown id returns null before either check.
TEST(WrenBridge, DollarBeforeTheModulesAreImported) {
  struct Row {
    const char* script;
    const char* error;
  };
  const Row rows[] = {
      {"P($\"logo\")", R"(R "module "ui" is not imported")"},
      {"import \"ui\" for UIElement\nP($\"logo\")", R"(R "module "widgets" is not imported")"},
      {"import \"ui\" for UIElement\nP($\"nothing\")", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    Bridge b;
    WrenInterpretResult r = b.run(row.script);
    // An empty expected error marks the row that must succeed and print null.
    if (row.error[0]) {
      EXPECT_EQ(r, WREN_RESULT_RUNTIME_ERROR);
      ASSERT_FALSE(b.errors.empty());
      EXPECT_EQ(b.errors[0], row.error);
      // The failing lookup must not have loaded widgets as a side effect.
      EXPECT_EQ(b.loads.count("widgets"), 0u);
    } else {
      EXPECT_EQ(r, WREN_RESULT_SUCCESS);
      EXPECT_EQ(b.out, "null\n");
    }
  }
}

}  // namespace
