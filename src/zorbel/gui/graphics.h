// zorbel.gui.graphics: GUIGraphics, the root of every editor.
//
// GUIGraphics is the root element of the editor's tree, the IGraphics the client and the format
// clients hold, and the owner of everything that turns the tree into pixels: the UIContext with
// its two dirty lists, the GUI pool (at most three workers), the lit compositor, the three layer
// pyramids (diffuse, depth, material), the frame buffers and, while the editor is open, the
// platform window. Its nested WindowListener is the only object the window talks to.
//
// A frame has two halves. The window's timer asks the listener to gather the dirty areas and for
// their bounding box; when that is not empty the window asks for a repaint, which runs doDraw:
//   1. the draw lists (visible elements by layer, ascending z-order, tree order among equals);
//   2. dirty PBR elements into level 0 of the three maps, in waves drawn in parallel (elements
//      of a wave never overlap, elements that overlap keep their order; a PBR-alone element
//      forms a wave of one, drawn on the calling thread, so it may run its own parallelFor);
//   3. the upper mipmap levels, only where the dirty areas reach;
//   4. the lit image in 64 x 64 tiles over the pool, covering the PBR dirty areas grown by the
//      update margin (default 20 pixels);
//   5. the lit image copied under every area whose raw layer is redrawn (under the raw elements
//      of step 6 at once, elsewhere in step 7's pass);
//   6. dirty raw elements over it, in waves (raw-alone: a wave of one);
//   7. the pixel order converted for the window, in one pass of bands of rows with the rest of
//      step 5, the raw elements that go pixel by pixel and the copy into the window buffer;
//   8. a requested screenshot (onScreenshot);
//   9. the layout image copied, centred, into the window buffer (in step 7's pass), the whole
//      of it with black borders after a window resize;
//  10. the dirty and derived lists emptied, so a second repaint before the next tick draws
//      nothing again.
// The window then shows its buffer's dirty box. How a frame uses the pool depends on its size: a
// large one (a quarter of the layout composited or more) keeps the workers awake between its
// loops; a small one (under an eighth composited and under a quarter of the raw layer redrawn:
// the moving display and meters of a playing voice) runs every loop on the drawing thread, with
// the workers left asleep; the others hand their loops to sleeping workers. Steps 5, 7 and 9
// touch each pixel alone: a large area is cut into bands of rows spread over the pool, and step
// 7's pass does in each band the rest of step 5, the raw elements that go pixel by pixel (the
// overlay and the colour correction that cover the whole editor), the pixel order and, unless the
// borders are repainted after a window resize, step 9.
//
// Sizes: the window may take any size; the layout takes the largest valid size of the size
// constraints not above it and is centred (odd differences put the extra pixel right and
// bottom); a window smaller than the smallest valid size shows the layout's top-left part. Maps
// and layout buffers are re-sized only when the layout changes; a window-only resize
// re-allocates the window buffer alone and repaints it from the unchanged layout image.
//
// Threads: openUI, closeUI and the size queries come on the [host UI thread] under the format
// client's editor lock; closeUI joins the window's threads. Everything the listener does runs on
// the [window thread]s, serialised by the window (input and animation under its event lock,
// dirty-area work under its draw lock, drawing and resizing under both), so GUIGraphics takes no
// lock around its own lists; elements may mark themselves dirty from [any thread]. Nothing here
// calls the host: gestures that widgets emit go through the client's host command, which queues
// them for the host UI thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/client/graphics.h"
#include "zorbel/core/alloc.h"
#include "zorbel/core/thread.h"
#include "zorbel/core/vec.h"
#include "zorbel/graphics/mipmap.h"
#include "zorbel/gui/compositor.h"
#include "zorbel/gui/context.h"
#include "zorbel/gui/element.h"
#include "zorbel/gui/sizeconstraints.h"
#include "zorbel/window/window.h"

namespace zorbel {

// Each 32-bit pixel (bytes R, G, B, A) becomes bytes 255, R, G, B: the value v (little-endian)
// becomes (v << 8) | 0xFF. Four pixels at a time, then one by one. [any thread]
void shuffleComponentsRGBA8ToARGB8AndForceAlphaTo255(ImageRef<RGBA> image);

// Splits a draw list (ascending z-order) into waves drawn one after the other, the elements of
// a wave side by side: waves[i] receives element i's wave and the count of waves is returned. An
// element with aloneFlag has a wave of its own, after every element before it and before every
// element after it; any other element goes to the first wave after that of every earlier
// element it overlaps (an empty box overlaps nothing), so elements that overlap keep their
// order and no two elements of a wave overlap. waves has list.size() entries. [window thread]
int assignDrawWaves(std::span<UIElement* const> list, uint32_t aloneFlag, std::span<int> waves);

class GUIGraphics : public UIElement, public IGraphics, public IUIRoot {
  ZB_UI_TYPE("zorbel.gui.graphics", GUIGraphics)

