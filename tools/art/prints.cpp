// Printed pictures: the logo, the captions of the two tab pages and the full-window labels.
// Captions are set in the label font (DejaVu Sans Condensed) with the framework's own text
// renderer; marks are drawn with its vector canvas.
#include <algorithm>
#include <cmath>

#include "art.h"

namespace art {

namespace {

constexpr float kPi = 3.14159265358979f;
// Ink on the light plates and on the dark ones.
constexpr Colour kDarkInk{56, 52, 56};
constexpr Colour kLightInk{226, 216, 218};
constexpr float kCaptionSize = 9.0f;
constexpr float kCaptionSpacing = 0.6f;

// Text anchored at its left end, its centre or its right end.
enum class Anchor { left, centre, right };

void caption(Ink& ink, zorbel::Font& font, std::string_view text, float x, float y, Anchor anchor,
             float size = kCaptionSize, float spacing = kCaptionSpacing) {
  if (anchor == Anchor::right) x -= ink.textWidth(font, text, size, spacing);
  ink.text(font, text, size, spacing, x, y, anchor == Anchor::centre);
}

// Straight-alpha pictures keep the ink colour in their transparent pixels, so that scaling them
// does not pull dark fringes into the edges.
void fillTransparent(Plane<Pixel>& picture, Colour colour) {
  for (Pixel& p : picture.values)
    if (p.a <= 0.0f) p = Pixel{colour.r, colour.g, colour.b, 0.0f};
}

}  // namespace

Plane<Pixel> drawLogo(const Fonts& fonts) {
  Plane<Pixel> logo(kLogoWidth, kLogoHeight);
  Ink ink(kLogoWidth, kLogoHeight);
  // A ring holding a sung line that wavers, then settles on its note.
  const float cx = 64, cy = 40, r = 30;
  ink.circle(cx, cy, r);
  Ink hole(kLogoWidth, kLogoHeight);
  hole.circle(cx, cy, r - 4.5f);
  const Colour accent{238, 156, 170}, cream{246, 232, 228};
  Plane<Pixel> ring(kLogoWidth, kLogoHeight);
  paint(ring, ink, accent, 1.0f);
  for (int y = 0; y < kLogoHeight; ++y)
    for (int x = 0; x < kLogoWidth; ++x) ring.at(x, y).a *= 1.0f - hole.coverage(x, y);
  logo = ring;
  ink.clear();
  float px = cx - 22, py = cy;
  for (int i = 1; i <= 88; ++i) {
    const float t = float(i) / 88.0f;
    const float x = cx - 22 + 44 * t;
    const float settle = std::clamp(1.0f - t * 1.6f, 0.0f, 1.0f);
    const float y = cy + 2.0f - 11.0f * settle * std::sin(t * 5.5f * kPi) - 6.0f * settle;
    ink.line(px, py, x, y, 3.2f);
    px = x, py = y;
  }
  paint(logo, ink, cream, 1.0f);
  ink.clear();
  ink.text(*fonts.sans, "Vokrin", 29.0f, 0.5f, 64.0f, 104.0f, true);
  paint(logo, ink, cream, 1.0f);
  fillTransparent(logo, cream);
  return logo;
}

namespace {

// Pictures of the tab pages: 2 pixels per unit, (0, 0) at the panel box's corner.
struct PanelInk {
  Ink ink{kPanelWidth, kPanelHeight};
  PanelInk() { ink.setScale(2.0f); }
  // Layout positions to panel units.
  static float px(float x) { return x - kPanelX; }
  static float py(float y) { return y - kPanelY; }
};

// A control of a tab page: the left edge of its box and its caption.
struct Named {
  float x;
  const char* name;
};

// Knob scale marks printed around a knob: a fine ring and a dot at each end of its travel.
void knobScale(Ink& ink, float cx, float cy, float radius, float travel) {
  for (int i = 0; i <= 10; ++i) {
    const float a = -travel + 2.0f * travel * float(i) / 10.0f;
    const bool major = i == 0 || i == 5 || i == 10;
    ink.tick(cx, cy, a, radius + 2.5f, radius + (major ? 6.0f : 4.5f), major ? 1.1f : 0.8f);
  }
}

}  // namespace

Plane<Pixel> drawEffectsPanel(const Fonts& fonts) {
  Plane<Pixel> panel(kPanelWidth, kPanelHeight);
  PanelInk p;
  const Named knobs[] = {{283.25f, "COMPRESSOR"}, {359.85f, "GATE"}, {436.45f, "QUANTIZE"}, {513.05f, "REDUCE"}};
  for (const Named& k : knobs) {
    const float cx = PanelInk::px(k.x + 23), cy = PanelInk::py(149 + 23);
    caption(p.ink, *fonts.condensed, k.name, cx, PanelInk::py(140), Anchor::centre);
    knobScale(p.ink, cx, cy, 23, 0.7f * kPi);
  }
  // Two rules split the dynamics from the lo-fi pair.
  p.ink.line(PanelInk::px(420.5f), PanelInk::py(128), PanelInk::px(420.5f), PanelInk::py(214), 0.8f);
  paint(panel, p.ink, kDarkInk, 0.9f);
  return panel;
}

Plane<Pixel> drawHarmonyPanel(const Fonts& fonts) {
  Plane<Pixel> panel(kPanelWidth, kPanelHeight);
  PanelInk p;
  const Named sliders[] = {{326, "2ND OCT"}, {379, "2ND 5TH"}, {432, "1ST OCT"}, {485, "1ST 5TH"}, {561, "MOD OCT"}};
  for (const Named& s : sliders) {
    const float cx = PanelInk::px(s.x + 12.5f);
    caption(p.ink, *fonts.condensed, s.name, cx, PanelInk::py(118), Anchor::centre);
    for (int i = 0; i <= 10; ++i) {
      const float y = PanelInk::py(123 + 8 + 64.0f * float(i) / 10.0f);
      const float length = (i % 5 == 0) ? 4.5f : 3.0f;
      p.ink.line(cx + 14, y, cx + 14 + length, y, 0.8f);
    }
  }
  caption(p.ink, *fonts.condensed, "MODE", PanelInk::px(282), PanelInk::py(142), Anchor::centre);
  // The four sub voices are one group; the modulation octave stands apart.
  p.ink.line(PanelInk::px(541), PanelInk::py(110), PanelInk::px(541), PanelInk::py(214), 0.8f);
  paint(panel, p.ink, kDarkInk, 0.9f);
  return panel;
}

Plane<Pixel> drawOverlay(const Fonts& fonts) {
  Plane<Pixel> overlay(kDesignWidth, kDesignHeight);
  Ink ink(kDesignWidth, kDesignHeight);
  zorbel::Font& font = *fonts.condensed;

  // On the light plates and the switch caps.
  caption(ink, font, "INPUT", 146, 90, Anchor::centre);
  caption(ink, font, "LINK", 115, 123.5f, Anchor::centre);
  caption(ink, font, "PREAMP", 167, 123.5f, Anchor::centre);
  caption(ink, font, "MIDI", 115, 170.5f, Anchor::centre);
  caption(ink, font, "CHORUS", 167, 170.5f, Anchor::centre);
  caption(ink, font, "ENGINE", 135, 227, Anchor::centre);
  caption(ink, font, "WET", 659, 100, Anchor::centre);
  caption(ink, font, "DRY", 700, 100, Anchor::centre);
  caption(ink, font, "LOW CUT", 680, 248, Anchor::centre);
  caption(ink, font, "SMOOTH", 306.25f, 444.5f, Anchor::centre);
  caption(ink, font, "INERTIA", 382.85f, 444.5f, Anchor::centre);
  caption(ink, font, "SNAP MIN", 459.45f, 444.5f, Anchor::centre);
  caption(ink, font, "SNAP MAX", 536.05f, 444.5f, Anchor::centre);
  paint(overlay, ink, kDarkInk, 0.92f);

  // On the dark plates, the header and the tab strip.
  ink.clear();
  caption(ink, font, "VOCAL PITCH CORRECTOR", 162, 39, Anchor::left, 11.0f, 2.2f);
  caption(ink, font, "FX", 259, 88, Anchor::left);
  caption(ink, font, "PTM", 321, 88, Anchor::left);
  caption(ink, font, "PITCH", 78, 424, Anchor::left);
  caption(ink, font, "0", 154, 419, Anchor::centre);
  caption(ink, font, "+7", 214, 471.5f, Anchor::left);
  caption(ink, font, "+12", 205.5f, 519.5f, Anchor::left);
  caption(ink, font, "\xE2\x88\x92" "7", 94, 471.5f, Anchor::right);
  caption(ink, font, "\xE2\x88\x92" "12", 103, 519.5f, Anchor::right);
  caption(ink, font, "FORMANT", 78, 566, Anchor::left);
  caption(ink, font, "CORRECTION", 276, 422.5f, Anchor::left);
  caption(ink, font, "REF", 616.5f, 303.5f, Anchor::centre, 8.0f, 0.5f);
  caption(ink, font, "OUTPUT", 679.5f, 377, Anchor::centre);
  caption(ink, font, "AMOUNT", 679, 536.5f, Anchor::centre);
  paint(overlay, ink, kLightInk, 0.9f);
  return overlay;
}

}  // namespace art
