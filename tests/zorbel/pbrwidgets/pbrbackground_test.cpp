// The lit-background editor root with the plug-in's own pictures: when it decodes and resamples
// (counting decoders and resamplers in place of the library's), what its draws write into the
// layers (and where they need not write again), the kernels of each map, failures of the resampler, empty roots, the
// sky, frames that allocate nothing, and decoding ahead on the pool against decoding at the first draw.
#include "zorbel/pbrwidgets/pbrbackground.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "support/allocprobe.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "zorbel/gui/legacypbr.h"

namespace zorbel {
namespace {

// What the rebuilds of every editor in this file asked for.
struct Counts {
  // Counters of how many times each map was decoded and each sample width was resampled. They are
  // atomics, so an increment from any thread is counted without a data race.
  std::atomic<int> diffuse{0}, emissive{0}, material{0}, depth{0};
  std::atomic<int> resize8{0}, resize16{0};
  // When set, every counting resampler returns 0 without calling the library. Because it is
  // global, a test that sets it must clear it again before later draws.
  std::atomic<bool> failResizes{false};
};
// One instance shared by every editor in this file. Tests never read absolute values, only
// differences between two snapshots, since earlier tests leave their counts behind.
Counts counts;

// The entries go in the field order of PBRBackgroundRoutines: two diffuse decoders, the material
// and depth decoders, whole-image 8- and 16-bit resamplers, then the row-range forms. Each one
// counts its call and forwards to the library's routine with the same arguments.
const PBRBackgroundRoutines countingRoutines = {
    [](std::span<const uint8_t> colour, std::span<const uint8_t> alpha) {
      // One call decodes the colour and the emissive picture together, with the emission as alpha.
      // That is why both counters move, and why the tests expect the same count for every map.
      ++counts.diffuse;
      ++counts.emissive;
      return loadImageSeparateAlpha(colour, alpha);
    },
    [](std::span<const uint8_t> data, uint8_t alpha) {
      // The filled-alpha decoder counts only diffuse; the emissive counter stays where it was.
      ++counts.diffuse;
      return loadImageWithFilledAlpha(data, alpha);
    },
    [](std::span<const uint8_t> data) {
      ++counts.material;
      return loadOwnedImageRGBA(data);
    },
    [](std::span<const uint8_t> data) {
      ++counts.depth;
      return loadOwnedImageDepth(data);
    },
    [](const uint8_t* in, int iw, int ih, int is, uint8_t* out, int ow, int oh, int os, int channels, int filter,
       ImageResizer* resizer) {
      ++counts.resize8;
      // Returning 0 reports failure the way the library's resamplers do (they return 1 on success,
      // as checked further down).
      if (counts.failResizes) return 0;
      return stbir_resize_uint8(in, iw, ih, is, out, ow, oh, os, channels, filter, resizer);
    },
    [](const uint16_t* in, int iw, int ih, int is, uint16_t* out, int ow, int oh, int os, int channels, int filter,
       ImageResizer* resizer) {
      ++counts.resize16;
      if (counts.failResizes) return 0;
      return stbir_resize_uint16(in, iw, ih, is, out, ow, oh, os, channels, filter, resizer);
    },
    [](const uint8_t* in, int iw, int ih, int is, uint8_t* out, int ow, int oh, int os, int channels, int filter,
       int first, int end, ImageResizer* resizer) {
      // Row-range calls go into the same counters as whole-image calls, so each expected resample
      // total covers both forms together.
      ++counts.resize8;
      if (counts.failResizes) return 0;
      return stbir_resize_uint8_rows(in, iw, ih, is, out, ow, oh, os, channels, filter, first, end, resizer);
    },
    [](const uint16_t* in, int iw, int ih, int is, uint16_t* out, int ow, int oh, int os, int channels, int filter,
       int first, int end, ImageResizer* resizer) {
      ++counts.resize16;
      if (counts.failResizes) return 0;
      return stbir_resize_uint16_rows(in, iw, ih, is, out, ow, oh, os, channels, filter, first, end, resizer);
    },
};

// Plain ints copied from the atomics at one instant, so that after minus before gives the calls
// made in between.
struct Snapshot {
  int diffuse, emissive, material, depth, resize8, resize16;
  static Snapshot now() {
    return {counts.diffuse, counts.emissive, counts.material, counts.depth, counts.resize8, counts.resize16};
  }
};

// The library's background editor at the vokrin size limits, with the counting routines in place.
// Its two methods play the host window by hand.
class BackgroundEditor : public PBRBackgroundGUI {
  ZB_UI_TYPE("zbtest.pbrwidgets", BackgroundEditor)

