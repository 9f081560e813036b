// Script exports: class registration (FNV-1 filter, names, property order and types) and the
// text of the generated "widgets" module.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridgefixture.h"
#include "widgettable.h"
#include "wren/widgets_module.h"
#include "zorbel/core/check.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;
using zbtest::ScriptBridge;

// Collects the property names of one exported class in stored order, so a whole list can be
// compared with a single EXPECT_EQ.
std::vector<std::string> propertyNames(ScriptExportClass* exportClass) {
  std::vector<std::string> names;
  for (const ScriptPropertyDesc& p : exportClass->properties()) names.push_back(p.name);
  return names;
}

// Checks fnv1Hash64 against fixed 64-bit values for three inputs, one of them a long dotted
// qualified name of the kind registration hashes.
TEST(ScriptExports, Fnv1Hash) {
  struct Row {
    const char* text;
    uint64_t hash;
  };
  const Row rows[] = {
      {"", 14695981039346656037ull},
      {"a", 0xaf63bd4c8601b7beull},
      {"orvane.gui.globalhint.UIGlobalHint", 0x90db521eec16c65full},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(fnv1Hash64(row.text), row.hash);
  }
}

// Starts with no registered classes. Each class is registered several times in each of three
// rounds, yet only two entries may appear, in the order each class was first seen: OtherWidget at
// 0, StandInChild at 1.
TEST(ScriptExports, RegistrationKeepsOneEntryPerClassInFirstRegistrationOrder) {
  ScriptBridge b(false);
  for (int round = 0; round < 3; ++round) {
    b.support->registerUIElementClass<zbtest::OtherWidget>();
    b.support->registerUIElementClass<zbtest::StandInChild>();
    b.support->registerUIElementClass<zbtest::OtherWidget>();
  }
  ASSERT_EQ(b.support->exportedClasses.size(), 2u);
  ScriptExportClass* first = b.support->exportedClasses[0];
  // The full name is the type's qualified name plus "." and the class name, and the script name is
  // that last part alone.
  EXPECT_STREQ(first->fullClassName(), "zbtest.wren.other.OtherWidget");
  EXPECT_STREQ(first->wrenClassNameZ(), "OtherWidget");
  EXPECT_EQ(first->concreteClassInfo(), zbtest::OtherWidget::staticUIType());
  EXPECT_EQ(b.support->exportedClasses[1]->concreteClassInfo(), zbtest::StandInChild::staticUIType());
  // registeredClassBits is the bitwise OR of the hashes of the full names, so it holds only the
  // bits of classes that were accepted.
  EXPECT_EQ(b.support->registeredClassBits,
            fnv1Hash64("zbtest.wren.other.OtherWidget") | fnv1Hash64("zbtest.wren.standinchild.StandInChild"));
}

// The script name is whatever follows the last dot of the qualified name. "Bare" has no dot and is
// kept whole, "a.b.C" gives "C", and "x." ends in a dot and gives the empty name.
TEST(ScriptExports, ScriptNameIsThePartAfterTheLastDot) {
  ScriptBridge b(false);
  const UIElementType types[] = {{"", "Bare", "Bare"}, {"a.b", "C", "a.b.C"}, {"x", "", "x."}};
  const char* expected[] = {"Bare", "C", ""};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(types[i].qualifiedName);
    ScriptExportClass* c = b.support->addExportClass(&types[i]);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->wrenClassNameZ(), expected[i]);
    EXPECT_STREQ(c->fullClassName(), types[i].qualifiedName);
  }
}

// With every filter bit already set, each class looks as if it might be registered. Registration
// must then compare names, so the new OtherWidget is still added and the repeated StandInWidget is
// still refused.
TEST(ScriptExports, HashBitsAllSetStillRegisterAfterTheNamesDiffer) {
  ScriptBridge b(false);
  b.support->registeredClassBits = ~uint64_t(0);
  b.support->registerUIElementClass<zbtest::StandInWidget>();
  b.support->registerUIElementClass<zbtest::OtherWidget>();
  b.support->registerUIElementClass<zbtest::StandInWidget>();
  ASSERT_EQ(b.support->exportedClasses.size(), 2u);
  EXPECT_STREQ(b.support->exportedClasses[0]->wrenClassNameZ(), "StandInWidget");
  EXPECT_STREQ(b.support->exportedClasses[1]->wrenClassNameZ(), "OtherWidget");
}

