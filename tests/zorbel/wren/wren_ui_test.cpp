// The "ui" module and its host functions, driven by scripts on a fake element tree: `$`, the
// element setters and their dirty marking, the exported properties of every storage type, the
// value classes, and calls with arguments that must change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridgefixture.h"
#include "widgettable.h"
#include "zorbel/wren/wren_ui.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;
using zbtest::DebugLogCapture;
using zbtest::ScriptBridge;

const std::string kEnd = DebugLogCapture::kLineEnd;

TEST(WrenUI, TruncateScriptNumber) {
  struct Row {
    double value;
    bool fits32;
    int32_t as32;
    bool fits64;
  };
  const double nan = std::nan("");
  const Row rows[] = {
      {2.9, true, 2, true},
      {-2.9, true, -2, true},
      {-0.0, true, 0, true},
      {2147483647.9, true, 2147483647, true},
      {2147483648.0, false, 0, true},
      {-2147483648.9, true, -2147483647 - 1, true},
      {-2147483649.0, false, 0, true},
      {1e10, false, 0, true},
      {9.3e18, false, 0, false},
      {-9223372036854775808.0, false, 0, true},
      {nan, false, 0, false},
      {INFINITY, false, 0, false},
      {-INFINITY, false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    int32_t i32 = 12345;
    EXPECT_EQ(truncateScriptNumber(row.value, &i32), row.fits32);
    EXPECT_EQ(i32, row.fits32 ? row.as32 : 12345);
    int64_t i64 = 0;
    EXPECT_EQ(truncateScriptNumber(row.value, &i64), row.fits64);
  }
}

TEST(WrenUI, UISizesRootAndLookup) {
  ScriptBridge b;
  b.root.layout = UISize{1210, 957};
  EXPECT_EQ(b.eval("[UI.width, UI.height, UI.defaultWidth, UI.defaultHeight]"), "[1210, 957, 807, 638]");
  EXPECT_EQ(b.eval("[UI.root.width, UI.root.height]"), "[807, 638]");
  EXPECT_EQ(b.eval("UI.root"), "instance of UIElement");
  EXPECT_EQ(b.eval("UI.getElementById(\"w\")"), "instance of StandInWidget");
  EXPECT_EQ(b.eval("UI.getElementById(\"none\")"), "null");
}

TEST(WrenUI, DollarFindsTheClassOfTheElement) {
  struct Row {
    const char* expression;
    const char* shown;
  };
  const Row rows[] = {
      {"$\"w\"", "instance of StandInWidget"},
      {"$\"child\"", "instance of StandInChild"},            // an exported subclass: its own class
      {"$\"grandchild\"", "instance of StandInGrandChild"},  // exported, with no property of its own
      {"$\"plain\"", "instance of UIElement"},               // a subclass that is not exported
      {"$\"other\"", "instance of OtherWidget"},
      {"$\"__ROOT__\"", "instance of UIElement"},  // the root's class is not exported
      {"$\"unknown\"", "null"},
      {"$\"\"", "instance of UIElement"},  // the first element without an id: the root
      {"($\"w\") is UIElement", "true"},
      {"($\"w\").e is Element", "true"},
      {"($\"w\") == ($\"w\")", "false"},  // every lookup makes new objects
      {"($\"w\").e == ($\"w\").e", "false"},
      {"($\"w\").i32 == ($\"w\").i32", "true"},
  };
  ScriptBridge b;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(b.eval(row.expression), row.shown);
  }
}

