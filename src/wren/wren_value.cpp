// Heap objects, the allocation layer with its byte accounting, the mark-sweep collector, name
// tables and module variable tables.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "wren/wren_internal.h"

namespace wren {

// Manages the interpreter's heap. Every object is allocated through reallocate, which keeps a
// running byte count and may start a mark-sweep collection first, and is then linked onto
// vm->objects so the sweep can find it. The constructors for strings, lists, classes, instances,
// foreign objects, functions and modules fill in an object right after it is allocated, and push
// as a temporary root any object they must keep across a later allocation. Symbol tables map names
// to dense indices through an open-addressed hash index, and module variable arrays stay aligned
// with those indices. collectGarbage marks from the VM's roots through a gray stack, traces
// objects by type, frees the unmarked ones and sets the next threshold.
void* reallocate(VM* vm, void* memory, size_t oldSize, size_t newSize) {
  // Only growth can trigger a collection; shrinking or freeing never does. With gcStress every
  // growing call collects, which exposes any new object that is not yet reachable.
  if (newSize > oldSize && !vm->gcDisabled) {
    // Collect before the allocation, so the collector never sees a half-made object.
    if (vm->config.gcStress || vm->bytesAllocated + (newSize - oldSize) > vm->nextGC) collectGarbage(vm);
  }
  // The count is updated on every call, frees included (newSize 0), so bytesAllocated follows the
  // live managed bytes. For example, freeing a 40-byte string lowers it by 40.
  vm->bytesAllocated = vm->bytesAllocated + newSize - oldSize;
  // A zero size frees the block and returns null. A null block with zero size frees nothing.
  if (newSize == 0) {
    if (memory) vm->config.reallocateFn(memory, 0, vm->config.userData);
    return nullptr;
  }
  void* result = vm->config.reallocateFn(memory, newSize, vm->config.userData);
  if (!result) {
    // The embedding treats running out of memory as fatal.
    std::fputs("wren: out of memory\n", stderr);
    std::abort();
  }
  return result;
}

// The new object goes at the head of vm->objects, unmarked, so the next sweep sees it. The fields
// past the header are left for the caller, which must fill them before allocating again.
static Obj* allocateObject(VM* vm, size_t size, ObjType type, ObjClass* cls) {
  Obj* obj = static_cast<Obj*>(reallocate(vm, nullptr, 0, size));
  obj->type = type;
  obj->marked = false;
  obj->cls = cls;
  obj->next = vm->objects;
  vm->objects = obj;
  return obj;
}

uint32_t hashBytes(const char* text, size_t length) {
  // FNV-1a, 32 bits.
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; i++) {
    hash ^= uint8_t(text[i]);
    hash *= 16777619u;
  }
  return hash;
}

// The header up to chars, then the bytes, then one more for the terminating NUL; a 5-byte string
// takes offsetof(ObjString, chars) + 6.
static size_t stringSize(uint32_t length) { return offsetof(ObjString, chars) + length + 1; }

ObjString* newString(VM* vm, const char* text, size_t length) { return newStringConcat(vm, text, length, nullptr, 0); }

// Both parts are copied into one new object, so either pointer may be null when its length is
// zero. The stored hash is what valuesEqual and symbolFind compare first.
ObjString* newStringConcat(VM* vm, const char* a, size_t aLength, const char* b, size_t bLength) {
  size_t length = aLength + bLength;
  if (length >= 0xFFFFFFFFu) {
    // Lengths are 32-bit. Scripts are refused far earlier (kMaxStringLength); a host passing
    // 4 GiB in one slot is fatal.
    std::fputs("wren: string too long\n", stderr);
    std::abort();
  }
  ObjString* s =
      reinterpret_cast<ObjString*>(allocateObject(vm, stringSize(uint32_t(length)), ObjType::String, vm->stringClass));
  s->length = uint32_t(length);
  if (aLength) memcpy(s->chars, a, aLength);
  if (bLength) memcpy(s->chars + aLength, b, bLength);
  s->chars[length] = '\0';
  s->hash = hashBytes(s->chars, length);
  return s;
}

