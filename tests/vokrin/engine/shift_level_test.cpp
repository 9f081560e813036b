// A transposed voice keeps its level on every pitch engine: a sung C4 through the whole plug-in
// ("Default"), shifted by "Pitch Shift", by a held MIDI note, or by both, against the same voice
// unshifted.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "chain_support.h"
#include "support/signals.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"

namespace {

using chaintest::setPlain;

constexpr int kNoNote = -1;

struct LevelShift {
  int semitones;      // the transposition it makes of the sung C4
  int heldNote;       // MIDI note held with "MIDI In Enabled" (kNoNote: none)
  double pitchShift;  // "Pitch Shift", semitones
};

// Beyond an octave only a held note (the correction's target) and "Pitch Shift" together reach.
constexpr LevelShift kLevelShifts[] = {
    {-24, 48, -12.0}, {-12, kNoNote, -12.0}, {-7, kNoNote, -7.0}, {-1, kNoNote, -1.0},
    {1, kNoNote, 1.0}, {7, kNoNote, 7.0},    {12, kNoNote, 12.0}, {24, 72, 12.0},
};

struct LevelSetting {
  int channels;
  // The "Formant" switch (amount 100 %, no formant shift), engine 0 only: engines 1 and 2 then
  // keep the formants where they were sung, which gives a transposed voice another spectrum and
  // another level (2 to 6 dB off at these shifts).
  bool formant;
};

constexpr LevelSetting kLevelSettings[] = {{1, false}, {2, false}, {1, true}};

// The voice through "Default" with the given engine (the parameter's index), in blocks of 512.
std::vector<std::vector<float>> renderShifted(const std::vector<std::vector<float>>& x, int rate, const LevelSetting& s,
                                              int engine, int heldNote, double pitchShift) {
  vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
  chaintest::loadPreset(*client, 0);
  setPlain(*client, vokrin::kPitchEngine, engine);
  setPlain(*client, vokrin::kPitchShift, pitchShift);
  setPlain(*client, vokrin::kFormant, s.formant ? 1 : 0);
  setPlain(*client, vokrin::kMidiInEnabled, heldNote >= 0 ? 1 : 0);
  client->reset(rate, 512, s.channels, s.channels);
  if (heldNote >= 0) client->enqueueMIDIFromHost({0, 0x90, uint8_t(heldNote), 100});
  std::vector<std::vector<float>> y = chaintest::run(*client, x, 512);
  zorbel::destroyObject(client);
  return y;
}

// RMS of the held part: from 0.6 s (the attack, the correction's settling and the latency behind)
// to the end.
double heldPartRms(const std::vector<float>& y, int rate) {
  double sum = 0.0;
  const size_t from = size_t(rate * 6 / 10);
  for (size_t i = from; i < y.size(); ++i) sum += double(y[i]) * y[i];
  return std::sqrt(sum / double(y.size() - from));
}

// The loudest 50 ms of the held part (windows 25 ms apart), as RMS.
double loudestHeldRms(const std::vector<float>& y, int rate) {
  const size_t from = size_t(rate * 6 / 10), width = size_t(rate / 20);
  double loudest = 0.0;
  for (size_t start = from; start + width <= y.size(); start += width / 2) {
    double sum = 0.0;
    for (size_t i = start; i < start + width; ++i) sum += double(y[i]) * y[i];
    loudest = std::max(loudest, sum / double(width));
  }
  return std::sqrt(loudest);
}

double db(double a, double b) { return 20.0 * std::log10(a / b); }

// The voice in one or two channels; the second as a second microphone takes it (0.25 ms later,
// 1 dB quieter).
std::vector<std::vector<float>> voiceChannels(const std::vector<float>& voice, int rate, int channels) {
  std::vector<std::vector<float>> x = {voice};
  if (channels == 2) {
    std::vector<float> second(voice.size(), 0.0f);
    const size_t delay = size_t(rate / 4000);
    for (size_t i = delay; i < second.size(); ++i) second[i] = voice[i - delay] * 0.891f;
    x.push_back(second);
  }
  return x;
}

}  // namespace

// Every engine keeps the level of a voice it transposes: within 0.5 dB up to an octave either
// way, within 1 dB up to two octaves, mono and stereo, engine 0 also with the formant correction
// on, at 44.1 to 96 kHz. The voice is a C4 with a light vibrato (20 cents), 1.5 s; in stereo its
// second channel is the voice as a second microphone takes it (0.25 ms later, 1 dB quieter).
// Engine 0 used to resample each frame's spectrum at its own height, which made the voice louder
// the higher it went (at 48 kHz an octave down -5.2 dB, up +3.9 dB; two octaves -11.0 and +7.1
// dB); engines 1 and 2 (the parameter's 0.5 and 1) kept it within 0.1 dB.
class ShiftLevel : public testing::TestWithParam<int> {};

