/*
 * Owns one Wren VM wired to the host callbacks, plus copies of added module sources, watched
 * script files and the exported element classes. runEntry first calls reloadScriptsThatChanged,
 * which frees the VM when any watched file's text changed and starts a fresh one, then runs a stub
 * that imports "plugin" and calls Plugin.<entry>(). Each new VM increments vmGeneration and clears
 * the cached module and class references, so references from a freed VM are never reused. The
 * "widgets" module text is generated on each load from exportedClasses, whose positions are the
 * class indices the generated code passes to the host.
 */
#include "zorbel/wren/wrensupport.h"

#include <cstdio>
#include <cstring>

#include "zorbel/core/check.h"
#include "zorbel/core/log.h"
#include "zorbel/wren/wren_ui.h"

namespace zorbel {

namespace {

// The terminator is copied too, but the stored length excludes it, so textOf can read the bytes as
// a C string.
OwnedBytes copyText(const char* text) {
  const size_t length = std::strlen(text);
  auto* bytes = static_cast<unsigned char*>(allocateBytes(length + 1));
  std::memcpy(bytes, text, length + 1);
  return OwnedBytes(bytes, length);
}

const char* textOf(const OwnedBytes& bytes) { return reinterpret_cast<const char*>(bytes.data); }

WrenSupport* supportOf(WrenVM* vm) { return static_cast<WrenSupport*>(wrenGetUserData(vm)); }

// Appends the three members of one property: getter, assignment setter, chaining setter.
void appendPropertyMembers(String& t, const ScriptPropertyDesc& p, int k) {
  // k is the class's position in exportedClasses and j the property's nth; e.g. an rgba property
  // "color" with k 2, j 5 yields "color{ return RGBA.new(e.getPropRGBA_(2,5,0),...) }" plus two
  // setters.
  const int j = p.nth;
  if (p.type == ScriptPropertyType::rgba) {
    appendFormat(t,
                 "  %s{\n    return RGBA.new( e.getPropRGBA_(%d,%d,0),e.getPropRGBA_(%d,%d,1),"
                 "e.getPropRGBA_(%d,%d,2),e.getPropRGBA_(%d,%d,3))\n  }\n",
                 p.name, k, j, k, j, k, j, k, j);
    appendFormat(t, "  %s=(c){\n    e.setPropRGBA_(%d,%d,c.r, c.g, c.b, c.a)\n  }\n", p.name, k, j);
    appendFormat(t, "  %s(c){\n    e.setPropRGBA_(%d,%d,c.r, c.g, c.b, c.a)\n    return this\n  }\n", p.name, k, j);
  } else {
    appendFormat(t, "  %s{\n    return e.getProp_(%d,%d)\n  }\n", p.name, k, j);
    appendFormat(t, "  %s=(x){\n    e.setProp_(%d,%d,x)\n  }\n", p.name, k, j);
    appendFormat(t, "  %s(x){\n    e.setProp_(%d,%d,x)\n    return this\n  }\n", p.name, k, j);
  }
}

}  // namespace

// FNV-1 order: multiply by the prime, then xor the byte.
uint64_t fnv1Hash64(const char* text) {
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h *= 1099511628211ull;
    h ^= *p;
  }
  return h;
}

WrenSupport::WrenSupport(IUIContext* context) : uiContext(context) {}

// The VM is freed before the module texts and export classes it was built from are destroyed.
WrenSupport::~WrenSupport() {
  freeVM();
  addedModules.destroy();
  watchedFiles.destroy();
  for (ScriptExportClass* exportClass : exportedClasses) destroyObject(exportClass);
  exportedClasses.destroy();
  widgetModuleText.destroy();
}

void WrenSupport::freeVM() {
  if (vm == nullptr) return;
  wrenFreeVM(vm);
  vm = nullptr;
}

void WrenSupport::addModuleSource(const char* name, const char* source) {
  addedModules.append(AddedModule{copyText(name), copyText(source)});
}

void WrenSupport::addWatchedFile(const char* name, const char* path) {
  watchedFiles.append(WatchedFile{copyText(name), copyText(path), OwnedBytes()});
}

