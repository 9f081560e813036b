/*
 * Renders synthetic sung phrases through the plug-in client and measures what comes out. `render`
 * builds a client, loads a preset and sets the engine, and may enable MIDI input. It then feeds
 * the voice, padded by the reported latency, as one channel or as two with a delayed and quieter
 * copy in the second. It runs the client and crops the latency off the last output channel. The
 * readers compare the output, or the engine's pitch detector alone, against what the phrase holds:
 * its notes, rests and per-sample f0. They report in-tune shares, shifts across rests, settle
 * times and octave or subharmonic content. Test phrases come from `singPhrase` through `phraseOf`
 * and `octavePhrase`, and small helpers parse seed lists and take percentiles.
 */
#include "voice_support.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

#include "chain_support.h"
#include "support/signals.h"
#include "vokrin/engine/main.h"
#include "vokrin/engine/roughpitch.h"
#include "zorbel/core/alloc.h"
#include "zorbel/fft/fft.h"

namespace voicetest {

// Engine index times a half: 0 gives 0.0, 1 gives 0.5 and 2 gives 1.0.
double engineNormalized(int engine) { return 0.5 * engine; }

namespace {

// correctVoice, with "MIDI In Enabled" and the notes of `events` played where there are any.
std::vector<float> render(const std::vector<float>& voice, int rate, int engine, int channels, int block,
                          const std::vector<MidiEvent>& events, int preset = kHardTune) {
  // The client is released with destroyObject only after `run` has returned its output.
  vokrin::VokrinClient* client = zorbel::createObject<vokrin::VokrinClient>();
  chaintest::loadPreset(*client, preset);
  chaintest::setPlain(*client, vokrin::kPitchEngine, engine);
  // MIDI In is switched on only when there are events to play, so `correctVoice`, which passes
  // none, leaves it as the preset has it.
  if (!events.empty()) chaintest::setPlain(*client, vokrin::kMidiInEnabled, 1);
  // The client is reset before its latency is asked for and before anything is run.
  client->reset(rate, block, channels, channels);
  // Latency is clamped at zero, and the input is padded by that many silent samples so the end of
  // the voice still comes out. For a 1000-sample voice and a latency of 256, length is 1256 and
  // samples 256..1255 are returned.
  const size_t latency = size_t(std::max(0, client->latencySamples(rate)));
  const size_t length = voice.size() + latency;
  std::vector<std::vector<float>> in(size_t(channels), std::vector<float>(length, 0.0f));
  std::copy(voice.begin(), voice.end(), in[0].begin());
  if (channels > 1) {
    // The second channel is the voice 0.25 ms later at -1 dB (about 0.891). At 48000 Hz the delay
    // is lround(12) = 12 samples. `detectedPitch` rebuilds the same mix.
    const size_t delay = size_t(std::lround(0.00025 * rate));
    const float gain = float(std::pow(10.0, -1.0 / 20.0));
    // The delayed copy stops at the padded length, so its last `delay` samples may fall off.
    for (size_t i = 0; i < voice.size() && i + delay < length; ++i) in[1][i + delay] = gain * voice[i];
  }
  for (const MidiEvent& e : events) {
    // Note-ons are sent with status 0x90 and velocity 100, note-offs with 0x80 and velocity 0,
    // each at its sample frame.
    client->enqueueMIDIFromHost(
        {int32_t(e.frame), uint8_t(e.on ? 0x90 : 0x80), uint8_t(e.note), uint8_t(e.on ? 100 : 0)});
  }
  const std::vector<std::vector<float>> out = chaintest::run(*client, in, block);
  zorbel::destroyObject(client);
  // Only the last output channel is returned, with the latency skipped and cut back to the voice's
  // length.
  const std::vector<float>& last = out.back();
  return std::vector<float>(last.begin() + long(latency), last.begin() + long(latency + voice.size()));
}

}  // namespace

std::vector<float> correctVoice(const std::vector<float>& voice, int rate, int engine, int channels, int block) {
  // Plays no MIDI and uses the default kHardTune preset.
  return render(voice, rate, engine, channels, block, {});
}

std::vector<RestReading> readRests(const zbtest::Phrase& phrase, const std::vector<float>& output, int rate) {
  // Power spectra of Hann frames of about 43 ms, a quarter frame apart, summed over the rest; the
  // output's against the input's on a grid of 1/8 semitone: the shift that best lines up their
  // levels in dB (each less its mean, so that the level does not count). A noise band's edges
  // decide it; a slope of so many dB per octave matches at every shift. (The spectral centroid, a
  // simpler measure, moved by up to 0.4 semitones more than the ratio did with the phase-gradient
  // shifter, which shapes a noise's top octave a little differently from one moment to the next.)
  int size = 1;
  while (size < int(0.04 * rate)) size *= 2;
  // size is the smallest power of two at or above 40 ms. At 48000 Hz, 1920 samples round up to
  // 2048.
  zorbel::RFFT<float> fft;
  fft.initialize(size);
  std::vector<float> window(static_cast<size_t>(size)), frame(static_cast<size_t>(size));
  // Hann window sampled at half-sample offsets, so both ends are small but not zero.
  for (int i = 0; i < size; ++i) window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / size));
  std::vector<std::complex<float>> bins(size_t(size / 2 + 1));
  constexpr double kStep = 1.0 / 8.0;  // semitones
  const double lowest = 150.0, highest = 0.45 * rate;
  // Grid points from 150 Hz to 0.45 of the rate, eight to a semitone. At 48000 Hz the top is 21600
  // Hz, a ratio of 144: 12·log2(144)/0.125 ≈ 688.3, giving 688 points.
  const int points = int(12.0 * std::log2(highest / lowest) / kStep);
  auto hzAt = [&](double g) { return lowest * std::exp2(g * kStep / 12.0); };
  // dB on the grid of x's power over [from, to); empty when no frame fits or nothing sounds.
  auto levels = [&](const std::vector<float>& x, size_t from, size_t to) {
    std::vector<double> power(size_t(size / 2 + 1), 0.0);
    int frames = 0;
    // Frames hop a quarter of a frame and must fit both inside [from, to) and inside x.
    for (size_t at = from; at + size_t(size) <= to && at + size_t(size) <= x.size(); at += size_t(size / 4)) {
      for (int i = 0; i < size; ++i) frame[size_t(i)] = x[at + size_t(i)] * window[size_t(i)];
      fft.forwardTransform(frame.data(), bins.data());
      for (int k = 0; k <= size / 2; ++k) power[size_t(k)] += std::norm(bins[size_t(k)]);
      ++frames;
    }
    std::vector<double> db;
    double total = 0.0;
    for (double p : power) total += p;
    // A span too short for one frame, or one with no power, gives an empty result, and the caller
    // then leaves the rest unmeasured.
    if (frames == 0 || !(total > 1e-12)) return db;
    db.resize(size_t(points));
    for (int g = 0; g < points; ++g) {
      // Each grid frequency falls at a fractional bin, and power is interpolated linearly between
      // its two neighbours. At 48000 Hz and size 2048, 150 Hz is bin 6.4: 0.6 of bin 6 plus 0.4 of
      // bin 7. The min keeps k+1 inside the spectrum.
      const double bin = hzAt(g) * size / rate;
      const size_t k = size_t(bin);
      const double f = bin - double(k);
      const double p = power[k] * (1.0 - f) + power[std::min(k + 1, power.size() - 1)] * f;
      // The offset of 1e-20 of the total keeps log10 finite on empty bins and scales with the
      // signal.
      db[size_t(g)] = 10.0 * std::log10(p + 1e-20 * total);
    }
    // Levels 30 dB under the peak count as that: the band and its edges decide, not how the
    // engines and the filters roll off far outside it.
    const double floor = *std::max_element(db.begin(), db.end()) - 30.0;
    for (double& v : db) v = std::max(v, floor);
    return db;
  };
  // The shift (semitones, -24 .. 24) of `out` against `in`.
  auto shiftOf = [&](const std::vector<double>& in, const std::vector<double>& out) {
    // reach is 192 grid steps each way. Shifts left at 1e300 have too little overlap and can never
    // be the minimum unless no shift qualifies.
    const int reach = int(24.0 / kStep);
    std::vector<double> cost(size_t(2 * reach + 1), 1e300);
    // For each shift the cost is the variance of out minus in over the overlapping points, so a
    // constant dB offset between them costs nothing.
    for (int s = -reach; s <= reach; ++s) {
      double sum = 0.0, squares = 0.0;
      int count = 0;
      for (int g = 0; g < points; ++g) {
        const int from = g - s;
        if (from < 0 || from >= points) continue;
        // Output at point g is set against input at g−s, so a positive s means the output sits s
        // eighths of a semitone higher.
        const double d = out[size_t(g)] - in[size_t(from)];
        sum += d;
        squares += d * d;
        ++count;
      }
      // At least two octaves in common.
      if (count >= int(24.0 / kStep)) cost[size_t(s + reach)] = squares / count - (sum / count) * (sum / count);
    }
    const size_t best = size_t(std::min_element(cost.begin(), cost.end()) - cost.begin());
    double at = double(best);
    // Parabolic refinement through the best cost and its two neighbours, used only when both
    // neighbours are real costs and the curve opens upward. For a=2, b=1, c=4 the curvature is 4
    // and the minimum moves by 0.5·(2−4)/4 = −0.25 step.
    if (best > 0 && best + 1 < cost.size() && cost[best - 1] < 1e299 && cost[best + 1] < 1e299) {
      const double a = cost[best - 1], b = cost[best], c = cost[best + 1];
      const double curvature = a - 2.0 * b + c;
      if (curvature > 0.0) at += 0.5 * (a - c) / curvature;
    }
    // Index back to semitones: best = reach + 8 gives +1.0.
    return (at - reach) * kStep;
  };
  std::vector<RestReading> readings;
  for (const zbtest::Rest& rest : phrase.rests) {
    RestReading r;
    r.rest = rest;
    for (const zbtest::PhraseNote& n : phrase.notes) {
      // Each note ending at or before the rest overwrites this, so the last such note in list
      // order sets it, as its correction in semitones.
      if (n.end <= rest.start) r.before = -n.cents / 100.0;
    }
    // The first 60 ms of a rest are skipped unless the rest opens the phrase, leaving out the
    // previous note's tail.
    const size_t from = rest.start + (rest.start > 0 ? size_t(0.06 * rate) : 0);
    // The last 30 ms are dropped unless the rest runs to the end of the phrase, clamped so the
    // subtraction cannot go below zero.
    const size_t to = rest.end < phrase.samples.size() ? rest.end - std::min(rest.end, size_t(0.03 * rate)) : rest.end;
    // Sound to measure: above -80 dB full scale (a vowel's formants still ringing on are not), and
    // through the rest: in four fifths of its 10 ms pieces within 20 dB of the loudest. (A short
    // sound in a silent rest, a consonant's burst before the next note, spreads over the engines'
    // windows into the silence around it, which the spectra cannot tell from a transposition.)
    const size_t piece = size_t(0.01 * rate);
    std::vector<double> energies;
    for (size_t at = from; at + piece <= to; at += piece) {
      double e = 0.0;
      for (size_t i = at; i < at + piece; ++i) e += double(phrase.samples[i]) * phrase.samples[i];
      energies.push_back(e);
    }
    double sum = 0.0, loudest = 0.0;
    for (double e : energies) {
      sum += e;
      loudest = std::max(loudest, e);
    }
    size_t loud = 0;
    // An energy at least 0.01 of the loudest is within 20 dB of it.
    for (double e : energies) loud += e >= 0.01 * loudest ? 1 : 0;
    // Four fifths of the pieces must be loud: 10 pieces need 8.
    const bool through = !energies.empty() && 5 * loud >= 4 * energies.size();
    // The RMS over the measured pieces must exceed 1e-4, about -80 dB full scale.
    if (through && std::sqrt(sum / double(energies.size() * piece)) > 1e-4) {
      const std::vector<double> in = levels(phrase.samples, from, to);
      const std::vector<double> out = levels(output, from, to);
      r.measured = !in.empty() && !out.empty();
      if (r.measured) r.shift = shiftOf(in, out);
    }
    readings.push_back(r);
  }
  return readings;
}

