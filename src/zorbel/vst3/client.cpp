#include "zorbel/vst3/client.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "zorbel/core/check.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/string.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace zorbel {

namespace {

using vst3abi::iidEqual;

// Client texts are 8-bit; VST3 texts are UTF-16. Each byte becomes one unit and back (no
// UTF-8 decoding); a 128-unit field keeps its terminator and is zeroed behind the text.
void copyToString128(String128 out, const char* text) {
  size_t i = 0;
  for (; i < 127 && text[i] != 0; ++i) out[i] = static_cast<TChar>(static_cast<uint8_t>(text[i]));
  for (; i < 128; ++i) out[i] = 0;
}

void copyToString128(String128 out, std::string_view text) {
  size_t n = std::min<size_t>(text.size(), 127);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<TChar>(static_cast<uint8_t>(text[i]));
  for (size_t i = n; i < 128; ++i) out[i] = 0;
}

// The low byte of each unit, at most 128 units, always zero-terminated.
void copyFromUTF16(char (&out)[129], const TChar* text) {
  size_t i = 0;
  if (text != nullptr) {
    for (; i < 128 && text[i] != 0; ++i) out[i] = static_cast<char>(text[i] & 0xFF);
  }
  for (; i < 129; ++i) out[i] = 0;
}

uint8_t clampToByteRange(double scaled, int maxValue) {
  if (!(scaled > 0.0)) return 0;  // also NaN
  if (scaled >= double(maxValue)) return uint8_t(maxValue);
  return uint8_t(int(scaled));
}

SpeakerArrangement speakerBitsForChannels(int32_t channels) {
  if (channels <= 0) return 0;
  if (channels >= 64) return ~SpeakerArrangement(0);
  return (SpeakerArrangement(1) << channels) - 1;
}

VST3Bus makeBus(const char* name, MediaType type, BusDirection dir, int32_t channels, SpeakerArrangement arrangement) {
  VST3Bus bus;
  bus.active = true;
  bus.speakerArrangement = arrangement;
  bus.info.mediaType = type;
  bus.info.direction = dir;
  bus.info.channelCount = channels;
  copyToString128(bus.info.name, name);
  bus.info.busType = kMain;
  bus.info.flags = BusInfo::kDefaultActive;
  return bus;
}

// Writes the whole buffer; a stream that takes fewer bytes than asked fails.
bool writeAll(IBStream* stream, const void* bytes, int32 count) {
  int32 written = 0;
  if (stream->write(const_cast<void*>(bytes), count, &written) != kResultOk) return false;
  return written == count;
}

// Reads exactly count bytes, in as many calls as the stream needs; false when it runs dry.
bool readExactly(IBStream* stream, uint8_t* out, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    int32 want = int32(std::min<int64_t>(count - done, 1 << 20));
    int32 got = 0;
    if (stream->read(out + done, want, &got) != kResultOk || got <= 0 || got > want) return false;
    done += got;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction and lifetime

VST3Client::VST3Client(Client* ownedClient) : client(ownedClient) {
  hostCommand = makeOwned<VST3HostCommand>(this);
  // A VST3 host command caps the client's block size at 512 frames.
  client->setHostCommand(hostCommand.get());
  numParams = client->numParameters();
  presetStepCount = std::max(client->presetBank->numPresets() - 1, 0);
  blocks.setup(client.get(), 0, true);  // the bypass parameter keeps time
  inputChannels.resize(size_t(std::max(client->maxInputs, 1)));
  if (client->pluginInfo.receivesMIDI) midiCCValues.resize(size_t(kNumMidiCCParams));  // zeroed
  editorMutex.lazyThreadSafeInitialization();
}

VST3Client::~VST3Client() {
  // The client first: its destructor waits until the audio thread has let go of the editor.
  client.reset();
  hostCommand.reset();
  if (componentHandler != nullptr) componentHandler->release();
  if (hostApplication != nullptr) hostApplication->release();
}

FUnknown* createVST3Client(void*) {
  FloatingPointGuard guard;
  VST3Client* object = createObject<VST3Client>(createClientInstance());
  return object->unknown();
}

tresult PLUGIN_API VST3Client::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  void* face = nullptr;
  if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IAudioProcessor::iid))
    face = static_cast<IAudioProcessor*>(this);
  else if (iidEqual(iid, IComponent::iid) || iidEqual(iid, IPluginBase::iid))
    face = static_cast<IComponent*>(this);
  else if (iidEqual(iid, IEditController::iid))
    face = static_cast<IEditController*>(this);
  else if (iidEqual(iid, IEditController2::iid))
    face = static_cast<IEditController2*>(this);
  else if (iidEqual(iid, IUnitInfo::iid))
    face = static_cast<IUnitInfo*>(this);
  else if (iidEqual(iid, IMidiMapping::iid))
    face = static_cast<IMidiMapping*>(this);
  *obj = face;
  if (face == nullptr) return kNoInterface;
  addRef();
  return kResultOk;
}

