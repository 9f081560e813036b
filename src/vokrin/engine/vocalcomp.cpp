#include "vokrin/engine/vocalcomp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vokrin {

namespace {

double onePole(double seconds, double rate) { return 1.0 - std::exp(-1.0 / (seconds * rate)); }

// Inverse of a threshold in dB, computed in float like the parameter it comes from. A threshold
// that underflows to 0 (or is NaN) is held at the smallest normal float, so the detector never
// multiplies a zero envelope by infinity.
double inverseThreshold(float thresholdDb) {
  float c = std::exp(thresholdDb * 0.115129254758358f);
  if (!(c >= FLT_MIN)) c = FLT_MIN;
  return 1.0 / static_cast<double>(c);
}

// w^(-29/32) as w^(1/32) / (w^(1/2) w^(1/4) w^(1/8) w^(1/16)), by repeated square roots. Used to
// fill the tables and for inputs the fast power does not take (infinity, NaN).
inline double powMinus29Over32(double w) {
  double r2 = std::sqrt(w);
  double r4 = std::sqrt(r2);
  double r8 = std::sqrt(r4);
  double r16 = std::sqrt(r8);
  double r32 = std::sqrt(r16);
  return r32 / (r2 * r4 * r8 * r16);
}

// w^(-13/16) as w^(1/16) / (w^(1/2) w^(1/4) w^(1/8)).
inline double powMinus13Over16(double w) {
  double r2 = std::sqrt(w);
  double r4 = std::sqrt(r2);
  double r8 = std::sqrt(r4);
  double r16 = std::sqrt(r8);
  return r16 / (r2 * r4 * r8);
}

constexpr double kFastShare = 0.710875;
constexpr double kSlowShare = 0.289125;

// Stage 1's gain reaches its floor at this detector level: floor^(-32/29). From there on the
// clamp decides and the power is not needed.
constexpr double kStage1FloorLevel = 2.3572942254643716;

// Binomial coefficient C(p, k) of (1 + u)^p.
constexpr double binomial(double p, int k) {
  double c = 1.0;
  for (int i = 0; i < k; ++i) c = c * (p - i) / (i + 1);
  return c;
}

// w^p = 2^(p e) c^p (1 + u)^p for w = 2^e m, m in [1, 2) within the interval starting at c,
// u = (m - c) / c < 1/256. (1 + u)^p by its series to u^5: the first term left out is below
// 3e-15. The exponent part: p e = -(num e) / den = -q - r / den.
// Only for 1 <= w < infinity; anything else takes the square-root chain.
template <int kNum, int kDen>
struct GainPower {
  static constexpr double p = -double(kNum) / double(kDen);
  static constexpr double a1 = binomial(p, 1), a2 = binomial(p, 2), a3 = binomial(p, 3);
  static constexpr double a4 = binomial(p, 4), a5 = binomial(p, 5);

  static double eval(double w, const double* inverseStart, const double* start, const double* octave) {
    uint64_t bits;
    std::memcpy(&bits, &w, sizeof bits);
    const uint32_t biased = uint32_t(bits >> 52);
    if (biased >= 2047) return kDen == 32 ? powMinus29Over32(w) : powMinus13Over16(w);
    const uint32_t e = biased - 1023;
    const uint32_t j = uint32_t(bits >> 44) & 255;
    const uint64_t oneExponent = uint64_t(1023) << 52;
    const uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    double m, c;
    const uint64_t mBits = mantissa | oneExponent;
    const uint64_t cBits = (mantissa & ~((uint64_t(1) << 44) - 1)) | oneExponent;
    std::memcpy(&m, &mBits, sizeof m);
    std::memcpy(&c, &cBits, sizeof c);
    const double u = (m - c) * inverseStart[j];  // m - c is exact
    const uint32_t n = uint32_t(kNum) * e;
    const uint32_t q = n / kDen, r = n % kDen;
    const uint64_t twoBits = uint64_t(1023 - q) << 52;  // 2^-q, q <= 927
    double two;
    std::memcpy(&two, &twoBits, sizeof two);
    const double scale = start[j] * (octave[r] * two);
    const double u2 = u * u;
    const double u4 = u2 * u2;
    const double series = ((1.0 + a1 * u) + u2 * (a2 + a3 * u)) + u4 * (a4 + a5 * u);
    return series * scale;
  }
};

using Stage1Power = GainPower<29, 32>;
using Stage2Power = GainPower<13, 16>;

// 2^(1 / 2^k) by k square roots of 2.
double rootOfTwo(int k) {
  double x = 2.0;
  for (int i = 0; i < k; ++i) x = std::sqrt(x);
  return x;
}

// 2^(-r / den) for den = 2^bits, as a product of 2^(-2^b / den) over the bits b of r.
void fillOctave(double* out, int bits) {
  const int den = 1 << bits;
  for (int r = 0; r < den; ++r) {
    double v = 1.0;
    for (int b = 0; b < bits; ++b) {
      if (r & (1 << b)) v = v / rootOfTwo(bits - b);
    }
    out[r] = v;
  }
}

// Stage 1 of one sample, eight sub-steps. The detector runs scaled by k1 (v = k1 envelope) and
// its update is regrouped so that each sub-step waits on one product and one sum after the
// gain's choice: v' = v (1 - a) + x k1 a g with g = m + (1 - m) r.
struct Stage1 {
  double v, gain;
  double keep, driveRelease, driveHeld;
  double release;
  const VocalComp::PowerTables* powers;

