#include "vokrin/engine/factorypresets.h"

namespace vokrin {

// Normalized defaults. A gain of 0 dB on a 6 dB scale of shape 2 is (10^(-6/20))^(1/2); "Smooth"
// 5 ms on 1..50 ms and "Reference" 440 Hz on 415..466 Hz are log positions.
const float kDefaultProgramValues[kBankParameterCount] = {
    0.707945764f,  // 0 Wet Mix
    0, 0, 0, 0,    // 1-4 sub voice mixes
    1,             // 5 Global Amount
    0,             // 6 Dry Mix
    0,             // 7 Low Cut
    0.707945764f,  // 8 Output Gain
    0,             // 9 Placebo
    0, 0,          // 10 Reduce, 11 Quantize
    1,             // 12 PTM
    0.5f,          // 13 Mod Octave
    0,             // 14 Deleted Param
    0.5f,          // 15 Pitch Shift
    1, 1,          // 16 Formant Amount, 17 Corr. Amount
    0.411408097f,  // 18 Smooth
    1,             // 19 Snap Max
    0.504681766f,  // 20 Reference
    0.200000003f,  // 21 Inertia
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,                          // 22-33 Allow C..B
    0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f,  // 34-45 Bend C..B
    0, 0, 0, 0,    // 46-49 inversion switches
    1,             // 50 Pitch LR Link
    0.5f,          // 51 Formant Shift
    0.5f,          // 52 Pitch Engine
    0, 0, 0, 0, 0,  // 53 Preamp, 54 MIDI In Enabled, 55 Compressor, 56 Gate, 57 Chorus
    0.5f,          // 58 Doubler
    0,             // 59 Snap Min
    1, 1, 1,       // 60 FX Enabled, 61 PTM Enabled, 62 Correction
    0, 0,          // 63 Formant, 64 Tune Keyboard
};

namespace {

const PresetEntry kPopStandard[] = {
    {6, 0.285106391f},  {7, 0.354717314f},  {10, 0.092539683f}, {12, 0},           {17, 0.90476191f},
    {18, 0.806349218f}, {19, 0.66984129f},  {21, 0.186111212f}, {48, 1},           {53, 1},
    {55, 0.903173625f}, {56, 0.166666687f}, {59, 0.647619069f}, {63, 1},
};
const PresetEntry kHardTune[] = {{18, 0}, {21, 0.18055591f}, {53, 1}, {55, 0.301587313f}};
const PresetEntry kVoiceCleanup[] = {
    {7, 0.363403827f},  {10, 0.165473968f}, {12, 0},           {18, 0.64137882f}, {19, 0.603448153f},
    {21, 0.187328279f}, {48, 1},            {53, 1},           {55, 0.703447342f}, {56, 0.29967171f},
    {59, 0.244827688f}, {62, 0},
};
const PresetEntry kSimpleOctaver[] = {{0, 0.586808503f}, {6, 0.586382985f}, {7, 0.184904456f},
                                      {15, 0},           {16, 0.100877188f}, {62, 0}};
const PresetEntry kSubQuint[] = {{0, 0.600000024f}, {6, 0.600000024f}, {15, 0.291666001f}, {16, 0.200000003f}, {62, 0}};
const PresetEntry kYouth[] = {{15, 0.583333313f}, {52, 0}, {62, 0}};
const PresetEntry kVokrin2Init[] = {{18, 0}, {21, 0}, {50, 0}, {52, 1}, {60, 0}, {61, 0}};
const PresetEntry kCMajor[] = {{23, 0}, {25, 0}, {28, 0}, {30, 0}, {32, 0}};
const PresetEntry kCMinor[] = {{23, 0}, {26, 0}, {28, 0}, {31, 0}, {33, 0}};
const PresetEntry kHarmonicMinor[] = {{23, 0}, {26, 0}, {28, 0}, {31, 0}, {32, 0}};
const PresetEntry kTunerDoubler[] = {
    {0, 0.5625f},       {5, 0.903749883f},    {6, 0.706677139f},  {7, 0.421276599f},  {8, 0.621739149f},
    {10, 0.0900860727f}, {16, 0.100877188f}, {18, 0.697615087f}, {50, 0},            {53, 1},
};

template <int N>
constexpr FactoryProgram program(const char* name, const PresetEntry (&entries)[N]) {
  return {name, entries, N};
}
constexpr FactoryProgram defaults(const char* name) { return {name, nullptr, 0}; }

}  // namespace

const FactoryProgram kFactoryPrograms[kBankProgramCount] = {
    defaults("Default"),
    program("Pop Standard", kPopStandard),
    program("Hard Tune", kHardTune),
    program("Voice Cleanup", kVoiceCleanup),
    program("Simple Octaver", kSimpleOctaver),
    program("Sub Quint", kSubQuint),
    program("Youth", kYouth),
    program("Vokrin 2 Init", kVokrin2Init),
    program("C Major", kCMajor),
    program("C Minor", kCMinor),
    program("Harmonic Minor", kHarmonicMinor),
    program("Tuner Doubler", kTunerDoubler),
    // Stored in the bank for hosts that show whole banks; the plug-in does not read them.
    defaults("Maqam Ajam"),
    defaults("Small Choir"),
    defaults("Maqam Bayati"),
    defaults("Maqam Kurd"),
    defaults("Maqam Nahawand"),
    defaults("Maqam Rast"),
    defaults("Maqam Saba"),
    defaults("Maqam Sikah H"),
    defaults("Killer Drone"),
    defaults("Translator Bot"),
    defaults("Builder Bot"),
    defaults("Insect Swarm"),
    defaults("Orcish Council"),
    defaults("Hill Giant"),
    defaults("She and her Wolf"),
    defaults("Dommage Fromage"),
    defaults("Mouse Quartet"),
    defaults("Crushed Nose"),
    defaults("Virilization"),
    defaults("Trap Chorus"),
};

}  // namespace vokrin
