// flphost: a minimal FL Studio host of our own. On Windows it loads the built DLL the way the
// host does (LoadLibrary, GetProcAddress of CreatePlugInstance) and drives each instance only
// through its method table, by slot number, and its fields, by offset; its host object and
// stream are plain data built by hand (tests/formats/flp/fakehost.h). The native build is linked
// with the Linux build of the client and calls its CreatePlugInstance directly. Both run the
// same scenario, so the Windows library can be compared with the native client call for call.
//
//   flphost check [DLL]
//       Creates an instance with a null host (none may come back), then instances with the
//       fake host and the tag 0x12345678, and checks the object's fields and the information
//       record as raw bytes. Renders the built-in test signal through Eff_Render in place on one
//       instance and between two buffers on another (blocks of varying length, some longer than
//       the announced 256 frames, guard samples after each), which must agree bit for bit, be
//       finite and not silent; a bypassed block must come back unchanged. Then the dispatcher,
//       GetName, a state round trip with refused streams, ProcessParam at two host versions,
//       ProcessEvent, MIDIIn and the voice calls, and DestroyObject last. Every call into the
//       plug-in is made with an odd caller floating-point state that must come back bit for bit.
//       Exit 0 when all holds.
//   flphost signal IN.f32
//       Writes the built-in stereo test signal (interleaved 32-bit floats, 48 kHz).
//   flphost process [DLL] IN.f32 OUT.f32 CALLS.txt
//       The checks of `check`, processing IN.f32 instead; writes the in-place output, and every
//       call the plug-in made into the host (with the names it gave) one line each.
//   flphost compare A.f32 B.f32 TOLERANCE
//       Exit 0 when both files hold the same number of samples and no two differ by more than
//       TOLERANCE.
//   flphost editor DLL SHOT.png KNOB_X KNOB_Y PARAMETER
//       Windows only, under Wine with an X server: the editor in the windows a host gives it
//       (editorhost.h). ID 5 gives the editor's smallest and largest sizes; ID 0 with the child
//       window as Value shows the editor in it and sets the handle at offset 24 to the editor's
//       window; a screenshot of the editor alone kept as SHOT.png; an xdotool drag on the knob at
//       editor point (KNOB_X, KNOB_Y), which must reach the host as parameter changes (slot 1) of
//       parameter PARAMETER and nothing else; ID 0 with Value 0 closes it and sets the handle
//       back to 0. The editor is shown and closed three times; no window of the editor's class
//       prefix "zorbel_" is left.
// The DLL argument is required on Windows and absent in the native build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/flp/fakehost.h"
#include "windows/hostsupport.h"

#ifdef _WIN32
#include "windows/editorhost.h"
#else
#include "zorbel/flp/entry.h"
#endif

using namespace zbhost;
using zbtest::FakeFLHost;
using zbtest::MemoryStream;

namespace {

using EntryProc = void* (*)(void* host, intptr_t tag);

constexpr intptr_t kTag = 0x12345678;
constexpr intptr_t kAnnouncedBlock = 256;
// Hosts vary their blocks; some here are longer than the block size announced.
constexpr int kBlockSizes[] = {256, 200, 64, 256, 1, 100, 512, 37, 1500};
constexpr int kGuardSamples = 16;
constexpr float kGuardValue = 12345.0f;

// The instance's method table, by slot number: what the host calls, whatever the plug-in's
// declaration of its class says.
template <class R, class... Args>
R callSlot(void* plug, int slot, const char* what, Args... args) {
  void* const* table = *static_cast<void* const* const*>(plug);
  auto function = reinterpret_cast<R (*)(void*, Args...)>(table[slot]);
  if constexpr (std::is_void_v<R>) {
    guardedCall(what, [&] {
      function(plug, args...);
      return 0;
    });
  } else {
    return guardedCall(what, [&] { return function(plug, args...); });
  }
}

void destroyObject(void* p) { callSlot<void>(p, 0, "DestroyObject"); }
intptr_t dispatcher(void* p, intptr_t id, intptr_t index = 0, intptr_t value = 0) {
  return callSlot<intptr_t>(p, 1, "Dispatcher", id, index, value);
}
void saveRestoreState(void* p, MemoryStream& stream, int32_t save) {
  callSlot<void>(p, 3, "SaveRestoreState", stream.as<void>(), save);
}
void getName(void* p, int32_t section, int32_t index, char* name) {
  callSlot<void>(p, 4, "GetName", section, index, int32_t(0), name);
}
int32_t processEvent(void* p, int32_t id, int32_t value) {
  return callSlot<int32_t>(p, 5, "ProcessEvent", id, value, int32_t(0));
}
int32_t processParam(void* p, int32_t index, int32_t value, int32_t flags) {
  return callSlot<int32_t>(p, 6, "ProcessParam", index, value, flags);
}
void effRender(void* p, float* source, float* destination, int32_t frames) {
  callSlot<void>(p, 7, "Eff_Render", source, destination, frames);
}

template <class T>
T readAt(const void* object, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(object) + offset, sizeof(T));
  return value;
}

