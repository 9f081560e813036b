// The core classes: Object, Class, Bool, Null, Num, String, List and System, with their
// primitive methods.
#include <cmath>
#include <cstdio>

#include "wren/wren_internal.h"

namespace wren {

namespace {

// The do/while(0) wrapper lets each RETURN_ macro stand as one statement after an unbraced if. The
// result goes into args[0], the receiver's slot, which is where a primitive's caller reads it
// back.
#define RETURN_VAL(v) \
  do {                \
    args[0] = (v);    \
    return true;      \
  } while (0)
#define RETURN_NUM(n) RETURN_VAL(numValue(n))
#define RETURN_BOOL(b) RETURN_VAL(boolValue(b))
// The argument is a pointer to an object struct whose first member is `obj`. Its address is
// stored, so a String, List or Class pointer can be returned directly.
#define RETURN_OBJ(o) RETURN_VAL(objValue(&(o)->obj))
// Reports the message through runtimeError and returns false, which is the failure signal every
// primitive here uses.
#define RETURN_ERROR(msg)  \
  do {                     \
    runtimeError(vm, msg); \
    return false;          \
  } while (0)

// ---- Object ----

bool object_not(VM*, Value* args) { RETURN_BOOL(false); }
bool object_eq(VM*, Value* args) { RETURN_BOOL(valuesEqual(args[0], args[1])); }
bool object_neq(VM*, Value* args) { RETURN_BOOL(!valuesEqual(args[0], args[1])); }

// Walks from the receiver's class up the superclass chain to the end. A value is therefore `is`
// its own class and each ancestor. A right operand that is not a class is an error, not false.
bool object_is(VM* vm, Value* args) {
  if (!isClass(args[1])) RETURN_ERROR("Right operand must be a class.");
  ObjClass* target = asClass(args[1]);
  for (ObjClass* c = classOf(vm, args[0]); c; c = c->superclass) {
    if (c == target) RETURN_BOOL(true);
  }
  RETURN_BOOL(false);
}

// Builds "instance of " plus the class name. The 12 is the byte length of that prefix, since
// newStringConcat takes explicit lengths.
bool object_toString(VM* vm, Value* args) {
  ObjClass* cls = classOf(vm, args[0]);
  ObjString* s = newStringConcat(vm, "instance of ", 12, cls->name->chars, cls->name->length);
  RETURN_OBJ(s);
}

bool object_type(VM* vm, Value* args) { RETURN_OBJ(classOf(vm, args[0])); }

// ---- Class ----

bool class_name(VM*, Value* args) { RETURN_OBJ(asClass(args[0])->name); }

// Object has no superclass, so its supertype is null rather than an error.
bool class_supertype(VM*, Value* args) {
  ObjClass* super = asClass(args[0])->superclass;
  if (!super) RETURN_VAL(nullValue());
  RETURN_OBJ(super);
}

// ---- Bool and Null ----

bool bool_not(VM*, Value* args) { RETURN_BOOL(args[0].type == ValueType::False); }
bool bool_toString(VM* vm, Value* args) {
  RETURN_OBJ(newString(vm, args[0].type == ValueType::True ? "true" : "false"));
}
bool null_not(VM*, Value* args) { RETURN_BOOL(true); }
bool null_toString(VM* vm, Value* args) { RETURN_OBJ(newString(vm, "null")); }

// ---- Num ----

#define NUM_INFIX(name, expr)                                             \
  bool name(VM* vm, Value* args) {                                        \
    if (!isNum(args[1])) RETURN_ERROR("Right operand must be a number."); \
    double a = args[0].num;                                               \
    double b = args[1].num;                                               \
    RETURN_VAL(expr);                                                     \
  }
// Only the right operand is type-checked. The receiver is taken as a number because these are
// bound on Num. num_mod uses fmod, whose result takes the dividend's sign: -7 % 3 gives -1.
NUM_INFIX(num_plus, numValue(a + b))
NUM_INFIX(num_minus, numValue(a - b))
NUM_INFIX(num_multiply, numValue(a* b))
NUM_INFIX(num_divide, numValue(a / b))
NUM_INFIX(num_mod, numValue(std::fmod(a, b)))
NUM_INFIX(num_lt, boolValue(a < b))
NUM_INFIX(num_lte, boolValue(a <= b))
NUM_INFIX(num_gt, boolValue(a > b))
NUM_INFIX(num_gte, boolValue(a >= b))
NUM_INFIX(num_pow, numValue(std::pow(a, b)))
NUM_INFIX(num_atan2, numValue(std::atan2(a, b)))

bool num_eq(VM*, Value* args) { RETURN_BOOL(isNum(args[1]) && args[0].num == args[1].num); }
// A non-number right operand makes == false and != true, with no error, unlike the arithmetic
// operators.
bool num_neq(VM*, Value* args) { RETURN_BOOL(!isNum(args[1]) || args[0].num != args[1].num); }

#define NUM_FN(name, expr)      \
  bool name(VM*, Value* args) { \
    double x = args[0].num;     \
    RETURN_VAL(expr);           \
  }
// NaN gives sign 0 because both comparisons fail. isInteger needs a finite value, so infinity is
// not an integer even though trunc leaves it unchanged.
NUM_FN(num_negate, numValue(-x))
NUM_FN(num_abs, numValue(std::fabs(x)))
NUM_FN(num_round, numValue(std::round(x)))
NUM_FN(num_floor, numValue(std::floor(x)))
NUM_FN(num_ceil, numValue(std::ceil(x)))
NUM_FN(num_truncate, numValue(std::trunc(x)))
NUM_FN(num_sqrt, numValue(std::sqrt(x)))
NUM_FN(num_sin, numValue(std::sin(x)))
NUM_FN(num_cos, numValue(std::cos(x)))
NUM_FN(num_tan, numValue(std::tan(x)))
NUM_FN(num_asin, numValue(std::asin(x)))
NUM_FN(num_acos, numValue(std::acos(x)))
NUM_FN(num_atan, numValue(std::atan(x)))
NUM_FN(num_log, numValue(std::log(x)))
NUM_FN(num_exp, numValue(std::exp(x)))
NUM_FN(num_sign, numValue(x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0)))
NUM_FN(num_isNan, boolValue(std::isnan(x)))
NUM_FN(num_isInfinity, boolValue(std::isinf(x)))
NUM_FN(num_isInteger, boolValue(std::isfinite(x) && std::trunc(x) == x))

bool num_fraction(VM*, Value* args) {
  double integral;
  // modf returns the fractional part with the receiver's sign: -2.5 gives -0.5. The integral part
  // is discarded.
  RETURN_NUM(std::modf(args[0].num, &integral));
}

bool num_min(VM* vm, Value* args) {
  if (!isNum(args[1])) RETURN_ERROR("Other value must be a number.");
  // On equal values the receiver is returned. If either side is NaN the comparison fails and the
  // other operand is returned.
  RETURN_NUM(args[0].num <= args[1].num ? args[0].num : args[1].num);
}

bool num_max(VM* vm, Value* args) {
  if (!isNum(args[1])) RETURN_ERROR("Other value must be a number.");
  // Returns the receiver only when it is strictly greater; otherwise the argument is returned,
  // including on ties and NaN.
  RETURN_NUM(args[0].num > args[1].num ? args[0].num : args[1].num);
}

bool num_toString(VM* vm, Value* args) { RETURN_OBJ(numToString(vm, args[0].num)); }
bool num_pi(VM*, Value* args) { RETURN_NUM(3.14159265358979323846); }

// ---- String ----

bool string_plus(VM* vm, Value* args) {
  if (!isString(args[1])) RETURN_ERROR("Right operand must be a string.");
  ObjString* a = asString(args[0]);
  ObjString* b = asString(args[1]);
  // The sum is taken in 64 bits so two long 32-bit lengths cannot wrap around before being
  // compared with kMaxStringLength.
  if (uint64_t(a->length) + b->length > kMaxStringLength) RETURN_ERROR("String is too long.");
  RETURN_OBJ(newStringConcat(vm, a->chars, a->length, b->chars, b->length));
}

// The receiver already sits in args[0], so leaving it there returns the string itself.
bool string_toString(VM*, Value* args) { return true; }

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). "é" is C3 A9; A9 & 0xC0 is
// 0x80, so it counts as 1.
bool string_count(VM*, Value* args) {
  ObjString* s = asString(args[0]);
  int count = 0;
  for (uint32_t i = 0; i < s->length; i++) {
    if ((uint8_t(s->chars[i]) & 0xC0) != 0x80) count++;
  }
  RETURN_NUM(count);
}

