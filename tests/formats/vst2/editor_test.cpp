// The editor as a VST2 host reaches it: its size, opening it in the host's window, closing it;
// plug-ins without an editor, or whose editor cannot be made; and the thread the editor's calls
// into the host leave from.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "formats/vst2/harness.h"
#include "zorbel/core/threadcheck.h"

namespace zbtest {
namespace {

using namespace zorbel::vst2;

StandInOptions withEditor(bool hasGUI = true, bool editorExists = true) {
  StandInOptions o;
  o.hasGUI = hasGUI;
  o.editorExists = editorExists;
  o.editorWidth = 640;
  o.editorHeight = 480;
  return o;
}

TEST(VST2Editor, SizeOpenCloseAndReopen) {
  StandInPlug plug(withEditor());
  EXPECT_EQ(plug.effect->flags & effFlagsHasEditor, effFlagsHasEditor);
  ERect* rect = nullptr;
  EXPECT_EQ(plug.dispatch(effEditGetRect, 0, 0, &rect), 1);
  ASSERT_EQ(rect, &plug.instance()->editorRect);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->bottom, 480);
  EXPECT_EQ(rect->right, 640);
  EXPECT_EQ(plug.standIn()->editorsCreated, 1);  // made by the size query

  int parent = 0;
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(plug.dispatch(effEditOpen, 0, 0, &parent), 1);
    StandInEditor* editor = plug.standIn()->editor;
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->opened, round);
    EXPECT_EQ(editor->lastParent, &parent);
    EXPECT_EQ(editor->lastClient, static_cast<zorbel::IClient*>(plug.client()));
    EXPECT_EQ(editor->backend, zorbel::GraphicsBackend::Automatic);
    EXPECT_EQ(plug.dispatch(effEditClose), 1);
    EXPECT_EQ(editor->closed, round);
  }
  EXPECT_EQ(plug.standIn()->editorsCreated, 1);  // one editor for the instance's life
}

TEST(VST2Editor, WithoutAnEditorNothingIsCalled) {
  struct Case {
    const char* what;
    bool hasGUI;
    bool editorExists;
    intptr_t closeResult;
    int created;  // createGraphics calls after the three opcodes
  } cases[] = {
      {"no GUI", false, true, 0, 0},
      {"GUI that cannot be made", true, false, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandInPlug plug(withEditor(c.hasGUI, c.editorExists));
    EXPECT_EQ(plug.effect->flags & effFlagsHasEditor, c.hasGUI ? effFlagsHasEditor : 0);
    ERect* rect = nullptr;
    EXPECT_EQ(plug.dispatch(effEditGetRect, 0, 0, &rect), 0);
    EXPECT_EQ(rect, nullptr);
    int parent = 0;
    EXPECT_EQ(plug.dispatch(effEditOpen, 0, 0, &parent), 0);
    EXPECT_EQ(plug.dispatch(effEditClose), c.closeResult);
    EXPECT_EQ(plug.standIn()->editorsCreated, c.created);
    EXPECT_EQ(plug.client()->graphics, nullptr);
  }
}

TEST(VST2Editor, CallsIntoTheHostLeaveFromTheHostUIThread) {
  StandInPlug plug(withEditor());
  int parent = 0;
  plug.dispatch(effEditOpen, 0, 0, &parent);  // the host's UI thread is known from here on
  zorbel::IHostCommand* host = plug.client()->hostCommand;
  struct Case {
    const char* what;
    std::function<void()> call;
  } cases[] = {
      {"begin edit", [&] { host->beginParamEdit(0); }},
      {"automate", [&] { host->paramAutomate(0, 0.25f); }},
      {"end edit", [&] { host->endParamEdit(0); }},
      {"resize", [&] { host->requestResize(500, 300); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t before = zorbel::threadCheckFailures();
    c.call();
    EXPECT_EQ(zorbel::threadCheckFailures(), before) << "silent on the host UI thread";
    std::thread window(c.call);
    window.join();
    EXPECT_EQ(zorbel::threadCheckFailures(), before + 1) << "fires on another thread";
  }
  // The check reports; the calls still go through.
  EXPECT_EQ(plug.host.count(audioMasterBeginEdit), 2u);
  EXPECT_EQ(plug.host.count(audioMasterSizeWindow), 2u);
  plug.dispatch(effEditClose);
}

}  // namespace
}  // namespace zbtest
