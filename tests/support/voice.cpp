#include "support/voice.h"

#include "support/draw.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zbtest {

namespace {

constexpr double kPi = std::numbers::pi;

// RBJ biquad, direct form I in doubles.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  static Biquad pass(double rate, double hz, bool high) {
    const double w = 2.0 * kPi * std::min(hz, 0.45 * rate) / rate;
    const double alpha = std::sin(w) / (2.0 * std::numbers::sqrt2 * 0.5);  // Q = 1/sqrt(2)
    const double c = std::cos(w);
    Biquad q;
    const double a0 = 1.0 + alpha;
    q.b0 = (high ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
    q.b1 = (high ? -(1.0 + c) : (1.0 - c)) / a0;
    q.b2 = q.b0;
    q.a1 = -2.0 * c / a0;
    q.a2 = (1.0 - alpha) / a0;
    return q;
  }
  double operator()(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// White noise through a fourth-order band from lo to hi Hz.
std::vector<double> bandNoise(double rate, size_t frames, double lo, double hi, Draw& draw) {
  Biquad h1 = Biquad::pass(rate, lo, true), h2 = h1, l1 = Biquad::pass(rate, hi, false), l2 = l1;
  std::vector<double> out(frames);
  for (double& v : out) v = l2(l1(h2(h1(2.0 * draw.uniform() - 1.0))));
  return out;
}

// Noise falling 3 dB per octave (white noise through a sum of first-order low-passes whose poles
// and weights make a slope of -10 dB per decade at 44.1 kHz, their corners kept at other rates)
// in a fourth-order band from lo to hi Hz.
std::vector<double> pinkBandNoise(double rate, size_t frames, double lo, double hi, Draw& draw) {
  static const double kPole[6] = {0.99886, 0.99332, 0.96900, 0.86650, 0.55000, -0.7616};
  static const double kWeight[6] = {0.0555179, 0.0750759, 0.1538520, 0.3104856, 0.5329522, -0.0168980};
  double pole[6];
  for (int k = 0; k < 6; ++k) pole[k] = k < 5 ? std::pow(kPole[k], 44100.0 / rate) : kPole[k];
  double state[6] = {};
  double last = 0.0;
  Biquad h1 = Biquad::pass(rate, lo, true), h2 = h1, l1 = Biquad::pass(rate, hi, false), l2 = l1;
  std::vector<double> out(frames);
  for (double& v : out) {
    const double white = 2.0 * draw.uniform() - 1.0;
    double pink = last + white * 0.5362;
    for (int k = 0; k < 6; ++k) {
      state[k] = pole[k] * state[k] + white * kWeight[k];
      pink += state[k];
    }
    last = white * 0.115926;
    v = l2(l1(h2(h1(pink))));
  }
  return out;
}

struct Resonator {
  double gain, a1, a2;
};

// The vowel's three formant resonators (the same as applyFormants), unity gain at 0 Hz.
// Each vowel's formants (Hz) and bandwidths: adult male averages of the first three and a fourth
// common to all.
const double kFormants[5][4][2] = {
    {{730, 90}, {1090, 110}, {2440, 170}, {3400, 250}},  // A
    {{530, 60}, {1840, 100}, {2480, 120}, {3400, 250}},  // E
    {{270, 60}, {2290, 100}, {3010, 120}, {3400, 250}},  // I
    {{570, 70}, {840, 80}, {2410, 120}, {3400, 250}},    // O
    {{300, 60}, {870, 80}, {2240, 120}, {3400, 250}},    // U
};

void formantCoefficients(double rate, Vowel vowel, Resonator out[3]) {
  for (int i = 0; i < 3; ++i) {
    const double f = std::min(kFormants[int(vowel)][i][0], 0.45 * rate), bw = kFormants[int(vowel)][i][1];
    const double r = std::exp(-kPi * bw / rate);
    out[i].a1 = 2.0 * r * std::cos(2.0 * kPi * f / rate);
    out[i].a2 = -r * r;
    out[i].gain = 1.0 - out[i].a1 - out[i].a2;
  }
}

double hzOf(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }

double rmsWhere(const std::vector<double>& x, const std::vector<double>& weight) {
  double sum = 0.0, count = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    if (weight[i] > 0.5) {
      sum += x[i] * x[i];
      count += 1.0;
    }
  }
  return count > 0.0 ? std::sqrt(sum / count) : 0.0;
}

// The sound before a phrase's first note, at its own peak.
std::vector<double> beforeSound(const BeforeSound& b, double rate, Draw& draw) {
  const size_t length = size_t(std::lround(b.seconds * rate));
  std::vector<double> out(length, 0.0);
  if (length == 0) return out;
  // Raised-cosine edges of `ramp` seconds at either end.
  auto edges = [&](double ramp) {
    const double n = std::max(1.0, ramp * rate);
    for (size_t k = 0; k < length; ++k) {
      const double edge = double(std::min(k, length - 1 - k));
      if (edge < n) out[k] *= 0.5 - 0.5 * std::cos(kPi * edge / n);
    }
  };
  if (b.kind == BeforeKind::Tone) {
    const double top = std::min(8000.0, 0.45 * rate);
    double phases[64];
    for (double& p : phases) p = draw.between(0.0, 2.0 * kPi);
    const size_t fall = std::min(length, size_t(std::lround(b.fallSeconds * rate)));
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i) {
      double cents = b.vibratoCents * std::sin(2.0 * kPi * b.vibratoHz * double(i) / rate);
      double gain = 1.0;
      if (i + fall >= length && fall > 0) {
        const double u = double(i + fall - length) / double(fall);
        const double s = 0.5 - 0.5 * std::cos(kPi * u);
        cents -= b.fallCents * s;
        gain = std::pow(10.0, -b.fallDb * s / 20.0);
      }
      const double f = b.hz * std::exp2(cents / 1200.0);
      phase += f / rate;
      phase -= std::floor(phase);
      double sum = 0.0;
      for (int k = 1; k <= 64 && k * f < top; ++k) {
        const double hk = k * f;
        const double u = std::min(1.0, (top - hk) / (0.2 * top));
        auto bump = [&](double centre) {
          const double d = (hk - centre) / 150.0;
          return 2.0 / (1.0 + d * d);
        };
        sum += u * u * (3.0 - 2.0 * u) * (1.0 + bump(700.0) + bump(1200.0)) / k *
               std::sin(2.0 * kPi * k * phase + phases[k - 1]);
      }
      out[i] = gain * sum;
    }
    edges(0.01);
  } else if (b.kind == BeforeKind::Noise) {
    out = pinkBandNoise(rate, length, 100.0, 8000.0, draw);
    edges(0.005);
  } else {
    for (double& v : out) v = 2.0 * draw.uniform() - 1.0;
    edges(0.002);
  }
  double peak = 0.0;
  for (double v : out) peak = std::max(peak, std::fabs(v));
  const double g = peak > 0.0 ? b.peak / peak : 0.0;
  for (double& v : out) v *= g;
  return out;
}