// Writes value into buffer, NUL-terminated and cut to at most size - 1 characters.
void formatNum(double value, char* buffer, size_t size) {
  if (std::isnan(value)) {
    snprintf(buffer, size, "nan");
  } else if (std::isinf(value)) {
    snprintf(buffer, size, value > 0 ? "infinity" : "-infinity");
  } else if (value == std::trunc(value) && std::fabs(value) < 1e14 && !(value == 0 && std::signbit(value))) {
    // Integers below 1e14 print as plain digits under "%.14g"; this path skips printf.
    long long n = (long long)value;
    char digits[24];
    int count = 0;
    // The magnitude is taken in unsigned arithmetic and the digits come out least significant
    // first. For -42 the digits are '2', '4', and the loop below writes them back reversed after
    // the sign, giving "-42".
    unsigned long long u = n < 0 ? 0ull - (unsigned long long)n : (unsigned long long)n;
    do {
      digits[count++] = char('0' + u % 10);
      u /= 10;
    } while (u);
    size_t at = 0;
    // Each write checks at + 1 < size to leave room for the NUL, so a short buffer gets a
    // truncated number rather than an overrun.
    if (n < 0 && at + 1 < size) buffer[at++] = '-';
    while (count > 0 && at + 1 < size) buffer[at++] = digits[--count];
    buffer[at] = '\0';
  } else {
    // Fractions, magnitudes of 1e14 and above, and negative zero end up here. For example, 0.5
    // gives "0.5", 1e14 gives "1e+14" and -0 gives "-0".
    snprintf(buffer, size, "%.14g", value);
  }
}

ObjString* numToString(VM* vm, double value) {
  char buffer[32];
  formatNum(value, buffer, sizeof buffer);
  return newString(vm, buffer);
}

ObjList* newList(VM* vm, int capacity) {
  Value* items = nullptr;
  if (capacity > 0) items = growArray<Value>(vm, nullptr, 0, capacity);
  // The items buffer is not yet owned by an object: a collection here cannot see it, and it
  // holds nothing to mark.
  ObjList* list = reinterpret_cast<ObjList*>(allocateObject(vm, sizeof(ObjList), ObjType::List, vm->listClass));
  list->count = 0;
  list->capacity = capacity;
  list->items = items;
  return list;
}

void listAdd(VM* vm, ObjList* list, Value value) {
  ensureOneMore(vm, list->items, list->count, list->capacity);
  list->items[list->count++] = value;
}

// The class is made with no class pointer of its own and an empty method table; newClass attaches
// the metaclass afterwards.
ObjClass* newSingleClass(VM* vm, int numFields, ObjString* name) {
  ObjClass* cls = reinterpret_cast<ObjClass*>(allocateObject(vm, sizeof(ObjClass), ObjType::Class, nullptr));
  cls->superclass = nullptr;
  cls->numFields = numFields;
  cls->isForeign = false;
  cls->isBuiltin = false;
  cls->name = name;
  cls->methodCount = 0;
  cls->methodCapacity = 0;
  cls->methods = nullptr;
  cls->allocate = nullptr;
  cls->finalize = nullptr;
  return cls;
}

void bindMethod(VM* vm, ObjClass* cls, int symbol, Method method) {
  // The table is indexed by the global method symbol, so it grows until it covers the symbol
  // itself. From capacity 0, symbol 40 goes 16, 32, then 64. New entries are set to None so that
  // unbound symbols fail lookup.
  if (symbol >= cls->methodCapacity) {
    int newCapacity = cls->methodCapacity < 16 ? 16 : cls->methodCapacity;
    while (newCapacity <= symbol) newCapacity *= 2;
    cls->methods = growArray(vm, cls->methods, cls->methodCapacity, newCapacity);
    for (int i = cls->methodCapacity; i < newCapacity; i++) cls->methods[i].type = MethodType::None;
    cls->methodCapacity = newCapacity;
  }
  cls->methods[symbol] = method;
  // methodCount is one past the highest bound symbol. It bounds both the dispatch check and the
  // marking loop.
  if (symbol >= cls->methodCount) cls->methodCount = symbol + 1;
}

