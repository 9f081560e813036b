// aaxhost: a minimal ACF/AAX host of our own. On Windows it loads the built library the way a host
// does (LoadLibrary, GetProcAddress of the ACF exports) and drives it only through them, the
// procedures it registers and the interfaces they hand out; the native build is linked with the
// Linux build of the client and calls its exports directly. Both run the same scenario against
// C-style host objects (tests/formats/aax/acfhost.cpp) laid out as an MSVC host lays them out.
//
//   aaxhost check [LIBRARY]
//       The exports (exactly the eight, on Windows); ACFGetSDKVersion; ACFStartup;
//       ACFRegisterPlugin against the golden description, the collection handed back as the
//       plug-in definition; ACFRegisterComponent and ACFGetClassFactory (a null out pointer
//       too); creation procedure 0 (effect-parameters versions 1 to 3 answered, 4 refused),
//       initialisation, parameters and chunk through C-style AAX_IString objects (GetChunk into
//       a guarded buffer), the built-in test signal through the registered process procedure in
//       renders of varying length (some longer than 1024 frames) with MIDI; the TFX blobs;
//       creation procedure 1 with a view container and the size query; then every release:
//       ACFCanUnloadNow 0, ACFShutdown, no reference held on any host object. Every guarded
//       entry (the exports, the creation and process procedures) is called with an odd caller
//       floating-point state that must come back bit for bit; the objects' operations, which run
//       unguarded, must leave the caller's control bits alone. Exit 0 when all holds.
//   aaxhost signal IN.f32
//       Writes the built-in stereo test signal (interleaved 32-bit floats, 48 kHz).
//   aaxhost process [LIBRARY] IN.f32 OUT.f32 CALLS.txt TFX.bin
//       The checks of `check`, rendering IN.f32 instead; writes the rendered stereo output,
//       every host call and answer of the scenario (one line each), and the TFX blobs (each as
//       its name, a NUL and its bytes).
//   aaxhost compare A.f32 B.f32 TOLERANCE
//       Exit 0 when both files hold the same number of samples and no two differ by more than
//       TOLERANCE.
//   aaxhost editor LIBRARY SHOT.png KNOB_X KNOB_Y PARAMETER_ID
//       Windows only, under Wine with an X server: the editor in the windows a host gives it
//       (editorhost.h). An initialised effect; creation procedure 1, Initialize, GetViewSize
//       (height first); a view container whose GetPtr gives the child window shows the editor
//       in it; a screenshot of the editor alone kept as SHOT.png; an xdotool drag on the knob at
//       editor point (KNOB_X, KNOB_Y), which must reach the host as a touch, set-value requests
//       and a release of PARAMETER_ID and of nothing else; a null container closes the editor;
//       shown again, Uninitialize closes it: no window of the editor's class prefix "zorbel_"
//       is left.
// The LIBRARY argument is required on Windows and absent in the native build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "formats/aax/acfhost.h"
#include "windows/hostsupport.h"
#include "zorbel/aax/abi.h"

#ifdef _WIN32
#include "windows/editorhost.h"
#else
#include "zorbel/aax/entry.h"
#endif

using namespace zbhost;
using namespace zorbel::aax;

