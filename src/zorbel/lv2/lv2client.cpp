#include "zorbel/lv2/lv2client.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>

#include "zorbel/core/check.h"

namespace zorbel {

namespace {

// Atom bodies are padded to 8 bytes inside sequences and objects.
constexpr uint64_t pad8(uint64_t size) { return (size + 7u) & ~uint64_t(7); }

// A value atom of a time:Position property, read only when its body holds the whole number.
struct AtomValue {
  uint32_t type = 0;
  uint32_t size = 0;
  const uint8_t* body = nullptr;
};

template <class T>
T readUnaligned(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

LV2Client::LV2Client(Client* ownedClient, int index) : client(ownedClient), descriptorIndex(index) {
  uiMutex.lazyThreadSafeInitialization();
  client->setHostCommand(this);
  timeInfo.tempo = 120.0;
}

LV2Client::~LV2Client() {
  // The client waits for the audio thread to release its editor, then destroys the editor.
  client.reset();
}

bool LV2Client::instantiate(double rate, const char* bundlePath, const LV2_Feature* const* features) {
  const LV2_Options_Option* options = nullptr;
  const LV2_URID_Map* map = nullptr;
  if (features != nullptr) {
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
      if ((*f)->URI == nullptr) continue;
      if (std::strcmp((*f)->URI, LV2_OPTIONS__options) == 0) options = static_cast<const LV2_Options_Option*>((*f)->data);
      if (std::strcmp((*f)->URI, LV2_URID__map) == 0) map = static_cast<const LV2_URID_Map*>((*f)->data);
    }
  }
  // The manifest requires urid:map; a host without it gets no instance rather than a call
  // through a null map later.
  ZB_HOST_CHECK_RETURN(map != nullptr && map->map != nullptr, false);

  maxFrames = 512;
  if (options != nullptr) {
    LV2_URID maxBlockLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
      if (o->key != maxBlockLength || o->value == nullptr) continue;
      int32_t frames = readUnaligned<int32_t>(static_cast<const uint8_t*>(o->value));
      // A block of no frames sizes nothing; such an announcement is ignored.
      if (frames > 0) maxFrames = frames;
    }
  }
  needReset = true;

  uridAtomDouble = map->map(map->handle, LV2_ATOM__Double);
  uridAtomFloat = map->map(map->handle, LV2_ATOM__Float);
  uridAtomInt = map->map(map->handle, LV2_ATOM__Int);
  uridAtomLong = map->map(map->handle, LV2_ATOM__Long);
  uridAtomBlank = map->map(map->handle, LV2_ATOM__Blank);
  uridAtomObject = map->map(map->handle, LV2_ATOM__Object);
  uridAtomSequence = map->map(map->handle, LV2_ATOM__Sequence);
  uridAtomString = map->map(map->handle, LV2_ATOM__String);
  uridMidiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
  uridTimePosition = map->map(map->handle, LV2_TIME__Position);
  uridTimeFrame = map->map(map->handle, LV2_TIME__frame);
  uridTimeBeatsPerMinute = map->map(map->handle, LV2_TIME__beatsPerMinute);
  uridTimeSpeed = map->map(map->handle, LV2_TIME__speed);

  LegalIO io = client->legalIOs[size_t(descriptorIndex)];
  numInputs = io.numInputs;
  numOutputs = io.numOutputs;
  sampleRate = static_cast<float>(rate);

  numParams = client->numParameters();
  paramPorts.resize(size_t(numParams));
  for (float*& p : paramPorts) p = nullptr;
  paramValues.resize(size_t(numParams));
  for (int i = 0; i < numParams; ++i) paramValues[size_t(i)] = static_cast<float>(client->parameter(i)->getNormalized());

  inputPorts.resize(size_t(numInputs));
  outputPorts.resize(size_t(numOutputs));
  for (float*& p : inputPorts) p = nullptr;
  for (float*& p : outputPorts) p = nullptr;
  blocks.setup(client.get());

