#include "zorbel/wren/wren_ui.h"

#include <cstring>
#include <span>

#include "zorbel/core/embedded.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/wrensupport.h"

namespace zorbel {

std::span<const EmbeddedFile* const> uiScriptFiles();

const char* uiModuleSource() { return reinterpret_cast<const char*>(uiScriptFiles()[0]->data); }

namespace {

WrenSupport* supportOf(WrenVM* vm) { return static_cast<WrenSupport*>(wrenGetUserData(vm)); }

// The data block of the receiving Element: one element pointer, null when it holds none.
UIElement** holderOf(WrenVM* vm) { return static_cast<UIElement**>(wrenGetSlotForeign(vm, 0)); }

UIElement* receiverElement(WrenVM* vm) {
  UIElement** holder = holderOf(vm);
  return holder != nullptr ? *holder : nullptr;
}

bool slotInt32(WrenVM* vm, int slot, int32_t* out) {
  return wrenGetSlotType(vm, slot) == WREN_TYPE_NUM && truncateScriptNumber(wrenGetSlotDouble(vm, slot), out);
}

bool slotNumber(WrenVM* vm, int slot, double* out) {
  if (wrenGetSlotType(vm, slot) != WREN_TYPE_NUM) return false;
  *out = wrenGetSlotDouble(vm, slot);
  return true;
}

void answerNull(WrenVM* vm) { wrenSetSlotNull(vm, 0); }

void markDirty(UIElement* element) { element->setDirtyWhole(UILayer::guessFromFlags); }

// ----- UI -----

void ui_width(WrenVM* vm) { wrenSetSlotDouble(vm, 0, supportOf(vm)->uiContext->getUISizeInPixelsUser().width); }
void ui_height(WrenVM* vm) { wrenSetSlotDouble(vm, 0, supportOf(vm)->uiContext->getUISizeInPixelsUser().height); }
void ui_defaultWidth(WrenVM* vm) { wrenSetSlotDouble(vm, 0, supportOf(vm)->uiContext->getDefaultUIWidth()); }
void ui_defaultHeight(WrenVM* vm) { wrenSetSlotDouble(vm, 0, supportOf(vm)->uiContext->getDefaultUIHeight()); }

// ----- Element: the tree -----

void element_allocate(WrenVM* vm) {
  auto** holder = static_cast<UIElement**>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(UIElement*)));
  if (holder != nullptr) *holder = nullptr;
}

void element_findIdAndBecomeThat(WrenVM* vm) {
  UIElement** holder = holderOf(vm);
  if (holder == nullptr) return;
  *holder = wrenGetSlotType(vm, 1) == WREN_TYPE_STRING
                ? supportOf(vm)->uiContext->getElementById(wrenGetSlotString(vm, 1))
                : nullptr;
}

// Width and height in 64 bits: a box may span more than a 32-bit difference.
void element_width(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  if (element == nullptr) return answerNull(vm);
  const Box p = element->position();
  wrenSetSlotDouble(vm, 0, double(int64_t(p.maxX) - p.minX));
}

void element_height(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  if (element == nullptr) return answerNull(vm);
  const Box p = element->position();
  wrenSetSlotDouble(vm, 0, double(int64_t(p.maxY) - p.minY));
}

// The new box is (x, y, x + w, y + h); a sum outside 32 bits is refused. An equal box does
// nothing; a new one marks the old and the new area dirty and reflows the element.
void element_setposition(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  int32_t v[4];
  bool valid = element != nullptr;
  for (int i = 0; i < 4 && valid; ++i) valid = slotInt32(vm, i + 1, &v[i]);
  answerNull(vm);
  if (!valid) return;
  const int64_t maxX = int64_t(v[0]) + v[2];
  const int64_t maxY = int64_t(v[1]) + v[3];
  if (maxX != int32_t(maxX) || maxY != int32_t(maxY)) return;
  element->setPosition(Box{v[0], v[1], int32_t(maxX), int32_t(maxY)});
}

