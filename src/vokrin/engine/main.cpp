#include "vokrin/engine/main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

bool CutoffParameter::normalizedValueFromString(std::string_view text, double* normalized) {
  if (!textIsWord(text, "Off")) return LogFloatParameter::normalizedValueFromString(text, normalized);
  *normalized = 0.0;
  return true;
}

void SmoothParameter::toStringN(char* buffer, size_t size) {
  ScopedLock lock(valueMutex);
  double v = value.load();
  if (v <= 1.1)
    std::snprintf(buffer, size, "Hard");
  else
    std::snprintf(buffer, size, "%2.1f ms", v);
}

bool SmoothParameter::normalizedValueFromString(std::string_view text, double* normalized) {
  if (!textIsWord(text, "Hard")) return LogFloatParameter::normalizedValueFromString(text, normalized);
  *normalized = 0.0;
  return true;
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

bool VokrinClient::isUsableSampleRate(double rate) {
  return rate >= kMinSampleRate && rate <= kMaxSampleRate;  // false for NaN
}

int VokrinClient::latencySamples(double rate) {
  // The chain does not run at such a rate (it is silent): it has no latency there.
  if (!isUsableSampleRate(rate)) return 0;
  // The retuner's: every engine leaves it the later of the vocoder's latency (1074, 2148 or
  // 4296) and the shifter's (17.4 ms, an odd number of samples, which decides only above about
  // 247 kHz). Asked of the retuner, so that the figure the host hears is the one the audio has.
  const float s = static_cast<float>(rate);
  return std::max(Retuner::vocoderLatencyFor(s), Retuner::shifterLatencyFor(s));
}

IGraphics* VokrinClient::createGraphics() {
  EditorLink link = createEditor(this);
  editorFeed = link.feed;
  return link.graphics;
}

namespace {

// Q of the low cut for each pitch engine.
constexpr float kHighPassResonance[3] = {0.68f, 0.74f, 0.70710677f};
// Compressor make-up (dB) and wet amount at thresholds -50, -40, ... 0 dB (and one spare entry
// for the interpolation at 0 dB).
constexpr double kMakeupTable[7] = {15.0, 10.0, 4.0, 2.0, 0.5, 0.0, 0.0};
constexpr double kWetTable[7] = {0.98, 0.98, 0.98, 0.98, 0.98, 0.0, 0.0};
// How much later the ratio track follows the voice than the detector's latency and the smoother's
// time constant say: the ratio filter (about 0.5 ms), the ratio held over 16 samples, and the
// detector's readings, which lag the voice's own pitch by 9 to 10 ms at 130 to 200 Hz where its
// latency figure says 7.5 to 8.3 ms (a period is read once it has ended). A ratio read earlier than
// that of the audio the vocoder shifts leaves the voice's quick pitch moves in the output: read
// 8 to 10 ms early, legato notes held on MIDI came out 4 to 7 cents rms off their note, against
// 1 to 2 on the other engines, and 50 ms frames more than 10 cents off for a moment. Set on legato
// steps of the voice generator's vowels at 44.1 to 96 kHz (1.5 to 4 ms did about as well).
constexpr float kRatioTrackLag = 0.003f;  // s
// Which detector each pitch engine uses: the tracking one for engines 0 and 1.
constexpr PitchDetectionEngine kDetectionEngine[3] = {PitchDetectionEngine::Tracking, PitchDetectionEngine::Tracking,
                                                      PitchDetectionEngine::FixedBandPass};

// The gain of x dB in float, ln(10) / 20 = 0.115129254758358; NaN (such as -inf dB x 0) counts
// as minus infinity and gives 0.
float gainOfDb(float x) {
  if (std::isnan(x)) x = -INFINITY;
  return std::exp(x * 0.115129254758358f);
}

// A host sample as the chain takes it: held to ±kMaxInput, 0 when not finite.
float boundedInput(float x) {
  return std::isfinite(x) ? std::clamp(x, -VokrinClient::kMaxInput, VokrinClient::kMaxInput) : 0.0f;
}

// Whether every sample fits the host's float output (a NaN or an infinity does not). Comparisons
// only, so that the loop vectorises.
template <class T>
bool fitsFloat(const T* x, int frames) {
  int misfits = 0;
  for (int i = 0; i < frames; ++i) misfits += std::fabs(x[i]) <= T(std::numeric_limits<float>::max()) ? 0 : 1;
  return misfits == 0;
}

// How close the low cut's coefficients must glide to their targets before they take them.
constexpr double kLowCutLanding = 1e-12;

// The low cut, skipped while it is off ("Low Cut" at 20 Hz, the default): with every coefficient
// exactly at the pass-through target the filter would copy its input and only shift its memory,
// so the shift alone gives the same result.
bool isPassThrough(const orvane::BiquadCoefficients& t) {
  return t.b0 == 1.0 && t.b1 == 0.0 && t.b2 == 0.0 && t.a1 == 0.0 && t.a2 == 0.0;
}

void runLowCut(orvane::InterpolatedBiquad& filter, double* data, int frames, const orvane::BiquadCoefficients& t) {
  if (!isPassThrough(t) || !filter.primed || filter.b0 != 1.0 || filter.b1 != 0.0 || filter.b2 != 0.0 ||
      filter.a1 != 0.0 || filter.a2 != 0.0 || frames < 2) {
    filter.process(data, frames, t);
    // Without landing, a low cut once used would never reach pass-through again and run the
    // full filter at "Off" for good.
    filter.land(t, kLowCutLanding);
    return;
  }
  filter.x1 = filter.y1 = data[frames - 1];
  filter.x2 = filter.y2 = data[frames - 2];
}

// Whether the glide toward t leaves the coefficients as they are: equal to the targets, the step
// is (t - c) g = +0, and c + 0 is c for every c but -0.
bool settled(const orvane::InterpolatedBiquad& f, const orvane::BiquadCoefficients& t) {
  auto same = [](double c, double target) { return c == target && (c != 0.0 || !std::signbit(c)); };
  return f.primed && same(f.b0, t.b0) && same(f.b1, t.b1) && same(f.b2, t.b2) && same(f.a1, t.a1) &&
         same(f.a2, t.a2);
}

// Both channels' low cuts at once while their coefficients are equal and settled on the target
// (the usual case with "Low Cut" on): the two recursions in the lanes of one vector, with the
// operations of InterpolatedBiquad::process in the same order. Otherwise each on its own.
void runLowCuts(orvane::InterpolatedBiquad* filters, double* const* data, int channels, int frames,
                const orvane::BiquadCoefficients& t) {
#if defined(__SSE2__)
  if (channels == 2 && !isPassThrough(t) && settled(filters[0], t) && settled(filters[1], t)) {
    orvane::InterpolatedBiquad& l = filters[0];
    orvane::InterpolatedBiquad& r = filters[1];
    const __m128d b0 = _mm_set1_pd(t.b0), b1 = _mm_set1_pd(t.b1), b2 = _mm_set1_pd(t.b2);
    const __m128d a1 = _mm_set1_pd(t.a1), a2 = _mm_set1_pd(t.a2);
    __m128d x1 = _mm_setr_pd(l.x1, r.x1), x2 = _mm_setr_pd(l.x2, r.x2);
    __m128d y1 = _mm_setr_pd(l.y1, r.y1), y2 = _mm_setr_pd(l.y2, r.y2);
    double* dl = data[0];
    double* dr = data[1];
    for (int i = 0; i < frames; ++i) {
      const __m128d x = _mm_setr_pd(dl[i], dr[i]);
      __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), _mm_mul_pd(b1, x1));
      y = _mm_add_pd(y, _mm_mul_pd(b2, x2));
      y = _mm_sub_pd(y, _mm_mul_pd(a1, y1));
      y = _mm_sub_pd(y, _mm_mul_pd(a2, y2));
      x2 = x1;
      x1 = x;
      y2 = y1;
      y1 = y;
      _mm_storel_pd(dl + i, y);
      _mm_storeh_pd(dr + i, y);
    }
    l.x1 = _mm_cvtsd_f64(x1);
    r.x1 = _mm_cvtsd_f64(_mm_unpackhi_pd(x1, x1));
    l.x2 = _mm_cvtsd_f64(x2);
    r.x2 = _mm_cvtsd_f64(_mm_unpackhi_pd(x2, x2));
    l.y1 = _mm_cvtsd_f64(y1);
    r.y1 = _mm_cvtsd_f64(_mm_unpackhi_pd(y1, y1));
    l.y2 = _mm_cvtsd_f64(y2);
    r.y2 = _mm_cvtsd_f64(_mm_unpackhi_pd(y2, y2));
    for (int c = 0; c < 2; ++c) filters[c].land(t, kLowCutLanding);
    return;
  }
#endif
  for (int c = 0; c < channels; ++c) runLowCut(filters[c], data[c], frames, t);
}

}  // namespace

