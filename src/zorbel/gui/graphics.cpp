#include "zorbel/gui/graphics.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>
#include <span>

#include "zorbel/core/check.h"
#include "zorbel/core/sort.h"
#include "zorbel/gui/legacypbr.h"

namespace zorbel {

namespace {

constexpr int kTileSize = 64;
constexpr size_t kWindowBufferAlignment = 16;

// Opaque black in each window pixel format, as the bytes lie in memory.
RGBA opaqueBlack(WindowPixelFormat format) {
  switch (format) {
    case WindowPixelFormat::BGRA8:
    case WindowPixelFormat::RGBA8:
      return RGBA{0, 0, 0, 255};
    case WindowPixelFormat::ARGB8:
      return RGBA{255, 0, 0, 0};
  }
  fatalCheckFailed("a window pixel format of 0, 1 or 2", __FILE__, __LINE__);
}

Box boundingBoxOfNonEmpty(std::span<const Box> boxes, bool* anyNonEmpty) {
  Box result;
  *anyNonEmpty = false;
  for (const Box& b : boxes) {
    if (b.empty()) continue;
    if (!*anyNonEmpty) {
      result = b;
      *anyNonEmpty = true;
      continue;
    }
    if (b.minX < result.minX) result.minX = b.minX;
    if (b.minY < result.minY) result.minY = b.minY;
    if (b.maxX > result.maxX) result.maxX = b.maxX;
    if (b.maxY > result.maxY) result.maxY = b.maxY;
  }
  return result;
}

// Pixels of one row converted in place, four at a time while four remain.
void swapRedBlueForceAlpha(uint32_t* p, int n) {
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    for (int k = 0; k < 4; ++k) {
      const uint32_t v = p[x + k];
      p[x + k] = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF) | 0xFF000000u;
    }
  }
  for (; x < n; ++x) {
    const uint32_t v = p[x];
    p[x] = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF) | 0xFF000000u;
  }
}

void forceAlpha(uint32_t* p, int n) {
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    p[x] |= 0xFF000000u;
    p[x + 1] |= 0xFF000000u;
    p[x + 2] |= 0xFF000000u;
    p[x + 3] |= 0xFF000000u;
  }
  for (; x < n; ++x) p[x] |= 0xFF000000u;
}

void rgbaToArgb(uint32_t* p, int n) {
  int x = 0;
  for (; x + 4 <= n; x += 4) {
    p[x] = (p[x] << 8) | 0xFF;
    p[x + 1] = (p[x + 1] << 8) | 0xFF;
    p[x + 2] = (p[x + 2] << 8) | 0xFF;
    p[x + 3] = (p[x + 3] << 8) | 0xFF;
  }
  for (; x < n; ++x) p[x] = (p[x] << 8) | 0xFF;
}

UIContext* newContext() { return createObject<UIContext>(nullptr); }

// Whether no two of a few boxes overlap (more than a few count as overlapping).
bool fewDisjointBoxes(std::span<const Box> boxes) {
  if (boxes.size() > 8) return false;
  for (size_t a = 0; a < boxes.size(); ++a) {
    for (size_t b = a + 1; b < boxes.size(); ++b) {
      if (!boxes[a].intersection(boxes[b]).empty()) return false;
    }
  }
  return true;
}

// Below this many pixels a mipmap level's regeneration stays on the drawing thread: waking the
// pool would cost more.
constexpr int64_t kMipPoolPixels = 32768;

// The rows some areas span and their pixels, in bands as forEachRowBand makes them: a few per
// worker for a large total, else one (none without pixels); each band the same share of rows.
struct RowBands {
  int32_t top = 0, bottom = 0;
  int64_t pixels = 0;
  int count = 0;
  Box band(int b, int32_t width) const {
    const int64_t rows = bottom - top;
    return Box{0, top + int32_t(rows * b / count), width, top + int32_t(rows * (b + 1) / count)};
  }
};
RowBands rowBandsOf(std::span<const Box> areas, int workers) {
  RowBands r;
  for (const Box& a : areas) {
    if (a.empty()) continue;
    r.top = r.pixels == 0 || a.minY < r.top ? a.minY : r.top;
    r.bottom = r.pixels == 0 || a.maxY > r.bottom ? a.maxY : r.bottom;
    r.pixels += int64_t(a.width()) * a.height();
  }
  if (r.pixels > 0) r.count = r.pixels >= kRowBandPoolPixels && workers > 1 ? workers * 4 : 1;
  return r;
}

// A frame that composites less than 1/kSmallFrameLitShare of the layout and redraws less than
// 1/kSmallFrameRawShare of its raw layer is drawn without the pool (doDraw).
constexpr int64_t kSmallFrameLitShare = 8;
constexpr int64_t kSmallFrameRawShare = 4;

// A worker of a pool run that finds no task ready (all wait for tasks others still run) looks
// this many times, a pause apart (a few microseconds), before it lets other threads run between
// looks.
constexpr int kSpinsBeforeYield = 256;

}  // namespace

void shuffleComponentsRGBA8ToARGB8AndForceAlphaTo255(ImageRef<RGBA> image) {
  for (int32_t y = 0; y < image.h; ++y) rgbaToArgb(reinterpret_cast<uint32_t*>(image.row(y)), image.w);
}

GUIGraphics::GUIGraphics(const SizeConstraints& constraints, uint32_t flags)
    : UIElement(newContext(), flags), sizeConstraints(constraints) {
  uiContext.reset(context);
  context->root = this;
  windowListener.reset(createObject<WindowListener>(this));
  publishedWindowSize.store(uint64_t(uint32_t(constraints.defaultWidth)) | uint64_t(uint32_t(constraints.defaultHeight))
                                                                               << 32);
  layoutWidth = constraints.defaultWidth;
  layoutHeight = constraints.defaultHeight;
  threadPool.reset(createObject<ThreadPool>(0, 3, 0));
  CompositorCreationContext creation;
  creation.threadPool = threadPool.get();
  compositor.reset(buildCompositor(&creation));
}

GUIGraphics::~GUIGraphics() {
  // A derived editor stops listening first of all; this catches one that does not, before the
  // children die.
  stopListening();
  closeUI();
  // The children first: their destructors may still reach the context and the pool.
  for (UIElement* child : children) destroyObject(child);
  children.clearKeepingCapacity();
  uiContext.reset();
  context = nullptr;
  threadPool.reset();
  compositor.reset();
  windowListener.reset();
  freeAligned(windowBuffer, kWindowBufferAlignment);
  windowBuffer = nullptr;
}

ICompositor* GUIGraphics::buildCompositor(CompositorCreationContext* creation) {
  return createObject<PBRCompositor>(creation);
}

