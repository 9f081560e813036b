// vokrin-hostileblocks: the built plug-in binaries under a host that announces a block of 2^30
// frames and stamps MIDI far past every block. Loads the LV2 library and the VST3 module the way
// hosts do (dlopen, their exports, their interfaces) and watches the process heap (mallinfo2):
//
//   vokrin-hostileblocks lv2 BUNDLE/Vokrin.so | vst3 BUNDLE/Contents/x86_64-linux/Vokrin.so
//
// 1. Instantiating stereo at 48 kHz with the announcement and running one block of 512 frames
//    may take at most 10 MB.
// 2. Ten seconds of 512-frame blocks, each with 5,000 note-ons stamped 10^9 frames ahead, may
//    take no more than the first blocks took: the events of one block are all the queue holds.
// Exit 0 when both hold.
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pluginterfaces/base/funknown.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

namespace Steinberg {
// Defines the IDs of the interfaces this program asks for or compares, which the included
// interface headers only declare.
DEF_CLASS_IID(FUnknown)
DEF_CLASS_IID(IPluginBase)
DEF_CLASS_IID(IPluginFactory)
namespace Vst {
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IAudioProcessor)
DEF_CLASS_IID(IHostApplication)
DEF_CLASS_IID(IEventList)
}  // namespace Vst
}  // namespace Steinberg

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// The largest block the host announces, 2^30 = 1,073,741,824 frames, while every block actually
// run is 512 frames.
constexpr int32_t kAnnounced = 1 << 30;
constexpr int kEventsPerBlock = 5000;
constexpr int32_t kFarAhead = 1000000000;
// Ten seconds in whole blocks: 480,000 / 512 = 937.5, truncated to 937 blocks.
constexpr int kBlocks = int(10 * kRate) / kBlock;
// 10 MB allowed for setup; kMaxGrowthBytes allows 1 MB of growth after the tenth block.
constexpr size_t kMaxSetupBytes = 10u << 20;
constexpr size_t kMaxGrowthBytes = 1u << 20;

// Bytes in use from the heap: uordblks counts allocated chunks and hblkhd the blocks malloc maps
// separately, so one huge allocation sized from the announced block is counted too.
size_t heapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// The plug-in side of one format: set up, then one block with the given MIDI stamps.
struct Format {
  std::function<bool()> setUp;
  std::function<void(int events)> runBlock;
};

// Returns 2 when setup fails, 1 when either limit is broken and 0 when both hold; setup cost
// includes one block without events, so allocations made on the first run count as setup.
int judge(Format& format) {
  size_t before = heapInUse();
  if (!format.setUp()) return 2;
  format.runBlock(0);
  size_t setup = heapInUse() - before;
  std::printf("set up with a block of 2^30 frames announced: %.2f MB\n", double(setup) / 1048576.0);
  int failures = 0;
  if (setup > kMaxSetupBytes) {
    std::printf("FAIL: more than %zu MB\n", kMaxSetupBytes >> 20);
    ++failures;
  }
  size_t settled = 0;
  for (int b = 0; b < kBlocks; ++b) {
    format.runBlock(kEventsPerBlock);
    // Sampled after the tenth full block of events, and growth is measured from there to the last
    // block.
    if (b == 9) settled = heapInUse();
  }
  // Signed, so a heap that shrinks prints as negative growth instead of wrapping.
  long growth = long(heapInUse()) - long(settled);
  std::printf("%d blocks of %d events stamped 10^9 frames ahead: heap %+ld bytes after the tenth\n", kBlocks,
              kEventsPerBlock, growth);
  if (growth > long(kMaxGrowthBytes)) {
    std::printf("FAIL: the heap grows with the events\n");
    ++failures;
  }
  return failures == 0 ? 0 : 1;
}

// ---------------------------------------------------------------------------------------------
// LV2: the stereo variant, its 65 control ports left unconnected (the defaults), audio, latency
// and the event input.

