#include "vokrin/engine/laroche.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "vokrin/engine/laroche_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VOKRIN_LAROCHE_SSE 1
#endif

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
// Shape of the Kaiser-Bessel analysis window (its beta is pi times this).
constexpr float kKaiserAlpha = 2.4f;
// A voice whose harmonics lie closer than this many main-lobe half-widths follows the harmonic
// grid (about 146 Hz at 44.1 kHz, 158 Hz at 48 kHz with a = 1024). Below 1.1 the peaks cannot
// stand for the harmonics at all; up to 1.3 the grid still shifts a voice as cleanly as the
// peaks do, or more so.
constexpr double kUnresolvedSpacing = 1.3;
// The grid covers the bins below this frequency (and the regions of the peaks below it): the
// harmonics that carry the pitch. Above it the peaks' regions move as usual.
constexpr double kGridLimitHz = 4000.0;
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

// P[k] = |X[k]|^2 + floor for k = 0 .. a. The vector loops below do the scalar operations in the
// same order lane by lane, so their results are the same to the bit.
void powerSpectrum(const std::complex<float>* x, float* p, int a) {
  const float* xf = reinterpret_cast<const float*>(x);
  int k = 0;
#if VOKRIN_LAROCHE_SSE
  const __m128 floor = _mm_set1_ps(kPowerFloor);
  for (; k + 4 <= a + 1; k += 4) {
    const __m128 lo = _mm_loadu_ps(xf + 2 * k);
    const __m128 hi = _mm_loadu_ps(xf + 2 * k + 4);
    const __m128 sl = _mm_mul_ps(lo, lo);
    const __m128 sh = _mm_mul_ps(hi, hi);
    const __m128 re = _mm_shuffle_ps(sl, sh, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 im = _mm_shuffle_ps(sl, sh, _MM_SHUFFLE(3, 1, 3, 1));
    _mm_storeu_ps(p + k, _mm_add_ps(_mm_add_ps(re, im), floor));
  }
#endif
  for (; k <= a; ++k) p[k] = xf[2 * k] * xf[2 * k] + xf[2 * k + 1] * xf[2 * k + 1] + kPowerFloor;
}

// m[k] = (x0[k] + x1[k]) / 2, real and imaginary parts apart, for k = 0 .. a.
void meanSpectrum(const std::complex<float>* x0, const std::complex<float>* x1, std::complex<float>* m, int a) {
  const float* af = reinterpret_cast<const float*>(x0);
  const float* bf = reinterpret_cast<const float*>(x1);
  float* mf = reinterpret_cast<float*>(m);
  const int floats = 2 * (a + 1);
  int i = 0;
#if VOKRIN_LAROCHE_SSE
  const __m128 half = _mm_set1_ps(0.5f);
  for (; i + 4 <= floats; i += 4) {
    _mm_storeu_ps(mf + i, _mm_mul_ps(_mm_add_ps(_mm_loadu_ps(af + i), _mm_loadu_ps(bf + i)), half));
  }
#endif
  for (; i < floats; ++i) mf[i] = (af[i] + bf[i]) * 0.5f;
}

// atan2(y, x) within 3e-6 radians, without a library call (0 at the origin).
inline float fastAtan2(float y, float x) {
  const float ax = std::fabs(x), ay = std::fabs(y);
  const float big = std::max(ax, ay), small = std::min(ax, ay);
  const float t = big > 0.0f ? small / big : 0.0f;
  const float t2 = t * t;
  float r = ((((-0.0117212f * t2 + 0.05265332f) * t2 - 0.11643287f) * t2 + 0.19354346f) * t2 - 0.33262347f) * t2 * t +
            0.99997726f * t;
  r = ay > ax ? 1.57079633f - r : r;
  r = x < 0.0f ? 3.14159265f - r : r;
  return y < 0.0f ? -r : r;
}

// sin and cos of an angle in [-pi, pi], within 2e-6.
inline void fastSinCos(float x, float& s, float& c) {
  // Reduced to [-pi/2, pi/2], where the polynomials hold: pi - x keeps the sine and negates the
  // cosine.
  const bool outer = x > 1.57079633f || x < -1.57079633f;
  const float m = x > 1.57079633f ? 3.14159265f - x : (x < -1.57079633f ? -3.14159265f - x : x);
  const float m2 = m * m;
  s = m * (1.0f + m2 * (-1.6666654e-1f + m2 * (8.3330251e-3f + m2 * (-1.9807418e-4f + m2 * 2.6019031e-6f))));
  const float cm =
      1.0f + m2 * (-0.5f + m2 * (4.1666418e-2f + m2 * (-1.3888397e-3f + m2 * (2.4760495e-5f - m2 * 2.6051615e-7f))));
  c = outer ? -cm : cm;
}

// x less the nearest multiple of 2 pi.
inline float wrapPhase(float x) { return x - float(2.0 * kPi) * std::nearbyint(x * float(0.5 / kPi)); }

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
    m.allocArray(ch.segment, size_t(a), 32);
    m.allocArray(ch.peakOfBin, size_t(a + 1), 32);
    m.allocArray(ch.peaks, size_t(maxPeaks), 32);
    m.allocArray(ch.previousPeaks, size_t(maxPeaks), 32);
    m.allocArray(ch.resetFlag, size_t(maxPeaks), 32);
    m.allocArray(ch.gridFlag, size_t(maxPeaks), 32);
    m.allocArray(ch.harmonicPhase, bins, 32);
    m.allocArray(ch.harmonicRotation, bins, 32);
    m.allocArray(ch.binRotation, bins, 32);
    m.allocArray(ch.binShift, bins, 32);
    m.allocArray(ch.onGrid, bins, 32);
    m.allocArray(ch.peakRegion, size_t(2 * (maxPeaks + 1)), 32);
  }
  m.allocArray(synthesisWindow, size_t(a + 2 * edgeLength), 32);
  m.allocArray(segment, size_t(a + 2 * edgeLength), 32);
  m.allocArray(moves, size_t(maxPeaks), 32);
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
  // The Kaiser window's first zero lies sqrt(1 + alpha^2) bins of a transform of its own length
  // from the centre: twice that in bins of the zero-padded transform.
  mainLobeHalfWidth = float(double(fftSize) / double(a) * std::sqrt(1.0 + double(kKaiserAlpha) * double(kKaiserAlpha)));
  mainLobeWidth = 2.0f * mainLobeHalfWidth;
  gridLimit = float(kGridLimitHz * binsPerHz);
  unresolvedPitch = float(kUnresolvedSpacing * double(mainLobeHalfWidth) * double(rate) / double(fftSize));
  lowRefinementLimit = int(std::min(double(a) + 1.0, double(fftSize) * kLowRefinementHz / double(rate)));

  // The ring holds any window of the last historySize ratios contiguously: a frame may look back
  // up to 2a samples before the start of a block of up to maxFrames samples.
  const int span = maxFrames + 2 * a;
  historySize = 1;
  while (historySize <= span) historySize *= 2;

  const zorbel::WindowDesc kaiser{zorbel::WindowType::KaiserBessel, zorbel::WindowAlignment::Symmetric, kKaiserAlpha};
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
  wideSynthesis = larochekernels::wideAvailable();

  memory.allocate([this](zorbel::MergedAllocation& m) { layout(m); });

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
  clear();
}