void GUIGraphics::onScreenshot(ImageRef<RGBA>, WindowPixelFormat, ImageRef<RGBA>, ImageRef<L16>, ImageRef<RGBA>) {}

UISize GUIGraphics::windowSize() const {
  const uint64_t packed = publishedWindowSize.load(std::memory_order_acquire);
  return UISize{int32_t(uint32_t(packed)), int32_t(uint32_t(packed >> 32))};
}

void* GUIGraphics::openUI(void* parentInfo, void*, IClient* newClient, GraphicsBackend backend) {
  ZB_CHECK(int32_t(backend) >= 0 && int32_t(backend) <= 4);
  // A second window on the same editor would draw the same buffers from two more threads.
  if (window) closeUI();
  client = newClient;
  // The editor is whole by now: an editor that did not start listening at the end of its
  // construction does here.
  startListening();
  const Box layout{0, 0, layoutWidth, layoutHeight};
  if (position() != layout) setPosition(layout);
  setDirtyWhole(UILayer::allLayers);
  if (backend != GraphicsBackend::Automatic && int32_t(backend) != platformWindowSystem()) {
    client = nullptr;  // a window system this build has no window for
    return nullptr;
  }
  const UISize size = windowSize();
  window.reset(createPlatformWindow(WindowUsage::Embedded, parentInfo, windowListener.get(), size.width, size.height));
  if (!window) {
    client = nullptr;
    return nullptr;
  }
  return window->systemHandle();
}

void GUIGraphics::closeUI() {
  window.reset();
  // The window's threads are gone and no release or capture loss will come from it: a drag in
  // progress ends here, on this thread, with the edit gestures its element holds (their ends
  // reach the host with the calls the format client delivers when the window closes), and the
  // hovered element is left, so that neither outlives the window.
  releasePointer();
  client = nullptr;
}

void GUIGraphics::releasePointer() {
  if (context == nullptr) return;
  if (UIElement* dragged = context->dragged) {
    context->dragged = nullptr;
    dragged->onStopDrag();
  }
  if (UIElement* hovered = context->mouseOver) {
    context->mouseOver = nullptr;
    hovered->onMouseExit();
  }
}

void GUIGraphics::getGUISize(int* width, int* height) {
  const UISize size = windowSize();
  *width = size.width;
  *height = size.height;
}

bool GUIGraphics::isResizeable() { return sizeConstraints.isResizable(); }

void GUIGraphics::getMaxSmallerValidSize(int* width, int* height) {
  sizeConstraints.getMaxSmallerValidSize(width, height);
}

void GUIGraphics::getNearestValidSize(int* width, int* height) { sizeConstraints.getNearestValidSize(width, height); }

bool GUIGraphics::nativeWindowResize(int width, int height) {
  if (windowSize() == UISize{width, height}) return true;
  if (!window) return false;
  return window->requestResize(width, height, false);
}

void GUIGraphics::setUpdateMargin(int margin) { updateMargin = margin; }

IProfiler* GUIGraphics::profiler() { return context != nullptr ? context->profiler() : nullptr; }

void GUIGraphics::makeDisjoint(Vec<Box>& list) {
  scratchRects.clearKeepingCapacity();
  removeOverlappingAreas(list, scratchRects);
  list.clearKeepingCapacity();
  for (const Box& b : scratchRects) list.append(b);
}

void GUIGraphics::recomputeDirtyAreas() {
  context->dirtyListRaw.pullAllRectangles(rawDirtyRects);
  context->dirtyListPBR.pullAllRectangles(pbrDirtyRects);
  recomputePurelyDerivedRectangles();
}

void GUIGraphics::recomputePurelyDerivedRectangles() {
  const Box layout{0, 0, layoutWidth, layoutHeight};
  const int m = updateMargin;
  for (Box& b : rawDirtyRects) b = b.intersection(layout);
  for (Box& b : pbrDirtyRects) b = b.intersection(layout);
  makeDisjoint(rawDirtyRects);
  makeDisjoint(pbrDirtyRects);

  grownRects.clearKeepingCapacity();
  for (const Box& b : pbrDirtyRects) {
    auto clampTo = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    grownRects.append(Box{clampTo(b.minX - m, 0, layoutWidth), clampTo(b.minY - m, 0, layoutHeight),
                          clampTo(b.maxX + m, 0, layoutWidth), clampTo(b.maxY + m, 0, layoutHeight)});
  }
  compositeRects.clearKeepingCapacity();
  for (const Box& b : grownRects) compositeRects.append(b);
  makeDisjoint(compositeRects);

  rawUpdateRects.clearKeepingCapacity();
  for (const Box& b : grownRects) rawUpdateRects.append(b);
  for (const Box& b : rawDirtyRects) rawUpdateRects.append(b);
  rawRedrawRects.clearKeepingCapacity();
  for (const Box& b : rawUpdateRects) rawRedrawRects.append(b);
  makeDisjoint(rawRedrawRects);

  windowRects.clearKeepingCapacity();
  for (const Box& b : rawUpdateRects) {
    windowRects.append(b.translated(contentBox.minX, contentBox.minY).intersection(contentBox));
  }
  if (reportWholeWindow) repaintBorders = true;
  windowRectsDisjoint.clearKeepingCapacity();
  for (const Box& b : windowRects) windowRectsDisjoint.append(b);
  makeDisjoint(windowRectsDisjoint);
}

void GUIGraphics::recomputeDrawLists() {
  rawDrawList.clearKeepingCapacity();
  pbrDrawList.clearKeepingCapacity();
  getDrawLists(rawDrawList, pbrDrawList);
  auto byZOrder = [](UIElement* a, UIElement* b) { return a->zOrder - b->zOrder; };
  timSort<UIElement*>(rawDrawList.view(), drawListScratch, byZOrder);
  timSort<UIElement*>(pbrDrawList.view(), drawListScratch, byZOrder);
}

int assignDrawWaves(std::span<UIElement* const> list, uint32_t aloneFlag, std::span<int> waves) {
  int count = 0;      // waves used so far
  int firstFree = 0;  // the first wave after the last alone element
  size_t runStart = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i]->flags & aloneFlag) {
      waves[i] = count++;
      firstFree = count;
      runStart = i + 1;
      continue;
    }
    int wave = firstFree;
    const Box p = list[i]->position();
    for (size_t k = runStart; k < i; ++k) {
      if (waves[k] >= wave && !p.intersection(list[k]->position()).empty()) wave = waves[k] + 1;
    }
    waves[i] = wave;
    if (wave + 1 > count) count = wave + 1;
  }
  return count;
}

