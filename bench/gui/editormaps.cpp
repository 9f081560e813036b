/*
 * Loads the editor's embedded pictures from its asset table, resamples them to a requested layout
 * size and fills the compositor's map pyramids from them; it also supplies the sky picture, the
 * light rig and a clock of process processor time. resizeInto either copies rows or runs the
 * resizer, loadRGBA decodes a colour asset into a new image, and the EditorMaps constructor uses
 * both for its three maps. fillPyramids reads those maps afterwards and requires the pyramids to
 * have exactly the maps' size.
 */
#include "editormaps.h"

#include <sys/resource.h>

#include <cstring>

#include "imbra/image.h"
#include "vokrin/editor/assets.h"
#include "zorbel/core/check.h"
#include "zorbel/graphics/mipmap.h"
#include "zorbel/graphics/resizer.h"

namespace zbbench {

using namespace zorbel;

namespace {

// The editor's colour pictures: straight alpha, 8-bit RGBA, top-down, contiguous.
constexpr int kColourFlags = 0x21A0C00;

// The pixel size picks the layout: 2-byte pixels are resampled as one 16-bit channel, anything
// else as four 8-bit channels.
template <class T>
void resizeInto(const OwnedImage<T>& source, OwnedImage<T>& destination, int width, int height, int filter) {
  // The destination is sized first, so both branches below write into storage of the target size.
  destination.size(width, height);
  // At equal size the rows are copied one by one rather than in one block, because the two images'
  // pitches may differ.
  if (source.width == width && source.height == height) {
    for (int y = 0; y < height; ++y) std::memcpy(destination.row(y), source.row(y), size_t(width) * sizeof(T));
    return;
  }
  ImageResizer resizer;
  int done;
  if constexpr (sizeof(T) == 2) {
    done = stbir_resize_uint16(&source.row(0)->l, source.width, source.height, source.pitchBytes,
                               &destination.row(0)->l, width, height, destination.pitchBytes, 1, filter, &resizer);
  } else {
    done = stbir_resize_uint8(&source.row(0)->r, source.width, source.height, source.pitchBytes,
                              &destination.row(0)->r, width, height, destination.pitchBytes, 4, filter, &resizer);
  }
  // The resize calls return 1 on success, so any other result stops here.
  ZB_CHECK(done == 1);
}

// Each decoded scanline is copied as width x 4 bytes, so the flags must yield four-byte pixels.
Owned<OwnedImage<RGBA>> loadRGBA(std::string_view name) {
  const std::span<const uint8_t> bytes = vokrin::findAsset(name);
  imbra::Image image;
  ZB_CHECK(image.loadFromMemory(bytes.data(), bytes.size(), kColourFlags));
  Owned<OwnedImage<RGBA>> result(createObject<OwnedImage<RGBA>>());
  result->size(image.width, image.height);
  for (int y = 0; y < image.height; ++y) std::memcpy(result->row(y), image.scanline(y), size_t(image.width) * 4);
  return result;
}

}  // namespace

EditorMaps::EditorMaps(int width, int height) {
  namespace names = vokrin::assetnames;
  // The background editor's kernels: the 2013 sharpening blend for colour, the default for the
  // material, the 2021 sharpening kernel for depth.
  resizeInto(*loadImageSeparateAlpha(vokrin::findAsset(names::kDiffuse), vokrin::findAsset(names::kEmissive)),
             diffuse, width, height, 11);
  resizeInto(*loadRGBA(names::kMaterial), material, width, height, 0);
  resizeInto(*loadOwnedImageDepth(vokrin::findAsset(names::kDepth)), depth, width, height, 13);
}

// Each upper level is rebuilt only over the area the level below changed; for instance, the whole
// of level 0 maps through impactOnNextLevel to the part of level 1 it touches.
void EditorMaps::fillPyramids(zbtest::PBRMaps& maps) const {
  ZB_CHECK(maps.width == diffuse.width && maps.height == diffuse.height);
  for (int y = 0; y < maps.height; ++y) {
    std::memcpy(maps.diffuse.levels[0]->row(y), diffuse.row(y), size_t(maps.width) * sizeof(RGBA));
    std::memcpy(maps.material.levels[0]->row(y), material.row(y), size_t(maps.width) * sizeof(RGBA));
    std::memcpy(maps.depth0().row(y), depth.row(y), size_t(maps.width) * sizeof(L16));
  }
  // Run after level 0 of the depth is fully written and before the depth levels are generated from
  // it.
  maps.refreshDepthBorder();
  Box area{0, 0, maps.width, maps.height};
  for (int i = 1; i < maps.diffuse.numLevels(); ++i) {
    const auto quality = i == 1 ? Mipmap<RGBA>::boxAlphaCovIntoPremul : Mipmap<RGBA>::cubic;
    const OwnedImage<RGBA>& below = maps.diffuse.level(i - 1);
    area = Mipmap<RGBA>::impactOnNextLevel(quality, area, below.width, below.height);
    maps.diffuse.generateLevel(i, quality, area);
  }
  // Reset, because the colour loop left the area in the coordinates of its top level.
  area = Box{0, 0, maps.width, maps.height};
  for (int j = 1; j < maps.depth.numLevels(); ++j) {
    const auto quality = j <= 2 ? Mipmap<L16>::box : Mipmap<L16>::cubic;
    const OwnedImage<L16>& below = maps.depth.level(j - 1);
    area = Mipmap<L16>::impactOnNextLevel(quality, area, below.width, below.height);
    maps.depth.generateLevel(j, quality, area);
  }
}

OwnedImage<RGBA>* editorSkybox() {
  // Alpha is filled with 255; release hands the picture to the caller.
  Owned<OwnedImage<RGBA>> sky = loadImageWithFilledAlpha(vokrin::findAsset(vokrin::assetnames::kSkybox), 255);
  return sky.release();
}

void setEditorLights(PBRCompositor& compositor) {
  // Every colour, the ambient term and the sky amount are scaled by 1.4; light 1 keeps the
  // compositor's direction, since only its colour is set.
  const float k = 1.0f * 1.4f;
  compositor.light1Color(0.241171f * k, 0.22736351f * k, 0.241171f * k);
  compositor.light2Dir(-0.14526995f, 0.9684663f, 0.20240946f);
  compositor.light2Color(0.2952564f * k, 0.2822364f * k, 0.3116244f * k);
  compositor.light3Dir(0.0f, 0.99503714f, 0.09950372f);
  compositor.light3Color(0.16074f * k, 0.14478001f * k, 0.13679999f * k);
  compositor.ambientLight(float(-0.019 * double(k)));
  compositor.skyboxAmount(float(0.61 * double(k)));
}

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // User and system time are summed, with microseconds scaled by 1e-6.
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

}  // namespace zbbench
