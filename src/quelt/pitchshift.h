#pragma once
// quelt.pitchshift: pitch engine 0, a phase-gradient pitch shifter on the STFT frame of
// quelt.stft.
//
// Every analysis frame (hop about 4.3 ms) the shifter resamples each voice's spectrum by its
// pitch ratio along the frequency axis, optionally moves or keeps the spectral envelope
// (formants), and then chooses a phase for every output bin by heap-driven phase-gradient
// integration: bins are fixed in order of confidence, each either continuing its own phase
// (horizontal), keeping the input phase (reset, at onsets) or taking the phase of an already
// fixed neighbour (vertical). Weak bins get a random phase. Per-bin tuning tables
// (pitchshift_tables.h) weigh these decisions over the musical pitch axis.
//
// Sizes follow the sample rate: frame 48 ms, FFT = next power of two of 3.69 frames, synthesis
// length about 17.3 ms in steps of 2 x overlap, hop = synthesis length / 4. The per-bin work
// (resampling, magnitudes, phase integration) runs on one grid at every rate: bins of
// 48000 / 16384 Hz, a frame's main lobe spanning as many of them as at 48 kHz, so that the
// per-bin rules and tables, tuned there, mean the same everywhere. At 48 kHz and the rates that
// are 48 kHz times a power of two the FFT's bins are that grid; elsewhere the grid is read from
// the FFT's bins (interpolated about the frame's centre, see pitchshift_grid.cpp) and written
// back onto them. 44.1 kHz: frame 2118, FFT 8192, synthesis 760, hop 190, 7212 grid bins (up to
// 21.1 kHz: no rate processes the top 24th of its band); 48 kHz: 2304, 16384, 832, 208, 7850
// bins (up to 23 kHz; bins above pass through). Latency: maxLatency - 1 samples with
// maxLatency = min(frame, 17.4 ms rounded down to even): 765 samples at 44.1 kHz, 833 at 48 kHz,
// 1669 at 96 kHz.
//
// Resampling a frame's spectrum by a ratio r makes its grain the analysed one compressed in time
// by r and scaled by r; of that grain the synthesis window keeps what lies about the frame's
// peak, so a voice came out louder the higher it was shifted (an octave up +3.9 dB, down -5.2
// dB). The resampling undoes that level, worked out from the windows at set-up per ratio
// (levelCompensation), so that a shift keeps the level of the voice.
//
// The stages, by file: pitchshift_setup.cpp (sizes, set-up, clear), pitchshift.cpp (nextBuffer and
// the frame loop), pitchshift_grid.cpp (the grid read from and written onto the FFT's bins),
// pitchshift_resample.cpp (resampling by the pitch ratio, its level), pitchshift_envelope.cpp
// (spectral envelope, formant correction), pitchshift_transient.cpp (time-centroid cost,
// transientness, smoothing across bins), pitchshift_phase.cpp (phase integration with the lobe
// lock); pitchshift_avx2.cpp holds the eight-bin forms of the per-bin loops.

#include <cstdint>
#include <limits>

#include "quelt/binheap.h"
#include "quelt/pitchshift_tables.h"
#include "quelt/stft.h"
#include "zorbel/core/merged_allocation.h"

namespace quelt {

// Expected gain change of uncorrelated sinusoids overlap-added, one entry per overlap factor
// starting at 1 (entry c - 1 for overlap c; the last entry is spare): bins that get a random
// phase are scaled by c / this to keep their level.
extern const float expectedGainChangeFromUncorrelatedSinudoids[9];

// Time-centroid cost of every bin of one analysis spectrum: small when the bin's energy sits at
// the frame's time origin (an onset arriving now), growing with the fourth power of the distance.
// scratch: numBins complex values. Eight bins at a time where the processor has AVX2 (the same
// bits as four at a time). [audio-thread]
void computeCOGCost(const Complex* spectrum, int32_t frameLength, int32_t synthesisLength, int32_t fftSize,
                    int32_t numBins, float* cost, Complex* scratch);
// The same, eight bins at a time only when wide (which needs pitchkernels::wideAvailable()).
void computeCOGCost(const Complex* spectrum, int32_t frameLength, int32_t synthesisLength, int32_t fftSize,
                    int32_t numBins, float* cost, Complex* scratch, bool wide);

// output[i] = arg(values[i]), eight at a time with a polynomial atan2 (error about 1e-5 rad), the
// rest with the library's atan2. A zero value has argument 0. [audio-thread]
void computeComplexArg_simd(const Complex* values, float* output, int32_t count);

// Per-bin transientness of one channel from its time-centroid cost read at each output bin's
// source position, smoothed across bins. [audio-thread]
void computeTransientness(int32_t numBins, const float* binShift, const float* cogCost, const float* transientSmoothing,
                          const float* transientScale, float transientScaleDb, float* transientness);

struct TransientInputs;

struct PitchShifter {
  struct QualitySettings {
    int32_t overlapFactor = 4;                 // synthesis windows per synthesis length
    float significanceLevel = 5.4254611e-05f;  // bins below 1 % of this times the frame peak get random phases
    float synthesisSeconds = 0.017278f;
    float fftOversampling = 1.0f;              // FFT size factor over 3.69 frame lengths
    float octaveGainDb = 0.0f;                 // output gain per octave of shift, beyond the level kept
    float transientScaleDb = 155.376f;
    float horizontalBiasDb = -48.4f;
    float maxFrequency = 23000.0f;             // highest processed frequency in Hz (at most 23/48 of the rate)
  };

