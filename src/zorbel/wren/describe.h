// zorbel.wren.describe: what the script bridge knows of a widget class, and the table through
// which a widget class declares its script-visible properties.
//
// Scripts never create widgets: they style the ones the editor built, through the "widgets"
// module that WrenSupport generates from these descriptions (one script class per exported
// widget class, a getter, a setter and a chaining setter per property).
//
// How a widget class exports its properties (one table per class, written once; the script
// side is generated from it):
//
//     class UILogo : public UIElement {
//       ZB_UI_TYPE("orvane.gui.logo", UILogo)
//      public:
//       float animationTimeConstant = 30.0f;
//       uint8_t defaultEmissive = 0;
//       uint8_t emissiveOn = 60;
//       uint8_t emissiveOff = 0;
//       ...
//       // Own fields in declaration order; the base's table follows by itself.
//       ZB_SCRIPT_PROPERTIES(UIElement,
//                            ZB_SCRIPT_PROPERTY(animationTimeConstant), ZB_SCRIPT_PROPERTY(defaultEmissive),
//                            ZB_SCRIPT_PROPERTY(emissiveOn), ZB_SCRIPT_PROPERTY(emissiveOff))
//     };
//
//  - The first argument is the nearest base class that has a table of its own (UIElement when
//    none has): its properties, and then its own base's, follow this class's own, nearest first.
//  - List only fields declared by the class itself (the compiler refuses a base's field).
//  - A class that exports nothing of its own still writes the line, naming its base:
//    `ZB_SCRIPT_PROPERTIES(UIKnob)` gives PitchKnob the 30 properties of UIKnob. Every exported
//    class and every base named this way needs its own table (and its own ZB_UI_TYPE), else
//    registration does not compile.
//  - The script name of a property is the field's name. Field types: bool, int8_t, uint8_t,
//    int16_t, uint16_t, int32_t (or a scoped enum over int32_t), uint32_t, float, double, RGBA.
//  - Then the editor registers the class: `support->registerUIElementClass<UILogo>()` (see
//    zorbel/wren/wrensupport.h); its position among the registered classes is the class index.
//
// This header only needs the GUI core, so widget libraries include it without linking the
// bridge. The bridge reaches each property through a typed accessor generated from the member
// pointer (a defined access for any class layout; no offsetof on polymorphic classes).
//
// Threads: the tables are constants; ScriptExportClass is used on the [window thread] only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "zorbel/core/vec.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"

namespace zorbel {

// The storage type of one property; the codes are part of the bridge's vocabulary.
enum class ScriptPropertyType : int32_t {
  boolean = 0,  // bool: true or false in scripts
  int8 = 1,     // the integer types are numbers in scripts
  uint8 = 2,
  int16 = 3,
  uint16 = 4,
  int32 = 5,
  uint32 = 6,
  float32 = 7,
  float64 = 8,
  rgba = 9,  // RGBA (r, g, b, a bytes): an RGBA object of the "ui" module
};

// Returns the address of the property's storage inside `element`, whose exact class the caller
// has checked to be the exported class the property belongs to.
using ScriptFieldAccessor = void* (*)(UIElement* element);

struct ScriptPropertyDesc {
  ScriptPropertyType type = ScriptPropertyType::boolean;
  // Bytes from the start of the element to the storage, measured on the first live element the
  // bridge reaches the property on (-1 before). Informative: every access goes through `address`.
  int32_t offset = -1;
  int32_t nth = 0;             // index within its class, set by addProperty
  const char* name = nullptr;  // the field's name; a constant, not owned
  ScriptFieldAccessor address = nullptr;
};

// The description of one exported widget class. Owned by WrenSupport. may allocate
class ScriptExportClass {
 public:
  // Copies `scriptNameLength` bytes of `scriptName` as the script class name.
  ScriptExportClass(const UIElementType* type, const char* scriptName, size_t scriptNameLength);
  virtual ~ScriptExportClass();
  ScriptExportClass(const ScriptExportClass&) = delete;
  ScriptExportClass& operator=(const ScriptExportClass&) = delete;

  // Module path and class name, such as "orvane.gui.globalhint.UIGlobalHint".
  virtual const char* fullClassName() const;
  virtual const UIElementType* concreteClassInfo() const;
  virtual std::span<ScriptPropertyDesc> properties();
  virtual const char* wrenClassNameZ() const;
  // Sets desc.nth to the current number of properties, then appends desc.
  virtual void addProperty(ScriptPropertyDesc desc);

