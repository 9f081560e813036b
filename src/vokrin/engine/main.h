// VokrinClient: the plug-in's Client. This file holds its description (plug-in info, channel
// layouts, block limit, tail, latency, the 65 parameters and the factory presets) and the voice
// chain that processes the audio. Every format client creates one through createClientInstance.
//
// The chain, per call: MIDI notes (the most recent held note is the target), gains smoothed once
// per call, silence detection, pitch detection on the mono sum, the dry path delayed by the
// latency, preamp, bit crusher, gate, compressor, retuner, low cut, the sub-voice mix, chorus,
// dry mix and output gain, the output level follower and the editor feed.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "orvane/dsp/interpbiquad.h"
#include "vokrin/engine/bitcrusher.h"
#include "vokrin/engine/editorlink.h"
#include "vokrin/engine/preamp.h"
#include "vokrin/engine/retuner.h"
#include "vokrin/engine/roughpitch.h"
#include "vokrin/engine/vocalchorus.h"
#include "vokrin/engine/vocalcomp.h"
#include "vokrin/engine/vocalgate.h"
#include "zorbel/client/client.h"
#include "zorbel/core/merged_allocation.h"
#include "zorbel/dsp/delayline.h"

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
  // "Off" reads back to the bottom of the range; other texts as the base class reads them.
  bool normalizedValueFromString(std::string_view text, double* normalized) override;
};

// "Smooth": "Hard" at the bottom of the range (instant correction), else milliseconds.
class SmoothParameter : public zorbel::LogFloatParameter {
 public:
  using LogFloatParameter::LogFloatParameter;
  void toStringN(char* buffer, size_t size) override;
  // "Hard" reads back to the bottom of the range; other texts as the base class reads them.
  bool normalizedValueFromString(std::string_view text, double* normalized) override;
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

// A gain that moves toward its target once per processing call (one-pole per call).
struct BlockSmoother {
  double value = 0.0;
  double riseCoefficient = 0.0;
  double fallCoefficient = 0.0;

  void step(double target) {
    const double d = target - value;
    if (d == 0.0) return;
    if (std::fabs(d) < 1e-10) {
      value = target;
    } else {
      value += d * (d > 0.0 ? riseCoefficient : fallCoefficient);
    }
  }
};

// The output meter: a 0.4 s average and a peak held for 0.2 s that then falls back (4 ms) toward
// the average, never below it.
struct LevelFollower {
  float level = 0.0f;
  float peak = 0.0f;
  float heldPeak = 0.0f;
  float holdTime = 0.0f;
  float levelCoefficient = 0.0f;
  float peakCoefficient = 0.0f;

  // Back to the reset state, keeping the coefficients.
  void clear() { level = peak = heldPeak = holdTime = 0.0f; }
  bool isFinite() const {
    return std::isfinite(level) && std::isfinite(peak) && std::isfinite(heldPeak) && std::isfinite(holdTime);
  }

  void step(float s, float invSampleRate) {
    level = levelCoefficient * level + (1.0f - levelCoefficient) * s;
    float v;
    if (s > heldPeak) {
      heldPeak = s;
      holdTime = 0.0f;
      v = s;
    } else {
      holdTime += invSampleRate;
      if (holdTime < 0.2f) {
        v = heldPeak;
      } else {
        holdTime = 0.2f;
        heldPeak = level;
        if (s > level) {
          v = s;
          heldPeak = s;
          holdTime = 0.0f;
        } else {
          v = level;
        }
      }
    }
    peak = std::max(v, (1.0f - peakCoefficient) * v + peakCoefficient * peak);
  }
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
  // The retuner's latency at this rate; the dry path is delayed by the same amount. 0 for a rate
  // the chain does not run at. [any thread]
  int latencySamples(double sampleRate) override;

  // Rates the chain runs at. Outside them (0, negative, NaN, infinite or absurdly high rates
  // from a host) the detector's and engines' sizes and the editor-record period (rate / 20) lose
  // their meaning: reset then leaves the chain silent instead.
  static constexpr double kMinSampleRate = 1000.0;
  static constexpr double kMaxSampleRate = 1536000.0;
  static bool isUsableSampleRate(double rate);

  // The largest input sample the chain takes, +80 dBFS: far above any real signal, far below
  // what overflows the engines' spectral powers (their squares summed over a frame).
  static constexpr float kMaxInput = 1e4f;

  zorbel::IGraphics* createGraphics() override;

