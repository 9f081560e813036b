/*
 * Describes one exported widget class: keeps its own zero-terminated copy of the script class name
 * and the element type, numbers properties as they are appended, and finds a property's storage in
 * a live element through its accessor, measuring the byte offset once.
 */
#include "zorbel/wren/describe.h"

#include <cstring>

namespace zorbel {

ScriptExportClass::ScriptExportClass(const UIElementType* classType, const char* name, size_t nameLength)
    : type(classType), scriptName(allocateArray<char>(nameLength + 1)) {
  std::memcpy(scriptName, name, nameLength);
  // The source name need not be zero-terminated, so the terminator is written here.
  scriptName[nameLength] = '\0';
}

ScriptExportClass::~ScriptExportClass() { freeBytes(scriptName); }

const char* ScriptExportClass::fullClassName() const { return type->qualifiedName; }

const UIElementType* ScriptExportClass::concreteClassInfo() const { return type; }

std::span<ScriptPropertyDesc> ScriptExportClass::properties() { return {propertyList.data, propertyList.length}; }

const char* ScriptExportClass::wrenClassNameZ() const { return scriptName; }

void ScriptExportClass::addProperty(ScriptPropertyDesc desc) {
  // The index before appending, so the third property added gets 2.
  desc.nth = int32_t(propertyList.length);
  propertyList.append(desc);
}

void* scriptPropertyStorage(ScriptPropertyDesc& desc, UIElement* element) {
  void* storage = desc.address(element);
  // Only the first call records the offset; later calls leave it as measured.
  if (desc.offset < 0) {
    desc.offset = int32_t(static_cast<const char*>(storage) - reinterpret_cast<const char*>(element));
  }
  return storage;
}

}  // namespace zorbel
