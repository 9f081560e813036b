// The seam between the engine and the plug-in's editor.
//
// The engine library never depends on the editor: createEditor is defined by the editor library
// in a build with an editor, and by noeditor.cpp (library vokrin_noeditor) in one without, so
// the engine, its tests and its benchmarks link alone.
#pragma once

#include "zorbel/client/graphics.h"

namespace vokrin {

class VokrinClient;

// What the audio thread hands the editor while it holds the client's editor flag. Nothing here
// may block or allocate. [audio-thread]
class IEditorFeed {
 public:
  virtual ~IEditorFeed() = default;
  // One meter record: the output's held peak and smoothed average level and the gate times
  // compressor gain, all linear. Dropped when the editor's FIFO is busy.
  virtual void pushFeedback(float peakLevel, float averageLevel, float gain) = 0;
  // The block's processed samples of the first output channel and the correction status.
  virtual void fetchProcessedData(const float* samples, int frames, float sampleRate, float detectedPitch,
                                  float quality, float correctedPitch, float midiNote) = 0;
};

struct EditorLink {
  zorbel::IGraphics* graphics = nullptr;  // owned by the client once returned
  IEditorFeed* feed = nullptr;            // the same editor object, seen by the audio thread
};

// Creates the editor for client; both fields null when the build has no editor.
// [editor thread] may allocate
EditorLink createEditor(VokrinClient* client);

}  // namespace vokrin