uint32 PLUGIN_API VST3Client::addRef() { return uint32(refCount.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32 PLUGIN_API VST3Client::release() {
  int32_t left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) destroyObject(this);
  return uint32(left);
}

// ---------------------------------------------------------------------------------------------
// IPluginBase and IComponent

void VST3Client::setHostApplication(FUnknown* context) {
  IHostApplication* host = nullptr;
  if (context != nullptr) {
    void* face = nullptr;
    if (context->queryInterface(IHostApplication::iid, &face) == kResultOk) host = static_cast<IHostApplication*>(face);
  }
  if (hostApplication != nullptr) hostApplication->release();
  hostApplication = host;  // queryInterface gave us our reference
  if (host == nullptr) return;

  String128 name = {};
  if (host->getName(name) != kResultOk) return;
  for (size_t i = 0; i < 129; ++i) hostName[i] = 0;
  for (size_t i = 0; i < 128 && name[i] != 0; ++i) hostName[i] = name[i] > 126 ? '?' : char(name[i]);
  for (char& c : hostName) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  daw = identifyDAW(hostName);
  isVSTHost = daw == DAW::VSTHost;
}

void VST3Client::buildBuses() {
  audioInputBuses.clearKeepingCapacity();
  audioOutputBuses.clearKeepingCapacity();
  eventInputBuses.clearKeepingCapacity();
  eventOutputBuses.clearKeepingCapacity();
  if (client->maxInputs > 0)
    audioInputBuses.append(makeBus("Audio Input", kAudio, kInput, client->maxInputs,
                                   speakerBitsForChannels(client->maxInputs)));
  if (client->maxOutputs > 0)
    audioOutputBuses.append(makeBus("Audio Output", kAudio, kOutput, client->maxOutputs,
                                    speakerBitsForChannels(client->maxOutputs)));
  if (client->pluginInfo.receivesMIDI) eventInputBuses.append(makeBus("MIDI Input", kEvent, kInput, 16, 0));
  if (client->pluginInfo.sendsMIDI) eventOutputBuses.append(makeBus("MIDI Output", kEvent, kOutput, 1, 0));
}

tresult PLUGIN_API VST3Client::initialize(FUnknown* context) {
  setHostApplication(context);
  sampleRateSetup = -42.0f;
  buildBuses();
  return kResultOk;
}

tresult PLUGIN_API VST3Client::terminate() {
  // A second terminate finds nothing left to release.
  if (hostApplication != nullptr) hostApplication->release();
  hostApplication = nullptr;
  return kResultOk;
}

tresult PLUGIN_API VST3Client::getControllerClassId(TUID) { return kNotImplemented; }
tresult PLUGIN_API VST3Client::setIoMode(IoMode) { return kNotImplemented; }
tresult PLUGIN_API VST3Client::getRoutingInfo(RoutingInfo&, RoutingInfo&) { return kNotImplemented; }

Vec<VST3Bus>* VST3Client::busList(MediaType type, BusDirection dir) {
  if (type == kAudio && dir == kInput) return &audioInputBuses;
  if (type == kAudio && dir == kOutput) return &audioOutputBuses;
  if (type == kEvent && dir == kInput) return &eventInputBuses;
  if (type == kEvent && dir == kOutput) return &eventOutputBuses;
  return nullptr;
}

int32 PLUGIN_API VST3Client::getBusCount(MediaType type, BusDirection dir) {
  Vec<VST3Bus>* list = busList(type, dir);
  return list == nullptr ? 0 : int32(list->length);
}

tresult PLUGIN_API VST3Client::getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& bus) {
  Vec<VST3Bus>* list = busList(type, dir);
  if (list == nullptr) return kInvalidArgument;
  if (index < 0 || size_t(index) >= list->length) return kResultFalse;
  bus = (*list)[size_t(index)].info;
  return kResultOk;
}

tresult PLUGIN_API VST3Client::activateBus(MediaType type, BusDirection dir, int32 index, TBool state) {
  Vec<VST3Bus>* list = busList(type, dir);
  if (list == nullptr) return kInvalidArgument;
  if (index < 0 || size_t(index) >= list->length) return kResultFalse;
  (*list)[size_t(index)].active = state != 0;
  return kResultOk;
}

tresult PLUGIN_API VST3Client::setActive(TBool state) {
  if (state == 0) return kResultOk;
  FloatingPointGuard guard;
  // The host activates after setupProcessing and its bus arrangements and never while it
  // processes: the client is sized and cleared here, so that the first process call finds it
  // ready and the audio thread does none of it.
  auto channels = [](const Vec<VST3Bus>& buses, int32_t limit) {
    return buses.length > 0 && buses[0].active ? std::clamp(int32_t(buses[0].info.channelCount), 0, limit) : 0;
  };
  const int32_t numInputs = channels(audioInputBuses, client->maxInputs);
  const int32_t numOutputs = channels(audioOutputBuses, client->maxOutputs);
  const float rate = sampleRatePending.load();
  const int32_t requested = maxSamplesPending.load();
  sampleRateApplied = rate;
  maxSamplesRequested = requested;
  blocks.resetClient(double(rate), std::max(requested, 0), numInputs, numOutputs);
  shouldReset.store(0);
  shouldClear.store(0);
  // The setProcessing(true) that follows an activation asks for no clearing: the client is fresh.
  resetByActivation.store(1);

  // The first automated block finds its table sized: every parameter (the bypass and the preset
  // too) over a block of the announced size, in the client's chunks. An announcement beyond
  // kAutomationFramesSizedAhead sizes that much; a longer block grows the table.
  const int32_t chunk = blocks.chunkLength() > 0 ? blocks.chunkLength() : BlockAdapter::kDefaultChunkFrames;
  const int64_t frames = std::clamp<int64_t>(requested, 0, kAutomationFramesSizedAhead);
  const size_t perQueue = size_t((frames + chunk - 1) / chunk) + 1;
  const size_t queues = size_t(numParams) + 2;
  automatedParams.reserve(queues);
  automationValues.reserve(queues * perQueue);
  return kResultOk;
}

tresult VST3Client::getComponentStateForHost(IBStream* stream) {
  ZB_HOST_CHECK_RETURN(stream != nullptr, kInvalidArgument);
  FloatingPointGuard guard;
  uint8_t header[2] = {0, uint8_t(bypassed.load() != 0 ? 1 : 0)};
  if (!writeAll(stream, &header[0], 1) || !writeAll(stream, &header[1], 1)) return kResultFalse;
  Vec<uint8_t> chunk;
  client->presetBank->writeStateChunk(chunk);
  if (chunk.length > size_t(INT32_MAX)) return kResultFalse;
  return writeAll(stream, chunk.data, int32(chunk.length)) ? kResultOk : kResultFalse;
}

tresult VST3Client::setComponentStateFromHost(IBStream* stream) {
  ZB_HOST_CHECK_RETURN(stream != nullptr, kInvalidArgument);
  FloatingPointGuard guard;
  uint8_t version = 0xFF;
  if (!readExactly(stream, &version, 1) || version != 0) return kResultFalse;
  uint8_t bypass = 0;
  if (!readExactly(stream, &bypass, 1)) return kResultFalse;

  // Only bytes the stream reports as read are ever handed on.
  Vec<uint8_t> chunk;
  int64 position = 0;
  int64 end = 0;
  bool knowsLength = stream->tell(&position) == kResultOk && stream->seek(0, IBStream::kIBSeekEnd, &end) == kResultOk;
  if (knowsLength) {
    int64 back = 0;
    if (stream->seek(position, IBStream::kIBSeekSet, &back) != kResultOk) return kResultFalse;
    if (end < position || end - position > kMaxStateBytes) return kResultFalse;
    chunk.resize(size_t(end - position));
    if (!readExactly(stream, chunk.data, int64_t(chunk.length))) return kResultFalse;
  } else {
    // No length to trust: read until the stream has nothing more, within a sane bound.
    uint8_t piece[4096];
    for (;;) {
      int32 got = 0;
      if (stream->read(piece, int32(sizeof(piece)), &got) != kResultOk || got <= 0 || got > int32(sizeof(piece))) break;
      if (int64_t(chunk.length) + got > kMaxStateBytes) return kResultFalse;
      size_t had = chunk.length;
      // Vec::resize grows to the exact size; double instead, or long streams cost quadratic time.
      if (had + size_t(got) > chunk.capacity) chunk.reserve(std::max(had + size_t(got), 2 * chunk.capacity));
      chunk.resize(had + size_t(got));
      std::memcpy(chunk.data + had, piece, size_t(got));
    }
  }
  // The bypass flag is part of the state: a refused state changes nothing, so it is applied last.
  bool error = false;
  if (!client->presetBank->loadStateChunk(ByteView(chunk.data, chunk.length), &error)) return kResultFalse;
  bypassed.store(bypass != 0 ? 1 : 0);
  return kResultOk;
}

