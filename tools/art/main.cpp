// vokrin-art: writes the editor's generated pictures.
//
//   vokrin-art OUTPUT_DIR SANS.ttf CONDENSED.ttf [--preview PNG_DIR]
//
// OUTPUT_DIR receives "diffuse.jpg", "emissive.qoix", "material.qoix", "depth.qoix" (the
// background, 1614 x 1276), "skybox.jpg" (1066 x 600), "logo.qoix" (128 x 112),
// "effectspanel.qoix" and "harmonypanel.qoix" (714 x 274, premultiplied) and "overlay.qoix"
// (807 x 638, premultiplied). The two fonts are the ones the library embeds, used here for the
// printed captions. The same fonts give the same bytes on every run: nothing depends on the
// time, the machine's thread count or uninitialised memory.
//
// --preview also writes PNG renders to look at: each map, the sky, the printed pictures, and the
// background lit in the manner of the editor at scales 1.0 and 2.0 with a tab page and the
// overlay on it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "art.h"
#include "qoixenc.h"
#include "zorbel/core/file.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using namespace art;

// Opens the file in binary mode. The write counts as successful only if every byte is written and
// fclose also succeeds, because buffered data can still fail to reach the file at close.
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  bool ok = f != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr && std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "vokrin-art: cannot write %s\n", path.c_str());
  return ok;
}

// Clamps to 0..255 and then rounds to the nearest integer, so 254.6 becomes 255, -3 becomes 0 and
// 300 becomes 255.
uint8_t byte(float v) { return uint8_t(std::lround(std::clamp(v, 0.0f, 255.0f))); }

// Interleaves three bytes per pixel in the plane's storage order, taking channels that are already
// on a 0 to 255 scale.
std::vector<uint8_t> rgbBytes(const Plane<Colour>& picture) {
  std::vector<uint8_t> out;
  out.reserve(picture.values.size() * 3);
  for (const Colour& c : picture.values) out.insert(out.end(), {byte(c.r), byte(c.g), byte(c.b)});
  return out;
}

// Baseline JPEG, quality 92.
std::vector<uint8_t> jpeg(const Plane<Colour>& picture) {
  const std::vector<uint8_t> rgb = rgbBytes(picture);
  std::vector<uint8_t> out;
  // The lambda captures nothing, so it converts to the plain callback stb expects. It appends each
  // chunk the encoder emits to the vector passed as context.
  auto sink = [](void* context, void* data, int size) {
    auto* v = static_cast<std::vector<uint8_t>*>(context);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    v->insert(v->end(), p, p + size);
  };
  // If the encoder fails, the output is cleared, and main treats an empty result as an encoding
  // failure.
  if (!stbi_write_jpg_to_func(sink, &out, picture.width, picture.height, 3, rgb.data(), 92)) out.clear();
  return out;
}

// Wraps the qoixenc encoder, passing the caller's channel count, bit depth and colour mode and
// always turning its lz4 option on.
std::vector<uint8_t> qoix(const void* samples, int width, int height, int channels, int bits, int colorMode) {
  qoixenc::Options options;
  options.channels = channels;
  options.bitDepth = bits;
  options.colorMode = colorMode;
  options.lz4 = true;
  return qoixenc::encode(samples, width, height, options);
}

// 8-bit RGBA: straight (colour mode 0) or premultiplied (colour mode 2), whose colours never
// exceed their alpha.
std::vector<uint8_t> rgbaBytes(const Plane<Pixel>& picture, bool premultiplied) {
  std::vector<uint8_t> out;
  out.reserve(picture.values.size() * 4);
  for (const Pixel& p : picture.values) {
    // Alpha is stored in the plane as 0..1 and becomes a byte here.
    const uint8_t a = byte(p.a * 255.0f);
    if (premultiplied) {
      // Premultiplies with rounding and caps the result at alpha. For c = 200 and a = 128,
      // (200·128 + 127) / 255 is 100.
      auto channel = [a](float c) { return uint8_t(std::min<int>(a, (int(byte(c)) * a + 127) / 255)); };
      out.insert(out.end(), {channel(p.r), channel(p.g), channel(p.b), a});
    } else {
      out.insert(out.end(), {byte(p.r), byte(p.g), byte(p.b), a});
    }
  }
  return out;
}

// Pairs a file name with its encoded bytes. An empty byte vector marks an encoding that failed.
struct Output {
  std::string name;
  std::vector<uint8_t> bytes;
};

bool writePng(const std::string& path, int width, int height, int channels, const void* data) {
  // Rows are tightly packed, so the stride is width times channels.
  const bool ok = stbi_write_png(path.c_str(), width, height, channels, data, width * channels) != 0;
  if (!ok) std::fprintf(stderr, "vokrin-art: cannot write %s\n", path.c_str());
  return ok;
}