void GUIGraphics::drawInBatches(std::span<UIElement* const> list, uint32_t aloneFlag, bool pbr) {
  drawWaves.clearKeepingCapacity();
  for (size_t i = 0; i < list.size(); ++i) drawWaves.append(0);
  const int waves = assignDrawWaves(list, aloneFlag, drawWaves.view());
  // Wave by wave, the largest boxes first within a wave: one costly element handed out last
  // would keep the rest of the pool waiting at the end.
  auto largerFirst = [](UIElement* a, UIElement* b) {
    const Box pa = a->position(), pb = b->position();
    const int64_t areaA = int64_t(pa.width()) * pa.height(), areaB = int64_t(pb.width()) * pb.height();
    return areaA > areaB ? -1 : areaA < areaB ? 1 : 0;
  };
  drawBatch.clearKeepingCapacity();
  batchWaves.clearKeepingCapacity();
  for (int wave = 0; wave < waves; ++wave) {
    const size_t first = drawBatch.length;
    for (size_t i = 0; i < list.size(); ++i) {
      if (drawWaves[i] == wave) drawBatch.append(list[i]);
    }
    timSort<UIElement*>(drawBatch.view().subspan(first), drawListScratch, largerFirst);
    for (size_t i = first; i < drawBatch.length; ++i) batchWaves.append(wave);
  }
  const ImageRef<RGBA> diffuse = diffuseMap.level(0).ref();
  const ImageRef<L16> depth = depthMap.level(0).ref();
  const ImageRef<RGBA> material = materialMap.level(0).ref();
  const ImageRef<RGBA> raw = rawBuffer.ref();
  const std::span<const Box> areas = pbr ? pbrDirtyRects.view() : rawRedrawRects.view();
  auto draw = [&](UIElement* element) {
    if (pbr) {
      element->renderPBR(diffuse, depth, material, areas);
    } else {
      element->renderRaw(raw, areas);
    }
  };
  // An element drawn alone runs on this thread (it may run its own loop over the pool); the
  // elements between two such go to the pool together. A root that draws in bands, and the copy
  // of the lit image under the raw elements, lead the run after them; the jobs planned for the
  // end of the list (mipmap levels 1 and 2 planned by redrawElementsPBR, reorderComponents'
  // bands planned by redrawElementsRaw) follow a last run, each after the tasks under its
  // pixels, so that the pool does them while it finishes the elements.
  size_t start = 0;
  while (start < drawBatch.length) {
    size_t end = start + 1;
    leadBands.clearKeepingCapacity();
    int64_t bandPixels = 0;
    if (pbr && drawBatch[start] == this && preparePBRBands(areas, rootAreas)) {
      bandPixels = planLeadBands(rootAreas.view());
      ++start;
      end = start;
    } else if (!pbr && litCopyDeferred) {
      // The lit image under the raw elements, before any of them draws.
      litCopyDeferred = false;
      bandPixels = planLeadBands(litUnderElements.view());
      end = start;
    }
    if (end == start || !(drawBatch[start]->flags & aloneFlag)) {
      while (end < drawBatch.length && !(drawBatch[end]->flags & aloneFlag)) ++end;
    }
    const size_t elements = end - start;
    const bool bandsOverPool = bandPixels >= kRowBandPoolPixels && leadBands.length > 1;
    const bool overPool = elements > 1 || bandsOverPool;
    const size_t followUps = pbr ? mipJobs.length : reorderBands.length;
    const bool withFollowUps = largeFrame && overPool && end == drawBatch.length && followUps > 0;
    if (overPool && largeFrame) {
      drawRunOverPool(start, end, draw, withFollowUps ? int(followUps) : 0, pbr);
      if (withFollowUps && pbr) mipLevelsReady = mipLevelsPlanned;
      if (withFollowUps && !pbr) reorderDone = true;
    } else if (overPool) {
      // A small frame (a moving meter): the workers of a run watch for the tasks they wait for,
      // which costs more processor time than the few elements gain. The bands, then the
      // elements wave by wave, each a loop over the pool, between which the workers sleep; the
      // follow-up jobs are left to their own steps.
      if (bandsOverPool) {
        threadPool->parallelFor(int(leadBands.length),
                                [&](int band, int) { drawLeadBand(leadBands[size_t(band)], pbr); });
      } else {
        for (const Box& band : leadBands) drawLeadBand(band, pbr);
      }
      for (size_t first = start; first < end;) {
        size_t last = first + 1;
        while (last < end && batchWaves[last] == batchWaves[first]) ++last;
        threadPool->parallelFor(int(last - first), [&](int i, int) { draw(drawBatch[first + size_t(i)]); });
        first = last;
      }
    } else {
      for (const Box& band : leadBands) drawLeadBand(band, pbr);
      if (elements == 1) draw(drawBatch[start]);
    }
    start = end;
  }
}