  writeFunction = nullptr;
  timeInfo.tempo = 120.0;
  timeInfo.timeInSamples = 0;
  timeInfo.hostIsPlaying = true;
  if (numOutputs > 0) latency = client->latencySamples(rate);
  return true;
}

int LV2Client::numPorts() const {
  return numParams + numInputs + numOutputs + (numOutputs > 0 ? 1 : 0) + 1 + (client->pluginInfo.sendsMIDI ? 1 : 0);
}

void LV2Client::connect_port(uint32_t port, void* data) {
  ZB_HOST_CHECK_RETURN(int64_t(port) < int64_t(numPorts()));
  int64_t index = port;
  if (index < numParams) {
    paramPorts[size_t(index)] = static_cast<float*>(data);
    return;
  }
  index -= numParams;
  if (index < numInputs) {
    inputPorts[size_t(index)] = static_cast<float*>(data);
    return;
  }
  index -= numInputs;
  if (index < numOutputs) {
    outputPorts[size_t(index)] = static_cast<float*>(data);
    return;
  }
  index -= numOutputs;
  if (numOutputs > 0) {
    if (index == 0) {
      latencyPort = static_cast<float*>(data);
      return;
    }
    --index;
  }
  if (index == 0)
    eventsInPort = static_cast<const LV2_Atom_Sequence*>(data);
  else
    eventsOutPort = static_cast<LV2_Atom_Sequence*>(data);
}

void LV2Client::activate() {
  // The host calls activate before it runs blocks and never during run: the client is sized and
  // cleared here, so that the audio thread does none of it.
  needReset = false;
  blocks.resetClient(double(sampleRate), maxFrames, numInputs, numOutputs);
}

void LV2Client::readTimePosition(const uint8_t* body, uint32_t size) {
  // Object body: id, otype, then properties (key, context, value atom, value body).
  AtomValue bpm, frame, speed;
  uint64_t offset = sizeof(LV2_Atom_Object_Body);
  while (offset + sizeof(LV2_Atom_Property_Body) <= size) {
    const uint8_t* p = body + offset;
    uint32_t key = readUnaligned<uint32_t>(p);
    LV2_Atom value = readUnaligned<LV2_Atom>(p + 8);
    if (offset + sizeof(LV2_Atom_Property_Body) + value.size > size) break;
    AtomValue v{value.type, value.size, p + sizeof(LV2_Atom_Property_Body)};
    if (key == uridTimeBeatsPerMinute) bpm = v;
    else if (key == uridTimeFrame) frame = v;
    else if (key == uridTimeSpeed) speed = v;
    offset += sizeof(LV2_Atom_Property_Body) + pad8(value.size);
  }

  // A number of the given type, only when the body holds all of it.
  auto isType = [](const AtomValue& v, uint32_t type, uint32_t bytes) {
    return v.body != nullptr && v.type == type && v.size >= bytes;
  };
  if (isType(bpm, uridAtomDouble, 8)) timeInfo.tempo = readUnaligned<double>(bpm.body);
  else if (isType(bpm, uridAtomFloat, 4)) timeInfo.tempo = double(readUnaligned<float>(bpm.body));
  else if (isType(bpm, uridAtomInt, 4)) timeInfo.tempo = double(readUnaligned<int32_t>(bpm.body));
  else if (isType(bpm, uridAtomLong, 8)) timeInfo.tempo = double(readUnaligned<int64_t>(bpm.body));

  // Out-of-range floating frame numbers would make the conversion undefined: they are ignored.
  auto frameFromReal = [this](double f) {
    if (std::isfinite(f) && std::fabs(f) < 9.0e18) timeInfo.timeInSamples = static_cast<int64_t>(f);
  };
  if (isType(frame, uridAtomDouble, 8)) frameFromReal(readUnaligned<double>(frame.body));
  else if (isType(frame, uridAtomFloat, 4)) frameFromReal(double(readUnaligned<float>(frame.body)));
  else if (isType(frame, uridAtomInt, 4)) timeInfo.timeInSamples = readUnaligned<int32_t>(frame.body);
  else if (isType(frame, uridAtomLong, 8)) timeInfo.timeInSamples = readUnaligned<int64_t>(frame.body);

  if (isType(speed, uridAtomDouble, 8)) timeInfo.hostIsPlaying = readUnaligned<double>(speed.body) > 0.0;
  else if (isType(speed, uridAtomFloat, 4)) timeInfo.hostIsPlaying = readUnaligned<float>(speed.body) > 0.0f;
  else if (isType(speed, uridAtomInt, 4)) timeInfo.hostIsPlaying = readUnaligned<int32_t>(speed.body) > 0;
  else if (isType(speed, uridAtomLong, 8)) timeInfo.hostIsPlaying = readUnaligned<int64_t>(speed.body) > 0;
}

void LV2Client::readInputEvents(int32_t frames) {
  const LV2_Atom_Sequence* seq = eventsInPort;
  if (seq == nullptr || seq->atom.size <= sizeof(LV2_Atom_Sequence_Body)) return;
  const uint8_t* base = reinterpret_cast<const uint8_t*>(seq);
  // Everything the host wrote lies within the atom header and its size in bytes; an event that
  // claims more than what is left ends the walk.
  const uint64_t end = sizeof(LV2_Atom) + uint64_t(seq->atom.size);
  uint64_t offset = sizeof(LV2_Atom_Sequence);
  const bool receivesMIDI = client->pluginInfo.receivesMIDI;
  while (offset + sizeof(LV2_Atom_Event) <= end) {
    const uint8_t* e = base + offset;
    int64_t time = readUnaligned<int64_t>(e);
    LV2_Atom atom = readUnaligned<LV2_Atom>(e + 8);
    const uint8_t* body = e + sizeof(LV2_Atom_Event);
    if (offset + sizeof(LV2_Atom_Event) + atom.size > end) break;

    if (receivesMIDI && atom.type == uridMidiEvent) {
      if (atom.size >= 1 && atom.size <= 3) {
        MidiMessage m;
        int32_t when = static_cast<int32_t>(static_cast<uint32_t>(time));
        m.offset = dueWithinBlock(when > 0 ? when : 0, frames);
        m.statusByte = body[0];
        m.data1 = atom.size >= 2 ? body[1] : 0;
        m.data2 = atom.size == 3 ? body[2] : 0;
        client->enqueueMIDIFromHost(m);
      }
    } else if ((atom.type == uridAtomBlank || atom.type == uridAtomObject) && atom.size > sizeof(LV2_Atom_Object_Body)) {
      uint32_t otype = readUnaligned<uint32_t>(body + 4);
      if (otype == uridTimePosition) readTimePosition(body, atom.size);
    }
    offset += sizeof(LV2_Atom_Event) + pad8(atom.size);
  }
}

void LV2Client::writeOutputMidi() {
  LV2_Atom_Sequence* seq = eventsOutPort;
  // The host leaves the room it has after the atom header in the atom's size.
  const uint64_t capacity = seq->atom.size;
  seq->atom.type = uridAtomSequence;
  seq->atom.size = 0;
  // Not even room for the sequence's unit and pad words: an empty atom and nothing else.
  if (capacity < sizeof(LV2_Atom_Sequence_Body)) return;
  seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
  seq->body.unit = 0;
  seq->body.pad = 0;
  uint8_t* events = reinterpret_cast<uint8_t*>(seq) + sizeof(LV2_Atom_Sequence);
  uint64_t written = 0;
  for (const MidiMessage& m : client->blockOutputMidi) {
    uint32_t length;
    switch (m.statusByte >> 4) {
      case 0x8: case 0x9: case 0xA: case 0xB: case 0xE: length = 3; break;
      case 0xC: case 0xD: length = 2; break;
      default: continue;
    }
    // One event takes 24 bytes: 16 of header and the message padded to 8. It is written while
    // the body header, the events before it and its own header and bytes fit.
    if (sizeof(LV2_Atom_Sequence_Body) + written * 24 + sizeof(LV2_Atom_Event) + length > capacity) break;
    uint8_t* e = events + written * 24;
    int64_t time = m.offset;
    LV2_Atom atom{length, uridMidiEvent};
    const uint8_t bytes[3] = {m.statusByte, m.data1, m.data2};
    std::memcpy(e, &time, 8);
    std::memcpy(e + 8, &atom, 8);
    std::memcpy(e + 16, bytes, length);
    ++written;
    seq->atom.size += 24;
  }
}

void LV2Client::run(uint32_t sampleCount) {
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::Audio);
  // Blocks beyond 2^31 - 1 frames cannot be counted by the client; no host sends them.
  ZB_HOST_CHECK_RETURN(sampleCount <= uint32_t(INT32_MAX));
  const int n = static_cast<int>(sampleCount);
  // A block longer than announced resets the client only when its chunks must grow (never
  // beyond the client's own limit, which activate already sized for when the host announced it).
  if (n > maxFrames) maxFrames = n;
  // needReset: a host that runs without activating first.
  if (needReset || blocks.clientNeedsReset(n)) {
    needReset = false;
    blocks.resetClient(double(sampleRate), maxFrames, numInputs, numOutputs);
  }

