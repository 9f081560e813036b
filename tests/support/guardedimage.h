// Guarded image buffers: an image whose rows and block are surrounded by canary bytes, so a
// drawing routine that writes outside its view shows up as a changed canary (and, under ASan,
// as an overflow of the block when it leaves the block itself).
//
//     zbtest::GuardedImage<zorbel::RGBA> image(13, 7);        // tightly packed rows
//     drawSomething(image.ref());
//     EXPECT_TRUE(image.canariesIntact());
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zorbel/graphics/image.h"

namespace zbtest {

template <class T>
class GuardedImage {
 public:
  static constexpr uint8_t kCanary = 0xA5;

  // rowGap: canary bytes after each row (0 gives tightly packed rows, where only the block's
  // trailing guard and the neighbouring rows' pixels can catch an overrun); guard: canary bytes
  // before the first and after the last row. A routine that must not read outside its view can
  // be run over two images with different canary bytes: its results must not differ.
  GuardedImage(int32_t width, int32_t height, size_t rowGap = 0, size_t guard = 64, uint8_t canary = kCanary)
      : width_(width), height_(height), guard_(guard), canary_(canary) {
    pitch_ = size_t(width) * sizeof(T) + rowGap;
    storage_.assign(guard_ + pitch_ * size_t(height) + guard_, canary_);
    // Pixels start zeroed; the gaps between rows keep their canaries.
    for (int32_t y = 0; y < height; ++y) std::memset(rowBytes(y), 0, size_t(width) * sizeof(T));
  }

  zorbel::ImageRef<T> ref() { return zorbel::ImageRef<T>{width_, height_, int64_t(pitch_), reinterpret_cast<T*>(rowBytes(0))}; }
  T& at(int32_t x, int32_t y) { return reinterpret_cast<T*>(rowBytes(y))[x]; }

  // Fills every pixel with one value (the canaries stay).
  void fill(const T& value) {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) at(x, y) = value;
  }

  bool canariesIntact() const {
    for (size_t i = 0; i < storage_.size(); ++i) {
      if (isPixelByte(i)) continue;
      if (storage_[i] != canary_) return false;
    }
    return true;
  }

 private:
  uint8_t* rowBytes(int32_t y) { return storage_.data() + guard_ + size_t(y) * pitch_; }
  bool isPixelByte(size_t i) const {
    if (i < guard_) return false;
    const size_t offset = i - guard_;
    if (offset >= pitch_ * size_t(height_)) return false;
    return offset % pitch_ < size_t(width_) * sizeof(T);
  }

  int32_t width_;
  int32_t height_;
  size_t guard_;
  uint8_t canary_;
  size_t pitch_ = 0;
  std::vector<uint8_t> storage_;
};

}  // namespace zbtest
