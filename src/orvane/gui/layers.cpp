/*
 * Implements the three passive layers. The diffuse and raw layers each keep a resized copy of an
 * unowned picture, refreshed by followElementSize when the element's box changes, and blend it
 * into the dirty rectangles with blendRow: four pixels at a time under SSE2, one at a time
 * otherwise. The raw layer saturates a freshly resized copy in prepareRawBands, which must finish
 * before its bands are drawn in parallel. The colour correction builds three 256-entry tables
 * through buildColorCorrectionTable from its setters and maps each dirty raw pixel through them.
 */
#include "orvane/gui/layers.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "orvane/gui/colortables.h"
#include "orvane/gui/picture.h"
#include "zorbel/graphics/resizer.h"
#include "zorbel/gui/context.h"

namespace orvane {

using namespace zorbel;

namespace {

// Makes `resized` follow the element's size, resampling with a record of this call's own: the
// draw hooks of several elements run at once on the pool. True when a new picture was made.
bool followElementSize(const UIElement& element, const OwnedImage<RGBA>* picture, OwnedImage<RGBA>& resized,
                       PictureResampling resampling) {
  // Returns false without work when there is no picture or resized already matches the box, so
  // resampling happens only at the first draw after a size change. A resized copy the caller
  // altered afterwards, such as the raw layer's saturation, is therefore kept on later draws.
  const Box box = element.position();
  if (picture == nullptr || (resized.width == box.width() && resized.height == box.height())) return false;
  ImageResizer resizer;
  return fitPicture(*picture, resized, box.width(), box.height(), resampling, &resizer);
}

// The part of a dirty rectangle the resized picture covers.
Box insidePicture(const Box& rect, const OwnedImage<RGBA>& resized) {
  return rect.intersection(Box{0, 0, resized.width, resized.height});
}

// floor(v / 255) for every v of 0 to 65535, as 16-bit lanes compute it.
inline uint32_t divide255(uint32_t v) { return (v * 0x8081u) >> 23; }

// n pixels of a picture row s blended over d by the raw layer's rules (see the header); with
// clearAlpha (the diffuse layer's straight blend of the colour) alpha becomes 0.
void blendRow(RGBA* d, const RGBA* s, int n, bool premultiplied, bool clearAlpha) {
  // x is shared by both loops: the SSE2 loop leaves it at the start of the last partial group of
  // four, and the scalar loop finishes from there, or does all n pixels without SSE2.
  int x = 0;
#if defined(__SSE2__)
  // Four pixels at a time in 16-bit lanes: every product and sum stays within 65025 (or 510
  // before the saturating pack), and the high half of v * 0x8081 shifted by 7 is v / 255.
  const __m128i zero = _mm_setzero_si128(), all255 = _mm_set1_epi16(255), magic = _mm_set1_epi16(int16_t(0x8081));
  // Same floor division as divide255. For v = 510, (510 * 0x8081) >> 16 is 256, and 256 >> 7 is 2.
  auto divide = [&](__m128i v) { return _mm_srli_epi16(_mm_mulhi_epu16(v, magic), 7); };
  // Keeps the three colour bytes of each little-endian RGBA pixel and zeroes its alpha byte, for
  // clearAlpha.
  const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
  // Copies 16-bit lane 3 of each group of four, the pixel's alpha, into all four lanes, so one
  // multiply weights r, g, b and a together.
  auto alphas = [](__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xFF), 0xFF); };
  for (; x + 4 <= n; x += 4) {
    const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
    // Four pixels that leave the image as it is (all bytes 0 premultiplied, alpha 0 straight:
    // image * 255 / 255 is the image) are skipped; an overlay is mostly such pixels.
    if (!clearAlpha) {
      const int zeroBytes = _mm_movemask_epi8(_mm_cmpeq_epi8(src, zero));
      // Bits 3, 7, 11 and 15 of the mask are the four alpha bytes; premultiplied needs all sixteen
      // bytes zero. With clearAlpha no group is skipped, so even transparent pixels get alpha 0.
      if (premultiplied ? zeroBytes == 0xFFFF : (zeroBytes & 0x8888) == 0x8888) continue;
    }
    const __m128i dst = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
    __m128i halves[2];
    for (int h = 0; h < 2; ++h) {
      // Widens two pixels to 16-bit lanes: the low half holds pixels 0 and 1, the high half pixels
      // 2 and 3.
      const __m128i p = h == 0 ? _mm_unpacklo_epi8(src, zero) : _mm_unpackhi_epi8(src, zero);
      const __m128i u = h == 0 ? _mm_unpacklo_epi8(dst, zero) : _mm_unpackhi_epi8(dst, zero);
      const __m128i a = alphas(p), inverse = _mm_sub_epi16(all255, a);
      halves[h] = premultiplied ? _mm_add_epi16(p, divide(_mm_mullo_epi16(u, inverse)))
                                : divide(_mm_add_epi16(_mm_mullo_epi16(p, a), _mm_mullo_epi16(u, inverse)));
    }
    // The saturating pack clamps each lane to 0..255, which caps the premultiplied sum at 255 as
    // the scalar path does, and keeps the pixel order.
    const __m128i packed = _mm_packus_epi16(halves[0], halves[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), clearAlpha ? _mm_and_si128(packed, colourBytes) : packed);
  }
#endif
  for (; x < n; ++x) {
    const RGBA p = s[x];
    RGBA& u = d[x];
    const uint32_t inverse = 255 - uint32_t(p.a);
    if (premultiplied) {
      auto over = [&](uint32_t c, uint32_t under) {
        // Premultiplied example: p.r 200, p.a 100, u.r 255 gives 200 + floor(255 * 155 / 255) =
        // 355, stored as 255.
        return uint8_t(std::min<uint32_t>(255, c + divide255(under * inverse)));
      };
      u = RGBA{over(p.r, u.r), over(p.g, u.g), over(p.b, u.b), over(p.a, u.a)};
    } else {
      const uint32_t a = p.a;
      // Straight example: c 200, a 128, under 100 gives floor((25600 + 12700) / 255) = 150. With a
      // 0 the image stays; with a 255 the picture replaces it.
      auto blend = [&](uint32_t c, uint32_t under) { return uint8_t(divide255(c * a + under * inverse)); };
      u = RGBA{blend(p.r, u.r), blend(p.g, u.g), blend(p.b, u.b), clearAlpha ? uint8_t(0) : blend(p.a, u.a)};
    }
  }
}

}  // namespace