  readInputEvents(n);

  for (int i = 0; i < numParams; ++i) {
    const float* port = paramPorts[size_t(i)];
    if (port == nullptr) continue;
    float v = *port;
    // A NaN has no parameter value; passing it on would make every block count as a change.
    if (std::isnan(v)) continue;
    v = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    if (v != paramValues[size_t(i)]) {
      paramValues[size_t(i)] = v;
      client->setParameterFromHost(i, v);
    }
  }

  // An unconnected input reads zeros (also after it carried audio); an unconnected output's
  // samples go nowhere.
  HostBlock<float> block;
  block.inputs = HostChannels<const float>::planarChannels(inputPorts.data, numInputs);
  block.outputs = HostChannels<float>::planarChannels(outputPorts.data, numOutputs);
  block.frames = n;
  blocks.process(block, timeInfo);

  if (client->pluginInfo.sendsMIDI && eventsOutPort != nullptr) writeOutputMidi();
  if (latencyPort != nullptr) *latencyPort = static_cast<float>(latency);
  blocksRun.fetch_add(1, std::memory_order_relaxed);
}

bool LV2Client::instantiateUI(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                              LV2UI_Controller uiController, LV2UI_Widget* widget,
                              const LV2_Feature* const* features) {
  // The host instantiates its UIs on its UI thread: from here on that thread is known.
  ZB_RECORD_THREAD(client->threadRoles, ThreadRole::HostUI);
  writeFunction = write;
  controller = uiController;
  hostTouch = nullptr;
  hostResize = nullptr;
  void* parent = nullptr;
  if (features != nullptr) {
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f) {
      const char* uri = (*f)->URI;
      if (uri == nullptr) continue;
      if (std::strcmp(uri, LV2_UI__parent) == 0) parent = (*f)->data;
      else if (std::strcmp(uri, LV2_UI__resize) == 0) hostResize = static_cast<const LV2UI_Resize*>((*f)->data);
      else if (std::strcmp(uri, LV2_UI__touch) == 0) hostTouch = static_cast<const LV2UI_Touch*>((*f)->data);
    }
  }
  // Sized before any window exists: the window's threads never allocate here.
  hostCalls.allocate(HostCallQueue::kDefaultCapacity, client->numParameters());
  // Until the host's idle calls have seen a block run, the host's values come through port_event.
  blocksAtLastIdle = blocksRun.load(std::memory_order_relaxed);
  idlesWithoutBlocks = kIdlesBeforeStopped;
  if (widget == nullptr) return true;

  IGraphics* graphics = nullptr;
  void* window = nullptr;
  {
    ScopedLock lock(uiMutex);
    ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IGraphics::openUI");
    graphics = client->ensureGraphics();
    if (graphics == nullptr) return false;
    window = graphics->openUI(parent, nullptr, client.get(), GraphicsBackend::Automatic);
  }
  // No window: a null widget would leave the host embedding nothing while it believes the UI open.
  if (window == nullptr) return false;
  int width = 0, height = 0;
  graphics->getGUISize(&width, &height);
  {
    ScopedLock lock(uiMutex);
    if (hostResize != nullptr && hostResize->ui_resize != nullptr) hostResize->ui_resize(hostResize->handle, width, height);
  }
  *widget = window;
  return true;
}

