// Channel buffers with canaries before and after each channel, filled with a ramp that differs
// per channel, so that a write past either end of a channel shows as a changed canary:
//
//     zbtest::GuardedChannels in(2, 700), out(2, 700);
//     process(in.data(), out.data(), 700);
//     EXPECT_TRUE(out.canariesIntact());
#pragma once

#include <cstddef>
#include <vector>

namespace zbtest {

template <class Sample = float>
class GuardedChannelsOf {
 public:
  static constexpr int kGuard = 16;
  static constexpr Sample kCanary = Sample(12345);

  GuardedChannelsOf(int channels, int frames) : numFrames(frames) {
    storage.resize(size_t(channels));
    pointers.resize(size_t(channels));
    for (int c = 0; c < channels; ++c) {
      storage[size_t(c)].assign(size_t(frames + 2 * kGuard), kCanary);
      pointers[size_t(c)] = storage[size_t(c)].data() + kGuard;
      for (int i = 0; i < frames; ++i) pointers[size_t(c)][i] = Sample(c + 1) * Sample(0.001) * Sample(i % 100);
    }
  }
  bool canariesIntact() const {
    for (const auto& s : storage) {
      for (int i = 0; i < kGuard; ++i) {
        if (s[size_t(i)] != kCanary || s[s.size() - 1 - size_t(i)] != kCanary) return false;
      }
    }
    return true;
  }
  Sample** data() { return pointers.data(); }
  Sample* operator[](int c) { return pointers[size_t(c)]; }

  int numFrames;
  std::vector<std::vector<Sample>> storage;
  std::vector<Sample*> pointers;
};

using GuardedChannels = GuardedChannelsOf<float>;

}  // namespace zbtest
