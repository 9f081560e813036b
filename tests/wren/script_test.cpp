// Script tables: each row runs one script in a fresh VM with the bridge's settings and compares
// the printed text and the error-callback lines (C mod:line "msg", R "msg", T mod:line).
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using wrentest::Harness;

// One table row, filled positionally by aggregate initialization, so a row that sets semicolons or
// dollar must also spell out every field before it, as C1 does with {}, {}, true, false and D2
// with {}, false.
struct ScriptCase {
  // Label added to the failure trace; it has no effect on the run.
  const char* id;
  std::string script;
  // The whole expected output, every printed text concatenated in order, compared as one string.
  std::string out;
  // Expected error-callback lines in the order reported; a runtime error is followed by one T line
  // per stack frame, innermost first (J2). The kinds of these lines also fix the expected result
  // code.
  std::vector<std::string> errors;
  // Modules keyed by import name with their source text; the map is copied over the harness's own
  // map before the run.
  std::map<std::string, std::string> modules = {};
  // Copied into the configuration's optionalSemicolons; with false, D2 expects ';' to be rejected
  // by the lexer as an invalid character.
  bool semicolons = true;
  // With false, the configuration's dollarOperatorFn is cleared before the run; C1 expects $ on a
  // string then to yield null.
  bool dollar = true;
};

// Derives the result wrenInterpret should return from a row's error lines. Two separate passes
// give compile errors precedence: any C line means a compile error wherever it sits in the list;
// otherwise any R line means a runtime error; T lines alone, or no lines, mean success. Example:
// {R "boom", T main:2} gives WREN_RESULT_RUNTIME_ERROR.
WrenInterpretResult expectedResult(const std::vector<std::string>& errors) {
  for (const std::string& e : errors) {
    if (e[0] == 'C') return WREN_RESULT_COMPILE_ERROR;
  }
  for (const std::string& e : errors) {
    if (e[0] == 'R') return WREN_RESULT_RUNTIME_ERROR;
  }
  return WREN_RESULT_SUCCESS;
}

// Each row gets its own Harness, so module variables, loaded modules and captured output never
// pass from one row to the next; within one Harness they do persist, as
// ModuleVariablesPersistAcrossInterprets shows. EXPECT_ rather than ASSERT_ keeps checking later
// rows after a failure.
void runTable(const std::vector<ScriptCase>& cases) {
  for (const ScriptCase& c : cases) {
    // Every failure inside this iteration carries the row id and the full script, which is how a
    // failing row in a long table is identified.
    SCOPED_TRACE(std::string(c.id) + ": " + c.script);
    Harness h;
    // Replaces the module map wholesale, so each row resolves exactly its own modules.
    h.modules = c.modules;
    h.config.optionalSemicolons = c.semicolons;
    // Only the clearing direction is applied; with dollar true the harness's default dollar
    // setting stays as it is.
    if (!c.dollar) h.config.dollarOperatorFn = nullptr;
    // run gets the script alone; the expected C and T lines name the module main.
    WrenInterpretResult result = h.run(c.script);
    EXPECT_EQ(h.out, c.out);
    EXPECT_EQ(h.errors, c.errors);
    // The expected code comes from the expected error list, not the observed one, so a wrong list
    // and a wrong result code are reported as separate failures.
    EXPECT_EQ(result, expectedResult(c.errors));
  }
}

TEST(WrenScript, LexingAndNumberText) {
  runTable({
      {"A1", "P(1 + 2)\nP(7 / 2)\nP(-0)\nP(0.1 + 0.2)\nP(10 - 0.5 * 3)", "3\n3.5\n-0\n0.3\n8.5\n", {}},
      {"A2",
       "P(1 / 3)\nP(1e14)\nP(1e13)\nP(Num.pi)\nP(1 / 0)\nP(-1 / 0)\nP(0 / 0)\nP(12.5e-1)",
       "0.33333333333333\n1e+14\n10000000000000\n3.1415926535898\ninfinity\n-infinity\nnan\n1.25\n",
       {}},
      {"A3",
       "P(2.5.round)\nP((-2.5).round)\nP(646.5.round)\nP((-0.4).round)\nP((-3.2).floor)\nP((-7).abs)\n"
       "P(4.min(6))\nP(4.max(6))",
       "3\n-3\n647\n-0\n-4\n7\n4\n6\n",
       {}},
      {"A4",
       R"(P("a\"b\\c")
P("x\ty".count)
P("A\x42\u0043")
P("\%")
P("a" + "b" + 1.toString))",
       "a\"b\\c\n3\nABC\n%\nab1\n",
       {}},
      {"A5", "var a = 1 + // c\n2\nP(\na) /* x /* y */ z */\nvar s = \"l1\nl2\"\nP(s)", "3\nl1\nl2\n", {}},
      {"A6a", R"(P("100%"))", "", {R"(C main:1 "Error: Expect '(' after '%'.")"}},
      {"A6b", R"(P("a\m"))", "", {R"(C main:1 "Error: Invalid escape character 'm'.")"}},
      {"A6c", R"(P("abc)", "", {R"(C main:1 "Error: Unterminated string.")"}},
      {"A6d", "var x = 1 @ 2", "", {R"(C main:1 "Error: Invalid character '@'.")"}},
      {"A6e", "/* open", "", {R"(C main:1 "Error: Unterminated block comment.")"}},
      // More of the lexer: other escapes, hex, CRLF, lines counted inside strings and comments.
      {"escapes",
       R"(P("\u00e9".count)
P("a\0b".count)
P("\U0001F600".count)
P(0x1F + 0XA)
P("tab\there".indexOf("\t")))",
       "1\n3\n1\n41\n3\n",
       {}},
      {"crlf", "var a = 1\r\nP(a)\r\n", "1\n", {}},
      {"line count", "/* a\nb */ var s = \"x\ny\"\nnull.q", "", {R"(R "Null does not implement 'q'.")", "T main:4"}},
      {"invalid byte", "var x = \x01", "", {R"(C main:1 "Error: Invalid byte 0x01.")"}},
      {"huge number", "var x = 1e999", "", {R"(C main:1 "Error: Number literal is too large.")"}},
      {"interpolation", R"x(P("a %(1)"))x", "", {R"(C main:1 "Error: String interpolation is not supported.")"}},
      {"bad hex escape", R"(P("\xZ1"))", "", {R"(C main:1 "Error: Invalid byte escape sequence.")"}},
  });
}

