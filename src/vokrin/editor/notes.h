// The twelve notes' parameters as the editor's widgets use them ("Allow C" ... "Allow B",
// "Bend C" ... "Bend B"), and the edits several widgets make on them.
#pragma once

#include <span>

#include "zorbel/client/params.h"

namespace vokrin {

inline constexpr int kNotes = 12;

struct NoteParameters {
  zorbel::BoolParameter* allow[kNotes];
  zorbel::FloatParameter* bend[kNotes];  // cents

  // Kind-checked: a parameter of another kind is a programming error that ends the process.
  static NoteParameters from(std::span<zorbel::Parameter* const, kNotes> allowParams,
                             std::span<zorbel::Parameter* const, kNotes> bendParams);

  // The note (0 to 11) whose Allow (or Bend) parameter is `p`, or -1.
  int noteOfAllow(const zorbel::Parameter* p) const;
  int noteOfAllowOrBend(const zorbel::Parameter* p) const;
};

// Each its own edit gesture: begin, store and announce (the host's paramAutomate, then the
// listeners), end. The bend is clamped to its range. [window thread] locks: the valueMutex
void setAllowInGesture(zorbel::BoolParameter* allow, bool value);
void toggleAllowInGesture(zorbel::BoolParameter* allow);
void setBendInGesture(zorbel::FloatParameter* bend, float cents);

// Moves every note's settings by `shift` semitones (+1 up, -1 down): note i takes the Allow
// value of note (i - shift) mod 12 from `allowSnapshot` and that note's current Bend, read
// before anything is written. Then, for i = 0 to 11, Allow i and Bend i are each set in a
// gesture of their own: 24 gestures, even when nothing changes. [window thread]
void transposeNotes(const NoteParameters& notes, const bool (&allowSnapshot)[kNotes], int shift);
// The twelve Allow values, read without the parameters' mutexes. [any thread]
void snapshotAllow(const NoteParameters& notes, bool (&allowSnapshot)[kNotes]);

}  // namespace vokrin
