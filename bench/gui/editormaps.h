// The plug-in editor's own lit background for the GUI benchmarks: its embedded maps (diffuse
// with the glow as alpha, material, depth) resampled to a layout size as the background editor
// resamples them, its sky picture and its light rig. Unlike the random maps of the compositor's
// test fixture, most of this surface is matte, unlit by glow and reflects little sky, so the
// figures show what the editor itself costs.
#pragma once

#include "pbr_fixture.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/legacypbr.h"

namespace zbbench {

struct EditorMaps {
  zorbel::OwnedImage<zorbel::RGBA> diffuse;
  zorbel::OwnedImage<zorbel::L16> depth;
  zorbel::OwnedImage<zorbel::RGBA> material;

  // The maps at width x height (row copies at their own size 1614 x 1276, else the background
  // editor's resampling kernels). may allocate
  EditorMaps(int width, int height);

  // Level 0 of each pyramid from these maps (the depth border refreshed), the upper levels as
  // the editor's frame regenerates them.
  void fillPyramids(zbtest::PBRMaps& maps) const;
};

// The sky picture, made with createObject for setSkybox.
zorbel::OwnedImage<zorbel::RGBA>* editorSkybox();

// The editor's lights at amount 1.0.
void setEditorLights(zorbel::PBRCompositor& compositor);

// Processor time used so far by every thread of the process, in seconds.
double processCpuSeconds();

}  // namespace zbbench