  // The tree's root with the root element's layer flags (this plug-in's editor: PBR, animated,
  // PBR-alone). Creates the context, the GUI pool ThreadPool(0, 3, 0) (one worker per online
  // processor, at most three), the compositor (buildCompositor), empty maps, buffers and lists.
  // Window and layout start at the constraints' default size. may allocate
  GUIGraphics(const SizeConstraints& constraints, uint32_t flags);
  // Closes the window, destroys the children (they may still use the context and the pool),
  // then the context, the pool, the compositor, the maps and the buffers. [host UI thread]
  ~GUIGraphics() override;

  // The compositor the editor draws with; the default is the eight-pass PBRCompositor on the
  // context's pool. may allocate
  virtual ICompositor* buildCompositor(CompositorCreationContext* context);
  // Called by the frame that serves a screenshot request, with the final image (the layout in
  // the window's pixel format) and level 0 of the three maps. Does nothing here. [window thread]
  virtual void onScreenshot(ImageRef<RGBA> finalImage, WindowPixelFormat format, ImageRef<RGBA> diffuse,
                            ImageRef<L16> depth, ImageRef<RGBA> material);

  // IGraphics. [host UI thread]
  // Opens the editor in parentInfo. Backends 0 and the platform's own (X11 on Linux) create the
  // platform window; any other supported value (1 and 3 on Linux) creates nothing and answers
  // null, as does a window that cannot be opened; above 4 ends the process. An editor already
  // open is closed first, so one window alone ever drives it. may allocate
  void* openUI(void* parentInfo, void* controlInfo, IClient* client, GraphicsBackend backend) override;
  // Destroys the window (joining its threads), then ends the drag in progress (onStopDrag, which
  // ends the edit gestures of the dragged element) and the hover (onMouseExit) on this thread;
  // the tree, maps and buffers stay for the next open.
  void closeUI() override;
  // The window size. [any thread]
  void getGUISize(int* width, int* height) override;
  bool isResizeable() override;
  void getMaxSmallerValidSize(int* width, int* height) override;
  void getNearestValidSize(int* width, int* height) override;
  // True at once for the current size; else the window's answer (false without a window).
  bool nativeWindowResize(int width, int height) override;

  // For a root whose own PBR drawing stays the same from frame to frame (a fixed background):
  // writes to `out` the parts of `dirtyRects` (layout coordinates, disjoint) where level 0 of
  // the maps may hold something else than that drawing, because an element drew there since the
  // root last did, or the maps were re-sized since. The rest of `dirtyRects` still holds the
  // root's drawing. The parts written count as the root's own again once it has drawn them.
  // Kept in cells of kDrawnOverCell pixels. [window thread] may allocate (out grows)
  void areasNotHoldingRootDrawing(std::span<const Box> dirtyRects, Vec<Box>& out);
  // A root drawn in a PBR batch of its own whose drawing treats each pixel by itself may hand it
  // out in bands instead of onDrawPBR: preparePBRBands readies what the bands need for the
  // frame's `dirtyRects` (layout coordinates, disjoint; the root's box is the layout), writes
  // to `areas` the disjoint parts it will draw and returns true. drawPBRBand then draws a band
  // of rows of one of those parts into level 0 of the maps, side by side with other bands and
  // with the elements after the root that do not overlap it. The root's default draws through
  // onDrawPBR. preparePBRBands [window thread] may allocate; drawPBRBand [GUI pool]
  virtual bool preparePBRBands(std::span<const Box> dirtyRects, Vec<Box>& areas) { return false; }
  virtual void drawPBRBand(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                           const Box& band) {}
  static constexpr int kDrawnOverCell = 16;

  // Growth of the PBR dirty areas for compositing, in pixels. [window thread]
  virtual void setUpdateMargin(int margin);
  // Null: the editor has no profiler.
  virtual IProfiler* profiler();

  // The frame pipeline, in the order doDraw runs it. [window thread]
  virtual void recomputeDrawLists();
  virtual void doDraw(WindowPixelFormat format);
  // Pulls the context's dirty lists and recomputes the derived ones. may allocate (lists grow)
  virtual void recomputeDirtyAreas();
  virtual void recomputePurelyDerivedRectangles();
  // The window now has width x height pixels: the layout, the content box and, when they
  // changed, the maps and buffers follow. Returns the window buffer. may allocate
  virtual ImageRef<RGBA> doResize(int width, int height);
  virtual void redrawElementsRaw();
  virtual void redrawElementsPBR();
  virtual void compositeGUI(ImageRef<RGBA> output);
  virtual void regenerateMipmaps();
  virtual void reorderComponents(WindowPixelFormat format);
  virtual void resizeContent(WindowPixelFormat format);

