/*
 * Implements the base plug-in instance that the format clients drive. build() fills in the
 * description, parameters, channel maxima, MIDI queue room and preset bank once, after which the
 * host entry points route blocks, MIDI, resets and parameter changes into the subclass's virtual
 * operations. A host block is cut into chunks of at most maxFramesCached frames, and each chunk's
 * due output MIDI is appended to blockOutputMidi. The editor is shared with the audio thread
 * through graphicsAvailable: the audio thread takes the flag by compare-exchange and stores it
 * back, and the destructor takes it before destroying the editor.
 */
#include "zorbel/client/client.h"

#include <algorithm>
#include <thread>

#include "zorbel/core/check.h"

namespace zorbel {

uint32_t PluginInfo::pluginCode() const {
  uint32_t code = 0;
  // Packs the first four characters into one code, first character in the top byte; a shorter ID
  // is padded with zero bytes, so "AB" gives 0x41420000.
  for (size_t i = 0; i < 4; ++i) code = (code << 8) | (i < pluginUniqueID.size() ? uint8_t(pluginUniqueID[i]) : 0);
  return code;
}

Client::Client() = default;

void Client::build() {
  // A second build would rebuild everything and leak the first parameters, so it must run exactly
  // once.
  ZB_CHECK(!built);
  built = true;
  pluginInfo = buildPluginInfo();
  legalIOs = buildLegalIO();
  parameters = buildParameters();
  for (Parameter* p : parameters) p->owner = this;
  // Cached here so that setHostCommand, which runs after construction, can lower it for one
  // format.
  maxFramesCached = maxFramesInProcess();
  maxInputs = 0;
  maxOutputs = 0;
  // The largest counts over every legal configuration bound the clamp in resetFromHost; for {2,2}
  // and {1,2} this gives 2 inputs and 2 outputs.
  for (const LegalIO& io : legalIOs) {
    maxInputs = std::max(maxInputs, io.numInputs);
    maxOutputs = std::max(maxOutputs, io.numOutputs);
  }
  // The queues' room is taken here, off the audio thread: its first host message, and a burst
  // of them in one block, must not allocate there. Some formats hand host MIDI to any plug-in.
  midiInputQueue.reserve(MidiQueue::kReservedMessages);
  if (pluginInfo.sendsMIDI) {
    midiOutputQueue.reserve(MidiQueue::kReservedMessages);
    blockOutputMidi.reserve(MidiQueue::kReservedMessages);
    uiMidiLock.lazyThreadSafeInitialization();
  }
  Vec<Preset*> presets = buildPresets();
  // Made last, so that the parameters already exist when the presets and the bank are created.
  presetBank = makeOwned<PresetBank>(this, std::move(presets));
}

Client::~Client() {
  if (graphics) {
    // The audio thread holds the flag while it feeds the editor: wait until it lets go.
    for (;;) {
      bool expected = true;
      if (graphicsAvailable.compare_exchange_weak(expected, false, std::memory_order_acq_rel)) break;
      std::this_thread::yield();
    }
    // Reached only once the flag is held here, so the audio thread cannot be holding the editor
    // when it is destroyed.
    graphics.reset();
  }
  presetBank.reset();
  for (Parameter* p : parameters) destroyObject(p);
  parameters.destroy();
}

void Client::setHostCommand(IHostCommand* command) {
  hostCommand = command;
  if (command != nullptr && command->getPluginFormat() == PluginFormat::VST3) {
    // A limit of 0 (none) or 1024 becomes 512, while 256 stays 256.
    if (maxFramesCached == 0 || maxFramesCached > 512) maxFramesCached = 512;
  }
}

void Client::setParameterFromHost(int index, float value) {
  ZB_HOST_CHECK_RETURN(index >= 0 && index < numParameters());
  parameters[size_t(index)]->setFromHost(double(value));
}

void Client::sendMIDIMessage(MidiMessage message) { midiOutputQueue.addMessage(message); }

void Client::sendMIDIMessagesFromUI(std::span<const MidiMessage> messages) {
  ScopedLock lock(uiMidiLock);
  for (const MidiMessage& m : messages) uiMidiMessages.append(m);
}

void Client::flushMidiFromUI() {
  // Emptied at the start of each host call, so the list holds only this block's messages.
  blockOutputMidi.clearKeepingCapacity();
  ScopedLock lock(uiMidiLock);
  for (const MidiMessage& m : uiMidiMessages) midiOutputQueue.addMessage(m);
  uiMidiMessages.clearKeepingCapacity();
}

void Client::enqueueMIDIFromHost(MidiMessage message) { midiInputQueue.addMessage(message); }

void Client::moveOutputMidi(int frames) {
  for (const MidiMessage& m : midiOutputQueue.getNextMidiMessages(frames)) blockOutputMidi.append(m);
}

void Client::processAudioFromHost(float** inputs, float** outputs, int frames, TimeInfo timeInfo, bool doNotSplit) {
  // Without a limit, or when asked not to split, the whole block goes to processAudio in one call,
  // whatever its size.
  if (maxFramesCached == 0 || doNotSplit) {
    processAudio(inputs, outputs, frames, timeInfo);
    if (pluginInfo.sendsMIDI) moveOutputMidi(frames);
    return;
  }
  if (frames <= 0) return;
  int done = 0;
  while (done < frames) {
    // For 1200 frames with a limit of 512, the chunks are 512, 512 and 176, at time offsets +0,
    // +512 and +1024.
    int chunk = std::min(frames - done, maxFramesCached);
    TimeInfo t = timeInfo;
    t.timeInSamples = advanceSamplePosition(t.timeInSamples, done);
    processAudio(inputs, outputs, chunk, t);
    if (pluginInfo.sendsMIDI) moveOutputMidi(chunk);
    // Advanced in place: after the loop the caller's pointers sit past the block.
    for (int c = 0; c < hostNumInputs; ++c) inputs[c] += chunk;
    for (int c = 0; c < hostNumOutputs; ++c) outputs[c] += chunk;
    done += chunk;
  }
}

void Client::resetFromHost(double sampleRate, int maxFrames, int numInputs, int numOutputs) {
  midiInputQueue.reset();
  midiOutputQueue.reset();
  // A host asking for 8 inputs when the maximum is 2 is clamped to 2, and a negative count becomes
  // 0.
  hostNumInputs = std::clamp(numInputs, 0, maxInputs);
  hostNumOutputs = std::clamp(numOutputs, 0, maxOutputs);
  // A host block of 1024 with a limit of 512 sizes the DSP for 512.
  int m = maxFramesCached == 0 ? maxFrames : std::min(maxFrames, maxFramesCached);
  reset(sampleRate, m, numInputs, numOutputs);
}

void Client::clearFromHost() {
  // The queues keep their room (they were given it when the client was built).
  midiInputQueue.reset();
  midiOutputQueue.reset();
  clear();
}

bool Client::requestResize(int width, int height) {
  return hostCommand != nullptr && hostCommand->requestResize(width, height);
}

bool Client::notifyResized() { return hostCommand != nullptr && hostCommand->notifyResized(); }

DAW Client::getDAW() { return hostCommand->getDAW(); }

PluginFormat Client::getPluginFormat() { return hostCommand->getPluginFormat(); }

IGraphics* Client::ensureGraphics() {
  if (!graphics) {
    graphics.reset(createGraphics());
    // The flag is set only when creation succeeded, so the audio thread never acquires a null
    // editor.
    if (graphics) graphicsAvailable.store(true, std::memory_order_release);
  }
  return graphics.get();
}

IGraphics* Client::tryAcquireGraphicsFromAudio() {
  bool expected = true;
  // There is no retry: if the flag is down (no editor, already held, or taken by the destructor),
  // the audio thread skips the editor for this call.
  if (!graphicsAvailable.compare_exchange_strong(expected, false, std::memory_order_acq_rel)) return nullptr;
  return graphics.get();
}

void Client::releaseGraphicsFromAudio() { graphicsAvailable.store(true, std::memory_order_release); }

Preset* Client::makeDefaultPreset() {
  Preset* preset = createObject<Preset>();
  preset->setName("Default");
  preset->normalizedValues.resize(parameters.length);
  for (size_t i = 0; i < parameters.length; ++i)
    preset->normalizedValues[i] = static_cast<float>(parameters[i]->getNormalizedDefault());
  return preset;
}

}  // namespace zorbel
