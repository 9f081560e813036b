// vokrin.laroche internals: the synthesis loop of a region move, in a second, wider form chosen at
// run time.
//
// Both forms perform the same operations on every value in the same order, without fused
// multiply-adds; only the number of bins per instruction differs, so they return the same bits.
#pragma once

namespace vokrin::larochekernels {

// Whether this processor and operating system run the eight-float (AVX2) form. [any thread]
bool wideAvailable();

// Bins k, k + 1, .. of a region whose targets all lie inside the spectrum, four at a time while
// four are left before end: bin k is rotated in place by (gr, gi), then target k + n takes
// keep x bin k and f x bin k - 1 (already rotated). last: the rotated bin k - 1 (re, im) on entry,
// the last bin done on return. Returns the first bin not done. Call only where wideAvailable()
// holds. [audio-thread]
int rotateAndMoveWide(float* xf, float* yf, int k, int end, int n, float gr, float gi, float keep, float f,
                      float* last);

}  // namespace vokrin::larochekernels
