#pragma once
// Internal data model of the interpreter: values, heap objects, the VM state, and the helpers
// shared by the compiler, the runtime and the core library.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "wren/wren.h"

namespace wren {

struct Obj;
struct ObjString;
struct ObjClass;
struct ObjFn;
struct ObjModule;

enum class ValueType : uint8_t { Null, False, True, Num, Obj };

struct Value {
  ValueType type;
  union {
    double num;
    Obj* obj;
  };
};

inline Value nullValue() {
  Value v;
  v.type = ValueType::Null;
  v.obj = nullptr;
  return v;
}
inline Value boolValue(bool b) {
  Value v;
  v.type = b ? ValueType::True : ValueType::False;
  v.obj = nullptr;
  return v;
}
inline Value numValue(double d) {
  Value v;
  v.type = ValueType::Num;
  v.num = d;
  return v;
}
inline Value objValue(Obj* o) {
  Value v;
  v.type = ValueType::Obj;
  v.obj = o;
  return v;
}
inline bool isNull(Value v) { return v.type == ValueType::Null; }
inline bool isNum(Value v) { return v.type == ValueType::Num; }
inline bool isBool(Value v) { return v.type == ValueType::True || v.type == ValueType::False; }
inline bool isObj(Value v) { return v.type == ValueType::Obj; }
inline bool isFalsy(Value v) { return v.type == ValueType::Null || v.type == ValueType::False; }

enum class ObjType : uint8_t { String, List, Class, Instance, Foreign, Fn, Module };

struct Obj {
  ObjType type;
  bool marked;
  Obj* next;      // every object of the VM, for the sweep
  ObjClass* cls;  // NULL for functions and modules
};

struct ObjString {
  Obj obj;
  uint32_t length;
  uint32_t hash;
  char chars[1];  // length bytes + terminating zero
};

struct ObjList {
  Obj obj;
  int count;
  int capacity;
  Value* items;
};

struct VM;
// A primitive reads its receiver and arguments from args[0..] and writes its result to args[0].
// It returns false after setting vm->error. `argsBase` is the stack index of args[0], for the few
// primitives that run script code and must re-read the stack afterwards.
typedef bool (*Primitive)(VM* vm, Value* args);

enum class MethodType : uint8_t { None, Primitive, Foreign, Block };

struct Method {
  MethodType type;
  union {
    Primitive prim;
    WrenForeignMethodFn foreign;
    ObjFn* fn;
  };
};

struct ObjClass {
  Obj obj;
  ObjClass* superclass;
  int numFields;  // including inherited ones
  bool isForeign;
  bool isBuiltin;  // cannot be inherited from
  ObjString* name;
  int methodCount;
  int methodCapacity;
  Method* methods;  // indexed by method symbol
  WrenForeignMethodFn allocate;
  WrenFinalizerFn finalize;
};

struct ObjInstance {
  Obj obj;
  int numFields;
  Value fields[1];
};

struct ObjForeign {
  Obj obj;
  size_t size;
  alignas(16) uint8_t data[1];
};

struct ObjFn {
  Obj obj;
  ObjModule* module;
  uint8_t* code;
  int codeCount;
  int codeCapacity;
  int* lines;  // one per code byte
  Value* constants;
  int constantCount;
  int constantCapacity;
  int arity;
  int maxSlots;
  ObjString* className;  // NULL for module code
  int symbol;            // method symbol, -1 for module code
  bool isStatic;
  ObjClass* boundClass;  // the class (or metaclass) the method was bound to, for `super`
};

// A name table: names in insertion order plus an open-addressed index for lookups.
struct SymbolTable {
  ObjString** names = nullptr;
  int count = 0;
  int capacity = 0;
  int* index = nullptr;  // slot -> symbol, -1 empty; size indexCapacity (a power of two)
  int indexCapacity = 0;
};

struct ObjModule {
  Obj obj;
  ObjString* name;
  SymbolTable variableNames;
  Value* variables;
  int* undefinedLine;  // 0: defined; otherwise the line of the first use (compile time only)
  int variableCount;
  int variableCapacity;
};

// Bytecode. Operands follow the opcode, 16-bit ones big-endian.
enum Op : uint8_t {
  OP_CONSTANT,           // u16 constant                     +1
  OP_NULL,               //                                  +1
  OP_FALSE,              //                                  +1
  OP_TRUE,               //                                  +1
  OP_LOAD_LOCAL,         // u16 slot                         +1
  OP_STORE_LOCAL,        // u16 slot                          0
  OP_LOAD_FIELD,         // u8 field of slot 0               +1
  OP_STORE_FIELD,        // u8 field of slot 0                0
  OP_LOAD_MODULE_VAR,    // u16 variable                     +1
  OP_STORE_MODULE_VAR,   // u16 variable                      0
  OP_POP,                //                                  -1
  OP_CALL,               // u8 argc, u16 method symbol       -argc
  OP_JUMP,               // u16 forward offset                0
  OP_LOOP,               // u16 backward offset               0
  OP_JUMP_IF,            // u16: pops; jumps when falsy      -1
  OP_AND,                // u16: falsy: jump keeping it; else pop
  OP_OR,                 // u16: truthy: jump keeping it; else pop
  OP_RETURN,             //                                  -1
  OP_CONSTRUCT,          // slot 0: class -> new instance
  OP_FOREIGN_CONSTRUCT,  // slot 0: class -> its allocator's object
  OP_CLASS,              // u16 name, u8 own fields, u8 has superclass: [super] -> class
  OP_FOREIGN_CLASS,      // u16 name, u8 unused, u8 has superclass
  OP_METHOD_INSTANCE,    // u16 symbol: class, method -> class
  OP_METHOD_STATIC,      // u16 symbol
  OP_NEW_LIST,           //                                  +1
  OP_LIST_APPEND,        // list, value -> list              -1
  OP_IMPORT_MODULE,      // u16 name: runs the module, pushes null   +1
  OP_IMPORT_VARIABLE,    // u16 module name, u16 variable name       +1
  OP_SUPER,              // u8 argc, u16 method symbol: dispatch from the superclass
};
int instructionLength(const uint8_t* code, int offset);

struct Frame {
  ObjFn* fn;
  const uint8_t* ip;
  int base;  // stack index of slot 0
};

struct Compiler;

struct WrenHandleData;

constexpr int kMaxFrames = 2048;
constexpr int kMaxNativeNesting = 200;
constexpr int kMaxParameters = 16;
constexpr int kMaxFields = 255;
// Longest string a script may build (64 MiB): far above any UI script, and it keeps a runaway
// concatenation loop from exhausting memory or overflowing the 32-bit length.
constexpr uint32_t kMaxStringLength = (1u << 26) - 1;

struct VM {
  WrenConfiguration config;

