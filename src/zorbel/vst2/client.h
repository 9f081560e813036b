// zorbel.vst2.client: one plug-in instance as a VST 2.4 host sees it.
//
// VST2Client owns the plug-in's Client and embeds the AEffect the host holds; the host reaches
// the instance only through that record's callbacks, which find it again through its `object`
// member. The dispatcher answers on whichever thread the host calls it; everything that concerns
// the audio thread (sample rate, block size, suspend, channel configuration, MIDI) travels there
// as messages of a bounded queue, applied at the start of every audio callback. Of several
// resets in a row only the last is applied: each holds the whole set-up. The one exception to
// the queue's road is resume: no block runs while the host holds the plug-in suspended, so the
// set-up queued meanwhile is applied on the host's thread there, and the first block does none.
// A host that resumes while its audio thread is still in a callback (hosts must not, some do)
// is kept apart from it by resetMutex, which the callbacks only try: a block that finds it held
// goes out silent, without the client, and leaves the queue for the next.
//
// Every callback runs under the floating-point guard, and every call into the host is wrapped in
// it again (an editor thread may call the host outside any callback).
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/client/blockadapter.h"
#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"
#include "zorbel/vst2/abi.h"
#include "zorbel/vst2/queue.h"

namespace zorbel {

// Room of the host-to-audio queue.
constexpr size_t kVST2QueueCapacity = 2048;

// The client's IHostCommand: edit gestures, automation and window sizes go to the host's
// audioMasterCallback. Takes no lock. The editor runs on the host's UI thread on Windows, so
// its gestures and size requests leave from there (checked in debug builds).
class VSTHostFromClientPOV final : public IHostCommand {
 public:
  // client: whose thread roles the calls are checked against.
  VSTHostFromClientPOV(vst2::audioMasterCallback audioMaster, vst2::AEffect* effect, Client* client);

  // [host UI thread]
  void beginParamEdit(int paramIndex) override;
  void paramAutomate(int paramIndex, float normalizedValue) override;
  void endParamEdit(int paramIndex) override;
  // Asks the host to resize its window when it says it can (or is Live, which can but says
  // nothing); true when the host agreed. [host UI thread]
  bool requestResize(int width, int height) override;
  // [any thread]
  bool notifyResized() override { return false; }
  // The host named by its product string, which is asked for anew each time (the one call into
  // the host among these answers). [any thread]
  DAW getDAW() override;
  PluginFormat getPluginFormat() override { return PluginFormat::VST2; }

  // One call into the host, under the floating-point guard. [any thread]
  intptr_t callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

  vst2::AEffect* effect;
  vst2::audioMasterCallback audioMaster;
  Client* client;
};

class VST2Client {
 public:
  // Takes ownership of client (built). Queues the first reset (44100 Hz, 128 frames) and, when
  // the plug-in receives MIDI, asks the host for it. may allocate
  VST2Client(Client* client, vst2::audioMasterCallback audioMaster);
  ~VST2Client();
  VST2Client(const VST2Client&) = delete;
  VST2Client& operator=(const VST2Client&) = delete;

  // The AEffect callbacks. effect->object is the instance.
  // [host UI thread], effProcessEvents [audio-thread]
  static intptr_t dispatcher(vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                             float opt);
  // [any thread] locks: the parameter's valueMutex
  static void setParameter(vst2::AEffect* effect, int32_t index, float value);
  static float getParameter(vst2::AEffect* effect, int32_t index);
  // [audio-thread] allocate only while applying a reset that sizes the client anew
  static void processReplacing(vst2::AEffect* effect, float** inputs, float** outputs, int32_t frames);
  static void processDoubleReplacing(vst2::AEffect* effect, double** inputs, double** outputs, int32_t frames);
  static void process(vst2::AEffect* effect, float** inputs, float** outputs, int32_t frames);

  // Stores the host's channel counts and chooses the legal I/O that fits them best: an exact
  // match counts 2000 (inputs) and 1000 (outputs), a mismatch the difference; the first best
  // configuration wins. Without any legal I/O the host's counts are used as they are.
  void chooseIOConfiguration(int32_t inputs, int32_t outputs);

  // A snapshot of the set-up as a reset message. [host UI thread]
  void queueReset();
  // Every MIDI event of events, in order, as MIDI messages. [audio-thread]
  void queueMidiEvents(const vst2::VstEvents* events);
  // Applies every queued message in order, of several resets in a row only the last (a reset
  // empties the client's MIDI queues: what was queued before it is lost either way).
  // [audio-thread], and on resume [host UI thread]; under resetMutex. may allocate (a reset)
  void processMessages();

  vst2::AEffect effect;
  Owned<VSTHostFromClientPOV> hostCommand;
  Owned<Client> client;
  float sampleRate = 44100.0f;
  int32_t maxFrames = 128;
  int32_t maxInputs = 0;
  int32_t maxOutputs = 0;
  int32_t numParams = 0;
  int32_t hostInputs = 0;
  int32_t hostOutputs = 0;
  int32_t usedInputs = 0;
  int32_t usedOutputs = 0;
  // The audio thread's copies, from the last reset message applied; zero until the first.
  // Atomic: a block that goes out silent while a resume sets the client up reads them.
  std::atomic<int32_t> audioHostInputs{0};
  std::atomic<int32_t> audioHostOutputs{0};
  int32_t audioUsedInputs = 0;
  int32_t audioUsedOutputs = 0;
  // Frames processed so far: the position when the host gives no time info.
  int64_t samplesProcessed = 0;
  vst2::ERect editorRect{};
  // The audio thread's sample rate and block size, from the last reset message applied.
  float audioSampleRate = 44100.0f;
  int32_t audioMaxFrames = 0;
  // Host blocks of any length reach the client through it, in chunks it was sized for.
  BlockAdapter blocks;
  // The last state chunk handed to the host: valid until the next effGetChunk or effClose.
  Vec<uint8_t> chunk;
  LockedQueue messages{kVST2QueueCapacity};
  // Serialises editor creation and every editor call.
  UncheckedMutex editorMutex;
  // Held while the client is set up or runs: by a resume on the host's thread, and by every
  // audio callback, which only tries it.
  UncheckedMutex resetMutex;

 private:
  intptr_t dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);
  bool editorSize(int* width, int* height);
  void loadProgram(int32_t program);
  void applyReset(const HostToAudioMessage& message);
  template <class Sample>
  void processBlock(Sample** inputs, Sample** outputs, int32_t frames, OutputMode mode);
  // A block that runs without the client: silent. [audio-thread]
  template <class Sample>
  void silence(Sample** outputs, int32_t frames, OutputMode mode);
  TimeInfo getTimeInfo();
  void sendMidiToHost();
};

// A VST2Client on client and the host's callback; returns its AEffect. may allocate
vst2::AEffect* createVST2Effect(Client* client, vst2::audioMasterCallback audioMaster);

}  // namespace zorbel