// Does nothing while a VM exists; out of memory at creation is fatal.
void WrenSupport::startWrenVM() {
  if (vm != nullptr) return;
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.loadModuleFn = zorbel_wrenLoadModule;
  config.bindForeignMethodFn = zorbel_wrenBindForeignMethod;
  config.bindForeignClassFn = zorbel_wrenBindForeignClass;
  config.writeFn = zorbel_wrenPrint;
  config.errorFn = zorbel_wrenError;
  config.dollarOperatorFn = zorbel_wrenDollarOperator;
  config.initialHeapSize = initialHeapSize;
  config.minHeapSize = minHeapSize;
  config.heapGrowthPercent = heapGrowthPercent;
  config.optionalSemicolons = true;
  config.userData = this;
  config.gcStress = gcStressForTests;
  vm = wrenNewVM(&config);
  if (vm == nullptr) fatalOutOfMemory(initialHeapSize);
  ++vmGeneration;
  // These belong to the VM just replaced; dollarOperator looks them up again lazily.
  cachedUIModule = nullptr;
  cachedWidgetsModule = nullptr;
  cachedElementClass = nullptr;
}

// An unreadable or empty file keeps its last text, and identical text counts as no change. Any
// change frees the VM so every module is compiled again from the new text; a VM always exists on
// return.
bool WrenSupport::reloadScriptsThatChanged() {
  bool changed = false;
  for (WatchedFile& file : watchedFiles) {
    OwnedBytes text = readFile(textOf(file.path));
    if (text.empty()) continue;
    if (!file.lastText.empty() && std::strcmp(textOf(file.lastText), textOf(text)) == 0) continue;
    file.lastText = static_cast<OwnedBytes&&>(text);
    changed = true;
  }
  if (changed) freeVM();
  startWrenVM();
  return changed;
}

// Returns snprintf's count, which exceeds the buffer size when the stub was truncated.
int WrenSupport::formatCallStub(char (&out)[callStubBufferSize], const char* entry) {
  return std::snprintf(out, sizeof out, "{\n \nimport \"plugin\" for Plugin\n Plugin.%s()\n}\n", entry);
}

// For entry "reflow" the stub runs Plugin.reflow() in a module named "".
void WrenSupport::runEntry(const char* entry) {
  reloadScriptsThatChanged();
  char stub[callStubBufferSize];
  formatCallStub(stub, entry);
  // Errors have been logged by the error callback; the editor goes on either way.
  wrenInterpret(vm, "", stub);
}

void WrenSupport::runCreateUI() { runEntry("createUI"); }

void WrenSupport::runReflow() { runEntry("reflow"); }

// Watched files take precedence over added modules, which take precedence over the built-in
// "widgets" and "ui". A watched file with no text yet answers null rather than falling back to a
// module of the same name.
const char* WrenSupport::loadModule(WrenVM*, const char* name) {
  for (const WatchedFile& file : watchedFiles) {
    if (std::strcmp(textOf(file.name), name) == 0) return file.lastText.empty() ? nullptr : textOf(file.lastText);
  }
  for (const AddedModule& module : addedModules) {
    if (std::strcmp(textOf(module.name), name) == 0) return textOf(module.source);
  }
  if (std::strcmp(name, "widgets") == 0) return widgetModuleSource();
  if (std::strcmp(name, "ui") == 0) return uiModuleSource();
  return nullptr;
}

