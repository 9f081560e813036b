/*
 * Implements a push-button radio whose buttons are caller-set rectangles. A click maps to a button
 * index, which is written to the selection parameter (value = minimum + index) or kept locally,
 * and then passed to onSelect; UITabBar uses onSelect to show only the selected page's widgets.
 * Drawing sinks each button by an animated fraction of depthOffset and writes emission into the
 * diffuse alpha. Enabling combines an optional power parameter with up to two condition slots
 * whose result is kept in an atomic and re-evaluated from listener callbacks. setButtonsPositions
 * must run before any button can be hit, animated or drawn.
 */
#include "orvane/gui/pushradio.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/check.h"
#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

namespace {

// Only integer and bool parameters can be a selection or a condition; the constructor and
// addCondition test with this.
bool isSelectionKind(const Parameter* p) { return p->isInteger() || p->isBool(); }

// An integer parameter's value, a bool's 0 or 1 (atomic loads: listeners call this from any
// thread, the audio thread included).
int integerValue(Parameter* p) {
  if (BoolParameter* b = asBoolParameter(p)) return b->get() ? 1 : 0;
  return asIntegerParameter(p)->get();
}

// Sets an integer parameter (clamped to its range) or a bool (value > 0) inside one gesture.
void setInsideGesture(Parameter* p, int value) {
  p->beginParamEdit();
  if (BoolParameter* b = asBoolParameter(p))
    b->setFromGUIBool(value > 0);
  else
    asIntegerParameter(p)->setFromGUIInt(value);
  p->endParamEdit();
}

// Half-open: a point on maxX or maxY is outside, so adjoining buttons never both contain it.
bool boxContains(const Box& b, int x, int y) { return x >= b.minX && x < b.maxX && y >= b.minY && y < b.maxY; }

}  // namespace

UIPushRadio::UIPushRadio(UIContext* context, Parameter* selection, Parameter* power, int buttons)
    : UIElement(context, flagPBR | flagAnimated), param(selection), powerParam(power), numButtons(buttons) {
  ZB_CHECK(numButtons >= 0);
  ZB_CHECK(param == nullptr || isSelectionKind(param));
  ZB_CHECK(powerParam == nullptr || powerParam->isBool());
  if (param != nullptr) listenTo(param, this);
  if (powerParam != nullptr) listenTo(powerParam, this);
}

UIPushRadio::~UIPushRadio() {
  for (ConditionSlot& slot : conditions)
    if (Parameter* p = slot.parameter.load()) p->removeListener(this);
  if (param != nullptr) param->removeListener(this);
  if (powerParam != nullptr) powerParam->removeListener(this);
}

void UIPushRadio::reflow() { updateButtonsPositionClamped(); }

bool UIPushRadio::setButtonsPositions(std::span<const Box> positions) {
  if (positions.size() != size_t(numButtons)) return false;
  // A repeat of the same rectangles returns before any redraw is marked.
  if (buttonPositions.size() == positions.size() && std::equal(positions.begin(), positions.end(), buttonPositions.begin()))
    return true;
  // The arrays are sized once, since every accepted call has numButtons rectangles and later calls
  // overwrite in place. Animations start at 0, so the selected button sinks in over the first
  // frames.
  if (buttonPositions.empty()) {
    buttonPositions.resize(positions.size());
    clampedButtonPositions.resize(positions.size());
    buttonAnimations.resize(size_t(numButtons));
    std::fill(buttonAnimations.begin(), buttonAnimations.end(), 0.0f);
  }
  std::copy(positions.begin(), positions.end(), buttonPositions.begin());
  updateButtonsPositionClamped();
  setDirtyWhole(UILayer::guessFromFlags);
  return true;
}

void UIPushRadio::updateButtonsPositionClamped() {
  const Box box = position();
  const int w = box.width(), h = box.height();
  if (w <= 0 || h <= 0) return;
  for (size_t i = 0; i < buttonPositions.size(); ++i) {
    const Box& b = buttonPositions[i];
    // Only the maxima are clamped. Example: a 100 x 20 element with a button {90, 0, 120, 20}
    // keeps {90, 0, 100, 20}, so dirty marking stays inside the element.
    clampedButtonPositions[i] = Box{std::min(b.minX, w), std::min(b.minY, h), std::min(b.maxX, w), std::min(b.maxY, h)};
  }
}

