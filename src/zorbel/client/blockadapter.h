// zorbel.client.blockadapter: a host's audio block, handed to the client chunk by chunk.
//
// Every format client gets its audio in its own shape: float or double channels, one pointer per
// channel or one interleaved buffer, any pointer possibly null, more or fewer channels than the
// client takes, input and output possibly the same memory, and blocks of any length whatever the
// host announced. BlockAdapter turns all of them into what Client::processAudioFromHost expects:
// chunks of at most chunkLength() frames, one readable input and one writable output pointer for
// every channel the client may touch, inputs that the client's own writes cannot change, outputs
// beyond the inputs silent, the transport advanced chunk by chunk and the output MIDI of the block
// stamped relative to the block.
//
// All of its memory is taken by setup: one chunk per input and per output channel, a chunk of
// zeros read by channels the host does not bring, a chunk of scratch written by channels the host
// does not take, and the pointer arrays; and by resetClient the delay lines of the bypass (their
// length is the client's latency at the rate). No block, however long, and no announced block
// size make it allocate again; a longer block is processed in more chunks.
//
// The format client keeps its own rules for when to reset the client (a new rate, a new layout,
// the host's request) or only clear it (the host restarts its stream); it resets through
// resetClient, clears through clearClient, and asks clientNeedsReset before each block
// for the one rule every format shares: a block whose chunks would be longer than the client was
// sized for. Until the client has been reset with at least one frame, blocks come out silent.
#pragma once

#include <cstdint>

#include "zorbel/client/client.h"
#include "zorbel/core/delegate.h"
#include "zorbel/core/vec.h"

namespace zorbel {

// One side of a host block: a pointer per channel (any of them null) or, when `planar` is null,
// one buffer of frames interleaving `count` channels. Channels the host does not bring read as
// silence; a null interleaved buffer brings none.
template <class Sample>
struct HostChannels {
  Sample* const* planar = nullptr;
  Sample* interleaved = nullptr;
  int32_t count = 0;

  static HostChannels planarChannels(Sample* const* channels, int32_t count) { return {channels, nullptr, count}; }
  static HostChannels interleavedFrames(Sample* frames, int32_t count) { return {nullptr, frames, count}; }

  // Channel c as its first sample and the distance between samples; null when not brought.
  Sample* channel(int32_t c, size_t* stride) const {
    if (c < 0 || c >= count) return nullptr;
    if (planar != nullptr) {
      *stride = 1;
      return planar[c];
    }
    if (interleaved == nullptr) return nullptr;
    *stride = size_t(count);
    return interleaved + c;
  }
};

// How processed samples reach the host's outputs: replacing what is there, or added to it (the
// accumulating entries of older formats). With Add, output channels the client does not write
// are left as they are; with Replace they are silenced.
enum class OutputMode : uint8_t { Replace, Add };

template <class Sample>
struct HostBlock {
  HostChannels<const Sample> inputs;
  HostChannels<Sample> outputs;
  int32_t frames = 0;
  OutputMode mode = OutputMode::Replace;
};

// What to do with one chunk:
// - Process: run the client.
// - Bypass: the bypass of a format whose host compensates the reported latency (the VST3 bypass
//   parameter, the AAX master bypass), in an adapter set up with delayedBypass. Each output
//   channel gets its input channel delayed by the latency the client reports at the rate of its
//   last reset, so that the bypassed signal stays in time with the host's other tracks; outputs
//   beyond the inputs are silent. Switching between Process and Bypass, at the first frame of
//   any chunk, crossfades between the client's output and the delayed input over
//   kBypassFadeSeconds. The client keeps running through the fade out and stands still once it
//   is over (the host MIDI due then is dropped, so that nothing piles up); on the way back it is
//   cleared first (it would otherwise play what it held from before the bypass), runs unheard for
//   kBypassWarmUpLatencies times its latency while its delays fill with the new input, and is
//   faded in after that. A switch back during a fade turns the fade round where it is; a bypass
//   asked for in the first chunk after a reset or clear takes effect at once (nothing has come
//   out to fade from).
// - PassThrough: each output channel gets its input channel at once, outputs beyond the inputs
//   are silent, the client is not called and the host MIDI due in the chunk is dropped (a host
//   that decides itself what a disabled plug-in does).
enum class ChunkAction : uint8_t { Process, Bypass, PassThrough };

// Called before each chunk with its number (0, 1, ...), its first frame in the block and its
// length; the format applies what belongs to that chunk (automation at its first sample) there.
using ChunkHook = FunctionRef<ChunkAction(int32_t chunkIndex, int32_t startFrame, int32_t frames)>;

class BlockAdapter {
 public:
  BlockAdapter() = default;
  BlockAdapter(const BlockAdapter&) = delete;
  BlockAdapter& operator=(const BlockAdapter&) = delete;

