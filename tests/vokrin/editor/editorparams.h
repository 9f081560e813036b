// The plug-in's parameters as the editor's widgets bind them, at their indices, for a stand-in
// client in the headless widget harness. Kinds and ranges follow the plug-in's own parameters;
// the log-scaled ones ("Snap Max", "Reference") are linear here, which changes nothing for
// widgets that read plain values.
#pragma once

#include <string>
#include <string_view>

#include "support/standin.h"

namespace vokrintest {

// Only the indices the widget tests address are named, and the gaps hold filler parameters.
// kAllowC to kAllowB and kBendC to kBendB are runs of twelve, one per note.
enum EditorParameter : int {
  kWetMix = 0,
  kSub2OctMix = 1,
  kPTM = 12,
  kPitchShift = 15,
  kCorrAmount = 17,
  kSnapMax = 19,
  kReference = 20,
  kAllowC = 22,
  kAllowE = 26,
  kAllowB = 33,
  kBendC = 34,
  kBendCSharp = 35,
  kBendB = 45,
  kInvSub2Octave = 46,
  kSnapMin = 59,
  kFXEnabled = 60,
  kPTMEnabled = 61,
  kCorrection = 62,
  kFormant = 63,
  kTuneKeyboard = 64,
  kParameterCount = 65,
};

// Index i names parameters kAllowC + i and kBendC + i.
inline constexpr std::string_view noteNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

inline zbtest::StandInOptions editorOptions() {
  using P = zbtest::StandInParameter;
  static const std::string_view ptmModes[] = {"Bode-shift", "Freq-shift"};
  // These are static so the strings outlive the call that builds the options; each call rewrites
  // them in place.
  static std::string allowNames[12], bendNames[12], fillerNames[kParameterCount];
  zbtest::StandInOptions o;
  o.pluginUniqueID = "VkEd";
  // Every slot first gets a Bool with a distinct filler name, so parameters that no test names
  // still have unique names. The named ones are overwritten below.
  o.parameters.assign(kParameterCount, P{P::Bool, ""});
  for (int i = 0; i < kParameterCount; ++i) {
    fillerNames[i] = "Parameter " + std::to_string(i);
    o.parameters[i] = P{P::Bool, fillerNames[i]};
  }
  o.parameters[kWetMix] = P{P::Gain, "Wet Mix", "", 2.0, 6.0, 0.0};
  o.parameters[kSub2OctMix] = P{P::Gain, "2nd Sub Oct Mix", "", 2.0, 0.0, -60.0};
  o.parameters[kPTM] = P{P::Enum, "PTM", "", 0, 1, 0, {ptmModes[0], ptmModes[1]}};
  o.parameters[kPitchShift] = P{P::Linear, "Pitch Shift", "st", -12.0, 12.0, 0.0};
  o.parameters[kCorrAmount] = P{P::Linear, "Corr. Amount", "%", 0.0, 100.0, 100.0};
  o.parameters[kSnapMax] = P{P::Linear, "Snap Max", "st", 0.1, 8.0, 8.0};
  o.parameters[kReference] = P{P::Linear, "Reference", "Hz", 415.0, 466.0, 440.0};
  // kAllowC + 11 is 33 (kAllowB) and kBendC + 11 is 45 (kBendB), so this loop fills both runs
  // exactly.
  for (int i = 0; i < 12; ++i) {
    allowNames[i] = "Allow " + std::string(noteNames[i]);
    bendNames[i] = "Bend " + std::string(noteNames[i]);
    o.parameters[kAllowC + i] = P{P::Bool, allowNames[i], "", 0, 1, 1};
    o.parameters[kBendC + i] = P{P::Linear, bendNames[i], "ct", -100.0, 100.0, 0.0};
  }
  o.parameters[kInvSub2Octave] = P{P::Bool, "Inv. 2nd Sub Octave", "", 0, 1, 0};
  o.parameters[kSnapMin] = P{P::Linear, "Snap Min", "st", 0.0, 1.0, 0.0};
  o.parameters[kFXEnabled] = P{P::Bool, "FX Enabled", "", 0, 1, 1};
  o.parameters[kPTMEnabled] = P{P::Bool, "PTM Enabled", "", 0, 1, 1};
  o.parameters[kCorrection] = P{P::Bool, "Correction", "", 0, 1, 1};
  o.parameters[kFormant] = P{P::Bool, "Formant", "", 0, 1, 0};
  o.parameters[kTuneKeyboard] = P{P::Bool, "Tune Keyboard", "", 0, 1, 0};
  o.presets = 1;
  o.presetStep = 0.0f;
  o.hasGUI = true;
  o.editorExists = false;
  o.gainParameter = -1;
  return o;
}

}  // namespace vokrintest