// Instead of a wait for the whole wave before the next one starts, each element waits only for
// the earlier elements it overlaps (all of an earlier wave).
void GUIGraphics::drawRunOverPool(size_t start, size_t end, FunctionRef<void(UIElement*)> draw, int followUps,
                                  bool pbr) {
  // Tasks: the lead bands, the elements, the follow-up jobs, in this order.
  const int bands = int(leadBands.length);
  const int elements = bands + int(end - start);
  const int count = elements + followUps;
  drawBoxes.clearKeepingCapacity();
  drawAfterStart.clearKeepingCapacity();
  drawAfter.clearKeepingCapacity();
  drawDone.clearKeepingCapacity();
  for (const Box& band : leadBands) drawBoxes.append(band);
  for (size_t i = start; i < end; ++i) drawBoxes.append(drawBatch[i]->position());
  for (int i = 0; i < count; ++i) {
    drawAfterStart.append(int(drawAfter.length));
    drawDone.append(0);
    if (i < bands) continue;
    if (i < elements) {
      const int wave = batchWaves[start + size_t(i - bands)];
      for (int k = 0; k < i; ++k) {
        if ((k < bands || batchWaves[start + size_t(k - bands)] < wave) &&
            !drawBoxes[size_t(k)].intersection(drawBoxes[size_t(i)]).empty()) {
          drawAfter.append(k);
        }
      }
      continue;
    }
    const Box reads = pbr ? mipJobSource(mipJobs[size_t(i - elements)]) : reorderBands[size_t(i - elements)];
    const int level = pbr ? mipJobs[size_t(i - elements)].level : 1;
    if (level == 1) {
      for (int k = 0; k < elements; ++k) {
        if (!drawBoxes[size_t(k)].intersection(reads).empty()) drawAfter.append(k);
      }
      continue;
    }
    // A level-2 job after the jobs of level 1 of its pyramid under the pixels it reads.
    const bool depth = mipJobs[size_t(i - elements)].depth;
    for (int k = elements; k < i; ++k) {
      const MipJob& below = mipJobs[size_t(k - elements)];
      if (below.level == 1 && below.depth == depth && !below.band.intersection(reads).empty()) drawAfter.append(k);
    }
  }
  drawAfterStart.append(int(drawAfter.length));
  // Each worker takes the first task not taken yet whose tasks before it are done (drawDone: 0
  // open, 1 taken, 2 done), so that one still waiting for a slow element does not hold up the
  // tasks behind it. The first open task always has all it waits for taken, so some task is
  // always done or about to be.
  std::atomic<int> open{count};
  std::atomic<int> firstOpen{0};
  auto ready = [&](int i) {
    for (int d = drawAfterStart[size_t(i)]; d < drawAfterStart[size_t(i) + 1]; ++d) {
      if (std::atomic_ref<int>(drawDone[size_t(drawAfter[size_t(d)])]).load(std::memory_order_acquire) != 2)
        return false;
    }
    return true;
  };
  const int loops = std::min(count, std::max(threadPool->numThreads(), 1));
  threadPool->parallelFor(loops, [&](int, int) {
    int idle = 0;
    while (open.load(std::memory_order_relaxed) > 0) {
      int task = -1;
      for (int i = firstOpen.load(std::memory_order_relaxed); i < count && task < 0; ++i) {
        std::atomic_ref<int> state(drawDone[size_t(i)]);
        int expected = 0;
        if (state.load(std::memory_order_relaxed) == 0 && ready(i) &&
            state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
          task = i;
        }
      }
      if (task < 0) {
        if (idle++ < kSpinsBeforeYield) {
          cpuRelax();
        } else {
          yieldToOtherThreads();
        }
        continue;
      }
      idle = 0;
      open.fetch_sub(1, std::memory_order_relaxed);
      // Past the tasks taken at the front.
      for (int f = firstOpen.load(std::memory_order_relaxed);
           f < count && std::atomic_ref<int>(drawDone[size_t(f)]).load(std::memory_order_relaxed) != 0;) {
        if (firstOpen.compare_exchange_weak(f, f + 1, std::memory_order_relaxed)) ++f;
      }
      if (task < bands) {
        drawLeadBand(leadBands[size_t(task)], pbr);
      } else if (task < elements) {
        draw(drawBatch[start + size_t(task - bands)]);
      } else if (pbr) {
        runMipJob(mipJobs[size_t(task - elements)]);
      } else {
        reorderBand(reorderBands[size_t(task - elements)]);
      }
      std::atomic_ref<int>(drawDone[size_t(task)]).store(2, std::memory_order_release);
    }
  });
}

// The bands of rowBandsOf, each kept as the bounding box of its parts.
int64_t GUIGraphics::planLeadBands(std::span<const Box> areas) {
  leadBands.clearKeepingCapacity();
  const RowBands rows = rowBandsOf(areas, threadPool->numThreads());
  for (int b = 0; b < rows.count; ++b) {
    const Box bandRows = rows.band(b, layoutWidth);
    Box parts;
    bool any = false;
    for (const Box& a : areas) {
      const Box part = a.intersection(bandRows);
      if (part.empty()) continue;
      parts = any ? Box{std::min(parts.minX, part.minX), std::min(parts.minY, part.minY),
                        std::max(parts.maxX, part.maxX), std::max(parts.maxY, part.maxY)}
                  : part;
      any = true;
    }
    if (any) leadBands.append(parts);
  }
  return rows.pixels;
}

void GUIGraphics::drawLeadBand(const Box& band, bool pbr) {
  if (!pbr) {
    for (const Box& a : litUnderElements) {
      const Box part = a.intersection(band);
      if (part.empty()) continue;
      for (int32_t y = part.minY; y < part.maxY; ++y) {
        std::memcpy(rawBuffer.row(y) + part.minX, compositedBuffer.row(y) + part.minX,
                    size_t(part.width()) * sizeof(RGBA));
      }
    }
    return;
  }
  const ImageRef<RGBA> diffuse = diffuseMap.level(0).ref();
  const ImageRef<L16> depth = depthMap.level(0).ref();
  const ImageRef<RGBA> material = materialMap.level(0).ref();
  for (const Box& a : rootAreas) {
    const Box part = a.intersection(band);
    if (!part.empty()) drawPBRBand(diffuse, depth, material, part);
  }
}

Box GUIGraphics::mipJobSource(const MipJob& job) const {
  const Vec<Box>& areas = job.depth ? depthMipRects : diffuseMipRects;
  bool any = false;
  const Box b = job.allAreas ? boundingBoxOfNonEmpty(areas.view(), &any) : job.band;
  // Twice the band, and one more pixel on each side for a filter wider than two.
  return Box{2 * b.minX - 1, 2 * b.minY - 1, 2 * b.maxX + 1, 2 * b.maxY + 1};
}

void GUIGraphics::redrawElementsPBR() {
  mipLevelsReady = 0;
  if (pbrDirtyRects.empty()) return;
  // The first mipmap level, if it is worth the pool, is made as the elements under it are drawn,
  // and the second as the parts of the first under it are made (unless areas of a level overlap:
  // their one job reads the level's current areas, which the second level would replace).
  startMipAreas();
  planMipLevel(1);
  mipLevelsPlanned = 1;
  if (!mipJobsWorthThePool()) {
    mipJobs.clearKeepingCapacity();
  } else if (mipJobsHaveBands()) {
    const size_t levelTwo = mipJobs.length;
    planMipLevel(2, true);
    if (mipJobsHaveBands() && mipJobsWorthThePool(levelTwo)) {
      mipLevelsPlanned = 2;
    } else {
      startMipAreas();  // level 1 alone again, from the areas of level 0
      planMipLevel(1);
    }
  }
  // Elements under the root (a lower z-order) are drawn over by it: their cells are marked before
  // it draws, the others' after.
  size_t root = 0;
  while (root < pbrDrawList.length && pbrDrawList[root] != this) ++root;
  markDrawnOver(pbrDrawList.view().first(root));
  drawInBatches(pbrDrawList.view(), flagDrawAlonePBR, true);
  if (root < pbrDrawList.length) markDrawnOver(pbrDrawList.view().subspan(root + 1));
}

// Every element draws inside its own box (its hooks get the maps cropped to it), so the cells
// under the box of each element that had something to draw are enough.
void GUIGraphics::markDrawnOver(std::span<UIElement* const> elements) {
  const Box layout{0, 0, layoutWidth, layoutHeight};
  for (UIElement* element : elements) {
    const Box box = element->position().intersection(layout);
    if (box.empty()) continue;
    bool drawn = false;
    for (const Box& r : pbrDirtyRects) drawn = drawn || !r.intersection(box).empty();
    if (!drawn) continue;
    const int lastColumn = std::min((box.maxX - 1) / kDrawnOverCell, drawnOverColumns - 1);
    const int lastRow = std::min((box.maxY - 1) / kDrawnOverCell, drawnOverRows - 1);
    for (int cy = box.minY / kDrawnOverCell; cy <= lastRow; ++cy) {
      for (int cx = box.minX / kDrawnOverCell; cx <= lastColumn; ++cx) {
        drawnOver[size_t(cy) * size_t(drawnOverColumns) + size_t(cx)] = 1;
      }
    }
  }
}

void GUIGraphics::areasNotHoldingRootDrawing(std::span<const Box> dirtyRects, Vec<Box>& out) {
  out.clearKeepingCapacity();
  const Box layout{0, 0, layoutWidth, layoutHeight};
  const int cell = kDrawnOverCell;
  for (const Box& dirty : dirtyRects) {
    const Box r = dirty.intersection(layout);
    if (r.empty()) continue;
    // Cells that lie outside the grid (none is sized yet) are taken as drawn over.
    if ((r.maxX - 1) / cell >= drawnOverColumns || (r.maxY - 1) / cell >= drawnOverRows) {
      out.append(r);
      continue;
    }
    const size_t first = out.length;
    for (int cy = r.minY / cell; cy * cell < r.maxY; ++cy) {
      const int32_t top = std::max(r.minY, cy * cell), bottom = std::min(r.maxY, (cy + 1) * cell);
      const uint8_t* marks = drawnOver.data + size_t(cy) * size_t(drawnOverColumns);
      for (int cx = r.minX / cell; cx * cell < r.maxX;) {
        if (!marks[cx]) {
          ++cx;
          continue;
        }
        const int runStart = cx;
        while (cx * cell < r.maxX && marks[cx]) ++cx;
        const Box part{std::max(r.minX, runStart * cell), top, std::min(r.maxX, cx * cell), bottom};
        // The same columns in the cell row above: one taller box.
        bool merged = false;
        for (size_t k = first; k < out.length && !merged; ++k) {
          Box& above = out[k];
          if (above.minX == part.minX && above.maxX == part.maxX && above.maxY == part.minY) {
            above.maxY = part.maxY;
            merged = true;
          }
        }
        if (!merged) out.append(part);
      }
    }
    // Cells wholly inside the area hold the root's drawing again once it is drawn.
    for (int cy = r.minY / cell; cy * cell < r.maxY; ++cy) {
      if (cy * cell < r.minY || std::min((cy + 1) * cell, layoutHeight) > r.maxY) continue;
      uint8_t* marks = drawnOver.data + size_t(cy) * size_t(drawnOverColumns);
      for (int cx = r.minX / cell; cx * cell < r.maxX; ++cx) {
        if (cx * cell >= r.minX && std::min((cx + 1) * cell, layoutWidth) <= r.maxX) marks[cx] = 0;
      }
    }
  }
}

void GUIGraphics::copyLitImageUnderRawElements() {
  rawBandStart = rawDrawList.length;
  litUnderElements.clearKeepingCapacity();
  litCopyPending = false;
  litCopyDeferred = false;
  if (rawRedrawRects.empty()) return;
  // The elements that draw pixel by pixel at the end of the list wait for reorderComponents.
  while (rawBandStart > 0 && rawDrawList[rawBandStart - 1]->prepareRawBands()) --rawBandStart;
  // The others draw only inside their boxes: the lit image is needed there now, elsewhere only
  // in reorderComponents' pass.
  const Box layout{0, 0, layoutWidth, layoutHeight};
  for (size_t i = 0; i < rawBandStart; ++i) {
    const Box box = rawDrawList[i]->position().intersection(layout);
    if (box.empty()) continue;
    for (const Box& r : rawRedrawRects) {
      const Box a = r.intersection(box);
      if (!a.empty()) litUnderElements.append(a);
    }
  }
  makeDisjoint(litUnderElements);
  // Copied by redrawElementsRaw, ahead of the elements.
  litCopyDeferred = !litUnderElements.empty();
  // By their left edges, for copyLitImageAround.
  timSort<Box>(litUnderElements.view(), litSortScratch, [](const Box& a, const Box& b) {
    return a.minX < b.minX ? -1 : a.minX > b.minX ? 1 : 0;
  });
  litCopyPending = true;
}

void GUIGraphics::copyLitImageAround(const Box& area) {
  for (int32_t y = area.minY; y < area.maxY; ++y) {
    RGBA* to = rawBuffer.row(y);
    const RGBA* from = compositedBuffer.row(y);
    int32_t x = area.minX;
    // The boxes that cross this row do not overlap: the gaps between them, left to right.
    for (const Box& p : litUnderElements) {
      if (p.minX >= area.maxX) break;
      if (y < p.minY || y >= p.maxY || p.maxX <= x) continue;
      if (p.minX > x) std::memcpy(to + x, from + x, size_t(p.minX - x) * sizeof(RGBA));
      x = p.maxX;
    }
    if (x < area.maxX) std::memcpy(to + x, from + x, size_t(area.maxX - x) * sizeof(RGBA));
  }
}

void GUIGraphics::redrawElementsRaw() {
  reorderDone = false;
  if (rawRedrawRects.empty()) return;
  // The pass of reorderComponents, if it is worth the pool, is done band by band as the
  // elements over each band's rows are drawn.
  planReorderBands();
  if (reorderBands.length <= 1) reorderBands.clearKeepingCapacity();
  drawInBatches(std::span<UIElement* const>(rawDrawList.data, rawBandStart), flagDrawAloneRaw, false);
}

// Each level is made from the one below it, so the levels follow one another; within a level
// the diffuse and the depth pyramid, and bands of rows of a large area, are independent (every
// pixel of a level depends only on the level below) and go to the pool side by side. Areas of a
// level that overlap stay one job, regenerated in turn as before.
void GUIGraphics::regenerateMipmaps() {
  if (pbrDirtyRects.empty()) return;
  OwnedImage<L16>& depth0 = depthMap.level(0);
  for (const Box& b : pbrDirtyRects) depth0.replicateBordersTouching(b);
  // The levels made while the elements were drawn keep their areas in the lists.
  if (mipLevelsReady == 0) startMipAreas();
  const int levels = std::max(diffuseMap.numLevels(), depthMap.numLevels());
  for (int i = mipLevelsReady + 1; i < levels; ++i) {
    planMipLevel(i);
    if (mipJobs.length > 1 && mipJobsWorthThePool()) {
      threadPool->parallelFor(int(mipJobs.length), [&](int j, int) { runMipJob(mipJobs[size_t(j)]); });
    } else {
      for (const MipJob& job : mipJobs) runMipJob(job);
    }
  }
  mipLevelsReady = 0;
}

void GUIGraphics::startMipAreas() {
  diffuseMipRects.clearKeepingCapacity();
  depthMipRects.clearKeepingCapacity();
  for (const Box& b : pbrDirtyRects) {
    diffuseMipRects.append(b);
    depthMipRects.append(b);
  }
}

void GUIGraphics::planMipLevel(int i, bool append) {
  if (!append) mipJobs.clearKeepingCapacity();
  if (i < diffuseMap.numLevels()) {
    const Mipmap<RGBA>::Quality quality = i == 1 ? Mipmap<RGBA>::boxAlphaCovIntoPremul : Mipmap<RGBA>::cubic;
    const OwnedImage<RGBA>& below = diffuseMap.level(i - 1);
    for (Box& area : diffuseMipRects) area = Mipmap<RGBA>::impactOnNextLevel(quality, area, below.width, below.height);
    addMipJobs(false, i, quality, diffuseMipRects);
  }
  if (i < depthMap.numLevels()) {
    const Mipmap<L16>::Quality quality = i <= 2 ? Mipmap<L16>::box : Mipmap<L16>::cubic;
    const OwnedImage<L16>& below = depthMap.level(i - 1);
    for (Box& area : depthMipRects) area = Mipmap<L16>::impactOnNextLevel(quality, area, below.width, below.height);
    addMipJobs(true, i, quality, depthMipRects);
  }
}

bool GUIGraphics::mipJobsHaveBands() const {
  for (const MipJob& job : mipJobs)
    if (job.allAreas) return false;
  return true;
}

bool GUIGraphics::mipJobsWorthThePool(size_t first) const {
  int64_t pixels = 0;
  for (const MipJob& job : mipJobs.view().subspan(first))
    pixels += job.allAreas ? kMipPoolPixels : int64_t(job.band.width()) * job.band.height();
  return pixels >= kMipPoolPixels;
}

void GUIGraphics::addMipJobs(bool depth, int level, int quality, const Vec<Box>& areas) {
  if (!fewDisjointBoxes(areas.view())) {
    mipJobs.append(MipJob{depth, true, level, quality, Box{}});
    return;
  }
  // A few bands per worker for a large area, so that a worker the rest of the machine holds up
  // does not hold up the frame; none for an empty area.
  const int workers = std::max(threadPool->numThreads(), 1);
  for (const Box& area : areas) {
    if (area.empty()) continue;
    const int64_t pixels = int64_t(area.width()) * area.height();
    const int bands = pixels < kMipPoolPixels ? 1 : std::max(1, std::min(4 * workers, area.height() / 8));
    for (int b = 0; b < bands; ++b) {
      Box band = area;
      band.minY = area.minY + int(int64_t(area.height()) * b / bands);
      band.maxY = area.minY + int(int64_t(area.height()) * (b + 1) / bands);
      mipJobs.append(MipJob{depth, false, level, quality, band});
    }
  }
}

void GUIGraphics::runMipJob(const MipJob& job) {
  const Vec<Box>& areas = job.depth ? depthMipRects : diffuseMipRects;
  const std::span<const Box> bands = job.allAreas ? areas.view() : std::span<const Box>(&job.band, 1);
  for (const Box& band : bands) {
    if (job.depth) {
      depthMap.generateLevel(job.level, Mipmap<L16>::Quality(job.quality), band);
    } else {
      diffuseMap.generateLevel(job.level, Mipmap<RGBA>::Quality(job.quality), band);
    }
  }
}

void GUIGraphics::compositeGUI(ImageRef<RGBA> output) {
  compositeTiles.clearKeepingCapacity();
  tileAreas(compositeRects.view(), kTileSize, kTileSize, compositeTiles);
  if (compositeTiles.empty()) return;
  compositor->compositeTile(output, compositeTiles.view(), &diffuseMap, &materialMap, &depthMap, profiler());
}

void GUIGraphics::convertPixelOrder(WindowPixelFormat format, const Box& r) {
  if (format == WindowPixelFormat::ARGB8) {
    shuffleComponentsRGBA8ToARGB8AndForceAlphaTo255(rawBuffer.ref().cropImageRef(r.minX, r.minY, r.maxX, r.maxY));
    return;
  }
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    uint32_t* p = reinterpret_cast<uint32_t*>(rawBuffer.row(y) + r.minX);
    if (format == WindowPixelFormat::BGRA8) {
      swapRedBlueForceAlpha(p, r.width());
    } else {
      forceAlpha(p, r.width());
    }
  }
}

void GUIGraphics::copyToWindow(const Box& r) {
  const int n = r.width();
  if (n <= 0) return;
  const size_t pitch = size_t(windowSize().width);
  for (int32_t y = r.minY; y < r.maxY; ++y) {
    std::memcpy(windowBuffer + size_t(y) * pitch + r.minX,
                rawBuffer.row(y - contentBox.minY) + (r.minX - contentBox.minX), size_t(n) * sizeof(RGBA));
  }
}

void GUIGraphics::planReorderBands() {
  reorderBands.clearKeepingCapacity();
  const RowBands rows = rowBandsOf(rawRedrawRects.view(), threadPool->numThreads());
  for (int b = 0; b < rows.count; ++b) {
    const Box bandRows = rows.band(b, layoutWidth);
    if (!bandRows.empty()) reorderBands.append(bandRows);
  }
}

void GUIGraphics::reorderBand(const Box& bandRows) {
  const WindowPixelFormat format = frameFormat;
  const Box layout{0, 0, layoutWidth, layoutHeight};
  const std::span<UIElement* const> perPixel(rawDrawList.data + rawBandStart, rawDrawList.length - rawBandStart);
  const ImageRef<RGBA> raw = rawBuffer.ref();
  if (litCopyPending) {
    for (const Box& r : rawRedrawRects) {
      const Box a = r.intersection(bandRows);
      if (!a.empty()) copyLitImageAround(a);
    }
  }
  for (UIElement* element : perPixel) {
    const Box v = element->position().intersection(layout);
    if (v.empty()) continue;
    const ImageRef<RGBA> crop = raw.cropImageRef(v.minX, v.minY, v.maxX, v.maxY);
    for (const Box& r : rawRedrawRects) {
      const Box a = r.intersection(v).intersection(bandRows);
      if (!a.empty()) element->drawRawBand(crop, a.translated(-v.minX, -v.minY));
    }
  }
  for (const Box& r : rawRedrawRects) {
    const Box a = r.intersection(bandRows);
    if (!a.empty()) convertPixelOrder(format, a);
  }
  // A window whose borders are repainted takes the whole content in resizeContent.
  if (repaintBorders || windowBuffer == nullptr) return;
  // Window rows are layout rows moved down by the content box.
  const int32_t windowTop = bandRows.minY + contentBox.minY, windowBottom = bandRows.maxY + contentBox.minY;
  for (const Box& r : windowRectsDisjoint) {
    const Box a{r.minX, std::max(r.minY, windowTop), r.maxX, std::min(r.maxY, windowBottom)};
    if (a.minY < a.maxY) copyToWindow(a);
  }
}