void element_setvisibility(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  const bool valid = element != nullptr && wrenGetSlotType(vm, 1) == WREN_TYPE_BOOL;
  const bool visible = valid && wrenGetSlotBool(vm, 1);
  answerNull(vm);
  if (valid) element->setVisible(visible);
}

void element_setzorder(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  double z = 0.0;
  int32_t zOrder = 0;
  const bool valid = element != nullptr && slotNumber(vm, 1, &z) && z <= 2147483647.0 && z >= -2147483648.0 &&
                     truncateScriptNumber(z, &zOrder);
  answerNull(vm);
  if (valid) element->setZOrder(zOrder);
}

// ----- Element: the exported properties -----

// The property (nclass, nth) of the receiving element, when the call may reach it: an element,
// both indices in range, the element's exact class the exported class nclass, and the property
// RGBA exactly when `rgba` says so.
ScriptPropertyDesc* reachableProperty(WrenVM* vm, UIElement* element, bool rgba) {
  int32_t nclass = 0, nth = 0;
  if (element == nullptr || !slotInt32(vm, 1, &nclass) || !slotInt32(vm, 2, &nth)) return nullptr;
  WrenSupport* support = supportOf(vm);
  if (nclass < 0 || size_t(nclass) >= support->exportedClasses.size()) return nullptr;
  ScriptExportClass* exportClass = support->exportedClasses[size_t(nclass)];
  if (element->uiType() != exportClass->concreteClassInfo()) return nullptr;
  std::span<ScriptPropertyDesc> properties = exportClass->properties();
  if (nth < 0 || size_t(nth) >= properties.size()) return nullptr;
  ScriptPropertyDesc& desc = properties[size_t(nth)];
  if ((desc.type == ScriptPropertyType::rgba) != rgba) return nullptr;
  return &desc;
}

// Storage is reached by copying bytes, which is defined for every field type (a scoped enum
// included). True when the value changed (a NaN always counts as a change).
template <class T>
bool storeValue(void* storage, T value) {
  T old;
  std::memcpy(&old, storage, sizeof old);
  std::memcpy(storage, &value, sizeof value);
  return !(old == value);
}

template <class T>
T loadValue(const void* storage) {
  T value;
  std::memcpy(&value, storage, sizeof value);
  return value;
}

// Stores the low bits of x truncated to Wide; false (nothing stored) when it does not fit Wide.
template <class T, class Wide>
bool storeTruncated(void* storage, double x, bool* changed) {
  Wide wide = 0;
  if (!truncateScriptNumber(x, &wide)) return false;
  *changed = storeValue<T>(storage, T(wide));
  return true;
}

// Writes the value in `slot` into the property; false when it is of the wrong kind or does not
// fit, so that nothing was stored.
bool storeProperty(ScriptPropertyType type, void* storage, WrenVM* vm, int slot, bool* changed) {
  if (type == ScriptPropertyType::boolean) {
    if (wrenGetSlotType(vm, slot) != WREN_TYPE_BOOL) return false;
    *changed = storeValue<bool>(storage, wrenGetSlotBool(vm, slot));
    return true;
  }
  double x = 0.0;
  if (!slotNumber(vm, slot, &x)) return false;
  switch (type) {
    case ScriptPropertyType::int8:
      return storeTruncated<int8_t, int32_t>(storage, x, changed);
    case ScriptPropertyType::uint8:
      return storeTruncated<uint8_t, int32_t>(storage, x, changed);
    case ScriptPropertyType::int16:
      return storeTruncated<int16_t, int32_t>(storage, x, changed);
    case ScriptPropertyType::uint16:
      return storeTruncated<uint16_t, int32_t>(storage, x, changed);
    case ScriptPropertyType::int32:
      return storeTruncated<int32_t, int32_t>(storage, x, changed);
    // Through 64 bits, so that values up to 4294967295 survive.
    case ScriptPropertyType::uint32:
      return storeTruncated<uint32_t, int64_t>(storage, x, changed);
    case ScriptPropertyType::float32:
      static_assert(std::numeric_limits<float>::is_iec559, "doubles beyond the float range round to infinity");
      *changed = storeValue<float>(storage, float(x));
      return true;
    case ScriptPropertyType::float64:
      *changed = storeValue<double>(storage, x);
      return true;
    case ScriptPropertyType::boolean:
    case ScriptPropertyType::rgba:
      break;
  }
  return false;
}