namespace {

struct Entries {
  ACFRESULT (*registerPlugin)(IACFUnknown*, IACFPluginDefinition**) = nullptr;
  ACFRESULT (*registerComponent)(IACFUnknown*, uint32_t, IACFComponentDefinition**) = nullptr;
  ACFRESULT (*getClassFactory)(IACFUnknown*, const acfCLSID*, const acfIID*, void**) = nullptr;
  ACFRESULT (*canUnloadNow)(IACFUnknown*) = nullptr;
  ACFRESULT (*startup)(IACFUnknown*) = nullptr;
  ACFRESULT (*shutdown)(IACFUnknown*) = nullptr;
  ACFRESULT (*getSDKVersion)(uint64_t*) = nullptr;
  void (*enumerateTFX)(ZorbelTFXCallback, void*) = nullptr;
};

// What the scenario saw, in order: the host's recorded calls and the plug-in's answers.
std::vector<std::string> transcript;

void note(const std::string& line) { transcript.push_back(line); }

void takeHostCalls(zbaax::Host& host) {
  for (const std::string& call : host.calls) note(call);
  host.clearCalls();
}

constexpr AAX_CTypeID kZorb = 0x5A6F7262;

// The effect and editor objects' operations run without the floating-point guard: the host's
// own state stays in force inside them. They are called in the host's usual state (round to
// nearest, as hosts run), and must leave its control bits as they found them (the exception
// flags are the caller's to clear).
template <typename F>
auto plainCall(const char* what, F&& call) {
  const uint32_t mxcsr = zorbel::getMXCSR();
  const uint16_t x87 = zorbel::getFPUControlState();
  auto result = call();
  if ((zorbel::getMXCSR() & ~0x3Fu) != (mxcsr & ~0x3Fu) || zorbel::getFPUControlState() != x87)
    fail("%s changed the caller's floating-point control state", what);
  return result;
}
#define OP(expr) plainCall(#expr, [&] { return expr; })

// Renders of varying length, some longer than the 1024 frames the plug-in renders at once.
constexpr int kRenderSizes[] = {512, 1500, 64, 1024, 1, 2048, 300, 777};

std::string textOf(zbaax::Host& host, AAX_IString* string) { return host.textOf(string); }

void checkParameters(zbaax::Host& host, AAX_IACFEffectParameters_V3* params) {
  int32_t count = 0;
  CHECK(OP(params->GetNumberOfParameters(&count)) == 0 && count == 66);
  AAX_IString* text = host.makeString(255);
  CHECK(OP(params->GetMasterBypassParameter(text)) == 0 && textOf(host, text) == "MasterBypassID");
  CHECK(OP(params->GetParameterIDFromIndex(13, text)) == 0 && textOf(host, text) == "12");
  CHECK(OP(params->GetParameterIDFromIndex(66, text)) == -20010);
  for (const char* id : {"MasterBypassID", "0", "12", " 12", "064"}) {
    int32_t index = -1;
    AAX_Result result = OP(params->GetParameterIndex(id, &index));
    int32_t steps = 0;
    OP(params->GetParameterNumberOfSteps(id, &steps));
    CHECK(OP(params->GetParameterName(id, text)) == 0);
    std::string name = textOf(host, text);
    CHECK(OP(params->GetParameterValueString(id, text, 32)) == 0);
    note("parameter \"" + std::string(id) + "\": " + std::to_string(result) + " index " + std::to_string(index) +
         " steps " + std::to_string(steps) + " \"" + name + "\" = \"" + textOf(host, text) + "\"");
  }
  for (const char* id : {"12a", "-1", "65", ""}) {
    int32_t index = 999;
    CHECK(OP(params->GetParameterIndex(id, &index)) == -20001);
  }
  // Texts arrive through Set and never longer than the object holds (the host objects check).
  AAX_IString* short3 = host.makeString(3);
  CHECK(OP(params->GetParameterName("0", short3)) == 0 && textOf(host, short3).size() == 3);
  CHECK(OP(params->GetParameterNameOfLength("0", text, 0)) == 0 && textOf(host, text).empty());
  CHECK(OP(params->GetParameterValueString("0", text, -1)) == 0 && textOf(host, text).empty());
  double value = -1.0;
  CHECK(OP(params->GetParameterValueFromString("MasterBypassID", &value, host.makeString(8, "on"))) == 0 &&
        value == 1.0);
  CHECK(OP(params->GetParameterValueFromString("MasterBypassID", &value, host.makeString(8, "On"))) == 0 &&
        value == 0.0);
  // Parameter 0 is the Wet Mix gain: its text for silence reads back to silence; a text without
  // a number is refused.
  for (const char* silence : {"-inf", "-inf dB"}) {
    value = -1.0;
    CHECK(OP(params->GetParameterValueFromString("0", &value, host.makeString(16, silence))) == 0 && value == 0.0);
  }
  CHECK(OP(params->GetParameterValueFromString("0", &value, host.makeString(16, "loud"))) == -20002);
  CHECK(OP(params->SetParameterNormalizedValue("9", 0.625)) == 0);
  CHECK(OP(params->GetParameterNormalizedValue("9", &value)) == 0);
  CHECK(OP(params->GetParameterValueString("9", text, 32)) == 0);
  note("parameter 9 at 0.625: " + std::to_string(value) + " \"" + textOf(host, text) + "\"");
}

// The state chunk: GetChunk into a host buffer with guard bytes behind it, changes, SetChunk.
void checkChunk(AAX_IACFEffectParameters_V3* params) {
  uint32_t size = 0;
  CHECK(OP(params->GetChunkSize(kZorb, &size)) == 0 && size == 284);
  AAX_CTypeID id = 1;
  CHECK(OP(params->GetChunkIDFromIndex(1, &id)) == -20006 && id == 0);
  std::vector<uint8_t> buffer(kChunkDataOffset + size + 64, 0xA5);
  std::fill(buffer.begin(), buffer.begin() + kChunkDataOffset, 0);
  auto* record = reinterpret_cast<AAX_SPlugInChunk*>(buffer.data());
  CHECK(OP(params->GetChunk(kZorb, record)) == 0 && record->fSize == int32_t(size));
  bool guardIntact = std::all_of(buffer.begin() + std::ptrdiff_t(kChunkDataOffset + size), buffer.end(),
                                 [](uint8_t b) { return b == 0xA5; });
  CHECK(guardIntact);
  AAX_CBoolean equal = 0;
  CHECK(OP(params->CompareActiveChunk(record, &equal)) == 0 && equal == 1);
  CHECK(OP(params->SetParameterNormalizedValue("9", 0.125)) == 0);
  CHECK(OP(params->CompareActiveChunk(record, &equal)) == 0 && equal == 0);
  CHECK(OP(params->SetChunk(kZorb, record)) == 0);
  CHECK(OP(params->CompareActiveChunk(record, &equal)) == 0 && equal == 1);
  record->fSize = -1;
  CHECK(OP(params->SetChunk(kZorb, record)) == -20007);
  int32_t changes = 0;
  CHECK(OP(params->GetNumberOfChanges(&changes)) == 0);
  std::string hex;
  for (uint32_t i = 0; i < size; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof(byte), "%02X", buffer[kChunkDataOffset + i]);
    hex += byte;
  }
  note("chunk " + std::to_string(size) + " bytes, " + std::to_string(changes) + " changes: " + hex);
}