// ---------------------------------------------------------------------------------------------
// IAudioProcessor

tresult PLUGIN_API VST3Client::setBusArrangements(SpeakerArrangement* inputs, int32 numIns,
                                                  SpeakerArrangement* outputs, int32 numOuts) {
  if (numIns < 0 || numOuts < 0) return kInvalidArgument;
  if ((numIns > 0 && inputs == nullptr) || (numOuts > 0 && outputs == nullptr)) return kInvalidArgument;
  if (size_t(numIns) > audioInputBuses.length || size_t(numOuts) > audioOutputBuses.length) return kResultFalse;
  int32_t inChannels = numIns == 1 ? __builtin_popcountll(inputs[0]) : 0;
  int32_t outChannels = numOuts == 1 ? __builtin_popcountll(outputs[0]) : 0;
  bool legal = false;
  for (const LegalIO& io : client->legalIOs) legal = legal || (io.numInputs == inChannels && io.numOutputs == outChannels);
  if (!legal) return kResultFalse;
  if (numIns == 1) {
    audioInputBuses[0].speakerArrangement = inputs[0];
    audioInputBuses[0].info.channelCount = inChannels;
  }
  if (numOuts == 1) {
    audioOutputBuses[0].speakerArrangement = outputs[0];
    audioOutputBuses[0].info.channelCount = outChannels;
  }
  return kResultOk;
}

tresult PLUGIN_API VST3Client::getBusArrangement(BusDirection dir, int32 index, SpeakerArrangement& arr) {
  Vec<VST3Bus>* list = dir == kInput ? &audioInputBuses : dir == kOutput ? &audioOutputBuses : nullptr;
  if (list == nullptr || index < 0 || size_t(index) >= list->length) return kInvalidArgument;
  arr = (*list)[size_t(index)].speakerArrangement;
  return kResultOk;
}

