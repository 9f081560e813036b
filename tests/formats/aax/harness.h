// An AAX effect object driven the way a host drives it: made by creation procedure 0 (the
// plug-in's own client) or on a stand-in client, asked for its effect-parameters interface
// (which gives the host its reference), initialised with a C-style controller, rendered through
// the process procedure with a context block whose field 7 the object filled in.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/aax/acfhost.h"
#include "support/standin.h"
#include "zorbel/aax/client.h"
#include "zorbel/aax/entry.h"
#include "zorbel/aax/gui.h"

namespace zbtest {

using namespace zorbel::aax;

// A host string object and its text, for the calls that hand texts out.
struct HostText {
  HostText(zbaax::Host& h, uint32_t maxLength = 255) : host(h), string(h.makeString(maxLength)) {}
  std::string text() const { return host.textOf(string); }
  zbaax::Host& host;
  AAX_IString* string;
};

struct Effect {
  // The plug-in's own effect object (creation procedure 0), or one on `client`.
  explicit Effect(zorbel::Client* client = nullptr) {
    IACFUnknown* made = client != nullptr ? zorbel::createAAXClient(client) : zorbel::createEffectParametersObject();
    void* face = nullptr;
    EXPECT_EQ(made->QueryInterface(&IID_IAAXEffectParametersV3, &face), ACF_OK);
    params = static_cast<AAX_IACFEffectParameters_V3*>(face);
    void* own = nullptr;
    EXPECT_EQ(made->QueryInterface(&zorbel::IID_IACFAAXClient, &own), ACF_OK);
    object = static_cast<zorbel::AAXClient*>(static_cast<zorbel::IACFAAXClient*>(own));
    object->Release();  // the test's one reference is the one on params
    context.setNodes(nullptr, nullptr);
  }
  ~Effect() { close(); }
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;

  // Initialise with a new controller; a render request follows as hosts do (field 7 filled).
  void initialize() {
    controller = host.makeController(params);
    ASSERT_EQ(params->Initialize(controller), AAX_SUCCESS);
    ASSERT_EQ(params->ResetFieldData(7, context.objectBlock, 8), AAX_SUCCESS);
  }
  void close() {
    if (params == nullptr) return;
    params->Uninitialize();
    params->Release();
    params = nullptr;
    object = nullptr;
  }
  zorbel::Client* client() { return object->client.get(); }

  // One render of `frames` frames through the process procedure.
  void render(float* const* in, int32_t numInputs, float* const* out, int32_t numOutputs, int32_t frames) {
    context.setChannels(in, numInputs, out, numOutputs);
    context.render(&zorbel::AAXClient::processProc, frames);
  }

  std::string text(AAX_Result (AAX_IACFEffectParameters_V3::*call)(AAX_CParamID, AAX_IString*), const char* id) {
    HostText t(host);
    lastResult = (params->*call)(id, t.string);
    return t.text();
  }

  zbaax::Host host;  // first: the effect object holds its objects until it is released
  AAX_IACFEffectParameters_V3* params = nullptr;
  zorbel::AAXClient* object = nullptr;
  IACFUnknown* controller = nullptr;
  zbaax::RenderContext context;
  AAX_Result lastResult = 0;
};

// An Effect on a stand-in client made from options.
struct StandInEffect : Effect {
  explicit StandInEffect(StandInOptions options = {})
      : Effect(zorbel::createObject<StandInClient>(std::move(options))) {}
  StandInClient* standIn() { return static_cast<StandInClient*>(client()); }
};

}  // namespace zbtest