TEST(WrenUI, DollarErrors) {
  struct Row {
    const char* what;
    const char* script;
    bool importUI;
    const char* added;  // an added "widgets" module replacing the generated one
    std::string log;
  };
  const Row rows[] = {
      {"on a number", "$1", true, nullptr, "wren crash: Num does not implement '$'.\n" + kEnd},
      {"on null", "$null", true, nullptr, "wren crash: Null does not implement '$'.\n" + kEnd},
      {"no ui", "$\"w\"", false, nullptr, "wren crash: module \"ui\" is not imported\n" + kEnd},
      {"no widgets", "import \"ui\" for UIElement\n$\"w\"", false, nullptr,
       "wren crash: module \"widgets\" is not imported\n" + kEnd},
      {"class missing from widgets", "import \"ui\" for UIElement\nimport \"widgets\"\n$\"w\"", false,
       "var Nothing = 0\n", "wren crash: cannot create a IUElement from operator $\n" + kEnd},
      {"not a class", "import \"ui\" for UIElement\nimport \"widgets\"\n$\"w\"", false, "var StandInWidget = 3\n",
       "wren crash: cannot create a IUElement from operator $\n" + kEnd},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptBridge b;
    if (row.added != nullptr) b.support->addModuleSource("widgets", row.added);
    ScriptBridge::Result r = b.run(row.script, row.importUI);
    EXPECT_EQ(r.status, WREN_RESULT_RUNTIME_ERROR);
    EXPECT_EQ(r.out.substr(0, row.log.size()), row.log) << r.out;
    EXPECT_NE(r.out.find("  test1."), std::string::npos) << r.out;  // the stack line of the script
    // An unknown id never reaches the module checks.
    EXPECT_EQ(b.run("System.write($\"unknown\")", false).out, "null\n");
  }
}

TEST(WrenUI, ElementPosition) {
  ScriptBridge b;
  ASSERT_EQ(b.run("($\"w\").position = Rectangle.new(10, 20, 30, 40)").status, WREN_RESULT_SUCCESS);
  EXPECT_EQ(b.w->position(), (Box{10, 20, 40, 60}));
  EXPECT_EQ(b.w->reflows, 1);
  EXPECT_EQ(b.pullDirty(), (std::vector<Box>{{10, 20, 40, 60}}));  // the old box was empty
  EXPECT_EQ(b.eval("[($\"w\").width, ($\"w\").height]"), "[30, 40]");

  // The same box again: nothing marked, no reflow.
  ASSERT_EQ(b.run("($\"w\").position(Rectangle.new(10.7, 20.2, 30, 40))").status, WREN_RESULT_SUCCESS);
  EXPECT_EQ(b.w->reflows, 1);
  EXPECT_TRUE(b.pullDirty().empty());

  // A new box: the old area and the new one are marked, and reflow runs once.
  ASSERT_EQ(b.run("($\"w\").position(Rectangle.new(100, 200, 5, 6)).zOrder(0)").status, WREN_RESULT_SUCCESS);
  EXPECT_EQ(b.w->position(), (Box{100, 200, 105, 206}));
  EXPECT_EQ(b.w->reflows, 2);
  EXPECT_EQ(b.pullDirty(), (std::vector<Box>{{10, 20, 40, 60}, {100, 200, 105, 206}}));

  // The chaining forms return the object.
  EXPECT_EQ(b.eval("($\"w\").position(Rectangle.new(100, 200, 5, 6)).visibility(true).zOrder(0)"),
            "instance of StandInWidget");
  EXPECT_EQ(b.eval("UI.root.position(Rectangle.new(0, 0, 807, 638))"), "instance of UIElement");
}

TEST(WrenUI, ElementVisibilityAcceptsOnlyBooleans) {
  ScriptBridge b;
  for (const char* value : {"0", "1", "null", "\"false\"", "RGBA.new(0, 0, 0, 0)"}) {
    SCOPED_TRACE(value);
    ASSERT_EQ(b.run(std::string("($\"w\").visibility = ") + value).status, WREN_RESULT_SUCCESS);
    EXPECT_TRUE(b.w->visible);
  }
  b.w->setPosition(Box{1, 1, 5, 5});
  b.pullDirty();
  ASSERT_EQ(b.run("($\"w\").visibility = false").status, WREN_RESULT_SUCCESS);
  EXPECT_FALSE(b.w->visible);
  EXPECT_FALSE(b.w->visibilityStatus);
  EXPECT_EQ(b.pullDirty(), (std::vector<Box>{{1, 1, 5, 5}}));
  ASSERT_EQ(b.run("($\"w\").visibility(false)").status, WREN_RESULT_SUCCESS);
  EXPECT_TRUE(b.pullDirty().empty());
  // Hiding the root hides the subtree.
  ASSERT_EQ(b.run("UI.root.visibility = false").status, WREN_RESULT_SUCCESS);
  EXPECT_FALSE(b.other->visibilityStatus);
  ASSERT_EQ(b.run("UI.root.visibility = true\n($\"w\").visibility = true").status, WREN_RESULT_SUCCESS);
  EXPECT_TRUE(b.w->visibilityStatus);
  EXPECT_TRUE(b.other->visibilityStatus);
}