  // IUIRoot, for the context.
  UIElement* rootElement() override { return this; }
  const SizeConstraints& rootSizeConstraints() override { return sizeConstraints; }
  UISize rootLayoutSize() override { return UISize{layoutWidth, layoutHeight}; }
  UISize rootWindowSize() override { return windowSize(); }
  void rootRequestScreenshot() override { screenshotRequested.exchange(true); }
  ThreadPool* rootThreadPool() override { return threadPool.get(); }
  IClient* rootClient() override { return client; }
  IWindow* rootWindow() override { return window.get(); }

  // The editor as its platform window sees it: input to the tree, frames, sizes, animation.
  class WindowListener : public IWindowListener {
   public:
    explicit WindowListener(GUIGraphics* owner) : graphics(owner) {}
    bool onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) override;
    bool onMouseRelease(int x, int y, MouseButton button, MouseState state) override;
    bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state) override;
    void onMouseMove(int x, int y, int dx, int dy, MouseState state) override;
    bool onKeyDown(Key key) override;
    bool onKeyUp(Key key) override;
    void onDraw(WindowPixelFormat format) override;
    ImageRef<RGBA> onResized(int width, int height) override;
    void recomputeDirtyAreas() override;
    Box getDirtyRectangle() override;
    void onMouseCaptureCancelled() override;
    void onMouseExitedWindow() override;
    void onAnimate(double dt, double time) override;
    MouseCursor getMouseCursor() override;

