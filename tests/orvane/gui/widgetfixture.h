// What the widget tests share: a stand-in client with one parameter of each kind the widgets
// meet, its gestures recorded; a UI context without a root (the widgets' hooks are called as the
// editor root calls them); the dirty areas they report; the test font.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dejavu.h"
#include "support/standin.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/context.h"

namespace orvane::test {

enum ParameterIndex { kGain = 0, kPower, kMode, kChoice, kRatio, kHidden, kCount };

inline zbtest::StandInOptions widgetOptions() {
  using P = zbtest::StandInParameter;
  zbtest::StandInOptions o;
  o.parameters = {
      {P::Linear, "Gain", "dB", -12.0, 12.0, 0.0},  // a unit
      {P::Bool, "Power", "", 0, 1, 0},
      {P::Integer, "Mode", "", 0, 2, 0},
      {P::Integer, "Choice", "st", -1, 1, 0},
      {P::Linear, "Ratio", "", 0.0, 10.0, 2.0},  // no unit
      {P::Linear, "Hidden", "%", 0.0, 1.0, 0.5},  // made non-automatable
  };
  o.presets = 0;
  return o;
}

struct WidgetFixture : testing::Test {
  WidgetFixture() {
    client.hostCommand = &host;
    client.parameter(kHidden)->nonAutomatable();
  }

  zorbel::Parameter* param(int index) { return client.parameter(index); }
  zorbel::FloatParameter* floatParam(int index) { return zorbel::asFloatParameter(param(index)); }
  zorbel::IntegerParameter* intParam(int index) { return zorbel::asIntegerParameter(param(index)); }
  zorbel::BoolParameter* boolParam(int index) { return zorbel::asBoolParameter(param(index)); }

  // The parameter's display text, as the parameter formats it.
  std::string display(int index) {
    char text[256];
    param(index)->toDisplayN(text, sizeof text);
    return text;
  }

  // The gestures recorded since the last call, as "b2 a2 e2" (begin, automate, end; index).
  std::string takeGestures() {
    std::string out;
    for (const auto& e : host.events) {
      if (!out.empty()) out += ' ';
      out += e.kind;
      out += std::to_string(e.index);
    }
    host.events.clear();
    return out;
  }

  std::vector<zorbel::Box> takeDirty(zorbel::DirtyRectList& list) {
    zorbel::Vec<zorbel::Box> rects;
    list.pullAllRectangles(rects);
    return std::vector<zorbel::Box>(rects.begin(), rects.end());
  }
  void clearDirty() {
    takeDirty(context.dirtyListPBR);
    takeDirty(context.dirtyListRaw);
  }

  zorbel::Font& font() {
    static zorbel::Font f(zbtest::dejaVuSansBytes());
    return f;
  }

  zbtest::RecordingHostCommand host;
  zbtest::StandInClient client{widgetOptions()};
  zorbel::UIContext context{nullptr};
};

}  // namespace orvane::test
