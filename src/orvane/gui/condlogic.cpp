/*
 * Evaluates and forces the comparisons behind CondLogic. Condition::evaluate reads one parameter
 * under its valueMutex and compares it with the constant. Condition::force first checks evaluate,
 * then stores either forceValue or a target derived from the kind and the parameter's range, and
 * evaluates again. CondLogic appends conditions, listens to their parameters and sends every
 * re-evaluation through its gate. The gate folds the conditions with AND or OR and marks the owner
 * dirty only when the stored result changes.
 */
#include "orvane/gui/condlogic.h"

#include <algorithm>
#include <cmath>

#include "zorbel/core/check.h"
#include "zorbel/gui/element.h"

namespace orvane {

using namespace zorbel;

namespace {

bool compare(int32_t kind, double v, double c) {
  switch (kind) {
    case 0:
      return true;
    case 2:
      return v == c;
    case 3:
      return v != c;
    case 4:
      return v < c;
    case 5:
      return v > c;
    case 6:
      return v <= c;
    case 7:
      return v >= c;
    default:
      return false;
  }
}

// The value forcing stores, from the kind and the range [lo, hi] of the parameter's values
// (0 and 1 for a bool); NaN when no value of the range can satisfy the ordering.
double derivedTarget(int32_t kind, double c, double lo, double hi) {
  // Example for an integer in 0..10: v < 0 has no solution and yields NaN, while v < 5 yields 0
  // and v >= 5 yields 10.
  constexpr double impossible = std::numeric_limits<double>::quiet_NaN();
  switch (kind) {
    case 2:
      return c;
    case 3:
      // The maximum, unless that is the constant itself.
      return c == hi ? lo : hi;
    case 4:
      return c <= lo ? impossible : lo;
    case 5:
      return c >= hi ? impossible : hi;
    case 6:
      return lo;
    case 7:
      return hi;
    default:
      return impossible;
  }
}

}  // namespace

bool Condition::evaluate() const {
  // Kinds 0 and 1 return before the parameter is touched, which is why add lets them carry a null
  // param.
  if (kind == 0 || kind == 1) return kind == 0;
  Parameter* p = param;
  double v = 0.0;
  double c = value;
  switch (p->kind()) {
    case ParameterKind::Bool: {
      ScopedLock lock(p->valueMutex);
      v = static_cast<BoolParameter*>(p)->get() ? 1.0 : 0.0;
      // A bool's constant is truncated, so 0.5 compares as 0 and v = c then holds only when the
      // bool is off.
      c = std::trunc(c);
      break;
    }
    case ParameterKind::Integer:
    case ParameterKind::Enum: {
      ScopedLock lock(p->valueMutex);
      v = double(static_cast<IntegerParameter*>(p)->get());
      c = std::trunc(c);
      break;
    }
    case ParameterKind::Float: {
      ScopedLock lock(p->valueMutex);
      v = static_cast<FloatParameter*>(p)->get();
      break;
    }
    default:
      fatalCheckFailed("a condition reads a bool, integer or float parameter", __FILE__, __LINE__);
  }
  return compare(kind, v, c);
}

bool Condition::force() const {
  if (evaluate()) return true;
  if (kind == 1) return false;
  Parameter* p = param;
  const bool given = !std::isnan(forceValue);
  switch (p->kind()) {
    case ParameterKind::Bool: {
      auto* b = static_cast<BoolParameter*>(p);
      // Example with kind 3 and constant 1: the range is 0..1 and the constant equals the maximum,
      // so the target is 0 and the bool is turned off.
      const double t = given ? forceValue : derivedTarget(kind, std::trunc(value), 0.0, 1.0);
      if (std::isnan(t)) return false;
      b->beginParamEdit();
      b->setFromGUIBool(t > 0.0);
      b->endParamEdit();
      break;
    }
    case ParameterKind::Integer:
    case ParameterKind::Enum: {
      auto* n = static_cast<IntegerParameter*>(p);
      const double lo = n->minValue, hi = n->maxValue;
      const double t = given ? forceValue : derivedTarget(kind, std::trunc(value), lo, hi);
      if (std::isnan(t)) return false;
      // Clamped while still a double: a target beyond the int range never reaches the conversion.
      const int stored = int(std::trunc(std::clamp(t, lo, hi)));
      n->beginParamEdit();
      n->setFromGUIInt(stored);
      n->endParamEdit();
      break;
    }
    case ParameterKind::Float: {
      auto* f = static_cast<FloatParameter*>(p);
      const double t = given ? forceValue : derivedTarget(kind, value, f->minValue, f->maxValue);
      if (std::isnan(t)) return false;
      f->beginParamEdit();
      f->setFromGUIFloat(t);  // clamps to the range
      f->endParamEdit();
      break;
    }
    default:
      fatalCheckFailed("a condition forces a bool, integer or float parameter", __FILE__, __LINE__);
  }
  // Checked again because a kind-6 constant below the range, or a forceValue outside it, ends up
  // clamped to a value that still misses.
  return evaluate();
}

CondLogic::CondLogic(UIElement* ownerElement) : owner(ownerElement) {}

CondLogic::~CondLogic() {
  // Only the first count conditions were ever set; kinds 0 and 1 may carry no parameter and are
  // skipped.
  const int32_t n = count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    if (conditions[i].param != nullptr) conditions[i].param->removeListener(this);
  }
}