void LarochePhaseVocoder::clear() {
  if (numChannels == 0) return;
  const int a = windowLength;
  for (int c = 0; c < numChannels; ++c) {
    Channel& ch = channels[c];
    ch.reconstruction.clear();
    const size_t bins = size_t(a + 2);
    std::fill(ch.analysisSpectrum, ch.analysisSpectrum + bins, Complex());
    std::fill(ch.workSpectrum, ch.workSpectrum + bins, Complex());
    std::fill(ch.outputSpectrum, ch.outputSpectrum + bins, Complex());
    std::fill(ch.peakOfBin, ch.peakOfBin + a + 1, -1);
    std::fill(ch.segment, ch.segment + a, 0.0f);
    std::fill(ch.resetFlag, ch.resetFlag + maxPeaks, uint8_t(0));
    std::fill(ch.gridFlag, ch.gridFlag + maxPeaks, uint8_t(0));
    std::fill(ch.harmonicPhase, ch.harmonicPhase + bins, 0.0f);
    std::fill(ch.harmonicRotation, ch.harmonicRotation + bins, Complex(1.0f, 0.0f));
    std::fill(ch.binRotation, ch.binRotation + bins, Complex(1.0f, 0.0f));
    std::fill(ch.binShift, ch.binShift + bins, 0.0f);
    std::fill(ch.onGrid, ch.onGrid + bins, uint8_t(0));
    ch.anyOnGrid = false;
    ch.harmonicsTracked = 0;
    ch.gridEnd = 0;
    std::fill(ch.peakRegion, ch.peakRegion + 2 * (maxPeaks + 1), 0);
    ch.peakCount = 0;
    ch.previousPeakCount = 0;
  }
  analysisShared = numChannels == 2;
  segmentFill = 0;
  voicePitch = 0.0f;

  // Ratio 1 for everything before the first block.
  const int span = maxFrames + 2 * a;
  std::fill(ratioHistory, ratioHistory + 2 * historySize, 0.0f);
  std::fill(ratioHistory, ratioHistory + span + 1, 1.0f);
  std::fill(ratioHistory + historySize, ratioHistory + historySize + span + 1, 1.0f);
  historyWrite = span;
}

