#include "zorbel/dsp/delayline.h"

namespace zorbel {

template struct Delayline<float>;
template struct Delayline<double>;

void SimpleDelay::initialize(int channels, int maxFramesPerCall, int delaySamples) {
  numChannels = channels < 0 ? 0 : (channels > 2 ? 2 : channels);
  delay = delaySamples;
  maxFrames = maxFramesPerCall > 0 ? maxFramesPerCall : 1;
  if (delay <= 0 || numChannels == 0) return;
  for (int c = 0; c < numChannels; ++c) lines[c].initialize(delay + maxFrames + 1);
}

void SimpleDelay::nextBuffer(const float* const* input, float* const* output, int frames) {
  if (frames <= 0) return;
  for (int c = 0; c < numChannels; ++c) {
    // A delay of 0 or less has no line to go through (it was never sized): a plain copy.
    if (delay <= 0 || lines[c].half == 0) {
      if (input[c] != output[c]) std::memmove(output[c], input[c], size_t(frames) * sizeof(float));
      continue;
    }
    Delayline<float>& line = lines[c];
    // The read window of delay + piece samples must stay inside the mirrored half.
    for (int done = 0; done < frames; done += maxFrames) {
      const int piece = frames - done < maxFrames ? frames - done : maxFrames;
      line.feedBlock(input[c] + done, piece);
      std::memcpy(output[c] + done, line.run(piece, delay), size_t(piece) * sizeof(float));
    }
  }
}

}  // namespace zorbel
