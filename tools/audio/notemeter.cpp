#include "notemeter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace zbaudio {

namespace {

constexpr double kLowestHz = 65.0;     // a C2: a semitone and more below the lowest voice judged
constexpr double kHighestHz = 1400.0;  // an F6: above a shifted A5
constexpr double kThreshold = 0.15;    // YIN's absolute threshold on the normalised difference
constexpr int kHarmonics = 8;
constexpr double kTopHz = 5000.0;

int powerOfTwoAtLeast(int n) {
  int p = 1;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

double hzOfNote(double midi) { return 440.0 * std::exp2((midi - 69.0) / 12.0); }
double centsFrom(double hz, double midi) { return 1200.0 * std::log2(hz / hzOfNote(midi)); }

NoteMeter::NoteMeter(double sampleRate, double frameSeconds) : rate(sampleRate) {
  // YIN's window holds two periods of the lowest pitch.
  yinWindow = int(std::ceil(2.0 * sampleRate / kLowestHz));
  minLag = std::max(2, int(sampleRate / kHighestHz));
  maxLag = int(std::ceil(sampleRate / kLowestHz));
  yinSize = powerOfTwoAtLeast(yinWindow + maxLag + 2);
  yinFft.initialize(yinSize);
  a.assign(size_t(yinSize), 0.0f);
  b.assign(size_t(yinSize), 0.0f);
  work.assign(size_t(yinSize), 0.0f);
  spectrumA.resize(size_t(yinSize / 2 + 1));
  spectrumB.resize(size_t(yinSize / 2 + 1));
  energy.resize(size_t(yinSize) + 1);
  difference.resize(size_t(maxLag) + 2);

  frame = int(std::lround(frameSeconds * sampleRate));
  spectrumSize = powerOfTwoAtLeast(4 * frame);
  spectrumFft.initialize(spectrumSize);
  window.resize(size_t(frame));
  for (int i = 0; i < frame; ++i)
    window[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / frame));
  spectrum.resize(size_t(spectrumSize / 2 + 1));
  in.assign(size_t(spectrumSize), 0.0f);
}

double NoteMeter::periodPitchAt(const float* x, size_t n, size_t centre) {
  const long from = long(centre) - long(yinWindow + maxLag) / 2;
  const int span = yinWindow + maxLag + 1;
  std::fill(a.begin(), a.end(), 0.0f);
  std::fill(b.begin(), b.end(), 0.0f);
  for (int i = 0; i < span; ++i) {
    const long at = from + i;
    const float v = at >= 0 && at < long(n) ? x[at] : 0.0f;
    b[size_t(i)] = v;
    if (i < yinWindow) a[size_t(i)] = v;
  }
  energy[0] = 0.0;
  for (int i = 0; i < span; ++i) energy[size_t(i) + 1] = energy[size_t(i)] + double(b[size_t(i)]) * b[size_t(i)];
  const double own = energy[size_t(yinWindow)];
  if (own < 1e-9 * yinWindow) return 0.0;

  // sum over i of a[i] b[i + lag], for every lag at once: the reverse transform of conj(A) B
  yinFft.forwardTransform(a.data(), spectrumA.data());
  yinFft.forwardTransform(b.data(), spectrumB.data());
  for (size_t k = 0; k < spectrumA.size(); ++k) spectrumA[k] = std::conj(spectrumA[k]) * spectrumB[k];
  yinFft.reverseTransform(spectrumA.data(), work.data());

  difference[0] = 1.0;
  double running = 0.0;
  for (int lag = 1; lag <= maxLag + 1; ++lag) {
    const double shifted = energy[size_t(lag + yinWindow)] - energy[size_t(lag)];
    const double d = std::max(0.0, own + shifted - 2.0 * double(work[size_t(lag)]));
    running += d;
    difference[size_t(lag)] = running > 0.0 ? d * lag / running : 1.0;
  }
  // YIN's first dip under the threshold; in noise, where even the period's dip stays above it,
  // the first dip within 0.1 of the deepest one (the deepest alone often falls on twice the period).
  int deepest = minLag;
  for (int lag = minLag; lag <= maxLag; ++lag) {
    if (difference[size_t(lag)] < difference[size_t(deepest)]) deepest = lag;
  }
  if (difference[size_t(deepest)] > 0.5) return 0.0;  // nothing periodic
  const double threshold = std::max(kThreshold, difference[size_t(deepest)] + 0.1);
  int best = deepest;
  for (int lag = minLag; lag <= maxLag; ++lag) {
    if (difference[size_t(lag)] < threshold) {
      while (lag + 1 <= maxLag && difference[size_t(lag + 1)] < difference[size_t(lag)]) ++lag;
      best = lag;
      break;
    }
  }
  const double p = difference[size_t(best - 1)], q = difference[size_t(best)], r = difference[size_t(best + 1)];
  const double den = p - 2.0 * q + r;
  const double shift = den > 0.0 ? std::clamp(0.5 * (p - r) / den, -0.5, 0.5) : 0.0;
  return rate / (best + shift);
}

double NoteMeter::refine(double hz) {
  const double binHz = rate / spectrumSize;
  const double top = std::min(kTopHz, 0.45 * rate);
  auto magnitude = [&](int k) { return double(std::abs(spectrum[size_t(k)])); };
  for (int pass = 0; pass < 2; ++pass) {
    double peakFrequency[kHarmonics], peakMagnitude[kHarmonics];
    int found = 0;
    double strongest = 0.0;
    for (int k = 1; k <= kHarmonics && k * hz < top; ++k) {
      const double centre = k * hz / binHz;
      const double radius = std::min(std::max(3.0, 0.02 * k * hz / binHz), 0.35 * hz / binHz);
      const int lo = std::max(1, int(std::floor(centre - radius)));
      const int hi = std::min(spectrumSize / 2 - 1, int(std::ceil(centre + radius)));
      int best = lo;
      for (int i = lo; i <= hi; ++i) {
        if (magnitude(i) > magnitude(best)) best = i;
      }
      if (best == lo || best == hi) continue;  // no peak inside the search range
      const double p = std::log(magnitude(best - 1) + 1e-30), q = std::log(magnitude(best) + 1e-30),
                   r = std::log(magnitude(best + 1) + 1e-30);
      const double den = p - 2.0 * q + r;
      const double offset = den < 0.0 ? std::clamp(0.5 * (p - r) / den, -0.5, 0.5) : 0.0;
      peakFrequency[found] = (best + offset) * binHz / k;
      peakMagnitude[found] = magnitude(best);
      strongest = std::max(strongest, peakMagnitude[found]);
      ++found;
    }
    double sum = 0.0, weight = 0.0;
    for (int i = 0; i < found; ++i) {
      if (peakMagnitude[i] < 0.1 * strongest) continue;  // 20 dB below the strongest: noise decides it
      sum += peakMagnitude[i] * peakFrequency[i];
      weight += peakMagnitude[i];
    }
    if (weight <= 0.0) break;
    hz = sum / weight;
  }
  return hz;
}

double NoteMeter::pitchAt(const float* x, size_t n, size_t centre) {
  const double hz = periodPitchAt(x, n, centre);
  if (hz <= 0.0) return 0.0;
  std::fill(in.begin(), in.end(), 0.0f);
  const long from = long(centre) - frame / 2;
  for (int i = 0; i < frame; ++i) {
    const long at = from + i;
    if (at >= 0 && at < long(n)) in[size_t(i)] = x[at] * window[size_t(i)];
  }
  spectrumFft.forwardTransform(in.data(), spectrum.data());
  return refine(hz);
}

NoteReading readNote(NoteMeter& meter, const float* x, size_t n, const NoteSpan& span, double window) {
  NoteReading r;
  const double rate = meter.sampleRate();
  const size_t hop = size_t(std::lround(0.01 * rate));
  const size_t heldFrom = span.start + size_t(std::lround(0.15 * rate));
  const size_t heldTo = span.end - std::min(span.end, size_t(std::lround(0.05 * rate)));
  std::vector<double> deviations;
  std::vector<char> in;  // per frame from the start: within the window
  bool wasOn = false;
  int away = 0;  // frames in a row 50 to 150 cents off, once on the note
  for (size_t t = span.start; t <= heldTo && t < n; t += hop) {
    const double hz = meter.pitchAt(x, n, t);
    const double cents = hz > 0.0 ? centsFrom(hz, span.note) : std::numeric_limits<double>::infinity();
    in.push_back(std::fabs(cents) <= window);
    if (t < heldFrom) continue;
    ++r.frames;
    if (in.back()) ++r.within;
    if (hz > 0.0) {
      deviations.push_back(cents);
      // (Farther than 150 cents is not the neighbouring note but a frame the meter misread, an
      // octave or a fifth away.)
      away = wasOn && std::fabs(cents) > 50.0 && std::fabs(cents) < 150.0 ? away + 1 : 0;
      wasOn = wasOn || std::fabs(cents) <= 50.0;
      r.flipped = r.flipped || away >= 2;
    }
  }
  // Settled: five frames in a row within, and from there on at least four in five until the end
  // (a jittered voice's output may leave the window for a frame now and then).
  r.settleSeconds = double(span.end - span.start) / rate;
  std::vector<int> after(in.size() + 1, 0);
  for (size_t j = in.size(); j-- > 0;) after[j] = after[j + 1] + in[j];
  for (size_t j = 0; j + 5 <= in.size(); ++j) {
    if (after[j] - after[j + 5] == 5 && 5 * after[j] >= 4 * int(in.size() - j)) {
      r.settleSeconds = double(j * hop) / rate;
      break;
    }
  }
  r.share = r.frames > 0 ? double(r.within) / r.frames : 0.0;
  r.voiced = !deviations.empty();
  if (r.voiced) {
    std::sort(deviations.begin(), deviations.end());
    const size_t m = deviations.size();
    r.medianCents = m % 2 ? deviations[m / 2] : 0.5 * (deviations[m / 2 - 1] + deviations[m / 2]);
  } else {
    r.medianCents = std::numeric_limits<double>::quiet_NaN();
  }
  return r;
}

size_t estimateDelay(const std::vector<float>& x, const std::vector<float>& y, double sampleRate, double maxSeconds) {
  // The rises of the level (in dB, of 20 ms every 1 ms) mark the onsets, whatever the processing
  // did to the sound in between; the 20 ms smooth away the glottal periods.
  const size_t block = std::max<size_t>(1, size_t(std::lround(0.001 * sampleRate)));
  const size_t span = 20 * block;
  auto rises = [&](const std::vector<float>& s) {
    std::vector<double> sums(s.size() + 1, 0.0);
    for (size_t i = 0; i < s.size(); ++i) sums[i + 1] = sums[i] + double(s[i]) * s[i];
    std::vector<double> e(s.size() / block), r(e.size(), 0.0);
    for (size_t i = 0; i < e.size(); ++i) {
      const size_t to = (i + 1) * block, from = to > span ? to - span : 0;
      e[i] = 10.0 * std::log10((sums[to] - sums[from]) / double(span) + 1e-10);
    }
    for (size_t i = 1; i < e.size(); ++i) r[i] = std::max(0.0, e[i] - e[i - 1]);
    return r;
  };
  const std::vector<double> rx = rises(x), ry = rises(y);
  const size_t lags = size_t(maxSeconds * 1000.0);
  size_t best = 0;
  double bestScore = -1.0;
  for (size_t lag = 0; lag <= lags && lag < ry.size(); ++lag) {
    double sum = 0.0;
    for (size_t i = 0; i + lag < ry.size() && i < rx.size(); ++i) sum += rx[i] * ry[i + lag];
    if (sum > bestScore) {
      bestScore = sum;
      best = lag;
    }
  }
  return best * block;
}

}  // namespace zbaudio