void element_setProperty(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  ScriptPropertyDesc* desc = reachableProperty(vm, element, false);
  bool changed = false;
  if (desc != nullptr && storeProperty(desc->type, scriptPropertyStorage(*desc, element), vm, 3, &changed) && changed) {
    markDirty(element);
  }
  answerNull(vm);
}

void element_getProperty(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  ScriptPropertyDesc* desc = reachableProperty(vm, element, false);
  if (desc == nullptr) return answerNull(vm);
  const void* storage = scriptPropertyStorage(*desc, element);
  double value = 0.0;
  switch (desc->type) {
    case ScriptPropertyType::boolean:
      return wrenSetSlotBool(vm, 0, loadValue<bool>(storage));
    case ScriptPropertyType::int8:
      value = loadValue<int8_t>(storage);
      break;
    case ScriptPropertyType::uint8:
      value = loadValue<uint8_t>(storage);
      break;
    case ScriptPropertyType::int16:
      value = loadValue<int16_t>(storage);
      break;
    case ScriptPropertyType::uint16:
      value = loadValue<uint16_t>(storage);
      break;
    case ScriptPropertyType::int32:
      value = loadValue<int32_t>(storage);
      break;
    case ScriptPropertyType::uint32:
      value = loadValue<uint32_t>(storage);
      break;
    case ScriptPropertyType::float32:
      value = loadValue<float>(storage);
      break;
    case ScriptPropertyType::float64:
      value = loadValue<double>(storage);
      break;
    case ScriptPropertyType::rgba:
      return answerNull(vm);
  }
  wrenSetSlotDouble(vm, 0, value);
}

// Each channel is clamped to 0..255 and truncated (223.2 gives 223, 300 gives 255, -5 gives 0);
// a channel that is not a number, or NaN, stores nothing.
void element_setPropertyRGBA(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  ScriptPropertyDesc* desc = reachableProperty(vm, element, true);
  uint8_t channels[4] = {};
  bool valid = desc != nullptr;
  for (int i = 0; i < 4 && valid; ++i) {
    double v = 0.0;
    valid = slotNumber(vm, 3 + i, &v) && !std::isnan(v);
    if (valid) channels[i] = uint8_t(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
  }
  if (valid && storeValue<RGBA>(scriptPropertyStorage(*desc, element),
                                RGBA{channels[0], channels[1], channels[2], channels[3]})) {
    markDirty(element);
  }
  answerNull(vm);
}

void element_getPropertyRGBA(WrenVM* vm) {
  UIElement* element = receiverElement(vm);
  ScriptPropertyDesc* desc = reachableProperty(vm, element, true);
  int32_t channel = 0;
  if (desc == nullptr || !slotInt32(vm, 3, &channel) || channel < 0 || channel > 3) return answerNull(vm);
  const RGBA c = loadValue<RGBA>(scriptPropertyStorage(*desc, element));
  const uint8_t bytes[4] = {c.r, c.g, c.b, c.a};
  wrenSetSlotDouble(vm, 0, bytes[channel]);
}

// ----- Binding -----

enum class Static { no, yes, either };

struct ForeignMethod {
  const char* className;
  Static isStatic;
  const char* signature;
  WrenForeignMethodFn function;
};

constexpr ForeignMethod foreignMethods[] = {
    {"UI", Static::yes, "width", ui_width},
    {"UI", Static::yes, "height", ui_height},
    {"UI", Static::yes, "defaultWidth", ui_defaultWidth},
    {"UI", Static::yes, "defaultHeight", ui_defaultHeight},
    {"Element", Static::either, "width", element_width},
    {"Element", Static::either, "height", element_height},
    {"Element", Static::either, "setPosition_(_,_,_,_)", element_setposition},
    {"Element", Static::either, "setVisibility_(_)", element_setvisibility},
    {"Element", Static::either, "setZOrder_(_)", element_setzorder},
    {"Element", Static::either, "findIdAndBecomeThat_(_)", element_findIdAndBecomeThat},
    {"Element", Static::either, "setProp_(_,_,_)", element_setProperty},
    {"Element", Static::either, "setPropRGBA_(_,_,_,_,_,_)", element_setPropertyRGBA},
    {"Element", Static::either, "getProp_(_,_)", element_getProperty},
    {"Element", Static::either, "getPropRGBA_(_,_,_)", element_getPropertyRGBA},
};

bool fail(WrenVM* vm, const char* message) {
  wrenSetSlotString(vm, 0, message);
  wrenAbortFiber(vm, 0);
  return false;
}

constexpr const char* cannotCreate = "cannot create a IUElement from operator $";

}  // namespace

