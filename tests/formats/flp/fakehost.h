// The host side of an FL Studio instance, for the native tests and for flphost (which runs the
// same scenario natively and under Wine):
//  - FakeFLHost: a host object laid out as FL Studio lays out its own (a method-table pointer,
//    HostVersion at offset 8, 256 bytes in all), built by hand as plain data with a table of
//    plain functions, so that it shares nothing with the plug-in's declaration of the class. It
//    records every call the plug-in makes into it and answers GetMixingTime from a script. Slots
//    the plug-in must not call record themselves as bad.
//  - MemoryStream: an in-memory COM stream built the same way (14 slots, Read and Write working),
//    with switches for a failing and for a short read.
// Recording takes a lock: the plug-in calls the host from the render and from the dispatcher.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zbtest {

struct FLHostCall {
  int slot = 0;  // 0 dispatcher, 1 parameter changed, 9 delayed MIDI out; others are bad
  intptr_t sender = 0;
  intptr_t id = 0;     // dispatcher: ID; slot 1: parameter index; slot 9: the message
  intptr_t index = 0;  // dispatcher: Index; slot 1: value
  intptr_t value = 0;  // dispatcher: Value (GetMixingTime: 1 when an address was given)

  // One line that does not depend on addresses, for comparing two runs.
  std::string describe() const {
    char line[160];
    if (slot == 0)
      std::snprintf(line, sizeof(line), "%llx dispatcher %lld %lld %lld", static_cast<unsigned long long>(sender),
                    static_cast<long long>(id), static_cast<long long>(index), static_cast<long long>(value));
    else if (slot == 1)
      std::snprintf(line, sizeof(line), "%llx parameter %lld %08x", static_cast<unsigned long long>(sender),
                    static_cast<long long>(id), static_cast<unsigned>(index));
    else if (slot == 9)
      std::snprintf(line, sizeof(line), "%llx midi %llx", static_cast<unsigned long long>(sender),
                    static_cast<unsigned long long>(id));
    else if (slot < 0)
      std::snprintf(line, sizeof(line), "-- host: %s", mark.c_str());
    else
      std::snprintf(line, sizeof(line), "bad slot %d", slot);
    return line;
  }
  std::string mark;  // slot -1: a line of the host's own
};

class FakeFLHost {
 public:
  static constexpr int32_t kGetMixingTime = 36;
  static constexpr int kSlots = 12;

  FakeFLHost() {
    std::memset(&object, 0, sizeof(object));
    object.table = table;
    object.owner = this;
  }
  FakeFLHost(const FakeFLHost&) = delete;
  FakeFLHost& operator=(const FakeFLHost&) = delete;

  // The host object as the plug-in receives it.
  template <class Host>
  Host* as() {
    return reinterpret_cast<Host*>(&object);
  }

  // HostVersion, the first field after the table pointer.
  void setHostVersion(int32_t version) { object.hostVersion = version; }

  // GetMixingTime answers with these two doubles (unless answerMixingTime is false).
  double mixingTime[2] = {0.0, 0.0};
  bool answerMixingTime = true;

