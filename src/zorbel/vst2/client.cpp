#include "zorbel/vst2/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/threadcheck.h"

namespace zorbel {

using namespace vst2;

namespace {

// Bit n set: opcode n is answered; every other opcode (and any of 64 or more) returns 0 at once.
// Admits 1-8, 10-15, 22-29, 33-35, 42, 44, 45, 47, 48, 51 and 58.
constexpr uint64_t kAdmittedOpcodes = 0x0409B40E3FC0FDFEull;

VST2Client* instanceOf(AEffect* effect) { return static_cast<VST2Client*>(effect->object); }

// Copies text into dest, cut to limit - 1 characters when it is longer than limit (hosts size
// their buffers by these limits, some without room for the longest text and its NUL); a NUL
// always follows.
void copyWithLimit(char* dest, std::string_view text, size_t limit) {
  size_t n = text.size() <= limit ? text.size() : limit - 1;
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
}

bool isAdmitted(int32_t opcode) {
  return uint32_t(opcode) < 64 && ((kAdmittedOpcodes >> uint32_t(opcode)) & 1) != 0;
}

// Four characters, the first in the top byte.
int32_t packedUniqueID(std::string_view id) {
  uint32_t code = 0;
  for (size_t i = 0; i < 4; ++i) code = (code << 8) | (i < id.size() ? uint8_t(id[i]) : 0);
  return int32_t(code);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and lifetime

VST2Client::VST2Client(Client* ownedClient, audioMasterCallback audioMaster) : client(ownedClient) {
  const PluginInfo& info = client->pluginInfo;
  std::memset(&effect, 0, sizeof(effect));
  effect.magic = kEffectMagic;
  effect.dispatcher = &VST2Client::dispatcher;
  effect.process = &VST2Client::process;
  effect.setParameter = &VST2Client::setParameter;
  effect.getParameter = &VST2Client::getParameter;
  effect.numPrograms = client->presetBank->numPresets();
  effect.numParams = client->numParameters();
  effect.numInputs = client->maxInputs;
  effect.numOutputs = client->maxOutputs;
  effect.flags = effFlagsCanReplacing | effFlagsProgramChunks | effFlagsCanDoubleReplacing |
                 (info.hasGUI ? effFlagsHasEditor : 0) | (info.isSynth ? effFlagsIsSynth : 0);
  effect.initialDelay = client->latencySamples(44100.0);
  effect.ioRatio = 1.0f;
  effect.object = this;
  effect.uniqueID = packedUniqueID(info.pluginUniqueID);
  effect.version = info.publicVersion.major * 1000 + info.publicVersion.minor * 100 + info.publicVersion.patch * 10;
  effect.processReplacing = &VST2Client::processReplacing;
  effect.processDoubleReplacing = &VST2Client::processDoubleReplacing;

  maxInputs = client->maxInputs;
  maxOutputs = client->maxOutputs;
  numParams = client->numParameters();
  blocks.setup(client.get());
  chooseIOConfiguration(maxInputs, maxOutputs);
  queueReset();

  hostCommand = makeOwned<VSTHostFromClientPOV>(audioMaster, &effect, client.get());
  client->setHostCommand(hostCommand.get());
  if (info.receivesMIDI) hostCommand->callHost(audioMasterWantMidi, 0, 1, nullptr, 0.0f);
  editorMutex.lazyThreadSafeInitialization();
  resetMutex.lazyThreadSafeInitialization();
}

VST2Client::~VST2Client() {
  // The client first: its destructor waits until the audio thread has let go of the editor.
  client.reset();
  hostCommand.reset();
}

AEffect* createVST2Effect(Client* client, audioMasterCallback audioMaster) {
  return &createObject<VST2Client>(client, audioMaster)->effect;
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

intptr_t VST2Client::dispatcher(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                                float opt) {
  if (!isAdmitted(opcode)) return 0;
  FloatingPointGuard guard;
  VST2Client* self = instanceOf(effect);
  if (opcode == effClose) {
    destroyObject(self);
    return 0;
  }
  return self->dispatch(opcode, index, value, ptr, opt);
}

intptr_t VST2Client::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  PresetBank& bank = *client->presetBank;
  const PluginInfo& info = client->pluginInfo;
  const bool validParam = index >= 0 && index < numParams;
  char* text = static_cast<char*>(ptr);
  switch (opcode) {
    case effSetProgram:
      if (value >= 0 && value < bank.numPresets()) loadProgram(int32_t(value));
      return 0;
    case effGetProgram:
      return bank.currentPreset.load();
    case effSetProgramName: {
      if (text == nullptr || bank.numPresets() == 0) return 0;
      // The host's text need not end within the name's length: never read past it.
      const void* end = std::memchr(text, 0, kVstMaxProgNameLen);
      size_t length = end != nullptr ? size_t(static_cast<const char*>(end) - text) : size_t(kVstMaxProgNameLen);
      bank.preset(bank.currentPreset.load())->setName(std::string_view(text, length));
      return 0;
    }
    case effGetProgramName:
      if (text != nullptr && bank.numPresets() > 0)
        copyWithLimit(text, bank.preset(bank.currentPreset.load())->name(), kVstMaxProgNameLen);
      return 0;
    case effGetParamLabel:
      if (text != nullptr) copyWithLimit(text, validParam ? client->parameter(index)->label() : "", kVstMaxParamStrLen);
      return 0;
    case effGetParamDisplay:
      if (text == nullptr) return 0;
      if (validParam)
        client->parameter(index)->toDisplayN(text, kVstMaxParamStrLen);
      else
        text[0] = 0;
      return 0;
    case effGetParamName:
      if (text != nullptr)
        copyWithLimit(text, validParam ? client->parameter(index)->name() : "", kVstMaxEffectNameLen);
      return 0;
    case effSetSampleRate:
      sampleRate = opt;
      queueReset();
      return 0;
    case effSetBlockSize:
      if (value < 0) return 1;
      maxFrames = int32_t(std::min<intptr_t>(value, INT32_MAX));
      queueReset();
      return 0;
    case effMainsChanged:
      if (value == 0) {
        queueReset();
      } else {
        effect.initialDelay = client->latencySamples(double(sampleRate));
        // Resumed: no block runs while the host holds the plug-in suspended, so the set-up it
        // queued (rate, block size, layout) is applied here, once, rather than by the first
        // block on the audio thread. A block still running waits for nothing: it finds the lock
        // held and passes through.
        ScopedLock lock(resetMutex);
        processMessages();
      }
      return 0;
    case effEditGetRect: {
      if (!info.hasGUI || ptr == nullptr) return 0;
      // The host asks for its editor on its UI thread: from here on that thread is known.
      ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
      ScopedLock lock(editorMutex);
      int width = 0;
      int height = 0;
      if (!editorSize(&width, &height)) return 0;
      editorRect = {0, 0, int16_t(height), int16_t(width)};
      *static_cast<ERect**>(ptr) = &editorRect;
      return 1;
    }
    case effEditOpen: {
      if (!info.hasGUI) return 0;
      ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
      ScopedLock lock(editorMutex);
      IGraphics* editor = client->ensureGraphics();
      // A build without an editor opens nothing and says so.
      if (editor == nullptr) return 0;
      editor->openUI(ptr, nullptr, client.get(), GraphicsBackend::Automatic);
      return 1;
    }
    case effEditClose: {
      if (!info.hasGUI) return 0;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IGraphics::closeUI");
      ScopedLock lock(editorMutex);
      if (IGraphics* editor = client->graphics.get()) editor->closeUI();
      return 1;
    }
    case effIdentify:
      return kEffectIdentify;
    case effGetChunk: {
      if (ptr == nullptr) return 0;
      // A new block each time, so that a host still reading the previous one reads freed memory
      // (which the sanitizers see) instead of bytes changing under it.
      Vec<uint8_t> fresh;
      bank.writeStateChunk(fresh);
      chunk = std::move(fresh);
      *static_cast<void**>(ptr) = chunk.data;
      return intptr_t(chunk.length);
    }
    case effSetChunk: {
      if (ptr == nullptr || value < 0) return 0;
      bool error = false;
      return bank.loadStateChunk(ByteView(static_cast<const uint8_t*>(ptr), size_t(value)), &error) ? 1 : 0;
    }
    case effProcessEvents:
      if (ptr == nullptr) return 0;
      queueMidiEvents(static_cast<const VstEvents*>(ptr));
      return 1;
    case effCanBeAutomated:
      return validParam && client->parameter(index)->isAutomatable() ? 1 : 0;
    case effString2Parameter: {
      if (!validParam || text == nullptr) return 0;
      // C's atof is strtod; called by that name, because the Windows C runtime's own atof reads
      // "nan", "inf" and hexadecimal texts as 0. "nan" and "inf" parse, but a value the
      // parameter refuses is not reported as applied.
      double parsed = std::strtod(text, nullptr);
      if (!std::isfinite(parsed)) return 0;
      client->setParameterFromHost(index, float(parsed));
      return 1;
    }
    case effGetNumProgramCategories:
      return 1;
    case effGetProgramNameIndexed: {
      if (text == nullptr || index < 0 || index >= bank.numPresets()) return 0;
      std::string_view name = bank.preset(index)->name();
      copyWithLimit(text, name, kVstMaxProgNameLen);
      return name.empty() ? 0 : 1;
    }
    case effGetInputProperties:
    case effGetOutputProperties: {
      const bool input = opcode == effGetInputProperties;
      const int32_t pins = input ? maxInputs : maxOutputs;
      if (ptr == nullptr || index < 0 || index >= pins) return 0;
      auto* pin = static_cast<VstPinProperties*>(ptr);
      pin->flags = kVstPinIsActive | (index % 2 == 0 && index + 1 < pins ? kVstPinIsStereo : 0);
      std::snprintf(pin->label, sizeof(pin->label), input ? "Input %d" : "Output %d", int(index));
      return 1;
    }
    case effGetPlugCategory:
      return info.isSynth ? kPlugCategSynth : kPlugCategEffect;
    case effSetSpeakerArrangement: {
      const auto* in = reinterpret_cast<const VstSpeakerArrangement*>(value);
      const auto* out = static_cast<const VstSpeakerArrangement*>(ptr);
      if (in == nullptr || out == nullptr) return 1;
      chooseIOConfiguration(in->numChannels, out->numChannels);
      queueReset();
      return 0;
    }
    case effSetBypass:
      return 0;
    case effGetEffectName:
      if (text == nullptr) return 0;
      copyWithLimit(text, info.pluginName, kVstMaxEffectNameLen);
      return 1;
    case effGetVendorString:
      if (text == nullptr) return 0;
      copyWithLimit(text, info.vendorName, kVstMaxVendorStrLen);
      return 1;
    case effGetProductString:
      if (text == nullptr) return 0;
      std::snprintf(text, kVstMaxProductStrLen, "%.*s %.*s", int(info.vendorName.size()), info.vendorName.data(),
                    int(info.pluginName.size()), info.pluginName.data());
      text[kVstMaxProductStrLen - 1] = 0;
      return 1;
    case effCanDo: {
      if (text == nullptr) return 0;
      std::string_view what(text);
      if (what == "receiveVstTimeInfo") return 1;
      if (info.sendsMIDI && (what == "sendVstEvents" || what == "sendVstMidiEvent" || what == "sendVstMidiEvents"))
        return 1;
      if (info.receivesMIDI &&
          (what == "receiveVstEvents" || what == "receiveVstMidiEvent" || what == "receiveVstMidiEvents"))
        return 1;
      return 0;
    }
    case effGetVstVersion:
      return kVstVersion;
    default:
      return 0;
  }
}

void VST2Client::loadProgram(int32_t program) {
  // The program being left keeps its edits in memory.
  client->presetBank->selectPresetFromHost(program);
}

bool VST2Client::editorSize(int* width, int* height) {
  if (!client->graphics && !client->pluginInfo.hasGUI) return false;
  IGraphics* editor = client->ensureGraphics();
  if (editor == nullptr) return false;
  editor->getGUISize(width, height);
  return true;
}

void VST2Client::setParameter(AEffect* effect, int32_t index, float value) {
  FloatingPointGuard guard;
  VST2Client* self = instanceOf(effect);
  if (index >= 0 && index < self->numParams) self->client->setParameterFromHost(index, value);
}

float VST2Client::getParameter(AEffect* effect, int32_t index) {
  FloatingPointGuard guard;
  VST2Client* self = instanceOf(effect);
  if (index < 0 || index >= self->numParams) return 0.0f;
  return float(self->client->parameter(index)->getForHost());
}

void VST2Client::chooseIOConfiguration(int32_t inputs, int32_t outputs) {
  hostInputs = inputs;
  hostOutputs = outputs;
  if (client->legalIOs.length == 0) {
    usedInputs = inputs;
    usedOutputs = outputs;
    return;
  }
  int64_t bestScore = -10000;
  for (const LegalIO& io : client->legalIOs) {
    int64_t score = (io.numInputs == inputs ? 2000 : int64_t(io.numInputs) - inputs) +
                    (io.numOutputs == outputs ? 1000 : int64_t(io.numOutputs) - outputs);
    if (score > bestScore) {
      bestScore = score;
      usedInputs = io.numInputs;
      usedOutputs = io.numOutputs;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Host-to-audio queue

void VST2Client::queueReset() {
  HostToAudioMessage m;
  m.kind = HostToAudioMessage::Reset;
  m.maxFrames = maxFrames;
  m.sampleRate = sampleRate;
  m.hostInputs = hostInputs;
  m.hostOutputs = hostOutputs;
  m.usedInputs = usedInputs;
  m.usedOutputs = usedOutputs;
  messages.pushBack(m);
}

void VST2Client::queueMidiEvents(const VstEvents* events) {
  for (int32_t i = 0; i < events->numEvents; ++i) {
    const VstEvent* e = events->events[i];
    if (e == nullptr || e->type != kVstMidiType) continue;
    const auto* midi = reinterpret_cast<const VstMidiEvent*>(e);
    HostToAudioMessage m;
    m.kind = HostToAudioMessage::Midi;
    m.midiMessage.offset = midi->deltaFrames;
    m.midiMessage.statusByte = uint8_t(midi->midiData[0]);
    m.midiMessage.data1 = uint8_t(midi->midiData[1]);
    m.midiMessage.data2 = uint8_t(midi->midiData[2]);
    // No room: dropped and counted by the queue, never waited for (this is the audio thread).
    messages.pushBack(m);
  }
}

void VST2Client::processMessages() {
  // A reset waits until a MIDI message follows it or the queue runs dry: one that a later reset
  // replaces sets nothing up (a host's start-up queues three: construction, rate, block size).
  HostToAudioMessage m;
  HostToAudioMessage pendingReset;
  bool resetPending = false;
  while (messages.tryPopFront(&m)) {
    if (m.kind == HostToAudioMessage::Midi) {
      if (resetPending) applyReset(pendingReset);
      resetPending = false;
      client->enqueueMIDIFromHost(m.midiMessage);
    } else {
      pendingReset = m;
      resetPending = true;
    }
  }
  if (resetPending) applyReset(pendingReset);
}

void VST2Client::applyReset(const HostToAudioMessage& m) {
  audioSampleRate = m.sampleRate;
  audioMaxFrames = m.maxFrames;
  audioHostInputs.store(std::max(m.hostInputs, 0), std::memory_order_relaxed);
  audioHostOutputs.store(std::max(m.hostOutputs, 0), std::memory_order_relaxed);
  audioUsedInputs = std::clamp(m.usedInputs, 0, maxInputs);
  audioUsedOutputs = std::clamp(m.usedOutputs, 0, maxOutputs);
  blocks.resetClient(double(m.sampleRate), m.maxFrames, audioUsedInputs, audioUsedOutputs);
}

// ---------------------------------------------------------------------------------------------
// Audio callbacks

void VST2Client::processReplacing(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
  FloatingPointGuard guard;
  instanceOf(effect)->processBlock(inputs, outputs, frames, OutputMode::Replace);
}

void VST2Client::processDoubleReplacing(AEffect* effect, double** inputs, double** outputs, int32_t frames) {
  FloatingPointGuard guard;
  instanceOf(effect)->processBlock(inputs, outputs, frames, OutputMode::Replace);
}

void VST2Client::process(AEffect* effect, float** inputs, float** outputs, int32_t frames) {
  FloatingPointGuard guard;
  instanceOf(effect)->processBlock(inputs, outputs, frames, OutputMode::Add);
}

template <class Sample>
void VST2Client::processBlock(Sample** inputs, Sample** outputs, int32_t frames, OutputMode mode) {
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::Audio);
  const int32_t n = std::max(frames, 0);
  // The host is asked before the lock is taken: a host that resumes on its other thread while
  // holding a lock of its own that this call needs must not wait for us while we wait for it.
  TimeInfo timeInfo = getTimeInfo();
  if (!resetMutex.tryLock()) {
    // A resume on the host's thread is setting the client up: this block goes out without it.
    silence(outputs, n, mode);
    samplesProcessed = advanceSamplePosition(samplesProcessed, n);
    return;
  }
  processMessages();
  // A block longer than any announced (the host may send one): the client grows once, up to
  // the adapter's chunk size, as in every format; longer blocks are cut into chunks.
  if (n > 0 && blocks.clientNeedsReset(n))
    blocks.resetClient(double(audioSampleRate), std::max(audioMaxFrames, n), audioUsedInputs, audioUsedOutputs);

  // Host channels beyond the configuration's read as silence and are silenced, except in the
  // accumulating callback, which adds nothing to them.
  HostBlock<Sample> block;
  block.inputs = HostChannels<const Sample>::planarChannels(inputs, audioHostInputs.load(std::memory_order_relaxed));
  block.outputs = HostChannels<Sample>::planarChannels(outputs, audioHostOutputs.load(std::memory_order_relaxed));
  block.frames = n;
  block.mode = mode;
  blocks.process(block, timeInfo);
  resetMutex.unlock();
  samplesProcessed = advanceSamplePosition(samplesProcessed, n);
  // The block's output messages are the audio thread's alone (a reset leaves them): handed to
  // the host outside the lock, for the reason above.
  if (client->pluginInfo.sendsMIDI) sendMidiToHost();
}

template <class Sample>
void VST2Client::silence(Sample** outputs, int32_t frames, OutputMode mode) {
  // Silent, not the input passed through: the host compensates the latency the plug-in reports,
  // so the dry input would come out that much early, a step at each edge of the block and its
  // audio heard again a latency later (a click and an echo). The reset that follows begins from
  // silence anyway. The accumulating callback adds nothing.
  if (mode == OutputMode::Add || outputs == nullptr) return;
  const int32_t numOutputs = audioHostOutputs.load(std::memory_order_relaxed);
  for (int32_t c = 0; c < numOutputs; ++c) {
    if (outputs[c] != nullptr) std::fill(outputs[c], outputs[c] + frames, Sample(0));
  }
}

TimeInfo VST2Client::getTimeInfo() {
  TimeInfo t;
  t.tempo = 120.0;
  t.hostIsPlaying = false;
  t.timeInSamples = samplesProcessed;
  intptr_t answer = hostCommand->callHost(audioMasterGetTime, 0, kVstTempoValid, nullptr, 0.0f);
  const auto* info = reinterpret_cast<const VstTimeInfo*>(answer);
  if (info == nullptr || !(info->sampleRate > 0.0)) return t;
  // Rounded to the nearest sample; a position that no 64-bit count can hold (or none at all)
  // keeps the count of frames processed.
  double position = info->samplePos + 0.5;
  if (position >= -9223372036854775808.0 && position < 9223372036854775808.0) t.timeInSamples = int64_t(position);
  if ((info->flags & kVstTempoValid) != 0 && info->tempo > 0.0) t.tempo = info->tempo;
  t.hostIsPlaying = (info->flags & kVstTransportPlaying) != 0;
  return t;
}

void VST2Client::sendMidiToHost() {
  for (const MidiMessage& m : client->blockOutputMidi) {
    const uint8_t kind = m.statusByte >> 4;
    int bytes = 0;
    if (kind == 0x8 || kind == 0x9 || kind == 0xA || kind == 0xB || kind == 0xE)
      bytes = 3;
    else if (kind == 0xC || kind == 0xD)
      bytes = 2;
    else
      continue;
    VstMidiEvent event;
    std::memset(&event, 0, sizeof(event));
    event.type = kVstMidiType;
    event.byteSize = int32_t(sizeof(VstMidiEvent));
    event.deltaFrames = m.offset;
    event.midiData[0] = char(m.statusByte);
    event.midiData[1] = char(m.data1);
    event.midiData[2] = bytes == 3 ? char(m.data2) : 0;
    VstEvents list;
    std::memset(&list, 0, sizeof(list));
    list.numEvents = 1;
    list.events[0] = reinterpret_cast<VstEvent*>(&event);
    hostCommand->callHost(audioMasterProcessEvents, 0, 0, &list, 0.0f);
  }
}

// ---------------------------------------------------------------------------------------------
// Host command

VSTHostFromClientPOV::VSTHostFromClientPOV(audioMasterCallback master, AEffect* owner, Client* pluginClient)
    : effect(owner), audioMaster(master), client(pluginClient) {}

intptr_t VSTHostFromClientPOV::callHost(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
  FloatingPointGuard guard;
  return audioMaster(effect, opcode, index, value, ptr, opt);
}

void VSTHostFromClientPOV::beginParamEdit(int paramIndex) {
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "audioMasterBeginEdit");
  callHost(audioMasterBeginEdit, paramIndex, 0, nullptr, 0.0f);
}

void VSTHostFromClientPOV::paramAutomate(int paramIndex, float normalizedValue) {
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "audioMasterAutomate");
  callHost(audioMasterAutomate, paramIndex, 0, nullptr, normalizedValue);
}

void VSTHostFromClientPOV::endParamEdit(int paramIndex) {
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "audioMasterEndEdit");
  callHost(audioMasterEndEdit, paramIndex, 0, nullptr, 0.0f);
}

bool VSTHostFromClientPOV::requestResize(int width, int height) {
  DAW daw = getDAW();
  char sizeWindow[] = "sizeWindow";
  if (callHost(audioMasterCanDo, 0, 0, sizeWindow, 0.0f) != 1 && daw != DAW::Live) return false;
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "audioMasterSizeWindow");
  return callHost(audioMasterSizeWindow, width, height, nullptr, 0.0f) != 0;
}

DAW VSTHostFromClientPOV::getDAW() {
  // Hosts write more than the documented 64 characters: a zeroed buffer far larger than that,
  // whose last byte ends the text whatever the host wrote.
  char product[256] = {};
  if (callHost(audioMasterGetProductString, 0, 0, product, 0.0f) != 1) return identifyDAW("unknown");
  product[sizeof(product) - 1] = 0;
  for (char& c : product) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return identifyDAW(product);
}

}  // namespace zorbel
