// Checks exported widget classes against the editor's table of script properties, kept in
// tests/wren/widgets_module.h: each class's property names, their order and which of them are
// RGBA. A widget suite checks the class it exports with expectClassMatchesWidgetTable; the
// editor's suite checks its whole registration, classes in table order, with
// expectExportsMatchWidgetTable.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "wren/widgets_module.h"
#include "zorbel/wren/wrensupport.h"

namespace zbtest {

// Table form of a class's properties: the names, "#" before an RGBA one.
inline std::vector<std::string> tableFormOf(zorbel::ScriptExportClass* exportClass) {
  std::vector<std::string> names;
  for (const zorbel::ScriptPropertyDesc& p : exportClass->properties()) {
    std::string name = p.type == zorbel::ScriptPropertyType::rgba ? "#" : "";
    names.push_back(name.append(p.name));
  }
  return names;
}

inline void expectClassMatchesWidgetTable(zorbel::ScriptExportClass* exportClass) {
  SCOPED_TRACE(exportClass->fullClassName());
  for (const wrentest::WidgetClass& c : wrentest::widgetClasses()) {
    if (std::strcmp(c.name, exportClass->wrenClassNameZ()) != 0) continue;
    EXPECT_EQ(tableFormOf(exportClass), std::vector<std::string>(c.properties.begin(), c.properties.end()));
    return;
  }
  ADD_FAILURE() << exportClass->wrenClassNameZ() << " is not in the table";
}

inline void expectExportsMatchWidgetTable(zorbel::WrenSupport& support) {
  const std::vector<wrentest::WidgetClass> table = wrentest::widgetClasses();
  ASSERT_EQ(support.exportedClasses.size(), table.size());
  for (size_t k = 0; k < table.size(); ++k) {
    EXPECT_STREQ(support.exportedClasses[k]->wrenClassNameZ(), table[k].name) << "class index " << k;
    expectClassMatchesWidgetTable(support.exportedClasses[k]);
  }
}

// The table as export descriptions of stand-in classes (no element has their identities): the
// classes in table order, an RGBA property where the table marks one, a float otherwise. It
// gives the whole generated module before the widget classes exist.
struct MirroredWidgetTable {
  std::vector<wrentest::WidgetClass> classes = wrentest::widgetClasses();
  std::vector<std::string> qualifiedNames;
  std::vector<zorbel::UIElementType> types;

  MirroredWidgetTable() {
    for (const auto& c : classes) qualifiedNames.push_back(std::string("zbtest.mirror.") + c.name);
    for (size_t k = 0; k < classes.size(); ++k) {
      types.push_back(zorbel::UIElementType{"zbtest.mirror", classes[k].name, qualifiedNames[k].c_str()});
    }
  }
  void registerInto(zorbel::WrenSupport& support) {
    for (size_t k = 0; k < classes.size(); ++k) {
      zorbel::ScriptExportClass* exportClass = support.addExportClass(&types[k]);
      ASSERT_NE(exportClass, nullptr) << classes[k].name;
      for (const char* p : classes[k].properties) {
        zorbel::ScriptPropertyDesc desc;
        desc.type = p[0] == '#' ? zorbel::ScriptPropertyType::rgba : zorbel::ScriptPropertyType::float32;
        desc.name = p[0] == '#' ? p + 1 : p;
        exportClass->addProperty(desc);
      }
    }
  }
};

}  // namespace zbtest
