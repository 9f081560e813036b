// The editor root: sizes and centring, the frame pipeline's dirty areas, draw waves, margins,
// screenshots and focus, driven headless through the window listener by a fake window; partial
// frames against full redraws; and openUI under a private Xvfb.
#include "zorbel/gui/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/allocprobe.h"
#include "support/demoeditor.h"
#include "support/x11.h"
#include "uitree.h"
#include "zorbel/window/x11window.h"

namespace zorbel {

void PrintTo(const Box& b, std::ostream* os) {
  *os << "(" << b.minX << ", " << b.minY << ", " << b.maxX << ", " << b.maxY << ")";
}

namespace {

using zbtest::DemoEditor;

// Plays the platform window: sizes the editor, runs the timer's half of a frame (recompute,
// then the dirty box) and, when that is not empty, the repaint.
struct FakeWindow {
  explicit FakeWindow(GUIGraphics& editor) : graphics(editor), listener(*editor.windowListener) {}

  void resize(int width, int height) { buffer = listener.onResized(width, height); }
  Box tick() {
    listener.recomputeDirtyAreas();
    return listener.getDirtyRectangle();
  }
  // One frame: the dirty box it showed (nothing drawn when it was empty).
  Box frame(WindowPixelFormat format = WindowPixelFormat::BGRA8) {
    const Box dirty = tick();
    if (!dirty.empty()) listener.onDraw(format);
    return dirty;
  }
  std::vector<uint32_t> pixels() const {
    std::vector<uint32_t> result;
    for (int y = 0; y < buffer.h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(buffer.row(y));
      result.insert(result.end(), row, row + buffer.w);
    }
    return result;
  }

  GUIGraphics& graphics;
  IWindowListener& listener;
  ImageRef<RGBA> buffer;
};

// An element that counts its PBR and raw draws and paints a flat colour, depth and material.
class FlatElement : public UIElement {
  ZB_UI_TYPE("zbtest.gui.graphics", FlatElement)

  FlatElement(UIContext* context, uint32_t flags, RGBA color, uint16_t height = 15000)
      : UIElement(context, flags), color(color), height(height) {}

  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    pbrDraws.fetch_add(1);
    for (const Box& r : dirtyRects) {
      for (int y = r.minY; y < r.maxY; ++y) {
        for (int x = r.minX; x < r.maxX; ++x) {
          diffuse.at(x, y) = color;
          depth.at(x, y) = L16{height};
          material.at(x, y) = RGBA{120, 60, 90, 255};
        }
      }
    }
  }
  void onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) override {
    rawDraws.fetch_add(1);
    for (const Box& r : dirtyRects) {
      for (int y = r.minY; y < r.maxY; ++y) {
        for (int x = r.minX; x < r.maxX; ++x) raw.at(x, y) = color;
      }
    }
  }
  Click onMouseClick(int, int, MouseButton, bool, MouseState) override { return clickAnswer; }
  void onFocusExit() override { ++focusExits; }

  RGBA color;
  uint16_t height;
  Click clickAnswer = Click::unhandled;
  int focusExits = 0;
  std::atomic<int> pbrDraws{0};
  std::atomic<int> rawDraws{0};
};

// A small editor: a flat background (the root, PBR alone) and the children the test adds.
class SmallEditor : public GUIGraphics {
  ZB_UI_TYPE("zbtest.gui.graphics", SmallEditor)

  SmallEditor()
      : GUIGraphics(*SizeConstraints::makeScaleDiscrete(200, 150, {1.0f, 1.5f}),
                    flagPBR | flagAnimated | flagDrawAlonePBR) {}

  FlatElement* add(Box box, uint32_t flags, RGBA color, uint16_t height = 15000) {
    auto* e = createObject<FlatElement>(context, flags, color, height);
    addChild(e);
    e->setPosition(box);
    return e;
  }
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    for (const Box& r : dirtyRects) {
      for (int y = r.minY; y < r.maxY; ++y) {
        for (int x = r.minX; x < r.maxX; ++x) {
          diffuse.at(x, y) = RGBA{90, 92, 96, 0};
          depth.at(x, y) = L16{12000};
          material.at(x, y) = RGBA{200, 40, 60, 255};
        }
      }
    }
  }
  void onScreenshot(ImageRef<RGBA> image, WindowPixelFormat format, ImageRef<RGBA>, ImageRef<L16>,
                    ImageRef<RGBA>) override {
    ++screenshots;
    screenshotFormat = format;
    screenshotFirstPixel = image.at(0, 0);
  }

  int screenshots = 0;
  WindowPixelFormat screenshotFormat = WindowPixelFormat::BGRA8;
  RGBA screenshotFirstPixel{};
};

