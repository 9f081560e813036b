#pragma once
// A sung-like test voice: a band-limited glottal-like source (harmonics falling at 1/k) with a
// small scoop into each note and a gentle vibrato, shaped by three vowel formants, notes separated
// by short rests. Used by the demo and by tests that need a voice whose true pitch is known.
#include <vector>

namespace zbaudio {

struct SungNote {
    int midiNote;       // the written note
    double cents;       // how far off the singer sits (the steady part of the note)
    double seconds;     // note length, rest not included
};

struct TestVoiceOptions {
    int sampleRate = 48000;
    double restSeconds = 0.15;
    double vibratoHz = 5.5;
    double vibratoCents = 6.0;   // peak deviation
    double scoopCents = -40.0;   // start of each note relative to its steady pitch
    double scoopSeconds = 0.05;
    double peak = 0.5;           // output peak level (linear)
};

// The demo's phrase: A3 +37, C4 -30, E4 +45, G4 -42, D4 +35 cents, one second each.
std::vector<SungNote> demoPhrase();

std::vector<float> makeSungVoice(const std::vector<SungNote>& notes, const TestVoiceOptions& options);

}  // namespace zbaudio