// Composites a premultiplied picture onto an RGB image at (x0, y0).
void over(std::vector<uint8_t>& rgb, int width, const std::vector<uint8_t>& rgba, int w, int h, int x0, int y0) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // No clipping is done, so the caller must place the w by h picture wholly inside the RGB
      // image. With a premultiplied source value of 100 at alpha 128 over a destination of 200,
      // the result is 100 + (200·127 + 127) / 255 = 200.
      const uint8_t* s = &rgba[(size_t(y) * size_t(w) + size_t(x)) * 4];
      uint8_t* d = &rgb[(size_t(y0 + y) * size_t(width) + size_t(x0 + x)) * 3];
      for (int c = 0; c < 3; ++c) d[c] = uint8_t(s[c] + (d[c] * (255 - s[3]) + 127) / 255);
    }
}

bool writePreviews(const std::string& dir, const BackgroundMaps& maps, const Plane<Colour>& sky,
                   const Plane<Pixel>& logo, const Plane<Pixel>& effects, const Plane<Pixel>& harmony,
                   const Plane<Pixel>& overlay) {
  // Results are combined with &=, so every preview is still attempted after a failure and the
  // return value reports whether any failed.
  bool ok = writePng(dir + "/diffuse.png", kMapWidth, kMapHeight, 3, rgbBytes(maps.diffuse).data());
  ok &= writePng(dir + "/emissive.png", kMapWidth, kMapHeight, 1, maps.emissive.values.data());
  std::vector<uint8_t> material;
  // The material map holds four bytes per pixel. Only the first three are kept, so it can be
  // written as an RGB PNG.
  for (size_t i = 0; i < maps.material.values.size(); i += 4)
    material.insert(material.end(), maps.material.values.begin() + long(i), maps.material.values.begin() + long(i) + 3);
  ok &= writePng(dir + "/material.png", kMapWidth, kMapHeight, 3, material.data());
  // Heights stretched over the range they use.
  const auto [lo, hi] = std::minmax_element(maps.depth.values.begin(), maps.depth.values.end());
  std::vector<uint8_t> depth;
  // Maps the lowest height to 0 and the highest to 255. For lo 100 and hi 612, the value 356
  // becomes 256·255/512 = 127. The max(1, …) keeps a completely flat map from dividing by zero.
  for (uint16_t v : maps.depth.values) depth.push_back(uint8_t((v - *lo) * 255 / std::max(1, *hi - *lo)));
  ok &= writePng(dir + "/depth.png", kMapWidth, kMapHeight, 1, depth.data());
  ok &= writePng(dir + "/skybox.png", kSkyWidth, kSkyHeight, 3, rgbBytes(sky).data());
  ok &= writePng(dir + "/logo.png", kLogoWidth, kLogoHeight, 4, rgbaBytes(logo, false).data());

  const std::vector<uint8_t> overlayBytes = rgbaBytes(overlay, true);
  const std::vector<uint8_t> logoPremultiplied = rgbaBytes(logo, true);
  const Plane<Pixel>* pages[2] = {&effects, &harmony};
  const char* pageNames[2] = {"effects", "harmony"};
  for (int page = 0; page < 2; ++page) {
    // The tab page and the logo draw into the colour map before the light, as the editor does.
    BackgroundMaps lit = maps;
    // A fresh copy of the maps is made for each page, so the effects page never shows through in
    // the harmony render.
    const std::vector<uint8_t> panel = rgbaBytes(*pages[page], true);
    for (int y = 0; y < kPanelHeight; ++y)
      for (int x = 0; x < kPanelWidth; ++x) {
        const uint8_t* s = &panel[(size_t(y) * kPanelWidth + size_t(x)) * 4];
        // The layout position is doubled to match the panel pictures, which are drawn at two
        // pixels per unit.
        Colour& d = lit.diffuse.at(int(kPanelX) * 2 + x, int(kPanelY) * 2 + y);
        const float keep = 1.0f - s[3] / 255.0f;
        // The panel colours are premultiplied bytes, so they are added to the 0..255 diffuse value
        // scaled by what the panel's alpha leaves uncovered.
        d = Colour{s[0] + d.r * keep, s[1] + d.g * keep, s[2] + d.b * keep};
      }
    // The 128 by 112 logo is resampled to 124 by 108 by nearest neighbour. Output column 123 reads
    // source column 123·128/124 = 126, and row 107 reads source row 107·112/108 = 110.
    for (int y = 0; y < 108; ++y)
      for (int x = 0; x < 124; ++x) {
        const uint8_t* s = &logoPremultiplied[(size_t(y * kLogoHeight / 108) * kLogoWidth + size_t(x * kLogoWidth / 124)) * 4];
        Colour& d = lit.diffuse.at(164 + x, 14 + y);
        const float keep = 1.0f - s[3] / 255.0f;
        d = Colour{s[0] + d.r * keep, s[1] + d.g * keep, s[2] + d.b * keep};
      }
    // A scaleDown of 1 keeps the full map resolution and is written as the "-2.0" file, while 2
    // halves it for the "-1.0" file. Only the halved render matches the overlay's size, so the
    // overlay is composited only there.
    for (int scaleDown : {1, 2}) {
      std::vector<uint8_t> rgb = lightPreview(lit, sky, scaleDown);
      const int w = kMapWidth / scaleDown, h = kMapHeight / scaleDown;
      if (scaleDown == 2) over(rgb, w, overlayBytes, kDesignWidth, kDesignHeight, 0, 0);
      ok &= writePng(dir + "/lit-" + pageNames[page] + (scaleDown == 1 ? "-2.0.png" : "-1.0.png"), w, h, 3,
                     rgb.data());
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  // Accepts exactly three arguments, or five when the fourth is --preview. It exits with 2 on a
  // usage error and with 1 when reading, encoding or writing fails.
  if (argc != 4 && !(argc == 6 && std::string(argv[4]) == "--preview")) {
    std::fprintf(stderr, "usage: vokrin-art OUTPUT_DIR SANS.ttf CONDENSED.ttf [--preview PNG_DIR]\n");
    return 2;
  }
  const std::string dir = argv[1];
  zorbel::OwnedBytes sansBytes = zorbel::readFile(argv[2]);
  zorbel::OwnedBytes condensedBytes = zorbel::readFile(argv[3]);
  // An empty read is treated as failure, because it cannot be told apart from a missing file.
  if (sansBytes.empty() || condensedBytes.empty()) {
    std::fprintf(stderr, "vokrin-art: cannot read the fonts %s and %s\n", argv[2], argv[3]);
    return 1;
  }
  // The fonts are built from views of the loaded bytes, and those buffers stay alive until main
  // returns.
  zorbel::Font sans({sansBytes.data, sansBytes.length});
  zorbel::Font condensed({condensedBytes.data, condensedBytes.length});
  const Fonts fonts{&sans, &condensed};

  const BackgroundMaps maps = drawBackground(fonts);
  const Plane<Colour> sky = drawSky();
  const Plane<Pixel> logo = drawLogo(fonts);
  const Plane<Pixel> effects = drawEffectsPanel(fonts);
  const Plane<Pixel> harmony = drawHarmonyPanel(fonts);
  const Plane<Pixel> overlay = drawOverlay(fonts);

  std::vector<uint16_t> depth;
  depth.reserve(maps.depth.values.size() * 2);
  // Each 16-bit height is paired with a second channel fixed at 1023, the largest 10-bit value, to
  // match the 2-channel, 10-bit encoding below.
  for (uint16_t v : maps.depth.values) depth.insert(depth.end(), {v, uint16_t(1023)});
  // The logo is stored with straight alpha, written with colour mode 0. The panels and the overlay
  // are premultiplied, written with colour mode 2.
  const std::vector<uint8_t> logoBytes = rgbaBytes(logo, false);
  const std::vector<uint8_t> effectsBytes = rgbaBytes(effects, true);
  const std::vector<uint8_t> harmonyBytes = rgbaBytes(harmony, true);
  const std::vector<uint8_t> overlayBytes = rgbaBytes(overlay, true);
  // Every file is encoded before any is written.
  const Output outputs[] = {
      {"diffuse.jpg", jpeg(maps.diffuse)},
      {"emissive.qoix", qoix(maps.emissive.values.data(), kMapWidth, kMapHeight, 1, 8, 0)},
      {"material.qoix", qoix(maps.material.values.data(), kMapWidth, kMapHeight, 4, 8, 0)},
      {"depth.qoix", qoix(depth.data(), kMapWidth, kMapHeight, 2, 10, 0)},
      {"skybox.jpg", jpeg(sky)},
      {"logo.qoix", qoix(logoBytes.data(), kLogoWidth, kLogoHeight, 4, 8, 0)},
      {"effectspanel.qoix", qoix(effectsBytes.data(), kPanelWidth, kPanelHeight, 4, 8, 2)},
      {"harmonypanel.qoix", qoix(harmonyBytes.data(), kPanelWidth, kPanelHeight, 4, 8, 2)},
      {"overlay.qoix", qoix(overlayBytes.data(), kDesignWidth, kDesignHeight, 4, 8, 2)},
  };
  bool ok = true;
  // A failed encoding or write does not stop the loop, so every remaining file is still attempted.
  for (const Output& o : outputs) {
    if (o.bytes.empty()) {
      std::fprintf(stderr, "vokrin-art: %s could not be encoded\n", o.name.c_str());
      ok = false;
      continue;
    }
    ok &= writeFile(dir + "/" + o.name, o.bytes);
  }
  // Previews are written only in the five-argument form, into the directory that follows
  // --preview.
  if (argc == 6) ok &= writePreviews(argv[5], maps, sky, logo, effects, harmony, overlay);
  return ok ? 0 : 1;
}
