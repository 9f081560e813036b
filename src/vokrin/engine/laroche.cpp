#include "vokrin/engine/laroche.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vokrin {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bins closer than this to a peak (and than 0.227 f + 2 bins for a peak at f) belong to it.
constexpr double kMatchToleranceHz = 236.86523;
// Band of the smoothed envelope at bin 0, in Hz (rounded to an even number of bins).
constexpr double kEnvelopeBandHz = 430.66406;
// Peaks are searched below this frequency only.
constexpr double kPeakSearchLimitHz = 20000.0;
// Below this frequency prominent peaks are refined from their neighbours' phases.
constexpr double kLowRefinementHz = 1428.05;
// Power of a previous peak that does not exist: a new peak louder than this may reset.
constexpr float kMissingPeakPower = 1000.0f;
// Power floor: keeps every bin positive for the ratios and the envelope.
constexpr float kPowerFloor = 1e-10f;
// Largest block taken in one piece.
constexpr int kMaxPieceFrames = 1 << 16;

inline bool finitePositive(float x) { return x > 0.0f && x <= 3.4e38f; }

// Mean power around bin x over a band that widens with frequency, read from the prefix sums
// S[k] = P[0] + .. + P[k] (linearly interpolated).
inline double envelopeMean(const double* sums, int halfSize, double x, double bandGrowth, double bandBase) {
  const double band = x * bandGrowth + bandBase;
  const double top = double(halfSize) - 0.001;
  auto interpolated = [&](double position) {
    position = std::clamp(position, 0.0, top);
    const int i = int(position);
    const double f = position - double(i);
    return sums[i] + f * (sums[i + 1] - sums[i]);
  };
  return (interpolated(x + band * 0.5 - 0.5) - interpolated(x - band * 0.5 - 0.5)) / band;
}

// The phase-refinement term of a peak's frequency estimate.
inline double refinementTerm(double v) {
  return 0.25 * std::log(3.0 * v * v + 6.0 * v + 1.0) -
         0.102062 * std::log((v + 0.18350342) / (v + 1.8164966));
}

}  // namespace

void LarochePhaseVocoder::layout(zorbel::MergedAllocation& m) {
  const int a = halfSize;
  const size_t bins = size_t(a + 1 + 1) & ~size_t(1);  // rounded up to even
  const size_t powerCount = size_t(a + 4) & ~size_t(3);
  for (int c = 0; c < numChannels; ++c) {
    Channel& ch = channels[c];
    m.allocArray(ch.analysisSpectrum, bins, 32);
    m.allocArray(ch.workSpectrum, bins, 32);
    m.allocArray(ch.outputSpectrum, bins, 32);
    m.allocArray(ch.power, powerCount, 32);
    m.allocArray(ch.prefixSums, powerCount, 32);
    m.allocArray(ch.time, size_t(2 * a), 32);
    m.allocArray(ch.peakOfBin, size_t(a + 1), 32);
    m.allocArray(ch.peaks, size_t(maxPeaks), 32);
    m.allocArray(ch.previousPeaks, size_t(maxPeaks), 32);
    m.allocArray(ch.resetFlag, size_t(maxPeaks), 32);
    m.allocArray(ch.peakRegion, size_t(2 * (maxPeaks + 1)), 32);
  }
  m.allocArray(synthesisWindow, size_t(a + 2 * edgeLength), 32);
  m.allocArray(segment, size_t(a + 2 * edgeLength), 32);
  m.allocArray(ratioHistory, size_t(2 * historySize), 32);
}