TEST(WrenUI, ElementZOrder) {
  struct Row {
    const char* value;
    int expected;
    bool marks;
  };
  const Row rows[] = {
      {"2.9", 2, true},
      {"2.1", 2, false},
      {"-2.9", -2, true},
      {"3e9", -2, false},
      {"-3e9", -2, false},
      {"0 / 0", -2, false},
      {"null", -2, false},
      {"\"1\"", -2, false},
      {"2147483647", 2147483647, true},
      {"2147483647.5", 2147483647, false},
      {"-2147483648", -2147483647 - 1, true},
  };
  ScriptBridge b;
  b.w->setPosition(Box{0, 0, 8, 8});
  b.pullDirty();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value);
    ASSERT_EQ(b.run(std::string("($\"w\").zOrder = ") + row.value).status, WREN_RESULT_SUCCESS);
    EXPECT_EQ(b.w->zOrder, row.expected);
    EXPECT_EQ(b.pullDirty().size(), row.marks ? 1u : 0u);
    EXPECT_EQ(b.w->reflows, 1);  // only the setPosition above
  }
}

// One property of every type: what a script value stores, what the getter then answers, and
// whether the element was marked dirty.
TEST(WrenUI, PropertiesOfEveryType) {
  struct Row {
    const char* assignment;  // run on ($"w")
    const char* getter;      // W stands for ($"w")
    const char* shown;       // what the getter answers afterwards
    bool marks;
  };
  const Row rows[] = {
      {"flag = true", "W.flag", "true", true},
      {"flag = true", "W.flag", "true", false},  // unchanged values mark nothing
      {"flag = 1", "W.flag", "true", false},     // a bool property takes booleans only
      {"flag = 0", "W.flag", "true", false},
      {"flag = false", "W.flag", "false", true},
      {"i8 = 200", "W.i8", "-56", true},  // 8- and 16-bit types keep the low bits
      {"i8 = -129.7", "W.i8", "127", true},
      {"u8 = 300", "W.u8", "44", true},
      {"u8 = -1", "W.u8", "255", true},
      {"i16 = 70000", "W.i16", "4464", true},
      {"u16 = -1", "W.u16", "65535", true},
      {"u16 = 65535.9", "W.u16", "65535", false},
      {"i32 = 2.9", "W.i32", "2", true},
      {"i32 = -2147483648", "W.i32", "-2147483648", true},
      {"i32 = 3e9", "W.i32", "-2147483648", false},  // does not fit: nothing stored
      {"i32 = 0 / 0", "W.i32", "-2147483648", false},
      {"u32 = 4294967295", "W.u32", "4294967295", true},
      {"u32 = -1", "W.u32", "4294967295", false},  // the low 32 bits of -1
      {"u32 = 1e10", "W.u32", "1410065408", true},
      {"u32 = 1e20", "W.u32", "1410065408", false},
      {"u32 = \"7\"", "W.u32", "1410065408", false},
      {"f32 = 0.1", "W.f32", "0.10000000149012", true},  // rounded to a 32-bit float
      {"f32 = 0.1", "W.f32", "0.10000000149012", false},
      {"f32 = 1e300", "W.f32", "infinity", true},
      {"f32 = 0 / 0", "W.f32", "nan", true},
      {"f32 = 0 / 0", "W.f32", "nan", true},  // NaN always counts as a change
      {"f32 = true", "W.f32", "nan", false},
      {"f64 = 0.1", "W.f64", "0.1", true},
      {"f64 = -0", "W.f64", "-0", true},
      {"f64 = 0", "W.f64", "0", false},  // 0 and -0 compare equal: no change
      {"colour = RGBA.new(202 + 53 * 0.4, 90, 107, 255)", "W.colour.r", "223", true},
      {"colour = RGBA.new(223.9, 90, 107, 255)", "[W.colour.r, W.colour.g, W.colour.b, W.colour.a]",
       "[223, 90, 107, 255]", false},
      {"colour = RGBA.new(300, -5, 1e300, -1e300)", "[W.colour.r, W.colour.g, W.colour.b, W.colour.a]",
       "[255, 0, 255, 0]", true},
      {"colour = RGBA.new(1, 2, 3, 0 / 0)", "[W.colour.r, W.colour.g, W.colour.b, W.colour.a]", "[255, 0, 255, 0]",
       false},
      {"colour = RGBA.new(1, 2, null, 4)", "[W.colour.r, W.colour.g, W.colour.b, W.colour.a]", "[255, 0, 255, 0]",
       false},
      {"colour(RGBA.grey(7)).u8(1).flag(true)", "[W.colour.r, W.colour.a, W.u8, W.flag]", "[7, 255, 1, true]", true},
  };
  ScriptBridge b;
  b.w->setPosition(Box{0, 0, 8, 8});
  b.pullDirty();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.assignment);
    ScriptBridge::Result r = b.run(std::string("($\"w\").") + row.assignment);
    ASSERT_EQ(r.status, WREN_RESULT_SUCCESS) << r.out;
    EXPECT_EQ(b.pullDirty().size(), row.marks ? 1u : 0u);
    std::string getter;
    for (const char* c = row.getter; *c != '\0'; ++c) {
      if (*c == 'W')
        getter += "($\"w\")";
      else
        getter += *c;
    }
    EXPECT_EQ(b.eval(getter), row.shown);
    EXPECT_EQ(b.w->reflows, 1);  // properties never reflow
  }
  EXPECT_FALSE(std::signbit(b.w->f64));  // stored even though it compared equal
  // An exported subclass reaches the properties of its base and its own enum.
  ASSERT_EQ(b.run("($\"child\").style(1).i16(-3)").status, WREN_RESULT_SUCCESS);
  EXPECT_EQ(b.child->style, zbtest::StandInStyle::round);
  EXPECT_EQ(b.child->i16, -3);
  ASSERT_EQ(b.run("($\"grandchild\").style = 1").status, WREN_RESULT_SUCCESS);
  EXPECT_EQ(b.grandChild->style, zbtest::StandInStyle::round);
  // The RGBA property of a raw-layer widget marks the raw list.
  ASSERT_EQ(b.run("($\"other\").tint = RGBA.new(9, 9, 9, 9)").status, WREN_RESULT_SUCCESS);
  EXPECT_EQ(b.other->tint, (RGBA{9, 9, 9, 9}));
}