bool samePixel(RGBA a, RGBA b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

TEST(GUIGraphics, FirstResizeReportsTheWholeWindowThenOnlyNewAreas) {
  SmallEditor editor;
  FlatElement* e = editor.add({20, 30, 60, 50}, UIElement::flagPBR, {200, 0, 0, 0});
  FlatElement* raw = editor.add({100, 100, 120, 110}, UIElement::flagRaw, {0, 0, 200, 255});
  FakeWindow window(editor);
  window.resize(200, 150);  // the default size: still a first resize
  EXPECT_EQ(window.frame(), (Box{0, 0, 200, 150}));
  EXPECT_EQ(e->pbrDraws.load(), 1);
  EXPECT_EQ(raw->rawDraws.load(), 1);
  EXPECT_EQ(window.tick(), (Box{0, 0, 0, 0})) << "nothing new";

  // In a larger window the layout (still 200 x 150) is centred at (25, 10).
  window.resize(250, 170);
  EXPECT_EQ(window.frame(), (Box{0, 0, 250, 170}));
  EXPECT_EQ(window.tick(), (Box{0, 0, 0, 0}));
  EXPECT_EQ(e->pbrDraws.load(), 1) << "a window-only resize redraws no element";

  e->setDirtyWhole(UILayer::guessFromFlags);  // PBR: grown by the margin of 20
  EXPECT_EQ(window.frame(), (Box{25 + 0, 10 + 10, 25 + 80, 10 + 70}));
  raw->setDirtyWhole(UILayer::guessFromFlags);  // raw only: not grown
  EXPECT_EQ(window.frame(), (Box{25 + 100, 10 + 100, 25 + 120, 10 + 110}));
  EXPECT_EQ(e->pbrDraws.load(), 2);
  EXPECT_EQ(raw->rawDraws.load(), 2);
}

// A burst of resizes: the window repaints for a size whose whole window it has not asked about
// (an Expose of its own, or one asked for before the last resize). It shows only the part that
// Expose covers, so the next dirty box must be the whole window, or the rest keeps the pixels of
// a frame of another size for as long as nothing changes.
TEST(GUIGraphics, ARepaintAfterAResizeUnseenByTheTimerIsShownWholeNextTick) {
  SmallEditor editor;
  editor.add({20, 30, 60, 50}, UIElement::flagPBR, {200, 0, 0, 0});
  FakeWindow window(editor);
  window.resize(200, 150);
  EXPECT_EQ(window.frame(), (Box{0, 0, 200, 150}));
  struct Step {
    int width, height;
  };
  const Step burst[] = {{260, 190}, {230, 160}, {400, 300}, {250, 170}};
  for (const Step& s : burst) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    window.resize(s.width, s.height);
    window.listener.onDraw(WindowPixelFormat::BGRA8);  // the window's own Expose
    EXPECT_EQ(window.tick(), (Box{0, 0, s.width, s.height}));
    window.listener.onDraw(WindowPixelFormat::BGRA8);
    EXPECT_EQ(window.tick(), (Box{0, 0, 0, 0})) << "once is enough";
  }
}

