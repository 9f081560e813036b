#include "zorbel/client/blockadapter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace zorbel {

namespace {

// n samples of one host channel (every stride-th sample from `from`) into a float chunk.
template <class Sample>
void readChannel(float* to, const Sample* from, size_t stride, int32_t n) {
  if constexpr (std::is_same_v<Sample, float>) {
    if (stride == 1) {
      std::memcpy(to, from, sizeof(float) * size_t(n));
      return;
    }
  }
  for (int32_t i = 0; i < n; ++i) to[i] = float(from[size_t(i) * stride]);
}

// A float chunk into n samples of one host channel, replacing or adding.
template <class Sample>
void writeChannel(Sample* to, size_t stride, const float* from, int32_t n, OutputMode mode) {
  if (mode == OutputMode::Add) {
    for (int32_t i = 0; i < n; ++i) to[size_t(i) * stride] += Sample(from[i]);
    return;
  }
  if constexpr (std::is_same_v<Sample, float>) {
    if (stride == 1) {
      std::memcpy(to, from, sizeof(float) * size_t(n));
      return;
    }
  }
  for (int32_t i = 0; i < n; ++i) to[size_t(i) * stride] = Sample(from[i]);
}

template <class Sample>
void silenceChannel(Sample* to, size_t stride, int32_t n) {
  for (int32_t i = 0; i < n; ++i) to[size_t(i) * stride] = Sample(0);
}

}  // namespace

void BlockAdapter::setup(Client* owner, int32_t maxChunkFrames, bool withDelayedBypass) {
  client = owner;
  const int32_t limit = client->maxFramesCached;  // 0: none
  if (maxChunkFrames <= 0)
    capacity = limit > 0 ? limit : kDefaultChunkFrames;
  else
    capacity = limit > 0 ? std::min(maxChunkFrames, limit) : maxChunkFrames;
  clientFrames = 0;
  clientInputs = 0;
  clientOutputs = 0;
  const size_t chunk = size_t(capacity);
  const size_t inputs = size_t(std::max(client->maxInputs, 0));
  const size_t outputs = size_t(std::max(client->maxOutputs, 0));
  storage.destroy();
  storage.resize((inputs + outputs + 2) * chunk);  // zero-filled
  inputScratch = storage.data;
  outputScratch = inputScratch + inputs * chunk;
  zeros = outputScratch + outputs * chunk;
  discard = zeros + chunk;
  // A client sized for no channel may still read its first input and write its first output.
  const size_t pointers = std::max<size_t>({1, inputs, outputs});
  inputPointers.resize(pointers);
  outputPointers.resize(pointers);
  for (float*& p : inputPointers) p = zeros;
  for (float*& p : outputPointers) p = discard;
  mix.destroy();
  mix.resize(chunk);
  delayedScratch.destroy();
  delayedScratch.resize(chunk);
  delayedBypass = withDelayedBypass;
  delayLines.destroy();
  delayLength = 0;
  restartBypass();
}

void BlockAdapter::resetClient(double sampleRate, int32_t maxFrames, int32_t numInputs, int32_t numOutputs) {
  clientFrames = std::clamp(maxFrames, 0, capacity);
  clientInputs = std::clamp(numInputs, 0, client->maxInputs);
  clientOutputs = std::clamp(numOutputs, 0, client->maxOutputs);
  client->resetFromHost(sampleRate, clientFrames, clientInputs, clientOutputs);
  // The bypass delays by what the host is told at this rate; its lines grow only when a rate or
  // layout needs more than they ever held.
  // A rate no client can run at has no latency to keep.
  const bool usable = delayedBypass && std::isfinite(sampleRate) && sampleRate > 0.0;
  delayLength = usable ? std::max(client->latencySamples(sampleRate), 0) : 0;
  delayLines.resize(size_t(std::max(client->maxInputs, 0)) * size_t(delayLength));
  const double fade = usable ? std::round(sampleRate * kBypassFadeSeconds) : 0.0;
  fadeLength = int32_t(std::clamp(fade, 1.0, 1e6));
  restartBypass();
}

void BlockAdapter::clearClient() {
  if (clientFrames <= 0) return;
  client->clearFromHost();
  restartBypass();
}

void BlockAdapter::restartBypass() {
  std::fill(delayLines.begin(), delayLines.end(), 0.0f);
  delayCursor = 0;
  fadePosition = bypassTarget ? fadeLength : 0;
  warmUpLeft = 0;
  fresh = true;
}