  size_t bytesAllocated = 0;
  size_t nextGC = 0;
  bool gcDisabled = false;
  Obj* objects = nullptr;
  Obj** gray = nullptr;
  int grayCount = 0;
  int grayCapacity = 0;

  Value tempRoots[64];
  int tempRootCount = 0;

  SymbolTable methodNames;

  ObjModule** modules = nullptr;  // registered modules (core excluded)
  int moduleCount = 0;
  int moduleCapacity = 0;
  ObjModule* coreModule = nullptr;
  ObjModule* lastModule = nullptr;  // the module an import just ran, for IMPORT_VARIABLE

  ObjClass* objectClass = nullptr;
  ObjClass* classClass = nullptr;
  ObjClass* boolClass = nullptr;
  ObjClass* nullClass = nullptr;
  ObjClass* numClass = nullptr;
  ObjClass* stringClass = nullptr;
  ObjClass* listClass = nullptr;
  ObjClass* systemClass = nullptr;

  // The one fiber: a value stack and a frame stack.
  Value* stack = nullptr;
  int stackCapacity = 0;
  int sp = 0;  // first free stack index
  Frame* frames = nullptr;
  int frameCount = 0;
  int frameCapacity = 0;

  // Slots of the running foreign call, or of the host frame: stack[apiBase .. sp).
  int apiBase = 0;
  bool hasApiFrame = false;
  int apiDepth = 0;      // > 0 while a foreign method, allocator or callback runs
  bool running = false;  // wrenInterpret or wrenCall is active
  int nativeNesting = 0;

  Value error;  // the pending run-time error, null when none
  bool hasError = false;

  WrenHandleData* handles = nullptr;
  Compiler* compiler = nullptr;  // the chain being compiled (a GC root)

