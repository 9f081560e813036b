/*
 * The clef-and-panel scale picker. reflow derives every box from the 262 x 119 design and the
 * current height. The mouse handlers hit-test those boxes in a fixed order: cross, notes, Major,
 * then Minor. choose tracks the root and scale selections and lets loadScale run only when a
 * selection takes a new value. Hover lives in three fields that onMouseMove writes and onDrawRaw
 * reads. The boxes mean nothing before the first reflow, which contains and onDrawRaw detect
 * through a NaN sizeFactor.
 */
#include "vokrin/editor/scaleselection.h"

#include <algorithm>

#include "vokrin/editor/flatdraw.h"
#include "vokrin/editor/icons.h"
#include "zorbel/core/check.h"

namespace vokrin {

using namespace zorbel;

namespace {

constexpr RGBA kClef{27, 41, 54, 255};
constexpr RGBA kClefHovered{159, 215, 213, 255};
constexpr RGBA kPanel{18, 28, 31, 255};
constexpr RGBA kSelected{0, 83, 83, 255};
constexpr RGBA kHovered{145, 70, 87, 255};
constexpr RGBA kNormal{29, 45, 50, 255};
constexpr RGBA kLabel{235, 241, 240, 255};
constexpr RGBA kCross{91, 57, 62, 255};
constexpr RGBA kCrossHovered{145, 70, 87, 255};

// Half-open test: min inclusive, max exclusive, so two boxes that share an edge never both match a
// point.
bool inside(const Box& b, int x, int y) { return b.minX <= x && x < b.maxX && b.minY <= y && y < b.maxY; }

// Selection beats hover: a hovered selected button keeps kSelected.
RGBA buttonColor(int index, int selected, int hovered) {
  if (index == selected) return kSelected;
  if (index == hovered) return kHovered;
  return kNormal;
}

}  // namespace

UIScaleSelectionControl::UIScaleSelectionControl(UIContext* context, Font* mainFont,
                                                 std::span<Parameter* const, kNotes> allow)
    : UIElement(context, flagRaw), font(mainFont) {
  for (int i = 0; i < kNotes; ++i) {
    allowParams[i] = asBoolParameter(allow[size_t(i)]);
    ZB_CHECK(allowParams[i] != nullptr);
  }
  setZOrder(1);
}

void UIScaleSelectionControl::reflow() {
  const Box p = position();
  height = p.height();
  width = p.width();
  // Every design coordinate scales by the height alone; a height of 238 gives a factor of 2
  // whatever the width.
  sizeFactor = float(height) / 119.0f;
  for (int n = 0; n < kNotes; ++n) {
    // Bit n of whiteKeyMask tells whether note n is a white key. keyOffset is the white-key
    // column, and a black key is shifted half a column (17 of 34 units) and raised to row 44.
    const bool white = (whiteKeyMask >> n) & 1;
    // For example, n = 4 is white with offset 2, so x = 68 and its box spans scaled(82) to
    // scaled(111) from row 78; n = 1 is black, so x = 17 at row 44.
    const int x = 34 * keyOffset[n] + (white ? 0 : 17);
    const int top = white ? 78 : 44;
    Box& b = noteBoxes[n];
    b.minX = scaled(float(x + 14));
    b.minY = scaled(float(top));
    // Note 11 gets one extra design unit, and every right edge is capped at width - 1.
    b.maxX = std::min(scaled(float(x + 43 + (n == 11 ? 1 : 0))), width - 1);
    b.maxY = scaled(float(top + 30));
  }
  majorBox = Box{scaled(14), scaled(8), scaled(74), scaled(34)};
  minorBox = Box{scaled(79), scaled(8), scaled(139), scaled(34)};
}

Box UIScaleSelectionControl::closeBox() const { return Box{scaled(239), scaled(8), scaled(254), scaled(23)}; }

Box UIScaleSelectionControl::clefBox() const { return Box{0, scaled(77), scaled(20), scaled(101)}; }

bool UIScaleSelectionControl::contains(int x, int y) {
  // Before the first layout there is no size to test against (and sizeFactor is NaN).
  if (width <= 0 || height <= 0 || !std::isfinite(sizeFactor)) return false;
  // Open, the test is the element's own rectangle; closed, it is the clef box.
  if (opened) return 0 <= x && x < width && 0 <= y && y < height;
  return inside(clefBox(), x, y);
}

Click UIScaleSelectionControl::onMouseClick(int x, int y, MouseButton, bool, MouseState) {
  if (!opened) {
    opened = true;
    // The opening click does nothing else, even when it lands where a note button will be.
    markDirty();
  } else if (inside(closeBox(), x, y)) {
    setOpened(false);
  } else {
    int note = -1;
    // The loop stops at the first matching note.
    for (int n = 0; n < kNotes && note < 0; ++n) {
      if (inside(noteBoxes[n], x, y)) note = n;
    }
    if (note >= 0) {
      setSelectedNote(note);
    } else if (inside(majorBox, x, y)) {
      setSelectedScale(0);
    } else if (inside(minorBox, x, y)) {
      setSelectedScale(1);
    }
  }
  return Click::handled;
}

void UIScaleSelectionControl::onMouseMove(int x, int y, int, int, MouseState) {
  if (!opened) return;
  int note = -1, scale = -1;
  bool cross = false;
  if (inside(closeBox(), x, y)) {
    cross = true;
  } else {
    for (int n = 0; n < kNotes && note < 0; ++n) {
      if (inside(noteBoxes[n], x, y)) note = n;
    }
    if (note < 0) {
      if (inside(majorBox, x, y)) scale = 0;
      if (inside(minorBox, x, y)) scale = 1;
    }
  }
  // Each hover field is swapped and compared, so a repaint is requested only on a change.
  if (std::exchange(closeHovered, cross) != cross) markDirty();
  if (std::exchange(hoveredNote, note) != note) markDirty();
  if (std::exchange(hoveredScale, scale) != scale) markDirty();
}

void UIScaleSelectionControl::onMouseEnter() { markDirty(); }

void UIScaleSelectionControl::onMouseExit() {
  if (std::exchange(closeHovered, false)) markDirty();
  if (std::exchange(hoveredNote, -1) != -1) markDirty();
  if (std::exchange(hoveredScale, -1) != -1) markDirty();
  // This last call repaints even when no hover field changed, so the clef loses its hover colour.
  markDirty();
}

// Losing the focus closes the panel and clears both choices.
void UIScaleSelectionControl::onFocusExit() { setOpened(false); }

void UIScaleSelectionControl::setOpened(bool value) {
  // A repeated value does nothing, so closing an already closed panel clears nothing.
  if (value == opened) return;
  opened = value;
  if (!value) {
    // Deselecting goes through choose, which returns true; loadScale then returns early because a
    // selection is -1, so nothing is written.
    setSelectedNote(-1);
    setSelectedScale(-1);
  }
  markDirty();
}

bool UIScaleSelectionControl::choose(int& selection, int n) {
  // Choosing the selected value again deselects it and returns false, so the Allow values stay as
  // last loaded.
  if (n != -1 && n == selection) {
    selection = -1;
    markDirty();
    return false;
  }
  if (n == selection) return false;
  selection = n;
  markDirty();
  return true;
}

void UIScaleSelectionControl::setSelectedNote(int n) {
  if (choose(selectedNote, n)) loadScale();
}

void UIScaleSelectionControl::setSelectedScale(int k) {
  if (choose(selectedScale, k)) loadScale();
}

void UIScaleSelectionControl::loadScale() {
  if (selectedNote < 0 || selectedScale < 0) return;
  const bool* table = selectedScale == 0 ? majorScale : minorScale;
  // For root D (2) in minor, i = 0 sets Allow D to true and i = 10 wraps to Allow C, (2 + 10) % 12
  // = 0, which gets table[10] = true.
  for (int i = 0; i < kNotes; ++i) setAllowInGesture(allowParams[(selectedNote + i) % kNotes], table[i]);
}

void UIScaleSelectionControl::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  // Nothing is drawn before the first reflow.
  if (!std::isfinite(sizeFactor)) return;
  const float s = sizeFactor;
  // The clef takes its hover colour only while the panel is closed.
  const bool clefHovered = isHoveredForColors(this) && !opened;
  const Box cross = closeBox();
  for (const Box& rect : dirtyRects) {
    startCanvasOnRect(canvas, raw, rect);
    // The cropped image starts at the rectangle's corner, so the label positions below subtract
    // rect.minX and rect.minY, while the canvas calls use element coordinates.
    const ImageRef<RGBA> image = raw.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);