void VokrinClient::layout(MergedAllocation& memory, int channels, int frames) {
  const size_t f = size_t(frames);
  memory.allocArray(monoInput, f, 32);
  memory.allocArray(pitchTrack, f, 32);
  memory.allocArray(qualityTrack, f, 32);
  memory.allocArray(readingTrack, f, 32);
  memory.allocArray(latencyTrack, f, 32);
  memory.allocArray(midiNotes, (f + 1) / 2, 32);
  for (int c = 0; c < channels; ++c) {
    memory.allocArray(voiceBuffers[c], f, 32);
    memory.allocArray(retunerBuffers[c], f, 32);
    memory.allocArray(outputBuffers[c], f, 32);
    memory.allocArray(dryBuffers[c], f, 32);
  }
  memory.allocArray(editorSamples, f, 32);
  memory.allocArray(peakTrack, f, 32);
  memory.allocArray(levelTrack, f, 32);
}

void VokrinClient::reset(double rate, int frames, int numInputs, int) {
  sampleRate = static_cast<float>(rate);
  invSampleRate = static_cast<float>(1.0 / rate);
  numChannels = std::clamp(numInputs, 1, 2);
  maxFrames = std::clamp(frames, 0, 512);
  // Nothing to size for an empty block or a rate the chain cannot run at: it stays unusable
  // (it writes silence), as before the first reset.
  if (!isUsableSampleRate(rate)) maxFrames = 0;
  if (maxFrames == 0) return;
  retuner.initialize(sampleRate, maxFrames, numChannels);

  // The gains move once per call: 50 ms time constant counted in 512-frame blocks.
  const float blocksPerSecond = static_cast<float>(rate * 0.001953125);
  const double k = 1.0 - std::exp(-1.0 / (double(blocksPerSecond) * 0.05));
  for (BlockSmoother* smoother : {&wetSmoother, &subSmoothers[0], &subSmoothers[1], &subSmoothers[2], &subSmoothers[3],
                                  &outputSmoother, &drySmoother}) {
    smoother->riseCoefficient = smoother->fallCoefficient = k;
  }

  dryDelay.initialize(numChannels, maxFrames, latencySamples(rate));
  workMemory.allocate([this](MergedAllocation& m) { layout(m, numChannels, maxFrames); });
  silenceLimit = static_cast<int64_t>(std::trunc(rate * 0.8 + 0.5));
  chorus.initialize(sampleRate, numChannels);
  // One editor record every 50 ms: 2205 samples at 44.1 kHz, 2400 at 48 kHz.
  feedbackPeriod = static_cast<int32_t>(std::trunc(sampleRate / 20.0f + 0.5f));
  meter.levelCoefficient = static_cast<float>(std::exp(-1.0 / (double(sampleRate) * 0.4)));
  meter.peakCoefficient = static_cast<float>(std::exp(-1.0 / (double(sampleRate) * 0.004)));
  clearSmallStates();
}

