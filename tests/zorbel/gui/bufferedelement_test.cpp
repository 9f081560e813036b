// Buffered elements: when the private images are redrawn, how they are blended into the layers,
// and that a dirty mark arriving while a pool worker draws is never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "support/guardedimage.h"
#include "uitree.h"
#include "zorbel/core/thread.h"
#include "zorbel/gui/bufferedelement.h"

namespace {

using namespace zorbel;

// Fills its private images through a function the test sets; counts redraws.
class PaintedPBR : public UIBufferedElementPBR {
  ZB_UI_TYPE("zbtest.gui.bufferedelement", PaintedPBR)
  using UIBufferedElementPBR::UIBufferedElementPBR;

  using Painter = std::function<void(ImageRef<RGBA>, ImageRef<L16>, ImageRef<RGBA>, ImageRef<L8>, ImageRef<L8>, ImageRef<L8>)>;
  void onDrawBufferedPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material, ImageRef<L8> diffuseAlpha,
                         ImageRef<L8> depthAlpha, ImageRef<L8> materialAlpha) override {
    ++redraws;
    if (painter) painter(diffuse, depth, material, diffuseAlpha, depthAlpha, materialAlpha);
  }
  int redraws = 0;
  Painter painter;
};

class PaintedRaw : public UIBufferedElementRaw {
  ZB_UI_TYPE("zbtest.gui.bufferedelement", PaintedRaw)
  using UIBufferedElementRaw::UIBufferedElementRaw;

  void onDrawBufferedRaw(ImageRef<RGBA> color, ImageRef<L8> opacity) override {
    ++redraws;
    if (painter) painter(color, opacity);
  }
  int redraws = 0;
  std::function<void(ImageRef<RGBA>, ImageRef<L8>)> painter;
};

template <class T>
void fill(const ImageRef<T>& image, T value) {
  for (int y = 0; y < image.h; ++y)
    for (int x = 0; x < image.w; ++x) image.at(x, y) = value;
}

// The three layer maps of a small layout, in guarded buffers.
struct Maps {
  explicit Maps(int w, int h) : diffuse(w, h), material(w, h), depth(w, h) {}
  void draw(UIElement& element, std::vector<Box> areas) {
    element.renderPBR(diffuse.ref(), depth.ref(), material.ref(), areas);
  }
  bool intact() const { return diffuse.canariesIntact() && material.canariesIntact() && depth.canariesIntact(); }
  zbtest::GuardedImage<RGBA> diffuse, material;
  zbtest::GuardedImage<L16> depth;
};

class BufferedElement : public ::testing::Test {
 protected:
  BufferedElement() : context(&root) {}
  zbtest::FakeRoot root;
  UIContext context;
};

TEST_F(BufferedElement, RedrawsOnlyOnFirstDrawAfterAMarkOrASizeChange) {
  Maps maps(64, 64);
  PaintedPBR element(&context, UIElement::flagPBR);
  element.setPosition({0, 0, 20, 10});
  element.mustRedraw = false;
  const std::vector<Box> all = {{0, 0, 64, 64}};
  maps.draw(element, all);
  EXPECT_EQ(element.redraws, 1) << "the first draw redraws";
  EXPECT_EQ(element.diffuseBuffer.width, 20);
  EXPECT_EQ(element.materialOpacity.height, 10);
  maps.draw(element, all);
  EXPECT_EQ(element.redraws, 1);
  element.setDirty({0, 0, 1, 1}, UILayer::rawOnly);
  maps.draw(element, all);
  EXPECT_EQ(element.redraws, 2);
  element.setPosition({5, 5, 25, 15});  // moved, same size: the position setter marks it
  maps.draw(element, all);
  EXPECT_EQ(element.redraws, 3);
  element.setPosition({5, 5, 30, 15});
  element.mustRedraw = false;  // a size change alone redraws too
  maps.draw(element, all);
  EXPECT_EQ(element.redraws, 4);
  EXPECT_EQ(element.depthBuffer.width, 25);
  maps.draw(element, all);
  EXPECT_EQ(element.redraws, 4);
  EXPECT_TRUE(maps.intact());
}

TEST_F(BufferedElement, MarksWithoutAListStillRedraw) {
  PaintedRaw element(&context, 0);  // no layer flag: guessFromFlags lists nothing
  element.setPosition({0, 0, 8, 8});
  zbtest::GuardedImage<RGBA> raw(16, 16);
  const std::vector<Box> all = {{0, 0, 16, 16}};
  element.renderRaw(raw.ref(), all);
  element.setDirtyWhole(UILayer::guessFromFlags);
  EXPECT_TRUE(zbtest::pullAll(context.dirtyListRaw).empty());
  element.renderRaw(raw.ref(), all);
  EXPECT_EQ(element.redraws, 2);
}