bool BlockAdapter::clientNeedsReset(int32_t frames) const {
  return clientFrames <= 0 || std::min(frames, capacity) > clientFrames;
}

void BlockAdapter::process(const HostBlock<float>& block, TimeInfo& time, ChunkHook hook) {
  processBlock(block, time, hook);
}

void BlockAdapter::process(const HostBlock<double>& block, TimeInfo& time, ChunkHook hook) {
  processBlock(block, time, hook);
}

template <class Sample>
void BlockAdapter::processBlock(const HostBlock<Sample>& block, TimeInfo& time, ChunkHook hook) {
  const bool sendsMIDI = client->pluginInfo.sendsMIDI;
  // Also for an empty block: the last block's output messages must not be reported twice.
  if (sendsMIDI) client->flushMidiFromUI();
  const int32_t frames = block.frames;
  if (frames <= 0) return;
  const int32_t hostOutputs = std::max(block.outputs.count, 0);
  const OutputMode mode = block.mode;

  if (clientFrames <= 0) {
    // Never sized: nothing can run. The host still gets silence rather than its own buffers back.
    if (mode == OutputMode::Replace) {
      for (int32_t c = 0; c < hostOutputs; ++c) {
        size_t stride = 1;
        if (Sample* out = block.outputs.channel(c, &stride)) silenceChannel(out, stride, frames);
      }
    }
    time.timeInSamples = advanceSamplePosition(time.timeInSamples, frames);
    return;
  }

  const size_t chunk = size_t(capacity);
  // Outputs the client writes straight into: float channels of their own, replacing.
  constexpr bool kFloat = std::is_same_v<Sample, float>;
  const bool direct = kFloat && block.outputs.planar != nullptr && mode == OutputMode::Replace;

  int32_t index = 0;
  for (int32_t start = 0; start < frames; start += clientFrames, ++index) {
    const int32_t n = std::min(clientFrames, frames - start);

    // Inputs first, whole, so that outputs in the same memory cannot change what the client reads.
    for (int32_t c = 0; c < clientInputs; ++c) {
      size_t stride = 1;
      const Sample* in = block.inputs.channel(c, &stride);
      if (in == nullptr) {
        inputPointers[size_t(c)] = zeros;
        continue;
      }
      float* scratch = inputScratch + size_t(c) * chunk;
      readChannel(scratch, in + size_t(start) * stride, stride, n);
      inputPointers[size_t(c)] = scratch;
    }
    for (int32_t c = 0; c < clientOutputs; ++c) {
      size_t stride = 1;
      Sample* out = block.outputs.channel(c, &stride);
      float* target;
      if (out == nullptr) {
        target = discard;
      } else if constexpr (kFloat) {
        target = direct ? out + start : outputScratch + size_t(c) * chunk;
      } else {
        target = outputScratch + size_t(c) * chunk;
      }
      outputPointers[size_t(c)] = target;
    }

    const ChunkAction action = hook ? hook(index, start, n) : ChunkAction::Process;
    const bool bypassing = delayedBypass && action != ChunkAction::PassThrough;
    const bool runs = bypassing ? startBypassChunk(action) : action == ChunkAction::Process;
    if (runs) {
      // The client writes the outputs of its inputs; the others would keep whatever was there.
      for (int32_t c = clientInputs; c < clientOutputs; ++c)
        std::memset(outputPointers[size_t(c)], 0, sizeof(float) * size_t(n));
      const size_t before = client->blockOutputMidi.length;
      TimeInfo chunkTime = time;
      client->processAudioFromHost(inputPointers.data, outputPointers.data, n, chunkTime, true);
      // The client stamps its messages relative to the chunk; the host wants the block.
      for (size_t i = before; i < client->blockOutputMidi.length; ++i) client->blockOutputMidi[i].offset += start;
    } else {
      if (!bypassing) {
        for (int32_t c = 0; c < clientOutputs; ++c) {
          if (c < clientInputs)
            std::memcpy(outputPointers[size_t(c)], inputPointers[size_t(c)], sizeof(float) * size_t(n));
          else
            std::memset(outputPointers[size_t(c)], 0, sizeof(float) * size_t(n));
        }
      }
      client->midiInputQueue.getNextMidiMessages(n);
    }
    if (bypassing) finishBypassChunk(n, runs);

    for (int32_t c = 0; c < hostOutputs; ++c) {
      size_t stride = 1;
      Sample* out = block.outputs.channel(c, &stride);
      if (out == nullptr) continue;
      out += size_t(start) * stride;
      if (c >= clientOutputs) {
        if (mode == OutputMode::Replace) silenceChannel(out, stride, n);
      } else if (!direct) {
        writeChannel(out, stride, outputPointers[size_t(c)], n, mode);
      }
    }
    time.timeInSamples = advanceSamplePosition(time.timeInSamples, n);
  }
}

