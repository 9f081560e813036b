// A headless editor for widget tests: the editor root with the plug-in's size constraints, a
// fake platform window, a stand-in client whose parameters cover every kind, and helpers that
// drive the tree as the window would and read back what it drew.
//
//     zbtest::WidgetHarness h;
//     auto* knob = h.add<zorbel::UIKnob>({100, 100, 160, 160}, h.parameter(zbtest::kFloat));
//     h.click(130, 130);             // through the root's dispatch, layout coordinates
//     h.moveTo(130, 145);            // dragged: dx, dy from the previous pointer position
//     h.release();
//     h.animate(1.0 / 60);
//     h.frame();                     // the whole pipeline: PBR maps, compositing, raw layer
//     zorbel::L16 d = h.depth(130, 130);
//     EXPECT_EQ(h.events()[0].kind, 'b');
//
// The window has the layout's size, so window and layout coordinates are the same. Gestures of
// the widgets reach h.host (a RecordingHostCommand) through each parameter's owner client.
//
// PNG output: set ZB_WIDGET_PNG_DIR and writePNG / writeMaps write pictures there to look at
// (the tests stay silent otherwise).
//
// Everything runs on the calling thread, which plays the window thread; drawing also uses the
// editor's GUI pool. Parameters may be changed from other threads meanwhile, as hosts do.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/guardedimage.h"
#include "support/standin.h"
#include "zorbel/core/alloc.h"
#include "zorbel/gui/graphics.h"

namespace zbtest {

// The widget client's parameters, by index.
enum WidgetParameter : int {
  kBool = 0,     // "Switch", default false
  kInteger = 1,  // "Steps", -1 ... 1, default 0
  kFloat = 2,    // "Amount", linear 0 ... 100 %, default 25
  kGain = 3,     // "Level", gain up to +6 dB (shape 2), default 0 dB
  kEnum = 4,     // "Mode", "Bode-shift" / "Freq-shift" / "Both", default 0
  kOther = 5,    // "Other": a second bool, default true, for conditions on another parameter
};

StandInOptions widgetOptions();

// The platform window as the editor sees it: it grants or refuses size requests and records
// them; the test applies a granted size with WidgetHarness::resizeWindow, as a real window
// reports it later.
class FakeWindow : public zorbel::IWindow {
 public:
  void waitEventAndDispatch() override {}
  bool terminated() override { return false; }
  uint32_t getTimeMs() override { return timeMs; }
  void* systemHandle() override { return this; }
  bool requestResize(int width, int height, bool alsoResizeParentWindow) override {
    resizeRequests.push_back({width, height});
    return grantsResize;
  }

  uint32_t timeMs = 0;
  bool grantsResize = true;
  std::vector<std::pair<int, int>> resizeRequests;
};

// The harness's editor root: the plug-in's sizes and root flags (PBR, animated, PBR alone) and a
// flat background in the three maps.
class HarnessEditor : public zorbel::GUIGraphics {
  ZB_UI_TYPE("zbtest.widgetharness", HarnessEditor)

  static constexpr zorbel::RGBA backgroundDiffuse{90, 92, 96, 0};
  static constexpr uint16_t backgroundDepth = 12000;
  static constexpr zorbel::RGBA backgroundMaterial{200, 40, 60, 255};

  HarnessEditor();
  ~HarnessEditor() override;

  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;
};

class WidgetHarness {
 public:
  // Builds the client (its host command the recorder), the editor, the fake window (installed as
  // the open window, the client as the editor's client) and draws the first frame at
  // width x height, which must be a valid editor size.
  explicit WidgetHarness(StandInOptions options = widgetOptions(), int width = 807, int height = 638);
  ~WidgetHarness();
  WidgetHarness(const WidgetHarness&) = delete;
  WidgetHarness& operator=(const WidgetHarness&) = delete;

  zorbel::Parameter* parameter(int index) { return client.parameter(index); }
  zorbel::UIContext* context() { return editor->context; }

  // Creates W(context, args...), adds it to the root and places it.
  template <class W, class... Args>
  W* add(zorbel::Box box, Args&&... args) {
    W* widget = zorbel::createObject<W>(editor->context, std::forward<Args>(args)...);
    editor->addChild(widget);
    widget->setPosition(box);
    return widget;
  }

