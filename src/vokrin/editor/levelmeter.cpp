/*
 * Draws the meter on the raw layer. The three dB values become y coordinates once per call. Then,
 * for each dirty rectangle, the canvas is restarted on it and the same rectangles are filled, so
 * every rectangle gets the whole picture clipped to it.
 */
#include "vokrin/editor/levelmeter.h"

#include "vokrin/editor/flatdraw.h"

namespace vokrin {

using namespace zorbel;

void UILevelMeter::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  const Box box = position();
  const float w = float(box.width()), h = float(box.height());
  const float margin = marginRatio * w;
  const float barWidth = w - 2 * margin;
  // Nothing is drawn when the two margins are wider than the element (marginRatio above 0.5) or
  // when no rectangle is dirty.
  if (barWidth < 0 || dirtyRects.empty()) return;
  // y = 0 is the top, so levelMaxDb maps to 0 and levelMinDb to h; with h = 84, -54 and 30, -12 dB
  // gives 42 * -84 / 84 + 84 = 42.
  auto levelY = [&](float db) { return (db - levelMinDb) * (0 - h) / (levelMaxDb - levelMinDb) + h; };
  const float yPeak = levelY(peakDb);
  const float yAverage = levelY(averageDb);
  const float yGain = (gainDb - gainMinDb) * (0 - h) / (gainMaxDb - gainMinDb) + h;
  auto fillRect = [this](float x, float y, float rw, float rh, RGBA color) {
    canvas.fillStyle(color);
    canvas.beginPath();
    canvas.rect(x, y, rw, rh);
    canvas.fill();
  };
  for (const Box& rect : dirtyRects) {
    startCanvasOnRect(canvas, raw, rect);
    fillRect(margin, yPeak, barWidth, yAverage - yPeak, colorBand);
    fillRect(margin, yAverage, barWidth, h - yAverage, colorLevel);
    // The gain bar hangs from the top down to yGain and appears only for reductions beyond 0.01
    // dB.
    if (gainDb < -0.01f) fillRect(margin, 0, barWidth, yGain, colorGain);
  }
}

}  // namespace vokrin