// Two qualified names that end in the same script name would define one class twice in the module.
TEST(ScriptExports, TwoClassesWithOneScriptNameAreRefused) {
  const UIElementType first{"orvane.gui.knob", "UIKnob", "orvane.gui.knob.UIKnob"};
  const UIElementType second{"vokrin.editor.knob", "UIKnob", "vokrin.editor.knob.UIKnob"};
#if ZB_ASSERTS_ENABLED
  // With asserts enabled the second addExportClass aborts, and the death message must contain "one
  // script name".
  EXPECT_DEATH(
      {
        ScriptBridge b(false);
        b.support->addExportClass(&first);
        b.support->addExportClass(&second);
      },
      "one script name");
#else
  ScriptBridge b(false);
  ASSERT_NE(b.support->addExportClass(&first), nullptr);
  zbtest::DebugLogCapture log;
  // Without asserts the second class is refused with a null result and a log line that names both
  // classes, and the first entry is kept.
  EXPECT_EQ(b.support->addExportClass(&second), nullptr);
  EXPECT_NE(log.finish().find("vokrin.editor.knob.UIKnob has the script name of orvane.gui.knob.UIKnob"),
            std::string::npos);
  EXPECT_EQ(b.support->exportedClasses.size(), 1u);
  // The module still compiles, with the first class.
  b.support->startWrenVM();
  EXPECT_EQ(wrenInterpret(b.support->vm, "main", "import \"widgets\" for UIKnob"), WREN_RESULT_SUCCESS);
#endif
}

// A class's property list holds its own properties, then those of its base, then that base's base.
// StandInChild's "style" therefore comes before the ten inherited ones.
TEST(ScriptExports, OwnPropertiesFirstThenTheBasesNearestFirst) {
  ScriptBridge b;
  const std::vector<std::string> standIn = {"flag", "i8", "u8", "i16", "u16", "i32", "u32", "f32", "f64", "colour"};
  std::vector<std::string> child = {"style"};
  child.insert(child.end(), standIn.begin(), standIn.end());
  ASSERT_EQ(b.support->exportedClasses.size(), 4u);
  EXPECT_EQ(propertyNames(b.support->exportedClasses[0]), standIn);
  EXPECT_EQ(propertyNames(b.support->exportedClasses[1]), child);
  EXPECT_EQ(propertyNames(b.support->exportedClasses[2]), (std::vector<std::string>{"thickness", "tint"}));
  // StandInGrandChild is class 3 because the fixture registers it last.
  EXPECT_EQ(propertyNames(b.support->exportedClasses[3]), child);  // declares none of its own
  for (ScriptExportClass* c : b.support->exportedClasses) {
    // nth is the position in the class's own list, so an inherited property gets a new index in
    // each class that exposes it.
    for (size_t j = 0; j < c->properties().size(); ++j) EXPECT_EQ(c->properties()[j].nth, int32_t(j));
  }
}

// offset starts at -1 and is filled in by the first scriptPropertyStorage call. After that call it
// equals the byte distance from the UIElement subobject to the field.
TEST(ScriptExports, StorageTypesAndMeasuredOffsets) {
  ScriptBridge b;
  const ScriptPropertyType expected[] = {
      ScriptPropertyType::boolean, ScriptPropertyType::int8,  ScriptPropertyType::uint8,  ScriptPropertyType::int16,
      ScriptPropertyType::uint16,  ScriptPropertyType::int32, ScriptPropertyType::uint32, ScriptPropertyType::float32,
      ScriptPropertyType::float64, ScriptPropertyType::rgba,
  };
  std::span<ScriptPropertyDesc> standIn = b.support->exportedClasses[0]->properties();
  ASSERT_EQ(standIn.size(), 10u);
  // Offsets are measured from the UIElement subobject, not from the StandInWidget pointer itself.
  const char* base = reinterpret_cast<const char*>(static_cast<UIElement*>(b.w));
  const void* fields[] = {&b.w->flag, &b.w->i8,  &b.w->u8,  &b.w->i16, &b.w->u16,
                          &b.w->i32,  &b.w->u32, &b.w->f32, &b.w->f64, &b.w->colour};
  for (size_t j = 0; j < standIn.size(); ++j) {
    SCOPED_TRACE(standIn[j].name);
    EXPECT_EQ(int(standIn[j].type), int(expected[j]));
    // StandInWidget declares one field of each storage type, in the order of the enum codes.
    EXPECT_EQ(int(standIn[j].type), int(j));  // the codes 0 to 9
    EXPECT_EQ(standIn[j].offset, -1);
    EXPECT_EQ(scriptPropertyStorage(standIn[j], b.w), fields[j]);
    EXPECT_EQ(standIn[j].offset, static_cast<const char*>(fields[j]) - base);
  }
  // A scoped enum over int32_t is a signed 32-bit property.
  EXPECT_EQ(b.support->exportedClasses[1]->properties()[0].type, ScriptPropertyType::int32);
}