std::vector<float> renderSignal(zbaax::Host& host, AAX_IACFEffectParameters_V3* params, AAX_CProcessProc process,
                                const std::vector<float>& input) {
  zbaax::RenderContext context;
  CHECK(OP(params->ResetFieldData(7, context.objectBlock, 8)) == 0);
  void* object = nullptr;
  std::memcpy(&object, context.objectBlock, 8);
  CHECK(object != nullptr);
  AAX_CMidiPacket noteOn{};
  noteOn.mTimestamp = 5;
  noteOn.mLength = 3;
  noteOn.mData[0] = 0x90;
  noteOn.mData[1] = 60;
  noteOn.mData[2] = 100;
  AAX_IMIDINode* midi = host.makeMIDINode({noteOn});
  context.setNodes(midi, nullptr);

  const int frames = int(input.size() / kChannels);
  std::vector<float> output(input.size());
  const int longest = *std::max_element(std::begin(kRenderSizes), std::end(kRenderSizes));
  std::vector<float> in[kChannels], out[kChannels];
  float* inPointers[kChannels];
  float* outPointers[kChannels];
  for (int c = 0; c < kChannels; ++c) {
    in[c].resize(size_t(longest));
    out[c].resize(size_t(longest));
    inPointers[c] = in[c].data();
    outPointers[c] = out[c].data();
  }
  context.setChannels(inPointers, kChannels, outPointers, kChannels);
  int done = 0;
  for (int b = 0; done < frames; ++b) {
    const int n = std::min(kRenderSizes[b % 8], frames - done);
    host.position = done;
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < n; ++i) {
        in[c][size_t(i)] = input[size_t(done + i) * kChannels + size_t(c)];
        out[c][size_t(i)] = -1.0f;
      }
    }
    guardedCall("process procedure", [&] {
      context.render(process, n);
      return 0;
    });
    if (b == 0) host.setPackets(midi, {});  // the note once
    for (int c = 0; c < kChannels; ++c) {
      for (int i = 0; i < n; ++i) output[size_t(done + i) * kChannels + size_t(c)] = out[c][size_t(i)];
    }
    done += n;
  }
  return output;
}

void collectBlob(const char* name, const void* data, size_t length, void* user) {
  auto* blobs = static_cast<std::vector<uint8_t>*>(user);
  blobs->insert(blobs->end(), name, name + std::strlen(name) + 1);
  const auto* bytes = static_cast<const uint8_t*>(data);
  blobs->insert(blobs->end(), bytes, bytes + length);
  CHECK(length == 340);
}

void checkEditor(zbaax::Host& host, IACFUnknown* controller) {
  auto create = reinterpret_cast<AAX_CCreateObjectProc>(host.creationProcs[1]);
  if (create == nullptr) {
    fail("%s", "no editor creation procedure");
    return;
  }
  IACFUnknown* made = CALL(create());
  void* face = nullptr;
  CHECK(OP(made->QueryInterface(&IID_IAAXEffectGUIV1, &face)) == ACF_OK && face != nullptr);
  if (face == nullptr) return;
  auto* gui = static_cast<AAX_IACFEffectGUI*>(face);
  CHECK(OP(gui->Initialize(nullptr)) == -20011);
  CHECK(OP(gui->Initialize(controller)) == 0);
  // The size query answers the editor's size, height first (a build without an editor leaves the
  // point alone).
  AAX_Point size{-1.0f, -1.0f};
  CHECK(OP(gui->GetViewSize(&size)) == 0);
  CHECK(OP(gui->SetViewContainer(host.makeViewContainer(nullptr))) == 0);
  CHECK(OP(gui->GetViewSize(&size)) == 0);
  note("editor size " + std::to_string(size.vert) + " x " + std::to_string(size.horz));
  CHECK(OP(gui->SetViewContainer(nullptr)) == 0);
  CHECK(OP(gui->Uninitialize()) == 0);
  CHECK(OP(gui->Release()) == 0);
}

