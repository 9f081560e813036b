// The editor's light rig on the lit compositor, and the pictures of its background.
//
// vokrinLightingInitializeCompositor sets the three lights, the ambient term and the sky
// reflections for a brightness `amount` (the editor passes 1.0 once, before its first frame):
// with k = amount x 1.4 (single precision), in this order,
//   light1Color  (0.241171, 0.22736351, 0.241171) x k    oblique light, shadows
//   light2Dir    (-0.14526995, 0.9684663, 0.20240946)    directional light, from the top, a little left
//   light2Color  (0.2952564, 0.2822364, 0.3116244) x k
//   light3Dir    (0, 0.99503714, 0.09950372)             specular light: (0, 10, 1) normalised
//   light3Color  (0.16074, 0.14478001, 0.13679999) x k
//   ambientLight -0.019 x k (in double, stored as float: -0.0266 at 1.0), a slight darkening
//   skyboxAmount 0.61 x k (in double, stored as float: 0.854 at 1.0).
// The tone mapping keeps the compositor's defaults. [window thread], outside a frame.
#pragma once

#include "vokrin/editor/assets.h"
#include "zorbel/gui/legacypbr.h"
#include "zorbel/pbrwidgets/pbrbackground.h"

namespace vokrin {

void vokrinLightingInitializeCompositor(zorbel::PBRCompositor* compositor, float amount);

// The embedded background maps and sky of vokrin_assets. [any thread]
inline zorbel::PBRBackgroundAssets backgroundAssets() {
  return zorbel::PBRBackgroundAssets{findAsset(assetnames::kDiffuse), findAsset(assetnames::kEmissive),
                                     findAsset(assetnames::kMaterial), findAsset(assetnames::kDepth),
                                     findAsset(assetnames::kSkybox)};
}

}  // namespace vokrin