int32_t floatBits(float f) {
  int32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// The object's fields and its information record, as the interface places them.
void checkRawObject(void* p) {
  CHECK(readAt<intptr_t>(p, 8) == kTag);
  const uint8_t* info = readAt<const uint8_t*>(p, 16);
  CHECK(info != nullptr);
  CHECK(readAt<intptr_t>(p, 24) == 0);
  CHECK(readAt<int32_t>(p, 32) == 0);
  for (size_t offset = 36; offset < 164; offset += 4) CHECK(readAt<int32_t>(p, offset) == 0);
  if (info == nullptr) return;
  CHECK(readAt<int32_t>(info, 0) == 1);
  const char* longName = readAt<const char*>(info, 4);
  const char* shortName = readAt<const char*>(info, 12);
  CHECK(longName != nullptr && std::strcmp(longName, "Vokrin 3") == 0);
  CHECK(shortName != nullptr && std::strcmp(shortName, "Vokrin 3") == 0);
  CHECK(readAt<int32_t>(info, 20) == 0x200010);
  CHECK(readAt<int32_t>(info, 24) == 65);
  for (size_t offset = 28; offset < 160; offset += 4) CHECK(readAt<int32_t>(info, offset) == 0);
}

void* create(EntryProc entry, FakeFLHost& host) {
  void* p = guardedCall("CreatePlugInstance", [&] { return entry(host.as<void>(), kTag); });
  if (p == nullptr) {
    fail("%s", "CreatePlugInstance gave no instance");
    return nullptr;
  }
  checkRawObject(p);
  CHECK(dispatcher(p, 4, 0, intptr_t(kSampleRate)) == 0);
  CHECK(dispatcher(p, 3, 0, kAnnouncedBlock) == 0);
  CHECK(dispatcher(p, 1) == 0);
  CHECK(dispatcher(p, 11, 0, 1) == 0);
  CHECK(dispatcher(p, 12, 0, 1) == 0);
  CHECK(dispatcher(p, 20, 0, intptr_t(uint32_t(floatBits(40.0f)))) == 0);
  host.mixingTime[0] = 96.0;
  CHECK(dispatcher(p, 13) == 0);
  processEvent(p, 0, floatBits(120.0f));
  return p;
}

// The signal through Eff_Render, block by block: in place, or from a source buffer into a
// destination buffer (the source must come back unchanged). Guard samples follow each block.
std::vector<float> render(void* p, const std::vector<float>& input, bool inPlace) {
  const int frames = int(input.size() / kChannels);
  const int longest = *std::max_element(std::begin(kBlockSizes), std::end(kBlockSizes));
  std::vector<float> output(input.size());
  std::vector<float> source(size_t(longest + kGuardSamples) * kChannels);
  std::vector<float> destination(source.size());
  int done = 0;
  for (int b = 0; done < frames; ++b) {
    const int n = std::min(kBlockSizes[b % std::size(kBlockSizes)], frames - done);
    const size_t samples = size_t(n) * kChannels;
    std::fill(source.begin(), source.end(), kGuardValue);
    std::fill(destination.begin(), destination.end(), kGuardValue);
    std::copy_n(input.begin() + long(size_t(done) * kChannels), samples, source.begin());
    float* target = inPlace ? source.data() : destination.data();
    effRender(p, source.data(), target, n);
    bool guardIntact = true;
    for (size_t i = samples; i < source.size(); ++i)
      guardIntact = guardIntact && source[i] == kGuardValue && destination[i] == kGuardValue;
    if (!guardIntact) fail("Eff_Render wrote past a block of %s frames", std::to_string(n).c_str());
    if (!inPlace && !std::equal(source.begin(), source.begin() + long(samples), input.begin() + long(done) * 2))
      fail("%s", "Eff_Render changed its source");
    std::copy_n(target, samples, output.begin() + long(size_t(done) * kChannels));
    done += n;
  }
  return output;
}

void checkBypass(void* p, const std::vector<float>& input) {
  CHECK(dispatcher(p, 11, 0, 0) == 0);
  std::vector<float> block(input.begin(), input.begin() + 333 * kChannels);
  std::vector<float> out(block.size(), -1.0f);
  effRender(p, block.data(), out.data(), 333);
  CHECK(std::memcmp(out.data(), input.data(), out.size() * sizeof(float)) == 0);
  CHECK(dispatcher(p, 11, 0, 1) == 0);
}

void checkDispatcher(void* p) {
  struct Case {
    intptr_t id, index, answer;
  } cases[] = {{26, 0, 0},  {26, 20, 0},  {26, 9, 1}, {26, 12, 1}, {26, 13, 1},  {26, -1, 0},
               {26, 65, 0}, {49, 0, 520}, {50, 0, 1}, {2, 0, 0},   {1000, 0, 0}, {-1, 0, 0}};
  for (const Case& c : cases) {
    if (dispatcher(p, c.id, c.index) != c.answer)
      fail("dispatcher ID %s answers wrongly", (std::to_string(c.id) + " index " + std::to_string(c.index)).c_str());
  }
  // The editor's sizes: a build without an editor leaves the host's records untouched and opens
  // nothing; a window handle that is no window opens nothing either way.
  int32_t rect[6] = {-9, -9, -9, -9, -9, -9};
  int32_t snap[4] = {-9, -9, -9, -9};
  CHECK(dispatcher(p, 5, reinterpret_cast<intptr_t>(rect), reinterpret_cast<intptr_t>(snap)) == 0);
  const bool hasEditor = rect[0] != -9;
  if (hasEditor) {
    CHECK(rect[0] > 0 && rect[1] > 0 && rect[0] <= rect[2] && rect[1] <= rect[3] && snap[0] == 1 && snap[1] == 1);
  } else {
    for (int32_t v : rect) CHECK(v == -9);
    for (int32_t v : snap) CHECK(v == -9);
  }
  CHECK(dispatcher(p, 0, 0, 0) == 0);
  CHECK(readAt<intptr_t>(p, 24) == 0);
  CHECK(dispatcher(p, 0, 0, 0x10010) == 0);
  CHECK(readAt<intptr_t>(p, 24) == 0);
  CHECK(dispatcher(p, 0, 0, 0) == 0);
}

// Every name the plug-in gives, into 256 bytes followed by guard bytes; recorded as host lines.
void checkNames(void* p, FakeFLHost& host) {
  struct Query {
    int32_t section, first, last;
    bool answered;
  } queries[] = {{0, 0, 64, true},   {1, 0, 64, true},   {6, 0, 11, true},  {0, 65, 65, false},
                 {6, 12, 12, false}, {2, 60, 60, false}, {99, 0, 0, false}, {0, -1, -1, false}};
  for (const Query& q : queries) {
    for (int32_t i = q.first; i <= q.last; ++i) {
      char buffer[256 + 32];
      std::memset(buffer, 0x5A, sizeof(buffer));
      getName(p, q.section, i, buffer);
      bool guardIntact = true;
      for (size_t k = 256; k < sizeof(buffer); ++k) guardIntact = guardIntact && buffer[k] == 0x5A;
      const size_t length = strnlen(buffer, 256);
      const std::string where = std::to_string(q.section) + " " + std::to_string(i);
      if (!guardIntact || (q.answered && length == 256)) fail("GetName %s overruns its field", where.c_str());
      if (!q.answered) {
        if (buffer[0] != 0x5A) fail("GetName %s wrote a name", where.c_str());
        continue;
      }
      if (length == 0) fail("GetName %s gave no name", where.c_str());
      host.mark("name " + where + " " + std::string(buffer, length));
    }
  }
}

std::vector<uint8_t> saveState(void* p) {
  MemoryStream stream;
  saveRestoreState(p, stream, 1);
  CHECK(stream.badSlots.empty());
  return stream.bytes;
}

// A edited and saved, the stream loaded into B and saved again; then streams B must refuse.
void checkState(void* a, void* b) {
  CHECK(processParam(a, 20, floatBits(446.0f), 1) == floatBits(446.0f));
  CHECK(processParam(a, 9, 1, 1) == 1);
  const std::vector<uint8_t> saved = saveState(a);
  CHECK(saved.size() == 292);
  if (saved.size() != 292) return;
  CHECK(std::memcmp(saved.data(), "ZFL0", 4) == 0);
  CHECK(readAt<uint32_t>(saved.data(), 4) == 284);
  MemoryStream stream(saved);
  saveRestoreState(b, stream, 0);
  CHECK(processParam(b, 20, 0, 2) == floatBits(446.0f));
  CHECK(processParam(b, 9, 0, 2) == 1);
  const std::vector<uint8_t> again = saveState(b);
  std::printf("state: %zu bytes, round trip %s\n", saved.size(), again == saved ? "equal" : "DIFFERS");
  CHECK(again == saved);

  std::vector<uint8_t> badMagic = saved;
  badMagic[0] = 'X';
  std::vector<uint8_t> huge = saved;
  huge[7] = 0x80;  // 2^31
  huge[4] = huge[5] = huge[6] = 0;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool failReads;
    bool shortReads;
  } cases[] = {
      {"bad magic", badMagic, false, false},
      {"short stream", std::vector<uint8_t>(saved.begin(), saved.end() - 10), false, false},
      {"failing read", saved, true, false},
      {"short reads", saved, false, true},
      {"length 2^31", huge, false, false},
  };
  // Each refused stream follows a change that must survive it.
  for (const Case& c : cases) {
    CHECK(processParam(b, 20, floatBits(430.0f), 1) == floatBits(430.0f));
    const std::vector<uint8_t> before = saveState(b);
    MemoryStream refused(c.bytes);
    refused.failReads = c.failReads;
    refused.shortReads = c.shortReads;
    saveRestoreState(b, refused, 0);
    if (saveState(b) != before) fail("a stream with a %s changed the state", c.what);
  }
}

