// The lit background: plates, section frames, recessed wells and slots laid out under the
// editor's widgets, in four maps (colour, glow, material, height) at twice the design size.
//
// The surface is a list of features drawn in order. Each feature is a rounded box or a disc
// with a height level it slopes to over its bevel, from whatever lies under its edge, and a
// surface finish (colour, grain, roughness, reflection, highlight) that replaces the one under
// it. Heights are 10-bit steps; at 2 pixels per unit a slope of about 73 steps per pixel is 45
// degrees to the renderer. The grain is in the colour only: the heights are flat between the
// slopes, which keeps the depth map small.
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "art.h"

namespace art {

namespace {

constexpr float kPi = 3.14159265358979f;

enum class Grain { none, brushed, blasted };

struct Finish {
  Colour colour;
  uint8_t roughness, sky, highlight;
  Grain grain;
  float grainAmount;  // relative variation of the colour
};

// Dark warm chassis between the plates, bead-blasted.
const Finish kChassis{{60, 56, 60}, 175, 30, 80, Grain::blasted, 0.06f};
// Brushed aluminium plates.
const Finish kLight{{226, 222, 218}, 115, 110, 150, Grain::brushed, 0.045f};
// The inner panel of the tab pages, a shade warmer.
const Finish kLightInner{{232, 227, 222}, 120, 100, 140, Grain::brushed, 0.035f};
// Anodised plates, dark mauve.
const Finish kDark{{76, 67, 74}, 90, 115, 175, Grain::blasted, 0.045f};
// Matte wells under knobs and controls.
const Finish kWell{{42, 38, 42}, 210, 25, 70, Grain::blasted, 0.06f};
// Slider slots and vents: deeper and darker.
const Finish kSlot{{26, 24, 27}, 230, 10, 40, Grain::blasted, 0.05f};
// The display window of the correction wheel: glassy black.
const Finish kScreen{{22, 20, 26}, 30, 150, 215, Grain::none, 0.0f};
// The readouts under the pitch and formant values: black, with the dark plates' sheen.
const Finish kReadout{{14, 13, 16}, 90, 115, 175, Grain::none, 0.0f};
// The badge under the scale chooser's clef: a mid grey that the slate-blue clef stands out on.
const Finish kBadge{{236, 230, 238}, 150, 40, 90, Grain::blasted, 0.03f};
// Screw heads.
const Finish kSteel{{178, 176, 178}, 55, 170, 235, Grain::brushed, 0.06f};
// The caps of the four lit switches.
const Finish kCap{{236, 230, 220}, 135, 55, 130, Grain::none, 0.0f};

// Height levels (10-bit steps).
constexpr float kBaseLevel = 400;
constexpr float kFaceLevel = 430;
constexpr float kPlateLevel = 500;
constexpr float kHeaderLevel = 490;
constexpr float kCheekLevel = 510;
constexpr float kWellLevel = 440;
constexpr float kCapWellLevel = 465;
constexpr float kCapLevel = 565;
constexpr float kSlotLevel = 405;
constexpr float kScreenLevel = 345;
constexpr float kKeyboardLevel = 380;

enum class Edge { round, chamfer };

struct Feature {
  bool disc;
  float x0, y0, x1, y1;  // box corners, or a disc's centre in x0, y0
  float radius;          // corner radius, or the disc's radius
  float level;           // height the feature slopes to
  float bevel;           // width of the slope, design units
  Edge edge;
  const Finish* finish;
};

Feature box(float x0, float y0, float x1, float y1, float radius, float level, float bevel, const Finish& finish,
            Edge edge = Edge::chamfer) {
  return Feature{false, x0, y0, x1, y1, radius, level, bevel, edge, &finish};
}

Feature disc(float cx, float cy, float radius, float level, float bevel, const Finish& finish,
             Edge edge = Edge::chamfer) {
  return Feature{true, cx, cy, 0, 0, radius, level, bevel, edge, &finish};
}

// Distance from the feature's edge, positive inside (design units).
float inside(const Feature& f, float x, float y) {
  if (f.disc) return f.radius - std::hypot(x - f.x0, y - f.y0);
  const float cx = (f.x0 + f.x1) * 0.5f, cy = (f.y0 + f.y1) * 0.5f;
  const float qx = std::fabs(x - cx) - ((f.x1 - f.x0) * 0.5f - f.radius);
  const float qy = std::fabs(y - cy) - ((f.y1 - f.y0) * 0.5f - f.radius);
  const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
  return f.radius - outside - std::min(std::max(qx, qy), 0.0f);
}

struct Bounds {
  float x0, y0, x1, y1;
};

Bounds bounds(const Feature& f) {
  if (f.disc) return {f.x0 - f.radius, f.y0 - f.radius, f.x0 + f.radius, f.y0 + f.radius};
  return {f.x0, f.y0, f.x1, f.y1};
}

// A screw head: a steel dome on the plate.
void addScrew(std::vector<Feature>& features, float x, float y) {
  features.push_back(disc(x, y, 5.0f, kPlateLevel - 25, 1.0f, kWell));
  features.push_back(disc(x, y, 3.8f, kPlateLevel + 45, 3.8f, kSteel, Edge::round));
}

struct Box {
  float x, y, w, h;
};

// Widget boxes of the layout (design units) that the background frames.
constexpr Box kSwitches[4] = {{93, 100, 44, 39}, {145, 100, 44, 39}, {93, 147, 44, 39}, {145, 147, 44, 39}};
constexpr Box kEngineSlider{105, 232, 60, 132};
constexpr Box kWetSlider{646.5f, 105, 25, 102};
constexpr Box kDrySlider{687.5f, 105, 25, 102};
constexpr Box kOutSlider{654.5f, 384, 50, 110};
constexpr Box kCorrectionKnobs[4] = {
    {283.25f, 449, 46, 46}, {359.85f, 449, 46, 46}, {436.45f, 449, 46, 46}, {513.05f, 449, 46, 46}};
constexpr Box kPitchKnob{107, 438, 95, 95};
constexpr Box kFormantKnob{167, 558.5f, 46, 46};
constexpr Box kLowCutKnob{661, 254, 38, 38};
constexpr Box kReferenceKnob{604.5f, 307.5f, 24, 24};
constexpr Box kAmountKnob{650, 543, 58, 58};
constexpr Box kWaveform{237, 246, 371, 148};
constexpr Box kPowerCorrection{256, 408, 14, 14};
constexpr Box kPowerFormant{84, 573, 14, 14};
// Value labels that the background gives a readout.
constexpr Box kPitchValue{135, 526, 40, 25};
constexpr Box kFormantValue{170, 600, 40, 25};
// The global hint line's box; its text starts at the left edge, the baseline at mid-height.
constexpr Box kHintLine{70, 360, 354, 40};
// The clef of the scale chooser (x 7.5 to 17.3, y 72 to 99 units of its 262 x 119 box at
// (245, 519)).
constexpr Box kClef{252.5f, 591, 9.8f, 27};

float centreX(const Box& b) { return b.x + b.w * 0.5f; }
float centreY(const Box& b) { return b.y + b.h * 0.5f; }

void addKnobWell(std::vector<Feature>& features, const Box& knob, float margin) {
  features.push_back(disc(centreX(knob), centreY(knob), knob.w * 0.5f + margin, kWellLevel, 1.6f, kWell));
}

void addSlot(std::vector<Feature>& features, const Box& slider, float width) {
  const float cx = centreX(slider);
  features.push_back(box(cx - width * 0.5f, slider.y + 3, cx + width * 0.5f, slider.y + slider.h - 3, width * 0.5f,
                         kSlotLevel, 1.4f, kSlot));
}

std::vector<Feature> layout() {
  std::vector<Feature> f;
  // The face: a chamfer all round the window edge.
  f.push_back(box(0.5f, 0.5f, 806.5f, 637.5f, 7, kFaceLevel, 2.5f, kChassis));
  // Side cheeks with vents.
  for (float x0 : {6.0f, 747.0f}) {
    f.push_back(box(x0, 6, x0 + 54, 632, 6, kCheekLevel, 2.2f, kDark, Edge::round));
    for (float y = 160; y <= 470; y += 15)
      f.push_back(box(x0 + 13, y, x0 + 41, y + 6, 3, kSlotLevel, 1.2f, kSlot));
  }
  // Header strip behind the logo.
  f.push_back(box(64, 6, 743, 62, 6, kHeaderLevel, 1.8f, kDark, Edge::round));
  f.push_back(disc(727, 34, 5.5f, kHeaderLevel - 30, 1.0f, kWell));

  // Left column: the four lit switches, the engine slider, the pitch section with the readouts
  // of its two values.
  f.push_back(box(66, 66, 226, 206, 6, kPlateLevel, 1.8f, kLight, Edge::round));
  for (const Box& s : kSwitches) {
    f.push_back(box(s.x, s.y, s.x + s.w, s.y + s.h, 6, kCapWellLevel, 1.2f, kWell));
    f.push_back(box(s.x + 2.5f, s.y + 2.5f, s.x + s.w - 2.5f, s.y + s.h - 2.5f, 5, kCapLevel, 3.5f, kCap, Edge::round));
  }
  f.push_back(box(66, 210, 226, 362, 6, kPlateLevel, 1.8f, kLight, Edge::round));
  addSlot(f, kEngineSlider, 12);
  f.push_back(box(66, 404, 228, 632, 6, kPlateLevel, 1.8f, kDark, Edge::round));
  addKnobWell(f, kPitchKnob, 2.5f);
  addKnobWell(f, kFormantKnob, 2.5f);
  for (const Box& value : {kPitchValue, kFormantValue})
    f.push_back(box(value.x - 3, value.y + 4, value.x + value.w + 3, value.y + value.h - 3, 4, kWellLevel, 1.2f,
                    kReadout));
  f.push_back(disc(centreX(kPowerFormant), centreY(kPowerFormant), 9, kWellLevel, 1.2f, kWell));

  // Centre: the tab pages, the correction wheel display, the correction knobs, the keyboard bed.
  f.push_back(box(230, 66, 624, 240, 6, kPlateLevel, 1.8f, kLight, Edge::round));
  f.push_back(box(232, 68.5f, 391, 98.5f, 5, kWellLevel, 1.4f, kWell));
  f.push_back(box(255, 99, 612, 235, 4, kPlateLevel - 22, 1.2f, kLightInner));
  f.push_back(box(230, 243, 621, 400, 8, kPlateLevel, 2.0f, kDark, Edge::round));
  f.push_back(disc(centreX(kReferenceKnob), centreY(kReferenceKnob), 17, kPlateLevel, 2.0f, kDark, Edge::round));
  f.push_back(box(kWaveform.x, kWaveform.y, kWaveform.x + kWaveform.w, kWaveform.y + kWaveform.h, 5, kScreenLevel,
                  2.2f, kScreen));
  // The hint window: the display's glass runs on to the left under the hint line, so the line
  // (which starts at its box's left edge and may run on into the display) lies on one glass.
  f.push_back(box(kHintLine.x - 4, kHintLine.y + 6, kWaveform.x + 10, kWaveform.y + kWaveform.h, 5, kScreenLevel,
                  2.2f, kScreen));
  addKnobWell(f, kReferenceKnob, 1.5f);
  f.push_back(box(230, 404, 624, 518, 6, kPlateLevel, 1.8f, kLight, Edge::round));
  f.push_back(box(233, 407, 621, 431, 4, kPlateLevel - 12, 1.0f, kDark));
  f.push_back(disc(centreX(kPowerCorrection), centreY(kPowerCorrection), 9, kWellLevel, 1.2f, kWell));
  // Tight wells: the values print just below them.
  for (const Box& knob : kCorrectionKnobs) addKnobWell(f, knob, 1.5f);
  f.push_back(box(238, 522, 626, 700, 7, kKeyboardLevel, 2.2f, kWell));
  f.push_back(box(kClef.x - 3.5f, kClef.y - 3, kClef.x + kClef.w + 3.5f, kClef.y + kClef.h + 3, 3, kKeyboardLevel + 30,
                  1.0f, kBadge));

  // Right column: wet and dry, low cut; output and the global amount. The upper plate reaches
  // below the low cut's value, so the value lies on one plate.
  f.push_back(box(628, 66, 743, 316, 6, kPlateLevel, 1.8f, kLight, Edge::round));
  addSlot(f, kWetSlider, 9);
  addSlot(f, kDrySlider, 9);
  addKnobWell(f, kLowCutKnob, 2.5f);
  f.push_back(box(628, 320, 743, 632, 6, kPlateLevel, 1.8f, kDark, Edge::round));
  addSlot(f, kOutSlider, 9);
  addKnobWell(f, kAmountKnob, 1.0f);

  for (float y : {22.0f, 616.0f})
    for (float x : {33.0f, 774.0f}) addScrew(f, x, y);
  for (auto [x, y] : {std::pair{74.0f, 74.0f}, {218.0f, 74.0f}, {74.0f, 198.0f}, {218.0f, 198.0f}, {74.0f, 412.0f},
                      {220.0f, 412.0f}, {74.0f, 624.0f}, {220.0f, 624.0f}, {636.0f, 74.0f}, {735.0f, 74.0f},
                      {636.0f, 624.0f}, {735.0f, 624.0f}, {616.0f, 74.0f}, {616.0f, 510.0f}, {238.0f, 510.0f}})
    addScrew(f, x, y);
  return f;
}

// Grain planes: brushed (long horizontal streaks) and blasted (fine speckle), zero-mean, about
// unit amplitude.
Plane<float> noise(Random& random, int width, int height) {
  Plane<float> p(width, height);
  for (float& v : p.values) v = random.signedUniform();
  return p;
}

void normalise(Plane<float>& p) {
  double sum = 0, squares = 0;
  for (float v : p.values) sum += v, squares += double(v) * v;
  const double mean = sum / double(p.values.size());
  const double deviation = std::sqrt(std::max(1e-12, squares / double(p.values.size()) - mean * mean));
  for (float& v : p.values) v = float((v - mean) / deviation);
}

Plane<float> brushedGrain(Random& random) {
  Plane<float> streaks = boxBlur(boxBlur(noise(random, kMapWidth, kMapHeight), 40, 0), 25, 0);
  normalise(streaks);
  Plane<float> fine = noise(random, kMapWidth, kMapHeight);
  for (size_t i = 0; i < streaks.values.size(); ++i) streaks.values[i] = streaks.values[i] * 0.8f + fine.values[i] * 0.25f;
  return streaks;
}

Plane<float> blastedGrain(Random& random) {
  Plane<float> speckle = boxBlur(noise(random, kMapWidth, kMapHeight), 1, 1);
  normalise(speckle);
  Plane<float> cloud = boxBlur(boxBlur(noise(random, kMapWidth, kMapHeight), 24, 24), 24, 24);
  normalise(cloud);
  for (size_t i = 0; i < speckle.values.size(); ++i) speckle.values[i] = speckle.values[i] * 0.7f + cloud.values[i] * 0.4f;
  return speckle;
}

float profile(Edge edge, float u) {
  u = std::clamp(u, 0.0f, 1.0f);
  if (edge == Edge::round) return std::sin(u * kPi * 0.5f);
  // A chamfer whose two corners are eased over a tenth of its width.
  const float e = 0.1f;
  if (u < e) return u * u / (2 * e) / (1 - e);
  if (u > 1 - e) return 1 - (1 - u) * (1 - u) / (2 * e) / (1 - e);
  return (u - e * 0.5f) / (1 - e);
}

// Paint on the colour map through a mask.
void paintColour(Plane<Colour>& diffuse, const Ink& ink, Colour colour, float alpha) {
  for (int y = 0; y < diffuse.height; ++y)
    for (int x = 0; x < diffuse.width; ++x) {
      const float a = ink.coverage(x, y) * alpha;
      if (a <= 0) continue;
      Colour& c = diffuse.at(x, y);
      c.r += (colour.r - c.r) * a;
      c.g += (colour.g - c.g) * a;
      c.b += (colour.b - c.b) * a;
    }
}

// Scale ticks beside a slider slot.
void sliderTicks(Ink& ink, const Box& slider, float slotWidth, int count) {
  const float cx = centreX(slider);
  const float top = slider.y + 8, bottom = slider.y + slider.h - 8;
  for (int i = 0; i < count; ++i) {
    const float y = top + (bottom - top) * float(i) / float(count - 1);
    const float length = (i == 0 || i == count - 1 || i == count / 2) ? 5.0f : 3.0f;
    const float gap = slotWidth * 0.5f + 3.0f;
    ink.line(cx - gap - length, y, cx - gap, y, 0.9f);
    ink.line(cx + gap, y, cx + gap + length, y, 0.9f);
  }
}

}  // namespace

BackgroundMaps drawBackground(const Fonts&) {
  Random random(0x566F6B72696E3031ull);
  const Plane<float> brushed = brushedGrain(random);
  const Plane<float> blasted = blastedGrain(random);
  const std::vector<Feature> features = layout();

  BackgroundMaps maps;
  maps.diffuse = Plane<Colour>(kMapWidth, kMapHeight);
  maps.emissive = Plane<uint8_t>(kMapWidth, kMapHeight, 0);
  maps.material = Plane<uint8_t>(kMapWidth * 4, kMapHeight, 0);
  maps.depth = Plane<uint16_t>(kMapWidth, kMapHeight, 0);
  Plane<float> height(kMapWidth, kMapHeight);

  struct Material {
    float r, g, b;
  };
  for (int py = 0; py < kMapHeight; ++py) {
    const float y = (float(py) + 0.5f) / kMapScale;
    for (int px = 0; px < kMapWidth; ++px) {
      const float x = (float(px) + 0.5f) / kMapScale;
      float h = kBaseLevel;
      Colour colour = kChassis.colour;
      Material material{float(kChassis.roughness), float(kChassis.sky), float(kChassis.highlight)};
      float grain = blasted.at(px, py) * kChassis.grainAmount;
      float wear = 0;
      for (const Feature& f : features) {
        const Bounds b = bounds(f);
        if (x < b.x0 - 1 || x > b.x1 + 1 || y < b.y0 - 1 || y > b.y1 + 1) continue;
        const float d = inside(f, x, y);
        if (d <= -0.5f) continue;
        const float cover = std::clamp(d * kMapScale + 0.5f, 0.0f, 1.0f);
        if (d > 0) h += (f.level - h) * profile(f.edge, d / f.bevel);
        const Finish& finish = *f.finish;
        const float g = finish.grain == Grain::brushed   ? brushed.at(px, py) * finish.grainAmount
                        : finish.grain == Grain::blasted ? blasted.at(px, py) * finish.grainAmount
                                                         : 0.0f;
        colour.r += (finish.colour.r - colour.r) * cover;
        colour.g += (finish.colour.g - colour.g) * cover;
        colour.b += (finish.colour.b - colour.b) * cover;
        material.r += (float(finish.roughness) - material.r) * cover;
        material.g += (float(finish.sky) - material.g) * cover;
        material.b += (float(finish.highlight) - material.b) * cover;
        grain += (g - grain) * cover;
        // Raised edges catch a little wear: the paint is lighter on the slope.
        const float slope = f.level >= kPlateLevel ? 1.0f - std::clamp(d / f.bevel, 0.0f, 1.0f) : 0.0f;
        wear += (slope * 0.07f - wear) * cover;
      }
      const float shade = 1.0f + grain + wear;
      maps.diffuse.at(px, py) = Colour{colour.r * shade, colour.g * shade, colour.b * shade};
      uint8_t* m = &maps.material.at(px * 4, py);
      m[0] = uint8_t(std::lround(std::clamp(material.r, 0.0f, 255.0f)));
      m[1] = uint8_t(std::lround(std::clamp(material.g, 0.0f, 255.0f)));
      m[2] = uint8_t(std::lround(std::clamp(material.b, 0.0f, 255.0f)));
      m[3] = 255;
      height.at(px, py) = h;
    }
  }

  // Painted marks: scale ticks beside the sliders, an accent line under the header.
  Ink ink(kMapWidth, kMapHeight);
  ink.setScale(kMapScale);
  sliderTicks(ink, kWetSlider, 9, 11);
  sliderTicks(ink, kDrySlider, 9, 11);
  sliderTicks(ink, kEngineSlider, 12, 3);
  paintColour(maps.diffuse, ink, Colour{70, 66, 70}, 0.85f);
  ink.clear();
  sliderTicks(ink, kOutSlider, 9, 11);
  ink.line(160, 52, 700, 52, 0.8f);
  paintColour(maps.diffuse, ink, Colour{205, 170, 176}, 0.8f);

  // Screw slots: a dark groove across each head, at a fixed pseudo-random angle.
  ink.clear();
  for (const Feature& f : features) {
    if (f.finish != &kSteel) continue;
    const float angle = random.uniform() * kPi;
    const float dx = std::cos(angle) * 3.0f, dy = std::sin(angle) * 3.0f;
    ink.line(f.x0 - dx, f.y0 - dy, f.x0 + dx, f.y0 + dy, 0.9f);
  }
  paintColour(maps.diffuse, ink, Colour{40, 38, 40}, 0.9f);
  for (int py = 0; py < kMapHeight; ++py)
    for (int px = 0; px < kMapWidth; ++px) height.at(px, py) -= 40.0f * ink.coverage(px, py);

  // Glowing marks: the header's indicator and three corners of the wheel display (the fourth
  // opens into the hint window).
  ink.clear();
  ink.circle(727, 34, 2.6f);
  paintColour(maps.diffuse, ink, Colour{255, 120, 140}, 1.0f);
  for (int py = 0; py < kMapHeight; ++py)
    for (int px = 0; px < kMapWidth; ++px)
      maps.emissive.at(px, py) = uint8_t(std::lround(255.0f * ink.coverage(px, py)));
  ink.clear();
  const float l = kWaveform.x + 4, t = kWaveform.y + 4, r = kWaveform.x + kWaveform.w - 4,
              b = kWaveform.y + kWaveform.h - 4;
  for (auto [cx, cy, sx, sy] : {std::tuple{l, t, 1.0f, 1.0f}, {r, t, -1.0f, 1.0f}, {r, b, -1.0f, -1.0f}}) {
    ink.line(cx, cy, cx + 7 * sx, cy, 0.8f);
    ink.line(cx, cy, cx, cy + 7 * sy, 0.8f);
  }
  paintColour(maps.diffuse, ink, Colour{170, 230, 222}, 1.0f);
  for (int py = 0; py < kMapHeight; ++py)
    for (int px = 0; px < kMapWidth; ++px) {
      uint8_t& e = maps.emissive.at(px, py);
      e = std::max(e, uint8_t(std::lround(120.0f * ink.coverage(px, py))));
    }

  for (int py = 0; py < kMapHeight; ++py)
    for (int px = 0; px < kMapWidth; ++px)
      maps.depth.at(px, py) = uint16_t(std::lround(std::clamp(height.at(px, py), 0.0f, 1023.0f)));
  return maps;
}

}  // namespace art
