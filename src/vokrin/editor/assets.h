// The editor's embedded assets (library vokrin_assets, built by gfx/CMakeLists.txt): the lit
// background's maps and sky, the logo, the two tab-page pictures, the full-window overlay, the
// two TrueType fonts and the three bitmap font tables, each looked up by its name.
//
// Pictures: "diffuse.jpg" (baseline JPEG, 1614 x 1276), "emissive.qoix" (1 channel, 8-bit),
// "material.qoix" (4 channels, 8-bit: roughness, sky reflection, highlight, unused) and
// "depth.qoix" (2 channels, 10-bit), all 1614 x 1276; "skybox.jpg" (baseline JPEG, 1066 x 600);
// "logo.qoix" (128 x 112, RGBA, straight alpha); "effectspanel.qoix" and "harmonypanel.qoix"
// (714 x 274) and "overlay.qoix" (807 x 638), RGBA premultiplied. The QOIX bodies are LZ4.
// Bitmap fonts: 256 glyphs each, one byte per row, column c in bit (columns - 1 - c).
// All of it is constant data: [any thread].
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "zorbel/core/embedded.h"

namespace vokrin {

namespace assetnames {
inline constexpr std::string_view kDiffuse = "diffuse.jpg";
inline constexpr std::string_view kEmissive = "emissive.qoix";
inline constexpr std::string_view kMaterial = "material.qoix";
inline constexpr std::string_view kDepth = "depth.qoix";
inline constexpr std::string_view kSkybox = "skybox.jpg";
inline constexpr std::string_view kLogo = "logo.qoix";
inline constexpr std::string_view kEffectsPanel = "effectspanel.qoix";
inline constexpr std::string_view kHarmonyPanel = "harmonypanel.qoix";
inline constexpr std::string_view kOverlay = "overlay.qoix";
inline constexpr std::string_view kMainFont = "DejaVuSans.ttf";
inline constexpr std::string_view kLabelFont = "DejaVuSansCondensed.ttf";
inline constexpr std::string_view kVerySmallFont = "font5x5.bin";  // 5 x 5, 1280 bytes
inline constexpr std::string_view kSmallFont = "font8x8.bin";      // 8 x 8, 2048 bytes
inline constexpr std::string_view kLargeFont = "font8x16.bin";     // 8 x 16, 4096 bytes
}  // namespace assetnames

// Every embedded asset: the pictures, the bitmap fonts, then the two TrueType fonts.
std::span<const zorbel::EmbeddedFile* const> embeddedAssets();

// The bytes of the asset called `name`; empty when there is none.
inline std::span<const uint8_t> findAsset(std::string_view name) {
  return zorbel::findEmbeddedFile(embeddedAssets(), name);
}

}  // namespace vokrin
