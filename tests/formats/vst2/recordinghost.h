// The host side of a VST2 instance, for the native tests and for vst2host (which runs the same
// scenario natively and under Wine): an audioMasterCallback that records every call the plug-in
// makes and answers from a script the test sets.
//
// The callback shape carries no host pointer, and the plug-in calls it while VSTPluginMain is
// still running, so the calls go to the one RecordingHost alive (one per test). Recording takes
// a lock: the plug-in calls the host from its audio thread and from the dispatcher's threads.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "zorbel/core/fpcontrol.h"
#include "zorbel/vst2/abi.h"

namespace zbtest {

struct HostCall {
  int32_t opcode = 0;
  int32_t index = 0;
  intptr_t value = 0;
  float opt = 0.0f;
  std::string text;  // the text a call hands over (can-do), or the MIDI bytes it sends
  uint32_t mxcsr = 0;  // the floating-point state the host was called with

  // One line that does not depend on addresses, for comparing two runs.
  std::string describe() const {
    char line[160];
    std::snprintf(line, sizeof(line), "%d %d %lld %.6g %s", int(opcode), int(index), static_cast<long long>(value),
                  double(opt), text.c_str());
    return line;
  }
};

class RecordingHost {
 public:
  RecordingHost() { active() = this; }
  ~RecordingHost() { active() = nullptr; }
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;

  static intptr_t callback(zorbel::vst2::AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr,
                           float opt) {
    RecordingHost* host = active();
    return host == nullptr ? 0 : host->answer(effect, opcode, index, value, ptr, opt);
  }

  // The script.
  bool givesTime = false;               // audioMasterGetTime: &timeInfo, else 0
  zorbel::vst2::VstTimeInfo timeInfo{};
  intptr_t sizeWindowCanDo = 1;         // audioMasterCanDo "sizeWindow"
  intptr_t sizeWindowAnswer = 1;        // audioMasterSizeWindow
  std::string productString = "Recording Host";
  intptr_t productAnswer = 1;           // audioMasterGetProductString
  bool recordGetTime = true;            // false: audioMasterGetTime is answered, not recorded

  // A line of the host's own among the recorded calls (opcode -1), e.g. where it closed an instance.
  void mark(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back({-1, 0, 0, 0.0f, what, 0});
  }

  std::vector<HostCall> calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return recorded;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex);
    recorded.clear();
  }
  // How many calls of one opcode were recorded.
  size_t count(int32_t opcode) {
    std::lock_guard<std::mutex> lock(mutex);
    size_t n = 0;
    for (const HostCall& c : recorded) n += c.opcode == opcode ? 1 : 0;
    return n;
  }

 private:
  static RecordingHost*& active() {
    static RecordingHost* host = nullptr;
    return host;
  }

  intptr_t answer(zorbel::vst2::AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    using namespace zorbel::vst2;
    HostCall call{opcode, index, value, opt, {}, zorbel::getMXCSR()};
    intptr_t result = 0;
    switch (opcode) {
      case audioMasterVersion:
        result = kVstVersion;
        break;
      case audioMasterGetTime:
        result = givesTime ? reinterpret_cast<intptr_t>(&timeInfo) : 0;
        if (!recordGetTime) return result;
        break;
      case audioMasterCanDo:
        call.text = ptr != nullptr ? static_cast<const char*>(ptr) : "(null)";
        result = call.text == "sizeWindow" ? sizeWindowCanDo : 0;
        break;
      case audioMasterSizeWindow:
        result = sizeWindowAnswer;
        break;
      case audioMasterGetProductString:
        // Written whole, however long: hosts are known to write past the documented 64 bytes.
        if (ptr != nullptr) std::memcpy(ptr, productString.c_str(), productString.size() + 1);
        result = productAnswer;
        break;
      case audioMasterProcessEvents: {
        const auto* events = static_cast<const VstEvents*>(ptr);
        for (int32_t i = 0; events != nullptr && i < events->numEvents; ++i) {
          const auto* e = reinterpret_cast<const VstMidiEvent*>(events->events[i]);
          char bytes[64];
          std::snprintf(bytes, sizeof(bytes), "%s%d:%02X %02X %02X", i > 0 ? " " : "", int(e->deltaFrames),
                        unsigned(uint8_t(e->midiData[0])), unsigned(uint8_t(e->midiData[1])),
                        unsigned(uint8_t(e->midiData[2])));
          call.text += bytes;
        }
        result = 1;
        break;
      }
      default:
        break;
    }
    std::lock_guard<std::mutex> lock(mutex);
    recorded.push_back(call);
    return result;
  }

  std::mutex mutex;
  std::vector<HostCall> recorded;
};

}  // namespace zbtest
