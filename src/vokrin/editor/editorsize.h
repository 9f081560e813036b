// The sizes Vokrin's editor accepts: its 807 x 638 design size at eleven scales from 0.75 to
// 2.0 in steps of 0.125 (605 x 479 up to 1614 x 1276). One constant, shared by the editor and
// its tests; the builder's refusal of a bad list would stop the build here.
#pragma once

#include "zorbel/gui/sizeconstraints.h"

namespace vokrin {

inline constexpr zorbel::SizeConstraints editorSizeConstraints =
    *zorbel::SizeConstraints::makeScaleDiscrete(807, 638, {0.75f, 0.875f, 1.0f, 1.125f, 1.25f, 1.375f, 1.5f, 1.625f,
                                                           1.75f, 1.875f, 2.0f});

}  // namespace vokrin
