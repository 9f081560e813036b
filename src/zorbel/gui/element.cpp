/*
 * Implements the element tree: parameter-listener registration that follows the tree, a position
 * guarded by a sequence count so that dirty marks from any thread read one whole box, effective
 * visibility pushed down the subtree, and input dispatch that walks children in z-order while
 * keeping the hover, focus and drag state in the shared UIContext. For drawing, it gathers
 * per-layer draw lists in preorder and clips dirty areas to each element's crop before calling its
 * hook. A helper splits disjoint rectangles into row bands across the thread pool.
 */
#include "zorbel/gui/element.h"

#include <cstring>
#include <thread>

#include "zorbel/client/params.h"
#include "zorbel/core/check.h"
#include "zorbel/core/sort.h"
#include "zorbel/core/thread.h"
#include "zorbel/gui/context.h"

namespace zorbel {

UIElement::UIElement(UIContext* elementContext, uint32_t elementFlags) : flags(elementFlags), context(elementContext) {}

// stopListening recurses through the whole subtree, so every listener below is removed before the
// first child is destroyed.
UIElement::~UIElement() {
  // No host thread may reach a child (or this element's own listeners, which the most derived
  // class should have stopped already) once destruction has begun.
  stopListening();
  for (UIElement* child : children) destroyObject(child);
}

// The pair is always recorded, but it is registered at once only when the element is already
// listening; a call made from a constructor waits for startListening.
void UIElement::listenTo(Parameter* parameter, IParameterListener* listener) {
  if (parameter == nullptr || listener == nullptr) return;
  listened.append(ListenedParameter{parameter, listener});
  if (listening) parameter->addListener(listener);
}

// The flag stops this element's pairs from being registered twice, while the recursion still runs,
// so calling it on a listening parent still reaches a newly added child.
void UIElement::startListening() {
  if (!listening) {
    listening = true;
    for (const ListenedParameter& l : listened) l.parameter->addListener(l.listener);
  }
  for (UIElement* child : children) child->startListening();
}

void UIElement::stopListening() {
  if (listening) {
    listening = false;
    for (const ListenedParameter& l : listened) l.parameter->removeListener(l.listener);
  }
  for (UIElement* child : children) child->stopListening();
}

// The unsigned casts fold the negative test into the bound: x = -1 becomes 4294967295, which is
// not below w, so only 0 <= x < w passes.
bool UIElement::contains(int x, int y) {
  const Box p = position();
  const int32_t w = p.width(), h = p.height();
  if (w <= 0 || h <= 0) return false;
  return uint32_t(x) < uint32_t(w) && uint32_t(y) < uint32_t(h);
}

void UIElement::animate(double dt, double time) {
  if (flags & flagAnimated) onAnimate(dt, time);
  for (UIElement* child : children) child->animate(dt, time);
}

// With both layer flags set, guessFromFlags picks the PBR list. With neither flag, the mark is
// dropped.
DirtyRectList* UIElement::dirtyListFor(UILayer layer) const {
  switch (layer) {
    case UILayer::guessFromFlags:
      if (flags & flagPBR) return &context->dirtyListPBR;
      if (flags & flagRaw) return &context->dirtyListRaw;
      return nullptr;
    case UILayer::rawOnly:
      return &context->dirtyListRaw;
    case UILayer::allLayers:
      return &context->dirtyListPBR;
  }
  fatalCheckFailed("a valid UILayer", __FILE__, __LINE__);
}

void UIElement::setDirtyWhole(UILayer layer) {
  DirtyRectList* list = dirtyListFor(layer);
  if (list != nullptr) list->addRect(positionSnapshot());
}

// The rectangle is moved by the snapshot minimum: an element at (100, 40) turns {0,0,10,10} into
// {100,40,110,50}.
void UIElement::setDirty(Box rect, UILayer layer) {
  DirtyRectList* list = dirtyListFor(layer);
  if (list == nullptr) return;
  const Box p = positionSnapshot();
  list->addRect(rect.translated(p.minX, p.minY));
}

void UIElement::onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                          std::span<const Box> dirtyRects) {
  const RGBA light{150, 150, 150, 0}, dark{100, 100, 100, 0}, material{128, 25, 128, 255};
  for (const Box& r : dirtyRects) {
    for (int32_t y = r.minY; y < r.maxY; ++y) {
      RGBA* diffuse = diffuseMap.row(y);
      L16* depth = depthMap.row(y);
      RGBA* materials = materialMap.row(y);
      for (int32_t x = r.minX; x < r.maxX; ++x) {
        // (x ^ y) & 8 flips every 8 pixels along each axis: (8,0) gives 8 (dark) and (8,8) gives 0
        // (light). x and y count from the crop's corner.
        diffuse[x] = ((x ^ y) & 8) == 0 ? light : dark;
        depth[x] = L16{15000};
        materials[x] = material;
      }
    }
  }
}