void checkParameters(void* p, FakeFLHost& host) {
  const int32_t fromMIDI = 1 | 0x20;
  host.setHostVersion(0x13000000);
  CHECK(processParam(p, 9, 32768, fromMIDI) == 1);   // "Placebo"
  CHECK(processParam(p, 13, 32768, fromMIDI) == 0);  // "Mod Octave", -1 .. 1
  CHECK(processParam(p, 13, 65536, fromMIDI) == 1);
  CHECK(processParam(p, 13, 1 << 29, fromMIDI) == 1);  // the new range from an old host: clamped
  host.setHostVersion(0x14000000);
  CHECK(processParam(p, 13, 1 << 29, fromMIDI) == 0);
  CHECK(processParam(p, 13, 1 << 30, fromMIDI) == 1);
  CHECK(processParam(p, 13, -5, fromMIDI) == -1);
  CHECK(processParam(p, 13, 0, 2) == -1);
  CHECK(processParam(p, 9, 1 << 28, fromMIDI) == 0);
  CHECK(processParam(p, 9, 0, 2) == 0);
  CHECK(processParam(p, 12, 0, 2) == 1);  // "PTM", enumerated
  CHECK(processParam(p, 65, 777, 1) == 777);
  CHECK(processParam(p, -1, 777, 2) == 777);
  CHECK(processEvent(p, 0, floatBits(128.0f)) == 0);
  CHECK(processEvent(p, 1, 16) == 0);
}

