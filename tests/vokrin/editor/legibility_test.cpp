// What the complete editor prints can be read: every text lies whole inside the box it is drawn
// for (each value label with the widest strings its parameter can show, the global hint line with
// its widest one- and two-parameter lines, at 1.0 and 2.0) and on one surface of the background;
// the values on the dark plates and the scale chooser's clef stand out from what lies under them.
// The texts are drawn by the widgets themselves into a canvas larger than their box, so nothing
// is clipped, and the ink is found on pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "editorfixture.h"
#include "orvane/gui/globalhint.h"
#include "orvane/gui/valuelabel.h"
#include "vokrin/editor/assets.h"
#include "vokrin/engine/main.h"
#include "zorbel/graphics/image.h"

namespace {

using namespace zorbel;
using namespace vokrin;
using zbtest::OpenEditor;

constexpr int kMargin = 200;  // canvas pixels around the element's box

// An element's layers, its box grown by kMargin on every side, so a widget draws unclipped.
struct Canvas {
  Canvas(int width, int height)
      : w(width + 2 * kMargin),
        h(height + 2 * kMargin),
        colour(size_t(w) * size_t(h), RGBA{0, 0, 0, 0}),
        depth(size_t(w) * size_t(h), L16{0}),
        material(size_t(w) * size_t(h), RGBA{0, 0, 0, 0}) {}
  template <class T>
  ImageRef<T> at(std::vector<T>& pixels) {
    // The element's origin lies kMargin pixels into the canvas.
    return ImageRef<T>{w - kMargin, h - kMargin, int(w * sizeof(T)), pixels.data() + size_t(kMargin) * w + kMargin};
  }
  // The dirty rectangle that covers the whole canvas, in element coordinates.
  Box all() const { return Box{-kMargin, -kMargin, w - kMargin, h - kMargin}; }
  // The box of every pixel whose colour differs from `ground`, in element coordinates.
  Box ink(RGBA ground) const {
    Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const RGBA p = colour[size_t(y) * w + x];
        if (p.r == ground.r && p.g == ground.g && p.b == ground.b) continue;
        b.minX = std::min(b.minX, x - kMargin);
        b.minY = std::min(b.minY, y - kMargin);
        b.maxX = std::max(b.maxX, x - kMargin + 1);
        b.maxY = std::max(b.maxY, y - kMargin + 1);
      }
    return b;
  }
  int w, h;
  std::vector<RGBA> colour;
  std::vector<L16> depth;
  std::vector<RGBA> material;
};

// A ground far from every colour a text may take.
RGBA groundFor(RGBA c) { return RGBA{uint8_t(c.r < 128 ? 255 : 0), uint8_t(c.g < 128 ? 255 : 0), uint8_t(c.b < 128 ? 255 : 0), 0}; }

std::string describe(const Box& b) {
  return "(" + std::to_string(b.minX) + ", " + std::to_string(b.minY) + ")-(" + std::to_string(b.maxX) + ", " +
         std::to_string(b.maxY) + ")";
}

bool within(const Box& ink, int width, int height) {
  return ink.minX >= 0 && ink.minY >= 0 && ink.maxX <= width && ink.maxY <= height;
}

// Normalized values to try: both ends, the default and a fine sweep between.
std::vector<double> sweep(Parameter* p) {
  std::vector<double> values = {0.0, 1.0, p->getNormalizedDefault()};
  for (int i = 1; i < 2000; ++i) values.push_back(double(i) / 2000.0);
  return values;
}