  explicit BackgroundEditor(const PBRBackgroundAssets& pictures = vokrin::backgroundAssets())
      : PBRBackgroundGUI(vokrin::editorSizeConstraints, pictures) {
    // Swapped in after the base constructor has run. This works because this editor decodes
    // nothing before its first draw.
    routines = &countingRoutines;
  }

  // Plays the window: a new size, then one frame when anything is dirty.
  void resize(int width, int height) { windowListener->onResized(width, height); }
  // Dirty areas must be recomputed before the rectangle is read. A frame with nothing dirty skips
  // onDraw, so it draws and decodes nothing.
  void frame() {
    windowListener->recomputeDirtyAreas();
    if (!windowListener->getDirtyRectangle().empty()) windowListener->onDraw(WindowPixelFormat::BGRA8);
  }
};

// Compares row by row because two refs can have different pitches. A crop of an 807-wide map keeps
// the parent's row pitch, yet can still equal a tightly packed 605-wide layer.
template <class T>
bool samePixels(ImageRef<T> a, ImageRef<T> b) {
  if (a.w != b.w || a.h != b.h) return false;
  for (int y = 0; y < a.h; ++y)
    if (std::memcmp(a.row(y), b.row(y), size_t(a.w) * sizeof(T)) != 0) return false;
  return true;
}

// Flattens the rows into one contiguous vector and drops any bytes past each row's width, so that
// images with different pitches compare byte for byte.
template <class T>
std::vector<T> pixelsOf(const OwnedImage<T>& image) {
  std::vector<T> result;
  for (int y = 0; y < image.height; ++y) result.insert(result.end(), image.row(y), image.row(y) + image.width);
  return result;
}

template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  // Sizes are checked first, so memcmp never reads past the shorter vector.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

TEST(PBRBackgroundGUI, TheRootIsLitAloneAndTheSkyReachesTheReflections) {
  BackgroundEditor editor;
  EXPECT_EQ(editor.flags, 22u);
  auto* chain = editor.compositor->asMultipassCompositor();
  ASSERT_NE(chain, nullptr);
  // The cast relies on the pass stored at kSkyboxPass being of this type; the name check on the
  // next line confirms it.
  auto* pass = static_cast<PassSkyboxReflections*>(chain->passes[PBRCompositor::kSkyboxPass]);
  ASSERT_STREQ(pass->name(), PassSkyboxReflections::kName);
  ASSERT_NE(pass->skybox, nullptr);
  // The sky is decoded here independently, at 1066 x 600. Level 0 of the pass must match it pixel
  // for pixel, so the editor hands the sky over at its own size.
  Owned<OwnedImage<RGBA>> sky = loadOwnedImageRGBA(editor.assets.skybox);
  EXPECT_EQ(sky->width, 1066);
  EXPECT_EQ(sky->height, 600);
  EXPECT_TRUE(samePixels(pass->skybox->level(0).ref(), sky->ref()));
  EXPECT_EQ(editor.backgroundDiffuse, nullptr) << "nothing is decoded before the first draw";
  // The resized maps exist before any draw but are 0 wide; later checks read their width without a
  // null check.
  EXPECT_EQ(editor.resizedDiffuse->width, 0);
}

TEST(PBRBackgroundGUI, RebuildsOnlyAfterTheSizeChanged) {
  BackgroundEditor editor;
  struct Step {
    int width, height;
    int decodes;   // each of the four maps
    int resizes8;  // diffuse and material
    int resizes16;
    bool reopen = false;  // the window closed and opened again before the draw
  };
  // The stored maps are 1614 x 1276. At 0.75 scale the editor size is 1614 * 0.375 = 605.25,
  // giving 605, and 1276 * 0.375 = 478.5, giving 479. The two 8-bit resamples are diffuse and
  // material; the one 16-bit resample is depth.
  const Step steps[] = {
      {807, 638, 1, 2, 1},        // the first draw at 1.0 halves the stored maps
      {807, 638, 0, 0, 0},        // a draw at the same size only copies
      {807, 638, 0, 0, 0, true},  // so does the first draw of a window opened again
      {605, 479, 1, 2, 1},        // 0.75 decodes again
      {1614, 1276, 1, 0, 0},      // 2.0 is the stored size: rows are copied, nothing resampled
      {1614, 1276, 0, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.width << " x " << step.height);
    const Snapshot before = Snapshot::now();
    // Closing and reopening must keep the resized maps, so this step expects no decode and no
    // resample.
    if (step.reopen) {
      // What closeUI and openUI do to the editor, without a window.
      editor.closeUI();
      editor.setDirtyWhole(UILayer::allLayers);
    }
    editor.resize(step.width, step.height);
    // A small dirty rectangle makes every step draw, even when the size did not change.
    editor.setDirty({10, 10, 50, 40}, UILayer::allLayers);
    editor.frame();
    const Snapshot after = Snapshot::now();
    EXPECT_EQ(after.diffuse - before.diffuse, step.decodes);
    EXPECT_EQ(after.emissive - before.emissive, step.decodes);
    EXPECT_EQ(after.material - before.material, step.decodes);
    EXPECT_EQ(after.depth - before.depth, step.decodes);
    EXPECT_EQ(after.resize8 - before.resize8, step.resizes8);
    EXPECT_EQ(after.resize16 - before.resize16, step.resizes16);
    // Every rebuild frees the full-size maps, including the rebuild at the stored size that copies
    // instead of resampling.
    EXPECT_EQ(editor.backgroundDiffuse, nullptr) << "the full-size maps are freed after a rebuild";
    EXPECT_EQ(editor.backgroundMaterial, nullptr);
    EXPECT_EQ(editor.backgroundDepth, nullptr);
    for (const auto* image : {&*editor.resizedDiffuse, &*editor.resizedMaterial}) {
      EXPECT_EQ(image->width, step.width);
      EXPECT_EQ(image->height, step.height);
      // Rows are tightly packed: 4 bytes per pixel, so 807 pixels wide gives a 3228-byte pitch.
      EXPECT_EQ(image->pitchBytes, 4 * step.width);
    }
    EXPECT_EQ(editor.resizedDepth->width, step.width);
    EXPECT_EQ(editor.resizedDepth->height, step.height);
    EXPECT_EQ(editor.resizedDepth->pitchBytes, 2 * step.width);
    // The whole layout was drawn at each new size, the dirty rectangle at the others.
    EXPECT_TRUE(samePixels(editor.diffuseMap.level(0).ref(), editor.resizedDiffuse->ref()));
    EXPECT_TRUE(samePixels(editor.depthMap.level(0).ref(), editor.resizedDepth->ref()));
    EXPECT_TRUE(samePixels(editor.materialMap.level(0).ref(), editor.resizedMaterial->ref()));
  }
  // At the stored size the maps are the decoded pictures themselves.
  const PBRBackgroundAssets& a = editor.assets;
  // The last step ran at 1614 x 1276, so the maps must be the decoded pictures themselves, not
  // resampled copies.
  EXPECT_TRUE(samePixels(editor.resizedDiffuse->ref(), loadImageSeparateAlpha(a.diffuse, a.emissive)->ref()));
  EXPECT_TRUE(samePixels(editor.resizedMaterial->ref(), loadOwnedImageRGBA(a.material)->ref()));
  EXPECT_TRUE(samePixels(editor.resizedDepth->ref(), loadOwnedImageDepth(a.depth)->ref()));
}

TEST(PBRBackgroundGUI, EachMapIsResampledWithItsOwnKernel) {
  BackgroundEditor editor;
  editor.resize(807, 638);
  editor.frame();
  const PBRBackgroundAssets& a = editor.assets;
  // The library resampler is run by hand at 807 x 638. A single ImageResizer is reused for all
  // three maps.
  ImageResizer resizer;
  auto expected8 = [&](const OwnedImage<RGBA>& source, int filter) {
    OwnedImage<RGBA> out;
    out.size(807, 638);
    // The library returns 1 on success. Anything else would make the expected pixels meaningless,
    // so the result is checked here.
    EXPECT_EQ(stbir_resize_uint8(reinterpret_cast<const uint8_t*>(source.pixels), source.width, source.height,
                                 source.pitchBytes, reinterpret_cast<uint8_t*>(out.pixels), 807, 638, out.pitchBytes, 4,
                                 filter, &resizer),
              1);
    return pixelsOf(out);
  };
  // Each map must match the library's output with the filter number passed here: 11 for diffuse, 0
  // for material, 13 for depth. Changing a map's filter in the editor breaks the matching
  // comparison.
  EXPECT_TRUE(
      sameBytes(pixelsOf(*editor.resizedDiffuse), expected8(*loadImageSeparateAlpha(a.diffuse, a.emissive), 11)));
  EXPECT_TRUE(sameBytes(pixelsOf(*editor.resizedMaterial), expected8(*loadOwnedImageRGBA(a.material), 0)));
  Owned<OwnedImage<L16>> depth = loadOwnedImageDepth(a.depth);
  OwnedImage<L16> out;
  out.size(807, 638);
  ASSERT_EQ(stbir_resize_uint16(reinterpret_cast<const uint16_t*>(depth->pixels), depth->width, depth->height,
                                depth->pitchBytes, reinterpret_cast<uint16_t*>(out.pixels), 807, 638, out.pitchBytes, 1,
                                13, &resizer),
            1);
  EXPECT_TRUE(sameBytes(pixelsOf(*editor.resizedDepth), pixelsOf(out)));
}

TEST(PBRBackgroundGUI, DrawsReplaceTheDirtyRowsAndNothingElse) {
  BackgroundEditor editor;
  editor.resize(807, 638);
  editor.frame();
  // Buffers smaller than the editor, filled with marker values, so any pixel the draw writes shows
  // up against the marker.
  const int w = 120, h = 90;
  OwnedImage<RGBA> diffuse, material;
  OwnedImage<L16> depth;
  for (OwnedImage<RGBA>* image : {&diffuse, &material}) {
    image->size(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image->at(x, y) = RGBA{1, 2, 3, 4};
  }
  depth.size(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) depth.at(x, y) = L16{777};
  // Boxes are minX, minY, maxX, maxY. The second box has minY equal to maxY (50), so it has zero
  // rows; the third has minX equal to maxX (70), so it has zero columns. Neither may write
  // anything.
  const Box rects[] = {
      {10, 20, 30, 40},  // copied
      {5, 50, 60, 50},   // no rows
      {70, 5, 70, 30},   // no columns
  };
  editor.onDrawPBR(diffuse.ref(), depth.ref(), material.ref(), rects);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 20 && y < 40;
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      // A copied pixel comes from the same coordinates in the resized map, so the buffer origin
      // lines up with the map origin.
      ASSERT_EQ(diffuse.at(x, y), inside ? editor.resizedDiffuse->at(x, y) : (RGBA{1, 2, 3, 4}));
      ASSERT_EQ(material.at(x, y), inside ? editor.resizedMaterial->at(x, y) : (RGBA{1, 2, 3, 4}));
      ASSERT_EQ(depth.at(x, y).l, inside ? editor.resizedDepth->at(x, y).l : 777);
    }
}

// A flat patch on the lit layers, over the background.
class Patch : public UIElement {
  ZB_UI_TYPE("zbtest.pbrwidgets", Patch)

