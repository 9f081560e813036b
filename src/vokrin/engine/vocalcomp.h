// vokrin.engine.vocalcomp: two-stage feedback compressor with make-up gain.
//
// Both stages are feedback designs: each detector sees the signal with its own gain applied, and
// the gain is a power of the detected level relative to the stage's threshold.
//  - Stage 1 at the set threshold: gain = level^(-29/32), at most 6.75 dB of reduction.
//  - Stage 2, 7.26 dB lower, on stage 1's output: gain = level^(-13/16), a blend of a fast part
//    (71.0875 %, stopping at 8.36 dB of reduction) and an unlimited slow part (28.9125 %).
// Because the detector sees its own output, the input-output slope above a stage's threshold is
// 1 / (1 + 29/32) = 32/61 for stage 1 and 16/29 for stage 2. A falling gain follows its target at
// once (the detector envelope sets the attack); a rising gain recovers with the release
// coefficients. Envelopes run eight sub-steps per sample on the same input value, with
// coefficients for eight times the sample rate.
//
// With wet 0 and the wet amount faded out the compressor bypasses itself and restarts clean.
//
// The gain curves are evaluated by a table-and-polynomial power (relative error below 1e-14)
// instead of chains of square roots, and not at all where the stage-1 floor decides the gain
// anyway; stage 1 of each sample runs beside stage 2 of the sample before. Every gain stays
// within 1e-9 (relative) of the square-root form, which the tests keep as the reference.
#pragma once

#include <cstdint>

#include "zorbel/core/vec.h"

namespace vokrin {

struct VocalComp {
  // Largest reduction of stage 1 (-6.75 dB) and of stage 2's fast part (-8.36 dB).
  static constexpr double stage1Floor = 0.4597269892692566;
  static constexpr double stage2FastFloor = 0.3819442689418793;

  float sampleRate = 0.0f;
  int32_t numChannels = 0;
  double gain1 = 1.0;
  double gain2Fast = 1.0;
  double gain2Slow = 1.0;
  double envelope1 = 0.0;
  double envelope2 = 0.0;
  double makeupSmoothed = 1.0;
  // maxFrames entries: the detection signal during a block, then the gain applied to the audio
  // (with make-up).
  zorbel::Vec<double> appliedGains;
  // maxFrames entries: the gain without make-up of each sample of the last block (1 while
  // bypassed). The chain reads it after nextBuffer.
  zorbel::Vec<double> gains;
  double wetSmoothed = 0.0;
  // One-pole coefficients c(τ, rate) = 1 - e^(-1 / (τ × rate)), at 8 × sampleRate unless noted.
  double attack1 = 0.0;       // τ = 4.52 ms
  double release1 = 0.0;      // τ = 45 ms
  double attack2 = 0.0;       // τ = 2.028 ms
  double release2Fast = 0.0;  // τ = 67.536 ms
  double release2Slow = 0.0;  // τ = 1.04468 s
  double wetCoefficient = 0.0;  // τ = 50 ms at the sample rate, for wet and make-up

  // The detectors run in units of their thresholds (envelope × 1 / threshold). These carry them
  // from block to block unchanged while the threshold stays, so that the output does not depend
  // on where the blocks end; envelope1 and envelope2 above are the same values in signal units.
  double scaledEnvelope1 = 0.0, scaledEnvelope2 = 0.0;
  double envelopeScale1 = 0.0, envelopeScale2 = 0.0;  // the 1 / threshold they were scaled by

  // Tables of the two gain powers w^(-29/32) and w^(-13/16) for w >= 1, filled by initialize
  // with square roots and divisions only (the same bits on every processor). A mantissa in
  // [1, 2) falls in one of 256 intervals starting at c = 1 + j / 256.
  struct PowerTables {
    double inverseStart[256];      // 1 / c
    double stage1Start[256];       // c^(-29/32)
    double stage2Start[256];       // c^(-13/16)
    double stage1Octave[32];       // 2^(-r/32)
    double stage2Octave[16];       // 2^(-r/16)
  } powers;

  // Sizes both gain arrays to maxFrames (frees them for 0), computes the coefficients and clears
  // the state. may allocate
  void initialize(float rate, int maxFrames, int channels);

  // Compresses numChannels channels in place. frames ≤ maxFrames; makeup is a linear gain; wet
  // is 0 to 1. [audio-thread] no allocation
  void nextBuffer(double** channels, int frames, float thresholdDb, double makeup, double wet);
};

}  // namespace vokrin
