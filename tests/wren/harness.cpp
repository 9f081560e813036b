/*
 * Implements the test harness. Every VM callback recovers its Harness from the VM's user data and
 * records into it, so printed text, formatted error lines, module loads and bind requests can be
 * checked after a run. Modules are served from the modules map after the P( shorthand is expanded.
 * run creates the VM lazily, so a test can adjust config first. The Box class, the static T.types
 * and the class-E methods bind only when the matching flag is set, and static counters hold what
 * the finalizer and T.types observe.
 */
#include "harness.h"

#include <cctype>
#include <cstring>

namespace wrentest {

// Static because boxFinalize receives only the foreign data and cannot reach a Harness.
int Harness::finalized = 0;
int Harness::typesCount = 0;
std::vector<int> Harness::types;

namespace {

Harness* self(WrenVM* vm) { return static_cast<Harness*>(wrenGetUserData(vm)); }

// out keeps the joined output, while writes keeps each chunk as the VM delivered it.
void writeFn(WrenVM* vm, const char* text) {
  self(vm)->out += text;
  self(vm)->writes.push_back(text);
}

void errorFn(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message) {
  std::string entry;
  switch (type) {
    case WREN_ERROR_COMPILE:
      entry = std::string("C ") + module + ":" + std::to_string(line) + " \"" + message + "\"";
      break;
    case WREN_ERROR_RUNTIME:
      entry = std::string("R \"") + message + "\"";
      break;
    case WREN_ERROR_STACK_TRACE:
      entry = std::string("T ") + module + ":" + std::to_string(line);
      break;
  }
  self(vm)->errors.push_back(entry);
}

// Counts every request, including names not in modules, which get a null source. The expanded text
// is kept in loadedText so the pointer handed to the VM outlives this call.
WrenLoadModuleResult loadModule(WrenVM* vm, const char* name) {
  Harness* h = self(vm);
  h->loads[name]++;
  WrenLoadModuleResult result = {nullptr, nullptr, nullptr};
  auto it = h->modules.find(name);
  if (it != h->modules.end()) {
    h->loadedText = expandP(it->second);
    result.source = h->loadedText.c_str();
  }
  return result;
}

// Default $ callback: a non-string operand returns false without aborting, "fail" aborts the fiber
// with "boom", and any other string gets "!" appended.
bool bang(WrenVM* vm) {
  if (wrenGetSlotType(vm, 0) != WREN_TYPE_STRING) return false;
  std::string s = wrenGetSlotString(vm, 0);
  if (s == "fail") {
    wrenSetSlotString(vm, 0, "boom");
    wrenAbortFiber(vm, 0);
    return false;
  }
  s += "!";
  wrenSetSlotString(vm, 0, s.c_str());
  return true;
}

void boxAllocate(WrenVM* vm) {
  // A non-number constructor argument in slot 1 gives 0.
  double* d = static_cast<double*>(wrenSetSlotNewForeign(vm, 0, 0, sizeof(double)));
  *d = wrenGetSlotType(vm, 1) == WREN_TYPE_NUM ? wrenGetSlotDouble(vm, 1) : 0.0;
}

void boxFinalize(void*) { Harness::finalized++; }

void boxGet(WrenVM* vm) { wrenSetSlotDouble(vm, 0, *static_cast<double*>(wrenGetSlotForeign(vm, 0))); }
void boxNoop(WrenVM*) {}
void boxFail(WrenVM* vm) {
  wrenSetSlotString(vm, 0, "bad arg");
  wrenAbortFiber(vm, 0);
}
// Records the slot count and the types of slots 1 to 7, the seven arguments of T.types.
void tTypes(WrenVM* vm) {
  Harness::typesCount = wrenGetSlotCount(vm);
  Harness::types.clear();
  for (int i = 1; i <= 7; i++) Harness::types.push_back(wrenGetSlotType(vm, i));
}
void dummy(WrenVM*) {}

// Logs every request before matching, so tests can see each signature the VM asked for, including
// unbound ones.
WrenForeignMethodFn bindMethod(WrenVM* vm, const char* module, const char* className, bool isStatic,
                               const char* signature) {
  Harness* h = self(vm);
  h->bindCalls.push_back(std::string(module) + "," + className + "," + (isStatic ? "true" : "false") + "," + signature);
  if (h->bindBox && strcmp(className, "Box") == 0) {
    if (strcmp(signature, "get") == 0) return boxGet;
    if (strcmp(signature, "noop()") == 0) return boxNoop;
    if (strcmp(signature, "fail()") == 0) return boxFail;
  }
  if (h->bindBox && strcmp(className, "T") == 0 && isStatic && strcmp(signature, "types(_,_,_,_,_,_,_)") == 0)
    return tTypes;
  if (h->bindDummyForE && strcmp(className, "E") == 0) return dummy;
  return nullptr;
}

WrenForeignClassMethods bindClass(WrenVM* vm, const char* module, const char* className) {
  Harness* h = self(vm);
  h->bindCalls.push_back(std::string("class:") + module + "," + className);
  WrenForeignClassMethods methods = {nullptr, nullptr};
  if (h->bindBox && strcmp(className, "Box") == 0) {
    methods.allocate = boxAllocate;
    methods.finalize = boxFinalize;
  }
  return methods;
}

}  // namespace

Harness::Harness() {
  wrenInitConfiguration(&config);
  config.loadModuleFn = loadModule;
  config.bindForeignMethodFn = bindMethod;
  config.bindForeignClassFn = bindClass;
  config.writeFn = writeFn;
  config.errorFn = errorFn;
  config.dollarOperatorFn = bang;
  config.optionalSemicolons = true;
  config.userData = this;
#ifdef WREN_TEST_GC_STRESS
  config.gcStress = true;
#endif
}

Harness::~Harness() { freeVM(); }

// Frees any previous VM and points userData at this object again before creating the VM from
// config, so callbacks reach the current Harness.
void Harness::start() {
  freeVM();
  config.userData = this;
  vm = wrenNewVM(&config);
}

void Harness::freeVM() {
  if (vm) wrenFreeVM(vm);
  vm = nullptr;
}

// Creates the VM on first use, so config changes made before the first run take effect.
WrenInterpretResult Harness::run(const std::string& script, const char* module) {
  if (!vm) start();
  return wrenInterpret(vm, module, expandP(script).c_str());
}

// Replaces P( with System.print( only where P does not continue an identifier, e.g. "P(P(1))"
// becomes System.print(System.print(1)), while "AP(" and "_P(" stay unchanged.
std::string expandP(const std::string& script) {
  std::string result;
  for (size_t i = 0; i < script.size(); i++) {
    bool boundary = i == 0 || !(isalnum(uint8_t(script[i - 1])) || script[i - 1] == '_');
    if (boundary && script.compare(i, 2, "P(") == 0) {
      result += "System.print(";
      // Skips the '(' already included in the replacement.
      i++;
    } else {
      result += script[i];
    }
  }
  return result;
}

}  // namespace wrentest