// B1 shows unary minus binds looser than a method call: -3.abs negates 3.abs, printing -3; -4 % 3
// keeps the left operand's sign, giving -1. B2 and B3 show only false and null are falsy, so 0 and
// the empty string take the if branch, and && and || return an operand rather than a bool. Later
// rows pin the exact parse errors, including rejected ranges, bitwise operators and map literals.
TEST(WrenScript, Operators) {
  runTable({
      {"B1",
       "P(2 + 3 * 4 - 10 / 5)\nP(-2 * 3 + 1)\nP(-3.abs)\nP(1 < 2 == true)\nP(!true || true)\nP(-4 % 3)\nP(2 * (3 + 4))",
       "12\n-5\n-3\ntrue\ntrue\n-1\n14\n",
       {}},
      {"B2",
       "P(null || \"x\")\nP(1 && 2)\nP(false && 1.foo)\nP(!0)\nP(!null)\nP(1 == \"1\")\nP(\"ab\" == \"a\" + "
       "\"b\")\nP(0 == -0)",
       "x\n2\nfalse\nfalse\ntrue\nfalse\ntrue\ntrue\n",
       {}},
      {"B3",
       "if (0) P(\"zero\")\nif (\"\") P(\"empty\")\nif (null) P(\"n\") else P(\"no\")\nvar n = 5\nif (n < 3) "
       "{\nP(\"small\")\n} else if (n < 10) {\nP(\"medium\")\n} else P(\"large\")",
       "zero\nempty\nno\nmedium\n",
       {}},
      {"conditional",
       "P(true ? 1 : 2)\nP(null ? 1 : false ? 2 : 3)\nvar a = 1\na = a == 1 ?\n\"one\" :\n\"other\"\nP(a)",
       "1\n3\none\n",
       {}},
      {"comparisons",
       "P(1 <= 1)\nP(2 > 3)\nP(3 >= 3)\nP(1 != 2)\nP(1 != \"1\")\nP(\"a\" != \"a\")",
       "true\nfalse\ntrue\ntrue\ntrue\nfalse\n",
       {}},
      {"num methods",
       "P(7.5.floor)\nP(7.2.ceil)\nP((-7.5).truncate)\nP(2.25.fraction)\nP(16.sqrt)\nP(0.sin)\nP(0.cos)\nP(0.tan)\n"
       "P(1.atan(1) * 4 == "
       "Num.pi)\nP((-3).sign)\nP(3.isInteger)\nP(3.5.isInteger)\nP((0/0).isNan)\nP((1/0).isInfinity)\nP(0.00001)",
       "7\n8\n-7\n0.25\n4\n0\n1\n0\ntrue\n-1\ntrue\nfalse\ntrue\ntrue\n1e-05\n",
       {}},
      {"assignment value", "var a = 1\nvar b = a = 5\nP(a + b)", "10\n", {}},
      {"strings",
       "P(\"abc\".contains(\"bc\"))\nP(\"abc\".startsWith(\"ab\"))\nP(\"abc\".endsWith(\"bc\"))\nP(\"abc\".indexOf("
       "\"z\"))\nP(\"abc\"[1])\nP(\"abc\"[-1])",
       "true\ntrue\ntrue\n-1\nb\nc\n",
       {}},
      {"invalid assignment", "var a = 1\n1 + a = 2", "", {R"(C main:2 "Error at '=': Invalid assignment.")"}},
      {"dollar assignment", "var x = 1\n$x = 1", "", {R"(C main:2 "Error at '=': Invalid assignment.")"}},
      {"expected expression", "P(1 + * 2)", "", {R"(C main:1 "Error at '*': Expected expression.")"}},
      {"unclosed call", "P(1, 2", "", {R"(C main:1 "Error at end of file: Expect ')' after arguments.")"}},
      {"unclosed group", "var a = (1", "", {R"(C main:1 "Error at end of file: Expect ')' after expression.")"}},
      {"newline in group", "var a = (\n1)", "", {R"(C main:1 "Error at newline: Expected expression.")"}},
      {"bad method name", "var a = 1.\n2", "", {R"(C main:2 "Error at '2': Expect method name after '.'.")"}},
      {"ranges", "var a = 1..2", "", {R"(C main:1 "Error at '..': Ranges are not supported.")"}},
      {"bitwise", "var a = 1 | 2", "", {R"(C main:1 "Error at '|': Bitwise operators are not supported.")"}},
      {"map literal", "var a = {}", "", {R"(C main:1 "Error at '{': Maps are not supported.")"}},
  });
}