struct LV2Host {
  // A new URI gets size plus one, so IDs start at 1 and 0 is never handed out; emplace leaves a
  // known URI alone, so each URI always maps to the same ID.
  std::map<std::string, LV2_URID> urids;
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) {
                     auto& ids = static_cast<LV2Host*>(h)->urids;
                     auto it = ids.emplace(uri, LV2_URID(ids.size() + 1)).first;
                     return it->second;
                   }};
  int32_t announced = kAnnounced;
  // Zero-initialized; the second entry stays all zero and ends the options list.
  LV2_Options_Option options[2] = {};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
  // Null-terminated, as instantiate expects.
  const LV2_Feature* features[3] = {&mapFeature, &optionsFeature, nullptr};
  const LV2_Descriptor* descriptor = nullptr;
  LV2_Handle instance = nullptr;
  // One buffer per audio port 65 to 68, each kBlock frames long.
  std::vector<float> audio[4];
  float latency = 0;
  // 2 + 5000 * 3 words: 16 bytes for the sequence header and 24 per event, enough for the largest
  // block runBlock writes.
  std::vector<uint64_t> events;  // the atom sequence, 8-byte aligned

  bool load(const char* path) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      std::printf("dlopen(%s): %s\n", path, dlerror());
      return false;
    }
    auto entry = reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2_descriptor"));
    // Takes the first descriptor whose URI contains #stereo; when none does, the loop ends on the
    // null that closes the list, leaving descriptor null.
    for (uint32_t i = 0; entry != nullptr && (descriptor = entry(i)) != nullptr; ++i) {
      if (std::strstr(descriptor->URI, "#stereo") != nullptr) break;
    }
    if (descriptor == nullptr) std::printf("no stereo descriptor in %s\n", path);
    for (auto& channel : audio) channel.assign(kBlock, 0.0f);
    events.assign(2 + size_t(kEventsPerBlock) * 3, 0);
    return descriptor != nullptr;
  }

  bool setUp() {
    // The announced block goes in as the instance's maxBlockLength, an Int pointing at announced,
    // before instantiate reads the features.
    options[0] = {LV2_OPTIONS_INSTANCE, 0, map.map(this, LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
                  map.map(this, LV2_ATOM__Int), &announced};
    instance = descriptor->instantiate(descriptor, kRate, "", features);
    if (instance == nullptr) return false;
    // Only audio, latency and the event input are connected; control ports 0 to 64 stay
    // unconnected.
    for (int c = 0; c < 4; ++c) descriptor->connect_port(instance, uint32_t(65 + c), audio[c].data());
    descriptor->connect_port(instance, 69, &latency);
    descriptor->connect_port(instance, 70, events.data());
    if (descriptor->activate != nullptr) descriptor->activate(instance);
    return true;
  }

  void runBlock(int count) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(events.data());
    seq->atom.type = map.map(this, LV2_ATOM__Sequence);
    // Body header of 8 bytes plus 24 per event: 5,000 events give 8 + 120,000 = 120,008 bytes.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body) + uint32_t(count) * 24;
    uint8_t* e = reinterpret_cast<uint8_t*>(seq + 1);
    LV2_Atom atom{3, map.map(this, LV2_MIDI__MidiEvent)};
    // Each event holds an 8-byte frame time, an 8-byte atom header for a 3-byte MIDI message, then
    // the message; bytes 19 to 23 stay zero from assign as padding to 8.
    for (int i = 0; i < count; ++i, e += 24) {
      // Every stamp lies 10^9 frames ahead, far beyond the 512 frames this run covers.
      int64_t time = kFarAhead;
      // Note-on at velocity 100, notes cycling over 36 to 83.
      const uint8_t note[3] = {0x90, uint8_t(36 + i % 48), 100};
      std::memcpy(e, &time, 8);
      std::memcpy(e + 8, &atom, 8);
      std::memcpy(e + 16, note, 3);
    }
    descriptor->run(instance, kBlock);
  }
};

// ---------------------------------------------------------------------------------------------
// VST3: the module's one class as a stereo effect at 48 kHz.

bool sameIID(const TUID a, const FUID& b) { return std::memcmp(a, b.toTUID(), sizeof(TUID)) == 0; }

// addRef and release count nothing and always answer 1, so the static host is never deleted
// through them.
struct HostApplication : IHostApplication {
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    *obj = sameIID(iid, IHostApplication::iid) || sameIID(iid, FUnknown::iid) ? this : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  tresult PLUGIN_API getName(String128 name) override {
    // An empty name.
    name[0] = 0;
    return kResultOk;
  }
  tresult PLUGIN_API createInstance(TUID, TUID, void** obj) override {
    *obj = nullptr;
    return kNotImplemented;
  }
};

