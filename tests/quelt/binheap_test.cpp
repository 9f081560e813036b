#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "quelt/binheap.h"

namespace {

using quelt::BinMaxHeap;
using quelt::HeapEntry;

struct HeapFixture {
  std::vector<float> keys;
  std::vector<int32_t> slotBins;
  std::vector<float> slotKeys;
  std::vector<quelt::BinOrigin> origins;
  std::vector<int32_t> positions;
  std::vector<int32_t> bestChild;
  BinMaxHeap heap;

  explicit HeapFixture(int bins)
      : keys(bins, std::numeric_limits<float>::infinity()),
        slotBins(BinMaxHeap::capacityFor(bins)),
        slotKeys(BinMaxHeap::slotKeyCountFor(bins)),
        origins(bins),
        positions(bins, -1),
        bestChild(BinMaxHeap::bestChildCountFor(bins), -1) {
    heap.attach(keys.data(), slotBins.data(), slotKeys.data(), origins.data(), positions.data(), bestChild.data(),
                bins);
  }

  void checkInvariants() const {
    for (int32_t s = 2; s < heap.count; ++s) {
      const int32_t parent = (s + 6) / 8;
      ASSERT_GE(slotKeys[parent], slotKeys[s]) << "slot " << s;
    }
    for (int32_t s = 1; s < heap.count; ++s) ASSERT_EQ(positions[slotBins[s]], s);
    // every slot with children knows the first of its largest children
    for (int32_t p = 1; 8 * p - 6 < heap.count; ++p) {
      int32_t best = 8 * p - 6;
      for (int32_t c = best + 1; c <= 8 * p + 1 && c < heap.count; ++c) {
        if (slotKeys[c] > slotKeys[best]) best = c;
      }
      ASSERT_EQ(bestChild[p], best) << "slot " << p;
    }
  }
};

// Straightforward 8-ary max-heap with the same tie rules, written with swaps: an entry moves
// only past strictly smaller keys, and the largest child wins with the lowest slot on ties.
struct ReferenceHeap {
  std::vector<HeapEntry> e{HeapEntry{-1, 0.0f}};

