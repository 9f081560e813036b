#pragma once
// The project's own Wren interpreter: the C-style embedding interface of Wren 0.4 plus the
// additions the scripting bridge needs (the `$` callback, optional semicolons, host extensions
// that build instances and reach module variables without loading anything).
//
// Threading: one VM is used by one thread at a time; nothing here locks.
// Every call may allocate through the configured reallocation function unless stated otherwise.
#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct WrenVM WrenVM;
typedef struct WrenHandle WrenHandle;
typedef struct WrenModuleRef WrenModuleRef;
typedef struct WrenObjOpaque* WrenObjRef;

// NULL `memory` allocates; `newSize` 0 frees and returns NULL; otherwise resizes.
typedef void* (*WrenReallocateFn)(void* memory, size_t newSize, void* userData);
typedef void (*WrenForeignMethodFn)(WrenVM* vm);
typedef void (*WrenFinalizerFn)(void* data);
typedef const char* (*WrenResolveModuleFn)(WrenVM* vm, const char* importer, const char* name);

struct WrenLoadModuleResult;
typedef void (*WrenLoadModuleCompleteFn)(WrenVM* vm, const char* name, struct WrenLoadModuleResult result);
typedef struct WrenLoadModuleResult {
  const char* source;                   // NULL: no such module
  WrenLoadModuleCompleteFn onComplete;  // runs once the VM no longer needs `source`
  void* userData;
} WrenLoadModuleResult;
typedef WrenLoadModuleResult (*WrenLoadModuleFn)(WrenVM* vm, const char* name);

typedef WrenForeignMethodFn (*WrenBindForeignMethodFn)(WrenVM* vm, const char* module, const char* className,
                                                       bool isStatic, const char* signature);
typedef struct {
  WrenForeignMethodFn allocate;
  WrenFinalizerFn finalize;  // gets only the data pointer; must not touch the VM
} WrenForeignClassMethods;
typedef WrenForeignClassMethods (*WrenBindForeignClassFn)(WrenVM* vm, const char* module, const char* className);
typedef void (*WrenWriteFn)(WrenVM* vm, const char* text);

typedef enum {
  WREN_ERROR_COMPILE,      // module, line >= 1, "Error at 'x': text"
  WREN_ERROR_RUNTIME,      // module "", line 0, the error text
  WREN_ERROR_STACK_TRACE,  // one per active frame, innermost first
} WrenErrorType;
typedef void (*WrenErrorFn)(WrenVM* vm, WrenErrorType type, const char* module, int line, const char* message);

// Called by `String.$` with the string in slot 0. True: the result is in slot 0. False: the
// callback has called wrenAbortFiber (otherwise the VM raises "Dollar operator failed.").
typedef bool (*WrenDollarOperatorFn)(WrenVM* vm);

typedef struct {
  WrenReallocateFn reallocateFn;
  WrenResolveModuleFn resolveModuleFn;  // unused: an import string is the module name
  WrenLoadModuleFn loadModuleFn;
  WrenBindForeignMethodFn bindForeignMethodFn;
  WrenBindForeignClassFn bindForeignClassFn;
  WrenWriteFn writeFn;
  WrenErrorFn errorFn;
  size_t initialHeapSize;  // 0: 10 MiB
  size_t minHeapSize;      // 0: 1 MiB
  int heapGrowthPercent;   // 0: 50
  void* userData;
  WrenDollarOperatorFn dollarOperatorFn;
  bool optionalSemicolons;  // `;` may end a statement, a definition or an import
  bool gcStress;            // test hook: collect before every allocation
} WrenConfiguration;

typedef enum {
  WREN_RESULT_SUCCESS,
  WREN_RESULT_COMPILE_ERROR,
  WREN_RESULT_RUNTIME_ERROR,
} WrenInterpretResult;

typedef enum {
  WREN_TYPE_BOOL,
  WREN_TYPE_NUM,
  WREN_TYPE_FOREIGN,
  WREN_TYPE_LIST,
  WREN_TYPE_MAP,
  WREN_TYPE_NULL,
  WREN_TYPE_STRING,
  WREN_TYPE_UNKNOWN,
} WrenType;