void VokrinClient::clear() {
  if (maxFrames == 0) return;
  retuner.clear();
  // At the length reset gave it: the line keeps its memory and is only zeroed.
  dryDelay.initialize(numChannels, maxFrames, latencySamples(double(sampleRate)));
  chorus.clear();
  clearSmallStates();
}

void VokrinClient::clearSmallStates() {
  // The detector, the low cuts, the preamp and the dynamics are set up at the sizes they already
  // have: their set-up is a handful of coefficients, their clearing all the rest.
  pitchDetector.initialize(sampleRate, maxFrames);
  for (int c = 0; c < numChannels; ++c) {
    // The low cut's coefficients glide with a 50 ms time constant.
    lowCutFilters[c].initialize(sampleRate, 0.05);
    bitCrushers[c].reset();
  }
  heldNoteCount = 0;
  midiClock = 0;
  for (int32_t& count : noteCounts) count = 0;
  for (BlockSmoother* smoother : {&subSmoothers[0], &subSmoothers[1], &subSmoothers[2], &subSmoothers[3], &drySmoother})
    smoother->value = 0.0;
  wetSmoother.value = 1.0;
  outputSmoother.value = 1.0;
  silentSamples = 0;
  preamp.initialize(sampleRate, numChannels);
  compressor.initialize(sampleRate, maxFrames, numChannels);
  gate.initialize(sampleRate, maxFrames, numChannels);
  feedbackCounter = -1;
  meter.clear();
}