void LV2Client::portEventUI(uint32_t port, uint32_t bufferSize, uint32_t format, const void* buffer) {
  if (format != 0 || bufferSize != sizeof(float) || buffer == nullptr || port >= uint32_t(numParams)) return;
  ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "the UI's port_event");
  // While blocks run, run applies the host's ports itself, and a value the host tells the UI
  // later may be older than the port's: taken then, it would hold the sound at that older value
  // until the port changed again.
  if (idlesWithoutBlocks < kIdlesBeforeStopped) return;
  if (hostCalls.gestureUnfinished(int(port))) return;
  float value;
  std::memcpy(&value, buffer, sizeof value);
  // The parameter drops it while the editor's own gesture is open, and stores it under its own
  // lock, so a run applying the same port on the audio thread meanwhile is harmless: both are
  // host changes of one value.
  client->setParameterFromHost(int(port), value);
}

void LV2Client::cleanupUI() {
  {
    ScopedLock lock(uiMutex);
    ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "IGraphics::closeUI");
    if (client->graphics) client->graphics->closeUI();
  }
  // The window's threads have ended: nothing is queued any more.
  hostCalls.deliverAndEndGestures([this](const HostCall& call) { callHost(call, true); });
}

void LV2Client::idleUI() {
  const uint32_t blocks = blocksRun.load(std::memory_order_relaxed);
  if (blocks != blocksAtLastIdle) {
    blocksAtLastIdle = blocks;
    idlesWithoutBlocks = 0;
  } else if (idlesWithoutBlocks < kIdlesBeforeStopped) {
    ++idlesWithoutBlocks;
  }
  hostCalls.deliver([this](const HostCall& call) { callHost(call, false); });
}