void checkMidiAndVoices(void* p, const std::vector<float>& input) {
  int32_t note = 0x007F3C90;
  callSlot<void>(p, 16, "MIDIIn", &note);
  CHECK(note == 0x007F3C90);
  std::vector<float> block(input.begin(), input.begin() + 128 * kChannels);
  effRender(p, block.data(), block.data(), 128);

  // An effect has no voices: every voice call is answered and changes nothing.
  float voice[10] = {0.0f, 1.0f, 6000.0f, 0.0f, 0.0f, 0.0f, 1.0f, 6000.0f, 0.0f, 0.0f};
  CHECK(callSlot<intptr_t>(p, 9, "TriggerVoice", static_cast<void*>(voice), intptr_t(7)) == 0);
  for (intptr_t handle : {intptr_t(0), intptr_t(1), intptr_t(100), intptr_t(101), intptr_t(-1)}) {
    callSlot<void>(p, 10, "Voice_Release", handle);
    callSlot<void>(p, 11, "Voice_Kill", handle);
  }
  CHECK(callSlot<int32_t>(p, 12, "Voice_ProcessEvent", intptr_t(0), intptr_t(1), intptr_t(2), intptr_t(3)) == 0);
  int32_t frames = 16;
  CHECK(callSlot<int32_t>(p, 13, "Voice_Render", intptr_t(1), block.data(), &frames) == 0);
  callSlot<void>(p, 2, "Idle_Public");
  callSlot<void>(p, 14, "NewTick");
  callSlot<void>(p, 15, "MIDITick");
  callSlot<void>(p, 17, "MsgIn", intptr_t(0));
  CHECK(callSlot<int32_t>(p, 18, "OutputVoice_ProcessEvent", intptr_t(1), intptr_t(2), intptr_t(3), intptr_t(4)) == 0);
  callSlot<void>(p, 19, "OutputVoice_Kill", intptr_t(1));
}

int run(EntryProc entry, const std::vector<float>& input, const char* outPath, const char* callsPath) {
  FakeFLHost host;
  host.setHostVersion(0x14000000);
  if (guardedCall("CreatePlugInstance", [&] { return entry(nullptr, kTag); }) != nullptr)
    fail("%s", "CreatePlugInstance made an instance without a host");

  void* inPlace = create(entry, host);
  void* twoBuffers = create(entry, host);
  if (inPlace == nullptr || twoBuffers == nullptr) return report();
  const std::vector<float> outputInPlace = render(inPlace, input, true);
  const std::vector<float> outputTwoBuffers = render(twoBuffers, input, false);
  checkOutput(outputInPlace);
  const bool same = std::memcmp(outputInPlace.data(), outputTwoBuffers.data(), input.size() * sizeof(float)) == 0;
  std::printf("in place and between two buffers: %s\n", same ? "the same" : "DIFFERENT");
  CHECK(same);
  if (outPath != nullptr && !writeFloats(outPath, outputInPlace)) fail("cannot write %s", outPath);
  checkBypass(twoBuffers, input);
  host.mark("rendered");

  checkDispatcher(twoBuffers);
  checkNames(twoBuffers, host);
  void* third = create(entry, host);
  if (third != nullptr) {
    checkState(twoBuffers, third);
    checkParameters(third, host);
    checkMidiAndVoices(third, input);
    destroyObject(third);
    host.mark("DestroyObject");
  }
  destroyObject(twoBuffers);
  host.mark("DestroyObject");
  destroyObject(inPlace);
  host.mark("DestroyObject");

  // DestroyObject is the last word: nothing calls the host afterwards (a thread left behind would).
  std::vector<zbtest::FLHostCall> calls = host.calls();
  CHECK(!calls.empty() && calls.back().mark == "DestroyObject");
  for (const zbtest::FLHostCall& call : calls) {
    if (call.slot != 0 && call.slot != 1 && call.slot != 9 && call.slot != -1) fail("%s", call.describe().c_str());
  }
  if (callsPath != nullptr) {
    FILE* f = std::fopen(callsPath, "w");
    if (f == nullptr) {
      fail("cannot write %s", callsPath);
    } else {
      for (const zbtest::FLHostCall& call : calls) std::fprintf(f, "%s\n", call.describe().c_str());
      std::fclose(f);
    }
  }
  std::printf("%zu host calls recorded\n", calls.size());
  return report();
}

