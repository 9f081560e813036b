// Pitch engine 0 ("Quarn1") as the retuner drives it, judged by measures that do not depend on
// the plug-in: an autocorrelation HNR of shifted vowels at 44.1 and 48 kHz, and the output with
// the formant correction on against the output with it off.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "chain_support.h"
#include "support/hnr.h"
#include "support/signals.h"
#include "vokrin/engine/main.h"
#include "vokrin/engine/retuner.h"
#include "zorbel/core/alloc.h"

using vokrin::PitchEngine;
using vokrin::Retuner;

namespace {

// x through a freshly initialised retuner on engine 0: no correction, a constant transposition
// of `semitones`, the formant correction at `formantAmount` (0 is the "Formant" switch off) with
// a shift of `formantShift` semitones. Blocks of 256.
std::vector<float> shifted(const std::vector<float>& x, float rate, float semitones, float formantAmount = 0.0f,
                           float formantShift = 0.0f) {
  Retuner* r = zorbel::createObject<Retuner>();
  constexpr int kBlock = 256;
  r->initialize(rate, kBlock, 1);
  const bool allowed[12] = {true, true, true, true, true, true, true, true, true, true, true, true};
  const float bends[12] = {};
  Retuner::Settings s;
  s.engine = PitchEngine::Quarn1;
  s.correctionAmount = 0.0f;
  s.shiftRatio = std::exp2(semitones / 12.0f);
  s.allowedNotes = allowed;
  s.noteBends = bends;
  s.formantAmount = formantAmount;
  s.formantShift = formantShift;
  std::vector<float> y(x.size(), 0.0f), pitch(kBlock), quality(kBlock);
  std::vector<int32_t> notes(kBlock / 2, 0);
  for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
    std::copy_n(x.begin() + long(at), kBlock, y.begin() + long(at));
    float* channels[1] = {y.data() + at};
    std::fill(pitch.begin(), pitch.end(), 200.0f);
    std::fill(quality.begin(), quality.end(), 1.0f);
    r->nextBuffer(channels, kBlock, s, pitch.data(), quality.data(), notes.data());
  }
  zorbel::destroyObject(r);
  return y;
}

}  // namespace

// The periodicity of a vowel shifted by engine 0 at 44.1 kHz beside the same at 48 kHz.
static void expectAsPeriodicAt44100(double f0, float semitones) {
  SCOPED_TRACE(testing::Message() << f0 << " Hz shifted " << semitones << " semitones");
  zbtest::HnrReading readings[2];
  const float rates[2] = {44100.0f, 48000.0f};
  for (int k = 0; k < 2; ++k) {
    const float rate = rates[k];
    const int frames = int(rate * 0.9);
    const zbtest::VoiceSignal vowel = zbtest::sourceFilterVowel(rate, f0, frames);
    const std::vector<float> y = shifted(vowel.samples, rate, semitones);
    readings[k] = zbtest::autocorrelationHnr(y, rate, size_t(rate * 0.3), size_t(frames));
  }
  EXPECT_GE(readings[0].meanDb, readings[1].meanDb - 2.0)
      << "44.1 kHz " << readings[0].meanDb << " dB, 48 kHz " << readings[1].meanDb << " dB";
  EXPECT_GT(readings[1].meanDb, 15.0);
}

// Engine 0 at 44.1 kHz is as clean as at 48 kHz: low vowels shifted down and up an octave keep
// their periodicity (the FFT used to be half as long at 44.1 kHz, and a 110 Hz vowel shifted
// down came out with no periodic frame; with the FFT as long, the frame's main lobe was still 9 %
// wider in bins, and a 220 Hz vowel an octave up came out 3.6 dB less periodic).
TEST(PitchEngine0Sound, ShiftedVowelsAreAsPeriodicAt44100AsAt48000) {
  for (double f0 : {110.0, 165.0, 220.0}) {
    for (float semitones : {-5.0f, 12.0f}) expectAsPeriodicAt44100(f0, semitones);
  }
}