TEST(GUIGraphics, BlackBordersAndCentringInEachPixelFormat) {
  struct Case {
    WindowPixelFormat format;
    uint8_t black[4];
  };
  const Case cases[] = {{WindowPixelFormat::BGRA8, {0, 0, 0, 255}},
                        {WindowPixelFormat::ARGB8, {255, 0, 0, 0}},
                        {WindowPixelFormat::RGBA8, {0, 0, 0, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    SmallEditor editor;
    editor.add({0, 0, 200, 150}, UIElement::flagRaw, {10, 20, 30, 40});  // covers the layout
    FakeWindow window(editor);
    // 290 x 228 holds the scale 1.0 only (1.5 would need 300 x 225): 90 and 78 pixels to share,
    // 45 + 45 across; 39 + 39 down. One more pixel of window goes right, or down.
    window.resize(291, 229);
    window.frame(c.format);
    EXPECT_EQ(editor.contentBox, (Box{45, 39, 245, 189}));
    const uint8_t content[4][4] = {{30, 20, 10, 255}, {255, 10, 20, 30}, {10, 20, 30, 255}};
    auto bytesAt = [&](int x, int y) { return reinterpret_cast<const uint8_t*>(&window.buffer.at(x, y)); };
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{
             {0, 0}, {44, 100}, {245, 100}, {290, 100}, {100, 38}, {100, 189}, {290, 228}}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(std::memcmp(bytesAt(x, y), c.black, 4), 0);
    }
    for (auto [x, y] : std::initializer_list<std::pair<int, int>>{{45, 39}, {244, 188}}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      EXPECT_EQ(std::memcmp(bytesAt(x, y), content[int(c.format)], 4), 0);
    }
  }
}

TEST(GUIGraphics, AWindowBelowTheSmallestSizeShowsTheTopLeftOfTheLayout) {
  SmallEditor editor;
  editor.add({0, 0, 200, 150}, UIElement::flagRaw, {10, 20, 30, 40});
  editor.add({150, 100, 200, 150}, UIElement::flagRaw, {200, 0, 0, 255});  // out of sight
  FakeWindow window(editor);
  window.resize(120, 90);
  EXPECT_EQ(window.frame(), (Box{0, 0, 120, 90}));
  EXPECT_EQ(editor.layoutWidth, 200);
  EXPECT_EQ(editor.contentBox, (Box{0, 0, 120, 90}));
  for (int y = 0; y < 90; ++y) {
    for (int x = 0; x < 120; ++x) {
      ASSERT_TRUE(samePixel(window.buffer.at(x, y), editor.rawBuffer.at(x, y))) << x << "," << y;
    }
  }
  EXPECT_TRUE(samePixel(window.buffer.at(119, 89), RGBA{30, 20, 10, 255}));
}

TEST(GUIGraphics, DrawWavesByOverlapAndAloneFlags) {
  zbtest::FakeRoot root;
  UIContext context(&root);
  struct Item {
    Box box;
    uint32_t flags;
  };
  const uint32_t pbr = UIElement::flagPBR, alone = UIElement::flagDrawAlonePBR;
  struct Case {
    const char* name;
    std::vector<Item> items;
    std::vector<int> waves;
  };
  const Case cases[] = {
      {"disjoint elements share a wave",
       {{{0, 0, 10, 10}, pbr}, {{10, 0, 20, 10}, pbr}, {{0, 10, 10, 20}, pbr}},
       {0, 0, 0}},
      {"an overlap waits for the element it overlaps, the rest does not",
       {{{0, 0, 10, 10}, pbr}, {{20, 0, 30, 10}, pbr}, {{5, 5, 15, 15}, pbr}, {{40, 0, 50, 10}, pbr}},
       {0, 0, 1, 0}},
      {"equal boxes: one each", {{{0, 0, 10, 10}, pbr}, {{0, 0, 10, 10}, pbr}, {{0, 0, 10, 10}, pbr}}, {0, 1, 2}},
      {"a chain of overlaps",
       {{{0, 0, 10, 10}, pbr}, {{8, 0, 18, 10}, pbr}, {{30, 0, 40, 10}, pbr}, {{16, 0, 32, 10}, pbr}},
       {0, 1, 0, 2}},
      {"an alone element is a wave of one between the others",
       {{{0, 0, 10, 10}, pbr}, {{20, 0, 30, 10}, pbr | alone}, {{40, 0, 50, 10}, pbr}, {{60, 0, 70, 10}, pbr}},
       {0, 1, 2, 2}},
      {"empty boxes never split a wave",
       {{{0, 0, 10, 10}, pbr}, {{5, 5, 5, 20}, pbr}, {{0, 0, 0, 0}, pbr}, {{20, 0, 30, 10}, pbr}},
       {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Owned<UIElement>> elements;
    std::vector<UIElement*> list;
    for (const Item& item : c.items) {
      elements.emplace_back(createObject<UIElement>(&context, item.flags));
      elements.back()->setPosition(item.box);
      list.push_back(elements.back().get());
    }
    std::vector<int> waves(list.size(), -1);
    const int count = assignDrawWaves(list, alone, waves);
    EXPECT_EQ(waves, c.waves);
    EXPECT_EQ(count, *std::max_element(c.waves.begin(), c.waves.end()) + 1);
  }
}

TEST(GUIGraphics, OverlappingElementsDrawInTreeOrder) {
  SmallEditor editor;
  editor.add({10, 10, 60, 60}, UIElement::flagRaw, {255, 0, 0, 255});
  editor.add({40, 40, 90, 90}, UIElement::flagRaw, {0, 255, 0, 255});
  FlatElement* top = editor.add({50, 0, 70, 100}, UIElement::flagRaw, {0, 0, 255, 255});
  top->setZOrder(1);  // drawn after both
  FakeWindow window(editor);
  window.resize(200, 150);
  window.frame(WindowPixelFormat::RGBA8);
  EXPECT_TRUE(samePixel(window.buffer.at(45, 45), RGBA{0, 255, 0, 255})) << "the later sibling on top";
  EXPECT_TRUE(samePixel(window.buffer.at(55, 45), RGBA{0, 0, 255, 255})) << "the higher z-order on top";
}

// An element that takes its time: a later element over it, drawn on another worker, must still
// wait for it.
class SlowElement : public FlatElement {
  ZB_UI_TYPE("zbtest.gui.graphics", SlowElement)

  SlowElement(UIContext* context, RGBA color) : FlatElement(context, flagRaw, color) {}
  void onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    FlatElement::onDrawRaw(raw, dirtyRects);
  }
};

// A chain of elements each over the one before (slow ones first), among elements that overlap
// nothing: every overlapped pixel shows the later element, frame after frame.
TEST(GUIGraphicsConcurrency, ElementsOfARunWaitForTheOverlappedOnesBeforeThem) {
  SmallEditor editor;
  std::vector<RGBA> colors;
  for (int i = 0; i < 6; ++i) {
    const RGBA color{uint8_t(40 * i), uint8_t(255 - 40 * i), uint8_t(17 * i), 255};
    colors.push_back(color);
    const Box box{10 + 10 * i, 10, 30 + 10 * i, 40};
    if (i < 3) {
      auto* slow = createObject<SlowElement>(editor.context, color);
      editor.addChild(slow);
      slow->setPosition(box);
    } else {
      editor.add(box, UIElement::flagRaw, color);
    }
  }
  for (int i = 0; i < 8; ++i) editor.add({10 + 20 * i, 100, 25 + 20 * i, 120}, UIElement::flagRaw, {1, 2, 3, 255});
  FakeWindow window(editor);
  window.resize(200, 150);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    editor.setDirtyWhole(UILayer::allLayers);
    window.frame(WindowPixelFormat::RGBA8);
    // Pixels 20 + 10 i ... 30 + 10 i are covered last by element i + 1 (the last one's own).
    for (int i = 0; i < 6; ++i) {
      const int x = i < 5 ? 25 + 10 * i : 75;
      EXPECT_TRUE(samePixel(window.buffer.at(x, 20), colors[size_t(i < 5 ? i + 1 : 5)])) << x;
    }
    EXPECT_TRUE(samePixel(window.buffer.at(15, 20), colors[0]));
  }
}

// Draws its rows over the editor's pool from inside its own hook, as a costly widget may.
class ParallelElement : public FlatElement {
  ZB_UI_TYPE("zbtest.gui.graphics", ParallelElement)

  ParallelElement(UIContext* context, RGBA color) : FlatElement(context, flagPBR | flagDrawAlonePBR, color) {}
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    pbrDraws.fetch_add(1);
    context->globalThreadPool()->parallelFor(diffuse.h, [&](int y, int) {
      for (int x = 0; x < diffuse.w; ++x) {
        diffuse.at(x, y) = color;
        depth.at(x, y) = L16{15000};
        material.at(x, y) = RGBA{120, 60, 90, 255};
      }
    });
  }
};