  struct VoiceInfo {
    int32_t outputIndex = 0;  // STFT output slot 0..15
    float pitchRatio[2] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
    float formantRatio = std::numeric_limits<float>::quiet_NaN();  // exactly 1: no formant processing
    float formantAmount = std::numeric_limits<float>::quiet_NaN();  // 0..1
    float lowGainDb = 0.0f;
    float midGainDb = 0.0f;
    float highGainDb = 0.0f;
    float lowCrossover = 150.0f;
    float highCrossover = 3000.0f;
  };

  // Spectrum level read-out at `points` frequencies from lowHz to highHz, taken from the first
  // frame whose output reaches trigger (samples into the current block, latency included).
  struct LevelProbe {
    bool request = false;  // cleared once the levels are taken
    bool done = false;     // set by nextBuffer to !request
    int32_t trigger = 0;
    int32_t voice = 0;
    float* out = nullptr;  // points dB values
    int32_t points = 10;
    float lowHz = 20.0f;
    float highHz = 20000.0f;
  };

  struct Candidate {
    Complex phasor;  // previous phase advanced by the bin's frequency shift
    float horizontalWeight;
    float verticalWeight;
  };

  PitchShifter() = default;
  PitchShifter(const PitchShifter&) = delete;
  PitchShifter& operator=(const PitchShifter&) = delete;
  ~PitchShifter();

  // Stores the layout and builds the random phasor table; the STFT and the per-bin state are set
  // up by prepare, or else by the next nextBuffer, for voiceSlots output slots (a caller that
  // shifts one voice needs one: each slot holds a spectrum's worth of state per channel).
  // may allocate
  void initialize(float sampleRate, int32_t numChannels, int32_t maxFrames, int32_t voiceSlots = kMaxVoices);

  // Sets up, for the quality nextBuffer will be given, everything its first call would: the STFT
  // with its windows, the per-bin arrays and the tables; then clears. A nextBuffer with the same
  // quality then allocates nothing and builds nothing. Call after initialize, before the audio
  // starts. may allocate
  void prepare(const QualitySettings& quality);

  // Back to the state prepare leaves: no input gathered, no pending output, phases, magnitudes
  // and envelopes at their start values; the sizes, tables and memory stay. A shifter that was
  // never set up is left alone. [audio-thread] no allocation
  void clear();

  // Shifts frames (<= maxFrames) samples of every channel for numVoices (0..16) voices; voice v's
  // result is read afterwards with output(voices[v].outputIndex, channel) (without voices every
  // slot is silent). channelLink (0..1) mixes the two channels' analysis. probe may be null.
  // [audio-thread] no allocation after prepare with the same quality; otherwise the first call,
  // and any after a change of sample rate, channel count, maximum block size or sizing quality,
  // sets up (allocates)
  void nextBuffer(const float* const* inputs, int32_t frames, const VoiceInfo* voices, int32_t numVoices,
                  float channelLink, const QualitySettings& quality, LevelProbe* probe = nullptr);

  const float* output(int32_t slot, int32_t channel) const { return stft.output(slot, channel); }

  // Samples from input to output: maxLatency - 1. Valid after the first nextBuffer; use
  // latencyFor beforehand.
  int32_t latencySamples() const { return maxLatency - 1; }
  static int32_t latencyFor(float sampleRate);

  // Frame geometry for a sample rate and quality. gridSize: the transform length whose bins are
  // the grid's (equal to fftSize where the FFT's bins are the grid); numBins: grid bins processed.
  struct Sizes {
    int32_t frameLength, fftSize, minSynthesisLength, maxLatency, synthesisLength, hop, numBins;
    double gridSize;
  };
  // Spacing of the grid the per-bin work runs on: 48 kHz's bins (frame 2304 in an FFT of 16384).
  static constexpr double kGridHz = 48000.0 / 16384.0;
  static Sizes sizesFor(float sampleRate, const QualitySettings& quality);

