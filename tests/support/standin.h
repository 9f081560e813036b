// The plug-in, editor and host command that the client model's and the format clients' tests put
// in place of the real ones. Each suite chooses what it needs through StandInOptions; the defaults
// describe a small stereo effect without MIDI or editor.
//
//  - StandInClient: a Client whose description (name, ID, layouts, parameters, presets, MIDI flags,
//    latency, tail, chunk limit) comes from the options. Its processAudio writes each output
//    channel of its inputs as input x gain (the options' fixed gain, or a parameter's normalized
//    value times a scale), records every reset, clear, call, received MIDI message and host
//    parameter change, and sends the MIDI messages the test put in midiToSendPerCall on every call.
//  - StandInEditor: an IGraphics that records how it is opened, closed and sized; sizes snap to
//    multiples of 100 x 50; optionally its open window has a thread of its own that asks the
//    host for new sizes or drags a parameter, as the real editor's window threads do.
//  - RecordingHostCommand: an IHostCommand that records the gestures it is given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "zorbel/client/client.h"

namespace zbtest {

struct RecordingHostCommand : zorbel::IHostCommand {
  struct Event {
    char kind;  // 'b' begin, 'a' automate, 'e' end
    int index;
    float value;
  };
  std::vector<Event> events;
  zorbel::PluginFormat format = zorbel::PluginFormat::LV2;
  bool resizeAnswer = true;

  void beginParamEdit(int index) override { events.push_back({'b', index, 0}); }
  void paramAutomate(int index, float value) override { events.push_back({'a', index, value}); }
  void endParamEdit(int index) override { events.push_back({'e', index, 0}); }
  bool requestResize(int, int) override { return resizeAnswer; }
  bool notifyResized() override { return resizeAnswer; }
  zorbel::DAW getDAW() override { return zorbel::DAW(0); }
  zorbel::PluginFormat getPluginFormat() override { return format; }
};

// What the open window's own thread does, as the real editor's window threads would: the
// host command is called from there, never from the host's UI thread.
enum class WindowActivity {
  None,              // no thread
  Resizes,           // keeps asking the host for 500 x 300, as a dragged resize corner does
  OneGesture,        // one drag on the gesture parameter (0.25, 0.5, 0.75), a request for 600 x 300,
                     // then nothing until the window closes
  EndlessDrag,       // begins a drag on the gesture parameter and moves it until the window closes
                     // (the drag never ends: the host closes the window under the mouse)
  RepeatedGestures,  // short whole gestures on the gesture parameter until the window closes
};

struct StandInEditor : zorbel::IGraphics {
  StandInEditor(int w, int h, WindowActivity a = WindowActivity::None, int gesture = 0)
      : width(w), height(h), activity(a), gestureParameter(gesture) {}
  ~StandInEditor() override {
    stopWindowThread();
    if (destroyed != nullptr) ++*destroyed;
  }

  void* openUI(void* parent, void*, zorbel::IClient* client, zorbel::GraphicsBackend b) override {
    ++opened;
    lastParent = parent;
    lastClient = client;
    backend = b;
    if (!opensWindow) return nullptr;
    if (activity != WindowActivity::None && !windowThread.joinable()) {
      windowOpen = true;
      activityDone = false;
      // The client behind the editor's IClient face: the editor binds its widgets to its parameters.
      windowThread = std::thread(&StandInEditor::runWindow, this, static_cast<zorbel::Client*>(client));
      windowThreadId = windowThread.get_id();
    }
    return reinterpret_cast<void*>(uintptr_t(0x5000 + opened));
  }
  void closeUI() override {
    ++closed;
    stopWindowThread();
  }
  void stopWindowThread() {
    windowOpen = false;
    if (windowThread.joinable()) windowThread.join();
  }
  void getGUISize(int* w, int* h) override { *w = width, *h = height; }
  bool isResizeable() override { return true; }
  void getMaxSmallerValidSize(int*, int*) override {}
  void getNearestValidSize(int* w, int* h) override {
    *w = std::max(1, (*w + 50) / 100) * 100;
    *h = std::max(1, (*h + 25) / 50) * 50;
  }
  bool nativeWindowResize(int w, int h) override {
    width = w;
    height = h;
    return true;
  }

