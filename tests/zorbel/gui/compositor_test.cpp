// The generic multipass machinery: order, enabling, worker indices and ownership of passes.
#include "zorbel/gui/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "zorbel/core/thread.h"

namespace {

using zorbel::Box;
using zorbel::CompositorPassBuffers;

// One call to render as seen by a pass: the id of the pass, the worker index it ran on and the
// area it was given.
struct Record {
  int pass;
  int threadIndex;
  Box area;
};

// Shared by every pass of a test; render can be called from several workers at once, so records is
// only touched under lock, while resized and destroyed are written from the thread that calls
// resizeBuffers and the destructors.
struct Journal {
  std::mutex lock;
  std::vector<Record> records;
  std::vector<int> resized;
  int destroyed = 0;
};

// A pass that logs each call into the shared journal and checks that the compositor forwards its
// arguments unchanged.
class RecordingPass : public zorbel::CompositorPass {
 public:
  RecordingPass(int threadCount, int id, Journal* journal) : CompositorPass(threadCount), id(id), journal(journal) {}
  // Counts destructions so the test can tell whether the compositor deleted the passes it was
  // given.
  ~RecordingPass() override { ++journal->destroyed; }
  const char* name() const override { return "RecordingPass"; }
  // Appends the id so the test can check that resizeBuffers reaches the passes in the order they
  // were added; the checks match the call resizeBuffers(300, 200, 64, 64) below.
  void resizeBuffers(int width, int height, int areaMaxWidth, int areaMaxHeight) override {
    journal->resized.push_back(id);
    EXPECT_EQ(width, 300);
    EXPECT_EQ(areaMaxHeight, 64);
  }
  void render(int threadIndex, const Box& area, CompositorPassBuffers* buffers) override {
    EXPECT_NE(buffers->outputImage, nullptr);
    // The lock is needed because workers render different areas in parallel and would otherwise
    // race on the vector.
    std::lock_guard<std::mutex> hold(journal->lock);
    journal->records.push_back({id, threadIndex, area});
  }
  int id;
  Journal* journal;
};

TEST(MultipassCompositor, RunsEnabledPassesInOrderOnEveryAreaWithinTheWorkerRange) {
  Journal journal;
  {
    zorbel::ThreadPool pool(3, 3, 0);
    zorbel::CompositorCreationContext context{&pool};
    zorbel::MultipassCompositor compositor(&context);
    EXPECT_EQ(compositor.threadPool(), &pool);
    for (int id = 0; id < 4; ++id)
      compositor.addPass(zorbel::createObject<RecordingPass>(pool.numThreads(), id, &journal));
    // Pass 2 stays in the list and still gets resizeBuffers, but its render must be skipped, so
    // each area expects passes 0, 1 and 3.
    compositor.passes[2]->enabled = false;
    compositor.resizeBuffers(300, 200, 64, 64);
    EXPECT_EQ(journal.resized, (std::vector<int>{0, 1, 2, 3}));

    std::vector<Box> areas;
    // Seventeen side-by-side areas of 10 x 5, with minX from 0 to 160, so they can be spread over
    // the pool's workers.
    for (int i = 0; i < 17; ++i) areas.push_back(Box{i * 10, 0, i * 10 + 10, 5});
    zorbel::ImageRef<zorbel::RGBA> output;
    compositor.compositeTile(output, areas, nullptr, nullptr, nullptr, nullptr);

    // 17 areas times 3 enabled passes gives 51 records.
    ASSERT_EQ(journal.records.size(), areas.size() * 3);
    for (const Box& area : areas) {
      SCOPED_TRACE(area.minX);
      std::vector<Record> mine;
      // Records are appended in call order, so filtering by area keeps the order in which the
      // passes ran on that area.
      for (const Record& r : journal.records)
        if (r.area == area) mine.push_back(r);
      ASSERT_EQ(mine.size(), 3u);
      EXPECT_EQ(mine[0].pass, 0);
      EXPECT_EQ(mine[1].pass, 1);
      EXPECT_EQ(mine[2].pass, 3);
      // One worker runs the whole chain of a tile.
      EXPECT_EQ(mine[0].threadIndex, mine[2].threadIndex);
      EXPECT_GE(mine[0].threadIndex, 0);
      EXPECT_LT(mine[0].threadIndex, pool.numThreads());
    }

    // A single area runs on the calling thread as worker 0; no area runs nothing.
    journal.records.clear();
    const Box one[] = {{1, 2, 3, 4}};
    compositor.compositeTile(output, one, nullptr, nullptr, nullptr, nullptr);
    ASSERT_EQ(journal.records.size(), 3u);
    EXPECT_EQ(journal.records[0].threadIndex, 0);
    journal.records.clear();
    compositor.compositeTile(output, {}, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(journal.records.empty());
  }
  // The compositor left scope at the closing brace, so all 4 destructors must have run by now.
  EXPECT_EQ(journal.destroyed, 4);  // the compositor owned its passes
}

}  // namespace
