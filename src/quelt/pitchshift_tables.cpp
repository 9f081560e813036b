#include "quelt/pitchshift_tables.h"

#include <algorithm>
#include <cmath>

namespace quelt {

namespace {

// Linear seven-point curve: (base, slope over the segment) per segment.
struct LinearCurve {
  float base[6];
  float slope[6];
};

float evalLinear(const LinearCurve& c, float m) {
  const int s = curveSegment(m);
  const float o = (m - kCurveNodes[s]) / (kCurveNodes[s + 1] - kCurveNodes[s]);
  return c.base[s] + c.slope[s] * o;
}

// Across-bin time constant of bin k; grows with the bin index.
float binTime(int k) { return static_cast<float>(k * 0.0595); }

// 1 - exp(-1 / (t(k) * a)); bin 0 has t = 0, where the coefficient is 1.
float oneMinusExpCoeff(int k, double a) {
  if (k == 0) return 1.0f;
  return static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(binTime(k)) * a)));
}

constexpr float kDecayNodes[7] = {2.5567863f, 2.394f, 1.6251858f, 0.615f, 0.031329215f, 0.03f, 0.019904468f};
constexpr float kTransientScaleNodes[7] = {0.0913055f, 0.13270225f, 0.47825238f, 0.428162f,
                                           0.3049f,    0.95887f,    1.6016061f};
constexpr float kTransientSmoothingNodes[7] = {4.835472f,   1.7425745f,  0.39795792f,  0.092664f,
                                               0.014330667f, 0.003219072f, 0.0007308647f};
constexpr float kResetTimeNodes[7] = {0.2929845f,   0.12220008f,   0.09326f,    0.07116983f,
                                      0.015744701f, 0.0098382635f, 0.009091709f};
constexpr float kResetGainNodes[7] = {1.7575f,      0.90692f,  0.76415235f, 0.7301298f,
                                      0.47961512f, 0.6496515f, 0.5038498f};

// Shortest time constant, in Hz, of the envelope's smoothing across bins. Forward and backward
// through two poles, the smoothing spreads a peak with a deviation of twice this: it rounds the
// steps that bridging the valleys between harmonics leaves, and still parts the formants.
constexpr double kEnvelopeSmoothingHz = 50.0;

constexpr LinearCurve kFormantWeight = {{0.5f, 1.2211f, 3.36f, 2.849f, 2.2125f, 0.0f},
                                        {0.7211f, 2.1388998f, -0.5109999f, -0.6364999f, -2.2125f, 0.0f}};
constexpr LinearCurve kEnvelopeSpread = {
    {7.28308f, 3.7412033f, 5.1540112f, 0.3900706f, 0.33574978f, 0.21591426f},
    {-3.5418768f, 1.412808f, -4.763941f, -0.054320812f, -0.11983551f, 1.5274222f}};
constexpr LinearCurve kEnvelopeSmoothing = {
    {1.3923f, 1.1646024f, 0.40127254f, 0.071604f, 0.08675328f, 1.2801f},
    {-0.22769761f, -0.76332986f, -0.32966852f, 0.01514928f, 1.1933467f, -0.38504994f}};

}  // namespace

int curveSegment(float m) {
  if (m >= 110.0f) return 5;
  if (m >= 90.0f) return 4;
  if (m >= 70.0f) return 3;
  if (m >= 51.0f) return 2;
  if (m >= 30.5f) return 1;
  return 0;
}

float mapSepticonstLog(float m, const float v[7], float scale) {
  const int s = curveSegment(m);
  const float o = (m - kCurveNodes[s]) / (kCurveNodes[s + 1] - kCurveNodes[s]);
  const float lo = scale * v[s];
  const float hi = scale * v[s + 1];
  const long double ratio = static_cast<long double>(hi) / static_cast<long double>(lo);
  const long double log2e = 1.4426950408889634073599246810018921L;
  const long double p = std::exp2(std::log(ratio) * static_cast<long double>(o) * log2e);
  return static_cast<float>(static_cast<long double>(lo) * p);
}