bool BlockAdapter::startBypassChunk(ChunkAction action) {
  const bool bypass = action == ChunkAction::Bypass;
  if (fresh) {
    // Nothing came out since the reset or clear: there is nothing to fade from.
    fresh = false;
    bypassTarget = bypass;
    fadePosition = bypass ? fadeLength : 0;
    warmUpLeft = 0;
    return !bypass;
  }
  if (bypass != bypassTarget) {
    bypassTarget = bypass;
    if (bypass) {
      // A warm-up not yet heard is simply abandoned; a fade in turns back where it is.
      warmUpLeft = 0;
    } else if (fadePosition == fadeLength) {
      // The client stood still and holds what it heard before the bypass: it starts afresh and
      // is heard again once its delays hold nothing older than this chunk.
      // Its MIDI queues are left alone: what the host sent for this block is still due.
      client->clear();
      warmUpLeft = int32_t(std::min<int64_t>(int64_t(kBypassWarmUpLatencies) * delayLength, 1 << 30));
    }
  }
  return !(bypassTarget && fadePosition == fadeLength);
}

void BlockAdapter::finishBypassChunk(int32_t n, bool clientRan) {
  // The mix of each frame: 0 the client's output, 1 the delayed input.
  const float inverseFade = 1.0f / float(fadeLength);
  bool settled = warmUpLeft == 0 && fadePosition == (bypassTarget ? fadeLength : 0);
  if (!settled) {
    for (int32_t i = 0; i < n; ++i) {
      if (warmUpLeft > 0)
        --warmUpLeft;
      else if (bypassTarget)
        fadePosition = std::min(fadePosition + 1, fadeLength);
      else
        fadePosition = std::max(fadePosition - 1, 0);
      mix[size_t(i)] = float(fadePosition) * inverseFade;
    }
  }
  const bool bypassed = settled && bypassTarget;

  const int32_t length = delayLength;
  for (int32_t c = 0; c < clientInputs; ++c) {
    const float* in = inputPointers[size_t(c)];
    const float* delayed = in;
    if (length > 0) {
      // The ring holds the last `length` frames, the oldest at the cursor: each frame read there
      // is replaced by the frame that comes in.
      float* line = delayLines.data + size_t(c) * size_t(length);
      float* out = delayedScratch.data;
      int32_t cursor = delayCursor;
      for (int32_t done = 0; done < n;) {
        const int32_t span = std::min(n - done, length - cursor);
        for (int32_t i = 0; i < span; ++i) {
          out[done + i] = line[cursor + i];
          line[cursor + i] = in[done + i];
        }
        done += span;
        cursor += span;
        if (cursor == length) cursor = 0;
      }
      delayed = out;
    }
    float* target = outputPointers[size_t(c)];
    if (c >= clientOutputs) continue;
    if (bypassed) {
      if (target != delayed) std::memcpy(target, delayed, sizeof(float) * size_t(n));
    } else if (!settled) {
      // Exactly the client's output at 0 and the delayed input at 1. (A client that stands
      // still is never in the middle of a fade; its output is then not there to mix.)
      for (int32_t i = 0; i < n; ++i) {
        const float m = mix[size_t(i)];
        const float processed = clientRan ? target[i] : 0.0f;
        target[i] = (1.0f - m) * processed + m * delayed[i];
      }
    }
  }
  if (length > 0) delayCursor = int32_t((int64_t(delayCursor) + n) % length);
  // Outputs beyond the inputs: the client's output fading to silence.
  for (int32_t c = clientInputs; c < clientOutputs; ++c) {
    float* target = outputPointers[size_t(c)];
    if (bypassed || !clientRan) {
      std::memset(target, 0, sizeof(float) * size_t(n));
    } else if (!settled) {
      for (int32_t i = 0; i < n; ++i) target[i] *= 1.0f - mix[size_t(i)];
    }
  }
}

}  // namespace zorbel
