// Edit gestures of the whole editor under rough use: every kind of widget that opens gestures,
// driven through the window listener as a window would, through a second button pressed
// mid-drag, a release far outside the window, and the window closed mid-drag and reopened.
// After each, the host must have seen every gesture it saw begin end exactly once, never two at
// once on one parameter, and take the next value it sets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "editorfixture.h"

namespace {

using namespace zorbel;
using zbtest::OpenEditor;

MouseState buttons(bool left, bool right = false) {
  MouseState s;
  s.leftButtonIsDown = left;
  s.rightButtonIsDown = right;
  return s;
}

// Begins and ends paired per parameter in order, never two open on one parameter, values only
// inside a gesture; and no parameter still counts an open edit.
void expectEveryGestureClosed(OpenEditor& e) {
  std::map<int, int> open;
  for (const auto& event : e.host.events) {
    SCOPED_TRACE(std::string(1, event.kind) + " " + std::to_string(event.index));
    int& n = open[event.index];
    if (event.kind == 'b') {
      EXPECT_EQ(n, 0) << "a second gesture begun on a parameter inside one";
      ++n;
    } else if (event.kind == 'e') {
      EXPECT_EQ(n, 1) << "an end without its begin";
      --n;
    } else {
      EXPECT_EQ(n, 1) << "a value outside a gesture";
    }
  }
  for (const auto& [index, n] : open) EXPECT_EQ(n, 0) << "gesture left open on parameter " << index;
  for (int i = 0; i < e.client->numParameters(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e.parameter(i)->editCountForTest(), 0);
  }
  EXPECT_EQ(e.editor->context->dragged, nullptr);
}

// Every parameter takes host values again: its lowest, then its highest, then its default.
void expectHostValuesTaken(OpenEditor& e) {
  for (int i = 0; i < e.client->numParameters(); ++i) {
    SCOPED_TRACE(std::string(e.parameter(i)->name()));
    Parameter* p = e.parameter(i);
    p->setFromHost(0.0);
    EXPECT_NEAR(p->getNormalized(), 0.0, 1e-6);
    p->setFromHost(1.0);
    EXPECT_NEAR(p->getNormalized(), 1.0, 1e-6);
    p->setFromHost(p->getNormalizedDefault());
  }
}

enum class Trouble { secondButton, releaseOutside, closedMidDrag };

void pressAndDrag(OpenEditor& e, int x, int y) {
  e.editor->windowListener->onMouseClick(x, y, MouseButton::Left, false, buttons(true));
  e.editor->windowListener->onMouseMove(x, y - 6, 0, -6, buttons(true));
  e.editor->windowListener->onMouseMove(x + 2, y - 14, 2, -8, buttons(true));
}

void play(OpenEditor& e, Trouble trouble, int x, int y) {
  IWindowListener& w = *e.editor->windowListener;
  pressAndDrag(e, x, y);
  switch (trouble) {
    case Trouble::secondButton:
      w.onMouseClick(x + 2, y - 14, MouseButton::Right, false, buttons(true, true));
      w.onMouseMove(x + 2, y - 20, 0, -6, buttons(true, true));
      w.onMouseRelease(x + 2, y - 20, MouseButton::Right, buttons(true));
      w.onMouseMove(x + 2, y - 30, 0, -10, buttons(true));
      w.onMouseRelease(x + 2, y - 30, MouseButton::Left, buttons(false));
      break;
    case Trouble::releaseOutside:
      w.onMouseMove(-40, 900, -42 - x, 930 - y, buttons(true));
      w.onMouseRelease(-40, 900, MouseButton::Left, buttons(false));
      break;
    case Trouble::closedMidDrag:
      e.close();  // the button comes up while the window is away: nobody hears of it
      expectEveryGestureClosed(e);
      expectHostValuesTaken(e);
      e.open(807, 638);
      // The pointer moves with no button held: nothing is dragged any more.
      e.editor->windowListener->onMouseMove(x + 5, y + 20, 3, 34, buttons(false));
      e.editor->windowListener->onMouseMove(x + 9, y + 40, 4, 20, buttons(false));
      break;
  }
}

struct WidgetRow {
  const char* name;
  std::function<UIElement*(vokrin::VokrinGUI&)> widget;
};

TEST(EditorGestures, EveryGestureClosesOnceWhateverHappens) {
  const std::vector<WidgetRow> rows = {
      {"knob", [](vokrin::VokrinGUI& g) -> UIElement* { return g.dryWetKnob; }},
      {"pitch knob", [](vokrin::VokrinGUI& g) -> UIElement* { return g.pitchShiftKnob; }},
      {"conditional knob", [](vokrin::VokrinGUI& g) -> UIElement* { return g.formantShiftKnob; }},
      {"slider", [](vokrin::VokrinGUI& g) -> UIElement* { return g.wetSlider; }},
      {"PTM slider", [](vokrin::VokrinGUI& g) -> UIElement* { return g.octave1Slider; }},
      {"switch", [](vokrin::VokrinGUI& g) -> UIElement* { return g.preampSwitch; }},
      {"conditional switch", [](vokrin::VokrinGUI& g) -> UIElement* { return g.modulationSwitch; }},
      {"power toggle", [](vokrin::VokrinGUI& g) -> UIElement* { return g._powerCorrection; }},
      {"correction label", [](vokrin::VokrinGUI& g) -> UIElement* { return g.pctCorrection; }},
      {"formant label", [](vokrin::VokrinGUI& g) -> UIElement* { return g.pctFormant; }},
      {"clickable value", [](vokrin::VokrinGUI& g) -> UIElement* { return g._pitchP7; }},
      {"keyboard", [](vokrin::VokrinGUI& g) -> UIElement* { return g.keyboard; }},
      {"correction wheel", [](vokrin::VokrinGUI& g) -> UIElement* { return g.waveformPanel; }},
      {"scale chooser", [](vokrin::VokrinGUI& g) -> UIElement* { return g.scaleSelection; }},
      {"tabs", [](vokrin::VokrinGUI& g) -> UIElement* { return g.tabbar; }},
      {"resizer", [](vokrin::VokrinGUI& g) -> UIElement* { return g._resizerHint; }},
  };
  const std::pair<Trouble, const char*> troubles[] = {{Trouble::secondButton, "second button mid-drag"},
                                                      {Trouble::releaseOutside, "released outside the window"},
                                                      {Trouble::closedMidDrag, "window closed mid-drag, reopened"}};
  for (const WidgetRow& row : rows) {
    SCOPED_TRACE(row.name);
    OpenEditor e;
    UIElement* widget = row.widget(*e.editor);
    ASSERT_NE(widget, nullptr);
    const Box box = widget->position();
    const int x = (box.minX + box.maxX) / 2, y = (box.minY + box.maxY) / 2;
    for (const auto& [trouble, what] : troubles) {
      SCOPED_TRACE(what);
      e.host.events.clear();
      play(e, trouble, x, y);
      expectEveryGestureClosed(e);
      expectHostValuesTaken(e);
      // And the widget works as before: one plain press, drag and release.
      e.host.events.clear();
      pressAndDrag(e, x, y);
      e.editor->windowListener->onMouseRelease(x + 2, y - 14, MouseButton::Left, buttons(false));
      expectEveryGestureClosed(e);
      e.animate(1.0 / 60);
      e.frame();
    }
  }
}

// A host in full flight: its audio thread automates every parameter and switches presets in
// every block, while its UI thread switches presets, builds the editor (the first open, with
// the widgets being made while automation lands on them) and opens and closes it, with a drag
// in progress at every close. ThreadSanitizer finds any listener reached on a widget that is not
// whole and any preset switch not kept apart from another; the gestures must all be closed.
TEST(EditorGesturesConcurrency, AutomationAndPresetsWhileTheEditorOpensAndCloses) {
  zbtest::RecordingHostCommand host;
  auto* client = createObject<vokrin::VokrinClient>();
  client->setHostCommand(&host);
  const int numParams = client->numParameters();
  const int numPresets = client->presetBank->numPresets();
  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    for (int block = 0; !stop.load(); ++block) {
      for (int i = 0; i < numParams; ++i) client->setParameterFromHost(i, float((block + i) % 11) / 10.0f);
      if (numPresets > 0) client->presetBank->selectPresetFromHost(block % numPresets, false);
      blocks.fetch_add(1);
    }
  });
  auto* editor = static_cast<vokrin::VokrinGUI*>(client->ensureGraphics());
  for (int round = 0; round < 6; ++round) {
    if (numPresets > 0) client->presetBank->selectPresetFromHost((round * 5) % numPresets);
    auto* window = createObject<zbtest::FakeWindow>();
    editor->window.reset(window);
    static_cast<GUIGraphics*>(editor)->client = client;
    editor->windowListener->onResized(807, 638);
    editor->windowListener->recomputeDirtyAreas();
    editor->windowListener->onDraw(WindowPixelFormat::RGBA8);
    const Box box = editor->dryWetKnob->position();
    const int x = (box.minX + box.maxX) / 2, y = (box.minY + box.maxY) / 2;
    editor->windowListener->onMouseClick(x, y, MouseButton::Left, false, buttons(true));
    editor->windowListener->onMouseMove(x, y - 9, 0, -9, buttons(true));
    editor->windowListener->onAnimate(1.0 / 60, round / 60.0);
    editor->closeUI();
  }
  while (blocks.load() < 50) std::this_thread::yield();
  stop = true;
  audio.join();
  std::map<int, int> open;
  for (const auto& event : host.events) open[event.index] += event.kind == 'b' ? 1 : (event.kind == 'e' ? -1 : 0);
  for (const auto& [index, n] : open) EXPECT_EQ(n, 0) << "gesture left open on parameter " << index;
  for (int i = 0; i < numParams; ++i) EXPECT_EQ(client->parameter(i)->editCountForTest(), 0);
  destroyObject(client);
}

}  // namespace
