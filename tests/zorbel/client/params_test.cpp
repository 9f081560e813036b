/*
 * Tests the parameter kinds: how each maps between plain values, normalized 0...1 values and text;
 * which texts are read and which are refused, a refusal writing NaN; and how host and GUI setters
 * interact with gestures, host calls and listeners. Host calls are observed through a
 * RecordingHostCommand set on a StandInClient built from modelOptions.
 */
#include "zorbel/client/params.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "zorbel/client/modeloptions.h"

using namespace zorbel;

namespace {

// Gives the text of the parameter's current value.
std::string text(Parameter& p) {
  char buffer[64];
  p.toStringN(buffer, sizeof buffer);
  return buffer;
}

// Gives the text for any normalized value without changing the parameter's stored value.
std::string textOf(Parameter& p, double normalized) {
  char buffer[64];
  p.stringFromNormalizedValue(normalized, buffer, sizeof buffer);
  return buffer;
}

// Writes each callback as "name:event" into a log shared by several recorders, so that the order
// across listeners can be checked.
struct Recorder : IParameterListener {
  std::string name;
  std::vector<std::string>* log;
  Recorder(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
  void onParameterChanged(Parameter*) override { log->push_back(name + ":changed"); }
  void onBeginParameterEdit(Parameter*) override { log->push_back(name + ":begin"); }
  void onEndParameterEdit(Parameter*) override { log->push_back(name + ":end"); }
  void onBeginParameterHover(Parameter*) override { log->push_back(name + ":hover"); }
  void onEndParameterHover(Parameter*) override { log->push_back(name + ":unhover"); }
};

}  // namespace

// The threshold is 0.5: exactly 0.5 reads true and 0.4999 reads false.
TEST(BoolParameter, ThresholdTextsAndParsing) {
  BoolParameter p(0, "B", false);
  p.setNormalized(0.5);
  EXPECT_TRUE(p.get());
  EXPECT_EQ(text(p), "yes");
  p.setNormalized(0.4999);
  EXPECT_FALSE(p.get());
  EXPECT_EQ(text(p), "no");
  EXPECT_EQ(textOf(p, 0.7), "yes");

  double n = 0;
  EXPECT_TRUE(p.normalizedValueFromString("yes", &n));
  EXPECT_EQ(n, 1.0);
  EXPECT_TRUE(p.normalizedValueFromString("no", &n));
  EXPECT_EQ(n, 0.0);
  // Only the exact texts "yes" and "no" are read: a different case, trailing blanks or digits are
  // refused.
  for (const char* refused : {"Yes", "yes ", "1", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(p.normalizedValueFromString(refused, &n));
    EXPECT_TRUE(std::isnan(n));
  }
}

TEST(IntegerParameter, RoundsHalfAwayFromZeroAndClamps) {
  // With the range -1 ... 1, plain = -1 + 2n rounded half away from zero. So 0.25 gives -0.5,
  // which rounds to -1, and 0.2501 gives -0.4998, which rounds to 0. The default 0 sits at
  // normalized 0.5.
  IntegerParameter p(0, "I", "", -1, 1, 0);
  EXPECT_EQ(p.getNormalized(), 0.5);
  struct Case {
    double normalized;
    int expected;
  } cases[] = {{0.25, -1}, {0.2501, 0}, {0.5, 0}, {0.75, 1}, {0.7499, 0}, {0.0, -1}, {1.0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.normalized);
    p.setNormalized(c.normalized);
    EXPECT_EQ(p.get(), c.expected);
    EXPECT_EQ(textOf(p, c.normalized), std::to_string(c.expected));
  }
  // A NaN normalized value shows as the minimum, "-1".
  EXPECT_EQ(textOf(p, NAN), "-1");
}

TEST(IntegerParameter, TextReading) {
  // With the range -100 ... 100, normalized = (value + 100) / 200. Leading blanks and a sign are
  // skipped, and a 0x prefix reads hex (-0x1F is -31). Reading stops at the first non-digit
  // ("12abc" is 12, "-3.9" is -3, "+0x" is 0), and the result is clamped (99999 becomes 100).
  IntegerParameter p(0, "I", "", -100, 100, 0);
  struct Case {
    std::string text;
    int value;
  } cases[] = {
      {" -0x1F", -31}, {"12abc", 12}, {"\t\n\f\r +7", 7}, {"0X10", 16},
      {"99999", 100},  {"-3.9", -3},  {"+0x", 0},          {"-0", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double n = -1;
    ASSERT_TRUE(p.normalizedValueFromString(c.text, &n));
    EXPECT_DOUBLE_EQ(n, std::clamp((c.value + 100) / 200.0, 0.0, 1.0));
  }
  // A text without a number is refused, not read as 0 (vertical tab is no blank before one).
  double n = 0;
  for (const char* refused : {"abc", "\v5", "-", "", " ", "- 5", "x12"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(p.normalizedValueFromString(refused, &n));
    EXPECT_TRUE(std::isnan(n));
  }
  // 127 characters are read and clamped to the top, while 128 are refused, so the text's length is
  // limited.
  EXPECT_TRUE(p.normalizedValueFromString(std::string(127, '1'), &n));
  EXPECT_EQ(n, 1.0);
  EXPECT_FALSE(p.normalizedValueFromString(std::string(128, '1'), &n));
  EXPECT_TRUE(std::isnan(n));
}

TEST(EnumParameter, TextsAndExactMatching) {
  // minValue is 0 and maxValue is the count minus one. Normalized 0.2 maps to 0.4 and rounds to
  // index 0, and 1.0 maps to index 2.
  static const std::string_view values[] = {"Quarn1", "Vokrin3", "Vokrin2"};
  EnumParameter p(0, "E", values, 3, 1);
  EXPECT_EQ(p.minValue, 0);
  EXPECT_EQ(p.maxValue, 2);
  EXPECT_EQ(p.label(), "");
  EXPECT_EQ(text(p), "Vokrin3");
  EXPECT_EQ(textOf(p, 1.0), "Vokrin2");
  EXPECT_EQ(textOf(p, 0.2), "Quarn1");

  // The text is cut to fit the buffer with its terminator: four bytes hold "Vok".
  char small[4];
  p.toStringN(small, sizeof small);
  EXPECT_STREQ(small, "Vok");

  double n = 0;
  EXPECT_TRUE(p.normalizedValueFromString("Vokrin2", &n));
  EXPECT_EQ(n, 1.0);
  // Only a whole, case-sensitive match of a value's text is read.
  for (const char* refused : {"vokrin2", "Vokrin", "Vokrin22", ""}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(p.normalizedValueFromString(refused, &n));
    EXPECT_TRUE(std::isnan(n));
  }
}

TEST(FloatParameter, Mappings) {
  // Over -12 ... 12, plain 0 maps to 0.5. Values outside the range clamp in both directions: plain
  // 30 gives 1, and normalized 1.5 gives 12.
  LinearFloatParameter linear(0, "Lin", "", -12, 12, 0);
  // Over 20 ... 900 Hz the midpoint is the geometric mean, sqrt(20 × 900) ≈ 134.2.
  LogFloatParameter log(1, "Log", "Hz", 20, 900, 20);
  // The bottom is -inf dB. The checks pin 0 dB at sqrt(10^(-6/20)) ≈ 0.7079, the square root of 0
  // dB's amplitude relative to the 6 dB top, and plain values above the top clamp to 1.
  GainParameter gain(2, "Gain", 6, 0, 2);
  // Normalized 0.5 gives 100 × 0.5² = 25.
  PowFloatParameter pow(3, "Pow", "", 0, 100, 0, 2);

  EXPECT_DOUBLE_EQ(linear.toNormalized(0), 0.5);
  EXPECT_DOUBLE_EQ(linear.toNormalized(30), 1.0);
  EXPECT_DOUBLE_EQ(linear.fromNormalized(0.25), -6);
  EXPECT_DOUBLE_EQ(linear.fromNormalized(1.5), 12);

  EXPECT_DOUBLE_EQ(log.toNormalized(20), 0.0);
  EXPECT_DOUBLE_EQ(log.toNormalized(900), 1.0);
  EXPECT_NEAR(log.fromNormalized(0.5), std::sqrt(20.0 * 900.0), 1e-9);
  EXPECT_NEAR(log.fromNormalized(1.0), 900.0, 1e-9);

  EXPECT_EQ(gain.minValue, -INFINITY);
  EXPECT_EQ(gain.label(), "dB");
  EXPECT_NEAR(gain.fromNormalized(1), 6.0, 1e-12);
  EXPECT_EQ(gain.fromNormalized(0), -INFINITY);
  EXPECT_NEAR(gain.toNormalized(0), std::sqrt(std::pow(10.0, -6.0 / 20)), 1e-12);
  EXPECT_NEAR(gain.toNormalized(0), 0.7079, 1e-4);
  EXPECT_EQ(gain.toNormalized(-INFINITY), 0.0);
  EXPECT_EQ(gain.toNormalized(12), 1.0);
  EXPECT_EQ(textOf(gain, 0), "-inf");
  EXPECT_EQ(textOf(gain, 1), "6.0");

  EXPECT_DOUBLE_EQ(pow.fromNormalized(0.5), 25);
  EXPECT_DOUBLE_EQ(pow.toNormalized(25), 0.5);
  EXPECT_DOUBLE_EQ(pow.toNormalized(-5), 0.0);
}

TEST(FloatParameter, TextsAndDecimalPrecision) {
  LinearFloatParameter p(0, "Lin", "", 0, 1000, 12.345);
  // 12.345 shows as "12.35" under the default two decimals, and setDecimalPrecision changes the
  // number of digits shown.
  EXPECT_STREQ(p.displayFormat, "%2.2f");
  EXPECT_EQ(text(p), "12.35");
  p.setDecimalPrecision(0);
  EXPECT_EQ(text(p), "12");
  p.setDecimalPrecision(1);
  EXPECT_EQ(textOf(p, 0.5), "500.0");

  struct Case {
    const char* text;
    double normalized;
  } cases[] = {{"1e3", 1.0},      {"0x10", 0.016}, {".5", 0.0005}, {"  250kHz", 0.25}, {"5000", 1.0},
               {"-.5e3", 0.0},    {"inf", 1.0},    {"-inf", 0.0},  {"+Infinity", 1.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double n = -1;
    ASSERT_TRUE(p.normalizedValueFromString(c.text, &n));
    EXPECT_DOUBLE_EQ(n, c.normalized);
  }
  double n = 0;
  EXPECT_FALSE(p.normalizedValueFromString(std::string(128, '1'), &n));
  EXPECT_TRUE(std::isnan(n));
  // A text without a number is refused, not read as 0; so is a word that only begins like one.
  for (const char* refused : {"abc", "", "  ", "-", ".", "e5", "nan", "-info", "-inf Hz", "loud 5"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(p.normalizedValueFromString(refused, &n));
    EXPECT_TRUE(std::isnan(n));
  }

  // A plain value a log scale cannot map (at or below 0) reads as the bottom of the range.
  LogFloatParameter log(1, "Log", "Hz", 20, 900, 20);
  // Plain values at or below the 20 Hz bottom, including 10, read as normalized 0.
  for (const char* below : {"-5", "0", "10"}) {
    SCOPED_TRACE(below);
    ASSERT_TRUE(log.normalizedValueFromString(below, &n));
    EXPECT_EQ(n, 0.0);
  }
}

// A gain's text for silence reads back to silence, with or without its unit, and a value that
// rounds to zero shows as zero does, whichever side of it it lies.
TEST(FloatParameter, SilenceReadsBackAndZeroShowsWithoutSign) {
  GainParameter gain(0, "Out", 6, 0, 2);
  // "inf" and "infinity" are read in any case, with or without a "dB" unit and surrounding blanks,
  // and all give normalized 0, which shows as "-inf".
  for (const char* silence : {"-inf", "-inf dB", " -INF  db ", "-infdB", "-infinity"}) {
    SCOPED_TRACE(silence);
    double n = -1;
    ASSERT_TRUE(gain.normalizedValueFromString(silence, &n));
    EXPECT_EQ(n, 0.0);
    EXPECT_EQ(textOf(gain, n), "-inf");
  }
  // The two doubles next to 0 dB's normalized value give plain values just below and just above 0.
  // Both show "0.0" without a minus sign.
  const double below = std::nextafter(gain.toNormalized(0), 0.0);
  const double above = std::nextafter(gain.toNormalized(0), 1.0);
  ASSERT_LT(gain.fromNormalized(below), 0.0);
  ASSERT_GT(gain.fromNormalized(above), 0.0);
  EXPECT_EQ(textOf(gain, below), "0.0");
  EXPECT_EQ(textOf(gain, above), "0.0");
  // Rounding to 32 bits lands just below 0 dB, yet the text is still "0.0". By contrast, -0.06 dB
  // rounds to "-0.1" and keeps its sign.
  gain.setNormalized(float(gain.toNormalized(0)));  // a preset's 32-bit value
  ASSERT_LT(gain.get(), 0.0);
  EXPECT_EQ(text(gain), "0.0");
  EXPECT_EQ(textOf(gain, gain.toNormalized(-0.06)), "-0.1");

  LinearFloatParameter whole(1, "Whole", "", -10, 10, 0);
  whole.setDecimalPrecision(0);
  struct Case {
    double plain;
    const char* text;
  } cases[] = {{-0.2, " 0"}, {0.2, " 0"}, {0.0, " 0"}, {-0.6, "-1"}, {-10, "-10"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(textOf(whole, whole.toNormalized(c.plain)), c.text);
    whole.setNormalized(whole.toNormalized(c.plain));
    EXPECT_EQ(text(whole), c.text);
  }
  // Three bytes hold " 0" and its terminator.
  char small[3];
  whole.setNormalized(whole.toNormalized(-0.2));
  whole.toStringN(small, sizeof small);
  EXPECT_STREQ(small, " 0");
}

// Each as...Parameter cast returns the same pointer for a matching kind and nullptr otherwise. An
// enum also passes as an integer, and nonAutomatable yields a parameter that reports not
// automatable.
TEST(Parameter, KindsAndDowncasts) {
  static const std::string_view values[] = {"a", "b"};
  BoolParameter b(0, "b", false);
  IntegerParameter i(1, "i", "", 0, 3, 0);
  EnumParameter e(2, "e", values, 2, 0);
  LinearFloatParameter f(3, "f", "", 0, 1, 0);

  EXPECT_EQ(asBoolParameter(&b), &b);
  EXPECT_EQ(asBoolParameter(&f), nullptr);
  EXPECT_EQ(asIntegerParameter(&i), &i);
  EXPECT_EQ(asIntegerParameter(&e), &e);  // enumerated is an integer sub-kind
  EXPECT_EQ(asEnumParameter(&i), nullptr);
  EXPECT_EQ(asFloatParameter(&f), &f);
  EXPECT_EQ(asFloatParameter(&i), nullptr);
  EXPECT_TRUE(b.isDiscrete() && i.isDiscrete() && e.isDiscrete());
  EXPECT_FALSE(f.isDiscrete());
  EXPECT_TRUE(f.isAutomatable());
  EXPECT_FALSE(f.nonAutomatable()->isAutomatable());
}

TEST(Parameter, HostValuesAreFilteredAndDroppedDuringGestures) {
  zbtest::StandInClient client(zbtest::modelOptions());
  zbtest::RecordingHostCommand host;
  client.setHostCommand(&host);
  auto* amount = asFloatParameter(client.parameter(2));
  std::vector<std::string> log;
  Recorder r("r", &log);
  amount->addListener(&r);

  struct Case {
    double normalized;
    double plain;
  } cases[] = {{0.5, 50}, {NAN, 50}, {1.5, 100}, {-3, 0}, {INFINITY, 100}, {-INFINITY, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.normalized);
    amount->setFromHost(c.normalized);
    EXPECT_EQ(amount->get(), c.plain);
  }
  EXPECT_EQ(log.size(), 5u);  // NaN told nobody

  // While a gesture is open, host values are dropped and the GUI value stands; after endParamEdit
  // the host's value applies again. The host hears begin, 0.3 and end, three calls in all.
  amount->beginParamEdit();
  amount->setFromHost(0.9);
  EXPECT_EQ(amount->get(), 0);
  amount->setFromGUINormalized(0.3);
  amount->endParamEdit();
  EXPECT_DOUBLE_EQ(amount->get(), 30);
  amount->setFromHost(0.9);
  EXPECT_DOUBLE_EQ(amount->get(), 90);
  EXPECT_TRUE(host.events.size() == 3);
  amount->removeListener(&r);
}

TEST(Parameter, GestureOrderAndGUISetters) {
  zbtest::StandInClient client(zbtest::modelOptions());
  zbtest::RecordingHostCommand host;
  client.setHostCommand(&host);
  std::vector<std::string> log;
  Recorder r("r", &log);
  for (int i = 0; i < client.numParameters(); ++i) client.parameter(i)->addListener(&r);

  auto* sw = asBoolParameter(client.parameter(0));
  auto* steps = asIntegerParameter(client.parameter(1));
  auto* amount = asFloatParameter(client.parameter(2));

  // The edit count tracks how deeply gestures are nested, and GUI changes inside a gesture are
  // sent between begin and end.
  sw->beginParamEdit();
  EXPECT_EQ(sw->editCountForTest(), 1);
  sw->toggleFromGUI();
  sw->setFromGUIBool(true);
  sw->endParamEdit();
  EXPECT_EQ(sw->editCountForTest(), 0);
  // Out-of-range GUI values clamp before they are sent. 7 clamps to 1 (normalized 1), 0.2 gives
  // -0.6, which rounds to -1 (normalized 0), and 250 and -1 clamp to 1 and 0. Hovering tells the
  // listeners but not the host.
  steps->setFromGUIInt(7);
  steps->setFromGUINormalized(0.2);
  amount->setFromGUIFloat(250);
  amount->setFromGUINormalized(-1);
  amount->beginParamHover();
  amount->endParamHover();

  struct Expected {
    char kind;
    int index;
    float value;
  } expected[] = {{'b', 0, 0}, {'a', 0, 0}, {'a', 0, 1}, {'e', 0, 0}, {'a', 1, 1},
                  {'a', 1, 0}, {'a', 2, 1}, {'a', 2, 0}};
  ASSERT_EQ(host.events.size(), std::size(expected));
  for (size_t i = 0; i < host.events.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(host.events[i].kind, expected[i].kind);
    EXPECT_EQ(host.events[i].index, expected[i].index);
    EXPECT_EQ(host.events[i].value, expected[i].value);
  }
  EXPECT_EQ(steps->get(), -1);
  EXPECT_EQ(amount->get(), 0);
  std::vector<std::string> expectedLog = {"r:begin",   "r:changed", "r:changed", "r:end",     "r:changed",
                                          "r:changed", "r:changed", "r:changed", "r:hover",   "r:unhover"};
  EXPECT_EQ(log, expectedLog);

  // A NaN out of a widget's arithmetic: nothing stored, the host and the listeners not told.
  steps->setFromGUIInt(1);
  amount->setFromGUIFloat(40);
  host.events.clear();
  log.clear();
  const struct {
    const char* setter;
    std::function<void()> call;
  } nanRows[] = {
      {"IntegerParameter::setFromGUINormalized", [&] { steps->setFromGUINormalized(NAN); }},
      {"FloatParameter::setFromGUINormalized", [&] { amount->setFromGUINormalized(NAN); }},
      {"FloatParameter::setFromGUIFloat", [&] { amount->setFromGUIFloat(NAN); }},
      {"FloatParameter::setFromGUIFloat, negative NaN", [&] { amount->setFromGUIFloat(-NAN); }},
  };
  for (const auto& row : nanRows) {
    SCOPED_TRACE(row.setter);
    row.call();
    EXPECT_EQ(steps->get(), 1);
    EXPECT_EQ(amount->get(), 40);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(log.empty());
  }
  for (int i = 0; i < client.numParameters(); ++i) client.parameter(i)->removeListener(&r);
}

TEST(Parameter, ListenerOrderAfterRemovalAndGrowth) {
  LinearFloatParameter p(0, "p", "", 0, 1, 0);
  std::vector<std::string> log;
  std::vector<Recorder> recorders;
  for (int i = 0; i < 10; ++i) recorders.emplace_back(std::to_string(i), &log);
  // Removing a listener that is not present changes nothing. Removing the first of three leaves
  // the others told in the order 2 then 1, and the test pins that order.
  for (int i = 0; i < 3; ++i) p.addListener(&recorders[size_t(i)]);

  p.removeListener(&recorders[5]);  // absent
  EXPECT_EQ(p.listenerCount(), 3);
  p.removeListener(&recorders[0]);
  p.setFromHost(1);
  EXPECT_EQ(log, (std::vector<std::string>{"2:changed", "1:changed"}));

  // Past the initial capacity the array is copied; the order stays the order of adding.
  log.clear();
  // Growing past the initial capacity keeps the existing order and appends the new listeners.
  for (int i = 3; i < 10; ++i) p.addListener(&recorders[size_t(i)]);
  p.setFromHost(0);
  std::vector<std::string> expected = {"2:changed", "1:changed"};
  for (int i = 3; i < 10; ++i) expected.push_back(std::to_string(i) + ":changed");
  EXPECT_EQ(log, expected);
}

// A listener that removes itself while being told of a change must not wait for itself.
TEST(Parameter, ListenerMayRemoveItselfDuringNotification) {
  // Removing itself from within onParameterChanged must return without blocking. After that, later
  // changes no longer reach this listener.
  struct SelfRemover : IParameterListener {
    Parameter* p = nullptr;
    int calls = 0;
    void onParameterChanged(Parameter*) override {
      ++calls;
      p->removeListener(this);
    }
    void onBeginParameterEdit(Parameter*) override {}
    void onEndParameterEdit(Parameter*) override {}
    void onBeginParameterHover(Parameter*) override {}
    void onEndParameterHover(Parameter*) override {}
  } remover;
  BoolParameter p(0, "p", false);
  remover.p = &p;
  p.addListener(&remover);
  p.setFromHost(1);
  // With the listener gone, the second change reaches nobody, so the count of calls stays at 1.
  p.setFromHost(0);
  EXPECT_EQ(remover.calls, 1);
  EXPECT_EQ(p.listenerCount(), 0);
}
