// Condition logic: evaluation and forcing of every kind on bool, integer and float parameters,
// the AND / OR combination with its short circuit, the owner's dirty marks, the twelve-condition
// limit, and re-evaluation from host threads.
#include "orvane/gui/condlogic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "support/widgetharness.h"

namespace {

using namespace zorbel;
using orvane::Condition;
using orvane::CondLogic;
using orvane::SubconditionOp;
using zbtest::WidgetHarness;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameter's plain value: a bool's 0 or 1, an integer's integer, a float's value.
double plain(Parameter* p) {
  if (BoolParameter* b = asBoolParameter(p)) return b->get() ? 1.0 : 0.0;
  if (IntegerParameter* n = asIntegerParameter(p)) return n->get();
  return asFloatParameter(p)->get();
}

void setPlain(Parameter* p, double v) {
  if (BoolParameter* b = asBoolParameter(p)) {
    b->setFromGUIBool(v > 0.0);
  } else if (IntegerParameter* n = asIntegerParameter(p)) {
    n->setFromGUIInt(int(v));
  } else {
    asFloatParameter(p)->setFromGUIFloat(v);
  }
}

// An element that counts its whole-area dirty marks.
class CountingOwner : public UIElement {
  ZB_UI_TYPE("zbtest.condlogic", CountingOwner)

  explicit CountingOwner(UIContext* context) : UIElement(context, flagPBR) {}
  void setDirtyWhole(UILayer layer) override {
    marks.fetch_add(1);
    UIElement::setDirtyWhole(layer);
  }
  std::atomic<int> marks{0};
};

// An integer parameter that counts how often its kind is asked, which a condition does once
// each time it reads the parameter.
class CountingParameter : public IntegerParameter {
 public:
  CountingParameter(int index, int value) : IntegerParameter(index, "Counting", "", 0, 5, value) {}
  ParameterKind kind() const override {
    reads.fetch_add(1);
    return IntegerParameter::kind();
  }
  mutable std::atomic<int> reads{0};
};

TEST(CondLogic, EvaluationAndForcingOfEveryKindOnEachParameterType) {
  struct Case {
    int parameter;
    int32_t kind;
    double constant;
    double before;  // plain value before
    bool holds;     // evaluation before forcing
    bool forced;    // what forcing returns
    double after;   // plain value after forcing
    double forceValue = kNaN;
  };
  using zbtest::kBool, zbtest::kEnum, zbtest::kFloat, zbtest::kInteger;
  const Case cases[] = {
      // Always and never: nothing to read or store.
      {kBool, 0, 0, 0, true, true, 0},
      {kFloat, 1, 0, 25, false, false, 25},
      // Bool: the constant truncated; = c, != stores 1 - c, orderings 0 or 1.
      {kBool, 2, 1, 0, false, true, 1},
      {kBool, 2, 0.9, 0, true, true, 0},
      {kBool, 3, 1, 1, false, true, 0},
      {kBool, 3, 0, 0, false, true, 1},
      {kBool, 4, 1, 1, false, true, 0},
      {kBool, 4, 0, 0, false, false, 0},  // below 0: impossible, nothing stored
      {kBool, 5, 0, 0, false, true, 1},
      {kBool, 5, 1, 1, false, false, 1},  // above 1: impossible
      {kBool, 6, 0, 1, false, true, 0},
      {kBool, 7, 1, 0, false, true, 1},
      // Integer -1 ... 1.
      {kInteger, 2, 1, 0, false, true, 1},
      {kInteger, 2, 0.7, 0, true, true, 0},
      {kInteger, 2, 5, 0, false, false, 1},  // clamped to the maximum, still not 5
      {kInteger, 3, 0, 0, false, true, 1},
      {kInteger, 3, 1, 1, false, true, -1},  // != maximum: the minimum, which holds
      {kInteger, 4, 1, 1, false, true, -1},
      {kInteger, 4, -1, 0, false, false, 0},  // below the minimum: impossible
      {kInteger, 4, -5, 0, false, false, 0},
      {kInteger, 5, -0.5, 0, false, true, 1},  // c truncates to 0
      {kInteger, 5, 0, -1, false, true, 1},
      {kInteger, 5, 1, 0, false, false, 0},  // above the maximum: impossible
      {kInteger, 6, -1, 1, false, true, -1},
      {kInteger, 6, -2, 0, false, false, -1},  // clamped, still above -2
      {kInteger, 7, 1, 0, false, true, 1},
      {kInteger, 7, 2, 0, false, false, 1},
      // A force value overrides the derived target (the enumeration 0 ... 2 is an integer).
      {kEnum, 7, 1, 0, false, true, 2, 2.0},
      {kEnum, 2, 1, 0, false, false, 2, 7.0},  // clamped force value, and 2 is not 1
      // Float 0 ... 100: no truncation.
      {kFloat, 2, 40, 25, false, true, 40},
      {kFloat, 2, 25.5, 25.5, true, true, 25.5},
      {kFloat, 2, 150, 25, false, false, 100},
      {kFloat, 3, 25, 25, false, true, 100},
      {kFloat, 3, 100, 100, false, true, 0},
      {kFloat, 4, 30, 50, false, true, 0},
      {kFloat, 4, 0, 25, false, false, 25},
      {kFloat, 5, 30, 10, false, true, 100},
      {kFloat, 5, 100, 50, false, false, 50},
      {kFloat, 6, 10, 50, false, true, 0},
      {kFloat, 6, -5, 50, false, false, 0},
      {kFloat, 7, 60, 50, false, true, 100},
      {kFloat, 7, 40, 25, false, true, 70, 70.0},
  };
  WidgetHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "parameter " << c.parameter << " kind " << c.kind << " c " << c.constant
                                    << " from " << c.before << " force value " << c.forceValue);
    Parameter* p = h.parameter(c.parameter);
    setPlain(p, c.before);
    h.clearEvents();
    const Condition condition{c.kind, p, c.constant, c.forceValue};
    EXPECT_EQ(condition.evaluate(), c.holds);
    EXPECT_EQ(condition.force(), c.forced);
    EXPECT_EQ(plain(p), c.after);
    EXPECT_EQ(condition.evaluate(), c.forced);
    const bool stored = !c.holds && (c.after != c.before || c.forced);
    if (stored) {
      // One gesture: begin, automate with the new normalized value, end.
      ASSERT_EQ(h.events().size(), 3u);
      EXPECT_EQ(h.events()[0].kind, 'b');
      EXPECT_EQ(h.events()[1].kind, 'a');
      EXPECT_FLOAT_EQ(h.events()[1].value, float(p->getNormalized()));
      EXPECT_EQ(h.events()[2].kind, 'e');
      for (const auto& e : h.events()) EXPECT_EQ(e.index, c.parameter);
    } else {
      EXPECT_TRUE(h.events().empty()) << "nothing to store, no gesture";
    }
    EXPECT_EQ(p->editCountForTest(), 0);
  }
}

