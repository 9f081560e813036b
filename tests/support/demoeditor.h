// A demo editor on the editor root, for the root's tests, the X11 harness and the frame
// benchmark: the plug-in's design size and scales (807 x 638, 0.75 to 2.0), a lit background,
// three placeholder PBR panels (the element's grey checkerboard), four knobs with relief and an
// emissive marker (buffered PBR elements; a drag turns them), one canvas element on the raw layer
// whose disc changes colour with each click, and one text label.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>

#include "support/dejavu.h"
#include "vokrin/editor/editorsize.h"
#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/bufferedelement.h"
#include "zorbel/gui/graphics.h"

namespace zbtest {

// Positions at the design size, scaled with the layout.
inline zorbel::Box scaledBox(zorbel::Box design, float scale) {
  // Each corner is rounded to the nearest pixel, so at scale 0.75 the edge 267 becomes 200 (from
  // 200.25). Rounding corners rather than sizes gives boxes that share an edge the same rounded
  // coordinate.
  auto s = [scale](int v) { return int(std::lround(float(v) * scale)); };
  return zorbel::Box{s(design.minX), s(design.minY), s(design.maxX), s(design.maxY)};
}

// Draws a shaded disc with a marker into all three PBR maps of its own buffer; the counters let
// tests see how often it was dragged and blended.
class DemoKnob : public zorbel::UIBufferedElementPBR {
  ZB_UI_TYPE("zbtest.demoeditor", DemoKnob)

  DemoKnob(zorbel::UIContext* context, zorbel::RGBA color) : UIBufferedElementPBR(context, flagPBR), knobColor(color) {}

  zorbel::Click onMouseClick(int, int, zorbel::MouseButton, bool, zorbel::MouseState) override {
    return zorbel::Click::startDrag;
  }
  // Dragging up (negative dy) raises the value by 0.005 per pixel, so 200 pixels span the whole 0
  // to 1 range. Every layer is marked dirty because the buffered picture changes in all maps.
  void onMouseDrag(int, int, int, int dy, zorbel::MouseState) override {
    value = std::clamp(value - float(dy) * 0.005f, 0.0f, 1.0f);
    setDirtyWhole(zorbel::UILayer::allLayers);
  }
  void onStopDrag() override { ++drags; }
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuseMap, zorbel::ImageRef<zorbel::L16> depthMap,
                 zorbel::ImageRef<zorbel::RGBA> materialMap, std::span<const zorbel::Box> dirtyRects) override {
    // Counted before the base call, which does the actual blending.
    draws.fetch_add(1);
    UIBufferedElementPBR::onDrawPBR(diffuseMap, depthMap, materialMap, dirtyRects);
  }

  void onDrawBufferedPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                         zorbel::ImageRef<zorbel::RGBA> material, zorbel::ImageRef<zorbel::L8> diffuseOpacity,
                         zorbel::ImageRef<zorbel::L8> depthOpacity,
                         zorbel::ImageRef<zorbel::L8> materialOpacity) override {
    // The disc is centred with a 2-pixel margin; a buffer 6 pixels or narrower leaves r at 1 or
    // less, and nothing is drawn.
    const float cx = float(diffuse.w) * 0.5f, cy = float(diffuse.h) * 0.5f;
    const float r = std::min(cx, cy) - 2.0f;
    if (r <= 1.0f) return;
    // The marker points from 7 o'clock (value 0) clockwise to 5 o'clock (value 1).
    const float angle = (0.75f + 1.5f * value) * 3.14159265f;
    // Unit direction of the marker from the centre; at the starting value 0.3 the angle is 1.2 pi.
    const float mx = -std::sin(angle), my = std::cos(angle);
    for (int y = 0; y < diffuse.h; ++y) {
      for (int x = 0; x < diffuse.w; ++x) {
        const float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
        const float d = std::sqrt(dx * dx + dy * dy);
        // Coverage falls from 1 to 0 over the last pixel inside the rim: a pixel centre at d = r -
        // 0.5 gets 0.5, stored as opacity 128.
        const float coverage = std::clamp(r - d, 0.0f, 1.0f);
        if (coverage <= 0) continue;
        const auto opacity = uint8_t(coverage * 255.0f + 0.5f);
        // along is the distance along the marker direction and across the distance from that line,
        // so the marker is a bar from 35 % to 85 % of the radius, 14 % of the radius wide.
        const float along = dx * mx + dy * my, across = std::fabs(dx * my - dy * mx);
        const bool onMarker = along > r * 0.35f && along < r * 0.85f && across < r * 0.07f;
        diffuse.at(x, y) = onMarker ? zorbel::RGBA{255, 230, 160, 255} : knobColor;
        // Depth rises as a dome, from 15000 at the rim to 24000 (15000 + 9000) at the centre.
        const float dome = 1.0f - (d / r) * (d / r);
        depth.at(x, y) = zorbel::L16{uint16_t(15000 + int(9000.0f * std::sqrt(std::max(dome, 0.0f))))};
        material.at(x, y) = zorbel::RGBA{70, 80, 200, 255};
        // All three opacity maps share the edge coverage, so depth and material fade out together
        // with the colour at the rim.
        diffuseOpacity.at(x, y) = depthOpacity.at(x, y) = materialOpacity.at(x, y) = zorbel::L8{opacity};
      }
    }
  }

  zorbel::RGBA knobColor;
  float value = 0.3f;
  int drags = 0;              // drags ended
  std::atomic<int> draws{0};  // blends into the maps
};