tresult PLUGIN_API VST3Client::canProcessSampleSize(int32 symbolicSampleSize) {
  return symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

uint32 PLUGIN_API VST3Client::getLatencySamples() {
  FloatingPointGuard guard;
  return uint32(std::max(client->latencySamples(double(sampleRateForLatency.load())), 0));
}

tresult PLUGIN_API VST3Client::setupProcessing(ProcessSetup& setup) {
  FloatingPointGuard guard;
  float old = sampleRateSetup;
  float rate = float(setup.sampleRate);
  sampleRateSetup = rate;
  sampleRateForLatency.exchange(rate);
  // Not equal also when either is NaN: the host re-reads the latency.
  if (!(double(rate) == double(old)) && componentHandler != nullptr) componentHandler->restartComponent(kLatencyChanged);
  sampleRatePending.exchange(rate);
  maxSamplesPending.exchange(setup.maxSamplesPerBlock);
  return setup.symbolicSampleSize == kSample32 ? kResultOk : kResultFalse;
}

tresult PLUGIN_API VST3Client::setProcessing(TBool state) {
  // A start right after an activation finds the client set up and clear. Any other start (the
  // host stopped its stream and starts it again, with the same set-up) has the next block clear
  // the client: the format allows only light work here, and the block runs on the thread that
  // owns the client's state.
  if (state && resetByActivation.exchange(0) == 0) shouldClear.exchange(1);
  return kResultOk;
}

uint32 PLUGIN_API VST3Client::getTailSamples() {
  double t = double(client->tailSizeInSeconds()) * double(sampleRateForLatency.load()) + 0.5;
  if (t >= 4294967295.0) return kInfiniteTail;
  if (!(t >= 2.0)) return 2;
  return uint32(t);
}

void VST3Client::enqueueEvents(IEventList* events, int32_t numSamples) {
  // MIDI data bytes are 0..127: a note number outside them is no note (the event is dropped), a
  // velocity beyond 0..1 or a negative controller value is clamped, so that no byte wraps round
  // into another note or turns a note-on into a note-off.
  auto dataByte = [](int8 value) { return uint8_t(value < 0 ? 0 : value); };
  int32 count = events->getEventCount();
  for (int32 i = 0; i < count; ++i) {
    Event e{};
    if (events->getEvent(i, e) != kResultOk) continue;
    MidiMessage m;
    m.offset = dueWithinBlock(e.sampleOffset, numSamples);
    switch (e.type) {
      case Event::kNoteOnEvent:
        if (e.noteOn.pitch < 0 || e.noteOn.pitch > 127) continue;
        m.statusByte = uint8_t(0x90 | (uint8_t(e.noteOn.channel) & 0x0F));
        m.data1 = uint8_t(e.noteOn.pitch);
        m.data2 = clampToByteRange(double(e.noteOn.velocity * 127.0f + 0.5f), 127);
        break;
      case Event::kNoteOffEvent:
        if (e.noteOff.pitch < 0 || e.noteOff.pitch > 127) continue;
        m.statusByte = uint8_t(0x80 | (uint8_t(e.noteOff.channel) & 0x0F));
        m.data1 = uint8_t(e.noteOff.pitch);
        m.data2 = 0;
        break;
      case Event::kLegacyMIDICCOutEvent:
        if (e.midiCCOut.controlNumber < 128) {
          m.statusByte = uint8_t(0xB0 | (uint8_t(e.midiCCOut.channel) & 0x0F));
          m.data1 = e.midiCCOut.controlNumber;
          m.data2 = dataByte(e.midiCCOut.value);
        } else if (e.midiCCOut.controlNumber == kPitchBend) {
          m.statusByte = uint8_t(0xE0 | (uint8_t(e.midiCCOut.channel) & 0x0F));
          m.data1 = dataByte(e.midiCCOut.value);
          m.data2 = dataByte(e.midiCCOut.value2);
        } else {
          continue;
        }
        break;
      default:
        continue;
    }
    client->enqueueMIDIFromHost(m);
  }
}

void VST3Client::readParameterChanges(IParameterChanges* changes, int32_t numSamples, int32_t numChunks,
                                      int32_t maxFrames) {
  int32 queueCount = std::max(changes->getParameterCount(), 0);
  size_t perQueue = size_t(numChunks) + 1;
  automationValues.clearKeepingCapacity();
  for (int32 k = 0; k < queueCount; ++k) {
    IParamValueQueue* queue = changes->getParameterData(k);
    if (queue == nullptr) continue;
    ParamID id = queue->getParameterId();
    int32 points = queue->getPointCount();
    if (isMidiCCParam(id)) {
      int32_t x = int32_t(id - kMidiCCParamBase);
      uint8_t channel = uint8_t(x / kMidiCCParamsPerChannel);
      int32_t controller = x % kMidiCCParamsPerChannel;
      for (int32 i = 0; i < points; ++i) {
        int32 offset = 0;
        ParamValue value = 0.0;
        if (queue->getPoint(i, offset, value) != kResultOk) continue;
        MidiMessage m;
        m.offset = dueWithinBlock(offset, numSamples);
        if (controller < 128) {
          m.statusByte = uint8_t(0xB0 | channel);
          m.data1 = uint8_t(controller);
          m.data2 = clampToByteRange(double(float(value) * 128.0f), 127);
        } else if (controller == 128) {
          m.statusByte = uint8_t(0xD0 | channel);
          m.data1 = clampToByteRange(value * 128.0, 127);
        } else {
          double scaled = value * 16384.0;
          int32_t bend = !(scaled > 0.0) ? 0 : scaled >= 16383.0 ? 16383 : int32_t(scaled);
          m.statusByte = uint8_t(0xE0 | channel);
          m.data1 = uint8_t(bend & 0x7F);
          m.data2 = uint8_t(bend >> 7);
        }
        client->enqueueMIDIFromHost(m);
      }
      continue;
    }
    // Each automated parameter takes the next numChunks + 1 entries of the table (a MIDI
    // controller takes none). setActive sized it; a host that automates more parameters than
    // there are, or sends a longer block than it announced, grows it, at once for every queue.
    const size_t slot = automatedParams.length;
    const size_t needed = (slot + 1) * perQueue;
    if (needed > automationValues.capacity) automationValues.reserve(std::max(needed, size_t(queueCount) * perQueue));
    automationValues.resize(needed);
    // Entry c is the value at sample c * maxFrames, linear between the host's points; the
    // table has numChunks + 1 entries and a point beyond the block writes no further.
    double* values = automationValues.data + slot * perQueue;
    double previousOffset = -1.0;
    double previousValue = currentNormalized(automationParamID(id));
    int64_t position = 0;
    size_t index = 0;
    for (int32 i = 0; i < points; ++i) {
      int32 offset = 0;
      ParamValue value = 0.0;
      if (queue->getPoint(i, offset, value) != kResultOk) continue;
      double o = double(offset);
      double slope = 0.0;
      double intercept = previousValue;
      if (o != previousOffset) {
        slope = (value - previousValue) / (o - previousOffset);
        intercept = previousValue - previousOffset * slope;
      }
      while (double(position) < o && index < perQueue) {
        values[index++] = double(position) * slope + intercept;
        position += maxFrames;
      }
      previousOffset = o;
      previousValue = value;
    }
    for (; index < perQueue; ++index) values[index] = previousValue;
    // A block without samples only carries the newest value.
    if (numSamples == 0) values[numChunks] = previousValue;
    automatedParams.append({id, nullptr});
  }
  // The table may have moved as it grew: the entries point into it once it is complete.
  for (size_t i = 0; i < automatedParams.length; ++i) automatedParams[i].values = automationValues.data + i * perQueue;
}

void VST3Client::sendOutputEvents(IEventList* events) {
  for (const MidiMessage& m : client->blockOutputMidi) {
    Event e{};
    e.busIndex = 0;
    e.sampleOffset = m.offset;
    e.ppqPosition = 0;
    e.flags = 0;
    uint8_t kind = m.statusByte & 0xF0;
    int8 channel = int8(m.statusByte & 0x0F);
    if (kind == 0x90 && m.data2 != 0) {
      e.type = Event::kNoteOnEvent;
      e.noteOn.channel = channel;
      e.noteOn.pitch = m.data1;
      e.noteOn.tuning = 0;
      e.noteOn.velocity = float(m.data2) / 127.0f;
      e.noteOn.length = 0;
      e.noteOn.noteId = -1;
    } else if (kind == 0x80 || kind == 0x90) {
      e.type = Event::kNoteOffEvent;
      e.noteOff.channel = channel;
      e.noteOff.pitch = m.data1;
      e.noteOff.velocity = float(m.data2) / 127.0f;
      e.noteOff.noteId = -1;
      e.noteOff.tuning = 0;
    } else if (kind == 0xB0) {
      e.type = Event::kLegacyMIDICCOutEvent;
      e.midiCCOut.channel = channel;
      e.midiCCOut.controlNumber = m.data1;
      e.midiCCOut.value = int8(m.data2);
      e.midiCCOut.value2 = 0;
    } else if (kind == 0xE0) {
      e.type = Event::kLegacyMIDICCOutEvent;
      e.midiCCOut.channel = channel;
      e.midiCCOut.controlNumber = kPitchBend;
      e.midiCCOut.value = int8(m.data1);
      e.midiCCOut.value2 = int8(m.data2);
    } else {
      continue;
    }
    events->addEvent(e);
  }
}

tresult PLUGIN_API VST3Client::process(ProcessData& data) {
  FloatingPointGuard guard;
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::Audio);
  const int32_t numSamples = std::max(data.numSamples, 0);
  const bool is32 = data.symbolicSampleSize == kSample32;

  // Channel counts the host brings, clamped to what the client can take; missing bus arrays and
  // missing channel arrays count as channels without buffers.
  AudioBusBuffers* inBus = data.numInputs > 0 ? data.inputs : nullptr;
  AudioBusBuffers* outBus = data.numOutputs > 0 ? data.outputs : nullptr;
  const int32_t numInputs = inBus != nullptr ? std::clamp(inBus->numChannels, 0, client->maxInputs) : 0;
  const int32_t numOutputs = outBus != nullptr ? std::clamp(outBus->numChannels, 0, client->maxOutputs) : 0;
  const bool processes = is32 && numSamples > 0;

  if (processes) {
    resetByActivation.store(0, std::memory_order_relaxed);
    float rate = sampleRatePending.load();
    int32_t requested = maxSamplesPending.load();
    uint8_t expected = 1;
    const bool requestedReset = shouldReset.compare_exchange_strong(expected, 0);
    expected = 1;
    const bool requestedClear = shouldClear.compare_exchange_strong(expected, 0);
    // Set up here only for a host that never activated, or set a new rate or block size without
    // activating again, and when the client's chunks must grow (not for every block longer than
    // announced: the client sees chunks of at most its maxFramesCached frames). A restart of
    // processing only clears it; channels that differ from its layout change nothing here.
    if (requestedReset || rate != sampleRateApplied || requested != maxSamplesRequested ||
        blocks.clientNeedsReset(numSamples)) {
      sampleRateApplied = rate;
      maxSamplesRequested = requested;
      blocks.resetClient(double(rate), std::max(requested, numSamples), numInputs, numOutputs);
    } else if (requestedClear) {
      blocks.clearClient();
    }
  }

  if (is32 && data.inputEvents != nullptr && client->pluginInfo.receivesMIDI) enqueueEvents(data.inputEvents, numSamples);

  updateTimeInfo(data.processContext);

  // Automation is applied at the first sample of every chunk the client is handed.
  const int32_t maxFrames = blocks.chunkLength() > 0 ? blocks.chunkLength() : BlockAdapter::kDefaultChunkFrames;
  const int32_t numChunks = (numSamples + maxFrames - 1) / maxFrames;
  automatedParams.clearKeepingCapacity();
  if (data.inputParameterChanges != nullptr)
    readParameterChanges(data.inputParameterChanges, numSamples, numChunks, maxFrames);

  if (!processes) {
    // A parameter flush (no samples), or a sample size we refused: apply the newest values and
    // answer a 64-bit block with silence rather than reading its doubles as floats.
    for (const AutomatedParam& a : automatedParams) setParamValue(a.id, a.values[numChunks]);
    if (!is32 && outBus != nullptr && numSamples > 0) {
      for (int32 b = 0; b < data.numOutputs; ++b) {
        Sample64** channels = data.outputs[b].channelBuffers64;
        if (channels == nullptr) continue;
        for (int32 c = 0; c < data.outputs[b].numChannels; ++c) {
          if (channels[c] != nullptr) std::fill(channels[c], channels[c] + numSamples, 0.0);
        }
      }
    }
    return kResultOk;
  }

  HostBlock<float> block;
  if (inBus != nullptr) {
    const int32_t brought = std::max(inBus->numChannels, 0);
    const int32_t wanted = blocks.numInputs();
    if (inBus->channelBuffers32 != nullptr && brought > 0 && brought < wanted) {
      // Fewer channels than the client was set up for (a mono block into a stereo layout): the
      // missing ones repeat the last one brought, so that the client hears the voice as it is
      // on every side (not halved by a silent one), and nothing is set up again.
      for (int32_t c = 0; c < wanted; ++c) inputChannels[size_t(c)] = inBus->channelBuffers32[std::min(c, brought - 1)];
      block.inputs = HostChannels<const float>::planarChannels(inputChannels.data, wanted);
    } else {
      block.inputs = HostChannels<const float>::planarChannels(inBus->channelBuffers32, inBus->numChannels);
    }
  }
  if (outBus != nullptr) block.outputs = HostChannels<float>::planarChannels(outBus->channelBuffers32, outBus->numChannels);
  block.frames = numSamples;
  blocks.process(block, timeInfo, [this](int32_t chunk, int32_t, int32_t) {
    for (const AutomatedParam& a : automatedParams) setParamValue(a.id, a.values[chunk]);
    return bypassed.load() != 0 ? ChunkAction::Bypass : ChunkAction::Process;
  });
  for (const AutomatedParam& a : automatedParams) setParamValue(a.id, a.values[numChunks]);

  if (client->pluginInfo.sendsMIDI && client->blockOutputMidi.length > 0 && data.outputEvents != nullptr)
    sendOutputEvents(data.outputEvents);
  return kResultOk;
}