TEST(CondLogic, ResultBeforeAndAfterTheFirstEvaluation) {
  WidgetHarness h;
  {
    CondLogic logic(nullptr);
    EXPECT_EQ(logic.currentResult(), -1);
    EXPECT_FALSE(logic.isTrue());
    EXPECT_TRUE(logic.isFalse());
    logic.combine(SubconditionOp::And);  // unchanged operator: no evaluation
    EXPECT_EQ(logic.currentResult(), -1);
    logic.combine(SubconditionOp::Or);  // empty OR: false
    EXPECT_EQ(logic.currentResult(), 0);
    EXPECT_FALSE(logic.isTrue());
    logic.combine(SubconditionOp::And);  // empty AND: true
    EXPECT_TRUE(logic.isTrue());
  }
  {
    CondLogic logic(nullptr);
    logic.add(Condition{0});
    EXPECT_TRUE(logic.isTrue()) << "AND turns true on a first always-true condition";
    logic.add(Condition{2, h.parameter(zbtest::kBool), 1});
    EXPECT_FALSE(logic.isTrue());
    logic.combine(SubconditionOp::Or);
    EXPECT_TRUE(logic.isTrue());
  }
}

TEST(CondLogic, FollowsItsParametersAndMarksTheOwnerOnlyWhenTheResultFlips) {
  WidgetHarness h;
  auto* owner = h.add<CountingOwner>({10, 10, 50, 50});
  owner->marks = 0;  // placing it marked it
  auto* steps = asIntegerParameter(h.parameter(zbtest::kInteger));
  auto* amount = asFloatParameter(h.parameter(zbtest::kFloat));
  {
    CondLogic logic(owner);
    logic.add(Condition{3, steps, 0});    // steps != 0: false at 0
    logic.add(Condition{5, amount, 50});  // amount > 50
    EXPECT_FALSE(logic.isTrue());
    EXPECT_EQ(owner->marks.load(), 1) << "-1 to 0 is a change";
    EXPECT_EQ(steps->listenerCount(), 1);
    EXPECT_EQ(amount->listenerCount(), 1);

    steps->setFromHost(1.0);  // the first holds, the second not yet
    EXPECT_FALSE(logic.isTrue());
    EXPECT_EQ(owner->marks.load(), 1) << "an unchanged result marks nothing";
    amount->setFromHost(0.8);
    EXPECT_TRUE(logic.isTrue());
    EXPECT_EQ(owner->marks.load(), 2);
    amount->setFromHost(0.9);
    EXPECT_EQ(owner->marks.load(), 2);
    h.parameter(zbtest::kBool)->setFromHost(1.0);  // not watched
    EXPECT_EQ(owner->marks.load(), 2);
    steps->setFromHost(0.5);
    EXPECT_FALSE(logic.isTrue());
    EXPECT_EQ(owner->marks.load(), 3);
    // The owner's whole box is in the dirty list.
    h.frame();
  }
  EXPECT_EQ(steps->listenerCount(), 0) << "the logic stops listening when destroyed";
  EXPECT_EQ(amount->listenerCount(), 0);
}

