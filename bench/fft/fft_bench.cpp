// Real FFT speed: ns per transform for N = 2048 .. 65536, and FFTW's measured plans beside it.
// The RFFT rows use the widest kernel set this processor runs; the Baseline rows force the
// four-float (SSE) set that every x86-64 processor has. Both give the same bits.
#include <benchmark/benchmark.h>

#include <complex>
#include <random>
#include <vector>

#include "zorbel/fft/fft.h"

#if ZB_BENCH_WITH_FFTW
#include <fftw3.h>
#endif

namespace {

// The fixed seed gives every benchmark and every run the same samples, drawn uniformly from [-1,
// 1).
std::vector<float> noise(int n) {
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(static_cast<size_t>(n));
  for (float& v : x) v = dist(rng);
  return x;
}

using zorbel::fftkernels::Width;

// The plan is set up before the timed loop, so each iteration measures one transform only. With n
// real samples in, the transform yields n / 2 + 1 bins; for example, n = 2048 gives 1025 bins.
void forward(benchmark::State& state, Width width) {
  const int n = int(state.range(0));
  zorbel::RFFT<float> fft;
  fft.initialize(n, width);
  std::vector<float> x = noise(n);
  std::vector<std::complex<float>> bins(static_cast<size_t>(n / 2 + 1));
  for (auto _ : state) {
    fft.forwardTransform(x.data(), bins.data());
    // DoNotOptimize and ClobberMemory stop the compiler from treating the bins as unused and
    // removing the transform.
    benchmark::DoNotOptimize(bins.data());
    benchmark::ClobberMemory();
  }
}

void reverse(benchmark::State& state, Width width) {
  const int n = int(state.range(0));
  zorbel::RFFT<float> fft;
  fft.initialize(n, width);
  std::vector<float> x = noise(n);
  std::vector<std::complex<float>> bins(static_cast<size_t>(n / 2 + 1));
  // One forward transform runs untimed, so the timed reverse transform starts from the spectrum of
  // real data.
  fft.forwardTransform(x.data(), bins.data());
  for (auto _ : state) {
    fft.reverseTransform(bins.data(), x.data());
    benchmark::DoNotOptimize(x.data());
    benchmark::ClobberMemory();
  }
}

// bestWidth is chosen at run time on the machine that runs the benchmark, while the Baseline rows
// pin Width::four.
void BM_RFFT_Forward(benchmark::State& state) { forward(state, zorbel::fftkernels::bestWidth()); }
void BM_RFFT_Reverse(benchmark::State& state) { reverse(state, zorbel::fftkernels::bestWidth()); }
void BM_RFFT_Baseline_Forward(benchmark::State& state) { forward(state, Width::four); }
void BM_RFFT_Baseline_Reverse(benchmark::State& state) { reverse(state, Width::four); }

// A multiplier of 2 over 2048 .. 65536 gives six sizes: 2048, 4096, 8192, 16384, 32768 and 65536.
BENCHMARK(BM_RFFT_Forward)->RangeMultiplier(2)->Range(2048, 65536);
BENCHMARK(BM_RFFT_Reverse)->RangeMultiplier(2)->Range(2048, 65536);
BENCHMARK(BM_RFFT_Baseline_Forward)->RangeMultiplier(2)->Range(2048, 65536);
BENCHMARK(BM_RFFT_Baseline_Reverse)->RangeMultiplier(2)->Range(2048, 65536);

#if ZB_BENCH_WITH_FFTW
void BM_FFTW_Forward(benchmark::State& state) {
  const int n = int(state.range(0));
  // FFTW's own allocators return buffers aligned for its kernels.
  float* in = fftwf_alloc_real(size_t(n));
  fftwf_complex* out = fftwf_alloc_complex(size_t(n / 2 + 1));
  // FFTW_MEASURE runs and times trial transforms on in and out while planning, overwriting both.
  // The noise is therefore copied in only after the plan exists.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in, out, FFTW_MEASURE);
  std::vector<float> x = noise(n);
  std::copy(x.begin(), x.end(), in);
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}

void BM_FFTW_Reverse(benchmark::State& state) {
  const int n = int(state.range(0));
  float* out = fftwf_alloc_real(size_t(n));
  fftwf_complex* in = fftwf_alloc_complex(size_t(n / 2 + 1));
  fftwf_plan plan = fftwf_plan_dft_c2r_1d(n, in, out, FFTW_MEASURE);
  // The bins are filled after planning for the same reason. The real parts run from -3 to 3 and
  // the imaginary parts from -2 to 2.
  for (int k = 0; k <= n / 2; ++k) {
    in[k][0] = float(k % 7) - 3.0f;
    in[k][1] = float(k % 5) - 2.0f;
  }
  for (auto _ : state) {
    // c2r destroys its input; the timing is what matters here.
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
  // The plan is destroyed before the buffers it was made for are freed.
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}

BENCHMARK(BM_FFTW_Forward)->RangeMultiplier(2)->Range(2048, 65536);
BENCHMARK(BM_FFTW_Reverse)->RangeMultiplier(2)->Range(2048, 65536);
#endif

}  // namespace

BENCHMARK_MAIN();
