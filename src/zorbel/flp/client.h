// zorbel.flp.client: one plug-in instance as FL Studio sees it.
//
// FLPCLient is the TFruityPlug object the host holds: it owns the plug-in's Client for its whole
// life and turns the host's virtual calls into the client model's operations. The host answers
// through its own object (TFruityPlugHost) and through FLHostCommand, the client's IHostCommand.
//
// Threads: the render calls run on the host's audio thread and read the values that the
// dispatcher and ProcessEvent store (block size, rate, enabled, playing, tempo, samples per tick,
// song position) without a lock: those are atomics. The rate and block size dispatches reset
// the client on the host's thread, so that the render does not; they and the render exclude
// each other with resetMutex, which the render only tries (a block that finds it held goes out
// passed through). MIDIIn may run on another host thread; it and the render's hand-over of its
// messages exclude each other with midiMutex. The editor is
// created, opened, closed and sized under editorMutex on the host's UI thread. ProcessParam runs
// on whichever thread the host calls it from and relies on the parameters' own locks. The voice
// calls take no lock: the host makes them on its audio thread.
//
// Every entry that does work runs under the floating-point guard, except ProcessEvent, MIDIIn,
// the voice calls and DestroyObject, which do no arithmetic worth guarding; the host command
// calls the host without it.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/client/blockadapter.h"
#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"
#include "zorbel/flp/abi.h"

namespace zorbel {

class FLPCLient;

// Voice slots of a synth; a handle given to the host is the slot index plus 1, 0 is no voice.
constexpr int32_t kFLNumVoices = 100;
// The largest block size the host may announce that sizes anything: a larger (or negative)
// announcement is clamped. Longer renders are processed in pieces.
constexpr int64_t kFLMaxBlockFrames = 65536;

// The client's IHostCommand, and what the instance itself asks of the host. Every dispatcher
// call goes to the host's dispatcher with the instance's tag.
class FLHostCommand final : public IHostCommand {
 public:
  // client: whose thread roles the editor's calls are checked against.
  FLHostCommand(flp::TFruityPlugHost* host, intptr_t tag, Client* client);

  // Nothing: the host has no gestures.
  void beginParamEdit(int paramIndex) override {}
  // Host slot 1 with the bits of the float value. [host UI thread]
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override {}
  // The host sizes the editor's window itself.
  bool requestResize(int width, int height) override { return false; }
  // Tells the host the editor has a new size. [host UI thread]
  bool notifyResized() override;
  DAW getDAW() override { return DAW::FLStudio; }
  PluginFormat getPluginFormat() override { return PluginFormat::FLStudio; }

  // [any thread]
  void setNumPresets(int32_t count);
  void wantsMIDIInput();
  void reportLatency(int32_t samples);
  void disableIdleNotifications();
  void enableMIDIOut();
  // A packed message (status in the low byte, then the data bytes), zero-extended. [audio-thread]
  void sendMIDIMessage(uint32_t message);
  // The song position in ticks from the song start, as the host writes it into `pair` (which
  // starts each call at 0). [host UI thread]
  void getMixingTimeInTicks(double* first, double* second);

  flp::TFruityPlugHost* host;
  intptr_t tag;
  Client* client;
  flp::TFPTime pair;
};

// A synth voice: a note the client plays for one host voice.
struct VoiceSlot {
  int32_t state = 0;  // 0 free, 1 active
  flp::TVoiceParams* params = nullptr;
  intptr_t tag = 0;
  int32_t serial = 0;
  int32_t note = 0;
};

class FLPCLient final : public flp::TFruityPlug {
 public:
  // Takes ownership of client (built): installs the host command, fills the information record,
  // and tells the host what the plug-in needs. ioLegal() reports whether the client has the
  // channel layout of its kind; the instance is unusable otherwise. may allocate
  FLPCLient(flp::TFruityPlugHost* host, intptr_t tag, Client* client);
  ~FLPCLient() override;
  FLPCLient(const FLPCLient&) = delete;
  FLPCLient& operator=(const FLPCLient&) = delete;

