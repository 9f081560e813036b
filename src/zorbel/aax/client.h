// zorbel.aax.client: one plug-in instance as an AAX host sees it.
//
// AAXClient owns the plug-in's Client and answers the host's effect-parameters interface
// (versions 1 to 3): parameters by text identifier ("MasterBypassID" and the decimal index texts
// "0" ... "64"), the master bypass, the state chunk "Zorb". The host renders it through the
// native process procedure on its audio thread. Its own interface IACFAAXClient repeats the
// effect-parameters slots and adds two (get the client, set the view container), through which
// the editor object reaches the client.
//
// Host-facing parameter index 0 is the master bypass, index i + 1 the client's parameter i.
//
// Threads: the render runs on the host's audio thread; initialisation, the parameter, chunk and
// editor operations on the host's other threads. The bypass and the reset request are atomic
// flags; parameter values go through Parameter::setFromHost (locks: the parameter's mutex).
// Everything else belongs to the thread the host calls it on; the host does not initialise,
// uninitialise or reset field data while it renders. Those set-up calls reset (size and clear)
// the client, so that the render does not; it resets only for a layout or rate that changed
// without them.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/aax/abi.h"
#include "zorbel/aax/unknown.h"
#include "zorbel/aax/wrappers.h"
#include "zorbel/client/blockadapter.h"
#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/vec.h"

namespace zorbel {

// The chunk identifier of the plug-in's state.
constexpr aax::AAX_CTypeID kAAXChunkID = 0x5A6F7262;  // 'Zorb'
constexpr const char* kAAXMasterBypassID = "MasterBypassID";
// Every render reaches the client in pieces of at most this many frames.
constexpr int32_t kAAXMaxRenderFrames = 1024;

// {479AC1D5-6B95-4365-B2AD-0FC8059C177E}
constexpr aax::acfIID IID_IACFAAXClient = {
    0x479AC1D5, 0x6B95, 0x4365, {0xB2, 0xAD, 0x0F, 0xC8, 0x05, 0x9C, 0x17, 0x7E}};

// The effect object's own interface: slots 0-49 as the effect-parameters interface, then ours.
class IACFAAXClient : public aax::AAX_IACFEffectParameters_V3 {
 public:
  virtual Client* getClient() = 0;  // 50
  // The container the editor's view lives in, or null; not owned.
  virtual aax::AAX_Result setViewContainer(aax::AAX_VViewContainer* container) = 0;  // 51

 protected:
  ~IACFAAXClient() = default;
};

class AAXClient;

// The client's IHostCommand: gestures become automation requests for the parameter's
// identifier, resize requests go to the view container. The editor calls it on the host's UI
// thread (checked in debug builds).
class AAXHostCommand final : public IHostCommand {
 public:
  explicit AAXHostCommand(AAXClient* owner) : aaxClient(owner) {}

  // Touch, set-value and release requests; nothing without an automation delegate. [host UI thread]
  void beginParamEdit(int paramIndex) override;
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override;
  // The view container's SetViewSize (height first); false without a container. [host UI thread]
  bool requestResize(int width, int height) override;
  bool notifyResized() override { return false; }
  // [any thread]
  DAW getDAW() override { return DAW::ProTools; }
  PluginFormat getPluginFormat() override { return PluginFormat::AAX; }

  AAXClient* aaxClient;
};

// Counts every parameter change for the host's change query. [any thread]
class AAXParameterListener final : public IParameterListener {
 public:
  explicit AAXParameterListener(AAXClient* owner) : aaxClient(owner) {}
  void onParameterChanged(Parameter*) override;
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter*) override {}
  void onEndParameterHover(Parameter*) override {}

  AAXClient* aaxClient;
};

class AAXClient final : public aax::ACFObject<IACFAAXClient> {
 public:
  // Takes ownership of client (built): installs the host command, listens to every parameter,
  // takes the render buffers. may allocate
  explicit AAXClient(Client* client);
  ~AAXClient() override;