// One pass over the raw areas in bands of rows: in each band the lit image where no raw element
// drew, the pixel-by-pixel raw elements held back by redrawElementsRaw, then the pixel order,
// then the band's part of the window rectangles, while the band's pixels are still in the
// cache. Every step treats each pixel by itself, so the bands give the bytes of one step after
// the other. redrawElementsRaw may have done the pass already.
void GUIGraphics::reorderComponents(WindowPixelFormat format) {
  ZB_CHECK(int32_t(format) >= 0 && int32_t(format) <= 2);
  frameFormat = format;
  const bool copyWindow = !repaintBorders && windowBuffer != nullptr;
  if (!reorderDone) {
    planReorderBands();
    if (!reorderBands.empty()) {
      threadPool->parallelFor(int(reorderBands.length),
                              [&](int band, int) { reorderBand(reorderBands[size_t(band)]); });
    }
  }
  reorderDone = false;
  rawBandStart = rawDrawList.length;
  litCopyPending = false;
  windowCopied = copyWindow;
}

void GUIGraphics::resizeContent(WindowPixelFormat format) {
  const UISize size = windowSize();
  if (repaintBorders) {
    const RGBA black = opaqueBlack(format);
    const size_t pixels = size_t(size.width) * size_t(size.height);
    for (size_t i = 0; i < pixels; ++i) windowBuffer[i] = black;
    repaintBorders = false;
    reportWholeWindow = false;
    // A repaint the window made without asking for the dirty box since the resize (an Expose
    // of its own, or one asked for before a later resize of a burst) shows only the part it
    // was asked for: the rest of the window would keep what it showed before, a frame of
    // another size, until something else changes. The next dirty box is then the whole window.
    showWholeWindowOnce = !wholeWindowReported;
    forEachRowBand(threadPool.get(), std::span<const Box>(&contentBox, 1), [&](const Box& r) { copyToWindow(r); });
    return;
  }
  // Copied band by band with the pixel order, unless that pass did not run.
  if (!windowCopied) {
    forEachRowBand(threadPool.get(), windowRectsDisjoint.view(), [&](const Box& r) { copyToWindow(r); });
  }
  windowCopied = false;
}

void GUIGraphics::doDraw(WindowPixelFormat format) {
  ZB_CHECK(int32_t(format) >= 0 && int32_t(format) <= 2);
  const UISize size = windowSize();
  // A minimised host window (or a layout of no pixels) shows nothing: the dirty areas wait for
  // the window to come back.
  if (size.width <= 0 || size.height <= 0 || layoutWidth <= 0 || layoutHeight <= 0) return;
  // The steps below hand the pool one loop after another with short serial work between them;
  // how, depends on the frame's size. In a large frame (a quarter of the layout composited or
  // more) the workers stay awake until it is drawn: waking them for every loop costs the whole
  // frame about a sixth of its time. A small frame (the moving display and meters of a playing
  // voice: a few small lit areas, a part of the raw layer) is drawn on this thread alone: waking
  // a worker and waiting for it costs more processor time than the little it would draw, and the
  // frame is short anyway. Frames between the two hand their loops to sleeping workers.
  int64_t composited = 0, rawRedrawn = 0;
  for (const Box& b : compositeRects) composited += int64_t(b.width()) * b.height();
  for (const Box& b : rawRedrawRects) rawRedrawn += int64_t(b.width()) * b.height();
  const int64_t layoutPixels = int64_t(layoutWidth) * layoutHeight;
  largeFrame = composited * 4 >= layoutPixels;
  const bool smallFrame =
      composited * kSmallFrameLitShare < layoutPixels && rawRedrawn * kSmallFrameRawShare < layoutPixels;
  std::optional<ThreadPool::KeepAwake> awake;
  std::optional<ThreadPool::RunHere> here;
  if (largeFrame) {
    awake.emplace(*threadPool);
  } else if (smallFrame) {
    here.emplace(*threadPool);
  }
  recomputeDrawLists();
  redrawElementsPBR();
  regenerateMipmaps();
  compositeGUI(compositedBuffer.ref());
  frameFormat = format;
  copyLitImageUnderRawElements();
  redrawElementsRaw();
  reorderComponents(format);
  bool expected = true;
  if (screenshotRequested.load() && screenshotRequested.compare_exchange_strong(expected, false)) {
    onScreenshot(rawBuffer.ref(), format, diffuseMap.level(0).ref(), depthMap.level(0).ref(),
                 materialMap.level(0).ref());
  }
  resizeContent(format);
  // Everything drawn: a second repaint before the next recomputation draws nothing again.
  pbrDirtyRects.clearKeepingCapacity();
  rawDirtyRects.clearKeepingCapacity();
  grownRects.clearKeepingCapacity();
  compositeRects.clearKeepingCapacity();
  compositeTiles.clearKeepingCapacity();
  rawUpdateRects.clearKeepingCapacity();
  rawRedrawRects.clearKeepingCapacity();
  windowRects.clearKeepingCapacity();
  windowRectsDisjoint.clearKeepingCapacity();
}

