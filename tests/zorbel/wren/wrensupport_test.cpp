// WrenSupport: the VM's life, module answers, the call stub, watched files, printing and the
// error lines of the debug log.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bridgefixture.h"
#include "zorbel/wren/wren_ui.h"
#include "zorbel/wren/wrensupport.h"

namespace {

using namespace zorbel;
using zbtest::DebugLogCapture;
using zbtest::ScriptBridge;

const std::string kSupportEnd = DebugLogCapture::kLineEnd;

// A file in the test's temporary directory, removed at the end.
struct TempFile {
  std::string path;
  explicit TempFile(const char* name) : path(testing::TempDir() + name) { std::remove(path.c_str()); }
  ~TempFile() { std::remove(path.c_str()); }
  void write(const std::string& text) const {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
};

TEST(WrenSupport, CallStubBytes) {
  struct Row {
    const char* entry;
    const char* stub;
  };
  const Row rows[] = {
      {"createUI", "{\n \nimport \"plugin\" for Plugin\n Plugin.createUI()\n}\n"},
      {"reflow", "{\n \nimport \"plugin\" for Plugin\n Plugin.reflow()\n}\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    char buffer[WrenSupport::callStubBufferSize];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(WrenSupport::formatCallStub(buffer, row.entry), int(std::strlen(row.stub)));
    EXPECT_STREQ(buffer, row.stub);
  }
  // No script text of the bridge relies on the optional semicolons.
  EXPECT_EQ(std::strchr(uiModuleSource(), ';'), nullptr);
}

TEST(WrenSupport, StartingIsLazyAndIdempotent) {
  ScriptBridge b;
  EXPECT_EQ(b.support->vm, nullptr);
  EXPECT_EQ(b.support->vmGeneration, 0);
  b.support->startWrenVM();
  WrenVM* vm = b.support->vm;
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(wrenGetUserData(vm), b.support);
  EXPECT_EQ(b.support->vmGeneration, 1);
  b.support->startWrenVM();
  EXPECT_EQ(b.support->vm, vm);
  EXPECT_EQ(b.support->vmGeneration, 1);
  // With no watched file, a reload never reports a change and keeps the VM.
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(b.support->reloadScriptsThatChanged());
    EXPECT_EQ(b.support->vm, vm);
    EXPECT_EQ(b.support->vmGeneration, 1);
  }
}

TEST(WrenSupport, ReloadCreatesTheFirstVM) {
  ScriptBridge b;
  EXPECT_FALSE(b.support->reloadScriptsThatChanged());
  EXPECT_NE(b.support->vm, nullptr);
  EXPECT_EQ(b.support->vmGeneration, 1);
  // Semicolons are accepted, `$` and System.isDebugBuild exist.
  EXPECT_EQ(b.run("var a = 1;\nSystem.write(System.isDebugBuild)", false).out, "false\n");
}

TEST(WrenSupport, LoadModuleAnswersInOrder) {
  ScriptBridge b;
  TempFile watched("wrensupport_watched.wren");
  watched.write("watched text");
  b.support->addModuleSource("plugin", "first plugin");
  b.support->addModuleSource("plugin", "second plugin");
  b.support->addModuleSource("shadowed", "added text");
  b.support->addModuleSource("widgets", "added widgets");
  b.support->addWatchedFile("shadowed", watched.path.c_str());
  b.support->addWatchedFile("unread", (watched.path + ".missing").c_str());
  b.support->addModuleSource("unread", "never reached");

  struct Row {
    const char* name;
    std::string answer;  // "<null>" for none
  };
  const std::string none = "<null>";
  auto answer = [&](const char* name) {
    const char* text = b.support->loadModule(b.support->vm, name);
    return text ? std::string(text) : none;
  };
  // Before the files were read: a watched module answers none, even with an added module.
  EXPECT_EQ(answer("shadowed"), none);
  b.support->reloadScriptsThatChanged();
  const Row rows[] = {
      {"shadowed", "watched text"}, {"unread", none}, {"plugin", "first plugin"}, {"widgets", "added widgets"},
      {"ui", uiModuleSource()},       {"UI", none},     {"nothing", none},          {"", none},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(answer(row.name), row.answer);
  }
  // Without an added module of that name, "widgets" is the generated text.
  ScriptBridge generated;
  EXPECT_EQ(std::string(generated.support->loadModule(nullptr, "widgets")),
            std::string(generated.support->widgetModuleSource()));
}

TEST(WrenSupport, ReloadRestartsTheVMWhenAWatchedFileChanges) {
  ScriptBridge b;
  TempFile file("wrensupport_plugin.wren");
  b.support->addWatchedFile("plugin", file.path.c_str());
  b.support->startWrenVM();
  struct Step {
    const char* what;
    const char* write;  // null: leave the file; "": remove it
    bool changed;
    int generation;
  };
  const Step steps[] = {
      {"missing file", nullptr, false, 1},
      {"first text", "class Plugin {\nstatic createUI() { System.write(\"one\") }\n}\n", true, 2},
      {"same text", nullptr, false, 2},
      {"same text rewritten", "class Plugin {\nstatic createUI() { System.write(\"one\") }\n}\n", false, 2},
      {"new text", "class Plugin {\nstatic createUI() { System.write(\"two\") }\n}\n", true, 3},
      {"removed", "", false, 3},
  };
  std::string lastText;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.write != nullptr && step.write[0] != '\0') {
      file.write(step.write);
      lastText = step.write;
    }
    if (step.write != nullptr && step.write[0] == '\0') std::remove(file.path.c_str());
    EXPECT_EQ(b.support->reloadScriptsThatChanged(), step.changed);
    EXPECT_EQ(b.support->vmGeneration, step.generation);
    ASSERT_NE(b.support->vm, nullptr);
    const char* text = b.support->loadModule(b.support->vm, "plugin");
    EXPECT_EQ(text ? std::string(text) : std::string(), lastText);
  }
  // The running VM has the last text that was read.
  DebugLogCapture out;
  b.support->runCreateUI();
  EXPECT_EQ(out.finish(), "two\n");
}