int run(const Entries& entry, const std::vector<float>& input, const char* outPath, const char* callsPath,
        const char* tfxPath) {
  zbaax::Host host;
  uint64_t version = 0;
  CHECK(CALL(entry.getSDKVersion(&version)) == 0 && version == 0x0000020300BF7318ull);
  CHECK(CALL(entry.startup(host.unknown())) == 0);
  CHECK(CALL(entry.startup(host.unknown())) == 0);
  CHECK(host.count("create HostServices") == 1);
  takeHostCalls(host);

  IACFPluginDefinition* definition = nullptr;
  CHECK(CALL(entry.registerPlugin(host.unknown(), &definition)) == 0);
  const bool golden = host.calls == zbaax::vokrinDescription();
  if (!golden) {
    for (const std::string& call : host.calls) std::printf("  recorded: %s\n", call.c_str());
  }
  CHECK(golden);
  for (uint32_t mxcsr : host.callMXCSR) CHECK(mxcsr == zorbel::kGuardMXCSR);
  takeHostCalls(host);
  CHECK(host.nameOf(definition) == "Collection1");
  if (definition != nullptr) definition->Release();
  IACFComponentDefinition* component = reinterpret_cast<IACFComponentDefinition*>(&host);
  CHECK(CALL(entry.registerComponent(host.unknown(), 0, &component)) == 0 && component == nullptr);
  void* factory = &host;
  CHECK(CALL(entry.getClassFactory(host.unknown(), &IID_IACFUnknown, &IID_IACFUnknown, &factory)) == -20009 &&
        factory == nullptr);
  CHECK(CALL(entry.getClassFactory(host.unknown(), &IID_IACFUnknown, &IID_IACFUnknown, nullptr)) == -20009);

  auto createEffect = reinterpret_cast<AAX_CCreateObjectProc>(host.creationProcs[0]);
  if (createEffect == nullptr || host.processProcs.empty()) {
    fail("%s", "the description registered no effect creation or process procedure");
    return report();
  }
  IACFUnknown* made = CALL(createEffect());
  CHECK(CALL(entry.canUnloadNow(nullptr)) == 1);
  void* face = nullptr;
  for (const acfIID* iid : {&IID_IAAXEffectParametersV1, &IID_IAAXEffectParametersV2, &IID_IAAXEffectParametersV3}) {
    CHECK(OP(made->QueryInterface(iid, &face)) == ACF_OK && face == made);
  }
  void* v4 = &face;
  CHECK(OP(made->QueryInterface(&IID_IAAXEffectParametersV4, &v4)) == ACF_E_NOINTERFACE && v4 == nullptr);
  CHECK(OP(made->Release()) == 2);
  CHECK(OP(made->Release()) == 1);
  auto* params = static_cast<AAX_IACFEffectParameters_V3*>(face);
  IACFUnknown* controller = host.makeController(params);
  CHECK(OP(params->Initialize(controller)) == 0);
  takeHostCalls(host);

  checkParameters(host, params);
  checkChunk(params);
  takeHostCalls(host);

  std::vector<float> output =
      renderSignal(host, params, reinterpret_cast<AAX_CProcessProc>(host.processProcs[0]), input);
  checkOutput(output);
  CHECK(host.transportQuestions > 0 && host.nodeBufferQuestions > 0);
  takeHostCalls(host);
  if (outPath != nullptr && !writeFloats(outPath, output)) fail("cannot write %s", outPath);

  std::vector<uint8_t> blobs;
  CALL((entry.enumerateTFX(&collectBlob, &blobs), 0));
  CHECK(blobs.size() > 12 * 340);
  if (tfxPath != nullptr) {
    FILE* f = std::fopen(tfxPath, "wb");
    if (f == nullptr || std::fwrite(blobs.data(), 1, blobs.size(), f) != blobs.size()) fail("cannot write %s", tfxPath);
    if (f != nullptr) std::fclose(f);
  }

  checkEditor(host, controller);
  CHECK(CALL(entry.canUnloadNow(nullptr)) == 1);
  CHECK(OP(params->Uninitialize()) == 0);
  CHECK(OP(params->Release()) == 0);
  CHECK(CALL(entry.canUnloadNow(nullptr)) == 0);
  takeHostCalls(host);
  CHECK(CALL(entry.shutdown(host.unknown())) == 0);
  takeHostCalls(host);
  std::string held = host.heldReferences();
  if (!held.empty()) fail("references still held on %s", held.c_str());
  for (const std::string& problem : host.problems) fail("host object: %s", problem.c_str());

  if (callsPath != nullptr) {
    FILE* f = std::fopen(callsPath, "w");
    if (f == nullptr) {
      fail("cannot write %s", callsPath);
    } else {
      for (const std::string& line : transcript) std::fprintf(f, "%s\n", line.c_str());
      std::fclose(f);
    }
  }
  std::printf("%zu host calls and answers recorded\n", transcript.size());
  return report();
}

#ifdef _WIN32
// The library's exports, looked up as a host looks them up.
bool loadEntries(Module& module, const char* path, Entries& entry) {
  if (!module.load(path)) return false;
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(module.symbol(name));
    if (slot == nullptr) fail("%s is not exported", name);
  };
  find(entry.registerPlugin, "ACFRegisterPlugin");
  find(entry.registerComponent, "ACFRegisterComponent");
  find(entry.getClassFactory, "ACFGetClassFactory");
  find(entry.canUnloadNow, "ACFCanUnloadNow");
  find(entry.startup, "ACFStartup");
  find(entry.shutdown, "ACFShutdown");
  find(entry.getSDKVersion, "ACFGetSDKVersion");
  find(entry.enumerateTFX, "ZorbelEnumerateTFX");
  return failures == 0;
}