// The normalized values whose texts are the `count` widest (measured with the font), the ends
// and the default always among them.
template <class TextOf>
std::vector<std::pair<double, std::string>> widestTexts(Parameter* p, const Font& font, float size, float spacing,
                                                        size_t count, TextOf textOf) {
  std::vector<std::pair<double, std::string>> all;
  for (double v : sweep(p)) {
    p->setFromHost(v);
    all.emplace_back(v, std::string(textOf()));
  }
  std::vector<std::pair<double, std::string>> chosen(all.begin(), all.begin() + 3);
  auto width = [&](const std::string& s) { return font.measureText(s, size, spacing).width(); };
  std::stable_sort(all.begin() + 3, all.end(),
                   [&](const auto& a, const auto& b) { return width(a.second) > width(b.second); });
  for (auto it = all.begin() + 3; it != all.end() && chosen.size() < 3 + count; ++it) {
    const bool seen = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) { return c.second == it->second; });
    if (!seen) chosen.push_back(*it);
  }
  return chosen;
}

const char* const kLabelIds[] = {"_hintComp",   "_hintGate",    "_hintQuantize", "_hintBitdepth", "_hintSmooth",
                                 "_hintInertia", "_hintSnapMin", "_hintSnapMax",  "_hintPitch",    "_hintFormant",
                                 "_hintWet",    "_hintDry",     "_hintGain",     "_hintLowCut",   "_hintAmount",
                                 "_hintOctave1", "_hintOctave2", "_hintQuint1",   "_hintQuint2",   "_hintModOct",
                                 "pctCorrection", "pctFormant"};

// The background's height map (2 pixels per design unit, as the editor at 2.0), in 10-bit steps.
class Heights {
 public:
  Heights() : map(loadOwnedImageDepth(findAsset(assetnames::kDepth))) {}
  // Highest minus lowest height under the box (editor pixels at 2.0).
  int spread(const Box& b) const {
    int low = INT32_MAX, high = INT32_MIN;
    for (int y = std::max(b.minY, 0); y < std::min(b.maxY, map->height); ++y)
      for (int x = std::max(b.minX, 0); x < std::min(b.maxX, map->width); ++x) {
        const int h = map->at(x, y).l >> 6;
        low = std::min(low, h), high = std::max(high, h);
      }
    return high - low;
  }

 private:
  Owned<OwnedImage<L16>> map;
};
// A text lies on one surface when the heights under it differ by less than a bevel's first step.
constexpr int kFlat = 4;

bool intersect(const Box& a, const Box& b) {
  return a.minX < b.maxX && b.minX < a.maxX && a.minY < b.maxY && b.minY < a.maxY;
}

Box unite(const Box& a, const Box& b) {
  if (a.empty()) return b;
  return Box{std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
}

// Each label's widest texts lie inside its box and on one surface of the background, and no two
// labels shown together (on the same tab page) can print over each other.
TEST(VokrinGUIText, ValueLabelsHoldTheirWidestTexts) {
  OpenEditor e;
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    e.resize(807 * scale, 638 * scale);
    e.frame();
    std::vector<Box> inkArea(std::size(kLabelIds));  // editor coordinates, every text drawn
    for (size_t k = 0; k < std::size(kLabelIds); ++k) {
      const char* id = kLabelIds[k];
      SCOPED_TRACE(id);
      auto* label = static_cast<orvane::UIValueLabel*>(e.editor->getElementById(id));
      ASSERT_NE(label, nullptr);
      Parameter* p = label->parameter;
      const double before = p->getNormalized();
      const Box box = label->position();
      const auto texts = widestTexts(p, *label->font, label->fontSizePx, label->letterSpacing, 4,
                                     [&] { return label->currentText(); });
      for (const auto& [normalized, text] : texts) {
        SCOPED_TRACE(text);
        p->setFromHost(normalized);
        ASSERT_EQ(label->currentText(), text);
        Canvas canvas(box.width(), box.height());
        const RGBA ground = groundFor(label->color);
        std::fill(canvas.colour.begin(), canvas.colour.end(), ground);
        const Box dirty[] = {canvas.all()};
        label->onDrawPBR(canvas.at(canvas.colour), canvas.at(canvas.depth), canvas.at(canvas.material), dirty);
        const Box ink = canvas.ink(ground);
        ASSERT_FALSE(ink.empty()) << "nothing drawn";
        EXPECT_TRUE(within(ink, box.width(), box.height()))
            << "ink " << describe(ink) << " outside the box " << box.width() << " x " << box.height();
        inkArea[k] = unite(inkArea[k], Box{ink.minX + box.minX, ink.minY + box.minY, ink.maxX + box.minX,
                                           ink.maxY + box.minY});
      }
      p->setFromHost(before);
    }
    if (scale == 2) {
      const Heights heights;
      for (size_t k = 0; k < std::size(kLabelIds); ++k)
        EXPECT_LT(heights.spread(inkArea[k]), kFlat) << kLabelIds[k] << " " << describe(inkArea[k]) << " straddles an edge";
    }
    for (int page : {0, 1}) {
      e.editor->tabbar->onSelect(page);
      for (size_t a = 0; a < std::size(kLabelIds); ++a)
        for (size_t b = a + 1; b < std::size(kLabelIds); ++b) {
          if (!e.editor->getElementById(kLabelIds[a])->visibilityStatus) continue;
          if (!e.editor->getElementById(kLabelIds[b])->visibilityStatus) continue;
          EXPECT_FALSE(intersect(inkArea[a], inkArea[b]))
              << kLabelIds[a] << " " << describe(inkArea[a]) << " and " << kLabelIds[b] << " "
              << describe(inkArea[b]) << " overlap";
        }
    }
  }
}