// The parent is set before the visibility is recomputed. A new child's status starts true, so it
// is marked dirty only when this element's status is false.
void UIElement::addChild(UIElement* child) {
  child->parent = this;
  children.append(child);
  child->recomputeVisibilityStatus(visibilityStatus);
  // The child is whole: made by createObject before it is handed over.
  child->startListening();
}

Box UIElement::position() const {
  return Box{positionMinX.load(std::memory_order_relaxed), positionMinY.load(std::memory_order_relaxed),
             positionMaxX.load(std::memory_order_relaxed), positionMaxY.load(std::memory_order_relaxed)};
}

Box UIElement::positionSnapshot() const {
  // A reader that sees any coordinate of a write in progress also sees the odd count before
  // it (the coordinates are stored with release after it): the second read of the count
  // then differs and the reader tries again.
  for (int attempt = 0;; ++attempt) {
    const uint32_t before = positionSequence.load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      const Box p{positionMinX.load(std::memory_order_acquire), positionMinY.load(std::memory_order_acquire),
                  positionMaxX.load(std::memory_order_acquire), positionMaxY.load(std::memory_order_acquire)};
      // Only the window thread writes, so an unchanged even count means no write overlapped the
      // four loads.
      if (positionSequence.load(std::memory_order_relaxed) == before) return p;
    }
    // A write takes four stores; only a writer preempted in the middle makes us wait longer.
    if (attempt >= 64) std::this_thread::yield();
  }
}

// The old box is marked before the count goes odd and the new box after it is even again, so both
// the area left and the area entered are redrawn. reflow comes last so children are placed against
// the stored box.
void UIElement::setPosition(Box newPosition) {
  if (newPosition == position()) return;
  setDirtyWhole(UILayer::guessFromFlags);
  // Relaxed is enough because this thread is the only writer. For example, the count goes 4, then
  // 5 during the stores, then 6.
  const uint32_t sequence = positionSequence.load(std::memory_order_relaxed);
  positionSequence.store(sequence + 1, std::memory_order_relaxed);
  positionMinX.store(newPosition.minX, std::memory_order_release);
  positionMinY.store(newPosition.minY, std::memory_order_release);
  positionMaxX.store(newPosition.maxX, std::memory_order_release);
  positionMaxY.store(newPosition.maxY, std::memory_order_release);
  positionSequence.store(sequence + 2, std::memory_order_release);
  setDirtyWhole(UILayer::guessFromFlags);
  reflow();
}

void UIElement::setZOrder(int newZOrder) {
  if (newZOrder == zOrder) return;
  setDirtyWhole(UILayer::guessFromFlags);
  zOrder = newZOrder;
}

void UIElement::setVisible(bool newVisible) {
  if (newVisible == visible) return;
  visible = newVisible;
  recomputeVisibilityStatus(parent != nullptr ? parent->visibilityStatus : true);
}

// The early return stops the recursion: a subtree whose effective visibility is unchanged is
// neither marked nor walked.
void UIElement::recomputeVisibilityStatus(bool parentVisible) {
  const bool status = visible && parentVisible;
  if (status == visibilityStatus) return;
  visibilityStatus = status;
  setDirtyWhole(UILayer::guessFromFlags);
  for (UIElement* child : children) child->recomputeVisibilityStatus(status);
}

void UIElement::setId(const char* text) {
  size_t n = 0;
  if (text != nullptr)
    while (n < size_t(maxIdLength) && text[n] != '\0') ++n;
  std::memcpy(id, text == nullptr ? "" : text, n);
  id[n] = '\0';
}

UIElement* UIElement::getElementById(const char* text) {
  if (text == nullptr) return nullptr;
  if (std::strcmp(id, text) == 0) return this;
  for (UIElement* child : children) {
    if (UIElement* found = child->getElementById(text)) return found;
  }
  return nullptr;
}

