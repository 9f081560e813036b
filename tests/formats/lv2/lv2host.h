// A fake LV2 host for the LV2 client's tests: a URID map, option and feature lists, atom
// sequence writing, and the stand-in client's options for this suite.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/standin.h"
#include "support/threadchecks.h"
#include "zorbel/client/client.h"

namespace lv2test {

class UridMap {
 public:
  UridMap() {
    map.handle = this;
    map.map = [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*>(h)->get(uri); };
  }
  LV2_URID get(const std::string& uri) {
    auto it = ids.find(uri);
    if (it != ids.end()) return it->second;
    LV2_URID id = LV2_URID(ids.size() + 1);
    ids[uri] = id;
    return id;
  }
  LV2_URID_Map map;

 private:
  std::map<std::string, LV2_URID> ids;
};

// Options and features as a host hands them to instantiate.
class FeatureSet {
 public:
  explicit FeatureSet(UridMap& m) : urids(m) {}

  void addMaxBlockLength(int32_t frames) {
    values.push_back(frames);
  }
  // Null-terminated feature array: options (when any was added and withOptions), urid:map
  // (when withMap), then the extra features.
  const LV2_Feature* const* build(bool withMap = true, bool withOptions = true) {
    options.clear();
    for (const int32_t& v : values) {
      options.push_back({LV2_OPTIONS_INSTANCE, 0, urids.get(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                         urids.get(LV2_ATOM__Int), &v});
    }
    options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    optionsFeature = {LV2_OPTIONS__options, options.data()};
    mapFeature = {LV2_URID__map, &urids.map};
    pointers.clear();
    if (withOptions) pointers.push_back(&optionsFeature);
    if (withMap) pointers.push_back(&mapFeature);
    for (const LV2_Feature& f : extra) pointers.push_back(&f);
    pointers.push_back(nullptr);
    return pointers.data();
  }

  std::vector<LV2_Feature> extra;

 private:
  UridMap& urids;
  std::vector<int32_t> values;
  std::vector<LV2_Options_Option> options;
  LV2_Feature optionsFeature{};
  LV2_Feature mapFeature{};
  std::vector<const LV2_Feature*> pointers;
};

// An atom sequence port buffer the host fills before each run.
class SequenceWriter {
 public:
  explicit SequenceWriter(UridMap& m, size_t capacity = 4096) : urids(m), storage(capacity / 8 + 1) { clear(); }

  LV2_Atom_Sequence* sequence() { return reinterpret_cast<LV2_Atom_Sequence*>(storage.data()); }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(storage.data()); }

  void clear() {
    std::memset(storage.data(), 0, storage.size() * 8);
    sequence()->atom.type = urids.get(LV2_ATOM__Sequence);
    sequence()->atom.size = sizeof(LV2_Atom_Sequence_Body);
  }
  // An output port as a host hands it over: the atom size is the room left for the plug-in.
  void prepareOutput() {
    clear();
    sequence()->atom.type = urids.get(LV2_ATOM__Chunk);
    sequence()->atom.size = uint32_t(storage.size() * 8 - sizeof(LV2_Atom));
  }

  // Appends one event with a raw body; returns the body's position.
  uint8_t* addEvent(int64_t frames, uint32_t type, const void* body, uint32_t size) {
    uint32_t offset = sizeof(LV2_Atom) + sequence()->atom.size;
    uint8_t* e = bytes() + offset;
    LV2_Atom atom{size, type};
    std::memcpy(e, &frames, 8);
    std::memcpy(e + 8, &atom, 8);
    if (size > 0 && body != nullptr) std::memcpy(e + 16, body, size);
    sequence()->atom.size += uint32_t(16 + ((size + 7u) & ~7u));
    return e + 16;
  }
  void addMidi(int64_t frames, std::vector<uint8_t> message) {
    addEvent(frames, urids.get(LV2_MIDI__MidiEvent), message.data(), uint32_t(message.size()));
  }

  // A time:Position object; each property is (key URI, value type URI, value bytes).
  struct Property {
    std::string key;
    std::string type;
    std::vector<uint8_t> value;
  };
  void addPosition(int64_t frames, const std::vector<Property>& properties, bool blank = false) {
    std::vector<uint8_t> body(8);
    uint32_t otype = urids.get(LV2_TIME__Position);
    std::memcpy(body.data() + 4, &otype, 4);
    for (const Property& p : properties) {
      uint32_t words[4] = {urids.get(p.key), 0, uint32_t(p.value.size()), urids.get(p.type)};
      const uint8_t* w = reinterpret_cast<const uint8_t*>(words);
      body.insert(body.end(), w, w + 16);
      body.insert(body.end(), p.value.begin(), p.value.end());
      body.resize((body.size() + 7) & ~size_t(7));
    }
    addEvent(frames, urids.get(blank ? LV2_ATOM__Blank : LV2_ATOM__Object), body.data(), uint32_t(body.size()));
  }

 private:
  UridMap& urids;
  std::vector<uint64_t> storage;
};

template <class T>
std::vector<uint8_t> bytesOf(T value) {
  std::vector<uint8_t> b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// The stand-in client as the LV2 suite describes it: layouts, parameter count and MIDI flags
// chosen per test; "urn:test:" plug-in "Fk01" without presets, every parameter a linear "Value"
// 0 ... 1 at 0.25, output = input x 0.5, a latency of 77 + rate / 1000 and an 807 x 638 editor
// whose window does what windowActivity says.
struct FakeClientOptions {
  std::vector<zorbel::LegalIO> ios{{1, 1}, {2, 2}};
  int numParams = 3;
  bool receivesMIDI = true;
  bool sendsMIDI = false;
  int latency = 77;
  bool hasEditor = false;
  zbtest::WindowActivity windowActivity = zbtest::WindowActivity::None;
  int gestureParameter = 0;

  zbtest::StandInOptions standIn() const {
    zbtest::StandInOptions o;
    o.pluginUniqueID = "Fk01";
    o.ios = ios;
    o.parameters.assign(size_t(numParams), {zbtest::StandInParameter::Linear, "Value", "", 0.0, 1.0, 0.25});
    o.presets = 0;
    o.receivesMIDI = receivesMIDI;
    o.sendsMIDI = sendsMIDI;
    o.editorExists = hasEditor;
    o.editorWidth = 807;
    o.editorHeight = 638;
    o.editorWindowActivity = windowActivity;
    o.editorGestureParameter = gestureParameter;
    o.latencyFrames = latency;
    o.latencyRateDivisor = 1000.0;
    o.gainParameter = -1;
    o.gain = 0.5f;
    return o;
  }
};

}  // namespace lv2test