TEST(WrenUI, ValueClasses) {
  struct Row {
    const char* expression;
    const char* shown;
  };
  const Row rows[] = {
      {"Rectangle.new(646.5, 105, 25, 102).scaleByFactor(1).origin.x", "647"},
      {"[Rectangle.new(646.5, 105, 25, 102).scaleByFactor(1).size.width, "
       "Rectangle.new(646.5, 105, 25, 102).scaleByFactor(1).size.height]",
       "[25, 102]"},
      {"[Rectangle.new(646.5, 105, 25, 102).scaleByFactor(2).origin.x, "
       "Rectangle.new(646.5, 105, 25, 102).scaleByFactor(2).origin.y, "
       "Rectangle.new(646.5, 105, 25, 102).scaleByFactor(2).size.width, "
       "Rectangle.new(646.5, 105, 25, 102).scaleByFactor(2).size.height]",
       "[1293, 210, 50, 204]"},
      {"Rectangle.new(-2.5, 0, 1, 1).scaleByFactor(1).origin.x", "-3"},
      // Touching rectangles still touch: the corners are scaled, not the sizes.
      {"Rectangle.new(0, 0, 10.25, 1).scaleByFactor(1.5).size.width == "
       "Rectangle.new(10.25, 0, 10, 1).scaleByFactor(1.5).origin.x",
       "true"},
      {"Rectangle.new(Point.new(1, 2), Size.new(3, 4)).size.height", "4"},
      {"Point.new(1, 2).x(5).y", "2"},
      {"Point.new(1, 2).x(5).x", "5"},
      {"Size.new(1, 2).height(7).width", "1"},
      {"[RGBA.new(100, 50, 0, 7).whiten(0.5).r, RGBA.new(100, 50, 0, 7).whiten(0.5).g, "
       "RGBA.new(100, 50, 0, 7).whiten(0.5).b, RGBA.new(100, 50, 0, 7).whiten(0.5).a]",
       "[177.5, 152.5, 127.5, 7]"},
      {"RGBA.new(100, 50, 0, 7).whiten(0).r", "100"},
      {"RGBA.new(100, 50, 0, 7).whiten(1).g", "255"},
      {"[RGBA.new(100, 50, 0, 7).blacken(0.5).r, RGBA.new(100, 50, 0, 7).blacken(0.5).g, "
       "RGBA.new(100, 50, 0, 7).blacken(0.5).a]",
       "[50, 25, 7]"},
      {"RGBA.new(100, 50, 0, 7).blacken(1).r", "0"},
      {"RGBA.new(1, 2, 3, 4).withAlpha(9).a", "9"},
      {"[RGBA.grey(9).r, RGBA.grey(9).b, RGBA.grey(9).a]", "[9, 9, 255]"},
      {"[RGBA.grey(9, 3).g, RGBA.grey(9, 3).a]", "[9, 3]"},
  };
  ScriptBridge b;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(b.eval(row.expression), row.shown);
  }
  // Setters of RGBA channels.
  EXPECT_EQ(b.run("var c = RGBA.new(1, 2, 3, 4)\nc.r = 8\nc.a = 0.5\nSystem.write([c.r, c.g, c.a])").out,
            "[8, 2, 0.5]\n");
}