TEST_P(ShiftLevel, EveryEngineKeepsTheLevelOfATransposedVoice) {
  const int rate = GetParam();
  zbtest::SungVoiceOptions options;
  options.vibratoCents = 20.0;
  const zbtest::VoiceSignal voice = zbtest::sungVoice(rate, 261.63, rate * 3 / 2, options);
  for (const LevelSetting& s : kLevelSettings) {
    const std::vector<std::vector<float>> x = voiceChannels(voice.samples, rate, s.channels);
    for (int engine = 0; engine < (s.formant ? 1 : 3); ++engine) {
      // The unshifted voice, with no note held and with the sung note held.
      const std::vector<std::vector<float>> free = renderShifted(x, rate, s, engine, kNoNote, 0.0);
      const std::vector<std::vector<float>> held = renderShifted(x, rate, s, engine, 60, 0.0);
      for (const LevelShift& shift : kLevelShifts) {
        SCOPED_TRACE(testing::Message() << s.channels << " channel(s), formant " << (s.formant ? "on" : "off")
                                        << ", engine " << engine << ", " << shift.semitones << " semitones");
        const std::vector<std::vector<float>> y = renderShifted(x, rate, s, engine, shift.heldNote, shift.pitchShift);
        const std::vector<std::vector<float>>& reference = shift.heldNote >= 0 ? held : free;
        const double tolerance = std::abs(shift.semitones) <= 12 ? 0.5 : 1.0;
        for (int c = 0; c < s.channels; ++c) {
          const double db =
              20.0 * std::log10(heldPartRms(y[size_t(c)], rate) / heldPartRms(reference[size_t(c)], rate));
          EXPECT_NEAR(db, 0.0, tolerance) << "channel " << c;
        }
      }
    }
  }
}

// Sung vowels keep their level on engine 0 as on the other engines: all five, E3 to E4, with no
// vibrato up to 60 cents, mono and stereo, shifted by "Pitch Shift" (a held note with it beyond an
// octave). A partial below about 1 kHz lost 0.4 to 1.5 dB, its lobe's outer bins beating against
// the peak: at 48 kHz an E3 "u" came out -1.5 dB at -1 semitone and -2.3 dB at +24, an E4 "i"
// -0.9 dB at -5 and -1.3 dB at -1, an E4 "e" -0.6 dB at +5 (engines 1 and 2 within 0.2 dB).
// A C4 "a" with 60 cents of vibrato lost 0.7 dB an octave and two octaves up at 48 kHz, 0.6 at
// 96 kHz: where its widened lobes dipped, the time centroid read an onset and the dip handed its
// input phase on to the peak (at 40 cents -0.13 dB, at 20 none; engine 2 within 0.05 dB).
struct SungVowel {
  zbtest::Vowel vowel;
  double hz;
  double vibratoCents;
  int channels;
};

// Under the sanitizers (six times slower) three of them.
#if defined(ZB_ASAN)
constexpr SungVowel kSungVowels[] = {
    {zbtest::Vowel::U, 164.81, 0.0, 1}, {zbtest::Vowel::O, 220.0, 60.0, 1}, {zbtest::Vowel::E, 329.63, 0.0, 2}};
#else
constexpr SungVowel kSungVowels[] = {
    {zbtest::Vowel::U, 164.81, 0.0, 1},  {zbtest::Vowel::I, 164.81, 60.0, 2}, {zbtest::Vowel::E, 220.0, 20.0, 1},
    {zbtest::Vowel::O, 220.0, 60.0, 1},  {zbtest::Vowel::A, 261.63, 60.0, 1}, {zbtest::Vowel::I, 329.63, 20.0, 1},
    {zbtest::Vowel::E, 329.63, 0.0, 2},  {zbtest::Vowel::U, 329.63, 40.0, 1},
};
#endif