 private:
  const UIElementType* type;
  char* scriptName;  // zero-terminated, owned
  Vec<ScriptPropertyDesc> propertyList;
};

// The property's storage in `element` (whose exact class is the property's exported class);
// records the measured offset on the first call.
void* scriptPropertyStorage(ScriptPropertyDesc& desc, UIElement* element);

// ----- The declaration vocabulary of the widget tables (see the header comment) -----

template <class F>
constexpr ScriptPropertyType scriptPropertyTypeOf() {
  if constexpr (std::is_same_v<F, bool>)
    return ScriptPropertyType::boolean;
  else if constexpr (std::is_same_v<F, int8_t>)
    return ScriptPropertyType::int8;
  else if constexpr (std::is_same_v<F, uint8_t>)
    return ScriptPropertyType::uint8;
  else if constexpr (std::is_same_v<F, int16_t>)
    return ScriptPropertyType::int16;
  else if constexpr (std::is_same_v<F, uint16_t>)
    return ScriptPropertyType::uint16;
  else if constexpr (std::is_same_v<F, int32_t>)
    return ScriptPropertyType::int32;
  else if constexpr (std::is_same_v<F, uint32_t>)
    return ScriptPropertyType::uint32;
  else if constexpr (std::is_same_v<F, float>)
    return ScriptPropertyType::float32;
  else if constexpr (std::is_same_v<F, double>)
    return ScriptPropertyType::float64;
  else if constexpr (std::is_same_v<F, RGBA>)
    return ScriptPropertyType::rgba;
  else if constexpr (std::is_enum_v<F>) {
    // A scoped enum has a fixed underlying type, so any 32-bit value is a valid object of it.
    static_assert(!std::is_convertible_v<F, int> && std::is_same_v<std::underlying_type_t<F>, int32_t>,
                  "an enum property must be a scoped enum over int32_t");
    return ScriptPropertyType::int32;
  } else {
    static_assert(sizeof(F) == 0,
                  "script properties are bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, float, "
                  "double or RGBA");
  }
}

template <class M>
struct ScriptMemberTraits;
template <class C, class F>
struct ScriptMemberTraits<F C::*> {
  using Owner = C;
  using Field = F;
};

template <auto Member>
void* scriptFieldAddress(UIElement* element) {
  using Owner = typename ScriptMemberTraits<decltype(Member)>::Owner;
  return &(static_cast<Owner*>(element)->*Member);
}

// One row of a class's table; Owner is the class declaring the field.
template <class Owner>
struct ScriptPropertyDecl {
  const char* name;
  ScriptPropertyType type;
  ScriptFieldAccessor address;
};

template <auto Member>
constexpr auto scriptProperty(const char* name) {
  using Traits = ScriptMemberTraits<decltype(Member)>;
  static_assert(std::is_base_of_v<UIElement, typename Traits::Owner>, "script properties belong to elements");
  return ScriptPropertyDecl<typename Traits::Owner>{name, scriptPropertyTypeOf<typename Traits::Field>(),
                                                    &scriptFieldAddress<Member>};
}

// A class's own properties, and the base whose table follows.
template <class Self, class NextBase, size_t N>
struct ScriptPropertyTable {
  using Owner = Self;
  using Base = NextBase;
  std::array<ScriptPropertyDecl<Self>, N> properties;
};

template <class Self, class NextBase, class... Owners>
constexpr auto scriptPropertyTable(ScriptPropertyDecl<Owners>... rows) {
  static_assert(std::is_base_of_v<NextBase, Self> && !std::is_same_v<NextBase, Self>,
                "the table names a base class of its own class");
  static_assert((std::is_same_v<Owners, Self> && ...),
                "a table lists only fields its class declares itself; the base's follow by themselves");
  return ScriptPropertyTable<Self, NextBase, sizeof...(Owners)>{{rows...}};
}

}  // namespace zorbel

// In a class body (after ZB_UI_TYPE), one row per own exported field.
#define ZB_SCRIPT_PROPERTY(field) ::zorbel::scriptProperty<&UITypeOwner::field>(#field)

// In a class body (after ZB_UI_TYPE): the class's table. BaseClass: the nearest base with a
// table of its own, or UIElement.
#define ZB_SCRIPT_PROPERTIES(BaseClass, ...)                                   \
  static constexpr auto scriptProperties() {                                   \
    return ::zorbel::scriptPropertyTable<UITypeOwner, BaseClass>(__VA_ARGS__); \
  }