  void siftDown(size_t s) {
    for (;;) {
      size_t best = s;
      for (size_t c = 8 * s - 6; c <= 8 * s + 1 && c < e.size(); ++c) {
        if (e[c].key > e[best].key) best = c;
      }
      if (best == s) return;
      std::swap(e[s], e[best]);
      s = best;
    }
  }
  void siftUp(size_t s) {
    while (s >= 2 && e[s].key > e[(s + 6) / 8].key) {
      std::swap(e[s], e[(s + 6) / 8]);
      s = (s + 6) / 8;
    }
  }
  void heapify() {
    for (size_t s = e.size() - 1; s >= 1; --s) siftDown(s);
  }
  int32_t pop() {
    const int32_t bin = e[1].bin;
    e[1] = e.back();
    e.pop_back();
    if (e.size() > 1) siftDown(1);
    return bin;
  }
  void increase(int32_t bin, float key) {
    for (size_t s = 1; s < e.size(); ++s) {
      if (e[s].bin == bin) {
        e[s].key = key;
        siftUp(s);
        return;
      }
    }
  }
};

// The entry sinks below its largest child even when an earlier child is also larger than it.
TEST(BinMaxHeap, SiftDownTakesTheLargestChild) {
  HeapFixture f(16);
  const float keys[] = {1.0f, 2.0f, 5.0f, 3.0f};  // root, then children 2..4
  for (int i = 0; i < 4; ++i) f.heap.appendRaw(i, keys[i]);
  f.heap.heapifywholeHeapRaw();
  f.checkInvariants();
  EXPECT_EQ(f.slotBins[1], 2);
  EXPECT_EQ(f.slotKeys[1], 5.0f);
  EXPECT_EQ(f.slotBins[3], 0);
}

TEST(BinMaxHeap, TiesPreferTheLowestSlotAndNeverSwapEquals) {
  HeapFixture f(16);
  // root 4, children 7, 7, 4, 7: the first 7 (slot 2) rises, the root moves to slot 2.
  const float keys[] = {4.0f, 7.0f, 7.0f, 4.0f, 7.0f};
  for (int i = 0; i < 5; ++i) f.heap.appendRaw(i, keys[i]);
  f.heap.heapifywholeHeapRaw();
  EXPECT_EQ(f.slotBins[1], 1);
  EXPECT_EQ(f.slotBins[2], 0);
  // an increase to a key equal to the parent's stays below it
  f.keys[3] = 7.0f;
  f.heap.increaseKey(3, 7.0f);
  EXPECT_EQ(f.positions[3], 4);
  // after a pop the last entry (bin 4, key 7) stays at the root: its equal children do not
  // replace it
  std::vector<int32_t> order;
  while (!f.heap.empty()) order.push_back(f.heap.popMax());
  EXPECT_EQ(order, (std::vector<int32_t>{1, 4, 3, 2, 0}));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(std::isinf(f.keys[i]));
}

TEST(BinMaxHeap, MatchesReferenceOnRandomWorkloads) {
  std::mt19937 rng(1234);
  const int sizes[] = {1, 2, 8, 9, 10, 73, 4097, 7850};
  for (int bins : sizes) {
    SCOPED_TRACE(bins);
    for (int round = 0; round < 3; ++round) {
      HeapFixture f(bins);
      ReferenceHeap ref;
      // few distinct keys so that ties are common
      std::uniform_int_distribution<int> keyDist(0, round == 0 ? 3 : 200);
      for (int b = 0; b < bins; ++b) {
        if (rng() % 5 == 0) continue;
        const float key = static_cast<float>(keyDist(rng));
        f.keys[b] = key;
        f.heap.appendRaw(b, key);
        ref.e.push_back(HeapEntry{b, key});
      }
      f.heap.heapifywholeHeapRaw();
      ref.heapify();
      f.checkInvariants();
      // whole-heap comparisons after every step for small heaps, every 61st step for large ones
      int step = 0;
      auto thorough = [&] { return bins <= 100 || ++step % 61 == 0; };
      while (!f.heap.empty()) {
        ASSERT_EQ(static_cast<size_t>(f.heap.count), ref.e.size());
        const bool full = thorough();
        for (int32_t s = 1; full && s < f.heap.count; ++s) {
          ASSERT_EQ(f.slotBins[s], ref.e[s].bin) << "slot " << s;
          ASSERT_EQ(f.slotKeys[s], ref.e[s].key);
        }
        const int32_t bin = f.heap.popMax();
        ASSERT_EQ(bin, ref.pop());
        ASSERT_TRUE(std::isinf(f.keys[bin]));
        if (full) f.checkInvariants();
        // raise a few pending neighbours, as the phase integration does after fixing a bin
        for (int32_t n : {bin - 1, bin + 1}) {
          if (n < 0 || n >= bins || std::isinf(f.keys[n])) continue;
          if (rng() % 2) continue;
          const float raised = f.keys[n] + static_cast<float>(rng() % 4);
          if (!(raised > f.keys[n])) continue;
          f.keys[n] = raised;
          f.heap.increaseKey(n, raised);
          ref.increase(n, raised);
          if (full) f.checkInvariants();
        }
      }
      EXPECT_EQ(ref.e.size(), 1u);
    }
  }
}

// Without increases, bins come out in non-increasing key order.
TEST(BinMaxHeap, PopsInKeyOrder) {
  std::mt19937 rng(99);
  HeapFixture f(5000);
  std::uniform_real_distribution<float> d(0.0f, 1.0f);
  for (int b = 0; b < 5000; ++b) {
    f.keys[b] = d(rng);
    f.heap.appendRaw(b, f.keys[b]);
  }
  f.heap.heapifywholeHeapRaw();
  std::vector<float> popped;
  while (!f.heap.empty()) {
    const float top = f.slotKeys[1];
    f.heap.popMax();
    popped.push_back(top);
  }
  ASSERT_EQ(popped.size(), 5000u);
  EXPECT_TRUE(std::is_sorted(popped.rbegin(), popped.rend()));
}

}  // namespace