CaseResult measurePhrase(const zbtest::Phrase& phrase, const std::vector<float>& output, int rate) {
  // Notes are read on the corrected output against each note's target; frames and in-tune counts
  // are summed over all notes.
  zbaudio::NoteMeter meter(rate);
  CaseResult r;
  r.rests = readRests(phrase, output, rate);
  for (const zbtest::PhraseNote& note : phrase.notes) {
    NoteResult n{note, zbaudio::readNote(meter, output.data(), output.size(), {note.start, note.end, note.note})};
    r.frames += n.reading.frames;
    r.within += n.reading.within;
    r.notes.push_back(n);
  }
  return r;
}

namespace {

// The engine's pitch detector alone on the plug-in's mono mix: its pitch at every sample.
std::vector<float> detectedPitch(const zbtest::Phrase& phrase, int rate, int engine, int channels, int block) {
  // The plug-in's mono mix: the mean of the first and the last channel.
  std::vector<float> mono(phrase.samples);
  // The mean of the dry voice and the copy `render` puts in the second channel, with the same 0.25
  // ms delay and -1 dB gain.
  if (channels > 1) {
    const size_t delay = size_t(std::lround(0.00025 * rate));
    const float gain = float(std::pow(10.0, -1.0 / 20.0));
    for (size_t i = 0; i < mono.size(); ++i) {
      mono[i] = 0.5f * phrase.samples[i] + 0.5f * (i >= delay ? gain * phrase.samples[i - delay] : 0.0f);
    }
  }
  vokrin::RoughPitch detector;
  // Fed block by block; the last block may be shorter than `block`.
  detector.initialize(float(rate), block);
  std::vector<float> pitch(mono.size()), quality(static_cast<size_t>(block)), unused(static_cast<size_t>(block)),
      latency(static_cast<size_t>(block));
  // Engine 2 uses FixedBandPass detection and every other value uses Tracking.
  const auto kind = engine == 2 ? vokrin::PitchDetectionEngine::FixedBandPass : vokrin::PitchDetectionEngine::Tracking;
  for (size_t done = 0; done < mono.size(); done += size_t(block)) {
    const int n = int(std::min(mono.size() - done, size_t(block)));
    // Pitch is written straight into the per-sample result, while the quality and latency buffers
    // are reused for each block and never read.
    detector.nextBuffer(mono.data() + done, pitch.data() + done, quality.data(), unused.data(), latency.data(), n,
                        kind);
  }
  return pitch;
}

// The readings of one note's held part, its deviations (cents) appended to `deviations`.
DetectorReading readNoteDetected(const zbtest::Phrase& phrase, const zbtest::PhraseNote& note,
                                 const std::vector<float>& pitch, int rate, std::vector<double>& deviations) {
  DetectorReading r;
  // One reading a millisecond (at least one sample apart), each against the mean true f0 of the 10
  // ms before it.
  const size_t step = size_t(std::max(1, rate / 1000)), span = size_t(0.01 * rate);
  // Only the held part is read: from 150 ms after the note starts to 50 ms before it ends.
  const size_t from = note.start + size_t(0.15 * rate), to = note.end - std::min(note.end, size_t(0.05 * rate));
  for (size_t i = from; i < to; i += step) {
    double sum = 0.0;
    for (size_t k = i - span; k < i; ++k) sum += phrase.f0[k];
    // The deviation in cents of the detected pitch from that mean f0 (sum/span); the sign is kept
    // for the median.
    const double signedCents = 1200.0 * std::log2(double(pitch[i]) * double(span) / sum);
    const double cents = std::fabs(signedCents);
    deviations.push_back(signedCents);
    ++r.frames;
    // A reading counts as in tune within 20 cents either way.
    r.within += cents <= 20.0 ? 1 : 0;
    // Octave errors are readings within 100 cents of one or two octaves away, in either direction.
    r.octave += std::fabs(cents - 1200.0) <= 100.0 || std::fabs(cents - 2400.0) <= 100.0 ? 1 : 0;
    // 1902 cents is a 3:1 ratio, an octave and a fifth.
    r.twelfth += std::fabs(cents - 1902.0) <= 100.0 ? 1 : 0;
  }
  return r;
}

// Reorders v in place and returns the upper median for even sizes, or 0 when v is empty.
double median(std::vector<double>& v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
  return v[v.size() / 2];
}

}  // namespace

