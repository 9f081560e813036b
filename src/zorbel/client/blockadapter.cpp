#include "zorbel/client/blockadapter.h"

#include <algorithm>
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

void BlockAdapter::setup(Client* owner, int32_t maxChunkFrames) {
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
}

void BlockAdapter::resetClient(double sampleRate, int32_t maxFrames, int32_t numInputs, int32_t numOutputs) {
  clientFrames = std::clamp(maxFrames, 0, capacity);
  clientInputs = std::clamp(numInputs, 0, client->maxInputs);
  clientOutputs = std::clamp(numOutputs, 0, client->maxOutputs);
  client->resetFromHost(sampleRate, clientFrames, clientInputs, clientOutputs);
}

void BlockAdapter::clearClient() {
  if (clientFrames > 0) client->clearFromHost();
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
    if (action == ChunkAction::Process) {
      // The client writes the outputs of its inputs; the others would keep whatever was there.
      for (int32_t c = clientInputs; c < clientOutputs; ++c)
        std::memset(outputPointers[size_t(c)], 0, sizeof(float) * size_t(n));
      const size_t before = client->blockOutputMidi.length;
      TimeInfo chunkTime = time;
      client->processAudioFromHost(inputPointers.data, outputPointers.data, n, chunkTime, true);
      // The client stamps its messages relative to the chunk; the host wants the block.
      for (size_t i = before; i < client->blockOutputMidi.length; ++i) client->blockOutputMidi[i].offset += start;
    } else {
      for (int32_t c = 0; c < clientOutputs; ++c) {
        if (c < clientInputs)
          std::memcpy(outputPointers[size_t(c)], inputPointers[size_t(c)], sizeof(float) * size_t(n));
        else
          std::memset(outputPointers[size_t(c)], 0, sizeof(float) * size_t(n));
      }
      client->midiInputQueue.getNextMidiMessages(n);
    }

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

}  // namespace zorbel