TEST(WrenSupport, PrintGivesEachPieceItsOwnLine) {
  ScriptBridge b;
  // System.print writes the text, then "\n": each reaches standard output with a line break of
  // its own.
  EXPECT_EQ(b.run("System.print(\"hi\")\nSystem.write(1)\nSystem.print()", false).out, "hi\n\n\n1\n\n\n");
}

TEST(WrenSupport, ScriptErrorsReachTheDebugLog) {
  struct Row {
    const char* what;
    const char* plugin;
    std::string log;  // exact start of the debug log; stack lines are checked by prefix
    bool stack;
  };
  const Row rows[] = {
      {"compile error", "class Plugin {\nstatic createUI() {\nvar = 1\n}\n}\n",
       "plugin(3): Error: Error at '=': Expect variable name.\n" + kSupportEnd +
           "wren crash: Could not compile module 'plugin'.\n" + kSupportEnd,
       true},
      {"run-time error", "class Plugin {\nstatic createUI() {\nnull.boom\n}\n}\n",
       "wren crash: Null does not implement 'boom'.\n" + kSupportEnd + "  plugin.", true},
      {"no plugin module", nullptr, "wren crash: Could not load module 'plugin'.\n" + kSupportEnd + "  .", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScriptBridge b;
    if (row.plugin != nullptr) b.support->addModuleSource("plugin", row.plugin);
    b.w->setPosition(Box{1, 2, 3, 4});
    DebugLogCapture log;
    b.support->runCreateUI();
    const std::string text = log.finish();
    EXPECT_EQ(text.substr(0, row.log.size()), row.log) << text;
    // Every line the log received is one of the three formats.
    size_t lines = 0;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      ++lines;
      const bool known = line.rfind("wren crash: ", 0) == 0 || line.rfind("  ", 0) == 0 ||
                         line.find("): Error: ") != std::string::npos;
      EXPECT_TRUE(known) << line;
    }
    EXPECT_GE(lines, 2u);
    // The editor goes on: the next layout runs (and fails the same way), nothing moved.
    DebugLogCapture again;
    b.support->runReflow();
    EXPECT_NE(again.finish(), "");
    EXPECT_EQ(b.w->position(), (Box{1, 2, 3, 4}));
  }
}

TEST(WrenSupport, StackLinesNameModuleFunctionAndLine) {
  ScriptBridge b;
  b.support->addModuleSource("plugin",
                             "class Plugin {\nstatic createUI() {\ninner()\n}\nstatic inner() {\nnull.x\n}\n}\n");
  DebugLogCapture log;
  b.support->runCreateUI();
  const std::string text = log.finish();
  // Innermost frame first: module "plugin", line 6, then its caller at line 3, then the stub.
  const size_t first = text.find("  plugin.");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find(":6\n", first), std::string::npos) << text;
  const size_t second = text.find("  plugin.", first + 1);
  ASSERT_NE(second, std::string::npos) << text;
  EXPECT_EQ(text.compare(text.find('\n', second) - 2, 3, ":3\n"), 0) << text;
  EXPECT_NE(text.find("  ."), std::string::npos) << text;  // the stub, module ""
}

}  // namespace
