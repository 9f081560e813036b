// A small client and host command for the client model's tests.
#pragma once

#include <vector>

#include "zorbel/client/client.h"

namespace zbtest {

// Records each parameter edit as an event in call order, so a test can compare the exact sequence
// of begins, automations and ends. Both resize calls return resizeAnswer.
struct RecordingHostCommand : zorbel::IHostCommand {
  struct Event {
    char kind;  // 'b' begin, 'a' automate, 'e' end
    int index;
    float value;
  };
  std::vector<Event> events;
  // Returned by getPluginFormat; a test may change it.
  zorbel::PluginFormat format = zorbel::PluginFormat::LV2;
  // The answer given by both requestResize and notifyResized.
  bool resizeAnswer = true;

  void beginParamEdit(int index) override { events.push_back({'b', index, 0}); }
  void paramAutomate(int index, float value) override { events.push_back({'a', index, value}); }
  void endParamEdit(int index) override { events.push_back({'e', index, 0}); }
  bool requestResize(int, int) override { return resizeAnswer; }
  bool notifyResized() override { return resizeAnswer; }
  zorbel::DAW getDAW() override { return zorbel::DAW(0); }
  zorbel::PluginFormat getPluginFormat() override { return format; }
};

// Stand-in for the plug-in's editor: counts its own destruction.
struct FakeGraphics : zorbel::IGraphics {
  // Points at a test's counter, which is incremented once on destruction; while it is null,
  // nothing is counted.
  int* destroyed = nullptr;
  ~FakeGraphics() override {
    if (destroyed != nullptr) ++*destroyed;
  }
  // Opens no window and returns the object's own address as the handle.
  void* openUI(void*, void*, zorbel::IClient*, zorbel::GraphicsBackend) override { return this; }
  void closeUI() override {}
  void getGUISize(int* w, int* h) override { *w = 100, *h = 50; }
  bool isResizeable() override { return false; }
  void getMaxSmallerValidSize(int*, int*) override {}
  void getNearestValidSize(int*, int*) override {}
  bool nativeWindowResize(int, int) override { return false; }
};

struct ClientOptions {
  // Returned by maxFramesInProcess.
  int maxFrames = 512;
  bool sendsMIDI = false;
  // Number of default presets buildPresets creates.
  int presets = 3;
};

// Four parameters (a bool, an integer, a linear float, a gain) and `presets` default presets.
// Records every processAudio call; optionally sends one MIDI message per call.
class TestClient : public zorbel::Client {
 public:
  struct Call {
    const float* in0;
    float* out0;
    int frames;
    int64_t timeInSamples;
  };

  // options is initialized before build() runs in the constructor body, so buildPluginInfo and
  // buildPresets see the values passed in here.
  explicit TestClient(ClientOptions o = {}) : options(o) { build(); }

  zorbel::PluginInfo buildPluginInfo() override {
    zorbel::PluginInfo info;
    info.pluginUniqueID = "TsCl";
    info.publicVersion = {1, 2, 3};
    info.sendsMIDI = options.sendsMIDI;
    return info;
  }
  zorbel::Vec<zorbel::LegalIO> buildLegalIO() override {
    zorbel::Vec<zorbel::LegalIO> ios;
    ios.append({1, 1});
    ios.append({2, 2});
    return ios;
  }
  zorbel::Vec<zorbel::Parameter*> buildParameters() override {
    zorbel::Vec<zorbel::Parameter*> p;
    // Each parameter's index equals its position in this vector.
    p.append(zorbel::createObject<zorbel::BoolParameter>(0, "Switch", true));
    p.append(zorbel::createObject<zorbel::IntegerParameter>(1, "Steps", "st", -1, 1, 0));
    p.append(zorbel::createObject<zorbel::LinearFloatParameter>(2, "Amount", "%", 0.0, 100.0, 25.0));
    p.append(zorbel::createObject<zorbel::GainParameter>(3, "Level", 6.0, 0.0, 2.0));
    return p;
  }
  zorbel::Vec<zorbel::Preset*> buildPresets() override {
    zorbel::Vec<zorbel::Preset*> presets;
    for (int i = 0; i < options.presets; ++i) presets.append(makeDefaultPreset());
    return presets;
  }
  int maxFramesInProcess() override { return options.maxFrames; }
  float tailSizeInSeconds() override { return 0.0f; }
  int latencySamples(double) override { return 0; }
  zorbel::IGraphics* createGraphics() override {
    ++graphicsCreated;
    auto* g = zorbel::createObject<FakeGraphics>();
    g->destroyed = graphicsDestroyed;
    return g;
  }
  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override {
    // Keeps only the arguments of the latest reset.
    lastReset = {sampleRate, maxFrames, numInputs, numOutputs};
  }
  void processAudio(const float* const* inputs, float** outputs, int frames, zorbel::TimeInfo t) override {
    // Stores the first input and output pointers with the frame count and start time, so a test
    // can check which buffers and positions each call received.
    calls.push_back({inputs[0], outputs[0], frames, t.timeInSamples});
    // Moves the MIDI messages queued for this call's frames into receivedMidi.
    for (const zorbel::MidiMessage& m : midiInputQueue.getNextMidiMessages(frames)) receivedMidi.push_back(m);
    // Sends the same messages on every call; the list is empty until a test fills it.
    for (const zorbel::MidiMessage& m : midiToSendPerCall) sendMIDIMessage(m);
  }

  struct ResetArgs {
    double sampleRate = 0;
    int maxFrames = 0, numInputs = 0, numOutputs = 0;
  } lastReset;
  ClientOptions options;
  std::vector<Call> calls;
  std::vector<zorbel::MidiMessage> receivedMidi;
  std::vector<zorbel::MidiMessage> midiToSendPerCall;
  int graphicsCreated = 0;
  // Handed to each FakeGraphics that createGraphics makes; null means no destruction is counted.
  int* graphicsDestroyed = nullptr;
};

}  // namespace zbtest
