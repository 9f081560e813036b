// The icon tables compiled from gfx/icons: what each design keeps fixed (frame, outlines and
// their segments, start point, given points and extents), every outline closed and every point
// inside its frame.
#include "vokrin/editor/icons.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vokrin {
namespace {

struct Outline {
  int cubics = 0;
  int lines = 0;
  float startX = 0, startY = 0;
  float endX = 0, endY = 0;
};

struct Extent {
  float minX = 1e30f, minY = 1e30f, maxX = -1e30f, maxY = -1e30f;
};

std::vector<Outline> outlinesOf(const IconPath& icon, Extent& extent) {
  std::vector<Outline> outlines;
  const float* p = icon.points.data();
  auto take = [&](int pairs) {
    for (int k = 0; k < pairs; ++k) {
      extent.minX = std::min(extent.minX, p[0]);
      extent.maxX = std::max(extent.maxX, p[0]);
      extent.minY = std::min(extent.minY, p[1]);
      extent.maxY = std::max(extent.maxY, p[1]);
      outlines.back().endX = p[0];
      outlines.back().endY = p[1];
      p += 2;
    }
  };
  for (IconVerb verb : icon.verbs) {
    if (verb == IconVerb::moveTo) {
      outlines.push_back(Outline{0, 0, p[0], p[1]});
      take(1);
    } else if (verb == IconVerb::lineTo) {
      outlines.back().lines++;
      take(1);
    } else {
      outlines.back().cubics++;
      take(3);
    }
  }
  EXPECT_EQ(p, icon.points.data() + icon.points.size());
  return outlines;
}

TEST(Icons, EachDesignKeepsItsFrameOutlinesStartAndExtent) {
  struct Case {
    const IconPath* icon;
    float frameWidth, frameHeight;
    std::vector<std::pair<int, int>> outlines;  // (cubic curves, lines) per outline
    float startX, startY;
    Extent extent;  // the bounds of all points, control points included (within 0.5 units)
  } cases[] = {
      {&cogIcon, 400, 400, {{32, 0}, {4, 0}}, 157.5f, 8.5f, {4.8f, 4.8f, 375.2f, 375.2f}},
      {&curvedArrowIcon, 400, 266.6f, {{66, 0}}, 27.765f, 18.685f, {23.2f, 18.7f, 382.3f, 243.7f}},
      {&powerIcon, 3750, 3750, {{4, 2}, {4, 144}}, 2120, 312, {340, 74, 3424, 3582}},
      {&trebleClefIcon, 300, 434, {{35, 2}, {7, 0}, {12, 2}, {2, 1}}, 168.75f, 182.65f, {138, 0, 296, 434}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon->name);
    EXPECT_EQ(c.frameWidth, c.icon->frameWidth);
    EXPECT_EQ(c.frameHeight, c.icon->frameHeight);
    Extent extent;
    const std::vector<Outline> outlines = outlinesOf(*c.icon, extent);
    ASSERT_EQ(c.outlines.size(), outlines.size());
    for (size_t k = 0; k < outlines.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(c.outlines[k].first, outlines[k].cubics);
      EXPECT_EQ(c.outlines[k].second, outlines[k].lines);
      EXPECT_NEAR(outlines[k].startX, outlines[k].endX, 1e-3f);  // closed
      EXPECT_NEAR(outlines[k].startY, outlines[k].endY, 1e-3f);
    }
    EXPECT_FLOAT_EQ(c.startX, outlines[0].startX);
    EXPECT_FLOAT_EQ(c.startY, outlines[0].startY);
    // Inside the frame, control points included, and spanning what the design says.
    EXPECT_GE(extent.minX, 0.0f);
    EXPECT_GE(extent.minY, 0.0f);
    EXPECT_LE(extent.maxX, c.frameWidth);
    EXPECT_LE(extent.maxY, c.frameHeight);
    EXPECT_NEAR(c.extent.minX, extent.minX, 0.5f);
    EXPECT_NEAR(c.extent.minY, extent.minY, 0.5f);
    EXPECT_NEAR(c.extent.maxX, extent.maxX, 0.5f);
    EXPECT_NEAR(c.extent.maxY, extent.maxY, 0.5f);
  }
}

TEST(Icons, TheArrowStartsWithTheGivenCornerAndPassesTheGivenPoints) {
  const float* p = curvedArrowIcon.points.data();
  const float first[] = {27.765f, 18.685f, 24.625f, 19.309f, 23.572f, 20.695f, 23.171f, 24.731f};
  for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(first[k], p[k]) << k;
  // End points of the outline's segments include the legs' ends and the tail's end points.
  const std::pair<float, float> given[] = {{23.436f, 161.127f}, {165.925f, 18.881f}, {378.521f, 243.739f},
                                           {369.467f, 176.252f}};
  for (auto [x, y] : given) {
    bool found = false;
    for (size_t k = 2; k + 1 < curvedArrowIcon.points.size(); k += 2) {
      found = found || (std::abs(curvedArrowIcon.points[k] - x) < 1e-3f && std::abs(curvedArrowIcon.points[k + 1] - y) < 1e-3f);
    }
    EXPECT_TRUE(found) << x << ", " << y;
  }
}

}  // namespace
}  // namespace vokrin
