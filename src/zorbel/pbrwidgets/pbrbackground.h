// zorbel.pbrwidgets.pbrbackground: PBRBackgroundGUI, the editor root whose whole surface is a
// fixed, lit background picture.
//
// Four embedded maps make the background: the diffuse colour (a baseline JPEG), the emission
// (one 8-bit channel, which becomes the diffuse map's alpha), the material (RGBA: roughness, sky
// reflection, highlight, unused) and the height (10-bit grey), all of the same size, usually
// twice the editor's design size. The root fills the dirty parts of the three PBR layers from
// copies of them resampled to the layout, before any widget draws over them; a fifth picture,
// the sky, goes to every skybox pass of the compositor for the reflections.
//
// At the first PBR draw after the root changed size, a rebuild decodes the four maps and
// resamples them to the root's size, each map as one work item on the GUI pool: diffuse with the
// 2013 sharpening blend (kernel 11), material with the resizer's default choice, depth with the
// 2021 sharpening kernel (13); at the stored size the rows are copied instead. The full-size maps
// (20 MB at 1614 x 1276) are freed at once, so every size change decodes again. Ordinary frames
// only copy rows of the dirty rectangles; they replace the layers' pixels, they do not blend.
//
// Decoded ahead (Decoding::ahead, the plug-in's editor), the constructor hands the pool the
// decoding and resampling of the three maps, for the layout's size then, and the decoding of the
// sky, and returns at once: they run while the editor builds its widgets and the host opens the
// window; each map is resampled in bands of rows that every thread taking part shares. The first
// draw (or the first rebuild, whichever comes first) runs those no worker has started yet itself,
// resamples bands with the workers until none is left, waits for the rest and takes their
// results; maps resampled for another size than the root's by then are resampled again from the
// decoded pictures, without decoding them again.
//
// The pictures are the library's own: one that does not decode ends the process. A root of zero
// width or height (not laid out yet, or minimised) draws and decodes nothing. A resample that
// fails (its scratch memory could not grow) keeps that map's previous resized image, and the
// next draw tries again.
//
// Threads: everything runs on the thread that draws the editor ([window thread]); the root
// carries the PBR-alone flag, so it is drawn alone and may use the GUI pool itself. Each work
// item touches only its own map's fields ([GUI pool]). Decoding ahead, the pool's loop is handed
// out on the thread that makes the editor ([host UI thread]) and waited for on the drawing thread
// (made later, by openUI) or in the destructor; the jobs write only their own fields of `ahead`.
// The pool has one caller at a time: nothing else hands it a loop before that first draw.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "zorbel/graphics/image.h"
#include "zorbel/graphics/resizer.h"
#include "zorbel/gui/graphics.h"
#include "zorbel/gui/legacypbr.h"

namespace zorbel {

class ThreadPool;

// The five embedded pictures of a lit background, as stored. `emissive` may be empty (no
// emission: the diffuse alpha is 0).
struct PBRBackgroundAssets {
  std::span<const uint8_t> diffuse;   // JPEG or QOIX colour
  std::span<const uint8_t> emissive;  // one channel, the size of diffuse
  std::span<const uint8_t> material;  // four 8-bit channels
  std::span<const uint8_t> depth;     // grey, 10 or 16 bits
  std::span<const uint8_t> skybox;    // colour, any size
};

// The decoders and resamplers a rebuild calls: the image loaders and the resizer's entry points
// unless a test puts counting ones in their place. Each must be re-entrant: the three maps run
// at once on pool workers.
struct PBRBackgroundRoutines {
  Owned<OwnedImage<RGBA>> (*loadSeparateAlpha)(std::span<const uint8_t> colour, std::span<const uint8_t> alpha);
  Owned<OwnedImage<RGBA>> (*loadFilledAlpha)(std::span<const uint8_t> data, uint8_t alpha);
  Owned<OwnedImage<RGBA>> (*loadRGBA)(std::span<const uint8_t> data);
  Owned<OwnedImage<L16>> (*loadDepth)(std::span<const uint8_t> data);
  int (*resize8)(const uint8_t* input, int inputWidth, int inputHeight, int inputStride, uint8_t* output,
                 int outputWidth, int outputHeight, int outputStride, int channels, int filter, ImageResizer* resizer);
  int (*resize16)(const uint16_t* input, int inputWidth, int inputHeight, int inputStride, uint16_t* output,
                  int outputWidth, int outputHeight, int outputStride, int channels, int filter, ImageResizer* resizer);
  // The same for output rows [firstRow, endRow) only (the decoding ahead resamples in bands).
  int (*resizeRows8)(const uint8_t* input, int inputWidth, int inputHeight, int inputStride, uint8_t* output,
                     int outputWidth, int outputHeight, int outputStride, int channels, int filter, int firstRow,
                     int endRow, ImageResizer* resizer);
  int (*resizeRows16)(const uint16_t* input, int inputWidth, int inputHeight, int inputStride, uint16_t* output,
                      int outputWidth, int outputHeight, int outputStride, int channels, int filter, int firstRow,
                      int endRow, ImageResizer* resizer);
};
extern const PBRBackgroundRoutines pbrBackgroundLibraryRoutines;

class PBRBackgroundGUI : public GUIGraphics {
  ZB_UI_TYPE("zorbel.pbrwidgets.pbrbackground", PBRBackgroundGUI)