void LarochePhaseVocoder::initialize(int channelCount, int windowSize, int blockFrames, float rate) {
  const bool validWindow = windowSize >= 16 && windowSize <= (1 << 20) && (windowSize & (windowSize - 1)) == 0;
  const bool validRate = rate > 0.0f && std::isfinite(rate);
  numChannels = (validWindow && validRate) ? std::clamp(channelCount, 0, kMaxChannels) : 0;
  if (numChannels == 0) {
    // Nothing to process: nextBuffer leaves the channels as they are.
    memory.release();
    return;
  }

  const int a = windowSize;
  sampleRate = rate;
  inverseSampleRate = 1.0f / rate;
  fftSize = 2 * a;
  halfSize = a;
  inverseFftSize = 1.0f / float(fftSize);
  windowLength = a;
  hop = a / 4;
  phasePerBinAndHop = float(2.0 * kPi * double(hop) / double(fftSize));
  edgeLength = int(double(a) * 50.0 / 1024.0 + 0.5);
  // Longer blocks are taken in pieces anyway; the cap keeps the ring and pool sizes in range.
  maxFrames = std::clamp(blockFrames, 0, kMaxPieceFrames);
  maxPeaks = (a + 2) / 3;

  const double binsPerHz = double(fftSize) / double(rate);
  envelopeBandWidth = int(std::min(double(a), kEnvelopeBandHz * binsPerHz * 0.5 + 0.5)) * 2;
  matchTolerance = float(kMatchToleranceHz * binsPerHz);
  peakSearchLimit = int(std::min(double(a), kPeakSearchLimitHz * binsPerHz + 0.5));
  resetTimeScale = float(-double(fftSize) / (2.0 * kPi * double(a)) * double(fftSize) / (2.0 * kPi));
  lowRefinementLimit = int(std::min(double(a) + 1.0, double(fftSize) * kLowRefinementHz / double(rate)));

  // The ring holds any window of the last historySize ratios contiguously: a frame may look back
  // up to 2a samples before the start of a block of up to maxFrames samples.
  const int span = maxFrames + 2 * a;
  historySize = 1;
  while (historySize <= span) historySize *= 2;

  const zorbel::WindowDesc kaiser{zorbel::WindowType::KaiserBessel, zorbel::WindowAlignment::Symmetric, 2.4f};
  const int segmentLength = a + 2 * edgeLength;
  // Segments that can overlap one block: those started up to a + 2d samples before it and those
  // started inside it, one per hop.
  const int pieceFrames = std::max(maxFrames, 1);
  const int maxSegments = (2 * edgeLength + pieceFrames + hop - 1) / hop + 4;
  for (int c = 0; c < numChannels; ++c) {
    channels[c].analyzer.initialize(a, fftSize, hop, kaiser, true);
    channels[c].reconstruction.initialize(maxSegments, segmentLength);
  }
  inverseFft.initialize(fftSize);

  memory.allocate([this](zorbel::MergedAllocation& m) { layout(m); });

  for (int c = 0; c < numChannels; ++c) {
    Channel& ch = channels[c];
    const size_t bins = size_t(a + 2);
    std::fill(ch.analysisSpectrum, ch.analysisSpectrum + bins, Complex());
    std::fill(ch.workSpectrum, ch.workSpectrum + bins, Complex());
    std::fill(ch.outputSpectrum, ch.outputSpectrum + bins, Complex());
    std::fill(ch.peakOfBin, ch.peakOfBin + a + 1, -1);
    std::fill(ch.resetFlag, ch.resetFlag + maxPeaks, uint8_t(0));
    std::fill(ch.peakRegion, ch.peakRegion + 2 * (maxPeaks + 1), 0);
    ch.peakCount = 0;
    ch.previousPeakCount = 0;
  }

  // Synthesis window: flat 0.5 with raised-cosine edges of 2d samples at both ends.
  const int d2 = 2 * edgeLength;
  const long double pi = 3.141592653589793238462643383279502884L;
  for (int j = 0; j < segmentLength; ++j) synthesisWindow[j] = 0.5f;
  for (int j = 0; j < d2; ++j) {
    synthesisWindow[j] = float(0.5L * (1.0L + std::cos((j + 1) * pi / (d2 + 1) - pi)) / 2.0L);
  }
  for (int k = 0; k < d2; ++k) {
    synthesisWindow[a + k] = float(0.5L * (1.0L + std::cos((d2 - k) * pi / (d2 + 1) - pi)) / 2.0L);
  }

  // Ratio 1 for everything before the first block.
  std::fill(ratioHistory, ratioHistory + 2 * historySize, 0.0f);
  std::fill(ratioHistory, ratioHistory + span + 1, 1.0f);
  std::fill(ratioHistory + historySize, ratioHistory + historySize + span + 1, 1.0f);
  historyWrite = span;
}

