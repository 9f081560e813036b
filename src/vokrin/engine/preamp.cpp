#include "vokrin/engine/preamp.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

#include "zorbel/core/check.h"

namespace vokrin {

namespace {

struct PreampModel {
  double cutoffHz;    // band limit of both filters
  double slewLimit;   // largest step of the limiter per sample
  double coupling44;  // coupling constant, given for 44100 Hz
};

constexpr PreampModel kModels[5] = {
    {28811.0, 0.33362176, 0.005832},
    {27216.0, 0.59969536, 0.004096},
    {23011.0, 0.84934656, 0.004913},
    {18544.0, 0.149, 0.009216},
    {19748.0, 0.092, 0.011449},
};

constexpr double kGolden = 1.618033988749895;
constexpr double kInvGolden = 0.6180339887498949;
constexpr double kInvGoldenSquared = 0.381966011250105;  // 1 - 1 / golden ratio
// Values below this are replaced by the channel's noise; seed × 1.18e-17 is at most about 5e-8.
constexpr double kNoiseFloor = 1.18e-23;
constexpr double kNoiseScale = 1.18e-17;
// sqrt(π / 2): the saturation maps ±1 to sin(±1.2533) = ±0.95.
constexpr double kSaturationDrive = 1.2533141373155;
// Limits in a row, each in the direction opposite to the one before, after which the limiter
// drops its momentum.
constexpr int32_t kMaxAlternatingLimits = 64;
// The coupling stage hears its input held to ±kCouplingRail, 40 dB above full scale, as a real
// stage swings only within its supply. Its state discharges with a time constant of about 9.2 ms
// at every rate, and while it lies more than 1 away from the input the saturation sits on its
// rail, for about 9.2 ms x ln|state| after a loud input ends. The chain's inputs of up to 1e4 (and
// the ringing of a pole held near -1 on such samples, up to some 4e4) kept the voice under the
// rail for about 100 ms; now nothing keeps it there longer than a +40 dB voice does (about 40 ms).
// Inputs within the rail are processed as they always were.
constexpr double kCouplingRail = 100.0;

}  // namespace

SaturationSine::SaturationSine() {
  for (int k = 0; k < kPoints; ++k) {
    // Points 1 to 7 are never used (see kFirstPoint).
    const long double a = static_cast<long double>(k) / 32.0L;
    const long double sine = std::sin(a);
    sineHigh[k] = static_cast<double>(sine);
    sineLow[k] = static_cast<double>(sine - static_cast<long double>(sineHigh[k]));
    cosine[k] = static_cast<double>(std::cos(a));
  }
}

void PreampFilter::design(double cutoffHz, float sampleRate, double q) {
  f = cutoffHz / static_cast<double>(sampleRate);
  Q = q;
  long double K = std::tan(3.141592653589793238462643383279502884L * static_cast<long double>(f));
  long double KK = K * K;
  long double n = 1.0L / (1.0L + K / q + KK);
  b0 = static_cast<double>(KK * n);
  b2 = b0;
  b1 = 2.0 * b0;
  a1 = static_cast<double>(2.0L * (KK - 1.0L) * n);
  a2 = static_cast<double>((1.0L - K / q + KK) * n);
}

void PreampEmulation::initialize(float rate, int channels) {
  sampleRate = rate;
  numChannels = std::clamp(channels, 1, maxChannels);
  mixCoefficient = 1.0 - std::exp(-1.0 / (0.05 * static_cast<double>(sampleRate)));
  mixSmoothed = 0.0;
  clearState();
  for (int c = 0; c < maxChannels; ++c) noiseSeeds[c] = 2451251386u + static_cast<uint32_t>(c);
}

void PreampEmulation::clearState() {
  for (auto& set : couplingStates)
    for (double& s : set) s = 0.0;
  for (auto& age : slewStates)
    for (double& s : age) s = 0.0;
  for (int c = 0; c < maxChannels; ++c) {
    alternatingLimits[c] = 0;
    lastLimitDirection[c] = 0;
  }
  preFilter = PreampFilter{};
  postFilter = PreampFilter{};
  useFirstSet = false;
}

void PreampEmulation::nextBuffer(double** channels, int frames, Preamp model, double mix) {
  const int modelIndex = static_cast<int>(model);
  ZB_CHECK(modelIndex >= 0 && modelIndex < 5);
  if (mix == 0.0 && mixSmoothed < 1e-9) {
    mixSmoothed = 0.0;
    clearState();
    return;
  }
  const PreampModel& m = kModels[modelIndex];
  mixCoefficient = 1.0 - std::exp(-1.0 / (static_cast<double>(sampleRate) * 0.05));
  preFilter.design(m.cutoffHz, sampleRate, kGolden);
  postFilter.design(m.cutoffHz, sampleRate, kInvGolden);
  const bool usePre = preFilter.active();
  const bool usePost = postFilter.active();
  const double k = m.coupling44 * 44100.0 / static_cast<double>(sampleRate);
  // The coupling pole 1 - k w leaves the unit circle once k w reaches 2 (|x| near 1,600 at
  // 44.1 kHz, near 290 at 8 kHz) and its state then runs to infinity: w is held below 1.99 / k,
  // which changes nothing where the stage was stable.
  const double maxCoupling = 1.99 / k;
  const double limit = m.slewLimit;
  // Both band limits share the model's cutoff, so they run together or not at all.
  if (usePre || usePost) {
    process<true>(channels, frames, k, maxCoupling, limit, mix);
  } else {
    process<false>(channels, frames, k, maxCoupling, limit, mix);
  }
}

namespace {

// Two doubles, one per channel, and the few operations the per-sample work needs. Each lane
// rounds exactly as the scalar expression it stands for; the selects copy the scalar branches.
using Pair = __m128d;

inline Pair splat(double x) { return _mm_set1_pd(x); }
inline Pair add(Pair a, Pair b) { return _mm_add_pd(a, b); }
inline Pair sub(Pair a, Pair b) { return _mm_sub_pd(a, b); }
inline Pair mul(Pair a, Pair b) { return _mm_mul_pd(a, b); }
inline Pair select(Pair mask, Pair ifTrue, Pair ifFalse) {
  return _mm_or_pd(_mm_and_pd(mask, ifTrue), _mm_andnot_pd(mask, ifFalse));
}
inline Pair absolute(Pair a) { return _mm_andnot_pd(_mm_set1_pd(-0.0), a); }
// std::min(a, b): b where b < a, else a.
inline Pair minimum(Pair a, Pair b) { return _mm_min_pd(b, a); }
// std::clamp(v, lo, hi) for lo < hi: lo where v < lo, else hi where hi < v, else v (NaN stays).
// maxpd gives its first operand where it is greater, minpd where it is smaller.
inline Pair clampPair(Pair v, Pair lo, Pair hi) { return _mm_min_pd(hi, _mm_max_pd(lo, v)); }

// The saturation's sine of both lanes (see SaturationSine).
inline Pair sinePair(const SaturationSine& table, Pair y) {
  const Pair a = absolute(y);
  // The nearest table point: truncation of 32 |y| + 1/2. Points outside kFirstPoint ..
  // kPoints - 1 (nearer 0, beyond the table, or NaN, which converts to the lowest integer) take
  // point 0, where the series alone serves (and NaN stays NaN).
  const __m128i rounded = _mm_cvttpd_epi32(add(mul(a, splat(32.0)), splat(0.5)));
  auto tablePoint = [](__m128i lane) {
    const uint32_t point = static_cast<uint32_t>(_mm_cvtsi128_si32(lane));
    const bool inTable = point - uint32_t(SaturationSine::kFirstPoint) <=
                         uint32_t(SaturationSine::kPoints - 1 - SaturationSine::kFirstPoint);
    return inTable ? static_cast<int>(point) : 0;
  };
  // The byte shift takes an immediate: each lane's shift is written out, so the code builds at
  // every optimisation level (-O1 of the sanitizer builds included).
  const int k[2] = {tablePoint(rounded), tablePoint(_mm_srli_si128(rounded, 4))};
  const Pair r = sub(a, mul(_mm_cvtepi32_pd(_mm_set_epi32(0, 0, k[1], k[0])), splat(SaturationSine::kStep)));
  const Pair r2 = mul(r, r);
  const Pair r4 = mul(r2, r2);
  auto term = [&](double c0, double c1) { return add(splat(c0), mul(r2, splat(c1))); };
  const Pair series = add(term(SaturationSine::kSin3, SaturationSine::kSin5),
                          mul(r4, add(term(SaturationSine::kSin7, SaturationSine::kSin9),
                                      mul(r4, term(SaturationSine::kSin11, SaturationSine::kSin13)))));
  const Pair sinR = add(r, mul(mul(r, r2), series));
  const Pair cosRMinus1 =
      mul(r2, add(term(SaturationSine::kCos2, SaturationSine::kCos4), mul(r4, splat(SaturationSine::kCos6))));
  const Pair high = _mm_set_pd(table.sineHigh[k[1]], table.sineHigh[k[0]]);
  const Pair low = _mm_set_pd(table.sineLow[k[1]], table.sineLow[k[0]]);
  const Pair cosine = _mm_set_pd(table.cosine[k[1]], table.cosine[k[0]]);
  const Pair v = add(high, add(low, add(mul(high, cosRMinus1), mul(cosine, sinR))));
  const Pair sign = _mm_set1_pd(-0.0);
  return _mm_or_pd(_mm_andnot_pd(sign, v), _mm_and_pd(sign, y));
}

struct FilterPair {
  Pair b0, b1, b2, a1, a2;
  Pair x1, x2, y1, y2;

