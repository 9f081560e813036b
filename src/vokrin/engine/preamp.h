// vokrin.engine.preamp: analogue preamplifier colouring of the voice.
//
// Per sample and channel: an optional low-pass band limit, a high-pass whose corner moves with
// the signal (a signal-dependent coupling stage), a sine saturation, a slew-rate limiter with a
// little momentum, a second band limit, and a smoothed blend of the processed signal with the
// unprocessed one. Near-zero inputs are replaced by a tiny pseudo-random value so that the
// recursive stages never run on denormal numbers.
//
// The saturation's sine is a table of 41 points and two short series (below 0.65 ulp from the
// true sine over the clamped range) instead of a library call per sample, and the stereo path
// runs both channels side by side with its states in registers.
//
// Whatever the input, the stage recovers: the coupling's pole is held inside the unit circle for
// huge samples, the coupling stage hears its input held to ±100 (40 dB above full scale), so that
// a huge input charges it no further than a very loud voice and the saturation leaves its rail
// within about 40 ms, and the limiter drops its momentum when it has been limiting up and down on
// alternate samples for a while (its momentum alone can sustain that after a loud high tone).
#pragma once

#include <cstdint>

namespace vokrin {

// The five preamp models; the voice chain uses model2.
enum class Preamp : int32_t { model0 = 0, model1 = 1, model2 = 2, model3 = 3, model4 = 4 };

// Second-order low-pass by the bilinear transform, with a memory per channel.
struct PreampFilter {
  double f = 0.0;  // cutoff / sample rate; the filter runs only below 0.49999
  double Q = 0.0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
  struct Memory {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  };
  Memory memory[2];

  // K = tan(π f), n = 1 / (1 + K / Q + K²): b0 = b2 = K² n, b1 = 2 b0, a1 = 2 (K² - 1) n,
  // a2 = (1 - K / Q + K²) n.
  void design(double cutoffHz, float sampleRate, double q);
  bool active() const { return f < 0.49999; }
};

// sin y for |y| <= 1.2534 (the saturation's range) to within 0.65 ulp, and NaN for NaN. |y| is
// split into the nearest multiple a of 1/32 and r = |y| - a, |r| <= 1/64 (a = 0 below 0.235);
// then sin |y| = sin a + (sin a (cos r - 1) + cos a sin r), with sin a held as the sum of two
// doubles, and the series of sin r and cos r - 1 are short.
struct SaturationSine {
  static constexpr int kPoints = 41;  // a = 0, 1/32 .. 40/32
  static constexpr double kStep = 1.0 / 32.0;
  // Below this table point the series alone serves: nearer to 0 the table's correction would be
  // too large a share of the result for the rounding of cos a to stay negligible.
  static constexpr int kFirstPoint = 8;
  // Taylor coefficients of sin r - r (to r^13) and cos r - 1 (to r^6). Over |r| < 0.235 (sine)
  // and |r| <= 1/64 (cosine) the first term left out is below 1e-20 of the result.
  static constexpr double kSin3 = -1.0 / 6.0, kSin5 = 1.0 / 120.0, kSin7 = -1.0 / 5040.0;
  static constexpr double kSin9 = 1.0 / 362880.0, kSin11 = -1.0 / 39916800.0, kSin13 = 1.0 / 6227020800.0;
  static constexpr double kCos2 = -0.5, kCos4 = 1.0 / 24.0, kCos6 = -1.0 / 720.0;

  double sineHigh[kPoints] = {};
  double sineLow[kPoints] = {};
  double cosine[kPoints] = {};

  // Fills the table in extended precision. [any thread]
  SaturationSine();

  // [any thread]
  double operator()(double y) const;
};

struct PreampEmulation {
  static constexpr int maxChannels = 2;

  float sampleRate = 0.0f;
  int32_t numChannels = 0;                       // 1 or 2
  uint32_t noiseSeeds[maxChannels] = {};         // per-channel xorshift state
  double couplingStates[2][maxChannels] = {};    // two sets, serving alternate samples
  double slewStates[3][maxChannels] = {};        // limiter states y0, y1, y2 (newest first)
  int32_t alternatingLimits[maxChannels] = {};   // limits in a row, each opposite to the last
  int8_t lastLimitDirection[maxChannels] = {};   // +1 up, -1 down, 0 not limited
  PreampFilter preFilter;                        // before the saturation, Q = golden ratio
  PreampFilter postFilter;                       // after the limiter, Q = 1 / golden ratio
  bool useFirstSet = false;
  double mixSmoothed = 0.0;
  double mixCoefficient = 0.0;                   // 50 ms one-pole smoother
  SaturationSine sine;

  // Sets the rate and channel count (clamped to 1..2, the size of the per-channel state) and
  // clears every state. [audio-thread] no allocation
  void initialize(float rate, int channels);

  // Processes numChannels channels in place with the given model and mix (0 to 1). A model
  // outside 0 to 4 ends the process. With mix 0 and the blend faded out the call clears the
  // state and leaves the audio untouched. [audio-thread] no allocation
  void nextBuffer(double** channels, int frames, Preamp model, double mix);

 private:
  void clearState();
  template <bool kBandLimits>
  void process(double** channels, int frames, double k, double maxCoupling, double limit, double mix);
};

}  // namespace vokrin
