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
// Every slot with children remembers which child is the largest (bestChild). A sift-down then
// follows those slots with one load per level instead of comparing eight keys on the way: the
// comparisons move off the chain that each pop waits for, to the refresh of the groups a step
// changed. The order of moves is that of the plain algorithm.
//
// The heap owns no memory: its arrays are carved by its owner (see PitchShifter), which lets all
// per-bin arrays of the shifter live in one aligned block.

#include <cstdint>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUELT_HEAP_SSE 1
#endif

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
  float weight;  // the owner's: the shifter keeps the weight the bin passes on once fixed
};

struct BinMaxHeap {
  int32_t count = 1;                   // one past the last used slot; 1 = empty
  float* keyOfBin = nullptr;           // pending key per bin; +inf once fixed or never significant
  // The entries, one (bin, key) pair per slot, kept as two arrays so that the eight children of
  // a slot are eight consecutive keys: the sift-down compares them with two vector loads.
  int32_t* slotBins = nullptr;         // capacity slots
  float* slotKeys = nullptr;           // capacity slots
  BinOrigin* originOfBin = nullptr;    // origin of the candidate whose key is in the heap
  int32_t* positionOfBin = nullptr;    // slot of each bin's entry
  int32_t* bestChild = nullptr;        // per slot with children: slot of its first largest child
  int32_t capacity = 0;
  int32_t numBins = 0;

  // Smallest power of two above numBins: room for numBins entries behind the unused slot 0.
  static int32_t capacityFor(int32_t bins) {
    int32_t c = 1;
    while (c <= bins) c <<= 1;
    return c;
  }

  // Slot keys the heap needs: capacityFor(bins) slots and, behind the last entry, eight
  // -infinity keys, so that the children of every slot can be read as a group of eight.
  static int32_t slotKeyCountFor(int32_t bins) { return capacityFor(bins) + 8; }
  // Entries of bestChild: one per slot that can have children.
  static int32_t bestChildCountFor(int32_t bins) { return capacityFor(bins) / 8 + 2; }

  // Points the heap at its arrays: keys, origins and positions of numBins entries,
  // capacityFor(numBins) slot bins, slotKeyCountFor(numBins) slot keys and
  // bestChildCountFor(numBins) best children. Leaves the heap empty.
  void attach(float* keys, int32_t* bins, float* keysOfSlots, BinOrigin* origins, int32_t* positions,
              int32_t* bestChildren, int32_t n) {
    bestChild = bestChildren;
    keyOfBin = keys;
    slotBins = bins;
    slotKeys = keysOfSlots;
    originOfBin = origins;
    positionOfBin = positions;
    numBins = n;
    capacity = capacityFor(n);
    count = 1;
  }

  bool empty() const { return count <= 1; }
  void clear() { count = 1; }
  int32_t topBin() const { return slotBins[1]; }
  HeapEntry at(int32_t slot) const { return HeapEntry{slotBins[slot], slotKeys[slot]}; }

  // Appends an entry without ordering it; heapifywholeHeapRaw restores the order.
  void appendRaw(int32_t bin, float key) {
    slotBins[count] = bin;
    slotKeys[count] = key;
    ++count;
  }

  // Orders entries appended with appendRaw and rebuilds positionOfBin.
  void heapifywholeHeapRaw() {
    for (int32_t s = count; s < count + 8; ++s) slotKeys[s] = -std::numeric_limits<float>::infinity();
    if (count > 2) {
      for (int32_t s = (count + 5) / 8; s >= 1; --s) siftDown<false>(s);
    }
    for (int32_t s = 1; s < count; ++s) positionOfBin[slotBins[s]] = s;
    for (int32_t p = 1; 8 * p - 6 < count; ++p) refreshGroup(p);
  }

  // Removes the root and returns its bin, whose key becomes +infinity (fixed). The heap must not
  // be empty.
  int32_t popMax() {
    const int32_t bin = slotBins[1];
    --count;
    if (count > 1) {
      const int32_t last = count;
      slotBins[1] = slotBins[last];
      slotKeys[1] = slotKeys[last];
      slotKeys[last] = -std::numeric_limits<float>::infinity();
      positionOfBin[slotBins[1]] = 1;
      // The parent of the last slot lost a child; its best one changed only if that was it.
      const int32_t group = (last + 6) >> 3;
      if (bestChild[group] == last && 8 * group - 6 < count) refreshGroup(group);
      siftDownFromRoot();
    }
    keyOfBin[bin] = std::numeric_limits<float>::infinity();
    return bin;
  }

  // Raises the key of a bin that is in the heap and moves it up to its place.
  void increaseKey(int32_t bin, float key) {
    int32_t* const bins = slotBins;
    float* const keys = slotKeys;
    int32_t* const pos = positionOfBin;
    int32_t s = pos[bin];
    float old = keys[s];
    while (s >= 2) {
      const int32_t parent = (s + 6) >> 3;
      const float above = keys[parent];
      if (!(key > above)) break;
      bins[s] = bins[parent];
      keys[s] = above;
      pos[bins[s]] = s;
      raised(s, old, above);
      old = above;
      s = parent;
    }
    bins[s] = bin;
    keys[s] = key;
    pos[bin] = s;
    if (s >= 2) raised(s, old, key);
  }

