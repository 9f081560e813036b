// VokrinClient: the plug-in's Client. This file holds its description (plug-in info, channel
// layouts, block limit, tail, latency, the 65 parameters and the factory presets) and the
// processing entry points. Every format client creates one through createClientInstance.
#pragma once

#include <cstdint>

#include "vokrin/engine/editorlink.h"
#include "zorbel/client/client.h"

namespace vokrin {

// Host-facing parameter numbers (the position in the client's parameter list).
enum Param : int {
  kWetMix = 0,
  kSub2OctMix = 1,
  kSub2FifthMix = 2,
  kSub1OctMix = 3,
  kSub1FifthMix = 4,
  kGlobalAmount = 5,
  kDryMix = 6,
  kLowCut = 7,
  kOutputGain = 8,
  kPlacebo = 9,
  kReduce = 10,
  kQuantize = 11,
  kPTM = 12,
  kModOctave = 13,
  kDeletedParam = 14,
  kPitchShift = 15,
  kFormantAmount = 16,
  kCorrAmount = 17,
  kSmooth = 18,
  kSnapMax = 19,
  kReference = 20,
  kInertia = 21,
  kAllowC = 22,  // 12 switches, C to B
  kBendC = 34,   // 12 bends in cents, C to B
  kInvSub2Octave = 46,
  kInvSub2Quint = 47,
  kInvSub1Octave = 48,
  kInvSub1Quint = 49,
  kPitchLRLink = 50,
  kFormantShift = 51,
  kPitchEngine = 52,
  kPreamp = 53,
  kMidiInEnabled = 54,
  kCompressor = 55,
  kGate = 56,
  kChorus = 57,
  kDoubler = 58,
  kSnapMin = 59,
  kFXEnabled = 60,
  kPTMEnabled = 61,
  kCorrection = 62,
  kFormant = 63,
  kTuneKeyboard = 64,
  kNumParams = 65,
};

// "Low Cut": "Off" at the bottom of the range (the filter is bypassed there), else whole Hz.
class CutoffParameter : public zorbel::LogFloatParameter {
 public:
  using LogFloatParameter::LogFloatParameter;
  void toStringN(char* buffer, size_t size) override;
};

// "Smooth": "Hard" at the bottom of the range (instant correction), else milliseconds.
class SmoothParameter : public zorbel::LogFloatParameter {
 public:
  using LogFloatParameter::LogFloatParameter;
  void toStringN(char* buffer, size_t size) override;
};

// "Reduce": the effective bit depth the bit crusher keeps for this setting.
class BitdepthParameter : public zorbel::LinearFloatParameter {
 public:
  using LinearFloatParameter::LinearFloatParameter;
  void toStringN(char* buffer, size_t size) override;
};

// "Quantize": the sample-and-hold length the bit crusher uses for this setting, in samples.
class QuantizeParameter : public zorbel::LinearFloatParameter {
 public:
  using LinearFloatParameter::LinearFloatParameter;
  void toStringN(char* buffer, size_t size) override;
};

class VokrinClient : public zorbel::Client {
 public:
  VokrinClient();
  ~VokrinClient() override;

  zorbel::PluginInfo buildPluginInfo() override;
  zorbel::Vec<zorbel::LegalIO> buildLegalIO() override;
  zorbel::Vec<zorbel::Parameter*> buildParameters() override;
  zorbel::Vec<zorbel::Preset*> buildPresets() override;
  int maxFramesInProcess() override { return 512; }
  float tailSizeInSeconds() override { return 1.0f; }
  // The retuner's latency at this rate; the dry path is delayed by the same amount. [any thread]
  int latencySamples(double sampleRate) override;

  zorbel::IGraphics* createGraphics() override;

  // [audio-thread] may allocate
  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override;
  // [audio-thread]
  void processAudio(const float* const* inputs, float** outputs, int frames, zorbel::TimeInfo timeInfo) override;

  // Typed access to the parameters, for the processing code. [any thread]
  zorbel::FloatParameter* floatParam(int index) { return zorbel::asFloatParameter(parameter(index)); }
  zorbel::BoolParameter* boolParam(int index) { return zorbel::asBoolParameter(parameter(index)); }
  zorbel::IntegerParameter* intParam(int index) { return zorbel::asIntegerParameter(parameter(index)); }

  float sampleRate = 44100.0f;
  float invSampleRate = 1.0f / 44100.0f;
  int32_t numChannels = 2;  // 1 or 2; outputs are the same number
  int32_t maxFrames = 0;
  IEditorFeed* editorFeed = nullptr;  // written once, before the editor flag first goes true
};

}  // namespace vokrin