TEST_P(ShiftLevel, EngineZeroKeepsTheLevelOfSungVowels) {
  const int rate = GetParam();
#if defined(ZB_ASAN)
  // Under the sanitizers one rate walks the same code as three.
  if (rate != 48000) GTEST_SKIP() << "the level at this rate is measured by the optimised build";
#endif
  for (const SungVowel& v : kSungVowels) {
    zbtest::SungVoiceOptions options;
    options.vowel = v.vowel;
    options.vibratoCents = v.vibratoCents;
    const zbtest::VoiceSignal voice = zbtest::sungVoice(rate, v.hz, rate * 3 / 2, options);
    const std::vector<std::vector<float>> x = voiceChannels(voice.samples, rate, v.channels);
    const LevelSetting s{v.channels, false};
    const int sung = int(std::lround(69.0 + 12.0 * std::log2(v.hz / 440.0)));
    const std::vector<std::vector<float>> free = renderShifted(x, rate, s, 0, kNoNote, 0.0);
    const std::vector<std::vector<float>> held = renderShifted(x, rate, s, 0, sung, 0.0);
    for (int semitones : {-24, -12, -5, -1, 5, 12, 24}) {
      SCOPED_TRACE(testing::Message() << "vowel " << int(v.vowel) << ", " << v.hz << " Hz, vibrato " << v.vibratoCents
                                      << " cents, " << v.channels << " channel(s), " << semitones << " semitones");
      const bool far = std::abs(semitones) > 12;
      const double pitchShift = far ? (semitones > 0 ? 12.0 : -12.0) : double(semitones);
      const int note = far ? sung + semitones - int(pitchShift) : kNoNote;
      const std::vector<std::vector<float>> y = renderShifted(x, rate, s, 0, note, pitchShift);
      for (int c = 0; c < v.channels; ++c) {
        const std::vector<float>& reference = (far ? held : free)[size_t(c)];
        EXPECT_NEAR(db(heldPartRms(y[size_t(c)], rate), heldPartRms(reference, rate)), 0.0, far ? 1.0 : 0.5)
            << "channel " << c;
      }
    }
  }
}

// Whatever note is held, with "Pitch Shift" at -12 or +12, engine 0 never makes a sung A4 louder
// than it is unshifted (by more than 1 dB, also over its loudest 50 ms) nor takes it over full
// scale; within two octaves it keeps its level. Every ninth note and the top one. The level
// compensation used to keep rising beyond two octaves (6 dB an octave down): at 48 kHz an "o" at
// -63 semitones came out +7.5 dB (its loudest 50 ms +10.0 dB), at 44.1 kHz an "a" at +51 +3.2 dB
// with peaks twice full scale. Note 0 holds nothing (the retuner reads 0 as no note).
#if defined(ZB_ASAN)
constexpr int kNoteStep = 18;  // under the sanitizers: 0, 18 .. 126, 127
#else
constexpr int kNoteStep = 9;
#endif

TEST_P(ShiftLevel, NoHeldNoteMakesEngineZeroLouder) {
  const int rate = GetParam();
#if defined(ZB_ASAN)
  // Under the sanitizers one rate walks the same code as three.
  if (rate != 48000) GTEST_SKIP() << "the level at this rate is measured by the optimised build";
#endif
  zbtest::SungVoiceOptions options;
  options.vowel = rate == 48000 ? zbtest::Vowel::O : zbtest::Vowel::A;
  const zbtest::VoiceSignal voice = zbtest::sungVoice(rate, 440.0, rate * 3 / 2, options);
  const std::vector<std::vector<float>> x = {voice.samples};
  const LevelSetting s{1, false};
  const std::vector<float> reference = renderShifted(x, rate, s, 0, 69, 0.0)[0];
  const double level = heldPartRms(reference, rate), loudest = loudestHeldRms(reference, rate);
  for (double pitchShift : {-12.0, 12.0}) {
    for (int note = 0; note <= 127; note = note == 126 ? 127 : note + kNoteStep) {
      const int semitones = note - 69 + int(pitchShift);
      SCOPED_TRACE(testing::Message() << "note " << note << ", \"Pitch Shift\" " << pitchShift << ": " << semitones
                                      << " semitones");
      const std::vector<float> y = renderShifted(x, rate, s, 0, note, pitchShift)[0];
      const double shifted = db(heldPartRms(y, rate), level);
      if (note > 0 && std::abs(semitones) <= 24) {
        EXPECT_NEAR(shifted, 0.0, std::abs(semitones) <= 12 ? 0.5 : 1.0);
      } else {
        EXPECT_LT(shifted, 1.0);
      }
      EXPECT_LT(db(loudestHeldRms(y, rate), loudest), 1.0);
      EXPECT_LE(zbtest::peakOf(y), 1.0f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, ShiftLevel, testing::Values(44100, 48000, 96000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });
