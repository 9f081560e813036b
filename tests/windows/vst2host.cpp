// vst2host: a minimal VST2 host of our own. On Windows it loads the built DLL the way a host does
// (LoadLibrary, GetProcAddress of VSTPluginMain) and drives it only through the AEffect record;
// the native build is linked with the Linux build of the client and calls its VSTPluginMain
// directly. Both run the same scenario through the project's own VST2 declarations, so the
// Windows library can be compared with the native client call for call.
//
//   vst2host check [DLL]
//       Creates instances and checks the raw bytes of the AEffect against the interface's
//       offsets (independently of the shared header), sets each up (48 kHz, 256 frames, stereo),
//       sends a MIDI event with a negative offset, runs the built-in test signal through each of
//       the three audio callbacks (blocks of varying length, one longer than announced): the
//       three outputs must agree bit for bit, be finite and not silent. Then a state round trip
//       into a second instance, the text opcodes with guard bytes after every buffer, and
//       effClose last. Every call into the plug-in is made with an odd caller floating-point
//       state that must come back bit for bit. Exit 0 when all holds.
//   vst2host signal IN.f32
//       Writes the built-in stereo test signal (interleaved 32-bit floats, 48 kHz).
//   vst2host process [DLL] IN.f32 OUT.f32 CALLS.txt
//       The checks of `check`, processing IN.f32 instead; writes the output of the replacing
//       callback and every call the plug-in made into the host, one line each.
//   vst2host compare A.f32 B.f32 TOLERANCE
//       Exit 0 when both files hold the same number of samples and no two differ by more than
//       TOLERANCE.
//   vst2host editor DLL SHOT.png KNOB_X KNOB_Y PARAMETER
//       Windows only, under Wine with an X server: the editor in the windows a host gives it
//       (editorhost.h). effEditGetRect, effEditOpen on the child window sized to that rectangle,
//       a screenshot of the editor alone kept as SHOT.png, an xdotool drag on the knob at editor
//       point (KNOB_X, KNOB_Y), which must reach the host as audioMasterBeginEdit,
//       audioMasterAutomate and audioMasterEndEdit of parameter PARAMETER; effEditClose, then
//       the editor opened and closed three more times; no window of the editor's class prefix
//       "zorbel_" is left.
// The DLL argument is required on Windows and absent in the native build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formats/vst2/recordinghost.h"
#include "windows/hostsupport.h"
#include "zorbel/vst2/abi.h"

#ifdef _WIN32
#include "windows/editorhost.h"
#else
#include "zorbel/vst2/entry.h"
#endif

using namespace zbhost;
using namespace zorbel::vst2;

