#pragma once
// Test harness around one VM: collects printed text and error-callback lines, serves modules
// by name, and offers the `$` callback "Bang" and the "Box" foreign class used by the tables.
#include <map>
#include <string>
#include <vector>

#include "wren/wren.h"

namespace wrentest {

// Error-callback lines as the tables write them: C mod:line "msg", R "msg", T mod:line.
struct Harness {
  WrenVM* vm = nullptr;
  std::string out;
  std::vector<std::string> errors;
  std::vector<std::string> writes;  // each writeFn text separately
  std::map<std::string, std::string> modules;
  std::map<std::string, int> loads;
  std::string loadedText;              // the last module text served (borrowed by the VM during the import)
  std::vector<std::string> bindCalls;  // "module,Class,static,signature"
  bool bindBox = false;                // bind the Box class and T.types
  bool bindDummyForE = false;          // any method of class E binds to a no-op
  static int finalized;
  static int typesCount;
  static std::vector<int> types;

  // Settings for the next VM; the defaults are the bridge's.
  WrenConfiguration config;

  Harness();
  ~Harness();
  void start();  // (re)creates the VM with `config`
  void freeVM();
  WrenInterpretResult run(const std::string& script, const char* module = "main");
};

// Replaces the tables' shorthand `P(` with `System.print(`.
std::string expandP(const std::string& script);

}  // namespace wrentest