  // IACFAAXClient and the effect-parameters interface, in slot order.
  aax::ACFRESULT internalQueryInterface(const aax::acfIID* iid, void** out) override;
  // Takes the host's objects and resets the client for the controller's layout and rate.
  // [host UI thread] may allocate
  aax::AAX_Result Initialize(aax::IACFUnknown* controller) override;
  aax::AAX_Result Uninitialize() override;
  aax::AAX_Result NotificationReceived(uint32_t, const void*, uint32_t) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result GetNumberOfParameters(int32_t* count) override;
  aax::AAX_Result GetMasterBypassParameter(aax::AAX_IString* id) override;
  aax::AAX_Result GetParameterIsAutomatable(aax::AAX_CParamID id, aax::AAX_CBoolean* automatable) override;
  aax::AAX_Result GetParameterNumberOfSteps(aax::AAX_CParamID id, int32_t* steps) override;
  aax::AAX_Result GetParameterName(aax::AAX_CParamID id, aax::AAX_IString* name) override;
  aax::AAX_Result GetParameterNameOfLength(aax::AAX_CParamID id, aax::AAX_IString* name, int32_t length) override;
  aax::AAX_Result GetParameterDefaultNormalizedValue(aax::AAX_CParamID id, double* value) override;
  aax::AAX_Result SetParameterDefaultNormalizedValue(aax::AAX_CParamID, double) override {
    return aax::AAX_ERROR_UNIMPLEMENTED;
  }
  aax::AAX_Result GetParameterType(aax::AAX_CParamID id, int32_t* type) override;
  aax::AAX_Result GetParameterOrientation(aax::AAX_CParamID id, int32_t* orientation) override;
  aax::AAX_Result GetParameter(aax::AAX_CParamID id, void** parameter) override;
  aax::AAX_Result GetParameterIndex(aax::AAX_CParamID id, int32_t* index) override;
  aax::AAX_Result GetParameterIDFromIndex(int32_t index, aax::AAX_IString* id) override;
  aax::AAX_Result GetParameterValueInfo(aax::AAX_CParamID id, int32_t selector, int32_t* value) override;
  aax::AAX_Result GetParameterValueFromString(aax::AAX_CParamID id, double* value,
                                              const aax::AAX_IString* text) override;
  aax::AAX_Result GetParameterStringFromValue(aax::AAX_CParamID id, double value, aax::AAX_IString* text,
                                              int32_t maxLength) override;
  aax::AAX_Result GetParameterValueString(aax::AAX_CParamID id, aax::AAX_IString* text, int32_t maxLength) override;
  aax::AAX_Result GetParameterNormalizedValue(aax::AAX_CParamID id, double* value) override;
  aax::AAX_Result SetParameterNormalizedValue(aax::AAX_CParamID id, double value) override;
  aax::AAX_Result SetParameterNormalizedRelative(aax::AAX_CParamID id, double delta) override;
  aax::AAX_Result TouchParameter(aax::AAX_CParamID) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result ReleaseParameter(aax::AAX_CParamID) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result UpdateParameterTouch(aax::AAX_CParamID, aax::AAX_CBoolean) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result UpdateParameterNormalizedValue(aax::AAX_CParamID id, double value, int32_t) override {
    return SetParameterNormalizedValue(id, value);
  }
  aax::AAX_Result UpdateParameterNormalizedRelative(aax::AAX_CParamID id, double delta) override {
    return SetParameterNormalizedRelative(id, delta);
  }
  aax::AAX_Result GenerateCoefficients() override { return aax::AAX_SUCCESS; }
  // Resets the client (not again when nothing has rendered since its last reset for the same
  // layout and rate); field 7 receives the object's address. [host UI thread] may allocate
  aax::AAX_Result ResetFieldData(aax::AAX_CFieldIndex field, void* data, uint32_t size) override;
  aax::AAX_Result GetNumberOfChunks(int32_t* count) override;
  aax::AAX_Result GetChunkIDFromIndex(int32_t index, aax::AAX_CTypeID* chunkID) override;
  aax::AAX_Result GetChunkSize(aax::AAX_CTypeID chunkID, uint32_t* size) override;
  aax::AAX_Result GetChunk(aax::AAX_CTypeID chunkID, aax::AAX_SPlugInChunk* chunk) override;
  aax::AAX_Result SetChunk(aax::AAX_CTypeID chunkID, const aax::AAX_SPlugInChunk* chunk) override;
  aax::AAX_Result CompareActiveChunk(const aax::AAX_SPlugInChunk* chunk, aax::AAX_CBoolean* isEqual) override;
  aax::AAX_Result GetNumberOfChanges(int32_t* changes) override;
  aax::AAX_Result TimerWakeup() override { return aax::AAX_SUCCESS; }
  aax::AAX_Result GetCurveData(uint32_t, const float*, uint32_t, float*) override {
    return aax::AAX_ERROR_UNIMPLEMENTED;
  }
  aax::AAX_Result GetCustomData(uint32_t typeID, uint32_t size, void* data, uint32_t* written) override;
  aax::AAX_Result SetCustomData(uint32_t, uint32_t, const void*) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result DoMIDITransfers() override { return aax::AAX_SUCCESS; }
  aax::AAX_Result RenderAudio_Hybrid(void*) override { return aax::AAX_ERROR_UNIMPLEMENTED; }
  aax::AAX_Result UpdateMIDINodes(aax::AAX_CFieldIndex, aax::AAX_CMidiPacket*) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result UpdateControlMIDINodes(uint32_t, aax::AAX_CMidiPacket*) override { return aax::AAX_SUCCESS; }
  aax::AAX_Result GetCurveDataMeterIds(uint32_t, uint32_t*, uint32_t*) override { return aax::AAX_ERROR_UNIMPLEMENTED; }
  aax::AAX_Result GetCurveDataDisplayRange(uint32_t, float*, float*, float*, float*) override {
    return aax::AAX_ERROR_UNIMPLEMENTED;
  }
  Client* getClient() override { return client.get(); }
  aax::AAX_Result setViewContainer(aax::AAX_VViewContainer* container) override;