  // The host's last call: ends the client (after the audio thread let go of the editor), then
  // the instance. [host UI thread]
  void DestroyObject() override;
  // [host UI thread]; IDs 0 and 5 lock editorMutex, IDs 3 and 4 (block size, sample rate) reset
  // the client under resetMutex when either changed (may allocate). Answers every ID; unknown
  // ones give 0.
  intptr_t Dispatcher(intptr_t id, intptr_t index, intptr_t value) override;
  void Idle_Public() override {}
  // "ZFL0", the state chunk's length (32 bits, little-endian), the state chunk. Loading refuses
  // anything else, and lengths above kMaxStateBytes before it allocates; a refused stream
  // changes nothing. A null stream does nothing. [host UI thread] may allocate
  void SaveRestoreState(flp::IStream* stream, flp::BOOL32 save) override;
  // Writes at most 256 bytes into name; an unknown section or index leaves it untouched.
  // [any thread] locks: the parameter's valueMutex
  void GetName(int32_t section, int32_t index, int32_t value, char* name) override;
  // The tempo. [any thread]
  int32_t ProcessEvent(int32_t id, int32_t value, int32_t flags) override;
  // A parameter in the host's units: float parameters as the bits of their plain value, the
  // others as integers; FromMIDI values translated from the controller's range. [any thread]
  // locks: the parameter's valueMutex
  int32_t ProcessParam(int32_t index, int32_t value, int32_t recFlags) override;
  // Interleaved stereo; source and destination may be one buffer. [audio-thread] allocates only
  // when the client was not reset for the announced block size and rate before (a host that
  // renders without announcing them), or pending MIDI grows the client's queue. locks: tries
  // resetMutex
  void Eff_Render(float* source, float* destination, int32_t length) override;
  void Gen_Render(float* destination, int32_t* length) override;
  // Voices of a synth, as MIDI notes for the client. Handles outside 1 to 100 are ignored.
  // [audio-thread]
  intptr_t TriggerVoice(flp::TVoiceParams* params, intptr_t tag) override;
  void Voice_Release(intptr_t handle) override;
  void Voice_Kill(intptr_t handle) override;
  int32_t Voice_ProcessEvent(intptr_t handle, intptr_t id, intptr_t value, intptr_t flags) override;
  int32_t Voice_Render(intptr_t handle, float* destination, int32_t* length) override { return 0; }
  void NewTick() override {}
  void MIDITick() override {}
  // Queues the packed message for the next render. [any thread] locks: midiMutex. allocates only
  // beyond MidiQueue::kReservedMessages messages waiting for one render
  void MIDIIn(int32_t* message) override;
  void MsgIn(intptr_t message) override {}
  int32_t OutputVoice_ProcessEvent(intptr_t handle, intptr_t id, intptr_t value, intptr_t flags) override { return 0; }
  void OutputVoice_Kill(intptr_t handle) override {}

  // False when the client lacks the channel layout of its kind: (0, 2) for a synth, (2, 2) for
  // an effect.
  bool ioLegal() const { return legalIO; }

  // Resets the client when the announced block size or sample rate differ from those of the
  // last reset, sizes the scratch for the new block size and reports the latency. Under
  // resetMutex: [host UI thread] from the dispatcher, [audio-thread] from a render that finds the
  // announcement not yet applied. may allocate
  void resetClientIfNeeded(int32_t numInputs, int32_t numOutputs);

  Owned<Client> client;
  flp::TFruityPlugHost* host;
  flp::TFruityPlugInfo info;
  Owned<FLHostCommand> hostCommand;
  UncheckedMutex editorMutex;
  char longName[128] = {};
  char shortName[32] = {};
  // Announced by the dispatcher (block size clamped to 0 .. kFLMaxBlockFrames).
  std::atomic<int64_t> hostMaxFrames{512};
  std::atomic<int64_t> hostSampleRate{44100};
  // What the client was last reset with; 0 and 0 before the first reset.
  int32_t resetMaxFrames = 0;
  int32_t resetSampleRate = 0;
  std::atomic<float> tempo{120.0f};
  std::atomic<bool> hostIsPlaying{false};
  std::atomic<bool> bypassed{false};
  // The render's scratch: the channels of one piece of a host block, at most the announced
  // block size (and the client's own limit). Until a reset with at least one frame there is
  // none, and renders pass their input through (or write silence).
  BlockAdapter blocks;
  int32_t scratchFrames = -1;  // the block size the scratch was made for; -1: none yet
  int64_t timeInSamples = 0;
  std::atomic<double> mixingTimeInTicks{0.0};
  std::atomic<bool> positionChanged{false};
  std::atomic<float> samplesPerTick{32.0f};
  Vec<MidiMessage> pendingMIDI;
  UncheckedMutex midiMutex;
  // Held by the render and by a reset on the host's thread.
  UncheckedMutex resetMutex;
  Vec<uint8_t> stateBuffer;  // reused by SaveRestoreState, never shrunk
  VoiceSlot voices[kFLNumVoices];
  int32_t freeVoices[kFLNumVoices] = {};
  int32_t freeVoiceCount = 0;
  int32_t voiceSerial = 0;

 private:
  void applyPreset(int32_t index);
  // What both render calls do before and after the audio.
  TimeInfo startRender(int32_t numInputs, int32_t numOutputs);
  void endRender(int32_t frames);
  void render(const float* source, float* destination, int32_t frames, int32_t numInputs);
  void renderLocked(const float* source, float* destination, int32_t frames, int32_t numInputs);
  // The dispatcher's reset for a new block size or rate, for the plug-in's own layout.
  void resetOnHostThread();
  void releaseVoice(intptr_t handle);

  bool legalIO = false;
};

// A new instance on client (built; owned from now on) for the host, or null (with the client
// destroyed) when the client lacks the layout of its kind. may allocate
flp::TFruityPlug* createFLPInstance(Client* client, flp::TFruityPlugHost* host, intptr_t tag);

}  // namespace zorbel