void bindSuperclass(VM* vm, ObjClass* subclass, ObjClass* superclass) {
  subclass->superclass = superclass;
  if (!superclass) return;
  // Subclass fields are numbered after the inherited ones, so the count becomes the total: 2 own
  // fields plus 3 inherited gives 5.
  subclass->numFields += superclass->numFields;
  // Inheritance copies the method table down, so dispatch is one indexed load.
  for (int i = 0; i < superclass->methodCount; i++) {
    // The copies are taken at this moment. Methods bound to the superclass later are not seen by
    // the subclass, and subclass methods bound afterwards overwrite the copies.
    if (superclass->methods[i].type != MethodType::None) bindMethod(vm, subclass, i, superclass->methods[i]);
  }
}

ObjClass* newClass(VM* vm, ObjClass* superclass, int numFields, ObjString* name) {
  // Each object made here is rooted before the next allocation: the name, the metaclass name, the
  // metaclass and the class. All four are popped together at the end.
  pushRoot(vm, &name->obj);
  char buffer[300];
  // Only the first 256 bytes of the name are used, so the 300-byte buffer always holds them plus "
  // metaclass".
  size_t length = name->length < 256 ? name->length : 256;
  memcpy(buffer, name->chars, length);
  memcpy(buffer + length, " metaclass", 10);
  ObjString* metaName = newString(vm, buffer, length + 10);
  pushRoot(vm, &metaName->obj);
  ObjClass* meta = newSingleClass(vm, 0, metaName);
  // The metaclass is an instance of Class and also inherits from it, so static methods bound on it
  // sit beside Class's own methods.
  meta->obj.cls = vm->classClass;
  pushRoot(vm, &meta->obj);
  bindSuperclass(vm, meta, vm->classClass);
  ObjClass* cls = newSingleClass(vm, numFields, name);
  cls->obj.cls = meta;
  pushRoot(vm, &cls->obj);
  bindSuperclass(vm, cls, superclass);
  // Drops all four roots at once. From here on the class is reachable only through what the caller
  // does with it.
  vm->tempRootCount -= 4;
  return cls;
}

ObjInstance* newInstance(VM* vm, ObjClass* cls) {
  // This is the same size formula freeObject uses, so the bytes freed match the bytes counted
  // here. The minimum covers a class with zero fields.
  size_t size = offsetof(ObjInstance, fields) + sizeof(Value) * size_t(cls->numFields);
  if (size < sizeof(ObjInstance)) size = sizeof(ObjInstance);
  ObjInstance* inst = reinterpret_cast<ObjInstance*>(allocateObject(vm, size, ObjType::Instance, cls));
  inst->numFields = cls->numFields;
  // Fields start as null. The instance is not yet reachable, so the caller must store it before
  // allocating again.
  for (int i = 0; i < cls->numFields; i++) inst->fields[i] = nullValue();
  return inst;
}

// Same minimum-size rule as instances; freeObject recomputes this from the stored size, so it
// frees exactly what was counted.
static size_t foreignSize(size_t size) {
  size_t total = offsetof(ObjForeign, data) + size;
  return total < sizeof(ObjForeign) ? sizeof(ObjForeign) : total;
}

ObjForeign* newForeign(VM* vm, ObjClass* cls, size_t size) {
  ObjForeign* f = reinterpret_cast<ObjForeign*>(allocateObject(vm, foreignSize(size), ObjType::Foreign, cls));
  f->size = size;
  // Foreign data starts zeroed; the host fills it in after wrenSetSlotNewForeign hands it back.
  memset(f->data, 0, size);
  return f;
}

ObjFn* newFn(VM* vm, ObjModule* module) {
  ObjFn* fn = reinterpret_cast<ObjFn*>(allocateObject(vm, sizeof(ObjFn), ObjType::Fn, nullptr));
  fn->module = module;
  fn->code = nullptr;
  fn->codeCount = 0;
  fn->codeCapacity = 0;
  fn->lines = nullptr;
  fn->constants = nullptr;
  fn->constantCount = 0;
  fn->constantCapacity = 0;
  fn->arity = 0;
  // One slot is reserved for the receiver. Symbol -1 marks a function that is not a method, which
  // error traces print as (script).
  fn->maxSlots = 1;
  fn->className = nullptr;
  fn->symbol = -1;
  fn->isStatic = false;
  fn->boundClass = nullptr;
  return fn;
}

