/*
 * Runs one script in a Wren VM whose write and error callbacks append to a shared string, then
 * prints it; nothing is asserted, so the test passes unless the run crashes.
 */
#include <gtest/gtest.h>
#include <string>
#include "wren/wren.h"
static std::string out;
static void w(WrenVM*, const char* t) { out += t; }
static void e(WrenVM*, WrenErrorType k, const char* m, int l, const char* msg) { out += std::to_string(k) + " " + m + ":" + std::to_string(l) + " " + msg + "\n"; }
TEST(WrenSmoke, Basic) {
  WrenConfiguration c; wrenInitConfiguration(&c); c.writeFn = w; c.errorFn = e;
  WrenVM* vm = wrenNewVM(&c);
  out.clear();
  wrenInterpret(vm, "main", "System.print(1 + 2)\nSystem.print([1, \"a\", null])\nclass A {\n construct new() {}\n f { 3 }\n}\nSystem.print(A.new().f)\nnull.x\n");
  printf("%s", out.c_str());
  wrenFreeVM(vm);
}
