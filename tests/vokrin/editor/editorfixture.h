// The complete editor, headless: a VokrinClient whose editor (created through the client, as a
// host asks for it) is opened in a fake window, so the test plays the window thread: input,
// animation ticks and frames go through the editor's window listener.
//
//     zbtest::OpenEditor e;             // 807 x 638
//     e.animate(1.0 / 60);
//     e.frame();
//     e.editor->keyboard->position();
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/standin.h"
#include "support/widgetharness.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/gui.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"
#include "zorbel/gui/element.h"

namespace zbtest {

class OpenEditor {
 public:
  explicit OpenEditor(int width = 807, int height = 638) {
    client = zorbel::createObject<vokrin::VokrinClient>();
    client->setHostCommand(&host);
    editor = static_cast<vokrin::VokrinGUI*>(client->ensureGraphics());
    open(width, height);
  }
  ~OpenEditor() {
    close();
    zorbel::destroyObject(client);
  }
  OpenEditor(const OpenEditor&) = delete;
  OpenEditor& operator=(const OpenEditor&) = delete;

  // A fake window of that size as the open window; draws the first frame.
  void open(int width, int height) {
    window = zorbel::createObject<FakeWindow>();
    editor->window.reset(window);
    static_cast<zorbel::GUIGraphics*>(editor)->client = client;
    resize(width, height);
    frame();
  }
  void close() {
    if (window != nullptr) editor->closeUI();
    window = nullptr;
  }
  void resize(int width, int height) { editor->windowListener->onResized(width, height); }
  void animate(double dt) {
    time += dt;
    editor->windowListener->onAnimate(dt, time);
  }
  zorbel::Box frame() {
    zorbel::IWindowListener& listener = *editor->windowListener;
    listener.recomputeDirtyAreas();
    const zorbel::Box dirty = listener.getDirtyRectangle();
    if (!dirty.empty()) listener.onDraw(zorbel::WindowPixelFormat::RGBA8);
    return dirty;
  }
  bool click(int x, int y) {
    const bool taken =
        editor->windowListener->onMouseClick(x, y, zorbel::MouseButton::Left, false, zorbel::MouseState{});
    editor->windowListener->onMouseRelease(x, y, zorbel::MouseButton::Left, zorbel::MouseState{});
    return taken;
  }
  zorbel::Parameter* parameter(int index) { return client->parameter(index); }
  // Sets a parameter as a host does (normalized value).
  void setFromHost(int index, double normalized) { client->parameter(index)->setFromHost(normalized); }
  // A float parameter's plain value as a host sets it.
  void setPlainFromHost(int index, double plain) {
    auto* p = static_cast<zorbel::FloatParameter*>(client->parameter(index));
    p->setFromHost(p->toNormalized(plain));
  }

  RecordingHostCommand host;
  vokrin::VokrinClient* client = nullptr;
  vokrin::VokrinGUI* editor = nullptr;
  FakeWindow* window = nullptr;  // owned by the editor while open
  double time = 0;
};

// The elements of the tree whose id is `id`.
inline int countElementsWithId(zorbel::UIElement* root, const char* id) {
  int n = std::strcmp(root->id, id) == 0 ? 1 : 0;
  for (zorbel::UIElement* child : root->children) n += countElementsWithId(child, id);
  return n;
}

}  // namespace zbtest
