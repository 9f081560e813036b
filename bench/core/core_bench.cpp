// What the editor's parallel loops cost over a plain loop, and what the audio thread pays to
// feed the editor through a timed FIFO.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "zorbel/core/ringbuf.h"
#include "zorbel/core/thread.h"

namespace {

// A tiny task: a few hundred nanoseconds of arithmetic, about what one small tile costs.
inline float tinyTask(int index) {
  float x = static_cast<float>(index);
  for (int i = 0; i < 64; ++i) x = x * 0.999f + 0.5f;
  return x;
}

void BM_InlineLoop(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<float> out(count);
  for (auto _ : state) {
    for (int i = 0; i < count; ++i) out[i] = tinyTask(i);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_ParallelFor3Workers(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  zorbel::ThreadPool pool(3, 0, 0);
  std::vector<float> out(count);
  for (auto _ : state) {
    pool.parallelFor(count, [&](int index, int) { out[index] = tinyTask(index); });
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_InlineLoop)->Arg(130)->Arg(520);
BENCHMARK(BM_ParallelFor3Workers)->Arg(130)->Arg(520)->UseRealTime();

// One push of a single FeedbackData-sized record (the audio thread's per-block feedback) and of
// a 512-sample block into the waveform FIFO (ring 16384, one sample in 4 kept).
struct Record {
  int64_t counter;
  float level1, level2, gain;
};

void BM_TimedFIFOPushOneRecord(benchmark::State& state) {
  zorbel::TimedFIFO<Record> fifo;
  fifo.initialize(8, 1);
  Record record{0, 0.5f, 0.25f, 1.0f};
  for (auto _ : state) {
    ++record.counter;
    fifo.pushItems({&record, 1}, 48000.0f);
  }
}

void BM_TimedFIFOPushBlock512(benchmark::State& state) {
  zorbel::TimedFIFO<float> fifo;
  fifo.initialize(16384, 4);
  std::vector<float> block(512, 0.1f);
  for (auto _ : state) fifo.pushItems(block, 48000.0f);
  state.SetItemsProcessed(state.iterations() * 512);
}

BENCHMARK(BM_TimedFIFOPushOneRecord);
BENCHMARK(BM_TimedFIFOPushBlock512);

}  // namespace

BENCHMARK_MAIN();