void VST3Client::updateTimeInfo(const ProcessContext* context) {
  if (context == nullptr) return;
  if ((context->state & ProcessContext::kTempoValid) != 0) timeInfo.tempo = context->tempo;
  timeInfo.timeInSamples = context->projectTimeSamples;
  timeInfo.hostIsPlaying = (context->state & ProcessContext::kPlaying) != 0;
}

// ---------------------------------------------------------------------------------------------
// Parameters

bool VST3Client::isMidiCCParam(ParamID id) const {
  return client->pluginInfo.receivesMIDI && id - kMidiCCParamBase < uint32_t(kNumMidiCCParams);
}

int VST3Client::presetIndexForValue(double normalized) const {
  double scaled = double(presetStepCount + 1) * normalized;
  if (!(scaled > 0.0)) return 0;  // also NaN
  return scaled >= double(presetStepCount) ? presetStepCount : int(scaled);
}

bool VST3Client::changePreset(double normalized, bool fromAudioThread) {
  if (client->presetBank->numPresets() == 0 || std::isnan(normalized)) return false;
  const int index = presetIndexForValue(normalized);
  const bool another = index != client->presetBank->currentPreset.load();
  client->presetBank->selectPresetFromHost(index, !fromAudioThread);
  return another;
}

void VST3Client::tellHostValuesChanged() {
  // The host reads every value now, those of a change inside process too.
  valuesChangedInProcess.store(false);
  if (componentHandler == nullptr) return;
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IComponentHandler::restartComponent");
  componentHandler->restartComponent(kParamValuesChanged);
}

void VST3Client::tellHostOfValuesChangedInProcess() {
  if (valuesChangedInProcess.load() && valuesChangedInProcess.exchange(false)) tellHostValuesChanged();
}

ParamID VST3Client::automationParamID(ParamID id) const {
  if (!isVSTHost) return id;
  // VSTHost numbers parameters by their index.
  if (id == 0) return kBypassParamID;
  if (id == 1) return kPresetParamID;
  return id - 2;
}

void VST3Client::setParamValue(ParamID id, double value) {
  id = automationParamID(id);
  if (id == kPresetParamID) {
    // The host hears of it on its UI thread, never from here.
    if (changePreset(value, true)) valuesChangedInProcess.store(true);
  } else if (id == kBypassParamID) {
    bypassed.exchange(value >= 0.5 ? 1 : 0);
  } else if (id < uint32_t(numParams)) {
    client->setParameterFromHost(int(id), float(value));
  }
}

int32 PLUGIN_API VST3Client::getParameterCount() {
  tellHostOfValuesChangedInProcess();
  return numParams + 2 + (client->pluginInfo.receivesMIDI ? kNumMidiCCParams : 0);
}