bool UIPushRadio::addCondition(Parameter* parameter, int value) {
  if (parameter == nullptr || !isSelectionKind(parameter)) return false;
  for (ConditionSlot& slot : conditions) {
    // Occupied slots are skipped; with both taken the call returns false without listening.
    if (slot.parameter.load() != nullptr) continue;
    slot.value.store(value);
    slot.parameter.store(parameter);
    listenTo(parameter, this);
    // Evaluated at once so isEnabled sees the new condition without waiting for a parameter
    // change.
    updateConditionResult();
    return true;
  }
  return false;
}

int UIPushRadio::evaluateConditions() const {
  for (const ConditionSlot& slot : conditions) {
    Parameter* p = slot.parameter.load();
    // Unused slots are skipped, so with no condition the result is 1.
    if (p != nullptr && integerValue(p) != slot.value.load()) return 0;
  }
  return 1;
}

void UIPushRadio::updateConditionResult() {
  const int32_t result = evaluateConditions();
  // exchange stores and reads in one step, so only a call that changes the result marks the
  // redraw.
  if (conditionResult.exchange(result) != result) setDirtyWhole(UILayer::guessFromFlags);
}

bool UIPushRadio::isEnabled() const {
  const bool anyCondition = conditions[0].parameter.load() != nullptr || conditions[1].parameter.load() != nullptr;
  // With no slot in use the stored result is ignored; otherwise only 1 holds, so the initial -1
  // counts as not holding.
  const bool conditionsHold = !anyCondition || conditionResult.load() == 1;
  const bool powered = powerParam == nullptr || asBoolParameter(powerParam)->get();
  return conditionsHold && powered;
}

int UIPushRadio::currentValue() {
  if (param == nullptr) return selectedIndex;
  if (BoolParameter* b = asBoolParameter(param)) {
    selectedIndex = b->get() ? 1 : 0;
  } else {
    IntegerParameter* p = asIntegerParameter(param);
    // Example: a parameter ranging 3 to 6 that holds 5 gives index 2.
    selectedIndex = p->get() - p->minValue;
  }
  return selectedIndex;
}

int UIPushRadio::buttonAt(int x, int y) const {
  for (size_t i = 0; i < buttonPositions.size(); ++i)
    if (boxContains(buttonPositions[i], x, y)) return int(i);
  return -1;
}

void UIPushRadio::updateMouse(int x, int y) {
  const int button = buttonAt(x, y);
  if (button == hoveredButton) return;
  setDirtyButton(button);
  setDirtyButton(hoveredButton);
  hoveredButton = button;
}

void UIPushRadio::setDirtyButton(int index) {
  if (index < 0 || size_t(index) >= clampedButtonPositions.size()) return;
  const Box& b = clampedButtonPositions[size_t(index)];
  if (!b.empty()) setDirty(b, UILayer::guessFromFlags);
}

void UIPushRadio::enableSection() {
  for (ConditionSlot& slot : conditions) {
    Parameter* p = slot.parameter.load();
    // Only slots not already at their value are written, each in its own gesture.
    if (p != nullptr && integerValue(p) != slot.value.load()) setInsideGesture(p, slot.value.load());
  }
}

Click UIPushRadio::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  int v = buttonAt(x, y);
  // With two buttons, clicking the selected one picks the other: with 1 selected, a click on 1
  // makes v 0. currentValue also refreshes selectedIndex from the parameter here.
  if (v == currentValue() && numButtons == 2 && toggleIfTwoItems) v = 1 - v;
  if (v == -1) return Click::unhandled;
  if (powerParam != nullptr && enableSectionOnUse && !asBoolParameter(powerParam)->get()) setInsideGesture(powerParam, 1);
  if (param != nullptr) {
    param->beginParamEdit();
    if (BoolParameter* b = asBoolParameter(param)) {
      // Alt restores the default instead of the clicked value.
      b->setFromGUIBool(state.altPressed ? b->defaultValue : v != 0);
    } else {
      IntegerParameter* p = asIntegerParameter(param);
      // The range is clamped in 64 bits: minimum + index cannot overflow.
      const int64_t wanted = int64_t(p->minValue) + v;
      p->setFromGUIInt(state.altPressed ? p->defaultValue : int(std::clamp<int64_t>(wanted, p->minValue, p->maxValue)));
    }
    param->endParamEdit();
  }
  selectedIndex = v;
  onSelect(v);
  // Conditions are forced to their values after the selection, so the radio comes out enabled.
  if (enableSectionOnUse) enableSection();
  return Click::startDrag;
}

