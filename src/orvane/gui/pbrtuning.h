// orvane.gui.pbrtuning: UIPBRTuning, a PBR-layer element that draws nothing and, each time it is
// drawn, sets the editor compositor's lights, ambient light and skybox amount from its fields,
// so that the lighting can be tuned at run time (mark it dirty after changing them).
//
// With k = 1.4 x globalIntensity, in this order: light1Color = colour x intensity x k, light2Dir
// = the direction normalised, light2Color, light3Dir, light3Color likewise, ambientLight x k,
// skyboxAmount x k. A direction of length 0 (or not finite) has no direction: its setter is
// skipped and the compositor keeps the previous one.
//
// Threads: fields [window thread]; drawing [GUI pool] (the compositor is not compositing while
// the widgets draw).
#pragma once

#include <span>

#include "zorbel/gui/element.h"
#include "zorbel/gui/legacypbr.h"

namespace orvane {

class UIPBRTuning : public zorbel::UIElement {
  ZB_UI_TYPE("orvane.gui.pbrtuning", UIPBRTuning)

  // PBR layer; `compositor` (not owned) is the editor's. may allocate
  UIPBRTuning(zorbel::UIContext* context, zorbel::PBRCompositor* compositor);

  void onDrawPBR(zorbel::ImageRef<zorbel::RGBA> diffuse, zorbel::ImageRef<zorbel::L16> depth,
                 zorbel::ImageRef<zorbel::RGBA> material, std::span<const zorbel::Box> dirtyRects) override;

  float globalIntensity = 1;
  float light1Intensity = 1;
  float light1Color[3] = {0.168f, 0.168f, 0.168f};
  float light2Intensity = 1;
  float light2Direction[3] = {-0.5f, 1.0f, 0.23f};
  float light2Color[3] = {0.3116f, 0.3116f, 0.3936f};
  float light3Intensity = 1;
  float light3Direction[3] = {0.0f, 1.0f, 0.1f};
  float light3Color[3] = {0.12f, 0.12f, 0.12f};
  float ambientLight = 0.03f;
  float skyboxAmount = 0.4f;
  zorbel::PBRCompositor* compositor;  // not owned
};

}  // namespace orvane