class DemoCanvas : public zorbel::UIElement {
  ZB_UI_TYPE("zbtest.demoeditor", DemoCanvas)

  explicit DemoCanvas(zorbel::UIContext* context) : UIElement(context, flagRaw) {}

  zorbel::Click onMouseClick(int, int, zorbel::MouseButton, bool, zorbel::MouseState) override {
    clicks.fetch_add(1);
    // Only the raw layer is marked dirty, since this element draws on that layer alone.
    setDirtyWhole(zorbel::UILayer::rawOnly);
    return zorbel::Click::handled;
  }

  // The disc's colour after n clicks.
  static zorbel::RGBA discColor(int n) {
    // Even counts, including the first draw before any click, give the first colour, and each
    // click flips it.
    return n % 2 == 0 ? zorbel::RGBA{255, 140, 0, 255} : zorbel::RGBA{0, 200, 255, 255};
  }

  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> rawMap, std::span<const zorbel::Box> dirtyRects) override {
    const float w = float(rawMap.w), h = float(rawMap.h);
    for (const zorbel::Box& r : dirtyRects) {
      // The canvas covers just the dirty rectangle and is translated so drawing uses whole-element
      // coordinates: for a rectangle with minX 100, element x = 100 lands on the crop's first
      // column.
      canvas.initialize(rawMap.cropImageRef(r.minX, r.minY, r.maxX, r.maxY));
      canvas.translate(-float(r.minX), -float(r.minY));
      canvas.fillStyle(zorbel::RGBA{20, 22, 26, 200});
      canvas.beginPath();
      canvas.rect(0, 0, w, h);
      canvas.fill();
      // The count is read at draw time, so the disc shows the latest click even if several came
      // before this draw.
      canvas.fillStyle(discColor(clicks.load()));
      canvas.fillCircle(w * 0.5f, h * 0.5f, std::min(w, h) * 0.38f);
    }
  }

  zorbel::Canvas canvas;
  std::atomic<int> clicks{0};
};

class DemoLabel : public zorbel::UIElement {
  ZB_UI_TYPE("zbtest.demoeditor", DemoLabel)

  DemoLabel(zorbel::UIContext* context, zorbel::Font* textFont) : UIElement(context, flagRaw), font(textFont) {}

  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> rawMap, std::span<const zorbel::Box> dirtyRects) override {
    // The font is null when the font file is missing, and the label then stays empty.
    if (font == nullptr) return;
    for (const zorbel::Box& r : dirtyRects) {
      // The text height is 60 % of the element's height, centred on the element; subtracting the
      // rectangle's corner puts that centre in the right place inside the crop.
      zorbel::fillText(rawMap.cropImageRef(r.minX, r.minY, r.maxX, r.maxY), *font, "Vokrin demo editor",
                       float(rawMap.h) * 0.6f, 0.0f, zorbel::RGBA{235, 235, 235, 255},
                       float(rawMap.w) * 0.5f - float(r.minX), float(rawMap.h) * 0.5f - float(r.minY),
                       zorbel::HorizontalAlignment::center, zorbel::VerticalAlignment::center);
    }
  }

  zorbel::Font* font;
};

