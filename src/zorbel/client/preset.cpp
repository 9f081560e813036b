#include "zorbel/client/preset.h"

#include <cmath>
#include <cstring>

#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"

namespace zorbel {

Preset::~Preset() = default;

void Preset::setName(std::string_view name) {
  presetName.clearKeepingCapacity();
  presetName.reserve(name.size());
  for (char c : name) presetName.append(c);
}

PresetBank::PresetBank(Client* owner, Vec<Preset*>&& initial) : client(owner) {
  selectionLock.lazyThreadSafeInitialization();
  presets.reserve(initial.length);
  for (Preset* p : initial) presets.append(p);
  initial.clearKeepingCapacity();
  // Every preset holds one value per parameter from now on: a switch stores the current values
  // into the preset it leaves, possibly on the audio thread, where nothing may be allocated.
  const size_t n = size_t(client->numParameters());
  for (Preset* p : presets) {
    Vec<float>& values = p->normalizedValues;
    const size_t had = values.length;
    if (had >= n) continue;
    values.resize(n);
    for (size_t i = had; i < n; ++i) values[i] = static_cast<float>(client->parameter(int(i))->getNormalizedDefault());
  }
}

PresetBank::~PresetBank() {
  for (Preset* p : presets) destroyObject(p);
}

namespace {

// The chunk's first 24 bytes.
void writeChunkHeader(Vec<uint8_t>& out, const Client& client, int32_t presetIndex, int32_t count) {
  for (uint8_t b : kStateChunkMagic) out.append(b);
  writeIntegerLE(out, 0);  // chunk version
  writeIntegerLE(out, 0);
  writeIntegerLE(out, client.pluginInfo.publicVersion.packed());
  writeIntegerLE(out, static_cast<uint32_t>(presetIndex));
  writeIntegerLE(out, static_cast<uint32_t>(count));
}

}  // namespace

void PresetBank::writeStateChunk(Vec<uint8_t>& out) {
  int n = client->numParameters();
  writeChunkHeader(out, *client, currentPreset.load(), n);
  for (int i = 0; i < n; ++i) writeIntegerLE(out, floatBits(static_cast<float>(client->parameter(i)->getNormalized())));
}

void PresetBank::writePresetChunk(int index, Vec<uint8_t>& out) {
  // A switch stores the current values into the preset it leaves.
  selectionLock.lock();
  const Vec<float>& values = preset(index)->normalizedValues;
  writeChunkHeader(out, *client, index, static_cast<int32_t>(values.length));
  for (float v : values) writeIntegerLE(out, floatBits(v));
  releaseSelectionLock();
}

int checkChunkHeader(ByteReader& reader) {
  uint32_t magic = reader.readU32BE();
  if (reader.failed()) return 0;
  if (magic != 0x0B20BA92u) {
    reader.setFailed();
    return 0;
  }
  int32_t version = reader.readI32LE();
  reader.readU32LE();  // reserved
  reader.readU32LE();  // plug-in version of the writer
  if (reader.failed()) return 0;
  if (version > 0) {
    reader.setFailed();
    return version;
  }
  return version;
}

bool PresetBank::loadStateChunk(ByteView chunk, bool* error) {
  bool failed = false;
  ByteReader reader(chunk, &failed);
  auto refuse = [error] {
    if (error != nullptr) *error = true;
    return false;
  };

  checkChunkHeader(reader);
  int32_t presetIndex = reader.readI32LE();
  int32_t count = reader.readI32LE();
  if (failed || presetIndex < 0 || presetIndex >= numPresets()) return refuse();

  // Every value must be there (compared in 64 bits) and be a number, before anything changes.
  ByteView values = reader.rest();
  uint64_t valueCount = count > 0 ? uint64_t(count) : 0;
  if (valueCount * 4 > values.length) return refuse();
  for (uint64_t i = 0; i < valueCount; ++i) {
    float v = reader.readFloatLE();
    if (std::isnan(v)) return refuse();
  }

  // Not in the middle of a preset switch: the chunk's index and values go together.
  selectionLock.lock();
  currentPreset = presetIndex;
  ByteReader apply(values, &failed);
  uint64_t applied = std::min<uint64_t>(valueCount, uint64_t(client->numParameters()));
  for (uint64_t i = 0; i < applied; ++i) client->parameter(int(i))->setFromHost(apply.readFloatLE());
  releaseSelectionLock();
  if (error != nullptr) *error = false;
  return true;
}

void PresetBank::selectPresetFromHost(int index, bool mayWait) {
  if (mayWait) {
    selectionLock.lock();
    // A request left by the audio thread while we waited came before ours.
    applyPendingSelections();
    switchTo(index);
  } else {
    pendingSelection.store(index);
    if (!selectionLock.tryLock()) return;  // the holder applies it before it lets go
  }
  releaseSelectionLock();
}

void PresetBank::releaseSelectionLock() {
  applyPendingSelections();
  selectionLock.unlock();
  // A request left after our last look, while we let go, is not lost: whoever left it either
  // took the lock after us or it is found here.
  while (pendingSelection.load() >= 0 && selectionLock.tryLock()) {
    applyPendingSelections();
    selectionLock.unlock();
  }
}

void PresetBank::applyPendingSelections() {
  for (;;) {
    const int32_t pending = pendingSelection.exchange(-1);
    if (pending < 0) return;
    switchTo(pending);
  }
}

void PresetBank::switchTo(int index) {
  const size_t n = size_t(client->numParameters());
  // Sized by the constructor: one value per parameter, nothing to allocate here.
  Vec<float>& leaving = presets[size_t(currentPreset.load())]->normalizedValues;
  for (size_t i = 0; i < n && i < leaving.length; ++i)
    leaving[i] = static_cast<float>(client->parameter(int(i))->getNormalized());

  const Vec<float>& next = presets[size_t(index)]->normalizedValues;
  for (size_t i = 0; i < n; ++i) {
    Parameter* p = client->parameter(int(i));
    p->setFromHost(i < next.length ? next[i] : p->getNormalizedDefault());
  }
  currentPreset = index;
}

namespace {

// Checks a "CcnK" chunk header; its little-endian size is skipped right after it (banks made by
// hosts store 0 there).
bool expectChunkStart(ByteReader& reader) {
  uint32_t id = 0, size = 0;
  readRIFFChunkHeader(reader, &id, &size);
  if (reader.failed() || id != fourCC("CcnK")) return false;
  return reader.skip(size);
}

bool readProgram(Client* client, ByteReader& reader, uint32_t pluginCode, Preset* preset) {
  if (!expectChunkStart(reader)) return false;
  if (reader.readU32BE() != fourCC("FxCk")) return false;
  if (reader.readU32BE() != 1) return false;  // program format version
  if (reader.readU32BE() != pluginCode) return false;
  reader.readU32BE();  // plug-in version
  int32_t k = reader.readI32BE();
  char name[28];
  reader.readBytes(name, sizeof name);
  if (reader.failed() || k < 0) return false;
  preset->setName(std::string_view(name, strnlen(name, sizeof name)));

  uint64_t stored = uint64_t(k);
  uint64_t used = std::min<uint64_t>(stored, uint64_t(client->numParameters()));
  if (stored * 4 > reader.remaining()) return false;
  for (uint64_t i = 0; i < used; ++i) preset->normalizedValues[size_t(i)] = reader.readFloatBE();
  return reader.skip((stored - used) * 4);
}

}  // namespace

bool loadPresetsFromFXB(Client* client, ByteView data, int maxCount, Vec<Preset*>* presets) {
  bool failed = false;
  ByteReader reader(data, &failed);
  uint32_t pluginCode = client->pluginInfo.pluginCode();

  if (!expectChunkStart(reader)) return false;
  if (reader.readU32BE() != fourCC("FxBk")) return false;
  reader.readU32BE();  // bank format version
  if (reader.readU32BE() != pluginCode) return false;
  reader.readU32BE();  // plug-in version
  int32_t programs = reader.readI32BE();
  if (failed) return false;
  int32_t count = maxCount == -1 ? programs : std::min(programs, maxCount);
  if (count <= 0) return false;
  if (!reader.skip(128)) return false;

  Vec<Preset*> result;
  for (int32_t i = 0; i < count; ++i) {
    Preset* preset = client->makeDefaultPreset();
    if (!readProgram(client, reader, pluginCode, preset)) {
      destroyObject(preset);
      for (Preset* p : result) destroyObject(p);
      return false;
    }
    result.append(preset);
  }
  for (Preset* p : result) presets->append(p);
  return true;
}

}  // namespace zorbel