  FilterPair(const PreampFilter& f)
      : b0(splat(f.b0)),
        b1(splat(f.b1)),
        b2(splat(f.b2)),
        a1(splat(f.a1)),
        a2(splat(f.a2)),
        x1(_mm_set_pd(f.memory[1].x1, f.memory[0].x1)),
        x2(_mm_set_pd(f.memory[1].x2, f.memory[0].x2)),
        y1(_mm_set_pd(f.memory[1].y1, f.memory[0].y1)),
        y2(_mm_set_pd(f.memory[1].y2, f.memory[0].y2)) {}
  Pair process(Pair x) {
    const Pair y = sub(sub(add(add(mul(b0, x), mul(b1, x1)), mul(b2, x2)), mul(a1, y1)), mul(a2, y2));
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
  void storeMemory(PreampFilter& f, int channels) const;
};

inline double lane(Pair v, int index) { return _mm_cvtsd_f64(index == 0 ? v : _mm_unpackhi_pd(v, v)); }

void FilterPair::storeMemory(PreampFilter& f, int channels) const {
  for (int c = 0; c < channels; ++c) f.memory[c] = PreampFilter::Memory{lane(x1, c), lane(x2, c), lane(y1, c), lane(y2, c)};
}

}  // namespace

double SaturationSine::operator()(double y) const { return lane(sinePair(*this, splat(y)), 0); }

// The per-sample work with both channels in the two lanes of each vector (with one channel the
// second lane runs on silence and is dropped). Every state lives in registers for the block.
template <bool kBandLimits>
void PreampEmulation::process(double** channels, int frames, double k, double maxCoupling, double limit, double mix) {
  const int n = numChannels;
  double* left = channels[0];
  double* right = n == 2 ? channels[1] : nullptr;
  uint32_t seeds[2] = {noiseSeeds[0], noiseSeeds[1]};
  // The coupling set the next sample uses, and the other one.
  Pair next = _mm_set_pd(couplingStates[useFirstSet ? 0 : 1][1], couplingStates[useFirstSet ? 0 : 1][0]);
  Pair other = _mm_set_pd(couplingStates[useFirstSet ? 1 : 0][1], couplingStates[useFirstSet ? 1 : 0][0]);
  Pair y0 = _mm_set_pd(slewStates[0][1], slewStates[0][0]);
  Pair y1 = _mm_set_pd(slewStates[1][1], slewStates[1][0]);
  Pair y2 = _mm_set_pd(slewStates[2][1], slewStates[2][0]);
  int32_t alternating[2] = {alternatingLimits[0], alternatingLimits[1]};
  int8_t lastDirection[2] = {lastLimitDirection[0], lastLimitDirection[1]};
  FilterPair pre(preFilter), post(postFilter);
  bool firstSet = useFirstSet;
  double smoothed = mixSmoothed;
  const double mixStep = mixCoefficient;

  const Pair noiseFloor = splat(kNoiseFloor), noiseScale = splat(kNoiseScale);
  const Pair kPair = splat(k), maxCouplingPair = splat(maxCoupling), limitPair = splat(limit);
  const Pair railLow = splat(-kCouplingRail), railHigh = splat(kCouplingRail);
  const Pair one = splat(1.0), minusOne = splat(-1.0), two = splat(2.0), four = splat(4.0), quarter = splat(0.25);
  const Pair drive = splat(kSaturationDrive);
  const Pair momentumNew = splat(-kInvGolden), momentumOld = splat(kInvGoldenSquared);
  const Pair keepInput = splat(kInvGoldenSquared), keepLimited = splat(kInvGolden);
  const Pair sign = splat(-0.0);

  // Three passes over chunks of up to kChunk samples: the coupling stage (recursive), the
  // saturation (independent samples, so the processor overlaps them freely), then the limiter,
  // the second band limit and the blend (recursive). Each value sees the same operations as in
  // one pass per sample.
  constexpr int kChunk = 64;
  alignas(16) double staged[kChunk][2];
  double blend[kChunk];
  for (int start = 0; start < frames; start += kChunk) {
    const int m = std::min(kChunk, frames - start);
    double* l = left + start;
    double* r = right != nullptr ? right + start : nullptr;

    for (int j = 0; j < m; ++j) {
      const Pair in = _mm_set_pd(r != nullptr ? r[j] : 0.0, l[j]);
      Pair x = in;
      const Pair quiet = _mm_cmplt_pd(absolute(in), noiseFloor);
      if (_mm_movemask_pd(quiet) != 0)
        x = select(quiet, mul(_mm_set_pd(double(seeds[1]), double(seeds[0])), noiseScale), in);
      for (uint32_t& sd : seeds) {
        sd ^= sd << 13;
        sd ^= sd >> 17;
        sd ^= sd << 5;
      }
      if constexpr (kBandLimits) x = pre.process(x);
      x = clampPair(x, railLow, railHigh);

      // Coupling high-pass: w = |1 - x / 4| raises the corner as the signal goes negative and
      // lowers it toward zero as it nears +4; even and odd samples keep separate memories.
      const Pair w = minimum(absolute(sub(two, mul(add(x, four), quarter))), maxCouplingPair);
      next = add(mul(sub(one, mul(kPair, w)), next), mul(mul(kPair, x), w));
      _mm_store_pd(staged[j], sub(x, next));
      const Pair used = next;
      next = other;
      other = used;
    }
    if (m & 1) firstSet = !firstSet;

    // The saturation, and the blend's smoothing (a chain of its own that the sines hide).
    for (int j = 0; j < m; ++j) {
      _mm_store_pd(staged[j], sinePair(sine, mul(drive, clampPair(_mm_load_pd(staged[j]), minusOne, one))));
      smoothed += (mix - smoothed) * mixStep;
      blend[j] = smoothed;
    }

    for (int j = 0; j < m; ++j) {
      Pair x = _mm_load_pd(staged[j]);
      // Slew limiter with momentum: the allowed step is judged on the change plus a
      // golden-ratio blend of the two previous changes.
      const Pair e = add(mul(momentumNew, sub(y0, y1)), mul(momentumOld, sub(y1, y2)));
      const Pair d = add(sub(x, y0), e);
      const Pair previous = y0;
      y2 = y1;
      y1 = y0;
      const Pair up = _mm_cmpgt_pd(d, limitPair);
      const Pair down = _mm_andnot_pd(up, _mm_cmpgt_pd(_mm_xor_pd(d, sign), limitPair));
      const int upMask = _mm_movemask_pd(up), downMask = _mm_movemask_pd(down);
      // A branch rather than a select: the limiter rarely acts, and then the next sample does not
      // wait for this one's comparison.
      Pair limited = x;
      if ((upMask | downMask) != 0) limited = select(up, add(previous, limitPair), select(down, sub(previous, limitPair), x));
      y0 = add(mul(keepInput, x), mul(keepLimited, limited));
      x = limited;
      if ((upMask | downMask) != 0 || (alternating[0] | alternating[1]) != 0) {
        // After a loud high tone the momentum alone can keep the limiter stepping up and down on
        // alternate samples, a tone at half the sample rate that outlives its cause. A long run
        // of alternating limits drops the momentum: the states take the value just put out.
        double states[3][2], out[2];
        _mm_storeu_pd(states[0], y0);
        _mm_storeu_pd(states[1], y1);
        _mm_storeu_pd(states[2], y2);
        _mm_storeu_pd(out, limited);
        for (int c = 0; c < 2; ++c) {
          int8_t direction = (upMask >> c) & 1 ? 1 : ((downMask >> c) & 1 ? -1 : 0);
          if (direction == 0) {
            alternating[c] = 0;
          } else {
            alternating[c] = direction == -lastDirection[c] ? alternating[c] + 1 : 1;
            if (alternating[c] >= kMaxAlternatingLimits) {
              states[0][c] = states[1][c] = states[2][c] = out[c];
              alternating[c] = 0;
              direction = 0;
            }
          }
          lastDirection[c] = direction;
        }
        y0 = _mm_loadu_pd(states[0]);
        y1 = _mm_loadu_pd(states[1]);
        y2 = _mm_loadu_pd(states[2]);
      } else {
        lastDirection[0] = lastDirection[1] = 0;
      }

      if constexpr (kBandLimits) x = post.process(x);

      const Pair in = _mm_set_pd(r != nullptr ? r[j] : 0.0, l[j]);
      const Pair out = add(mul(splat(1.0 - blend[j]), in), mul(splat(blend[j]), x));
      l[j] = lane(out, 0);
      if (r != nullptr) r[j] = lane(out, 1);
    }
  }

  // Write back the channels in use; a mono call leaves the second channel's state as it was.
  const Pair firstPair = firstSet ? next : other, secondPair = firstSet ? other : next;
  for (int c = 0; c < n; ++c) {
    noiseSeeds[c] = seeds[c];
    couplingStates[0][c] = lane(firstPair, c);
    couplingStates[1][c] = lane(secondPair, c);
    slewStates[0][c] = lane(y0, c);
    slewStates[1][c] = lane(y1, c);
    slewStates[2][c] = lane(y2, c);
    alternatingLimits[c] = alternating[c];
    lastLimitDirection[c] = lastDirection[c];
  }
  if constexpr (kBandLimits) {
    pre.storeMemory(preFilter, n);
    post.storeMemory(postFilter, n);
  }
  useFirstSet = firstSet;
  mixSmoothed = smoothed;
}

}  // namespace vokrin