// A naive byte-by-byte scan that returns the byte offset of the first match, or -1 when there is
// none. An empty needle matches at 0. Offsets are bytes, not code points.
long findBytes(ObjString* hay, ObjString* needle) {
  if (needle->length == 0) return 0;
  if (needle->length > hay->length) return -1;
  for (uint32_t i = 0; i + needle->length <= hay->length; i++) {
    if (memcmp(hay->chars + i, needle->chars, needle->length) == 0) return long(i);
  }
  return -1;
}

bool string_contains(VM* vm, Value* args) {
  if (!isString(args[1])) RETURN_ERROR("Argument must be a string.");
  RETURN_BOOL(findBytes(asString(args[0]), asString(args[1])) >= 0);
}

bool string_indexOf(VM* vm, Value* args) {
  if (!isString(args[1])) RETURN_ERROR("Argument must be a string.");
  RETURN_NUM(double(findBytes(asString(args[0]), asString(args[1]))));
}

bool string_startsWith(VM* vm, Value* args) {
  if (!isString(args[1])) RETURN_ERROR("Argument must be a string.");
  ObjString* s = asString(args[0]);
  ObjString* p = asString(args[1]);
  RETURN_BOOL(p->length <= s->length && memcmp(s->chars, p->chars, p->length) == 0);
}