DetectorReading readDetector(const zbtest::Phrase& phrase, int rate, int engine, int channels, int block) {
  const std::vector<float> pitch = detectedPitch(phrase, rate, engine, channels, block);
  DetectorReading r;
  std::vector<double> deviations;
  // Counts are combined per note through `add`, and the median is taken over the deviations pooled
  // from every note.
  for (const zbtest::PhraseNote& note : phrase.notes) r.add(readNoteDetected(phrase, note, pitch, rate, deviations));
  r.medianCents = median(deviations);
  return r;
}

std::vector<DetectorReading> readDetectorByNote(const zbtest::Phrase& phrase, int rate, int engine, int channels,
                                                int block) {
  const std::vector<float> pitch = detectedPitch(phrase, rate, engine, channels, block);
  std::vector<DetectorReading> readings;
  for (const zbtest::PhraseNote& note : phrase.notes) {
    // Each note gets the median of its own deviations only.
    std::vector<double> deviations;
    readings.push_back(readNoteDetected(phrase, note, pitch, rate, deviations));
    readings.back().medianCents = median(deviations);
  }
  return readings;
}

std::vector<float> correctVoiceToNote(const std::vector<float>& voice, int rate, int engine, int channels, int note) {
  // Block of 256 and a single note-on at frame 0, held for the whole voice.
  return render(voice, rate, engine, channels, 256, {{0, note, true}});
}