UIDiffuseLayer::UIDiffuseLayer(UIContext* context, const OwnedImage<RGBA>* source)
    : UIElement(context, flagPBR), picture(source) {}

void UIDiffuseLayer::onDrawPBR(ImageRef<RGBA> diffuse, ImageRef<L16> depth, ImageRef<RGBA> material,
                               std::span<const Box> dirtyRects) {
  // The result is ignored: the blend below clips to whatever size resized currently has, so an
  // older copy still draws where it reaches.
  followElementSize(*this, picture, resized, PictureResampling::plain);
  for (const Box& rect : dirtyRects) {
    // The layer covers its whole box: no emission shows through it, picture or not.
    for (int y = rect.minY; y < rect.maxY; ++y) {
      RGBA* line = diffuse.row(y);
      for (int x = rect.minX; x < rect.maxX; ++x) line[x].a = 0;
    }
    // Only the part inside the resized copy is blended; the alpha clearing above still covered the
    // whole rectangle.
    const Box area = insidePicture(rect, resized);
    for (int y = area.minY; y < area.maxY; ++y)
      blendRow(diffuse.row(y) + area.minX, resized.row(y) + area.minX, area.width(), false, true);
  }
}

UIRawLayer::UIRawLayer(UIContext* context, const OwnedImage<RGBA>* source)
    : UIElement(context, flagRaw | flagDrawAloneRaw), picture(source) {}

void UIRawLayer::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  // Runs once, before the bands, so the resampling and saturation that rewrite resized finish
  // before any band on the pool reads it.
  prepareRawBands();
  forEachRowBand(context->globalThreadPool(), dirtyRects, [&](const Box& rect) { drawRawBand(raw, rect); });
}

bool UIRawLayer::prepareRawBands() {
  const PictureResampling resampling =
      alphaPremultiplied ? PictureResampling::sRGBPremultiplied : PictureResampling::sRGBStraight;
  // Saturation is applied only right after a new copy is made, so each resample is saturated once.
  // A later change of saturation alone takes effect at the next size change. Example, saturation 0
  // on (255, 0, 0): luma is 54.213, and every channel becomes trunc(54.713) = 54, a grey.
  if (followElementSize(*this, picture, resized, resampling) && saturation != 1.0f) {
    for (int y = 0; y < resized.height; ++y) {
      RGBA* line = resized.row(y);
      for (int x = 0; x < resized.width; ++x) {
        RGBA& p = line[x];
        const float luma = 0.2126f * p.r + 0.7152f * p.g + 0.0722f * p.b;
        auto saturate = [&](uint8_t c) {
          const float v = std::trunc((float(c) - luma) * saturation + luma + 0.5f);
          return uint8_t(v >= 255.0f ? 255.0f : (v >= 0.0f ? v : 0.0f));  // NaN gives 0
        };
        p = RGBA{saturate(p.r), saturate(p.g), saturate(p.b), p.a};
      }
    }
  }
  // Always true, whether or not anything was resampled.
  return true;
}