  // Keeps the best child of slot s's parent after slot s's key went from old to now (s >= 2).
  // A raise can only make s the best; anything else (NaN keys) takes a full refresh.
  void raised(int32_t s, float old, float now) {
    const int32_t group = (s + 6) >> 3;
    const int32_t best = bestChild[group];
    if (!(now >= old)) {
      refreshGroup(group);
      return;
    }
    const float top = slotKeys[best];
    if (s != best && (now > top || (now == top && s < best) || top != top)) bestChild[group] = s;
  }

  // popMax's sift-down: the moving entry passes every best child strictly larger than itself.
  // The groups whose member changed are refreshed afterwards, when their keys are final.
  void siftDownFromRoot() {
    int32_t* const bins = slotBins;
    float* const keys = slotKeys;
    int32_t* const pos = positionOfBin;
    const int32_t n = count;
    const int32_t movingBin = bins[1];
    const float movingKey = keys[1];
    int32_t path[kMaxLevels];
    int32_t depth = 0;
    int32_t s = 1;
    while (8 * s - 6 < n) {
      const int32_t c = bestChild[s];
      const float childKey = keys[c];
      if (!(childKey > movingKey)) break;
      bins[s] = bins[c];
      keys[s] = childKey;
      pos[bins[s]] = s;
      path[depth++] = s;
      s = c;
    }
    bins[s] = movingBin;
    keys[s] = movingKey;
    pos[movingBin] = s;
    for (int32_t l = 0; l < depth; ++l) refreshGroup(path[l]);
  }

  // Levels below the root of the largest heap (2^24 slots).
  static constexpr int32_t kMaxLevels = 9;

  // bestChild[p] from the keys of p's eight children (those at or beyond count read -infinity):
  // the first of the largest, NaN keys left out.
  void refreshGroup(int32_t p) {
    const int32_t first = 8 * p - 6;
    const float* k = slotKeys + first;
#if QUELT_HEAP_SSE
    const __m128 a = _mm_loadu_ps(k);
    const __m128 b = _mm_loadu_ps(k + 4);
    __m128 m = _mm_max_ps(a, b);
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(a, m)) | (_mm_movemask_ps(_mm_cmpeq_ps(b, m)) << 4);
    const int nan = _mm_movemask_ps(_mm_cmpunord_ps(a, b));
    if (mask != 0 && nan == 0) {
      bestChild[p] = first + __builtin_ctz(static_cast<unsigned>(mask));
      return;
    }
#endif
    int32_t best = -1;
    for (int32_t c = 0; c < 8; ++c) {
      if (k[c] == k[c] && (best < 0 || k[c] > k[best])) best = c;
    }
    bestChild[p] = first + (best < 0 ? 0 : best);
  }

  // Moves the entry at slot s down below every child that is strictly greater: at each level the
  // entry is compared with the largest child (the first of equal largest ones), which keeps every
  // parent at least as large as all of its children.
  template <bool trackPositions>
  void siftDown(int32_t s) {
    // Locals: stores into the arrays must not make the compiler reload the heap's own fields.
    int32_t* const bins = slotBins;
    float* const keys = slotKeys;
    int32_t* const pos = positionOfBin;
    const int32_t n = count;
    const int32_t movingBin = bins[s];
    const float movingKey = keys[s];
    for (;;) {
      const int32_t first = 8 * s - 6;
      if (first >= n) break;
      int32_t best = -1;
      if (first + 8 <= n) {
        best = largestOfEight(keys + first, movingKey);
        if (best >= 0) best += first;
      } else {
        float bestKey = movingKey;
        for (int32_t c = first; c < n; ++c) {
          if (keys[c] > bestKey) {
            bestKey = keys[c];
            best = c;
          }
        }
      }
      if (best < 0) break;
      bins[s] = bins[best];
      keys[s] = keys[best];
      if (trackPositions) pos[bins[s]] = s;
      s = best;
    }
    bins[s] = movingBin;
    keys[s] = movingKey;
    if (trackPositions) pos[movingBin] = s;
  }

  // Index (0..7) of the first of the largest of eight keys when that is strictly greater than
  // floor, else -1.
  static int32_t largestOfEight(const float* k, float floor) {
#if QUELT_HEAP_SSE
    const __m128 a = _mm_loadu_ps(k);
    const __m128 b = _mm_loadu_ps(k + 4);
    __m128 m = _mm_max_ps(a, b);
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
    if (!(_mm_cvtss_f32(m) > floor)) return -1;
    const int mask = _mm_movemask_ps(_mm_cmpeq_ps(a, m)) | (_mm_movemask_ps(_mm_cmpeq_ps(b, m)) << 4);
    if (mask != 0) return __builtin_ctz(static_cast<unsigned>(mask));
    // only with NaN keys, whose order the vector maximum does not follow: scan as below
#endif
    int32_t best = -1;
    float bestKey = floor;
    for (int32_t c = 0; c < 8; ++c) {
      if (k[c] > bestKey) {
        bestKey = k[c];
        best = c;
      }
    }
    return best;
  }
};

}  // namespace quelt