// The editor's class prefix: every window it opens has it.
constexpr wchar_t kEditorClassPrefix[] = L"zorbel_";

int runEditor(const Entries& entry, const char* shotPath, int knobX, int knobY, const std::string& parameterID) {
  zbaax::Host host;
  CHECK(CALL(entry.startup(host.unknown())) == 0);
  IACFPluginDefinition* definition = nullptr;
  CHECK(CALL(entry.registerPlugin(host.unknown(), &definition)) == 0);
  if (definition != nullptr) definition->Release();
  auto createEffect = reinterpret_cast<AAX_CCreateObjectProc>(host.creationProcs[0]);
  auto createGUI = reinterpret_cast<AAX_CCreateObjectProc>(host.creationProcs[1]);
  if (createEffect == nullptr || createGUI == nullptr) {
    fail("%s", "the description registered no effect or editor creation procedure");
    return report();
  }
  IACFUnknown* made = CALL(createEffect());
  void* face = nullptr;
  CHECK(OP(made->QueryInterface(&IID_IAAXEffectParametersV3, &face)) == ACF_OK && face != nullptr);
  // The creation procedure hands the object over unreferenced: the query holds the one reference.
  if (face == nullptr) return report();
  auto* params = static_cast<AAX_IACFEffectParameters_V3*>(face);
  IACFUnknown* controller = host.makeController(params);
  CHECK(OP(params->Initialize(controller)) == 0);

  IACFUnknown* madeGUI = CALL(createGUI());
  void* guiFace = nullptr;
  CHECK(OP(madeGUI->QueryInterface(&IID_IAAXEffectGUIV1, &guiFace)) == ACF_OK && guiFace != nullptr);
  auto* gui = static_cast<AAX_IACFEffectGUI*>(guiFace);
  zbhost::EditorHost windows;
  AAX_Point size{-1.0f, -1.0f};
  if (gui != nullptr) {
    CHECK(OP(gui->Initialize(controller)) == 0);
    CHECK(OP(gui->GetViewSize(&size)) == 0);
    std::printf("GetViewSize: vert %g, horz %g\n", double(size.vert), double(size.horz));
  }
  const int width = int(size.horz), height = int(size.vert);
  if (gui == nullptr) {
    fail("%s", "no editor object");
  } else if (width <= 0 || height <= 0) {
    fail("%s", "GetViewSize gave no editor size");
  } else if (!windows.open(1000, 700, 0, 0, width, height)) {
    fail("%s", "the host's windows cannot be made (is there an X server?)");
  } else {
    CHECK(OP(gui->SetViewContainer(host.makeViewContainer(windows.editorParent()))) == 0);
    std::vector<HWND> open = zbhost::windowsOfClassPrefix(kEditorClassPrefix);
    CHECK(open.size() == 1 && GetParent(open[0]) == windows.editorParent());
    std::printf("view container with the child window: %zu editor window\n", open.size());
    CHECK(windows.screenshotOfEditor(width, height, shotPath));
    std::printf("screenshot of the editor: %s\n", shotPath);
    const size_t before = host.calls.size();
    CHECK(windows.dragInEditor(knobX, knobY, 60));
    const std::string quotedID = "(\"" + parameterID + "\"";
    int touches = 0, setValues = 0, releases = 0, others = 0;
    for (size_t i = before; i < host.calls.size(); ++i) {
      const std::string& call = host.calls[i];
      const bool ours = call.find(quotedID) != std::string::npos;
      if (ours && call.find(".PostTouchRequest(") != std::string::npos)
        ++touches;
      else if (ours && call.find(".PostSetValueRequest(") != std::string::npos)
        ++setValues;
      else if (ours && call.find(".PostReleaseRequest(") != std::string::npos)
        ++releases;
      else if (call.find(".Post") != std::string::npos)
        ++others;
    }
    std::printf("drag on the knob: %d touch, %d set-value, %d release requests of \"%s\", %d of others\n", touches,
                setValues, releases, parameterID.c_str(), others);
    CHECK(touches == 1 && setValues >= 1 && releases == 1 && others == 0);

    CHECK(OP(gui->SetViewContainer(nullptr)) == 0);
    const size_t afterNull = zbhost::windowsOfClassPrefix(kEditorClassPrefix).size();
    CHECK(OP(gui->SetViewContainer(host.makeViewContainer(windows.editorParent()))) == 0);
    const size_t reopened = zbhost::windowsOfClassPrefix(kEditorClassPrefix).size();
    zbhost::pumpMessages(200);
    CHECK(OP(gui->Uninitialize()) == 0);
    const size_t afterUninitialize = zbhost::windowsOfClassPrefix(kEditorClassPrefix).size();
    std::printf("editor windows: %zu after a null container, %zu shown again, %zu after Uninitialize\n", afterNull,
                reopened, afterUninitialize);
    CHECK(afterNull == 0 && reopened == 1 && afterUninitialize == 0);
  }
  windows.close();
  if (gui != nullptr) CHECK(OP(gui->Release()) == 0);
  CHECK(OP(params->Uninitialize()) == 0);
  CHECK(OP(params->Release()) == 0);
  CHECK(CALL(entry.canUnloadNow(nullptr)) == 0);
  CHECK(CALL(entry.shutdown(host.unknown())) == 0);
  const std::string held = host.heldReferences();
  if (!held.empty()) fail("references still held on %s", held.c_str());
  for (const std::string& problem : host.problems) fail("host object: %s", problem.c_str());
  return report();
}
#endif