void LV2Client::callHost(const HostCall& call, bool closing) {
  switch (call.kind) {
    case HostCall::Kind::BeginEdit:
    case HostCall::Kind::EndEdit:
      if (hostTouch == nullptr || hostTouch->touch == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "ui:touch");
      hostTouch->touch(hostTouch->handle, uint32_t(call.paramIndex), call.kind == HostCall::Kind::BeginEdit);
      return;
    case HostCall::Kind::PerformEdit:
      if (writeFunction == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "the UI write function");
      writeFunction(controller, uint32_t(call.paramIndex), sizeof(float), 0, &call.value);
      return;
    case HostCall::Kind::Resize:
      if (closing || hostResize == nullptr || hostResize->ui_resize == nullptr) return;
      ZB_EXPECT_THREAD(client->threadRoles, ThreadRole::HostUI, "ui:resize");
      hostResize->ui_resize(hostResize->handle, call.width, call.height);
      return;
  }
}

void LV2Client::beginParamEdit(int paramIndex) { hostCalls.beginEdit(paramIndex); }

void LV2Client::endParamEdit(int paramIndex) { hostCalls.endEdit(paramIndex); }

void LV2Client::paramAutomate(int paramIndex, float normalizedValue) {
  hostCalls.performEdit(paramIndex, normalizedValue);
}

bool LV2Client::requestResize(int width, int height) {
  return hostResize != nullptr && hostResize->ui_resize != nullptr && hostCalls.resize(width, height);
}

}  // namespace zorbel