namespace {

using EntryProc = AEffect* (*)(audioMasterCallback);

constexpr int32_t kAnnouncedBlock = 256;
// Hosts vary their blocks; one here is longer than the block size they announced.
constexpr int kBlockSizes[] = {256, 200, 64, 256, 1, 100, 512, 37};

intptr_t dispatch(AEffect* e, int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                  float opt = 0.0f) {
  return guardedCall("dispatcher", [&] { return e->dispatcher(e, opcode, index, value, ptr, opt); });
}

template <class T>
T readAt(const AEffect* e, size_t offset) {
  T value;
  std::memcpy(&value, reinterpret_cast<const uint8_t*>(e) + offset, sizeof(T));
  return value;
}

// The record as bytes, against the interface's offsets: an error in the shared header itself
// would pass every static_assert on both sides, but not this.
void checkRawRecord(const AEffect* e) {
  CHECK(readAt<int32_t>(e, 0) == 0x56737450);
  CHECK(readAt<int32_t>(e, 40) == 12);  // programs
  CHECK(readAt<int32_t>(e, 44) == 65);  // parameters
  CHECK(readAt<int32_t>(e, 48) == 2);   // inputs
  CHECK(readAt<int32_t>(e, 52) == 2);   // outputs
  CHECK(readAt<int32_t>(e, 56) == 0x1031);
  CHECK(readAt<int32_t>(e, 80) == 1074);  // latency at 44100 Hz
  CHECK(readAt<float>(e, 92) == 1.0f);
  CHECK(readAt<void*>(e, 96) != nullptr);
  CHECK(readAt<int32_t>(e, 112) == 0x4B7A3038);
  CHECK(readAt<int32_t>(e, 116) == 3000);
  for (size_t offset : {8, 16, 24, 32, 120, 128}) {
    if (readAt<void*>(e, offset) == nullptr) fail("no callback at offset %s", std::to_string(offset).c_str());
  }
}

AEffect* create(EntryProc entry) {
  AEffect* e = guardedCall("VSTPluginMain", [&] { return entry(&zbtest::RecordingHost::callback); });
  if (e == nullptr) {
    fail("%s", "VSTPluginMain gave no AEffect");
    return nullptr;
  }
  checkRawRecord(e);
  CHECK(dispatch(e, effOpen) == 0);
  CHECK(dispatch(e, effSetSampleRate, 0, 0, nullptr, float(kSampleRate)) == 0);
  CHECK(dispatch(e, effSetBlockSize, 0, kAnnouncedBlock) == 0);
  VstSpeakerArrangement in{0, kChannels};
  VstSpeakerArrangement out{0, kChannels};
  CHECK(dispatch(e, effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out) == 0);
  CHECK(dispatch(e, effMainsChanged, 0, 1) == 0);
  return e;
}

enum class Callback { Replacing, DoubleReplacing, Accumulating };

// Every output sample of the accumulating callback starts here: it must add to it.
constexpr float kAccumulateBase = 0.25f;

std::vector<float> processSignal(AEffect* e, zbtest::RecordingHost& host, const std::vector<float>& input,
                                 Callback callback) {
  // A note-on that arrived before the block started.
  VstMidiEvent note{};
  note.type = kVstMidiType;
  note.byteSize = int32_t(sizeof(VstMidiEvent));
  note.deltaFrames = -5;
  note.midiData[0] = char(0x90);
  note.midiData[1] = 60;
  note.midiData[2] = 100;
  VstEvents events{};
  events.numEvents = 1;
  events.events[0] = reinterpret_cast<VstEvent*>(&note);
  CHECK(dispatch(e, effProcessEvents, 0, 0, &events) == 1);

  const int frames = int(input.size() / kChannels);
  std::vector<float> output(input.size());
  const int longest = *std::max_element(std::begin(kBlockSizes), std::end(kBlockSizes));
  std::vector<float> in[kChannels], out[kChannels];
  std::vector<double> inDouble[kChannels], outDouble[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    in[c].resize(size_t(longest));
    out[c].resize(size_t(longest));
    inDouble[c].resize(size_t(longest));
    outDouble[c].resize(size_t(longest));
  }
  host.givesTime = true;
  host.timeInfo.sampleRate = kSampleRate;
  host.timeInfo.tempo = 120.0;
  host.timeInfo.flags = kVstTransportPlaying | kVstTempoValid;
  int done = 0;
  for (int b = 0; done < frames; ++b) {
    const int n = std::min(kBlockSizes[b % 8], frames - done);
    host.timeInfo.samplePos = double(done);
    float* inPointers[kChannels];
    float* outPointers[kChannels];
    double* inDoublePointers[kChannels];
    double* outDoublePointers[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < n; ++i) {
        in[c][size_t(i)] = input[size_t(done + i) * kChannels + size_t(c)];
        inDouble[c][size_t(i)] = double(in[c][size_t(i)]);
        out[c][size_t(i)] = callback == Callback::Accumulating ? kAccumulateBase : -1.0f;
      }
      inPointers[c] = in[c].data();
      outPointers[c] = out[c].data();
      inDoublePointers[c] = inDouble[c].data();
      outDoublePointers[c] = outDouble[c].data();
    }
    switch (callback) {
      case Callback::Replacing:
        guardedCall("processReplacing", [&] {
          e->processReplacing(e, inPointers, outPointers, n);
          return 0;
        });
        break;
      case Callback::DoubleReplacing:
        guardedCall("processDoubleReplacing", [&] {
          e->processDoubleReplacing(e, inDoublePointers, outDoublePointers, n);
          return 0;
        });
        for (int c = 0; c < kChannels; ++c) {
          for (int i = 0; i < n; ++i) out[c][size_t(i)] = float(outDouble[c][size_t(i)]);
        }
        break;
      case Callback::Accumulating:
        guardedCall("process", [&] {
          e->process(e, inPointers, outPointers, n);
          return 0;
        });
        break;
    }
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < n; ++i) output[size_t(done + i) * kChannels + size_t(c)] = out[c][size_t(i)];
    }
    done += n;
  }
  host.givesTime = false;
  return output;
}

// The three callbacks give the same audio: converted exactly (double) and added to what the
// host's buffer held (accumulating).
void checkCallbacksAgree(const std::vector<float>& replacing, const std::vector<float>& doubles,
                         const std::vector<float>& accumulated) {
  size_t doubleMismatches = 0;
  size_t accumulateMismatches = 0;
  for (size_t i = 0; i < replacing.size(); ++i) {
    doubleMismatches += doubles[i] != replacing[i] ? 1 : 0;
    accumulateMismatches += accumulated[i] != kAccumulateBase + replacing[i] ? 1 : 0;
  }
  std::printf("callbacks: double-precision differs in %zu samples, accumulating in %zu\n", doubleMismatches,
              accumulateMismatches);
  CHECK(doubleMismatches == 0);
  CHECK(accumulateMismatches == 0);
}