  void mark(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    FLHostCall call;
    call.slot = -1;
    call.mark = what;
    recorded.push_back(call);
  }
  std::vector<FLHostCall> calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
  }
  // Dispatcher calls with this ID.
  std::vector<FLHostCall> dispatched(intptr_t id) {
    std::vector<FLHostCall> found;
    for (const FLHostCall& c : calls())
      if (c.slot == 0 && c.id == id) found.push_back(c);
    return found;
  }
  std::vector<FLHostCall> inSlot(int slot) {
    std::vector<FLHostCall> found;
    for (const FLHostCall& c : calls())
      if (c.slot == slot) found.push_back(c);
    return found;
  }

 private:
  // What the plug-in sees: 256 bytes as FL Studio lays them out, then the way back to the host.
  struct Object {
    const void* const* table;
    int32_t hostVersion;
    int32_t flags;
    uint8_t rest[240];
    FakeFLHost* owner;
  };
  static_assert(offsetof(Object, hostVersion) == 8 && offsetof(Object, owner) == 256);

  void record(const FLHostCall& call) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(call);
  }

  static intptr_t dispatcher(Object* self, intptr_t sender, intptr_t id, intptr_t index, intptr_t value) {
    FakeFLHost* host = self->owner;
    FLHostCall call{0, sender, id, index, value};
    if (id == kGetMixingTime) {
      call.value = value != 0 ? 1 : 0;
      if (value != 0 && host->answerMixingTime) std::memcpy(reinterpret_cast<void*>(value), host->mixingTime, 16);
    }
    host->record(call);
    return 0;
  }
  static void parameterChanged(Object* self, intptr_t sender, int32_t index, int32_t value) {
    self->owner->record({1, sender, index, intptr_t(uint32_t(value)), 0});
  }
  static void midiOutDelayed(Object* self, intptr_t sender, intptr_t message) {
    self->owner->record({9, sender, message, 0, 0});
  }
  template <int N>
  static intptr_t badSlot(Object* self) {
    self->owner->record({N, 0, 0, 0, 0});
    return 0;
  }

  const void* const table[kSlots] = {
      reinterpret_cast<const void*>(&dispatcher),  reinterpret_cast<const void*>(&parameterChanged),
      reinterpret_cast<const void*>(&badSlot<2>),  reinterpret_cast<const void*>(&badSlot<3>),
      reinterpret_cast<const void*>(&badSlot<4>),  reinterpret_cast<const void*>(&badSlot<5>),
      reinterpret_cast<const void*>(&badSlot<6>),  reinterpret_cast<const void*>(&badSlot<7>),
      reinterpret_cast<const void*>(&badSlot<8>),  reinterpret_cast<const void*>(&midiOutDelayed),
      reinterpret_cast<const void*>(&badSlot<10>), reinterpret_cast<const void*>(&badSlot<11>),
  };
  Object object;
  std::mutex mutex;
  std::vector<FLHostCall> recorded;
};

class MemoryStream {
 public:
  static constexpr int kSlots = 14;
  static constexpr int32_t kFail = int32_t(0x80004005u);

  explicit MemoryStream(std::vector<uint8_t> content = {}) : bytes(std::move(content)) {
    object.table = table;
    object.owner = this;
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  template <class Stream>
  Stream* as() {
    return reinterpret_cast<Stream*>(&object);
  }

  std::vector<uint8_t> bytes;
  size_t cursor = 0;
  bool failReads = false;   // every Read fails and delivers nothing
  bool shortReads = false;  // every Read delivers one byte less than asked (and says so)
  int reads = 0;
  int writes = 0;
  std::vector<int> badSlots;

 private:
  struct Object {
    const void* const* table;
    MemoryStream* owner;
  };

  static int32_t queryInterface(Object*, const void*, void** out) {
    if (out != nullptr) *out = nullptr;
    return int32_t(0x80004002u);
  }
  static uint32_t addRef(Object*) { return 1; }
  static uint32_t release(Object*) { return 1; }
  static int32_t read(Object* self, void* buffer, uint32_t count, uint32_t* done) {
    MemoryStream* s = self->owner;
    ++s->reads;
    if (done != nullptr) *done = 0;
    if (s->failReads) return kFail;
    size_t n = std::min<size_t>(count, s->bytes.size() - std::min(s->cursor, s->bytes.size()));
    if (s->shortReads && n > 0 && n == count) --n;
    if (n > 0) std::memcpy(buffer, s->bytes.data() + s->cursor, n);
    s->cursor += n;
    if (done != nullptr) *done = uint32_t(n);
    return n == count ? 0 : 1;
  }
  static int32_t write(Object* self, const void* buffer, uint32_t count, uint32_t* done) {
    MemoryStream* s = self->owner;
    ++s->writes;
    const uint8_t* from = static_cast<const uint8_t*>(buffer);
    s->bytes.insert(s->bytes.end(), from, from + count);
    if (done != nullptr) *done = count;
    return 0;
  }
  template <int N>
  static int32_t badSlot(Object* self) {
    self->owner->badSlots.push_back(N);
    return kFail;
  }

  const void* const table[kSlots] = {
      reinterpret_cast<const void*>(&queryInterface), reinterpret_cast<const void*>(&addRef),
      reinterpret_cast<const void*>(&release),        reinterpret_cast<const void*>(&read),
      reinterpret_cast<const void*>(&write),          reinterpret_cast<const void*>(&badSlot<5>),
      reinterpret_cast<const void*>(&badSlot<6>),     reinterpret_cast<const void*>(&badSlot<7>),
      reinterpret_cast<const void*>(&badSlot<8>),     reinterpret_cast<const void*>(&badSlot<9>),
      reinterpret_cast<const void*>(&badSlot<10>),    reinterpret_cast<const void*>(&badSlot<11>),
      reinterpret_cast<const void*>(&badSlot<12>),    reinterpret_cast<const void*>(&badSlot<13>),
  };
  Object object;
};

}  // namespace zbtest
