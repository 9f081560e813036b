// vokrin.laroche: the peak-locked phase vocoder behind the pitch engines "Vokrin3" and "Vokrin2".
//
// Every analysis frame it picks the spectral peaks, gives every bin to its nearest peak, and moves
// each peak's region of bins to the shifted frequency, rotated by a per-peak phasor that
// accumulates the frequency shift from frame to frame. A peak whose frequency or level jumps (and
// whose energy sits at or before the frame centre) is reset: its phase is taken from the input
// and its region is boosted. An optional per-peak gain read from a smoothed spectral envelope
// keeps the formants in place or moves them by a formant shift.
//
// A voice whose harmonics lie closer together than the window resolves (below about 120 Hz with
// a = 1024) has no peak of its own per harmonic: the peaks fall between harmonics and move from
// frame to frame, a region holds two or three harmonics, and one rotation per region would shift
// them all by the same number of hertz. Told the voice's pitch, the vocoder follows its harmonic
// grid instead (below 4 kHz): each harmonic h accumulates its own rotation, (ratio - 1) h f0 per
// hop, and every bin takes the rotation and shift of the harmonic nearest to it.
//
// Sizes, with the window length a (1024 up to 50 kHz, 2048 up to 100 kHz, 4096 above; the
// retuner chooses): FFT size 2a, hop a / 4, edge length d = int(a x 50 / 1024 + 0.5); the output
// is a + d samples late (1074 at 44.1 and 48 kHz).
//
// A plain structure embedded by value in the retuner; audio thread only, no locks.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>

#include "zorbel/core/merged_allocation.h"
#include "zorbel/fft/fft.h"

namespace vokrin {

struct LarochePhaseVocoder {
  using Complex = std::complex<float>;

  // The two engines differ only in this record (the retuner passes one per engine).
  struct Settings {
    // Refine prominent peaks below 1428.05 Hz from the phases of their two neighbours.
    bool lowPeakRefinement = true;
    // Decide on a reset by one combined frequency-and-level rule instead of hard limits.
    bool smoothResetRule = true;
    // Estimate that confirms a reset; 0, the only one: from the two neighbours of the peak bin.
    int32_t resetPhaseEstimate = 0;
    // A peak uses the pitch ratio of its analysis time instead of that of the current sample.
    bool ratioAtAnalysisTime = false;
    // Gain on the region of a reset peak.
    float resetGain = 1.5f;
    // Envelope band factors (0.08217792, 1.037304) instead of (0.0396, 0.72).
    bool wideEnvelope = false;
  };

  struct PeakRecord {
    int32_t bin;
    float frequency;  // in bins
    float amplitude;  // power
    float shift;      // in bins
    float previousPhasor[2];
    float phasor[2];
  };

  // One peak's region [start, end), its rotation g x previous phasor, and its move by the shift
  // s = n + f: bin k adds (1 - f) X[k] to Y[k + n] and f X[k] to Y[k + n + 1].
  struct RegionMove {
    int32_t start, end;
    int32_t n;
    int32_t movable;  // 0: a huge or NaN shift, the region is rotated but not moved
    float rotation[2];
    float keep, fraction;  // 1 - f, f
  };

