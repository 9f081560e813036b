#include "vokrin/engine/retuner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>

namespace vokrin {

namespace {

PitchEngine normalized(PitchEngine engine) {
  return engine == PitchEngine::Vokrin3 || engine == PitchEngine::Vokrin2 ? engine : PitchEngine::Quarn1;
}

bool usesVocoder(PitchEngine engine) { return engine != PitchEngine::Quarn1; }

// The shifter's tuning for the voice: four overlapping synthesis windows of 17.3 ms.
quelt::PitchShifter::QualitySettings shifterQuality() {
  quelt::PitchShifter::QualitySettings q;
  q.overlapFactor = 4;
  q.significanceLevel = 5.4254613e-05f;
  q.synthesisSeconds = 0.017278f;
  q.fftOversampling = 1.0f;
  q.octaveGainDb = 0.0f;
  q.transientScaleDb = 155.376f;
  q.horizontalBiasDb = -48.4f;
  q.maxFrequency = 23000.0f;
  return q;
}

// The largest snap hysteresis, reached after 300 decisions (600 samples) on the same note.
constexpr int32_t kMaxHoldCount = 300;

}  // namespace

int32_t Retuner::vocoderWindowLengthFor(float rate) {
  return rate > 100000.0f ? 4096 : (rate > 50000.0f ? 2048 : 1024);
}

int32_t Retuner::vocoderLatencyFor(float rate) {
  // The window plus the vocoder's edge of 50/1024 of it.
  const float f = float(vocoderWindowLengthFor(rate));
  return int32_t(f + std::trunc(f * 50.0f / 1024.0f + 0.5f));
}

int32_t Retuner::shifterLatencyFor(float rate) {
  // The shifter's own figure (17.4 ms rounded down to an even number of samples, minus one), as
  // it sizes itself: a figure of our own could round apart from it (at 52.5 kHz, for one) and
  // leave the shifted voice ahead of the dry path and of the latency reported to the host.
  return quelt::PitchShifter::latencyFor(rate);
}

void Retuner::initialize(float rate, int frames, int channels) {
  sampleRate = rate;
  numChannels = std::clamp(channels, 1, 2);
  maxFrames = std::max(frames, 1);
  vocoderWindowLength = vocoderWindowLengthFor(rate);
  vocoder.initialize(numChannels, vocoderWindowLength, maxFrames, rate);
  ratios.clearKeepingCapacity();
  ratios.resize(size_t(maxFrames));
  smoothingCoeff = float(1.0 - std::exp(-1.0 / (double(rate) * 0.05)));
  vocoderLatency = vocoderLatencyFor(rate);
  shifterLatency = shifterLatencyFor(rate);
  engineLatency = std::max(vocoderLatency, shifterLatency);
  // Both engines are set up here, before the audio starts: a switch between them on the audio
  // thread only clears the one it moves to.
  shifter.initialize(sampleRate, numChannels, maxFrames, 1);  // one voice: one output slot
  shifter.prepare(shifterQuality());
  // One decision every two samples.
  mediumCoeff = float(1.0 - std::exp(-2.0 / (double(rate) * double(kMediumSeconds))));
  levelCoeff = float(1.0 - std::exp(-1.0 / (double(rate) * double(kLevelSeconds))));

  // Second-order Bessel low-pass at 465 Hz over the ratio track (matched z-transform): it rounds
  // off the steps of the held ratio without delaying it much.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  orvane::IIRLayout<2> analog, digital;
  orvane::generateSPlaneHalfBandLowPass(orvane::IIRDesign::Bessel, 2, nan, nan, analog);
  orvane::IIRDescriptor descriptor;
  descriptor.type = orvane::IIRType::LowPass;
  descriptor.design = orvane::IIRDesign::Bessel;
  descriptor.order = 2;
  descriptor.cutoff = 465.0f;
  orvane::poleFilterTransform(&analog, &digital, descriptor, double(rate));
  ratioFilter.generateCoefficients(digital);
  clear();
}

void Retuner::clear() {
  vocoder.clear();
  shifter.clear();
  sampleCounter = 0;
  std::fill(ratios.begin(), ratios.end(), 0.0f);
  heldRatio = 1.0f;
  smoothedRatio = 1.0f;
  lastSnappedNote = -1;
  // The delays at the longest lengths any engine asks for: sized here when initialize calls this,
  // and only cleared later, as is every switch that sets them up for its engine.
  int32_t longestDisplay = 0, longestCompensation = 0;
  for (PitchEngine e : {PitchEngine::Quarn1, PitchEngine::Vokrin3, PitchEngine::Vokrin2}) {
    longestDisplay = std::max(longestDisplay, displayDelayFor(e));
    longestCompensation = std::max(longestCompensation, compensationFor(e));
  }
  qualityDisplayDelay.initialize(1, maxFrames, longestDisplay);
  pitchDisplayDelay.initialize(1, maxFrames, longestDisplay);
  compensationDelay.initialize(numChannels, maxFrames, longestCompensation);
  holdCount = 0;
  currentCompensation = -1;
  estimate = VoiceEstimate{};
  inputLevel = 0.0f;
  ratioFilter.clearState();
  currentEngine = -1;
}

int32_t Retuner::compensationFor(PitchEngine engine) const {
  const int32_t c = usesVocoder(normalized(engine)) ? shifterLatency - vocoderLatency : vocoderLatency - shifterLatency;
  return std::max(c, 0);
}

int32_t Retuner::displayDelayFor(PitchEngine engine) const {
  // The detector's track runs about 7.7 ms late already, except with engine 2's fixed detector.
  const float k = normalized(engine) == PitchEngine::Vokrin2 ? 0.0f : 0.0077f;
  return std::max(0, engineLatency - int32_t(std::trunc(k * sampleRate)));
}

void Retuner::selectEngine(PitchEngine engine) {
  const int32_t previous = currentEngine;
  currentEngine = int32_t(engine);
  // No allocation: initialize sized both delays for the longest display delay.
  const int32_t d = displayDelayFor(engine);
  qualityDisplayDelay.initialize(1, maxFrames, d);
  pitchDisplayDelay.initialize(1, maxFrames, d);
  if (previous < 0) return;  // first block after initialize: everything is fresh
  // An engine that was not running holds audio from its last use; it starts clean instead. Both
  // were set up by initialize: clearing them is all that is left to do here.
  if (usesVocoder(engine) != usesVocoder(PitchEngine(previous))) {
    if (usesVocoder(engine)) {
      vocoder.clear();
    } else {
      shifter.clear();
    }
  }
  if (engine == PitchEngine::Vokrin3) ratioFilter.clearState();
}

void Retuner::buildNoteTable(float referenceOffset, const bool* allowedNotes, const float* noteBends) {
  scanMemo.valid = false;
  for (int n = 0; n < 128; ++n) {
    notePosition[n] = float(n) + referenceOffset + noteBends[n % 12];
    noteAllowed[n] = allowedNotes[n % 12] ? -1 : 0;
  }
}

float Retuner::computeSnappedNote(float detectedNote, float inertiaStep, float referenceOffset, float snapMin,
                                  float snapMax, int midiNote, const bool* allowedNotes, const float* noteBends) {
  buildNoteTable(referenceOffset, allowedNotes, noteBends);
  return snapWithTable(detectedNote, inertiaStep, INFINITY, referenceOffset, snapMin, snapMax, midiNote, noteBends, true,
                       detectedNote);
}

void Retuner::restartEstimates() {
  VoiceEstimate& e = estimate;
  e.heard = false;
  e.periods = 0.0f;
  e.longSum = e.longPeriods = 0.0;
  e.returning = false;
  e.outlierSamples = 0;
  ++e.stretch;
}

void Retuner::releaseHold() {
  lastSnappedNote = -1;
  holdCount = 0;
  estimate.anchored = false;
}

bool Retuner::estimateVoice(float note, float pitch, bool measured, bool voiced, float referenceOffset, float snapMax,
                            int guideNote, float guidePosition, bool& outlier) {
  VoiceEstimate& e = estimate;
  // A reading more than kOutlierRange from the fast estimate is a slip of the detector (an
  // octave, a fifth) or a jump of the voice: it is kept out of the estimates until it has lasted
  // kOutlierSeconds, and then the voice is estimated afresh from it. A voice that was lost for as
  // long before it appeared so far away sings a new note: the hold is released. Otherwise (a jump
  // in a legato line, a slip that lasts) the hold stays as it stands. After a voice has been gone
  // for a new note's while, there is nothing to slip from: the note begins from its own readings
  // at once (held for kOutlierSeconds, it was corrected as the note before had been). Nor is a
  // reading a slip where it lies at the MIDI note held and the estimate does not, where that note
  // was pressed since the voice was last read where the estimate is, or nothing has been read for
  // kOutlierSeconds: the voice has stepped to the guide's next note (a legato step whose glide the
  // detector did not read to its end; a note after a reverberant one, whose ringing was read for a
  // moment after the press and which itself was read twice before a long unread stretch). Held as
  // a slip, an F#3 to C#4 step was corrected from the glide's last reading, 2.4 semitones sharp,
  // for 20 ms; an E3 after a C#3 in a reverberant room was shifted by the C#3's correction, 3.3
  // semitones up, for a quarter of a second.
  const int32_t newNoteSamples = int32_t(kNewNoteSeconds * sampleRate);
  const int32_t outlierLimit = int32_t(kOutlierSeconds * sampleRate);
  outlier = e.heard && e.goneSamples < newNoteSamples && std::fabs(note - e.fastNote) > kOutlierRange;
  const bool stepped = guideNote != 0 && (guideNote != e.guideNote || e.lostSamples >= outlierLimit) &&
                       std::fabs(note - guidePosition) <= kOutlierRange &&
                       std::fabs(e.fastNote - guidePosition) > kOutlierRange;
  if (measured && outlier && (stepped || (e.outlierSamples += 2) >= outlierLimit)) {
    const bool afterGap = e.goneSamples > 0 || e.lostSamples >= outlierLimit;
    restartEstimates();
    if (afterGap) releaseHold();
    outlier = false;
  } else if (measured && !outlier) {
    e.outlierSamples = 0;
  }
  if (!measured || outlier) {
    const int32_t most = std::numeric_limits<int32_t>::max() - 2;
    if (!voiced && e.goneSamples < most) e.goneSamples += 2;
    if (!measured && e.lostSamples < most) e.lostSamples += 2;
    e.slipped = e.slipped || outlier;
    return false;
  }
  e.guideNote = guideNote;
  if (e.goneSamples >= newNoteSamples) {
    // The voice came, or came back after longer than a breath: a note begins.
    restartEstimates();
    releaseHold();
    e.noteLevel = 0.0f;
  } else if ((e.goneSamples > 0 || (e.lostSamples >= int32_t(kBreathSeconds * sampleRate) && !e.slipped)) &&
             e.longPeriods > 0.0) {
    // Back after a short gap (not a slip of the detector, which reads the voice elsewhere for a
    // moment): the same note if the voice comes back where it was.
    e.returning = true;
    e.returnFrom = e.longNote();
    e.returnPeriods = e.returnSum = e.returnCounted = 0.0;
  }
  e.goneSamples = e.lostSamples = 0;
  e.slipped = false;

  // Each decision covers two samples, 2 pitch / rate periods of the voice.
  const float periods = 2.0f * pitch / sampleRate;
  if (!e.heard) e.fastNote = e.mediumNote = note;
  e.heard = true;
  e.fastNote += (note - e.fastNote) * std::min(1.0f, periods / kFastPeriods);
  e.mediumNote += (note - e.mediumNote) * mediumCoeff;
  e.periods += periods;
  if (e.periods < kOnsetPeriods) {
    e.longSum = e.longPeriods = 0.0;
  } else if (e.longPeriods >= double(kMaturePeriods) && std::fabs(e.mediumNote - e.longNote()) > kRestartRange) {
    // The voice moved.
    e.longSum = e.longPeriods = 0.0;
    ++e.stretch;
  }
  e.longSum += double(note) * double(periods);
  e.longPeriods += double(periods);
  if (e.returning) {
    e.returnPeriods += double(periods);
    if (e.returnPeriods < double(kOnsetPeriods)) return false;
    e.returnSum += double(note) * double(periods);
    e.returnCounted += double(periods);
    if (e.returnCounted < double(kReturnPeriods)) return false;
    e.returning = false;
    const float back = float(e.returnSum / e.returnCounted);
    const int nearest = scanNotes(back, 0.0f, referenceOffset, snapMax);
    if (nearest != lastSnappedNote && nearest != scanNotes(e.returnFrom, 0.0f, referenceOffset, snapMax)) {
      // Back nearer another note than the one it left: a new note, from the readings since the gap.
      e.longSum = e.returnSum;
      e.longPeriods = e.returnCounted;
      e.mediumNote = back;
      ++e.stretch;
      releaseHold();
    }
  }
  return e.longPeriods >= double(kMaturePeriods) && std::fabs(e.mediumNote - e.longNote()) < kSettleRange;
}

float Retuner::snapWithTable(float detectedNote, float inertiaStep, float maxBonus, float referenceOffset, float snapMin,
                             float snapMax, int midiNote, const float* noteBends, bool trusted, float heardNote) {
  if (midiNote != 0) {
    // A held MIDI note is the target whatever the scale and the snap limits say.
    lastSnappedNote = -1;
    return float(midiNote) + referenceOffset + noteBends[midiNote % 12];
  }
  const float bonus = std::min(float(std::min(holdCount, kMaxHoldCount)) * inertiaStep, maxBonus);
  // The detector holds its pitch for long stretches and the bonus stops growing after
  // kMaxHoldCount decisions (it is 0 throughout at inertia 0): most decisions repeat the last
  // scan exactly.
  int choice;
  if (scanMemo.valid && scanMemo.detectedNote == detectedNote && scanMemo.bonus == bonus &&
      scanMemo.held == lastSnappedNote) {
    choice = scanMemo.choice;
  } else {
    choice = scanNotes(detectedNote, bonus, referenceOffset, snapMax);
    scanMemo = ScanMemo{true, detectedNote, bonus, lastSnappedNote, choice};
  }
  const bool farEnough = choice >= 0 && std::fabs(notePosition[choice] - detectedNote) >= snapMin;
  if (!trusted) return farEnough ? notePosition[choice] : heardNote;
  if (choice < 0) {
    lastSnappedNote = -1;
    holdCount = 0;
    return heardNote;
  }
  if (choice == lastSnappedNote) {
    // The count saturates instead of overflowing after a day on one note (only
    // min(holdCount, kMaxHoldCount) is read).
    if (holdCount < std::numeric_limits<int32_t>::max()) ++holdCount;
  } else {
    lastSnappedNote = choice;
    holdCount = 1;
  }
  return farEnough ? notePosition[choice] : heardNote;
}

int Retuner::scanNotes(float detectedNote, float bonus, float referenceOffset, float snapMax) const {
  const float centre = std::trunc(0.5f + detectedNote - referenceOffset);
  // A note outside any sensible range (or NaN) has no candidate; the test also keeps the integer
  // conversion below defined.
  const int c = centre > -1000.0f && centre < 1000.0f ? int(centre) : -1000;
  const int first = std::max(c - 8, 0);
  const int last = std::min(c + 8, 127);
  // The first note, in ascending order, with the lowest score among those allowed, nearer than
  // snapMax and scoring below 128: exactly what a scan with strict comparisons keeps (of two
  // equal scores the lower note stays). Four notes at a time; a NaN score never counts.
  int choice = -1;
  if (first <= last) {
    constexpr int kGroups = 5;  // 17 candidates at most
    __m128 scores[kGroups];
    const int groups = (last - first) / 4 + 1;
    const __m128 detected = _mm_set1_ps(detectedNote);
    const __m128 signMask = _mm_set1_ps(-0.0f);
    const __m128 limit = _mm_set1_ps(snapMax), ceiling = _mm_set1_ps(128.0f), none = _mm_set1_ps(INFINITY);
    const __m128i lane = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i held = _mm_set1_epi32(lastSnappedNote), lastNote = _mm_set1_epi32(last);
    const __m128 bonusV = _mm_set1_ps(bonus);
    __m128 lowest = none;
    for (int g = 0; g < groups; ++g) {
      const int n0 = first + 4 * g;
      const __m128i notes = _mm_add_epi32(_mm_set1_epi32(n0), lane);
      const __m128 dist = _mm_andnot_ps(signMask, _mm_sub_ps(_mm_loadu_ps(notePosition + n0), detected));
      const __m128 isHeld = _mm_castsi128_ps(_mm_cmpeq_epi32(notes, held));
      const __m128 score = _mm_sub_ps(dist, _mm_and_ps(isHeld, bonusV));
      __m128 valid = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(noteAllowed + n0)));
      valid = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(notes, lastNote)), valid);
      valid = _mm_and_ps(valid, _mm_and_ps(_mm_cmplt_ps(dist, limit), _mm_cmplt_ps(score, ceiling)));
      scores[g] = _mm_or_ps(_mm_and_ps(valid, score), _mm_andnot_ps(valid, none));
      lowest = _mm_min_ps(lowest, scores[g]);
    }
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(1, 0, 3, 2)));
    lowest = _mm_min_ps(lowest, _mm_shuffle_ps(lowest, lowest, _MM_SHUFFLE(2, 3, 0, 1)));
    if (_mm_cvtss_f32(lowest) < 128.0f) {
      for (int g = 0; g < groups; ++g) {
        const int hits = _mm_movemask_ps(_mm_cmpeq_ps(scores[g], lowest));
        if (hits != 0) {
          choice = first + 4 * g + __builtin_ctz(unsigned(hits));
          break;
        }
      }
    }
  }
  return choice;
}

