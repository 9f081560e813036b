// Maps for the lit compositor's tests: the editor's three pyramids (diffuse up to level 5,
// depth up to level 4 with its level-0 border of one pixel, two on the right, material level 0
// only), filled by the tests, and a plain scalar reference of the eight passes with exact square
// roots and powers.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "zorbel/graphics/mipmap.h"
#include "zorbel/gui/legacypbr.h"

namespace zbtest {

struct PBRMaps {
  int width, height;
  zorbel::Mipmap<zorbel::RGBA> diffuse;
  zorbel::Mipmap<zorbel::L16> depth;
  zorbel::Mipmap<zorbel::RGBA> material;

  PBRMaps(int width, int height);

  // Every pixel of every level.
  void fill(zorbel::RGBA diffuseColor, uint16_t height, zorbel::RGBA materialColor);
  // Random pixels on every level; the depth varies smoothly (a few random bumps plus noise of
  // `depthNoise`) so that both flat and steep areas occur.
  void randomize(std::mt19937& random, int depthNoise = 2000);
  // Copies the depth map's edge pixels into its level-0 border.
  void refreshDepthBorder();
  zorbel::OwnedImage<zorbel::L16>& depth0() { return *depth.levels[0]; }
};

// The passes' settings, read from a compositor.
struct ReferenceSettings {
  float ambient;
  zorbel::RGBf obliqueColor;
  zorbel::LightDirection directionalDir;
  zorbel::RGBf directionalColor;
  zorbel::LightDirection specularDir;
  zorbel::RGBf specularColor;
  float skyboxAmount;
  const zorbel::Mipmap<zorbel::RGBA>* skybox;
  float threshold, ratio;

  static ReferenceSettings of(zorbel::PBRCompositor& compositor);
};

// The layout cut row by row into tiles of at most size x size, as the editor cuts it.
std::vector<zorbel::Box> gridTiles(int width, int height, int size = 64);

// A skybox image of random pixels, made with createObject for setSkybox.
zorbel::OwnedImage<zorbel::RGBA>* randomSkybox(std::mt19937& random, int width, int height);

// The output pixel (x, y) as the passes define it, computed directly.
zorbel::RGBA referencePixel(const ReferenceSettings& settings, PBRMaps& maps, int x, int y);

}  // namespace zbtest