  struct Channel {
    zorbel::FFTAnalyzer analyzer;  // windows and transforms the segments gathered below
    float* segment = nullptr;      // the last a input samples (segmentFill of them so far)
    zorbel::ShortTermReconstruction reconstruction;
    Complex* analysisSpectrum = nullptr;  // the analyzer's output; rotated in place by synthesis
    Complex* workSpectrum = nullptr;      // linked channels' mean (channel 0's serves both)
    // What peaks are picked from this frame: the mean while linked, else the channel's own
    // analysis (read before synthesis rotates it).
    const Complex* pickedSpectrum = nullptr;
    Complex* outputSpectrum = nullptr;
    float* power = nullptr;
    double* prefixSums = nullptr;
    float* time = nullptr;
    int32_t* peakOfBin = nullptr;  // peak index per bin for the latest frame, -1 for none
    PeakRecord* peaks = nullptr;   // current frame
    PeakRecord* previousPeaks = nullptr;
    uint8_t* resetFlag = nullptr;
    uint8_t* gridFlag = nullptr;  // per peak: its region follows the harmonic grid
    int gridEnd = 0;              // bins 1 .. gridEnd - 1 follow the grid this frame
    // Frames on the harmonic grid: each harmonic's accumulated rotation (radians, for the next
    // frame) and this frame's rotation, for harmonics 1 .. harmonicsTracked - 1; each bin's
    // rotation (its harmonic's, times its region's gain) and shift in bins; and whether the bin
    // was on the grid in the previous frame (its peak is then not reset).
    float* harmonicPhase = nullptr;
    Complex* harmonicRotation = nullptr;
    int harmonicsTracked = 0;
    Complex* binRotation = nullptr;
    float* binShift = nullptr;
    uint8_t* onGrid = nullptr;
    bool anyOnGrid = false;
    int32_t* peakRegion = nullptr;  // [start, end) bin pairs; pair 0 stands for peak -1
    int peakCount = 0;
    int previousPeakCount = 0;
  };

  static constexpr int kMaxChannels = 2;

  int numChannels = 0;
  float sampleRate = 0.0f;
  float inverseSampleRate = 0.0f;
  int fftSize = 0;
  int halfSize = 0;
  float inverseFftSize = 0.0f;
  int windowLength = 0;
  int hop = 0;
  float phasePerBinAndHop = 0.0f;  // 2 pi hop / fftSize
  Channel channels[kMaxChannels];
  zorbel::RFFT<float> inverseFft;
  int edgeLength = 0;
  float* synthesisWindow = nullptr;  // a + 2d values
  float* segment = nullptr;          // a + 2d samples: the windowed frame handed to overlap-add
  float* ratioHistory = nullptr;     // historySize values stored twice in a row
  int historySize = 0;
  int historyWrite = 0;              // index of the newest ratio in the first copy
  int segmentFill = 0;               // input samples in every channel's segment
  int maxFrames = 0;
  int maxPeaks = 0;
  int envelopeBandWidth = 0;         // w0, in bins
  float matchTolerance = 0.0f;       // in bins
  int peakSearchLimit = 0;           // bins
  // Hz: the pitch of the voice being shifted, 0 while unknown. The caller sets it before
  // nextBuffer; below unresolvedPitch the low bins follow the voice's harmonic grid.
  float voicePitch = 0.0f;
  float unresolvedPitch = 0.0f;      // Hz: where harmonics lie 1.3 main-lobe half-widths apart
  float gridLimit = 0.0f;            // bins: the grid covers the peaks below it
  RegionMove* moves = nullptr;       // maxPeaks, this frame's plan
  int moveCount = 0;
  float resetTimeScale = 0.0f;
  int lowRefinementLimit = 0;        // first bin at or above 1428.05 Hz
  // Of the analysis window's main lobe, in bins (5.2 and 10.4 at every size): a peak owns at
  // least its half-width, and two partials closer than its width overlap.
  float mainLobeHalfWidth = 0.0f;
  float mainLobeWidth = 0.0f;
  // Linked channels pick their peaks from one mean spectrum: as long as they have done so since
  // initialize, their peak state (peaks, phasors, bin owners, regions) is the same, so channel 0's
  // is computed once and synthesises both. The first frame that analyses them apart (link off)
  // hands channel 1 a copy, and they stay apart until the next initialize.
  bool shareLinkedAnalysis = true;  // false: each channel is analysed on its own (the plain way)
  bool analysisShared = false;      // channel 1's peak state lives in channel 0
  // Region moves four bins at a time (AVX2) instead of two: set by initialize where the processor
  // has it; both give the same bits.
  bool wideSynthesis = false;
  zorbel::MergedAllocation memory;