  // Sizes and clears the chain: detector, engines, filters, smoothers, held notes, meter and the
  // feed tick. numOutputs is not used (outputs match the inputs, 1 or 2). A rate outside the
  // usable range leaves the chain unusable (silent) until the next reset. [audio-thread] may allocate
  void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) override;
  // Back to the state reset leaves, within its sizes and memory: detector, engines, delays,
  // filters, effects, smoothers, held notes, meter and the feed tick, for a host that stops its
  // stream and starts it again. A chain that reset left unusable stays so. [audio-thread] no
  // allocation
  void clear() override;
  // Runs the chain over numChannels channels; timeInfo is not used. 0 frames, or a call before
  // reset, writes silence and changes nothing. A block longer than the reset size is processed
  // in pieces of at most that size. Input samples are held to ±kMaxInput and non-finite ones
  // taken as 0. Should a state still turn non-finite, the samples it spoils go out as 0 and the
  // state is cleared as reset would: nothing non-finite reaches the host or the editor.
  // [audio-thread] no allocation: reset sets up both pitch engines, and a switch between them only
  // clears one
  void processAudio(const float* const* inputs, float** outputs, int frames, zorbel::TimeInfo timeInfo) override;

  // Applies the input MIDI due in the next frames frames to the held notes, then advances the
  // MIDI clock. [audio-thread]
  void processMidiMessages(int frames);

  // Places the work buffers from memory's cursor (measure on an empty allocation, then carve).
  void layout(zorbel::MergedAllocation& memory, int channels, int frames);

  // Typed access to the parameters, for the processing code. [any thread]
  zorbel::FloatParameter* floatParam(int index) { return zorbel::asFloatParameter(parameter(index)); }
  zorbel::BoolParameter* boolParam(int index) { return zorbel::asBoolParameter(parameter(index)); }
  zorbel::IntegerParameter* intParam(int index) { return zorbel::asIntegerParameter(parameter(index)); }

  float sampleRate = 44100.0f;
  float invSampleRate = 1.0f / 44100.0f;
  int32_t numChannels = 1;  // 1 or 2; outputs are the same number
  int32_t maxFrames = 0;    // block size of the last reset; 0 before the first
  orvane::InterpolatedBiquad lowCutFilters[2];
  RoughPitch pitchDetector;
  BitCrusher bitCrushers[2];
  Retuner retuner;
  int64_t silentSamples = 0;  // consecutive all-zero input samples
  int64_t silenceLimit = 0;   // 0.8 s: longer silence puts the chain to sleep
  VocalComp compressor;
  VocalGate gate;
  VocalChorus chorus;

  // Work buffers, views into workMemory (maxFrames samples each unless noted).
  float* monoInput = nullptr;
  float* pitchTrack = nullptr;    // Hz
  float* qualityTrack = nullptr;  // 0..1
  float* readingTrack = nullptr;  // 0..1, the quality of the detector's readings (no release)
  float* latencyTrack = nullptr;  // samples
  int32_t* midiNotes = nullptr;   // (maxFrames + 1) / 2: one note per pair of samples, 0 for none
  double* voiceBuffers[2] = {};
  float* retunerBuffers[2] = {};
  double* outputBuffers[2] = {};
  float* dryBuffers[2] = {};
  float* editorSamples = nullptr;
  float* peakTrack = nullptr;
  float* levelTrack = nullptr;

  LevelFollower meter;
  BlockSmoother wetSmoother, subSmoothers[4], outputSmoother, drySmoother;
  int32_t heldNoteCount = 0;  // held notes, repeats counted
  int32_t currentNote = 0;    // most recent held note
  // Frames handed to processMidiMessages since reset; 64-bit like the stamps, so that sessions
  // of any length keep the note order.
  int64_t midiClock = 0;
  int32_t noteCounts[128] = {};
  int64_t noteStamps[128] = {};
  zorbel::SimpleDelay dryDelay;
  PreampEmulation preamp;
  int32_t feedbackCounter = -1;  // samples toward the next editor record; -1 after reset
  int32_t feedbackPeriod = 2205;
  zorbel::MergedAllocation workMemory;

  // Written once, before the editor flag first goes true; the audio thread reads it only while it
  // holds the flag.
  IEditorFeed* editorFeed = nullptr;

 private:
  void processPiece(const float* const* inputs, float** outputs, int frames);
  // The clearing that reset and clear share: the parts whose set-up, at the sizes they already
  // have, costs no more than clearing them. The retuner, the dry delay and the chorus, which
  // reset sets up cleared, are clear's alone. [audio-thread] no allocation after reset
  void clearSmallStates();
  // The output bus of the block held non-finite samples: they become 0, and every state that
  // kept them is cleared as reset would.
  void recoverFromNonFinite(int frames);
};

}  // namespace vokrin
