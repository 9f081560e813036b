// Where a corrected note lands, measured on the output by an estimator of its own (the peak of
// the output's spectrum), never by the plug-in's detector: steady notes from silence at every
// rate and engine, the hold of the "Inertia" against glides and vibrato, dropouts inside a note,
// and a new start after silence. The cases run the factory preset "Hard Tune"; the long holds
// take "Default" (the same hold with a smoothed ratio) by turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "chain_support.h"
#include "support/signals.h"
#include "support/tonemeter.h"
#include "support/voice.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"

using namespace vokrin;
using chaintest::setPlain;

namespace {

constexpr int kDefault = 0;
constexpr int kHardTune = 2;
constexpr double kLead = 0.05;  // s of silence before the voice
constexpr double kFade = 0.02;  // s of the voice's fade-in

double hzOfNote(double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); }

struct CorrectingClient {
  VokrinClient* client = zorbel::createObject<VokrinClient>();
  ~CorrectingClient() { zorbel::destroyObject(client); }
  VokrinClient& operator*() { return *client; }
  VokrinClient* operator->() { return client; }
};

struct Gap {
  double at, seconds;  // relative to the voice's start
};

enum class Timbre {
  Tone,    // the fundamental alone
  Vowel,   // harmonics falling at 1/k, up to 5 kHz, through the formants of an open vowel
  OpenAh,  // the voice generator's open "ah": a weak fundamental under the harmonics near 700 Hz
};

const char* timbreName(Timbre t) { return t == Timbre::Tone ? "tone" : t == Timbre::Vowel ? "vowel" : "open ah"; }

// A voice from silence: its note (fractional MIDI) as a function of the time since it started, of
// one of the timbres above, fading in over 20 ms, with stretches of exact zeros.
std::vector<float> voiceFromSilence(int rate, double seconds, const std::function<double(double)>& note, Timbre timbre,
                                    const std::vector<Gap>& zeros = {}) {
  const size_t frames = size_t((kLead + seconds) * rate);
  std::vector<float> x(frames, 0.0f);
  double phase = 0.0;
  const double top = std::min(5000.0, 0.45 * rate);
  for (size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate - kLead;
    if (t < 0.0) continue;
    const double f0 = hzOfNote(note(t));
    phase += 2.0 * M_PI * f0 / rate;
    double v = 0.0;
    for (int k = 1; k == 1 || (timbre != Timbre::Tone && k * f0 < top); ++k) {
      const double weight = timbre == Timbre::OpenAh ? zbtest::openAhWeight(k * f0, k) : 1.0;
      v += weight * std::sin(k * phase + 0.7 * k * k) / k;
    }
    x[i] = float(v * (t < kFade ? 0.5 - 0.5 * std::cos(M_PI * t / kFade) : 1.0));
  }
  if (timbre == Timbre::Vowel) x = zbtest::applyFormants(x, rate, zbtest::Vowel::A);
  const float peak = zbtest::peakOf(x);
  for (float& v : x) v *= 0.5f / peak;
  for (const Gap& g : zeros) {
    const size_t from = size_t((kLead + g.at) * rate);
    std::fill(x.begin() + long(std::min(from, frames)),
              x.begin() + long(std::min(from + size_t(g.seconds * rate), frames)), 0.0f);
  }
  return x;
}

std::vector<float> voiceFromSilence(int rate, double seconds, const std::function<double(double)>& note, bool vowel,
                                    const std::vector<Gap>& zeros = {}) {
  return voiceFromSilence(rate, seconds, note, vowel ? Timbre::Vowel : Timbre::Tone, zeros);
}

struct Session {
  int preset = kHardTune;
  int rate = 48000;
  int engine = 1;
  int channels = 1;
  int block = 512;
  double lostAt = -1.0;      // s after the voice's start: the host skips the blocks from there...
  double lostSeconds = 0.0;  // ...for this long, as an audio dropout does
};

// The voice through the session's preset (on every channel), as the last channel puts it out.
std::vector<float> correct(const Session& s, const std::vector<float>& voice) {
  CorrectingClient client;
  chaintest::loadPreset(*client, s.preset);
  setPlain(*client, kPitchEngine, s.engine);
  client->reset(s.rate, s.block, s.channels, s.channels);
  std::vector<std::vector<float>> out(size_t(s.channels), std::vector<float>(voice.size(), 0.0f));
  const size_t lostFrom = s.lostAt < 0.0 ? voice.size() : size_t((kLead + s.lostAt) * s.rate);
  const size_t lostTo = lostFrom + size_t(s.lostSeconds * s.rate);
  for (size_t done = 0; done < voice.size(); done += size_t(s.block)) {
    if (done >= lostFrom && done < lostTo) continue;
    const int n = int(std::min(voice.size() - done, size_t(s.block)));
    const float* in[2] = {voice.data() + done, voice.data() + done};
    float* o[2] = {out[0].data() + done, out[size_t(s.channels - 1)].data() + done};
    client->processAudio(in, o, n, {});
  }
  return out[size_t(s.channels - 1)];
}