TEST(GUIGraphics, AnElementDrawnAloneMayUseThePoolItself) {
  SmallEditor editor;  // the root, drawn alone too, comes first
  editor.add({0, 0, 50, 50}, UIElement::flagPBR, {10, 10, 10, 0});
  auto* parallel = createObject<ParallelElement>(editor.context, RGBA{200, 100, 0, 0});
  editor.addChild(parallel);
  parallel->setPosition({60, 20, 160, 120});
  editor.add({170, 0, 200, 50}, UIElement::flagPBR, {10, 10, 10, 0});
  FakeWindow window(editor);
  window.resize(200, 150);
  window.frame();  // a batch of one runs on this thread: its own parallelFor finds the pool free
  EXPECT_EQ(parallel->pbrDraws.load(), 1);
  EXPECT_TRUE(samePixel(editor.diffuseMap.level(0).at(100, 70), RGBA{200, 100, 0, 0}));
}

// Notes the threads its hooks (and the loops it hands the pool from them) ran on.
class ThreadNotingElement : public FlatElement {
  ZB_UI_TYPE("zbtest.gui.graphics", ThreadNotingElement)

  ThreadNotingElement(UIContext* context, uint32_t flags, RGBA color) : FlatElement(context, flags, color) {}
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    note();
    if (flags & flagDrawAlonePBR) context->globalThreadPool()->parallelFor(4, [&](int, int) { note(); });
    FlatElement::onDrawPBR(diffuse, depth, material, dirtyRects);
  }
  void onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) override {
    note();
    FlatElement::onDrawRaw(raw, dirtyRects);
  }
  void note() {
    std::lock_guard<std::mutex> hold(mutex);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::thread::id> taken() {
    std::lock_guard<std::mutex> hold(mutex);
    return std::exchange(threads, {});
  }

  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

// The frames of a moving meter (a few small areas) are drawn on the drawing thread alone, the
// elements of a wave and an element's own loops too: waking the pool's workers for them would
// cost more than they draw. A large frame between them hands its work to the pool again.
TEST(GUIGraphicsConcurrency, SmallFramesAreDrawnWithoutThePool) {
  SmallEditor editor;
  std::vector<ThreadNotingElement*> elements;
  auto add = [&](Box box, uint32_t flags, RGBA color) {
    auto* e = createObject<ThreadNotingElement>(editor.context, flags, color);
    editor.addChild(e);
    e->setPosition(box);
    elements.push_back(e);
    return e;
  };
  // Side by side (one wave each layer), and one that loops over the pool while drawn alone.
  for (int i = 0; i < 4; ++i) add({10 + 12 * i, 10, 20 + 12 * i, 20}, UIElement::flagRaw, {uint8_t(60 * i), 9, 9, 255});
  for (int i = 0; i < 4; ++i) add({10 + 12 * i, 60, 20 + 12 * i, 70}, UIElement::flagPBR, {9, uint8_t(60 * i), 9, 0});
  add({150, 100, 160, 110}, UIElement::flagPBR | UIElement::flagDrawAlonePBR, {9, 9, 200, 0});
  FakeWindow window(editor);
  window.resize(200, 150);
  window.frame(WindowPixelFormat::RGBA8);
  for (ThreadNotingElement* e : elements) e->taken();
  const std::thread::id self = std::this_thread::get_id();

  struct Case {
    const char* what;
    std::vector<Box> raw, pbr;
    bool small;
  };
  const Case cases[] = {
      {"a raw meter", {{10, 10, 60, 20}}, {}, true},
      {"a lit light", {}, {{22, 60, 32, 70}}, true},
      {"an element that loops over the pool", {}, {{150, 100, 160, 110}}, true},
      {"the whole layout", {{0, 0, 200, 150}}, {{0, 0, 200, 150}}, false},
      {"a meter again", {{10, 10, 60, 20}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Box& b : c.raw) editor.setDirty(b, UILayer::rawOnly);
    for (const Box& b : c.pbr) editor.setDirty(b, UILayer::allLayers);
    window.frame(WindowPixelFormat::RGBA8);
    size_t notes = 0;
    for (ThreadNotingElement* e : elements) {
      for (std::thread::id id : e->taken()) {
        ++notes;
        if (c.small) {
          EXPECT_EQ(id, self) << "an element drawn on a worker";
        }
      }
    }
    EXPECT_GT(notes, 0u);
  }
  // The meter's elements show their colours.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(samePixel(window.buffer.at(15 + 12 * i, 15), elements[size_t(i)]->color)) << i;
}

TEST(GUIGraphics, TheMarginGrowsDirtyAreasUpToTheLayoutEdges) {
  struct Case {
    Box dirty;
    Box composited;
  };
  const Case cases[] = {
      {{50, 50, 60, 60}, {30, 30, 80, 80}},         {{5, 5, 10, 10}, {0, 0, 30, 30}},
      {{190, 140, 200, 150}, {170, 120, 200, 150}}, {{-30, 20, 10, 40}, {0, 0, 30, 60}},
      {{250, 200, 260, 210}, {0, 0, 0, 0}},  // wholly outside: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.dirty));
    SmallEditor editor;
    FakeWindow window(editor);
    window.resize(200, 150);
    window.frame();
    editor.context->dirtyListPBR.addRect(c.dirty);
    EXPECT_EQ(window.tick(), c.composited);
  }
}

// Composites through the editor's own compositor and keeps every tile it was given.
class CountingCompositor : public ICompositor {
 public:
  explicit CountingCompositor(Owned<ICompositor> wrapped) : inner(std::move(wrapped)) {}
  void resizeBuffers(int width, int height, int maxWidth, int maxHeight) override {
    inner->resizeBuffers(width, height, maxWidth, maxHeight);
  }
  void compositeTile(ImageRef<RGBA> output, std::span<const Box> areas, Mipmap<RGBA>* diffuse, Mipmap<RGBA>* material,
                     Mipmap<L16>* depth, IProfiler* profiler) override {
    tiles.insert(tiles.end(), areas.begin(), areas.end());
    inner->compositeTile(output, areas, diffuse, material, depth, profiler);
  }
  Owned<ICompositor> inner;
  std::vector<Box> tiles;
};

TEST(GUIGraphics, NothingIsCompositedOutsideTheGrownDirtyAreas) {
  DemoEditor editor;
  auto* counting = createObject<CountingCompositor>(std::move(editor.compositor));
  editor.compositor.reset(counting);
  FakeWindow window(editor);
  window.resize(807, 638);
  window.frame();
  int64_t pixels = 0;
  for (const Box& t : counting->tiles) {
    EXPECT_LE(t.width(), 64);
    EXPECT_LE(t.height(), 64);
    pixels += int64_t(t.width()) * t.height();
  }
  EXPECT_EQ(pixels, 807 * 638) << "the first frame composites the whole layout once";

  // Two areas whose grown boxes overlap: their union, each pixel once.
  counting->tiles.clear();
  editor.context->dirtyListPBR.addRect({100, 100, 110, 110});
  editor.context->dirtyListPBR.addRect({130, 100, 140, 110});
  window.frame();
  std::vector<int> covered(807 * 638, 0);
  for (const Box& t : counting->tiles) {
    for (int y = t.minY; y < t.maxY; ++y) {
      for (int x = t.minX; x < t.maxX; ++x) ++covered[y * 807 + x];
    }
  }
  int64_t once = 0, outside = 0, twice = 0;
  const Box a{80, 80, 130, 130}, b{110, 80, 160, 130};
  for (int y = 0; y < 638; ++y) {
    for (int x = 0; x < 807; ++x) {
      const bool inside = a.contains({x, y, x + 1, y + 1}) || b.contains({x, y, x + 1, y + 1});
      if (covered[y * 807 + x] == 1) ++once;
      if (covered[y * 807 + x] > 1) ++twice;
      if (covered[y * 807 + x] > 0 && !inside) ++outside;
    }
  }
  EXPECT_EQ(once, 80 * 50);
  EXPECT_EQ(twice, 0);
  EXPECT_EQ(outside, 0);
}

TEST(GUIGraphics, TwoScreenshotRequestsGiveOneScreenshot) {
  SmallEditor editor;
  editor.add({0, 0, 10, 10}, UIElement::flagRaw, {10, 20, 30, 40});
  FakeWindow window(editor);
  window.resize(200, 150);
  editor.context->requestUIScreenshot();
  editor.context->requestUIScreenshot();
  window.frame(WindowPixelFormat::ARGB8);
  editor.add({50, 50, 60, 60}, UIElement::flagPBR, {1, 2, 3, 0});
  window.frame(WindowPixelFormat::ARGB8);
  EXPECT_EQ(editor.screenshots, 1);
  EXPECT_EQ(editor.screenshotFormat, WindowPixelFormat::ARGB8);
  EXPECT_TRUE(samePixel(editor.screenshotFirstPixel, RGBA{255, 10, 20, 30})) << "the image in the window's format";
}

TEST(GUIGraphics, AClickOutsideEveryElementClearsTheFocus) {
  SmallEditor editor;
  FlatElement* field = editor.add({10, 10, 50, 30}, UIElement::flagRaw, {1, 1, 1, 255});
  field->clickAnswer = Click::handled;
  FakeWindow window(editor);
  window.resize(250, 170);  // content at (25, 10)
  IWindowListener& listener = *editor.windowListener;
  EXPECT_TRUE(listener.onMouseClick(25 + 20, 10 + 20, MouseButton::Left, false, {}));
  EXPECT_EQ(editor.context->focused, field);
  EXPECT_FALSE(listener.onMouseClick(25 + 100, 10 + 100, MouseButton::Left, false, {}));
  EXPECT_EQ(editor.context->focused, nullptr);
  EXPECT_EQ(field->focusExits, 1);
  EXPECT_TRUE(listener.onMouseRelease(0, 0, MouseButton::Left, {})) << "a release without a drag";
}

TEST(GUIGraphics, AWindowOnlyResizeShowsTheSameFrameAsAFullRedraw) {
  DemoEditor resized;
  FakeWindow window(resized);
  window.resize(850, 700);
  window.frame();
  const RGBA* diffusePixels = resized.diffuseMap.level(0).pixels;
  const int knobDraws = resized.knobs[0]->draws.load();
  window.resize(861, 705);  // the layout stays 807 x 638
  window.frame();
  EXPECT_EQ(resized.diffuseMap.level(0).pixels, diffusePixels) << "the maps keep their storage";
  EXPECT_EQ(resized.knobs[0]->draws.load(), knobDraws) << "no element is drawn again";

  DemoEditor fresh;
  FakeWindow freshWindow(fresh);
  freshWindow.resize(861, 705);
  freshWindow.frame();
  EXPECT_TRUE(window.pixels() == freshWindow.pixels());
}

TEST(GUIGraphics, AZeroSizedWindowDrawsNothing) {
  SmallEditor editor;
  FlatElement* e = editor.add({0, 0, 50, 50}, UIElement::flagPBR | UIElement::flagRaw, {5, 5, 5, 0});
  FakeWindow window(editor);
  window.resize(0, 0);
  EXPECT_TRUE(window.tick().empty());
  editor.windowListener->onDraw(WindowPixelFormat::BGRA8);  // a repaint all the same
  EXPECT_EQ(e->pbrDraws.load(), 0);
  EXPECT_EQ(e->rawDraws.load(), 0);
  int w = -1, h = -1;
  editor.getGUISize(&w, &h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  window.resize(200, 150);
  EXPECT_EQ(window.frame(), (Box{0, 0, 200, 150}));
  EXPECT_EQ(e->pbrDraws.load(), 1);
}

// A scene without emissive light and with a small relief, where a margin of 20 pixels covers
// every effect of a change on the lit image.
void buildLowReliefScene(SmallEditor& editor, std::vector<FlatElement*>& elements) {
  elements.push_back(editor.add({20, 20, 70, 60}, UIElement::flagPBR, {180, 60, 50, 0}, 12300));
  elements.push_back(editor.add({90, 30, 130, 100}, UIElement::flagPBR, {60, 160, 80, 0}, 12200));
  elements.push_back(editor.add({140, 90, 190, 140}, UIElement::flagPBR, {70, 80, 200, 0}, 11900));
}

TEST(GUIGraphics, PartialFramesOfALowReliefSceneEqualAFullRedraw) {
  SmallEditor partial;
  std::vector<FlatElement*> elements;
  buildLowReliefScene(partial, elements);
  FakeWindow window(partial);
  window.resize(200, 150);
  window.frame();
  // Changes of colour and height, one element at a time.
  elements[1]->color = RGBA{220, 220, 40, 0};
  elements[1]->height = 12400;
  elements[1]->setDirtyWhole(UILayer::guessFromFlags);
  window.frame();
  elements[2]->color = RGBA{30, 30, 30, 0};
  elements[2]->setDirtyWhole(UILayer::guessFromFlags);
  window.frame();

  SmallEditor full;
  std::vector<FlatElement*> same;
  buildLowReliefScene(full, same);
  same[1]->color = RGBA{220, 220, 40, 0};
  same[1]->height = 12400;
  same[2]->color = RGBA{30, 30, 30, 0};
  FakeWindow fullWindow(full);
  fullWindow.resize(200, 150);
  fullWindow.frame();
  const std::vector<uint32_t> a = window.pixels(), b = fullWindow.pixels();
  int differing = 0;
  for (size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  EXPECT_EQ(differing, 0);
}

// An editor of the demo's size painting pseudo-random colours and heights, changed with `seed`,
// so that every pixel of every mipmap level differs from its neighbours.
class NoiseEditor : public GUIGraphics {
  ZB_UI_TYPE("zbtest.gui.graphics", NoiseEditor)

  NoiseEditor() : GUIGraphics(*SizeConstraints::makeScaleDiscrete(807, 638, {1.0f}), flagPBR | flagDrawAlonePBR) {}

  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    for (const Box& r : dirtyRects) {
      for (int y = r.minY; y < r.maxY; ++y) {
        for (int x = r.minX; x < r.maxX; ++x) {
          uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
          h ^= h >> 15;
          h *= 0x2C1B3C6Du;
          h ^= h >> 12;
          diffuse.at(x, y) = RGBA{uint8_t(h), uint8_t(h >> 8), uint8_t(h >> 16), uint8_t(h >> 24)};
          depth.at(x, y) = L16{uint16_t(h >> 9)};
          material.at(x, y) = RGBA{uint8_t(h >> 3), 0, 0, 255};
        }
      }
    }
  }

  uint32_t seed = 1;
};

// Level k of `frame` against the same pyramid generated whole from its level 0, with the
// qualities the editor uses (`firstQuality` for level 1, cubic above, box up to level `boxUpTo`).
template <class T>
void expectLevelsGeneratedWhole(const Mipmap<T>& frame, typename Mipmap<T>::Quality firstQuality, int boxUpTo) {
  const OwnedImage<T>& level0 = frame.level(0);
  Mipmap<T> whole;
  whole.size(frame.numLevels() - 1, level0.width, level0.height);
  ASSERT_EQ(whole.numLevels(), frame.numLevels());
  for (int y = 0; y < level0.height; ++y)
    std::memcpy(whole.level(0).row(y), level0.row(y), sizeof(T) * size_t(level0.width));
  for (int k = 1; k < whole.numLevels(); ++k) {
    const auto quality = k == 1 ? firstQuality : k <= boxUpTo ? Mipmap<T>::box : Mipmap<T>::cubic;
    whole.generateLevel(k, quality, Box{0, 0, whole.level(k).width, whole.level(k).height});
    const OwnedImage<T>& a = frame.level(k);
    const OwnedImage<T>& b = whole.level(k);
    for (int y = 0; y < a.height; ++y)
      ASSERT_EQ(std::memcmp(a.row(y), b.row(y), sizeof(T) * size_t(a.width)), 0) << "level " << k << " row " << y;
  }
}

// A raw filter that treats each pixel by itself (its colour from the pixel and the pixel's place
// in the element), drawn band by band with the root's passes when `inBands` is set.
class PixelFilter : public UIElement {
  ZB_UI_TYPE("zbtest.gui.graphics", PixelFilter)

  PixelFilter(UIContext* context, bool bands) : UIElement(context, flagRaw | flagDrawAloneRaw), inBands(bands) {}
  void onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) override {
    for (const Box& r : dirtyRects) drawRawBand(raw, r);
  }
  bool prepareRawBands() override { return inBands; }
  void drawRawBand(ImageRef<RGBA> raw, const Box& rect) override {
    bandDraws.fetch_add(1);
    for (int y = rect.minY; y < rect.maxY; ++y) {
      for (int x = rect.minX; x < rect.maxX; ++x) {
        RGBA& p = raw.at(x, y);
        p = RGBA{uint8_t(255 - p.g), uint8_t(p.r ^ x), uint8_t(p.b + y), uint8_t(p.a / 2 + 7)};
      }
    }
  }

  const bool inBands;
  std::atomic<int> bandDraws{0};
};

TEST(GUIGraphics, PixelByPixelRawElementsDrawnInBandsGiveTheSameFrames) {
  // The same scene twice, its filters drawn in bands or through onDrawRaw, in a window larger
  // than the layout (300 x 225, big enough for bands over the pool), in every pixel format,
  // full and partial frames. A filter with an ordinary element above it is never held back.
  struct Scene {
    explicit Scene(bool bands) : window(editor) {
      buildLowReliefScene(editor, elements);
      editor.add({10, 10, 60, 60}, UIElement::flagRaw, {250, 10, 20, 255})->setZOrder(1);
      filters[0] = addFilter(bands, {30, 20, 120, 90}, 2);
      editor.add({100, 60, 160, 120}, UIElement::flagRaw, {20, 240, 30, 200})->setZOrder(3);
      filters[1] = addFilter(bands, {0, 0, 300, 225}, 4);
      filters[2] = addFilter(bands, {50, 40, 250, 200}, 5);
      window.resize(311, 230);
    }
    PixelFilter* addFilter(bool bands, Box box, int z) {
      auto* f = createObject<PixelFilter>(editor.context, bands);
      editor.addChild(f);
      f->setPosition(box);
      f->setZOrder(z);
      return f;
    }
    SmallEditor editor;
    FakeWindow window;
    std::vector<FlatElement*> elements;
    PixelFilter* filters[3] = {};
  };
  Scene banded(true), plain(false);
  const WindowPixelFormat formats[] = {WindowPixelFormat::BGRA8, WindowPixelFormat::ARGB8, WindowPixelFormat::RGBA8};
  const Box partials[] = {{0, 0, 0, 0}, {40, 30, 70, 50}, {0, 100, 300, 140}};
  for (const WindowPixelFormat format : formats) {
    for (const Box& partial : partials) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << ", area " << partial.minX << "," << partial.minY);
      for (Scene* scene : {&banded, &plain}) {
        if (partial.empty()) {
          scene->editor.setDirtyWhole(UILayer::allLayers);
        } else {
          scene->editor.context->dirtyListRaw.addRect(partial);
        }
        scene->window.frame(format);
      }
      EXPECT_EQ(banded.editor.contentBox, (Box{5, 2, 305, 227}));
      ASSERT_TRUE(banded.window.pixels() == plain.window.pixels());
    }
  }
  EXPECT_GT(banded.filters[2]->bandDraws.load(), 12) << "bands of a whole frame over the pool";
}