void CondLogic::add(const Condition& condition) {
  const int32_t n = count.load(std::memory_order_relaxed);
  ZB_ASSERT(n < maxConditions);
  if (n >= maxConditions) return;
  ZB_CHECK(condition.kind >= 0 && condition.kind <= 7);
  ZB_CHECK(condition.kind <= 1 || condition.param != nullptr);
  conditions[n] = condition;
  count.store(n + 1, std::memory_order_release);
  if (condition.param != nullptr) {
    // Through the element, which registers it only once it is whole (see UIElement::listenTo).
    if (owner != nullptr)
      owner->listenTo(condition.param, this);
    else
      condition.param->addListener(this);
  }
  // Evaluating at once moves the result off -1 even if the parameter never changes.
  reevaluate();
}

void CondLogic::combine(SubconditionOp newOp) {
  if (op.load(std::memory_order_acquire) == newOp) return;
  op.store(newOp, std::memory_order_release);
  reevaluate();
}

bool CondLogic::isTrue() { return result.load(std::memory_order_acquire) == 1; }

bool CondLogic::isFalse() { return !isTrue(); }

void CondLogic::forceEnable() {
  const int32_t n = count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) conditions[i].force();
}

void CondLogic::onParameterChanged(Parameter* parameter) {
  const int32_t n = count.load(std::memory_order_acquire);
  for (int32_t i = 0; i < n; ++i) {
    // The first matching condition triggers one re-evaluation, which reads every condition, so a
    // parameter used twice needs no second pass.
    if (conditions[i].param == parameter) {
      reevaluate();
      return;
    }
  }
}

void CondLogic::reevaluate() {
  gate.run([this] { evaluateOnce(); });
}

void CondLogic::evaluateOnce() {
  const int32_t n = count.load(std::memory_order_acquire);
  const bool isOr = op.load(std::memory_order_acquire) == SubconditionOp::Or;
  // Short circuit: AND stops at the first false and OR at the first true; with no conditions AND
  // gives 1 and OR gives 0.
  bool holds = !isOr;
  for (int32_t i = 0; i < n; ++i) {
    if (conditions[i].evaluate() == isOr) {
      holds = isOr;
      break;
    }
  }
  const int32_t newResult = holds ? 1 : 0;
  // An unchanged result returns without touching the owner, so repeated parameter changes do not
  // repaint it.
  if (result.load(std::memory_order_acquire) == newResult) return;
  result.exchange(newResult, std::memory_order_acq_rel);
  if (owner != nullptr) owner->setDirtyWhole(UILayer::guessFromFlags);
}

}  // namespace orvane