bool string_endsWith(VM* vm, Value* args) {
  if (!isString(args[1])) RETURN_ERROR("Argument must be a string.");
  ObjString* s = asString(args[0]);
  ObjString* p = asString(args[1]);
  // The length check comes first so the pointer arithmetic never goes below chars. An empty suffix
  // compares zero bytes and is true.
  RETURN_BOOL(p->length <= s->length && memcmp(s->chars + s->length - p->length, p->chars, p->length) == 0);
}

// Validates a subscript against `count`; negative values count from the end.
bool subscriptIndex(VM* vm, Value index, int count, int* out) {
  // Ranges are named in the message but not handled; any non-number fails.
  if (!isNum(index)) {
    runtimeError(vm, "Subscript must be a number or a range.");
    return false;
  }
  double d = index.num;
  if (std::trunc(d) != d) {
    runtimeError(vm, "Subscript must be an integer.");
    return false;
  }
  // Negative indices count back from the end. With count 5, -1 becomes 4. -6 becomes -1 and fails
  // the bounds test. 2.5 fails the integer test first.
  if (d < 0) d += count;
  if (d < 0 || d >= count) {
    runtimeError(vm, "Subscript out of bounds.");
    return false;
  }
  *out = int(d);
  return true;
}

bool string_subscript(VM* vm, Value* args) {
  ObjString* s = asString(args[0]);
  int i;
  // The index is a byte offset, checked against the byte length rather than the code-point count.
  if (!subscriptIndex(vm, args[1], int(s->length), &i)) return false;
  // The code point starting at byte i (or the single byte inside a sequence).
  int n = 1;
  // The lead byte's high bits give the sequence length: F0+ means 4, E0+ means 3, C0+ means 2.
  // Continuation and ASCII bytes give 1.
  uint8_t lead = uint8_t(s->chars[i]);
  if (lead >= 0xF0)
    n = 4;
  else if (lead >= 0xE0)
    n = 3;
  else if (lead >= 0xC0)
    n = 2;
  // A sequence cut off by the end of the string falls back to the single byte.
  if (i + n > int(s->length)) n = 1;
  RETURN_OBJ(newString(vm, s->chars + i, size_t(n)));
}

bool string_dollar(VM* vm, Value* args) {
  // With no host handler configured, `$` quietly yields null.
  WrenDollarOperatorFn fn = vm->config.dollarOperatorFn;
  if (!fn) RETURN_VAL(nullValue());
  // Opens an API frame whose slot 0 is the receiver (sp = base + 1), so the host callback sees
  // exactly one slot. The previous frame state is saved so a nested call restores it. The result
  // is expected in args[0] afterwards.
  int base = int(args - vm->stack);
  int savedBase = vm->apiBase;
  bool savedHas = vm->hasApiFrame;
  vm->apiBase = base;
  vm->hasApiFrame = true;
  vm->sp = base + 1;
  vm->apiDepth++;
  bool ok = fn(reinterpret_cast<WrenVM*>(vm));
  vm->apiDepth--;
  vm->apiBase = savedBase;
  vm->hasApiFrame = savedHas;
  vm->sp = base + 1;
  // An error the host set takes precedence. A plain false return with no error gets a generic
  // message.
  if (vm->hasError) return false;
  if (!ok) {
    runtimeError(vm, "Dollar operator failed.");
    return false;
  }
  return true;
}

// ---- List ----

bool list_new(VM* vm, Value* args) { RETURN_OBJ(newList(vm, 0)); }