// What every call below tries would, unchecked, write into the wrong object or read outside it.
// Each must leave every element as it was, mark nothing and raise no error.
TEST(WrenUI, MisusedHostFunctionsChangeNothing) {
  const char* scripts[] = {
      // class and property indices out of range or of the wrong kind
      "UI.root.e.setProp_(14, 30, 1)",
      "($\"w\").e.setProp_(4, 0, true)",
      "($\"w\").e.setProp_(-1, 0, true)",
      "($\"w\").e.setProp_(0, 10, 1)",
      "($\"w\").e.setProp_(0, -1, 1)",
      "($\"w\").e.setProp_(0 / 0, 0, true)",
      "($\"w\").e.setProp_(1e300, 0, true)",
      "($\"w\").e.setProp_(\"0\", 0, true)",
      "($\"w\").e.setProp_(0, null, true)",
      // the element's class is not the indexed class (StandInChild is class 1, OtherWidget 2)
      "($\"w\").e.setProp_(1, 1, true)",
      "($\"child\").e.setProp_(0, 0, true)",
      "($\"plain\").e.setProp_(0, 5, 7)",
      "($\"w\").e.setPropRGBA_(2, 1, 1, 2, 3, 4)",
      // RGBA and other properties through the other functions
      "($\"w\").e.setProp_(0, 9, 1)",
      "($\"w\").e.setPropRGBA_(0, 5, 1, 2, 3, 4)",
      "System.write(($\"w\").e.getProp_(0, 9))",
      "System.write(($\"w\").e.getPropRGBA_(0, 5, 0))",
      "System.write(($\"w\").e.getPropRGBA_(0, 9, 4))",
      "System.write(($\"w\").e.getPropRGBA_(0, 9, -1))",
      "System.write(($\"w\").e.getPropRGBA_(0, 9, null))",
      "System.write(($\"w\").e.getProp_(1, 0))",
      "System.write(UI.root.e.getProp_(0, 0))",
      // positions that are not numbers, NaN, out of range, or whose sum leaves 32 bits
      "($\"w\").position = Rectangle.new(0 / 0, 0, 1, 1)",
      "($\"w\").position = Rectangle.new(1e10, 0, 1, 1)",
      "($\"w\").position = Rectangle.new(0, -1e10, 1, 1)",
      "($\"w\").position = Rectangle.new(2e9, 0, 2e9, 1)",
      "($\"w\").position = Rectangle.new(0, -2e9, 1, -2e9)",
      "($\"w\").position = Rectangle.new(null, 0, 1, 1)",
      "($\"w\").e.setPosition_(1, 2, 3, \"4\")",
      // an Element holding no element
      "var e = Element.new(\"nothing\")\ne.setPosition_(1, 2, 3, 4)\ne.setVisibility_(false)\ne.setZOrder_(5)\n"
      "e.setProp_(0, 0, true)\ne.setPropRGBA_(0, 9, 1, 2, 3, 4)\n"
      "System.write([e.width, e.height, e.getProp_(0, 0), e.getPropRGBA_(0, 9, 0)])",
      "var e = Element.new(3)\ne.position = Rectangle.new(1, 2, 3, 4)\nSystem.write(e.width)",
      "var e = Element.new(null)\ne.zOrder = 4\nSystem.write(e.height)",
      "var e = ($\"w\").e\ne.findIdAndBecomeThat_(false)\ne.setProp_(0, 0, true)\nSystem.write(e.width)",
      "var x = UIElement.new(\"nothing\")\nx.position = Rectangle.new(1, 2, 3, 4)\nx.visibility = false\n"
      "System.write(x.width)",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    ScriptBridge b;
    b.w->setPosition(Box{1, 2, 3, 4});
    b.pullDirty();
    ScriptBridge::Result r = b.run(script);
    EXPECT_EQ(r.status, WREN_RESULT_SUCCESS) << r.out;
    // Whatever was read is null.
    EXPECT_EQ(r.out.find_first_not_of("[], nul\n"), std::string::npos) << r.out;
    EXPECT_TRUE(b.pullDirty().empty());
    EXPECT_EQ(b.w->position(), (Box{1, 2, 3, 4}));
    EXPECT_EQ(b.w->reflows, 1);
    EXPECT_TRUE(b.w->visible && b.rootElement->visible);
    EXPECT_EQ(b.w->zOrder, 0);
    EXPECT_FALSE(b.w->flag || b.child->flag || b.plain->flag);
    EXPECT_EQ(b.w->u32, 0u);
    EXPECT_EQ(b.w->i32 + b.child->i32 + b.plain->i32 + b.plain->u8, 0);
    EXPECT_EQ(b.w->colour, (RGBA{0, 0, 0, 0}));
    EXPECT_EQ(b.other->tint, (RGBA{1, 2, 3, 4}));
    EXPECT_EQ(b.other->thickness, 0.0f);
    EXPECT_EQ(b.rootElement->position(), (Box{0, 0, 807, 638}));
  }
}

