// zorbel.pbrwidgets.gesture: what the lit widgets share of their edit gestures: setting a
// parameter to its default or to a normalized value through the GUI setter of its kind, the fine
// factor of a drag, and the crosspoints that keep value and pointer in step at the limits.
//
// Threads: [window thread] (the setters tell the host command and the listeners on the calling
// thread). locks: the parameter's valueMutex, released before the listeners run.
#pragma once

#include "zorbel/client/params.h"
#include "zorbel/window/window.h"

namespace zorbel {

// Inside an edit gesture of its own: a float parameter to its default, an integer parameter to
// its default clamped to its range, a bool parameter to its default value.
void setDefaultFromGUI(Parameter* parameter);

// The GUI setter for normalized values of a float or an integer parameter (a bool parameter is
// left alone: the widgets that call this refuse bools when they are made).
void setNormalizedFromGUI(Parameter* parameter, double normalized);

// 0.1 (in single precision) while Ctrl or Shift is held, else 1.
double dragFineFactor(MouseState state);

// The crosspoints of a drag: the pointer's y where the value reached 0 (low) or 1 (high);
// +infinity and -infinity while none is set.
void clearDragCrosspoints(float& crossPointLow, float& crossPointHigh);

// One drag step from `old` to `candidate` at pointer y. False, the value holding, while the
// pointer is beyond the y where a limit was reached. Otherwise records where the candidate
// reaches a limit, clamps it to [0, 1], forgets the crosspoint of a limit the value has left,
// and returns true.
bool followDragWithinLimits(double old, double& candidate, float y, float& crossPointLow, float& crossPointHigh);

}  // namespace zorbel
