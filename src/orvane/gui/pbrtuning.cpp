/*
 * Pushes the tuning fields into the compositor each time the element is drawn. Every colour, the
 * ambient light and the skybox amount are scaled by 1.4 x globalIntensity, and the two light
 * directions are set only when they normalise.
 */
#include "orvane/gui/pbrtuning.h"

#include <cmath>

namespace orvane {

using namespace zorbel;

namespace {

// The unit vector along `d`; false when it has none (length 0 or not finite).
bool normalised(const float d[3], float out[3]) {
  const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  // !(length > 0) also rejects NaN. Example: (-0.5, 1, 0.23) has length 1.141 and normalises to
  // (-0.438, 0.876, 0.202).
  if (!(length > 0.0f) || !std::isfinite(length)) return false;
  for (int i = 0; i < 3; ++i) out[i] = d[i] / length;
  return true;
}

}  // namespace

UIPBRTuning::UIPBRTuning(UIContext* context, PBRCompositor* c) : UIElement(context, flagPBR), compositor(c) {}

void UIPBRTuning::onDrawPBR(ImageRef<RGBA>, ImageRef<L16>, ImageRef<RGBA>, std::span<const Box>) {
  // Without a compositor nothing is set.
  if (compositor == nullptr) return;
  // With the defaults k = 1.4, so light 1 gets 0.168 x 1 x 1.4 = 0.2352 per channel.
  const float k = 1.4f * globalIntensity;
  auto colour = [&](const float c[3], float intensity, auto setter) {
    (compositor->*setter)(c[0] * intensity * k, c[1] * intensity * k, c[2] * intensity * k);
  };
  float direction[3];
  // Light 1 gets only a colour here; its direction is not set.
  colour(light1Color, light1Intensity, &PBRCompositor::light1Color);
  if (normalised(light2Direction, direction)) compositor->light2Dir(direction[0], direction[1], direction[2]);
  colour(light2Color, light2Intensity, &PBRCompositor::light2Color);
  if (normalised(light3Direction, direction)) compositor->light3Dir(direction[0], direction[1], direction[2]);
  colour(light3Color, light3Intensity, &PBRCompositor::light3Color);
  compositor->ambientLight(ambientLight * k);
  compositor->skyboxAmount(k * skyboxAmount);
}

}  // namespace orvane
