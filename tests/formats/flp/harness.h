// An FL Studio instance driven the way the host drives it: through the TFruityPlug object's
// virtual calls, with a FakeFLHost as its host object. Made by CreatePlugInstance (the plug-in's
// own client) or on a stand-in client; ended with DestroyObject when the harness ends.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "formats/flp/fakehost.h"
#include "support/standin.h"
#include "zorbel/flp/client.h"
#include "zorbel/flp/entry.h"

namespace zbtest {

constexpr intptr_t kFLTag = 0x12345678;

struct FLPlug {
  FakeFLHost host;  // first: the plug-in calls it while it is being made
  zorbel::flp::TFruityPlug* plug = nullptr;

  FLPlug() : plug(CreatePlugInstance(host.as<zorbel::flp::TFruityPlugHost>(), kFLTag)) {}
  explicit FLPlug(zorbel::Client* client)
      : plug(zorbel::createFLPInstance(client, host.as<zorbel::flp::TFruityPlugHost>(), kFLTag)) {}
  ~FLPlug() { destroy(); }
  FLPlug(const FLPlug&) = delete;
  FLPlug& operator=(const FLPlug&) = delete;

  void destroy() {
    if (plug != nullptr) plug->DestroyObject();
    plug = nullptr;
  }
  intptr_t dispatch(intptr_t id, intptr_t index = 0, intptr_t value = 0) { return plug->Dispatcher(id, index, value); }
  zorbel::FLPCLient* instance() { return static_cast<zorbel::FLPCLient*>(plug); }
  zorbel::Client* client() { return instance()->client.get(); }

  // One stereo block rendered by Eff_Render from `in` into `out` (the same vector: in place).
  void effect(std::vector<float>& in, std::vector<float>& out) {
    plug->Eff_Render(in.data(), out.data(), int32_t(out.size() / 2));
  }
  std::vector<float> generate(int32_t frames) {
    std::vector<float> out(size_t(frames) * 2, -7.0f);
    plug->Gen_Render(out.data(), &frames);
    return out;
  }
  int32_t param(int32_t index, int32_t value, int32_t flags) { return plug->ProcessParam(index, value, flags); }
  int32_t floatParam(int32_t index, float value, int32_t flags) {
    return plug->ProcessParam(index, std::bit_cast<int32_t>(value), flags);
  }
};

// An FLPlug on a stand-in client made from options.
struct StandInFLPlug : FLPlug {
  explicit StandInFLPlug(StandInOptions options = {})
      : FLPlug(zorbel::createObject<StandInClient>(std::move(options))) {}
  StandInClient* standIn() { return static_cast<StandInClient*>(client()); }
};

// The small synth of the suite: legal I/O (0, 2) only, an integer parameter 0 to 10 and a long
// name.
inline StandInOptions synthOptions() {
  StandInOptions o;
  o.pluginName =
      "A synth whose name runs on and on, far past what either of the host's name fields can hold, so that "
      "both must be cut short: the long field after 127 characters and the short field after 31 of them.";
  o.isSynth = true;
  o.receivesMIDI = true;
  o.ios = {{0, 2}};
  o.parameters = {{StandInParameter::Integer, "Steps", "", 0.0, 10.0, 3.0}};
  o.gainParameter = -1;
  return o;
}

// A stereo test block of frames frames: a ramp that differs per channel and never repeats.
inline std::vector<float> stereoRamp(int frames, float scale = 1.0f) {
  std::vector<float> v(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    v[size_t(i) * 2] = scale * 0.001f * float(i % 997 + 1);
    v[size_t(i) * 2 + 1] = -scale * 0.0005f * float(i % 991 + 1);
  }
  return v;
}

}  // namespace zbtest
