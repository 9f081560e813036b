// The lit compositor's row kernels for AVX2: eight pixels per step. They run only where the
// processor and the system support AVX2 (pbr::kernelsFor checks). Everything shared is included
// before the target pragma, so that only this file's own code is built for AVX2 and no inline
// function of a shared header (which the linker may pick for the whole program) uses it.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "zorbel/graphics/mipmap.h"
#include "zorbel/gui/pbrkernels.h"

#pragma GCC push_options
#pragma GCC target("avx2")

namespace zorbel {

namespace {
#define ZB_PBR_AVX2 1
#define ZB_PBR_AVX512 0
#include "zorbel/gui/pbrkernels_impl.h"
#undef ZB_PBR_AVX512
#undef ZB_PBR_AVX2
}  // namespace

namespace pbr {
const Kernels kernelsAVX2 = {"AVX2",         renderNormal,   renderOcclusion, renderOblique,
                             renderDirectional, renderSpecular, renderSkybox,    renderEmissive,
                             renderClamp,       compositeFused};
}  // namespace pbr

}  // namespace zorbel

#pragma GCC pop_options