  // Takes every buffer for client (not owned; it must outlive the adapter's use): channels up to
  // its maxInputs and maxOutputs, chunks of maxChunkFrames frames but never more than the
  // client's own maxFramesCached. 0 takes the client's limit, or kDefaultChunkFrames for a client
  // without one. delayedBypass: the format asks for ChunkAction::Bypass, and the adapter keeps the
  // delay lines it needs (without it, Bypass chunks pass their inputs through as PassThrough does,
  // and no input is copied into a line that no bypass will read). may allocate
  void setup(Client* client, int32_t maxChunkFrames = 0, bool delayedBypass = false);

  // Resets the client for a sample rate, the largest block the host announced (or sent), and
  // the host's channel counts: Client::resetFromHost with the frames capped at the chunk
  // capacity and the counts clamped to the client's maxima. From now on blocks are cut into
  // chunks of at most that many frames. [audio-thread] may allocate (the client's reset)
  void resetClient(double sampleRate, int32_t maxFrames, int32_t numInputs, int32_t numOutputs);

  // Clears the client (Client::clearFromHost) within the sizes of its last reset, for a host that
  // stops and restarts its stream without a new set-up. A client never reset is left alone: its
  // first block resets it. [audio-thread] no allocation
  void clearClient();

  // True when a block of `frames` frames cannot be processed as the client is sized: it was
  // never reset, or the block's chunks would be longer than its last reset allowed. [audio-thread]
  bool clientNeedsReset(int32_t frames) const;

  // Processes one host block: flushes the editor's MIDI into the client's output queue when the
  // plug-in sends MIDI, then runs every chunk (hook first, when given) with the transport of its
  // first frame; `time` ends advanced by the block's frames. Output MIDI of the block is left
  // in the client's blockOutputMidi, each offset relative to the start of the block. Nothing is
  // written past `frames` frames of any host channel. [audio-thread] no allocation
  void process(const HostBlock<float>& block, TimeInfo& time, ChunkHook hook = {});
  void process(const HostBlock<double>& block, TimeInfo& time, ChunkHook hook = {});

  // True when a chunk asked to bypass would not run the client: the bypass is complete, or
  // nothing has run since the last reset or clear (a bypass asked for then takes effect at once).
  bool bypassSettled() const { return fresh || (bypassTarget && fadePosition == fadeLength && warmUpLeft == 0); }
  // The delay of a bypassed input: the client's latency at the rate of the last reset.
  int32_t bypassDelay() const { return delayLength; }

  // Frames of the chunks the client is handed now (0 before the first reset).
  int32_t chunkLength() const { return clientFrames; }
  // The most frames one chunk can ever hold.
  int32_t chunkCapacity() const { return capacity; }
  int32_t numInputs() const { return clientInputs; }
  int32_t numOutputs() const { return clientOutputs; }

  static constexpr int32_t kDefaultChunkFrames = 512;
  // The crossfade between the client's output and the delayed input at a switch of the bypass.
  static constexpr double kBypassFadeSeconds = 0.01;
  // After a bypass, the client's output is taken again only once its delays hold nothing but the
  // new input: its first latency of output is the silence it starts from (a fade to it would drop
  // the voice out), the next may still be built from windows that reach back into that silence.
  static constexpr int32_t kBypassWarmUpLatencies = 2;

 private:
  template <class Sample>
  void processBlock(const HostBlock<Sample>& block, TimeInfo& time, ChunkHook hook);
  // Moves the bypass state by one chunk asked for `action` (Process or Bypass); true when the
  // client runs in it.
  bool startBypassChunk(ChunkAction action);
  // Feeds n input frames to the delay lines and mixes the delayed inputs into the outputs along
  // the fade. Called for every Process and Bypass chunk, after the client when it ran.
  void finishBypassChunk(int32_t n, bool clientRan);
  // Empty delay lines and no fade under way, as for a client just reset or cleared.
  void restartBypass();

  Client* client = nullptr;
  int32_t capacity = 0;
  int32_t clientFrames = 0;
  int32_t clientInputs = 0;
  int32_t clientOutputs = 0;
  // Input chunks, output chunks, then the zero chunk and the discard chunk, one after another.
  Vec<float> storage;
  float* inputScratch = nullptr;
  float* outputScratch = nullptr;
  float* zeros = nullptr;
  float* discard = nullptr;
  // What the client is handed: one entry per channel it may touch, at least one each.
  Vec<float*> inputPointers;
  Vec<float*> outputPointers;

  // The bypass: one delay line of delayLength frames per input channel (a ring, all at the same
  // cursor), the fade between processed (position 0) and bypassed (fadeLength), the frames the
  // client still runs unheard after a bypass, and a chunk of the fade's mix per frame.
  bool delayedBypass = false;
  Vec<float> delayLines;
  int32_t delayLength = 0;
  int32_t delayCursor = 0;
  int32_t fadeLength = 1;
  int32_t fadePosition = 0;
  int32_t warmUpLeft = 0;
  bool bypassTarget = false;
  bool fresh = true;
  Vec<float> mix;
  Vec<float> delayedScratch;
};

}  // namespace zorbel
