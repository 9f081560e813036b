#pragma once
// Per-bin tuning tables of the phase-gradient pitch shifter.
//
// The shifter weighs its per-bin decisions (phase integration, transient detection, envelope
// estimation) with curves fitted over the MIDI note axis. Each table has one entry per processed
// bin; they depend on the sample rate, the FFT size and the hop, and are rebuilt whenever the
// shifter is set up or its hop changes.

#include <cstdint>

namespace quelt {

// Pointers to the ten tables (numBins floats each). The shifter carves them out of its merged
// block; tests may point them at plain arrays.
struct ShifterTables {
  float* binNote = nullptr;             // MIDI note of the bin's centre frequency
  float* horizontalWeight = nullptr;    // confidence of a bin continuing its own phase
  float* propagationDecay = nullptr;    // how far a fixed phase spreads to neighbouring bins
  float* downwardBias = nullptr;        // preference of downward over upward propagation
  float* transientScale = nullptr;      // scale of the time-centroid cost
  float* transientSmoothing = nullptr;  // across-bin smoothing coefficient of that cost
  float* resetWeight = nullptr;         // weight of a repeated phase reset
  float* formantWeight = nullptr;       // 0..1 share of the envelope that formant correction moves
  float* envelopeSpread = nullptr;      // peak spreading coefficient of the envelope estimate
  float* envelopeSmoothing = nullptr;   // across-bin smoothing coefficient of the envelope
};

// Note nodes of the seven-point curves: about 15.9 Hz, 47.6 Hz, 155.6 Hz, 466 Hz, 1480 Hz,
// 4699 Hz and 14917 Hz.
inline constexpr float kCurveNodes[7] = {11.5f, 30.5f, 51.0f, 70.0f, 90.0f, 110.0f, 130.0f};

// Index of the curve segment (0..5) that covers note m; the end segments extrapolate.
int curveSegment(float m);

// Geometric interpolation of a seven-point curve with node values v[0..6], all scaled by scale:
// scale*v[i] * (v[i+1]/v[i])^o with o the position of m inside its segment.
float mapSepticonstLog(float m, const float v[7], float scale);

// Builds binNote and the six tables the phase integration reads (horizontal weight, propagation
// decay, downward bias, transient scale, transient smoothing, reset weight). fftSize: the
// transform length whose bins the tables describe (bin k at k x sampleRate / fftSize Hz; the
// shifter's grid, which need not be a whole number of samples).
// [any thread] no allocation.
void computeConstantTables(float sampleRate, float fftSize, int numBins, int hop, const ShifterTables& t);

// Builds the formant weight, envelope spread and envelope smoothing from binNote; binHz is the
// bin spacing, which sets the envelope smoothing's shortest reach (0: the note curve alone).
// [any thread] no allocation.
void computeConstantTablesForEstimation(int numBins, float binHz, const ShifterTables& t);

}  // namespace quelt