// The expected outputs show the harness's dollar function appending '!' to its string and raising
// boom for "fail". $ binds looser than method calls and subscripts: $"a".count applies $ to the
// number 1, hence the Num error, while $"ab"[0] applies it to "a" and prints a!. It binds tighter
// than +, so $"a" + "b" prints a!b. C3c shows execution stops at the failing line, so after is
// never printed.
TEST(WrenScript, DollarOperator) {
  runTable({
      {"C1", "P($\"logo\")", "null\n", {}, {}, true, false},
      {"C2",
       "P(($\"a\").count)\nP($\"a\" + \"b\")\nvar id = \"k\"\nP($id)\nvar s = $\n\"n\"\nP(s)",
       "2\na!b\nk!\nn!\n",
       {}},
      {"C3a", "P($\"a\".count)", "", {R"(R "Num does not implement '$'.")", "T main:1"}},
      {"C3b", "$null", "", {R"(R "Null does not implement '$'.")", "T main:1"}},
      {"C3c", "P(\"before\")\nP($\"fail\")\nP(\"after\")", "before\n", {R"(R "boom")", "T main:2"}},
      {"binding", "P(-$\"a\".count)\nP($\"a\"[0])", "", {R"(R "Num does not implement '$'.")", "T main:1"}},
      {"subscript binding", "P($(\"a\"[0]))\nP($\"ab\"[0])", "a!\na!\n", {}},
  });
}

// A trailing ';' may end a statement, a block or an import (D1), but it never lets a second
// statement follow on the same line (D3, in block), and it cannot stand alone or appear twice.
TEST(WrenScript, Semicolons) {
  runTable({
      {"D1",
       "var a = 1;\nP(a);\n{\nvar b = 2;\nP(b);\n};\nimport \"m\" for X;\nP(X)",
       "1\n2\n3\n",
       {},
       {{"m", "var X = 3"}}},
      {"D2", "var a = 1;", "", {R"(C main:1 "Error: Invalid character ';'.")"}, {}, false},
      {"D3", "P(1); P(2)", "", {R"(C main:1 "Error at 'System': Expect end of file.")"}},
      {"only semicolon", "P(1)\n;", "", {R"(C main:2 "Error at ';': Expected expression.")"}},
      {"in arguments", "P(1;)", "", {R"(C main:1 "Error at ';': Expect ')' after arguments.")"}},
      {"two semicolons", "P(1);;", "", {R"(C main:1 "Error at ';': Expect end of file.")"}},
      {"in block", "{\nP(1); P(2)\n}", "", {R"(C main:2 "Error at 'System': Expect newline after statement.")"}},
  });
}