// The output's note (fractional MIDI) over [from, from + seconds) of the voice's time, looked for
// within 1.7 semitones of `near`.
double noteOf(const std::vector<float>& out, int rate, double from, double seconds, double near) {
  const size_t start = size_t((kLead + from) * rate);
  const int n = int(std::min(size_t(seconds * rate), out.size() - start));
  const double f = zbtest::preciseFrequency(out.data() + start, n, rate, hzOfNote(near - 1.7), hzOfNote(near + 1.7));
  return 12.0 * std::log2(f / 440.0) + 69.0;
}

const char* engineName(int engine) { return engine == 0 ? "Quarn1" : engine == 1 ? "Vokrin3" : "Vokrin2"; }

// ---------------------------------------------------------------------------------------------
// Steady notes from silence, held up to 46 cents off: the output lands on the nearest note.

struct Held {
  int note;
  double cents;
};
// G3 to D5, from a quarter tone to just short of halfway between two notes.
const Held kHeldNotes[] = {{55, -46}, {55, 46},  {57, 39}, {58, -25}, {60, -46}, {61, 15},  {62, 45}, {64, -45},
                           {65, 33},  {67, -41}, {69, 37}, {70, -46}, {72, 25},  {73, -33}, {74, 46}, {74, -46}};

class SteadyNote : public testing::TestWithParam<int> {};

TEST_P(SteadyNote, LandsOnTheNearestNote) {
  const int rate = GetParam();
  const double tolerance = rate >= 22050 ? 1.0 : 2.0;
#if defined(ZB_ASAN)
  // Some ten times slower under the sanitizers: one held note per engine and voice there.
  constexpr int kPerRun = 1;
#else
  constexpr int kPerRun = 4;
#endif
  int next = (rate / 1000) % 16;  // each rate starts elsewhere in the list
  for (int engine = 0; engine < 3; ++engine) {
    for (bool vowel : {false, true}) {
      for (int k = 0; k < kPerRun; ++k) {
        const Held h = kHeldNotes[next++ % 16];
        Session s;
        s.rate = rate;
        s.engine = engine;
        s.channels = 1 + (next & 1);
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << engineName(engine) << ", " << (vowel ? "vowel" : "tone")
                                        << ", note " << h.note << (h.cents > 0 ? " +" : " ") << h.cents << " cents, "
                                        << s.channels << " channel(s)");
        const double sung = h.note + h.cents / 100.0;
        const std::vector<float> out = correct(s, voiceFromSilence(
                                                      rate, 1.0, [&](double) { return sung; }, vowel));
        EXPECT_NEAR(100.0 * (noteOf(out, rate, 0.6, 0.4, sung) - h.note), 0.0, tolerance);
      }
    }
  }
}

// Long notes of the open "ah" of the voice generator (a weak fundamental under the harmonics of
// its first formant), 4 s from silence, read over 1.5 to 3.5 s; the seed sets the phases of the
// harmonics. Those at 22.05 kHz landed 1 to 4 cents sharp when the first formant's ringing lifted
// the band-pass of the pitch detector now and then.
struct LongNote {
  int rate, note;
  double cents;
  uint32_t seed;
};
const LongNote kLongNotes[] = {{22050, 57, 39.0, 13}, {22050, 57, 39.0, 24}};

