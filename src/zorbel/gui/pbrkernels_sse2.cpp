// The lit compositor's row kernels for SSE2: four pixels per step, on every x86-64 processor.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "zorbel/graphics/mipmap.h"
#include "zorbel/gui/pbrkernels.h"

namespace zorbel {

namespace {
#define ZB_PBR_AVX2 0
#define ZB_PBR_AVX512 0
#include "zorbel/gui/pbrkernels_impl.h"
#undef ZB_PBR_AVX512
#undef ZB_PBR_AVX2
}  // namespace

namespace pbr {
const Kernels kernelsSSE2 = {"SSE2",         renderNormal,   renderOcclusion, renderOblique,
                             renderDirectional, renderSpecular, renderSkybox,    renderEmissive,
                             renderClamp,       compositeFused};
}  // namespace pbr

}  // namespace zorbel
