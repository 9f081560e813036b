/*
 * Drives a VokrinClient for the chain tests and stands in for its editor. `setPlain` and
 * `loadPreset` set parameters through `setFromHost`, as a host would. `run` feeds the input to
 * `processAudio` in fixed-size blocks. `createEditor` returns a `StandInEditor` only while
 * `editorEnabled` is set, and that editor records every feed call and sample it receives.
 */
#include "chain_support.h"

#include <algorithm>

#include "zorbel/core/alloc.h"

namespace chaintest {

// Read by `createEditor` each time it is called, so it must be set before the client builds its
// graphics.
bool editorEnabled = false;

void StandInEditor::fetchProcessedData(const float* s, int frames, float rate, float detected, float quality,
                                       float corrected, float note) {
  calls.push_back({frames, rate, detected, quality, corrected, note});
  // Frames from all calls are appended end to end, so growth allocates unless room was reserved.
  samples.insert(samples.end(), s, s + frames);
}

void setPlain(vokrin::VokrinClient& client, int index, double plain) {
  zorbel::Parameter* p = client.parameter(index);
  switch (p->kind()) {
    case zorbel::ParameterKind::Bool:
      // Any nonzero plain value counts as on.
      p->setFromHost(plain != 0.0 ? 1.0 : 0.0);
      break;
    case zorbel::ParameterKind::Integer:
    case zorbel::ParameterKind::Enum:
      // `int(plain)` truncates, so 2.9 selects index 2.
      p->setFromHost(zorbel::asIntegerParameter(p)->toNormalized(int(plain)));
      break;
    case zorbel::ParameterKind::Float:
      p->setFromHost(zorbel::asFloatParameter(p)->toNormalized(plain));
      break;
  }
}

void loadPreset(vokrin::VokrinClient& client, int preset) {
  zorbel::Preset* p = client.presetBank->preset(preset);
  for (int k = 0; k < client.numParameters(); ++k) client.parameter(k)->setFromHost(p->normalizedValues[size_t(k)]);
}

std::vector<std::vector<float>> run(vokrin::VokrinClient& client, const std::vector<std::vector<float>>& input,
                                    int block) {
  const size_t channels = input.size();
  const size_t length = input[0].size();
  std::vector<std::vector<float>> output(channels, std::vector<float>(length, 0.0f));
  const float* in[2] = {};
  float* out[2] = {};
  for (size_t done = 0; done < length; done += size_t(block)) {
    // The last call may be shorter: 1000 frames in blocks of 512 give calls of 512 and 488.
    const int n = int(std::min(length - done, size_t(block)));
    for (size_t c = 0; c < channels; ++c) {
      in[c] = input[c].data() + done;
      out[c] = output[c].data() + done;
    }
    client.processAudio(in, out, n, {});
  }
  return output;
}

}  // namespace chaintest

// This executable's editor: a stand-in when a test asks for one, none otherwise.
vokrin::EditorLink vokrin::createEditor(VokrinClient*) {
  if (!chaintest::editorEnabled) return {};
  auto* editor = zorbel::createObject<chaintest::StandInEditor>();
  // The one object fills both members of the returned link.
  return {editor, editor};
}