void LarochePhaseVocoder::appendRatios(const float* ratios, int frames) {
  const int mask = historySize - 1;
  const int first = std::max(0, frames - historySize);
  for (int j = first; j < frames; ++j) {
    const float r = finitePositive(ratios[j]) ? ratios[j] : 1.0f;
    historyWrite = (historyWrite + 1) & mask;
    ratioHistory[historyWrite] = r;
    ratioHistory[historyWrite + historySize] = r;
  }
}

void LarochePhaseVocoder::nextBuffer(float* const* channelData, const float* ratios, int analysisOffset,
                                     int frames, float formantAmount, float formantShift, bool channelLink,
                                     const Settings& settings) {
  if (numChannels == 0 || frames <= 0) return;
  // The reconstructions hold the segments of blocks of up to maxFrames samples; a longer block
  // is taken in pieces so that they never run out.
  const int piece = std::max(maxFrames, 1);
  float* pointers[kMaxChannels] = {};
  for (int done = 0; done < frames; done += piece) {
    const int n = std::min(piece, frames - done);
    for (int c = 0; c < numChannels; ++c) pointers[c] = channelData[c] + done;
    processPiece(pointers, ratios + done, analysisOffset, n, formantAmount, formantShift, channelLink, settings);
  }
}

void LarochePhaseVocoder::processPiece(float* const* channelData, const float* ratios, int analysisOffset,
                                       int frames, float formantAmount, float formantShift, bool channelLink,
                                       const Settings& settings) {
  appendRatios(ratios, frames);
  for (int j = 0; j < frames; ++j) {
    bool frameDone = false;
    for (int c = 0; c < numChannels; ++c) {
      frameDone |= channels[c].analyzer.feed(channelData[c][j], channels[c].analysisSpectrum);
    }
    if (frameDone) processFrame(j, frames, analysisOffset, formantAmount, formantShift, channelLink, settings);
  }
  for (int c = 0; c < numChannels; ++c) {
    std::memset(channelData[c], 0, size_t(frames) * sizeof(float));
    channels[c].reconstruction.mixInto(channelData[c], frames);
  }
}

void LarochePhaseVocoder::processFrame(int j, int frames, int analysisOffset, float formantAmount,
                                       float formantShift, bool channelLink, const Settings& settings) {
  const int a = halfSize;

  // Working spectra: linked channels pick their peaks from the mean of both.
  if (numChannels == 2 && channelLink) {
    const Complex* x0 = channels[0].analysisSpectrum;
    const Complex* x1 = channels[1].analysisSpectrum;
    Complex* w0 = channels[0].workSpectrum;
    Complex* w1 = channels[1].workSpectrum;
    for (int k = 0; k <= a; ++k) {
      const Complex mean((x0[k].real() + x1[k].real()) * 0.5f, (x0[k].imag() + x1[k].imag()) * 0.5f);
      w0[k] = mean;
      w1[k] = mean;
    }
  } else {
    for (int c = 0; c < numChannels; ++c) {
      std::memcpy(channels[c].workSpectrum, channels[c].analysisSpectrum, size_t(a + 1) * sizeof(Complex));
    }
  }

  for (int c = 0; c < numChannels; ++c) {
    Channel& ch = channels[c];
    const float* x = reinterpret_cast<const float*>(ch.workSpectrum);
    float* p = ch.power;
    for (int k = 0; k <= a; ++k) p[k] = x[2 * k] * x[2 * k] + x[2 * k + 1] * x[2 * k + 1] + kPowerFloor;
    if (formantAmount > 0.0f) {
      double sum = 0.0;
      for (int k = 0; k <= a; ++k) {
        sum += double(p[k]);
        ch.prefixSums[k] = sum;
      }
    }
    detectPeaks(ch, settings);
  }

  // The ratio every peak of this frame follows: that of the current sample, or that of the
  // analysis time the caller names (never later than now, never older than 2a samples).
  long long stamp = j;
  if (settings.ratioAtAnalysisTime) {
    stamp = std::max(std::min<long long>(j, (long long)analysisOffset + j - a / 2), (long long)j + 1 - 2 * a);
  }
  const int back = int((long long)(frames - 1) - stamp);
  const float ratio = ratioHistory[historyWrite + historySize - back];

  const float formantFactor = float(std::exp2(double(formantShift) / 12.0));
  for (int c = 0; c < numChannels; ++c) {
    Channel& ch = channels[c];
    computePeakPhasors(ch, ratio, settings);
    assignBins(ch);
    synthesizePitchedFFT(ch, formantAmount, formantFactor, settings);
    std::swap(ch.peaks, ch.previousPeaks);
    ch.previousPeakCount = ch.peakCount;
    storeSegment(ch, j);
  }
}

