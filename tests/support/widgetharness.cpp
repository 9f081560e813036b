#include "support/widgetharness.h"

#include <cstdio>
#include <cstdlib>

#include "vokrin/editor/editorsize.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "stb_image_write.h"

namespace zbtest {

using namespace zorbel;

namespace {

// Labels of the "Mode" enum parameter, in value order 0, 1, 2.
const std::string_view modeNames[] = {"Bode-shift", "Freq-shift", "Both"};

// Only ever sets the flag: a state passed in with the left button already set keeps it even when
// no button is down.
MouseState withButton(MouseState state, bool down) {
  if (down) state.leftButtonIsDown = true;
  return state;
}

template <class T, class Convert>
bool writeZoomed(const std::string& path, ImageRef<T> image, int zoom, Convert convert) {
  // An empty path is what pngPath gives without ZB_WIDGET_PNG_DIR, so this is where writing is
  // silently skipped.
  if (path.empty() || image.empty() || zoom < 1) return false;
  const int w = image.w * zoom, h = image.h * zoom;
  std::vector<uint8_t> bytes(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Nearest-neighbour zoom: each source pixel fills a zoom by zoom block, e.g. with zoom 4
      // output pixel (9, 5) reads source (2, 1).
      const RGBA p = convert(image.at(x / zoom, y / zoom));
      uint8_t* out = &bytes[(size_t(y) * size_t(w) + size_t(x)) * 4];
      out[0] = p.r, out[1] = p.g, out[2] = p.b, out[3] = p.a;
    }
  }
  return stbi_write_png(path.c_str(), w, h, 4, bytes.data(), w * 4) != 0;
}

}  // namespace

StandInOptions widgetOptions() {
  StandInOptions o;
  o.pluginUniqueID = "WdgT";
  // Row order must match WidgetParameter (kBool = 0 through kOther = 5), since tests reach
  // parameters by those indices.
  o.parameters = {
      {StandInParameter::Bool, "Switch", "", 0, 1, 0},
      {StandInParameter::Integer, "Steps", "st", -1, 1, 0},
      {StandInParameter::Linear, "Amount", "%", 0, 100, 25},
      {StandInParameter::Gain, "Level", "", 2.0, 6.0, 0.0},
      {StandInParameter::Enum, "Mode", "", 0, 2, 0, {modeNames[0], modeNames[1], modeNames[2]}},
      {StandInParameter::Bool, "Other", "", 0, 1, 1},
  };
  o.presets = 1;
  o.presetStep = 0.0f;
  o.hasGUI = true;
  o.editorExists = false;
  o.gainParameter = -1;
  return o;
}

HarnessEditor::HarnessEditor()
    : GUIGraphics(vokrin::editorSizeConstraints, flagPBR | flagAnimated | flagDrawAlonePBR) {}

HarnessEditor::~HarnessEditor() { closeUI(); }

void HarnessEditor::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                              std::span<const Box> dirtyRects) {
  // Boxes are half-open (max excluded); only the dirty areas are repainted, giving children a
  // known base to draw over.
  for (const Box& r : dirtyRects) {
    for (int y = r.minY; y < r.maxY; ++y) {
      for (int x = r.minX; x < r.maxX; ++x) {
        diffuse.at(x, y) = backgroundDiffuse;
        depth.at(x, y) = L16{backgroundDepth};
        material.at(x, y) = backgroundMaterial;
      }
    }
  }
}

// The host command is set before anything can send gestures; the window is handed to the editor,
// which owns it; the resize comes before the first frame so the layout has its size when drawn.
WidgetHarness::WidgetHarness(StandInOptions options, int width, int height) : client(std::move(options)) {
  client.setHostCommand(&host);
  editor.reset(createObject<HarnessEditor>());
  window = createObject<FakeWindow>();
  editor->window.reset(window);
  editor->client = &client;
  resizeWindow(width, height);
  frame();
}

WidgetHarness::~WidgetHarness() {
  // A test that ends with the button held gets a release first, so the drag ends through the
  // normal path before the editor is destroyed.
  if (buttonDown) release();
  editor.reset();
}

bool WidgetHarness::click(int x, int y, MouseState state, bool isDoubleClick, MouseButton button) {
  pointerX = x, pointerY = y;
  buttonDown = true;
  return editor->windowListener->onMouseClick(x, y, button, isDoubleClick, withButton(state, true));
}

bool WidgetHarness::release(MouseState state) {
  buttonDown = false;
  // Always reports the left button at the last pointer position, whatever button the click used.
  return editor->windowListener->onMouseRelease(pointerX, pointerY, MouseButton::Left, state);
}

void WidgetHarness::moveTo(int x, int y, MouseState state) {
  // While the pointer is unknown (-1, at start or after exitWindow), the first move reports a
  // delta of zero.
  const int dx = pointerX < 0 ? 0 : x - pointerX, dy = pointerY < 0 ? 0 : y - pointerY;
  pointerX = x, pointerY = y;
  editor->windowListener->onMouseMove(x, y, dx, dy, withButton(state, buttonDown));
}