  // A widget's setter for the parameter's kind, inside the gesture.
  static void setFromGUI(zorbel::Parameter* p, double normalized) {
    if (p->isFloat())
      static_cast<zorbel::FloatParameter*>(p)->setFromGUINormalized(normalized);
    else if (p->isInteger())
      static_cast<zorbel::IntegerParameter*>(p)->setFromGUINormalized(normalized);
    else
      static_cast<zorbel::BoolParameter*>(p)->setFromGUIBool(normalized >= 0.5);
  }
  // The value the EndlessDrag sets at its step n.
  static double dragValue(int n) { return double(n % 100) / 100.0 + 0.005; }

  void runWindow(zorbel::Client* client) {
    zorbel::Parameter* p = client->parameter(gestureParameter);
    switch (activity) {
      case WindowActivity::None:
        break;
      case WindowActivity::Resizes:
        while (windowOpen.load()) {
          client->requestResize(500, 300);
          ++resizeRequests;
          std::this_thread::yield();
        }
        break;
      case WindowActivity::OneGesture:
        p->beginParamEdit();
        for (double v : {0.25, 0.5, 0.75}) setFromGUI(p, v);
        p->endParamEdit();
        resizeAnswer = client->requestResize(600, 300);
        ++resizeRequests;
        activityDone = true;
        break;
      case WindowActivity::EndlessDrag:
        p->beginParamEdit();
        for (int n = 0; windowOpen.load(); ++n) {
          setFromGUI(p, dragValue(n));
          ++gestureValues;
          std::this_thread::yield();
        }
        break;
      case WindowActivity::RepeatedGestures:
        for (int n = 0; windowOpen.load(); ++n) {
          p->beginParamEdit();
          setFromGUI(p, dragValue(n));
          ++gestureValues;
          p->endParamEdit();
          ++gestures;
          std::this_thread::yield();
        }
        break;
    }
  }

