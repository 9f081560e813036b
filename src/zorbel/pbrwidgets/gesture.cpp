/*
 * Helpers the widgets share for edits from the GUI. setDefaultFromGUI wraps its change in its own
 * beginParamEdit/endParamEdit pair, while setNormalizedFromGUI leaves the gesture to its caller. A
 * drag clears its crosspoints once, then calls followDragWithinLimits on each motion, with
 * dragFineFactor scaling the motion.
 */
#include "zorbel/pbrwidgets/gesture.h"

#include <algorithm>
#include <limits>

namespace zorbel {

void setDefaultFromGUI(Parameter* parameter) {
  parameter->beginParamEdit();
  if (FloatParameter* f = asFloatParameter(parameter)) {
    f->setFromGUIFloat(f->defaultValue);
  } else if (IntegerParameter* n = asIntegerParameter(parameter)) {
    n->setFromGUIInt(n->defaultValue);
  } else if (BoolParameter* b = asBoolParameter(parameter)) {
    b->setFromGUIBool(b->defaultValue);
  }
  parameter->endParamEdit();
}

void setNormalizedFromGUI(Parameter* parameter, double normalized) {
  if (FloatParameter* f = asFloatParameter(parameter)) {
    f->setFromGUINormalized(normalized);
  } else if (IntegerParameter* n = asIntegerParameter(parameter)) {
    n->setFromGUINormalized(normalized);
  }
}

double dragFineFactor(MouseState state) {
  // The fine factor is the float 0.1 widened to double, about 0.10000000149, not the double 0.1.
  static constexpr double factors[2] = {1.0, double(0.1f)};
  return factors[state.ctrlPressed || state.shiftPressed ? 1 : 0];
}

void clearDragCrosspoints(float& crossPointLow, float& crossPointHigh) {
  crossPointLow = std::numeric_limits<float>::infinity();
  crossPointHigh = -std::numeric_limits<float>::infinity();
}

bool followDragWithinLimits(double old, double& candidate, float y, float& crossPointLow, float& crossPointHigh) {
  if (y > crossPointLow || y < crossPointHigh) return false;
  // Crosspoints are recorded before clamping. A step from 0.2 to -0.3 at y = 140 stores 140, and
  // later steps with y above 140 return false until the pointer comes back.
  if (old > 0.0 && candidate <= 0.0) crossPointLow = y;
  if (old < 1.0 && candidate >= 1.0) crossPointHigh = y;
  candidate = std::clamp(candidate, 0.0, 1.0);
  if (candidate > 0.0) crossPointLow = std::numeric_limits<float>::infinity();
  if (candidate < 1.0) crossPointHigh = -std::numeric_limits<float>::infinity();
  return true;
}

}  // namespace zorbel