// Saves A's state after changing a parameter, loads it into B and reads it back.
void checkStateRoundTrip(AEffect* a, AEffect* b) {
  guardedCall("setParameter", [&] {
    a->setParameter(a, 7, 0.375f);
    return 0;
  });
  CHECK(dispatch(a, effSetProgram, 0, 2) == 0);
  guardedCall("setParameter", [&] {
    a->setParameter(a, 9, 0.625f);
    return 0;
  });
  const float edited = guardedCall("getParameter", [&] { return a->getParameter(a, 9); });
  void* data = nullptr;
  intptr_t length = dispatch(a, effGetChunk, 0, 0, &data);
  CHECK(length == 284 && data != nullptr);
  if (length <= 0 || data == nullptr) return;
  std::vector<uint8_t> saved(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + length);
  CHECK(dispatch(b, effSetChunk, 0, intptr_t(saved.size()), saved.data()) == 1);
  CHECK(dispatch(b, effGetProgram) == 2);
  CHECK(guardedCall("getParameter", [&] { return b->getParameter(b, 9); }) == edited);
  void* again = nullptr;
  intptr_t againLength = dispatch(b, effGetChunk, 0, 0, &again);
  bool equal = againLength == length && std::memcmp(again, saved.data(), saved.size()) == 0;
  std::printf("state: %zu bytes, round trip %s\n", saved.size(), equal ? "equal" : "DIFFERS");
  CHECK(equal);
  // A refused chunk changes nothing.
  CHECK(dispatch(b, effSetChunk, 0, -1, saved.data()) == 0);
  CHECK(dispatch(b, effSetChunk, 0, 10, saved.data()) == 0);
  CHECK(dispatch(b, effGetProgram) == 2);
}

// Each text opcode writes into a host buffer of its documented size followed by guard bytes.
void checkTexts(AEffect* e) {
  struct Case {
    const char* what;
    int32_t opcode;
    int32_t index;
    size_t field;  // bytes the plug-in may write, NUL included
  } cases[] = {
      {"effGetParamName", effGetParamName, 0, 33},
      {"effGetParamLabel", effGetParamLabel, 0, 9},
      {"effGetParamDisplay", effGetParamDisplay, 0, 9},
      {"effGetParamName (no such)", effGetParamName, 65, 33},
      {"effGetProgramName", effGetProgramName, 0, 25},
      {"effGetProgramNameIndexed", effGetProgramNameIndexed, 11, 25},
      {"effGetEffectName", effGetEffectName, 0, 33},
      {"effGetVendorString", effGetVendorString, 0, 65},
      {"effGetProductString", effGetProductString, 0, 64},
  };
  for (int32_t p = 0; p < 65; ++p) {
    for (int32_t opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay}) {
      char buffer[33 + 32];
      std::memset(buffer, 0x5A, sizeof(buffer));
      dispatch(e, opcode, p, 0, buffer);
      size_t field = opcode == effGetParamName ? 33 : 9;
      bool ok = strnlen(buffer, sizeof(buffer)) < field;
      for (size_t i = field; i < sizeof(buffer); ++i) ok = ok && buffer[i] == 0x5A;
      if (!ok) fail("parameter text overruns its field: %s", std::to_string(opcode * 1000 + p).c_str());
    }
  }
  for (const Case& c : cases) {
    char buffer[128];
    std::memset(buffer, 0x5A, sizeof(buffer));
    dispatch(e, c.opcode, c.index, 0, buffer);
    bool ok = strnlen(buffer, sizeof(buffer)) < c.field;
    for (size_t i = c.field; i < sizeof(buffer); ++i) ok = ok && buffer[i] == 0x5A;
    if (!ok) fail("%s overruns its field", c.what);
    std::printf("%s: \"%.*s\"\n", c.what, int(strnlen(buffer, c.field)), buffer);
  }
}