// Pinned rules: a getter, a setter and methods of different arity may share one name (E1);
// constructors are not inherited, so B.new() fails when B declares none (E4); a subclass field
// with the same name is a separate slot, so o.b prints null (E5); a setter call and a block body
// without return both give null (E10); inside a method a lowercase bare name calls a method on
// this while a capitalised one reads the module variable (E7), which is why the capitalised-method
// row writes this. explicitly.
TEST(WrenScript, Classes) {
  runTable({
      {"E1",
       "class A {\nconstruct new() {}\nname { \"getter\" }\nname() { \"call\" }\nname=(v) { P(\"set \" + v) }\nname(v) "
       "{ \"one \" + v }\n}\nvar a = A.new()\nP(a.name)\nP(a.name())\na.name = \"x\"\nP(a.name(\"y\"))",
       "getter\ncall\nset x\none y\n",
       {}},
      {"E2",
       "class A {\nstatic s { \"S\" }\n}\nP(A.s)\nA.t",
       "S\n",
       {R"(R "A metaclass does not implement 't'.")", "T main:5"}},
      {"E3",
       "class Pt {\nconstruct new(x, y) {\n_x = x\n_y = y\n}\nconstruct new(p) {\n_x = p.x\n_y = p.y\n}\nx { _x }\ny { "
       "_y }\n}\nvar q = Pt.new(Pt.new(1, 2))\nP(q.x + q.y)",
       "3\n",
       {}},
      {"E4",
       "class A {\nconstruct new() {}\n}\nclass B is A {}\nB.new()",
       "",
       {R"(R "B metaclass does not implement 'new()'.")", "T main:5"}},
      {"E5",
       "class A {\nconstruct new() {}\nsetA(v) { _v = v }\na { _v }\n}\nclass B is A {\nconstruct new() {}\nb { _v "
       "}\n}\nvar o = B.new()\no.setA(1)\nP(o.a)\nP(o.b)",
       "1\nnull\n",
       {}},
      {"E6",
       "class C {\nstatic setup() {\n__n = 0\nbump()\nbump()\n}\nstatic bump() { __n = __n + 1 }\nstatic n { __n "
       "}\nconstruct new() {}\nn { __n }\n}\nC.setup()\nP(C.n)\nP(C.new().n)",
       "2\n2\n",
       {}},
      {"E7",
       "var name = \"module\"\nvar Name = \"Module\"\nclass A {\nconstruct new() {}\nname { \"method\" }\nName { "
       "\"Method\" }\nshow() {\nP(name)\nP(Name)\n}\n}\nA.new().show()",
       "method\nModule\n",
       {}},
      {"E8",
       "class Plugin {\nstatic run() { P(\"run\") }\n}\n{\nvar Plugin = \"shadow\"\nP(Plugin)\n}\nPlugin.run()\nvar a "
       "= \"outer\"\n{\nvar a = \"inner\"\nP(a)\n}\nP(a)",
       "shadow\nrun\ninner\nouter\n",
       {}},
      {"E9",
       "class S {\nconstruct new() {}\nw(x) {\n_w = x\nreturn this\n}\nh(x) {\n_h = x\nreturn this\n}\narea { _w * _h "
       "}\n}\nP(S.new().w(3).h(4).area)",
       "12\n",
       {}},
      {"E10",
       "class T {\nconstruct new() {}\na { 1 }\nb {\n1\n}\nv=(x) {\n_v = x\n}\nv { _v }\n}\nvar t = "
       "T.new()\nP(t.a)\nP(t.b)\nP(t.v = 3)\nP(t.v)",
       "1\nnull\nnull\n3\n",
       {}},
      {"E11",
       "class A {\nconstruct new() {}\nhi { \"A\" }\nwho { hi }\nstatic make() { B.new() }\n}\nclass B is A "
       "{\nconstruct new() {}\nhi { \"B\" }\n}\nP(A.make().who)",
       "B\n",
       {}},
      {"E12",
       "class A {\nconstruct new() {}\n}\nclass Q {\nconstruct new() {}\ntoString { \"Q!\" "
       "}\n}\nP(A.new())\nP(A)\nP(Q.new())\nP(null)\nP(true)\nP([1, \"a\", null])",
       "instance of A\nA\nQ!\nnull\ntrue\n[1, a, null]\n",
       {}},
      {"E13",
       "class V {\nconstruct new(x) { _x = x }\nx { _x }\n+(o) { V.new(_x + o.x) }\n- { V.new(-_x) }\n[i] { _x * i "
       "}\n==(o) { o is V && _x == o.x }\n}\nvar v = V.new(2) + V.new(3)\nP(v.x)\nP((-v).x)\nP(v[10])\nP(v == "
       "V.new(5))",
       "5\n-5\n50\ntrue\n",
       {}},
      {"E14",
       "class A {\nconstruct new() {}\n}\nclass B is A {\nconstruct new() {}\n}\nvar b = B.new()\nP(b is A)\nP(b is "
       "B)\nP(A.new() is B)\nP(1 is Num)\nP(A is Class)",
       "true\ntrue\nfalse\ntrue\ntrue\n",
       {}},
      {"E15a", "class T {\nf() { return 1 }\n}", "", {R"(C main:2 "Error at 'return': Expected expression.")"}},
      {"E15b",
       "class A {\nstatic f() { _x }\n}",
       "",
       {R"(C main:2 "Error at '_x': Cannot use an instance field in a static method.")"}},
      {"E15c", "_x = 1", "", {R"(C main:1 "Error at '_x': Cannot reference a field outside of a class definition.")"}},
      {"E15d",
       "foreign class F {\ng { _x }\n}",
       "",
       {R"(C main:2 "Error at '_x': Cannot define fields in a foreign class.")"}},
      {"E15e",
       "class A {\nconstruct new {}\n}",
       "",
       {R"(C main:2 "Error at 'new': A constructor cannot be a getter.")"}},
      {"E16a",
       "var X = 1\nclass A is X {}",
       "",
       {R"(R "Class 'A' cannot inherit from a non-class object.")", "T main:2"}},
      {"E16b",
       "class S is String {}",
       "",
       {R"(R "Class 'S' cannot inherit from built-in class 'String'.")", "T main:1"}},
      {"E16c",
       "foreign class F {}\nclass G is F {}",
       "",
       {R"(R "Class 'G' cannot inherit from foreign class 'F'.")", "T main:2"}},
      // Further class rules.
      {"setter ctor",
       "class A {\nconstruct x=(v) {}\n}",
       "",
       {R"(C main:2 "Error at 'x': A constructor cannot be a setter.")"}},
      {"ctor return",
       "class A {\nconstruct new() {\nreturn 1\n}\n}",
       "",
       {R"(C main:3 "Error at 'return': A constructor cannot return a value.")"}},
      {"ctor bare return", "class A {\nconstruct new() {\n_a = 1\nreturn\n}\na { _a }\n}\nP(A.new().a)", "1\n", {}},
      {"duplicate method",
       "class A {\nf() {}\nf() {}\n}",
       "",
       {R"(C main:3 "Error at 'f': Class A already defines a method 'f()'.")"}},
      {"duplicate static",
       "class A {\nstatic f {}\nstatic f {}\n}",
       "",
       {R"(C main:3 "Error at 'f': Class A already defines a static method 'f'.")"}},
      {"too many parameters",
       "class A {\nf(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q) {}\n}",
       "",
       {R"(C main:2 "Error at 'q': Methods cannot have more than 16 parameters.")"}},
      {"sixteen arguments",
       "class A {\nstatic f(a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p) { a + p "
       "}\n}\nP(A.f(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16))",
       "17\n",
       {}},
      {"this outside", "P(this)", "", {R"(C main:1 "Error at 'this': Cannot use 'this' outside of a method.")"}},
      {"class in block",
       "{\nclass A {}\n}",
       "",
       {R"(C main:2 "Error at 'class': Classes must be defined at module level.")"}},
      {"no body", "class A {\nf()\n}", "", {R"(C main:2 "Error at newline: Expect '{' to begin method body.")"}},
      {"two members",
       "class A {\nf() {} g() {}\n}",
       "",
       {R"(C main:2 "Error at 'g': Expect newline after definition in class.")"}},
      {"no class name", "class {", "", {R"(C main:1 "Error at '{': Expect class name.")"}},
      {"unclosed parameters",
       "class A {\nf(a, b {}\n}",
       "",
       {R"(C main:2 "Error at '{': Expect ')' after parameters.")"}},
      {"bad parameter", "class A {\nf(a, 1) {}\n}", "", {R"(C main:2 "Error at '1': Expect variable name.")"}},
      {"parameters across lines", "class A {\nstatic f(\na,\nb\n) { a + b }\n}\nP(A.f(\n1,\n2\n))", "3\n", {}},
      {"duplicate parameter",
       "class A {\nf(a, a) {}\n}",
       "",
       {R"(C main:2 "Error at 'a': Variable is already declared in this scope.")"}},
      {"subscript setter",
       "class G {\nconstruct new() { _l = [0, 0] }\n[i]=(v) { _l[i] = v }\n[i] { _l[i] }\n}\nvar g = G.new()\ng[1] = "
       "5\nP(g[1])\nP(g[0])",
       "5\n0\n",
       {}},
      {"bang and dollar methods",
       "class N {\nconstruct new() {}\n! { \"not\" }\n$ { \"dollar\" }\n}\nP(!N.new())\nP($N.new())",
       "not\ndollar\n",
       {}},
      {"static vs instance statics",
       "class A {\nstatic set(v) { __v = v }\nget { __v }\nconstruct new() {}\n}\nclass B is A {\nconstruct new() "
       "{}\nown { __v }\n}\nA.set(4)\nP(B.new().get)\nP(B.new().own)",
       "4\nnull\n",
       {}},
      {"capitalised method",
       "class K {\nconstruct new() {}\nLEDRadiusMin { 7 }\ncall() { this.LEDRadiusMin }\n}\nP(K.new().call())",
       "7\n",
       {}},
      {"metaclass text", "class A {}\nP(A.type)\nP(A.type.type)", "A metaclass\nClass\n", {}},
      {"super",
       "class A {\nconstruct new(x) { _x = x }\nx { _x }\nf(a) { \"A\" + a }\n}\n"
       "class B is A {\nconstruct new(x) {\nsuper(x * 2)\n}\nf(a) { super.f(a) + \"B\" }\nx { super + 1 }\n}\n"
       "var b = B.new(5)\nP(b.x)\nP(b.f(\"-\"))",
       "11\nA-B\n",
       {}},
      {"super outside", "super.f()", "", {R"(C main:1 "Error at 'super': Cannot use 'super' outside of a method.")"}},
      {"super missing",
       "class A {\nconstruct new() {}\ng() { super.g() }\n}\nA.new().g()",
       "",
       {R"(R "Object does not implement 'g()'.")", "T main:3", "T main:5"}},
  });
}