bool list_add(VM* vm, Value* args) {
  // Returns the added value, so `list.add(x)` evaluates to x.
  listAdd(vm, asList(args[0]), args[1]);
  RETURN_VAL(args[1]);
}

bool list_clear(VM*, Value* args) {
  // Only count is reset; the items array and its capacity are kept for reuse.
  asList(args[0])->count = 0;
  RETURN_VAL(nullValue());
}

bool list_count(VM*, Value* args) { RETURN_NUM(asList(args[0])->count); }
bool list_isEmpty(VM*, Value* args) { RETURN_BOOL(asList(args[0])->count == 0); }

bool list_subscript(VM* vm, Value* args) {
  ObjList* list = asList(args[0]);
  int i;
  if (!subscriptIndex(vm, args[1], list->count, &i)) return false;
  RETURN_VAL(list->items[i]);
}

bool list_subscriptSetter(VM* vm, Value* args) {
  ObjList* list = asList(args[0]);
  int i;
  if (!subscriptIndex(vm, args[1], list->count, &i)) return false;
  list->items[i] = args[2];
  RETURN_VAL(args[2]);
}

bool list_removeAt(VM* vm, Value* args) {
  ObjList* list = asList(args[0]);
  int i;
  if (!subscriptIndex(vm, args[1], list->count, &i)) return false;
  Value removed = list->items[i];
  // Shifts the tail down one slot. Removing index 1 from 4 items moves 2 values.
  memmove(list->items + i, list->items + i + 1, sizeof(Value) * size_t(list->count - i - 1));
  list->count--;
  RETURN_VAL(removed);
}

// The iteration protocol: null starts at 0 (false when empty), and each index yields the next
// until the last. For 3 items: null→0, 0→1, 1→2, 2→false. Negative iterators end iteration instead
// of failing.
bool list_iterate(VM* vm, Value* args) {
  ObjList* list = asList(args[0]);
  if (isNull(args[1])) {
    if (list->count == 0) RETURN_BOOL(false);
    RETURN_NUM(0);
  }
  if (!isNum(args[1])) RETURN_ERROR("Iterator must be a number.");
  double i = args[1].num;
  if (std::trunc(i) != i) RETURN_ERROR("Iterator must be an integer.");
  if (i < 0 || i >= list->count - 1) RETURN_BOOL(false);
  RETURN_NUM(i + 1);
}

// Unlike iterate, an out-of-range index here is an error rather than false.
bool list_iteratorValue(VM* vm, Value* args) {
  ObjList* list = asList(args[0]);
  if (!isNum(args[1])) RETURN_ERROR("Iterator must be a number.");
  double i = args[1].num;
  if (std::trunc(i) != i) RETURN_ERROR("Iterator must be an integer.");
  if (i < 0 || i >= list->count) RETURN_ERROR("Iterator out of bounds.");
  RETURN_VAL(list->items[int(i)]);
}

// Text of a list: the elements' toString joined by ", " inside brackets. Elements may run script
// code (their own toString), so the list is re-read from the stack after every element.
bool list_toString(VM* vm, Value* args) {
  // Positions are kept as stack indices rather than through args, because element toString calls
  // may run script code.
  int base = int(args - vm->stack);
  char* buffer = nullptr;
  int length = 0;
  int capacity = 0;
  bool tooLong = false;
  auto append = [&](const char* bytes, int n) {
    // The 64-bit sum guards the int addition. Once the limit is hit, tooLong is set and later
    // appends are dropped. Elements are still converted, and the error is raised only at the end.
    if (int64_t(length) + n > int64_t(kMaxStringLength)) {
      tooLong = true;
      return;
    }
    if (length + n > capacity) {
      // Starts at 64 bytes, then doubles until the need fits. With capacity 64 and a need of 130,
      // it grows to 128, then 256.
      int newCapacity = capacity < 64 ? 64 : capacity * 2;
      while (newCapacity < length + n) newCapacity *= 2;
      buffer = growArray(vm, buffer, capacity, newCapacity);
      capacity = newCapacity;
    }
    memcpy(buffer + length, bytes, size_t(n));
    length += n;
  };
  append("[", 1);
  for (int i = 0;; i++) {
    ObjList* list = asList(vm->stack[base]);
    if (i >= list->count) break;
    if (i > 0) append(", ", 2);
    // This may run script code. NULL signals an error that is already reported, so the partial
    // buffer is freed and the failure propagates.
    ObjString* s = valueToDisplayString(vm, list->items[i]);
    if (!s) {
      freeArray(vm, buffer, capacity);
      return false;
    }
    // The string stays rooted while append may allocate, since growArray can trigger a collection.
    pushRoot(vm, &s->obj);
    append(s->chars, int(s->length));
    popRoot(vm);
  }
  append("]", 1);
  if (tooLong) {
    freeArray(vm, buffer, capacity);
    RETURN_ERROR("String is too long.");
  }
  ObjString* result = newString(vm, buffer, size_t(length));
  freeArray(vm, buffer, capacity);
  // Written through vm->stack by index, matching how the list itself was re-read.
  vm->stack[base] = objValue(&result->obj);
  return true;
}

