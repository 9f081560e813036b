/*
 * Adds enable conditions to knob, slider, switch and LED widgets. The knob, slider and LED each
 * own a CondLogic, while the switch keeps its own slots of parameter-and-value equalities behind
 * its own gate. When a widget is disabled, its draw methods swap the style colours for disabled
 * ones around the base class's drawing and restore them afterwards. Clicking can force the
 * conditions true, so touching a control switches its section on.
 */
#include "orvane/gui/condwidgets.h"

#include <algorithm>

#include "zorbel/core/check.h"
#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

namespace {

// Puts colours in place of style fields for one draw call and restores them afterwards.
template <int N>
class ColourSwap {
 public:
  // Each field's old colour is saved before the replacement is written, and the destructor writes
  // the saved colours back when the swap leaves scope right after the base draw call.
  ColourSwap(RGBA* const (&fields)[N], const RGBA (&replacements)[N]) {
    for (int i = 0; i < N; ++i) {
      slots[i] = fields[i];
      saved[i] = *fields[i];
      *fields[i] = replacements[i];
    }
  }
  ~ColourSwap() {
    for (int i = 0; i < N; ++i) *slots[i] = saved[i];
  }
  ColourSwap(const ColourSwap&) = delete;
  ColourSwap& operator=(const ColourSwap&) = delete;

 private:
  RGBA* slots[N];
  RGBA saved[N];
};

}  // namespace

RGBA legacyGrey(RGBA c) {
  // Example: white (255, 255, 255) gives (765 + 1) / 4 = 191, so even white turns mid grey.
  const auto g = uint8_t((int(c.r) + int(c.g) + int(c.b) + 1) / 4);
  return RGBA{g, g, g, c.a};
}

RGBA legacyDarker(RGBA c) {
  // The product is truncated: 255 becomes 229.5 and then 229.
  auto darker = [](uint8_t v) { return uint8_t(double(v) * 0.9); };
  return RGBA{darker(c.r), darker(c.g), darker(c.b), c.a};
}

// UICondKnob

UICondKnob::UICondKnob(UIContext* context, Parameter* parameter)
    : UIKnob(context, parameter), logic(createObject<CondLogic>(this)) {}

// Reset in the body, the logic stops listening to its parameters before the knob's members and
// bases are destroyed.
UICondKnob::~UICondKnob() { logic.reset(); }

void UICondKnob::addCondition(Parameter* parameter, int value) { logic->add(Condition{2, parameter, double(value)}); }

void UICondKnob::blockClicksUnlessEnabled() { blockClicks = true; }

Click UICondKnob::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  const Click click = UIKnob::onMouseClick(x, y, button, isDoubleClick, state);
  // Only a click that the base knob turns into a drag forces the conditions, and only when
  // enableSectionOnUse is set.
  if (click == Click::startDrag && enableSectionOnUse) logic->forceEnable();
  return click;
}

bool UICondKnob::contains(int x, int y) {
  // A disabled knob with blocked clicks reports no hit, so it receives no mouse input.
  if (blockClicks && !isEnabled()) return false;
  return UIElement::contains(x, y);
}

void UICondKnob::drawTrail(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                           std::span<const Box> dirtyRects) {
  if (isEnabled()) {
    UIKnob::drawTrail(diffuse, depth, material, dirtyRects);
    return;
  }
  RGBA* const fields[3] = {&litTrailDiffuse, &unlitTrailDiffuse, &litTrailDiffuseAlt};
  // Entries pair by index with fields; legacy styling derives each disabled colour from the
  // current one, and otherwise the dedicated disabled colours are used.
  const RGBA disabled[3] = {
      legacy ? legacyGrey(litTrailDiffuse) : litTrailDiffuseDisabled,
      legacy ? legacyGrey(unlitTrailDiffuse) : unlitTrailDiffuseDisabled,
      legacy ? legacyGrey(litTrailDiffuseAlt) : litTrailDiffuseAltDisabled,
  };
  ColourSwap<3> swap(fields, disabled);
  UIKnob::drawTrail(diffuse, depth, material, dirtyRects);
}

