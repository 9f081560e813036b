#pragma once
// An offline pitch tracker (YIN: cumulative-mean-normalised difference with parabolic refinement)
// and the deviation report the demo prints: how far voiced frames sit from the nearest
// equal-tempered note. Independent of the plug-in's own detector, so it can judge it.
#include <vector>

namespace zbaudio {

struct PitchFrame {
    double seconds;
    double hz;  // 0 when unvoiced
};

std::vector<PitchFrame> trackPitch(const std::vector<float>& mono, int sampleRate);

struct DeviationReport {
    int frames = 0;         // voiced, stable frames measured
    double medianAbs = 0;   // cents
    double p95Abs = 0;      // cents
    double medianSigned = 0;
};

// Frames before skipSeconds are ignored; a frame counts when it and its two neighbours on each
// side are voiced and within 25 cents of it (steady singing, not the scoops between notes).
DeviationReport deviationFromNotes(const std::vector<PitchFrame>& track, double skipSeconds = 0.0,
                                   double a4 = 440.0);

}  // namespace zbaudio