// ---- System ----

void writeText(VM* vm, const char* text) {
  // With no writeFn configured, output is silently dropped.
  if (vm->config.writeFn) vm->config.writeFn(reinterpret_cast<WrenVM*>(vm), text);
}

bool system_write(VM* vm, Value* args) {
  // valueToDisplayString can run script code, so the result slot is written by stack index. write
  // returns its argument.
  int base = int(args - vm->stack);
  ObjString* s = valueToDisplayString(vm, args[1]);
  if (!s) return false;
  writeText(vm, s->chars);
  vm->stack[base] = vm->stack[base + 1];
  return true;
}

bool system_print(VM* vm, Value* args) {
  int base = int(args - vm->stack);
  // On success, system_write has already displayed the value and copied it into the receiver slot.
  // Only the newline remains.
  if (!system_write(vm, args)) return false;
  writeText(vm, "\n");
  vm->stack[base] = vm->stack[base + 1];
  return true;
}

bool system_printEmpty(VM* vm, Value* args) {
  writeText(vm, "\n");
  RETURN_VAL(nullValue());
}

bool system_isDebugBuild(VM*, Value* args) { RETURN_BOOL(false); }

// methodSymbol creates the symbol if the name is new, so binding and later calls agree on its
// number.
void prim(VM* vm, ObjClass* cls, const char* signature, Primitive fn) {
  Method m;
  m.type = MethodType::Primitive;
  m.prim = fn;
  bindMethod(vm, cls, methodSymbol(vm, signature), m);
}

// With a superclass, newClass builds the class with its metaclass and copies the superclass's
// methods down. Without one, a bare single class is made. The class is published as a core-module
// variable under the same name.
ObjClass* defineClass(VM* vm, const char* name, ObjClass* superclass) {
  ObjString* n = newString(vm, name);
  ObjClass* cls = superclass ? newClass(vm, superclass, 0, n) : newSingleClass(vm, 0, n);
  moduleDefineVariable(vm, vm->coreModule, name, strlen(name), objValue(&cls->obj));
  return cls;
}

}  // namespace

