// orvane.gui.condlogic: whether a widget is enabled, decided from other parameters' values.
//
// A CondLogic holds up to twelve Conditions, each comparing one parameter's value with a
// constant, combined by AND or OR with short circuit (later parameters are not read once the
// result is known). It listens to the parameters it reads, keeps its result in an atomic field
// (-1 until the first evaluation, then 0 or 1), and marks its owner element dirty whenever the
// result flips. forceEnable edits the parameters, inside edit gestures the host records, so that
// every condition holds: a disabled widget the user touches can switch its section on.
//
// Threads:
//  - construction, add, combine, forceEnable, destruction: [window thread];
//  - isTrue / isFalse: [any thread] (one atomic load);
//  - the listener calls, and so re-evaluation: [any thread], the thread that changed a watched
//    parameter (the audio thread for automation delivered there). Each condition reads its
//    parameter under that parameter's valueMutex; nothing else is locked. Concurrent
//    re-evaluations are combined (ReevaluationGate): one thread evaluates, and evaluates again
//    while others asked meanwhile, so the stored result always follows the last change instead
//    of the evaluation that happened to store last.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

#include "zorbel/client/params.h"

namespace zorbel {
class UIElement;
}

namespace orvane {

// Combines concurrent requests for one evaluation: run(evaluateOnce) calls evaluateOnce at least
// once after the request, on this thread or on the thread already evaluating, and never on two
// threads at once. evaluateOnce must not request again. [any thread] no lock, no allocation.
class ReevaluationGate {
 public:
  template <class Fn>
  void run(Fn&& evaluateOnce) {
    if (requests.fetch_add(1, std::memory_order_acq_rel) != 0) return;  // the evaluating thread redoes it
    int32_t seen = 1;
    for (;;) {
      evaluateOnce();
      // Requests that arrived during the evaluation may have read older values: once more.
      const int32_t before = requests.fetch_sub(seen, std::memory_order_acq_rel);
      if (before == seen) return;
      seen = before - seen;
    }
  }

 private:
  std::atomic<int32_t> requests{0};
};

// One comparison. kind: 0 always, 1 never, 2 v = c, 3 v != c, 4 v < c, 5 v > c, 6 v <= c,
// 7 v >= c, with v the parameter's value (a float's plain value, an integer's integer, a bool's
// 0 or 1) and c `value`, truncated to an integer for integer and bool parameters.
struct Condition {
  int32_t kind = 0;
  zorbel::Parameter* param = nullptr;  // not owned; may be null for kinds 0 and 1
  double value = 0.0;
  // What forcing stores; NaN derives the target from the kind and the parameter's range.
  double forceValue = std::numeric_limits<double>::quiet_NaN();

  // Whether the condition holds now. locks: the parameter's valueMutex
  bool evaluate() const;
  // Makes the condition hold when it can, by storing a target inside an edit gesture
  // (paramAutomate to the host, the listeners told after the mutex is released). Returns whether
  // it holds afterwards: false for kind 1 and for orderings that no value of the range
  // satisfies (which store nothing), and false when a stored target still misses (a constant
  // outside the range). [window thread] locks: the parameter's valueMutex, not held while the
  // listeners run
  bool force() const;
};

enum class SubconditionOp : int32_t {
  And = 0,
  Or = 1,
};

class CondLogic : public zorbel::IParameterListener {
 public:
  static constexpr int maxConditions = 12;

  // Empty, AND, result -1. `owner` (may be null) is marked dirty when the result flips.
  explicit CondLogic(zorbel::UIElement* owner);
  // Stops listening to every condition's parameter (waiting for listener calls in progress).
  ~CondLogic() override;
  CondLogic(const CondLogic&) = delete;
  CondLogic& operator=(const CondLogic&) = delete;

  // Appends the condition, listens to its parameter and re-evaluates. A thirteenth condition is
  // refused (a programming error: debug builds end the process, release builds ignore it); so
  // is, always, a kind outside 0-7 or a comparison without a parameter.
  virtual void add(const Condition& condition);
  // A different operator is stored and the logic re-evaluated; the same one does nothing.
  virtual void combine(SubconditionOp newOp);
  // result = 1. [any thread]
  virtual bool isTrue();
  // Not isTrue (so also before the first evaluation). [any thread]
  virtual bool isFalse();
  // Forces every condition in order, ignoring what each returns.
  virtual void forceEnable();

  // Re-evaluates when a condition reads `parameter`. [any thread]
  void onParameterChanged(zorbel::Parameter* parameter) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}

  int32_t conditionCount() const { return count.load(std::memory_order_acquire); }
  int32_t currentResult() const { return result.load(std::memory_order_acquire); }

  zorbel::UIElement* owner;
  // The first `count` are in use; a condition is written before count is raised past it, so
  // listener calls on other threads only ever read complete conditions.
  Condition conditions[maxConditions];
  std::atomic<int32_t> count{0};
  std::atomic<SubconditionOp> op{SubconditionOp::And};
  std::atomic<int32_t> result{-1};

 private:
  void reevaluate();
  void evaluateOnce();

  ReevaluationGate gate;
};

}  // namespace orvane
