// zorbel.vst3.client: one plug-in instance as a VST3 host sees it.
//
// VST3Client is at once the audio processor component and its edit controller (a single-
// component effect): every interface the host asks for is answered by the same object. It owns
// the plug-in's Client and translates the VST3 calls into the client model: buses and speaker
// arrangements into the legal channel configurations, setupProcessing and process into
// resetFromHost and processAudioFromHost, events and automation into MIDI messages and parameter
// changes, the state streams into the state chunk.
//
// Parameter ids seen by the host, in the host's index order:
//   998                        Bypass
//   999                        Preset (the preset bank's current preset)
//   0 ... numParams-1          the client's parameters
//   0x6D636D00 + ch*130 + cc   2080 MIDI-controller pseudo-parameters (only when the plug-in
//                              receives MIDI): cc 0-127 control change, 128 channel pressure,
//                              129 pitch bend
//
// Threads: process runs on the host's audio thread, everything else on the host's other threads.
// The applied sizes, scratch buffers and automation lists belong to the audio thread; the bus
// lists and midiCCValues to the controller thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/client/blockadapter.h"
#include "zorbel/client/client.h"
#include "zorbel/client/hostcallqueue.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"
#include "zorbel/vst3/sdk.h"

namespace zorbel {

class VST3Client;

constexpr Steinberg::Vst::ParamID kBypassParamID = 998;
constexpr Steinberg::Vst::ParamID kPresetParamID = 999;
constexpr Steinberg::Vst::ParamID kMidiCCParamBase = 0x6D636D00;
constexpr int32_t kMidiCCParamsPerChannel = 130;  // 128 controllers, channel pressure, pitch bend
constexpr int32_t kNumMidiCCParams = 16 * kMidiCCParamsPerChannel;
constexpr Steinberg::Vst::ProgramListID kProgramListID = 999;
// The longest block whose automation setActive sizes ahead; an absurd announcement (hosts may
// announce up to 2^31 frames) must not take gigabytes.
constexpr int64_t kAutomationFramesSizedAhead = 1 << 18;

// Wakes the host's run loop when the editor queues a call for the host (Linux: a pipe whose read
// end the view holding the window registers on the loop; elsewhere nothing). It lives as long as
// the client, so a window thread may nudge it whenever it queues. (view_<platform>.cpp)
class HostCallWake {
 public:
  HostCallWake() = default;
  ~HostCallWake();
  HostCallWake(const HostCallWake&) = delete;
  HostCallWake& operator=(const HostCallWake&) = delete;

  // The descriptor for the run loop to watch, the pipe made on first need; -1 when there is
  // none (no pipe on this platform, or none could be made). [host UI thread]
  int descriptor();
  // After a call was queued: makes the descriptor readable unless a wake is pending already.
  // No lock; one system call at most. [window thread] [any thread]
  void nudge();
  // Before the queued calls are delivered: empties the pipe, so that a call queued from here on
  // wakes the loop again. [host UI thread]
  void clear();

 private:
  int readEnd = -1;
  std::atomic<int> writeEnd{-1};
  std::atomic<bool> pending{false};
};

// The client's IHostCommand: the editor's gestures go to the host's component handler, resize
// requests to the host's frame. The editor makes them on its window's threads; each is queued in
// the VST3Client's hostCalls and leaves for the host on its UI thread (from the run loop of the
// view holding the window, or at once where that window runs on the host UI thread). A debug
// build checks each call into the host against that thread. [window thread] [host UI thread]
// locks: the queue's lock
class VST3HostCommand final : public IHostCommand {
 public:
  explicit VST3HostCommand(VST3Client* owner) : vst3Client(owner) {}

  void beginParamEdit(int paramIndex) override;
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override;
  // Queues a request to resize the current view to (0, 0, width, height) for the host frame;
  // true when queued with a frame to take it (the host then calls onSize when it agrees),
  // false without a window, frame or way to reach the host.
  bool requestResize(int width, int height) override;
  bool notifyResized() override { return false; }
  DAW getDAW() override;
  PluginFormat getPluginFormat() override { return PluginFormat::VST3; }