  // The root's layer flags: PBR, animated, drawn alone on the PBR layers (22).
  static constexpr uint32_t backgroundRootFlags = flagPBR | flagAnimated | flagDrawAlonePBR;
  // Resampling kernels of the three maps.
  static constexpr int diffuseFilter = 11;  // the 2013 sharpening kernel blended with its B-spline
  static constexpr int materialFilter = 0;  // the resizer's default choice per axis
  static constexpr int depthFilter = 13;    // the 2021 sharpening kernel

  // When the pictures are decoded: at the first draw, or started at once on the GUI pool.
  enum class Decoding { atFirstDraw, ahead };

  // The editor root with the background's flags and the given pictures (the bytes must outlive
  // the object). At first draw: decodes the sky into the compositor's skybox passes, and the maps
  // at the first draw. Ahead: starts the decoding of all of them on the GUI pool (see above).
  // [host UI thread] may allocate
  PBRBackgroundGUI(const SizeConstraints& constraints, const PBRBackgroundAssets& pictures,
                   Decoding decoding = Decoding::atFirstDraw);
  // Waits for the decoding ahead, if still running; frees the full-size maps (if a rebuild was
  // cut short) and the resized ones.
  ~PBRBackgroundGUI() override;

  // Takes what the decoding ahead made (waiting for it first) before the frame. [window thread]
  void doDraw(WindowPixelFormat format) override;

  // The background lays nothing out; the editor deriving from it places its widgets.
  void reflow() override {}
  // Rebuilds the resized maps when the root's size changed, then copies from them the parts of
  // the dirty rectangles where the layers no longer hold the background (all of them after a
  // rebuild; areasNotHoldingRootDrawing), a large area in bands of rows over the GUI pool.
  // [window thread]
  void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const Box> dirtyRects) override;
  // The same for the editor's own frame, handed out in bands: preparePBRBands rebuilds the maps
  // when needed and gives the areas to copy; drawPBRBand copies one band of them.
  bool preparePBRBands(std::span<const Box> dirtyRects, Vec<Box>& areas) override;
  void drawPBRBand(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                   const Box& band) override;

  // Decodes `sky` as 8-bit RGBA once for each skybox pass of the compositor and hands it to the
  // pass; nothing when the compositor is not a chain of passes. [window thread] may allocate
  void loadSkybox(std::span<const uint8_t> sky);
  // Decodes the four maps into backgroundDiffuse (emissive as alpha, 0 without emissive data),
  // backgroundMaterial and backgroundDepth: as three work items on `pool`, or in turn without
  // one. [window thread] may allocate
  void loadBackgroundImages(std::span<const uint8_t> diffuse, std::span<const uint8_t> emissive,
                            std::span<const uint8_t> material, std::span<const uint8_t> depth, ThreadPool* pool);
  // Destroys the full-size maps that exist.
  void freeBackgroundImages();
  // Waits for the decoding ahead if it was started and not taken yet, and takes its results: the
  // sky goes to the skybox passes, the resampled maps replace the resized ones, the decoded ones
  // are kept for a rebuild only if one will be needed. [window thread]
  void takeDecodedAhead();

