// DirtyRectList, removeOverlappingAreas and tileAreas: the lists stay disjoint and cover exactly
// the union of what was added, whatever boxes come in (also empty and inverted ones).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "zorbel/core/check.h"
#include "zorbel/gui/boxlist.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"

namespace {

using zorbel::Box;
using zorbel::DirtyRectList;
using zorbel::Vec;

// A pixel grid over [origin, origin + size) on both axes.
class Coverage {
 public:
  // One counter per pixel, row-major, all starting at zero.
  Coverage(int origin, int size) : origin_(origin), size_(size), counts_(size_t(size) * size_t(size), 0) {}

  // Empty and inverted boxes add nothing, because a loop with min >= max never runs.
  void add(const Box& b) {
    for (int y = b.minY; y < b.maxY; ++y)
      for (int x = b.minX; x < b.maxX; ++x) ++at(x, y);
  }
  // Throws instead of writing outside the grid; gtest reports an exception that escapes a test as
  // a failure.
  int& at(int x, int y) {
    if (x < origin_ || y < origin_ || x >= origin_ + size_ || y >= origin_ + size_) throw std::out_of_range("pixel off the grid");
    // Row-major index: with origin -8 and size 80, pixel (0, 0) maps to 8 * 80 + 8 = 648.
    return counts_[size_t(y - origin_) * size_t(size_) + size_t(x - origin_)];
  }
  const std::vector<int>& counts() const { return counts_; }
  int origin() const { return origin_; }
  int size() const { return size_; }