void LarochePhaseVocoder::appendRatios(const float* ratios, int frames) {
  const int mask = historySize - 1;
  int j = std::max(0, frames - historySize);
  // in runs that end where the ring wraps
  while (j < frames) {
    const int at = (historyWrite + 1) & mask;
    const int run = std::min(frames - j, historySize - at);
    float* first = ratioHistory + at;
    float* second = ratioHistory + at + historySize;
    for (int i = 0; i < run; ++i) {
      const float r = ratios[j + i];
      const float usable = finitePositive(r) ? r : 1.0f;
      first[i] = usable;
      second[i] = usable;
    }
    historyWrite = (historyWrite + run) & mask;
    j += run;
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
  // Each channel gathers its last a samples; a frame completes every hop samples once a are in,
  // at the sample that fills the segment.
  const int a = halfSize;
  for (int j = 0; j < frames;) {
    const int take = std::min(a - segmentFill, frames - j);
    for (int c = 0; c < numChannels; ++c) {
      std::memcpy(channels[c].segment + segmentFill, channelData[c] + j, size_t(take) * sizeof(float));
    }
    segmentFill += take;
    j += take;
    if (segmentFill < a) break;
    for (int c = 0; c < numChannels; ++c) {
      channels[c].analyzer.processSegment(channels[c].segment, channels[c].analysisSpectrum);
    }
    processFrame(j - 1, frames, analysisOffset, formantAmount, formantShift, channelLink, settings);
    for (int c = 0; c < numChannels; ++c) {
      std::memmove(channels[c].segment, channels[c].segment + hop, size_t(a - hop) * sizeof(float));
    }
    segmentFill = a - hop;
  }
  for (int c = 0; c < numChannels; ++c) {
    std::memset(channelData[c], 0, size_t(frames) * sizeof(float));
    channels[c].reconstruction.mixInto(channelData[c], frames);
  }
}

void LarochePhaseVocoder::separateAnalysis() {
  // Channel 1 continues from channel 0's peak state, as if it had been analysed all along.
  const Channel& from = channels[0];
  Channel& to = channels[1];
  std::memcpy(to.peakOfBin, from.peakOfBin, size_t(halfSize + 1) * sizeof(int32_t));
  std::memcpy(to.previousPeaks, from.previousPeaks, size_t(from.previousPeakCount) * sizeof(PeakRecord));
  const size_t bins = size_t(halfSize + 1);
  std::memcpy(to.harmonicPhase, from.harmonicPhase, bins * sizeof(float));
  std::memcpy(to.onGrid, from.onGrid, bins);
  to.anyOnGrid = from.anyOnGrid;
  to.harmonicsTracked = from.harmonicsTracked;
  to.previousPeakCount = from.previousPeakCount;
  analysisShared = false;
}

void LarochePhaseVocoder::processFrame(int j, int frames, int analysisOffset, float formantAmount,
                                       float formantShift, bool channelLink, const Settings& settings) {
  const int a = halfSize;
  const bool linked = numChannels == 2 && channelLink;
  const bool shared = linked && analysisShared && shareLinkedAnalysis;
  if (analysisShared && !shared) separateAnalysis();
  // Channels whose peaks are picked here: channel 0 alone stands for both while they are shared.
  const int analysed = shared ? 1 : numChannels;

  // Working spectra: linked channels pick their peaks from the mean of both.
  if (linked) {
    meanSpectrum(channels[0].analysisSpectrum, channels[1].analysisSpectrum, channels[0].workSpectrum, a);
    for (int c = 0; c < numChannels; ++c) channels[c].pickedSpectrum = channels[0].workSpectrum;
  } else {
    for (int c = 0; c < numChannels; ++c) channels[c].pickedSpectrum = channels[c].analysisSpectrum;
  }

  for (int c = 0; c < analysed; ++c) {
    Channel& ch = channels[c];
    float* p = ch.power;
    powerSpectrum(ch.pickedSpectrum, p, a);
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
  for (int c = 0; c < analysed; ++c) {
    Channel& ch = channels[c];
    computePeakPhasors(ch, ratio, settings);
    assignBins(ch);
    followHarmonics(ch, ratio);
    planMoves(ch, formantAmount, formantFactor, settings);
    if (shared) {
      synthesizePitchedFFT(ch, channels[0]);
      synthesizePitchedFFT(ch, channels[1]);
    } else {
      synthesizePitchedFFT(ch, ch);
    }
    std::swap(ch.peaks, ch.previousPeaks);
    ch.previousPeakCount = ch.peakCount;
  }
  for (int c = 0; c < numChannels; ++c) storeSegment(channels[c], j);
}

void LarochePhaseVocoder::detectPeaks(Channel& ch, const Settings& settings) {
  const float* q = ch.power;
  const Complex* x = ch.pickedSpectrum;
  PeakRecord* peaks = ch.peaks;
  int count = 0;
  const int limit = peakSearchLimit;
  const int refinementLimit = settings.lowPeakRefinement ? lowRefinementLimit : 0;
  // A peak at i: two rising steps up to it, two falling steps after it. The three bins after a
  // peak can never be one (they would need a rising step where a falling one is), so the bins
  // whose test passes are the peaks, in order.
  auto isPeak = [q](int i) {
    return q[i - 1] >= q[i - 2] && q[i] >= q[i - 1] && q[i + 1] < q[i] && q[i + 2] < q[i + 1];
  };
  auto addPeak = [&](int i) {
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
    return ++count == maxPeaks;
  };
  int i = 2;
#if VOKRIN_LAROCHE_SSE
  // Four candidate bins at a time; the loads reach q[i + 5] < limit <= a.
  for (; i + 4 <= limit - 2; i += 4) {
    const __m128 q0 = _mm_loadu_ps(q + i - 2);
    const __m128 q1 = _mm_loadu_ps(q + i - 1);
    const __m128 q2 = _mm_loadu_ps(q + i);
    const __m128 q3 = _mm_loadu_ps(q + i + 1);
    const __m128 q4 = _mm_loadu_ps(q + i + 2);
    const __m128 rising = _mm_and_ps(_mm_cmpge_ps(q1, q0), _mm_cmpge_ps(q2, q1));
    const __m128 falling = _mm_and_ps(_mm_cmplt_ps(q3, q2), _mm_cmplt_ps(q4, q3));
    unsigned mask = unsigned(_mm_movemask_ps(_mm_and_ps(rising, falling)));
    while (mask != 0) {
      if (addPeak(i + __builtin_ctz(mask))) {
        ch.peakCount = count;
        return;
      }
      mask &= mask - 1;
    }
  }
#endif
  for (; i < limit - 2; ++i) {
    if (!isPeak(i)) continue;
    if (addPeak(i)) break;
    i += 3;
  }
  ch.peakCount = count;
}

void LarochePhaseVocoder::computePeakPhasors(Channel& ch, float ratio, const Settings& settings) {
  const float h = phasePerBinAndHop;
  const Complex* x = ch.pickedSpectrum;
  int previousBelow = 0;
  const bool unresolved = followsHarmonics();
  for (int i = 0; i < ch.peakCount; ++i) {
    PeakRecord& peak = ch.peaks[i];
    const float l = peak.frequency;
    // l r - l: exactly 0 at ratio 1, so an unshifted peak keeps its phasor and its bins.
    peak.shift = l * ratio - l;

    // Crowded: the nearest other partial (the next peak either side, or the peak's own image
    // below 0 Hz) lies within one main-lobe width, so the two lobes overlap and beat from frame
    // to frame. That is every partial of a voice below about 115 Hz (the harmonics of an E2 are
    // 3.8 bins apart, the lobes 10.4 wide), and there a peak's measured frequency and level swing
    // by a bin and a decibel or more on a steady note, and harmonics come and go between frames.
    const float below = i > 0 ? l - ch.peaks[i - 1].frequency : 2.0f * l;
    const float above = i + 1 < ch.peakCount ? ch.peaks[i + 1].frequency - l : std::numeric_limits<float>::infinity();
    const bool crowded = std::min(below, above) < mainLobeWidth;
    int p = ch.peakOfBin[peak.bin];
    if (p < 0 && crowded) {
      // A crowded peak whose bin had no owner (its harmonic merged into a neighbour's lobe last
      // frame) continues from the nearest peak within a lobe width: starting afresh would drop
      // the rotation it has accumulated, which is the whole of the shift.
      // Both frames' peaks ascend, so the last previous peak at or below l only moves up.
      while (previousBelow + 1 < ch.previousPeakCount && ch.previousPeaks[previousBelow + 1].frequency <= l) {
        ++previousBelow;
      }
      float nearest = mainLobeWidth;
      for (int q = previousBelow; q <= previousBelow + 1 && q < ch.previousPeakCount; ++q) {
        const float distance = std::fabs(ch.previousPeaks[q].frequency - l);
        if (distance < nearest) {
          nearest = distance;
          p = q;
        }
      }
    }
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
    // A reset takes the phase from the input and so throws away the rotation accumulated since
    // the last one: on a note that keeps resetting, the shift averages out to none. A crowded
    // peak's swings are its neighbour's lobe, not an onset, so a peak that continues one is never
    // reset; a new one still is (a note's start, with its gain).
    if (hasPrevious && crowded) candidate = false;
    // The same for a peak on the harmonic grid whose bin was on it last frame: the voice goes on,
    // only its peaks moved (they do so all the time where harmonics are not resolved).
    const bool onGrid = unresolved && l < gridLimit;
    if (onGrid && ch.onGrid[peak.bin]) candidate = false;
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
    ch.gridFlag[i] = onGrid ? 1 : 0;
  }
}

// (A pitch below 20 Hz is no voice's: such a reading leaves the grid alone.)
bool LarochePhaseVocoder::followsHarmonics() const { return voicePitch >= 20.0f && voicePitch < unresolvedPitch; }

void LarochePhaseVocoder::followHarmonics(Channel& ch, float ratio) {
  const int a = halfSize;
  if (!followsHarmonics()) {
    // Nothing to follow: the next frame on the grid starts its harmonics from their peaks'
    // rotations.
    if (ch.anyOnGrid) std::fill(ch.onGrid, ch.onGrid + a + 1, uint8_t(0));
    ch.anyOnGrid = false;
    ch.harmonicsTracked = 0;
    ch.gridEnd = 0;
    return;
  }
  // The bins on the grid: from 1 up to the limit, or further to the end of the last region on it,
  // but never into the region of a peak above the limit (the peaks ascend). Bins no peak owns
  // are on it too: a voice's harmonics that show no peak of their own this frame.
  int end = int(std::ceil(gridLimit));
  int first = 0;  // the first peak off the grid
  while (first < ch.peakCount && ch.gridFlag[first]) ++first;
  if (first > 0) end = std::max(end, ch.peakRegion[2 * first + 1]);
  if (first < ch.peakCount) {
    const int start = ch.peakRegion[2 * (first + 1)];
    end = std::min(end, start < ch.peakRegion[2 * (first + 1) + 1] ? start : ch.peaks[first].bin);
  }
  end = std::clamp(end, 1, a);
  ch.gridEnd = end;

  // Each harmonic of the voice turns at its own shift, (ratio - 1) h f0, accumulated from frame
  // to frame, and every bin takes the rotation and shift of the harmonic nearest to it. A
  // harmonic not followed last frame starts from the rotation of the peak that owns its bin.
  const float spacing = voicePitch * float(fftSize) / sampleRate;  // f0, in bins
  const int count = std::min(a, int(float(end) / spacing) + 2);    // harmonics 1 .. count - 1
  const float turn = ratio - 1.0f;
  float* phase = ch.harmonicPhase;
  Complex* rotation = ch.harmonicRotation;
  for (int h = std::max(ch.harmonicsTracked, 1); h < count; ++h) {
    const int bin = std::min(int(float(h) * spacing + 0.5f), a);
    const int owner = ch.peakOfBin[bin];
    const float* r = owner >= 0 ? ch.peaks[owner].previousPhasor : nullptr;
    phase[h] = r != nullptr ? fastAtan2(r[1], r[0]) : 0.0f;
  }
  const float step = turn * phasePerBinAndHop * spacing;  // harmonic 1's turn per frame
  for (int h = 1; h < count; ++h) {
    float c, sn;
    fastSinCos(phase[h], sn, c);
    rotation[h] = Complex(c, sn);
    phase[h] = wrapPhase(phase[h] + step * float(h));
  }
  ch.harmonicsTracked = count;
  const float inverseSpacing = 1.0f / spacing;
  const float shiftPerHarmonic = turn * spacing;
  for (int k = 1; k < end; ++k) {
    const int h = std::clamp(int(float(k) * inverseSpacing + 0.5f), 1, count - 1);
    ch.binRotation[k] = rotation[h];
    ch.binShift[k] = shiftPerHarmonic * float(h);
    ch.onGrid[k] = 1;
  }
  std::fill(ch.onGrid + end, ch.onGrid + a + 1, uint8_t(0));
  ch.anyOnGrid = true;
}

void LarochePhaseVocoder::assignBins(Channel& ch) {
  // A peak owns the bins within 0.227 f + 2 of it, and at least its own main lobe: below about
  // 300 Hz the rule alone leaves the skirts of a low partial's lobe unowned, and they would pass
  // unshifted beside the shifted peak.
  auto ownRange = [&](float f) { return std::max(0.227f * f + 2.0f, mainLobeHalfWidth); };
  const int a = halfSize;
  int32_t* owner = ch.peakOfBin;
  const PeakRecord* peaks = ch.peaks;
  const int count = ch.peakCount;
  if (count == 0) {
    std::fill(owner + 1, owner + a, -1);
  } else {
    // The search stands on peak t and steps to t + 1 (one step per bin) at the first bin closer
    // to t + 1 than to t. A bin keeps the peak it ends on when it lies within the tolerance of
    // the peak the search stood on before the bin.
    int t = 0;
    int k = 1;
#if VOKRIN_LAROCHE_SSE
    // Runs of bins without a step, four at a time: for a run that ends in a step the lanes from
    // the step on are written again below.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 tolerance = _mm_set1_ps(matchTolerance);
    while (k + 4 <= a) {
      const float here = peaks[t].frequency;
      const bool last = t + 1 >= count;
      const __m128 f0 = _mm_set1_ps(here);
      const __m128 f1 = _mm_set1_ps(last ? 0.0f : peaks[t + 1].frequency);
      const __m128 within = _mm_min_ps(_mm_set1_ps(ownRange(here)), tolerance);  // as std::min
      const __m128i mine = _mm_set1_epi32(t);
      int step = -1;
      for (; k + 4 <= a; k += 4) {
        const __m128 fk = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3)));
        const __m128 d0 = _mm_and_ps(_mm_sub_ps(f0, fk), absMask);
        const __m128i own = _mm_castps_si128(_mm_cmplt_ps(d0, within));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(owner + k),
                         _mm_or_si128(_mm_and_si128(own, mine), _mm_andnot_si128(own, _mm_set1_epi32(-1))));
        if (last) continue;
        const __m128 d1 = _mm_and_ps(_mm_sub_ps(f1, fk), absMask);
        const int mask = _mm_movemask_ps(_mm_cmplt_ps(d1, d0));
        if (mask != 0) {
          step = k + __builtin_ctz(unsigned(mask));
          break;
        }
      }
      if (step < 0) break;
      // The step bin: distance to the new peak, tolerance of the old one.
      const float within0 = std::min(matchTolerance, ownRange(here));
      ++t;
      owner[step] = std::fabs(peaks[t].frequency - float(step)) < within0 ? t : -1;
      k = step + 1;
    }