  VST3Client* vst3Client;
};

// The editor view. Every call that reaches the editor holds the owning VST3Client's editorMutex,
// so two views of one instance never call into the editor at once. A view holds a reference on
// its VST3Client, so the editor it talks to outlives it.
//
// The instance has one editor and so one window: the view that attached last holds it (attaching
// closes it wherever it is open first), and only that view's removed() or destruction closes it.
// While it holds the window, the view's timer on its frame's run loop hands the host the
// editor's queued calls. [host UI thread]
class ZorbelView final : public Steinberg::IPlugView {
 public:
  explicit ZorbelView(VST3Client* owner);
  ~ZorbelView();
  ZorbelView(const ZorbelView&) = delete;
  ZorbelView& operator=(const ZorbelView&) = delete;

  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  Steinberg::tresult PLUGIN_API isPlatformTypeSupported(Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API attached(void* parent, Steinberg::FIDString type) override;
  Steinberg::tresult PLUGIN_API removed() override;
  Steinberg::tresult PLUGIN_API onWheel(float distance) override;
  Steinberg::tresult PLUGIN_API onKeyDown(Steinberg::char16 key, Steinberg::int16 keyCode,
                                          Steinberg::int16 modifiers) override;
  Steinberg::tresult PLUGIN_API onKeyUp(Steinberg::char16 key, Steinberg::int16 keyCode,
                                        Steinberg::int16 modifiers) override;
  Steinberg::tresult PLUGIN_API getSize(Steinberg::ViewRect* size) override;
  Steinberg::tresult PLUGIN_API onSize(Steinberg::ViewRect* newSize) override;
  Steinberg::tresult PLUGIN_API onFocus(Steinberg::TBool state) override;
  Steinberg::tresult PLUGIN_API setFrame(Steinberg::IPlugFrame* frame) override;
  Steinberg::tresult PLUGIN_API canResize() override;
  Steinberg::tresult PLUGIN_API checkSizeConstraint(Steinberg::ViewRect* rect) override;

  bool holdsWindow() const;

  std::atomic<int32_t> refCount{1};
  VST3Client* vst3Client;
  Steinberg::IPlugFrame* frame = nullptr;  // no reference: the host's frame of this view
  // The platform's way of handing the host the queued calls while this view holds the window
  // (view_<platform>.cpp); null when there is none.
  Steinberg::FUnknown* hostCallHandler = nullptr;

 private:
  // The editor, created on first need; null without one. Caller holds editorMutex.
  IGraphics* editor();
  // Whether this view's frame now describes the instance's view to the host command.
  void publishFrame();
};

// isNativePlatformType: the window system names this platform accepts (view_<platform>.cpp).
// graphicsBackendForPlatformType: "HWND" 1, "NSView" 3, "X11EmbedWindowID" 4.
bool isNativePlatformType(const char* type);
GraphicsBackend graphicsBackendForPlatformType(const char* type);

// How the queued host calls reach the host UI thread on this platform (view_<platform>.cpp).
// Linux: on the run loop (Steinberg::Linux::IRunLoop) that the view's frame offers, as an event
// handler on the client's HostCallWake, woken by each call queued; a loop that takes no event
// handler gets a timer instead. startHostCallHandler is false when the frame offers no run loop.
// Windows: the editor's window runs on the host UI thread, so the calls leave at once after each
// is queued (hostCallsLeaveAtOnce) and nothing is registered. [host UI thread]
bool startHostCallHandler(ZorbelView* view);
void stopHostCallHandler(ZorbelView* view);
extern const bool hostCallsLeaveAtOnce;

// IComponent and IEditController both declare setState and getState with the same signature;
// these two faces give the component's and the controller's versions different names.
class VST3ComponentFace : public Steinberg::Vst::IComponent {
 public:
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream* state) final { return setComponentStateFromHost(state); }
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream* state) final { return getComponentStateForHost(state); }
  virtual Steinberg::tresult setComponentStateFromHost(Steinberg::IBStream* state) = 0;
  virtual Steinberg::tresult getComponentStateForHost(Steinberg::IBStream* state) = 0;
};