// Capitalised module names may be used before their definition and read null until it runs (F2),
// while a lowercase forward use is a compile error citing the line of first use (F1d). A local
// initializer still sees the outer binding of the same name, so the inner a is 1 + 1 = 2. F3 shows
// assigning a bare name inside a method calls the setter.
TEST(WrenScript, Variables) {
  runTable({
      {"F1a",
       "{\nvar a = 1\nvar a = 2\n}",
       "",
       {R"(C main:3 "Error at 'a': Variable is already declared in this scope.")"}},
      {"F1b", "var a = 1\nvar a = 2", "", {R"(C main:2 "Error at 'a': Module variable is already defined.")"}},
      {"F1c", "P(Nope)", "", {R"(C main:1 "Error at 'Nope': Variable is used but not defined.")"}},
      {"F1d",
       "P(later)\nvar later = 1",
       "",
       {R"(C main:2 "Error at 'later': Variable 'later' referenced before this definition (first use at line 1).")"}},
      {"F1e",
       "var K = 0\nimport \"m\" for K",
       "",
       {R"(C main:2 "Error at 'K': Module variable is already defined.")"},
       {{"m", "var K = 1"}}},
      {"F1f", "if (false) P(\"a\")\nelse P(\"b\")", "", {R"(C main:2 "Error at 'else': Expected expression.")"}},
      {"F2", "P(Later)\nvar Later = 1\nP(Later)", "null\n1\n", {}},
      {"F3",
       "class C {\nconstruct new() {}\nx=(v) { P(\"setter \" + v) }\nrun() {\nx = \"1\"\n}\n}\nC.new().run()",
       "setter 1\n",
       {}},
      {"own initializer", "{\nvar a = 1\n{\nvar a = a + 1\nP(a)\n}\n}", "2\n", {}},
      {"var name", "var = 1", "", {R"(C main:1 "Error at '=': Expect variable name.")"}},
      {"var newline", "var\na = 1", "", {R"(C main:1 "Error at newline: Expect variable name.")"}},
      {"forward use in method", "class A {\nstatic f() { Later }\n}\nvar Later = 3\nP(A.f())", "3\n", {}},
      {"used in method never defined",
       "class A {\nstatic f() { Missing }\n}",
       "",
       {R"(C main:2 "Error at 'Missing': Variable is used but not defined.")"}},
  });
}