  Patch(UIContext* context, RGBA colour) : UIElement(context, flagPBR), colour(colour) {}
  // Writes only inside the dirty boxes. Depth rises with the column (9000 + x), so a copy shifted
  // sideways would show; material swaps red and blue and is fully opaque.
  void onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                 std::span<const Box> dirtyRects) override {
    for (const Box& r : dirtyRects)
      for (int y = r.minY; y < r.maxY; ++y)
        for (int x = r.minX; x < r.maxX; ++x) {
          diffuse.at(x, y) = colour;
          depth.at(x, y) = L16{uint16_t(9000 + x)};
          material.at(x, y) = RGBA{colour.b, colour.g, colour.r, 255};
        }
  }
  RGBA colour;
};

TEST(PBRBackgroundGUI, TheLayersShowTheBackgroundWhereElementsDrewBeforeTheyMovedOrHid) {
  // The background copies only where elements drew since it last did: after moves, a hidden
  // element, one under the root and partial frames, the layers equal those of an editor that
  // drew the final scene at once.
  struct Scene {
    BackgroundEditor editor;
    Patch* patches[3];
    Scene(Box first, bool secondVisible) {
      // The third patch has a non-zero alpha, so on the diffuse layer it differs from the first
      // two in emission.
      const RGBA colours[] = {{200, 40, 40, 0}, {40, 200, 40, 0}, {40, 40, 200, 90}};
      for (int i = 0; i < 3; ++i) {
        patches[i] = createObject<Patch>(editor.context, colours[i]);
        editor.addChild(patches[i]);
      }
      patches[0]->setPosition(first);
      patches[1]->setPosition({300, 300, 341, 357});
      patches[1]->setVisible(secondVisible);
      patches[2]->setPosition({500, 40, 530, 70});
      // With its z order below the root, the background is drawn over this patch. Its area must
      // end up equal to the background.
      patches[2]->setZOrder(-1);  // under the background: drawn over by it
      editor.resize(807, 638);
      editor.frame();
    }
  };
  // The changed scene starts at other places, then a move, a hide and two raw dirty rectangles.
  // The rectangles are added straight to dirtyListPBR, bypassing setDirty, and lie over the old
  // positions; the second covers the hidden patch's box {300, 300, 341, 357}.
  Scene changed({100, 100, 200, 180}, true);
  changed.patches[0]->setPosition({133, 91, 231, 170});
  changed.editor.frame();
  changed.patches[1]->setVisible(false);
  changed.editor.frame();
  changed.editor.context->dirtyListPBR.addRect({120, 80, 180, 120});
  changed.editor.frame();
  changed.editor.context->dirtyListPBR.addRect({290, 290, 350, 370});
  changed.editor.frame();
  // A whole redraw at last.
  changed.editor.setDirtyWhole(UILayer::allLayers);
  changed.editor.frame();
  int64_t copied = 0;
  for (const Box& r : changed.editor.restoreAreas) copied += int64_t(r.width()) * r.height();
  // Under a tenth of the 807 x 638 = 514866 pixels, which is 51486, must be copied.
  EXPECT_LT(copied, 807 * 638 / 10) << "a whole redraw copies the background under the elements only";

  // Drawn once at the final layout. Every layer and the composited picture must equal those of the
  // scene changed step by step.
  Scene fresh({133, 91, 231, 170}, false);
  EXPECT_TRUE(samePixels(changed.editor.diffuseMap.level(0).ref(), fresh.editor.diffuseMap.level(0).ref()));
  EXPECT_TRUE(samePixels(changed.editor.depthMap.level(0).ref(), fresh.editor.depthMap.level(0).ref()));
  EXPECT_TRUE(samePixels(changed.editor.materialMap.level(0).ref(), fresh.editor.materialMap.level(0).ref()));
  EXPECT_TRUE(samePixels(changed.editor.compositedBuffer.ref(), fresh.editor.compositedBuffer.ref()));
}

TEST(PBRBackgroundGUI, AnEmptyRootDrawsAndDecodesNothing) {
  for (bool drawnBefore : {false, true}) {
    SCOPED_TRACE(drawnBefore ? "laid out and drawn, then emptied" : "never laid out");
    BackgroundEditor editor;
    if (drawnBefore) {
      editor.resize(807, 638);
      editor.frame();
      // An empty position leaves the root with no area. A draw must then neither decode nor touch
      // the buffers.
      editor.setPosition(Box{});
    }
    OwnedImage<RGBA> diffuse, material;
    OwnedImage<L16> depth;
    diffuse.size(16, 16);
    material.size(16, 16);
    depth.size(16, 16);
    // A marker pixel inside the dirty box; it must survive the draw unchanged.
    diffuse.at(3, 3) = RGBA{9, 9, 9, 9};
    const Snapshot before = Snapshot::now();
    const Box everything[] = {{0, 0, 16, 16}};
    editor.onDrawPBR(diffuse.ref(), depth.ref(), material.ref(), everything);
    const Snapshot after = Snapshot::now();
    EXPECT_EQ(after.diffuse, before.diffuse);
    EXPECT_EQ(after.resize8, before.resize8);
    EXPECT_EQ(diffuse.at(3, 3), (RGBA{9, 9, 9, 9}));
    EXPECT_EQ(editor.resizedDiffuse->width, drawnBefore ? 807 : 0) << "the resized maps stay as they were";
  }
}

TEST(PBRBackgroundGUI, TheDiffuseAlphaIsTheEmission) {
  for (bool withEmission : {true, false}) {
    SCOPED_TRACE(withEmission ? "with emission" : "without");
    PBRBackgroundAssets pictures = vokrin::backgroundAssets();
    // An empty emissive span; every diffuse alpha must then be 0.
    if (!withEmission) pictures.emissive = {};
    BackgroundEditor editor(pictures);
    editor.resize(807, 638);
    editor.frame();
    int glowing = 0;
    for (const RGBA& p : pixelsOf(*editor.resizedDiffuse)) glowing += p.a != 0;
    if (withEmission) {
      EXPECT_GT(glowing, 0) << "the pictures have a few glowing marks";
      // At most a twentieth of the pixels, 807 * 638 / 20, which is 25743, may glow.
      EXPECT_LT(glowing, 807 * 638 / 20);
    } else {
      EXPECT_EQ(glowing, 0);
    }
  }
}

TEST(PBRBackgroundGUI, AFailedResampleKeepsThePreviousMaps) {
  BackgroundEditor editor;
  editor.resize(807, 638);
  editor.frame();
  const std::vector<RGBA> diffuse = pixelsOf(*editor.resizedDiffuse);
  const std::vector<L16> depth = pixelsOf(*editor.resizedDepth);

  // Every resample in this frame fails. The flag is cleared right after, before anything else
  // draws.
  counts.failResizes = true;
  editor.resize(605, 479);
  editor.frame();
  counts.failResizes = false;
  EXPECT_EQ(editor.resizedDiffuse->width, 807) << "no unwritten buffer takes its place";
  EXPECT_TRUE(sameBytes(pixelsOf(*editor.resizedDiffuse), diffuse));
  EXPECT_TRUE(sameBytes(pixelsOf(*editor.resizedDepth), depth));
  // The full-size maps are freed even when the resample failed. The next attempt therefore has to
  // decode again, as the depth count below shows.
  EXPECT_EQ(editor.backgroundDiffuse, nullptr);
  // The layers hold the old maps' top-left part, not garbage.
  ImageRef<RGBA> layer = editor.diffuseMap.level(0).ref();
  // The layer is 605 x 479 while the kept maps are 807 wide. The crop keeps the 807 pitch, and
  // samePixels compares it row by row.
  EXPECT_TRUE(samePixels(layer, editor.resizedDiffuse->ref().cropImageRef(0, 0, 605, 479)));

  // The next draw tries again, and succeeds.
  const Snapshot before = Snapshot::now();
  // A dirty area makes the next frame draw; that draw retries the rebuild at the new size.
  editor.setDirty({0, 0, 8, 8}, UILayer::allLayers);
  editor.frame();
  EXPECT_EQ(Snapshot::now().depth - before.depth, 1);
  EXPECT_EQ(editor.resizedDiffuse->width, 605);
  EXPECT_EQ(editor.resizedMaterial->height, 479);
  EXPECT_EQ(editor.resizedDepth->width, 605);
}

TEST(PBRBackgroundGUI, OrdinaryFramesAllocateNothing) {
  BackgroundEditor editor;
  editor.resize(807, 638);
  editor.frame();
  // Two dirty rectangles whose places and sizes change with i, so each frame's dirty list differs
  // from the last.
  auto change = [&](int i) {
    editor.setDirty({10 * i, 5 * i, 10 * i + 120, 5 * i + 60}, UILayer::allLayers);
    editor.setDirty({700 - 10 * i, 500, 760, 560 + i}, UILayer::allLayers);
  };
  // Warm-up: the same eight frames as below let the lists reach the capacity these frames need.
  // Without it the probed frames would allocate.
  for (int i = 0; i < 8; ++i) {  // the lists grow to what these frames need
    change(i);
    editor.frame();
  }
  const Snapshot before = Snapshot::now();
  zbtest::AllocationProbe probe;
  for (int i = 0; i < 8; ++i) {
    change(i);
    editor.frame();
  }
  // The eight probed frames must allocate nothing and decode nothing.
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(Snapshot::now().diffuse, before.diffuse);
}

TEST(PBRBackgroundGUI, RebuildsAtThreeSizesInARowConcurrency) {
  BackgroundEditor editor;
  for (UISize size : {UISize{605, 479}, UISize{807, 638}, UISize{1211, 957}}) {
    // The size is adjusted to one the editor accepts. At 1.5 scale, 1614 * 0.75 = 1210.5 rounds to
    // 1211, and 1276 * 0.75 = 957.
    editor.getNearestValidSize(&size.width, &size.height);  // 1.5: halves round away from zero
    SCOPED_TRACE(size.width);
    editor.resize(size.width, size.height);
    editor.frame();
    EXPECT_EQ(editor.resizedDiffuse->width, size.width);
    EXPECT_EQ(editor.resizedMaterial->width, size.width);
    EXPECT_EQ(editor.resizedDepth->height, size.height);
    EXPECT_TRUE(samePixels(editor.diffuseMap.level(0).ref(), editor.resizedDiffuse->ref()));
  }
}

// An editor that decodes ahead, played like the one above; it keeps the library's decoders (the
// pool starts on them in the constructor, before a derived class could change them).
class AheadEditor : public PBRBackgroundGUI {
  ZB_UI_TYPE("zbtest.pbrwidgets.ahead", AheadEditor)