class VST3ControllerFace : public Steinberg::Vst::IEditController {
 public:
  // The state travels through the component only.
  Steinberg::tresult PLUGIN_API setState(Steinberg::IBStream*) final { return Steinberg::kNotImplemented; }
  Steinberg::tresult PLUGIN_API getState(Steinberg::IBStream*) final { return Steinberg::kNotImplemented; }
};

struct VST3Bus {
  bool active = true;
  Steinberg::Vst::SpeakerArrangement speakerArrangement = 0;
  Steinberg::Vst::BusInfo info{};
};

class VST3Client final : public Steinberg::Vst::IAudioProcessor,
                         public VST3ComponentFace,
                         public VST3ControllerFace,
                         public Steinberg::Vst::IEditController2,
                         public Steinberg::Vst::IUnitInfo,
                         public Steinberg::Vst::IMidiMapping {
 public:
  // Takes ownership of client (built), installs the host command and caps its block size.
  explicit VST3Client(Client* client);
  ~VST3Client();
  VST3Client(const VST3Client&) = delete;
  VST3Client& operator=(const VST3Client&) = delete;

  // FUnknown, on every face.
  Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
  Steinberg::uint32 PLUGIN_API addRef() override;
  Steinberg::uint32 PLUGIN_API release() override;

  // IPluginBase, shared by the component and the controller.
  Steinberg::tresult PLUGIN_API initialize(Steinberg::FUnknown* context) override;
  Steinberg::tresult PLUGIN_API terminate() override;

  // IComponent
  Steinberg::tresult PLUGIN_API getControllerClassId(Steinberg::TUID classId) override;
  Steinberg::tresult PLUGIN_API setIoMode(Steinberg::Vst::IoMode mode) override;
  Steinberg::int32 PLUGIN_API getBusCount(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir) override;
  Steinberg::tresult PLUGIN_API getBusInfo(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                           Steinberg::int32 index, Steinberg::Vst::BusInfo& bus) override;
  Steinberg::tresult PLUGIN_API getRoutingInfo(Steinberg::Vst::RoutingInfo& inInfo,
                                               Steinberg::Vst::RoutingInfo& outInfo) override;
  Steinberg::tresult PLUGIN_API activateBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                            Steinberg::int32 index, Steinberg::TBool state) override;
  // Activation resets (sizes and clears) the client for the rate and block size of
  // setupProcessing and the main buses' channels, and sizes the automation table for every
  // parameter over such a block. [host UI thread] may allocate
  Steinberg::tresult PLUGIN_API setActive(Steinberg::TBool state) override;
  // Stream layout: version byte 0, bypass byte, then the client's state chunk.
  Steinberg::tresult setComponentStateFromHost(Steinberg::IBStream* state) override;
  Steinberg::tresult getComponentStateForHost(Steinberg::IBStream* state) override;

  // IAudioProcessor
  Steinberg::tresult PLUGIN_API setBusArrangements(Steinberg::Vst::SpeakerArrangement* inputs, Steinberg::int32 numIns,
                                                   Steinberg::Vst::SpeakerArrangement* outputs,
                                                   Steinberg::int32 numOuts) override;
  Steinberg::tresult PLUGIN_API getBusArrangement(Steinberg::Vst::BusDirection dir, Steinberg::int32 index,
                                                  Steinberg::Vst::SpeakerArrangement& arr) override;
  Steinberg::tresult PLUGIN_API canProcessSampleSize(Steinberg::int32 symbolicSampleSize) override;
  Steinberg::uint32 PLUGIN_API getLatencySamples() override;
  Steinberg::tresult PLUGIN_API setupProcessing(Steinberg::Vst::ProcessSetup& setup) override;
  // Starting again without a new activation asks the next block to clear the client; nothing
  // else happens here. [any thread]
  Steinberg::tresult PLUGIN_API setProcessing(Steinberg::TBool state) override;
  // A block whose channels differ from the activated layout is processed as the client was set
  // up: inputs it leaves out repeat its last one, outputs it leaves out are not written, outputs
  // beyond the client's are silent. [audio-thread] allocates only when it resets the client (no
  // activation, a new rate or block size without one, or chunks longer than the client's) or
  // when the automation of a block outgrows what activation sized (more parameters than the
  // client has, or a longer block than announced).
  Steinberg::tresult PLUGIN_API process(Steinberg::Vst::ProcessData& data) override;
  Steinberg::uint32 PLUGIN_API getTailSamples() override;

  // IEditController
  Steinberg::tresult PLUGIN_API setComponentState(Steinberg::IBStream* state) override;
  Steinberg::int32 PLUGIN_API getParameterCount() override;
  Steinberg::tresult PLUGIN_API getParameterInfo(Steinberg::int32 paramIndex,
                                                 Steinberg::Vst::ParameterInfo& info) override;
  Steinberg::tresult PLUGIN_API getParamStringByValue(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value,
                                                      Steinberg::Vst::String128 string) override;
  Steinberg::tresult PLUGIN_API getParamValueByString(Steinberg::Vst::ParamID id, Steinberg::Vst::TChar* string,
                                                      Steinberg::Vst::ParamValue& value) override;
  Steinberg::Vst::ParamValue PLUGIN_API normalizedParamToPlain(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue value) override;
  Steinberg::Vst::ParamValue PLUGIN_API plainParamToNormalized(Steinberg::Vst::ParamID id,
                                                               Steinberg::Vst::ParamValue plain) override;
  Steinberg::Vst::ParamValue PLUGIN_API getParamNormalized(Steinberg::Vst::ParamID id) override;
  Steinberg::tresult PLUGIN_API setParamNormalized(Steinberg::Vst::ParamID id, Steinberg::Vst::ParamValue value) override;
  Steinberg::tresult PLUGIN_API setComponentHandler(Steinberg::Vst::IComponentHandler* handler) override;
  Steinberg::IPlugView* PLUGIN_API createView(Steinberg::FIDString name) override;

  // IEditController2
  Steinberg::tresult PLUGIN_API setKnobMode(Steinberg::Vst::KnobMode mode) override;
  Steinberg::tresult PLUGIN_API openHelp(Steinberg::TBool onlyCheck) override;
  Steinberg::tresult PLUGIN_API openAboutBox(Steinberg::TBool onlyCheck) override;

  // IUnitInfo: one root unit and one program list of the factory presets.
  Steinberg::int32 PLUGIN_API getUnitCount() override;
  Steinberg::tresult PLUGIN_API getUnitInfo(Steinberg::int32 unitIndex, Steinberg::Vst::UnitInfo& info) override;
  Steinberg::int32 PLUGIN_API getProgramListCount() override;
  Steinberg::tresult PLUGIN_API getProgramListInfo(Steinberg::int32 listIndex,
                                                   Steinberg::Vst::ProgramListInfo& info) override;
  Steinberg::tresult PLUGIN_API getProgramName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::String128 name) override;
  Steinberg::tresult PLUGIN_API getProgramInfo(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                               Steinberg::Vst::CString attributeId,
                                               Steinberg::Vst::String128 attributeValue) override;
  Steinberg::tresult PLUGIN_API hasProgramPitchNames(Steinberg::Vst::ProgramListID listId,
                                                     Steinberg::int32 programIndex) override;
  Steinberg::tresult PLUGIN_API getProgramPitchName(Steinberg::Vst::ProgramListID listId, Steinberg::int32 programIndex,
                                                    Steinberg::int16 midiPitch, Steinberg::Vst::String128 name) override;
  Steinberg::Vst::UnitID PLUGIN_API getSelectedUnit() override;
  Steinberg::tresult PLUGIN_API selectUnit(Steinberg::Vst::UnitID unitId) override;
  Steinberg::tresult PLUGIN_API getUnitByBus(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir,
                                             Steinberg::int32 busIndex, Steinberg::int32 channel,
                                             Steinberg::Vst::UnitID& unitId) override;
  Steinberg::tresult PLUGIN_API setUnitProgramData(Steinberg::int32 listOrUnitId, Steinberg::int32 programIndex,
                                                   Steinberg::IBStream* data) override;

  // IMidiMapping
  Steinberg::tresult PLUGIN_API getMidiControllerAssignment(Steinberg::int32 busIndex, Steinberg::int16 channel,
                                                            Steinberg::Vst::CtrlNumber midiControllerNumber,
                                                            Steinberg::Vst::ParamID& id) override;

  // Applies one automation value on the audio thread: preset, bypass or client parameter
  // (VSTHost numbers its parameters by index, translated first). Other ids are ignored.
  virtual void setParamValue(Steinberg::Vst::ParamID id, double value);
  // The parameter id an automation id stands for: VSTHost's index 0 is the bypass, 1 the preset
  // and k the client parameter k - 2; other hosts send the ids themselves.
  Steinberg::Vst::ParamID automationParamID(Steinberg::Vst::ParamID id) const;
  // Tempo (when valid), position and playing flag from the host's context; null changes nothing.
  virtual void updateTimeInfo(const Steinberg::Vst::ProcessContext* context);

  bool isMidiCCParam(Steinberg::Vst::ParamID id) const;
  // Chooses preset min(stepCount, trunc((stepCount + 1) * v)); nothing without presets. From the
  // audio thread (fromAudioThread) the switch never waits for one in progress on the host's UI
  // thread: it is left to that thread (PresetBank::selectPresetFromHost). True when another
  // preset than the current one was chosen, so that the parameters' values move: choosing the
  // current one again gives every parameter the value it has.
  bool changePreset(double normalized, bool fromAudioThread);
  int presetIndexForValue(double normalized) const;
  // The normalized value of any id, as getParamNormalized answers it, without the host calls
  // that entry makes. [any thread]
  Steinberg::Vst::ParamValue currentNormalized(Steinberg::Vst::ParamID id);

  // A program change moves parameter values the host has not set, and the host must read them
  // again (restartComponent with kParamValuesChanged), on its UI thread. A change made by the
  // host's setParamNormalized tells it at once; one inside process is noted in
  // valuesChangedInProcess and told from the host's UI thread afterwards: by the run-loop handler
  // of the view holding the window, or by the host's next call into the controller (its
  // parameter and program-list calls, setComponentHandler and createView), whichever comes first.
  // [host UI thread]
  void tellHostValuesChanged();
  void tellHostOfValuesChangedInProcess();

  // The host-facing faces.
  Steinberg::FUnknown* unknown() { return static_cast<Steinberg::Vst::IAudioProcessor*>(this); }
  Steinberg::Vst::IComponent* component() { return static_cast<Steinberg::Vst::IComponent*>(this); }
  Steinberg::Vst::IEditController* controller() { return static_cast<Steinberg::Vst::IEditController*>(this); }

  struct AutomatedParam {
    Steinberg::Vst::ParamID id;
    double* values;  // numChunks + 1 entries in automationValues
  };

  std::atomic<int32_t> refCount{1};
  Owned<Client> client;
  Steinberg::Vst::IComponentHandler* componentHandler = nullptr;  // one reference held
  Owned<VST3HostCommand> hostCommand;
  // No reference: the frame and view that resize requests go to: those of the view holding the
  // window, or of the last view given a frame while no window is open. [host UI thread]
  Steinberg::IPlugFrame* plugFrame = nullptr;
  Steinberg::IPlugView* currentView = nullptr;
  std::atomic<uint8_t> shouldReset{1};
  // 1: the host stopped and restarted processing without activating again: the next block
  // clears the client (its sizes still hold) instead of setting it up.
  std::atomic<uint8_t> shouldClear{0};
  // 1: setActive(true) reset the client and no block has run since.
  std::atomic<uint8_t> resetByActivation{0};
  std::atomic<uint8_t> bypassed{0};
  int32_t presetStepCount = 0;
  int32_t numParams = 0;
  float sampleRateSetup = -42.0f;  // -42: not set yet
  std::atomic<float> sampleRateForLatency{44100.0f};
  std::atomic<float> sampleRatePending{44100.0f};
  float sampleRateApplied = 0.0f;
  std::atomic<int32_t> maxSamplesPending{-1};
  int32_t maxSamplesRequested = -1;  // maxSamplesPending at the last reset
  // The host's buses handed to the client in chunks of at most its maxFramesCached frames.
  BlockAdapter blocks;
  DAW daw = DAW::Unknown;
  char hostName[129] = {};
  TimeInfo timeInfo;
  Vec<VST3Bus> audioInputBuses;
  Vec<VST3Bus> audioOutputBuses;
  Vec<VST3Bus> eventInputBuses;
  Vec<VST3Bus> eventOutputBuses;
  Steinberg::Vst::IHostApplication* hostApplication = nullptr;  // one reference held
  Vec<AutomatedParam> automatedParams;
  Vec<double> automationValues;
  // The input channels a block hands the client when the host brings fewer than the client was
  // set up for: the host's, then its last one again (one per channel the client may take).
  Vec<const float*> inputChannels;
  bool isVSTHost = false;
  Vec<double> midiCCValues;
  // Serialises every view's calls into the editor (one editor per instance).
  UncheckedMutex editorMutex;
  // The editor's calls into the host, queued on its window's threads, and what wakes the host's
  // run loop for them.
  HostCallQueue hostCalls;
  HostCallWake hostCallWake;
  // The view whose window is open (one window per instance); null when none is. [host UI thread]
  ZorbelView* windowView = nullptr;
  // Whether a resize request now has a way to the host: a window open in a view with a frame,
  // and the queued calls reach the host UI thread. Read by the window's threads.
  std::atomic<bool> resizesReachHost{false};
  // A program change inside process moved the parameters and the host has not been told yet.
  // Set on the audio thread (no call, no lock there), taken on the host's UI thread.
  std::atomic<bool> valuesChangedInProcess{false};

  // Closes the editor's window wherever it is open: the window's threads end first, then the
  // host gets what they queued and an end of every gesture still open in it. [host UI thread]
  // locks: editorMutex
  void closeWindow();
  // After the host command queued a call: hands it on at once where the window runs on the host
  // UI thread, or wakes the host's run loop. [window thread]
  void hostCallsQueued();
  // Hands the host the calls queued so far, and the news of a program change inside process;
  // when closing, resize requests of the closed window are not passed on. [host UI thread]
  void deliverHostCalls(bool closing);
  void updateResizeRoad();

 private:
  void setHostApplication(Steinberg::FUnknown* context);
  void buildBuses();
  Vec<VST3Bus>* busList(Steinberg::Vst::MediaType type, Steinberg::Vst::BusDirection dir);
  void enqueueEvents(Steinberg::Vst::IEventList* events, int32_t numSamples);
  void readParameterChanges(Steinberg::Vst::IParameterChanges* changes, int32_t numSamples, int32_t numChunks,
                            int32_t maxFrames);
  void sendOutputEvents(Steinberg::Vst::IEventList* events);
  void callHost(const HostCall& call, bool closing);
};

// The factory's create function: a VST3Client on a new plug-in client, as its FUnknown face
// with one reference. The context is not used. may allocate
Steinberg::FUnknown* createVST3Client(void* context);

}  // namespace zorbel