std::vector<float> correctVoiceToNotes(const std::vector<float>& voice, int rate, int engine, int channels,
                                       const std::vector<MidiEvent>& events, int preset) {
  return render(voice, rate, engine, channels, 256, events, preset);
}

std::vector<MidiEvent> guideNotes(const zbtest::Phrase& phrase) {
  std::vector<MidiEvent> events;
  for (size_t k = 0; k < phrase.notes.size(); ++k) {
    const zbtest::PhraseNote& n = phrase.notes[k];
    // The first note-on is moved to frame 0 so a target is set from the very start; each note's
    // off comes at its end.
    events.push_back({k == 0 ? 0 : n.start, n.note, true});
    events.push_back({n.end, n.note, false});
  }
  return events;
}

// Pitch is read every 5 ms at the centre of a 50 ms frame. `settled` moves past every frame more
// than 10 cents off, and the time is returned once kSettleHold passes with no miss. It gives up
// 0.3 s after `from`, returning that span.
double stepSettleSeconds(const std::vector<float>& output, size_t from, size_t to, int rate, int note) {
  const double hz = zbaudio::hzOfNote(note);
  const double frame = 0.05;
  zbaudio::NoteMeter meter(rate, frame);
  to = std::min(to, output.size());
  const size_t last = std::min(to, from + size_t(0.3 * rate));
  const size_t step = size_t(0.005 * rate), half = size_t(0.5 * frame * rate), hold = size_t(kSettleHold * rate);
  // settled: where the frames within 10 cents in a row began.
  size_t settled = from;
  // The scan ends when the frames run out or `settled` passes `last`. Either way the full span to
  // `last` is returned.
  for (size_t at = from; at + 2 * half <= to && settled <= last; at += step) {
    if (at >= settled + hold) return double(settled - from) / rate;
    const double p = meter.pitchAt(output.data(), output.size(), at + half);
    // The pitch is compared with the nearest whole multiple of the note, at least the note itself.
    // For 441 Hz against 220 Hz, k=2 gives 440 Hz and +3.9 cents, which counts as within.
    const bool within = p > 0.0 && std::fabs(1200.0 * std::log2(p / (std::max(1.0, std::round(p / hz)) * hz))) <= 10.0;
    if (!within) settled = at + step;
  }
  return double(last - from) / rate;
}