TEST_P(SteadyNote, OpenVowelHeldLongLandsOnTheNearestNote) {
  const int rate = GetParam();
  for (const LongNote& n : kLongNotes) {
    if (n.rate != rate) continue;
#if defined(ZB_ASAN)
    const int engines[] = {0};
#else
    const int engines[] = {0, 1};
#endif
    for (int engine : engines) {
      Session s;
      s.rate = rate;
      s.engine = engine;
      SCOPED_TRACE(testing::Message() << rate << " Hz, " << engineName(engine) << ", note " << n.note << " +" << n.cents
                                      << " cents, seed " << n.seed);
      zbtest::PhraseOptions o;
      o.sampleRate = rate;
      o.seed = n.seed;
      o.jitter = o.minShimmer = o.maxShimmer = o.driftCents = 0.0;
      o.source = zbtest::VoiceSource::OpenAh;
      o.leadSeconds = kLead;
      o.fadeIn = kFade;
      o.sung = {{n.note, n.cents, 4.0}};
      const std::vector<float> out = correct(s, zbtest::singPhrase(o).samples);
      EXPECT_NEAR(100.0 * (noteOf(out, rate, 1.5, 2.0, n.note) - n.note), 0.0, 1.0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SteadyNote, testing::Values(11025, 16000, 22050, 44100, 48000, 96000, 192000),
                         [](const testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

// ---------------------------------------------------------------------------------------------
// Low sample rates: after inputs that steer the pitch detector's band-pass highest (a tone read
// near the top of its range and then a low one, or a sine at 0.45 of the rate), a tone 40 cents
// above A3 still lands on A3.

TEST(LowRate, ATuneAfterTonesNearNyquistLandsOnTheNearestNote) {
  for (int rate : {3000, 4000, 8000}) {
    std::vector<std::vector<float>> before;
    std::vector<float> highThenLow = zbtest::cosineTone(rate, 1560.0, rate / 2, 0.3f);
    const std::vector<float> low = zbtest::harmonicTone(rate, 55.0, rate / 2);
    highThenLow.insert(highThenLow.end(), low.begin(), low.end());
    before.push_back(highThenLow);
    before.push_back(zbtest::cosineTone(rate, 0.45 * rate, rate / 2, 0.3f));
    for (size_t k = 0; k < before.size(); ++k) {
      for (int engine = 0; engine < 3; ++engine) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << engineName(engine) << ", "
                                        << (k == 0 ? "1560 Hz then 55 Hz" : "a sine at 0.45 of the rate"));
        Session s;
        s.rate = rate;
        s.engine = engine;
        std::vector<float> input = before[k];
        const double lead = double(input.size()) / rate;
        const std::vector<float> tone = voiceFromSilence(
            rate, 2.0, [](double) { return 57.4; }, false);
        input.insert(input.end(), tone.begin(), tone.end());
        const std::vector<float> out = correct(s, input);
        EXPECT_NEAR(100.0 * (noteOf(out, rate, lead + 1.2, 0.7, 57.0) - 57.0), 0.0, 5.0);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The hold: a voice that was on a note keeps it while it glides or swings away, through a short
// dropout, and lets it go after a breath. The long holds last 5.5 s, far beyond the time the hold
// takes to reach its full strength, and their vibrato starts with the voice: a hold that builds
// at a vibrato's peak, or drifts over seconds, shows there.

struct Behaviour {
  const char* name;
  std::function<double(double)> note;  // relative to the written note
  std::vector<Gap> zeros;
  double lostAt, lostSeconds;
  double expected;        // the note the output keeps, relative to the written one
  double checkFrom;       // s: the output is checked from here on...
  std::vector<Gap> skip;  // ...except over these stretches
  double seconds = 1.8;   // the voice's length
};

// On the note for `on` s, then 0.3 s up to 60 cents above it, where it stays: "Hard Tune"'s
// Inertia holds the note against the nearer one above.
double glideUp(double on, double t) { return t < on ? 0.0 : 0.6 * std::min(1.0, (t - on) / 0.3); }
double heldGlide(double t) { return glideUp(0.3, t); }
double longGlide(double t) { return glideUp(0.6, t); }
// On the note (or 25 cents above) for `on` s, then a 5.5 Hz vibrato of 35 cents either way.
double vibrato(double centre, double on, double t) {
  return centre + (t < on ? 0.0 : 0.35 * std::sin(2.0 * M_PI * 5.5 * (t - on)));
}

constexpr double kLong = 5.5;

const std::vector<Behaviour>& behaviours() {
  static const std::vector<Behaviour> cases = {
      {"a glide 60 cents up keeps the note", heldGlide, {}, -1, 0, 0.0, 0.15, {}},
      {"a vibrato around the note keeps it", [](double t) { return vibrato(0.0, 0.3, t); }, {}, -1, 0, 0.0, 0.15, {}},
      {"a vibrato around the note + 25 cents keeps it",
       [](double t) { return vibrato(0.25, 0.3, t); },
       {},
       -1,
       0,
       0.0,
       0.15,
       {}},
      {"10 ms of zeros in a note 45 cents up",
       [](double) { return 0.45; },
       {{1.0, 0.01}},
       -1,
       0,
       0.0,
       0.15,
       {{0.95, 0.35}}},
      {"10 ms of zeros in the held glide", heldGlide, {{1.0, 0.01}}, -1, 0, 0.0, 0.15, {{0.95, 0.35}}},
      {"20 ms of zeros in the held glide", heldGlide, {{1.0, 0.02}}, -1, 0, 0.0, 0.15, {{0.95, 0.35}}},
      {"a lost block in the held glide", heldGlide, {}, 1.0, 0.01, 0.0, 0.15, {{0.9, 0.45}}},
      {"after 150 ms of silence the voice starts anew", heldGlide, {{1.0, 0.15}}, -1, 0, 1.0, 1.45, {}},
      {"a glide 60 cents up held for 5 s keeps the note", longGlide, {}, -1, 0, 0.0, 0.15, {}, kLong},
      {"10 ms of zeros 2.1 s into a long held glide",
       longGlide,
       {{3.0, 0.01}},
       -1,
       0,
       0.0,
       0.15,
       {{2.95, 0.35}},
       kLong},
      {"20 ms of zeros 2.1 s into a long held glide",
       longGlide,
       {{3.0, 0.02}},
       -1,
       0,
       0.0,
       0.15,
       {{2.95, 0.35}},
       kLong},
      {"a vibrato around the note from the first moment keeps it",
       [](double t) { return vibrato(0.0, 0.0, t); },
       {},
       -1,
       0,
       0.0,
       0.15,
       {},
       kLong},
      {"a vibrato around the note + 25 cents from the first moment keeps it",
       [](double t) { return vibrato(0.25, 0.0, t); },
       {},
       -1,
       0,
       0.0,
       0.15,
       {},
       kLong},
  };
  return cases;
}

class Hold : public testing::TestWithParam<int> {};

TEST_P(Hold, FollowsTheVoice) {
  const int engine = GetParam();
  const double window = 0.03;
#if defined(ZB_ASAN)
  const Timbre kinds[] = {Timbre::Tone};
#else
  const Timbre kinds[] = {Timbre::Tone, Timbre::Vowel, Timbre::OpenAh};
#endif
  // The short holds run at 44.1 kHz with "Hard Tune", on both notes. The long ones take one note
  // each, and the rates, channel counts and presets by turns (each engine starts elsewhere).
  const int kRates[] = {44100, 48000, 96000};
  int run = 0, turn = engine;
  for (size_t k = 0; k < behaviours().size(); ++k) {
    const Behaviour& b = behaviours()[k];
    const bool isLong = b.seconds >= kLong;
#if defined(ZB_ASAN)
    // Some ten times slower under the sanitizers: each engine takes every other long hold there.
    if (isLong && (k + size_t(engine)) % 2 != 0) continue;
#endif
    for (Timbre timbre : kinds) {
      // The open "ah", whose first formant once rang the detector over to the next note in a held
      // glide at 48 kHz, on the long holds.
      if (timbre == Timbre::OpenAh && !isLong) continue;
      const int longNote = turn % 2 ? 69 : 57;
      for (int written : {57, 69}) {
        if (isLong && written != longNote) continue;
        Session s;
        s.engine = engine;
        s.lostAt = b.lostAt;
        s.lostSeconds = b.lostSeconds;
        if (isLong) {
          s.rate = kRates[turn % 3];
          s.preset = (turn / 3) % 2 ? kDefault : kHardTune;
          s.channels = 1 + (turn / 2) % 2;
          ++turn;
        } else {
          s.rate = 44100;
          s.channels = 1 + (run++ & 1);
        }
        SCOPED_TRACE(testing::Message() << engineName(engine) << ", " << b.name << ", note " << written << ", "
                                        << timbreName(timbre) << ", " << s.rate << " Hz, " << s.channels
                                        << " channel(s), " << (s.preset == kDefault ? "Default" : "Hard Tune"));
        const int rate = s.rate;
        const std::vector<float> out =
            correct(s, voiceFromSilence(
                           rate, b.seconds, [&](double t) { return written + b.note(t); }, timbre, b.zeros));
        const double expected = written + b.expected;
        int off = 0, checked = 0;
        double worst = 0.0, worstAt = 0.0, firstOffAt = -1.0;
        for (double t = b.checkFrom; t + window <= b.seconds; t += 0.01) {
          bool skipped = false;
          for (const Gap& g : b.skip) skipped |= t + window > g.at && t < g.at + g.seconds;
          if (skipped) continue;
          const double cents = 100.0 * (noteOf(out, rate, t, window, expected) - expected);
          ++checked;
          if (std::fabs(cents) > 30.0) {
            if (off++ == 0) firstOffAt = t;
          }
          if (std::fabs(cents) > std::fabs(worst)) {
            worst = cents;
            worstAt = t;
          }
        }
        EXPECT_GT(checked, 25);
        EXPECT_EQ(off, 0) << "of " << checked << " windows, the first off at " << firstOffAt << " s; worst " << worst
                          << " cents at " << worstAt << " s";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, Hold, testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int>& info) { return std::string(engineName(info.param)); });

}  // namespace