void WidgetHarness::moveBy(int dx, int dy, int steps, MouseState state) {
  const int startX = pointerX, startY = pointerY;
  // The start is captured once and integer division spreads rounding over the steps: dx 10 in 3
  // steps moves to +3, +6, then +10.
  for (int i = 1; i <= steps; ++i) moveTo(startX + dx * i / steps, startY + dy * i / steps, state);
}

// Does not update the stored pointer position.
bool WidgetHarness::wheel(int x, int y, int deltaY, MouseState state) {
  return editor->windowListener->onMouseWheel(x, y, 0, deltaY, withButton(state, buttonDown));
}

bool WidgetHarness::keyDown(Key key) { return editor->windowListener->onKeyDown(key); }

void WidgetHarness::exitWindow() {
  editor->windowListener->onMouseExitedWindow();
  pointerX = pointerY = -1;
}

MouseCursor WidgetHarness::cursor() { return editor->windowListener->getMouseCursor(); }

void WidgetHarness::animate(double dt) {
  // The accumulated time goes along with each step, so onAnimate sees both.
  time += dt;
  editor->windowListener->onAnimate(dt, time);
}

Box WidgetHarness::frame() {
  IWindowListener& listener = *editor->windowListener;
  listener.recomputeDirtyAreas();
  const Box dirty = listener.getDirtyRectangle();
  // Returning the dirty box lets a test tell a frame that drew from one that had nothing to do.
  if (!dirty.empty()) listener.onDraw(WindowPixelFormat::RGBA8);
  return dirty;
}

void WidgetHarness::resizeWindow(int width, int height) {
  windowBuffer = editor->windowListener->onResized(width, height);
}

ImageRef<RGBA> WidgetHarness::diffuseMap() { return editor->diffuseMap.level(0).ref(); }
ImageRef<L16> WidgetHarness::depthMap() { return editor->depthMap.level(0).ref(); }
ImageRef<RGBA> WidgetHarness::materialMap() { return editor->materialMap.level(0).ref(); }
ImageRef<RGBA> WidgetHarness::rawMap() { return editor->rawBuffer.ref(); }

bool WidgetHarness::writeMaps(const std::string& name, Box box, int zoom) {
  // Clamping the box to the image keeps an oversized box from cropping past the map's edges; the
  // lambda serves both RGBA and L16 images.
  auto crop = [&box](auto image) {
    const Box b = box.intersection(Box{0, 0, image.w, image.h});
    return image.cropImageRef(b.minX, b.minY, b.maxX, b.maxY);
  };
  // With &= each file is still tried after a failure; the result is true only when all four were
  // written.
  bool written = writePNG(pngPath(name + "-lit.png"), crop(rawMap()), zoom, true);
  written &= writePNG(pngPath(name + "-diffuse.png"), crop(diffuseMap()), zoom, true);
  written &= writePNG(pngPath(name + "-depth.png"), crop(depthMap()), zoom);
  written &= writePNG(pngPath(name + "-material.png"), crop(materialMap()), zoom, true);
  return written;
}

ElementMaps::ElementMaps(int w, int h, RGBA diffuseFill, uint16_t depthFill, RGBA materialFill)
    : width(w),
      height(h),
      diffuse(w, h, 8, guardBytes<RGBA>(w)),
      depth(w, h, 8, guardBytes<L16>(w)),
      material(w, h, 8, guardBytes<RGBA>(w)) {
  diffuse.fill(diffuseFill);
  depth.fill(L16{depthFill});
  material.fill(materialFill);
}

void ElementMaps::draw(UIElement& element, std::vector<Box> rects) {
  if (rects.empty()) rects.push_back(Box{0, 0, width, height});
  element.onDrawPBR(diffuse.ref(), depth.ref(), material.ref(), rects);
}

bool ElementMaps::writePNG(const std::string& name, int zoom) {
  bool written = zbtest::writePNG(pngPath(name + "-diffuse.png"), diffuse.ref(), zoom, true);
  written &= zbtest::writePNG(pngPath(name + "-depth.png"), depth.ref(), zoom);
  written &= zbtest::writePNG(pngPath(name + "-material.png"), material.ref(), zoom, true);
  return written;
}

bool writePNG(const std::string& path, ImageRef<RGBA> image, int zoom, bool opaque) {
  return writeZoomed(path, image, zoom, [opaque](RGBA p) { return opaque ? RGBA{p.r, p.g, p.b, 255} : p; });
}

bool writePNG(const std::string& path, ImageRef<L16> image, int zoom) {
  return writeZoomed(path, image, zoom, [](L16 p) {
    // Only the high byte is kept: the background depth 12000 becomes grey 46.
    const auto v = uint8_t(p.l >> 8);
    return RGBA{v, v, v, 255};
  });
}

std::string pngPath(const std::string& name) {
  const char* dir = std::getenv("ZB_WIDGET_PNG_DIR");
  // Unset or set to an empty string both give an empty path.
  if (dir == nullptr || *dir == 0) return {};
  return std::string(dir) + "/" + name;
}

}  // namespace zbtest