void VokrinClient::processMidiMessages(int frames) {
  for (const MidiMessage& m : midiInputQueue.getNextMidiMessages(frames)) {
    const int kind = m.statusByte & 0xF0;
    // Note numbers index 128-entry tables: a data byte above 127 is not a note.
    if ((kind == 0x90 || kind == 0x80) && m.data1 > 127) continue;
    const int note = m.data1;
    if (kind == 0x90 && m.data2 != 0) {
      currentNote = note;
      ++noteCounts[note];
      ++heldNoteCount;
      noteStamps[note] = midiClock;
    } else if (kind == 0x80 || kind == 0x90) {
      if (noteCounts[note] > 0) {
        --noteCounts[note];
        --heldNoteCount;
        if (heldNoteCount > 0) {
          // Back to the most recently pressed note still held; equal stamps: the lowest note.
          int64_t newest = -1;
          for (int n = 0; n < 128; ++n) {
            if (noteCounts[n] > 0 && noteStamps[n] > newest) {
              newest = noteStamps[n];
              currentNote = n;
            }
          }
        }
      }
    } else if (kind == 0xB0 && (m.data1 == 123 || m.data1 == 120)) {
      // All notes off, all sound off.
      for (int32_t& count : noteCounts) count = 0;
      heldNoteCount = 0;
    }
  }
  midiClock += frames;
}

void VokrinClient::processAudio(const float* const* inputs, float** outputs, int frames, TimeInfo) {
  if (frames <= 0) return;
  if (maxFrames == 0) {
    for (int c = 0; c < numChannels; ++c) std::memset(outputs[c], 0, sizeof(float) * size_t(frames));
    // The host keeps queueing MIDI: let it fall due (unused), or the queue would grow without end.
    midiInputQueue.getNextMidiMessages(frames);
    return;
  }
  // A host may announce one block size and send longer blocks: run them in pieces of the size the
  // buffers were made for.
  const float* in[2] = {nullptr, nullptr};
  float* out[2] = {nullptr, nullptr};
  for (int done = 0; done < frames; done += maxFrames) {
    const int piece = std::min(maxFrames, frames - done);
    for (int c = 0; c < numChannels; ++c) {
      in[c] = inputs[c] + done;
      out[c] = outputs[c] + done;
    }
    processPiece(in, out, piece);
  }
}