TEST(CondLogic, ShortCircuitReadsNoLaterParameter) {
  WidgetHarness h;
  for (SubconditionOp op : {SubconditionOp::Or, SubconditionOp::And}) {
    SCOPED_TRACE(int(op));
    CountingParameter first(0, 1), second(1, 0), third(2, 0);
    CondLogic logic(nullptr);
    logic.combine(op);
    // OR: the first holds (at most 2); AND: the first fails (at least 4).
    const int32_t decisive = op == SubconditionOp::Or ? 6 : 7;
    const double constant = op == SubconditionOp::Or ? 2 : 4;
    logic.add(Condition{decisive, &first, constant});
    logic.add(Condition{2, &second, 0});
    logic.add(Condition{2, &third, 0});
    EXPECT_EQ(logic.isTrue(), op == SubconditionOp::Or);
    second.reads = third.reads = first.reads = 0;
    // Whichever watched parameter triggers it, the evaluation stops at the first condition.
    for (CountingParameter* changed : {&first, &second, &third}) {
      const int value = changed == &first ? (op == SubconditionOp::Or ? 2 : 3) : 1;
      changed->setFromGUIInt(value);
    }
    EXPECT_EQ(first.reads.load(), 3);
    EXPECT_EQ(second.reads.load(), 0);
    EXPECT_EQ(third.reads.load(), 0);
    EXPECT_EQ(logic.isTrue(), op == SubconditionOp::Or);
  }
}

TEST(CondLogic, ForceEnableForcesEveryConditionInOrder) {
  WidgetHarness h;
  CondLogic logic(nullptr);
  logic.add(Condition{2, h.parameter(zbtest::kBool), 1});
  logic.add(Condition{5, h.parameter(zbtest::kInteger), 1});  // impossible: skipped
  logic.add(Condition{7, h.parameter(zbtest::kFloat), 80});
  h.clearEvents();
  logic.forceEnable();
  EXPECT_TRUE(asBoolParameter(h.parameter(zbtest::kBool))->get());
  EXPECT_EQ(asIntegerParameter(h.parameter(zbtest::kInteger))->get(), 0);
  EXPECT_EQ(asFloatParameter(h.parameter(zbtest::kFloat))->get(), 100.0);
  EXPECT_FALSE(logic.isTrue()) << "the impossible condition still fails";
  std::string order;
  for (const auto& e : h.events()) {
    order += e.kind;
    order += std::to_string(e.index);
  }
  EXPECT_EQ(order, "b0a0e0b2a2e2");
}

TEST(CondLogic, AThirteenthConditionIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // the editor's pool runs threads
  WidgetHarness h;
  CondLogic logic(nullptr);
  for (int i = 0; i < CondLogic::maxConditions; ++i) logic.add(Condition{2, h.parameter(zbtest::kBool), 0});
  EXPECT_EQ(h.parameter(zbtest::kBool)->listenerCount(), 12);
#if ZB_ASSERTS_ENABLED
  EXPECT_DEATH(logic.add(Condition{1}), "maxConditions");
#else
  logic.add(Condition{1});  // would make the result false
  EXPECT_EQ(logic.conditionCount(), 12);
  EXPECT_TRUE(logic.isTrue());
#endif
}

TEST(CondLogic, MalformedConditionsEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  WidgetHarness h;
  CondLogic logic(nullptr);
  EXPECT_DEATH(logic.add(Condition{8, h.parameter(zbtest::kBool), 0}), "kind");
  EXPECT_DEATH(logic.add(Condition{2, nullptr, 0}), "param");
}

// Host threads flip watched parameters while the window thread forces them and reads the result:
// the result always ends where the parameters say, and each flip marked the owner.
TEST(CondLogic, ConcurrencyHostFlipsWhileTheWindowThreadForces) {
  WidgetHarness h;
  auto* owner = h.add<CountingOwner>({10, 10, 50, 50});
  owner->marks = 0;
  Parameter* a = h.parameter(zbtest::kBool);
  Parameter* b = h.parameter(zbtest::kOther);
  CondLogic logic(owner);
  logic.add(Condition{2, a, 1});
  logic.add(Condition{2, b, 1});
  std::atomic<bool> stop{false};
  std::vector<std::thread> hosts;
  for (Parameter* p : {a, b}) {
    hosts.emplace_back([p, &stop] {
      for (int i = 0; !stop.load(); ++i) p->setFromHost(double(i & 1));
    });
  }
  int flipsSeen = 0;
  int32_t last = logic.currentResult();
  for (int i = 0; i < 2000; ++i) {
    if (i % 50 == 0) logic.forceEnable();
    const int32_t now = logic.currentResult();
    flipsSeen += now != last;
    last = now;
    if (i % 100 == 0) h.frame();
  }
  stop = true;
  for (std::thread& t : hosts) t.join();
  const bool expected = asBoolParameter(a)->get() && asBoolParameter(b)->get();
  EXPECT_EQ(logic.isTrue(), expected);
  EXPECT_GE(owner->marks.load(), flipsSeen);
  // Settled: one more change of each re-evaluates to the same answer.
  a->setFromHost(1.0);
  b->setFromHost(1.0);
  EXPECT_TRUE(logic.isTrue());
}

}  // namespace