  int width;
  int height;
  int opened = 0;
  int closed = 0;
  void* lastParent = nullptr;
  zorbel::IClient* lastClient = nullptr;
  zorbel::GraphicsBackend backend = zorbel::GraphicsBackend::Automatic;
  int* destroyed = nullptr;  // counted up by the destructor when set
  WindowActivity activity;
  int gestureParameter;
  bool opensWindow = true;  // false: openUI creates no window and answers null
  std::atomic<int> resizeRequests{0};
  std::atomic<int> gestureValues{0};
  std::atomic<int> gestures{0};           // whole gestures made
  std::atomic<bool> activityDone{false};  // OneGesture made all its calls
  std::atomic<bool> resizeAnswer{false};  // what OneGesture's request was answered
  std::atomic<bool> windowOpen{false};
  std::thread windowThread;
  std::thread::id windowThreadId;
};

// One parameter of the stand-in, by kind; `items` names the values of an Enum.
struct StandInParameter {
  enum Kind { Bool, Integer, Enum, Linear, Gain } kind;
  std::string_view name;
  std::string_view label = "";
  double minValue = 0.0;  // Gain: the maximum in dB is maxValue, the shape minValue
  double maxValue = 1.0;
  double defaultValue = 0.0;
  std::vector<std::string_view> items = {};
};

struct StandInOptions {
  std::string_view pluginName = "Stand-in";
  std::string_view pluginUniqueID = "StIn";
  std::string_view pluginHomepage = "urn:test:";
  zorbel::PluginVersion version{1, 2, 3};
  std::vector<zorbel::LegalIO> ios{{1, 1}, {2, 2}};
  std::vector<StandInParameter> parameters{
      {StandInParameter::Linear, "Gain", "x", 0.0, 2.0, 1.0},
      {StandInParameter::Bool, "Mode"},
  };
  // Presets named "Preset A", "Preset B", ...; preset i sets parameter 0 to i x presetStep
  // (normalized) and every other parameter to its default.
  int presets = 3;
  float presetStep = 0.1f;
  int maxFrames = 512;  // what maxFramesInProcess answers (0: no limit)
  bool isSynth = false;
  bool receivesMIDI = false;
  bool sendsMIDI = false;
  bool hasGUI = false;
  bool editorExists = true;  // whether createGraphics returns an editor
  int editorWidth = 400;
  int editorHeight = 200;
  WindowActivity editorWindowActivity = WindowActivity::None;
  int editorGestureParameter = 0;
  // latencySamples(rate) = latencyFrames + rate / latencyRateDivisor (that term 0 when 0).
  int latencyFrames = 0;
  double latencyRateDivisor = 0.0;
  // Output = input x gain: parameter gainParameter's normalized value x gainScale, or `gain`
  // when gainParameter is -1.
  int gainParameter = 0;
  double gainScale = 2.0;
  float gain = 1.0f;
  // Every processAudio call expects at most the frames of the last reset (a test that hands the
  // client longer calls on purpose turns it off).
  bool checksCallLength = true;
  // How long each processAudio call takes at least, as a real engine's takes a while: a test of
  // two threads gives the other thread the time to meet it there.
  int processMicroseconds = 0;
};

class StandInClient : public zorbel::Client {
 public:
  struct Reset {
    double sampleRate = 0;
    int maxFrames = 0, numInputs = 0, numOutputs = 0;
  };
  struct Call {
    const float* in0;
    float* out0;
    int frames;
    zorbel::TimeInfo time;
    double gain;
  };

  explicit StandInClient(StandInOptions o = {}) : options(std::move(o)) { build(); }

