/*
 * Checks the size-constraint type through its two size queries and isResizable. It covers the
 * editor's eleven preset sizes and constraints built by the continuous, bounded and per-axis
 * discrete builders. It also covers which lists the builders refuse, and that an invalid kind or
 * scale count ends the process. The helpers nearest and maxSmaller take a request by value, let
 * the query rewrite its width and height through pointers, and return the rewritten pair, so each
 * case reads as request in, size out. Table-driven tests add a SCOPED_TRACE per case so a failure
 * names its case and request.
 */
#include "zorbel/gui/sizeconstraints.h"

#include <gtest/gtest.h>

#include "vokrin/editor/editorsize.h"

namespace zorbel {
namespace {

// A width and height pair. The defaulted equality lets EXPECT_EQ compare results whole, and the
// stream operator below lets gtest print them in failures and traces.
struct Extent {
  int w, h;
  bool operator==(const Extent&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Extent& s) { return out << s.w << " x " << s.h; }

// The request is a copy, so the caller's Extent keeps its value; getNearestValidSize writes the
// snapped width and height back through the two pointers.
Extent nearest(const SizeConstraints& c, Extent s) {
  c.getNearestValidSize(&s.w, &s.h);
  return s;
}

// Same pattern, for the largest valid size that fits inside the request.
Extent maxSmaller(const SizeConstraints& c, Extent s) {
  c.getMaxSmallerValidSize(&s.w, &s.h);
  return s;
}

// A size that is already valid must come back unchanged from both queries. The table lists the
// editor's eleven scales from smallest to largest, so a rounding drift in any single scale shows
// up here.
TEST(SizeConstraints, EditorSizesAreFixedPointsOfBothOperations) {
  const SizeConstraints& c = vokrin::editorSizeConstraints;
  const Extent sizes[] = {{605, 479},   {706, 558},   {807, 638},   {908, 718},   {1009, 798},  {1110, 877},
                        {1211, 957},  {1311, 1037}, {1412, 1117}, {1513, 1196}, {1614, 1276}};
  // The table above assumes eleven scales; this stops the test before the loop if the count
  // differs.
  ASSERT_EQ(c.numScales, 11);
  for (const Extent& s : sizes) {
    SCOPED_TRACE(testing::Message() << s);
    EXPECT_EQ(nearest(c, s), s);
    EXPECT_EQ(maxSmaller(c, s), s);
  }
  EXPECT_TRUE(c.isResizable());
}

// Max-smaller takes the largest preset that fits the request on both axes, and falls back to the
// smallest preset when none fits.
TEST(SizeConstraints, EditorRequestsBetweenSizes) {
  const SizeConstraints& c = vokrin::editorSizeConstraints;
  EXPECT_EQ(maxSmaller(c, {1000, 800}), (Extent{908, 718}));  // 1009 x 798 is too wide
  EXPECT_EQ(maxSmaller(c, {500, 400}), (Extent{605, 479}));   // nothing fits: the first scale
  EXPECT_EQ(nearest(c, {1000, 800}), (Extent{1009, 798}));    // ratio 1.2465..., nearest 1.25
  EXPECT_EQ(maxSmaller(c, {1009, 797}), (Extent{908, 718}));  // one pixel short in height
  // A request far past the largest scale snaps down to the largest preset, 1614 x 1276.
  EXPECT_EQ(nearest(c, {100000, 100000}), (Extent{1614, 1276}));
}

TEST(SizeConstraints, OtherKindsFollowTheirFormulas) {
  // Base 400 x 300 with scales from 0.5 to 2, so valid sizes run in proportion from 200 x 150 to
  // 800 x 600.
  const SizeConstraints continuous = *SizeConstraints::makeScaleContinuous(400, 300, 0.5f, 2.0f);
  // Base 400 x 300, each axis free between 200 x 150 and 800 x 600. Each axis is clamped on its
  // own, so 100 x 1000 becomes 200 x 600.
  const SizeConstraints bounded = *SizeConstraints::makeFreeBounded(400, 300, 200, 150, 800, 600);
  // Minimum 500 x 500 lies above maximum 300 x 300. The cases show the maximum is applied last, so
  // every request ends at 300 x 300.
  const SizeConstraints crossed = *SizeConstraints::makeFreeBounded(400, 300, 500, 500, 300, 300);
  // Widths 200, 400 and 800 and heights 300 and 450, chosen per axis.
  const SizeConstraints xy = *SizeConstraints::makeScaleDiscreteXY(400, 300, {0.5f, 1.0f, 2.0f}, {1.0f, 1.5f});
  // The editor's base with 0.75 and 1 on each axis: 807 x 0.75 and 638 x 0.75 round to 605 x 479.
  const SizeConstraints editorXY =
      *SizeConstraints::makeScaleDiscreteXY(807, 638, {0.75f, 1.0f}, {0.75f, 1.0f});
  struct Case {
    const char* what;
    const SizeConstraints* constraints;
    Extent request, nearest, maxSmaller;
  };
  // For the wide request, 1000/400 = 2.5 and 300/300 = 1 average to 1.75, giving 700 x 525, while
  // the smaller ratio 1 gives 400 x 300. For 603 x 10000, max-smaller takes 603/400 = 1.5075,
  // giving 603 x 452, while nearest is held at scale 2. For xy 420 x 400, 400 is nearest 420 and
  // 450 is nearest 400, but only 400 and 300 fit inside. 300 x 375 sits midway on both axes.
  const Case cases[] = {
      {"continuous: on a scale", &continuous, {800, 600}, {800, 600}, {800, 600}},
      // nearest uses the mean of the two ratios, max-smaller the smaller one
      {"continuous: wide request", &continuous, {1000, 300}, {700, 525}, {400, 300}},
      {"continuous: below minScale", &continuous, {100, 100}, {200, 150}, {200, 150}},
      {"continuous: above maxScale", &continuous, {5000, 5000}, {800, 600}, {800, 600}},
      {"continuous: fractional scale", &continuous, {603, 10000}, {800, 600}, {603, 452}},
      {"bounded: inside", &bounded, {333, 444}, {333, 444}, {333, 444}},
      {"bounded: narrow and tall", &bounded, {100, 1000}, {200, 600}, {200, 600}},
      {"bounded: wide and flat", &bounded, {1000, 100}, {800, 150}, {800, 150}},
      {"bounded: a maximum below its minimum wins (small)", &crossed, {100, 100}, {300, 300}, {300, 300}},
      {"bounded: a maximum below its minimum wins (large)", &crossed, {1000, 1000}, {300, 300}, {300, 300}},
      {"xy: per-axis scales", &xy, {420, 400}, {400, 450}, {400, 300}},
      {"xy: a tie goes to the first scale", &xy, {300, 375}, {200, 300}, {200, 300}},
      {"xy: just below the large sizes", &xy, {799, 449}, {800, 450}, {400, 300}},
      {"xy: exactly the large sizes", &xy, {800, 450}, {800, 450}, {800, 450}},
      {"xy: nothing fits: the nearest scales", &xy, {100, 100}, {200, 300}, {200, 300}},
      // 807 x 0.75 = 605.25 gives 605: only (605 + 0.5) / 807 reaches 0.75 again.
      {"xy: a rounded-down size stays valid", &editorXY, {605, 479}, {605, 479}, {605, 479}},
      {"xy: one pixel less drops to the nearest", &editorXY, {604, 478}, {605, 479}, {605, 479}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.what << ", request " << c.request);
    EXPECT_EQ(nearest(*c.constraints, c.request), c.nearest);
    EXPECT_EQ(maxSmaller(*c.constraints, c.request), c.maxSmaller);
  }
}

// One discrete scale, or an axis with a single scale, leaves one valid size and is not resizable.
// Continuous and bounded constraints count as resizable even when their range collapses to the
// base size, as in the first two cases.
TEST(SizeConstraints, Resizability) {
  struct Case {
    const char* what;
    SizeConstraints constraints;
    bool resizable;
  };
  const Case cases[] = {
      {"continuous", *SizeConstraints::makeScaleContinuous(400, 300, 1, 1), true},
      {"bounded", *SizeConstraints::makeFreeBounded(400, 300, 400, 300, 400, 300), true},
      {"one discrete scale", *SizeConstraints::makeScaleDiscrete(400, 300, {1.0f}), false},
      {"two discrete scales", *SizeConstraints::makeScaleDiscrete(400, 300, {1.0f, 2.0f}), true},
      {"xy, one width scale", *SizeConstraints::makeScaleDiscreteXY(400, 300, {1.0f}, {1.0f, 2.0f}), false},
      {"xy, one height scale", *SizeConstraints::makeScaleDiscreteXY(400, 300, {1.0f, 2.0f}, {1.0f}), false},
      {"xy, two of each", *SizeConstraints::makeScaleDiscreteXY(400, 300, {1.0f, 2.0f}, {1.0f, 2.0f}), true},
      {"the editor's", vokrin::editorSizeConstraints, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.constraints.isResizable(), c.resizable);
  }
}

// An empty list and a thirteen-entry list are refused, on either axis. Twelve entries are
// accepted, so twelve is the longest list.
TEST(SizeConstraints, BuildersRefuseEmptyAndOverlongLists) {
  const float s = 1.0f;
  EXPECT_FALSE(SizeConstraints::makeScaleDiscrete(400, 300, {}).has_value());
  EXPECT_FALSE(SizeConstraints::makeScaleDiscrete(400, 300, {s, s, s, s, s, s, s, s, s, s, s, s, s}).has_value());
  EXPECT_FALSE(SizeConstraints::makeScaleDiscreteXY(400, 300, {}, {s}).has_value());
  EXPECT_FALSE(SizeConstraints::makeScaleDiscreteXY(400, 300, {s}, {}).has_value());
  EXPECT_FALSE(
      SizeConstraints::makeScaleDiscreteXY(400, 300, {s, s, s, s, s, s, s, s, s, s, s, s, s}, {s}).has_value());
  EXPECT_FALSE(
      SizeConstraints::makeScaleDiscreteXY(400, 300, {s}, {s, s, s, s, s, s, s, s, s, s, s, s, s}).has_value());

  const auto twelve = SizeConstraints::makeScaleDiscrete(400, 300, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_TRUE(twelve.has_value());
  EXPECT_EQ(twelve->numScales, 12);
  // The last of twelve scales, 400 x 12 by 300 x 12, maps to itself.
  EXPECT_EQ(nearest(*twelve, {4800, 3600}), (Extent{4800, 3600}));
}

TEST(SizeConstraintsDeathTest, InvalidKindOrCountEndsTheProcess) {
  SizeConstraints badKind = vokrin::editorSizeConstraints;
  // A kind value the queries don't handle; each of the three methods must end the process instead
  // of answering.
  badKind.kind = SizeConstraintsKind(4);
  // Each EXPECT_DEATH runs its statement in a child process, so w and h keep their values for the
  // next call.
  int w = 800, h = 600;
  EXPECT_DEATH(badKind.getNearestValidSize(&w, &h), "");
  EXPECT_DEATH(badKind.getMaxSmallerValidSize(&w, &h), "");
  EXPECT_DEATH(badKind.isResizable(), "");

  // A list count filled in by hand past what the arrays hold.
  SizeConstraints badCount = vokrin::editorSizeConstraints;
  // Thirteen is past the twelve entries the builders allow.
  badCount.numScales = 13;
  EXPECT_DEATH(badCount.getNearestValidSize(&w, &h), "");
  // A count of zero, which the builders refuse for lists, ends the process as well.
  badCount.numScales = 0;
  EXPECT_DEATH(badCount.getMaxSmallerValidSize(&w, &h), "");
}

}  // namespace
}  // namespace zorbel