  AheadEditor() : PBRBackgroundGUI(vokrin::editorSizeConstraints, vokrin::backgroundAssets(), Decoding::ahead) {}

  void resize(int width, int height) { windowListener->onResized(width, height); }
  void frame() {
    windowListener->recomputeDirtyAreas();
    if (!windowListener->getDirtyRectangle().empty()) windowListener->onDraw(WindowPixelFormat::BGRA8);
  }
};

PassSkyboxReflections* skyPassOf(GUIGraphics& editor) {
  // Same cast as in the first test, without its type check.
  return static_cast<PassSkyboxReflections*>(editor.compositor->asMultipassCompositor()->passes[PBRCompositor::kSkyboxPass]);
}

// Decoded ahead or at the first draw, the editor shows the same background and sky: at the size
// the jobs resampled for, at another one (resampled again from what they decoded), and after a
// later size change; an editor destroyed before it drew waits for its jobs and leaks nothing.
TEST(PBRBackgroundGUI, DecodingAheadShowsWhatTheFirstDrawWouldConcurrency) {
  struct Case {
    const char* name;
    std::vector<UISize> sizes;  // one frame at each
  };
  // The first size matches what the jobs resample for; 1614 x 1276 needs a second resample of what
  // the jobs decoded; the third case adds a size change after that. With no sizes, the editor is
  // destroyed while its jobs may still be running.
  const Case cases[] = {
      {"the default size", {{807, 638}}},
      {"another size first", {{1614, 1276}}},
      {"the default size, then another", {{807, 638}, {605, 479}}},
      {"never drawn", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackgroundEditor reference;
    AheadEditor editor;
    for (UISize size : c.sizes) {
      SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
      // Both editors get the same resize and draw. Here onDraw is called even when nothing is
      // dirty.
      for (auto* e : {static_cast<GUIGraphics*>(&reference), static_cast<GUIGraphics*>(&editor)}) {
        e->windowListener->onResized(size.width, size.height);
        e->windowListener->recomputeDirtyAreas();
        e->windowListener->onDraw(WindowPixelFormat::BGRA8);
      }
      EXPECT_EQ(editor.backgroundDiffuse, nullptr) << "the full-size maps are freed once resampled";
      EXPECT_EQ(editor.backgroundMaterial, nullptr);
      EXPECT_EQ(editor.backgroundDepth, nullptr);
      EXPECT_TRUE(samePixels(editor.resizedDiffuse->ref(), reference.resizedDiffuse->ref()));
      EXPECT_TRUE(samePixels(editor.resizedMaterial->ref(), reference.resizedMaterial->ref()));
      EXPECT_TRUE(samePixels(editor.resizedDepth->ref(), reference.resizedDepth->ref()));
      EXPECT_TRUE(samePixels(editor.diffuseMap.level(0).ref(), reference.diffuseMap.level(0).ref()));
      EXPECT_TRUE(samePixels(editor.depthMap.level(0).ref(), reference.depthMap.level(0).ref()));
      EXPECT_TRUE(samePixels(editor.materialMap.level(0).ref(), reference.materialMap.level(0).ref()));
      EXPECT_TRUE(samePixels(editor.rawBuffer.ref(), reference.rawBuffer.ref())) << "the lit picture";
      const PassSkyboxReflections* sky = skyPassOf(editor);
      const PassSkyboxReflections* expected = skyPassOf(reference);
      ASSERT_NE(sky->skybox, nullptr);
      ASSERT_EQ(sky->skybox->numLevels(), expected->skybox->numLevels());
      for (int level = 0; level < sky->skybox->numLevels(); ++level)
        EXPECT_TRUE(samePixels(sky->skybox->level(level).ref(), expected->skybox->level(level).ref())) << level;
      ASSERT_EQ(sky->cells.count, expected->cells.count);
      const int last = sky->cells.count - 1;
      // The cell bytes run from the start of the last level, plus that level's width times height
      // times 16. The count is compared first, so the same length is valid for both buffers.
      const size_t cellBytes = size_t(expected->cells.levelStart[last]) +
                               size_t(expected->skybox->level(last).width) * expected->skybox->level(last).height * 16;
      EXPECT_EQ(std::memcmp(sky->cells.data, expected->cells.data, cellBytes), 0);
    }
  }
}

// The plug-in's way: the editor made on one thread (the host's) and drawn on another (the
// window's), which takes the jobs' results while the first thread goes on.
TEST(PBRBackgroundGUI, DecodingAheadIsTakenOnTheDrawingThreadConcurrency) {
  AheadEditor editor;
  // Built on the test thread and drawn on another, which must take the jobs' results itself. join
  // comes before any check, so reads on this thread follow every write the drawing thread made.
  std::thread window([&] {
    editor.resize(807, 638);
    editor.frame();
    editor.setDirty({100, 100, 180, 160}, UILayer::allLayers);
    editor.frame();
  });
  window.join();
  EXPECT_EQ(editor.resizedDiffuse->width, 807);
  EXPECT_NE(skyPassOf(editor)->skybox, nullptr);
  EXPECT_TRUE(samePixels(editor.diffuseMap.level(0).ref(), editor.resizedDiffuse->ref()));
}

}  // namespace
}  // namespace zorbel