void UICondKnob::drawKnob(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                          std::span<const Box> dirtyRects) {
  if (isEnabled()) {
    UIKnob::drawKnob(diffuse, depth, material, dirtyRects);
    return;
  }
  RGBA* const fields[1] = {&knobDiffuse};
  const RGBA disabled[1] = {legacy ? legacyDarker(knobDiffuse) : knobDiffuseDisabled};
  ColourSwap<1> swap(fields, disabled);
  UIKnob::drawKnob(diffuse, depth, material, dirtyRects);
}

// UICondSlider

UICondSlider::UICondSlider(UIContext* context, Parameter* parameter, Parameter* conditionParameter)
    : UISlider(context, parameter), logic(createObject<CondLogic>(this)) {
  // The slider is enabled only while conditionParameter equals 1.
  logic->add(Condition{2, conditionParameter, 1.0});
}

UICondSlider::~UICondSlider() { logic.reset(); }

Click UICondSlider::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  // Whatever the base slider answers, every click forces the condition and starts a drag.
  UISlider::onMouseClick(x, y, button, isDoubleClick, state);
  logic->forceEnable();
  return Click::startDrag;
}

void UICondSlider::onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                                     ImageRef<L8> diffuseOpacity, ImageRef<L8> depthOpacity,
                                     ImageRef<L8> materialOpacity) {
  if (isEnabled()) {
    UISlider::onDrawBufferedPBR(diffuse, depth, material, diffuseOpacity, depthOpacity, materialOpacity);
    return;
  }
  RGBA* const fields[4] = {&unlitTrailDiffuse, &litTrailDiffuse, &litTrailDiffuseAlt, &handleDiffuse};
  const RGBA disabled[4] = {
      legacy ? legacyGrey(unlitTrailDiffuse) : unlitTrailDiffuseDisabled,
      legacy ? legacyGrey(litTrailDiffuse) : litTrailDiffuseDisabled,
      legacy ? legacyGrey(litTrailDiffuseAlt) : litTrailDiffuseAltDisabled,
      legacy ? legacyGrey(handleDiffuse) : handleDiffuseDisabled,
  };
  ColourSwap<4> swap(fields, disabled);
  UISlider::onDrawBufferedPBR(diffuse, depth, material, diffuseOpacity, depthOpacity, materialOpacity);
}

// UICondSwitch

UICondSwitch::UICondSwitch(UIContext* context, Parameter* parameter) : UIOnOffSwitch(context, parameter) {}

UICondSwitch::~UICondSwitch() {
  for (Slot& slot : slots) {
    if (Parameter* p = slot.parameter.load(std::memory_order_acquire)) p->removeListener(this);
  }
}

void UICondSwitch::addCondition(Parameter* p, int value) {
  // Only bool and integer parameters are accepted, since reevaluate reads one of those two types.
  ZB_CHECK(p != nullptr && (p->isBool() || p->isInteger()));
  Slot* free = nullptr;
  for (Slot& slot : slots) {
    if (slot.parameter.load(std::memory_order_relaxed) == nullptr) {
      free = &slot;
      break;
    }
  }
  ZB_ASSERT(free != nullptr);  // at most maxConditions
  if (free == nullptr) return;
  // value is written before the release store of parameter, so a thread that loads a non-null
  // parameter with acquire also sees its value.
  free->value = value;
  free->parameter.store(p, std::memory_order_release);
  listenTo(p, this);
  reevaluate();
}

void UICondSwitch::blockClicksUnlessEnabled() { blockClicks = true; }