// Adds to x the reverberation of a room whose tail dies 60 dB in `seconds`, `db` below x in
// energy: a feedback delay network of eight lines (30 to 82 ms, each drawn a tenth either way from
// the seed), mixed by an 8 x 8 Hadamard matrix, each line losing 60 dB per `seconds` and damped by a
// one-pole low-pass at 4 kHz (higher partials die sooner, as in a room).
void reverberate(std::vector<double>& x, double rate, double seconds, double db, uint32_t seed) {
  constexpr int kLines = 8;
  static const double kMs[kLines] = {29.7, 37.1, 41.1, 43.7, 53.3, 59.9, 67.7, 81.1};
  Draw room(uint64_t(seed) * 7919u + 17u);
  std::vector<std::vector<double>> lines(kLines);
  double gain[kLines], state[kLines] = {};
  size_t at[kLines] = {};
  for (int k = 0; k < kLines; ++k) {
    const size_t length = size_t(std::max(1.0, std::round(kMs[k] * room.between(0.9, 1.1) * rate / 1000.0)));
    lines[size_t(k)].assign(length, 0.0);
    gain[k] = std::pow(10.0, -3.0 * double(length) / (seconds * rate));
  }
  const double damp = std::exp(-2.0 * kPi * std::min(4000.0, 0.45 * rate) / rate);
  std::vector<double> wet(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    double out[kLines], sum = 0.0;
    for (int k = 0; k < kLines; ++k) {
      const double d = lines[size_t(k)][at[k]];
      state[k] = (1.0 - damp) * d + damp * state[k];
      out[k] = gain[k] * state[k];
      sum += (k % 3 == 0 ? -1.0 : 1.0) * d;
    }
    wet[i] = sum;
    // The Hadamard matrix by its fast transform, scaled to keep the energy.
    for (int h = 1; h < kLines; h *= 2) {
      for (int k = 0; k < kLines; k += 2 * h) {
        for (int j = k; j < k + h; ++j) {
          const double a = out[j], b = out[j + h];
          out[j] = a + b;
          out[j + h] = a - b;
        }
      }
    }
    for (int k = 0; k < kLines; ++k) {
      lines[size_t(k)][at[k]] = out[k] / std::sqrt(double(kLines)) + (k % 2 ? -x[i] : x[i]);
      at[k] = at[k] + 1 == lines[size_t(k)].size() ? 0 : at[k] + 1;
    }
  }
  double dry = 0.0, reverb = 0.0;
  for (size_t i = 0; i < x.size(); ++i) {
    dry += x[i] * x[i];
    reverb += wet[i] * wet[i];
  }
  const double g = reverb > 0.0 ? std::sqrt(dry / reverb * std::pow(10.0, -db / 10.0)) : 0.0;
  for (size_t i = 0; i < x.size(); ++i) x[i] += g * wet[i];
}

// The sum of the resonance curves of a vowel's four formants at hz, each weighed.
double resonance(double hz, Vowel vowel, const double (&weight)[4]) {
  double sum = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double d = (hz - kFormants[int(vowel)][i][0]) / kFormants[int(vowel)][i][1];
    sum += weight[i] / (1.0 + d * d);
  }
  return sum;
}

}  // namespace

