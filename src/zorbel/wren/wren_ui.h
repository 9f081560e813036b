// zorbel.wren.wren_ui: the "ui" script module and its host functions.
//
// The module text (ui.wren beside this file, embedded at build time) defines `UI` (the editor's
// sizes, its root, lookup by id), the foreign class `Element` (holds one element of the tree),
// `UIElement` (the script base of every generated widget class: position, visibility,
// z-order) and the value classes `Point`, `Size`, `Rectangle` and `RGBA`.
//
// The host functions take their arguments from the VM's slots and never trust them: an
// argument of the wrong kind, a number that is NaN or does not fit the integer it stands for,
// a class or property index out of range, a property of another kind than the function reads
// or writes, an element whose exact class is not the indexed class, or an Element holding no
// element all leave the tree untouched, raise no error and answer null. Setters answer null.
// Values are compared before they are stored, and an element is marked dirty only when a value
// really changed.
//
// Threads: [window thread] (inside the script calls of WrenSupport).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "wren/wren.h"

namespace zorbel {

// The text of the "ui" module (zero-terminated, embedded). [any thread]
const char* uiModuleSource();

// Binding callbacks of the VM configuration: module "ui" only.
WrenForeignClassMethods zorbel_wrenBindForeignClass(WrenVM* vm, const char* module, const char* className);
WrenForeignMethodFn zorbel_wrenBindForeignMethod(WrenVM* vm, const char* module, const char* className, bool isStatic,
                                                 const char* signature);
// The "ui" module's foreign methods by class, static flag and signature; null for anything else.
WrenForeignMethodFn wrenUIBindForeignMethod(WrenVM* vm, const char* className, bool isStatic, const char* signature);

// The one conversion of script numbers to integers: toward zero, refused (false, nothing
// written) for NaN and for values whose truncation does not fit I. [any thread]
template <class I>
bool truncateScriptNumber(double value, I* out) {
  static_assert(std::is_integral_v<I> && std::is_signed_v<I>);
  const double truncated = std::trunc(value);
  constexpr double lowest = double(std::numeric_limits<I>::min());  // -2^(bits-1), exact
  if (!(truncated >= lowest && truncated < -lowest)) return false;
  *out = I(truncated);
  return true;
}

}  // namespace zorbel