void LarochePhaseVocoder::detectPeaks(Channel& ch, const Settings& settings) {
  const float* q = ch.power;
  const Complex* x = ch.workSpectrum;
  PeakRecord* peaks = ch.peaks;
  int count = 0;
  const int limit = peakSearchLimit;
  const int refinementLimit = settings.lowPeakRefinement ? lowRefinementLimit : 0;
  for (int i = 2; i < limit - 2; ++i) {
    if (!(q[i - 1] >= q[i - 2] && q[i] >= q[i - 1] && q[i + 1] < q[i] && q[i + 2] < q[i + 1])) continue;
    // Parabola through the three powers; the denominator is negative at a peak.
    const float denominator = q[i - 1] - 2.0f * q[i] + q[i + 1];
    const float m = denominator < 0.0f ? (q[i - 1] - q[i + 1]) * 0.5f / denominator : 0.0f;
    const float amplitude = q[i] + 0.25f * m * (q[i + 1] - q[i - 1]);
    // The parabola's vertex; also where a low peak is not prominent enough for the refinement
    // below (with this window's wide main lobe, a lone sinusoid never is): falling back to the
    // bin itself would shift such a peak by its bin instead of its frequency, up to half a bin
    // times (ratio - 1) off pitch.
    float frequency = float(i) + m;
    if (i < refinementLimit && q[i] > 2.101145f * q[i - 1] && q[i] > 2.101145f * q[i + 1]) {
      // A prominent low peak: its neighbours' projections on it give the offset. The prominence
      // keeps |alpha| and |beta| below 0.7, so neither denominator reaches 0.
      const double re = x[i].real(), im = x[i].imag();
      const double mag2 = re * re + im * im;
      const double alpha = (double(x[i - 1].real()) * re + double(x[i - 1].imag()) * im) / mag2;
      const double beta = (double(x[i + 1].real()) * re + double(x[i + 1].imag()) * im) / mag2;
      const double u1 = alpha / (1.0 - alpha);
      const double u2 = beta / (beta - 1.0);
      const double delta = (u1 + u2) * 0.5 + refinementTerm(u2 * u2) - refinementTerm(u1 * u1);
      frequency = float(double(i) - delta);
    }
    PeakRecord& peak = peaks[count];
    peak.bin = i;
    peak.frequency = frequency;
    peak.amplitude = amplitude;
    peak.shift = 0.0f;
    if (++count == maxPeaks) break;
    // q[i + 1] and q[i + 2] fall, so the next peak is at least four bins on.
    i += 3;
  }
  ch.peakCount = count;
}

