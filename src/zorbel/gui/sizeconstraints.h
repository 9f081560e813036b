// zorbel.gui.sizeconstraints: which window sizes an editor accepts.
//
// The editor root keeps a copy and answers the host's size questions with it
// (getNearestValidSize, getMaxSmallerValidSize, resizability), chooses its layout size inside a
// window with it (the largest valid size not above the window) and lets widgets snap a
// requested size. Sizes are whole pixels; scales are floats applied to the default (design)
// size, and every computation is done in single precision: the size of a scale s is
// (trunc(defaultWidth * s + 0.5), trunc(defaultHeight * s + 0.5)).
//
// Build a value with one of the builders: they refuse a scale list that is empty or longer than
// the 12 entries a value holds. The operations end the process for a kind other than the four
// below or a list count out of range (a programming error, never outside input). A plain value:
// copy it freely; the operations only read it. [any thread]
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace zorbel {

enum class SizeConstraintsKind : int32_t {
  scaleContinuous = 0,  // any scale between minScale and maxScale
  scaleDiscrete = 1,    // one of `scales`
  freeBounded = 2,      // any size between the minimum and the maximum
  scaleDiscreteXY = 3,  // one of `scales` for the width, one of `heightScales` for the height
};

struct SizeConstraints {
  static constexpr int maxScales = 12;

  SizeConstraintsKind kind = SizeConstraintsKind::scaleDiscrete;
  int32_t defaultWidth = 0;  // the design size: also the first window and layout size
  int32_t defaultHeight = 0;
  int32_t numScales = 0;  // entries of `scales` in use (scaleDiscrete, scaleDiscreteXY)
  float scales[maxScales] = {};
  int32_t numHeightScales = 0;  // entries of `heightScales` in use (scaleDiscreteXY)
  float heightScales[maxScales] = {};
  float minScale = 0;  // scaleContinuous
  float maxScale = 0;
  int32_t minWidth = 0;  // freeBounded
  int32_t minHeight = 0;
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;

  // Builders, one per kind. The discrete kinds refuse an empty list and one of more than 12
  // scales (nullopt). The lists are searched whole and not sorted: give them in increasing
  // order, so that the first scale is the smallest (the fallback of getMaxSmallerValidSize).
  static constexpr std::optional<SizeConstraints> makeScaleContinuous(int32_t defaultWidth, int32_t defaultHeight,
                                                                      float minScale, float maxScale) {
    SizeConstraints c = withDefaultSize(SizeConstraintsKind::scaleContinuous, defaultWidth, defaultHeight);
    c.minScale = minScale;
    c.maxScale = maxScale;
    return c;
  }
  static constexpr std::optional<SizeConstraints> makeScaleDiscrete(int32_t defaultWidth, int32_t defaultHeight,
                                                                    std::initializer_list<float> scales) {
    SizeConstraints c = withDefaultSize(SizeConstraintsKind::scaleDiscrete, defaultWidth, defaultHeight);
    if (!fillList(c.scales, &c.numScales, scales)) return std::nullopt;
    return c;
  }
  // When a minimum exceeds its maximum, the maximum wins.
  static constexpr std::optional<SizeConstraints> makeFreeBounded(int32_t defaultWidth, int32_t defaultHeight,
                                                                  int32_t minWidth, int32_t minHeight,
                                                                  int32_t maxWidth, int32_t maxHeight) {
    SizeConstraints c = withDefaultSize(SizeConstraintsKind::freeBounded, defaultWidth, defaultHeight);
    c.minWidth = minWidth;
    c.minHeight = minHeight;
    c.maxWidth = maxWidth;
    c.maxHeight = maxHeight;
    return c;
  }
  static constexpr std::optional<SizeConstraints> makeScaleDiscreteXY(int32_t defaultWidth, int32_t defaultHeight,
                                                                      std::initializer_list<float> widthScales,
                                                                      std::initializer_list<float> heightScales) {
    SizeConstraints c = withDefaultSize(SizeConstraintsKind::scaleDiscreteXY, defaultWidth, defaultHeight);
    if (!fillList(c.scales, &c.numScales, widthScales)) return std::nullopt;
    if (!fillList(c.heightScales, &c.numHeightScales, heightScales)) return std::nullopt;
    return c;
  }

  // Replaces the requested size by the valid size nearest to it.
  void getNearestValidSize(int* width, int* height) const;

  // Replaces the requested size by the largest valid size that fits in it. When none fits:
  // the first scale (discrete kinds), the scale nearest to the request (scaleDiscreteXY, per
  // axis) or minScale (scaleContinuous), so the result can exceed the request.
  void getMaxSmallerValidSize(int* width, int* height) const;

  // scaleContinuous and freeBounded: always; scaleDiscrete: with more than one scale;
  // scaleDiscreteXY: with at least two width scales and more than one height scale.
  bool isResizable() const;

 private:
  static constexpr SizeConstraints withDefaultSize(SizeConstraintsKind kind, int32_t defaultWidth,
                                                   int32_t defaultHeight) {
    SizeConstraints c;
    c.kind = kind;
    c.defaultWidth = defaultWidth;
    c.defaultHeight = defaultHeight;
    return c;
  }
  static constexpr bool fillList(float (&list)[maxScales], int32_t* count, std::initializer_list<float> values) {
    if (values.size() == 0 || values.size() > size_t(maxScales)) return false;
    int32_t n = 0;
    for (float v : values) list[n++] = v;
    *count = n;
    return true;
  }
};

}  // namespace zorbel
