// The seam between the engine and the plug-in's editor.
//
// The engine library never depends on the editor: createEditor is defined by the editor library
// in a build with an editor, and by noeditor.cpp (library vokrin_noeditor) in one without, so
// the engine, its tests and its benchmarks link alone.
#pragma once

#include <cstdint>

#include "vokrin/engine/feedback.h"
#include "zorbel/client/graphics.h"
#include "zorbel/core/ringbuf.h"

namespace vokrin {

class VokrinClient;

// What the editor offers the audio thread. The editor object derives from this and owns the
// fields; the audio thread uses them only while it holds the client's editor flag, so no lock
// guards them. Nothing here may block or allocate on the audio thread.
class IEditorFeed {
 public:
  virtual ~IEditorFeed() = default;

  // The block's processed samples of the first output channel, their count and rate, and the
  // correction status of the block's last sample: detected pitch (Hz), voicing quality (0..1),
  // corrected pitch (Hz) and the held MIDI note (0 for none). Must never block. [audio-thread]
  virtual void fetchProcessedData(const float* samples, int frames, float sampleRate, float detectedPitch,
                                  float quality, float correctedPitch, float midiNote) = 0;

  // Level records for the meters. The editor initialises the FIFO (ring of 8, every record kept)
  // before it is published; the audio thread pushes with a try-lock, so a busy reader drops the
  // record.
  zorbel::TimedFIFO<FeedbackData> feedbackFifo;
  // Records per second, stored into the FIFO's pacing rate with every push.
  float feedbackRate = 20.0f;
  // Serial number of the next record; written by the audio thread only, which advances it on
  // every record it offers, queued or dropped.
  int64_t feedbackCounter = 0;
};

struct EditorLink {
  zorbel::IGraphics* graphics = nullptr;  // owned by the client once returned
  IEditorFeed* feed = nullptr;            // the same editor object, seen by the audio thread
};

// Creates the editor for client; both fields null when the build has no editor.
// [host UI thread] may allocate
EditorLink createEditor(VokrinClient* client);

}  // namespace vokrin
