#pragma once
// Reusable test signals for pitch detectors, pitch shifters and voice effects: a harmonic tone,
// a source-filter vowel (a harmonic glottal source through three formant resonators) and a
// sung-like voice with vibrato, jitter, a soft attack and breath noise. Every generator is
// deterministic (fixed seeds) and returns the true fundamental per sample where it varies.
#include <cstdint>
#include <vector>

namespace zbtest {

enum class Vowel { A, E, I, O, U };

struct VoiceSignal {
  std::vector<float> samples;
  std::vector<float> f0;  // Hz per sample
};

// Sum of `harmonics` harmonics of f0 with amplitudes 1/k and fixed pseudo-random phases,
// harmonics at or above Nyquist left out, scaled to the given peak.
std::vector<float> harmonicTone(double sampleRate, double f0, int frames, int harmonics = 8, float peak = 0.5f);

// A steady vowel: a band-limited source whose harmonics fall at 6 dB per octave (glottal pulse
// with lip radiation; harmonics up to 5 kHz) through the vowel's first three formants.
VoiceSignal sourceFilterVowel(double sampleRate, double f0, int frames, Vowel vowel = Vowel::A, float peak = 0.5f);

struct SungVoiceOptions {
  Vowel vowel = Vowel::A;
  double vibratoHz = 5.5;
  double vibratoCents = 40.0;  // peak deviation
  double jitterCents = 5.0;    // slow random wander of the pitch
  double breath = 0.02;        // white noise relative to the voice's peak
  double attackSeconds = 0.03;
  float peak = 0.5f;
  uint32_t seed = 1;
};

// A sung note around f0: vibrato and jitter move the pitch (the f0 track holds the true value),
// the amplitude rises over the attack, breath noise is added.
VoiceSignal sungVoice(double sampleRate, double f0, int frames, const SungVoiceOptions& options = {});

// The vowel's formant filter (three two-pole resonators in series) applied to any source.
std::vector<float> applyFormants(const std::vector<float>& source, double sampleRate, Vowel vowel);

// A cosine of hz at the given amplitude, for any hz from 0 up to half the sample rate (where it
// alternates between +amplitude and -amplitude).
std::vector<float> cosineTone(double sampleRate, double hz, int frames, float amplitude);

// A square wave of hz between +amplitude and -amplitude, starting high; its half period is
// rounded to whole samples (at least one).
std::vector<float> squareWave(double sampleRate, double hz, int frames, float amplitude);

// What a broken host might send: x with samples replaced, chosen per sample by a fixed generator,
// by NaN, +infinity, -infinity, 1e30 and -3e38 (each about one sample in eight; the rest keep x).
std::vector<float> hostileMix(const std::vector<float>& x, uint32_t seed = 1);

// Peak and root-mean-square of a signal (0 for an empty one).
float peakOf(const std::vector<float>& x);
float rmsOf(const std::vector<float>& x);

}  // namespace zbtest
