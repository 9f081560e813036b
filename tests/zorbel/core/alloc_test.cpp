#include "zorbel/core/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/pagefaults.h"

#include "zorbel/core/merged_allocation.h"
#include "zorbel/core/vec.h"

#if defined(ZB_ASAN)
// Let a request that can never be satisfied come back as null, as the C allocator does, instead
// of the sanitizer stopping the process: the refusal paths are what these tests look at.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }
#endif

namespace zorbel {
namespace {

void* rawPointerOf(void* block) {
  void* raw;
  std::memcpy(&raw, static_cast<unsigned char*>(block) - 8, sizeof(raw));
  return raw;
}

TEST(AlignedAlloc, NewBlockIsAlignedWithHeaderInFront) {
  for (size_t alignment : {2, 4, 8, 16, 32, 64, 128, 4096}) {
    SCOPED_TRACE(alignment);
    void* block = alignedReallocImpl(nullptr, 100, alignment);
    auto address = reinterpret_cast<uintptr_t>(block);
    EXPECT_EQ(address % alignment, 0u);
    EXPECT_GE(address - reinterpret_cast<uintptr_t>(rawPointerOf(block)), 16u);
    EXPECT_EQ(alignedBlockStoredSize(block), 100u);
    freeAligned(block, alignment);
  }
}

// Every byte of every block is written: with the start rounded up instead of down the last
// bytes would lie past the allocation, which AddressSanitizer reports.
TEST(AlignedAlloc, WholeBlockIsInsideTheAllocation) {
  struct Made {
    void* block;
    size_t alignment;
  };
  std::vector<Made> made;  // all kept alive, so the raw addresses differ from one request to the next
  for (size_t alignment : {16, 32, 64, 256, 4096}) {
    for (size_t size : {1, 15, 16, 17, 100, 1000, 4095, 4096, 65536}) {
      void* block = alignedReallocImpl(nullptr, size, alignment);
      std::memset(block, 0xA5, size);
      made.push_back({block, alignment});
      // and once more after growing in place of an existing block
      void* grown = alignedReallocImpl(alignedReallocImpl(nullptr, 1, alignment), size + 64, alignment);
      std::memset(grown, 0x5A, size + 64);
      made.push_back({grown, alignment});
    }
  }
  for (const Made& m : made) freeAligned(m.block, m.alignment);
}

TEST(AlignedAlloc, ReallocKeepsOrReplacesTheBlock) {
  struct Case {
    size_t from, to;
    bool same;
  };
  // Kept while the new size fits and the block stays at least a quarter used:
  // 32 + 100 + 15 = 147 < 4 * (32 + 10 + 15) = 228; 1047 >= 4 * 247 = 988 gives a new block.
  const Case cases[] = {{100, 20, true},    {100, 10, true},   {100, 100, true}, {100, 200, false},
                        {1000, 200, false}, {1000, 300, true}, {0, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    auto* block = static_cast<unsigned char*>(alignedReallocImpl(nullptr, c.from, 32));
    for (size_t i = 0; i < c.from; ++i) block[i] = static_cast<unsigned char>(i * 7 + 1);
    uint64_t before = threadAllocationCount();
    auto* again = static_cast<unsigned char*>(alignedReallocImpl(block, c.to, 32));
    EXPECT_EQ(again == block, c.same);
    EXPECT_EQ(threadAllocationCount() - before, c.same ? 0u : 1u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(again) % 32, 0u);
    // A kept block keeps its old size as the measure of what it holds.
    EXPECT_EQ(alignedBlockStoredSize(again), c.same ? c.from : c.to);
    size_t kept = c.from < c.to ? c.from : c.to;
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(again[i], static_cast<unsigned char>(i * 7 + 1)) << i;
    std::memset(again, 0, alignedBlockStoredSize(again));
    freeAligned(again, 32);
  }
}

TEST(AlignedAlloc, PlainAlignmentIsTheCAllocator) {
  auto* block = static_cast<char*>(alignedReallocImpl(nullptr, 10, 1));
  std::memcpy(block, "abcdefghi", 10);
  block = static_cast<char*>(alignedReallocImpl(block, 5000, 1));
  EXPECT_STREQ(block, "abcdefghi");
  freeAligned(block, 1);
  freeAligned(nullptr, 1);
  freeAligned(nullptr, 32);
  // A plain request that cannot be met comes back as null for the caller to handle.
  EXPECT_EQ(alignedReallocImpl(nullptr, SIZE_MAX / 2, 1), nullptr);
}

// Blocks of three quarters of a huge page or more take another road to the C allocator (they start on a huge
// page): zeroed ones are zero also where the memory was used before, the aligned ones keep
// their header and alignment, and every byte of each is usable.
TEST(LargeBlocks, ZeroedAlignedAndWhole) {
  for (size_t size :
       {kLargeBlockBytes - 1, kLargeBlockBytes, kHugePageBytes - 1, kHugePageBytes + 100000, 4 * kHugePageBytes + 1}) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 2; ++round) {
      auto* dirty = static_cast<unsigned char*>(allocateBytes(size));
      std::memset(dirty, 0xA5, size);
      freeBytes(dirty);
      auto* zeroed = static_cast<unsigned char*>(allocateZeroedBytes(size, 1));
      size_t nonZero = 0;
      for (size_t i = 0; i < size; ++i) nonZero += zeroed[i] != 0;
      EXPECT_EQ(nonZero, 0u);
      freeBytes(zeroed);
    }
    void* aligned = alignedReallocImpl(nullptr, size, 64);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned) % 64, 0u);
    EXPECT_EQ(alignedBlockStoredSize(aligned), size);
    std::memset(aligned, 0x5A, size);
    void* grown = alignedReallocImpl(aligned, 2 * size, 64);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[size - 1], 0x5A);
    std::memset(grown, 0x3C, 2 * size);
    freeAligned(grown, 64);
  }
}