    canvas.fillStyle(clefHovered ? kClefHovered : kClef);
    canvas.save();
    canvas.translate(-s, 72.0f * s);
    canvas.scale(0.062f * s, 0.062f * s);
    canvas.beginPath();
    addIconPath(canvas, trebleClefIcon);
    canvas.fill();
    canvas.restore();
    // Closed, only the clef is drawn.
    if (!opened) continue;

    auto fillBox = [&](const Box& b, RGBA color) {
      canvas.fillStyle(color);
      canvas.beginPath();
      canvas.rect(float(b.minX), float(b.minY), float(b.width()), float(b.height()));
      canvas.fill();
    };
    auto label = [&](const Box& b, std::string_view text) {
      if (font == nullptr) return;
      fillText(image, *font, text, 16.0f * s, 0.0f, kLabel, float((b.minX + b.maxX) / 2 - rect.minX),
               float((b.minY + b.maxY) / 2 - rect.minY), HorizontalAlignment::center, VerticalAlignment::center);
    };
    // The panel covers the whole element, clef included, so the clef drawn above is hidden while
    // the panel is open.
    fillBox(Box{0, 0, width, height}, kPanel);
    for (int n = 0; n < kNotes; ++n) fillBox(noteBoxes[n], buttonColor(n, selectedNote, hoveredNote));
    for (int n = 0; n < kNotes; ++n) label(noteBoxes[n], noteNames[n]);
    fillBox(majorBox, buttonColor(0, selectedScale, hoveredScale));
    fillBox(minorBox, buttonColor(1, selectedScale, hoveredScale));
    label(majorBox, majorLabel);
    label(minorBox, minorLabel);

    const float x0 = float(cross.minX), x1 = float(cross.maxX), y0 = float(cross.minY), y1 = float(cross.maxY);
    const float w = x1 - x0, h = y1 - y0;
    // The twelve vertices go around an X-shaped cross on a quarter grid of the close box: the arms
    // reach the quarter points of the edges, and the inner corners sit at the half points.
    const float points[12][2] = {{x0 + w / 4, y0},          {x0 + w / 2, y0 + h / 4},     {x0 + 3 * w / 4, y0},
                                 {x1, y0 + h / 4},          {x0 + 3 * w / 4, y0 + h / 2}, {x1, y0 + 3 * h / 4},
                                 {x0 + 3 * w / 4, y1},      {x0 + w / 2, y0 + 3 * h / 4}, {x0 + w / 4, y1},
                                 {x0, y0 + 3 * h / 4},      {x0 + w / 4, y0 + h / 2},     {x0, y0 + h / 4}};
    canvas.fillStyle(closeHovered ? kCrossHovered : kCross);
    canvas.beginPath();
    canvas.moveTo(points[0][0], points[0][1]);
    for (int i = 1; i < 12; ++i) canvas.lineTo(points[i][0], points[i][1]);
    canvas.fill();
  }
}

}  // namespace vokrin
