// zorbel.wren.wrensupport: WrenSupport, the host of one editor's script VM.
//
// The editor builds its widgets in code; a script (the "plugin" module) places and styles them.
// WrenSupport keeps the script module sources, creates and configures the VM, answers its
// imports ("plugin" and other added modules, the generated "widgets", the built-in "ui"), sends
// the VM's printing and errors to the debug log, runs `Plugin.createUI()` and `Plugin.reflow()`,
// keeps the exported widget classes and builds the "widgets" text from them, and holds the
// lookup caches of the `$` operator (zorbel/wren/wren_ui.h).
//
// Use, by the editor:
//   1. support = createObject<WrenSupport>(context); context->setUserPointer(0, support);
//   2. addModuleSource("plugin", layoutScript);
//   3. registerUIElementClass<T>() for the class of every widget the script reaches by id, in
//      the editor's field order (repeats are filtered out; the first registration gives a class
//      its index);
//   4. runCreateUI() once, runReflow() at every layout;
//   5. on destruction: clear user-pointer slot 0, destroyObject(support).
//
// Script errors never stop the editor: compile errors are logged as "%s(%d): Error: %s",
// run-time errors as "wren crash: %s" followed by one "  %s.%s:%d" line per frame; the running
// entry point stops there and what the script already set stays.
//
// Threads: everything here is [window thread] (the editor's GUI thread: the window's threads on
// Linux, the host's UI thread on Windows); the audio thread and the GUI pool never touch it.
// Nothing locks. Every operation may allocate.
#pragma once

#include <cstdint>
#include <type_traits>

#include "wren/wren.h"
#include "zorbel/core/file.h"
#include "zorbel/core/string.h"
#include "zorbel/core/vec.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace zorbel {

// 64-bit FNV-1 (multiply by the prime, then XOR each byte) of a zero-terminated text.
uint64_t fnv1Hash64(const char* text);

class WrenSupport {
 public:
  // Heap settings of the VM.
  static constexpr size_t initialHeapSize = 0xA00000;
  static constexpr size_t minHeapSize = 0x100000;
  static constexpr int heapGrowthPercent = 50;
  // Size of the buffer the call stub is formatted into, terminating zero included.
  static constexpr int callStubBufferSize = 192;

  explicit WrenSupport(IUIContext* context);
  // Frees the VM with every script object, the module texts, the watched files and the
  // exported classes.
  ~WrenSupport();
  WrenSupport(const WrenSupport&) = delete;
  WrenSupport& operator=(const WrenSupport&) = delete;

  // Keeps copies of both texts; the first module of a name wins at import.
  void addModuleSource(const char* name, const char* source);
  // Development builds only (no part of the plug-in calls it): the module `name` is read from
  // the file at `path`, and reloadScriptsThatChanged restarts the VM when its text changes.
  void addWatchedFile(const char* name, const char* path);

  // Creates the VM unless one runs; a new VM gets the next generation and empty caches.
  void startWrenVM();
  // Re-reads every watched file (an unreadable one keeps its text); when a text changed, frees
  // the VM. Then makes sure a VM runs. True when a text changed.
  bool reloadScriptsThatChanged();
  // Run `Plugin.createUI()` / `Plugin.reflow()` of the "plugin" module (errors are logged).
  void runCreateUI();
  void runReflow();
  // The stub that runs `Plugin.<entry>()` in a block of the module "", so that the imported
  // name stays local and the stub can run again. Returns its length.
  static int formatCallStub(char (&out)[callStubBufferSize], const char* entry);

  // The VM's module answer: a watched file's last text, an added module, "widgets" (built
  // now), "ui", else null. The texts stay owned here.
  const char* loadModule(WrenVM* vm, const char* name);

  // Exports widget class T (see zorbel/wren/describe.h) unless it is registered already.
  template <class T>
  void registerUIElementClass() {
    static_assert(std::is_base_of_v<UIElement, T>, "only element classes are exported");
    static_assert(declaresOwnUIType<T>, "an exported class declares its own identity with ZB_UI_TYPE");
    if (ScriptExportClass* exportClass = addExportClass(T::staticUIType())) registerDClass<T>(exportClass);
  }
  // Adds T's own properties in table order, then those of its bases, nearest first.
  template <class T>
  void registerDClass(ScriptExportClass* exportClass) {
    using Table = decltype(T::scriptProperties());
    static_assert(std::is_same_v<typename Table::Owner, T>,
                  "the class has no script property table of its own: add ZB_SCRIPT_PROPERTIES (see describe.h)");
    for (const auto& row : T::scriptProperties().properties) {
      ScriptPropertyDesc desc;
      desc.type = row.type;
      desc.name = row.name;
      desc.address = row.address;
      exportClass->addProperty(desc);
    }
    if constexpr (!std::is_same_v<typename Table::Base, UIElement>) registerDClass<typename Table::Base>(exportClass);
  }
  // The registration step shared by every class: hashes the full name, compares names only when
  // every bit of the hash is already set, and appends a new, empty description named after the
  // part of the full name behind its last '.'. Null when the class is registered already, or
  // when another class has the same script name (which would define a script class twice: a
  // programming error, fatal in checked builds, logged and refused otherwise).
  ScriptExportClass* addExportClass(const UIElementType* type);

  // The "widgets" module: an import line, then one class per exported class. Valid until the
  // next call.
  const char* widgetModuleSource();

  // The script class for an element found by `$`: the generated class of its exact class, else
  // the "ui" module's UIElement; none when the module lacks the variable. Cached in the element
  // for the current VM generation. Runs inside a `$` call that has found both modules and
  // ensured three slots; uses slot 1.
  WrenObjRef getWrenClassForThisUIELement(UIElement* element);

  // The `$` operator (zorbel/wren/wren_ui.cpp). Slot 0 holds the operand and gets the result;
  // false after setting a run-time error.
  bool dollarOperator(WrenVM* vm);

  struct AddedModule {
    OwnedBytes name;
    OwnedBytes source;
  };
  struct WatchedFile {
    OwnedBytes name;
    OwnedBytes path;
    OwnedBytes lastText;  // empty until the file was read once
  };

  WrenVM* vm = nullptr;
  IUIContext* uiContext;
  double timeSinceLastCheck = 0.0;  // the editor's poll accumulator, in seconds
  uint64_t registeredClassBits = 0;
  Vec<AddedModule> addedModules;
  Vec<WatchedFile> watchedFiles;
  Vec<ScriptExportClass*> exportedClasses;  // owned; the position is the class index
  String widgetModuleText;
  int32_t vmGeneration = 0;
  WrenModuleRef* cachedUIModule = nullptr;
  WrenModuleRef* cachedWidgetsModule = nullptr;
  WrenObjRef cachedElementClass = nullptr;
  // Test hook: the next VM collects garbage before every allocation.
  bool gcStressForTests = false;

 private:
  void runEntry(const char* entry);
  void freeVM();
};

// The VM's callbacks.
WrenLoadModuleResult zorbel_wrenLoadModule(WrenVM* vm, const char* name);
// Linux: the text and a line break to standard output; Windows: the text to the debugger.
void zorbel_wrenPrint(WrenVM* vm, const char* text);
void zorbel_wrenError(WrenVM* vm, WrenErrorType kind, const char* module, int line, const char* message);
bool zorbel_wrenDollarOperator(WrenVM* vm);

}  // namespace zorbel