int usage() {
#ifdef _WIN32
  std::printf(
      "usage: aaxhost check LIBRARY | signal IN.f32 | process LIBRARY IN.f32 OUT.f32 CALLS.txt TFX.bin |"
      " compare A.f32 B.f32 TOLERANCE | editor LIBRARY SHOT.png KNOB_X KNOB_Y PARAMETER_ID\n");
#else
  std::printf(
      "usage: aaxhost check | signal IN.f32 | process IN.f32 OUT.f32 CALLS.txt TFX.bin |"
      " compare A.f32 B.f32 TOLERANCE\n");
#endif
  return 64;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "signal" && argc == 3) return writeFloats(argv[2], testSignal()) ? 0 : 1;
  if (mode == "compare" && argc == 5) return compareFloatFiles(argv[2], argv[3], std::atof(argv[4]));
  if (mode != "check" && mode != "process" && mode != "editor") return usage();
  int next = 2;
  Entries entry;
#ifdef _WIN32
  if (argc < 3) return usage();
  Module module;
  if (!loadEntries(module, argv[next++], entry)) {
    report();
    return 1;
  }
#else
  entry.registerPlugin = &ACFRegisterPlugin;
  entry.registerComponent = &ACFRegisterComponent;
  entry.getClassFactory = &ACFGetClassFactory;
  entry.canUnloadNow = &ACFCanUnloadNow;
  entry.startup = &ACFStartup;
  entry.shutdown = &ACFShutdown;
  entry.getSDKVersion = &ACFGetSDKVersion;
  entry.enumerateTFX = &ZorbelEnumerateTFX;
#endif
  int result = 64;
#ifdef _WIN32
  if (mode == "editor" && argc == next + 4) {
    result = runEditor(entry, argv[next], std::atoi(argv[next + 1]), std::atoi(argv[next + 2]), argv[next + 3]);
  } else
#endif
  if (mode == "check" && argc == next) {
    result = run(entry, testSignal(), nullptr, nullptr, nullptr);
  } else if (mode == "process" && argc == next + 4) {
    std::vector<float> input;
    if (!readFloats(argv[next], input) || input.empty() || input.size() % kChannels != 0) {
      std::printf("cannot read a stereo signal from %s\n", argv[next]);
      return 1;
    }
    result = run(entry, input, argv[next + 1], argv[next + 2], argv[next + 3]);
  } else {
    result = usage();
  }
#ifdef _WIN32
  module.unload();
#endif
  return result;
}