tresult PLUGIN_API VST3Client::getParameterInfo(int32 index, ParameterInfo& info) {
  tellHostOfValuesChangedInProcess();
  if (index < 0 || index >= getParameterCount()) return kResultFalse;
  std::memset(&info, 0, sizeof(info));
  info.unitId = kRootUnitId;
  if (index == 0) {
    info.id = kBypassParamID;
    copyToString128(info.title, "Bypass");
    copyToString128(info.shortTitle, "Byp");
    info.stepCount = 1;
    info.flags = ParameterInfo::kCanAutomate | ParameterInfo::kIsList | ParameterInfo::kIsBypass;
  } else if (index == 1) {
    info.id = kPresetParamID;
    copyToString128(info.title, "Preset");
    copyToString128(info.shortTitle, "Pre");
    info.stepCount = presetStepCount;
    info.flags = ParameterInfo::kIsProgramChange;
  } else if (index < numParams + 2) {
    Parameter* p = client->parameter(index - 2);
    info.id = ParamID(index - 2);
    copyToString128(info.title, p->name());
    copyToString128(info.shortTitle, p->name());
    copyToString128(info.units, p->label());
    info.defaultNormalizedValue = p->getNormalizedDefault();
    info.flags = p->isAutomatable() ? ParameterInfo::kCanAutomate : 0;
  } else {
    int32_t x = index - (numParams + 2);
    info.id = kMidiCCParamBase + ParamID(x);
    char title[32];
    std::snprintf(title, sizeof(title), "MIDI CC %d|%d", int(x / kMidiCCParamsPerChannel), int(x % kMidiCCParamsPerChannel));
    copyToString128(info.title, title);
  }
  return kResultOk;
}

tresult PLUGIN_API VST3Client::getParamStringByValue(ParamID id, ParamValue value, String128 string) {
  ZB_HOST_CHECK_RETURN(string != nullptr, kInvalidArgument);
  FloatingPointGuard guard;
  tellHostOfValuesChangedInProcess();
  char text[128];
  if (isMidiCCParam(id)) {
    std::snprintf(text, sizeof(text), "%2.4f", value);
  } else if (id == kPresetParamID) {
    if (client->presetBank->numPresets() == 0) {
      copyToString128(string, "None");
      return kResultOk;
    }
    copyToString128(string, client->presetBank->preset(presetIndexForValue(value))->name());
    return kResultOk;
  } else if (id == kBypassParamID) {
    std::snprintf(text, sizeof(text), "%s", value < 0.5 ? "No" : "Yes");
  } else if (id < uint32_t(numParams)) {
    client->parameter(int(id))->stringFromNormalizedValue(value, text, sizeof(text));
  } else {
    return kResultFalse;
  }
  copyToString128(string, text);
  return kResultOk;
}

tresult PLUGIN_API VST3Client::getParamValueByString(ParamID id, TChar* string, ParamValue& value) {
  ZB_HOST_CHECK_RETURN(string != nullptr, kInvalidArgument);
  FloatingPointGuard guard;
  tellHostOfValuesChangedInProcess();
  char text[129];
  copyFromUTF16(text, string);
  if (isMidiCCParam(id)) {
    const char* end = text;
    double parsed = stb__clex_parse_number_literal(text, &end, nullptr, true);
    // The parser reads anything as a number; text without a single digit is none.
    bool sawDigit = false;
    for (const char* c = text; c < end; ++c) sawDigit = sawDigit || (*c >= '0' && *c <= '9');
    if (!sawDigit) return kResultFalse;
    value = parsed;
    return kResultOk;
  }
  if (id == kPresetParamID || id == kBypassParamID || id >= uint32_t(numParams)) return kResultFalse;
  double normalized = 0.0;
  if (!client->parameter(int(id))->normalizedValueFromString(text, &normalized)) return kResultFalse;
  value = normalized;
  return kResultOk;
}

ParamValue PLUGIN_API VST3Client::normalizedParamToPlain(ParamID id, ParamValue value) {
  tellHostOfValuesChangedInProcess();
  if (isMidiCCParam(id)) return value;
  if (id == kPresetParamID) return double(presetIndexForValue(value));
  if (id == kBypassParamID) return std::min(std::trunc(2.0 * value), 1.0);
  if (id < uint32_t(numParams)) return value;
  return 0.0;
}

ParamValue PLUGIN_API VST3Client::plainParamToNormalized(ParamID id, ParamValue plain) {
  tellHostOfValuesChangedInProcess();
  if (isMidiCCParam(id)) return plain;
  if (id == kPresetParamID) return presetStepCount == 0 ? 0.0 : plain / double(presetStepCount);
  if (id == kBypassParamID) return plain;
  if (id < uint32_t(numParams)) return plain;
  return 0.0;
}

ParamValue PLUGIN_API VST3Client::getParamNormalized(ParamID id) {
  tellHostOfValuesChangedInProcess();
  return currentNormalized(id);
}

ParamValue VST3Client::currentNormalized(ParamID id) {
  if (isMidiCCParam(id)) return midiCCValues[id - kMidiCCParamBase];
  if (id == kPresetParamID)
    return presetStepCount == 0 ? 0.0 : double(client->presetBank->currentPreset.load()) / double(presetStepCount);
  if (id == kBypassParamID) return bypassed.load() != 0 ? 1.0 : 0.0;
  if (id < uint32_t(numParams)) return client->parameter(int(id))->getForHost();
  return 0.0;
}

tresult PLUGIN_API VST3Client::setParamNormalized(ParamID id, ParamValue value) {
  FloatingPointGuard guard;
  tellHostOfValuesChangedInProcess();
  if (isMidiCCParam(id)) {
    midiCCValues[id - kMidiCCParamBase] = value;
  } else if (id == kPresetParamID) {
    // The host set the program, not the values it brings: it must read them again.
    if (changePreset(value, false)) tellHostValuesChanged();
  } else if (id == kBypassParamID) {
    bypassed.exchange(value >= 0.5 ? 1 : 0);
  } else if (id < uint32_t(numParams)) {
    client->parameter(int(id))->setFromHost(value);
  } else {
    return kResultFalse;
  }
  return kResultOk;
}

tresult PLUGIN_API VST3Client::setComponentState(IBStream*) { return kNotImplemented; }

tresult PLUGIN_API VST3Client::setComponentHandler(IComponentHandler* handler) {
  if (handler == componentHandler) return kResultOk;
  if (handler != nullptr) handler->addRef();
  if (componentHandler != nullptr) componentHandler->release();
  componentHandler = handler;
  tellHostOfValuesChangedInProcess();
  return kResultOk;
}

IPlugView* PLUGIN_API VST3Client::createView(FIDString name) {
  if (name == nullptr || std::strcmp(name, ViewType::kEditor) != 0 || !client->pluginInfo.hasGUI) return nullptr;
  // The host asks for its views on its UI thread: from here on that thread is known.
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
  tellHostOfValuesChangedInProcess();
  return createObject<ZorbelView>(this);
}