TEST_F(BufferedElement, ZeroOpacityLeavesTheMapsUntouched) {
  Maps maps(32, 32);
  fill(maps.diffuse.ref(), RGBA{1, 2, 3, 4});
  fill(maps.material.ref(), RGBA{5, 6, 7, 8});
  fill(maps.depth.ref(), L16{4321});
  PaintedPBR element(&context, UIElement::flagPBR);
  element.setPosition({4, 4, 28, 28});
  maps.draw(element, {{0, 0, 32, 32}});
  EXPECT_EQ(element.redraws, 1);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      ASSERT_EQ(maps.diffuse.at(x, y), (RGBA{1, 2, 3, 4}));
      ASSERT_EQ(maps.material.at(x, y), (RGBA{5, 6, 7, 8}));
      ASSERT_EQ(maps.depth.at(x, y).l, 4321);
    }
  EXPECT_TRUE(maps.intact());
}

TEST_F(BufferedElement, FullOpacityCopiesEveryDepthValueExactly) {
  Maps maps(256, 256);
  fill(maps.depth.ref(), L16{12345});
  fill(maps.diffuse.ref(), RGBA{9, 9, 9, 9});
  PaintedPBR element(&context, UIElement::flagPBR);
  element.setPosition({0, 0, 256, 256});
  element.painter = [](ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material, ImageRef<L8> diffuseAlpha,
                       ImageRef<L8> depthAlpha, ImageRef<L8> materialAlpha) {
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) {
        depth.at(x, y).l = uint16_t(y * 256 + x);
        diffuse.at(x, y) = RGBA{uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(255 - x)};
        material.at(x, y) = RGBA{uint8_t(y), uint8_t(x), 7, 200};
        diffuseAlpha.at(x, y).l = depthAlpha.at(x, y).l = materialAlpha.at(x, y).l = 255;
      }
  };
  maps.draw(element, {{0, 0, 256, 256}});
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x) {
      ASSERT_EQ(maps.depth.at(x, y).l, y * 256 + x);
      ASSERT_EQ(maps.diffuse.at(x, y), (RGBA{uint8_t(x), uint8_t(y), uint8_t(x ^ y), uint8_t(255 - x)}));
      ASSERT_EQ(maps.material.at(x, y), (RGBA{uint8_t(y), uint8_t(x), 7, 200}));
    }
}

TEST_F(BufferedElement, HalfOpacityBlendsRoundingDown) {
  Maps maps(16, 16);
  fill(maps.diffuse.ref(), RGBA{100, 100, 100, 100});
  fill(maps.material.ref(), RGBA{0, 255, 10, 0});
  fill(maps.depth.ref(), L16{0});
  PaintedPBR element(&context, UIElement::flagPBR);
  element.setPosition({0, 0, 16, 16});
  element.painter = [](ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material, ImageRef<L8> diffuseAlpha,
                       ImageRef<L8> depthAlpha, ImageRef<L8> materialAlpha) {
    fill(diffuse, RGBA{200, 200, 200, 200});
    fill(depth, L16{65535});
    fill(material, RGBA{255, 0, 20, 255});
    fill(diffuseAlpha, L8{128});
    fill(depthAlpha, L8{128});
    fill(materialAlpha, L8{128});
  };
  // Only the dirty rectangles are blended; empty ones are skipped.
  maps.draw(element, {{2, 3, 6, 5}, {9, 9, 9, 12}});
  EXPECT_EQ(maps.diffuse.at(2, 3), (RGBA{150, 150, 150, 150}));
  EXPECT_EQ(maps.depth.at(5, 4).l, 32896);
  // (255 * 128 + 0 * 127) / 255 = 128; (0 * 128 + 255 * 127) / 255 = 127; (20 * 128 + 10 * 127) / 255 = 15
  EXPECT_EQ(maps.material.at(3, 4), (RGBA{128, 127, 15, 128}));
  EXPECT_EQ(maps.diffuse.at(6, 3), (RGBA{100, 100, 100, 100}));
  EXPECT_EQ(maps.depth.at(9, 10).l, 0);
}

TEST_F(BufferedElement, TheRawBufferBlendsByItsOpacity) {
  zbtest::GuardedImage<RGBA> raw(20, 20);
  fill(raw.ref(), RGBA{100, 100, 100, 255});
  PaintedRaw element(&context, UIElement::flagRaw);
  element.setPosition({10, 10, 30, 30});  // reaches past the right and bottom edges
  element.painter = [](ImageRef<RGBA> color, ImageRef<L8> opacity) {
    EXPECT_EQ(color.at(0, 0), (RGBA{0, 0, 0, 255}));
    EXPECT_EQ(opacity.at(19, 19).l, 0);
    color.at(1, 1) = RGBA{200, 200, 200, 55};
    opacity.at(1, 1).l = 128;
    opacity.at(2, 2).l = 255;
  };
  element.renderRaw(raw.ref(), std::vector<Box>{{0, 0, 20, 20}});
  EXPECT_EQ(raw.at(11, 11), (RGBA{150, 150, 150, 154}));
  EXPECT_EQ(raw.at(12, 12), (RGBA{0, 0, 0, 255}));
  EXPECT_EQ(raw.at(13, 13), (RGBA{100, 100, 100, 255}));
  EXPECT_TRUE(raw.canariesIntact());
}