void VokrinClient::processPiece(const float* const* inputs, float** outputs, int frames) {
  auto fp = [this](int k) { return floatParam(k)->value.load(std::memory_order_relaxed); };
  auto bp = [this](int k) { return boolParam(k)->value.load(std::memory_order_relaxed); };
  const int channels = numChannels;

  // 1. MIDI notes, one target per pair of samples.
  const int pairs = frames / 2;
  if (!midiInputQueue.anyDueWithin(frames)) {
    // Nothing falls due in this piece: the held note stands throughout.
    processMidiMessages(frames);
    std::fill_n(midiNotes, pairs + (frames & 1), heldNoteCount > 0 ? currentNote : 0);
  } else {
    for (int k = 0; k < pairs; ++k) {
      processMidiMessages(2);
      midiNotes[k] = heldNoteCount > 0 ? currentNote : 0;
    }
    if (frames & 1) {
      processMidiMessages(1);
      midiNotes[pairs] = heldNoteCount > 0 ? currentNote : 0;
    }
  }
  if (!bp(kMidiInEnabled)) std::memset(midiNotes, 0, sizeof(int32_t) * size_t((maxFrames + 1) / 2));

  // 2. Editor feed tick: a record on the first call after reset, then once per period, taken at
  // the sample where the period elapsed.
  bool push = feedbackCounter == -1;
  int32_t count = std::max(feedbackCounter, 0) + frames;
  int tickIndex = 0;
  if (count >= feedbackPeriod) {
    count %= feedbackPeriod;
    tickIndex = frames - 1 - count;
    push = true;
  }
  feedbackCounter = count;

  // 3. Gains, each smoothed once per call.
  const float amount = static_cast<float>(fp(kGlobalAmount)) * 0.01f;
  const float rest = 1.0f - amount;
  const int engine = std::clamp(intParam(kPitchEngine)->value.load(std::memory_order_relaxed), 0, 2);
  const bool fxOn = bp(kFXEnabled);
  {
    const double preampFactor = bp(kPreamp) ? 0.6796875 : 1.0;
    const double scale = double(rest) * (1.0 - preampFactor) + preampFactor;
    wetSmoother.step(gainOfDb(static_cast<float>(double(static_cast<float>(fp(kWetMix)) * amount) * scale)));
    const bool ptm = bp(kPTMEnabled);
    for (int k = 0; k < 4; ++k) {
      const double h = ptm ? double(gainOfDb(static_cast<float>(fp(kSub2OctMix + k))) * amount) * scale : 0.0;
      subSmoothers[k].step(h);
    }
    double outputDb = double(static_cast<float>(fp(kOutputGain)) * amount);
    if (std::isnan(outputDb)) outputDb = -INFINITY;
    // The output always carries +1.5 dB.
    outputSmoother.step(std::exp((outputDb + 1.5) * 0.11512925464970228));
    drySmoother.step(double(gainOfDb(static_cast<float>(fp(kDryMix))) * amount));
  }

  // 4. Silence: after 0.8 s of exact zeros the engines sleep until a non-zero sample arrives.
  bool silentCall = true;
  for (int c = 0; c < channels && silentCall; ++c) {
    for (int i = 0; i < frames; ++i) {
      if (inputs[c][i] != 0.0f) {  // NaN counts as sound
        silentCall = false;
        break;
      }
    }
  }
  bool sleeping = false;
  if (!silentCall) {
    silentSamples = 0;
  } else {
    sleeping = silentSamples >= silenceLimit;
    silentSamples += frames;
  }

  float feedbackGain = 1.0f;
  Retuner::Result status{100.0f, 100.0f, 0.0f};
  if (sleeping) {
    for (int c = 0; c < channels; ++c) std::memset(outputBuffers[c], 0, sizeof(double) * size_t(frames));
  } else {
    // 5. Input, on the wet and the dry path. A non-finite host sample would poison every
    // recursive state, so it counts as 0; a huge one would overflow the engines' powers.
    for (int c = 0; c < channels; ++c) {
      for (int i = 0; i < frames; ++i) {
        const float x = boundedInput(inputs[c][i]);
        voiceBuffers[c][i] = double(x);
        dryBuffers[c][i] = x;
      }
    }
    // 6. Mono sum for the detector.
    const int second = channels > 1 ? 1 : 0;
    for (int i = 0; i < frames; ++i)
      monoInput[i] = static_cast<float>(voiceBuffers[second][i] * 0.5 + voiceBuffers[0][i] * 0.5);
    // 7. Pitch detection.
    pitchDetector.nextBuffer(monoInput, pitchTrack, qualityTrack, readingTrack, latencyTrack, frames,
                             kDetectionEngine[engine]);
    // 8. Dry path, delayed by the latency so that it lines up with the wet path.
    dryDelay.nextBuffer(dryBuffers, dryBuffers, frames);
    // 9. Preamp (its own bypass handles 0).
    preamp.nextBuffer(voiceBuffers, frames, Preamp::model2, (bp(kPreamp) ? 1.0 : 0.0) * double(amount));
    // 10. Bit crusher.
    for (int c = 0; c < channels; ++c) {
      bitCrushers[c].nextBuffer(voiceBuffers[c], frames, fxOn, static_cast<float>(fp(kReduce)) * amount * 0.01f,
                                static_cast<float>(fp(kQuantize)) * amount * 0.01f);
    }
    // 11. Gate: fully open from -50 dB up, faded out toward -60 dB.
    const float threshold = static_cast<float>(fp(kGate));
    const double gateAmount = VocalGate::amountForThreshold(threshold) * (fxOn ? 1.0 : 0.0) * double(amount);
    gate.nextBuffer(voiceBuffers, frames, threshold, gateAmount);
    if (push) feedbackGain = static_cast<float>(gate.gains[size_t(tickIndex)]);
    // 12. Compressor: "Compressor" 0..100 % sets the threshold 0..-50 dB; make-up and wet follow
    // the threshold through the tables.
    {
      float t = static_cast<float>(fp(kCompressor)) * -50.0f / 100.0f + 0.0f;
      t = std::clamp(t, -50.0f, 0.0f) + 0.0f;
      const double x = (double(t) + 50.0) / 10.0;
      const int j = std::clamp(static_cast<int>(x), 0, 5);
      const double f = x - j;
      const double makeup =
          std::exp((kMakeupTable[j] + (kMakeupTable[j + 1] - kMakeupTable[j]) * f) * 0.11512925464970228);
      const double wet = (fxOn ? kWetTable[j] + (kWetTable[j + 1] - kWetTable[j]) * f : 0.0) * double(amount);
      compressor.nextBuffer(voiceBuffers, frames, t, makeup, wet);
      if (push) feedbackGain *= static_cast<float>(compressor.gains[size_t(tickIndex)]);
    }
    // 13.-16. Retuner.
    bool allowed[12];
    const float bends[12] = {};  // the "Bend" parameters drive the editor's keyboard only
    for (int k = 0; k < 12; ++k) allowed[k] = bp(kAllowC + k);
    Retuner::Settings rs;
    rs.engine = PitchEngine(engine);
    rs.correctionAmount = bp(kCorrection) ? static_cast<float>(fp(kCorrAmount)) * 0.01f * amount : 0.0f;
    rs.shiftRatio = std::exp2(amount * static_cast<float>(fp(kPitchShift)) * 0.0833333f);
    rs.smoothingTime = static_cast<float>(fp(kSmooth)) * 0.001f;
    rs.snapMin = static_cast<float>(fp(kSnapMin));
    rs.snapMax = static_cast<float>(fp(kSnapMax));
    rs.inertia = static_cast<float>(fp(kInertia)) * 0.01f;
    rs.allowedNotes = allowed;
    rs.noteBends = bends;
    rs.formantAmount = bp(kFormant) ? static_cast<float>(fp(kFormantAmount)) * 0.01f : 0.0f;
    rs.referenceOffset = (12.0f * std::log2(static_cast<float>(fp(kReference)) / 440.0f) + 69.0f) - 69.0f;
    rs.formantShift = static_cast<float>(fp(kFormantShift));
    rs.linkChannels = bp(kPitchLRLink);
    if (engine != 2) {
      // The vocoder reads, for each frame, the ratio decided on the pitch of the audio it
      // analyses: the ratio of the sample that lies as far after the frame's centre as the ratio
      // track runs behind the audio (the vocoder reads no ratio later than the newest). That is the
      // detector's latency, the smoother's time constant, and kRatioTrackLag.
      const float s = sampleRate;
      rs.vocoderOffset =
          static_cast<int32_t>(std::trunc(latencyTrack[frames / 2] + s * (rs.smoothingTime + kRatioTrackLag)));
    }
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < frames; ++i) retunerBuffers[c][i] = static_cast<float>(voiceBuffers[c][i]);
    status = retuner.nextBuffer(retunerBuffers, frames, rs, pitchTrack, qualityTrack, midiNotes, readingTrack);
    for (int c = 0; c < channels; ++c)
      for (int i = 0; i < frames; ++i) voiceBuffers[c][i] = double(retunerBuffers[c][i]);

    // 17. Low cut, fading to 20 Hz (off) as "Global Amount" goes to 0.
    {
      const float fc = amount * static_cast<float>(fp(kLowCut)) + 20.0f * rest;
      orvane::BiquadCoefficients target;
      if (fc > 20.1f) target = orvane::cookbookHighPass(fc, kHighPassResonance[engine], sampleRate);
      runLowCuts(lowCutFilters, voiceBuffers, channels, frames, target);
    }
    // 18. Sub-voice mix: the unvoiced part of the corrected voice, at the sub-voice gains.
    {
      const float sub = static_cast<float>((subSmoothers[0].value + subSmoothers[1].value + subSmoothers[2].value +
                                            subSmoothers[3].value) *
                                           0.75);
      const double wet = wetSmoother.value;
      for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
          const double v = voiceBuffers[c][i];
          outputBuffers[c][i] = double(1.0f - qualityTrack[i]) * (double(sub) * v) + wet * v;
        }
      }
    }
    // 19. Chorus, dry mix, output gain.
    chorus.nextBuffer(outputBuffers, frames, (bp(kChorus) ? 1.0 : 0.0) * double(amount));
    const double dry = drySmoother.value;
    const double gain = outputSmoother.value;
    for (int c = 0; c < channels; ++c) {
      double* o = outputBuffers[c];
      if (dry > 0.0) {
        for (int i = 0; i < frames; ++i) o[i] = (double(dryBuffers[c][i]) * dry + o[i]) * gain;
      } else {
        for (int i = 0; i < frames; ++i) o[i] *= gain;
      }
    }
  }

  // One check per block that nothing non-finite leaves the chain or stays in its states.
  bool fits = true;
  for (int c = 0; c < channels; ++c) fits &= fitsFloat(outputBuffers[c], frames);
  if (!fits) recoverFromNonFinite(frames);

  // 21. Output level follower.
  if (!meter.isFinite()) meter.clear();
  {
    // The follower in a local: through the member, every track store would reload its state.
    LevelFollower m = meter;
    const float step = invSampleRate;
    const double* left = outputBuffers[0];
    const double* right = outputBuffers[channels >= 2 ? 1 : 0];
    for (int i = 0; i < frames; ++i) {
      const float s = std::max(std::fabs(static_cast<float>(left[i])), std::fabs(static_cast<float>(right[i])));
      m.step(s, step);
      peakTrack[i] = m.peak;
      levelTrack[i] = m.level;
    }
    meter = m;
  }

  // 22. Editor feed, only while the audio thread holds the editor; nothing here waits. The feed
  // pointer is written on the editor's thread before the flag is first raised: it is read only
  // after taking the flag.
  if (tryAcquireGraphicsFromAudio() != nullptr) {
    if (IEditorFeed* feed = editorFeed) {
      for (int i = 0; i < frames; ++i) editorSamples[i] = static_cast<float>(outputBuffers[0][i]);
      if (push) {
        FeedbackData record;
        record.counter = feed->feedbackCounter++;
        record.peakLevel = peakTrack[tickIndex];
        record.averageLevel = levelTrack[tickIndex];
        record.gain = feedbackGain;
        feed->feedbackFifo.pushItems(std::span<const FeedbackData>(&record, 1), feed->feedbackRate);
      }
      const float note = heldNoteCount > 0 ? static_cast<float>(currentNote) : 0.0f;
      feed->fetchProcessedData(editorSamples, frames, sampleRate, status.detectedPitch, status.quality,
                               status.correctedPitch, note);
    }
    releaseGraphicsFromAudio();
  }

  // 23. Output.
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < frames; ++i) outputs[c][i] = static_cast<float>(outputBuffers[c][i]);
}

void VokrinClient::recoverFromNonFinite(int frames) {
  for (int c = 0; c < numChannels; ++c) {
    for (int i = 0; i < frames; ++i) {
      double& o = outputBuffers[c][i];
      if (!(std::fabs(o) <= double(std::numeric_limits<float>::max()))) o = 0.0;
    }
  }
  for (int c = 0; c < numChannels; ++c)
    if (!lowCutFilters[c].memoryIsFinite()) lowCutFilters[c].clear();
  if (!chorus.isFinite()) chorus.clear();
  // The engines keep a NaN for good (their envelopes and overlap-add carry it from frame to
  // frame): an engine that put one out this block starts afresh, as after reset. The sizes are
  // still reset's, so clearing is enough: nothing is set up again on the audio thread.
  bool retunerFinite = true;
  for (int c = 0; c < numChannels; ++c) retunerFinite &= fitsFloat(retunerBuffers[c], frames);
  if (!retunerFinite) retuner.clear();
}

}  // namespace vokrin

zorbel::Client* zorbel::createClientInstance() { return createObject<vokrin::VokrinClient>(); }