WrenForeignClassMethods zorbel_wrenBindForeignClass(WrenVM*, const char* module, const char* className) {
  WrenForeignClassMethods methods = {nullptr, nullptr};
  if (std::strcmp(module, "ui") == 0 && std::strcmp(className, "Element") == 0) methods.allocate = element_allocate;
  return methods;
}

WrenForeignMethodFn zorbel_wrenBindForeignMethod(WrenVM* vm, const char* module, const char* className, bool isStatic,
                                                 const char* signature) {
  if (std::strcmp(module, "ui") != 0) return nullptr;
  return wrenUIBindForeignMethod(vm, className, isStatic, signature);
}

WrenForeignMethodFn wrenUIBindForeignMethod(WrenVM*, const char* className, bool isStatic, const char* signature) {
  for (const ForeignMethod& m : foreignMethods) {
    if (m.isStatic != Static::either && (m.isStatic == Static::yes) != isStatic) continue;
    if (std::strcmp(m.className, className) == 0 && std::strcmp(m.signature, signature) == 0) return m.function;
  }
  return nullptr;
}

// Every object made here sits in a slot whenever the VM may allocate (the Element in slot 2
// while the instance is made in slot 0), so no collection can free one of them early.
bool WrenSupport::dollarOperator(WrenVM* vm) {
  if (wrenGetSlotType(vm, 0) != WREN_TYPE_STRING) {
    wrenSetSlotNull(vm, 0);
    return true;
  }
  UIElement* element = uiContext->getElementById(wrenGetSlotString(vm, 0));
  if (element == nullptr) {
    wrenSetSlotNull(vm, 0);
    return true;
  }
  if (cachedUIModule == nullptr) {
    cachedUIModule = wrenFindModule(vm, "ui");
    if (cachedUIModule == nullptr) return fail(vm, "module \"ui\" is not imported");
  }
  if (cachedWidgetsModule == nullptr) {
    cachedWidgetsModule = wrenFindModule(vm, "widgets");
    if (cachedWidgetsModule == nullptr) return fail(vm, "module \"widgets\" is not imported");
  }
  wrenEnsureSlots(vm, 3);
  WrenObjRef scriptClass = getWrenClassForThisUIELement(element);
  if (cachedElementClass == nullptr && wrenGetModuleVariable(vm, cachedUIModule, "Element", 1)) {
    cachedElementClass = wrenGetSlotRef(vm, 1);
  }
  if (scriptClass == nullptr) return fail(vm, cannotCreate);

  wrenSetSlotRef(vm, 1, cachedElementClass);
  auto** holder = static_cast<UIElement**>(wrenSetSlotNewForeign(vm, 2, 1, sizeof(UIElement*)));
  // Only a "ui" module other than ours (an added module of that name) lacks the foreign
  // Element or gives classes without the field _e.
  if (holder == nullptr) return fail(vm, cannotCreate);
  *holder = element;
  wrenSetSlotRef(vm, 1, scriptClass);
  if (!wrenSetSlotNewInstance(vm, 0, 1) || !wrenSetInstanceField(vm, 0, 0, 2)) return fail(vm, cannotCreate);
  return true;
}

}  // namespace zorbel