tresult PLUGIN_API VST3Client::setKnobMode(KnobMode mode) { return mode == kLinearMode ? kResultOk : kResultFalse; }
tresult PLUGIN_API VST3Client::openHelp(TBool) { return kResultFalse; }
tresult PLUGIN_API VST3Client::openAboutBox(TBool) { return kResultFalse; }

// ---------------------------------------------------------------------------------------------
// IUnitInfo and IMidiMapping

int32 PLUGIN_API VST3Client::getUnitCount() { return 1; }

tresult PLUGIN_API VST3Client::getUnitInfo(int32 unitIndex, UnitInfo& info) {
  if (unitIndex != 0) return kResultFalse;
  info.id = kRootUnitId;
  info.parentUnitId = kNoParentUnitId;
  copyToString128(info.name, "Root Unit");
  info.programListId = kProgramListID;
  return kResultOk;
}

int32 PLUGIN_API VST3Client::getProgramListCount() { return 1; }

tresult PLUGIN_API VST3Client::getProgramListInfo(int32, ProgramListInfo& info) {
  tellHostOfValuesChangedInProcess();
  info.id = kProgramListID;
  copyToString128(info.name, "Factory Presets");
  info.programCount = client->presetBank->numPresets();
  return kResultOk;
}

tresult PLUGIN_API VST3Client::getProgramName(ProgramListID listId, int32 programIndex, String128 name) {
  tellHostOfValuesChangedInProcess();
  if (listId != kProgramListID || programIndex < 0 || programIndex >= client->presetBank->numPresets() || name == nullptr)
    return kResultFalse;
  copyToString128(name, client->presetBank->preset(programIndex)->name());
  return kResultOk;
}

tresult PLUGIN_API VST3Client::getProgramInfo(ProgramListID, int32, Vst::CString, String128) { return kNotImplemented; }
tresult PLUGIN_API VST3Client::hasProgramPitchNames(ProgramListID, int32) { return kResultFalse; }
tresult PLUGIN_API VST3Client::getProgramPitchName(ProgramListID, int32, int16, String128) { return kResultFalse; }
UnitID PLUGIN_API VST3Client::getSelectedUnit() { return kRootUnitId; }
tresult PLUGIN_API VST3Client::selectUnit(UnitID unitId) { return unitId == kRootUnitId ? kResultOk : kResultFalse; }

tresult PLUGIN_API VST3Client::getUnitByBus(MediaType, BusDirection, int32, int32, UnitID& unitId) {
  unitId = kRootUnitId;
  return kResultOk;
}

tresult PLUGIN_API VST3Client::setUnitProgramData(int32, int32, IBStream*) { return kNotImplemented; }

tresult PLUGIN_API VST3Client::getMidiControllerAssignment(int32, int16 channel, CtrlNumber controller, ParamID& id) {
  if (channel < 0 || channel > 15 || controller < 0 || controller >= kMidiCCParamsPerChannel) return kResultFalse;
  id = kMidiCCParamBase + ParamID(channel * kMidiCCParamsPerChannel + controller);
  return kResultOk;
}

// ---------------------------------------------------------------------------------------------
// VST3HostCommand and the calls it queues

void VST3HostCommand::beginParamEdit(int paramIndex) {
  vst3Client->hostCalls.beginEdit(paramIndex);
  vst3Client->hostCallsQueued();
}

void VST3HostCommand::paramAutomate(int paramIndex, float normalizedValue) {
  vst3Client->hostCalls.performEdit(paramIndex, normalizedValue);
  vst3Client->hostCallsQueued();
}

void VST3HostCommand::endParamEdit(int paramIndex) {
  vst3Client->hostCalls.endEdit(paramIndex);
  vst3Client->hostCallsQueued();
}

bool VST3HostCommand::requestResize(int width, int height) {
  if (!vst3Client->resizesReachHost.load(std::memory_order_acquire)) return false;
  bool queued = vst3Client->hostCalls.resize(width, height);
  vst3Client->hostCallsQueued();
  return queued;
}

DAW VST3HostCommand::getDAW() { return vst3Client->daw; }

void VST3Client::hostCallsQueued() {
  if (hostCallsLeaveAtOnce)
    deliverHostCalls(false);
  else
    hostCallWake.nudge();
}

void VST3Client::deliverHostCalls(bool closing) {
  auto sink = [this, closing](const HostCall& call) { callHost(call, closing); };
  if (closing)
    hostCalls.deliverAndEndGestures(sink);
  else
    hostCalls.deliver(sink);
  tellHostOfValuesChangedInProcess();
}

