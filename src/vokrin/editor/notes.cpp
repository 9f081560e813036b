/*
 * Builds the typed view of the twelve notes' parameters and finds a note by a linear pointer scan.
 * It also wraps single edits in begin and end gestures. transposeNotes builds on those wrappers
 * and on the Allow values that snapshotAllow copies beforehand.
 */
#include "vokrin/editor/notes.h"

#include "zorbel/core/check.h"

namespace vokrin {

using namespace zorbel;

NoteParameters NoteParameters::from(std::span<Parameter* const, kNotes> allowParams,
                                    std::span<Parameter* const, kNotes> bendParams) {
  NoteParameters notes;
  for (int i = 0; i < kNotes; ++i) {
    notes.allow[i] = asBoolParameter(allowParams[size_t(i)]);
    notes.bend[i] = asFloatParameter(bendParams[size_t(i)]);
    // Both casts are checked together, so a wrong kind in either span ends the process at the
    // first bad note.
    ZB_CHECK(notes.allow[i] != nullptr && notes.bend[i] != nullptr);
  }
  return notes;
}

int NoteParameters::noteOfAllow(const Parameter* p) const {
  for (int i = 0; i < kNotes; ++i) {
    if (allow[i] == p) return i;
  }
  // A null p also gives -1, since every stored pointer was checked non-null in from.
  return -1;
}

int NoteParameters::noteOfAllowOrBend(const Parameter* p) const {
  for (int i = 0; i < kNotes; ++i) {
    if (allow[i] == p || bend[i] == p) return i;
  }
  return -1;
}

void setAllowInGesture(BoolParameter* allow, bool value) {
  allow->beginParamEdit();
  allow->setFromGUIBool(value);
  allow->endParamEdit();
}

void toggleAllowInGesture(BoolParameter* allow) {
  allow->beginParamEdit();
  allow->toggleFromGUI();
  allow->endParamEdit();
}

void setBendInGesture(FloatParameter* bend, float cents) {
  bend->beginParamEdit();
  bend->setFromGUIFloat(cents);
  bend->endParamEdit();
}

void snapshotAllow(const NoteParameters& notes, bool (&allowSnapshot)[kNotes]) {
  for (int i = 0; i < kNotes; ++i) allowSnapshot[i] = notes.allow[i]->get();
}

void transposeNotes(const NoteParameters& notes, const bool (&allowSnapshot)[kNotes], int shift) {
  float bends[kNotes];
  // Every bend is copied before any write, because the loop below overwrites note i before later
  // notes read it as a source; without the copy one note's bend would spread to the following
  // notes.
  for (int i = 0; i < kNotes; ++i) bends[i] = float(notes.bend[i]->get());
  for (int i = 0; i < kNotes; ++i) {
    // C++ % can be negative, so kNotes is added before the second %; i = 0, shift = 1 gives (-1 %
    // 12 + 12) % 12 = 11, so C takes B's values.
    const int source = ((i - shift) % kNotes + kNotes) % kNotes;
    setAllowInGesture(notes.allow[i], allowSnapshot[source]);
    setBendInGesture(notes.bend[i], bends[source]);
  }
}

}  // namespace vokrin
