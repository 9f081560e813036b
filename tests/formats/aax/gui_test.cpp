// The editor object with a stand-in editor: initialisation, view containers one after another,
// the size query against the audio thread's hold on the editor, and what is left at the end.
#include <gtest/gtest.h>

#include "formats/aax/harness.h"
#include "zorbel/aax/unknown.h"

namespace zbtest {
namespace {

StandInOptions withEditor(bool exists = true) {
  StandInOptions options;
  options.hasGUI = true;
  options.editorExists = exists;
  options.editorWidth = 640;
  options.editorHeight = 480;
  return options;
}

// An editor object initialised with the effect's controller, with one host reference.
struct Editor {
  explicit Editor(Effect& e) : effect(e) {
    IACFUnknown* made = zorbel::createEffectGUIObject();
    void* face = nullptr;
    EXPECT_EQ(made->QueryInterface(&IID_IAAXEffectGUIV1, &face), ACF_OK);
    gui = static_cast<AAX_IACFEffectGUI*>(face);
  }
  ~Editor() { close(); }
  void close() {
    if (gui == nullptr) return;
    gui->Uninitialize();
    gui->Release();
    gui = nullptr;
  }
  zorbel::AAXEffectGUI* object() { return static_cast<zorbel::AAXEffectGUI*>(gui); }
  AAX_Result initialize() { return gui->Initialize(effect.controller); }

  Effect& effect;
  AAX_IACFEffectGUI* gui = nullptr;
};

TEST(AAXEditor, NeedsAController) {
  StandInEffect effect(withEditor());
  effect.initialize();
  Editor editor(effect);
  EXPECT_EQ(editor.gui->Initialize(nullptr), -20011);
  ASSERT_EQ(editor.initialize(), AAX_SUCCESS);
  EXPECT_NE(editor.object()->effectParameters, nullptr);
  EXPECT_EQ(editor.gui->TimerWakeup(), AAX_SUCCESS);
  EXPECT_EQ(editor.gui->Draw(nullptr), AAX_SUCCESS);
  EXPECT_EQ(editor.gui->ParameterUpdated("0"), AAX_SUCCESS);
  EXPECT_EQ(editor.gui->GetCustomLabel(0, nullptr), -20004);
  EXPECT_EQ(editor.gui->SetControlHighlightInfo("0", 1, 0), AAX_SUCCESS);
  EXPECT_EQ(editor.gui->NotificationReceived(0, nullptr, 0), AAX_SUCCESS);
}

TEST(AAXEditor, OneViewAtATime) {
  StandInEffect effect(withEditor());
  effect.initialize();
  Editor editor(effect);
  ASSERT_EQ(editor.initialize(), AAX_SUCCESS);
  const uint32_t held = effect.object->referenceCount();
  int windowA = 0, windowB = 0;
  ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(&windowA)), AAX_SUCCESS);
  StandInClient* client = effect.standIn();
  ASSERT_NE(client->editor, nullptr);
  StandInEditor* window = client->editor;
  EXPECT_EQ(window->opened, 1);
  EXPECT_EQ(window->lastParent, &windowA);
  EXPECT_EQ(window->lastClient, client);
  EXPECT_EQ(window->backend, zorbel::GraphicsBackend::Automatic);
  EXPECT_EQ(effect.object->referenceCount(), held + 1);

  // A second container: the first view is closed (and its reference dropped) before the second opens.
  ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(&windowB)), AAX_SUCCESS);
  EXPECT_EQ(client->editorsCreated, 1);
  EXPECT_EQ(window->closed, 1);
  EXPECT_EQ(window->opened, 2);
  EXPECT_EQ(window->lastParent, &windowB);
  EXPECT_EQ(effect.object->referenceCount(), held + 1);
  EXPECT_EQ(effect.host.referencesOf(effect.host.first(zbaax::Kind::ViewContainer)), 0);

  // The editor's resize requests reach the current container, height first.
  EXPECT_TRUE(client->requestResize(700, 500));
  EXPECT_EQ(effect.host.calls.back(), "ViewContainer2.SetViewSize(500, 700)");

  // A null container closes the window; later resize requests find no container.
  ASSERT_EQ(editor.gui->SetViewContainer(nullptr), AAX_SUCCESS);
  EXPECT_EQ(window->closed, 2);
  EXPECT_EQ(effect.object->referenceCount(), held);
  EXPECT_EQ(effect.object->viewContainer, nullptr);
  EXPECT_FALSE(client->requestResize(700, 500));

  // A container without a window: nothing opens (no loose window outside the host's).
  ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(nullptr)), AAX_SUCCESS);
  EXPECT_EQ(window->opened, 2);
  ASSERT_EQ(editor.gui->SetViewContainer(nullptr), AAX_SUCCESS);
  EXPECT_EQ(window->closed, 2);
  EXPECT_TRUE(effect.host.problems.empty()) << effect.host.problems.front();
}