TEST(WrenUI, SettersAnswerNull) {
  ScriptBridge b;
  EXPECT_EQ(b.eval("($\"w\").e.setProp_(0, 5, 3)"), "null");
  EXPECT_EQ(b.eval("($\"w\").e.setProp_(9, 5, 3)"), "null");
  EXPECT_EQ(b.eval("($\"w\").e.getProp_(0, 5)"), "3");
}

// The cache of an element's script class belongs to one VM generation.
TEST(WrenUI, ClassCachePerVMGeneration) {
  ScriptBridge b;
  EXPECT_EQ(b.eval("$\"other\""), "instance of OtherWidget");
  void* otherClass = b.other->scriptClass;
  ASSERT_NE(otherClass, nullptr);
  EXPECT_EQ(b.other->scriptClassGeneration, b.support->vmGeneration);
  EXPECT_EQ(b.eval("$\"w\""), "instance of StandInWidget");
  // While the generation matches, the cached class is what `$` uses.
  b.w->scriptClass = otherClass;
  EXPECT_EQ(b.eval("$\"w\""), "instance of OtherWidget");
  // A cache of another generation is never read (a stale pointer here would be a freed class).
  b.w->scriptClass = reinterpret_cast<void*>(uintptr_t(0xdead0));
  b.w->scriptClassGeneration = b.support->vmGeneration - 1;
  EXPECT_EQ(b.eval("$\"w\""), "instance of StandInWidget");
  EXPECT_EQ(b.w->scriptClassGeneration, b.support->vmGeneration);

  // A reload that restarts the VM frees every class the elements cached: a lookup now must find
  // the new VM's classes (ASan would catch a read of the old ones).
  const std::string path = testing::TempDir() + "wren_ui_cache_plugin.wren";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("class Plugin {\n}\n", f);
  std::fclose(f);
  b.support->addWatchedFile("plugin", path.c_str());
  const int32_t generation = b.support->vmGeneration;
  EXPECT_TRUE(b.support->reloadScriptsThatChanged());
  std::remove(path.c_str());
  EXPECT_EQ(b.support->vmGeneration, generation + 1);
  EXPECT_EQ(b.eval("[$\"other\", ($\"other\").thickness, $\"w\"]"),
            "[instance of OtherWidget, 0, instance of StandInWidget]");
  EXPECT_NE(b.other->scriptClass, otherClass);
  EXPECT_EQ(b.other->scriptClassGeneration, generation + 1);
}