class DemoEditor : public zorbel::GUIGraphics {
  ZB_UI_TYPE("zbtest.demoeditor", DemoEditor)

  static constexpr uint32_t rootFlags = flagPBR | flagAnimated | flagDrawAlonePBR;

  // The font is created only when the font file was read; the label gets the pointer either way.
  DemoEditor() : GUIGraphics(vokrin::editorSizeConstraints, rootFlags) {
    const std::span<const uint8_t> fontBytes = dejaVuSansBytes();
    if (!fontBytes.empty()) font = zorbel::createObject<zorbel::Font>(fontBytes);
    for (int i = 0; i < 3; ++i) {
      panels[i] = zorbel::createObject<zorbel::UIElement>(context, flagPBR);
      addChild(panels[i]);
    }
    const zorbel::RGBA colors[4] = {{170, 50, 40, 0}, {40, 120, 170, 0}, {60, 150, 70, 0}, {150, 140, 60, 0}};
    for (int i = 0; i < 4; ++i) {
      knobs[i] = zorbel::createObject<DemoKnob>(context, colors[i]);
      addChild(knobs[i]);
    }
    canvasElement = zorbel::createObject<DemoCanvas>(context);
    addChild(canvasElement);
    label = zorbel::createObject<DemoLabel>(context, font);
    addChild(label);
  }
  ~DemoEditor() override {
    closeUI();  // the window's threads may draw the label until then
    // The children are destroyed only after the window is closed, and the list is emptied so it
    // holds no freed pointers.
    for (UIElement* child : children) zorbel::destroyObject(child);
    children.clearKeepingCapacity();
    // The font goes last, after the label that points to it.
    zorbel::destroyObject(font);
  }

  void reflow() override {
    // The scale comes from the current width against the 807 design width: at width 1614, s is 2
    // and knob 0's {70, 250, 190, 370} becomes {140, 500, 380, 740}.
    const float s = float(position().width()) / 807.0f;
    // Three 227-unit panels 250 apart, four 120-unit knobs 180 apart, then the canvas and the
    // label below them.
    for (int i = 0; i < 3; ++i) panels[i]->setPosition(scaledBox({40 + 250 * i, 40, 267 + 250 * i, 200}, s));
    for (int i = 0; i < 4; ++i) knobs[i]->setPosition(scaledBox({70 + 180 * i, 250, 190 + 180 * i, 370}, s));
    canvasElement->setPosition(scaledBox({40, 420, 340, 600}, s));
    label->setPosition(scaledBox({380, 480, 767, 540}, s));
  }

  // The background: a flat matte panel, filled in row bands over the pool as a real background
  // is drawn (the root is drawn alone, on the calling thread).
  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override {
    // Each band is filled row by row from its own minX over its own width, so only dirty pixels
    // change.
    zorbel::forEachRowBand(threadPool.get(), dirtyRects, [&](const zorbel::Box& r) {
      const size_t n = size_t(r.width());
      for (int y = r.minY; y < r.maxY; ++y) {
        std::fill_n(diffuse.row(y) + r.minX, n, zorbel::RGBA{72, 74, 80, 0});
        std::fill_n(depth.row(y) + r.minX, n, zorbel::L16{12000});
        std::fill_n(material.row(y) + r.minX, n, zorbel::RGBA{200, 40, 60, 255});
      }
    });
  }

  // Created in the constructor and destroyed in the destructor; null when the font file is
  // missing.
  zorbel::Font* font = nullptr;
  zorbel::UIElement* panels[3] = {};
  // Kept with their own type so tests can reach each knob's value and counters without a cast.
  DemoKnob* knobs[4] = {};
  DemoCanvas* canvasElement = nullptr;
  DemoLabel* label = nullptr;
};

}  // namespace zbtest
