// A lit compositor that records its lighting setters (name and values, in call order) instead of
// passing them to its passes, for tests of what widgets and editors set.
#pragma once

#include <string>
#include <vector>

#include "zorbel/gui/legacypbr.h"

namespace zbtest {

class RecordingCompositor : public zorbel::PBRCompositor {
 public:
  using PBRCompositor::PBRCompositor;
  struct Call {
    std::string name;
    float a, b, c;
  };
  void light1Color(float r, float g, float b) override { calls.push_back({"light1Color", r, g, b}); }
  void light2Dir(float x, float y, float z) override { calls.push_back({"light2Dir", x, y, z}); }
  void light2Color(float r, float g, float b) override { calls.push_back({"light2Color", r, g, b}); }
  void light3Dir(float x, float y, float z) override { calls.push_back({"light3Dir", x, y, z}); }
  void light3Color(float r, float g, float b) override { calls.push_back({"light3Color", r, g, b}); }
  void skyboxAmount(float amount) override { calls.push_back({"skyboxAmount", amount, 0, 0}); }
  void ambientLight(float amount) override { calls.push_back({"ambientLight", amount, 0, 0}); }
  void tonemapThreshold(float threshold) override { calls.push_back({"tonemapThreshold", threshold, 0, 0}); }
  void tonemapRatio(float ratio) override { calls.push_back({"tonemapRatio", ratio, 0, 0}); }
  std::vector<Call> calls;
};

}  // namespace zbtest
