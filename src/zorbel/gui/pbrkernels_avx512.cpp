// The lit compositor's row kernels for AVX-512 (F, DQ, BW and VL): sixteen pixels per step. They
// run only where the processor and the system support it (pbr::kernelsFor checks), and are not
// built for Windows (pbrkernels.h). Everything shared is included before the target pragma, so
// that only this file's own code is built for AVX-512 and no inline function of a shared header
// (which the linker may pick for the whole program) uses it. The target allows fused
// multiply-adds, which would change the bytes: the build compiles this file with
// -ffp-contract=off, and the kernels call no fma themselves.
//
// GCC 12's AVX-512 intrinsics make their "undefined" vectors from themselves (`__m512 __Y = __Y`),
// which its own uninitialised-value warnings report wherever they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "zorbel/graphics/mipmap.h"
#include "zorbel/gui/pbrkernels.h"

#if ZB_PBR_HAS_AVX512

#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512dq,avx512bw,avx512vl")

namespace zorbel {

namespace {
#define ZB_PBR_AVX2 0
#define ZB_PBR_AVX512 1
#include "zorbel/gui/pbrkernels_impl.h"
#undef ZB_PBR_AVX512
#undef ZB_PBR_AVX2
}  // namespace

namespace pbr {
const Kernels kernelsAVX512 = {"AVX-512",         renderNormal,   renderOcclusion, renderOblique,
                               renderDirectional, renderSpecular, renderSkybox,    renderEmissive,
                               renderClamp,       compositeFused};
}  // namespace pbr

}  // namespace zorbel

#pragma GCC pop_options

#endif  // ZB_PBR_HAS_AVX512
