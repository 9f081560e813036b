// vokrin.editor.levelmeter: UILevelMeter, the vertical output meter beside the correction wheel:
// a bar below the average level, a band between the average and the peak, and the gain
// reduction of the gate and compressor as a bar hanging from the top. The editor's animation
// writes the three values (dB) and marks the meter dirty; the meter has no parameter and no
// script property.
//
// Levels map linearly from levelMinDb (bottom) to levelMaxDb (top), gains from gainMinDb to
// gainMaxDb; values outside are not clamped (the drawing is clipped by the dirty rectangle).
//
// Threads: the fields: [window thread]; drawing: [GUI pool].
#pragma once

#include <span>

#include "zorbel/canvas/canvas.h"
#include "zorbel/graphics/color.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace vokrin {

class UILevelMeter : public zorbel::UIElement {
  ZB_UI_TYPE("vokrin.editor.levelmeter", UILevelMeter)

  // Raw layer.
  explicit UILevelMeter(zorbel::UIContext* context) : UIElement(context, flagRaw) {}

  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  zorbel::RGBA colorBand{118, 134, 135, 130};
  zorbel::RGBA colorLevel{118, 134, 135, 255};
  zorbel::RGBA colorGain{132, 96, 90, 255};
  float levelMaxDb = 30;
  float levelMinDb = -54;
  float marginRatio = 0.2f;
  float gainMaxDb = 0;
  float gainMinDb = -54;
  zorbel::Canvas canvas;
  float peakDb = -140;
  float averageDb = -140;
  float gainDb = 0;  // 0 or above when nothing reduces the level

  ZB_SCRIPT_PROPERTIES(UIElement)
};

}  // namespace vokrin
