// zorbel.pbrwidgets.paramhint: UIParamHint, a lit panel that pops up while the user edits one
// parameter with the mouse and shows its value and unit.
//
// A begin-edit shows it: the visibility v rises to 1 in fadeInTime; holdTime after the gesture
// ended it falls back in fadeOutTime (a new gesture during the fade rises from where it is).
// For v up to 0.5 a panel slides up from the bottom (e = 2v); above it an inner plate grows from
// 0.8 to the whole element, rises in depth and brightens with its text (t = 2v - 1). The colours
// and depth take t held in [0, 1] (below 0.5 they stay at their start values); the plate's scale
// 0.8 + 0.2 t keeps t as it is, the panel clipping it. Changes without a gesture (host
// automation) neither show it nor change its text.
//
// Threads: the listener operations [any thread] (they exchange two atomic flags); animation,
// the text and the fields [window thread]; drawing [GUI pool].
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <string_view>

#include "zorbel/client/params.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/bufferedelement.h"
#include "zorbel/wren/describe.h"

namespace zorbel {

class UIParamHint : public UIBufferedElementPBR, public IParameterListener {
  ZB_UI_TYPE("zorbel.pbrwidgets.paramhint", UIParamHint)

  static constexpr size_t textBufferSize = 256;
  static constexpr size_t valueTextSize = 128;

  // PBR layer, animated; listens to `parameter` until destroyed. `font` (not owned) must outlive
  // the hint. may allocate
  UIParamHint(UIContext* context, Parameter* parameter, Font* font);
  ~UIParamHint() override;

  void onAnimate(double dt, double time) override;
  void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity, ImageRef<L8> materialOpacity) override;

  // The value text (at most 127 bytes), a space and the label, cut where the 256-byte buffer
  // ends. [window thread]
  std::string_view paramString();

  void onParameterChanged(Parameter*) override;
  void onBeginParameterEdit(Parameter*) override;
  void onEndParameterEdit(Parameter*) override;
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  double fadeInTime = 0.15;
  double fadeOutTime = 0.3;
  double holdTime = 0.85;
  float textSize = 9.5f;
  RGBA panelDiffuse{90, 90, 90, 0};
  RGBA textColorFrom{90, 90, 90, 0};
  RGBA textColorTo{42, 42, 42, 0};
  RGBA innerDiffuseFrom{90, 90, 90, 0};
  RGBA innerDiffuseTo{245, 245, 245, 30};
  RGBA innerMaterial{0, 255, 192, 255};
  RGBA coverMaterial{155, 240, 69, 255};
  float coverMaterialAlpha = 0.05f;
  uint16_t innerDepthFrom = 0;
  uint16_t innerDepthTo = 50000;
  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(fadeInTime), ZB_SCRIPT_PROPERTY(fadeOutTime),
                       ZB_SCRIPT_PROPERTY(holdTime), ZB_SCRIPT_PROPERTY(textSize), ZB_SCRIPT_PROPERTY(panelDiffuse),
                       ZB_SCRIPT_PROPERTY(textColorFrom), ZB_SCRIPT_PROPERTY(textColorTo),
                       ZB_SCRIPT_PROPERTY(innerDiffuseFrom), ZB_SCRIPT_PROPERTY(innerDiffuseTo),
                       ZB_SCRIPT_PROPERTY(innerMaterial), ZB_SCRIPT_PROPERTY(coverMaterial),
                       ZB_SCRIPT_PROPERTY(coverMaterialAlpha), ZB_SCRIPT_PROPERTY(innerDepthFrom),
                       ZB_SCRIPT_PROPERTY(innerDepthTo))

  Parameter* param;  // not owned
  std::atomic<bool> isEditing{false};
  std::atomic<bool> textChanged{false};
  float visibility = 0;
  double timeSinceEdit = std::numeric_limits<double>::infinity();
  std::string_view shownText;
  Font* font;  // not owned
  char textBuffer[textBufferSize];
};

}  // namespace zorbel
