// zorbel.pbrwidgets.slider: UISlider, the editor's lit vertical fader.
//
// A trail with an unlit and a lit part and a rectangular handle with a depth profile, drawn into
// the private buffers of a buffered PBR element (redrawn only when the slider changes) and
// blended into the maps by per-layer opacity. Value 1 is at the top. It edits one float or
// integer parameter (checked when it is made): a click anywhere starts a drag (Alt-click or
// double click first set the default), each drag event moves the value by its own dy, one
// element height per `sensivity`, Ctrl or Shift dividing by ten and Alt holding the default. An
// integer parameter keeps what quantisation dropped in dragRemainder, so slow drags still step.
// Past a limit the value holds until the pointer comes back (the crosspoints).
//
// Trail rows and columns are half-open ranges: rows m to H - m and columns x0 to x0 + tw exclude
// their ends; every row range is clipped to the buffers, so handles under 4 pixels write
// nothing outside them.
//
// Threads: as UIKnob (input, animation, setters [window thread]; drawing [GUI pool]; the listener
// [any thread] marks the slider dirty, and the buffered element never loses such a mark).
#pragma once

#include <cstdint>

#include "zorbel/client/params.h"
#include "zorbel/gui/bufferedelement.h"
#include "zorbel/wren/describe.h"

namespace zorbel {

class UISlider : public UIBufferedElementPBR, public IParameterListener {
  ZB_UI_TYPE("zorbel.pbrwidgets.slider", UISlider)

  // PBR layer, animated; the parameter must be a float or an integer parameter (any other kind
  // ends the process). Cursors: DraggingSlider while dragged, OverControl over it. may allocate
  UISlider(UIContext* context, Parameter* parameter);
  ~UISlider() override;

  Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
  void onBeginDrag() override;
  void onMouseDrag(int x, int y, int dx, int dy, MouseState state) override;
  void onStopDrag() override;
  void onMouseEnter() override;
  void onMouseExit() override;
  // draggedAnimation towards 1 while dragged, 0 otherwise, at 30 per second; steps of 0.001 or
  // less neither store nor redraw.
  void onAnimate(double dt, double time) override;
  void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                         ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity, ImageRef<L8> materialOpacity) override;

  // Marks the slider dirty. [any thread]
  void onParameterChanged(Parameter* parameter) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}
  virtual void clearCrosspoints();

  // Style.
  uint16_t trailDepth = 30000;
  RGBA unlitTrailDiffuse{130, 90, 45, 5};
  RGBA litTrailDiffuse{240, 165, 102, 130};
  float trailWidth = 0.2f;
  RGBA litTrailDiffuseAlt{240, 165, 102, 130};
  bool hasAlternateTrail = false;
  float trailBase = 0.0f;
  int handleStyle = 0;
  float handleHeightRatio = 0.25f;
  float handleWidthRatio = 0.7f;
  RGBA handleDiffuse{248, 245, 233, 16};
  RGBA handleMaterial{0, 255, 128, 255};
  float sensivity = 1.0f;
  ZB_SCRIPT_PROPERTIES(UIElement, ZB_SCRIPT_PROPERTY(trailDepth), ZB_SCRIPT_PROPERTY(unlitTrailDiffuse),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuse), ZB_SCRIPT_PROPERTY(trailWidth),
                       ZB_SCRIPT_PROPERTY(litTrailDiffuseAlt), ZB_SCRIPT_PROPERTY(hasAlternateTrail),
                       ZB_SCRIPT_PROPERTY(trailBase), ZB_SCRIPT_PROPERTY(handleStyle),
                       ZB_SCRIPT_PROPERTY(handleHeightRatio), ZB_SCRIPT_PROPERTY(handleWidthRatio),
                       ZB_SCRIPT_PROPERTY(handleDiffuse), ZB_SCRIPT_PROPERTY(handleMaterial),
                       ZB_SCRIPT_PROPERTY(sensivity))

  // State.
  Parameter* parameter;  // not owned
  float draggedAnimation = 0.0f;
  float crossPointLow;
  float crossPointHigh;
  float dragRemainder = 0.0f;

 protected:
  bool isDragged() const;
};

}  // namespace zorbel