double openAhWeight(double hz, int k) { return resonance(hz, Vowel::A, {1.0, 1.0, 1.0, 1.0}) * std::pow(double(k), 0.4); }

double resonantWeight(double hz, Vowel vowel) { return 0.02 + resonance(hz, vowel, {1.0, 0.3, 0.2, 0.1}); }

Phrase singPhrase(const PhraseOptions& o) {
  const double rate = o.sampleRate;
  Draw draw(o.seed);
  const bool legato = o.maxGlide > 0.0;

  // The notes: drawn (a step of up to a fifth from the last, kept within the range) or given.
  std::vector<SungPitch> sung = o.sung;
  if (sung.empty()) {
    int note = draw.integer(o.lowestNote, o.highestNote);
    for (int i = 0; i < o.notes; ++i) {
      if (i > 0) {
        int step = draw.integer(1, 7) * (draw.uniform() < 0.5 ? -1 : 1);
        if (note + step < o.lowestNote || note + step > o.highestNote) step = -step;
        note = std::clamp(note + step, o.lowestNote, o.highestNote);
      }
      const double cents = draw.between(o.minCents, o.maxCents) * (draw.uniform() < 0.5 ? -1.0 : 1.0);
      sung.push_back({note, cents, draw.between(o.minSeconds, o.maxSeconds)});
    }
  }

  // The time line: per sample the sung pitch (fractional MIDI), the envelope and the vowel.
  Phrase phrase;
  struct Span {
    size_t from, to;
  };
  std::vector<Span> bursts;
  std::vector<double> pitch, envelope;
  std::vector<int> vowelAt;
  auto seconds = [&](double s) { return size_t(std::lround(std::max(s, 0.0) * rate)); };
  const bool before = o.before.kind != BeforeKind::None;
  const size_t beforeFrom = seconds(kBeforeStart), beforeTo = beforeFrom + seconds(o.before.seconds);
  size_t t = before ? beforeTo + seconds(o.before.restSeconds) : seconds(o.leadSeconds);
  pitch.assign(t, sung.empty() ? 60.0 : sung[0].note + sung[0].cents / 100.0);
  envelope.assign(t, 0.0);
  vowelAt.assign(t, 0);
  for (size_t i = 0; i < sung.size(); ++i) {
    const SungPitch& s = sung[i];
    const double target = s.note + s.cents / 100.0;
    const int vowel = s.vowel >= 0 ? s.vowel : o.vowel >= 0 ? o.vowel : draw.integer(0, 4);
    if (i > 0 && legato) {
      // A raised-cosine glide from the last note's pitch; the vowel changes halfway.
      const size_t glide = seconds(draw.between(o.minGlide, o.maxGlide));
      const double from = pitch.back();
      const int lastVowel = vowelAt.back();
      for (size_t k = 0; k < glide; ++k) {
        const double a = 0.5 - 0.5 * std::cos(kPi * double(k) / double(glide));
        pitch.push_back(from + (target - from) * a);
        envelope.push_back(1.0);
        vowelAt.push_back(2 * k < glide ? lastVowel : vowel);
      }
    } else if (i > 0) {
      const size_t rest = seconds(draw.between(o.minRest, o.maxRest));
      pitch.insert(pitch.end(), rest, target);
      envelope.insert(envelope.end(), rest, 0.0);
      vowelAt.insert(vowelAt.end(), rest, vowel);
    }
    if (o.bursts) {
      const size_t length = seconds(draw.between(0.04, 0.1));
      bursts.push_back({pitch.size(), pitch.size() + length});
      if (!legato || i == 0) {
        pitch.insert(pitch.end(), length, target);
        envelope.insert(envelope.end(), length, 0.0);
        vowelAt.insert(vowelAt.end(), length, vowel);
      }
    }
    PhraseNote note;
    note.start = pitch.size();
    if (i == 0 || !legato) {
      // (The sound before the first note is no rest: its rest begins where it ends.)
      phrase.rests.push_back({i > 0 ? phrase.notes.back().end : before ? beforeTo : 0, note.start});
    }
    note.end = note.start + seconds(s.seconds);
    note.note = int(std::lround(target));
    note.cents = s.cents;
    note.vowel = Vowel(vowel);
    const size_t fadeIn = legato && i > 0 ? 0 : seconds(o.fadeIn);
    const size_t fadeOut = legato && i + 1 < sung.size() ? 0 : seconds(o.fadeOut);
    const size_t length = note.end - note.start;
    double wobble = 0.0, wobbleHz = 0.0, wobblePhase = 0.0;
    if (o.maxWobble > 0.0) {
      wobble = draw.between(o.minWobble, o.maxWobble) / 100.0;
      wobbleHz = draw.between(o.minWobbleHz, o.maxWobbleHz);
      wobblePhase = draw.between(0.0, 2.0 * kPi);
    }
    for (size_t k = 0; k < length; ++k) {
      double e = 1.0;
      if (k < fadeIn) e = 0.5 - 0.5 * std::cos(kPi * double(k) / double(fadeIn));
      if (length - k <= fadeOut) e = std::min(e, 0.5 - 0.5 * std::cos(kPi * double(length - k) / double(fadeOut + 1)));
      pitch.push_back(target + wobble * std::sin(2.0 * kPi * wobbleHz * double(k) / rate + wobblePhase));
      envelope.push_back(e);
      vowelAt.push_back(vowel);
    }
    if (wobble > 0.0) {
      // The note the singer meant is the one nearest to where the voice sits most of the time:
      // the median of the sung pitch over the part that is judged (150 ms in to 50 ms before
      // the end), which a swing slower than the note need not centre on the offset.
      const size_t from = note.start + std::min(length, seconds(0.15));
      const size_t to = std::max(from + 1, note.end - std::min(length, seconds(0.05)));
      std::vector<double> held(pitch.begin() + long(from), pitch.begin() + long(std::min(to, pitch.size())));
      std::nth_element(held.begin(), held.begin() + long(held.size() / 2), held.end());
      const double median = held[held.size() / 2];
      note.note = int(std::lround(median));
      note.cents = 100.0 * (median - note.note);
    }
    phrase.notes.push_back(note);
  }
  const size_t tail = seconds(o.tailSeconds);
  phrase.rests.push_back({pitch.size(), pitch.size() + tail});
  pitch.insert(pitch.end(), tail, pitch.empty() ? 60.0 : pitch.back());
  envelope.insert(envelope.end(), tail, 0.0);
  vowelAt.insert(vowelAt.end(), tail, vowelAt.empty() ? 0 : vowelAt.back());
  const size_t frames = pitch.size();

  // The source's own variation: from the phrase's draws, or for a second take from its own.
  Draw own(o.voiceSeed);
  Draw& source = o.voiceSeed != 0 ? own : draw;

  // The drift: two slow sines of random rate and phase, together at most driftCents.
  const double driftHz[2] = {source.between(0.15, 0.4), source.between(0.5, 1.1)};
  const double driftPhase[2] = {source.between(0.0, 2.0 * kPi), source.between(0.0, 2.0 * kPi)};
  const double shimmer = source.between(o.minShimmer, o.maxShimmer);

  // The source, one period at a time: each period's length is the nominal one times (1 + jitter
  // draw), and its amplitude moves linearly from the last period's draw to its own.
  const int maxHarmonics = o.source == VoiceSource::Pure ? 1 : 200;
  std::vector<double> startCos(size_t(maxHarmonics) + 1), startSin(size_t(maxHarmonics) + 1);
  for (int k = 1; k <= maxHarmonics; ++k) {
    const double phi = source.between(0.0, 2.0 * kPi);
    startCos[size_t(k)] = std::cos(phi) / k;
    startSin[size_t(k)] = std::sin(phi) / k;
  }
  const double top = std::min(5000.0, 0.45 * rate);
  std::vector<double> voice(frames, 0.0);
  phrase.f0.resize(frames);
  // Per harmonic: the taper toward `top` (and the open vowel's weight) for the frequency weighed
  // last, which holds while the pitch does.
  std::vector<double> weights(size_t(maxHarmonics) + 1, 0.0);
  double weighedHz = -1.0;
  int weighedVowel = -1;
  double phase = 0.0, periodScale = 1.0, ampFrom = 1.0, ampTo = 1.0, drift = 0.0;
  for (size_t i = 0; i < frames; ++i) {
    if (i % 32 == 0) {  // the drift is slow: renewed every 32 samples
      const double time = double(i) / rate;
      drift = o.driftCents * 0.5 *
              (std::sin(2.0 * kPi * driftHz[0] * time + driftPhase[0]) +
               std::sin(2.0 * kPi * driftHz[1] * time + driftPhase[1]));
    }
    const double f = hzOf(pitch[i] + (drift + o.detuneCents) / 100.0);
    phrase.f0[i] = float(f / periodScale);
    phase += f / periodScale / rate;
    if (phase >= 1.0) {
      phase -= std::floor(phase);
      periodScale = 1.0 + o.jitter * source.normal();
      ampFrom = ampTo;
      ampTo = std::max(0.2, 1.0 + shimmer * source.normal());
    }
    if (envelope[i] <= 0.0) continue;
    // sum over k of a_k sin(2 pi k phase + phi_k), faded out (smoothstep) over the last fifth below
    // `top`, so that harmonics come and go softly as the pitch moves
    const double zr = std::cos(2.0 * kPi * phase), zi = std::sin(2.0 * kPi * phase);
    double kr = 1.0, ki = 0.0;  // e^(2 pi i k phase), by repeated multiplication
    double sum = 0.0;
    const int count = std::min(maxHarmonics, int(top / f));
    if (f != weighedHz || (o.source == VoiceSource::Resonant && vowelAt[i] != weighedVowel)) {
      weighedHz = f;
      weighedVowel = vowelAt[i];
      const double fadeFrom = 0.8 * top;
      for (int k = 1; k <= count; ++k) {
        const double hk = k * f;
        double taper = 1.0;
        if (hk > fadeFrom) {
          const double u = (top - hk) / (0.2 * top);
          taper = u * u * (3.0 - 2.0 * u);
        }
        weights[size_t(k)] = o.source == VoiceSource::OpenAh     ? taper * openAhWeight(hk, k)
                             : o.source == VoiceSource::Resonant ? taper * resonantWeight(hk, Vowel(vowelAt[i]))
                                                                 : taper;
      }
    }
    for (int k = 1; k <= count; ++k) {
      const double nr = kr * zr - ki * zi;
      ki = kr * zi + ki * zr;
      kr = nr;
      sum += weights[size_t(k)] * (kr * startSin[size_t(k)] + ki * startCos[size_t(k)]);
    }
    voice[i] = envelope[i] * (ampFrom + (ampTo - ampFrom) * phase) * sum;
  }

  if (o.source == VoiceSource::Vowel) {
    Resonator coefficients[5][3];
    for (int v = 0; v < 5; ++v) formantCoefficients(rate, Vowel(v), coefficients[v]);
    double y1[3] = {}, y2[3] = {};
    for (size_t i = 0; i < frames; ++i) {
      double v = voice[i];
      for (int r = 0; r < 3; ++r) {
        const Resonator& c = coefficients[vowelAt[i]][r];
        const double y = c.gain * v + c.a1 * y1[r] + c.a2 * y2[r];
        y2[r] = y1[r];
        y1[r] = y;
        v = y;
      }
      voice[i] = v;
    }
  }

  // Every note at one level, whatever its vowel and pitch (a singer keeps the level, not the
  // formants' gain); the gain moves linearly from one note's to the next between them.
  if (!phrase.notes.empty()) {
    std::vector<double> gains;
    for (const PhraseNote& n : phrase.notes) {
      double sum = 0.0;
      for (size_t i = n.start; i < n.end; ++i) sum += voice[i] * voice[i];
      const double rms = std::sqrt(sum / double(std::max<size_t>(1, n.end - n.start)));
      gains.push_back(rms > 0.0 ? 0.1 / rms : 1.0);
    }
    for (size_t k = 0; k < phrase.notes.size(); ++k) {
      const PhraseNote& n = phrase.notes[k];
      const size_t from = k == 0 ? 0 : phrase.notes[k - 1].end;
      const size_t to = k + 1 < phrase.notes.size() ? phrase.notes[k + 1].start : frames;
      const double before = k == 0 ? gains[k] : gains[k - 1];
      for (size_t i = from; i < n.start; ++i)
        voice[i] *= before + (gains[k] - before) * double(i - from) / double(n.start - from);
      for (size_t i = n.start; i < n.end; ++i) voice[i] *= gains[k];
      if (k + 1 == phrase.notes.size()) {
        for (size_t i = n.end; i < to; ++i) voice[i] *= gains[k];
      }
    }
  }

  // Noise levels are set against the voice's level where it sings at full strength.
  const double voiceRms = rmsWhere(voice, envelope);
  if (o.breathDb > 0.0) {
    std::vector<double> breath = bandNoise(rate, frames, 300.0, 6000.0, draw);
    const double gain = voiceRms * std::pow(10.0, -o.breathDb / 20.0) / std::max(rmsWhere(breath, envelope), 1e-30);
    for (size_t i = 0; i < frames; ++i) voice[i] += gain * envelope[i] * breath[i];
  }
  if (o.floorDb > 0.0) {
    std::vector<double> floor = pinkBandNoise(rate, frames, 300.0, 7000.0, draw);
    const std::vector<double> all(frames, 1.0);
    const double gain = voiceRms * std::pow(10.0, -o.floorDb / 20.0) / std::max(rmsWhere(floor, all), 1e-30);
    for (size_t i = 0; i < frames; ++i) voice[i] += gain * floor[i];
  }
  if (o.restBreathDb > 0.0) {
    // Between notes only: not before the first or after the last.
    for (size_t r = 1; r + 1 < phrase.rests.size(); ++r) {
      const Rest& rest = phrase.rests[r];
      const size_t length = rest.end - rest.start;
      if (length < 2) continue;
      std::vector<double> breath = bandNoise(rate, length, 300.0, 5000.0, draw);
      const std::vector<double> all(length, 1.0);
      const double gain =
          voiceRms * std::pow(10.0, -o.restBreathDb / 20.0) / std::max(rmsWhere(breath, all), 1e-30);
      const double ramp = std::max(1.0, 0.2 * double(length));
      for (size_t k = 0; k < length; ++k) {
        const double edge = double(std::min(k, length - 1 - k));
        const double e = edge < ramp ? 0.5 - 0.5 * std::cos(kPi * edge / ramp) : 1.0;
        voice[rest.start + k] += gain * e * breath[k];
      }
    }
  }
  for (const Span& b : bursts) {
    std::vector<double> noise = bandNoise(rate, b.to - b.from, 1200.0, 9000.0, draw);
    std::vector<double> all(noise.size(), 1.0);
    const double gain =
        voiceRms * std::pow(10.0, -draw.between(3.0, 10.0) / 20.0) / std::max(rmsWhere(noise, all), 1e-30);
    const size_t ramp = seconds(0.005);
    for (size_t k = 0; k < noise.size(); ++k) {
      const size_t edge = std::min(k, noise.size() - 1 - k);
      const double e = edge < ramp ? 0.5 - 0.5 * std::cos(kPi * double(edge) / double(ramp)) : 1.0;
      if (b.from + k < frames) voice[b.from + k] += gain * e * noise[k];
    }
  }

  if (o.reverbSeconds > 0.0) reverberate(voice, rate, o.reverbSeconds, o.reverbDb, o.seed);

  double peak = 0.0;
  for (double v : voice) peak = std::max(peak, std::fabs(v));
  const double g = peak > 0.0 ? o.peak / peak : 0.0;
  phrase.samples.resize(frames);
  for (size_t i = 0; i < frames; ++i) phrase.samples[i] = float(voice[i] * g);
  if (before) {
    const std::vector<double> sound = beforeSound(o.before, rate, draw);
    for (size_t k = 0; k < sound.size() && beforeFrom + k < frames; ++k)
      phrase.samples[beforeFrom + k] += float(sound[k]);
  }
  return phrase;
}

