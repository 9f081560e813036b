#pragma once
// Helpers of the voice-chain tests: a driven VokrinClient, plain parameter setters, and the editor
// stand-in that this test executable links in place of the real editor.
#include <cstdint>
#include <vector>

#include "support/standin.h"
#include "vokrin/engine/editorlink.h"
#include "vokrin/engine/main.h"

namespace chaintest {

// The tests' stand-in editor with the editor feed: what it saw of the audio thread.
struct StandInEditor : zbtest::StandInEditor, vokrin::IEditorFeed {
  struct Call {
    int frames;
    float sampleRate, detectedPitch, quality, correctedPitch, midiNote;
  };
  StandInEditor() : zbtest::StandInEditor(807, 638) { feedbackFifo.initialize(8, 1); }
  void fetchProcessedData(const float* samples, int frames, float rate, float detected, float quality,
                          float corrected, float note) override;

  std::vector<Call> calls;
  std::vector<float> samples;
};

// Whether createEditor makes a stand-in (tests switch it on before ensureGraphics).
extern bool editorEnabled;

// Sets a parameter to a plain value (bools: 0 or 1, enums: the index) the way a host does.
void setPlain(vokrin::VokrinClient& client, int index, double plain);
// Applies factory preset `preset` (0..11).
void loadPreset(vokrin::VokrinClient& client, int preset);

// Runs `input` (one vector per channel) through the client in calls of `block` frames and
// returns the output per channel.
std::vector<std::vector<float>> run(vokrin::VokrinClient& client, const std::vector<std::vector<float>>& input,
                                    int block);

}  // namespace chaintest