 private:
  int origin_;
  int size_;
  std::vector<int> counts_;
};

// The list's rectangles are non-empty, pairwise disjoint and cover exactly the pixels that
// `expected` counts at least once.
void expectDisjointCover(std::span<const Box> list, const Coverage& expected) {
  // Uses the same bounds as expected, so the two count vectors can be compared index by index.
  Coverage got(expected.origin(), expected.size());
  for (const Box& b : list) {
    // An empty rectangle in the list covers nothing and is itself a failure.
    ASSERT_FALSE(b.empty()) << b.minX << "," << b.minY << "," << b.maxX << "," << b.maxY;
    got.add(b);
  }
  for (size_t i = 0; i < got.counts().size(); ++i) {
    // A count above 1 means two listed rectangles overlap.
    ASSERT_LE(got.counts()[i], 1) << "pixel " << i << " listed twice";
    // The comparison is between sets: expected may count a pixel several times, but the list must
    // cover it exactly once.
    ASSERT_EQ(got.counts()[i], expected.counts()[i] > 0 ? 1 : 0) << "pixel " << i;
  }
}

// Boxes inside [-8, 72), some empty (zero width or height) and some inverted.
Box randomBox(std::mt19937& random) {
  // Corners fall in -8..48 and extents in 0..24, so every coordinate stays in [-8, 72], inside
  // Coverage(-8, 80). Each swap below happens with chance 1 in 10.
  std::uniform_int_distribution<int> corner(-8, 48), extent(0, 24), kind(0, 9);
  Box b;
  b.minX = corner(random);
  b.minY = corner(random);
  // An extent of 0 yields an empty box.
  b.maxX = b.minX + extent(random);
  b.maxY = b.minY + extent(random);
  if (kind(random) == 0) std::swap(b.minX, b.maxX);  // inverted: a widget's negative width
  if (kind(random) == 0) std::swap(b.minY, b.maxY);
  return b;
}

// Copies the rectangles into a std::vector so the test can use empty().
std::vector<Box> listOf(DirtyRectList& list) { return std::vector<Box>(list.rects.begin(), list.rects.end()); }

TEST(DirtyRectList, CasesKeepTheListDisjoint) {
  struct Case {
    const char* name;
    std::vector<Box> before;
    Box added;
    size_t expectedCount;
  };
  // expectedCount is the number of pieces left of the earlier boxes plus the added box: for
  // example, {20, 10, 40, 20} over {0, 0, 30, 30} leaves the parts left of x = 20, above y = 10
  // and below y = 20, plus itself, which makes 4.
  const std::vector<Case> cases = {
      {"the same box twice leaves one entry", {{10, 10, 20, 20}}, {10, 10, 20, 20}, 1},
      {"a box inside a listed one changes nothing", {{0, 0, 40, 40}}, {10, 10, 20, 20}, 1},
      {"a box covering several leaves only itself", {{0, 0, 5, 5}, {10, 10, 15, 15}, {20, 0, 30, 8}}, {0, 0, 30, 30}, 1},
      {"a band through the middle leaves the pieces on both sides and itself", {{0, 0, 30, 30}}, {10, -5, 20, 40}, 3},
      {"a box over one edge leaves three pieces and itself", {{0, 0, 30, 30}}, {20, 10, 40, 20}, 4},
      {"a box over a corner leaves two pieces and itself", {{0, 0, 30, 30}}, {20, 20, 40, 40}, 3},
      {"an empty box changes nothing", {{0, 0, 30, 30}}, {5, 5, 5, 40}, 1},
      {"an inverted box changes nothing", {{0, 0, 30, 30}}, {20, 5, 10, 25}, 1},
      {"an inverted box in an empty list stays out", {}, {20, 20, 10, 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DirtyRectList list;
    // The grid reaches from -8 to 72, which holds every box in the cases, including the band that
    // reaches from y = -5 to 40.
    Coverage expected(-8, 80);
    for (const Box& b : c.before) {
      list.addRect(b);
      expected.add(b);
    }
    list.addRect(c.added);
    if (!c.added.empty()) expected.add(c.added);
    // Checks the exact number of entries as well as the cover, so redundant splitting would also
    // fail.
    EXPECT_EQ(list.rects.length, c.expectedCount);
    expectDisjointCover(list.rects.view(), expected);
  }
}

TEST(DirtyRectList, RandomBoxesKeepItDisjointAndCoveringTheUnion) {
  // A fixed seed makes each failing round reproducible.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    DirtyRectList list;
    Coverage expected(-8, 80);
    for (int step = 0; step < 150; ++step) {
      const Box b = randomBox(random);
      list.addRect(b);
      if (!b.empty()) expected.add(b);
      // The list is checked after every addition, so the first step that breaks it is the one
      // reported.
      expectDisjointCover(list.rects.view(), expected);
      // An ASSERT inside expectDisjointCover only returns from that helper; this check stops the
      // test at the first fatal failure.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(DirtyRectList, PullAppendsInOrderAndEmptiesTheList) {
  DirtyRectList list;
  list.addRect({0, 0, 10, 10});
  list.addRect({20, 0, 30, 10});
  Vec<Box> pulled;
  // This entry was there before the pull, so the pull must append after it rather than replace it.
  pulled.append(Box{1, 2, 3, 4});
  list.pullAllRectangles(pulled);
  ASSERT_EQ(pulled.length, 3u);
  EXPECT_EQ(pulled[0], (Box{1, 2, 3, 4}));
  EXPECT_EQ(pulled[1], (Box{0, 0, 10, 10}));
  EXPECT_EQ(pulled[2], (Box{20, 0, 30, 10}));
  EXPECT_TRUE(listOf(list).empty());
  // Pulling an emptied list appends nothing.
  list.pullAllRectangles(pulled);
  EXPECT_EQ(pulled.length, 3u);
}

TEST(RemoveOverlappingAreas, RandomListsComeOutDisjointWithTheSameUnion) {
  std::mt19937 random(77);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Vec<Box> boxes, filtered;
    Coverage expected(-8, 80);
    // Counts run from 0 to 39, so an empty input is covered too.
    const int count = int(random() % 40);
    for (int i = 0; i < count; ++i) {
      const Box b = randomBox(random);
      boxes.append(b);
      if (!b.empty()) expected.add(b);
    }
    removeOverlappingAreas(boxes, filtered);
    expectDisjointCover(filtered.view(), expected);
    if (HasFatalFailure()) return;
  }
}

TEST(RemoveOverlappingAreas, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<Box> boxes;
    size_t expectedCount;
  };
  const std::vector<Case> cases = {
      {"an empty list gives nothing", {}, 0},
      {"two identical rectangles give one", {{3, 3, 9, 9}, {3, 3, 9, 9}}, 1},
      {"a rectangle inside an earlier one is dropped", {{0, 0, 20, 20}, {5, 5, 6, 6}}, 1},
      {"a rectangle inside a later one is dropped", {{5, 5, 6, 6}, {0, 0, 20, 20}}, 1},
      {"empty and inverted rectangles are dropped", {{5, 5, 5, 9}, {9, 0, 2, 4}, {0, 8, 4, 1}}, 0},
      {"an inverted rectangle does not cut a good one", {{0, 0, 20, 20}, {15, 5, 5, 15}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec<Box> boxes, filtered;
    Coverage expected(-8, 80);
    for (const Box& b : c.boxes) {
      boxes.append(b);
      if (!b.empty()) expected.add(b);
    }
    removeOverlappingAreas(boxes, filtered);
    EXPECT_EQ(filtered.length, c.expectedCount);
    expectDisjointCover(filtered.view(), expected);
  }
}

TEST(TileAreas, CutsRowByRowIntoTilesOfAtMostTheSize) {
  Vec<Box> areas, tiles;
  // 130 wide cuts into 64, 64 and 2: x 10 to 74, 74 to 138 and 138 to 140.
  areas.append(Box{10, 20, 140, 84});   // 130 x 64
  areas.append(Box{0, 0, 0, 50});       // empty: nothing
  // 65 high cuts into rows 100 to 164 and 164 to 165.
  areas.append(Box{0, 100, 64, 165});   // 64 x 65: two rows
  zorbel::tileAreas(areas.view(), 64, 64, tiles);
  // Tiles come area by area, row by row, and left to right within each row.
  const std::vector<Box> expected = {{10, 20, 74, 84},  {74, 20, 138, 84}, {138, 20, 140, 84},
                                     {0, 100, 64, 164}, {0, 164, 64, 165}};
  ASSERT_EQ(tiles.length, expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(tiles[i], expected[i]) << i;
  EXPECT_EQ(tiles[0].width(), 64);
  EXPECT_EQ(tiles[1].width(), 64);
  EXPECT_EQ(tiles[2].width(), 2);
}

TEST(TileAreasDeathTest, ATileSizeBelowOneIsRefused) {
  Vec<Box> areas, tiles;
  areas.append(Box{0, 0, 10, 10});
  // With asserts enabled, the zero width must abort with the check's text.
  if (ZB_ASSERTS_ENABLED) {
    EXPECT_DEATH(zorbel::tileAreas(areas.view(), 0, 64, tiles), "maxWidth > 0");
  } else {
    // Without asserts, a zero width or a negative height must produce no tiles.
    zorbel::tileAreas(areas.view(), 0, 64, tiles);
    zorbel::tileAreas(areas.view(), 64, -1, tiles);
    EXPECT_EQ(tiles.length, 0u);
  }
}

// Four threads add rectangles to the raw list and mark elements (PBR list) while one thread
// pulls both lists and another moves the elements back and forth between two places. Nothing
// added is lost, and no element mark is a mix of its two positions.
TEST(DirtyRectConcurrency, AddPullAndMoveAtOnce) {
  // Corners in 0..236 plus extents in 1..20 stay within [0, 256], so Coverage(0, kLayout) holds
  // every added box.
  constexpr int kLayout = 256;
  zorbel::UIContext context(nullptr);
  constexpr int kElements = 3;
  const Box placeA[kElements] = {{10, 10, 30, 30}, {40, 10, 60, 30}, {70, 10, 90, 30}};
  const Box placeB[kElements] = {{200, 180, 220, 200}, {150, 200, 170, 220}, {100, 220, 120, 240}};
  std::vector<zorbel::UIElement*> elements;
  for (int i = 0; i < kElements; ++i) {
    elements.push_back(zorbel::createObject<zorbel::UIElement>(&context, zorbel::UIElement::flagPBR));
    elements.back()->setPosition(placeA[i]);
  }

  // Counts the markers still working; the puller and the mover loop until it reaches 0.
  std::atomic<int> running{4};
  // Each marker writes only the vector at its own index t, so the vectors need no lock.
  std::vector<std::vector<Box>> added(4);
  std::vector<std::thread> markers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes; everything else is shared by
    // reference.
    markers.emplace_back([&, t] {
      // A different seed for each thread.
      std::mt19937 random(1000 + t);
      std::uniform_int_distribution<int> corner(0, kLayout - 20), extent(1, 20), which(0, kElements - 1);
      for (int i = 0; i < 3000; ++i) {
        Box b;
        b.minX = corner(random);
        b.minY = corner(random);
        b.maxX = b.minX + extent(random);
        b.maxY = b.minY + extent(random);
        context.dirtyListRaw.addRect(b);
        added[size_t(t)].push_back(b);
        elements[size_t(which(random))]->setDirtyWhole(zorbel::UILayer::guessFromFlags);
      }
      // Decremented only after the thread's last addition.
      --running;
    });
  }
  Vec<Box> pulledRaw, pulledPBR;
  std::thread puller([&] {
    // The puller can stop before the last additions land; the pulls after the joins collect the
    // rest.
    while (running.load() > 0) {
      context.dirtyListRaw.pullAllRectangles(pulledRaw);
      context.dirtyListPBR.pullAllRectangles(pulledPBR);
      std::this_thread::yield();
    }
  });
  std::thread mover([&] {
    // Even rounds place the elements at B and odd rounds at A, until every marker has finished.
    for (int round = 0; running.load() > 0; ++round)
      for (int i = 0; i < kElements; ++i) elements[size_t(i)]->setPosition(round % 2 ? placeA[i] : placeB[i]);
  });
  for (auto& m : markers) m.join();
  puller.join();
  mover.join();
  // Every thread is joined here, so these pulls collect everything the puller left behind.
  context.dirtyListRaw.pullAllRectangles(pulledRaw);
  context.dirtyListPBR.pullAllRectangles(pulledPBR);

  Coverage pulled(0, kLayout);
  for (const Box& b : pulledRaw) pulled.add(b);
  for (const auto& list : added)
    for (const Box& b : list)
      for (int y = b.minY; y < b.maxY; ++y)
        for (int x = b.minX; x < b.maxX; ++x) ASSERT_GT(pulled.at(x, y), 0) << "lost pixel " << x << "," << y;

  // The union of both positions of every element.
  Coverage places(0, kLayout);
  for (int i = 0; i < kElements; ++i) {
    places.add(placeA[i]);
    places.add(placeB[i]);
  }
  Coverage marked(0, kLayout);
  for (const Box& b : pulledPBR) marked.add(b);
  for (size_t i = 0; i < marked.counts().size(); ++i)
    ASSERT_TRUE(marked.counts()[i] == 0 || places.counts()[i] > 0) << "a torn position marked pixel " << i;
  // Elements from createObject are released with destroyObject.
  for (zorbel::UIElement* e : elements) zorbel::destroyObject(e);
}

}  // namespace