ObjModule* newModule(VM* vm, ObjString* name) {
  // The name is rooted across the allocation, which may collect.
  pushRoot(vm, &name->obj);
  ObjModule* m = reinterpret_cast<ObjModule*>(allocateObject(vm, sizeof(ObjModule), ObjType::Module, nullptr));
  m->name = name;
  // allocateObject returns raw memory, so the symbol table is constructed in place.
  new (&m->variableNames) SymbolTable();
  m->variables = nullptr;
  m->undefinedLine = nullptr;
  m->variableCount = 0;
  m->variableCapacity = 0;
  popRoot(vm);
  return m;
}

ObjClass* classOf(VM* vm, Value v) {
  switch (v.type) {
    case ValueType::Null:
      return vm->nullClass;
    case ValueType::False:
    case ValueType::True:
      return vm->boolClass;
    case ValueType::Num:
      return vm->numClass;
    case ValueType::Obj:
      // Objects with no class pointer, such as functions and modules, answer as Object.
      return v.obj->cls ? v.obj->cls : vm->objectClass;
  }
  return vm->objectClass;
}

bool valuesEqual(Value a, Value b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case ValueType::Null:
    case ValueType::False:
    case ValueType::True:
      return true;
    // Numbers compare with ==, so NaN never equals itself and 0 equals -0.
    case ValueType::Num:
      return a.num == b.num;
    case ValueType::Obj:
      // Identity is checked first. Strings are the only objects compared by content; length and
      // the cached hash reject most mismatches before memcmp runs.
      if (a.obj == b.obj) return true;
      if (a.obj->type == ObjType::String && b.obj->type == ObjType::String) {
        ObjString* x = asString(a);
        ObjString* y = asString(b);
        return x->length == y->length && x->hash == y->hash && memcmp(x->chars, y->chars, x->length) == 0;
      }
      return false;
  }
  return false;
}

// ---- symbol tables ----

int symbolFind(const SymbolTable& table, const char* name, size_t length) {
  // A table that has never had a name added has no index and finds nothing.
  if (table.indexCapacity == 0) return -1;
  uint32_t hash = hashBytes(name, length);
  uint32_t mask = uint32_t(table.indexCapacity - 1);
  // Linear probing over a power-of-two index. symbolAdd keeps the index at most half full, so a
  // probe always reaches an empty slot (-1), which ends a miss.
  for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
    int s = table.index[i];
    if (s < 0) return -1;
    ObjString* n = table.names[s];
    if (n->hash == hash && n->length == length && memcmp(n->chars, name, length) == 0) return s;
  }
}

static void symbolIndexInsert(SymbolTable& table, int symbol) {
  uint32_t mask = uint32_t(table.indexCapacity - 1);
  // Probes from the name's hash to the first empty slot. Each symbol is inserted once per rebuild,
  // so the index holds no duplicates.
  for (uint32_t i = table.names[symbol]->hash & mask;; i = (i + 1) & mask) {
    if (table.index[i] < 0) {
      table.index[i] = symbol;
      return;
    }
  }
}

static void symbolRehash(VM* vm, SymbolTable& table, int newCapacity) {
  // A fresh index is allocated and every existing symbol reinserted, because slot positions depend
  // on the mask.
  int* index = growArray<int>(vm, nullptr, 0, newCapacity);
  freeArray(vm, table.index, table.indexCapacity);
  table.index = index;
  table.indexCapacity = newCapacity;
  for (int i = 0; i < newCapacity; i++) table.index[i] = -1;
  for (int s = 0; s < table.count; s++) symbolIndexInsert(table, s);
}

int symbolAdd(VM* vm, SymbolTable& table, const char* name, size_t length) {
  // There is no duplicate check here; callers that may repeat a name go through symbolEnsure. The
  // new string is rooted while the names array and index grow, because it is not in the table yet.
  ObjString* s = newString(vm, name, length);
  pushRoot(vm, &s->obj);
  ensureOneMore(vm, table.names, table.count, table.capacity);
  // Keeps the index at most half full after the insert. The first add makes 32 slots, and the 17th
  // name (17 * 2 > 32) doubles it to 64.
  if ((table.count + 1) * 2 > table.indexCapacity)
    symbolRehash(vm, table, table.indexCapacity < 16 ? 32 : table.indexCapacity * 2);
  popRoot(vm);
  int symbol = table.count++;
  table.names[symbol] = s;
  symbolIndexInsert(table, symbol);
  return symbol;
}