  // Input through the window listener, in layout coordinates. The state's left-button flag is
  // set while a button is down. click and release answer what the root answered.
  bool click(int x, int y, zorbel::MouseState state = {}, bool isDoubleClick = false,
             zorbel::MouseButton button = zorbel::MouseButton::Left);
  bool release(zorbel::MouseState state = {});  // at the pointer
  // Moves the pointer (dx, dy from its previous position): a drag while an element is dragged.
  void moveTo(int x, int y, zorbel::MouseState state = {});
  // moveTo by (dx, dy) in `steps` equal moves (the last takes the rest).
  void moveBy(int dx, int dy, int steps = 1, zorbel::MouseState state = {});
  bool wheel(int x, int y, int deltaY, zorbel::MouseState state = {});
  bool keyDown(zorbel::Key key);
  void exitWindow();
  zorbel::MouseCursor cursor();

  // One animation tick of dt seconds.
  void animate(double dt);
  // One frame as the window's timer runs it: gathers the dirty areas and, when there are any,
  // draws them (RGBA window pixels). Returns the dirty box (empty: nothing drawn).
  zorbel::Box frame();
  // What a window of this size would show next: the layout follows when it is a valid size.
  void resizeWindow(int width, int height);

  // Level 0 of the three maps and the raw layer (the lit image with the raw elements over it,
  // alpha 255), as the last frame left them.
  zorbel::ImageRef<zorbel::RGBA> diffuseMap();
  zorbel::ImageRef<zorbel::L16> depthMap();
  zorbel::ImageRef<zorbel::RGBA> materialMap();
  zorbel::ImageRef<zorbel::RGBA> rawMap();
  zorbel::RGBA diffuse(int x, int y) { return diffuseMap().at(x, y); }
  uint16_t depth(int x, int y) { return depthMap().at(x, y).l; }
  zorbel::RGBA material(int x, int y) { return materialMap().at(x, y); }
  zorbel::RGBA raw(int x, int y) { return rawMap().at(x, y); }

  // The gestures the widgets sent, in order.
  std::vector<RecordingHostCommand::Event>& events() { return host.events; }
  void clearEvents() { host.events.clear(); }

  // With ZB_WIDGET_PNG_DIR set: the part `box` of the lit image (raw layer included), the
  // diffuse, depth and material maps as <name>-lit.png, -diffuse.png, -depth.png,
  // -material.png, each zoomed `zoom` times. Returns false when nothing was written.
  bool writeMaps(const std::string& name, zorbel::Box box, int zoom = 4);

  RecordingHostCommand host;
  StandInClient client;
  zorbel::Owned<HarnessEditor> editor;
  FakeWindow* window;  // owned by the editor
  zorbel::ImageRef<zorbel::RGBA> windowBuffer;
  int pointerX = -1;
  int pointerY = -1;
  bool buttonDown = false;
  double time = 0;
};

// Canary bytes around guarded maps of that width: two whole rows and more, so that a row drawn
// one above or below the map lands in them.
template <class T>
size_t guardBytes(int width) {
  return 2 * (size_t(width) * sizeof(T) + 8) + 64;
}

// Three maps of one element's size, for calling its drawing hook directly: guarded (canaries
// after every row and two rows' worth around the block) and filled with one value each.
struct ElementMaps {
  ElementMaps(int width, int height, zorbel::RGBA diffuseFill = {0, 0, 0, 0}, uint16_t depthFill = 0,
              zorbel::RGBA materialFill = {0, 0, 0, 0});
  // element.onDrawPBR over `rects` (the whole maps when empty).
  void draw(zorbel::UIElement& element, std::vector<zorbel::Box> rects = {});
  bool canariesIntact() const {
    return diffuse.canariesIntact() && depth.canariesIntact() && material.canariesIntact();
  }
  // With ZB_WIDGET_PNG_DIR set, the three maps as <name>-diffuse.png, -depth.png, -material.png.
  bool writePNG(const std::string& name, int zoom = 4);

  int width, height;
  GuardedImage<zorbel::RGBA> diffuse;
  GuardedImage<zorbel::L16> depth;
  GuardedImage<zorbel::RGBA> material;
};

// PNG writers for looking at drawings: `path` gets the image zoomed `zoom` times; colour images
// as stored (alpha kept unless opaque), depth images as grey (high byte). True when written.
bool writePNG(const std::string& path, zorbel::ImageRef<zorbel::RGBA> image, int zoom = 1, bool opaque = false);
bool writePNG(const std::string& path, zorbel::ImageRef<zorbel::L16> image, int zoom = 1);
// ZB_WIDGET_PNG_DIR/name, or empty when the variable is not set.
std::string pngPath(const std::string& name);

}  // namespace zbtest