// The parameters that one gesture edits together: a section's switch, turned on by the widget
// dragged while the section is off, with the widget's parameter.
struct Section {
  int switchIndex;
  std::vector<int> members;
};
const Section kSections[] = {
    {kFXEnabled, {kQuantize, kReduce, kCompressor, kGate}},
    {kPTMEnabled, {kSub2OctMix, kSub2FifthMix, kSub1OctMix, kSub1FifthMix, kModOctave, kPTM}},
    {kCorrection, {kSmooth, kInertia, kSnapMin, kSnapMax}},
    {kFormant, {kFormantShift}},
};

TEST(VokrinGUIText, GlobalHintHoldsItsWidestLines) {
  OpenEditor e;
  orvane::UIGlobalHint& hint = *e.editor->_globalHint;
  // The line the hint shows once `index` changed, with `other` still held when not -1.
  auto line = [&](int index, int other) {
    if (other >= 0) {
      hint.onBeginParameterEdit(e.parameter(other));
      hint.setLastParameterChanged(other);
    }
    hint.setLastParameterChanged(index);
    if (other >= 0) hint.onEndParameterEdit(e.parameter(other));
    hint.onAnimate(0.0, 0.0);
    return std::string(hint.shownText());
  };
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    e.resize(807 * scale, 638 * scale);
    e.frame();
    const Box box = hint.position();
    // Each parameter at the value whose line is widest.
    std::vector<double> widest(kNumParams, 0.0);
    struct Case {
      int index, other;
    };
    std::vector<Case> cases;
    for (int i = 0; i < kNumParams; ++i) {
      Parameter* p = e.parameter(i);
      if (!p->isAutomatable()) continue;
      const double before = p->getNormalized();
      int widestWidth = -1;
      for (double v : sweep(p)) {
        p->setFromHost(v);
        const int width = hint.font->measureText(line(i, -1), hint.textSizePx, hint.letterSpacingPx).width();
        if (width > widestWidth) widestWidth = width, widest[size_t(i)] = v;
      }
      p->setFromHost(before);
      cases.push_back({i, -1});
    }
    for (const Section& s : kSections)
      for (int member : s.members) {
        cases.push_back({s.switchIndex, member});
        cases.push_back({member, s.switchIndex});
      }
    Box inkArea;
    for (const Case& c : cases) {
      for (int i : {c.index, c.other})
        if (i >= 0) e.parameter(i)->setFromHost(i == kFXEnabled || i == kPTMEnabled || i == kCorrection || i == kFormant ? 1.0 : widest[size_t(i)]);
      const std::string text = line(c.index, c.other);
      SCOPED_TRACE(text);
      Canvas canvas(box.width(), box.height());
      const RGBA ground = groundFor(hint.textColor);
      std::fill(canvas.colour.begin(), canvas.colour.end(), ground);
      const Box dirty[] = {canvas.all()};
      hint.onDrawRaw(canvas.at(canvas.colour), dirty);
      const Box ink = canvas.ink(ground);
      ASSERT_FALSE(ink.empty()) << "nothing drawn";
      EXPECT_TRUE(within(ink, box.width(), box.height()))
          << "ink " << describe(ink) << " outside the box " << box.width() << " x " << box.height();
      inkArea = unite(inkArea, Box{ink.minX + box.minX, ink.minY + box.minY, ink.maxX + box.minX, ink.maxY + box.minY});
    }
    if (scale == 2) {
      EXPECT_LT(Heights().spread(inkArea), kFlat) << describe(inkArea) << " straddles an edge";
    }
  }
}