NoteOctave readNoteOctave(const std::vector<float>& output, size_t from, size_t to, int rate, double note) {
  NoteOctave o;
  const double hz = zbaudio::hzOfNote(note);
  zbaudio::NoteMeter meter(rate);
  std::vector<double> deviations;
  int frames = 0;
  // One reading every 10 ms. Unvoiced frames stay false in `within` but still count in the share's
  // denominator.
  for (size_t t = from; t < to; t += size_t(0.01 * rate)) {
    ++frames;
    o.within.push_back(false);
    const double p = meter.pitchAt(output.data(), output.size(), t);
    if (!(p > 0.0)) continue;
    // The nearest multiple lets an output an octave up count as in tune. offShare counts readings
    // at least 600 cents, half an octave, from the note itself.
    const double k = std::max(1.0, std::round(p / hz));
    deviations.push_back(1200.0 * std::log2(p / (k * hz)));
    o.within.back() = std::fabs(deviations.back()) <= 10.0;
    o.share += o.within.back() ? 1.0 : 0.0;
    o.offShare += std::fabs(1200.0 * std::log2(p / hz)) >= 600.0 ? 1.0 : 0.0;
  }
  o.share /= std::max(frames, 1);
  o.offShare /= std::max(frames, 1);
  // 1e3 marks that no frame gave a pitch.
  o.medianCents = 1e3;
  if (!deviations.empty()) {
    std::nth_element(deviations.begin(), deviations.begin() + long(deviations.size() / 2), deviations.end());
    o.medianCents = deviations[deviations.size() / 2];
  }
  // Hann frames of 16 periods of the note, 0.1 s at least, half a frame apart (their main lobe
  // stays inside a sixth of the note's frequency); power in bands that wide.
  const int frame = int(std::max(0.1, 16.0 / hz) * rate);
  int size = 1;
  while (size < 4 * frame) size *= 2;
  zorbel::RFFT<float> fft;
  fft.initialize(size);
  std::vector<float> in(static_cast<size_t>(size));
  std::vector<std::complex<float>> bins(static_cast<size_t>(size / 2 + 1));
  double on = 0.0, odd = 0.0, between = 0.0;
  for (size_t at = from; at + size_t(frame) <= to && at + size_t(frame) <= output.size(); at += size_t(frame / 2)) {
    std::fill(in.begin(), in.end(), 0.0f);
    for (int i = 0; i < frame; ++i)
      in[size_t(i)] = output[at + size_t(i)] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / frame));
    fft.forwardTransform(in.data(), bins.data());
    auto band = [&](double f) {
      double sum = 0.0;
      // A band spans ±hz/12 around f, from bin 1 up, so DC is never counted.
      const int lo = std::max(1, int((f - hz / 12.0) * size / rate)), hi = int((f + hz / 12.0) * size / rate);
      for (int k = lo; k <= hi && k <= size / 2; ++k) sum += std::norm(bins[size_t(k)]);
      return sum;
    };
    double frameOn = 0.0, frameOdd = 0.0, frameBetween = 0.0;
    // Harmonics are taken below 2500 Hz. The between bands sit at half and at thirds of the
    // spacing below each harmonic, where sound at a half or a third of the note would fall.
    for (int k = 1; k * hz < 2500.0; ++k) {
      const double harmonic = band(k * hz);
      frameOn += harmonic;
      frameOdd += k % 2 == 1 ? harmonic : 0.0;
      frameBetween += band((k - 0.5) * hz) + band((k - 2.0 / 3.0) * hz) + band((k - 1.0 / 3.0) * hz);
    }
    on += frameOn;
    odd += frameOdd;
    between += frameBetween;
    // Tracks the lowest per-frame odd share. A frame sounding an octave above the note has energy
    // only at even k, which drives this down.
    o.worstOddDb = std::min(o.worstOddDb, 10.0 * std::log10((frameOdd + 1e-30) / (frameOn + 1e-30)));
  }
  // Between-harmonic and odd power are pooled over all frames before the ratio is taken.
  o.belowDb = 10.0 * std::log10((between + 1e-30) / (on + 1e-30));
  o.oddDb = 10.0 * std::log10((odd + 1e-30) / (on + 1e-30));
  return o;
}

