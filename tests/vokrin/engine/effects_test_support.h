// Shared pieces of the vocal-effect tests: the plug-in's floating-point settings and small
// channel buffers.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zorbel/core/fpcontrol.h"

namespace vokrintest {

// Every host entry runs the effects with flush-to-zero and denormals-are-zero on (the
// floating-point guard); the tests do the same.
class GuardedEffectTest : public ::testing::Test {
 protected:
  zorbel::FloatingPointGuard guard;
};

// One or two channels of double samples with the pointer array the effects take.
struct Channels {
  std::vector<double> data[2];
  double* ptrs[2] = {nullptr, nullptr};

  Channels(int channels, int frames) {
    for (int c = 0; c < channels; ++c) {
      data[c].assign(static_cast<size_t>(frames), 0.0);
      ptrs[c] = data[c].data();
    }
  }
  Channels(const Channels& other) {
    for (int c = 0; c < 2; ++c) {
      data[c] = other.data[c];
      ptrs[c] = other.ptrs[c] ? data[c].data() : nullptr;
    }
  }
  Channels& operator=(const Channels&) = delete;

  double** get() { return ptrs; }
  double& at(int c, int i) { return data[c][static_cast<size_t>(i)]; }
  void fill(double value) {
    for (auto& d : data) d.assign(d.size(), value);
  }
};

inline double toDb(double gain) { return 20.0 * std::log10(gain); }
inline double fromDb(double db) { return std::pow(10.0, db / 20.0); }

// Deterministic noise in [-amplitude, amplitude].
struct Noise {
  uint32_t state = 0x12345678u;
  double next(double amplitude) {
    state = state * 1664525u + 1013904223u;
    return amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
  }
};

// Time constant of an exponential decay from two samples of it, dt seconds apart.
inline double timeConstant(double earlier, double later, double dt) { return dt / std::log(earlier / later); }

}  // namespace vokrintest