// G1 traces as s = 1 + 3 + 4 + 5 = 13 because i == 2 is skipped, and the for loop prints 1 and 2
// before breaking at 3. The break-with-locals row ends with i = 4 because j holds the value from
// before the increment. A block's contents must sit on their own lines: { var a = 1 } on one line
// is rejected.
TEST(WrenScript, ControlFlow) {
  runTable({
      {"G1",
       "var i = 0\nvar s = 0\nwhile (i < 5) {\ni = i + 1\nif (i == 2) continue\ns = s + i\n}\nP(s)\nfor (x in [1, 2, "
       "3, 4]) {\nif (x == 3) break\nP(x)\n}",
       "13\n1\n2\n",
       {}},
      {"G2",
       "class M {\nstatic sign(x) {\nif (x < 0) return -1\nif (x > 0) return 1\nreturn 0\n}\nstatic none() "
       "{\nreturn\n}\n}\nP(M.sign(-4))\nP(M.sign(0))\nP(M.none())",
       "-1\n0\nnull\n",
       {}},
      {"nested loops",
       "for (a in [1, 2]) {\nvar k = a * 10\nfor (b in [1, 2, 3]) {\nif (b == 2) continue\nvar t = k + b\nP(t)\n}\n}",
       "11\n13\n21\n23\n",
       {}},
      {"break in while with locals",
       "var i = 0\nwhile (true) {\nvar j = i\ni = i + 1\nif (j == 3) break\n}\nP(i)",
       "4\n",
       {}},
      {"empty list loop", "for (x in []) P(x)\nP(\"done\")", "done\n", {}},
      {"break outside", "break", "", {R"(C main:1 "Error at 'break': Cannot use 'break' outside of a loop.")"}},
      {"continue outside",
       "continue",
       "",
       {R"(C main:1 "Error at 'continue': Cannot use 'continue' outside of a loop.")"}},
      {"if paren", "if true P(1)", "", {R"(C main:1 "Error at 'true': Expect '(' after 'if'.")"}},
      {"if close", "if (true P(1)", "", {R"(C main:1 "Error at 'System': Expect ')' after if condition.")"}},
      {"while paren", "while (true", "", {R"(C main:1 "Error at end of file: Expect ')' after while condition.")"}},
      {"while open", "while true", "", {R"(C main:1 "Error at 'true': Expect '(' after 'while'.")"}},
      {"for open", "for x in y", "", {R"(C main:1 "Error at 'x': Expect '(' after 'for'.")"}},
      {"for close", "for (x in [1] P(x)", "", {R"(C main:1 "Error at 'System': Expect ')' after loop expression.")"}},
      {"for name", "for (1 in x) P(1)", "", {R"(C main:1 "Error at '1': Expect for loop variable name.")"}},
      {"for in", "for (x of y) P(1)", "", {R"(C main:1 "Error at 'of': Expect 'in' after loop variable.")"}},
      {"unclosed block", "{\nP(1)\n", "", {R"(C main:3 "Error at end of file: Expect '}' at end of block.")"}},
      {"one-line block statement", "{ var a = 1 }", "", {R"(C main:1 "Error at 'var': Expected expression.")"}},
      {"two statements in block",
       "{\nP(1) P(2)\n}",
       "",
       {R"(C main:2 "Error at 'System': Expect newline after statement.")"}},
      {"two statements", "P(1) P(2)", "", {R"(C main:1 "Error at 'System': Expect end of file.")"}},
      {"list literal",
       "var l = [\n1,\n2,\n]\nP(l)\nP(l.count)\nl.add(3)\nl[0] = 9\nP(l)\nP(l[-1])\nP(l.isEmpty)\nP([].isEmpty)",
       "[1, 2]\n2\n[9, 2, 3]\n3\nfalse\ntrue\n",
       {}},
      {"list extras",
       "var l = "
       "List.new()\nl.add(1)\nl.add(2)\nl.add(3)\nP(l.removeAt(-2))\nP(l)\nl.clear()\nP(l.count)\nP(l.type)\nP(List."
       "supertype)",
       "2\n[1, 3]\n0\nList\nObject\n",
       {}},
      {"nested list text", "P([[1, [2]], \"x\", 1.5])", "[[1, [2]], x, 1.5]\n", {}},
  });
}