// Of the frames where the input was in tune, the share where the output was too. When the input
// never was, the output's own share is returned.
double shareWhereTheInputIsRead(const NoteOctave& output, const NoteOctave& input) {
  int read = 0, both = 0;
  for (size_t i = 0; i < input.within.size() && i < output.within.size(); ++i) {
    read += input.within[i] ? 1 : 0;
    both += input.within[i] && output.within[i] ? 1 : 0;
  }
  return read > 0 ? double(both) / read : output.share;
}

zbtest::Phrase phraseOf(const Case& c) { return zbtest::singPhrase(c.kind->options(c.rate, c.seed)); }

zbtest::Draw reportDraw(uint64_t seed) { return zbtest::Draw(seed, 0x2545f4914f6cdd1dull); }

namespace {

// `other` added to `x`, `delay` samples later, at `gain`.
void mixIn(std::vector<float>& x, const std::vector<float>& other, size_t delay, double gain) {
  // Adds only where both overlap; x is never lengthened.
  for (size_t i = delay; i < x.size() && i - delay < other.size(); ++i) x[i] += float(gain * other[i - delay]);
}

}  // namespace

zbtest::Phrase octavePhrase(int kind, int rate, uint32_t seed) {
  // Seed and kind are mixed so each kind draws differently for the same seed.
  zbtest::Draw d = reportDraw(uint64_t(seed) * 131u + uint64_t(kind) * 7u + 3u);
  zbtest::PhraseOptions o;
  o.sampleRate = rate;
  o.seed = seed * 10u + uint32_t(kind);
  o.jitter = 0.005;
  o.notes = 6;
  o.lowestNote = 45;
  o.highestNote = 81;
  o.minCents = 0.0;
  o.maxCents = 45.0;
  o.minSeconds = 0.6;
  o.maxSeconds = 1.2;
  o.minRest = 0.1;
  o.maxRest = 0.3;
  // Kind 1 adds heavier jitter and shimmer, 2 breath, 3 reverb; 4 and 5 mix in a second voice
  // below; any other kind stays plain.
  switch (kind) {
    case 1:
      o.jitter = d.between(0.02, 0.03);
      o.minShimmer = 0.15;
      o.maxShimmer = 0.2;
      break;
    case 2:
      o.breathDb = d.between(5.0, 10.0);
      break;
    case 3:
      o.reverbSeconds = d.between(1.5, 3.0);
      o.reverbDb = d.between(0.0, 6.0);
      break;
    default:
      break;
  }
  zbtest::Phrase p = zbtest::singPhrase(o);
  if (kind == 4) {
    zbtest::PhraseOptions second = o;
    // Same note seed with a different voice seed, detuned 5 to 15 cents either way, mixed in 10 to
    // 30 ms late and 1 to 4 dB quieter.
    second.voiceSeed = seed * 10u + 7u;
    second.detuneCents = d.between(5.0, 15.0) * (d.integer(0, 1) ? 1.0 : -1.0);
    const std::vector<float> take = zbtest::singPhrase(second).samples;
    mixIn(p.samples, take, size_t(d.between(0.01, 0.03) * rate), std::pow(10.0, -d.between(1.0, 4.0) / 20.0));
  } else if (kind == 5) {
    zbtest::PhraseOptions under = o;
    under.seed = seed * 10u + 9u;
    under.source = zbtest::VoiceSource::Bright;
    under.lowestNote = 40;
    under.highestNote = 64;
    under.minRest = 0.0;
    under.maxRest = 0.1;
    under.minSeconds = 0.5;
    under.maxSeconds = 2.0;
    under.notes = 8;
    const std::vector<float> line = zbtest::singPhrase(under).samples;
    // Sets the low, bright line's RMS 10 to 18 dB under the phrase's; the max keeps a silent line
    // from dividing by zero.
    const double gain = double(zbtest::rmsOf(p.samples)) / std::max(double(zbtest::rmsOf(line)), 1e-30) * std::pow(10.0, -d.between(10.0, 18.0) / 20.0);
    mixIn(p.samples, line, 0, gain);
  }
  return p;
}


