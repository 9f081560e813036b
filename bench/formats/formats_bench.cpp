// The format clients on the plug-in's own client (VokrinClient, "Default" preset, 48 kHz stereo):
// what one call costs the host's thread in the call orders hosts use around a set-up. "Time" is
// the wall time of the measured call alone (manual time), "allocs" the allocations it made.
//
//   VST3/Steady/<block>           an ordinary block, for scale
//   VST3/Restart/<block>          the block after setProcessing(false), setProcessing(true)
//   VST3/MonoBuffers/<block>      a block of mono buffers in a stereo arrangement, after a stereo one
//   VST3/FirstAutomation/<block>  an instance's first block that carries automation (every parameter)
//   VST2/Resume                   effMainsChanged(1) after the host's start-up (rate, block size);
//                                 on the host's thread
//   VST2/FirstBlock/<block>       the first processReplacing after that resume
//   Client/Reset, Client/Clear    the plug-in's own resetFromHost (as activation and resume run
//                                 it) and clearFromHost (as a restart runs it), at 512 frames,
//                                 after a second of the voice
//
// The VST3 instance is activated as hosts activate it (setupProcessing, setActive(true),
// setProcessing(true)) and has run a second of the voice before the measured block.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"
#include "zorbel/vst2/client.h"
#include "zorbel/vst3/client.h"

namespace {

using namespace Steinberg;
using namespace Steinberg::Vst;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;

// A sung vowel, 196 Hz with eight harmonics and a light vibrato: the same on both channels.
struct Voice {
  std::vector<float> samples;
  size_t at = 0;
  Voice() : samples(size_t(kRate)) {
    double phase = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
      phase += 2.0 * M_PI * 196.0 * std::exp2(0.2 / 12.0 * std::sin(2.0 * M_PI * 5.0 * double(i) / kRate)) / kRate;
      double v = 0.0;
      for (int h = 1; h <= 8; ++h) v += std::sin(phase * h) / h;
      samples[i] = float(0.2 * v);
    }
  }
  // The next `frames` samples, wrapping round.
  const float* next(int frames) {
    if (at + size_t(frames) > samples.size()) at = 0;
    const float* p = samples.data() + at;
    at += size_t(frames);
    return p;
  }
};

