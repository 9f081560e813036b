#include "vokrin/engine/main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vokrin/engine/factorybank.h"
#include "zorbel/core/check.h"

namespace vokrin {

using namespace zorbel;

void CutoffParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  int n = static_cast<int>(std::trunc(value.load() + 0.5));
  if (n <= 20)
    std::snprintf(buffer, size, "Off");
  else
    std::snprintf(buffer, size, "%d Hz", n);
}

void SmoothParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  double v = value.load();
  if (v <= 1.1)
    std::snprintf(buffer, size, "Hard");
  else
    std::snprintf(buffer, size, "%2.1f ms", v);
}

// The bit crusher's mapping of "Reduce": r runs from 1 (setting 0) to 0 (setting 100), the kept
// fraction 1 - b of 23 bits shrinks geometrically.
void BitdepthParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  float r = static_cast<float>(value.load() * -0.01 + 1.0);
  float b = 1.0f - 0.02f * std::pow(50.0f, r);
  std::snprintf(buffer, size, "%.1f bit", double((1.0f - std::max(0.0f, b)) * 22.99f));
}

// The bit crusher's mapping of "Quantize": the hold length 1 / (1 - q) grows from 1 sample to
// 1 / 0.0432 ≈ 23.1 samples.
void QuantizeParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  float r = static_cast<float>(value.load() * -0.01 + 1.0);
  float q = 1.0f - 0.0432f * std::pow(23.148148f, r);
  std::snprintf(buffer, size, "%.1f smp", double(1.0f / (1.0f - std::max(0.0f, q))));
}

VokrinClient::VokrinClient() { build(); }

VokrinClient::~VokrinClient() = default;

PluginInfo VokrinClient::buildPluginInfo() {
  PluginInfo info;
  info.vendorName = "Orvane Verari";
  info.vendorUniqueID = "Orvn";
  info.vendorSupportEmail = "support@orvaneverari.com";
  info.pluginName = "Vokrin 3";
  info.pluginHomepage = "https://orvaneverari.com/vokrin/";
  info.pluginUniqueID = "Kz08";
  info.publicVersion = {3, 0, 0};
  info.hasGUI = true;
  info.isSynth = false;
  info.receivesMIDI = true;
  info.sendsMIDI = false;
  info.category = PluginCategory::PitchShift;
  info.vstBundleIdentifier = "com.orvaneverari.vokrin.vst";
  info.auBundleIdentifier = "com.orvaneverari.vokrin.au";
  info.aaxBundleIdentifier = "com.orvaneverari.vokrin.aax";
  return info;
}

Vec<LegalIO> VokrinClient::buildLegalIO() {
  Vec<LegalIO> ios;
  ios.append({1, 1});
  ios.append({2, 2});
  return ios;
}

namespace {

const std::string_view kPTMValues[] = {"Bode-shift", "Freq-shift"};
const std::string_view kEngineValues[] = {"Quarn1", "Vokrin3", "Vokrin2"};
const char* const kAllowNames[12] = {"Allow C",  "Allow C#", "Allow D",  "Allow D#", "Allow E",  "Allow F",
                                     "Allow F#", "Allow G",  "Allow G#", "Allow A",  "Allow A#", "Allow B"};
const char* const kBendNames[12] = {"Bend C",  "Bend C#", "Bend D",  "Bend D#", "Bend E",  "Bend F",
                                    "Bend F#", "Bend G",  "Bend G#", "Bend A",  "Bend A#", "Bend B"};

// Voice mixes and levels: gains of shape 2 down to minus infinity dB.
constexpr double kGainShape = 2.0;

}  // namespace