TEST(AAXEditor, SizeQuery) {
  StandInEffect effect(withEditor());
  effect.initialize();
  Editor editor(effect);
  ASSERT_EQ(editor.initialize(), AAX_SUCCESS);
  StandInClient* client = effect.standIn();
  const uint32_t held = effect.object->referenceCount();

  // Before any view: the editor is made through the effect object, its size comes height first.
  AAX_Point size{-1.0f, -1.0f};
  EXPECT_EQ(editor.gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.vert, 480.0f);
  EXPECT_EQ(size.horz, 640.0f);
  EXPECT_EQ(client->editorsCreated, 1);
  EXPECT_EQ(client->editor->opened, 0);
  EXPECT_EQ(effect.object->referenceCount(), held);

  // While the audio thread holds the editor the point is left alone.
  ASSERT_NE(client->tryAcquireGraphicsFromAudio(), nullptr);
  AAX_Point untouched{-1.0f, -2.0f};
  EXPECT_EQ(editor.gui->GetViewSize(&untouched), AAX_SUCCESS);
  EXPECT_EQ(untouched.vert, -1.0f);
  EXPECT_EQ(untouched.horz, -2.0f);
  client->releaseGraphicsFromAudio();

  ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(nullptr)), AAX_SUCCESS);
  client->editor->nativeWindowResize(800, 600);
  EXPECT_EQ(editor.gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.vert, 600.0f);
  EXPECT_EQ(size.horz, 800.0f);
  EXPECT_TRUE(client->graphicsAvailable.load());  // given back
  EXPECT_EQ(editor.gui->GetViewSize(nullptr), -20004);

  // Without an effect object to reach (not initialised) nothing is asked or written.
  Editor lone(effect);
  AAX_Point loneSize{-1.0f, -1.0f};
  EXPECT_EQ(lone.gui->GetViewSize(&loneSize), AAX_SUCCESS);
  EXPECT_EQ(loneSize.vert, -1.0f);
}

// A build without an editor: the view stays empty and the size query leaves the point alone.
TEST(AAXEditor, NoEditorInTheBuild) {
  StandInEffect effect(withEditor(false));
  effect.initialize();
  Editor editor(effect);
  ASSERT_EQ(editor.initialize(), AAX_SUCCESS);
  ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(nullptr)), AAX_SUCCESS);
  AAX_Point size{-1.0f, -1.0f};
  EXPECT_EQ(editor.gui->GetViewSize(&size), AAX_SUCCESS);
  EXPECT_EQ(size.vert, -1.0f);
  EXPECT_EQ(size.horz, -1.0f);
  EXPECT_EQ(effect.client()->graphics, nullptr);
  ASSERT_EQ(editor.gui->SetViewContainer(nullptr), AAX_SUCCESS);
}

// Uninitialising or releasing the editor object with its view open closes the view and gives
// back every reference; the library can be unloaded once the effect is released too.
TEST(AAXEditor, NothingOutlivesTheEditorObject) {
  const int32_t live = zorbel::aax::liveObjects.load();
  {
    StandInEffect effect(withEditor());
    effect.initialize();
    const uint32_t held = effect.object->referenceCount();
    Editor editor(effect);
    ASSERT_EQ(editor.initialize(), AAX_SUCCESS);
    EXPECT_EQ(ACFCanUnloadNow(nullptr), live + 2);
    int window = 0;
    ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(&window)), AAX_SUCCESS);
    ASSERT_EQ(editor.gui->Uninitialize(), AAX_SUCCESS);
    EXPECT_EQ(effect.standIn()->editor->closed, 1);
    EXPECT_EQ(effect.object->referenceCount(), held);
    EXPECT_EQ(effect.object->viewContainer, nullptr);

    ASSERT_EQ(editor.initialize(), AAX_SUCCESS);
    ASSERT_EQ(editor.gui->SetViewContainer(effect.host.makeViewContainer(&window)), AAX_SUCCESS);
    EXPECT_EQ(effect.standIn()->editor->opened, 2);
    editor.gui->Release();  // without uninitialising
    editor.gui = nullptr;
    EXPECT_EQ(effect.standIn()->editor->closed, 2);
    EXPECT_EQ(effect.object->referenceCount(), held);
    EXPECT_EQ(ACFCanUnloadNow(nullptr), live + 1);
    effect.close();
    EXPECT_EQ(effect.host.heldReferences(), "");
  }
  EXPECT_EQ(ACFCanUnloadNow(nullptr), live);
}

}  // namespace
}  // namespace zbtest