void UIRawLayer::drawRawBand(ImageRef<RGBA> raw, const Box& rect) {
  // Pixels of the band that lie outside the resized copy are left unchanged.
  const Box area = insidePicture(rect, resized);
  for (int y = area.minY; y < area.maxY; ++y) {
    blendRow(raw.row(y) + area.minX, resized.row(y) + area.minX, area.width(), alphaPremultiplied, false);
  }
}

void buildColorCorrectionTable(uint8_t table[256], float lift, float gamma, float gain, float contrast) {
  const double g = gamma > minimumGamma ? double(gamma) : minimumGamma;
  const long double exponent = 1.0L / (long double)g;
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0;
    // Lift raises the low end and gain scales the result: lift 0.1 with gain 1 gives u = 0.1 at i
    // = 0 and u = 1 at i = 255.
    const double u = std::clamp(((1.0 - t) * double(lift) + t) * double(gain), 0.0, 1.0);
    const double v = double(std::pow((long double)u, exponent));
    const double s = v <= 0.0 ? 0.0 : (v >= 1.0 ? 1.0 : v * v * (3.0 - 2.0 * v));
    // Identity example: lift 0, gamma 1, gain 1, contrast 0 gives entry = trunc(i + 0.5) = i. With
    // gamma 2, i = 64 gives v = 0.501 and entry trunc(127.75 + 0.5) = 128.
    const double entry = std::trunc((v * (1.0 - double(contrast)) + s * double(contrast)) * 255.0 + 0.5);
    table[i] = uint8_t(entry >= 255.0 ? 255.0 : (entry >= 0.0 ? entry : 0.0));
  }
}

UIColorCorrection::UIColorCorrection(UIContext* context) : UIElement(context, flagRaw | flagDrawAloneRaw) {
  // Identity tables, so the element leaves the image unchanged until a setter runs.
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 256; ++i) tables[c][i] = uint8_t(i);
}

void UIColorCorrection::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  forEachRowBand(context->globalThreadPool(), dirtyRects, [&](const Box& rect) { drawRawBand(raw, rect); });
}

void UIColorCorrection::drawRawBand(ImageRef<RGBA> raw, const Box& rect) {
  if (rect.empty()) return;
  for (int y = rect.minY; y < rect.maxY; ++y) applyColorTables(tables, raw.row(y) + rect.minX, rect.width());
}

void UIColorCorrection::setLiftGammaGainContrast(float lift, float gamma, float gain, float contrast) {
  // Each channel gets the same four values.
  setLiftGammaGainContrastRGB(lift, gamma, gain, contrast, lift, gamma, gain, contrast, lift, gamma, gain, contrast);
}

void UIColorCorrection::setLiftGammaGainRGB(float liftR, float gammaR, float gainR, float liftG, float gammaG,
                                            float gainG, float liftB, float gammaB, float gainB) {
  // Contrast 0 keeps the plain curve v for every channel, with no smoothstep mixed in.
  setLiftGammaGainContrastRGB(liftR, gammaR, gainR, 0.0f, liftG, gammaG, gainG, 0.0f, liftB, gammaB, gainB, 0.0f);
}

void UIColorCorrection::setLiftGammaGainContrastRGB(float liftR, float gammaR, float gainR, float contrastR,
                                                    float liftG, float gammaG, float gainG, float contrastG,
                                                    float liftB, float gammaB, float gainB, float contrastB) {
  buildColorCorrectionTable(tables[0], liftR, gammaR, gainR, contrastR);
  buildColorCorrectionTable(tables[1], liftG, gammaG, gainG, contrastG);
  buildColorCorrectionTable(tables[2], liftB, gammaB, gainB, contrastB);
  // One dirty mark after all three tables are rebuilt; the next draw, which never runs alongside
  // this window-thread call, reads them.
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIColorCorrection::setLiftGammaGainContrastRGB(const float m[3][4]) {
  // Row-major: m[c][0] to m[c][3] are the lift, gamma, gain and contrast of channel c.
  setLiftGammaGainContrastRGB(m[0][0], m[0][1], m[0][2], m[0][3], m[1][0], m[1][1], m[1][2], m[1][3], m[2][0], m[2][1],
                              m[2][2], m[2][3]);
}

}  // namespace orvane
