// Hostile script text: every malformed input must end in a compile error (never a crash, a hang
// or unbounded recursion), and the VM must stay usable afterwards.
#include <gtest/gtest.h>

#include <random>

#include "harness.h"
#include "support/fuzz.h"

namespace {

using wrentest::Harness;

#ifdef WREN_TEST_GC_STRESS
// Iteration count per build: fewest under GC stress, more under ASan, and the full count
// otherwise.
constexpr uint64_t kFuzzIterations = 200;
#elif defined(ZB_ASAN)
constexpr uint64_t kFuzzIterations = 1500;
#else
constexpr uint64_t kFuzzIterations = 10000;
#endif

// Concatenates n copies of s; reserve avoids regrowth for the 100000-copy rows.
std::string repeat(const std::string& s, int n) {
  std::string r;
  r.reserve(s.size() * size_t(n));
  for (int i = 0; i < n; i++) r += s;
  return r;
}

TEST(WrenMalformed, CompileErrorsNeverCrash) {
  struct Row {
    const char* name;
    std::string script;
    const char* firstError;  // "" when only the kind is checked
  };
  // The fixed seed makes the random megabyte the same on every run. Bytes are 1 to 255 because a
  // zero byte would end the text early, as the nul-inside row shows.
  std::mt19937 rng(1234);
  std::string randomBytes(1 << 20, '\0');
  for (char& c : randomBytes) c = char(1 + rng() % 255);
  // The deep-nesting rows go far beyond the nesting limit, so they must end in an error instead of
  // recursing 100000 levels.
  const std::vector<Row> rows = {
      {"random megabyte", randomBytes, ""},
      {"deep parentheses", repeat("(", 100000) + "1" + repeat(")", 100000),
       R"(C main:1 "Error at '(': Code is nested too deeply.")"},
      {"deep unary", "var a = " + repeat("-", 100000) + "1", R"(C main:1 "Error at '-': Code is nested too deeply.")"},
      {"deep lists", "var a = " + repeat("[", 50000), R"(C main:1 "Error at '[': Code is nested too deeply.")"},
      {"deep blocks", repeat("{\n", 50000), ""},
      {"deep ifs", repeat("if (true) ", 50000) + "1", ""},
      {"deep conditionals", "var a = " + repeat("true ? 1 : ", 50000) + "2", ""},
      {"unterminated string at end", "var a = \"abc\\", R"(C main:1 "Error: Unterminated string.")"},
      {"huge integer", "var a = " + std::string(400, '9'), R"(C main:1 "Error: Number literal is too large.")"},
      {"huge hex", "var a = 0x" + std::string(40, 'f'), R"(C main:1 "Error: Number literal is too large.")"},
      {"exponent without digits", "var a = 1e+", R"(C main:1 "Error: Unterminated scientific notation.")"},
      {"too many constants", "var a = 0" + repeat(" + 1", 70000),
       R"(C main:1 "Error at '1': A function may only contain 65536 unique constants.")"},
      {"long method name", "1." + std::string(300, 'a'), ""},
      {"stray bytes", "var a = 1\n\xff\xfe", R"(C main:2 "Error: Invalid byte 0xff.")"},
      {"nul inside", std::string("var a = 1\0@@@", 13), ""},
      {"lone brace", "}", R"(C main:1 "Error at '}': Expected expression.")"},
      {"class without brace", "class A", R"(C main:1 "Error at end of file: Expect '{' after class declaration.")"},
      {"class unclosed", "class A {\nf() {}\n", R"(C main:3 "Error at end of file: Expect '}' after class body.")"},
      {"method unclosed", "class A {\nf() {\n", ""},
      {"attribute", "#!key\nclass A {}", R"(C main:1 "Error: Attributes are not supported.")"},
      {"raw string", "var a = \"\"\"raw\"\"\"", R"(C main:1 "Error: Raw strings are not supported.")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    WrenInterpretResult result = h.run(row.script);
    // Two rows are not compile errors: the nul row compiles only "var a = 1", and the long name
    // only has to fail in some way.
    if (std::string(row.name) == "nul inside") {
      EXPECT_EQ(result, WREN_RESULT_SUCCESS);  // the text ends at the first zero byte
      continue;
    }
    if (std::string(row.name) == "long method name") {
      EXPECT_NE(result, WREN_RESULT_SUCCESS);
      continue;
    }
    EXPECT_EQ(result, WREN_RESULT_COMPILE_ERROR);
    // Each malformed row must report exactly one error line.
    ASSERT_EQ(h.errors.size(), 1u);
    if (row.firstError[0]) {
      EXPECT_EQ(h.errors[0], row.firstError);
    }
    // The VM stays usable.
    h.out.clear();
    // Runs on the same VM, which must still compile and print after the failure.
    EXPECT_EQ(h.run("P(\"ok\")"), WREN_RESULT_SUCCESS);
    EXPECT_EQ(h.out, "ok\n");
  }
}

// Just inside the limits: 150 parentheses, 150 unary minuses (an even count, so a is 1), and 61
// nested blocks (the outer one plus 60) closed by 61 braces.
TEST(WrenMalformed, NestingWithinTheLimitCompiles) {
  Harness h;
  EXPECT_EQ(h.run("P(" + repeat("(", 150) + "1" + repeat(")", 150) + ")"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.run("var a = " + repeat("-", 150) + "1\nP(a)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.run("{\n" + repeat("{\n", 60) + "P(2)\n" + repeat("}\n", 61)), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "1\n1\n2\n");
}

// 300 locals in one block print 0 + 299 = 299; 3000 module variables print the last one, 2999.
TEST(WrenMalformed, ManyLocalsAndVariables) {
  Harness h;
  std::string block = "{\n";
  for (int i = 0; i < 300; i++) block += "var v" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  block += "P(v0 + v299)\n}";
  EXPECT_EQ(h.run(block), WREN_RESULT_SUCCESS);
  std::string module;
  for (int i = 0; i < 3000; i++) module += "var M" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  module += "P(M2999)";
  EXPECT_EQ(h.run(module), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "299\n2999\n");
}

TEST(WrenMalformed, MethodNameTableLimit) {
#ifdef WREN_TEST_GC_STRESS
  GTEST_SKIP() << "70,000 full collections over a growing name table";
#endif
  Harness h;
  // 70,000 distinct getter names in one script: the 65,537th cannot be encoded in a call.
  std::string script = "var a = 1";
  // Each line adds a getter call with a new name, so the name table grows by one per line.
  for (int i = 0; i < 70000; i++) script += "\na.m" + std::to_string(i);
  EXPECT_EQ(h.run(script), WREN_RESULT_COMPILE_ERROR);
  ASSERT_EQ(h.errors.size(), 1u);
  EXPECT_NE(h.errors[0].find("Too many distinct method names in this VM."), std::string::npos);
}

// Scripts without loops always terminate (no closures, bounded call depth), so they run in full;
// the others are only compiled, behind a module-level return.
int fuzzScript(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  // A plain substring test, so words such as foreign also count as a possible loop; those inputs
  // are only compiled.
  bool mayLoop = text.find("while") != std::string::npos || text.find("for") != std::string::npos;
  if (mayLoop) text = "return\n" + text;
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  // The parity of the input length picks the semicolon mode, so both modes see generated text.
  config.optionalSemicolons = (size & 1) != 0;
#ifdef WREN_TEST_GC_STRESS
  config.gcStress = true;
#endif
  // Each input gets a fresh VM; the interpret results are not checked.
  WrenVM* vm = wrenNewVM(&config);
  wrenInterpret(vm, "fuzz", text.c_str());
  // A valid script runs on the same VM after the arbitrary input.
  wrenInterpret(vm, "fuzz", "var After_ = 1");
  wrenFreeVM(vm);
  return 0;
}

TEST(WrenMalformed, FuzzScriptText) {
  // Starting inputs covering classes, operators, lists, control flow, imports, foreign methods, $,
  // string escapes, nested comments, recursion and number formats.
  const char* seeds[] = {
      "class A {\nconstruct new(x) { _x = x }\nx { _x }\n+(o) { A.new(_x + o.x) }\nstatic s { __s }\n}\n"
      "var a = A.new(1) + A.new(2)\nSystem.print(a.x)\n",
      "var l = [1, \"a\", null, true]\nSystem.print(l)\nSystem.print(l[1] + \"b\")\n",
      "if (1 < 2 && !false || null) System.print(\"x\") else System.print(\"y\")\n",
      "var i = 0\nwhile (i < 3) {\ni = i + 1\nif (i == 2) continue\n}\nfor (x in [1, 2]) System.print(x)\n",
      "import \"m\" for X\nclass B is A {\nforeign f()\n}\n$\"id\"\n",
      "var s = \"esc \\\" \\\\ \\n \\x41 \\u0042 \\%\"\nSystem.print(s.count)\n/* block /* nested */ */ // line\n",
      "class C {\nstatic f(n) { n > 0 ? f(n - 1) : \"done\" }\n}\nSystem.print(C.f(10))\n",
      "var x = 1.5e3 + 0x1F - -2.round\nSystem.print(x is Num)\n",
  };
  std::vector<std::vector<uint8_t>> pool;
  for (const char* s : seeds) pool.emplace_back(s, s + strlen(s));
  zbtest::FuzzOptions options;
  options.iterations = kFuzzIterations;
  options.maxSize = 4096;
  // The expected count is kFuzzIterations plus the eight seeds, e.g. 10008 in the default build.
  EXPECT_EQ(zbtest::runFuzz(fuzzScript, pool, options), kFuzzIterations + pool.size());
}

}  // namespace
