/*
 * Applies the editor's light rig: fixed directions, with the colours, the ambient term and the sky
 * amount scaled by one brightness factor.
 */
#include "vokrin/editor/lighting.h"

namespace vokrin {

void vokrinLightingInitializeCompositor(zorbel::PBRCompositor* compositor, float amount) {
  // Only the colours and the two scalar terms use k; the light directions stay fixed at any
  // amount.
  const float k = amount * 1.4f;
  compositor->light1Color(0.241171f * k, 0.22736351f * k, 0.241171f * k);
  compositor->light2Dir(-0.14526995f, 0.9684663f, 0.20240946f);
  compositor->light2Color(0.2952564f * k, 0.2822364f * k, 0.3116244f * k);
  compositor->light3Dir(0.0f, 0.99503714f, 0.09950372f);
  compositor->light3Color(0.16074f * k, 0.14478001f * k, 0.13679999f * k);
  compositor->ambientLight(float(-0.019 * double(k)));
  compositor->skyboxAmount(float(0.61 * double(k)));
}

}  // namespace vokrin