void LarochePhaseVocoder::computePeakPhasors(Channel& ch, float ratio, const Settings& settings) {
  const float h = phasePerBinAndHop;
  const Complex* x = ch.workSpectrum;
  for (int i = 0; i < ch.peakCount; ++i) {
    PeakRecord& peak = ch.peaks[i];
    const float l = peak.frequency;
    // l r - l: exactly 0 at ratio 1, so an unshifted peak keeps its phasor and its bins.
    peak.shift = l * ratio - l;

    const int p = ch.peakOfBin[peak.bin];
    const bool hasPrevious = p >= 0 && p < ch.previousPeakCount;
    const float t = hasPrevious ? ch.previousPeaks[p].frequency : float(peak.bin);
    const float previousPower = hasPrevious ? ch.previousPeaks[p].amplitude : kMissingPeakPower;
    const float u = peak.amplitude / previousPower;

    bool candidate;
    if (settings.smoothResetRule) {
      const float lr = std::max(l, t) / std::min(l, t) * 0.5183496f;
      const float ur = u < 1.0f ? (u - 1.0f) * 0.25f + 1.0f : u;
      candidate = ur * 0.5208333f + lr * lr > 1.0f;
    } else {
      const float lt = l / t;
      candidate = lt < 0.9433962f || lt > 1.06f || u > 3.2f;
    }
    bool reset = false;
    if (candidate) {
      // The phase step across the peak tells where in the frame its energy sits: reset only when
      // that is at or before the centre, so a note that starts late in the frame keeps its phase.
      const Complex up = x[peak.bin + 1];
      const Complex down = x[peak.bin - 1];
      const float cross = up.imag() * down.real() - up.real() * down.imag();
      const float dot = up.real() * down.real() + up.imag() * down.imag();
      const float theta = std::atan2(cross, dot);
      const float e = theta * resetTimeScale;
      reset = !(e > 0.23f);
    }
    const float stepRe = std::cos(h * peak.shift);
    const float stepIm = std::sin(h * peak.shift);
    if (reset) {
      peak.previousPhasor[0] = 1.0f;
      peak.previousPhasor[1] = 0.0f;
      peak.phasor[0] = stepRe;
      peak.phasor[1] = stepIm;
    } else {
      const float pr = hasPrevious ? ch.previousPeaks[p].phasor[0] : 1.0f;
      const float pi = hasPrevious ? ch.previousPeaks[p].phasor[1] : 0.0f;
      peak.previousPhasor[0] = pr;
      peak.previousPhasor[1] = pi;
      peak.phasor[0] = pr * stepRe - pi * stepIm;
      peak.phasor[1] = pr * stepIm + pi * stepRe;
    }
    ch.resetFlag[i] = reset ? 1 : 0;
  }
}

void LarochePhaseVocoder::assignBins(Channel& ch) {
  const int a = halfSize;
  int32_t* owner = ch.peakOfBin;
  const PeakRecord* peaks = ch.peaks;
  const int count = ch.peakCount;
  if (count == 0) {
    std::fill(owner + 1, owner + a, -1);
  } else {
    int t = 0;
    for (int k = 1; k < a; ++k) {
      const float fk = float(k);
      const float before = peaks[t].frequency;
      if (t + 1 < count && std::fabs(peaks[t + 1].frequency - fk) < std::fabs(peaks[t].frequency - fk)) ++t;
      const float distance = std::fabs(peaks[t].frequency - fk);
      owner[k] = distance < std::min(matchTolerance, 0.227f * before + 2.0f) ? t : -1;
    }
  }
  // Regions: runs of bins with the same owner. A peak that owns no bin this frame gets an empty
  // region instead of the one it had in an earlier frame. Pair 0 stands for "no peak".
  int32_t* region = ch.peakRegion;
  std::fill(region, region + 2 * (count + 1), 0);
  int previous = -1;
  for (int k = 0; k <= a; ++k) {
    const int q = owner[k];
    if (q != previous) {
      region[2 * (q + 1)] = k;
      region[2 * (previous + 1) + 1] = k;
      previous = q;
    }
  }
}