  // ---- state (plain fields, in processing order) ----
  float sampleRate = 0.0f;
  int32_t numChannels = 0;
  int32_t maxFrames = 0;
  QualitySettings quality;
  // sizesFor(sizedRate, sizedQuality), kept from the last call that changed them
  Sizes sizes{};
  QualitySettings sizedQuality;
  float sizedRate = 0.0f;
  int32_t hopSize = -1;
  int32_t envelopeReach = 0;  // bins on either side over which the envelope bridges valleys
  int32_t synthesisLength = 0;
  int32_t overlapFactor = 0;
  int32_t previousParity = 0;
  int32_t parity = 1;
  // Counter into randomPhasors; unsigned so that it wraps after 2^32 frames' worth of weak bins
  // instead of overflowing, and masked to the 512-entry table.
  uint32_t randomSeed = 137;
  int32_t fftSize = 0;
  double gridSize = 0.0;     // see Sizes
  float gridStep = 1.0f;     // FFT bins per grid bin
  bool regridded = false;    // the grid is read from the FFT's bins and written back onto them
  int32_t analysisBins = 0;  // FFT bins the analysis covers (numBins where the FFT's bins are the grid)
  int32_t outputBins = 0;    // FFT bins written from the grid where regridded
  int32_t setupMaxFrames = 0;
  int32_t setupNumChannels = 0;
  float setupRate = 0.0f;
  int32_t numBins = 0;
  int32_t minSynthesisLength = 0;
  int32_t maxLatency = 0;
  int32_t frameMinusLatency = 0;
  STFTProcessor<float> stft;
  int32_t setupFrameLength = -1;
  int32_t phaseAdvanceHop = -1;  // hop of the previous frame's phase advance; -1: use the current one
  Complex* randomPhasors = nullptr;

  // per slot and channel
  Complex* phaseState[kMaxVoices][kMaxStftChannels] = {};
  float* magnitudeHistory[kMaxVoices][kMaxStftChannels][2] = {};
  float peakHold[kMaxVoices][kMaxStftChannels] = {};
  // per channel
  Complex* resampledSpectrum[kMaxStftChannels] = {};
  Complex* linkedSpectrum[kMaxStftChannels] = {};
  Complex* analysisSpectrum[kMaxStftChannels] = {};
  float* cogCost[kMaxStftChannels] = {};
  float* binShift[kMaxStftChannels] = {};
  float* envelope[kMaxStftChannels] = {};
  // shared per-bin work
  Candidate* candidates = nullptr;
  float* decayAtSource = nullptr;  // propagation decay at each bin's source bin
  float* upwardFactor = nullptr;   // |candidate phasor|^2 x 0.268714 + 1: the upward offer's factor
  float* transientness = nullptr;  // per channel, roundUp8(numBins) apart
  float* transientnessOf(int32_t channel) const { return transientness + channel * ((numBins + 7) & ~7); }
  float* binGain = nullptr;
  float* scratch = nullptr;  // 2 x max(numBins, analysisBins)
  // Where regridded: e^(i centringAngle k) for FFT bins k = -1 .. fftSize / 2 + 2, each channel's
  // FFT bins times those (centredInput) and, for stereo, its analysis (centredAnalysis), and a
  // voice's result on the grid before it is written onto the FFT's bins. See pitchshift_grid.cpp.
  float centringAngle = 0.0f;
  Complex* centring = nullptr;
  Complex* centredInput[kMaxStftChannels] = {};
  Complex* centredAnalysis[kMaxStftChannels] = {};
  Complex* gridOutput = nullptr;
  ShifterTables tables;
  // ln(levelCompensation) at log2(ratio) = k / kCompensationSteps - kCompensationOctaves: a
  // quarter octave apart (read linearly between, within 0.02 dB), two octaves either way (ratios
  // beyond take the end values), for the windows of synthesis length compensationSynthesis (-1:
  // not built yet; every gain is then 1). Beyond two octaves the steady partial's level no longer
  // says what the frame's does: far down, the voice's partials crowd into the lowest bins, far up
  // the frame is what lay in the lowest few bins stretched over the band, and the compensation
  // still rising there (6 dB an octave down) made a voice six octaves down 20 dB louder and a
  // MIDI note far below it 11 dB over full scale. Held at two octaves, those shifts lose level.
  static constexpr int32_t kCompensationSteps = 4;
  static constexpr int32_t kCompensationOctaves = 2;
  float compensation[2 * kCompensationOctaves * kCompensationSteps + 1] = {};
  int32_t compensationSynthesis = -1;
  BinMaxHeap heap;
  zorbel::MergedAllocation merged;
  // Fully linked channels (link 1) with equal ratios analyse one mean spectrum: as long as they
  // have done so since setup, their phases, magnitudes and envelopes are the same, so channel 0's
  // are computed once and applied to both channels' own resampled spectra. The first frame that
  // differs hands channel 1 a copy, and the channels stay apart until the next setup.
  bool shareLinkedChannels = true;  // false: each channel is computed on its own (the plain way)
  bool channelsShared = false;      // channel 1's per-slot state and envelope live in channel 0
  // Per-bin loops eight bins at a time (AVX2, the same bits): set by initialize where the
  // processor has it; tests switch it.
  bool wideKernels = false;

