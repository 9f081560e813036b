/*
 * Implements a two-state switch bound to a bool or integer parameter. A click toggles the
 * parameter, or resets it with Alt, inside a begin/end edit pair that onStopDrag closes.
 * clickArmed blocks a second click until then. onAnimate eases draggedAnimation towards the
 * parameter's state rather than the drag state, and onDrawPBR uses it to fade the lever colour and
 * swap the two ends of the lever's depth slope.
 */
#include "zorbel/pbrwidgets/onoffswitch.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/check.h"
#include "zorbel/graphics/draw.h"
#include "zorbel/gui/context.h"

namespace zorbel {

namespace {

int truncToInt(double v) { return int(std::trunc(v)); }

uint8_t fade(uint8_t off, uint8_t on, double a) {
  // Truncates rather than rounds: off 0, on 255 and a = 0.5 give 127.
  return uint8_t(truncToInt(double(off) * (1.0 - a) + double(on) * a));
}

}  // namespace

UIOnOffSwitch::UIOnOffSwitch(UIContext* context, Parameter* p)
    : UIElement(context, flagPBR | flagAnimated), parameter(p) {
  ZB_CHECK(p != nullptr && (p->isBool() || p->isInteger()));
  listenTo(parameter, this);
}

UIOnOffSwitch::~UIOnOffSwitch() { parameter->removeListener(this); }

bool UIOnOffSwitch::isOn() const {
  if (const BoolParameter* b = asBoolParameter(parameter)) return b->get();
  // The constructor admits only bool or integer parameters, so a non-bool parameter here is an
  // integer one.
  return asIntegerParameter(parameter)->get() != 0;
}

Click UIOnOffSwitch::onMouseClick(int, int, MouseButton, bool, MouseState state) {
  if (!clickArmed) return Click::unhandled;
  parameter->beginParamEdit();
  if (BoolParameter* b = asBoolParameter(parameter)) {
    if (state.altPressed) {
      b->setFromGUIBool(b->defaultValue);
    } else {
      b->toggleFromGUI();
    }
  } else if (IntegerParameter* n = asIntegerParameter(parameter)) {
    // Any nonzero value counts as on and becomes 0; 0 becomes 1.
    n->setFromGUIInt(state.altPressed ? n->defaultValue : (n->get() != 0 ? 0 : 1));  // clamped by the setter
  }
  // Disarmed until onStopDrag, so one press changes the value once.
  clickArmed = false;
  // A drag, so that the gesture lasts until the button is released.
  return Click::startDrag;
}

void UIOnOffSwitch::onStopDrag() {
  parameter->endParamEdit();
  clickArmed = true;
}

void UIOnOffSwitch::onMouseEnter() {
  parameter->beginParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIOnOffSwitch::onMouseExit() {
  parameter->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIOnOffSwitch::onAnimate(double dt, double) {
  // The target is the parameter's state, so the lever moves whenever the value changes, not only
  // on a click.
  const double target = isOn() ? 1.0 : 0.0;
  const double r = std::exp(-double(animationTimeConstant) * dt);
  const double next = double(draggedAnimation) * r + target * (1.0 - r);
  if (std::fabs(next - double(draggedAnimation)) > 0.001) {
    draggedAnimation = float(next);
    setDirtyWhole(UILayer::guessFromFlags);
  }
}

void UIOnOffSwitch::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

Box UIOnOffSwitch::leverBox(int width, int height) const {
  // Borders are fractions of the size: width 40 and borderHorz 0.1 give minX trunc(4.5) = 4 and
  // maxX trunc(36.5) = 36.
  const Box lever{truncToInt(double(borderHorz) * width + 0.5), truncToInt(double(borderVert) * height + 0.5),
                  truncToInt((1.0 - double(borderHorz)) * width + 0.5),
                  truncToInt((1.0 - double(borderVert)) * height + 0.5)};
  // Borders of 0.5 or more give a zero-size or inverted box, which becomes an empty Box.
  return lever.empty() ? Box{} : lever;
}

void UIOnOffSwitch::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> materialMap,
                              std::span<const Box> dirtyRects) {
  const Box p = position();
  const double a = draggedAnimation;
  const bool lit = context->mouseOver == this || context->dragged == this;
  const RGBA colour{fade(diffuseOff.r, diffuseOn.r, a), fade(diffuseOff.g, diffuseOn.g, a),
                    fade(diffuseOff.b, diffuseOn.b, a),
                    uint8_t(std::min(255, int(fade(diffuseOff.a, diffuseOn.a, a)) + (lit ? 40 : 0)))};
  const Box lever = leverBox(p.width(), p.height());
  // At a = 0, endA is depthLow and endB is depthHigh; at a = 1 they swap, so the slope reverses as
  // the switch turns on. At a = 0.5 both ends hold the mean.
  const auto endA = uint16_t(truncToInt(double(depthLow) * (1.0 - a) + double(depthHigh) * a));
  const auto endB = uint16_t(truncToInt(double(depthHigh) * (1.0 - a) + double(depthLow) * a));

  for (const Box& r : dirtyRects) {
    // The lever is in element coordinates: diffuse and material rows are indexed with it directly,
    // while depth goes through a view cropped to the rectangle.
    const Box part = lever.empty() ? Box{} : lever.intersection(r);
    if (!part.empty()) {
      for (int y = part.minY; y < part.maxY; ++y) {
        RGBA* colours = diffuse.row(y);
        RGBA* materials = materialMap.row(y);
        for (int x = part.minX; x < part.maxX; ++x) {
          if (drawDiffuse) {
            colours[x] = colour;
          } else if (drawEmissive) {
            colours[x].a = colour.a;
          }
          if (drawMaterial) materials[x] = material;
        }
      }
    }
    if (!drawDepth) continue;
    const ImageRef<L16> view = depth.cropImageRef(r.minX, r.minY, r.maxX, r.maxY);
    if (drawHole) {
      // The hole fills the whole dirty rectangle, and the lever's slope is drawn over it.
      for (int y = 0; y < view.h; ++y) std::fill(view.row(y), view.row(y) + view.w, L16{holeDepth});
    }
    if (lever.empty()) continue;
    // The slope spans the whole lever; the view clips it to the dirty rectangle.
    const Box local = lever.translated(-r.minX, -r.minY);
    // Orientation 0 uses a vertical slope; any other value uses a horizontal one.
    if (orientation == 0) {
      verticalSlope(view, local, L16{endB}, L16{endA});
    } else {
      horizontalSlope(view, local, L16{endB}, L16{endA});
    }
  }
}

}  // namespace zorbel
