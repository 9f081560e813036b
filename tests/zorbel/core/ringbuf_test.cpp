#include "zorbel/core/ringbuf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zorbel {
namespace {

std::vector<int> sequence(int from, int count) {
  std::vector<int> values;
  for (int i = 0; i < count; ++i) values.push_back(from + i);
  return values;
}

std::vector<int> readAll(TimedFIFO<int>& fifo, size_t room = 64) {
  std::vector<int> out(room);
  int n = fifo.readOldestDataAndDropSome(out, 0.0, 1 << 30);
  out.resize(n);
  return out;
}

TEST(TimedFIFO, DividerKeepsOneItemInN) {
  TimedFIFO<int> fifo;
  fifo.initialize(16, 4);
  std::vector<int> items = sequence(1, 16);
  fifo.pushItems(items, 48000.0f);
  EXPECT_EQ(readAll(fifo), (std::vector<int>{4, 8, 12, 16}));
}

TEST(TimedFIFO, FullRingKeepsTheNewest) {
  TimedFIFO<int> fifo;
  fifo.initialize(8, 1);
  std::vector<int> items = sequence(1, 10);
  fifo.pushItems(items, 48000.0f);
  EXPECT_EQ(readAll(fifo), sequence(3, 8));
  // and keeps doing so when the positions wrap around the ring many times
  for (int i = 0; i < 1000; ++i) {
    int item = 100 + i;
    fifo.pushItems({&item, 1}, 48000.0f);
  }
  EXPECT_EQ(readAll(fifo), sequence(1092, 8));
}

TEST(TimedFIFO, CountersWrapHarmlessly) {
  TimedFIFO<int> fifo;
  fifo.initialize(8, 4);
  fifo.inputCounter = 0xFFFFFFF0u;
  fifo.readIndex = 0xFFFFFFFCu;
  std::vector<int> items = sequence(1, 32);
  fifo.pushItems(items, 48000.0f);
  // The divider phase runs on through the wrap: every 4th item is kept, the last 8 remain.
  EXPECT_EQ(readAll(fifo), (std::vector<int>{4, 8, 12, 16, 20, 24, 28, 32}));
}

class TimedFIFODrop : public testing::Test {
 protected:
  void SetUp() override {
    fifo.initialize(256, 4);
    std::vector<int> items = sequence(0, 400);  // 100 stored
    fifo.pushItems(items, 48000.0f);
    out.resize(128);
  }
  TimedFIFO<int> fifo;
  std::vector<int> out;
};

TEST_F(TimedFIFODrop, DropsWhatTheElapsedTimeProducedAndCarriesTheFraction) {
  // 48000 * 0.001 * 1.01 / 4 = 12.12 items: 12 dropped, 0.12 carried.
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.001, 0), 100);
  EXPECT_EQ(out[0], 3);
  EXPECT_EQ(out[99], 399);
  EXPECT_EQ(fifo.storedCount, 88u);
  EXPECT_NEAR(fifo.dropRemainder, 0.12f, 1e-4f);
  // 12.12 + 0.12 = 12.24: the carried fraction counts in the next read.
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.001, 0), 88);
  EXPECT_EQ(out[0], 3 + 12 * 4);
  EXPECT_EQ(fifo.storedCount, 76u);
  EXPECT_NEAR(fifo.dropRemainder, 0.24f, 1e-4f);
  // Six more reads of 12.12 leave 4 items and 0.96 carried...
  for (int i = 0; i < 6; ++i) fifo.readOldestDataAndDropSome(out, 0.001, 0);
  EXPECT_EQ(fifo.storedCount, 4u);
  EXPECT_NEAR(fifo.dropRemainder, 0.96f, 1e-3f);
  // ...so a read worth 1.212 items drops 2.
  fifo.readOldestDataAndDropSome(out, 0.0001, 0);
  EXPECT_EQ(fifo.storedCount, 2u);
}

TEST_F(TimedFIFODrop, KeepsAtLeastWhatIsAskedWithinWhatWasRead) {
  // keep = min(354, 100 - 1) = 99, so at most one item goes.
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.001, 354), 100);
  EXPECT_EQ(fifo.storedCount, 99u);
  // A negative keepAtLeast keeps nothing but never drops more than is stored.
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 10.0, -5), 99);
  EXPECT_EQ(fifo.storedCount, 0u);
}

TEST_F(TimedFIFODrop, SmallOutputReadsOnlyTheOldest) {
  std::vector<int> few(10);
  EXPECT_EQ(fifo.readOldestDataAndDropSome(few, 0.0, 0), 10);
  EXPECT_EQ(few[0], 3);
  EXPECT_EQ(few[9], 39);
  EXPECT_EQ(fifo.storedCount, 100u);
}