void wrenInitConfiguration(WrenConfiguration* config);
// Copies `config` (NULL: defaults). Returns NULL when memory runs out.
WrenVM* wrenNewVM(WrenConfiguration* config);
// Frees every object (running finalizers), module, handle and buffer. Never during a call.
void wrenFreeVM(WrenVM* vm);
void wrenCollectGarbage(WrenVM* vm);
// Live managed bytes (test hook).
size_t wrenGetHeapBytes(WrenVM* vm);

// Compiles `source` into `module` (created if absent; "" is valid) and runs it. The text is only
// borrowed for the duration of the call.
WrenInterpretResult wrenInterpret(WrenVM* vm, const char* module, const char* source);

WrenHandle* wrenMakeCallHandle(WrenVM* vm, const char* signature);
// Receiver in slot 0, arguments in slots 1..arity; the result lands in slot 0.
WrenInterpretResult wrenCall(WrenVM* vm, WrenHandle* method);
void wrenReleaseHandle(WrenVM* vm, WrenHandle* handle);

int wrenGetSlotCount(WrenVM* vm);
void wrenEnsureSlots(WrenVM* vm, int numSlots);
WrenType wrenGetSlotType(WrenVM* vm, int slot);
bool wrenGetSlotBool(WrenVM* vm, int slot);
const char* wrenGetSlotBytes(WrenVM* vm, int slot, int* length);
double wrenGetSlotDouble(WrenVM* vm, int slot);
void* wrenGetSlotForeign(WrenVM* vm, int slot);
const char* wrenGetSlotString(WrenVM* vm, int slot);
WrenHandle* wrenGetSlotHandle(WrenVM* vm, int slot);
void wrenSetSlotBool(WrenVM* vm, int slot, bool value);
void wrenSetSlotBytes(WrenVM* vm, int slot, const char* bytes, size_t length);
void wrenSetSlotDouble(WrenVM* vm, int slot, double value);
void* wrenSetSlotNewForeign(WrenVM* vm, int slot, int classSlot, size_t size);
void wrenSetSlotNewList(WrenVM* vm, int slot);
void wrenSetSlotNull(WrenVM* vm, int slot);
void wrenSetSlotString(WrenVM* vm, int slot, const char* text);
void wrenSetSlotHandle(WrenVM* vm, int slot, WrenHandle* handle);
int wrenGetListCount(WrenVM* vm, int slot);
void wrenGetListElement(WrenVM* vm, int listSlot, int index, int elementSlot);
void wrenInsertInList(WrenVM* vm, int listSlot, int index, int elementSlot);

void wrenGetVariable(WrenVM* vm, const char* module, const char* name, int slot);
bool wrenHasVariable(WrenVM* vm, const char* module, const char* name);
bool wrenHasModule(WrenVM* vm, const char* module);
void wrenAbortFiber(WrenVM* vm, int slot);
void* wrenGetUserData(WrenVM* vm);
void wrenSetUserData(WrenVM* vm, void* userData);

// Host extensions.
// The loaded module of that name, or NULL; never calls loadModuleFn. Valid until wrenFreeVM.
WrenModuleRef* wrenFindModule(WrenVM* vm, const char* name);
bool wrenGetModuleVariable(WrenVM* vm, WrenModuleRef* module, const char* name, int slot);
// Raw, unrooted object pointers (NULL for non-objects): valid only while something else keeps
// the object alive.
WrenObjRef wrenGetSlotRef(WrenVM* vm, int slot);
void wrenSetSlotRef(WrenVM* vm, int slot, WrenObjRef ref);
// An instance of the (non-foreign) class in classSlot with every field null; no constructor.
bool wrenSetSlotNewInstance(WrenVM* vm, int slot, int classSlot);
bool wrenSetInstanceField(WrenVM* vm, int instanceSlot, int index, int valueSlot);
bool wrenGetInstanceField(WrenVM* vm, int instanceSlot, int index, int slot);
// The data only if the slot holds a foreign object of exactly that class.
void* wrenGetSlotForeignOf(WrenVM* vm, int slot, int classSlot);

#ifdef __cplusplus
}
#endif