  zorbel::PluginInfo buildPluginInfo() override {
    zorbel::PluginInfo info;
    info.pluginName = options.pluginName;
    info.pluginUniqueID = options.pluginUniqueID;
    info.pluginHomepage = options.pluginHomepage;
    info.publicVersion = options.version;
    info.isSynth = options.isSynth;
    info.receivesMIDI = options.receivesMIDI;
    info.sendsMIDI = options.sendsMIDI;
    info.hasGUI = options.hasGUI;
    return info;
  }
  zorbel::Vec<zorbel::LegalIO> buildLegalIO() override {
    zorbel::Vec<zorbel::LegalIO> ios;
    for (const zorbel::LegalIO& io : options.ios) ios.append(io);
    return ios;
  }
  zorbel::Vec<zorbel::Parameter*> buildParameters() override {
    zorbel::Vec<zorbel::Parameter*> list;
    for (const StandInParameter& p : options.parameters) {
      int i = int(list.length);
      switch (p.kind) {
        case StandInParameter::Bool:
          list.append(zorbel::createObject<zorbel::BoolParameter>(i, p.name, p.defaultValue != 0.0));
          break;
        case StandInParameter::Integer:
          list.append(zorbel::createObject<zorbel::IntegerParameter>(i, p.name, p.label, int(p.minValue),
                                                                     int(p.maxValue), int(p.defaultValue)));
          break;
        case StandInParameter::Enum:
          list.append(zorbel::createObject<zorbel::EnumParameter>(i, p.name, p.items.data(), int(p.items.size()),
                                                                  int(p.defaultValue)));
          break;
        case StandInParameter::Linear:
          list.append(zorbel::createObject<zorbel::LinearFloatParameter>(i, p.name, p.label, p.minValue, p.maxValue,
                                                                         p.defaultValue));
          break;
        case StandInParameter::Gain:
          list.append(zorbel::createObject<zorbel::GainParameter>(i, p.name, p.maxValue, p.defaultValue, p.minValue));
          break;
      }
    }
    return list;
  }
  zorbel::Vec<zorbel::Preset*> buildPresets() override {
    zorbel::Vec<zorbel::Preset*> presets;
    for (int i = 0; i < options.presets; ++i) {
      zorbel::Preset* preset = makeDefaultPreset();
      preset->setName(std::string("Preset ") + char('A' + i));
      if (preset->normalizedValues.length > 0) preset->normalizedValues[0] = float(i) * options.presetStep;
      presets.append(preset);
    }
    return presets;
  }
  int maxFramesInProcess() override { return options.maxFrames; }
  float tailSizeInSeconds() override { return tail; }
  int latencySamples(double rate) override {
    return options.latencyFrames + (options.latencyRateDivisor > 0.0 ? int(rate / options.latencyRateDivisor) : 0);
  }
  zorbel::IGraphics* createGraphics() override {
    ++editorsCreated;
    if (!options.editorExists) return nullptr;
    editor = zorbel::createObject<StandInEditor>(options.editorWidth, options.editorHeight,
                                                 options.editorWindowActivity, options.editorGestureParameter);
    editor->destroyed = editorsDestroyed;
    return editor;
  }
  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override {
    if (processing.load() != 0) resetsWhileProcessing.fetch_add(1);
    lastReset = {sampleRate, maxFrames, numInputs, numOutputs};
    resets.push_back(lastReset);
  }
  void clear() override {
    if (processing.load() != 0) resetsWhileProcessing.fetch_add(1);
    ++clears;
  }
  void setParameterFromHost(int index, float value) override {
    if (recordCalls) parameterChanges.push_back({index, value});
    zorbel::Client::setParameterFromHost(index, value);
  }
  void processAudio(const float* const* inputs, float** outputs, int frames, zorbel::TimeInfo t) override {
    processing.fetch_add(1);
    double gain = options.gainParameter >= 0 ? parameters[size_t(options.gainParameter)]->getNormalized() * options.gainScale
                                             : double(options.gain);
    if (recordCalls) calls.push_back({inputs[0], outputs[0], frames, t, gain});
    // Touches every sample of the channels the last reset announced, as a real engine does.
    if (options.checksCallLength) {
      EXPECT_LE(frames, lastReset.maxFrames);
    }
    int channels = std::max(1, std::min(lastReset.numInputs, lastReset.numOutputs));
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < frames; ++i) outputs[c][i] = float(inputs[c][i] * gain);
    }
    for (const zorbel::MidiMessage& m : midiInputQueue.getNextMidiMessages(frames)) {
      if (recordCalls) receivedMidi.push_back(m);
    }
    for (const zorbel::MidiMessage& m : midiToSendPerCall) sendMIDIMessage(m);
    if (options.processMicroseconds > 0) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(options.processMicroseconds);
      while (std::chrono::steady_clock::now() < end) {
      }
    }
    processing.fetch_sub(1);
  }

  StandInOptions options;
  float tail = 0.0f;
  // False: processing calls, MIDI and host parameter changes go unrecorded (a test of many calls,
  // or of calls from two threads at once, turns it off).
  bool recordCalls = true;
  Reset lastReset;
  std::vector<Reset> resets;
  int clears = 0;
  // processAudio calls under way, and resets or clears made while one was (another thread's:
  // a format client must keep them apart).
  std::atomic<int> processing{0};
  std::atomic<int> resetsWhileProcessing{0};
  std::vector<Call> calls;
  std::vector<zorbel::MidiMessage> receivedMidi;
  std::vector<std::pair<int, float>> parameterChanges;
  std::vector<zorbel::MidiMessage> midiToSendPerCall;
  StandInEditor* editor = nullptr;  // owned by the client once created
  int editorsCreated = 0;
  int* editorsDestroyed = nullptr;  // handed to every editor created
};

}  // namespace zbtest