// Reversing before a stable sort puts the child added last first among equal z-orders. With
// children A(0), B(1), C(0): reversed C, B, A; sorted B, C, A.
void UIElement::recomputeZOrderedChildren() {
  sortedChildren.clearKeepingCapacity();
  for (size_t i = children.length; i-- > 0;) sortedChildren.append(children[i]);
  timSort<UIElement*>(sortedChildren.view(), context->sortScratch, [](UIElement* a, UIElement* b) {
    return a->zOrder > b->zOrder ? -1 : (a->zOrder < b->zOrder ? 1 : 0);
  });
}

void UIElement::takeHover() {
  if (context->mouseOver == this) return;
  // The old element gets onMouseExit while it is still the hovered one.
  if (context->mouseOver != nullptr) context->mouseOver->onMouseExit();
  context->mouseOver = this;
  onMouseEnter();
}

void UIElement::takeFocus() {
  if (context->focused == this) return;
  UIElement* previous = context->focused;
  // The focus moves before onFocusExit, so the previous element's hook already sees the new focus.
  context->focused = this;
  if (previous != nullptr) previous->onFocusExit();
  onFocusEnter();
}

// There are three phases: children whose z-order is at least this element's (in front), then the
// element itself, then the children behind it. Each level subtracts only its own minimum, so every
// hook gets coordinates relative to its element.
bool UIElement::mouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
  recomputeZOrderedChildren();
  size_t i = 0;
  for (; i < sortedChildren.length && sortedChildren[i]->zOrder >= zOrder; ++i)
    if (sortedChildren[i]->mouseClick(x, y, button, isDoubleClick, state)) return true;
  const Box p = position();
  if (visibilityStatus && contains(x - p.minX, y - p.minY)) {
    switch (onMouseClick(x - p.minX, y - p.minY, button, isDoubleClick, state)) {
      case Click::unhandled:
        return false;  // the children below this element are not asked
      case Click::startDrag:
        // Any earlier drag is stopped first, so at most one element is dragged at a time.
        if (context->dragged != nullptr) {
          context->dragged->onStopDrag();
          context->dragged = nullptr;
        }
        takeHover();
        context->dragged = this;
        onBeginDrag();
        break;
      case Click::handled:
        break;
      default:
        fatalCheckFailed("onMouseClick returns a valid Click", __FILE__, __LINE__);
    }
    // Both handled and startDrag give the focus.
    takeFocus();
    return true;
  }
  for (; i < sortedChildren.length; ++i)
    if (sortedChildren[i]->mouseClick(x, y, button, isDoubleClick, state)) return true;
  return false;
}

bool UIElement::mouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state) {
  recomputeZOrderedChildren();
  size_t i = 0;
  for (; i < sortedChildren.length && sortedChildren[i]->zOrder >= zOrder; ++i)
    if (sortedChildren[i]->mouseWheel(x, y, wheelDeltaX, wheelDeltaY, state)) return true;
  const Box p = position();
  // Unlike an unhandled click, a wheel event this element declines still goes on to the children
  // behind it.
  if (visibilityStatus && contains(x - p.minX, y - p.minY) &&
      onMouseWheel(x - p.minX, y - p.minY, wheelDeltaX, wheelDeltaY, state))
    return true;
  for (; i < sortedChildren.length; ++i)
    if (sortedChildren[i]->mouseWheel(x, y, wheelDeltaX, wheelDeltaY, state)) return true;
  return false;
}

bool UIElement::mouseMove(int x, int y, int dx, int dy, MouseState state, bool alreadyFound) {
  bool found = alreadyFound;
  recomputeZOrderedChildren();
  size_t i = 0;
  for (; i < sortedChildren.length && sortedChildren[i]->zOrder >= zOrder; ++i)
    found = sortedChildren[i]->mouseMove(x, y, dx, dy, state, found) || found;
  const Box p = position();
  // The dragged element gets onMouseDrag whatever found says and wherever the pointer is.
  if (context->dragged == this) onMouseDrag(x - p.minX, y - p.minY, dx, dy, state);
  if (visibilityStatus && context->dragged == nullptr && !found && contains(x - p.minX, y - p.minY)) {
    takeHover();
    onMouseMove(x - p.minX, y - p.minY, dx, dy, state);
    found = true;
  }
  for (; i < sortedChildren.length; ++i) found = sortedChildren[i]->mouseMove(x, y, dx, dy, state, found) || found;
  return found;
}