// The same over seven pitches about each (0.97 to 1.03 times it), which a single pitch can miss:
// after an octave up the HNR of a steady vowel swings by up to 10 dB across those pitches at
// either rate. At 44.1 kHz the mean comes within 2 dB of 48 kHz's (with the frame filled to 52 ms
// in 16384 bins, 220 Hz came out 35.8 against 38.9 dB).
TEST(PitchEngine0Sound, ShiftedVowelsNearEachPitchAreAsPeriodicAt44100AsAt48000) {
  const float rates[2] = {44100.0f, 48000.0f};
  for (double f0 : {110.0, 165.0, 220.0}) {
    for (float semitones : {-5.0f, 12.0f}) {
      SCOPED_TRACE(testing::Message() << f0 << " Hz shifted " << semitones << " semitones");
      double mean[2] = {0.0, 0.0};
      for (int k = 0; k < 2; ++k) {
        const float rate = rates[k];
        const int frames = int(rate * 0.9);
        for (int p = -3; p <= 3; ++p) {
          const zbtest::VoiceSignal vowel = zbtest::sourceFilterVowel(rate, f0 * (1.0 + 0.01 * p), frames);
          const std::vector<float> y = shifted(vowel.samples, rate, semitones);
          mean[k] += zbtest::autocorrelationHnr(y, rate, size_t(rate * 0.3), size_t(frames)).meanDb / 7.0;
        }
      }
      EXPECT_GE(mean[0], mean[1] - 2.0) << "44.1 kHz " << mean[0] << " dB, 48 kHz " << mean[1] << " dB";
    }
  }
}

namespace {

// x through the whole plug-in: the "Default" preset on engine 0 with "Correction" off and the
// shift set by "Pitch Shift"; mono, blocks of 512.
std::vector<float> shiftedByThePlugIn(const std::vector<float>& x, int rate, float semitones) {
  vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
  chaintest::loadPreset(*client, 0);
  chaintest::setPlain(*client, vokrin::kPitchEngine, 0);
  chaintest::setPlain(*client, vokrin::kCorrection, 0);
  chaintest::setPlain(*client, vokrin::kPitchShift, semitones);
  client->reset(rate, 512, 1, 1);
  std::vector<float> y = chaintest::run(*client, {x}, 512)[0];
  zorbel::destroyObject(client);
  return y;
}

}  // namespace

// The same through the whole plug-in, on sung vowels of 3 s (vibrato of 40 cents, a little jitter
// and breath), measured from 0.5 s on. A steady synthetic vowel will not do here: its HNR after a
// large shift moves by several dB with a change of its pitch by a percent, at either rate, and
// a single pitch compares two draws; the vibrato spans that range within one vowel. (A 52 ms
// frame at 44.1 kHz, filled to 9/64 of a 16384-point FFT, smeared the vibrato: an octave up came
// out 2 to 3 dB rougher than at 48 kHz, 220 Hz 18.6 against 21.6 dB.)
TEST(PitchEngine0Sound, SungVowelsThroughThePlugInAreAsPeriodicAt44100AsAt48000) {
  for (double f0 : {110.0, 165.0, 220.0}) {
    for (float semitones : {-5.0f, 12.0f}) {
      SCOPED_TRACE(testing::Message() << f0 << " Hz shifted " << semitones << " semitones");
      zbtest::HnrReading readings[2];
      const int rates[2] = {44100, 48000};
      for (int k = 0; k < 2; ++k) {
        const int frames = rates[k] * 3;
        const zbtest::VoiceSignal vowel = zbtest::sungVoice(rates[k], f0, frames);
        const std::vector<float> y = shiftedByThePlugIn(vowel.samples, rates[k], semitones);
        readings[k] = zbtest::autocorrelationHnr(y, rates[k], size_t(rates[k] / 2), size_t(frames));
      }
      EXPECT_GE(readings[0].meanDb, readings[1].meanDb - 2.0)
          << "44.1 kHz " << readings[0].meanDb << " dB, 48 kHz " << readings[1].meanDb << " dB";
      EXPECT_GT(readings[1].meanDb, 10.0);
    }
  }
}

// With no formant shift the target envelope is the one the resampling already moved with the
// pitch: the "Formant" switch on gives the sound of the switch off, at every shift.
TEST(PitchEngine0Sound, FormantOnWithoutAShiftSoundsAsFormantOff) {
  const float rate = 48000.0f;
  const int frames = int(rate * 0.6);
  const zbtest::VoiceSignal vowel = zbtest::sourceFilterVowel(rate, 220.0, frames);
  for (float semitones : {-12.0f, -5.0f, 0.0f, 3.0f, 12.0f}) {
    SCOPED_TRACE(testing::Message() << semitones << " semitones");
    const std::vector<float> off = shifted(vowel.samples, rate, semitones, 0.0f);
    const std::vector<float> on = shifted(vowel.samples, rate, semitones, 1.0f, 0.0f);
    float peak = 0.0f, worst = 0.0f;
    for (size_t i = 0; i < off.size(); ++i) {
      peak = std::max(peak, std::fabs(off[i]));
      worst = std::max(worst, std::fabs(on[i] - off[i]));
    }
    ASSERT_GT(peak, 0.05f);
    EXPECT_LE(worst, 1e-3f * peak);
  }
}