  void begin(double x, double kAttack) {
    const double xa = kAttack * x;
    driveRelease = xa * release;
    driveHeld = xa * (1.0 - release);
    v = v * keep + xa * gain;
  }
  void step(bool last) {
    double m;
    if (v < 1.0) {
      m = std::min(1.0, gain);
    } else if (v >= kStage1FloorLevel) {
      m = std::min(VocalComp::stage1Floor, gain);
    } else {
      const double t = Stage1Power::eval(v, powers->inverseStart, powers->stage1Start, powers->stage1Octave);
      m = std::min(std::max(VocalComp::stage1Floor, t), gain);
    }
    gain = m + (1.0 - m) * release;
    if (!last) v = (v * keep + driveRelease) + driveHeld * m;
  }
};

// Stage 2 of one sample: the same regrouping with G = fast share gF + slow share gS.
struct Stage2 {
  double v, fast, slow;
  double keep, releaseFast, releaseSlow;
  double driveConstant, driveFast, driveSlow;
  const VocalComp::PowerTables* powers;

  void begin(double x2, double kAttack) {
    const double xa = kAttack * x2;
    driveFast = xa * (kFastShare * (1.0 - releaseFast));
    driveSlow = xa * (kSlowShare * (1.0 - releaseSlow));
    driveConstant = xa * (kFastShare * releaseFast + kSlowShare * releaseSlow);
    v = v * keep + xa * (kFastShare * fast + kSlowShare * slow);
  }
  void step(bool last) {
    const double t = v < 1.0 ? 1.0 : Stage2Power::eval(v, powers->inverseStart, powers->stage2Start, powers->stage2Octave);
    const double mf = std::min(std::max(VocalComp::stage2FastFloor, t), fast);
    const double ms = std::min(t, slow);
    fast = mf + (1.0 - mf) * releaseFast;
    slow = ms + (1.0 - ms) * releaseSlow;
    if (!last) v = (v * keep + driveConstant) + (driveFast * mf + driveSlow * ms);
  }
};

}  // namespace

void VocalComp::initialize(float rate, int maxFrames, int channels) {
  sampleRate = rate;
  numChannels = channels;
  if (maxFrames > 0) {
    gains.resize(static_cast<size_t>(maxFrames));
    appliedGains.resize(static_cast<size_t>(maxFrames));
  } else {
    gains.destroy();
    appliedGains.destroy();
  }
  const double rate8 = static_cast<double>(8.0f * sampleRate);
  attack1 = onePole(0.00452, rate8);
  release1 = onePole(0.045, rate8);
  attack2 = onePole(0.002028, rate8);
  release2Fast = onePole(0.067536, rate8);
  release2Slow = onePole(1.04468, rate8);
  wetCoefficient = onePole(0.05, static_cast<double>(sampleRate));
  gain1 = gain2Fast = gain2Slow = 1.0;
  envelope1 = envelope2 = 0.0;
  scaledEnvelope1 = scaledEnvelope2 = envelopeScale1 = envelopeScale2 = 0.0;
  wetSmoothed = 0.0;
  makeupSmoothed = 1.0;
  for (double& g : gains) g = 1.0;

  for (int j = 0; j < 256; ++j) {
    const double c = 1.0 + j / 256.0;
    powers.inverseStart[j] = 1.0 / c;
    powers.stage1Start[j] = powMinus29Over32(c);
    powers.stage2Start[j] = powMinus13Over16(c);
  }
  fillOctave(powers.stage1Octave, 5);
  fillOctave(powers.stage2Octave, 4);
}