TEST(TimedFIFO, EmptyReadsLetTheTimeAccumulate) {
  TimedFIFO<int> fifo;
  fifo.initialize(256, 1);
  std::vector<int> out(256);
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.001, 0), 0);
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.001, 0), 0);
  std::vector<int> items = sequence(0, 200);
  fifo.pushItems(items, 10000.0f);
  // 10000 * (0.001 + 0.001 + 0.001) * 1.01 = 30.3 items
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.001, 0), 200);
  EXPECT_EQ(fifo.storedCount, 170u);
}

TEST(TimedFIFO, NoRingDropsEverything) {
  TimedFIFO<int> fifo;
  std::vector<int> items = sequence(0, 10);
  std::vector<int> out(8);
  fifo.initialize(0, 1);
  fifo.pushItems(items, 48000.0f);
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.01, 0), 0);
  fifo.initialize(8, 1);  // and it works once it has a ring
  fifo.pushItems(items, 48000.0f);
  EXPECT_EQ(fifo.readOldestDataAndDropSome(out, 0.0, 0), 8);
  fifo.initialize(0, 1);  // a size of 0 frees the ring again
  EXPECT_EQ(fifo.buffer, nullptr);
  fifo.pushItems(items, 48000.0f);
}

// Holds a FIFO's lock on a thread of its own (the lock is recursive, so the test's thread could
// take it again) until destroyed.
class LockHolder {
 public:
  explicit LockHolder(UncheckedMutex& lock) : thread([this, &lock] {
    EXPECT_TRUE(lock.tryLock());
    held.store(true);
    while (!release.load()) std::this_thread::yield();
    lock.unlock();
  }) {
    while (!held.load()) std::this_thread::yield();
  }
  ~LockHolder() {
    release.store(true);
    thread.join();
  }

 private:
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread thread;
};

// A block pushed while the reader holds the lock is lost whole: nothing stored, and the
// 1-in-N counter does not move, so the next block keeps the same phase. Its rate still counts.
TEST(TimedFIFO, ABusyLockDropsTheWholeBlockWithoutMovingTheCounter) {
  TimedFIFO<int> fifo;
  fifo.initialize(64, 4);
  fifo.pushItems(sequence(1, 2), 48000.0f);  // counter 2: nothing kept yet
  {
    LockHolder reader(fifo.fifoLock);
    fifo.pushItems(sequence(100, 7), 96000.0f);
    EXPECT_EQ(96000.0f, fifo.inputRate.load());
  }
  EXPECT_EQ(2u, fifo.inputCounter);
  EXPECT_EQ(0u, fifo.storedCount);
  fifo.pushItems(sequence(3, 6), 48000.0f);  // items 4 and 8 are the 4th and 8th
  EXPECT_EQ((std::vector<int>{4, 8}), readAll(fifo));
  // A busy lock on the reader's side reads nothing and keeps what is stored.
  {
    LockHolder producer(fifo.fifoLock);
    std::vector<int> out(8);
    EXPECT_EQ(0, fifo.readOldestDataAndDropSome(out, 0.0, 0));
  }
  EXPECT_EQ((std::vector<int>{4, 8}), readAll(fifo));
}

TEST(TimedFIFO, PushAllocatesNothing) {
  TimedFIFO<float> fifo;
  fifo.initialize(16384, 4);
  std::vector<float> block(512, 0.5f);
  uint64_t before = threadAllocationCount();
  for (int i = 0; i < 100; ++i) fifo.pushItems(block, 48000.0f);
  EXPECT_EQ(threadAllocationCount(), before);
}

TEST(TimedFIFOConcurrency, ProducerAndReaderNeverWaitAndReadInOrder) {
  TimedFIFO<int> fifo;
  fifo.initialize(64, 1);
  std::atomic<bool> done{false};
  std::thread producer([&] {
    int next = 0;
    for (int block = 0; block < 2000; ++block) {
      int items[16];
      for (int& item : items) item = next++;
      fifo.pushItems(items, 48000.0f);
    }
    done = true;
  });
  std::vector<int> out(64);
  bool ordered = true;
  while (!done.load()) {
    int n = fifo.readOldestDataAndDropSome(out, 0.0005, 4);
    for (int i = 1; i < n; ++i) ordered = ordered && out[i] > out[i - 1];
  }
  producer.join();
  EXPECT_TRUE(ordered);
}

}  // namespace
}  // namespace zorbel
