// zorbel.core.ringbuf: TimedFIFO, values from the audio thread to the editor without ever
// blocking either side.
//
// The producer offers values at audio rate and keeps one in `divider`. The editor reads, at its
// frame rate, the oldest values still in the ring, then drops as many as were stored at the
// producer's rate during 1.01 times the time elapsed since its last successful read (the extra
// 1 % keeps the ring from filling up when the two clocks drift), never leaving fewer than
// `keepAtLeast`. What it shows therefore advances with the audio whatever its frame rate.
//
// Both sides only try-lock: a busy lock drops the producer's items or gives the reader 0 items.
// Counters are unsigned and used masked, so wrapping around after 2^32 items is harmless.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/sync.h"

namespace zorbel {

template <class T>
class TimedFIFO {
  static_assert(std::is_trivially_copyable_v<T>, "items are copied as plain data");

 public:
  TimedFIFO() = default;
  TimedFIFO(const TimedFIFO&) = delete;
  TimedFIFO& operator=(const TimedFIFO&) = delete;
  ~TimedFIFO() {
    fifoLock.destroy();
    freeAligned(buffer, 1);
    buffer = nullptr;
    bufferSize = 0;
  }

  // size and divider: powers of two. A size of 0 (or a failed allocation) leaves the ring
  // empty: the producer then drops everything. Not while either side runs. may allocate
  void initialize(int size, int divider) {
    ZB_CHECK(size >= 0 && (size & (size - 1)) == 0);
    ZB_CHECK(divider > 0 && (divider & (divider - 1)) == 0);
    indexMask = static_cast<uint32_t>(size) - 1;
    storedCount = 0;
    readIndex = 0;
    inputCounter = 0;
    dividerMask = static_cast<uint32_t>(divider) - 1;
    inverseDivider = 1.0f / static_cast<float>(divider);
    T* resized = size == 0 ? nullptr : static_cast<T*>(alignedReallocImpl(buffer, sizeof(T) * size_t(size), 1));
    if (resized == nullptr) {
      freeAligned(buffer, 1);
      bufferSize = 0;
    } else {
      bufferSize = static_cast<uint32_t>(size);
    }
    buffer = resized;
    fifoLock.destroy();
    fifoLock.lazyThreadSafeInitialization();
    pendingTime = 0.0f;
    dropRemainder = 0.0f;
  }

  // [audio-thread] no allocation; locks: fifoLock (try-lock only)
  void pushItems(std::span<const T> items, float rate) {
    inputRate.exchange(rate);
    if (bufferSize == 0) return;
    if (!fifoLock.tryLock()) return;
    for (const T& item : items) {
      ++inputCounter;
      if ((inputCounter & dividerMask) != 0) continue;
      buffer[(readIndex + storedCount) & indexMask] = item;
      if (storedCount >= bufferSize) {
        ++readIndex;  // the oldest item was overwritten
      } else {
        ++storedCount;
      }
    }
    fifoLock.unlock();
  }

  // Copies the oldest items (they stay in the ring) and drops those the elapsed time says are
  // stale. Returns the number of items copied. [window thread] locks: fifoLock (try-lock only)
  int readOldestDataAndDropSome(std::span<T> output, double timeElapsed, int keepAtLeast) {
    pendingTime += static_cast<float>(timeElapsed * 1.01);
    if (!fifoLock.tryLock()) return 0;
    uint32_t n = std::min<uint64_t>(storedCount, output.size());
    if (n == 0) {
      fifoLock.unlock();
      return 0;
    }
    for (uint32_t i = 0; i < n; ++i) output[i] = buffer[(readIndex + i) & indexMask];

    uint32_t keep = static_cast<uint32_t>(std::clamp<int64_t>(keepAtLeast, 0, int64_t(n) - 1));
    float drop = inputRate.load() * pendingTime * inverseDivider + dropRemainder;
    drop = std::clamp(drop, 0.0f, static_cast<float>(storedCount - keep));
    uint32_t dropped = static_cast<uint32_t>(drop);
    dropRemainder = drop - static_cast<float>(dropped);
    pendingTime = 0.0f;
    storedCount -= dropped;
    readIndex += dropped;
    fifoLock.unlock();
    return static_cast<int>(n);
  }

  int ringSize() const { return static_cast<int>(bufferSize); }

  T* buffer = nullptr;
  uint32_t bufferSize = 0;
  uint32_t storedCount = 0;
  uint32_t readIndex = 0;  // only ever increased; used masked
  uint32_t inputCounter = 0;
  std::atomic<float> inputRate{44100.0f};
  uint32_t indexMask = 0;
  uint32_t dividerMask = 0;
  float inverseDivider = 1.0f;
  UncheckedMutex fifoLock;
  float pendingTime = 0.0f;     // seconds × 1.01 since the last successful read; reader only
  float dropRemainder = 0.0f;   // fraction of an item carried between reads
};

}  // namespace zorbel