  // ---- per-frame stages (public for tests) ----
  void processFrame(Complex* const* const* spectra, int32_t sampleIndex);
  // withTransientness: the first voice's transientness (its bin shifts from sourceShifts) is
  // worked out beside the envelope's smoothing.
  void estimateSpectralEnvelopes(bool withTransientness = false);
  void prepareTransientness();
  // The transientness sources of the analysed channels, for the smoothing that finishes them.
  TransientInputs transientInputs() const;
  // Bin shifts of the voice's source positions, as resampleFrame computes them.
  void sourceShifts(const VoiceInfo& voice);
  // transientnessReady: prepareTransientness already ran for this voice.
  void accumulatePitchedVoice(Complex* const* voiceSpectra, const VoiceInfo& voice, bool transientnessReady = false);
  // The channel's spectrum resampled by the ratio, and its bin shifts.
  void resampleFrame(const Complex* input, int32_t channel, float ratio, float gain);
  // resampleFrame of every channel by one ratio in one pass (bin shifts of channel 0); with
  // magnitudes, also the link of the channels (linkedSpectrum[0], as linkChannels at link 1 gives
  // it; one channel is its own link) and its power + floor.
  void resampleLinked(const Complex* const* inputs, float ratio, float gain, float* magnitudes);
  // Resamples count (1 or 2) spectra x into y by one ratio, with their bin shifts; with
  // magnitudes, also link's power + floor (link: the channels' link is stored there; null: the
  // first channel is its own link). Where regridded x are centred FFT bins (centre).
  void resampleChannels(const Complex* const* x, Complex* const* y, int32_t count, float* shift, float ratio,
                        float gain, Complex* link, float* magnitudes);
  // The level of a steady partial after resampling by ratio, against ratio 1, for an STFT with the
  // analysis and synthesis windows of frameLength samples whose synthesis part is the last
  // synthesisLength: the resampled grain r x(r t) (t from the frame's peak, where the zero-phase
  // transform puts time 0) under the synthesis window, summed as the overlap-add sums it, over
  // the analysed grain x(t) there. The sum runs over the samples of the finer of the two time
  // axes (u = r t for r >= 1, t below), the other window read between its samples. [any thread]
  static double resamplingLevel(const float* analysis, const float* synthesis, int32_t frameLength,
                                int32_t synthesisLength, double ratio);
  // 1 / resamplingLevel at the ratio, read from the table of the current windows: the gain that
  // keeps a shifted voice at its level (1 at ratio 1).
  float levelCompensation(float ratio) const;
  // The gain of a voice resampled by the ratio: octaveGainDb per octave, times levelCompensation.
  float shiftGain(float ratio) const;
  // Whether the voice's formant correction changes anything (its factors are not all 1).
  bool formantCorrected(const VoiceInfo& voice) const;
  // The voice's formant correction factors from the channel's envelope, into the scratch; false
  // when every factor is 1 (formant ratio 1, or amount 0), which leaves the scratch alone.
  bool formantFactors(int32_t channel, const VoiceInfo& voice);
  // Multiplies the channel's resampled spectrum by the factors in the scratch.
  void applyFormantFactors(int32_t channel);
  // Reads the channel's transientness as prepareTransientness left it (and lowers it within the
  // lobes it locks to their peaks).
  void computePhasors(int32_t slot, int32_t channel, uint32_t& seed, float ratio, const float* currentMagnitude,
                      const float* previousMagnitude, Complex* output);
  // Gives every bin the shift of the local maximum of power whose lobe it lies in (n bins), and
  // at most its transientness, for the lobes whose peak lies below bin upTo (n or more: all of
  // them); the others keep theirs.
  static void lockLobesToPeaks(const float* power, float* shift, float* transient, int32_t n, int32_t upTo);
  // output = bin gain x phase of (slot, channel) x resampled, as computePhasors left them.
  void applyPhasors(int32_t slot, int32_t channel, const Complex* resampled, Complex* output) const;