int run(EntryProc entry, const std::vector<float>& input, const char* outPath, const char* callsPath) {
  zbtest::RecordingHost host;
  std::vector<float> outputs[3];
  const Callback callbacks[] = {Callback::Replacing, Callback::DoubleReplacing, Callback::Accumulating};
  AEffect* first = nullptr;
  for (int k = 0; k < 3; ++k) {
    AEffect* e = create(entry);
    if (e == nullptr) return report();
    outputs[k] = processSignal(e, host, input, callbacks[k]);
    if (k == 0) {
      first = e;
    } else {
      dispatch(e, effClose);
      host.mark("effClose");
    }
  }
  checkOutput(outputs[0]);
  checkCallbacksAgree(outputs[0], outputs[1], outputs[2]);
  if (outPath != nullptr && !writeFloats(outPath, outputs[0])) fail("cannot write %s", outPath);

  AEffect* second = create(entry);
  if (second != nullptr) {
    checkStateRoundTrip(first, second);
    checkTexts(second);
    dispatch(second, effClose);
  }
  dispatch(first, effClose);
  host.mark("effClose");
  // effClose is the last word: nothing calls the host afterwards (a thread left behind would).
  std::vector<zbtest::HostCall> calls = host.calls();
  CHECK(!calls.empty() && calls.back().text == "effClose");

  if (callsPath != nullptr) {
    FILE* f = std::fopen(callsPath, "w");
    if (f == nullptr) {
      fail("cannot write %s", callsPath);
    } else {
      for (const zbtest::HostCall& call : calls) std::fprintf(f, "%s\n", call.describe().c_str());
      std::fclose(f);
    }
  }
  std::printf("%zu host calls recorded\n", calls.size());
  return report();
}

#ifdef _WIN32
int runEditor(const char* dllPath, const char* shotPath, int knobX, int knobY, int parameter) {
  Module module;
  auto entry = reinterpret_cast<EntryProc>(module.loadEntry(dllPath, "VSTPluginMain"));
  if (entry == nullptr) return report();
  zbtest::RecordingHost host;
  AEffect* e = create(entry);
  if (e == nullptr) return report();
  zbhost::EditorHost windows;
  ERect* rect = nullptr;
  CHECK(dispatch(e, effEditGetRect, 0, 0, &rect) == 1 && rect != nullptr);
  const int width = rect != nullptr ? rect->right - rect->left : 0;
  const int height = rect != nullptr ? rect->bottom - rect->top : 0;
  if (width <= 0 || height <= 0) {
    fail("%s", "effEditGetRect gave no editor size");
  } else if (!windows.open(1000, 700, 0, 0, width, height)) {
    fail("%s", "the host's windows cannot be made (is there an X server?)");
  } else {
    std::printf("editor: %d x %d\n", width, height);
    for (int round = 0; round < 4; ++round) {
      CHECK(dispatch(e, effEditOpen, 0, 0, windows.editorParent()) == 1);
      const std::vector<HWND> open = zbhost::windowsOfClassPrefix(L"zorbel_");
      CHECK(open.size() == 1 && GetParent(open[0]) == windows.editorParent());
      if (round == 0) {
        CHECK(windows.screenshotOfEditor(width, height, shotPath));
        std::printf("screenshot of the editor: %s\n", shotPath);
        const size_t before = host.calls().size();
        CHECK(windows.dragInEditor(knobX, knobY, 60));
        int begins = 0, automates = 0, ends = 0, others = 0;
        const std::vector<zbtest::HostCall> calls = host.calls();
        for (size_t i = before; i < calls.size(); ++i) {
          const zbtest::HostCall& call = calls[i];
          if (call.opcode == audioMasterBeginEdit && call.index == parameter)
            ++begins;
          else if (call.opcode == audioMasterAutomate && call.index == parameter)
            ++automates;
          else if (call.opcode == audioMasterEndEdit && call.index == parameter)
            ++ends;
          else if (call.opcode == audioMasterBeginEdit || call.opcode == audioMasterAutomate ||
                   call.opcode == audioMasterEndEdit)
            ++others;
        }
        std::printf(
            "drag on the knob: %d audioMasterBeginEdit, %d audioMasterAutomate, %d audioMasterEndEdit of "
            "parameter %d, %d of other parameters\n",
            begins, automates, ends, parameter, others);
        CHECK(begins == 1 && automates >= 1 && ends == 1 && others == 0);
      } else {
        zbhost::pumpMessages(200);
      }
      CHECK(dispatch(e, effEditClose) == 1);
      CHECK(zbhost::windowsOfClassPrefix(L"zorbel_").empty());
    }
    std::printf("editor opened and closed: 4 times, editor windows left: %zu\n",
                zbhost::windowsOfClassPrefix(L"zorbel_").size());
  }
  windows.close();
  dispatch(e, effClose);
  module.unload();
  return report();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  if (argc == 7 && std::strcmp(argv[1], "editor") == 0) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return runEditor(argv[2], argv[3], std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]));
  }
  return hostMain<EntryProc>(argc, argv, "vst2host", "VSTPluginMain", nullptr, run);
#else
  return hostMain<EntryProc>(argc, argv, "vst2host", "VSTPluginMain", &VSTPluginMain, run);
#endif
}