#endif
    for (; k < a; ++k) {
      const float fk = float(k);
      const float before = peaks[t].frequency;
      if (t + 1 < count && std::fabs(peaks[t + 1].frequency - fk) < std::fabs(peaks[t].frequency - fk)) ++t;
      const float distance = std::fabs(peaks[t].frequency - fk);
      owner[k] = distance < std::min(matchTolerance, ownRange(before)) ? t : -1;
    }
  }
  // Regions: runs of bins with the same owner. A peak that owns no bin this frame gets an empty
  // region instead of the one it had in an earlier frame. Pair 0 stands for "no peak".
  int32_t* region = ch.peakRegion;
  std::fill(region, region + 2 * (count + 1), 0);
  int previous = -1;
  auto change = [&](int k) {
    const int q = owner[k];
    region[2 * (q + 1)] = k;
    region[2 * (previous + 1) + 1] = k;
    previous = q;
  };
  if (owner[0] != previous) change(0);
  int k = 1;
#if VOKRIN_LAROCHE_SSE
  for (; k + 4 <= a + 1; k += 4) {
    const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owner + k));
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owner + k - 1));
    unsigned mask = unsigned(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(now, before)))) ^ 15u;
    while (mask != 0) {
      change(k + __builtin_ctz(mask));
      mask &= mask - 1;
    }
  }