bool UIElement::keyDown(Key key) {
  if (onKeyDown(key)) return true;
  for (UIElement* child : children)
    if (child->keyDown(key)) return true;
  return false;
}

bool UIElement::keyUp(Key key) {
  if (onKeyUp(key)) return true;
  for (UIElement* child : children)
    if (child->keyUp(key)) return true;
  return false;
}

// Preorder: in each list a parent comes before its children, and an element with both flags goes
// into both lists.
void UIElement::getDrawLists(Vec<UIElement*>& rawList, Vec<UIElement*>& pbrList) {
  if (!visibilityStatus) return;
  if (flags & flagRaw) rawList.append(this);
  if (flags & flagPBR) pbrList.append(this);
  for (UIElement* child : children) child->getDrawLists(rawList, pbrList);
}

// Example: an element at {100,50,300,150} on a 256×256 map is clipped to {100,50,256,150}. The
// area {200,0,400,100} becomes {200,50,256,100}, stored as {100,0,156,50}.
Box UIElement::collectLocalRects(int32_t mapWidth, int32_t mapHeight, std::span<const Box> areas) {
  localRects.clearKeepingCapacity();
  const Box v = position().intersection(Box{0, 0, mapWidth, mapHeight});
  if (v.empty()) return v;
  for (const Box& area : areas) {
    const Box a = area.intersection(v);
    if (!a.empty()) localRects.append(a.translated(-v.minX, -v.minY));
  }
  return v;
}

void UIElement::renderRaw(ImageRef<RGBA> rawMap, std::span<const Box> areas) {
  const Box v = collectLocalRects(rawMap.w, rawMap.h, areas);
  if (localRects.empty()) return;
  // The crop starts at the clipped corner, so for an element that starts left of or above the map,
  // the hook's origin is not the element's own minimum.
  onDrawRaw(rawMap.cropImageRef(v.minX, v.minY, v.maxX, v.maxY), localRects.view());
}

void UIElement::renderPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                          std::span<const Box> areas) {
  const Box v = collectLocalRects(diffuseMap.w, diffuseMap.h, areas);
  if (localRects.empty()) return;
  // All three maps are cropped with the box clipped to the diffuse map, so the depth and material
  // maps must be at least that large.
  onDrawPBR(diffuseMap.cropImageRef(v.minX, v.minY, v.maxX, v.maxY), depthMap.cropImageRef(v.minX, v.minY, v.maxX, v.maxY),
            materialMap.cropImageRef(v.minX, v.minY, v.maxX, v.maxY), localRects.view());
}

void forEachRowBand(ThreadPool* pool, std::span<const Box> rects, FunctionRef<void(const Box&)> draw) {
  int64_t pixels = 0;
  for (const Box& r : rects) pixels += r.empty() ? 0 : int64_t(r.width()) * r.height();
  // Below 65536 pixels (one 256×256 rectangle), with no pool, or with a one-worker pool, the
  // rectangles are drawn in order on the calling thread.
  const int workers = pixels >= kRowBandPoolPixels && pool != nullptr ? pool->numThreads() : 1;
  if (workers <= 1) {
    for (const Box& r : rects)
      if (!r.empty()) draw(r);
    return;
  }
  // A few bands per worker, so that a worker slowed by the rest of the machine does not hold up
  // the frame; every band takes the same share of the rows of every rectangle.
  const int bands = workers * 4;
  pool->parallelFor(bands, [&](int band, int) {
    for (const Box& r : rects) {
      if (r.empty()) continue;
      const int32_t h = r.height();
      // With integer division, adjacent bands share their boundary rows, so every row is drawn
      // once. With 16 bands and height 100, band 0 covers rows 0–6, band 1 rows 6–12, and band 15
      // rows 93–100.
      const Box part{r.minX, r.minY + int32_t(int64_t(h) * band / bands), r.maxX,
                     r.minY + int32_t(int64_t(h) * (band + 1) / bands)};
      // A rectangle lower than the band count gives empty parts: at height 10 with 16 bands, band
      // 0 spans 0 to 0 and is skipped.
      if (!part.empty()) draw(part);
    }
  });
}

}  // namespace zorbel