void LarochePhaseVocoder::synthesizePitchedFFT(Channel& ch, float formantAmount, float formantFactor,
                                               const Settings& settings) {
  const int a = halfSize;
  Complex* x = ch.analysisSpectrum;
  Complex* y = ch.outputSpectrum;
  const int32_t* owner = ch.peakOfBin;
  for (int k = 0; k <= a; ++k) y[k] = owner[k] < 0 ? x[k] : Complex();

  const double bandGrowth = settings.wideEnvelope ? 0.08217792 : 0.0396;
  const double bandBase = double(envelopeBandWidth) * (settings.wideEnvelope ? 1.037304 : 0.72);
  const float sourceFactor = 1.0f / formantFactor;
  float* xf = reinterpret_cast<float*>(x);
  float* yf = reinterpret_cast<float*>(y);

  for (int i = 0; i < ch.peakCount; ++i) {
    const PeakRecord& peak = ch.peaks[i];
    float gain = ch.resetFlag[i] ? settings.resetGain : 1.0f;

    if (formantAmount > 0.0f) {
      const float o = peak.frequency;
      const float t = (o + peak.shift) * sourceFactor;
      if (o >= 0.0f && t >= 0.0f && float(a) > t + 1.0f && float(a) > o + 1.0f) {
        const double here = envelopeMean(ch.prefixSums, a, o, bandGrowth, bandBase);
        const double source = envelopeMean(ch.prefixSums, a, t, bandGrowth, bandBase);
        const double quotient = source / here;
        // Under very loud input the prefix sums can lose a quiet band to rounding (an envelope
        // of 0 or below); such a peak keeps its level rather than become infinite or NaN.
        if (quotient >= 0.0 && quotient <= 1e30) {
          const float weight = std::min(o * sampleRate / float(fftSize), 1200.0f) * 0.87f / 1200.0f * formantAmount;
          gain *= 1.0f - weight + weight * float(std::sqrt(quotient));
        }
      }
    }

    const int start = ch.peakRegion[2 * (i + 1)];
    const int end = ch.peakRegion[2 * (i + 1) + 1];
    if (start >= end) continue;

    const float gr = gain * peak.previousPhasor[0];
    const float gi = gain * peak.previousPhasor[1];
    for (int k = start; k < end; ++k) {
      const float re = xf[2 * k], im = xf[2 * k + 1];
      xf[2 * k] = re * gr - im * gi;
      xf[2 * k + 1] = re * gi + im * gr;
    }

    // Move the region by the shift, sharing each bin between the two nearest targets. The range
    // test runs before any integer conversion, so a huge or NaN shift moves nothing.
    const double whole = std::floor(double(peak.shift));
    if (!(whole > -double(a) - 2.0 && whole < double(a) + 2.0)) continue;
    const int n = int(whole);
    const float f = float(double(peak.shift) - whole);
    const float keep = 1.0f - f;
    // Y[k + n] += (1 - f) X[k] for targets in [0, a]
    for (int k = std::max(start, -n), stop = std::min(end, a + 1 - n); k < stop; ++k) {
      yf[2 * (k + n)] += keep * xf[2 * k];
      yf[2 * (k + n) + 1] += keep * xf[2 * k + 1];
    }
    // Y[k + n + 1] += f X[k] for targets in [0, a]
    for (int k = std::max(start, -n - 1), stop = std::min(end, a - n); k < stop; ++k) {
      yf[2 * (k + n + 1)] += f * xf[2 * k];
      yf[2 * (k + n + 1) + 1] += f * xf[2 * k + 1];
    }
  }
  y[0].imag(0.0f);
  y[a].imag(0.0f);
}

void LarochePhaseVocoder::storeSegment(Channel& ch, int j) {
  const int a = halfSize;
  float* time = ch.time;
  inverseFft.reverseTransform(ch.outputSpectrum, time, 2 * a);
  // The frame's centre is at time[0]; the segment runs from e samples before it to e - 1 after,
  // weighted by the synthesis window.
  const int e = (a + 2 * edgeLength) / 2;
  const float* w = synthesisWindow;
  for (int i = 0; i < e; ++i) segment[i] = time[2 * a - e + i] * w[i];
  for (int i = 0; i < e; ++i) segment[e + i] = time[i] * w[e + i];
  ch.reconstruction.addSegment(segment, 2 * e, j);
}

}  // namespace vokrin