#endif
  for (; k <= a; ++k) {
    if (owner[k] != previous) change(k);
  }
}

void LarochePhaseVocoder::planMoves(const Channel& ch, float formantAmount, float formantFactor,
                                    const Settings& settings) {
  const int a = halfSize;
  const double bandGrowth = settings.wideEnvelope ? 0.08217792 : 0.0396;
  const double bandBase = double(envelopeBandWidth) * (settings.wideEnvelope ? 1.037304 : 0.72);
  const float sourceFactor = 1.0f / formantFactor;
  int count = 0;
  for (int i = 0; i < ch.peakCount; ++i) {
    const int start = ch.peakRegion[2 * (i + 1)];
    const int end = ch.peakRegion[2 * (i + 1) + 1];
    if (start >= end) continue;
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

    if (ch.gridFlag[i]) {
      // Its bins move with their harmonics (synthesizePitchedFFT): the region's gain joins their
      // rotations.
      if (gain != 1.0f) {
        for (int k = start; k < end; ++k) ch.binRotation[k] *= gain;
      }
      continue;
    }
    // n = floor(shift), f = shift - n. A huge or NaN shift moves nothing (the range test runs
    // before any integer conversion).
    const double shift = double(peak.shift);
    const bool movable = shift >= -double(a) - 1.0 && shift < double(a) + 2.0;
    int n = movable ? int(shift) : 0;
    if (double(n) > shift) --n;
    const double whole = shift == 0.0 ? shift : double(n);  // floor keeps the sign of a zero
    const float f = float(shift - whole);
    RegionMove& move = moves[count++];
    move.start = start;
    move.end = end;
    move.n = n;
    move.movable = movable ? 1 : 0;
    move.rotation[0] = gain * peak.previousPhasor[0];
    move.rotation[1] = gain * peak.previousPhasor[1];
    move.keep = 1.0f - f;
    move.fraction = f;
  }
  moveCount = count;
}

