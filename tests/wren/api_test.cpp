// Foreign classes and methods, slots, handles, calls, host extensions and the collector, driven
// through the embedding interface.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "harness.h"

namespace {

using wrentest::Harness;

// A foreign class whose constructor prints "ctor", with three foreign methods. The tests below
// show get returning the constructor's argument, noop returning its receiver and fail aborting
// with "bad arg".
const char* kBox =
    "foreign class Box {\nconstruct new(v) { P(\"ctor\") }\nforeign get\nforeign noop()\nforeign fail()\n}\n";

#ifdef WREN_TEST_GC_STRESS
constexpr int kScale = 200;  // collecting at every allocation: shorter loops, same paths
#elif defined(ZB_ASAN)
// Under ZB_ASAN the loops are divided by 20.
constexpr int kScale = 20;
#else
constexpr int kScale = 1;
#endif

// The class is bound first, then each foreign method in source order, including fail, which is
// never called: binding happens when the class is defined.
TEST(WrenForeign, ClassAndMethodsBindInSourceOrder) {
  Harness h;
  h.bindBox = true;
  EXPECT_EQ(h.run(std::string(kBox) + "var b = Box.new(5)\nP(b.get)\nP(b.noop() == b)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "ctor\n5\ntrue\n");
  EXPECT_EQ(h.bindCalls, (std::vector<std::string>{"class:main,Box", "main,Box,false,get", "main,Box,false,noop()",
                                                   "main,Box,false,fail()"}));
}

// Each parameter becomes "_", a getter has no parentheses, a setter reads g=(_), and the static
// flag is true only for width.
TEST(WrenForeign, SignaturesPassedToBinder) {
  Harness h;
  h.bindDummyForE = true;
  EXPECT_EQ(h.run("class E {\nforeign setPosition_(x, y, w, h)\nforeign static width\nforeign getProp_(a, b)\n"
                  "foreign f()\nforeign g=(v)\n}"),
            WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.bindCalls,
            (std::vector<std::string>{"main,E,false,setPosition_(_,_,_,_)", "main,E,true,width",
                                      "main,E,false,getProp_(_,_)", "main,E,false,f()", "main,E,false,g=(_)"}));
}

// A foreign method that no binder provides is a runtime error before P("after") runs, so nothing
// is printed.
TEST(WrenForeign, UnboundMethodEndsTheModule) {
  Harness h;
  EXPECT_EQ(h.run("class U {\nforeign static width\n}\nP(\"after\")"), WREN_RESULT_RUNTIME_ERROR);
  ASSERT_FALSE(h.errors.empty());
  EXPECT_EQ(h.errors[0], R"(R "Could not find foreign method 'width' for class U in module 'main'.")");
  EXPECT_EQ(h.out, "");
}

// The class object Box, the last argument, reads as WREN_TYPE_UNKNOWN; the instance reads as
// WREN_TYPE_FOREIGN.
TEST(WrenForeign, SlotTypesSeenByForeignMethod) {
  Harness h;
  h.bindBox = true;
  EXPECT_EQ(h.run(std::string(kBox) + "class T {\nforeign static types(a, b, c, d, e, f, g)\n}\n"
                                      "T.types(1, \"s\", true, null, [], Box.new(1), Box)"),
            WREN_RESULT_SUCCESS);
  EXPECT_EQ(Harness::typesCount, 8);
  EXPECT_EQ(Harness::types, (std::vector<int>{WREN_TYPE_NUM, WREN_TYPE_STRING, WREN_TYPE_BOOL, WREN_TYPE_NULL,
                                              WREN_TYPE_LIST, WREN_TYPE_FOREIGN, WREN_TYPE_UNKNOWN}));
}

TEST(WrenForeign, AbortFiberStopsTheScript) {
  Harness h;
  h.bindBox = true;
  EXPECT_EQ(h.run(std::string(kBox) + "Box.new(1).fail()\nP(\"after\")"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.out, "ctor\n");
  EXPECT_EQ(h.errors, (std::vector<std::string>{R"(R "bad arg")", "T main:7"}));
}

// An empty error means the script must succeed: a foreign class may inherit from a class without
// fields.
TEST(WrenForeign, AllocatorFailures) {
  struct Row {
    const char* script;
    const char* error;
  };
  const Row rows[] = {
      {"foreign class F {\nconstruct new() {}\n}\nF.new()", R"(R "Class 'F' has no foreign allocator.")"},
      {"class P {}\nforeign class F is P {}", ""},
      {"class P {\nconstruct new() { _a = 1 }\n}\nforeign class F is P {}",
       R"(R "Foreign class 'F' may not inherit from a class with fields.")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    Harness h;
    WrenInterpretResult r = h.run(row.script);
    if (row.error[0]) {
      EXPECT_EQ(r, WREN_RESULT_RUNTIME_ERROR);
      ASSERT_FALSE(h.errors.empty());
      EXPECT_EQ(h.errors[0], row.error);
    } else {
      EXPECT_EQ(r, WREN_RESULT_SUCCESS);
    }
  }
}

void makeNothing(WrenVM*) {}
// Gives every foreign class an allocator that makes no instance, with no finalizer.
WrenForeignClassMethods bindLazy(WrenVM*, const char*, const char*) { return {makeNothing, nullptr}; }

TEST(WrenForeign, AllocatorThatMakesNothing) {
  Harness h;
  h.config.bindForeignClassFn = bindLazy;
  EXPECT_EQ(h.run("foreign class F {\nconstruct new() {}\n}\nF.new()"), WREN_RESULT_RUNTIME_ERROR);
  ASSERT_FALSE(h.errors.empty());
  EXPECT_EQ(h.errors[0], R"(R "Foreign allocator of class 'F' did not create an instance.")");
}

// Returns failure without aborting the fiber, so the VM reports its own generic error.
bool silentFailure(WrenVM*) { return false; }

TEST(WrenForeign, DollarCallbackFailingWithoutAbort) {
  Harness h;
  h.config.dollarOperatorFn = silentFailure;
  EXPECT_EQ(h.run("$\"x\""), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.errors, (std::vector<std::string>{R"(R "Dollar operator failed.")", "T main:1"}));
}

WrenInterpretResult reentryResult;
// Calls back into the VM from inside a foreign method and keeps the result for the test to check.
void reenter(WrenVM* vm) { reentryResult = wrenInterpret(vm, "main", "P(1)"); }
WrenForeignMethodFn bindReenter(WrenVM*, const char*, const char*, bool, const char*) { return reenter; }

TEST(WrenForeign, NoReentryFromForeignMethod) {
  Harness h;
  h.config.bindForeignMethodFn = bindReenter;
  // The outer script still succeeds and prints 2; the inner P(1) never runs and only its error is
  // reported.
  EXPECT_EQ(h.run("class R {\nforeign static go()\n}\nR.go()\nP(2)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(reentryResult, WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.out, "2\n");
  EXPECT_EQ(h.errors, (std::vector<std::string>{R"(R "VM is already running.")"}));
}

// The host steps of the `$` lookup: find modules without loading, build an instance of a script
// class around a foreign object, call a getter through a handle.
TEST(WrenApi, HostBuildsInstancesWithoutConstructors) {
  Harness h;
  h.bindBox = true;
  // Base has no constructor: init_ sets field _e and the getter e reads it.
  h.modules["ui"] = "class Base {\ninit_(v) { _e = v }\ne { _e }\n}";
  ASSERT_EQ(h.run(std::string(kBox) + "import \"ui\" for Base\nvar AnyBox = Box.new(3)"), WREN_RESULT_SUCCESS);
  // Finding a module never loads it: "widgets" is unknown and the loader was not asked for it.
  EXPECT_EQ(wrenFindModule(h.vm, "widgets"), nullptr);
  EXPECT_EQ(h.loads.count("widgets"), 0u);
  WrenModuleRef* ui = wrenFindModule(h.vm, "ui");
  ASSERT_NE(ui, nullptr);
  wrenEnsureSlots(h.vm, 3);
  EXPECT_EQ(wrenGetSlotCount(h.vm), 3);
  EXPECT_TRUE(wrenGetModuleVariable(h.vm, ui, "Base", 1));
  // A missing variable returns false and leaves the target slot null.
  EXPECT_FALSE(wrenGetModuleVariable(h.vm, ui, "Nope", 2));
  EXPECT_EQ(wrenGetSlotType(h.vm, 2), WREN_TYPE_NULL);
  // Slot 0 gets a new Base instance without running any constructor.
  EXPECT_TRUE(wrenSetSlotNewInstance(h.vm, 0, 1));
  wrenSetSlotString(h.vm, 2, "E");
  EXPECT_TRUE(wrenSetInstanceField(h.vm, 0, 0, 2));
  // Base has one field (_e), so index 0 can be set and index 1 is out of range.
  EXPECT_FALSE(wrenSetInstanceField(h.vm, 0, 1, 2));
  EXPECT_TRUE(wrenGetInstanceField(h.vm, 0, 0, 2));
  EXPECT_STREQ(wrenGetSlotString(h.vm, 2), "E");
  WrenHandle* e = wrenMakeCallHandle(h.vm, "e");
  // The receiver is in slot 0, so the getter e runs on the new instance and its result replaces
  // slot 0.
  EXPECT_EQ(wrenCall(h.vm, e), WREN_RESULT_SUCCESS);
  EXPECT_STREQ(wrenGetSlotString(h.vm, 0), "E");

  wrenEnsureSlots(h.vm, 3);
  wrenGetVariable(h.vm, "main", "Box", 1);
  EXPECT_FALSE(wrenSetSlotNewInstance(h.vm, 0, 1));  // foreign classes need their allocator
  wrenGetVariable(h.vm, "main", "String", 1);
  EXPECT_FALSE(wrenSetSlotNewInstance(h.vm, 0, 1));  // so do core classes
  wrenGetVariable(h.vm, "main", "AnyBox", 0);
  wrenGetVariable(h.vm, "main", "Base", 1);
  // Returns the foreign data only when slot 0 is an instance of the class in slot 1: AnyBox is not
  // a Base, but it is a Box holding 3.0.
  EXPECT_EQ(wrenGetSlotForeignOf(h.vm, 0, 1), nullptr);
  wrenGetVariable(h.vm, "main", "Box", 1);
  ASSERT_NE(wrenGetSlotForeignOf(h.vm, 0, 1), nullptr);
  EXPECT_EQ(*static_cast<double*>(wrenGetSlotForeignOf(h.vm, 0, 1)), 3.0);

  // Raw references move objects between slots without handles.
  WrenObjRef box = wrenGetSlotRef(h.vm, 1);
  ASSERT_NE(box, nullptr);
  wrenSetSlotDouble(h.vm, 2, 1);
  // A number slot has no object reference.
  EXPECT_EQ(wrenGetSlotRef(h.vm, 2), nullptr);
  wrenSetSlotRef(h.vm, 2, box);
  // `box` came from slot 1, which held the Box class object, so slot 2 now holds that class and
  // reads as WREN_TYPE_UNKNOWN.
  EXPECT_EQ(wrenGetSlotType(h.vm, 2), WREN_TYPE_UNKNOWN);

  // A foreign object made by the host, without a constructor.
  void* data = wrenSetSlotNewForeign(h.vm, 2, 1, 8);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(wrenGetSlotType(h.vm, 2), WREN_TYPE_FOREIGN);
  EXPECT_EQ(wrenGetSlotForeign(h.vm, 2), data);
  wrenGetVariable(h.vm, "main", "Base", 1);
  // Base is not foreign: the call fails and slot 2 becomes null.
  EXPECT_EQ(wrenSetSlotNewForeign(h.vm, 2, 1, 8), nullptr);
  EXPECT_EQ(wrenGetSlotType(h.vm, 2), WREN_TYPE_NULL);
  wrenReleaseHandle(h.vm, e);
}

TEST(WrenApi, CallHandles) {
  Harness h;
  ASSERT_EQ(h.run("class Calc {\nstatic add(a, b) { a + b }\n}"), WREN_RESULT_SUCCESS);
  wrenEnsureSlots(h.vm, 3);
  wrenGetVariable(h.vm, "main", "Calc", 0);
  // The receiver goes in slot 0 and the arguments in slots 1 and 2; the result, 2 + 3 = 5, comes
  // back in slot 0.
  wrenSetSlotDouble(h.vm, 1, 2);
  wrenSetSlotDouble(h.vm, 2, 3);
  WrenHandle* add = wrenMakeCallHandle(h.vm, "add(_,_)");
  EXPECT_EQ(wrenCall(h.vm, add), WREN_RESULT_SUCCESS);
  EXPECT_EQ(wrenGetSlotDouble(h.vm, 0), 5.0);
  WrenHandle* nope = wrenMakeCallHandle(h.vm, "nope()");
  wrenEnsureSlots(h.vm, 1);
  wrenGetVariable(h.vm, "main", "Calc", 0);
  // The receiver is the class itself, so the error names its metaclass.
  EXPECT_EQ(wrenCall(h.vm, nope), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.errors, (std::vector<std::string>{R"(R "Calc metaclass does not implement 'nope()'.")"}));
  // Script-level errors inside a called method unwind its frames too.
  ASSERT_EQ(h.run("class Bad {\nstatic go() { null.x }\n}"), WREN_RESULT_SUCCESS);
  h.errors.clear();
  WrenHandle* go = wrenMakeCallHandle(h.vm, "go()");
  wrenEnsureSlots(h.vm, 1);
  wrenGetVariable(h.vm, "main", "Bad", 0);
  EXPECT_EQ(wrenCall(h.vm, go), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.errors, (std::vector<std::string>{R"(R "Null does not implement 'x'.")", "T main:2"}));
  wrenReleaseHandle(h.vm, add);
  wrenReleaseHandle(h.vm, nope);
  wrenReleaseHandle(h.vm, go);
}

TEST(WrenApi, SlotsOutsideCalls) {
  Harness h;
  // start creates the VM without running a script, so these slot calls happen outside any call.
  h.start();
  WrenVM* vm = h.vm;
  wrenEnsureSlots(vm, 4);
  EXPECT_EQ(wrenGetSlotCount(vm), 4);
  wrenEnsureSlots(vm, 2);  // never shrinks
  EXPECT_EQ(wrenGetSlotCount(vm), 4);
  EXPECT_EQ(wrenGetSlotType(vm, 3), WREN_TYPE_NULL);
  wrenSetSlotBool(vm, 0, true);
  EXPECT_TRUE(wrenGetSlotBool(vm, 0));
  // The length is passed, so the embedded zero byte is kept and all 3 bytes come back.
  wrenSetSlotBytes(vm, 1, "a\0b", 3);
  int length = 0;
  const char* bytes = wrenGetSlotBytes(vm, 1, &length);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(memcmp(bytes, "a\0b", 3), 0);
  // Wrong types and slots out of range read as empty values.
  EXPECT_EQ(wrenGetSlotDouble(vm, 1), 0.0);
  EXPECT_STREQ(wrenGetSlotString(vm, 0), "");
  EXPECT_EQ(wrenGetSlotForeign(vm, 1), nullptr);
  EXPECT_FALSE(wrenGetSlotBool(vm, 99));
  wrenSetSlotDouble(vm, 99, 1);  // ignored
  wrenSetSlotNewList(vm, 2);
  wrenSetSlotDouble(vm, 3, 7);
  // Index 0 inserts the 7 from slot 3; index -1 appends the bytes from slot 1, giving two elements
  // with 7 first.
  wrenInsertInList(vm, 2, 0, 3);
  wrenInsertInList(vm, 2, -1, 1);
  EXPECT_EQ(wrenGetListCount(vm, 2), 2);
  wrenGetListElement(vm, 2, 0, 0);
  EXPECT_EQ(wrenGetSlotDouble(vm, 0), 7.0);
  // An unknown module leaves the slot null instead of failing.
  wrenGetVariable(vm, "nowhere", "X", 0);
  EXPECT_EQ(wrenGetSlotType(vm, 0), WREN_TYPE_NULL);
  EXPECT_FALSE(wrenHasModule(vm, "nowhere"));
  EXPECT_FALSE(wrenHasVariable(vm, "nowhere", "X"));
  wrenAbortFiber(vm, 0);  // outside a call: nothing happens
  // After the ignored abort the VM still runs scripts normally.
  EXPECT_EQ(h.run("P(1)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "1\n");
  int userValue = 0;
  wrenSetUserData(vm, &userValue);
  EXPECT_EQ(wrenGetUserData(vm), &userValue);
  // Puts &h back as user data, replacing the local that goes out of scope when the test ends.
  wrenSetUserData(vm, &h);
}

// An allocator that counts live blocks, to prove that wrenFreeVM returns every one of them.
long liveBlocks = 0;

// A size of zero frees the block and counts one down when it was non-null. A null block with a
// size counts one up, and resizing an existing block leaves the count unchanged.
void* countingRealloc(void* memory, size_t newSize, void*) {
  if (newSize == 0) {
    if (memory) liveBlocks--;
    free(memory);
    return nullptr;
  }
  if (!memory) liveBlocks++;
  return realloc(memory, newSize);
}

// The Harness lives in the inner scope, so its VM is freed before the count is checked.
TEST(WrenGc, FreeVmReturnsEveryBlock) {
  liveBlocks = 0;
  {
    Harness h;
    h.bindBox = true;
    h.config.reallocateFn = countingRealloc;
    h.modules["m"] = "var X = [1, 2]\nclass K {\nstatic s { __s }\nstatic s=(v) { __s = v }\n}";
    EXPECT_EQ(h.run(std::string(kBox) + "import \"m\" for X, K\nK.s = \"kept\"\nvar b = Box.new(1)\nP(X)"),
              WREN_RESULT_SUCCESS);
    wrenEnsureSlots(h.vm, 1);
    wrenSetSlotString(h.vm, 0, "held");
    wrenGetSlotHandle(h.vm, 0);  // never released: wrenFreeVM frees it
    // This call handle is never released either, so freeing the VM must account for it too.
    wrenMakeCallHandle(h.vm, "s");
    EXPECT_GT(liveBlocks, 0);
  }
  EXPECT_EQ(liveBlocks, 0);
}

TEST(WrenGc, StringLoopInSmallHeap) {
  Harness h;
  h.config.initialHeapSize = 65536;
  h.config.minHeapSize = 16384;
  h.config.heapGrowthPercent = 50;
  h.start();
  // A second VM with the same heap settings, collected once, gives the baseline heap size.
  Harness fresh;
  fresh.config = h.config;
  fresh.start();
  wrenCollectGarbage(fresh.vm);
  size_t freshBytes = wrenGetHeapBytes(fresh.vm);
  // 200000 strings with kScale 1, 1000 under GC stress.
  const int n = 200000 / kScale;
  std::string script =
      "var i = 0\nwhile (i < " + std::to_string(n) + ") {\nvar s = \"x\" + i.toString\ni = i + 1\n}\nP(\"done\")";
  EXPECT_EQ(h.run(script), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "done\n");
  wrenCollectGarbage(h.vm);
  // After the loop and a collection, the heap may exceed the fresh VM's by at most 64 KiB.
  EXPECT_LE(wrenGetHeapBytes(h.vm), freshBytes + 64 * 1024);
}

TEST(WrenGc, RootsSurviveCollections) {
  Harness h;
  ASSERT_EQ(h.run("var Keep = [1, 2]\nclass H {\nstatic set(v) { __v = v }\nstatic v { __v }\n}\nH.set(\"kept\")"),
            WREN_RESULT_SUCCESS);
  wrenCollectGarbage(h.vm);
  wrenEnsureSlots(h.vm, 1);
  wrenSetSlotString(h.vm, 0, "held by a handle");
  WrenHandle* handle = wrenGetSlotHandle(h.vm, 0);
  // Clearing the slot leaves the handle as the string's only root.
  wrenSetSlotNull(h.vm, 0);
  EXPECT_EQ(
      h.run("var Garbage = 0\nwhile (Garbage < 1000) {\nGarbage = Garbage + 1\nvar t = \"t\" + Garbage.toString\n}"),
      WREN_RESULT_SUCCESS);
  wrenCollectGarbage(h.vm);
  wrenEnsureSlots(h.vm, 1);
  wrenSetSlotHandle(h.vm, 0, handle);
  EXPECT_STREQ(wrenGetSlotString(h.vm, 0), "held by a handle");
  wrenReleaseHandle(h.vm, handle);
  EXPECT_EQ(h.run("P(Keep)\nP(H.v)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "[1, 2]\nkept\n");
}

// The three unnamed boxes are unreachable and finalized on the first collection, the second
// collection finalizes nothing more, and freeing the VM finalizes Kept, making 4.
TEST(WrenGc, FinalizersRunOnceForUnreachableObjects) {
  Harness::finalized = 0;
  Harness h;
  h.bindBox = true;
  ASSERT_EQ(h.run(std::string(kBox) + "Box.new(1)\nBox.new(2)\nBox.new(3)\nvar Kept = Box.new(4)"),
            WREN_RESULT_SUCCESS);
  wrenCollectGarbage(h.vm);
  EXPECT_EQ(Harness::finalized, 3);
  wrenCollectGarbage(h.vm);
  EXPECT_EQ(Harness::finalized, 3);
  h.freeVM();
  EXPECT_EQ(Harness::finalized, 4);
}

// The layout stub runs at every layout: its code and every object it makes must be collectable.
TEST(WrenGc, RepeatedStubKeepsHeapBounded) {
  Harness h;
  h.config.initialHeapSize = 10485760;
  h.config.minHeapSize = 1048576;
  h.config.heapGrowthPercent = 50;
  h.modules["plugin"] =
      "class Plugin {\nstatic go() {\nvar i = 0\nwhile (i < 500) {\nObj.new(i)\ni = i + 1\n}\n}\n}\n"
      "class Obj {\nconstruct new(v) { _v = \"v\" + v.toString }\n}";
  // Each run imports the plugin module inside a block and calls go, which makes 500 Obj instances
  // with new strings.
  const char* stub = "{\n \nimport \"plugin\" for Plugin\n Plugin.go()\n}\n";
  const int runs = 10000 / kScale;
  // With kScale 1 that is 10000 runs measured every 1000; under GC stress 50 runs every 5. Either
  // way there are exactly 10 measures.
  const int every = runs / 10;
  std::vector<size_t> measures;
  size_t peak = 0;
  for (int i = 1; i <= runs; i++) {
    ASSERT_EQ(h.run(stub, ""), WREN_RESULT_SUCCESS);
    peak = std::max(peak, wrenGetHeapBytes(h.vm));
    if (i % every == 0) {
      wrenCollectGarbage(h.vm);
      measures.push_back(wrenGetHeapBytes(h.vm));
    }
  }
  ASSERT_EQ(measures.size(), 10u);
  // After collection the heap may grow by at most 64 KiB from the first measure to the last, and
  // the peak stays under 11 MiB against a 10 MiB initial heap.
  EXPECT_LE(measures[9], measures[0] + 64 * 1024);
  EXPECT_LE(peak, size_t(11) * 1024 * 1024);
  EXPECT_TRUE(h.errors.empty());
}

}  // namespace

namespace {

// Shared by the loader and its completion callback; the test clears it first.
std::vector<std::string> completions;
const char* kLoaded = "var Z = 1";

// Records the module name, whether the load returned text, and whether the userData given by the
// loader came back unchanged.
void onComplete(WrenVM*, const char* name, WrenLoadModuleResult result) {
  completions.push_back(std::string(name) + (result.source ? ":text" : ":none") +
                        (result.userData == &completions ? ":data" : ""));
}

// Every result carries onComplete and &completions as userData. Only "z" gets valid source,
// "broken" gets text that fails to compile, and any other name gets no source.
WrenLoadModuleResult loadWithCompletion(WrenVM*, const char* name) {
  WrenLoadModuleResult result = {nullptr, onComplete, &completions};
  if (strcmp(name, "z") == 0) result.source = kLoaded;
  if (strcmp(name, "broken") == 0) result.source = "var = 1";
  return result;
}

TEST(WrenApi, LoadCompletionRunsOnceTheTextIsNoLongerNeeded) {
  completions.clear();
  Harness h;
  h.config.loadModuleFn = loadWithCompletion;
  EXPECT_EQ(h.run("import \"z\" for Z\nP(Z)"), WREN_RESULT_SUCCESS);
  // The module's compile error surfaces as a runtime error of the importing script.
  EXPECT_EQ(h.run("import \"broken\""), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.run("import \"absent\""), WREN_RESULT_RUNTIME_ERROR);
  // The completion runs for all three, including "absent", which had no text.
  EXPECT_EQ(completions, (std::vector<std::string>{"z:text:data", "broken:text:data", "absent:none:data"}));
  EXPECT_EQ(h.out, "1\n");
}

TEST(WrenApi, NoCallbacksConfigured) {
  WrenVM* vm = wrenNewVM(nullptr);
  // With no callbacks, printing is dropped and `$` still succeeds.
  EXPECT_EQ(wrenInterpret(vm, "main", "System.print(\"dropped\")\nSystem.print($\"x\")"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(wrenInterpret(vm, "main", "var a = 1;"), WREN_RESULT_COMPILE_ERROR);  // semicolons off
  EXPECT_EQ(wrenInterpret(vm, "main", "import \"m\""), WREN_RESULT_RUNTIME_ERROR);
  // Without binders the foreign class and its method cannot be bound, which is a runtime error.
  EXPECT_EQ(wrenInterpret(vm, "main", "foreign class F {\nforeign f()\n}"), WREN_RESULT_RUNTIME_ERROR);
  wrenFreeVM(vm);
}

}  // namespace