void UIPushRadio::onMouseMove(int x, int y, int dx, int dy, MouseState state) { updateMouse(x, y); }

void UIPushRadio::onMouseEnter() {
  if (param != nullptr) param->beginParamHover();
}

void UIPushRadio::onMouseExit() {
  if (param != nullptr) param->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
  hoveredButton = -1;
}

void UIPushRadio::onParameterChanged(Parameter* parameter) {
  bool isCondition = false;
  // A parameter may be a condition and also the selection or power one; it then both re-evaluates
  // and redraws.
  for (const ConditionSlot& slot : conditions) isCondition = isCondition || slot.parameter.load() == parameter;
  if (isCondition) updateConditionResult();
  // A condition-only change redraws only when updateConditionResult finds the result changed.
  if (!isCondition || parameter == param || parameter == powerParam) setDirtyWhole(UILayer::guessFromFlags);
}

void UIPushRadio::onAnimate(double dt, double time) {
  if (buttonAnimations.empty()) return;
  // Exponential easing: with dt = 1/60 s and the default constant 30, r = exp(-0.5) ≈ 0.61, so
  // each frame covers about 39% of the remaining distance.
  const float r = float(std::exp(-dt * animationTimeConstant));
  const int selected = currentValue();
  for (int i = 0; i < numButtons; ++i) {
    const float target = i == selected ? 1.0f : 0.0f;
    const float old = buttonAnimations[size_t(i)];
    const float next = old * r + target * (1.0f - r);
    // Changes of 0.001 or less stop the update, so settled buttons mark nothing dirty.
    if (std::fabs(next - old) > 0.001f) {
      buttonAnimations[size_t(i)] = next;
      setDirtyButton(i);
    }
  }
}

void UIPushRadio::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                            std::span<const Box> dirtyRects) {
  const int selected = currentValue();
  const bool enabled = isEnabled();
  const bool hovered = context->mouseOver == this;
  for (const Box& rect : dirtyRects) {
    for (size_t k = 0; k < buttonPositions.size(); ++k) {
      const Box& button = buttonPositions[k];
      if (button.empty()) continue;
      const Box area = button.intersection(rect);
      if (area.empty()) continue;
      // Depth: a sunk button saturates at the ends of the 16-bit range rather than wrapping.
      const int32_t offset = int32_t(std::trunc(double(depthOffset) * double(buttonAnimations[k])));
      if (offset != 0) {
        for (int y = area.minY; y < area.maxY; ++y) {
          L16* line = depth.row(y);
          for (int x = area.minX; x < area.maxX; ++x)
            line[x].l = uint16_t(std::clamp<int32_t>(int32_t(line[x].l) + offset, 0, 65535));
        }
      }
      int emission = -1;  // -1: what the layers beneath left
      const bool isSelected = int(k) == selected;
      // Priority runs as follows: selected and enabled first, then selected while disabled if that
      // glow is nonzero, then the hovered unselected button. The hovered button also glows while
      // disabled when a click would enable the section.
      if (isSelected && enabled) {
        emission = emissiveSelected;
      } else if (isSelected && emissiveSelectedDisabled != 0) {
        emission = emissiveSelectedDisabled;
      } else if (!isSelected && hovered && int(k) == hoveredButton && (enabled || enableSectionOnUse)) {
        emission = emissiveMouseOver;
      }
      if (emission < 0) continue;
      for (int y = area.minY; y < area.maxY; ++y) {
        RGBA* line = diffuse.row(y);
        for (int x = area.minX; x < area.maxX; ++x) line[x].a = uint8_t(emission);
      }
    }
  }
}

void UITabBar::onSelect(int index) {
  for (PageWidget& p : pages) {
    const bool show = p.page == index;
    if (p.element->visible != show) p.element->setVisible(show);
  }
}

void UITabBar::addWidget(UIElement* element, int page) {
  pages.append(PageWidget{element, page});
  // Uses the selection at the time of adding; later changes go through onSelect.
  element->setVisible(page == selectedIndex);
}

}  // namespace orvane