// Returns null when the qualified name is already exported or its script name, the part after the
// last dot ("a.b.Button" gives "Button"), is taken.
ScriptExportClass* WrenSupport::addExportClass(const UIElementType* type) {
  const char* fullName = type->qualifiedName;
  const uint64_t h = fnv1Hash64(fullName);
  // registeredClassBits ORs every registered hash: when some bit of h is missing the name is
  // certainly new; otherwise a full scan decides.
  if ((registeredClassBits & h) == h) {
    for (ScriptExportClass* exportClass : exportedClasses) {
      if (std::strcmp(exportClass->fullClassName(), fullName) == 0) return nullptr;
    }
  }
  const char* lastDot = std::strrchr(fullName, '.');
  const char* scriptName = lastDot != nullptr ? lastDot + 1 : fullName;
  for (ScriptExportClass* exportClass : exportedClasses) {
    if (std::strcmp(exportClass->wrenClassNameZ(), scriptName) == 0) {
      // "widgets" would define the class twice and fail to compile, so that every `$` failed.
      debugLogf("script exports: %s has the script name of %s; not exported", fullName, exportClass->fullClassName());
      ZB_ASSERT(!"two exported classes with one script name");
      return nullptr;
    }
  }
  registeredClassBits |= h;
  auto* exportClass = createObject<ScriptExportClass>(type, scriptName, std::strlen(scriptName));
  exportedClasses.append(exportClass);
  return exportClass;
}

// Writes into the reused widgetModuleText buffer, so the pointer is valid only until the next call
// or destruction.
const char* WrenSupport::widgetModuleSource() {
  String& t = widgetModuleText;
  t.clearKeepingCapacity();
  appendText(t, "import \"ui\" for UIElement, RGBA\n");
  for (size_t k = 0; k < exportedClasses.size(); ++k) {
    ScriptExportClass* exportClass = exportedClasses[k];
    appendFormat(t, "class %s is UIElement {\n", exportClass->wrenClassNameZ());
    for (const ScriptPropertyDesc& p : exportClass->properties()) appendPropertyMembers(t, p, int(k));
    appendText(t, "\n}\n\n");
  }
  // Wren reads the source as a zero-terminated string.
  t.append('\0');
  return t.data;
}

// Caches the class on the element per VM generation, a failed lookup (null) included. Needs
// cachedUIModule and cachedWidgetsModule set and at least two slots, as dollarOperator ensures,
// since the lookup writes slot 1.
WrenObjRef WrenSupport::getWrenClassForThisUIELement(UIElement* element) {
  if (element->scriptClass != nullptr && element->scriptClassGeneration == vmGeneration) {
    return static_cast<WrenObjRef>(element->scriptClass);
  }
  const UIElementType* type = element->uiType();
  bool exported = false;
  bool found = false;
  for (ScriptExportClass* exportClass : exportedClasses) {
    if (exportClass->concreteClassInfo() == type) {
      exported = true;
      found = wrenGetModuleVariable(vm, cachedWidgetsModule, exportClass->wrenClassNameZ(), 1);
      break;
    }
  }
  // Not exported: the plain element class offers position, visibility and z-order.
  if (!exported) found = wrenGetModuleVariable(vm, cachedUIModule, "UIElement", 1);
  WrenObjRef scriptClass = found ? wrenGetSlotRef(vm, 1) : nullptr;
  element->scriptClass = scriptClass;
  element->scriptClassGeneration = vmGeneration;
  return scriptClass;
}

// Only the source is supplied; the completion callback and its data stay null.
WrenLoadModuleResult zorbel_wrenLoadModule(WrenVM* vm, const char* name) {
  WrenLoadModuleResult result = {supportOf(vm)->loadModule(vm, name), nullptr, nullptr};
  return result;
}

void zorbel_wrenError(WrenVM*, WrenErrorType kind, const char* module, int line, const char* message) {
  // Null module or message become "" so the format always receives strings.
  if (module == nullptr) module = "";
  if (message == nullptr) message = "";
  switch (kind) {
    case WREN_ERROR_COMPILE:
      debugLogf("%s(%d): Error: %s\n", module, line, message);
      break;
    case WREN_ERROR_RUNTIME:
      debugLogf("wren crash: %s\n", message);
      break;
    case WREN_ERROR_STACK_TRACE:
      debugLogf("  %s.%s:%d\n", module, message, line);
      break;
  }
}

// Reaches the WrenSupport stored as user data in startWrenVM.
bool zorbel_wrenDollarOperator(WrenVM* vm) { return supportOf(vm)->dollarOperator(vm); }

}  // namespace zorbel