 private:
  // The frame's analysis spectra (the channels' link) and their time-centroid costs; decides
  // whether linked channels share channel 0's computation.
  void analyseChannels(Complex* const* input);
  // The voices' three-band gains, over every bin.
  void applyBandGains(Complex* const* const* spectra) const;
  void readLevelProbe(Complex* const* const* spectra, int32_t sampleIndex) const;
  void setupSTFT(int32_t frameLength, int32_t newFftSize);
  // Envelopes back to the floor, every slot unused, the channels shared again: what a fresh set-up
  // and clear both start from. [audio-thread] no allocation
  void forgetSpectra();
  // Sizes for q; sets up the STFT and per-bin state when they changed, the tables when the hop
  // changed.
  void configure(const QualitySettings& q);
  void resetSlot(int32_t slot);
  // The compensation table for the STFT's windows at the current synthesis length (pitchshift_resample.cpp).
  void buildCompensation();
  template <int count>
  void resampleChannelsOf(const Complex* const* x, Complex* const* y, float* shift, float ratio, float gain,
                          Complex* link, float* magnitudes);
  // Where regridded (pitchshift_grid.cpp): the centring table for the current synthesis length;
  // x's FFT bins -1 .. bins - 1 times it into out (bins >= half + 3: -1 .. half + 2); the bins
  // this frame's voices read (all of them, or for shifts up only those below the highest
  // source); resampleChannelsOf reading count
  // centred spectra x at grid positions; a result on the grid written onto FFT bins
  // 0 .. outputBins - 1.
  void buildCentring();
  void centre(const Complex* x, Complex* out, int32_t bins) const;
  int32_t centredBinsRead() const;
  template <int count>
  void resampleCentredOf(const Complex* const* x, Complex* const* y, float* shift, float ratio, float gain,
                         Complex* link, float* magnitudes);
  void writeFromGrid(const Complex* grid, Complex* out) const;
  void separateChannels();
  void layout(zorbel::MergedAllocation& m);
  // What the steps of one channel's phase integration over a frame share (computePhasors).
  struct PhasorFrame {
    Complex* phase;          // the slot's phases: the last frame's on entry, this frame's after
    float* shift;            // bin shifts; peaks and their lobes refine theirs
    const Complex* linked;   // the channel's link, for the peaks' refinement
    const float* current;    // magnitudes of this frame and the last
    const float* previous;
    const float* transient;  // transientness
    float ratio;
    float threshold;    // bins at or below are weak
    float w;            // phase advance per bin of shift over one hop
    float shiftPerBin;  // 1 - 1 / ratio
    float decayFloor;   // the least weight a fixed bin passes on to its neighbours (decayFloor)
    bool refinePeaks;   // local maxima refine their shift too (any ratio but 1)
  };
  // The threshold of significance from the louder of this frame and the last (held, which takes
  // this frame's peak).
  float significanceThreshold(float& held, const float* current) const;
  // Weak bins: key +infinity, a random phasor and its gain; the others key 0, peaks with their
  // shifts refined.
  void markWeakBinsAndPeaks(const PhasorFrame& f, uint32_t& seed);
  void refinePeakShift(const PhasorFrame& f, int32_t i) const;
  // Candidates, origins and keys of the significant bins, appended to the heap in bin order.
  void makeCandidates(const PhasorFrame& f);
  // Pops the heap, fixing each bin's phase and offering it to its neighbours.
  void fixPhasesInOrderOfConfidence(Complex* phase);
  void updateVerticalPriorUp(int32_t bin, float weight, Complex phasor);
  void updateVerticalPriorDown(int32_t bin, float weight, Complex phasor);
  static void frameCallback(void* context, Complex* const* const* spectra, int32_t sampleIndex);

  const VoiceInfo* frameVoices = nullptr;
  int32_t frameVoiceCount = 0;
  float frameChannelLink = 0.0f;
  LevelProbe* frameProbe = nullptr;
  bool envelopeBounded = true;   // every envelope value is at most 1e30 (formant factors stay finite)
  int32_t analysedChannels = 0;  // channels analysed in this frame: 1 while linked channels share
  const Complex* linkedView[kMaxStftChannels] = {};  // each channel's link (mono: the resampled spectrum)
  int32_t voiceSlots = kMaxVoices;  // output slots set up, the first of the 16
  bool slotReady[kMaxVoices] = {};  // the slot's phases, magnitudes and peak hold are in use
};

}  // namespace quelt