// Every road of the layer hands its block out mapped, keeping what it holds: the code that fills
// the block later (an audio thread's first blocks after a set-up) takes no page fault. A 1 MB
// block is 256 pages of 4 KB, each of which faulted before.
TEST(BlocksAreMapped, WhenTheyAreHandedOut) {
  if (!zbtest::PageFaultProbe::available()) GTEST_SKIP() << "no per-thread fault count here";
  zbtest::takeLargeBlocksFromTheSystem();
  constexpr size_t kBytes = size_t(1) << 20;
  constexpr size_t kKept = 64;  // bytes written before a block grows
  struct Case {
    const char* name;
    size_t grownFrom;  // alignment of the kKept-byte block it grows from; 0: a new block
    void* (*make)(void* from);
    void (*release)(void*);
    bool zeroed;
  };
  const Case cases[] = {
      {"aligned", 0, [](void*) { return alignedReallocImpl(nullptr, kBytes, 32); },
       [](void* b) { freeAligned(b, 32); }, false},
      {"aligned, grown", 32, [](void* b) { return alignedReallocImpl(b, kBytes, 32); },
       [](void* b) { freeAligned(b, 32); }, false},
      {"plain, grown", 1, [](void* b) { return alignedReallocImpl(b, kBytes, 1); }, [](void* b) { freeAligned(b, 1); },
       false},
      {"bytes", 0, [](void*) { return allocateBytes(kBytes); }, freeBytes, false},
      {"zeroed bytes", 0, [](void*) { return allocateZeroedBytes(kBytes / 4, 4); }, freeBytes, true},
      {"bytes, grown", 1, [](void* b) { return reallocateBytes(b, kBytes); }, freeBytes, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    void* from = nullptr;
    if (c.grownFrom != 0) {
      from = alignedReallocImpl(nullptr, kKept, c.grownFrom);
      std::memset(from, 0x6B, kKept);
    }
    auto* block = static_cast<unsigned char*>(c.make(from));
    if (c.grownFrom != 0) {
      size_t kept = 0;
      for (size_t i = 0; i < kKept; ++i) kept += block[i] == 0x6B;
      EXPECT_EQ(kept, kKept) << "the grown block keeps what it held";
    }
    // Each page's first access is this write, or the read just before it. A zeroed block is
    // still zero where the layer touched it (at the page steps and the last byte).
    zbtest::PageFaultProbe probe;
    size_t zeroPages = 0;
    for (size_t i = 0; i < kBytes; i += 4096) {
      zeroPages += block[i] == 0 && block[i + 4095] == 0;
      block[i] = 0x3C;
    }
    EXPECT_LE(probe.faults(), 2);
    if (c.zeroed) {
      EXPECT_EQ(zeroPages, kBytes / 4096);
    }
    c.release(block);
  }
}

TEST(AlignedAllocDeath, UnsatisfiableAlignedRequestsAreFatal) {
  // size + alignment + 15 wraps around: must not turn into a small allocation.
  EXPECT_DEATH(alignedReallocImpl(nullptr, SIZE_MAX - 20, 32), "out of memory");
  EXPECT_DEATH(alignedReallocImpl(nullptr, SIZE_MAX / 2, 32), "out of memory");
  void* block = alignedReallocImpl(nullptr, 64, 32);
  EXPECT_DEATH(alignedReallocImpl(block, SIZE_MAX - 40, 32), "out of memory");
  freeAligned(block, 32);
  EXPECT_DEATH(allocateBytes(SIZE_MAX / 2), "out of memory");
  EXPECT_DEATH(allocateArray<uint64_t>(SIZE_MAX / 4), "out of memory");
}

struct Element12 {
  uint32_t a, b, c;
};
static_assert(sizeof(Element12) == 12);

TEST(Vec, GrowthTriplesSmallArraysThenGrowsByFiveEighths) {
  Vec<Element12> v;
  std::vector<size_t> capacities;
  for (uint32_t i = 0; i < 600; ++i) {
    size_t before = v.capacity;
    v.append({i, i + 1, i + 2});
    if (v.capacity != before) capacities.push_back(v.capacity);
  }
  EXPECT_EQ(capacities, (std::vector<size_t>{3, 12, 39, 120, 363, 591, 962}));
  for (uint32_t i = 0; i < 600; ++i) ASSERT_EQ(v[i].b, i + 1);
}

TEST(Vec, GrowthRuleAtTheSizeLimit) {
  // 341 * 12 = 4092 bytes still triple; 342 * 12 = 4104 bytes grow to 342 + 171 + 42.
  EXPECT_EQ(vecGrownCapacity(341, 12), 1023u);
  EXPECT_EQ(vecGrownCapacity(342, 12), 555u);
  Vec<Element12> v;
  v.reserve(341);
  EXPECT_EQ(v.capacity, 341u);
  for (uint32_t i = 0; i < 341; ++i) v.append({i, 0, 0});
  EXPECT_EQ(v.capacity, 341u);
  v.append({341, 0, 0});
  EXPECT_EQ(v.capacity, 555u);
}

TEST(Vec, ClearKeepsCapacityAndAllocatesNoMore) {
  Vec<int> v;
  for (int i = 0; i < 100; ++i) v.append(i);
  uint64_t before = threadAllocationCount();
  for (int round = 0; round < 10; ++round) {
    v.clearKeepingCapacity();
    for (int i = 0; i < 100; ++i) v.append(i);
  }
  EXPECT_EQ(threadAllocationCount(), before);
  EXPECT_EQ(v.size(), 100u);
}

TEST(Vec, AlignedBlockAndAppendingItsOwnElement) {
  Vec<float> v(64);
  v.append(1.5f);
  for (int i = 0; i < 1000; ++i) {
    v.append(v[0]);  // the argument lives inside the block that moves
    ASSERT_EQ(reinterpret_cast<uintptr_t>(v.data) % 64, 0u);
  }
  for (float x : v) ASSERT_EQ(x, 1.5f);
  v.destroy();
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.capacity, 0u);
}