// Order matters here. The symbols and core module come first. Object's primitives must be bound
// before any subclass is made, because newClass copies methods down at creation.
void initCore(VM* vm) {
  // Runs with collection disabled: nothing here needs rooting.
  vm->symIterate = methodSymbol(vm, "iterate(_)");
  vm->symIteratorValue = methodSymbol(vm, "iteratorValue(_)");
  vm->symToString = methodSymbol(vm, "toString");
  vm->coreModule = newModule(vm, newString(vm, "core"));

  ObjClass* object = vm->objectClass = defineClass(vm, "Object", nullptr);
  prim(vm, object, "!", object_not);
  prim(vm, object, "==(_)", object_eq);
  prim(vm, object, "!=(_)", object_neq);
  prim(vm, object, "is(_)", object_is);
  prim(vm, object, "toString", object_toString);
  prim(vm, object, "type", object_type);

  // Class is made bare, then given Object as superclass. It is its own class, which closes the
  // metaclass loop.
  ObjClass* cls = vm->classClass = defineClass(vm, "Class", nullptr);
  bindSuperclass(vm, cls, object);
  prim(vm, cls, "name", class_name);
  prim(vm, cls, "supertype", class_supertype);
  prim(vm, cls, "toString", class_name);
  cls->obj.cls = cls;
  cls->isBuiltin = true;

  // Object was created without a metaclass, so one is built by hand. It is an instance of Class
  // and inherits from it.
  ObjClass* objectMeta = newSingleClass(vm, 0, newString(vm, "Object metaclass"));
  objectMeta->obj.cls = cls;
  bindSuperclass(vm, objectMeta, cls);
  object->obj.cls = objectMeta;

  ObjClass* string = vm->stringClass = defineClass(vm, "String", object);
  // Strings made before String existed get their class now.
  for (Obj* o = vm->objects; o; o = o->next) {
    if (o->type == ObjType::String) o->cls = string;
  }
  string->isBuiltin = true;
  prim(vm, string, "+(_)", string_plus);
  prim(vm, string, "toString", string_toString);
  prim(vm, string, "count", string_count);
  prim(vm, string, "contains(_)", string_contains);
  prim(vm, string, "indexOf(_)", string_indexOf);
  prim(vm, string, "startsWith(_)", string_startsWith);
  prim(vm, string, "endsWith(_)", string_endsWith);
  prim(vm, string, "[_]", string_subscript);
  prim(vm, string, "$", string_dollar);

  ObjClass* boolean = vm->boolClass = defineClass(vm, "Bool", object);
  boolean->isBuiltin = true;
  prim(vm, boolean, "!", bool_not);
  prim(vm, boolean, "toString", bool_toString);

  ObjClass* null = vm->nullClass = defineClass(vm, "Null", object);
  null->isBuiltin = true;
  prim(vm, null, "!", null_not);
  prim(vm, null, "toString", null_toString);

  ObjClass* num = vm->numClass = defineClass(vm, "Num", object);
  num->isBuiltin = true;
  prim(vm, num, "+(_)", num_plus);
  prim(vm, num, "-(_)", num_minus);
  prim(vm, num, "*(_)", num_multiply);
  prim(vm, num, "/(_)", num_divide);
  prim(vm, num, "%(_)", num_mod);
  prim(vm, num, "<(_)", num_lt);
  prim(vm, num, "<=(_)", num_lte);
  prim(vm, num, ">(_)", num_gt);
  prim(vm, num, ">=(_)", num_gte);
  prim(vm, num, "==(_)", num_eq);
  prim(vm, num, "!=(_)", num_neq);
  prim(vm, num, "-", num_negate);
  prim(vm, num, "abs", num_abs);
  prim(vm, num, "round", num_round);
  prim(vm, num, "floor", num_floor);
  prim(vm, num, "ceil", num_ceil);
  prim(vm, num, "truncate", num_truncate);
  prim(vm, num, "fraction", num_fraction);
  prim(vm, num, "sqrt", num_sqrt);
  prim(vm, num, "sin", num_sin);
  prim(vm, num, "cos", num_cos);
  prim(vm, num, "tan", num_tan);
  prim(vm, num, "asin", num_asin);
  prim(vm, num, "acos", num_acos);
  prim(vm, num, "atan", num_atan);
  prim(vm, num, "atan(_)", num_atan2);
  prim(vm, num, "pow(_)", num_pow);
  prim(vm, num, "log", num_log);
  prim(vm, num, "exp", num_exp);
  prim(vm, num, "sign", num_sign);
  prim(vm, num, "isNan", num_isNan);
  prim(vm, num, "isInfinity", num_isInfinity);
  prim(vm, num, "isInteger", num_isInteger);
  prim(vm, num, "min(_)", num_min);
  prim(vm, num, "max(_)", num_max);
  prim(vm, num, "toString", num_toString);
  // num->obj.cls is the metaclass made by newClass, so pi is a static getter, Num.pi.
  prim(vm, num->obj.cls, "pi", num_pi);

  ObjClass* list = vm->listClass = defineClass(vm, "List", object);
  list->isBuiltin = true;
  // Bound on the metaclass, so new() is called as List.new().
  prim(vm, list->obj.cls, "new()", list_new);
  prim(vm, list, "add(_)", list_add);
  prim(vm, list, "clear()", list_clear);
  prim(vm, list, "count", list_count);
  prim(vm, list, "isEmpty", list_isEmpty);
  prim(vm, list, "[_]", list_subscript);
  prim(vm, list, "[_]=(_)", list_subscriptSetter);
  prim(vm, list, "removeAt(_)", list_removeAt);
  prim(vm, list, "iterate(_)", list_iterate);
  prim(vm, list, "iteratorValue(_)", list_iteratorValue);
  prim(vm, list, "toString", list_toString);

  ObjClass* system = vm->systemClass = defineClass(vm, "System", object);
  // Every System method is bound on the metaclass, so they are called as System.print(...) and
  // never on an instance.
  ObjClass* systemMeta = system->obj.cls;
  prim(vm, systemMeta, "print()", system_printEmpty);
  prim(vm, systemMeta, "print(_)", system_print);
  prim(vm, systemMeta, "write(_)", system_write);
  prim(vm, systemMeta, "isDebugBuild", system_isDebugBuild);
}

}  // namespace wren
