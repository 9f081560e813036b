#pragma once
// Max-heap of spectrum bins ordered by the key of each bin's best pending phase candidate.
//
// The phase-gradient integration fixes bins in order of confidence: the heap holds every bin that
// still waits for its phase, keyed by the weight of its best candidate; the root is fixed next.
// The heap is 8-ary and 1-based (slot 0 unused): the children of slot s are slots 8s-6 .. 8s+1,
// its parent is (s+6)/8. A wide heap keeps the tree shallow (about 4 levels for 8000 bins) and
// the children of a slot in one or two cache lines.
//
// Ties: an entry moves above another only when its key is strictly greater, and among equal
// children the one in the lowest slot wins, so the pop order is fully determined.
//
// The heap owns no memory: its arrays are carved by its owner (see PitchShifter), which lets all
// per-bin arrays of the shifter live in one aligned block.

#include <cstdint>
#include <limits>

namespace quelt {

struct HeapEntry {
  int32_t bin;
  float key;
};

// Where the pending candidate of a bin comes from.
enum BinDirection : int32_t {
  kDirectionHorizontal = 0,  // the bin's own phase advanced by the frequency shift
  kDirectionReset = 1,       // the resampled input phase kept as it is (onsets)
  kDirectionFromAbove = 2,   // the phase of the fixed bin above
  kDirectionFromBelow = 3,   // the phase of the fixed bin below
};

struct BinOrigin {
  int32_t direction;
  float weight;
};

struct BinMaxHeap {
  int32_t count = 1;                   // one past the last used slot; 1 = empty
  float* keyOfBin = nullptr;           // pending key per bin; +inf once fixed or never significant
  HeapEntry* entries = nullptr;        // capacity slots
  BinOrigin* originOfBin = nullptr;    // origin of the candidate whose key is in the heap
  int32_t* positionOfBin = nullptr;    // slot of each bin's entry
  int32_t capacity = 0;
  int32_t numBins = 0;

  // Smallest power of two above numBins: room for numBins entries behind the unused slot 0.
  static int32_t capacityFor(int32_t bins) {
    int32_t c = 1;
    while (c <= bins) c <<= 1;
    return c;
  }

  // Points the heap at its arrays: keys, origins and positions of numBins entries, and
  // capacityFor(numBins) entries. Leaves the heap empty.
  void attach(float* keys, HeapEntry* heapEntries, BinOrigin* origins, int32_t* positions, int32_t bins) {
    keyOfBin = keys;
    entries = heapEntries;
    originOfBin = origins;
    positionOfBin = positions;
    numBins = bins;
    capacity = capacityFor(bins);
    count = 1;
  }

  bool empty() const { return count <= 1; }
  void clear() { count = 1; }

  // Appends an entry without ordering it; heapifywholeHeapRaw restores the order.
  void appendRaw(int32_t bin, float key) { entries[count++] = HeapEntry{bin, key}; }

  // Orders entries appended with appendRaw and rebuilds positionOfBin.
  void heapifywholeHeapRaw() {
    if (count > 2) {
      for (int32_t s = (count + 5) / 8; s >= 1; --s) siftDown<false>(s);
    }
    for (int32_t s = 1; s < count; ++s) positionOfBin[entries[s].bin] = s;
  }

  // Removes the root and returns its bin, whose key becomes +infinity (fixed). The heap must not
  // be empty.
  int32_t popMax() {
    const int32_t bin = entries[1].bin;
    --count;
    if (count > 1) {
      entries[1] = entries[count];
      positionOfBin[entries[1].bin] = 1;
      siftDown<true>(1);
    }
    keyOfBin[bin] = std::numeric_limits<float>::infinity();
    return bin;
  }

  // Raises the key of a bin that is in the heap and moves it up to its place.
  void increaseKey(int32_t bin, float key) {
    int32_t s = positionOfBin[bin];
    entries[s].key = key;
    const HeapEntry e = entries[s];
    while (s >= 2) {
      const int32_t parent = (s + 6) >> 3;
      if (!(e.key > entries[parent].key)) break;
      entries[s] = entries[parent];
      positionOfBin[entries[s].bin] = s;
      s = parent;
    }
    entries[s] = e;
    positionOfBin[e.bin] = s;
  }

  // Moves the entry at slot s down below every child that is strictly greater: at each level the
  // entry is compared with the largest child (the first of equal largest ones), which keeps every
  // parent at least as large as all of its children.
  template <bool trackPositions>
  void siftDown(int32_t s) {
    const HeapEntry e = entries[s];
    for (;;) {
      const int32_t first = 8 * s - 6;
      if (first >= count) break;
      const int32_t end = count < 8 * s + 2 ? count : 8 * s + 2;
      int32_t best = -1;
      float bestKey = e.key;
      for (int32_t c = first; c < end; ++c) {
        if (entries[c].key > bestKey) {
          bestKey = entries[c].key;
          best = c;
        }
      }
      if (best < 0) break;
      entries[s] = entries[best];
      if (trackPositions) positionOfBin[entries[s].bin] = s;
      s = best;
    }
    entries[s] = e;
    if (trackPositions) positionOfBin[e.bin] = s;
  }
};

}  // namespace quelt