void computeConstantTables(float sampleRate, float fftSize, int numBins, int hop, const ShifterTables& t) {
  // Analysis frames per second.
  const float frameRate = sampleRate / static_cast<float>(hop);
  for (int k = 0; k < numBins; ++k) {
    const float freq = static_cast<float>(k) * sampleRate / fftSize + 0.01f;
    const float arg = freq / 440.0f;
    const float m = static_cast<float>(69.0L + 12.0L * std::log2(static_cast<long double>(arg)));
    t.binNote[k] = m;

    // Horizontal weight: a one-pole coefficient of time constant T seconds (in frames) times a
    // base weight B, both geometric over three note ranges.
    float tc, base;
    if (m >= 90.0f) {
      const double v = (m - 90.0) / 40.0;
      tc = static_cast<float>(0.2762 * std::pow(0.27154237, v));
      base = static_cast<float>(0.04882944 * std::pow(1.125, v));
    } else if (m >= 51.0f) {
      const double v = (m - 51.0) / 39.0;
      tc = static_cast<float>(0.2917 * std::pow(0.9468632, v));
      base = static_cast<float>(0.055488 * std::pow(0.88, v));
    } else {
      const double v = (m - 11.5) / 39.5;
      tc = static_cast<float>(3.4928 * std::pow(0.08351466, v));
      base = static_cast<float>(0.06186912 * std::pow(0.896861, v));
    }
    const float pole = static_cast<float>(1.0 - std::exp(-1.0 / (static_cast<double>(tc) * frameRate)));
    t.horizontalWeight[k] = pole * base;

    t.propagationDecay[k] = static_cast<float>(
        static_cast<double>(oneMinusExpCoeff(k, mapSepticonstLog(m, kDecayNodes, 1.0f))) * 0.963888);

    double bias;
    if (m >= 90.0f) {
      bias = 2.982645 * std::pow(0.8223483, (m - 90.0) / 40.0);
    } else if (m >= 51.0f) {
      bias = 0.7103020548820496 * std::pow(4.199122, (m - 51.0) / 39.0);
    } else {
      bias = 1.6929757595062256 * std::pow(0.41955832, (m - 11.5) / 39.5);
    }
    t.downwardBias[k] = static_cast<float>(bias);

    t.transientScale[k] =
        static_cast<float>(0.09563266944 / static_cast<double>(mapSepticonstLog(m, kTransientScaleNodes, 0.96f)));

    if (k >= 1) t.transientSmoothing[k] = oneMinusExpCoeff(k, mapSepticonstLog(m, kTransientSmoothingNodes, 1.0f));

    const double resetTime = mapSepticonstLog(m, kResetTimeNodes, 1.0f);
    const double resetGain = mapSepticonstLog(m, kResetGainNodes, 1.0f);
    t.resetWeight[k] = static_cast<float>(std::exp(-1.0 / (resetTime * frameRate)) * resetGain);
  }
  // The lowest bin smooths the time-centroid cost with a fixed coefficient.
  t.transientSmoothing[0] = 0.1f;
}

void computeConstantTablesForEstimation(int numBins, float binHz, const ShifterTables& t) {
  // The curve alone smooths over a few hertz in the voice's range.
  const double minimumBins = binHz > 0.0f ? kEnvelopeSmoothingHz / static_cast<double>(binHz) : 0.0;
  for (int k = 0; k < numBins; ++k) {
    const float m = t.binNote[k];
    float w = evalLinear(kFormantWeight, m);
    t.formantWeight[k] = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    t.envelopeSpread[k] = oneMinusExpCoeff(k, evalLinear(kEnvelopeSpread, m));
    const double bins = std::max(static_cast<double>(binTime(k)) * evalLinear(kEnvelopeSmoothing, m), minimumBins);
    t.envelopeSmoothing[k] = k == 0 ? 1.0f : static_cast<float>(1.0 - std::exp(-1.0 / bins));
  }
}

}  // namespace quelt