void Retuner::runShifter(float* const* channels, int frames, const Settings& settings) {
  const float formantFactor = std::exp2(settings.formantShift / 12.0f);
  const quelt::PitchShifter::QualitySettings quality = shifterQuality();
  const float link = settings.linkChannels ? 1.0f : 0.0f;
  const float* inputs[2] = {nullptr, nullptr};
  // The shifter takes one ratio per call: calls of two samples follow the ratio track closely.
  for (int p = 0; p < frames; p += 2) {
    const int n = std::min(2, frames - p);
    quelt::PitchShifter::VoiceInfo voice;
    voice.outputIndex = 0;
    voice.pitchRatio[0] = voice.pitchRatio[1] = ratios[size_t(p)];
    voice.formantRatio = ratios[size_t(p)] * formantFactor;
    voice.formantAmount = settings.formantAmount;
    for (int c = 0; c < numChannels; ++c) inputs[c] = channels[c] + p;
    shifter.nextBuffer(inputs, n, &voice, 1, link, quality, nullptr);
    for (int c = 0; c < numChannels; ++c) std::memcpy(channels[c] + p, shifter.output(0, c), size_t(n) * sizeof(float));
  }
}

Retuner::Result Retuner::nextBuffer(float* const* channels, int frames, const Settings& settings, float* pitchTrack,
                                    float* qualityTrack, const int32_t* midiNotes, const float* readingQuality) {
  const float* reading = readingQuality != nullptr ? readingQuality : qualityTrack;
  Result result;
  if (frames <= 0 || ratios.length == 0) return result;
  frames = std::min(frames, maxFrames);
  const PitchEngine engine = normalized(settings.engine);
  if (int32_t(engine) != currentEngine) selectEngine(engine);

  // 0 at inertia 0, 0.0285 semitones per decision at inertia 1.
  const float inertiaStep = 0.0015f * std::pow(20.0f, settings.inertia) - 0.0015f;
  float* r = ratios.data;

  // The snap decides on every second sample (its hysteresis counts those decisions), but the ratio
  // is used only where a group of 16 starts (read from the sample itself, or from the sample
  // before when the group starts on an odd count) and at the block's last decision, which the
  // next block may repeat. Only those decisions pay for the target and the ratio.
  if (settings.correctionAmount > 0.0f)
    buildNoteTable(settings.referenceOffset, settings.allowedNotes, settings.noteBends);
  float lastPitch = std::numeric_limits<float>::quiet_NaN();
  float lastNote = 0.0f;
  // Held in locals: the stores into the ratio track could otherwise alias them.
  float held = heldRatio;
  int64_t counter = sampleCounter;
  float level = inputLevel;
  const float* first = channels[0];
  const float* last = channels[numChannels - 1];
  const int32_t newNoteSamples = int32_t(kNewNoteSeconds * sampleRate);
  for (int i = 0; i < frames; ++i) {
    const float x = 0.5f * (first[i] + last[i]);
    level += (x * x - level) * levelCoeff;
    const bool odd = (counter & 1) != 0;
    if (odd) {
      r[i] = held;
    } else if (settings.correctionAmount > 0.0f && pitchTrack[i] > 0.0f && std::isfinite(pitchTrack[i])) {
      // (A pitch that is not a positive number cannot be corrected: it gets the transposition.)
      const float pitch = pitchTrack[i];
      // The detector holds its pitch for long stretches: the note of an unchanged pitch is reused.
      if (pitch != lastPitch) {
        lastPitch = pitch;
        lastNote = 12.0f * std::log2(pitch / 440.0f) + 69.0f;
      }
      bool outlier = false;
      const int guide = midiNotes[i / 2];
      const bool measured = reading[i] >= kVoicedQuality;
      const bool voiced = qualityTrack[i] >= kVoicedQuality;
      const bool settled = estimateVoice(lastNote, pitch, measured, voiced, settings.referenceOffset, settings.snapMax,
                                         guide, guide > 0 && guide < 128 ? notePosition[guide] : 0.0f, outlier);
      VoiceEstimate& e = estimate;
      if (voiced) {
        e.noteLevel = std::max(e.noteLevel, level);
        e.rested = false;
      } else if (level < kRestDrop * e.noteLevel) {
        e.rested = true;
      }
      // The estimate moves by a hair at every decision; on a grid of 1/2048 semitone (0.05 cent) it
      // mostly stays put, and the scan of the last decision is reused.
      const float estimateNote = e.periods >= kOnsetPeriods ? e.longNote() : e.fastNote;
      const float decisionNote = e.heard ? std::nearbyint(estimateNote * 2048.0f) * (1.0f / 2048.0f) : lastNote;
      // During a slip, and while nothing is measured of a voice that is still there, the voice is
      // corrected from the estimate, as it most likely still is where it was: taken as it reads,
      // the ratio would move the voice by the slip (or by whatever the detector holds). Once the
      // voice has gone (a rest, a breath, noise), the correction of its note holds: the target
      // against the estimate it was decided on. What sounds meanwhile is not the voice, and a
      // pitch the detector holds from it (the note's last, fading periods) is not what the note
      // was corrected from.
      const bool fromEstimate = e.heard && (outlier || !measured);
      const float heardNote = !fromEstimate ? lastNote : voiced ? e.fastNote : decisionNote;
      if (settled && e.anchored && lastSnappedNote >= 0) {
        // A voice that settles on the other side of its held note from where it was held has
        // gone through that note to another one: the hold lets it go.
        const float was = e.anchorNote - notePosition[lastSnappedNote];
        const float now = decisionNote - notePosition[lastSnappedNote];
        if (was * now < 0.0f && std::fabs(was) >= kCrossRange && std::fabs(now) >= kCrossRange) releaseHold();
      }
      // The Inertia's hold; within the stretch of voice in which the note was chosen, kStretchHold.
      const float maxBonus = lastSnappedNote >= 0 && e.holdStretch == e.stretch ? kStretchHold : INFINITY;
      const float t = snapWithTable(decisionNote, inertiaStep, maxBonus, settings.referenceOffset, settings.snapMin,
                                    settings.snapMax, midiNotes[i / 2], settings.noteBends, settled, heardNote);
      if (settled) {
        if (holdCount == 1) e.holdStretch = e.stretch;
        e.anchorNote = decisionNote;
        e.anchored = true;
      }
      if (!e.heard || (e.rested && e.goneSamples >= newNoteSamples)) {
        // No voice yet since the start, or none since a rest for as long as a new note waits
        // for: nothing to correct, the transposition alone. The note before has ended, and the
        // next voice begins a note of its own: until it is read it keeps its own pitch, not the
        // correction decided on another note. (A voice that sounds on unread, its level kept,
        // is more likely the note before than another one: it keeps that note's correction.)
        held = settings.shiftRatio;
      } else if ((i & 15) == 0 || ((i + 1) & 15) == 0 || i + 2 >= frames) {
        const float target = float(440.0 * std::exp2((double(t) - 69.0) / 12.0));
        const float heardPitch = fromEstimate ? float(440.0 * std::exp2((double(heardNote) - 69.0) / 12.0)) : pitch;
        held = (target / heardPitch * settings.correctionAmount + (1.0f - settings.correctionAmount)) *
               settings.shiftRatio;
      }
      r[i] = held;
    } else {
      held = settings.shiftRatio;
      r[i] = held;
    }
    ++counter;
  }
  heldRatio = held;
  sampleCounter = counter;
  // (A non-finite input would hold the level there for good.)
  inputLevel = std::isfinite(level) ? level : 0.0f;

  // The ratio changes only at the first sample of each group of 16 counted from the block start.
  for (int i = 0; i < frames; ++i) r[i] = r[i - (i & 15)];

  smoothingCoeff = float(1.0 - std::exp(-1.0 / (double(sampleRate) * double(settings.smoothingTime))));
  const float coefficient = smoothingCoeff;
  float smoothed = smoothedRatio;
  auto smooth = [&](float x) {
    const float d = x - smoothed;
    if (d != 0.0f) {
      if (std::fabs(d) < 1e-10f) {
        smoothed = x;
      } else {
        smoothed += d * coefficient;
      }
    }
    return smoothed;
  };
  if (engine == PitchEngine::Vokrin3 && ratioFilter.numSections == 1) {
    // The smoother and engine 1's one-section ratio filter in one pass: each is a chain of
    // dependent steps, and side by side their latencies overlap. The same operations as the
    // filter's own pass.
    const orvane::BiquadSection c = ratioFilter.sections[0];
    orvane::BiquadState st = ratioFilter.states[0];
    for (int i = 0; i < frames; ++i) r[i] = float(orvane::biquadStep(c, st, double(smooth(r[i]))));
    ratioFilter.states[0] = st;
  } else {
    for (int i = 0; i < frames; ++i) r[i] = smooth(r[i]);
    if (engine == PitchEngine::Vokrin3) ratioFilter.process(r, frames);
  }
  smoothedRatio = smoothed;

  if (engine == PitchEngine::Quarn1) {
    runShifter(channels, frames, settings);
  } else {
    LarochePhaseVocoder::Settings vs;
    const bool first = engine == PitchEngine::Vokrin3;
    vs.lowPeakRefinement = first;
    vs.smoothResetRule = first;
    vs.ratioAtAnalysisTime = first;
    vs.wideEnvelope = first;
    vs.resetPhaseEstimate = 0;
    vs.resetGain = first ? 1.4157f : 1.5f;
    // A voice too low for the vocoder's window to resolve is shifted along its harmonic grid: the
    // vocoder needs its pitch (the block's last voiced reading; kept through unvoiced blocks).
    for (int i = frames - 1; i >= 0; --i) {
      if (qualityTrack[i] >= kVoicedQuality && pitchTrack[i] > 0.0f && std::isfinite(pitchTrack[i])) {
        vocoder.voicePitch = pitchTrack[i];
        break;
      }
    }
    vocoder.nextBuffer(channels, r, settings.vocoderOffset, frames, settings.formantAmount, settings.formantShift,
                       settings.linkChannels, vs);
  }

  result.detectedPitch = pitchTrack[frames - 1];
  for (int i = 0; i < frames; ++i) pitchTrack[i] *= r[i];
  result.correctedPitch = pitchTrack[frames - 1];
  result.quality = qualityTrack[frames - 1];

  if (qualityDisplayDelay.delay != 0) {
    qualityDisplayDelay.nextBuffer(&qualityTrack, &qualityTrack, frames);
    pitchDisplayDelay.nextBuffer(&pitchTrack, &pitchTrack, frames);
  }

  const int32_t c = compensationFor(engine);
  if (c != currentCompensation) {
    compensationDelay.initialize(numChannels, maxFrames, c);
    currentCompensation = c;
  }
  if (c != 0) compensationDelay.nextBuffer(channels, channels, frames);
  return result;
}

}  // namespace vokrin