void UICondSwitch::reevaluate() {
  gate.run([this] {
    // An AND of equalities: when every slot is empty the result is 1, and the first mismatch ends
    // the scan with 0.
    int32_t holds = 1;
    for (Slot& slot : slots) {
      Parameter* p = slot.parameter.load(std::memory_order_acquire);
      if (p == nullptr) continue;  // a free slot holds
      int32_t v;
      {
        ScopedLock lock(p->valueMutex);
        const BoolParameter* b = asBoolParameter(p);
        // A bool compares as 0 or 1; anything else is read as an integer parameter.
        v = b != nullptr ? int32_t(b->get()) : asIntegerParameter(p)->get();
      }
      if (v != slot.value) {
        holds = 0;
        break;
      }
    }
    if (conditionResult.load(std::memory_order_acquire) == holds) return;
    conditionResult.exchange(holds, std::memory_order_acq_rel);
    setDirtyWhole(UILayer::guessFromFlags);
  });
}

void UICondSwitch::onParameterChanged(Parameter* p) {
  for (Slot& slot : slots) {
    if (slot.parameter.load(std::memory_order_acquire) == p) {
      reevaluate();
      return;
    }
  }
  // A parameter held by no slot does not re-evaluate but still marks the whole switch dirty.
  setDirtyWhole(UILayer::guessFromFlags);
}

Click UICondSwitch::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  const Click click = UIOnOffSwitch::onMouseClick(x, y, button, isDoubleClick, state);
  if (click != Click::startDrag || !enableSectionOnUse) return click;
  // Unlike forceEnable, each slot's value is written straight to its parameter, each in its own
  // edit gesture, and slots that already match are left untouched.
  for (Slot& slot : slots) {
    Parameter* p = slot.parameter.load(std::memory_order_acquire);
    if (p == nullptr) continue;
    if (BoolParameter* b = asBoolParameter(p)) {
      if (int32_t(b->get()) == slot.value) continue;
      b->beginParamEdit();
      b->setFromGUIBool(slot.value > 0);
      b->endParamEdit();
    } else if (IntegerParameter* n = asIntegerParameter(p)) {
      if (n->get() == slot.value) continue;
      n->beginParamEdit();
      n->setFromGUIInt(slot.value);  // clamped to the range by the setter
      n->endParamEdit();
    }
  }
  return click;
}

bool UICondSwitch::contains(int x, int y) {
  if (blockClicks && !isEnabled()) return false;
  return UIElement::contains(x, y);
}

void UICondSwitch::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                             std::span<const Box> dirtyRects) {
  if (isEnabled()) {
    UIOnOffSwitch::onDrawPBR(diffuse, depth, material, dirtyRects);
    return;
  }
  RGBA* const fields[2] = {&diffuseOff, &diffuseOn};
  // No legacy variant here: the switch always uses its dedicated disabled colours.
  const RGBA disabled[2] = {diffuseDisabledOff, diffuseDisabledOn};
  ColourSwap<2> swap(fields, disabled);
  UIOnOffSwitch::onDrawPBR(diffuse, depth, material, dirtyRects);
}

// UICondLED

UICondLED::UICondLED(UIContext* context) : UIElement(context, flagPBR), logic(createObject<CondLogic>(this)) {}

UICondLED::~UICondLED() { logic.reset(); }

Click UICondLED::onMouseClick(int, int, MouseButton, bool, MouseState) { return Click::unhandled; }

void UICondLED::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16>, ImageRef<RGBA>, std::span<const Box> dirtyRects) {
  // Before the first evaluation the result is -1, so isTrue is false and the off colour is drawn.
  const RGBA colour = logic->isTrue() ? diffuseOn : diffuseOff;
  for (const Box& r : dirtyRects) {
    // Each dirty rectangle is filled with one flat colour, row by row, over [minX, maxX) and
    // [minY, maxY).
    for (int y = r.minY; y < r.maxY; ++y) std::fill(diffuse.row(y) + r.minX, diffuse.row(y) + r.maxX, colour);
  }
}

}  // namespace orvane