void VST3Client::callHost(const HostCall& call, bool closing) {
  switch (call.kind) {
    case HostCall::Kind::BeginEdit:
      if (componentHandler == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IComponentHandler::beginEdit");
      componentHandler->beginEdit(ParamID(call.paramIndex));
      return;
    case HostCall::Kind::PerformEdit:
      if (componentHandler == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IComponentHandler::performEdit");
      componentHandler->performEdit(ParamID(call.paramIndex), double(call.value));
      return;
    case HostCall::Kind::EndEdit:
      if (componentHandler == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IComponentHandler::endEdit");
      componentHandler->endEdit(ParamID(call.paramIndex));
      return;
    case HostCall::Kind::Resize: {
      // The closed window's size is nobody's concern any more.
      if (closing || plugFrame == nullptr || currentView == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IPlugFrame::resizeView");
      ViewRect rect(0, 0, call.width, call.height);
      // A host that agrees calls onSize, from inside resizeView or later; nothing to do here.
      plugFrame->resizeView(currentView, &rect);
      return;
    }
  }
}

void VST3Client::updateResizeRoad() {
  bool road = windowView != nullptr && windowView->frame != nullptr && plugFrame == windowView->frame &&
              (hostCallsLeaveAtOnce || windowView->hostCallHandler != nullptr);
  resizesReachHost.store(road, std::memory_order_release);
}

void VST3Client::closeWindow() {
  ZorbelView* holder = windowView;
  if (holder == nullptr) return;
  {
    ScopedLock lock(editorMutex);
    // The window first: closeUI ends its threads, and with them every call they could queue.
    ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IGraphics::closeUI");
    if (IGraphics* g = client->graphics.get()) g->closeUI();
    windowView = nullptr;
  }
  updateResizeRoad();
  stopHostCallHandler(holder);
  // No lock is held here: the host may call back into the view from any of these calls.
  deliverHostCalls(true);
}

// ---------------------------------------------------------------------------------------------
// ZorbelView

GraphicsBackend graphicsBackendForPlatformType(const char* type) {
  if (std::strcmp(type, kPlatformTypeHWND) == 0) return GraphicsBackend::Win32;
  if (std::strcmp(type, kPlatformTypeNSView) == 0) return GraphicsBackend::Cocoa;
  return GraphicsBackend::X11;
}

ZorbelView::ZorbelView(VST3Client* owner) : vst3Client(owner) { vst3Client->addRef(); }

ZorbelView::~ZorbelView() {
  // The host may drop a view without removed(): it is removed here, so that no window thread
  // reaches the frame or this view afterwards, and the frame does not outlive it.
  removed();
  vst3Client->release();
}

bool ZorbelView::holdsWindow() const { return vst3Client->windowView == this; }

void ZorbelView::publishFrame() {
  // While another view holds the window, resize requests keep going to that view's frame.
  if (vst3Client->windowView != nullptr && !holdsWindow()) return;
  vst3Client->plugFrame = frame;
  vst3Client->currentView = this;
}

tresult PLUGIN_API ZorbelView::queryInterface(const TUID iid, void** obj) {
  if (obj == nullptr) return kInvalidArgument;
  if (iidEqual(iid, FUnknown::iid) || iidEqual(iid, IPlugView::iid)) {
    *obj = static_cast<IPlugView*>(this);
    addRef();
    return kResultOk;
  }
  *obj = nullptr;
  return kNoInterface;
}

uint32 PLUGIN_API ZorbelView::addRef() { return uint32(refCount.fetch_add(1, std::memory_order_relaxed) + 1); }

uint32 PLUGIN_API ZorbelView::release() {
  int32_t left = refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) destroyObject(this);
  return uint32(left);
}

IGraphics* ZorbelView::editor() {
  if (!vst3Client->client->pluginInfo.hasGUI) return nullptr;
  ZB_EXPECT_THREAD(vst3Client->client->threadRoles, ThreadRole::HostUI, "the editor");
  return vst3Client->client->ensureGraphics();
}

tresult PLUGIN_API ZorbelView::isPlatformTypeSupported(FIDString type) {
  return type != nullptr && isNativePlatformType(type) ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ZorbelView::attached(void* parent, FIDString type) {
  if (!vst3Client->client->pluginInfo.hasGUI || type == nullptr || !isNativePlatformType(type)) return kResultFalse;
  FloatingPointGuard guard;
  {
    ScopedLock lock(vst3Client->editorMutex);
    if (editor() == nullptr) return kResultFalse;
  }
  // One window per instance: attaching again, or attaching another view, closes it first.
  vst3Client->closeWindow();
  // The way to the host is ready before the window's threads exist: their first call finds it,
  // and they never allocate in the queue.
  vst3Client->hostCalls.allocate(HostCallQueue::kDefaultCapacity, vst3Client->numParams);
  vst3Client->windowView = this;
  publishFrame();
  startHostCallHandler(this);
  vst3Client->updateResizeRoad();
  void* window = nullptr;
  {
    ScopedLock lock(vst3Client->editorMutex);
    IGraphics* g = editor();
    window = g->openUI(parent, nullptr, vst3Client->client.get(), graphicsBackendForPlatformType(type));
  }
  // No window (a window system or a screen the editor cannot use): the host must not take the
  // view as attached, and nothing waits for it.
  if (window == nullptr) {
    {
      // Whatever the editor holds of the failed window goes now.
      ScopedLock lock(vst3Client->editorMutex);
      editor()->closeUI();
    }
    vst3Client->windowView = nullptr;
    stopHostCallHandler(this);
    vst3Client->updateResizeRoad();
    return kResultFalse;
  }
  return kResultOk;
}

tresult PLUGIN_API ZorbelView::removed() {
  if (!vst3Client->client->pluginInfo.hasGUI) return kResultFalse;
  FloatingPointGuard guard;
  // Another view may hold the window since: its window, frame and run-loop handler stay as they are.
  if (holdsWindow()) vst3Client->closeWindow();
  stopHostCallHandler(this);
  if (vst3Client->currentView == this) {
    vst3Client->plugFrame = nullptr;
    vst3Client->currentView = nullptr;
  }
  vst3Client->updateResizeRoad();
  return kResultOk;
}

tresult PLUGIN_API ZorbelView::onWheel(float) { return kResultFalse; }
tresult PLUGIN_API ZorbelView::onKeyDown(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API ZorbelView::onKeyUp(char16, int16, int16) { return kResultFalse; }
tresult PLUGIN_API ZorbelView::onFocus(TBool) { return kResultOk; }

tresult PLUGIN_API ZorbelView::getSize(ViewRect* size) {
  if (size == nullptr || !vst3Client->client->pluginInfo.hasGUI) return kResultFalse;
  FloatingPointGuard guard;
  ScopedLock lock(vst3Client->editorMutex);
  IGraphics* g = editor();
  if (g == nullptr) return kResultFalse;
  int width = 0;
  int height = 0;
  g->getGUISize(&width, &height);
  *size = ViewRect(0, 0, width, height);
  return kResultOk;
}

tresult PLUGIN_API ZorbelView::onSize(ViewRect* newSize) {
  if (newSize == nullptr) return kInvalidArgument;
  FloatingPointGuard guard;
  ScopedLock lock(vst3Client->editorMutex);
  IGraphics* g = editor();
  if (g == nullptr) return kResultFalse;
  g->nativeWindowResize(newSize->right - newSize->left, newSize->bottom - newSize->top);
  return kResultOk;
}

tresult PLUGIN_API ZorbelView::canResize() {
  FloatingPointGuard guard;
  ScopedLock lock(vst3Client->editorMutex);
  IGraphics* g = editor();
  return g != nullptr && g->isResizeable() ? kResultTrue : kResultFalse;
}

tresult PLUGIN_API ZorbelView::checkSizeConstraint(ViewRect* rect) {
  if (rect == nullptr) return kInvalidArgument;
  FloatingPointGuard guard;
  ScopedLock lock(vst3Client->editorMutex);
  IGraphics* g = editor();
  if (g == nullptr) return kResultFalse;
  int width = rect->right - rect->left;
  int height = rect->bottom - rect->top;
  // Reaper resizes the window by itself when asked for another size: keep the current one there.
  if (vst3Client->hostCommand->getDAW() == DAW::Reaper)
    g->getGUISize(&width, &height);
  else
    g->getNearestValidSize(&width, &height);
  rect->right = rect->left + width;
  rect->bottom = rect->top + height;
  return kResultOk;
}

tresult PLUGIN_API ZorbelView::setFrame(IPlugFrame* newFrame) {
  FloatingPointGuard guard;
  if (newFrame != frame && hostCallHandler != nullptr) stopHostCallHandler(this);
  frame = newFrame;
  publishFrame();
  if (holdsWindow() && frame != nullptr) startHostCallHandler(this);
  vst3Client->updateResizeRoad();
  return kResultOk;
}

}  // namespace zorbel