ImageRef<RGBA> GUIGraphics::doResize(int width, int height) {
  width = width > 0 ? width : 0;
  height = height > 0 ? height : 0;
  const UISize oldWindow = windowSize();
  bool windowChanged = oldWindow != UISize{width, height};

  int w = width, h = height;
  sizeConstraints.getMaxSmallerValidSize(&w, &h);
  w = w > 0 ? w : 0;
  h = h > 0 ? h : 0;
  bool layoutChanged = w != layoutWidth || h != layoutHeight;
  layoutWidth = w;
  layoutHeight = h;
  const bool first = firstResize;
  if (firstResize) {
    firstResize = false;
    windowChanged = layoutChanged = true;
  }

  if (windowChanged) {
    int offsetX = 0, offsetY = 0, contentW = width, contentH = height;
    if (width >= layoutWidth) {
      contentW = layoutWidth;
      offsetX = (width - layoutWidth) / 2;
    }
    if (height >= layoutHeight) {
      contentH = layoutHeight;
      offsetY = (height - layoutHeight) / 2;
    }
    contentBox = Box{offsetX, offsetY, offsetX + contentW, offsetY + contentH};
    reportWholeWindow = true;
    wholeWindowReported = false;
    if (layoutChanged) pbrDirtyRects.append(Box{0, 0, contentW, contentH});
    recomputePurelyDerivedRectangles();
  }

  const Box layout{0, 0, layoutWidth, layoutHeight};
  if (position() != layout) setPosition(layout);

  // The maps and the layout buffers keep their contents through a window-only resize: the new
  // window is repainted from them whole.
  if (first || layoutChanged) {
    compositor->resizeBuffers(layoutWidth, layoutHeight, kTileSize, kTileSize);
    diffuseMap.size(5, layoutWidth, layoutHeight);
    depthMap.size(4, layoutWidth, layoutHeight);
    materialMap.size(0, layoutWidth, layoutHeight);
    // The normal filters read one pixel outside the layout on every side, two on the right.
    if (depthMap.numLevels() > 0) depthMap.level(0).size(layoutWidth, layoutHeight, 1, 2);
    compositedBuffer.size(layoutWidth, layoutHeight, 0, 0, 16);
    rawBuffer.size(layoutWidth, layoutHeight, 0, 3, 16);
    // The re-sized maps hold nothing drawn yet.
    drawnOverColumns = (layoutWidth + kDrawnOverCell - 1) / kDrawnOverCell;
    drawnOverRows = (layoutHeight + kDrawnOverCell - 1) / kDrawnOverCell;
    drawnOver.clearKeepingCapacity();
    for (int i = 0; i < drawnOverColumns * drawnOverRows; ++i) drawnOver.append(1);
  }
  if (windowChanged) {
    const size_t bytes = size_t(height + 1) * size_t(width) * sizeof(RGBA);
    windowBuffer = static_cast<RGBA*>(alignedReallocImpl(windowBuffer, bytes > 0 ? bytes : 1, kWindowBufferAlignment));
  }
  // Published once the window buffer has the new size: a thread that reads the size and then the
  // buffer (a test comparing the screen with it) never reads a buffer being replaced, or one
  // smaller than the size says.
  publishedWindowSize.store(uint64_t(uint32_t(width)) | uint64_t(uint32_t(height)) << 32, std::memory_order_release);
  return ImageRef<RGBA>{width, height, int64_t(width) * 4, windowBuffer};
}

// WindowListener: window coordinates become layout coordinates by subtracting the content
// box's minimum.

bool GUIGraphics::WindowListener::onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  const Box& c = graphics->contentBox;
  if (graphics->mouseClick(x - c.minX, y - c.minY, button, isDoubleClick, state)) return true;
  UIContext* context = graphics->context;
  if (UIElement* focused = context->focused) {
    context->focused = nullptr;
    focused->onFocusExit();
  }
  return false;
}

bool GUIGraphics::WindowListener::onMouseRelease(int x, int y, MouseButton, MouseState state) {
  UIContext* context = graphics->context;
  if (context->dragged == nullptr) return true;
  UIElement* dragged = context->dragged;
  dragged->onStopDrag();
  context->dragged = nullptr;
  const Box& c = graphics->contentBox;
  if (!graphics->mouseMove(x - c.minX, y - c.minY, 0, 0, state, false) && context->mouseOver != nullptr) {
    UIElement* hovered = context->mouseOver;
    context->mouseOver = nullptr;
    hovered->onMouseExit();
  }
  return true;
}

bool GUIGraphics::WindowListener::onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state) {
  const Box& c = graphics->contentBox;
  if (UIElement* dragged = graphics->context->dragged) {
    const Box p = dragged->position();
    if (dragged->onMouseWheel(x - c.minX - p.minX, y - c.minY - p.minY, wheelDeltaX, wheelDeltaY, state)) return true;
  }
  return graphics->mouseWheel(x - c.minX, y - c.minY, wheelDeltaX, wheelDeltaY, state);
}

void GUIGraphics::WindowListener::onMouseMove(int x, int y, int dx, int dy, MouseState state) {
  const Box& c = graphics->contentBox;
  graphics->mouseMove(x - c.minX, y - c.minY, dx, dy, state, false);
}

bool GUIGraphics::WindowListener::onKeyDown(Key key) {
  if (UIElement* focused = graphics->context->focused) {
    if (focused->onKeyDown(key)) return true;
  }
  return graphics->keyDown(key);
}

bool GUIGraphics::WindowListener::onKeyUp(Key key) {
  if (UIElement* focused = graphics->context->focused) {
    if (focused->onKeyUp(key)) return true;
  }
  return graphics->keyUp(key);
}

void GUIGraphics::WindowListener::onDraw(WindowPixelFormat format) { graphics->doDraw(format); }

ImageRef<RGBA> GUIGraphics::WindowListener::onResized(int width, int height) {
  return graphics->doResize(width, height);
}

void GUIGraphics::WindowListener::recomputeDirtyAreas() { graphics->recomputeDirtyAreas(); }

Box GUIGraphics::WindowListener::getDirtyRectangle() {
  const Vec<Box>& rects = graphics->windowRects;
  bool any = false;
  Box result = boundingBoxOfNonEmpty(rects.view(), &any);
  if (!any && !rects.empty()) result = Box{0, 0, 0, 0};
  if (graphics->showWholeWindowOnce) {
    graphics->showWholeWindowOnce = false;
    const UISize size = graphics->windowSize();
    const Box whole{0, 0, size.width, size.height};
    if (!whole.empty()) return whole;  // the window rectangles lie inside it
  }
  if (graphics->reportWholeWindow) {
    graphics->wholeWindowReported = true;
    const UISize size = graphics->windowSize();
    const Box whole{0, 0, size.width, size.height};
    if (whole.empty()) return result;
    if (!any) return whole;
    result =
        Box{result.minX < 0 ? result.minX : 0, result.minY < 0 ? result.minY : 0,
            result.maxX > whole.maxX ? result.maxX : whole.maxX, result.maxY > whole.maxY ? result.maxY : whole.maxY};
  }
  return result;
}

void GUIGraphics::WindowListener::onMouseCaptureCancelled() {
  UIContext* context = graphics->context;
  if (UIElement* dragged = context->dragged) {
    dragged->onStopDrag();
    context->dragged = nullptr;
  }
}

void GUIGraphics::WindowListener::onMouseExitedWindow() {
  UIContext* context = graphics->context;
  if (context->dragged != nullptr) return;
  if (UIElement* hovered = context->mouseOver) {
    hovered->onMouseExit();
    context->mouseOver = nullptr;
  }
}

void GUIGraphics::WindowListener::onAnimate(double dt, double time) { graphics->animate(dt, time); }

MouseCursor GUIGraphics::WindowListener::getMouseCursor() {
  UIContext* context = graphics->context;
  if (context->dragged != nullptr) return context->dragged->cursorWhenDragged();
  if (context->mouseOver != nullptr) return context->mouseOver->cursorWhenMouseOver();
  return MouseCursor::Pointer;
}

}  // namespace zorbel