void VocalComp::nextBuffer(double** channels, int frames, float thresholdDb, double makeup, double wet) {
  if (wet == 0.0 && wetSmoothed < 1e-7) {
    wetSmoothed = 0.0;
    gain1 = gain2Fast = gain2Slow = 1.0;
    envelope1 = envelope2 = 0.0;
    scaledEnvelope1 = scaledEnvelope2 = envelopeScale1 = envelopeScale2 = 0.0;
    for (double& g : gains) g = 1.0;
    makeupSmoothed = 1.0;
    return;
  }

  const double k1 = inverseThreshold(thresholdDb);
  const double k2 = inverseThreshold(thresholdDb - 7.26f);

  double* detection = appliedGains.data;
  if (numChannels == 1) {
    for (int i = 0; i < frames; ++i) detection[i] = channels[0][i];
  } else {
    for (int i = 0; i < frames; ++i) detection[i] = (channels[0][i] + channels[1][i]) * 0.5;
  }

  const double start1 = k1 == envelopeScale1 ? scaledEnvelope1 : k1 * envelope1;
  const double start2 = k2 == envelopeScale2 ? scaledEnvelope2 : k2 * envelope2;
  Stage1 one{start1, gain1, 1.0 - attack1, 0.0, 0.0, release1, &powers};
  Stage2 two{start2, gain2Fast, gain2Slow, 1.0 - attack2, release2Fast, release2Slow, 0.0, 0.0, 0.0, &powers};
  const double kAttack1 = k1 * attack1;
  const double kAttack2 = k2 * attack2;

  // Sample i's gains once both stages have run.
  auto finish = [&](int i, double stage1Gain) {
    makeupSmoothed += (makeup - makeupSmoothed) * wetCoefficient;
    wetSmoothed += (wet - wetSmoothed) * wetCoefficient;
    const double g = stage1Gain * (kFastShare * two.fast + kSlowShare * two.slow);
    appliedGains[i] = wetSmoothed * (makeupSmoothed * g) + (1.0 - wetSmoothed);
    gains[i] = wetSmoothed * g + (1.0 - wetSmoothed);
  };

  // Stage 2 of a sample needs only stage 1 of that sample, so stage 1 of sample i runs beside
  // stage 2 of sample i - 1: two independent chains of sub-steps.
  if (frames > 0) {
    one.begin(std::fabs(detection[0]), kAttack1);
    for (int step = 0; step < 8; ++step) one.step(step == 7);
  }
  for (int i = 1; i < frames; ++i) {
    const double previousGain1 = one.gain;
    two.begin(std::fabs(detection[i - 1]) * previousGain1, kAttack2);
    one.begin(std::fabs(detection[i]), kAttack1);
    for (int step = 0; step < 8; ++step) {
      one.step(step == 7);
      two.step(step == 7);
    }
    finish(i - 1, previousGain1);
  }
  if (frames > 0) {
    two.begin(std::fabs(detection[frames - 1]) * one.gain, kAttack2);
    for (int step = 0; step < 8; ++step) two.step(step == 7);
    finish(frames - 1, one.gain);
  }
  gain1 = one.gain;
  gain2Fast = two.fast;
  gain2Slow = two.slow;
  scaledEnvelope1 = one.v;
  scaledEnvelope2 = two.v;
  envelopeScale1 = k1;
  envelopeScale2 = k2;
  envelope1 = one.v / k1;
  envelope2 = two.v / k2;

  for (int c = 0; c < numChannels; ++c) {
    double* samples = channels[c];
    for (int i = 0; i < frames; ++i) samples[i] *= appliedGains[i];
  }
}

}  // namespace vokrin