// Each row builds one class "Empty" with properties p0, p1, ... and compares the whole generated
// module. In getProp_(0,1) the first argument is the class index and the second is the property
// index.
TEST(ScriptExports, GoldenTextsOfTheGenerator) {
  struct Row {
    const char* what;
    std::vector<ScriptPropertyType> types;  // of the properties p0, p1, ...
    const char* text;                       // after the import line
  };
  const Row rows[] = {
      {"no class", {}, nullptr},
      {"empty class", {}, "class Empty is UIElement {\n\n}\n\n"},
      {"number property",
       {ScriptPropertyType::uint8},
       "class Empty is UIElement {\n"
       "  p0{\n    return e.getProp_(0,0)\n  }\n"
       "  p0=(x){\n    e.setProp_(0,0,x)\n  }\n"
       "  p0(x){\n    e.setProp_(0,0,x)\n    return this\n  }\n"
       "\n}\n\n"},
      {"RGBA property",
       {ScriptPropertyType::boolean, ScriptPropertyType::rgba},
       "class Empty is UIElement {\n"
       "  p0{\n    return e.getProp_(0,0)\n  }\n"
       "  p0=(x){\n    e.setProp_(0,0,x)\n  }\n"
       "  p0(x){\n    e.setProp_(0,0,x)\n    return this\n  }\n"
       "  p1{\n    return RGBA.new( e.getPropRGBA_(0,1,0),e.getPropRGBA_(0,1,1),e.getPropRGBA_(0,1,2),"
       "e.getPropRGBA_(0,1,3))\n  }\n"
       "  p1=(c){\n    e.setPropRGBA_(0,1,c.r, c.g, c.b, c.a)\n  }\n"
       "  p1(c){\n    e.setPropRGBA_(0,1,c.r, c.g, c.b, c.a)\n    return this\n  }\n"
       "\n}\n\n"},
  };
  const char* names[] = {"p0", "p1"};
  const UIElementType type{"zbtest", "Empty", "zbtest.Empty"};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptBridge b(false);
    // The "no class" row adds nothing, so the module is only the import line.
    if (row.text != nullptr) {
      ScriptExportClass* c = b.support->addExportClass(&type);
      for (size_t j = 0; j < row.types.size(); ++j) {
        ScriptPropertyDesc desc;
        desc.type = row.types[j];
        desc.name = names[j];
        c->addProperty(desc);
      }
    }
    const char* text = b.support->widgetModuleSource();
    EXPECT_EQ(std::string(text), std::string("import \"ui\" for UIElement, RGBA\n") + (row.text ? row.text : ""));
    // widgetModuleText holds the text plus its terminating zero, so its size is strlen plus one.
    EXPECT_EQ(b.support->widgetModuleText.size(), std::strlen(text) + 1);  // the terminating zero
    b.support->startWrenVM();
    // The generated text must also compile, not just match the expected characters.
    EXPECT_EQ(wrenInterpret(b.support->vm, "main", "import \"widgets\""), WREN_RESULT_SUCCESS);
  }
}

// The whole table of the editor's 21 classes gives, byte for byte, the text the interpreter's
// own tests use as the generated module.
TEST(ScriptExports, TheEditorsTableGivesTheReferenceText) {
  // Registers the editor's mirrored table into an empty support and checks each entry against the
  // table.
  ScriptBridge b(false);
  zbtest::MirroredWidgetTable table;
  table.registerInto(*b.support);
  zbtest::expectExportsMatchWidgetTable(*b.support);
  size_t properties = 0;
  for (ScriptExportClass* c : b.support->exportedClasses) properties += c->properties().size();
  // The sum of property counts over all 21 classes, which catches a dropped or duplicated
  // property.
  EXPECT_EQ(properties, 262u);
  const std::string text = b.support->widgetModuleSource();
  EXPECT_EQ(text, wrentest::widgetsModuleText());
  // The generator ends statements with line breaks, never semicolons.
  EXPECT_EQ(text.find(';'), std::string::npos);
  // UILogo is class 1.
  const char* logo[] = {"animationTimeConstant", "defaultEmissive", "emissiveOn", "emissiveOff"};
  for (int j = 0; j < 4; ++j) {
    SCOPED_TRACE(logo[j]);
    const std::string getter =
        std::string("  ") + logo[j] + "{\n    return e.getProp_(1," + std::to_string(j) + ")\n  }\n";
    // Searching from UILogo's header keeps a same-named getter in an earlier class from matching.
    // Each getter must carry class index 1 and its position j, for example emissiveOn gives
    // getProp_(1,2).
    const size_t at = text.find("class UILogo is UIElement {\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(text.find(getter, at), std::string::npos);
  }
  // Rebuilding gives the same text in the same buffer.
  const char* again = b.support->widgetModuleSource();
  EXPECT_EQ(std::string(again), text);

  b.support->startWrenVM();
  // Importing three of the generated classes must succeed without writing anything to the debug
  // log.
  zbtest::DebugLogCapture log;
  EXPECT_EQ(wrenInterpret(b.support->vm, "main", "import \"widgets\" for PitchKnob, UIDiffuseLayer, UIRotateWidget"),
            WREN_RESULT_SUCCESS);
  EXPECT_EQ(log.finish(), "");
}

}  // namespace