namespace {

PhraseOptions base(double rate, uint32_t seed) {
  PhraseOptions o;
  o.sampleRate = rate;
  o.seed = seed;
  o.jitter = 0.005;
  return o;
}

PhraseOptions withJitter(double rate, uint32_t seed, double jitter) {
  PhraseOptions o = base(rate, seed);
  o.jitter = jitter;
  return o;
}

PhraseOptions withBreath(double rate, uint32_t seed, double db) {
  PhraseOptions o = base(rate, seed);
  o.breathDb = db;
  return o;
}

PhraseOptions sweep(double rate, uint32_t seed, double jitter) {
  PhraseOptions o = withJitter(rate, seed, jitter);
  o.minCents = 30.0;
  o.notes = 6;
  o.minSeconds = 1.0;
  o.maxSeconds = 1.6;
  if (jitter == 0.0) o.minShimmer = o.maxShimmer = 0.0;
  return o;
}

// Notes held 35 to 48 cents off that swing slowly about their pitch, as a voice that wanders a
// few cents either way while it holds a note: now and then it crosses halfway to the next note.
// Low and high voices alike (E2 to A5), with the jitter of the "jitter" kind.
PhraseOptions wobbling(double rate, uint32_t seed, double breathDb) {
  PhraseOptions o = withBreath(rate, seed, breathDb);
  o.jitter = 0.0075;
  o.lowestNote = 40;
  o.highestNote = 81;
  o.minCents = 35.0;
  o.maxCents = 48.0;
  o.minWobble = 5.0;
  o.maxWobble = 15.0;
  return o;
}

// One steady note from silence, 4 s: E2 to C3, offsets far from the note, an open vowel (weak
// fundamental) or a bright tone, as the seed picks.
PhraseOptions lowSteady(double rate, uint32_t seed) {
  static const double kCents[] = {31, -27, 38, -35, 44, -41};
  PhraseOptions o = base(rate, seed);
  o.jitter = o.minShimmer = o.maxShimmer = o.driftCents = 0.0;
  o.source = seed % 2 ? VoiceSource::Vowel : VoiceSource::Bright;
  o.vowel = int(Vowel::A);
  o.leadSeconds = 0.05;
  o.sung = {{40 + int((seed / 2) % 9), kCents[(seed / 2) % 6], 4.0}};
  return o;
}

// A pure tone held 44 to 46 cents above B3, D4 or E4, from silence with a fade-in of 0, 5, 20 or 50 ms.
PhraseOptions fadeIn(double rate, uint32_t seed) {
  static const int kNotes[] = {59, 62, 64};
  static const double kFades[] = {0.0, 0.005, 0.02, 0.05};
  PhraseOptions o = base(rate, seed);
  o.jitter = o.minShimmer = o.maxShimmer = o.driftCents = 0.0;
  o.source = VoiceSource::Pure;
  o.leadSeconds = 0.05;
  o.fadeIn = kFades[seed % 4];
  o.sung = {{kNotes[(seed / 4) % 3], 44.0 + double(seed % 3), 1.2}};
  return o;
}

// One steady open "ah" from silence, 4 s, E2 to C3 held 26 to 38 cents off (seeds 1 to 5: E2 + 31,
// F2 - 27, F#2 + 38, G2 - 35, G#2 + 26); the seed also sets the phases of the harmonics.
PhraseOptions lowAh(double rate, uint32_t seed) {
  static const SungPitch kNotes[] = {{40, 31, 4},  {41, -27, 4}, {42, 38, 4},  {43, -35, 4}, {44, 26, 4},
                                     {45, -33, 4}, {46, 29, 4},  {47, -38, 4}, {48, 34, 4}};
  PhraseOptions o = base(rate, seed);
  o.jitter = o.minShimmer = o.maxShimmer = o.driftCents = 0.0;
  o.source = VoiceSource::OpenAh;
  o.leadSeconds = 0.05;
  o.sung = {kNotes[(seed + 8) % 9]};
  return o;
}

// One note E2 to B2 held 3 s from silence with the jitter, shimmer and drift of a voice, an open
// vowel or the open "ah" by turns.
PhraseOptions lowHeld(double rate, uint32_t seed) {
  PhraseOptions o = base(rate, seed);
  o.notes = 1;
  o.lowestNote = 40;
  o.highestNote = 47;
  o.minSeconds = o.maxSeconds = 3.0;
  o.source = seed % 2 ? VoiceSource::Vowel : VoiceSource::OpenAh;
  o.vowel = int(Vowel::A);
  o.leadSeconds = 0.05;
  return o;
}

// Notes of a harmonic tone 30 to 45 cents off, 0.6 to 1.2 s, with rests of 0.3 to 0.8 s, over a
// noise floor `db` below the voice that also fills the rests and 0.5 s before and after the phrase.
PhraseOptions overFloor(double rate, uint32_t seed, double db) {
  PhraseOptions o = base(rate, seed);
  o.source = VoiceSource::Bright;
  o.minCents = 30.0;
  o.maxCents = 45.0;
  o.minSeconds = 0.6;
  o.maxSeconds = 1.2;
  o.minRest = 0.3;
  o.maxRest = 0.8;
  o.floorDb = db;
  o.leadSeconds = o.tailSeconds = 0.5;
  return o;
}

// One note, E2 to A5 sung 35 to 42 cents off for 1.2 s, after a sound of the given kind, with no
// rest or 0.05 to 0.7 s of silence between them, as the seed draws:
//  - Tone: a steady harmonic tone of 1 to 3 kHz (the detector's range ends at 1568 Hz);
//  - a sung note E2 to C6 with a vibrato of 20 to 60 cents, whose end falls by 100 to 400 cents
//    over 30 to 80 ms while fading 20 to 40 dB, or fades without falling, by turns;
//  - Noise: loud pink noise;
//  - Burst: 20 to 200 ms of white noise at 1 to 1,000,000 times full scale.
// The tone or note peaks 6 dB above the note (0.25), the noise 6 to 12 dB, the burst at its own.
PhraseOptions afterSound(double rate, uint32_t seed, BeforeKind kind, bool sung) {
  PhraseOptions o = base(rate, seed);
  Draw d(uint64_t(seed) * 977u + uint64_t(kind) * 31u + (sung ? 7u : 0u));
  o.notes = 1;
  o.lowestNote = 40;
  o.highestNote = 81;
  o.minCents = 35.0;
  o.maxCents = 42.0;
  o.minSeconds = o.maxSeconds = 1.2;
  o.peak = 0.25f;
  BeforeSound& b = o.before;
  b.kind = kind;
  b.restSeconds = d.uniform() < 0.4 ? 0.0 : d.between(0.05, 0.7);
  b.peak = 0.5;
  b.seconds = d.between(0.3, 1.0);
  if (kind == BeforeKind::Tone && !sung) {
    b.hz = 1000.0 * std::exp2(d.between(0.0, std::log2(3.0)));
  } else if (kind == BeforeKind::Tone) {
    b.hz = hzOf(d.between(40.0, 84.0));
    b.vibratoCents = d.between(20.0, 60.0);
    b.vibratoHz = d.between(5.0, 6.5);
    b.fallSeconds = d.between(0.03, 0.08);
    b.fallDb = d.between(20.0, 40.0);
    if (seed % 2 == 1) b.fallCents = d.between(100.0, 400.0);
  } else if (kind == BeforeKind::Noise) {
    b.peak = d.between(0.5, 1.0);
  } else {
    b.seconds = d.between(0.02, 0.2);
    b.peak = std::pow(10.0, d.between(0.0, 6.0));
  }
  return o;
}

}  // namespace