  // Symbols the runtime uses directly.
  int symIterate = 0, symIteratorValue = 0, symToString = 0;
};

struct WrenHandleData {
  Value value;
  int callSymbol;  // -1 for value handles
  int callArity;
  WrenHandleData* prev;
  WrenHandleData* next;
};

// ---- memory ----
void* reallocate(VM* vm, void* memory, size_t oldSize, size_t newSize);
template <class T>
T* growArray(VM* vm, T* items, int oldCapacity, int newCapacity) {
  return static_cast<T*>(reallocate(vm, items, sizeof(T) * size_t(oldCapacity), sizeof(T) * size_t(newCapacity)));
}
template <class T>
void freeArray(VM* vm, T* items, int capacity) {
  reallocate(vm, items, sizeof(T) * size_t(capacity), 0);
}
// Grows an array so that one more item fits.
template <class T>
void ensureOneMore(VM* vm, T*& items, int count, int& capacity) {
  if (count < capacity) return;
  int newCapacity = capacity < 8 ? 8 : capacity * 2;
  items = growArray(vm, items, capacity, newCapacity);
  capacity = newCapacity;
}

// The temporary roots nest only a few deep (no recursion holds one), so a fixed array suffices.
inline void pushRootValue(VM* vm, Value v) {
  if (vm->tempRootCount >= int(sizeof vm->tempRoots / sizeof vm->tempRoots[0])) __builtin_trap();
  vm->tempRoots[vm->tempRootCount++] = v;
}
inline void pushRoot(VM* vm, Obj* obj) { pushRootValue(vm, objValue(obj)); }
inline void popRoot(VM* vm) { vm->tempRootCount--; }

void collectGarbage(VM* vm);
void freeObject(VM* vm, Obj* obj);

// ---- objects ----
uint32_t hashBytes(const char* text, size_t length);
ObjString* newString(VM* vm, const char* text, size_t length);
// Both byte ranges must survive a collection (rooted strings or host memory).
ObjString* newStringConcat(VM* vm, const char* a, size_t aLength, const char* b, size_t bLength);
inline ObjString* newString(VM* vm, const char* text) { return newString(vm, text, strlen(text)); }
ObjString* numToString(VM* vm, double value);
void formatNum(double value, char* buffer, size_t size);
ObjList* newList(VM* vm, int capacity);
void listAdd(VM* vm, ObjList* list, Value value);  // `value` must be rooted by the caller
ObjClass* newSingleClass(VM* vm, int numFields, ObjString* name);
// A class with its metaclass; methods of the superclass are copied down.
ObjClass* newClass(VM* vm, ObjClass* superclass, int numFields, ObjString* name);
void bindSuperclass(VM* vm, ObjClass* subclass, ObjClass* superclass);
void bindMethod(VM* vm, ObjClass* cls, int symbol, Method method);
ObjInstance* newInstance(VM* vm, ObjClass* cls);
ObjForeign* newForeign(VM* vm, ObjClass* cls, size_t size);
ObjFn* newFn(VM* vm, ObjModule* module);
ObjModule* newModule(VM* vm, ObjString* name);

inline ObjString* asString(Value v) { return reinterpret_cast<ObjString*>(v.obj); }
inline ObjList* asList(Value v) { return reinterpret_cast<ObjList*>(v.obj); }
inline ObjClass* asClass(Value v) { return reinterpret_cast<ObjClass*>(v.obj); }
inline ObjInstance* asInstance(Value v) { return reinterpret_cast<ObjInstance*>(v.obj); }
inline ObjForeign* asForeign(Value v) { return reinterpret_cast<ObjForeign*>(v.obj); }
inline bool isObjType(Value v, ObjType t) { return v.type == ValueType::Obj && v.obj->type == t; }
inline bool isString(Value v) { return isObjType(v, ObjType::String); }
inline bool isList(Value v) { return isObjType(v, ObjType::List); }
inline bool isClass(Value v) { return isObjType(v, ObjType::Class); }
inline bool isInstance(Value v) { return isObjType(v, ObjType::Instance); }
inline bool isForeign(Value v) { return isObjType(v, ObjType::Foreign); }

ObjClass* classOf(VM* vm, Value v);
bool valuesEqual(Value a, Value b);

// ---- symbol tables ----
int symbolFind(const SymbolTable& table, const char* name, size_t length);
// Adds `name` (a new string is made) and returns its symbol; the name must not be present.
int symbolAdd(VM* vm, SymbolTable& table, const char* name, size_t length);
int symbolEnsure(VM* vm, SymbolTable& table, const char* name, size_t length);
void symbolTableFree(VM* vm, SymbolTable& table);
void symbolTableTruncate(VM* vm, SymbolTable& table, int count);
inline int methodSymbol(VM* vm, const char* name, size_t length) {
  return symbolEnsure(vm, vm->methodNames, name, length);
}
inline int methodSymbol(VM* vm, const char* name) { return methodSymbol(vm, name, strlen(name)); }

// ---- modules ----
ObjModule* findModule(VM* vm, const char* name, size_t length);
int moduleFindVariable(ObjModule* module, const char* name, size_t length);
// Adds a defined variable; returns its index, -1 if it exists, -2 if there are too many.
int moduleDefineVariable(VM* vm, ObjModule* module, const char* name, size_t length, Value value);
int moduleDeclareUndefined(VM* vm, ObjModule* module, const char* name, size_t length, int line);
void moduleTruncate(VM* vm, ObjModule* module, int variableCount);

// ---- compiler ----
// Compiles `source` as the top-level code of `module`. Reports the first error through errorFn
// and returns NULL on failure (the module's variable table is then as before).
ObjFn* compileModule(VM* vm, ObjModule* module, const char* source);
void markCompiler(VM* vm, Compiler* compiler);
void markObject(VM* vm, Obj* obj);
inline void markValue(VM* vm, Value v) {
  if (v.type == ValueType::Obj) markObject(vm, v.obj);
}

// ---- runtime ----
void runtimeError(VM* vm, const char* message);
void runtimeErrorf(VM* vm, const char* format, ...);
void initCore(VM* vm);
// Runs a method on the values at the top of the stack (receiver, then argc arguments) to
// completion and leaves the result in the receiver's slot. False on error (vm->error set).
bool callMethodNested(VM* vm, int symbol, int argc);
bool ensureStack(VM* vm, int needed);
ObjString* valueToDisplayString(VM* vm, Value v);  // NULL on error; used by print and lists

}  // namespace wren

struct WrenVM : wren::VM {};
