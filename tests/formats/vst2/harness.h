// A VST2 instance driven the way a host drives it: through the AEffect's callbacks only, with a
// RecordingHost as its audioMasterCallback. Made by VSTPluginMain (the plug-in's own client) or
// on a stand-in client; closed with effClose when the harness ends.
#pragma once

#include <gtest/gtest.h>

#include "formats/vst2/recordinghost.h"
#include "support/standin.h"
#include "zorbel/vst2/client.h"
#include "zorbel/vst2/entry.h"

namespace zbtest {

struct Plug {
  RecordingHost host;  // first: the plug-in calls it while it is being made
  zorbel::vst2::AEffect* effect = nullptr;

  Plug() : effect(VSTPluginMain(&RecordingHost::callback)) {}
  explicit Plug(zorbel::Client* client) : effect(zorbel::createVST2Effect(client, &RecordingHost::callback)) {}
  ~Plug() { close(); }
  Plug(const Plug&) = delete;
  Plug& operator=(const Plug&) = delete;

  intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr, float opt = 0.0f) {
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
  }
  void close() {
    if (effect != nullptr) dispatch(zorbel::vst2::effClose);
    effect = nullptr;
  }
  zorbel::VST2Client* instance() { return static_cast<zorbel::VST2Client*>(effect->object); }
  zorbel::Client* client() { return instance()->client.get(); }
};

// A Plug on a stand-in client made from options.
struct StandInPlug : Plug {
  explicit StandInPlug(StandInOptions options = {}) : Plug(zorbel::createObject<StandInClient>(std::move(options))) {}
  StandInClient* standIn() { return static_cast<StandInClient*>(client()); }

  // One block through the replacing callback.
  void processReplacing(float** in, float** out, int32_t frames) { effect->processReplacing(effect, in, out, frames); }
};

}  // namespace zbtest