namespace {

// Amplitudes of the harmonics of f0 up to maxHz in y[from, from + count), each by correlation
// with a cosine and a sine of its frequency.
std::vector<double> harmonicLevels(const std::vector<float>& y, double rate, double f0, double maxHz, size_t from,
                                   size_t count) {
  std::vector<double> levels;
  for (int h = 1; h * f0 <= maxHz; ++h) {
    const double w = 2.0 * std::numbers::pi * h * f0 / rate;
    double c = 0.0, s = 0.0;
    for (size_t i = 0; i < count; ++i) {
      c += y[from + i] * std::cos(w * double(i));
      s += y[from + i] * std::sin(w * double(i));
    }
    levels.push_back(2.0 * std::hypot(c, s) / double(count));
  }
  return levels;
}

struct EnvelopeReading {
  double centroidHz = 0.0;  // amplitude-weighted mean frequency of the harmonics
  double rms = 0.0;         // root of the summed harmonic powers
};

EnvelopeReading envelopeReading(const std::vector<float>& y, double rate, double f0) {
  // 0.4 s of steady output, well after the envelope's 80 ms settling
  const std::vector<double> levels = harmonicLevels(y, rate, f0, 4000.0, size_t(rate * 0.4), size_t(rate * 0.4));
  double weighted = 0.0, sum = 0.0, power = 0.0;
  for (size_t h = 0; h < levels.size(); ++h) {
    weighted += double(h + 1) * f0 * levels[h];
    sum += levels[h];
    power += 0.5 * levels[h] * levels[h];
  }
  return {weighted / sum, std::sqrt(power)};
}

}  // namespace

// A formant shift with no pitch shift moves the harmonics' envelope the shift's way and keeps the
// level. The harmonics stay where they are, so the envelope is read through their amplitudes:
// their amplitude-weighted centroid below 4 kHz. A true 3-semitone move of the vowel's formants
// moves it by 1.9 to 4.1 semitones (harmonics fall either side of a formant). The correction
// cuts without limit but boosts by at most 3.6 dB, so a formant moved up rises only partly
// above its old place: computed from the vowel's exact envelope, it moves the centroid 1.8 to 2.9
// semitones down and 0.6 to 1.6 up, and lowers the level by up to 3.3 dB (330 Hz, up). Hence at
// least 1.5 semitones down, 0.5 up, at most 4.5 either way, and the level within 4 dB. An
// envelope that follows each harmonic makes the correction cut between them: the level falls by
// 6 to 25 dB and the centroid stays put going down.
TEST(PitchEngine0Sound, FormantShiftMovesTheEnvelopeTheShiftsWay) {
  const float rate = 48000.0f;
  const int frames = int(rate * 0.9);
  for (double f0 : {165.0, 220.0, 330.0}) {
    const zbtest::VoiceSignal vowel = zbtest::sourceFilterVowel(rate, f0, frames);
    const EnvelopeReading base = envelopeReading(shifted(vowel.samples, rate, 0.0f, 1.0f, 0.0f), rate, f0);
    for (float shift : {-3.0f, 3.0f}) {
      SCOPED_TRACE(testing::Message() << f0 << " Hz, formants shifted " << shift << " semitones");
      const EnvelopeReading moved = envelopeReading(shifted(vowel.samples, rate, 0.0f, 1.0f, shift), rate, f0);
      const double semitones = 12.0 * std::log2(moved.centroidHz / base.centroidHz);
      const double along = shift > 0.0f ? semitones : -semitones;
      EXPECT_GE(along, shift > 0.0f ? 0.5 : 1.5) << "centroid " << base.centroidHz << " -> " << moved.centroidHz << " Hz";
      EXPECT_LE(along, 4.5) << "centroid " << base.centroidHz << " -> " << moved.centroidHz << " Hz";
      EXPECT_NEAR(20.0 * std::log10(moved.rms / base.rms), 0.0, 4.0);
    }
  }
}