// H4 shows an imported module runs in full before a missing name is reported; H7 shows an error
// inside an imported module is traced through the module's own line and then the importing line.
// The last row shows an imported variable is bound to its value at import time: Set.go sets c's C
// to 2, but main still prints 1.
TEST(WrenScript, Modules) {
  // Prints ran m when executed, which shows in the expected output whether and when an import ran
  // this module.
  const std::string m = "var X = 1\nclass K {\nstatic v { \"K\" }\n}\nP(\"ran m\")";
  runTable({
      {"H3", "import \"nope\" for A", "", {R"(R "Could not load module 'nope'.")", "T main:1"}},
      {"H4",
       "import \"m\" for Y",
       "ran m\n",
       {R"(R "Could not find a variable named 'Y' in module 'm'.")", "T main:1"},
       {{"m", m}}},
      {"H6",
       "import \"ui\" for Base\nclass W is Base {\nconstruct new() { init_(\"E\") }\nw { e + \"!\" }\n}\nP(W.new().w)",
       "E!\n",
       {},
       {{"ui", "class Base {\ninit_(v) { _e = v }\ne { _e }\n}"}}},
      {"H7",
       "import \"boom\"",
       "",
       {R"(R "Null does not implement 'x'.")", "T boom:1", "T main:1"},
       {{"boom", "null.x"}}},
      {"import in block", "{\nimport \"m\" for X\nP(X)\n}\nP(\"end\")", "ran m\n1\nend\n", {}, {{"m", m}}},
      {"import string", "import 3", "", {R"(C main:1 "Error at '3': Expect a string after 'import'.")"}},
      {"import alias",
       "import \"m\" for X as Y",
       "",
       {R"(C main:1 "Error at 'as': Import aliases are not supported.")"}},
      {"nested imports",
       "import \"a\" for A\nP(A)",
       "b\n12\n",
       {},
       {{"a", "import \"b\" for B\nvar A = B + 2"}, {"b", "P(\"b\")\nvar B = 10"}}},
      {"later assignment not seen",
       "import \"c\" for C, Set\nSet.go()\nP(C)",
       "1\n",
       {},
       {{"c", "var C = 1\nclass Set {\nstatic go() { C = 2 }\n}"}}},
  });
}

// loads, keyed by module name, counts how often the harness's loader was asked for source; the
// second import of m, with no variable list, neither reruns the module (ran m appears once) nor
// loads it again.
TEST(WrenScript, ImportRunsOnceAndLoadsOnce) {
  Harness h;
  h.modules["m"] = "var X = 1\nclass K {\nstatic v { \"K\" }\n}\nP(\"ran m\")";
  EXPECT_EQ(h.run("import \"m\" for X, K\nP(X)\nP(K.v)\nimport \"m\""), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "ran m\n1\nK\n");
  EXPECT_EQ(h.loads["m"], 1);
}

// The same block-wrapped import runs twice under one module name: the plugin is loaded and
// executed once and its class is reached both times. Because the import sits inside a block,
// Plugin is bound as a local and never becomes a variable of the running module.
TEST(WrenScript, StubRunsTwiceInEmptyModule) {
  Harness h;
  h.modules["plugin"] = "class Plugin {\nstatic go() { P(\"go\") }\n}";
  const char* stub = "{\n \nimport \"plugin\" for Plugin\n Plugin.go()\n}\n";
  EXPECT_EQ(h.run(stub, ""), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.run(stub, ""), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "go\ngo\n");
  EXPECT_EQ(h.loads["plugin"], 1);
  // wrenHasVariable looks at module-level variables only, so the block-local binding is not found.
  EXPECT_FALSE(wrenHasVariable(h.vm, "", "Plugin"));
  EXPECT_TRUE(wrenHasModule(h.vm, "plugin"));
  EXPECT_TRUE(h.errors.empty());
}