TEST(Vec, ResizeZeroFillsNewElements) {
  Vec<int> v;
  v.append(7);
  v.resize(5);
  EXPECT_EQ(v[0], 7);
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(v[i], 0);
  v.resize(2);
  EXPECT_EQ(v.size(), 2u);
}

int liveCounted = 0;
struct Counted {
  int value;
  explicit Counted(int v) : value(v) { ++liveCounted; }
  Counted(Counted&& other) noexcept : value(other.value) { ++liveCounted; }
  ~Counted() { --liveCounted; }
};

TEST(Vec, NonTrivialElementsAreMovedAndDestroyed) {
  liveCounted = 0;
  {
    Vec<Counted> v;
    for (int i = 0; i < 50; ++i) v.append(Counted(i));
    EXPECT_EQ(liveCounted, 50);
    for (int i = 0; i < 50; ++i) ASSERT_EQ(v[i].value, i);
    v.removeLast();
    EXPECT_EQ(liveCounted, 49);
  }
  EXPECT_EQ(liveCounted, 0);
}

TEST(MergedAllocation, ArraysLandAtTheirMeasuredAlignment) {
  MergedAllocation m;
  float* three = nullptr;
  float* aligned16 = nullptr;
  double* aligned32 = nullptr;
  char* bytes = nullptr;
  auto layout = [&](MergedAllocation& a) {
    a.allocArray(three, 3);
    a.allocArray(aligned16, 5, 16);
    a.allocArray(bytes, 7);
    a.allocArray(aligned32, 9, 32);
  };
  m.allocate(layout);
  ASSERT_NE(m.base, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.base) % 32, 0u);
  EXPECT_EQ(reinterpret_cast<char*>(three), m.base);
  EXPECT_EQ(reinterpret_cast<char*>(aligned16) - reinterpret_cast<char*>(three), 16);
  EXPECT_EQ(bytes, reinterpret_cast<char*>(aligned16) + 20);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned32) % 32, 0u);
  std::memset(aligned32, 0, 9 * sizeof(double));  // the last array ends inside the block

  // The next reset reuses the block while it still fits.
  void* base = m.base;
  uint64_t before = threadAllocationCount();
  m.allocate(layout);
  EXPECT_EQ(m.base, base);
  EXPECT_EQ(threadAllocationCount(), before);
}