int symbolEnsure(VM* vm, SymbolTable& table, const char* name, size_t length) {
  int s = symbolFind(table, name, length);
  return s >= 0 ? s : symbolAdd(vm, table, name, length);
}

// Entries at or above count are removed, then the index is rebuilt from the survivors. Clearing
// probed slots one by one would cut other names' probe chains. The dropped names stay in the array
// but are no longer marked.
void symbolTableTruncate(VM* vm, SymbolTable& table, int count) {
  if (count >= table.count) return;
  table.count = count;
  for (int i = 0; i < table.indexCapacity; i++) table.index[i] = -1;
  for (int s = 0; s < table.count; s++) symbolIndexInsert(table, s);
}

// Resetting leaves an empty table with no index.
void symbolTableFree(VM* vm, SymbolTable& table) {
  freeArray(vm, table.names, table.capacity);
  freeArray(vm, table.index, table.indexCapacity);
  table = SymbolTable();
}

// ---- modules ----

ObjModule* findModule(VM* vm, const char* name, size_t length) {
  // Linear scan comparing length and bytes; the cached hash is not used here.
  for (int i = 0; i < vm->moduleCount; i++) {
    ObjString* n = vm->modules[i]->name;
    if (n->length == length && memcmp(n->chars, name, length) == 0) return vm->modules[i];
  }
  return nullptr;
}

int moduleFindVariable(ObjModule* module, const char* name, size_t length) {
  return symbolFind(module->variableNames, name, length);
}

// Variable indices equal symbol indices in variableNames, so the values and undefinedLine arrays
// grow alongside the names. A return of -2 reports that the limit of 65536 variables was reached.
static int moduleAddVariable(VM* vm, ObjModule* module, const char* name, size_t length, Value value,
                             int undefinedLine) {
  if (module->variableCount >= 65536) return -2;
  // The value is rooted because adding the name and growing the arrays both allocate, and the
  // value is not yet stored anywhere reachable.
  pushRootValue(vm, value);
  int symbol = symbolAdd(vm, module->variableNames, name, length);
  if (module->variableCount >= module->variableCapacity) {
    int newCapacity = module->variableCapacity < 8 ? 8 : module->variableCapacity * 2;
    module->variables = growArray(vm, module->variables, module->variableCapacity, newCapacity);
    module->undefinedLine = growArray(vm, module->undefinedLine, module->variableCapacity, newCapacity);
    module->variableCapacity = newCapacity;
  }
  popRoot(vm);
  module->variables[symbol] = value;
  module->undefinedLine[symbol] = undefinedLine;
  // Keeps variableCount equal to the number of names.
  module->variableCount = symbol + 1;
  return symbol;
}

// Returns -1 if the name is already defined. A name that was only declared (nonzero undefinedLine)
// is defined in place and keeps its index, so code compiled against that index still finds it.
int moduleDefineVariable(VM* vm, ObjModule* module, const char* name, size_t length, Value value) {
  int existing = moduleFindVariable(module, name, length);
  if (existing >= 0) {
    if (module->undefinedLine[existing] == 0) return -1;
    module->undefinedLine[existing] = 0;
    module->variables[existing] = value;
    return existing;
  }
  return moduleAddVariable(vm, module, name, length, value, 0);
}

// Reserves a slot holding null and records the line of first use; a later moduleDefineVariable
// fills it in.
int moduleDeclareUndefined(VM* vm, ObjModule* module, const char* name, size_t length, int line) {
  return moduleAddVariable(vm, module, name, length, nullValue(), line);
}

// Drops the variables added after a given count by shrinking the count and the name table
// together, which keeps their indices aligned.
void moduleTruncate(VM* vm, ObjModule* module, int variableCount) {
  if (variableCount >= module->variableCount) return;
  module->variableCount = variableCount;
  symbolTableTruncate(vm, module->variableNames, variableCount);
}

// ---- garbage collection ----