TEST(GUIGraphics, FrameMipmapsEqualThePyramidGeneratedWhole) {
  // The frame regenerates levels area by area, large areas in bands of rows on the pool.
  struct Case {
    const char* what;
    std::vector<Box> areas;
  };
  const Case cases[] = {
      {"the whole layout", {Box{0, 0, 807, 638}}},
      {"one large area off the edges", {Box{13, 7, 611, 533}}},
      {"disjoint areas", {Box{0, 0, 300, 200}, Box{400, 300, 807, 638}, Box{5, 610, 60, 638}}},
      {"overlapping areas", {Box{10, 10, 500, 400}, Box{300, 200, 800, 630}}},
      {"a small area", {Box{401, 300, 433, 331}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NoiseEditor editor;
    FakeWindow window(editor);
    window.resize(807, 638);
    window.frame();
    editor.seed = 2;
    for (const Box& area : c.areas) editor.context->dirtyListPBR.addRect(area);
    ASSERT_FALSE(window.frame().empty());
    expectLevelsGeneratedWhole(editor.diffuseMap, Mipmap<RGBA>::boxAlphaCovIntoPremul, 0);
    expectLevelsGeneratedWhole(editor.depthMap, Mipmap<L16>::box, 2);
  }
}

TEST(GUIGraphics, SteadyFramesAllocateNothing) {
  DemoEditor editor;
  FakeWindow window(editor);
  window.resize(807, 638);
  window.frame();
  auto change = [&](int i) {
    editor.knobs[i % 4]->value = float(i % 10) * 0.1f;
    editor.knobs[i % 4]->setDirtyWhole(UILayer::allLayers);
    editor.canvasElement->setDirtyWhole(UILayer::rawOnly);
    editor.context->requestUIScreenshot();
  };
  for (int i = 0; i < 8; ++i) {  // the lists and the canvas grow to what these frames need
    change(i);
    window.frame();
  }
  zbtest::AllocationProbe probe;
  for (int i = 0; i < 8; ++i) {
    change(i);
    EXPECT_FALSE(window.frame().empty());
  }
  EXPECT_EQ(probe.allocations(), 0u);
}

TEST(GUIGraphics, NativeResizeWithoutAWindow) {
  SmallEditor editor;
  EXPECT_TRUE(editor.nativeWindowResize(200, 150)) << "the current size";
  EXPECT_FALSE(editor.nativeWindowResize(300, 225)) << "no window to resize";
}

TEST(GUIGraphics, TheWindowSizeIsReadWholeOnOtherThreadsConcurrency) {
  SmallEditor editor;
  FakeWindow window(editor);
  window.resize(200, 150);
  std::atomic<bool> done{false};
  std::thread resizer([&] {
    for (int i = 0; i < 300; ++i) window.resize(i % 2 ? 300 : 200, i % 2 ? 225 : 150);
    done = true;
  });
  int torn = 0;
  while (!done.load()) {
    int w = 0, h = 0;
    editor.getGUISize(&w, &h);
    torn += !((w == 200 && h == 150) || (w == 300 && h == 225));
  }
  resizer.join();
  EXPECT_EQ(torn, 0);
}

// openUI with a real window, on a private Xvfb.
class GUIGraphicsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb.running()) << "Xvfb did not start (tools/setup.sh test installs it)";
    ASSERT_NE(host.display, nullptr);
    parent = host.createParent(1000, 760);
  }
  zbtest::XvfbServer xvfb;
  zbtest::TestDisplay host;
  Window parent = 0;
};

