// The interpreter loop, imports, error reporting and the embedding interface.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "wren/wren_internal.h"

namespace wren {

// Runs compiled functions on one value stack shared by script frames and the host's API slots,
// loads imported modules, reports runtime errors, and implements the C embedding interface. A call
// finds the receiver's class with classOf and indexes its method table by symbol. It then runs a
// primitive, calls a foreign function whose API slots are stack[base .. sp), or pushes a frame
// that run executes. Failures are recorded in vm->error and hasError and travel back as false
// returns to wrenInterpret or wrenCall, which report them, unwind and reset the stack. The running
// flag refuses reentry into those two entry points, and any object just created is kept as a
// temporary root until something reachable holds it.
void runtimeError(VM* vm, const char* message) {
  vm->error = objValue(&newString(vm, message)->obj);
  vm->hasError = true;
}

void runtimeErrorf(VM* vm, const char* format, ...) {
  // Messages longer than 1023 bytes are cut off by vsnprintf.
  char buffer[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  runtimeError(vm, buffer);
}

// Makes room for `needed` more slots above sp. Capacity starts at 256 and doubles, so sp 250
// needing 20 more grows 256 to 512; new slots start as null. It always returns true.
bool ensureStack(VM* vm, int needed) {
  if (vm->sp + needed <= vm->stackCapacity) return true;
  int newCapacity = vm->stackCapacity < 256 ? 256 : vm->stackCapacity;
  while (newCapacity < vm->sp + needed) newCapacity *= 2;
  vm->stack = growArray(vm, vm->stack, vm->stackCapacity, newCapacity);
  for (int i = vm->stackCapacity; i < newCapacity; i++) vm->stack[i] = nullValue();
  vm->stackCapacity = newCapacity;
  return true;
}

static bool pushFrame(VM* vm, ObjFn* fn, int base) {
  // This is checked before any allocation; the error is recorded and the caller returns false.
  if (vm->frameCount >= kMaxFrames) {
    runtimeError(vm, "Maximum call depth exceeded.");
    return false;
  }
  // Growing the stacks may collect: `fn` is reachable from a class, a constant, a frame or the
  // caller's roots.
  pushRoot(vm, &fn->obj);
  if (vm->frameCount >= vm->frameCapacity) {
    int newCapacity = vm->frameCapacity < 16 ? 16 : vm->frameCapacity * 2;
    vm->frames = growArray(vm, vm->frames, vm->frameCapacity, newCapacity);
    vm->frameCapacity = newCapacity;
  }
  // Room for every slot the function uses, plus one.
  ensureStack(vm, fn->maxSlots + 1);
  popRoot(vm);
  // The frame's base is the receiver's slot, which is SLOT(0), with the arguments after it. ip
  // starts at the first instruction.
  Frame& f = vm->frames[vm->frameCount++];
  f.fn = fn;
  f.ip = fn->code;
  f.base = base;
  return true;
}

static void methodNotFound(VM* vm, ObjClass* cls, int symbol) {
  // The message uses the receiver's class name and the symbol's name from vm->methodNames.
  runtimeErrorf(vm, "%s does not implement '%s'.", cls->name->chars, vm->methodNames.names[symbol]->chars);
}

// Runs a foreign function with the API slots stack[base .. sp).
static void callForeign(VM* vm, WrenForeignMethodFn fn, int base) {
  // The previous slot window is saved and restored. A foreign method that calls script, which in
  // turn calls another foreign method, therefore finds its own slots intact afterwards. apiDepth
  // above 0 tells wrenAbortFiber that a foreign call is active.
  int savedBase = vm->apiBase;
  bool savedHas = vm->hasApiFrame;
  vm->apiBase = base;
  vm->hasApiFrame = true;
  vm->apiDepth++;
  fn(reinterpret_cast<WrenVM*>(vm));
  vm->apiDepth--;
  vm->apiBase = savedBase;
  vm->hasApiFrame = savedHas;
}

static bool run(VM* vm, int stopDepth);

// Calls the method `symbol` on stack[sp - argc - 1 ...]. For a script method a frame is pushed
// and run to completion when `runNested`; the result replaces the receiver.
static bool invoke(VM* vm, int symbol, int argc) {
  // With sp 10 and argc 2, the receiver is stack[7] and the arguments are stack[8] and stack[9].
  // Every successful path leaves the result in stack[base] and sp at base + 1.
  int base = vm->sp - argc - 1;
  ObjClass* cls = classOf(vm, vm->stack[base]);
  if (symbol >= cls->methodCount || cls->methods[symbol].type == MethodType::None) {
    methodNotFound(vm, cls, symbol);
    return false;
  }
  Method m = cls->methods[symbol];
  switch (m.type) {
    case MethodType::Primitive:
      if (!m.prim(vm, vm->stack + base)) return false;
      vm->sp = base + 1;
      return true;
    case MethodType::Foreign:
      callForeign(vm, m.foreign, base);
      vm->sp = base + 1;
      // A foreign method signals failure through wrenAbortFiber, which sets hasError.
      return !vm->hasError;
    case MethodType::Block: {
      // run returns when OP_RETURN brings frameCount back to this depth, so only the new frame and
      // the frames it calls run here.
      int depth = vm->frameCount;
      if (!pushFrame(vm, m.fn, base)) return false;
      return run(vm, depth);
    }
    case MethodType::None:
      break;
  }
  return false;
}

bool callMethodNested(VM* vm, int symbol, int argc) {
  // Each nested call to a script method recurses into run on the C stack, so this depth is bounded
  // separately from kMaxFrames.
  if (vm->nativeNesting >= kMaxNativeNesting) {
    runtimeError(vm, "Maximum call depth exceeded.");
    return false;
  }
  vm->nativeNesting++;
  bool ok = invoke(vm, symbol, argc);
  vm->nativeNesting--;
  return ok;
}

ObjString* valueToDisplayString(VM* vm, Value v) {
  switch (v.type) {
    case ValueType::Null:
      return newString(vm, "null");
    case ValueType::False:
      return newString(vm, "false");
    case ValueType::True:
      return newString(vm, "true");
    case ValueType::Num:
      return numToString(vm, v.num);
    case ValueType::Obj:
      // Strings are returned as they are, without a copy.
      if (v.obj->type == ObjType::String) return asString(v);
      break;
  }
  // Other values are pushed as the receiver of toString and the result is popped back off. On a
  // runtime error this returns null with vm->error set.
  ensureStack(vm, 1);
  vm->stack[vm->sp++] = v;
  if (!callMethodNested(vm, vm->symToString, 0)) return nullptr;
  Value result = vm->stack[--vm->sp];
  if (isString(result)) return asString(result);
  // A toString that does not answer a string gets this fixed text.
  return newString(vm, "[invalid toString]");
}

static ObjString* fnClassName(ObjFn* fn) { return fn->className; }

static void reportRuntimeError(VM* vm, int entryDepth) {
  WrenErrorFn errorFn = vm->config.errorFn;
  if (errorFn) {
    // A non-string error value, such as one passed to wrenAbortFiber, is reported with fixed text.
    const char* text = isString(vm->error) ? asString(vm->error)->chars : "[error object]";
    WrenVM* api = reinterpret_cast<WrenVM*>(vm);
    errorFn(api, WREN_ERROR_RUNTIME, "", 0, text);
    // Frames are reported innermost first, down to the frame the failing call started from.
    for (int i = vm->frameCount - 1; i >= entryDepth; i--) {
      Frame& f = vm->frames[i];
      ObjFn* fn = f.fn;
      // ip points past the last byte read, so one is subtracted to land inside the failing
      // instruction: ip at code + 5 gives offset 4. A frame that never ran clamps to 0.
      int offset = int(f.ip - fn->code) - 1;
      if (offset < 0) offset = 0;
      int line = fn->codeCount > 0 ? fn->lines[offset] : 0;
      char name[600];
      if (fn->symbol < 0) {
        snprintf(name, sizeof name, "(script)");
      } else {
        snprintf(name, sizeof name, "%s.%s", fnClassName(fn) ? fnClassName(fn)->chars : "",
                 vm->methodNames.names[fn->symbol]->chars);
      }
      errorFn(api, WREN_ERROR_STACK_TRACE, fn->module->name->chars, line, name);
    }
  }
  // Unwinds the failed frames and clears the error whether or not an error callback is set, so the
  // VM can run again.
  vm->frameCount = entryDepth;
  vm->error = nullValue();
  vm->hasError = false;
}

// ---- imports ----

static ObjModule* registerModule(VM* vm, ObjString* name) {
  // The module stays rooted until it is stored in vm->modules, which then keeps it alive.
  ObjModule* module = newModule(vm, name);
  pushRoot(vm, &module->obj);
  ensureOneMore(vm, vm->modules, vm->moduleCount, vm->moduleCapacity);
  vm->modules[vm->moduleCount++] = module;
  popRoot(vm);
  // Every module starts with the core names as its own variables.
  ObjModule* core = vm->coreModule;
  // Core variables are copied by value at registration, so a later change to a core variable does
  // not reach this module.
  for (int i = 0; i < core->variableCount; i++) {
    ObjString* n = core->variableNames.names[i];
    moduleDefineVariable(vm, module, n->chars, n->length, core->variables[i]);
  }
  return module;
}

static void unregisterModule(VM* vm, ObjModule* module) {
  for (int i = 0; i < vm->moduleCount; i++) {
    if (vm->modules[i] == module) {
      // Swap-remove: the last module takes the freed place, so module order is not kept.
      vm->modules[i] = vm->modules[--vm->moduleCount];
      return;
    }
  }
}

// Loads and compiles module `name`. Returns its top-level code to run, or NULL when the module
// was already registered (*error false) or could not be loaded (*error true, vm->error set).
static ObjFn* importModule(VM* vm, ObjString* name, bool* error) {
  *error = false;
  // A module that is already registered has run or is running, so the import yields nothing to
  // execute.
  if (findModule(vm, name->chars, name->length)) return nullptr;
  WrenLoadModuleResult result = {nullptr, nullptr, nullptr};
  if (vm->config.loadModuleFn) result = vm->config.loadModuleFn(reinterpret_cast<WrenVM*>(vm), name->chars);
  if (!result.source) {
    // onComplete runs once on each path after loadModuleFn returns. On success it runs only after
    // compileModule has used the source.
    if (result.onComplete) result.onComplete(reinterpret_cast<WrenVM*>(vm), name->chars, result);
    runtimeErrorf(vm, "Could not load module '%s'.", name->chars);
    *error = true;
    return nullptr;
  }
  ObjModule* module = registerModule(vm, name);
  ObjFn* fn = compileModule(vm, module, result.source);
  if (result.onComplete) result.onComplete(reinterpret_cast<WrenVM*>(vm), name->chars, result);
  if (!fn) {
    // Unregistered, so that a later import tries again and shows the same errors.
    unregisterModule(vm, module);
    runtimeErrorf(vm, "Could not compile module '%s'.", name->chars);
    *error = true;
    return nullptr;
  }
  return fn;
}

// Adds the superclass's field count to the field operands of a method bound to `cls`.
static bool bindFields(VM* vm, ObjClass* cls, ObjFn* fn) {
  int offset = cls->superclass ? cls->superclass->numFields : 0;
  if (offset == 0) return true;
  // Steps over whole instructions with instructionLength, so operand bytes are never read as
  // opcodes. Field operands are one byte and are rewritten in place: with 3 inherited fields,
  // field 1 becomes 4.
  for (int i = 0; i < fn->codeCount; i += instructionLength(fn->code, i)) {
    uint8_t op = fn->code[i];
    if (op == OP_LOAD_FIELD || op == OP_STORE_FIELD) {
      int field = fn->code[i + 1] + offset;
      if (field > kMaxFields - 1) {
        runtimeErrorf(vm, "Class '%s' may not have more than 255 fields, including inherited ones.", cls->name->chars);
        return false;
      }
      fn->code[i + 1] = uint8_t(field);
    }
  }
  return true;
}

static ObjClass* createClass(VM* vm, ObjString* name, int numFields, Value superclass, bool isForeign) {
  // The checks run in this order and stop at the first failure, each leaving a runtime error.
  if (!isClass(superclass)) {
    runtimeErrorf(vm, "Class '%s' cannot inherit from a non-class object.", name->chars);
    return nullptr;
  }
  ObjClass* super = asClass(superclass);
  if (super->isBuiltin) {
    runtimeErrorf(vm, "Class '%s' cannot inherit from built-in class '%s'.", name->chars, super->name->chars);
    return nullptr;
  }
  if (super->isForeign) {
    runtimeErrorf(vm, "Class '%s' cannot inherit from foreign class '%s'.", name->chars, super->name->chars);
    return nullptr;
  }
  if (isForeign && super->numFields > 0) {
    runtimeErrorf(vm, "Foreign class '%s' may not inherit from a class with fields.", name->chars);
    return nullptr;
  }
  if (numFields + super->numFields > kMaxFields) {
    runtimeErrorf(vm, "Class '%s' may not have more than 255 fields, including inherited ones.", name->chars);
    return nullptr;
  }
  // numFields here is the class's own count; bindSuperclass inside newClass adds the inherited
  // fields.
  ObjClass* cls = newClass(vm, super, numFields, name);
  cls->isForeign = isForeign;
  return cls;
}

// ---- the interpreter loop ----

static bool run(VM* vm, int stopDepth) {
  Frame* frame;
  const uint8_t* ip;
  ObjFn* fn;
// ip is kept in a local and written back with SAVE_IP before any step that may raise an error,
// push a frame or run other code. Error traces and new frames read frame->ip, not the local.
#define LOAD_FRAME()                         \
  do {                                       \
    frame = &vm->frames[vm->frameCount - 1]; \
    ip = frame->ip;                          \
    fn = frame->fn;                          \
  } while (0)
#define SAVE_IP() (frame->ip = ip)
#define READ_BYTE() (*ip++)
// Two-byte operands are big-endian: the bytes 0x01 0x02 read as 258.
#define READ_SHORT() (ip += 2, uint16_t((ip[-2] << 8) | ip[-1]))
#define PUSH(v) (vm->stack[vm->sp++] = (v))
#define POP() (vm->stack[--vm->sp])
#define PEEK(n) (vm->stack[vm->sp - 1 - (n)])
// Slot 0 of a frame is the receiver (the class, for constructors), followed by the arguments and
// then the locals.
#define SLOT(i) (vm->stack[frame->base + (i)])

  LOAD_FRAME();
  for (;;) {
    switch (READ_BYTE()) {
      case OP_CONSTANT:
        PUSH(fn->constants[READ_SHORT()]);
        break;
      case OP_NULL:
        PUSH(nullValue());
        break;
      case OP_FALSE:
        PUSH(boolValue(false));
        break;
      case OP_TRUE:
        PUSH(boolValue(true));
        break;
      case OP_LOAD_LOCAL:
        PUSH(SLOT(READ_SHORT()));
        break;
      case OP_STORE_LOCAL:
        // Assignment leaves the value on the stack as the expression's result.
        SLOT(READ_SHORT()) = PEEK(0);
        break;
      case OP_LOAD_FIELD: {
        int field = READ_BYTE();
        // Field operands were already offset by bindFields, so they index the whole instance,
        // inherited fields included.
        ObjInstance* inst = asInstance(SLOT(0));
        PUSH(inst->fields[field]);
        break;
      }
      case OP_STORE_FIELD: {
        int field = READ_BYTE();
        asInstance(SLOT(0))->fields[field] = PEEK(0);
        break;
      }
      case OP_LOAD_MODULE_VAR:
        PUSH(fn->module->variables[READ_SHORT()]);
        break;
      case OP_STORE_MODULE_VAR:
        fn->module->variables[READ_SHORT()] = PEEK(0);
        break;
      case OP_POP:
        vm->sp--;
        break;
      case OP_CALL:
      case OP_SUPER: {
        // OP_SUPER looks the method up in the superclass of the class the running method was bound
        // to, not in the receiver's class.
        bool isSuper = ip[-1] == OP_SUPER;
        int argc = READ_BYTE();
        int symbol = READ_SHORT();
        int base = vm->sp - argc - 1;
        ObjClass* cls = classOf(vm, vm->stack[base]);
        if (isSuper && fn->boundClass && fn->boundClass->superclass) cls = fn->boundClass->superclass;
        if (symbol >= cls->methodCount || cls->methods[symbol].type == MethodType::None) {
          SAVE_IP();
          methodNotFound(vm, cls, symbol);
          return false;
        }
        Method& m = cls->methods[symbol];
        SAVE_IP();
        switch (m.type) {
          case MethodType::Primitive:
            if (!m.prim(vm, vm->stack + base)) return false;
            vm->sp = base + 1;
            // A primitive may have run script code, growing the frame array.
            frame = &vm->frames[vm->frameCount - 1];
            break;
          case MethodType::Foreign:
            callForeign(vm, m.foreign, base);
            vm->sp = base + 1;
            if (vm->hasError) return false;
            frame = &vm->frames[vm->frameCount - 1];
            break;
          case MethodType::Block:
            // A script method gets a new frame in this same loop, without C recursion.
            if (!pushFrame(vm, m.fn, base)) return false;
            LOAD_FRAME();
            break;
          case MethodType::None:
            break;
        }
        break;
      }
      case OP_JUMP: {
        int offset = READ_SHORT();
        ip += offset;
        break;
      }
      case OP_LOOP: {
        int offset = READ_SHORT();
        ip -= offset;
        break;
      }
      case OP_JUMP_IF: {
        int offset = READ_SHORT();
        // The condition is popped, and a falsy value jumps forward past the guarded code.
        if (isFalsy(POP())) ip += offset;
        break;
      }
      case OP_AND: {
        int offset = READ_SHORT();
        // Short-circuit: a falsy left operand stays as the result and the right side is skipped.
        // Otherwise the left operand is popped and the right side is evaluated.
        if (isFalsy(PEEK(0)))
          ip += offset;
        else
          vm->sp--;
        break;
      }
      case OP_OR: {
        int offset = READ_SHORT();
        // The mirror of OP_AND: a truthy left operand stays as the result.
        if (!isFalsy(PEEK(0)))
          ip += offset;
        else
          vm->sp--;
        break;
      }
      case OP_RETURN: {
        Value result = POP();
        // The result replaces the receiver at the frame base, as every caller of a method expects.
        int base = frame->base;
        vm->frameCount--;
        vm->stack[base] = result;
        vm->sp = base + 1;
        // Reaching stopDepth hands control back to whoever started this run: wrenInterpret with
        // depth 0, or invoke with its own depth.
        if (vm->frameCount == stopDepth) return true;
        LOAD_FRAME();
        break;
      }
      case OP_CONSTRUCT: {
        SAVE_IP();
        // SLOT(0) holds the class and is replaced by a fresh instance with null fields, which the
        // constructor body then fills.
        ObjInstance* inst = newInstance(vm, asClass(SLOT(0)));
        SLOT(0) = objValue(&inst->obj);
        break;
      }
      case OP_FOREIGN_CONSTRUCT: {
        SAVE_IP();
        ObjClass* cls = asClass(SLOT(0));
        if (!cls->allocate) {
          runtimeErrorf(vm, "Class '%s' has no foreign allocator.", cls->name->chars);
          return false;
        }
        // The allocator sees this frame's slots as API slots and must put a new foreign object of
        // this class into slot 0. sp is restored afterwards, whatever the allocator did to it.
        int top = vm->sp;
        callForeign(vm, cls->allocate, frame->base);
        vm->sp = top;
        if (vm->hasError) return false;
        Value made = SLOT(0);
        if (!isForeign(made) || made.obj->cls != cls) {
          runtimeErrorf(vm, "Foreign allocator of class '%s' did not create an instance.", cls->name->chars);
          return false;
        }
        break;
      }
      case OP_CLASS:
      case OP_FOREIGN_CLASS: {
        bool isForeignClass = ip[-1] == OP_FOREIGN_CLASS;
        ObjString* name = asString(fn->constants[READ_SHORT()]);
        int numFields = READ_BYTE();
        bool hasSuperclass = READ_BYTE() != 0;
        SAVE_IP();
        // The operands are the name constant, the class's own field count and a flag saying
        // whether a superclass value is on the stack. Without one, Object is used.
        Value super = hasSuperclass ? PEEK(0) : objValue(&vm->objectClass->obj);
        ObjClass* cls = createClass(vm, name, numFields, super, isForeignClass);
        if (!cls) return false;
        // The class takes the superclass's place on the stack, or is pushed when there was none,
        // so exactly one value is left either way.
        if (hasSuperclass)
          PEEK(0) = objValue(&cls->obj);
        else
          PUSH(objValue(&cls->obj));
        // Foreign classes get allocate and finalize from the host. Without bindForeignClassFn both
        // stay null, and OP_FOREIGN_CONSTRUCT later reports the missing allocator.
        if (isForeignClass && vm->config.bindForeignClassFn) {
          WrenForeignClassMethods methods =
              vm->config.bindForeignClassFn(reinterpret_cast<WrenVM*>(vm), fn->module->name->chars, name->chars);
          cls->allocate = methods.allocate;
          cls->finalize = methods.finalize;
        }
        break;
      }
      case OP_METHOD_INSTANCE:
      case OP_METHOD_STATIC: {
        bool isStatic = ip[-1] == OP_METHOD_STATIC;
        int symbol = READ_SHORT();
        SAVE_IP();
        // The stack holds the class below the method body. A string body names a foreign method to
        // bind through the host; any other body is a compiled function.
        Value method = PEEK(0);
        ObjClass* cls = asClass(PEEK(1));
        // Static methods go on the metaclass, which is the class's own class.
        ObjClass* target = isStatic ? cls->obj.cls : cls;
        Method m;
        if (isString(method)) {
          WrenForeignMethodFn foreign = nullptr;
          if (vm->config.bindForeignMethodFn) {
            foreign = vm->config.bindForeignMethodFn(reinterpret_cast<WrenVM*>(vm), fn->module->name->chars,
                                                     cls->name->chars, isStatic, asString(method)->chars);
          }
          if (!foreign) {
            runtimeErrorf(vm, "Could not find foreign method '%s' for class %s in module '%s'.",
                          asString(method)->chars, cls->name->chars, fn->module->name->chars);
            return false;
          }
          m.type = MethodType::Foreign;
          m.foreign = foreign;
        } else {
          ObjFn* body = reinterpret_cast<ObjFn*>(method.obj);
          // Field offsets apply only to instance methods.
          if (!isStatic && !bindFields(vm, cls, body)) return false;
          m.type = MethodType::Block;
          m.fn = body;
          // boundClass is where OP_SUPER starts its superclass lookup.
          body->boundClass = target;
        }
        bindMethod(vm, target, symbol, m);
        // Pops the method body and leaves the class for the next method definition.
        vm->sp--;
        break;
      }
      case OP_NEW_LIST: {
        SAVE_IP();
        ObjList* list = newList(vm, 0);
        PUSH(objValue(&list->obj));
        break;
      }
      case OP_LIST_APPEND: {
        SAVE_IP();
        // The list sits below the element; the element is popped and the list stays.
        listAdd(vm, asList(PEEK(1)), PEEK(0));
        vm->sp--;
        break;
      }
      case OP_IMPORT_MODULE: {
        ObjString* name = asString(fn->constants[READ_SHORT()]);
        SAVE_IP();
        bool failed;
        ObjFn* body = importModule(vm, name, &failed);
        if (failed) return false;
        // The null acts as the receiver slot of the module body's frame. When the module was
        // already imported, it simply stays as the result.
        PUSH(nullValue());
        if (body) {
          // The module body runs in this same loop, and its OP_RETURN leaves its result in that
          // slot.
          if (!pushFrame(vm, body, vm->sp - 1)) return false;
          LOAD_FRAME();
        }
        break;
      }
      case OP_IMPORT_VARIABLE: {
        ObjString* moduleName = asString(fn->constants[READ_SHORT()]);
        ObjString* name = asString(fn->constants[READ_SHORT()]);
        SAVE_IP();
        ObjModule* module = findModule(vm, moduleName->chars, moduleName->length);
        // The variable is looked up after the import has run. A missing module and a missing
        // variable give the same error.
        int index = module ? moduleFindVariable(module, name->chars, name->length) : -1;
        if (index < 0) {
          runtimeErrorf(vm, "Could not find a variable named '%s' in module '%s'.", name->chars, moduleName->chars);
          return false;
        }
        PUSH(module->variables[index]);
        break;
      }
      default:
        SAVE_IP();
        runtimeError(vm, "Invalid bytecode.");
        return false;
    }
  }
#undef LOAD_FRAME
#undef SAVE_IP
#undef READ_BYTE
#undef READ_SHORT
#undef PUSH
#undef POP
#undef PEEK
#undef SLOT
}

}  // namespace wren

using namespace wren;

static VM* asVM(WrenVM* vm) { return vm; }

// A zero size frees; otherwise realloc is used, which also treats a null block as a fresh
// allocation.
static void* defaultReallocate(void* memory, size_t newSize, void* userData) {
  if (newSize == 0) {
    free(memory);
    return nullptr;
  }
  return realloc(memory, newSize);
}

extern "C" {

void wrenInitConfiguration(WrenConfiguration* config) {
  // Everything is zeroed first, so every hook and pointer not set below is null. The defaults are
  // 10 MiB before the first collection, a 1 MiB floor and 50% growth.
  memset(config, 0, sizeof *config);
  config->reallocateFn = defaultReallocate;
  config->initialHeapSize = 10 * 1024 * 1024;
  config->minHeapSize = 1024 * 1024;
  config->heapGrowthPercent = 50;
}

WrenVM* wrenNewVM(WrenConfiguration* config) {
  WrenConfiguration c;
  if (config)
    c = *config;
  else
    wrenInitConfiguration(&c);
  // Zero fields get the same defaults, so a configuration filled in by hand without
  // wrenInitConfiguration still works.
  if (!c.reallocateFn) c.reallocateFn = defaultReallocate;
  if (c.initialHeapSize == 0) c.initialHeapSize = 10 * 1024 * 1024;
  if (c.minHeapSize == 0) c.minHeapSize = 1024 * 1024;
  if (c.heapGrowthPercent == 0) c.heapGrowthPercent = 50;
  // The VM itself comes from the host allocator directly and is not counted in bytesAllocated.
  void* memory = c.reallocateFn(nullptr, sizeof(WrenVM), c.userData);
  if (!memory) return nullptr;
  WrenVM* vm = new (memory) WrenVM();
  vm->config = c;
  // The first collection waits until initialHeapSize bytes have been allocated.
  vm->nextGC = c.initialHeapSize;
  vm->error = nullValue();
  vm->gcDisabled = true;  // the core is built before anything can be collected
  initCore(vm);
  vm->gcDisabled = false;
  return vm;
}

void wrenFreeVM(WrenVM* wvm) {
  VM* vm = asVM(wvm);
  // Everything is freed regardless of reachability; disabling collection keeps the frees from
  // starting one. Foreign finalizers still run through freeObject.
  vm->gcDisabled = true;
  while (vm->objects) {
    Obj* next = vm->objects->next;
    freeObject(vm, vm->objects);
    vm->objects = next;
  }
  while (vm->handles) {
    WrenHandleData* next = vm->handles->next;
    reallocate(vm, vm->handles, sizeof(WrenHandleData), 0);
    vm->handles = next;
  }
  symbolTableFree(vm, vm->methodNames);
  freeArray(vm, vm->modules, vm->moduleCapacity);
  freeArray(vm, vm->stack, vm->stackCapacity);
  freeArray(vm, vm->frames, vm->frameCapacity);
  if (vm->gray) vm->config.reallocateFn(vm->gray, 0, vm->config.userData);
  // The allocator and user data are copied out before the destructor, because they live inside the
  // VM being freed.
  WrenReallocateFn realloc = vm->config.reallocateFn;
  void* userData = vm->config.userData;
  wvm->~WrenVM();
  realloc(wvm, 0, userData);
}

void wrenCollectGarbage(WrenVM* vm) { collectGarbage(vm); }

size_t wrenGetHeapBytes(WrenVM* vm) { return vm->bytesAllocated; }

static WrenInterpretResult refuseReentry(VM* vm) {
  if (vm->config.errorFn)
    vm->config.errorFn(reinterpret_cast<WrenVM*>(vm), WREN_ERROR_RUNTIME, "", 0, "VM is already running.");
  return WREN_RESULT_RUNTIME_ERROR;
}

WrenInterpretResult wrenInterpret(WrenVM* wvm, const char* moduleName, const char* source) {
  VM* vm = asVM(wvm);
  // A call made from inside a running script or callback is refused and reported, not nested.
  if (vm->running) return refuseReentry(vm);
  vm->hasApiFrame = false;
  // Each interpret starts with an empty stack and no frames.
  vm->sp = 0;
  vm->frameCount = 0;
  // An existing module of this name is reused, so new code sees the variables that earlier code
  // defined.
  ObjModule* module = findModule(vm, moduleName, strlen(moduleName));
  if (!module) {
    ObjString* name = newString(vm, moduleName);
    module = registerModule(vm, name);
  }
  // Callbacks made while compiling (errorFn) may not re-enter either.
  vm->running = true;
  ObjFn* fn = compileModule(vm, module, source);
  if (!fn) {
    vm->running = false;
    return WREN_RESULT_COMPILE_ERROR;
  }
  // fn is rooted while the stack and the frame array grow. Once the frame holds it, the frame
  // keeps it alive.
  pushRoot(vm, &fn->obj);
  ensureStack(vm, 1);
  // A null receiver in slot 0 for the top-level code.
  vm->stack[vm->sp++] = nullValue();
  pushFrame(vm, fn, 0);
  popRoot(vm);
  bool ok = run(vm, 0);
  if (!ok) reportRuntimeError(vm, 0);
  vm->running = false;
  // State is reset whether the run succeeded or failed.
  vm->frameCount = 0;
  vm->sp = 0;
  vm->nativeNesting = 0;
  return ok ? WREN_RESULT_SUCCESS : WREN_RESULT_RUNTIME_ERROR;
}

WrenHandle* wrenMakeCallHandle(WrenVM* wvm, const char* signature) {
  VM* vm = asVM(wvm);
  // Arity is the number of underscores in the signature: "call(_,_)" gives 2.
  int arity = 0;
  for (const char* s = signature; *s; s++)
    if (*s == '_') arity++;
  int symbol = methodSymbol(vm, signature);
  WrenHandleData* h = static_cast<WrenHandleData*>(reallocate(vm, nullptr, 0, sizeof(WrenHandleData)));
  h->value = nullValue();
  // A call handle has a symbol of 0 or more; value handles from wrenGetSlotHandle use -1, which
  // wrenCall refuses.
  h->callSymbol = symbol;
  h->callArity = arity;
  h->prev = nullptr;
  // Handles form a doubly linked list so that release takes constant time. The collector marks
  // each handle's value.
  h->next = vm->handles;
  if (vm->handles) vm->handles->prev = h;
  vm->handles = h;
  return reinterpret_cast<WrenHandle*>(h);
}

WrenInterpretResult wrenCall(WrenVM* wvm, WrenHandle* handle) {
  VM* vm = asVM(wvm);
  WrenHandleData* h = reinterpret_cast<WrenHandleData*>(handle);
  if (!h || h->callSymbol < 0) return WREN_RESULT_RUNTIME_ERROR;  // not a call handle
  if (vm->running) return refuseReentry(vm);
  // Without an open window the stack is reset, and the receiver is expected in slot 0.
  if (!vm->hasApiFrame) {
    vm->hasApiFrame = true;
    vm->apiBase = 0;
    vm->sp = 0;
  }
  // Missing argument slots read as null.
  if (vm->sp < h->callArity + 1) {
    ensureStack(vm, h->callArity + 1 - vm->sp);
    while (vm->sp < h->callArity + 1) vm->stack[vm->sp++] = nullValue();
  }
  // Slots beyond the receiver and the arguments are dropped, so the call sees exactly callArity
  // arguments after slot 0.
  vm->sp = h->callArity + 1;
  vm->frameCount = 0;
  vm->running = true;
  bool ok = callMethodNested(vm, h->callSymbol, h->callArity);
  if (!ok) {
    reportRuntimeError(vm, 0);
    // A failed call leaves null as the result.
    vm->stack[0] = nullValue();
  }
  vm->running = false;
  vm->frameCount = 0;
  vm->nativeNesting = 0;
  // Afterwards the window holds one slot, slot 0, with the result for the host to read.
  vm->sp = 1;
  vm->apiBase = 0;
  vm->hasApiFrame = true;
  return ok ? WREN_RESULT_SUCCESS : WREN_RESULT_RUNTIME_ERROR;
}

void wrenReleaseHandle(WrenVM* wvm, WrenHandle* handle) {
  VM* vm = asVM(wvm);
  WrenHandleData* h = reinterpret_cast<WrenHandleData*>(handle);
  if (!h) return;
  // Unlinks the handle from both neighbours, moving the list head when the handle is first.
  if (h->prev)
    h->prev->next = h->next;
  else
    vm->handles = h->next;
  if (h->next) h->next->prev = h->prev;
  reallocate(vm, h, sizeof(WrenHandleData), 0);
}

// ---- slots ----

static Value* slotAt(VM* vm, int slot) {
  // Slots are relative to apiBase and valid only below sp. Anything else gives null, which each
  // caller turns into a no-op or a default.
  if (!vm->hasApiFrame || slot < 0 || slot >= vm->sp - vm->apiBase) return nullptr;
  return &vm->stack[vm->apiBase + slot];
}

int wrenGetSlotCount(WrenVM* vm) { return vm->hasApiFrame ? vm->sp - vm->apiBase : 0; }

void wrenEnsureSlots(WrenVM* wvm, int numSlots) {
  VM* vm = asVM(wvm);
  if (!vm->hasApiFrame) {
    // While a script runs with no foreign call active there is no window to open, so the request
    // is ignored.
    if (vm->running) return;
    vm->hasApiFrame = true;
    vm->apiBase = 0;
    vm->sp = 0;
  }
  int count = vm->sp - vm->apiBase;
  if (numSlots <= count) return;
  // Only the missing slots are added, as nulls.
  ensureStack(vm, numSlots - count);
  while (vm->sp < vm->apiBase + numSlots) vm->stack[vm->sp++] = nullValue();
}

WrenType wrenGetSlotType(WrenVM* vm, int slot) {
  Value* v = slotAt(vm, slot);
  if (!v) return WREN_TYPE_NULL;
  switch (v->type) {
    case ValueType::Null:
      return WREN_TYPE_NULL;
    case ValueType::False:
    case ValueType::True:
      return WREN_TYPE_BOOL;
    case ValueType::Num:
      return WREN_TYPE_NUM;
    case ValueType::Obj:
      switch (v->obj->type) {
        case ObjType::String:
          return WREN_TYPE_STRING;
        case ObjType::List:
          return WREN_TYPE_LIST;
        case ObjType::Foreign:
          return WREN_TYPE_FOREIGN;
        // Classes, instances, functions and modules all report unknown.
        default:
          return WREN_TYPE_UNKNOWN;
      }
  }
  return WREN_TYPE_UNKNOWN;
}

bool wrenGetSlotBool(WrenVM* vm, int slot) {
  Value* v = slotAt(vm, slot);
  // Only true reads as true; every other value, and an invalid slot, reads as false.
  return v && v->type == ValueType::True;
}

const char* wrenGetSlotBytes(WrenVM* vm, int slot, int* length) {
  Value* v = slotAt(vm, slot);
  if (!v || !isString(*v)) {
    if (length) *length = 0;
    // A missing or non-string slot reads as an empty string with length 0.
    return "";
  }
  if (length) *length = int(asString(*v)->length);
  // The pointer is into the string object and lasts only while that string is reachable.
  return asString(*v)->chars;
}

double wrenGetSlotDouble(WrenVM* vm, int slot) {
  Value* v = slotAt(vm, slot);
  return v && isNum(*v) ? v->num : 0.0;
}

void* wrenGetSlotForeign(WrenVM* vm, int slot) {
  Value* v = slotAt(vm, slot);
  return v && isForeign(*v) ? asForeign(*v)->data : nullptr;
}

const char* wrenGetSlotString(WrenVM* vm, int slot) { return wrenGetSlotBytes(vm, slot, nullptr); }

WrenHandle* wrenGetSlotHandle(WrenVM* wvm, int slot) {
  VM* vm = asVM(wvm);
  Value* v = slotAt(vm, slot);
  if (!v) return nullptr;
  WrenHandleData* h = static_cast<WrenHandleData*>(reallocate(vm, nullptr, 0, sizeof(WrenHandleData)));
  h->value = *slotAt(vm, slot);
  // Marks this as a value handle, so wrenCall refuses it.
  h->callSymbol = -1;
  h->callArity = 0;
  h->prev = nullptr;
  h->next = vm->handles;
  if (vm->handles) vm->handles->prev = h;
  vm->handles = h;
  return reinterpret_cast<WrenHandle*>(h);
}

static void setSlot(VM* vm, int slot, Value value) {
  Value* v = slotAt(vm, slot);
  if (v) *v = value;
}

void wrenSetSlotBool(WrenVM* vm, int slot, bool value) { setSlot(vm, slot, boolValue(value)); }
void wrenSetSlotDouble(WrenVM* vm, int slot, double value) { setSlot(vm, slot, numValue(value)); }
void wrenSetSlotNull(WrenVM* vm, int slot) { setSlot(vm, slot, nullValue()); }

void wrenSetSlotBytes(WrenVM* wvm, int slot, const char* bytes, size_t length) {
  VM* vm = asVM(wvm);
  // The slot is checked first so that no string is made for an invalid slot.
  if (!slotAt(vm, slot)) return;
  ObjString* s = newString(vm, bytes, length);
  setSlot(vm, slot, objValue(&s->obj));
}

void wrenSetSlotString(WrenVM* vm, int slot, const char* text) { wrenSetSlotBytes(vm, slot, text, strlen(text)); }

void* wrenSetSlotNewForeign(WrenVM* wvm, int slot, int classSlot, size_t size) {
  VM* vm = asVM(wvm);
  Value* c = slotAt(vm, classSlot);
  if (!slotAt(vm, slot)) return nullptr;
  // A class that is not foreign leaves null in the slot, and nothing is allocated.
  if (!c || !isClass(*c) || !asClass(*c)->isForeign) {
    setSlot(vm, slot, nullValue());
    return nullptr;
  }
  ObjForeign* f = newForeign(vm, asClass(*c), size);
  setSlot(vm, slot, objValue(&f->obj));
  return f->data;
}

void wrenSetSlotNewList(WrenVM* wvm, int slot) {
  VM* vm = asVM(wvm);
  if (!slotAt(vm, slot)) return;
  ObjList* list = newList(vm, 0);
  setSlot(vm, slot, objValue(&list->obj));
}

void wrenSetSlotHandle(WrenVM* vm, int slot, WrenHandle* handle) {
  if (!handle) return;
  setSlot(vm, slot, reinterpret_cast<WrenHandleData*>(handle)->value);
}

int wrenGetListCount(WrenVM* vm, int slot) {
  Value* v = slotAt(vm, slot);
  return v && isList(*v) ? asList(*v)->count : 0;
}

void wrenGetListElement(WrenVM* vm, int listSlot, int index, int elementSlot) {
  Value* v = slotAt(vm, listSlot);
  if (!v || !isList(*v)) return;
  ObjList* list = asList(*v);
  // Negative indices count from the end: -1 with 3 items is index 2.
  if (index < 0) index += list->count;
  if (index < 0 || index >= list->count) return;
  setSlot(vm, elementSlot, list->items[index]);
}

void wrenInsertInList(WrenVM* wvm, int listSlot, int index, int elementSlot) {
  VM* vm = asVM(wvm);
  Value* v = slotAt(vm, listSlot);
  Value* e = slotAt(vm, elementSlot);
  if (!v || !e || !isList(*v)) return;
  ObjList* list = asList(*v);
  // Negative indices count from one past the end, so -1 appends: with 3 items it becomes 3.
  if (index < 0) index += list->count + 1;
  if (index < 0 || index > list->count) return;
  Value element = *e;
  pushRootValue(vm, element);
  listAdd(vm, list, element);
  popRoot(vm);
  // listAdd puts the element at the end; the items from index onward are then shifted up one and
  // the element is written at index. Inserting x at 1 into [a,b,c] gives [a,b,c,x], then [a,b,b,c]
  // after the shift, then [a,x,b,c].
  memmove(list->items + index + 1, list->items + index, sizeof(Value) * size_t(list->count - 1 - index));
  list->items[index] = element;
}

// ---- variables and modules ----

static bool moduleVariable(VM* vm, ObjModule* module, const char* name, Value* out) {
  if (!module) return false;
  int index = moduleFindVariable(module, name, strlen(name));
  // Names that are declared but not yet defined count as absent.
  if (index < 0 || module->undefinedLine[index] != 0) return false;
  *out = module->variables[index];
  return true;
}

void wrenGetVariable(WrenVM* wvm, const char* module, const char* name, int slot) {
  VM* vm = asVM(wvm);
  Value v = nullValue();
  // An unknown module or variable leaves null in the slot.
  moduleVariable(vm, findModule(vm, module, strlen(module)), name, &v);
  setSlot(vm, slot, v);
}

bool wrenHasVariable(WrenVM* wvm, const char* module, const char* name) {
  VM* vm = asVM(wvm);
  Value v;
  return moduleVariable(vm, findModule(vm, module, strlen(module)), name, &v);
}

bool wrenHasModule(WrenVM* vm, const char* module) { return findModule(vm, module, strlen(module)) != nullptr; }

void wrenAbortFiber(WrenVM* wvm, int slot) {
  VM* vm = asVM(wvm);
  // This only acts during a foreign call. The error is picked up when callForeign returns, and
  // invoke or run then fails.
  if (vm->apiDepth == 0) return;
  Value* v = slotAt(vm, slot);
  vm->error = v ? *v : nullValue();
  vm->hasError = true;
}

void* wrenGetUserData(WrenVM* vm) { return vm->config.userData; }
void wrenSetUserData(WrenVM* vm, void* userData) { vm->config.userData = userData; }

WrenModuleRef* wrenFindModule(WrenVM* vm, const char* name) {
  return reinterpret_cast<WrenModuleRef*>(findModule(vm, name, strlen(name)));
}

bool wrenGetModuleVariable(WrenVM* wvm, WrenModuleRef* module, const char* name, int slot) {
  VM* vm = asVM(wvm);
  Value v = nullValue();
  bool found = moduleVariable(vm, reinterpret_cast<ObjModule*>(module), name, &v);
  setSlot(vm, slot, v);
  // Reports false when the slot was invalid, even if the variable exists.
  return found && slotAt(vm, slot) != nullptr;
}

WrenObjRef wrenGetSlotRef(WrenVM* vm, int slot) {
  Value* v = slotAt(vm, slot);
  // The reference is the bare object pointer; it stays valid only while something else keeps the
  // object reachable, such as a handle.
  return v && isObj(*v) ? reinterpret_cast<WrenObjRef>(v->obj) : nullptr;
}

void wrenSetSlotRef(WrenVM* vm, int slot, WrenObjRef ref) {
  setSlot(vm, slot, ref ? objValue(reinterpret_cast<Obj*>(ref)) : nullValue());
}

// Classes whose instances the host may make directly: script classes, not core or metaclasses.
static bool canInstantiate(VM* vm, Value v) {
  if (!isClass(v)) return false;
  ObjClass* cls = asClass(v);
  // Metaclasses are the classes whose own class is Class, as newClass sets it.
  return !cls->isForeign && !cls->isBuiltin && cls->obj.cls != vm->classClass;
}

bool wrenSetSlotNewInstance(WrenVM* wvm, int slot, int classSlot) {
  VM* vm = asVM(wvm);
  Value* c = slotAt(vm, classSlot);
  if (!c || !slotAt(vm, slot) || !canInstantiate(vm, *c)) return false;
  // Fields start as null and can be set through wrenSetInstanceField.
  ObjInstance* inst = newInstance(vm, asClass(*c));
  setSlot(vm, slot, objValue(&inst->obj));
  return true;
}

bool wrenSetInstanceField(WrenVM* vm, int instanceSlot, int index, int valueSlot) {
  Value* inst = slotAt(vm, instanceSlot);
  Value* value = slotAt(vm, valueSlot);
  if (!inst || !value || !isInstance(*inst)) return false;
  ObjInstance* i = asInstance(*inst);
  // index is absolute, with inherited fields counted first.
  if (index < 0 || index >= i->numFields) return false;
  i->fields[index] = *value;
  return true;
}

bool wrenGetInstanceField(WrenVM* vm, int instanceSlot, int index, int slot) {
  Value* inst = slotAt(vm, instanceSlot);
  if (!inst || !slotAt(vm, slot) || !isInstance(*inst)) return false;
  ObjInstance* i = asInstance(*inst);
  if (index < 0 || index >= i->numFields) return false;
  setSlot(vm, slot, i->fields[index]);
  return true;
}

void* wrenGetSlotForeignOf(WrenVM* vm, int slot, int classSlot) {
  Value* v = slotAt(vm, slot);
  Value* c = slotAt(vm, classSlot);
  if (!v || !c || !isForeign(*v) || !isClass(*c)) return nullptr;
  // The class must match exactly; subclasses are not accepted.
  if (v->obj->cls != asClass(*c)) return nullptr;
  return asForeign(*v)->data;
}

}  // extern "C"