void markObject(VM* vm, Obj* obj) {
  // An object is marked before it is pushed, so it enters the gray stack at most once and cycles
  // end.
  if (!obj || obj->marked) return;
  obj->marked = true;
  if (vm->grayCount >= vm->grayCapacity) {
    // The gray stack is the collector's scratch space: allocated outside the managed heap,
    // so growing it never starts a collection.
    int newCapacity = vm->grayCapacity < 64 ? 64 : vm->grayCapacity * 2;
    void* p = vm->config.reallocateFn(vm->gray, sizeof(Obj*) * size_t(newCapacity), vm->config.userData);
    if (!p) {
      std::fputs("wren: out of memory\n", stderr);
      std::abort();
    }
    vm->gray = static_cast<Obj**>(p);
    vm->grayCapacity = newCapacity;
  }
  vm->gray[vm->grayCount++] = obj;
}

// Names are marked only up to count, so names that were truncated away can be freed.
static void markSymbolTable(VM* vm, const SymbolTable& table) {
  for (int i = 0; i < table.count; i++) markObject(vm, &table.names[i]->obj);
}

static void blacken(VM* vm, Obj* obj) {
  // Every object's class is traced, so a metaclass stays alive through its class.
  if (obj->cls) markObject(vm, &obj->cls->obj);
  switch (obj->type) {
    case ObjType::String:
      break;
    case ObjType::List: {
      ObjList* list = reinterpret_cast<ObjList*>(obj);
      for (int i = 0; i < list->count; i++) markValue(vm, list->items[i]);
      break;
    }
    case ObjType::Class: {
      ObjClass* cls = reinterpret_cast<ObjClass*>(obj);
      if (cls->superclass) markObject(vm, &cls->superclass->obj);
      if (cls->name) markObject(vm, &cls->name->obj);
      for (int i = 0; i < cls->methodCount; i++) {
        // Only script methods reference a heap object; primitives and foreign methods are plain
        // function pointers.
        if (cls->methods[i].type == MethodType::Block) markObject(vm, &cls->methods[i].fn->obj);
      }
      break;
    }
    case ObjType::Instance: {
      ObjInstance* inst = reinterpret_cast<ObjInstance*>(obj);
      for (int i = 0; i < inst->numFields; i++) markValue(vm, inst->fields[i]);
      break;
    }
    // Foreign data is opaque to the collector and is not traced.
    case ObjType::Foreign:
      break;
    case ObjType::Fn: {
      ObjFn* fn = reinterpret_cast<ObjFn*>(obj);
      if (fn->module) markObject(vm, &fn->module->obj);
      if (fn->className) markObject(vm, &fn->className->obj);
      if (fn->boundClass) markObject(vm, &fn->boundClass->obj);
      for (int i = 0; i < fn->constantCount; i++) markValue(vm, fn->constants[i]);
      break;
    }
    case ObjType::Module: {
      ObjModule* m = reinterpret_cast<ObjModule*>(obj);
      markObject(vm, &m->name->obj);
      markSymbolTable(vm, m->variableNames);
      for (int i = 0; i < m->variableCount; i++) markValue(vm, m->variables[i]);
      break;
    }
  }
}

