// zorbel.client.preset: the preset bank, the FXB bank reader and the state chunk.
//
// The state chunk is the same bytes in every plug-in format (VST3 wraps it, VST2 and AAX store
// it alone, FL Studio puts a small header before it):
//
//   offset  size  content
//   0       4     magic 0B 20 BA 92
//   4       4     chunk version, little-endian signed: 0 (a reader accepts any version <= 0)
//   8       4     little-endian 0 (ignored when read)
//   12      4     plug-in version major << 16 | minor << 8 | patch (ignored when read)
//   16      4     current preset index, little-endian signed
//   20      4     N, the number of values, little-endian signed
//   24      4·N   normalized parameter values, little-endian IEEE single precision
//
// Threads: the state operations run on the host's thread that asks for the state and reach the
// parameters only through getNormalized and setFromHost. Preset switching may come from the
// host's UI thread and from its audio thread at once (a VST3 program parameter is both set by the
// controller and automated inside processing): the bank's selection lock keeps one switch at a
// time, and the audio thread never waits for it (see selectPresetFromHost).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zorbel/client/binrange.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"

namespace zorbel {

class Client;

class Preset {
 public:
  Preset() = default;
  ~Preset();
  Preset(const Preset&) = delete;
  Preset& operator=(const Preset&) = delete;

  std::string_view name() const { return {presetName.data, presetName.length}; }
  // Copies the name (no terminating zero is stored). may allocate
  void setName(std::string_view name);

  Vec<char> presetName;
  Vec<float> normalizedValues;  // one per parameter, in parameter order
};

// First 4 bytes of every state chunk.
constexpr uint8_t kStateChunkMagic[4] = {0x0B, 0x20, 0xBA, 0x92};
constexpr size_t kStateChunkHeaderSize = 24;

// The most bytes of state any format client takes from a host's stream or project. A state is a
// few hundred bytes; a length above this comes from a corrupt project and is refused before
// anything is allocated for it.
constexpr int64_t kMaxStateBytes = 16 << 20;

class PresetBank {
 public:
  // Takes over the presets of `initial` (the array itself is emptied) and gives each one value
  // per parameter of `owner` (its parameters exist by now): a preset with fewer values takes the
  // parameters' defaults for the others, so that switching presets never needs to allocate.
  // may allocate
  PresetBank(Client* owner, Vec<Preset*>&& initial);
  ~PresetBank();
  PresetBank(const PresetBank&) = delete;
  PresetBank& operator=(const PresetBank&) = delete;

  int numPresets() const { return static_cast<int>(presets.length); }
  Preset* preset(int index) { return presets[static_cast<size_t>(index)]; }

  // Appends the state chunk to out (does not clear it first). locks: each parameter's valueMutex.
  // may allocate
  void writeStateChunk(Vec<uint8_t>& out);
  // Appends a state chunk filled from preset `index` instead of the current state: that index
  // and the preset's own values. 0 <= index < numPresets. may allocate
  // locks: the selection lock
  void writePresetChunk(int index, Vec<uint8_t>& out);

  // Checks the whole chunk (magic, version, preset index, count, length, every value) before it
  // applies anything: an invalid chunk sets *error and changes nothing. A valid one sets
  // currentPreset, then gives each value to its parameter's setFromHost (a parameter inside an
  // edit gesture keeps its value); values beyond the parameter count are ignored and parameters
  // beyond N keep theirs. Returns true on success; *error (when not null) is its negation.
  // locks: the selection lock, then each parameter's valueMutex
  bool loadStateChunk(ByteView chunk, bool* error);

  // Switches presets for a host's program selector: the current preset first takes the current
  // values, then the new preset's values are applied. 0 <= index < numPresets (the caller makes
  // sure of it). Allocates nothing.
  // Without `mayWait` ([audio-thread]) the call never waits: when another thread is switching at
  // that moment, the request is left for that thread, which applies it before it lets go of the
  // lock (the newest request wins), and the call returns at once. With it ([host UI thread]) the
  // call waits for a switch in progress and then switches.
  // locks: the selection lock, then each parameter's valueMutex
  void selectPresetFromHost(int index, bool mayWait = true);

  Vec<Preset*> presets;  // owned
  Client* client;
  // Atomic: a VST3 host may switch presets by automation on its audio thread while its UI thread
  // saves the state or reads the preset parameter.
  std::atomic<int32_t> currentPreset{0};

 private:
  // The switch itself; the caller holds selectionLock.
  void switchTo(int index);
  // Switches to the pending request, if any, until none is left. The caller holds selectionLock.
  void applyPendingSelections();
  // Applies what is pending and unlocks selectionLock, then applies what was left meanwhile if
  // the lock is free. Every holder lets go through here, so no request waits for the next one.
  void releaseSelectionLock();

  UncheckedMutex selectionLock;
  // A switch asked for while selectionLock was busy, or -1.
  std::atomic<int32_t> pendingSelection{-1};
};

// Reads the first 16 bytes of a state chunk; returns the chunk version. *error is set on a short
// chunk, a wrong magic or a version above 0.
int checkChunkHeader(ByteReader& reader);

// Parses an FXB bank ("CcnK"/"FxBk" header, then "CcnK"/"FxCk" programs, big-endian) made for
// client's pluginUniqueID into presets: at most maxCount programs (-1: all). Each preset starts
// as client's default preset, takes the program's name and min(K, parameter count) values.
// Returns false (and no presets) on any error: wrong identifier, version, plug-in code,
// negative value count, a program count <= 0, or data too short. may allocate
bool loadPresetsFromFXB(Client* client, ByteView data, int maxCount, Vec<Preset*>* presets);

}  // namespace zorbel
