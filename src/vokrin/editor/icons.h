// The editor's icons: fixed vector outlines in a design frame of their own, which the flat
// widgets scale onto their boxes. The designs are the readable path files of gfx/icons; the
// build compiles them into these constant tables (tools/iconpaths), so the shapes live in one
// place only.
//
//   cogIcon         the tuning widget's cog wheel: 400 x 400, one outline of 32 cubic curves
//                   from (157.5, 8.5) around (190, 190) and a round counter of 4 (36 curves)
//   curvedArrowIcon the rotate widget's arrow: 400 x 266.6, one outline of 66 cubic curves from
//                   (27.765, 18.685)
//   powerIcon       the power toggle's symbol: 3750 x 3750, the bar and the open ring, two
//                   outlines wound the same way
//   trebleClefIcon  the scale chooser's clef: 300 x 434 (the glyph spans x 138 to 296), the
//                   outer contour and three counters wound the other way
//
// Every outline is closed (it ends where it starts) and every point, control points included,
// lies inside the frame. Constant data and a stateless helper: [any thread].
#pragma once

#include <cstdint>
#include <span>

namespace zorbel {
class Canvas;
}

namespace vokrin {

enum class IconVerb : uint8_t { moveTo = 0, lineTo = 1, cubicTo = 2 };

struct IconPath {
  const char* name;
  float frameWidth;
  float frameHeight;
  std::span<const IconVerb> verbs;
  std::span<const float> points;  // x, y pairs: one for moveTo and lineTo, three for cubicTo
};

extern const IconPath cogIcon;
extern const IconPath curvedArrowIcon;
extern const IconPath powerIcon;
extern const IconPath trebleClefIcon;

// Adds the icon's outlines to the canvas's current path, in design units under the canvas's
// current transform; the caller fills it.
void addIconPath(zorbel::Canvas& canvas, const IconPath& icon);

}  // namespace vokrin