// Every getEvent builds a note-on stamped kFarAhead frames into the block, pitch 36 plus index mod
// 48, velocity 0.8; count, set by runBlock, is how many the plug-in sees.
struct Events : IEventList {
  int count = 0;
  tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
    *obj = sameIID(iid, IEventList::iid) || sameIID(iid, FUnknown::iid) ? this : nullptr;
    return *obj != nullptr ? kResultOk : kNoInterface;
  }
  uint32 PLUGIN_API addRef() override { return 1; }
  uint32 PLUGIN_API release() override { return 1; }
  int32 PLUGIN_API getEventCount() override { return count; }
  tresult PLUGIN_API getEvent(int32 index, Event& e) override {
    e = {};
    e.type = Event::kNoteOnEvent;
    e.sampleOffset = kFarAhead;
    e.noteOn.pitch = int16(36 + index % 48);
    e.noteOn.velocity = 0.8f;
    return kResultOk;
  }
  // The list is input only, so the plug-in cannot add to it.
  tresult PLUGIN_API addEvent(Event&) override { return kResultFalse; }
};

struct VST3Host {
  HostApplication host;
  Events events;
  IComponent* component = nullptr;
  IAudioProcessor* processor = nullptr;
  std::vector<float> audio[4];

  bool load(const char* path) {
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      std::printf("dlopen(%s): %s\n", path, dlerror());
      return false;
    }
    // ModuleEntry gets the module handle and must succeed before the factory is asked; the first
    // class the factory lists is taken as the component.
    auto entry = reinterpret_cast<bool (*)(void*)>(dlsym(module, "ModuleEntry"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*)()>(dlsym(module, "GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr || !entry(module)) return false;
    IPluginFactory* factory = getFactory();
    PClassInfo info{};
    if (factory == nullptr || factory->getClassInfo(0, &info) != kResultOk) return false;
    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid, &object) != kResultOk) return false;
    component = static_cast<IComponent*>(object);
    for (auto& channel : audio) channel.assign(kBlock, 0.0f);
    return true;
  }

  bool setUp() {
    if (component->initialize(&host) != kResultOk) return false;
    void* p = nullptr;
    if (component->queryInterface(IAudioProcessor::iid, &p) != kResultOk) return false;
    processor = static_cast<IAudioProcessor*>(p);
    SpeakerArrangement stereo = SpeakerArr::kStereo;
    // The answer is not checked.
    processor->setBusArrangements(&stereo, 1, &stereo, 1);
    // Realtime, 32-bit samples, the announced 2^30 frames as the largest block, 48 kHz.
    ProcessSetup setup{kRealtime, kSample32, kAnnounced, kRate};
    if (processor->setupProcessing(setup) != kResultOk) return false;
    // Activated, then processing started, before the first process call.
    component->setActive(true);
    processor->setProcessing(true);
    return true;
  }

  void runBlock(int count) {
    float* in[2] = {audio[0].data(), audio[1].data()};
    float* out[2] = {audio[2].data(), audio[3].data()};
    AudioBusBuffers inBus;
    inBus.numChannels = 2;
    inBus.channelBuffers32 = in;
    AudioBusBuffers outBus;
    outBus.numChannels = 2;
    outBus.channelBuffers32 = out;
    events.count = count;
    ProcessData data{};
    data.processMode = kRealtime;
    data.symbolicSampleSize = kSample32;
    // Each block is 512 frames, far below the 2^30 announced.
    data.numSamples = kBlock;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputEvents = &events;
    processor->process(data);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Exit 2 for wrong arguments or a binary that will not load, apart from 1 for a broken limit.
  if (argc != 3 || (std::strcmp(argv[1], "lv2") != 0 && std::strcmp(argv[1], "vst3") != 0)) {
    std::printf("usage: vokrin-hostileblocks lv2 LIBRARY | vst3 MODULE\n");
    return 2;
  }
  if (std::strcmp(argv[1], "lv2") == 0) {
    // Static, so the captureless lambdas below can reach it; they convert to the std::function
    // members of Format.
    static LV2Host lv2;
    if (!lv2.load(argv[2])) return 2;
    Format format{[] { return lv2.setUp(); }, [](int n) { lv2.runBlock(n); }};
    return judge(format);
  }
  static VST3Host vst3;
  if (!vst3.load(argv[2])) return 2;
  Format format{[] { return vst3.setUp(); }, [](int n) { vst3.runBlock(n); }};
  return judge(format);
}
