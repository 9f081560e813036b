// zorbel.client.client: the abstract base of one plug-in instance.
//
// A format client creates exactly one Client subclass object per host instance (through
// createClientInstance), gives it a host-command object, and from then on drives it only through
// the operations below: reset, process, parameter changes, MIDI, state, editor. The plug-in's
// subclass supplies the description and the DSP through the virtual build and processing
// operations.
//
// Construction: C++ runs base constructors before the subclass exists, so the build order
// cannot run inside Client's own constructor. The most derived class calls `build()` as the last
// statement of its constructor; `build()` then runs, in this order: buildPluginInfo,
// buildLegalIO, buildParameters (each parameter gets the client as owner), maxFramesInProcess,
// the maximum channel counts, room for MidiQueue::kReservedMessages in the host MIDI queue (and,
// only when the plug-in sends MIDI, in the output queue and blockOutputMidi, then the UI-MIDI
// lock) and last buildPresets into a new PresetBank whose current preset is 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "zorbel/client/daw.h"
#include "zorbel/client/graphics.h"
#include "zorbel/client/midi.h"
#include "zorbel/client/params.h"
#include "zorbel/client/preset.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/threadcheck.h"
#include "zorbel/core/vec.h"

namespace zorbel {

struct PluginVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t patch = 0;

  // major << 16 | minor << 8 | patch, as stored in state chunks.
  uint32_t packed() const { return (uint32_t(major) << 16) | (uint32_t(minor) << 8) | uint32_t(patch); }
};

enum class PluginCategory : int32_t {
  Analyser = 0,
  Delay = 1,
  Distortion = 2,
  Dynamics = 3,
  EQ = 4,
  Spatial = 5,
  Modulation = 6,
  PitchShift = 7,
  Reverb = 8,
  OtherEffect = 9,
  Drum = 10,
  Sampler = 11,
  Synth = 12,
  OtherSynth = 13,
};

// What IHostCommand::getPluginFormat reports. 3 is not used by any client of this program.
enum class PluginFormat : int32_t { VST2 = 0, VST3 = 1, AAX = 2, LV2 = 4, FLStudio = 5 };

// The static description of a plug-in. Strings are views of constant text: nothing frees them.
struct PluginInfo {
  std::string_view vendorName = "Pelgo Audio";
  std::string_view vendorUniqueID = "Pelg";  // 4 characters
  std::string_view vendorSupportEmail = "";
  std::string_view pluginName = "Klonkifier";
  std::string_view pluginHomepage = "";
  std::string_view pluginUniqueID = "PeKl";  // 4 characters; compared with FXB banks
  PluginVersion publicVersion;
  bool hasGUI = false;
  bool isSynth = false;
  bool receivesMIDI = false;
  bool sendsMIDI = false;  // enables the whole MIDI output road
  PluginCategory category = PluginCategory::Analyser;
  std::string_view vstBundleIdentifier = "";
  std::string_view auBundleIdentifier = "";
  std::string_view aaxBundleIdentifier = "";

  // pluginUniqueID as a 32-bit code, first character most significant.
  uint32_t pluginCode() const;
};

// One accepted channel configuration.
struct LegalIO {
  int32_t numInputs = 0;
  int32_t numOutputs = 0;
};

// Host transport, passed by value to every processing call.
struct TimeInfo {
  double tempo = 120.0;        // beats per minute
  int64_t timeInSamples = 0;   // position of the first frame of the call
  bool hostIsPlaying = false;
};

// A sample position moved on by some frames. A host may report any 64-bit position: past the
// largest one it wraps round to the most negative, as the host's own counter does, instead of
// overflowing.
inline int64_t advanceSamplePosition(int64_t position, int64_t frames) {
  return static_cast<int64_t>(static_cast<uint64_t>(position) + static_cast<uint64_t>(frames));
}

// The client as the editor sees it.
class IClient {
 public:
  virtual ~IClient() = default;
  // Forwarded to the host command. [window thread] [host UI thread]
  virtual bool requestResize(int width, int height) = 0;
  virtual bool notifyResized() = 0;
  // [any thread]
  virtual DAW getDAW() = 0;
  virtual PluginFormat getPluginFormat() = 0;
};

// Implemented by each format client's host-command object: what travels back to the host.
//
// The editor calls the gestures and the resize requests from its window (the window thread; on
// Windows that is the host UI thread). The host takes them only on its UI thread: a format's
// implementation queues them (HostCallQueue) and makes its calls into the host there, and a
// debug build checks that it does.
class IHostCommand {
 public:
  virtual ~IHostCommand() = default;
  // An edit gesture on a parameter: begin, any number of values, end. [window thread]
  // [host UI thread]; reaches the host from the host UI thread.
  virtual void beginParamEdit(int paramIndex) = 0;
  virtual void paramAutomate(int paramIndex, float normalizedValue) = 0;
  virtual void endParamEdit(int paramIndex) = 0;
  // Asks the host to resize the editor's window; true when it agreed. [window thread]
  // [host UI thread]; reaches the host from the host UI thread.
  virtual bool requestResize(int width, int height) = 0;
  // [window thread] [host UI thread]
  virtual bool notifyResized() = 0;
  // Answers from what the format client knows; no call into the host. [any thread]
  virtual DAW getDAW() = 0;
  virtual PluginFormat getPluginFormat() = 0;
};

class Client : public IClient {
 public:
  Client();
  ~Client() override;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Host parameter change: that parameter's setFromHost with the value widened to double.
  // An index outside the list is host misuse: logged and ignored.
  // [any thread] locks: the parameter's valueMutex
  virtual void setParameterFromHost(int index, float value);

  // Creates the editor. Called only through ensureGraphics. may allocate
  virtual IGraphics* createGraphics() = 0;