// A module whose compile fails is not kept: the second import asks the loader again (loads reaches
// 2) and reports the same errors. Each report is a C line for the module's own source, then the R
// line and trace for the importing statement.
TEST(WrenScript, FailedCompileOfImportIsRetried) {
  Harness h;
  h.modules["bad"] = "var = 1";
  const std::vector<std::string> expected = {R"(C bad:1 "Error at '=': Expect variable name.")",
                                             R"(R "Could not compile module 'bad'.")", "T main:1"};
  // A C line is reported but the result is a runtime error, which is why this case is not in a
  // runTable table, where expectedResult would demand a compile error.
  EXPECT_EQ(h.run("import \"bad\" for B"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.errors, expected);
  // errors accumulates over runs of one harness, so it is cleared to compare the second run alone.
  h.errors.clear();
  std::vector<std::string> second = expected;
  // Only the trace line differs, naming the module passed as run's second argument.
  second[2] = "T main2:1";
  EXPECT_EQ(h.run("import \"bad\" for B", "main2"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.errors, second);
  EXPECT_EQ(h.loads["bad"], 2);
}

// All runs share one harness and so one main module: A from the first run is visible to the
// second, and declaring it again is a compile error. out ends as 2 from the second run and 5 from
// the last; the failing runs print nothing.
TEST(WrenScript, ModuleVariablesPersistAcrossInterprets) {
  Harness h;
  EXPECT_EQ(h.run("var A = 1"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.run("P(A + 1)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.run("var A = 2"), WREN_RESULT_COMPILE_ERROR);
  // A failed compile leaves no half-declared names behind.
  EXPECT_EQ(h.run("P(Undef)"), WREN_RESULT_COMPILE_ERROR);
  EXPECT_EQ(h.run("var Undef = 5\nP(Undef)"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "2\n5\n");
}

TEST(WrenScript, SystemAndRuntimeErrors) {
  runTable({
      {"J1a", "1 + null", "", {R"(R "Right operand must be a number.")", "T main:1"}},
      {"J1b", "1 < \"2\"", "", {R"(R "Right operand must be a number.")", "T main:1"}},
      {"J1c", "\"a\" + 1", "", {R"(R "Right operand must be a string.")", "T main:1"}},
      {"J1d", "1.min(null)", "", {R"(R "Other value must be a number.")", "T main:1"}},
      {"J1e", "null.foo", "", {R"(R "Null does not implement 'foo'.")", "T main:1"}},
      {"J1f", "\"abc\".count()", "", {R"(R "String does not implement 'count()'.")", "T main:1"}},
      {"J1g", "1 is 2", "", {R"(R "Right operand must be a class.")", "T main:1"}},
      {"J1h", "[1, 2][5]", "", {R"(R "Subscript out of bounds.")", "T main:1"}},
      {"J1i", "[1, 2][\"a\"]", "", {R"(R "Subscript must be a number or a range.")", "T main:1"}},
      {"J1j", "for (x in 5) P(x)", "", {R"(R "Num does not implement 'iterate(_)'.")", "T main:1"}},
      {"J2",
       "class A {\nstatic f() {\ng()\n}\nstatic g() {\nnull.boom\n}\n}\nA.f()",
       "",
       {R"(R "Null does not implement 'boom'.")", "T main:6", "T main:3", "T main:9"}},
      {"subscript integer", "[1][0.5]", "", {R"(R "Subscript must be an integer.")", "T main:1"}},
      {"string too long",
       "var s = \"0123456789abcdef\"\nwhile (true) s = s + s",
       "",
       {R"(R "String is too long.")", "T main:2"}},
      {"string search", "\"a\".contains(1)", "", {R"(R "Argument must be a string.")", "T main:1"}},
      {"bool method", "true.x", "", {R"(R "Bool does not implement 'x'.")", "T main:1"}},
      {"list method", "[].x", "", {R"(R "List does not implement 'x'.")", "T main:1"}},
      {"instance method",
       "class A {\nconstruct new() {}\n}\nA.new().go(1)",
       "",
       {R"(R "A does not implement 'go(_)'.")", "T main:4"}},
      {"line of closing paren",
       "P(1,\n2)",
       "",
       {R"(R "System metaclass does not implement 'print(_,_)'.")", "T main:2"}},
      {"error in toString",
       "class A {\nconstruct new() {}\ntoString { null.t }\n}\nP(A.new())",
       "",
       {R"(R "Null does not implement 't'.")", "T main:3", "T main:5"}},
      {"deep toString from print",
       "class A {\nconstruct new(n) { _n = n }\ntoString { _n > 0 ? A.new(_n - 1).toString : \"x\" "
       "}\n}\nP(A.new(300))\nP(\"after\")",
       "x\nafter\n",
       {}},
      {"invalid toString",
       "class A {\nconstruct new() {}\ntoString { 5 }\n}\nP(A.new())\nP([A.new()])",
       "[invalid toString]\n[[invalid toString]]\n",
       {}},
  });
}

TEST(WrenScript, DeepRecursionReportsEveryFrame) {
  Harness h;
  EXPECT_EQ(h.run("class R {\nstatic f(n) { n < 1000 ? f(n + 1) : n }\n}\nP(R.f(0))"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "1000\n");
  // Cleared so the size check counts only the second run's lines.
  h.errors.clear();
  EXPECT_EQ(h.run("class Q {\nstatic f(n) { f(n + 1) }\n}\nQ.f(0)"), WREN_RESULT_RUNTIME_ERROR);
  ASSERT_GT(h.errors.size(), 1000u);
  EXPECT_EQ(h.errors.back(), "T main:4");
}

// writes records each write callback separately, unlike out, which concatenates them: every
// printed value and its newline arrive as two calls, System.write adds no newline, and printing
// with no argument sends only the newline. The first entry expects System.isDebugBuild to be
// false.
TEST(WrenScript, WriteCallsAreSeparate) {
  Harness h;
  EXPECT_EQ(h.run("P(System.isDebugBuild)\nSystem.write(\"a\")\nSystem.write(1)\nP()\nP(\"hi\")"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.writes, (std::vector<std::string>{"false", "\n", "a", "1", "\n", "hi", "\n"}));
}

// After a runtime error stops the first script at null.x, the same VM runs the next script
// normally; out keeps accumulating, so it holds a from the first run and c from the second, with b
// never printed.
TEST(WrenScript, VmUsableAfterRuntimeError) {
  Harness h;
  EXPECT_EQ(h.run("P(\"a\")\nnull.x\nP(\"b\")"), WREN_RESULT_RUNTIME_ERROR);
  EXPECT_EQ(h.out, "a\n");
  EXPECT_EQ(h.run("P(\"c\")"), WREN_RESULT_SUCCESS);
  EXPECT_EQ(h.out, "a\nc\n");
}

}  // namespace