// WCAG relative luminance of an 8-bit sRGB colour.
double luminance(RGBA c) {
  auto linear = [](uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// The contrast of an element against what lies under it, in the editor drawn with and without
// it at `scale`: over the pixels it changes at least half as much as it changes any (its colours
// are lit or pass through the editor's colour correction, so they are measured, not assumed; the
// partly covered edges that pass make the measure a little harsher).
struct Contrast {
  double ratio, element, ground;
  size_t pixels;
};
Contrast contrastOf(OpenEditor& e, UIElement* element, int scale) {
  const int W = 807 * scale, H = 638 * scale;
  e.resize(W, H);
  auto draw = [&] {
    e.editor->setDirtyWhole(UILayer::allLayers);
    e.frame();
    return std::vector<RGBA>(e.editor->windowBuffer, e.editor->windowBuffer + size_t(W) * H);
  };
  const std::vector<RGBA> with = draw();
  element->setVisible(false);
  const std::vector<RGBA> without = draw();
  element->setVisible(true);
  auto change = [](RGBA a, RGBA b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); };
  int most = 0;
  for (size_t i = 0; i < with.size(); ++i) most = std::max(most, change(with[i], without[i]));
  Contrast c{0, 0, 0, 0};
  for (size_t i = 0; i < with.size(); ++i) {
    if (most == 0 || change(with[i], without[i]) * 2 < most) continue;
    c.element += luminance(with[i]);
    c.ground += luminance(without[i]);
    ++c.pixels;
  }
  if (c.pixels == 0) return c;
  c.element /= double(c.pixels), c.ground /= double(c.pixels);
  c.ratio = contrast(c.element, c.ground);
  return c;
}

// The closed scale chooser's clef against the keyboard bed: at least 3:1, as for text.
TEST(VokrinGUIText, TheClefStandsOutFromTheKeyboardBed) {
  OpenEditor e;
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const Contrast c = contrastOf(e, e.editor->scaleSelection, scale);
    ASSERT_GT(c.pixels, size_t(20 * scale * scale)) << "the clef is drawn";
    EXPECT_GE(c.ratio, 3.0) << "mean luminance of the clef " << c.element << ", under it " << c.ground;
  }
}

// The values printed on the dark plates, at rest (neither hovered nor edited): at least 3:1.
TEST(VokrinGUIText, ValuesOnTheDarkPlatesStandOut) {
  OpenEditor e;
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    for (const char* id : {"_hintPitch", "_hintFormant", "_hintGain", "_hintAmount", "pctCorrection", "pctFormant"}) {
      SCOPED_TRACE(id);
      const Contrast c = contrastOf(e, e.editor->getElementById(id), scale);
      ASSERT_GT(c.pixels, size_t(20 * scale * scale)) << "the value is drawn";
      EXPECT_GE(c.ratio, 3.0) << "mean luminance of the text " << c.element << ", under it " << c.ground;
    }
  }
}

}  // namespace