  // Queues a message the plug-in sends, offset relative to the current chunk. [audio-thread]
  virtual void sendMIDIMessage(MidiMessage message);
  // Appends editor messages for the next host block. Only when the plug-in sends MIDI.
  // [window thread] locks: uiMidiLock. may allocate
  virtual void sendMIDIMessagesFromUI(std::span<const MidiMessage> messages);

  // Sizes the DSP for a sample rate, a block size (already capped at maxFramesInProcess) and
  // channel counts. [audio-thread] may allocate
  virtual void reset(double sampleRate, int maxFrames, int numInputs, int numOutputs) = 0;
  // Brings the DSP back to the state the last reset left, within the sizes, tables and memory
  // that reset set up: delays and filters silent, detectors and engines starting afresh, held
  // notes released. What a host needs when it stops its stream and starts it again with the
  // same set-up, at a fraction of a reset's cost. Before any reset it changes nothing.
  // [audio-thread] no allocation
  virtual void clear() = 0;
  virtual int latencySamples(double sampleRate) = 0;
  virtual float tailSizeInSeconds() = 0;
  // 0 = no limit.
  virtual int maxFramesInProcess() = 0;
  // At most maxFramesInProcess frames. [audio-thread]
  virtual void processAudio(const float* const* inputs, float** outputs, int frames, TimeInfo timeInfo) = 0;

  // Host MIDI with an offset relative to the start of the next block given to
  // processAudioFromHost. [audio-thread]
  virtual void enqueueMIDIFromHost(MidiMessage message);

  // Processes one host block. Unless doNotSplit (or no frame limit), the block is cut into
  // chunks of at most maxFramesInProcess frames: timeInSamples advances chunk by chunk and the
  // channel pointers held in `inputs` and `outputs` are advanced in place (the caller rebuilds
  // them before every call). The channel counts are those of the last resetFromHost. When the
  // plug-in sends MIDI, output messages due in each chunk move to blockOutputMidi, relative to
  // that chunk's start. [audio-thread] no allocation once the MIDI lists have grown
  virtual void processAudioFromHost(float** inputs, float** outputs, int frames, TimeInfo timeInfo, bool doNotSplit);

  // Empties both MIDI queues and calls reset with maxFrames capped at maxFramesInProcess.
  // [audio-thread] may allocate
  virtual void resetFromHost(double sampleRate, int maxFrames, int numInputs, int numOutputs);
  // Empties both MIDI queues, as resetFromHost does, and calls clear: the sizes, rate and channel
  // counts stay those of the last resetFromHost. [audio-thread] no allocation
  virtual void clearFromHost();

  // IClient: forwarded to the host command; false without one.
  bool requestResize(int width, int height) override;
  bool notifyResized() override;
  // Need the host command.
  DAW getDAW() override;
  PluginFormat getPluginFormat() override;

  // Build operations of the plug-in.
  virtual Vec<Parameter*> buildParameters() = 0;
  virtual Vec<Preset*> buildPresets() = 0;
  virtual PluginInfo buildPluginInfo() = 0;
  virtual Vec<LegalIO> buildLegalIO() = 0;

  // Set by the format client right after construction, before any other call. A VST3 host
  // command caps the frames per process call at 512 (VST3 hosts may announce any block size).
  void setHostCommand(IHostCommand* command);

  // Called by format clients whose plug-in sends MIDI, at the start of every host process call:
  // empties blockOutputMidi and moves the editor's messages into the output queue.
  // [audio-thread] locks: uiMidiLock
  void flushMidiFromUI();

  // The editor, created on first request. [host UI thread] under the format client's editor lock.
  // may allocate
  IGraphics* ensureGraphics();

  // The audio thread's hold on the editor: null when there is no editor or the flag is taken;
  // otherwise the editor, which stays alive until releaseGraphicsFromAudio. [audio-thread]
  IGraphics* tryAcquireGraphicsFromAudio();
  void releaseGraphicsFromAudio();

  // "Default": every parameter's normalized default, in index order. may allocate
  Preset* makeDefaultPreset();

  int numParameters() const { return static_cast<int>(parameters.length); }
  Parameter* parameter(int index) { return parameters[static_cast<size_t>(index)]; }

  Owned<IGraphics> graphics;
  std::atomic<bool> graphicsAvailable{false};
  IHostCommand* hostCommand = nullptr;
  PluginInfo pluginInfo;
  Vec<Parameter*> parameters;  // owned
  Owned<PresetBank> presetBank;
  Vec<LegalIO> legalIOs;
  int32_t maxInputs = 0;
  int32_t maxOutputs = 0;
  int32_t maxFramesCached = 0;  // 0: no limit
  MidiQueue midiInputQueue;
  MidiQueue midiOutputQueue;
  UncheckedMutex uiMidiLock;  // created only when the plug-in sends MIDI
  Vec<MidiMessage> uiMidiMessages;
  // Output messages due in the current host block, each relative to the chunk it fell due in.
  Vec<MidiMessage> blockOutputMidi;

  // Which threads are the host's audio thread and UI thread for this instance, as the format
  // client saw them; debug builds check the tagged calls against it.
  ThreadRoles threadRoles;

  // Channel counts of the last resetFromHost: how many pointers processAudioFromHost advances.
  int32_t hostNumInputs = 0;
  int32_t hostNumOutputs = 0;

 protected:
  // Runs the build order; the most derived constructor calls it last. may allocate
  void build();

 private:
  void moveOutputMidi(int frames);
  bool built = false;
};

// Defined by the plug-in: creates its Client subclass, built and ready. Format clients know
// nothing else of the plug-in. may allocate
Client* createClientInstance();

}  // namespace zorbel
