#include "vokrin/engine/preamp.h"

#include <algorithm>
#include <cmath>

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

}  // namespace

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
  const int n = numChannels;

  for (int i = 0; i < frames; ++i) {
    double x[maxChannels];
    for (int c = 0; c < n; ++c) {
      x[c] = channels[c][i];
      if (std::fabs(x[c]) < kNoiseFloor) x[c] = static_cast<double>(noiseSeeds[c]) * kNoiseScale;
    }
    if (usePre)
      for (int c = 0; c < n; ++c) x[c] = preFilter.process(c, x[c]);

    // Coupling high-pass: w = |1 - x / 4| raises the corner as the signal goes negative and
    // lowers it toward zero as it nears +4; even and odd samples keep separate memories.
    double* states = couplingStates[useFirstSet ? 0 : 1];
    for (int c = 0; c < n; ++c) {
      double w = std::min(std::fabs(2.0 - (x[c] + 4.0) * 0.25), maxCoupling);
      double& s = states[c];
      s = (1.0 - k * w) * s + k * x[c] * w;
      x[c] -= s;
    }
    useFirstSet = !useFirstSet;

    for (int c = 0; c < n; ++c) {
      x[c] = std::sin(kSaturationDrive * std::clamp(x[c], -1.0, 1.0));

      // Slew limiter with momentum: the allowed step is judged on the change plus a golden-ratio
      // blend of the two previous changes.
      double& y0 = slewStates[0][c];
      double& y1 = slewStates[1][c];
      double& y2 = slewStates[2][c];
      double e = -kInvGolden * (y0 - y1) + kInvGoldenSquared * (y1 - y2);
      double d = (x[c] - y0) + e;
      double previous = y0;
      y2 = y1;
      y1 = y0;
      double limited = x[c];
      int8_t direction = 0;
      if (d > limit) {
        limited = previous + limit;
        direction = 1;
      } else if (-d > limit) {
        limited = previous - limit;
        direction = -1;
      }
      y0 = kInvGoldenSquared * x[c] + kInvGolden * limited;
      x[c] = limited;
      // After a loud high tone the momentum alone can keep the limiter stepping up and down on
      // alternate samples, a tone at half the sample rate that outlives its cause. A long run of
      // alternating limits drops the momentum: the states take the value just put out.
      if (direction == 0) {
        alternatingLimits[c] = 0;
      } else {
        alternatingLimits[c] = direction == -lastLimitDirection[c] ? alternatingLimits[c] + 1 : 1;
        if (alternatingLimits[c] >= kMaxAlternatingLimits) {
          y0 = y1 = y2 = limited;
          alternatingLimits[c] = 0;
          direction = 0;
        }
      }
      lastLimitDirection[c] = direction;
    }

    if (usePost)
      for (int c = 0; c < n; ++c) x[c] = postFilter.process(c, x[c]);

    for (int c = 0; c < n; ++c) {
      uint32_t s = noiseSeeds[c];
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      noiseSeeds[c] = s;
    }

    mixSmoothed += (mix - mixSmoothed) * mixCoefficient;
    for (int c = 0; c < n; ++c) channels[c][i] = (1.0 - mixSmoothed) * channels[c][i] + mixSmoothed * x[c];
  }
}

}  // namespace vokrin