TEST_F(GUIGraphicsWindowTest, OpeningTwiceLeavesOneWindow) {
  SmallEditor editor;
  void* first = editor.openUI(reinterpret_cast<void*>(parent), nullptr, nullptr, GraphicsBackend::X11);
  void* second = editor.openUI(reinterpret_cast<void*>(parent), nullptr, nullptr, GraphicsBackend::Automatic);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(x11DisplayUserCount(), 1);
  const auto children = host.children(parent);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].first, Window(reinterpret_cast<uintptr_t>(second)));
  editor.closeUI();
  EXPECT_EQ(x11DisplayUserCount(), 0);
}

TEST_F(GUIGraphicsWindowTest, BackendsWithoutAWindowAnswerNull) {
  SmallEditor editor;
  for (GraphicsBackend backend : {GraphicsBackend::Win32, GraphicsBackend(2), GraphicsBackend::Cocoa}) {
    SCOPED_TRACE(int(backend));
    EXPECT_EQ(editor.openUI(reinterpret_cast<void*>(parent), nullptr, nullptr, backend), nullptr);
    EXPECT_EQ(editor.window, nullptr);
    EXPECT_EQ(x11DisplayUserCount(), 0);
    EXPECT_TRUE(host.children(parent).empty());
  }
}

TEST_F(GUIGraphicsWindowTest, FramesWhileHostThreadsMarkResizeAndAskConcurrency) {
  // TSan on a busy machine slows the window's threads by an order of magnitude.
  constexpr double kSlowWait = 30.0;
  DemoEditor editor;
  ASSERT_NE(editor.openUI(reinterpret_cast<void*>(parent), nullptr, nullptr, GraphicsBackend::X11), nullptr);
  // A parameter listener's marks and the host's size questions, from a thread of the host.
  std::atomic<bool> running{true};
  std::thread hostThread([&] {
    for (int i = 0; running.load(); ++i) {
      editor.knobs[i % 4]->setDirtyWhole(UILayer::allLayers);
      int w = 0, h = 0;
      editor.getGUISize(&w, &h);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  ASSERT_TRUE(zbtest::xdotool({"mousemove", "190", "510", "click", "1"}));
  EXPECT_TRUE(zbtest::waitUntil([&] { return editor.canvasElement->clicks.load() == 1; }, kSlowWait));
  EXPECT_TRUE(editor.nativeWindowResize(908, 718));
  EXPECT_TRUE(zbtest::waitUntil([&] { return editor.windowSize() == UISize{908, 718}; }, kSlowWait));
  EXPECT_TRUE(editor.nativeWindowResize(807, 638));
  EXPECT_TRUE(zbtest::waitUntil([&] { return editor.windowSize() == UISize{807, 638}; }, kSlowWait));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  editor.closeUI();
  running = false;
  hostThread.join();
  EXPECT_EQ(x11DisplayUserCount(), 0);
}

}  // namespace
}  // namespace zorbel
