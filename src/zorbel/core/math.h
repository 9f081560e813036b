// zorbel.core.math: small numeric helpers shared by the canvas and the editor.
#pragma once

#include <cmath>

namespace zorbel {

// x wrapped into [-π, π]: the IEEE remainder of x by 2π (x minus 2π times the integer nearest
// to x / 2π, ties to even, so π stays π). The remainder is exact, so it is the same whatever
// precision it is computed in. 2π is 6.2831855f (0x40C90FDB) for floats and
// 6.283185307179586 (0x401921FB54442D18) for doubles.
inline float normalizePhase(float x) { return std::remainder(x, 6.2831855f); }
inline double normalizePhase(double x) { return std::remainder(x, 6.283185307179586); }

}  // namespace zorbel
