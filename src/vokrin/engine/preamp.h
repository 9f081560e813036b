// vokrin.engine.preamp: analogue preamplifier colouring of the voice.
//
// Per sample and channel: an optional low-pass band limit, a high-pass whose corner moves with
// the signal (a signal-dependent coupling stage), a sine saturation, a slew-rate limiter with a
// little momentum, a second band limit, and a smoothed blend of the processed signal with the
// unprocessed one. Near-zero inputs are replaced by a tiny pseudo-random value so that the
// recursive stages never run on denormal numbers.
//
// Whatever the input, the stage recovers: the coupling's pole is held inside the unit circle for
// huge samples, and the limiter drops its momentum when it has been limiting up and down on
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
  double process(int channel, double x) {
    Memory& m = memory[channel];
    double y = b0 * x + b1 * m.x1 + b2 * m.x2 - a1 * m.y1 - a2 * m.y2;
    m.x2 = m.x1;
    m.x1 = x;
    m.y2 = m.y1;
    m.y1 = y;
    return y;
  }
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

  // Sets the rate and channel count (clamped to 1..2, the size of the per-channel state) and
  // clears every state. [audio-thread] no allocation
  void initialize(float rate, int channels);

  // Processes numChannels channels in place with the given model and mix (0 to 1). A model
  // outside 0 to 4 ends the process. With mix 0 and the blend faded out the call clears the
  // state and leaves the audio untouched. [audio-thread] no allocation
  void nextBuffer(double** channels, int frames, Preamp model, double mix);

 private:
  void clearState();
};

}  // namespace vokrin