// An element reaching past the top-left edge of the layout is cropped there: its buffers are
// read from the matching offset, so each buffer pixel lands where the element puts it.
TEST_F(BufferedElement, AnElementCroppedAtTheTopLeftStaysInRegister) {
  Maps maps(32, 32);
  PaintedPBR element(&context, UIElement::flagPBR);
  element.setPosition({-10, -5, 20, 20});
  element.painter = [](ImageRef<RGBA>, ImageRef<L16> depth, ImageRef<RGBA>, ImageRef<L8>, ImageRef<L8> depthAlpha,
                       ImageRef<L8>) {
    for (int y = 0; y < depth.h; ++y)
      for (int x = 0; x < depth.w; ++x) depth.at(x, y).l = uint16_t(1000 * y + x);
    fill(depthAlpha, L8{255});
  };
  maps.draw(element, {{0, 0, 32, 32}});
  EXPECT_EQ(maps.depth.at(0, 0).l, 1000 * 5 + 10);
  EXPECT_EQ(maps.depth.at(19, 19).l, 1000 * 24 + 29);
  EXPECT_EQ(maps.depth.at(20, 0).l, 0);
  EXPECT_TRUE(maps.intact());
}

// One thread marks the element dirty after each change of the value it shows, while a pool
// worker draws it. Every change made before a draw starts is shown by that draw or the next.
// Every fourth draw holds its hook until the marker has made a change and its mark, then pauses
// the marker: the draw right after it must show that change (the redraw flag is taken before
// the hook runs, so a mark landing during the hook is not cleared with the earlier one).
TEST(BufferedElementConcurrency, NoMarkIsLostWhileAWorkerDraws) {
  zbtest::FakeRoot root;
  UIContext context(&root);
  PaintedPBR element(&context, UIElement::flagPBR);
  element.setPosition({0, 0, 4, 4});
  std::atomic<int> value{0};
  std::atomic<int> marked{0};  // the last value whose mark is complete
  std::atomic<bool> holdHook{false}, pauseRequested{false}, markerPaused{false}, stop{false};
  int lastShown = -1;  // written by the drawing worker, read after each draw has completed
  auto waitFor = [](auto condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  };
  element.painter = [&](ImageRef<RGBA>, ImageRef<L16> depth, ImageRef<RGBA>, ImageRef<L8>, ImageRef<L8> depthAlpha,
                        ImageRef<L8>) {
    const int shown = value.load();
    if (holdHook.load()) {
      waitFor([&] { return value.load() != shown; });
      pauseRequested = true;
      waitFor([&] { return markerPaused.load(); });  // the change's mark is complete
    }
    lastShown = shown;
    fill(depth, L16{uint16_t(shown & 0xFFFF)});
    fill(depthAlpha, L8{255});
  };

  std::thread marker([&] {
    for (int i = 1; !stop.load();) {
      if (pauseRequested.load()) {
        markerPaused = true;
        while (pauseRequested.load() && !stop.load()) std::this_thread::yield();
        markerPaused = false;
        continue;
      }
      value.store(i);
      element.setDirtyWhole(UILayer::guessFromFlags);
      marked.store(i++);
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  });
  struct JoinAtExit {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~JoinAtExit() {
      stop = true;
      thread.join();
    }
  } joinMarker{stop, marker};

  ThreadPool pool(2, 2, 0);
  Maps maps(4, 4);
  auto drawOne = [&](int, int) { maps.draw(element, {{0, 0, 4, 4}}); };  // alive until completion
  auto drawOnWorker = [&] {
    pool.parallelForAsync(1, drawOne);
    pool.waitForCompletion();
    ASSERT_EQ(maps.depth.at(0, 0).l, lastShown & 0xFFFF);
  };
  int previousStart = -1;
  for (int draw = 0; draw < 400; ++draw) {
    SCOPED_TRACE(draw);
    const int startValue = marked.load();
    holdHook = draw % 4 == 0;
    if (holdHook) element.setDirtyWhole(UILayer::guessFromFlags);  // so that the hook runs
    drawOnWorker();
    // Values only grow: this shows every change made before the previous draw started.
    ASSERT_GE(lastShown, previousStart);
    if (holdHook) {
      holdHook = false;
      drawOnWorker();  // the marker is paused; its last mark landed during the held hook
      ASSERT_EQ(lastShown, value.load());
      pauseRequested = false;
    }
    previousStart = startValue;
  }
  pauseRequested = true;
  waitFor([&] { return markerPaused.load(); });
  drawOnWorker();
  EXPECT_EQ(lastShown, value.load());
}

}  // namespace