  // One render of the context block (field 0 input channel pointers, 1 output channel pointers,
  // 2 the frame count, 3 the MIDI input node, 4 the MIDI output node). [audio-thread]
  // no allocation once the client was reset for the layout and rate (initialisation does), except
  // a MIDI queue growing to the most messages one render has brought.
  void render(void* const* context);

  // The host-facing faces.
  IACFAAXClient* clientInterface() { return this; }
  aax::AAX_IACFEffectParameters_V3* effectParameters() { return static_cast<aax::AAX_IACFEffectParameters_V3*>(this); }

  // Native process procedure: renders every context whose field 7 holds an object. [audio-thread]
  static void processProc(void* const contextsBegin[], const void* contextsEnd);

  Owned<aax::AAX_VController> controller;
  Owned<aax::AAX_VTransport> transport;
  Owned<aax::AAX_VAutomationDelegate> automation;
  Owned<Client> client;
  Owned<AAXHostCommand> hostCommand;
  aax::AAX_VViewContainer* viewContainer = nullptr;  // not owned
  std::atomic<int32_t> changeCount{0};
  Owned<AAXParameterListener> parameterListener;
  // Host blocks reach the client through it in pieces of at most kAAXMaxRenderFrames (and the
  // client's own limit) frames, with at most the widest legal layout's channels.
  BlockAdapter blocks;
  std::atomic<bool> bypassed{false};
  // The next render resets the client: the host's set-up call could not.
  std::atomic<bool> resetPending{false};
  // The client was reset on the host's thread and nothing has rendered since.
  std::atomic<bool> resetUnrendered{false};
  int32_t lastInputs = 0;
  int32_t lastOutputs = 0;
  float lastSampleRate;  // NaN until the first reset

 private:
  enum class Target { Bypass, Parameter, Invalid };
  // Reads an identifier: the bypass, a client parameter (its index in *index) or invalid.
  Target identify(aax::AAX_CParamID id, int32_t* index);
  // Writes value(the parameter, or null for the bypass) to *out; refuses an invalid identifier
  // and a null out pointer.
  template <class T, class F>
  aax::AAX_Result answerFor(aax::AAX_CParamID id, T* out, F&& value);
  Parameter* parameterFor(aax::AAX_CParamID id);
  void registerParameters(bool registering);
  // Resets the client for the controller's layout and rate (unless a reset for them has not been
  // rendered since), or asks the next render to when the controller cannot answer.
  // [host UI thread] may allocate
  void resetForHost();
  // Resets the client for a layout and rate and reports the latency when the rate is new.
  // may allocate
  void resetClient(float rate, int32_t numInputs, int32_t numOutputs);
  void postOutputMidi(void* const* context);
};

// A new AAXClient on client (built), as its IACFAAXClient with no reference yet. may allocate
IACFAAXClient* createAAXClient(Client* client);

// Creation procedure 0: an AAXClient on a new plug-in client. may allocate
aax::IACFUnknown* createEffectParametersObject();

// The decimal text of a client parameter index: what identifies it to the host.
struct AAXParameterID {
  explicit AAXParameterID(int index);
  char text[12];
};

// Reads a parameter identifier as a base-10 integer in the manner of strtol (leading white
// space and a sign accepted). Returns false for no digits, anything after the number, or an
// overflow of 32 bits; otherwise *value holds the number (which may be negative or out of range).
bool parseParameterIndex(const char* text, int32_t* value);

}  // namespace zorbel
