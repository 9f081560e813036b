// The yardstick of the voice correction tests: the note meter reads steady tones to a fraction of
// a cent across the voice's range (a weak fundamental too), a jittered voice's mean pitch, a note
// the output missed, and the lag of a processed signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "notemeter.h"
#include "support/signals.h"
#include "support/voice.h"

namespace {

TEST(NoteMeter, ReadsSteadyTonesToHalfACent) {
  const double kHz[] = {80.0, 82.41, 98.0, 130.8, 196.0, 261.6, 349.2, 440.0, 587.3, 740.0, 900.0};
  for (int rate : {44100, 48000}) {
    zbaudio::NoteMeter meter(rate);
    for (double hz : kHz) {
      const int frames = rate / 2;
      const std::vector<float> tones[3] = {zbtest::cosineTone(rate, hz, frames, 0.5f),
                                           zbtest::harmonicTone(rate, hz, frames),
                                           zbtest::sourceFilterVowel(rate, hz, frames).samples};
      for (int timbre = 0; timbre < 3; ++timbre) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << hz << " Hz, "
                                        << (timbre == 0   ? "sine"
                                            : timbre == 1 ? "harmonic tone"
                                                          : "vowel a"));
        for (size_t centre = size_t(rate / 10); centre < size_t(frames - rate / 10); centre += size_t(rate / 20)) {
          const double read = meter.pitchAt(tones[timbre].data(), tones[timbre].size(), centre);
          ASSERT_GT(read, 0.0);
          EXPECT_NEAR(1200.0 * std::log2(read / hz), 0.0, 0.5) << "at sample " << centre;
        }
      }
    }
  }
}

TEST(NoteMeter, ReadsTheMeanPitchOfAJitteredVoice) {
  struct Voice {
    int note;
    double cents, jitter;
    int vowel;
  };
  // A's fundamental is weak beside its first formant's harmonics, on an E2 most of all.
  const Voice kVoices[] = {{40, 20.0, 0.0075, int(zbtest::Vowel::A)},
                           {45, -30.0, 0.01, int(zbtest::Vowel::O)},
                           {57, 35.0, 0.01, int(zbtest::Vowel::E)},
                           {69, -25.0, 0.0075, int(zbtest::Vowel::I)},
                           {79, 40.0, 0.01, int(zbtest::Vowel::U)}};
  for (int rate : {44100, 48000}) {
    zbaudio::NoteMeter meter(rate);
    for (const Voice& v : kVoices) {
      SCOPED_TRACE(testing::Message() << rate << " Hz, note " << v.note << " " << v.cents << " cents, jitter "
                                      << 100 * v.jitter << " %");
      zbtest::PhraseOptions o;
      o.sampleRate = rate;
      o.seed = uint32_t(v.note);
      o.jitter = v.jitter;
      o.minShimmer = o.maxShimmer = 0.08;
      o.driftCents = 0.0;
      o.vowel = v.vowel;
      o.sung = {{v.note, v.cents, 3.0}};
      const zbtest::Phrase p = zbtest::singPhrase(o);
      const zbtest::PhraseNote& n = p.notes[0];
      const zbaudio::NoteReading r =
          zbaudio::readNote(meter, p.samples.data(), p.samples.size(), {n.start, n.end, n.note});
      EXPECT_GT(r.frames, 250);
      EXPECT_TRUE(r.voiced);
      // The periods drawn make a note's pitch stray from the sung one (a frame's by a few cents, the
      // note's by up to a cent or so): each frame is held to the mean pitch actually sung within it.
      const size_t from = n.start + size_t(0.15 * rate), to = n.end - size_t(0.05 * rate);
      const size_t half = size_t(0.045 * rate);
      std::vector<double> errors;
      double read = 0.0, sung = 0.0;
      for (size_t t = from; t <= to; t += size_t(rate / 100)) {
        double sum = 0.0;
        for (size_t i = t - half; i < t + half; ++i) sum += p.f0[i];
        const double truth = zbaudio::centsFrom(sum / double(2 * half), n.note);
        const double reading = zbaudio::centsFrom(meter.pitchAt(p.samples.data(), p.samples.size(), t), n.note);
        errors.push_back(reading - truth);
        read += reading;
        sung += truth;
      }
      std::sort(errors.begin(), errors.end());
      EXPECT_NEAR(errors[errors.size() / 2], 0.0, 0.5);
      EXPECT_NEAR((read - sung) / double(errors.size()), 0.0, 0.5);
      EXPECT_NEAR(r.medianCents, v.cents, 2.0);
      EXPECT_LT(r.share, 0.1);  // sung 20 cents and more off
    }
  }
}

TEST(NoteMeter, JudgesANoteOnTheNote) {
  // A tone on its note counts every held frame, settles at once, and a tone 80 cents off none.
  const int rate = 48000;
  zbaudio::NoteMeter meter(rate);
  const std::vector<float> on = zbtest::harmonicTone(rate, zbaudio::hzOfNote(64.0), rate);
  const zbaudio::NoteReading good = zbaudio::readNote(meter, on.data(), on.size(), {0, on.size(), 64});
  EXPECT_EQ(good.within, good.frames);
  EXPECT_EQ(good.frames, 81);  // 150 to 950 ms every 10 ms
  EXPECT_NEAR(good.medianCents, 0.0, 0.1);
  EXPECT_LE(good.settleSeconds, 0.05);
  const std::vector<float> off = zbtest::harmonicTone(rate, zbaudio::hzOfNote(64.8), rate);
  const zbaudio::NoteReading bad = zbaudio::readNote(meter, off.data(), off.size(), {0, off.size(), 64});
  EXPECT_EQ(bad.within, 0);
  EXPECT_NEAR(bad.medianCents, 80.0, 0.2);
  EXPECT_DOUBLE_EQ(bad.settleSeconds, 1.0);
  EXPECT_FALSE(good.flipped);
  EXPECT_FALSE(bad.flipped);  // never on the note: a wrong note, not a flip

  // A flip: on the note, then on the next one for 200 ms, then back. The same move the other
  // way round (the next note first, then the note) only settles late.
  auto joined = [&](double firstNote, double secondNote, double thirdNote) {
    std::vector<float> x;
    for (double note : {firstNote, secondNote, thirdNote}) {
      const std::vector<float> part = zbtest::harmonicTone(rate, zbaudio::hzOfNote(note), rate / 5);
      x.insert(x.end(), part.begin(), part.end());
    }
    return zbaudio::readNote(meter, x.data(), x.size(), {0, x.size(), 64});
  };
  EXPECT_TRUE(joined(64.0, 65.0, 64.0).flipped);
  EXPECT_FALSE(joined(65.0, 64.0, 64.0).flipped);
}

TEST(NoteMeter, FindsTheLagOfAProcessedSignal) {
  zbtest::PhraseOptions o;
  o.sampleRate = 44100;
  o.notes = 3;
  const zbtest::Phrase p = zbtest::singPhrase(o);
  for (size_t lag : {0, 1074, 2148, 5000}) {
    std::vector<float> late(p.samples.size() + lag, 0.0f);
    for (size_t i = 0; i < p.samples.size(); ++i) late[i + lag] = 0.7f * p.samples[i];
    const size_t found = zbaudio::estimateDelay(p.samples, late, o.sampleRate);
    EXPECT_NEAR(double(found), double(lag), 0.0015 * o.sampleRate) << lag;
  }
}

}  // namespace
