/*
 * Maps a requested window size to a size the editor accepts. There are two queries, nearest and
 * largest-fitting, each switching on kind. Scale kinds reduce the request to a ratio of the
 * default size, pick or clamp a scale, and turn it back into pixels through truncSize. freeBounded
 * clamps pixels directly. Count checks come before any list search, because the search helpers
 * read the first entry unconditionally.
 */
#include "zorbel/gui/sizeconstraints.h"

#include <cmath>

#include "zorbel/core/check.h"

namespace zorbel {

namespace {

int truncSize(int32_t defaultSize, float scale) { return int(std::trunc(float(defaultSize) * scale + 0.5f)); }

// The entry with the smallest |s - target|, the first on a tie.
float nearestScale(const float* scales, int32_t count, float target) {
  // Needs count >= 1. With scales {1, 1.5, 2} and target 1.25, both 1 and 1.5 are 0.25 away; the
  // strict < keeps 1.
  float best = scales[0];
  float bestDistance = std::fabs(scales[0] - target);
  for (int32_t i = 1; i < count; ++i) {
    const float d = std::fabs(scales[i] - target);
    if (d < bestDistance) {
      best = scales[i];
      bestDistance = d;
    }
  }
  return best;
}

// The entry with the smallest non-negative target - s (the first on a tie); when no entry is at
// or below the target, the nearest one.
float largestScaleNotAbove(const float* scales, int32_t count, float target) {
  int32_t best = -1;
  float bestSlack = 0;
  for (int32_t i = 0; i < count; ++i) {
    const float slack = target - scales[i];
    // The slack >= 0 test accepts an exact match. With {1, 1.5, 2} and target 1.7, only 1 and 1.5
    // qualify, and 1.5 has the smaller slack.
    if (slack >= 0 && (best < 0 || slack < bestSlack)) {
      best = i;
      bestSlack = slack;
    }
  }
  return best >= 0 ? scales[best] : nearestScale(scales, count, target);
}

bool validCount(int32_t count) { return count >= 1 && count <= SizeConstraints::maxScales; }

}  // namespace

void SizeConstraints::getNearestValidSize(int* width, int* height) const {
  const float w = float(*width);
  const float h = float(*height);
  switch (kind) {
    case SizeConstraintsKind::scaleContinuous: {
      // Averages the two axis ratios, then clamps; fmin is applied last, so maxScale wins over a
      // larger minScale. With default 400x300 and request 800x450, the ratios 2 and 1.5 give 1.75,
      // which becomes 700x525.
      const float ratio = (w / float(defaultWidth) + h / float(defaultHeight)) * 0.5f;
      const float s = std::fmin(maxScale, std::fmax(minScale, ratio));
      *width = truncSize(defaultWidth, s);
      *height = truncSize(defaultHeight, s);
      return;
    }
    case SizeConstraintsKind::scaleDiscrete: {
      ZB_CHECK(validCount(numScales));
      const float ratio = (w / float(defaultWidth) + h / float(defaultHeight)) * 0.5f;
      const float s = nearestScale(scales, numScales, ratio);
      *width = truncSize(defaultWidth, s);
      *height = truncSize(defaultHeight, s);
      return;
    }
    case SizeConstraintsKind::freeBounded:
      // The minimum first, then the maximum: a maximum below its minimum wins.
      *width = *width > minWidth ? *width : minWidth;
      *height = *height > minHeight ? *height : minHeight;
      *width = *width < maxWidth ? *width : maxWidth;
      *height = *height < maxHeight ? *height : maxHeight;
      return;
    case SizeConstraintsKind::scaleDiscreteXY: {
      ZB_CHECK(validCount(numScales) && validCount(numHeightScales));
      // The axes are snapped independently, so the aspect ratio can change.
      const float sw = nearestScale(scales, numScales, w / float(defaultWidth));
      const float sh = nearestScale(heightScales, numHeightScales, h / float(defaultHeight));
      *width = truncSize(defaultWidth, sw);
      *height = truncSize(defaultHeight, sh);
      return;
    }
  }
  // Reached only for a kind outside the enum, since every case returns.
  ZB_CHECK(!"a SizeConstraints kind other than 0 to 3");
}

void SizeConstraints::getMaxSmallerValidSize(int* width, int* height) const {
  const float w = float(*width);
  const float h = float(*height);
  switch (kind) {
    case SizeConstraintsKind::scaleContinuous: {
      // The smaller ratio keeps both axes within the request, unless minScale lifts it.
      const float ratio = std::fmin(w / float(defaultWidth), h / float(defaultHeight));
      const float s = std::fmin(maxScale, std::fmax(minScale, ratio));
      *width = truncSize(defaultWidth, s);
      *height = truncSize(defaultHeight, s);
      return;
    }
    case SizeConstraintsKind::scaleDiscrete: {
      ZB_CHECK(validCount(numScales));
      // Tests each scale's rounded pixel size, not its ratio. With default 400x300, scales {1,
      // 1.5, 2} and request 700x500: scale 2 (800x600) is skipped, and 1.5 (slack 150) beats 1
      // (slack 500). The slack is summed in 64 bits.
      int32_t best = -1;
      int64_t bestSlack = 0;
      for (int32_t i = 0; i < numScales; ++i) {
        const int sw = truncSize(defaultWidth, scales[i]);
        const int sh = truncSize(defaultHeight, scales[i]);
        if (sw > *width || sh > *height) continue;
        const int64_t slack = int64_t(*width) - sw + int64_t(*height) - sh;
        if (best < 0 || slack < bestSlack) {
          best = i;
          bestSlack = slack;
        }
      }
      const float s = scales[best >= 0 ? best : 0];
      *width = truncSize(defaultWidth, s);
      *height = truncSize(defaultHeight, s);
      return;
    }
    case SizeConstraintsKind::freeBounded:
      // Clamping into the bounds also gives the largest fitting size whenever the request is at
      // least the minimum.
      getNearestValidSize(width, height);
      return;
    case SizeConstraintsKind::scaleDiscreteXY: {
      ZB_CHECK(validCount(numScales) && validCount(numHeightScales));
      // The + 0.5 mirrors truncSize's rounding. With default 400 and w 600 the target is 1.50125,
      // so 1.5 (600 px) is still accepted despite float error.
      const float sw = largestScaleNotAbove(scales, numScales, (w + 0.5f) / float(defaultWidth));
      const float sh = largestScaleNotAbove(heightScales, numHeightScales, (h + 0.5f) / float(defaultHeight));
      *width = truncSize(defaultWidth, sw);
      *height = truncSize(defaultHeight, sh);
      return;
    }
  }
  ZB_CHECK(!"a SizeConstraints kind other than 0 to 3");
}

bool SizeConstraints::isResizable() const {
  switch (kind) {
    case SizeConstraintsKind::scaleContinuous:
    case SizeConstraintsKind::freeBounded:
      return true;
    case SizeConstraintsKind::scaleDiscrete:
      return numScales > 1;
    case SizeConstraintsKind::scaleDiscreteXY:
      return numScales >= 2 && numHeightScales > 1;
  }
  ZB_CHECK(!"a SizeConstraints kind other than 0 to 3");
  // Gives the function a value on every path after the check.
  return false;
}

}  // namespace zorbel