template <class F>
double secondsOf(F&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Host-side objects the process call reads.
#define BENCH_UNKNOWN(Interface)                                       \
  tresult PLUGIN_API queryInterface(const TUID, void** obj) override { \
    *obj = nullptr;                                                    \
    return kNoInterface;                                               \
  }                                                                    \
  uint32 PLUGIN_API addRef() override { return 1; }                    \
  uint32 PLUGIN_API release() override { return 1; }

class Queue : public IParamValueQueue {
 public:
  BENCH_UNKNOWN(IParamValueQueue)
  ParamID id = 0;
  double from = 0.0, to = 0.0;
  int32 last = 0;
  ParamID PLUGIN_API getParameterId() override { return id; }
  int32 PLUGIN_API getPointCount() override { return 2; }
  tresult PLUGIN_API getPoint(int32 index, int32& offset, ParamValue& value) override {
    offset = index == 0 ? 0 : last;
    value = index == 0 ? from : to;
    return kResultOk;
  }
  tresult PLUGIN_API addPoint(int32, ParamValue, int32&) override { return kResultFalse; }
};

class Changes : public IParameterChanges {
 public:
  BENCH_UNKNOWN(IParameterChanges)
  std::vector<Queue> queues;
  int32 PLUGIN_API getParameterCount() override { return int32(queues.size()); }
  IParamValueQueue* PLUGIN_API getParameterData(int32 index) override { return &queues[size_t(index)]; }
  IParamValueQueue* PLUGIN_API addParameterData(const ParamID&, int32&) override { return nullptr; }
};

struct VST3Instance {
  FUnknown* unknown = zorbel::createVST3Client(nullptr);
  zorbel::VST3Client* plug = nullptr;
  Voice voice;
  std::vector<float> out[2];

  explicit VST3Instance(int block) {
    void* face = nullptr;
    unknown->queryInterface(IEditController::iid, &face);
    plug = static_cast<zorbel::VST3Client*>(static_cast<IEditController*>(face));
    plug->initialize(nullptr);
    SpeakerArrangement stereo = 3;
    plug->setBusArrangements(&stereo, 1, &stereo, 1);
    ProcessSetup setup{kRealtime, kSample32, block, kRate};
    plug->setupProcessing(setup);
    plug->setActive(true);
    plug->setProcessing(true);
    for (std::vector<float>& o : out) o.assign(kMaxBlock, 0.0f);
    for (int k = 0; k < int(kRate) / block; ++k) run(2, block);
  }
  ~VST3Instance() {
    plug->setProcessing(false);
    plug->setActive(false);
    plug->terminate();
    plug->release();
    unknown->release();
  }
  void run(int channels, int frames, IParameterChanges* changes = nullptr) {
    const float* in = voice.next(frames);
    float* ins[2] = {const_cast<float*>(in), const_cast<float*>(in)};
    float* outs[2] = {out[0].data(), out[1].data()};
    AudioBusBuffers inBus{};
    inBus.numChannels = channels;
    inBus.channelBuffers32 = ins;
    AudioBusBuffers outBus{};
    outBus.numChannels = channels;
    outBus.channelBuffers32 = outs;
    ProcessData data{};
    data.symbolicSampleSize = kSample32;
    data.numSamples = frames;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inBus;
    data.outputs = &outBus;
    data.inputParameterChanges = changes;
    plug->process(data);
    benchmark::DoNotOptimize(out[0][0]);
  }
};

// Runs `measured` once per iteration (after `before`, untimed) and reports its time and
// allocations.
template <class Before, class Measured>
void measure(benchmark::State& state, Before&& before, Measured&& measured) {
  uint64_t allocations = 0;
  for (auto _ : state) {
    before();
    const uint64_t start = zorbel::threadAllocationCount();
    state.SetIterationTime(secondsOf(measured));
    allocations += zorbel::threadAllocationCount() - start;
  }
  state.counters["allocs"] = benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
}

void vst3Steady(benchmark::State& state) {
  const int block = int(state.range(0));
  VST3Instance i(block);
  measure(
      state, [] {}, [&] { i.run(2, block); });
}

void vst3Restart(benchmark::State& state) {
  const int block = int(state.range(0));
  VST3Instance i(block);
  measure(
      state,
      [&] {
        // The voice runs a little between restarts, as it does between a host's stops.
        for (int k = 0; k < 8; ++k) i.run(2, block);
        i.plug->setProcessing(false);
        i.plug->setProcessing(true);
      },
      [&] { i.run(2, block); });
}

void vst3MonoBuffers(benchmark::State& state) {
  const int block = int(state.range(0));
  VST3Instance i(block);
  measure(
      state, [&] { i.run(2, block); }, [&] { i.run(1, block); });
}

void vst3FirstAutomation(benchmark::State& state) {
  const int block = int(state.range(0));
  VST3Instance* instance = nullptr;
  Changes changes;
  measure(
      state,
      [&] {
        delete instance;
        instance = new VST3Instance(block);
        changes.queues.clear();
        for (int32 p = 0; p < instance->plug->numParams; ++p) {
          Queue q;
          q.id = ParamID(p);
          q.from = q.to = instance->plug->getParamNormalized(ParamID(p));
          q.last = block - 1;
          changes.queues.push_back(q);
        }
      },
      [&] { instance->run(2, block, &changes); });
  delete instance;
}

// The VST2 host: answers nothing (no time info: the plug-in counts the frames itself).
intptr_t silentHost(zorbel::vst2::AEffect*, int32_t, int32_t, intptr_t, void*, float) { return 0; }

struct VST2Instance {
  zorbel::vst2::AEffect* effect = zorbel::createVST2Effect(zorbel::createClientInstance(), &silentHost);
  std::vector<float> buffers[4];
  Voice voice;

  explicit VST2Instance(int block) {
    dispatch(zorbel::vst2::effSetSampleRate, 0, float(kRate));
    dispatch(zorbel::vst2::effSetBlockSize, block, 0.0f);
    for (std::vector<float>& b : buffers) b.assign(size_t(block), 0.0f);
  }
  ~VST2Instance() { dispatch(zorbel::vst2::effClose, 0, 0.0f); }
  void dispatch(int32_t opcode, intptr_t value, float opt) {
    effect->dispatcher(effect, opcode, 0, value, nullptr, opt);
  }
  void run(int frames) {
    const float* in = voice.next(frames);
    std::memcpy(buffers[0].data(), in, sizeof(float) * size_t(frames));
    std::memcpy(buffers[1].data(), in, sizeof(float) * size_t(frames));
    float* ins[2] = {buffers[0].data(), buffers[1].data()};
    float* outs[2] = {buffers[2].data(), buffers[3].data()};
    effect->processReplacing(effect, ins, outs, frames);
    benchmark::DoNotOptimize(buffers[2][0]);
  }
};

void vst2Resume(benchmark::State& state) {
  VST2Instance* instance = nullptr;
  measure(
      state,
      [&] {
        delete instance;
        instance = new VST2Instance(kMaxBlock);
      },
      [&] { instance->dispatch(zorbel::vst2::effMainsChanged, 1, 0.0f); });
  delete instance;
}

void vst2FirstBlock(benchmark::State& state) {
  const int block = int(state.range(0));
  VST2Instance* instance = nullptr;
  measure(
      state,
      [&] {
        delete instance;
        instance = new VST2Instance(block);
        instance->dispatch(zorbel::vst2::effMainsChanged, 1, 0.0f);
      },
      [&] { instance->run(block); });
  delete instance;
}

void clientResetOrClear(benchmark::State& state, bool clear) {
  zorbel::Client* client = zorbel::createClientInstance();
  client->resetFromHost(kRate, kMaxBlock, 2, 2);
  Voice voice;
  std::vector<float> out[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
  measure(
      state,
      [&] {
        for (int k = 0; k < int(kRate) / kMaxBlock; ++k) {
          const float* in = voice.next(kMaxBlock);
          float* ins[2] = {const_cast<float*>(in), const_cast<float*>(in)};
          float* outs[2] = {out[0].data(), out[1].data()};
          client->processAudioFromHost(ins, outs, kMaxBlock, {}, true);
        }
      },
      [&] {
        if (clear)
          client->clearFromHost();
        else
          client->resetFromHost(kRate, kMaxBlock, 2, 2);
      });
  zorbel::destroyObject(client);
}

void blocks(benchmark::internal::Benchmark* b) { b->Arg(64)->Arg(512)->UseManualTime()->Unit(benchmark::kMicrosecond); }

BENCHMARK(vst3Steady)->Name("VST3/Steady")->Apply(blocks);
BENCHMARK(vst3Restart)->Name("VST3/Restart")->Apply(blocks)->Iterations(200);
BENCHMARK(vst3MonoBuffers)->Name("VST3/MonoBuffers")->Apply(blocks)->Iterations(200);
BENCHMARK(vst3FirstAutomation)->Name("VST3/FirstAutomation")->Apply(blocks)->Iterations(20);
BENCHMARK(vst2Resume)->Name("VST2/Resume")->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(vst2FirstBlock)->Name("VST2/FirstBlock")->Apply(blocks)->Iterations(20);
BENCHMARK_CAPTURE(clientResetOrClear, reset, false)
    ->Name("Client/Reset")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);
BENCHMARK_CAPTURE(clientResetOrClear, clear, true)
    ->Name("Client/Clear")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
