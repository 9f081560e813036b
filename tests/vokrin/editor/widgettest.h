// What the suites of the editor's own widgets share: the headless widget harness on a stand-in
// client with the plug-in's parameters, the gestures it recorded as text, a listener that counts
// what parameters tell their listeners, and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "editorparams.h"
#include "support/widgetharness.h"
#include "zorbel/client/params.h"

namespace vokrintest {

struct EditorHarness : zbtest::WidgetHarness {
  EditorHarness() : zbtest::WidgetHarness(editorOptions()) {}
  EditorHarness(int width, int height) : zbtest::WidgetHarness(editorOptions(), width, height) {}

  zorbel::BoolParameter* boolParam(int index) { return zorbel::asBoolParameter(parameter(index)); }
  zorbel::FloatParameter* floatParam(int index) { return zorbel::asFloatParameter(parameter(index)); }
  zorbel::BoolParameter* allow(int note) { return boolParam(kAllowC + note); }
  zorbel::FloatParameter* bend(int note) { return floatParam(kBendC + note); }

  // The gestures recorded since the last call, as "b26 a26=1 e26" (begin, automate with the
  // value, end; by index), then forgotten.
  std::string takeGestures() {
    std::string out;
    for (const auto& e : host.events) {
      if (!out.empty()) out += ' ';
      out += e.kind + std::to_string(e.index);
      if (e.kind == 'a') {
        char value[32];
        std::snprintf(value, sizeof value, "=%g", e.value);
        out += value;
      }
    }
    host.events.clear();
    return out;
  }

  // The twelve Allow values as "101011010101" (C first).
  std::string allowPattern() {
    std::string s;
    for (int i = 0; i < 12; ++i) s += allow(i)->get() ? '1' : '0';
    return s;
  }
  void setAllowPattern(const std::string& pattern) {
    for (int i = 0; i < 12; ++i) allow(i)->setFromHost(pattern[size_t(i)] == '1' ? 1.0 : 0.0);
  }
  void setPlain(int index, double plain) {
    zorbel::FloatParameter* f = floatParam(index);
    f->setFromHost(f->toNormalized(plain));
  }

  // Drops whatever is dirty by drawing it.
  void settle() {
    frame();
    host.events.clear();
  }
};

// Counts what a parameter tells its listeners. [any thread]
struct CountingListener : zorbel::IParameterListener {
  explicit CountingListener(zorbel::Parameter* p) : parameter(p) { parameter->addListener(this); }
  ~CountingListener() override { parameter->removeListener(this); }
  void onParameterChanged(zorbel::Parameter*) override { ++changes; }
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override { ++hoverBegins; }
  void onEndParameterHover(zorbel::Parameter*) override { ++hoverEnds; }

  zorbel::Parameter* parameter;
  std::atomic<int> changes{0};
  std::atomic<int> hoverBegins{0};
  std::atomic<int> hoverEnds{0};
};

// The same red, green and blue within 2 (the rasteriser's coverage of a pixel well inside a
// shape may fall a hair short of 1).
inline bool sameColor(zorbel::RGBA a, zorbel::RGBA b) {
  auto near = [](int x, int y) { return x - y <= 2 && y - x <= 2; };
  return near(a.r, b.r) && near(a.g, b.g) && near(a.b, b.b);
}

}  // namespace vokrintest