void LarochePhaseVocoder::synthesizePitchedFFT(const Channel& peaksOf, Channel& out) {
  const int a = halfSize;
  float* xf = reinterpret_cast<float*>(out.analysisSpectrum);
  float* yf = reinterpret_cast<float*>(out.outputSpectrum);
  const int32_t* owner = peaksOf.peakOfBin;
  {
    int k = 0;
#if VOKRIN_LAROCHE_SSE
    for (; k + 4 <= a + 1; k += 4) {
      const __m128i owners = _mm_loadu_si128(reinterpret_cast<const __m128i*>(owner + k));
      const __m128 free = _mm_castsi128_ps(_mm_cmplt_epi32(owners, _mm_setzero_si128()));
      _mm_storeu_ps(yf + 2 * k, _mm_and_ps(_mm_unpacklo_ps(free, free), _mm_loadu_ps(xf + 2 * k)));
      _mm_storeu_ps(yf + 2 * k + 4, _mm_and_ps(_mm_unpackhi_ps(free, free), _mm_loadu_ps(xf + 2 * k + 4)));
    }
#endif
    for (; k <= a; ++k) {
      const bool free = owner[k] < 0;
      yf[2 * k] = free ? xf[2 * k] : 0.0f;
      yf[2 * k + 1] = free ? xf[2 * k + 1] : 0.0f;
    }
  }

  // The bins on the harmonic grid (a voice too low to resolve): each turned by its harmonic's
  // rotation (with its region's gain) and moved by its harmonic's shift, split between the two
  // nearest targets inside [0, a]. Those no peak owns were copied above: they start from nothing
  // here too.
  const int gridEnd = peaksOf.gridEnd;
  if (gridEnd > 1) {
    std::fill(yf + 2, yf + 2 * gridEnd, 0.0f);
    const float* rotation = reinterpret_cast<const float*>(peaksOf.binRotation);
    for (int k = 1; k < gridEnd; ++k) {
      const float cr = rotation[2 * k], ci = rotation[2 * k + 1];
      const float re = xf[2 * k] * cr - xf[2 * k + 1] * ci;
      const float im = xf[2 * k] * ci + xf[2 * k + 1] * cr;
      xf[2 * k] = re;
      xf[2 * k + 1] = im;
    }
    const float* shift = peaksOf.binShift;
    for (int k = 1; k < gridEnd; ++k) {
      const float re = xf[2 * k], im = xf[2 * k + 1];
      const float s = shift[k];
      if (!(s > -float(a) - 1.0f && s < float(a) + 1.0f)) continue;
      int whole = int(s);
      if (float(whole) > s) --whole;
      const float part = s - float(whole);
      const int t = k + whole;
      if (t >= 0 && t <= a) {
        yf[2 * t] += (1.0f - part) * re;
        yf[2 * t + 1] += (1.0f - part) * im;
      }
      if (t + 1 >= 0 && t + 1 <= a) {
        yf[2 * t + 2] += part * re;
        yf[2 * t + 3] += part * im;
      }
    }
  }

  // Each region is rotated in place, then moved. Each target takes its (1 - f) share before its
  // f share, as one pass of each over the region would give it.
  for (int i = 0; i < moveCount; ++i) {
    const RegionMove& move = moves[i];
    const int start = move.start, end = move.end, n = move.n;
    const float gr = move.rotation[0], gi = move.rotation[1];
    const float keep = move.keep, f = move.fraction;
    auto rotate = [&](int k) {
      const float re = xf[2 * k], im = xf[2 * k + 1];
      xf[2 * k] = re * gr - im * gi;
      xf[2 * k + 1] = re * gi + im * gr;
    };
    const int lo = start + n, hi = end + n;  // first and last target
    if (move.movable && lo >= 0 && hi <= a) {
      // Every target inside: rotation and move in one pass over the targets. The rotated bin
      // k - 1 travels in registers: read back from the spectrum right after its stores, it
      // would wait for them to reach the cache.
      rotate(start);
      float last[2] = {xf[2 * start], xf[2 * start + 1]};
      yf[2 * lo] += keep * last[0];
      yf[2 * lo + 1] += keep * last[1];
      int k = start + 1;  // source of the target's (1 - f) share; k - 1 gives its f share
      if (wideSynthesis) k = larochekernels::rotateAndMoveWide(xf, yf, k, end, n, gr, gi, keep, f, last);
#if VOKRIN_LAROCHE_SSE
      if (k + 2 <= end) {
        const __m128 vr = _mm_set1_ps(gr);
        const __m128 vi = _mm_set1_ps(gi);
        const __m128 vk = _mm_set1_ps(keep);
        const __m128 vf = _mm_set1_ps(f);
        // (re gr + -(im gi), im gr + re gi) for two bins
        const __m128 negateReal = _mm_castsi128_ps(_mm_setr_epi32(int(0x80000000u), 0, int(0x80000000u), 0));
        // the rotated bin k - 1, in the upper half: the f share of target k below
        __m128 previous = _mm_setr_ps(0.0f, 0.0f, last[0], last[1]);
        for (; k + 2 <= end; k += 2) {
          const __m128 v = _mm_loadu_ps(xf + 2 * k);
          const __m128 swapped = _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1));
          const __m128 rotated = _mm_add_ps(_mm_mul_ps(v, vr), _mm_xor_ps(_mm_mul_ps(swapped, vi), negateReal));
          _mm_storeu_ps(xf + 2 * k, rotated);
          const __m128 below = _mm_shuffle_ps(previous, rotated, _MM_SHUFFLE(1, 0, 3, 2));
          float* target = yf + 2 * (k + n);
          const __m128 sum = _mm_add_ps(_mm_loadu_ps(target), _mm_mul_ps(vk, rotated));
          _mm_storeu_ps(target, _mm_add_ps(sum, _mm_mul_ps(vf, below)));
          previous = rotated;
        }
      }
#endif
      for (; k < end; ++k) {
        rotate(k);
        const int t = k + n;
        yf[2 * t] = (yf[2 * t] + keep * xf[2 * k]) + f * xf[2 * (k - 1)];
        yf[2 * t + 1] = (yf[2 * t + 1] + keep * xf[2 * k + 1]) + f * xf[2 * (k - 1) + 1];
      }
      yf[2 * hi] += f * xf[2 * (end - 1)];
      yf[2 * hi + 1] += f * xf[2 * (end - 1) + 1];
      continue;
    }
    for (int k = start; k < end; ++k) rotate(k);
    if (!move.movable) continue;
    // (1 - f) shares, then f shares, of the targets inside [0, a]
    for (int k = std::max(start, -n), stop = std::min(end, a + 1 - n); k < stop; ++k) {
      yf[2 * (k + n)] += keep * xf[2 * k];
      yf[2 * (k + n) + 1] += keep * xf[2 * k + 1];
    }
    for (int k = std::max(start, -n - 1), stop = std::min(end, a - n); k < stop; ++k) {
      yf[2 * (k + n + 1)] += f * xf[2 * k];
      yf[2 * (k + n + 1) + 1] += f * xf[2 * k + 1];
    }
  }
  yf[1] = 0.0f;
  yf[2 * a + 1] = 0.0f;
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
