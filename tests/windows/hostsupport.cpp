/*
 * Shared support for the plug-in test hosts, where a failure counter is the single shared state:
 * fail, CHECK and expectCallerStateRestored add to it, and report turns it into the exit status.
 * Module wraps LoadLibrary/GetProcAddress or dlopen/dlsym behind one handle, and loadEntry
 * combines loading, lookup and failure counting. Signals are interleaved stereo float vectors:
 * testSignal makes one, writeFloats and readFloats store it as raw floats, and compareFloatFiles
 * and checkOutput judge it.
 */
#include "windows/hostsupport.h"

#include <cmath>
#include <cstdio>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace zbhost {

int failures = 0;

// format receives detail as its only argument, so it may hold at most one conversion.
void fail(const char* format, const char* detail) {
  std::printf("FAIL: ");
  std::printf(format, detail);
  std::printf("\n");
  ++failures;
}

int report() {
  std::printf("%d failure(s)\n", failures);
  // 0 or 1 only, used directly as the process exit status.
  return failures == 0 ? 0 : 1;
}

void expectCallerStateRestored(const char* what, uint32_t mxcsr, uint16_t x87) {
  if (mxcsr == zbtest::kOddCallerMXCSR && x87 == zbtest::kOddCallerX87ControlWord) return;
  std::printf("FAIL: %s left MXCSR %#x (was %#x), x87 control word %#x (was %#x)\n", what, unsigned(mxcsr),
              unsigned(zbtest::kOddCallerMXCSR), unsigned(x87), unsigned(zbtest::kOddCallerX87ControlWord));
  ++failures;
}

bool Module::load(const char* path) {
#ifdef _WIN32
  // Suppresses the system's error dialogs, so a library with a missing dependency fails with an
  // error code instead of waiting for a click.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  handle = reinterpret_cast<void*>(LoadLibraryA(path));
  if (handle == nullptr) std::printf("LoadLibrary(%s) failed: error %lu\n", path, GetLastError());
#else
  // RTLD_NOW resolves every symbol here, so unresolved imports fail the load rather than a later
  // call.
  handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) std::printf("dlopen(%s) failed: %s\n", path, dlerror());
#endif
  return handle != nullptr;
}

void* Module::symbol(const char* name) {
#ifdef _WIN32
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
  return dlsym(handle, name);
#endif
}

void* Module::loadEntry(const char* path, const char* entrySymbol) {
  if (!load(path)) {
    fail("cannot load %s", path);
    return nullptr;
  }
  void* entry = symbol(entrySymbol);
  if (entry == nullptr) fail("%s is not exported", entrySymbol);
  return entry;
}

void Module::unload() {
#ifdef _WIN32
  if (handle != nullptr) FreeLibrary(static_cast<HMODULE>(handle));
#elif defined(ZB_ASAN)
  // Left mapped under ASan: a module carries its own static C++ runtime, whose exception arena
  // (allocated once per load) would be reported as leaked once the module is gone, and the leak
  // check can name only the code of modules still mapped.
#else
  if (handle != nullptr) dlclose(handle);
#endif
  // Cleared in every branch, so a second unload does nothing, even when the library was left
  // mapped.
  handle = nullptr;
}

std::vector<float> testSignal() {
  const int frames = int(kSampleRate) * 2;
  std::vector<float> out(size_t(frames) * kChannels);
  double phase = 0.0;
  uint32_t noise = 12345;
  for (int i = 0; i < frames; ++i) {
    double t = i / kSampleRate;
    // The pitch rises three semitones over the two seconds: 196 Hz at t = 0, 196 × 2^(3/12) ≈ 233
    // Hz at t = 2, with a 1% vibrato at 5.5 Hz.
    double f0 = 196.0 * std::pow(2.0, 3.0 * t / 2.0 / 12.0) * (1.0 + 0.01 * std::sin(2.0 * M_PI * 5.5 * t));
    phase += f0 / kSampleRate;
    // Keeps phase in [0, 1) so the harmonics stay precise over 96000 frames.
    phase -= std::floor(phase);
    double voice = 0.0;
    for (int h = 1; h <= 12; ++h) voice += std::sin(2.0 * M_PI * h * phase) / h;
    double gate = (t > 0.9 && t < 1.05) ? 0.0 : 1.0;
    noise = noise * 1664525u + 1013904223u;
    // The top 24 bits of the generator become [0, 1), centred and scaled to ±0.001; the fixed seed
    // makes every run identical.
    double hiss = (double(noise >> 8) / double(1u << 24) - 0.5) * 0.002;
    out[size_t(i) * 2] = float(0.25 * voice * gate + hiss);
    // Frames 0 to 36 copy the first left sample (j = 0); it is already written, as the left
    // channel is stored first.
    int j = i >= 37 ? i - 37 : 0;
    out[size_t(i) * 2 + 1] = 0.6f * out[size_t(j) * 2];
  }
  return out;
}

bool writeFloats(const char* path, const std::vector<float>& data) {
  FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data.data(), sizeof(float), data.size(), f) == data.size();
  // fclose runs first, so the file is closed even when the write fell short.
  return std::fclose(f) == 0 && ok;
}

bool readFloats(const char* path, std::vector<float>& data) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  data.clear();
  float buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, sizeof(float), 4096, f)) > 0) data.insert(data.end(), buffer, buffer + n);
  std::fclose(f);
  return true;
}

int compareFloatFiles(const char* a, const char* b, double tolerance) {
  std::vector<float> x, y;
  if (!readFloats(a, x) || !readFloats(b, y)) {
    std::printf("compare: cannot read %s or %s\n", a, b);
    return 2;
  }
  if (x.size() != y.size() || x.empty()) {
    std::printf("compare: %zu samples against %zu\n", x.size(), y.size());
    return 1;
  }
  double worst = 0.0, sum = 0.0;
  size_t at = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double d = std::fabs(double(x[i]) - double(y[i]));
    // Written as !(d <= worst) so a NaN difference becomes the worst one and then fails the
    // tolerance test.
    if (!(d <= worst)) {
      worst = d;
      at = i;
    }
    sum += d * d;
  }
  std::printf("compare: %zu samples, largest difference %.3g (sample %zu, %.6f against %.6f), rms %.3g\n", x.size(),
              worst, at, double(x[at]), double(y[at]), std::sqrt(sum / double(x.size())));
  return worst <= tolerance ? 0 : 1;
}

int printHostUsage(const char* name) {
#ifdef _WIN32
  std::printf(
      "usage: %s check LIB | signal IN.f32 | process LIB IN.f32 OUT.f32 CALLS.txt |"
      " compare A.f32 B.f32 TOLERANCE\n",
      name);
#else
  std::printf("usage: %s check | signal IN.f32 | process IN.f32 OUT.f32 CALLS.txt | compare A.f32 B.f32 TOLERANCE\n",
              name);
#endif
  return 64;
}

void checkOutput(const std::vector<float>& output) {
  double energy = 0.0;
  for (float v : output) {
    if (!std::isfinite(v)) {
      fail("%s", "output holds a sample that is not finite");
      return;
    }
    energy += double(v) * double(v);
  }
  double rms = std::sqrt(energy / double(output.size()));
  std::printf("output rms %.4f\n", rms);
  // Empty output gives 0/0, a NaN rms, and fails here.
  CHECK(rms > 0.01);
}

}  // namespace zbhost
