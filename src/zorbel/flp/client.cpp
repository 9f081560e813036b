#include "zorbel/flp/client.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

#include "zorbel/core/check.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/log.h"
#include "zorbel/core/threadcheck.h"

namespace zorbel {

using namespace flp;

namespace {

constexpr uint8_t kStreamMagic[4] = {'Z', 'F', 'L', '0'};
constexpr uint32_t kStreamHeaderSize = 8;

// Hosts from this version on send FromMIDI values in 0 .. FromMIDI_Max, older ones in 0 .. 65536.
constexpr uint32_t kIncreasedMIDIResolutionVersion = 0x14000000u;

// The largest double below 2^63: the last position a 64-bit count can take from a double.
constexpr double kLargestPosition = 9223372036854774784.0;

// The text cut to size - 1 characters, zero-terminated.
void copyCut(char* destination, std::string_view text, size_t size) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(destination, text.data(), n);
  destination[n] = 0;
}

void storeLE32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t loadLE32(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

int32_t infoFlags(Client& client) {
  const PluginInfo& plugin = client.pluginInfo;
  int32_t flags = PlugFlag::NewVoiceParams;
  if (plugin.isSynth) flags |= PlugFlag::Generator;
  if (!plugin.hasGUI) flags |= PlugFlag::NoWindow;
  if (plugin.sendsMIDI) flags |= PlugFlag::MIDIOut;
  if (plugin.receivesMIDI) flags |= PlugFlag::GetNoteInput;
  if (client.tailSizeInSeconds() == INFINITY) flags |= PlugFlag::CantSmartDisable;
  return flags;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Host command

FLHostCommand::FLHostCommand(TFruityPlugHost* hostObject, intptr_t hostTag, Client* pluginClient)
    : host(hostObject), tag(hostTag), client(pluginClient), pair{NAN, NAN} {}

void FLHostCommand::paramAutomate(int paramIndex, float normalizedValue) {
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "OnParamChanged");
  host->OnParamChanged(tag, int32_t(paramIndex), std::bit_cast<int32_t>(normalizedValue));
}

bool FLHostCommand::notifyResized() {
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "EditorResized");
  host->Dispatcher(tag, HostDispatch::EditorResized, 0, 0);
  return true;
}

void FLHostCommand::setNumPresets(int32_t count) { host->Dispatcher(tag, HostDispatch::SetNumPresets, 0, count); }

void FLHostCommand::wantsMIDIInput() { host->Dispatcher(tag, HostDispatch::WantMIDIInput, 0, 1); }

void FLHostCommand::reportLatency(int32_t samples) { host->Dispatcher(tag, HostDispatch::SetLatency, 0, samples); }

void FLHostCommand::disableIdleNotifications() { host->Dispatcher(tag, HostDispatch::WantIdle, 0, 0); }

void FLHostCommand::enableMIDIOut() { host->Dispatcher(tag, HostDispatch::ActivateMIDI, 0, 0); }

void FLHostCommand::sendMIDIMessage(uint32_t message) { host->MIDIOut_Delayed(tag, intptr_t(uint64_t(message))); }

void FLHostCommand::getMixingTimeInTicks(double* first, double* second) {
  *first = NAN;
  *second = NAN;
  pair.t = 0.0;
  pair.t2 = 0.0;
  // The flag makes the format a negative 32-bit number; it is widened with its sign, as the
  // host's own constant is.
  const int32_t format = MixingTime::Ticks | MixingTime::RelativeToSongStart;
  host->Dispatcher(tag, HostDispatch::GetMixingTime, intptr_t(format), reinterpret_cast<intptr_t>(&pair));
  *first = pair.t;
  *second = pair.t2;
}

// ---------------------------------------------------------------------------------------------
// Creation and destruction

FLPCLient::FLPCLient(TFruityPlugHost* hostObject, intptr_t tag, Client* ownedClient)
    : client(ownedClient), host(hostObject) {
  HostTag = tag;
  Info = &info;
  const PluginInfo& plugin = client->pluginInfo;
  copyCut(longName, plugin.pluginName, sizeof(longName));
  copyCut(shortName, plugin.pluginName, sizeof(shortName));
  std::memset(&info, 0, sizeof(info));
  info.SDKVersion = CurrentSDKVersion;
  info.LongName = longName;
  info.ShortName = shortName;
  info.Flags = infoFlags(*client);
  info.NumParams = client->numParameters();

  hostCommand = makeOwned<FLHostCommand>(host, tag, client.get());
  client->setHostCommand(hostCommand.get());

  if (plugin.isSynth) {
    freeVoiceCount = kFLNumVoices;
    for (int32_t i = 0; i < kFLNumVoices; ++i) freeVoices[i] = i;
  }
  // FL Studio renders interleaved stereo only.
  const LegalIO needed = plugin.isSynth ? LegalIO{0, 2} : LegalIO{2, 2};
  for (const LegalIO& io : client->legalIOs)
    legalIO = legalIO || (io.numInputs == needed.numInputs && io.numOutputs == needed.numOutputs);

  editorMutex.lazyThreadSafeInitialization();
  midiMutex.lazyThreadSafeInitialization();
  resetMutex.lazyThreadSafeInitialization();
  if (plugin.receivesMIDI) {
    // MIDIIn may come on the audio thread: its list holds a burst without allocating there.
    pendingMIDI.reserve(MidiQueue::kReservedMessages);
    hostCommand->wantsMIDIInput();
  }
  hostCommand->disableIdleNotifications();
  timeInSamples = 0;
  mixingTimeInTicks.store(0.0);
  positionChanged.store(false);
}

FLPCLient::~FLPCLient() {
  // The client before the host command it may still call while it ends its editor.
  client.reset();
  hostCommand.reset();
}

void FLPCLient::DestroyObject() {
  // The client first: its destruction waits until the audio thread has let go of the editor.
  client.reset();
  destroyObject(this);
}

TFruityPlug* createFLPInstance(Client* client, TFruityPlugHost* host, intptr_t tag) {
  FLPCLient* instance = createObject<FLPCLient>(host, tag, client);
  if (!instance->ioLegal()) {
    instance->DestroyObject();
    return nullptr;
  }
  return instance;
}

// ---------------------------------------------------------------------------------------------
// Dispatcher

intptr_t FLPCLient::Dispatcher(intptr_t id, intptr_t index, intptr_t value) {
  FloatingPointGuard guard;
  const int32_t index32 = int32_t(index);
  switch (id) {
    case PlugDispatch::ShowEditor: {
      if (!client->pluginInfo.hasGUI) return 0;
      // The host shows its editors on its UI thread: from here on that thread is known.
      ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
      ScopedLock lock(editorMutex);
      if (value != 0) {
        // A build without an editor opens nothing, and the handle stays 0.
        if (IGraphics* view = client->ensureGraphics()) {
          void* window =
              view->openUI(reinterpret_cast<void*>(value), nullptr, client.get(), GraphicsBackend::Automatic);
          EditorHandle = reinterpret_cast<intptr_t>(window);
        }
      } else {
        ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IGraphics::closeUI");
        if (IGraphics* view = client->graphics.get()) view->closeUI();
        EditorHandle = 0;
      }
      return 0;
    }
    case PlugDispatch::ProcessMode:
      hostCommand->setNumPresets(client->presetBank->numPresets());
      if (client->pluginInfo.sendsMIDI) hostCommand->enableMIDIOut();
      return 0;
    case PlugDispatch::SetBlockSize:
      // Anything between a negative number and 2^31 frames arrives here: clamped before it sizes
      // the scratch. Longer renders are processed in pieces.
      hostMaxFrames.exchange(std::clamp<int64_t>(int32_t(value), 0, kFLMaxBlockFrames));
      resetOnHostThread();
      return 0;
    case PlugDispatch::SetSampleRate:
      hostSampleRate.exchange(int64_t(value));
      resetOnHostThread();
      return 0;
    case PlugDispatch::WindowMinMax: {
      auto* rect = reinterpret_cast<int32_t*>(index);
      auto* snap = reinterpret_cast<int32_t*>(value);
      if (rect == nullptr || snap == nullptr || !client->pluginInfo.hasGUI) return 0;
      ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
      ScopedLock lock(editorMutex);
      IGraphics* view = client->ensureGraphics();
      // No editor, no sizes: the host's records stay as they were.
      if (view == nullptr) return 0;
      int smallestWidth = 1, smallestHeight = 1;
      view->getNearestValidSize(&smallestWidth, &smallestHeight);
      int largestWidth = 32768, largestHeight = 32768;
      view->getNearestValidSize(&largestWidth, &largestHeight);
      rect[0] = smallestWidth;
      rect[1] = smallestHeight;
      rect[2] = largestWidth;
      rect[3] = largestHeight;
      snap[0] = 1;
      snap[1] = 1;
      return 0;
    }
    case PlugDispatch::SetPreset:
      applyPreset(index32);
      return 0;
    case PlugDispatch::SetEnabled:
      bypassed.exchange(value == 0);
      return 0;
    case PlugDispatch::SetPlaying:
      hostIsPlaying.exchange(value != 0);
      return 0;
    case PlugDispatch::SongPosChanged: {
      double ticks = 0.0;
      double second = 0.0;
      hostCommand->getMixingTimeInTicks(&ticks, &second);
      // The ticks before the flag: the render that takes the flag reads these ticks.
      mixingTimeInTicks.exchange(ticks);
      positionChanged.exchange(true);
      return 0;
    }
    case PlugDispatch::SetSamplesPerTick:
      samplesPerTick.exchange(std::bit_cast<float>(uint32_t(value)));
      return 0;
    case PlugDispatch::GetParamInfo: {
      if (index32 < 0 || index32 >= client->numParameters()) return 0;
      Parameter* p = client->parameter(index32);
      return p->isBool() || p->isInteger() ? 1 : 0;
    }
    case PlugDispatch::GetStateSizeEstimate:
      return 8 * intptr_t(client->numParameters());
    case PlugDispatch::UseIncreasedMIDIResolution:
      return 1;
    default:
      return 0;
  }
}

void FLPCLient::applyPreset(int32_t index) {
  PresetBank& bank = *client->presetBank;
  const int32_t count = client->numParameters();
  if (index < 0 || index >= bank.numPresets() || count < 1) return;
  // The bank's current preset stays: the host keeps its own.
  const Preset* preset = bank.preset(index);
  for (int32_t i = 0; i < count; ++i) {
    Parameter* p = client->parameter(i);
    const double value = size_t(i) < preset->normalizedValues.length ? double(preset->normalizedValues[size_t(i)])
                                                                     : p->getNormalizedDefault();
    p->setFromHost(value);
  }
}

// ---------------------------------------------------------------------------------------------
// State and names

void FLPCLient::SaveRestoreState(IStream* stream, BOOL32 save) {
  if (stream == nullptr) return;
  FloatingPointGuard guard;
  if (save != 0) {
    stateBuffer.clearKeepingCapacity();
    for (uint8_t byte : kStreamMagic) stateBuffer.append(byte);
    for (int i = 0; i < 4; ++i) stateBuffer.append(0);
    client->presetBank->writeStateChunk(stateBuffer);
    storeLE32(stateBuffer.data + 4, uint32_t(stateBuffer.length - kStreamHeaderSize));
    uint32_t written = 0;
    stream->Write(stateBuffer.data, uint32_t(stateBuffer.length), &written);
    return;
  }
  uint8_t header[kStreamHeaderSize] = {};
  uint32_t done = 0;
  if (stream->Read(header, kStreamHeaderSize, &done) < 0 || done != kStreamHeaderSize) return;
  if (std::memcmp(header, kStreamMagic, sizeof(kStreamMagic)) != 0) return;
  const uint32_t length = loadLE32(header + 4);
  // A corrupt project may claim up to 4 GiB: refused before anything is allocated. An empty
  // chunk is no state either.
  if (length == 0 || int64_t(length) > kMaxStateBytes) return;
  if (stateBuffer.length < length) stateBuffer.resize(length);
  done = 0;
  if (stream->Read(stateBuffer.data, length, &done) < 0 || done != length) return;
  bool error = false;
  client->presetBank->loadStateChunk(ByteView(stateBuffer.data, length), &error);
}

void FLPCLient::GetName(int32_t section, int32_t index, int32_t value, char* name) {
  if (name == nullptr) return;
  FloatingPointGuard guard;
  const bool validParam = index >= 0 && index < client->numParameters();
  switch (section) {
    case NameSection::Param:
      if (validParam) copyCut(name, client->parameter(index)->name(), kNameBufferSize);
      return;
    case NameSection::ParamValue: {
      if (!validParam) return;
      Parameter* p = client->parameter(index);
      p->toDisplayN(name, kNameBufferSize);
      const std::string_view label = p->label();
      const size_t length = strnlen(name, kNameBufferSize);
      if (!label.empty() && length + label.size() <= kNameBufferSize - 3) {
        std::memcpy(name + length, label.data(), label.size());
        name[length + label.size()] = 0;
      }
      return;
    }
    case NameSection::Preset: {
      PresetBank& bank = *client->presetBank;
      if (index >= 0 && index < bank.numPresets()) copyCut(name, bank.preset(index)->name(), kNameBufferSize);
      return;
    }
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Parameters and events

int32_t FLPCLient::ProcessEvent(int32_t id, int32_t value, int32_t flags) {
  if (id == EventID::Tempo) tempo.exchange(std::bit_cast<float>(value));
  return 0;
}

int32_t FLPCLient::ProcessParam(int32_t index, int32_t value, int32_t recFlags) {
  FloatingPointGuard guard;
  if (index < 0 || index >= client->numParameters()) return value;
  Parameter* p = client->parameter(index);
  BoolParameter* boolean = asBoolParameter(p);
  IntegerParameter* integer = asIntegerParameter(p);
  FloatParameter* real = asFloatParameter(p);

  // Booleans and integers travel as n, floats as the bits of their plain value.
  int32_t n = value;
  float plain = 0.0f;
  if ((recFlags & ParamFlag::FromMIDI) != 0) {
    const bool increased = uint32_t(host->HostVersion) >= kIncreasedMIDIResolutionVersion;
    const double scale = increased ? 1.0 / double(FromMIDI_Max) : 1.0 / 65536.0;
    // In range whatever the host's range really is: the log and gain mappings do not clamp, and
    // a negative value would make a gain NaN.
    const double v = std::clamp(double(value) * scale, 0.0, 1.0);
    if (boolean != nullptr)
      n = v >= 0.5 ? 1 : 0;
    else if (integer != nullptr)
      n = integer->fromNormalized(v);
    else if (real != nullptr)
      plain = float(real->fromNormalized(v));
  } else if (real != nullptr) {
    plain = std::bit_cast<float>(value);
  }

  if ((recFlags & ParamFlag::UpdateValue) != 0) {
    if (boolean != nullptr)
      p->setFromHost(n != 0 ? 1.0 : 0.0);
    else if (integer != nullptr)
      p->setFromHost(integer->toNormalized(n));      // 0 for a parameter with one value
    else if (real != nullptr && !std::isnan(plain))  // the mappings would turn NaN into the minimum
      p->setFromHost(real->toNormalized(double(plain)));
  } else if ((recFlags & ParamFlag::GetValue) != 0) {
    ScopedLock lock(p->valueMutex);
    if (boolean != nullptr) return boolean->get() ? 1 : 0;
    if (integer != nullptr) return integer->get();
    if (real != nullptr) return std::bit_cast<int32_t>(float(real->get()));
  }
  return real != nullptr ? value : n;
}

void FLPCLient::MIDIIn(int32_t* message) {
  if (message == nullptr) return;
  const uint32_t packed = uint32_t(*message);
  MidiMessage m;
  m.offset = 0;
  m.statusByte = uint8_t(packed);
  m.data1 = uint8_t(packed >> 8);
  m.data2 = uint8_t(packed >> 16);
  ScopedLock lock(midiMutex);
  pendingMIDI.append(m);
}

// ---------------------------------------------------------------------------------------------
// Rendering

void FLPCLient::resetClientIfNeeded(int32_t numInputs, int32_t numOutputs) {
  const int32_t frames = int32_t(hostMaxFrames.load());
  const int32_t rate = int32_t(hostSampleRate.load());
  if (frames == resetMaxFrames && rate == resetSampleRate) return;
  if (frames != scratchFrames) {
    // At least one frame, so that the adapter always knows its client; a reset with 0 frames
    // leaves it without chunks, and the renders pass their input through.
    blocks.setup(client.get(), std::max(frames, 1));
    scratchFrames = frames;
  }
  blocks.resetClient(double(rate), frames, numInputs, numOutputs);
  resetMaxFrames = frames;
  resetSampleRate = rate;
  hostCommand->reportLatency(client->latencySamples(double(rate)));
}

void FLPCLient::resetOnHostThread() {
  // The host may announce while its audio thread renders: the render holds resetMutex and skips
  // its block while a reset here holds it.
  ScopedLock lock(resetMutex);
  resetClientIfNeeded(client->pluginInfo.isSynth ? 0 : 2, 2);
}

TimeInfo FLPCLient::startRender(int32_t numInputs, int32_t numOutputs) {
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::Audio);
  resetClientIfNeeded(numInputs, numOutputs);
  if (client->pluginInfo.receivesMIDI) {
    ScopedLock lock(midiMutex);
    for (const MidiMessage& m : pendingMIDI) client->enqueueMIDIFromHost(m);
    pendingMIDI.clearKeepingCapacity();
  }
  bool expected = true;
  if (positionChanged.compare_exchange_strong(expected, false)) {
    const double position = double(samplesPerTick.load()) * mixingTimeInTicks.load();
    // Clamped as a double first; a position that is no number keeps the running one.
    if (std::isfinite(position)) {
      timeInSamples = int64_t(std::clamp(position, -9223372036854775808.0, kLargestPosition));
    }
  }
  TimeInfo time;
  time.tempo = double(tempo.load());
  time.timeInSamples = timeInSamples;
  time.hostIsPlaying = hostIsPlaying.load();
  return time;
}

void FLPCLient::endRender(int32_t frames) {
  if (client->pluginInfo.sendsMIDI) {
    for (const MidiMessage& m : client->blockOutputMidi) {
      const uint32_t head = uint32_t(m.statusByte) | uint32_t(m.data1) << 8;
      switch (m.statusByte >> 4) {
        case 0x8:
        case 0x9:
        case 0xA:
        case 0xB:
        case 0xE:
          hostCommand->sendMIDIMessage(head | uint32_t(m.data2) << 16);
          break;
        case 0xC:
        case 0xD:
          hostCommand->sendMIDIMessage(head);
          break;
        default:
          break;
      }
    }
  }
  timeInSamples = advanceSamplePosition(timeInSamples, frames);
}

void FLPCLient::render(const float* source, float* destination, int32_t frames, int32_t numInputs) {
  if (!resetMutex.tryLock()) {
    // The host's thread is resetting the client for a new rate or block size: the block goes
    // out passed through (silence for a synth) without the client, whose MIDI waits for the next.
    const size_t bytes = sizeof(float) * 2 * size_t(frames);
    if (source != nullptr && numInputs > 0)
      std::memmove(destination, source, bytes);
    else
      std::memset(destination, 0, bytes);
    timeInSamples = advanceSamplePosition(timeInSamples, frames);
    return;
  }
  renderLocked(source, destination, frames, numInputs);
  resetMutex.unlock();
}

void FLPCLient::renderLocked(const float* source, float* destination, int32_t frames, int32_t numInputs) {
  TimeInfo time = startRender(numInputs, 2);
  const bool bypass = bypassed.load();
  if (blocks.chunkLength() > 0) {
    HostBlock<float> block;
    block.inputs = HostChannels<const float>::interleavedFrames(source, numInputs);
    block.outputs = HostChannels<float>::interleavedFrames(destination, 2);
    block.frames = frames;
    // Bypassed: each output channel is its input channel (silence for a synth), bit for bit.
    auto passThrough = [](int32_t, int32_t, int32_t) { return ChunkAction::PassThrough; };
    if (bypass)
      blocks.process(block, time, passThrough);
    else
      blocks.process(block, time);
  } else {
    // No scratch (the host announced block size 0): rendered as when bypassed.
    if (client->pluginInfo.sendsMIDI) client->flushMidiFromUI();
    const size_t bytes = sizeof(float) * 2 * size_t(frames);
    if (source != nullptr && numInputs > 0)
      std::memmove(destination, source, bytes);
    else
      std::memset(destination, 0, bytes);
    // The MIDI due in these frames is dropped, as in a bypassed block.
    client->midiInputQueue.getNextMidiMessages(frames);
  }
  endRender(frames);
}

void FLPCLient::Eff_Render(float* source, float* destination, int32_t length) {
  FloatingPointGuard guard;
  ZB_HOST_CHECK_RETURN(destination != nullptr || length <= 0);
  render(source, destination, std::max(length, 0), 2);
}

void FLPCLient::Gen_Render(float* destination, int32_t* length) {
  FloatingPointGuard guard;
  ZB_HOST_CHECK_RETURN(length != nullptr);
  const int32_t frames = std::max(*length, 0);
  ZB_HOST_CHECK_RETURN(destination != nullptr || frames == 0);
  render(nullptr, destination, frames, 0);
}

// ---------------------------------------------------------------------------------------------
// Voices

intptr_t FLPCLient::TriggerVoice(TVoiceParams* params, intptr_t tag) {
  ZB_HOST_CHECK_RETURN(params != nullptr, 0);
  // The note nearest the pitch, halves away from zero, decided before any conversion: a pitch
  // that is no number or lies outside the MIDI notes plays nothing.
  const double semitones = double(params->InitLevels.Pitch) / 100.0;
  if (!(semitones > -0.5 && semitones < 127.5)) return 0;
  const int32_t note = int32_t(std::round(semitones));
  voiceSerial = int32_t(uint32_t(voiceSerial) + 1u);
  if (freeVoiceCount == 0) return 0;
  const int32_t slot = freeVoices[--freeVoiceCount];
  VoiceSlot& voice = voices[slot];
  voice.state = 1;
  voice.params = params;
  voice.tag = tag;
  voice.serial = voiceSerial;
  voice.note = note;
  // Volume x 128, truncated, 1 to 127; clamped as a float, so that NaN gives 1.
  const float level = params->InitLevels.Vol * 128.0f;
  const int32_t velocity = !(level >= 1.0f) ? 1 : (level >= 127.0f ? 127 : int32_t(level));
  MidiMessage on;
  on.offset = 0;
  on.statusByte = 0x90;
  on.data1 = uint8_t(note);
  on.data2 = uint8_t(velocity);
  client->enqueueMIDIFromHost(on);
  return slot + 1;
}

void FLPCLient::releaseVoice(intptr_t handle) {
  // Only a voice that plays ends: a second release of the same handle, or a handle that was
  // never given, must not push a slot onto the free list again (it holds 100 entries).
  if (handle < 1 || handle > kFLNumVoices) return;
  VoiceSlot& voice = voices[handle - 1];
  if (voice.state != 1) return;
  MidiMessage off;
  off.offset = 0;
  off.statusByte = 0x80;
  off.data1 = uint8_t(voice.note);
  off.data2 = 0;
  client->enqueueMIDIFromHost(off);
  voice.state = 0;
  freeVoices[freeVoiceCount++] = int32_t(handle - 1);
}

void FLPCLient::Voice_Release(intptr_t handle) { releaseVoice(handle); }

void FLPCLient::Voice_Kill(intptr_t handle) { releaseVoice(handle); }

int32_t FLPCLient::Voice_ProcessEvent(intptr_t handle, intptr_t id, intptr_t value, intptr_t flags) {
  if (handle >= 1 && handle <= kFLNumVoices) debugLogf("TODO Voice_ProcessEvent %d\n", int32_t(id));
  return 0;
}

}  // namespace zorbel