Vec<Parameter*> VokrinClient::buildParameters() {
  Vec<Parameter*> p;
  auto add = [&p](Parameter* parameter) {
    ZB_CHECK(parameter->index() == static_cast<int>(p.length));
    p.append(parameter);
  };
  add(createObject<GainParameter>(kWetMix, "Wet Mix", 6.0, 0.0, kGainShape));
  add(createObject<GainParameter>(kSub2OctMix, "2nd Sub Oct Mix", 0.0, -INFINITY, kGainShape));
  add(createObject<GainParameter>(kSub2FifthMix, "2nd Sub 5th Mix", 0.0, -INFINITY, kGainShape));
  add(createObject<GainParameter>(kSub1OctMix, "1st Sub Oct Mix", 0.0, -INFINITY, kGainShape));
  add(createObject<GainParameter>(kSub1FifthMix, "1st Sub 5th Mix", 0.0, -INFINITY, kGainShape));
  add(createObject<LinearFloatParameter>(kGlobalAmount, "Global Amount", "%", 0.0, 100.0, 100.0));
  add(createObject<GainParameter>(kDryMix, "Dry Mix", 6.0, -INFINITY, kGainShape));
  add(createObject<CutoffParameter>(kLowCut, "Low Cut", "", 20.0, 900.0, 20.0));
  add(createObject<GainParameter>(kOutputGain, "Output Gain", 6.0, 0.0, kGainShape));
  add(createObject<BoolParameter>(kPlacebo, "Placebo", false));
  add(createObject<BitdepthParameter>(kReduce, "Reduce", "", 0.0, 100.0, 0.0));
  add(createObject<QuantizeParameter>(kQuantize, "Quantize", "", 0.0, 100.0, 0.0));
  add(createObject<EnumParameter>(kPTM, "PTM", kPTMValues, 2, 1));
  add(createObject<IntegerParameter>(kModOctave, "Mod Octave", "oct", -1, 1, 0));
  add(createObject<LinearFloatParameter>(kDeletedParam, "Deleted Param", "", 0.0, 1.0, 0.0));
  add(createObject<LinearFloatParameter>(kPitchShift, "Pitch Shift", "st", -12.0, 12.0, 0.0));
  add(createObject<LinearFloatParameter>(kFormantAmount, "Formant Amount", "%", 0.0, 100.0, 100.0));
  add(createObject<LinearFloatParameter>(kCorrAmount, "Corr. Amount", "%", 0.0, 100.0, 100.0));
  add(createObject<SmoothParameter>(kSmooth, "Smooth", "", 1.0, 50.0, 5.0));
  add(createObject<LogFloatParameter>(kSnapMax, "Snap Max", "st", 0.1, 8.0, 8.0));
  add(createObject<LogFloatParameter>(kReference, "Reference", "Hz", 415.0, 466.0, 440.0));
  add(createObject<LinearFloatParameter>(kInertia, "Inertia", "%", 0.0, 100.0, 20.0));
  for (int i = 0; i < 12; ++i) add(createObject<BoolParameter>(kAllowC + i, kAllowNames[i], true));
  for (int i = 0; i < 12; ++i)
    add(createObject<LinearFloatParameter>(kBendC + i, kBendNames[i], "ct", -100.0, 100.0, 0.0));
  add(createObject<BoolParameter>(kInvSub2Octave, "Inv. 2nd Sub Octave", false));
  add(createObject<BoolParameter>(kInvSub2Quint, "Inv. 2nd Sub Quint", false));
  add(createObject<BoolParameter>(kInvSub1Octave, "Inv. 1st Sub Octave#", false));
  add(createObject<BoolParameter>(kInvSub1Quint, "Inv. 1st Sub Quint", false));
  add(createObject<BoolParameter>(kPitchLRLink, "Pitch LR Link", true));
  add(createObject<LinearFloatParameter>(kFormantShift, "Formant Shift", "st", -12.0, 12.0, 0.0));
  add(createObject<EnumParameter>(kPitchEngine, "Pitch Engine", kEngineValues, 3, 1));
  add(createObject<BoolParameter>(kPreamp, "Preamp", false));
  add(createObject<BoolParameter>(kMidiInEnabled, "MIDI In Enabled", false));
  add(createObject<LinearFloatParameter>(kCompressor, "Compressor", "%", 0.0, 100.0, 0.0));
  add(createObject<LinearFloatParameter>(kGate, "Gate", "dB", -60.0, 0.0, -60.0));
  add(createObject<BoolParameter>(kChorus, "Chorus", false));
  add(createObject<LinearFloatParameter>(kDoubler, "Doubler", "%", -100.0, 100.0, 0.0));
  add(createObject<LinearFloatParameter>(kSnapMin, "Snap Min", "st", 0.0, 1.0, 0.0));
  add(createObject<BoolParameter>(kFXEnabled, "FX Enabled", true));
  add(createObject<BoolParameter>(kPTMEnabled, "PTM Enabled", true));
  add(createObject<BoolParameter>(kCorrection, "Correction", true));
  add(createObject<BoolParameter>(kFormant, "Formant", false));
  add(createObject<BoolParameter>(kTuneKeyboard, "Tune Keyboard", false));
  ZB_CHECK(p.length == kNumParams);

  // Whole percent, bits, samples and Hz; tenths of milliseconds and dB.
  for (int index : {kGlobalAmount, kReduce, kQuantize, kFormantAmount, kCorrAmount, kReference, kInertia, kCompressor})
    asFloatParameter(p[size_t(index)])->setDecimalPrecision(0);
  for (int index : {kSmooth, kGate}) asFloatParameter(p[size_t(index)])->setDecimalPrecision(1);
  return p;
}

