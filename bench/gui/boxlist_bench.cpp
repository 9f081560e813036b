// Dirty-rectangle lists, at the sizes an editor reaches between two frames:
//
//   BM_DirtyRectListAdd/<listed>: one widget-sized box added to a list that already holds
//     <listed> disjoint 20 x 14 boxes on a square grid. The added boxes cycle through three
//     kinds: the last listed box again (a widget marking itself again: the whole list is
//     walked), a box over the corners of four listed ones (they are cut around it) and a box in
//     free space (appended). Each iteration first restores the list to its <listed> boxes (a
//     copy, included in the time).
//   BM_RemoveOverlappingAreas/<count>/<extent>: <count> random boxes of 8 to <extent> pixels on
//     an 807 x 638 layout made disjoint (40: scattered widgets; 120: heavy overlap), the copy of
//     the input list included; "pieces" counts the disjoint rectangles that come out.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "zorbel/gui/boxlist.h"

namespace {

using zorbel::Box;
using zorbel::Vec;

// `count` disjoint 20 x 14 boxes in cells of 24 x 18 on a square grid, row by row.
std::vector<Box> gridBoxes(int count) {
  std::vector<Box> boxes;
  int columns = 1;
  while (columns * columns < count) ++columns;
  for (int i = 0; i < count; ++i) {
    const int x = (i % columns) * 24, y = (i / columns) * 18;
    boxes.push_back(Box{x, y, x + 20, y + 14});
  }
  return boxes;
}

void restore(zorbel::DirtyRectList& list, const std::vector<Box>& boxes) {
  list.rects.resize(boxes.size());
  std::memcpy(list.rects.data, boxes.data(), boxes.size() * sizeof(Box));
}

void BM_DirtyRectListAdd(benchmark::State& state) {
  const int listed = int(state.range(0));
  const std::vector<Box> boxes = gridBoxes(listed);
  const Box lastListed = boxes.back();
  const Box added[3] = {
      lastListed,                                                                  // listed again
      Box{14, 10, 30, 22},                                                         // over four
      Box{700, 600, 720, 614},                                                     // free space
  };
  zorbel::DirtyRectList list;
  restore(list, boxes);
  list.rects.reserve(size_t(listed) + 16);
  int kind = 0;
  for (auto _ : state) {
    restore(list, boxes);
    list.addRect(added[kind]);
    kind = kind == 2 ? 0 : kind + 1;
    benchmark::DoNotOptimize(list.rects.data);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DirtyRectListAdd)->ArgName("listed")->Arg(10)->Arg(100)->Arg(500);

void BM_RemoveOverlappingAreas(benchmark::State& state) {
  const int count = int(state.range(0));
  std::mt19937 random(5);
  const int maxExtent = int(state.range(1));
  std::uniform_int_distribution<int> x(0, 807 - maxExtent), y(0, 638 - maxExtent), extent(8, maxExtent);
  std::vector<Box> input;
  for (int i = 0; i < count; ++i) {
    const int x0 = x(random), y0 = y(random);
    input.push_back(Box{x0, y0, x0 + extent(random), y0 + extent(random)});
  }
  Vec<Box> boxes, filtered;
  size_t pieces = 0;
  for (auto _ : state) {
    boxes.resize(input.size());
    std::memcpy(boxes.data, input.data(), input.size() * sizeof(Box));
    filtered.clearKeepingCapacity();
    zorbel::removeOverlappingAreas(boxes, filtered);
    pieces = filtered.length;
    benchmark::DoNotOptimize(filtered.data);
  }
  state.counters["pieces"] = double(pieces);
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_RemoveOverlappingAreas)->ArgNames({"boxes", "extent"})->Args({500, 40})->Args({500, 120});

}  // namespace

BENCHMARK_MAIN();