CaseResult runCase(const Case& c) {
  const zbtest::Phrase phrase = phraseOf(c);
  return measurePhrase(phrase, correctVoice(phrase.samples, c.rate, c.engine, c.channels), c.rate);
}

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  // Running to s.size() inclusive picks up the last piece, and a missing comma (npos) is clamped
  // to the end. Empty pieces are dropped: "a,,b," gives {a, b}.
  while (from <= s.size()) {
    const size_t comma = std::min(s.find(',', from), s.size());
    if (comma > from) out.push_back(s.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

// "3,5-7" gives 3, 5, 6, 7; a range whose start exceeds its end adds nothing, and text strtoul
// cannot read becomes 0.
std::vector<uint32_t> seedsOf(const std::string& s) {
  std::vector<uint32_t> out;
  for (const std::string& part : split(s)) {
    const size_t dash = part.find('-');
    if (dash == std::string::npos) {
      out.push_back(uint32_t(std::strtoul(part.c_str(), nullptr, 10)));
    } else {
      const uint32_t a = uint32_t(std::strtoul(part.substr(0, dash).c_str(), nullptr, 10));
      const uint32_t b = uint32_t(std::strtoul(part.substr(dash + 1).c_str(), nullptr, 10));
      for (uint32_t k = a; k <= b; ++k) out.push_back(k);
    }
  }
  return out;
}

// Nearest-rank percentile on a sorted copy. For 10 values and p=0.9, rank 9 gives the ninth
// smallest; p=0 gives the minimum and p above 1 the maximum.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t rank = size_t(std::max(1.0, std::ceil(p * double(v.size()))));
  return v[std::min(v.size(), rank) - 1];
}

}  // namespace voicetest