// Frees the object and every buffer it owns, passing the sizes used at allocation so
// bytesAllocated drops by what was counted.
void freeObject(VM* vm, Obj* obj) {
  switch (obj->type) {
    case ObjType::String:
      reallocate(vm, obj, stringSize(reinterpret_cast<ObjString*>(obj)->length), 0);
      return;
    case ObjType::List: {
      ObjList* list = reinterpret_cast<ObjList*>(obj);
      freeArray(vm, list->items, list->capacity);
      reallocate(vm, obj, sizeof(ObjList), 0);
      return;
    }
    case ObjType::Class: {
      ObjClass* cls = reinterpret_cast<ObjClass*>(obj);
      freeArray(vm, cls->methods, cls->methodCapacity);
      reallocate(vm, obj, sizeof(ObjClass), 0);
      return;
    }
    case ObjType::Instance: {
      ObjInstance* inst = reinterpret_cast<ObjInstance*>(obj);
      size_t size = offsetof(ObjInstance, fields) + sizeof(Value) * size_t(inst->numFields);
      if (size < sizeof(ObjInstance)) size = sizeof(ObjInstance);
      reallocate(vm, obj, size, 0);
      return;
    }
    case ObjType::Foreign: {
      ObjForeign* f = reinterpret_cast<ObjForeign*>(obj);
      if (obj->cls && obj->cls->finalize) {
        // Collection is switched off during the finalizer, so any allocation it makes cannot start
        // a collection in the middle of the sweep. The earlier setting is restored afterwards.
        bool was = vm->gcDisabled;
        vm->gcDisabled = true;
        obj->cls->finalize(f->data);
        vm->gcDisabled = was;
      }
      reallocate(vm, obj, foreignSize(f->size), 0);
      return;
    }
    case ObjType::Fn: {
      ObjFn* fn = reinterpret_cast<ObjFn*>(obj);
      freeArray(vm, fn->code, fn->codeCapacity);
      // The lines array is sized by codeCapacity, like the code array.
      freeArray(vm, fn->lines, fn->codeCapacity);
      freeArray(vm, fn->constants, fn->constantCapacity);
      reallocate(vm, obj, sizeof(ObjFn), 0);
      return;
    }
    case ObjType::Module: {
      ObjModule* m = reinterpret_cast<ObjModule*>(obj);
      symbolTableFree(vm, m->variableNames);
      freeArray(vm, m->variables, m->variableCapacity);
      freeArray(vm, m->undefinedLine, m->variableCapacity);
      reallocate(vm, obj, sizeof(ObjModule), 0);
      return;
    }
  }
}

void collectGarbage(VM* vm) {
  // A nested request, whether from an allocation during a collection or while the core is being
  // built, is ignored.
  if (vm->gcDisabled) return;
  vm->gcDisabled = true;  // nothing below may start another collection

  // Roots are the registered modules, the core and last modules, the core classes, the method
  // names, the temporary roots, the live part of the stack, the functions of active frames, the
  // pending error, the host handles and whatever the compiler holds.
  for (int i = 0; i < vm->moduleCount; i++) markObject(vm, &vm->modules[i]->obj);
  if (vm->coreModule) markObject(vm, &vm->coreModule->obj);
  if (vm->lastModule) markObject(vm, &vm->lastModule->obj);
  ObjClass* core[] = {vm->objectClass, vm->classClass,  vm->boolClass, vm->nullClass,
                      vm->numClass,    vm->stringClass, vm->listClass, vm->systemClass};
  for (ObjClass* c : core)
    if (c) markObject(vm, &c->obj);
  markSymbolTable(vm, vm->methodNames);
  for (int i = 0; i < vm->tempRootCount; i++) markValue(vm, vm->tempRoots[i]);
  for (int i = 0; i < vm->sp; i++) markValue(vm, vm->stack[i]);
  for (int i = 0; i < vm->frameCount; i++) markObject(vm, &vm->frames[i].fn->obj);
  markValue(vm, vm->error);
  for (WrenHandleData* h = vm->handles; h; h = h->next) markValue(vm, h->value);
  markCompiler(vm, vm->compiler);

  while (vm->grayCount > 0) blacken(vm, vm->gray[--vm->grayCount]);

  // The sweep walks through a pointer to each link, so an unreachable object is unlinked in place.
  // Survivors have their mark cleared for the next cycle.
  Obj** link = &vm->objects;
  while (*link) {
    Obj* obj = *link;
    if (obj->marked) {
      obj->marked = false;
      link = &obj->next;
    } else {
      *link = obj->next;
      freeObject(vm, obj);
    }
  }

  size_t live = vm->bytesAllocated;
  // The threshold grows from the surviving bytes by heapGrowthPercent and never drops below
  // minHeapSize. With 2,000,000 live bytes at 50%, it becomes 2,000,000 + 20,000 * 50 = 3,000,000.
  // live / 100 is computed first, so the growth is rounded down to whole hundreds of bytes.
  size_t grown = live + live / 100 * size_t(vm->config.heapGrowthPercent);
  vm->nextGC = grown > vm->config.minHeapSize ? grown : vm->config.minHeapSize;
  vm->gcDisabled = false;
}

}  // namespace wren
