// Host-side objects for driving a VST3Client directly: a memory stream with switchable faults,
// parameter changes, event lists, a component handler, a host application and a plug frame, and
// the stand-in client's options for this suite.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "support/guardedchannels.h"
#include "support/standin.h"
#include "zorbel/client/client.h"
#include "zorbel/vst3/client.h"

namespace zbtest {

using namespace Steinberg;
using namespace Steinberg::Vst;

// Reference counting shared by the fakes; they live on the test's stack, so the count only
// shows whether the plug-in balanced its references.
#define ZBTEST_FAKE_UNKNOWN(Interface)                                               \
  std::atomic<int32_t> refs{1};                                                      \
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {           \
    if (zorbel::vst3abi::iidEqual(iid, Interface::iid) ||                            \
        zorbel::vst3abi::iidEqual(iid, FUnknown::iid)) {                             \
      *obj = static_cast<Interface*>(this);                                          \
      addRef();                                                                      \
      return kResultOk;                                                              \
    }                                                                                \
    *obj = nullptr;                                                                  \
    return kNoInterface;                                                             \
  }                                                                                  \
  uint32 PLUGIN_API addRef() override { return uint32(++refs); }                     \
  uint32 PLUGIN_API release() override { return uint32(--refs); }

class MemoryStream : public IBStream {
 public:
  ZBTEST_FAKE_UNKNOWN(IBStream)
  std::vector<uint8_t> bytes;
  int64_t position = 0;
  bool canSeek = true;          // false: tell and seek fail
  int32_t readLimit = INT32_MAX;  // most bytes one read hands out
  int64_t lengthLie = 0;        // added to the end position that seek reports
  int32_t writeShortfall = 0;   // bytes a write silently drops

  tresult PLUGIN_API read(void* buffer, int32 numBytes, int32* numBytesRead) override {
    int64_t n = std::min<int64_t>({int64_t(numBytes), int64_t(readLimit), int64_t(bytes.size()) - position});
    n = std::max<int64_t>(n, 0);
    if (n > 0) std::memcpy(buffer, bytes.data() + position, size_t(n));
    position += n;
    if (numBytesRead != nullptr) *numBytesRead = int32(n);
    return kResultOk;
  }
  tresult PLUGIN_API write(void* buffer, int32 numBytes, int32* numBytesWritten) override {
    int32 n = std::max(numBytes - writeShortfall, 0);
    const uint8_t* b = static_cast<const uint8_t*>(buffer);
    bytes.insert(bytes.begin() + position, b, b + n);
    position += n;
    if (numBytesWritten != nullptr) *numBytesWritten = n;
    return kResultOk;
  }
  tresult PLUGIN_API seek(int64 pos, int32 mode, int64* result) override {
    if (!canSeek) return kResultFalse;
    int64_t end = int64_t(bytes.size()) + lengthLie;
    position = mode == kIBSeekSet ? pos : mode == kIBSeekCur ? position + pos : end + pos;
    if (result != nullptr) *result = position;
    return kResultOk;
  }
  tresult PLUGIN_API tell(int64* pos) override {
    if (!canSeek) return kResultFalse;
    *pos = position;
    return kResultOk;
  }
  void rewind() { position = 0; }
};

class ValueQueue : public IParamValueQueue {
 public:
  ZBTEST_FAKE_UNKNOWN(IParamValueQueue)
  ParamID id = 0;
  std::vector<std::pair<int32, double>> points;
  int32 failingPoint = -1;  // getPoint of this index fails

  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return int32(points.size()); }
  tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
    if (index == failingPoint || index < 0 || size_t(index) >= points.size()) return kResultFalse;
    offset = points[size_t(index)].first;
    value = points[size_t(index)].second;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
};

class ParamChanges : public IParameterChanges {
 public:
  ZBTEST_FAKE_UNKNOWN(IParameterChanges)
  std::deque<ValueQueue> queues;  // stable addresses

  ValueQueue& add(ParamID id, std::vector<std::pair<int32, double>> points) {
    queues.emplace_back();
    queues.back().id = id;
    queues.back().points = std::move(points);
    return queues.back();
  }
  int32 PLUGIN_API getParameterCount() override { return int32(queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override {
    return index >= 0 && size_t(index) < queues.size() ? &queues[size_t(index)] : nullptr;
  }
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
};

class EventList : public IEventList {
 public:
  ZBTEST_FAKE_UNKNOWN(IEventList)
  std::vector<Event> events;
  int32 failingEvent = -1;

  int32 PLUGIN_API getEventCount() override { return int32(events.size()); }
  tresult PLUGIN_API getEvent(int32 index, Event& e) override {
    if (index == failingEvent || index < 0 || size_t(index) >= events.size()) return kResultFalse;
    e = events[size_t(index)];
    return kResultOk;
  }
  tresult PLUGIN_API addEvent(Event& e) override {
    events.push_back(e);
    return kResultOk;
  }
};

class ComponentHandler : public IComponentHandler {
 public:
  ZBTEST_FAKE_UNKNOWN(IComponentHandler)
  std::vector<int32> restarts;
  std::vector<std::string> edits;

  tresult PLUGIN_API beginEdit(ParamID id) override {
    edits.push_back("b" + std::to_string(id));
    return kResultOk;
  }
  tresult PLUGIN_API performEdit(ParamID id, ParamValue v) override {
    edits.push_back("p" + std::to_string(id) + "=" + std::to_string(v));
    return kResultOk;
  }
  tresult PLUGIN_API endEdit(ParamID id) override {
    edits.push_back("e" + std::to_string(id));
    return kResultOk;
  }
  tresult PLUGIN_API restartComponent(int32 flags) override {
    restarts.push_back(flags);
    return kResultOk;
  }
};

class HostApplication : public IHostApplication {
 public:
  ZBTEST_FAKE_UNKNOWN(IHostApplication)
  std::u16string name = u"Fake Host";

  tresult PLUGIN_API getName(String128 out) override {
    size_t i = 0;
    for (; i < name.size() && i < 127; ++i) out[i] = char16(name[i]);
    out[i] = 0;
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kResultFalse;
  }
};

class PlugFrame : public IPlugFrame {
 public:
  ZBTEST_FAKE_UNKNOWN(IPlugFrame)
  std::vector<ViewRect> requests;
  tresult answer = kResultOk;
  tresult PLUGIN_API resizeView(IPlugView*, ViewRect* r) override {
    requests.push_back(*r);
    return answer;
  }
};

// The stand-in client as the VST3 suite describes it: "Probe" with MIDI input, three presets,
// two parameters ("Gain", linear 0 ... 2, default 1, and the bool "Mode"), output = input x Gain,
// no chunk limit of its own (the VST3 host command makes it 512) and a latency of rate / 100.
inline StandInOptions probeOptions() {
  StandInOptions o;
  o.pluginName = "Probe";
  o.pluginUniqueID = "Prob";
  o.receivesMIDI = true;
  o.maxFrames = 0;
  o.latencyRateDivisor = 100.0;
  return o;
}

}  // namespace zbtest
