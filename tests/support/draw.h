#pragma once

// zbtest::Draw: splitmix64, uniform and normal draws that are the same with every standard library
// (the voice generator's, and the reports' that pick what it sings).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace zbtest {

struct Draw {
  uint64_t state;
  // `offset` sets one stream of draws apart from another drawn from the same seeds.
  explicit Draw(uint64_t seed, uint64_t offset = 0x632be59bd9b4e019ull)
      : state(seed * 0x9e3779b97f4a7c15ull + offset) {}
  uint64_t bits() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  double uniform() { return (double(bits() >> 11) + 0.5) / 9007199254740992.0; }  // (0, 1)
  double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  int integer(int lo, int hi) { return lo + int(bits() % uint64_t(hi - lo + 1)); }
  // Standard normal (Box-Muller), cut at three deviations so one draw cannot make a freak period.
  double normal() {
    const double v = std::sqrt(-2.0 * std::log(uniform())) * std::cos(2.0 * std::numbers::pi * uniform());
    return std::clamp(v, -3.0, 3.0);
  }
};

}  // namespace zbtest