TEST(WrenUI, CreateUIAndReflowThroughThePluginModule) {
  ScriptBridge b;
  b.support->addModuleSource("plugin",
                             "import \"ui\" for UI, Rectangle, RGBA\n"
                             "import \"widgets\" for StandInWidget\n"
                             "class Plugin {\n"
                             "  static createUI() {\n"
                             "    __c = RGBA.new(210, 145, 155, 0)\n"
                             "    ($\"w\").colour(__c.whiten(0.5)).f32(0.25 * 0.8)\n"
                             "  }\n"
                             "  static reflow() {\n"
                             "    var S = UI.width / UI.defaultWidth\n"
                             "    ($\"w\").position = Rectangle.new(646.5, 105, 25, 102).scaleByFactor(S)\n"
                             "    ($\"other\").position = Rectangle.new(UI.width - 28, UI.height - 28, 28, 28)\n"
                             "  }\n"
                             "}\n");
  DebugLogCapture log;
  b.support->runCreateUI();
  b.support->runReflow();
  EXPECT_EQ(b.w->colour, (RGBA{232, 200, 205, 0}));
  EXPECT_EQ(b.w->f32, 0.2f);
  EXPECT_EQ(b.w->position(), (Box{647, 105, 672, 207}));
  EXPECT_EQ(b.other->position(), (Box{779, 610, 807, 638}));
  b.root.layout = UISize{1614, 1276};
  b.support->runReflow();
  EXPECT_EQ(b.w->position(), (Box{1293, 210, 1343, 414}));
  EXPECT_EQ(b.other->position(), (Box{1586, 1248, 1614, 1276}));
  b.support->runReflow();
  EXPECT_EQ(b.w->reflows, 2);
  EXPECT_EQ(log.finish(), "");
}

// Every object a `$` makes sits in a slot at every allocation: with a collection before each
// allocation, a freed object would be used at once (and caught by ASan).
TEST(WrenUI, DollarLookupsUnderGCStress) {
  ScriptBridge b(true, true);
  ScriptBridge::Result r = b.run(
      "var i = 0\n"
      "while (i < 1000) {\n"
      "  ($\"w\").i32(i).colour(RGBA.new(i % 256, 1, 2, 3)).f64(i / 2).position(Rectangle.new(i, 0, 10, 10))\n"
      "  ($\"child\").style(i % 2).visibility(i % 3 == 0)\n"
      "  i = i + 1\n"
      "}\n");
  ASSERT_EQ(r.status, WREN_RESULT_SUCCESS) << r.out;
  EXPECT_EQ(b.w->i32, 999);
  EXPECT_EQ(b.w->colour, (RGBA{999 % 256, 1, 2, 3}));
  EXPECT_EQ(b.w->f64, 499.5);
  EXPECT_EQ(b.w->position(), (Box{999, 0, 1009, 10}));
  EXPECT_EQ(b.child->style, zbtest::StandInStyle::round);
  EXPECT_TRUE(b.child->visible);
}

// A WrenSupport with the editor's whole generated module, made, run and destroyed again and
// again: the sanitizer build's leak check at exit finds anything left behind.
TEST(WrenUI, RepeatedLifeCyclesWithTheFullModule) {
  zbtest::MirroredWidgetTable table;
  for (int cycle = 0; cycle < 100; ++cycle) {
    ScriptBridge b;
    table.registerInto(*b.support);
    b.support->addModuleSource("plugin",
                               "import \"ui\" for UI, Rectangle\n"
                               "import \"widgets\" for PitchKnob, UILogo\n"
                               "class Plugin {\n"
                               "  static createUI() {\n"
                               "    ($\"w\").i32(3).position(Rectangle.new(1, 2, 3, 4))\n"
                               "    ($\"__ROOT__\").zOrder(0)\n"
                               "  }\n"
                               "}\n");
    b.support->runCreateUI();
    ASSERT_EQ(b.w->i32, 3);
  }
}

}  // namespace