    GUIGraphics* graphics;
  };

  // The window size, published for every thread as one word. [any thread]
  UISize windowSize() const;

  IClient* client = nullptr;  // given to openUI; null while closed
  Owned<ICompositor> compositor;
  Owned<UIContext> uiContext;  // the context the tree shares (UIElement::context)
  Owned<WindowListener> windowListener;
  Owned<IWindow> window;  // while open
  Owned<ThreadPool> threadPool;
  SizeConstraints sizeConstraints;
  int layoutWidth = 0;
  int layoutHeight = 0;
  Box contentBox;  // where the layout image lies in the window
  bool firstResize = true;
  bool repaintBorders = false;
  bool reportWholeWindow = false;
  // The dirty box has covered the whole window since the last window resize.
  bool wholeWindowReported = false;
  // The next dirty box covers the whole window: a resize's repaint was shown only in part.
  bool showWholeWindowOnce = false;
  Mipmap<RGBA> diffuseMap;  // diffuse colour, emissive amount in alpha
  Mipmap<L16> depthMap;
  Mipmap<RGBA> materialMap;
  Vec<Box> rawDirtyRects;  // layout coordinates; gathered until the end of the next frame
  Vec<Box> pbrDirtyRects;
  Vec<Box> scratchRects;
  Vec<Box> diffuseMipRects;
  Vec<Box> depthMipRects;
  // One piece of a level's regeneration in a frame: a band of rows of one area of the diffuse
  // or the depth pyramid, or every area of that level in turn where they overlap.
  struct MipJob {
    bool depth;
    bool allAreas;
    int level;
    int quality;
    Box band;
  };
  Vec<MipJob> mipJobs;
  Vec<Box> grownRects;  // PBR dirty areas grown by updateMargin, clipped to the layout
  Vec<Box> compositeRects;
  Vec<Box> compositeTiles;
  Vec<Box> rawUpdateRects;  // grownRects, then rawDirtyRects
  Vec<Box> rawRedrawRects;
  Vec<Box> windowRects;  // rawUpdateRects in window coordinates, clipped to contentBox
  Vec<Box> windowRectsDisjoint;
  Vec<UIElement*> rawDrawList;
  Vec<UIElement*> pbrDrawList;
  Vec<UIElement*> drawListScratch;
  Vec<int> drawWaves;         // the wave of each element of the list being drawn
  Vec<UIElement*> drawBatch;  // the list wave by wave, the largest first within a wave
  Vec<int> batchWaves;        // the wave of each element of drawBatch
  // For the elements of one run of drawBatch drawn over the pool: their boxes, the earlier
  // elements of the run each must wait for (drawAfter[drawAfterStart[i]..drawAfterStart[i + 1]])
  // and whether each is drawn (read and written through std::atomic_ref).
  Vec<Box> drawBoxes;
  Vec<int> drawAfterStart;
  Vec<int> drawAfter;
  Vec<int> drawDone;
  int updateMargin = 20;
  OwnedImage<RGBA> compositedBuffer;  // the lit image, layout size
  OwnedImage<RGBA> rawBuffer;         // lit image with the raw layer, converted in place for the window
  RGBA* windowBuffer = nullptr;       // (window height + 1) rows of window width pixels, 16-byte aligned
  std::atomic<bool> screenshotRequested{false};

 private:
  // Ends the drag and the hover, if any, as a window that lets go of the pointer does.
  void releasePointer();
  // Replaces `list` by a disjoint version of itself (through scratchRects).
  void makeDisjoint(Vec<Box>& list);
  // Draws `list` in the order of assignDrawWaves: an element drawn alone on this thread, the
  // elements between two such over the pool: in a large frame as one run, each as soon as the
  // overlapping ones before it are; in a small one wave by wave.
  void drawInBatches(std::span<UIElement* const> list, uint32_t aloneFlag, bool pbr);
  // Draws leadBands (drawLeadBand), then drawBatch[start..end) (no element drawn alone), then
  // `followUps` jobs (those of mipJobs, levels 1 and 2, for PBR; reorderBands for raw) over the
  // pool: each element after the bands and earlier elements it overlaps, each job after the
  // bands and elements (for level 2 the level-1 jobs) under the pixels it reads or writes.
  // [window thread]
  void drawRunOverPool(size_t start, size_t end, FunctionRef<void(UIElement*)> draw, int followUps, bool pbr);
  // The bands of rows of reorderComponents' pass for this frame's raw areas.
  void planReorderBands();
  // reorderComponents' pass over one band of rows, in frameFormat. [GUI pool]
  void reorderBand(const Box& bandRows);
  Vec<Box> reorderBands;
  // The pass was done within the raw elements' run (redrawElementsRaw).
  bool reorderDone = false;
  // This frame composites a quarter of the layout or more (doDraw): its workers are kept awake,
  // and only such a frame draws its elements in runs (drawRunOverPool).
  bool largeFrame = false;
  // The window pixel format of the frame being drawn.
  WindowPixelFormat frameFormat = WindowPixelFormat::RGBA8;
  // The root's areas (preparePBRBands) for a frame; the bands of rows (each the bounding box of
  // its parts) of those areas, drawn first in the run that follows the root, or for the raw
  // elements of litUnderElements, copied first in their first run.
  Vec<Box> rootAreas;
  Vec<Box> leadBands;
  // Fills leadBands from `areas` (disjoint); returns their pixels.
  int64_t planLeadBands(std::span<const Box> areas);
  // The parts of rootAreas inside `band` through drawPBRBand, or with !pbr the lit image into
  // the parts of litUnderElements inside it. [GUI pool]
  void drawLeadBand(const Box& band, bool pbr);
  // litUnderElements still waits for its copy (redrawElementsRaw does it).
  bool litCopyDeferred = false;
  // The pixels of the level below that a job reads.
  Box mipJobSource(const MipJob& job) const;
  // The pixel order of one rectangle of rawBuffer converted in place.
  void convertPixelOrder(WindowPixelFormat format, const Box& r);
  // One rectangle (window coordinates, inside contentBox) copied from rawBuffer into the window.
  void copyToWindow(const Box& r);
  // Marks the cells of level 0 under those of `elements` that draw in this frame.
  void markDrawnOver(std::span<UIElement* const> elements);
  // One byte per cell of level 0, row by row: 1 where the root's own drawing may be missing.
  Vec<uint8_t> drawnOver;
  int drawnOverColumns = 0;
  int drawnOverRows = 0;
  // The lit image copied under the raw areas that redrawElementsRaw's elements draw over; the
  // rest of the raw areas gets it in reorderComponents' pass (copyLitImageAround).
  void copyLitImageUnderRawElements();
  // The lit image copied into `area` of rawBuffer except where litUnderElements has it already.
  void copyLitImageAround(const Box& area);
  Vec<Box> litUnderElements;  // disjoint, by left edge
  Vec<Box> litSortScratch;
  bool litCopyPending = false;
  // Where the pixel-by-pixel raw elements at the end of rawDrawList start (its length when none).
  size_t rawBandStart = 0;
  // The window rectangles were copied band by band with the pixel order.
  bool windowCopied = false;
  // Appends the jobs that regenerate `areas` of one level of a pyramid.
  void addMipJobs(bool depth, int level, int quality, const Vec<Box>& areas);
  void runMipJob(const MipJob& job);
  // diffuseMipRects and depthMipRects back to the PBR dirty areas (level 0).
  void startMipAreas();
  // The areas of level i from those of level i - 1, and mipJobs for them (after the jobs there
  // with `append`).
  void planMipLevel(int i, bool append = false);
  // Whether mipJobs[first..] hold enough pixels to wake the pool for.
  bool mipJobsWorthThePool(size_t first = 0) const;
  // Whether every job of mipJobs is a band (none regenerates all the areas of a level).
  bool mipJobsHaveBands() const;
  // The mipmap levels in mipJobs for drawInBatches (1 or 2), and those already regenerated in
  // this frame (0 until drawInBatches did the planned ones).
  int mipLevelsPlanned = 0;
  int mipLevelsReady = 0;

  std::atomic<uint64_t> publishedWindowSize{0};  // width in the low word, height in the high
};

}  // namespace zorbel