  LarochePhaseVocoder() = default;
  LarochePhaseVocoder(const LarochePhaseVocoder&) = delete;
  LarochePhaseVocoder& operator=(const LarochePhaseVocoder&) = delete;

  // Sizes everything for 1 or 2 channels (more are cut to 2), a window length a (a power of two
  // of at least 16), blocks of up to maxFrames samples and the sample rate, and clears all state:
  // no previous peaks, ratio 1 in the history, empty analyzers and reconstructions.
  // may allocate
  void initialize(int numChannels, int windowLength, int maxFrames, float sampleRate);

  // Back to the state initialize leaves (no previous peaks, ratio 1 in the history, empty
  // segments and reconstructions), keeping the sizes, windows and memory. [audio-thread] no
  // allocation
  void clear();

  // Shifts `frames` samples of each channel in place. ratios: one pitch ratio per sample (a
  // ratio that is not a finite positive number leaves the pitch alone). analysisOffset only
  // matters with ratioAtAnalysisTime. formantAmount 0..1 (0 skips the envelope stage),
  // formantShift in semitones; channelLink picks the peaks of both channels from their mean.
  // Blocks longer than maxFrames are processed in pieces. No allocation. [audio-thread]
  void nextBuffer(float* const* channelData, const float* ratios, int analysisOffset, int frames,
                  float formantAmount, float formantShift, bool channelLink, const Settings& settings);

  // a + d: how many samples the output lags the input.
  int latencySamples() const { return windowLength + edgeLength; }

  // Steps of one frame on one channel, in the order nextBuffer runs them. [audio-thread]
  // Peaks of the working spectrum, in ascending bin order.
  void detectPeaks(Channel& ch, const Settings& settings);
  // Shift, reset decision and phasors of each peak, against the previous frame's peaks; which
  // peaks follow the harmonic grid (those below gridLimit, of a voice below unresolvedPitch).
  void computePeakPhasors(Channel& ch, float ratio, const Settings& settings);
  // peakOfBin and the [start, end) region of every peak for this frame.
  void assignBins(Channel& ch);
  // Whether frames follow the harmonic grid: a voice from 20 Hz up to unresolvedPitch.
  bool followsHarmonics() const;
  // The harmonics' rotations, and the rotation and shift of every bin on the grid.
  void followHarmonics(Channel& ch, float ratio);
  // The output spectrum: unowned bins as analysed, each region rotated, scaled and moved. In two
  // steps: planMoves turns the peaks of `ch` into region moves, and synthesizePitchedFFT applies
  // them to a channel's own analysis spectrum (linked channels share one plan).
  void planMoves(const Channel& ch, float formantAmount, float formantFactor, const Settings& settings);
  void synthesizePitchedFFT(const Channel& peaksOf, Channel& out);

 private:
  void layout(zorbel::MergedAllocation& m);
  void processPiece(float* const* channelData, const float* ratios, int analysisOffset, int frames,
                    float formantAmount, float formantShift, bool channelLink, const Settings& settings);
  void appendRatios(const float* ratios, int frames);
  void processFrame(int j, int frames, int analysisOffset, float formantAmount, float formantShift,
                    bool channelLink, const Settings& settings);
  void storeSegment(Channel& ch, int j);
  void separateAnalysis();
};

static_assert(sizeof(LarochePhaseVocoder::Settings) == 20);
static_assert(offsetof(LarochePhaseVocoder::Settings, resetPhaseEstimate) == 4);
static_assert(offsetof(LarochePhaseVocoder::Settings, ratioAtAnalysisTime) == 8);
static_assert(offsetof(LarochePhaseVocoder::Settings, resetGain) == 12);
static_assert(offsetof(LarochePhaseVocoder::Settings, wideEnvelope) == 16);
static_assert(sizeof(LarochePhaseVocoder::PeakRecord) == 32);

}  // namespace vokrin