#ifdef _WIN32
int runEditor(const char* dllPath, const char* shotPath, int knobX, int knobY, int parameter) {
  Module module;
  auto entry = reinterpret_cast<EntryProc>(module.loadEntry(dllPath, "CreatePlugInstance"));
  if (entry == nullptr) return report();
  FakeFLHost host;
  host.setHostVersion(0x14000000);
  void* p = create(entry, host);
  if (p == nullptr) return report();
  int32_t rect[6] = {-9, -9, -9, -9, -9, -9};
  int32_t snap[4] = {-9, -9, -9, -9};
  CHECK(dispatcher(p, 5, reinterpret_cast<intptr_t>(rect), reinterpret_cast<intptr_t>(snap)) == 0);
  std::printf("ID 5: smallest %d x %d, largest %d x %d, snap %d x %d\n", rect[0], rect[1], rect[2], rect[3], snap[0],
              snap[1]);
  zbhost::EditorHost windows;
  if (rect[0] <= 0 || rect[1] <= 0 || rect[0] > rect[2] || rect[1] > rect[3]) {
    fail("%s", "ID 5 gave no editor sizes");
  } else if (!windows.open(1000, 700, 0, 0, 1000, 700)) {
    fail("%s", "the host's windows cannot be made (is there an X server?)");
  } else {
    for (int round = 0; round < 3; ++round) {
      CHECK(dispatcher(p, 0, 0, reinterpret_cast<intptr_t>(windows.editorParent())) == 0);
      const auto handle = reinterpret_cast<HWND>(readAt<intptr_t>(p, 24));
      const std::vector<HWND> open = zbhost::windowsOfClassPrefix(L"zorbel_");
      CHECK(handle != nullptr && open.size() == 1 && open[0] == handle && GetParent(handle) == windows.editorParent());
      const SIZE size = zbhost::EditorHost::clientSize(handle);
      CHECK(size.cx >= rect[0] && size.cx <= rect[2] && size.cy >= rect[1] && size.cy <= rect[3]);
      if (round == 0) {
        std::printf("ID 0: editor window at offset 24, %ld x %ld\n", size.cx, size.cy);
        CHECK(windows.screenshotOfEditor(size.cx, size.cy, shotPath));
        std::printf("screenshot of the editor: %s\n", shotPath);
        const size_t before = host.calls().size();
        CHECK(windows.dragInEditor(knobX, knobY, 60));
        int changes = 0, others = 0;
        std::vector<uint32_t> values;
        const std::vector<zbtest::FLHostCall> calls = host.calls();
        for (size_t i = before; i < calls.size(); ++i) {
          const zbtest::FLHostCall& call = calls[i];
          if (call.slot == 1 && call.id == parameter) {
            ++changes;
            values.push_back(uint32_t(call.index));
          } else if (call.slot != 0) {
            ++others;
          }
        }
        float last = 0.0f;
        if (!values.empty()) std::memcpy(&last, &values.back(), 4);
        std::printf("drag on the knob: %d parameter changes of parameter %d (last %.4f), %d other calls\n", changes,
                    parameter, double(last), others);
        CHECK(changes >= 1 && others == 0);
      } else {
        zbhost::pumpMessages(200);
      }
      CHECK(dispatcher(p, 0, 0, 0) == 0);
      CHECK(readAt<intptr_t>(p, 24) == 0);
      CHECK(zbhost::windowsOfClassPrefix(L"zorbel_").empty());
    }
    std::printf("editor shown and closed: 3 times, handle %lld, editor windows left: %zu\n",
                static_cast<long long>(readAt<intptr_t>(p, 24)), zbhost::windowsOfClassPrefix(L"zorbel_").size());
  }
  windows.close();
  destroyObject(p);
  for (const zbtest::FLHostCall& call : host.calls()) {
    if (call.slot != 0 && call.slot != 1 && call.slot != 9 && call.slot != -1) fail("%s", call.describe().c_str());
  }
  module.unload();
  return report();
}
#else
void* nativeEntry(void* host, intptr_t tag) {
  return CreatePlugInstance(static_cast<zorbel::flp::TFruityPlugHost*>(host), tag);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc == 7 && std::strcmp(argv[1], "editor") == 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return runEditor(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  return hostMain<EntryProc>(argc, argv, "flphost", "CreatePlugInstance", nullptr, run);
#else
  return hostMain<EntryProc>(argc, argv, "flphost", "CreatePlugInstance", &nativeEntry, run);
#endif
}