Vec<Preset*> VokrinClient::buildPresets() {
  // The reader works on its own copy of the bank.
  Vec<uint8_t> copy;
  copy.resize(kFactoryBankSize);
  std::memcpy(copy.data, kFactoryBank, kFactoryBankSize);
  Vec<Preset*> presets;
  bool ok = loadPresetsFromFXB(this, ByteView(copy.data, copy.length), 12, &presets);
  // The bank is part of the build: failing to read it is a broken build, not a runtime condition.
  ZB_CHECK(ok);
  return presets;
}

int VokrinClient::latencySamples(double rate) {
  float s = static_cast<float>(rate);
  // The retuner's analysis size grows with the rate so that it covers the same time.
  float frameSize = s > 100000.0f ? 4096.0f : (s > 50000.0f ? 2048.0f : 1024.0f);
  // The frame plus 50/1024 of it: 1074, 2148 or 4296.
  float a = frameSize + std::trunc(frameSize * 50.0f * 0.0009765625f + 0.5f);
  // 17.4 ms, rounded down to an odd number of samples; it decides only above about 247 kHz.
  int64_t b = static_cast<int64_t>(std::trunc(double(s * 0.0174f) + 0.5));
  int64_t bOdd = (b / 2) * 2 - 1;
  int64_t aInt = static_cast<int64_t>(a);
  return static_cast<int>(aInt > bOdd ? aInt : bOdd);
}

IGraphics* VokrinClient::createGraphics() {
  EditorLink link = createEditor(this);
  editorFeed = link.feed;
  return link.graphics;
}

void VokrinClient::reset(double rate, int frames, int numInputs, int numOutputs) {
  sampleRate = static_cast<float>(rate);
  invSampleRate = 1.0f / sampleRate;
  numChannels = std::clamp(std::min(numInputs, numOutputs), 1, 2);
  maxFrames = std::max(frames, 0);
}

void VokrinClient::processAudio(const float* const* inputs, float** outputs, int frames, TimeInfo) {
  // Host MIDI is consumed per call so that host offsets stay relative to the running count.
  midiInputQueue.getNextMidiMessages(frames);
  for (int c = 0; c < numChannels; ++c) {
    if (outputs[c] != inputs[c]) std::memmove(outputs[c], inputs[c], sizeof(float) * size_t(std::max(frames, 0)));
  }
}

}  // namespace vokrin

zorbel::Client* zorbel::createClientInstance() { return createObject<vokrin::VokrinClient>(); }