  PBRBackgroundAssets assets;
  const PBRBackgroundRoutines* routines = &pbrBackgroundLibraryRoutines;
  // Full-size decoded maps, only inside a rebuild (null otherwise).
  Owned<OwnedImage<RGBA>> backgroundDiffuse;
  Owned<OwnedImage<RGBA>> backgroundMaterial;
  Owned<OwnedImage<L16>> backgroundDepth;
  // The maps at the root's size (rows of 4, 4 and 2 bytes per pixel, no border); 0 x 0 until
  // the first draw. After a draw all three have the root's size, unless a resample failed.
  Owned<OwnedImage<RGBA>> resizedDiffuse;
  Owned<OwnedImage<RGBA>> resizedMaterial;
  Owned<OwnedImage<L16>> resizedDepth;
  // The parts of a draw's dirty rectangles that do not hold the background any more.
  Vec<Box> restoreAreas;

  // Three maps, full size or resized.
  struct Maps {
    Owned<OwnedImage<RGBA>>* diffuse;
    Owned<OwnedImage<RGBA>>* material;
    Owned<OwnedImage<L16>>* depth;
  };
  // The decoding ahead: its loop's body and its results. The jobs, longest first: the diffuse
  // map, the sky (decoded and prepared), the depth map, the material map; each map is decoded and
  // then resampled to width x height in bands of output rows. A job, once its own work is done,
  // runs every band of the maps ready by then (its own map's among them); the thread that waits
  // for the jobs runs those no worker took yet, then bands until every band is claimed. A job runs
  // once, on the first thread that claims it. Each job writes only its own map's fields and each
  // band only its own rows of the resampled map; nothing else reads them before the pool's loop
  // was waited for, except the bands, which read a decoded map once its job marked it ready.
  struct DecodingAhead {
    static constexpr int kJobs = 4;
    static constexpr int kBandRows = 128;  // output rows of a resampling band
    PBRBackgroundGUI* owner = nullptr;
    int width = 0, height = 0;
    bool pending = false;  // handed to the pool, not taken yet
    std::atomic<bool> claimed[kJobs] = {};
    Owned<OwnedImage<RGBA>> diffuse, material, resizedDiffuse, resizedMaterial;
    Owned<OwnedImage<L16>> depth, resizedDepth;
    PassSkyboxReflections::PreparedSky sky;
    // The resampling of each map (0 diffuse, 1 material, 2 depth) into its resized image. Ready
    // once the map is decoded and the image made: its bands may be claimed from then on.
    struct Bands {
      std::atomic<bool> ready{false};
      std::atomic<int> next{0};
      int count = 0;
      std::atomic<bool> failed{false};  // a band's resample failed: the image is not used
    };
    Bands bands[3];
    // Working memory of the resamples: one record per job, and one for the waiting thread.
    ImageResizer records[kJobs + 1];
    // Runs job `index` unless another thread claimed it, then the bands ready by then.
    void operator()(int index, int threadIndex);
    // Resamples unclaimed bands of ready maps with `record` until there is none; whether it did
    // any. [GUI pool] [window thread]
    bool resampleBands(ImageResizer& record);
    // Whether every map is ready and every band claimed.
    bool allBandsClaimed() const;
    // Resamples bands with `record` until every band is claimed, looking again every 0.2 ms while
    // a map is still being decoded. Only once every job is claimed (the waiting thread, after
    // running those left). [window thread]
    void resampleUntilAllClaimed(ImageResizer& record);
  };
  DecodingAhead ahead;

 private:
  // Decodes map `index` (0 diffuse, 1 material, 2 depth) of `pictures` into `into`. [GUI pool]
  void loadOneImage(int index, const PBRBackgroundAssets& pictures, const Maps& into) const;
  // Resamples map `index` of `from` to width x height into a new image that replaces the one in
  // `into` on success. [GUI pool]
  void resizeOneImage(int index, int width, int height, const Maps& from, const Maps& into) const;
  Maps fullMaps() { return {&backgroundDiffuse, &backgroundMaterial, &backgroundDepth}; }
  Maps resizedMaps() { return {&resizedDiffuse, &resizedMaterial, &resizedDepth}; }
  // Decode, resample to width x height, free the full-size maps.
  void rebuild(int width, int height);
  // Rebuilds the resized maps if they do not have the root's size; whether they were.
  bool rebuildIfResized(int width, int height);
};

}  // namespace zorbel