const std::vector<PhraseKind>& phraseKinds() {
  static const std::vector<PhraseKind> kinds = {
      {"jitter", "jitter 0.75 %, shimmer 5-8 %", [](double r, uint32_t s) { return withJitter(r, s, 0.0075); }},
      {"jitter1", "jitter 1 %, shimmer 5-8 %", [](double r, uint32_t s) { return withJitter(r, s, 0.01); }},
      {"breath30", "breath noise 30 dB below, jitter 0.5 %", [](double r, uint32_t s) { return withBreath(r, s, 30); }},
      {"breath20", "breath noise 20 dB below, jitter 0.5 %", [](double r, uint32_t s) { return withBreath(r, s, 20); }},
      {"breath10", "breath noise 10 dB below, jitter 0.5 %", [](double r, uint32_t s) { return withBreath(r, s, 10); }},
      {"low", "low voice E2-C3, jitter 0.5 %",
       [](double r, uint32_t s) {
         PhraseOptions o = base(r, s);
         o.lowestNote = 40;
         o.highestNote = 48;
         return o;
       }},
      {"high", "high voice C5-A5, jitter 0.5 %",
       [](double r, uint32_t s) {
         PhraseOptions o = base(r, s);
         o.lowestNote = 72;
         o.highestNote = 81;
         return o;
       }},
      {"legato", "notes joined by 50-150 ms glides, jitter 0.5 %",
       [](double r, uint32_t s) {
         PhraseOptions o = base(r, s);
         o.minGlide = 0.05;
         o.maxGlide = 0.15;
         return o;
       }},
      {"staccato", "notes of 0.35-0.9 s with 30-80 ms gaps, jitter 0.5 %",
       [](double r, uint32_t s) {
         PhraseOptions o = base(r, s);
         o.notes = 9;
         o.minSeconds = 0.35;
         o.maxSeconds = 0.9;
         o.minRest = 0.03;
         o.maxRest = 0.08;
         return o;
       }},
      {"burst", "a consonant burst before each note, jitter 0.5 %",
       [](double r, uint32_t s) {
         PhraseOptions o = base(r, s);
         o.bursts = true;
         return o;
       }},
      {"sweep0", "notes 30-46 cents off, no jitter", [](double r, uint32_t s) { return sweep(r, s, 0.0); }},
      {"sweep05", "notes 30-46 cents off, jitter 0.5 %", [](double r, uint32_t s) { return sweep(r, s, 0.005); }},
      {"sweep1", "notes 30-46 cents off, jitter 1 %", [](double r, uint32_t s) { return sweep(r, s, 0.01); }},
      {"wobble", "notes E2-A5 35-48 cents off swinging 5-15 cents at 0.3-3 Hz, jitter 0.75 %",
       [](double r, uint32_t s) { return wobbling(r, s, 0.0); }},
      {"wobble20", "as wobble, with breath noise 20 dB below",
       [](double r, uint32_t s) { return wobbling(r, s, 20.0); }},
      {"lowsteady", "one steady note E2-C3 from silence, vowel or bright tone", lowSteady},
      {"fadein", "a pure tone 44-46 cents above B3, D4 or E4 fading in over 0-50 ms", fadeIn},
      {"lowah", "one steady open \"ah\" E2-C3 from silence (a weak fundamental), 26-38 cents off", lowAh},
      {"lowheld", "one note E2-B2 held 3 s, jitter 0.5 %, an open vowel or the open \"ah\"", lowHeld},
      {"floor10", "a harmonic tone 30-45 cents off, rests of 0.3-0.8 s, a noise floor 10 dB below",
       [](double r, uint32_t s) { return overFloor(r, s, 10.0); }},
      {"floor20", "as floor10, the floor 20 dB below", [](double r, uint32_t s) { return overFloor(r, s, 20.0); }},
      {"floor30", "as floor10, the floor 30 dB below", [](double r, uint32_t s) { return overFloor(r, s, 30.0); }},
      {"floorvowel", "vowels over a noise floor 20 dB below, rests of 0.1-2 s, E3-A5",
       [](double r, uint32_t s) {
         PhraseOptions o = overFloor(r, s, 20.0);
         o.source = VoiceSource::Vowel;
         o.lowestNote = 52;
         o.highestNote = 81;
         o.minRest = 0.1;
         o.maxRest = 2.0;
         return o;
       }},
      {"silentrests", "the notes of floorvowel with silent rests",
       [](double r, uint32_t s) {
         PhraseOptions o = findPhraseKind("floorvowel")->options(r, s);
         o.floorDb = 0.0;
         return o;
       }},
      {"floorlead", "4 s of a noise floor 20 dB below alone, then three notes over it",
       [](double r, uint32_t s) {
         PhraseOptions o = overFloor(r, s, 20.0);
         o.notes = 3;
         o.leadSeconds = 4.0;
         return o;
       }},
      {"restbreath", "a harmonic tone 30-45 cents off, a breath 30 dB below filling each 0.35 s rest",
       [](double r, uint32_t s) {
         PhraseOptions o = overFloor(r, s, 0.0);
         o.minRest = o.maxRest = 0.35;
         o.restBreathDb = 30.0;
         o.leadSeconds = o.tailSeconds = 0.2;
         return o;
       }},
      {"aftertone", "a steady 1-3 kHz tone, then a note E2-A5 35-42 cents off, with or without a rest",
       [](double r, uint32_t s) { return afterSound(r, s, BeforeKind::Tone, false); }},
      {"afternote", "a note E2-C6 with vibrato (its end falling on odd seeds), then a note as aftertone",
       [](double r, uint32_t s) { return afterSound(r, s, BeforeKind::Tone, true); }},
      {"afternoise", "loud pink noise, then a note as aftertone",
       [](double r, uint32_t s) { return afterSound(r, s, BeforeKind::Noise, false); }},
      {"afterburst", "a burst of noise at 1 to 1e6 times full scale, then a note as aftertone",
       [](double r, uint32_t s) { return afterSound(r, s, BeforeKind::Burst, false); }},
  };
  return kinds;
}

const PhraseKind* findPhraseKind(const std::string& name) {
  for (const PhraseKind& k : phraseKinds()) {
    if (name == k.name) return &k;
  }
  return nullptr;
}

}  // namespace zbtest
