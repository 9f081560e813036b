/*
 * Replays an icon's verbs on a canvas, each taking its coordinates from the flat points array in
 * order: two floats for moveTo and lineTo, six for a cubic.
 */
#include "vokrin/editor/icons.h"

#include "zorbel/canvas/canvas.h"

namespace vokrin {

void addIconPath(zorbel::Canvas& canvas, const IconPath& icon) {
  const float* p = icon.points.data();
  for (IconVerb verb : icon.verbs) {
    switch (verb) {
      case IconVerb::moveTo:
        canvas.moveTo(p[0], p[1]);
        p += 2;
        break;
      case IconVerb::lineTo:
        canvas.lineTo(p[0], p[1]);
        p += 2;
        break;
      case IconVerb::cubicTo:
        canvas.bezierCurveTo(p[0], p[1], p[2], p[3], p[4], p[5]);
        p += 6;
        break;
    }
  }
}

}  // namespace vokrin