TEST(MergedAllocation, EmptyLayoutLeavesNoBlock) {
  MergedAllocation m;
  int* nothing = reinterpret_cast<int*>(1);
  m.allocate([&](MergedAllocation& a) { a.allocArray(nothing, 0); });
  EXPECT_EQ(m.base, nullptr);
  EXPECT_EQ(nothing, nullptr);

  size_t count = 10;
  m.allocate([&](MergedAllocation& a) { a.allocArray(nothing, count, 32); });
  EXPECT_NE(m.base, nullptr);
  count = 0;
  m.allocate([&](MergedAllocation& a) { a.allocArray(nothing, count, 32); });
  EXPECT_EQ(m.base, nullptr);  // released, not kept
}

struct Interface1 {
  virtual ~Interface1() = default;
  virtual int one() = 0;
};
struct Interface2 {
  virtual ~Interface2() = default;
  virtual int two() = 0;
};
int destroyedParts = 0;
struct Member {
  ~Member() { destroyedParts += 1; }
};
struct Both : Interface1, Interface2 {
  explicit Both(int v) : value(v) {}
  ~Both() override { destroyedParts += 10; }
  int one() override { return value; }
  int two() override { return value * 2; }
  int value;
  Member member;
};

TEST(Objects, DestroyedThroughEitherInterface) {
  destroyedParts = 0;
  uint64_t before = threadAllocationCount();
  Interface2* second = createObject<Both>(21);
  EXPECT_EQ(threadAllocationCount() - before, 1u);
  EXPECT_EQ(second->two(), 42);
  // Interface2 is not at the start of the object: freeing its address would be wrong.
  destroyObject(second);
  EXPECT_EQ(destroyedParts, 11);

  destroyedParts = 0;
  {
    Owned<Interface1> first = makeOwned<Both>(5);
    EXPECT_EQ(first->one(), 5);
    Owned<Interface2> moved = makeOwned<Both>(6);
  }
  EXPECT_EQ(destroyedParts, 22);
  destroyObject<Both>(nullptr);
}

TEST(AllocationProbe, CountsPerThread) {
  uint64_t before = threadAllocationCount();
  void* a = allocateBytes(10);
  void* b = allocateZeroedBytes(3, 4);
  a = reallocateBytes(a, 100);
  EXPECT_EQ(static_cast<unsigned char*>(b)[11], 0);
  EXPECT_EQ(threadAllocationCount() - before, 3u);
  freeBytes(a);
  freeBytes(b);
  EXPECT_EQ(threadAllocationCount() - before, 3u);  // releasing is not counted
}

}  // namespace
}  // namespace zorbel
