/*
 * Tests the IIR design pipeline and the interpolating biquad. generateSPlaneHalfBandLowPass writes
 * the analog prototype's poles and zeros into an IIRLayout, poleFilterTransform maps them to a
 * digital layout for a type, cutoff and sample rate, and generateCoefficients groups them into
 * biquad sections. Each filter is then checked through response, which takes frequency as a
 * fraction of the sample rate, and through process on sample buffers. InterpolatedBiquad takes its
 * first coefficients directly and glides towards later ones.
 */
#include "orvane/dsp/iir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <limits>
#include <vector>

#include "orvane/dsp/interpbiquad.h"

namespace {

using namespace orvane;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// These three steps must run in this order; N caps how many poles and zeros each layout and filter
// can hold.
template <int N>
IIRFilter<N> design(IIRType type, IIRDesign kind, int order, float cutoff, double sampleRate, float ripple = NAN,
                    float attenuation = NAN) {
  IIRLayout<N> analog, digital;
  generateSPlaneHalfBandLowPass(kind, order, ripple, attenuation, analog);
  IIRDescriptor d{type, kind, order, cutoff, ripple, attenuation};
  poleFilterTransform(&analog, &digital, d, sampleRate);
  IIRFilter<N> filter;
  filter.generateCoefficients(digital);
  return filter;
}

// Magnitude in decibels: 1/sqrt(2) gives -3.0103.
double dB(std::complex<double> h) { return 20.0 * std::log10(std::abs(h)); }

TEST(IIRDesign, BesselRatioLowPassAt465Hz) {
  const double sr = 44100.0;
  IIRLayout<2> analog, digital;
  generateSPlaneHalfBandLowPass(IIRDesign::Bessel, 2, NAN, NAN, analog);
  ASSERT_EQ(analog.numPoles, 2);
  EXPECT_EQ(analog.numZeros, 0);
  // The prototype poles are compared exactly, so they must come out as these literal values.
  EXPECT_EQ(analog.poles[0], std::complex<double>(-1.5, 0.866));
  EXPECT_EQ(analog.poles[1], std::complex<double>(-1.5, -0.866));
  IIRDescriptor d{IIRType::LowPass, IIRDesign::Bessel, 2, 465.0f, NAN, NAN};
  poleFilterTransform(&analog, &digital, d, sr);
  // For the low-pass both zeros land at z = -1, which is Nyquist.
  ASSERT_EQ(digital.numZeros, 2);
  EXPECT_EQ(digital.zeros[0], std::complex<double>(-1.0, 0.0));
  EXPECT_EQ(digital.zeros[1], std::complex<double>(-1.0, 0.0));
  // The expected pole is exp(s * 2 * pi * fc / fs). Here the scale is about 0.06625, so the
  // magnitude is exp(-0.0994), about 0.905.
  const std::complex<double> expectedPole = std::exp(std::complex<double>(-1.5, 0.866) * (2.0 * std::numbers::pi * 465.0 / sr));
  EXPECT_NEAR(std::abs(digital.poles[0] - expectedPole), 0.0, 1e-15);

  IIRFilter<2> filter;
  filter.generateCoefficients(digital);
  ASSERT_EQ(filter.numSections, 1);
  const BiquadSection& s = filter.sections[0];
  // Two zeros at -1 give the numerator b0 * (1 + 2z^-1 + z^-2). The conjugate pole pair gives a1 =
  // -2 Re p and a2 = |p|^2.
  EXPECT_DOUBLE_EQ(s.b1, 2.0 * s.b0);
  EXPECT_DOUBLE_EQ(s.b2, s.b0);
  EXPECT_NEAR(s.a1, -2.0 * expectedPole.real(), 1e-15);
  EXPECT_NEAR(s.a2, std::norm(expectedPole), 1e-15);
  const std::complex<double> dc = filter.response(0.0);
  EXPECT_NEAR(dc.real(), 1.0, 1e-15);
  EXPECT_EQ(dc.imag(), 0.0);
  // Unity DC gain in the time domain as well: a step settles at exactly the step.
  std::vector<float> step(20000, 0.25f);
  // 20000 samples are enough for the step response to settle to its DC value within float
  // precision.
  filter.process(step.data(), int(step.size()));
  EXPECT_FLOAT_EQ(step.back(), 0.25f);
}

TEST(IIRDesign, ButterworthIsMinus3dBAtTheCutoff) {
  struct Case {
    IIRType type;
    int order;
    float cutoff;
    double sampleRate;
  };
  const Case cases[] = {
      {IIRType::LowPass, 2, 1000.0f, 44100.0}, {IIRType::LowPass, 2, 15000.0f, 48000.0},
      {IIRType::HighPass, 2, 80.0f, 44100.0},  {IIRType::LowPass, 3, 2500.0f, 48000.0},
      {IIRType::HighPass, 5, 300.0f, 96000.0}, {IIRType::LowPass, 8, 5000.0f, 44100.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.type) << " order " << c.order << " at " << c.cutoff);
    IIRFilter<8> f = design<8>(c.type, IIRDesign::Butterworth, c.order, c.cutoff, c.sampleRate);
    // Each biquad holds two poles, so order 5 needs (5 + 1) / 2 = 3 sections.
    EXPECT_EQ(f.numSections, (c.order + 1) / 2);
    EXPECT_NEAR(dB(f.response(c.cutoff / c.sampleRate)), -3.0103, 0.01);
    // Unity gain is checked where the pass band is flattest: DC for the low-pass, and 0.5
    // (Nyquist) for the high-pass.
    const double unityAt = c.type == IIRType::LowPass ? 0.0 : 0.5;
    EXPECT_NEAR(std::abs(f.response(unityAt)), 1.0, 1e-12);
    // An octave into the stop band is well down (prewarping keeps the cutoff near Nyquist exact).
    const double stop = c.type == IIRType::LowPass ? 2.0 * c.cutoff : 0.5 * c.cutoff;
    // An octave above a 15000 Hz cutoff at 48000 Hz lies past Nyquist, so that case is skipped.
    // Otherwise order 2 must reach below -11 dB.
    if (stop < 0.5 * c.sampleRate) {
      EXPECT_LT(dB(f.response(stop / c.sampleRate)), -6.0 * c.order + 1.0);
    }
  }
}

TEST(IIRDesign, ChebyshevRippleAndStopband) {
  const double sr = 48000.0;
  IIRFilter<6> one = design<6>(IIRType::LowPass, IIRDesign::ChebyshevI, 4, 2000.0f, sr, 1.0f, NAN);
  double lo = 1e9, hi = -1e9;
  // A 5 Hz sweep from DC to the cutoff, 401 points, to find the ripple band.
  for (double f = 0.0; f <= 2000.0; f += 5.0) {
    const double g = dB(one.response(f / sr));
    lo = std::min(lo, g);
    hi = std::max(hi, g);
  }
  EXPECT_NEAR(hi - lo, 1.0, 0.01) << "equiripple pass band of 1 dB";
  EXPECT_NEAR(dB(one.response(2000.0 / sr)), lo, 0.01) << "the pass band ends at the cutoff";

  IIRFilter<6> two = design<6>(IIRType::LowPass, IIRDesign::ChebyshevII, 5, 2000.0f, sr, NAN, 40.0f);
  EXPECT_NEAR(std::abs(two.response(0.0)), 1.0, 1e-12);
  // The ChebyshevII stop band starts at the cutoff and runs to just below Nyquist; 0.01 dB is the
  // only slack allowed on the 40 dB floor.
  for (double f = 2000.0; f < 24000.0; f += 10.0) ASSERT_LT(dB(two.response(f / sr)), -39.99) << f;
}

TEST(IIRDesign, OrdersWithoutRoomPassTheInputUnchanged) {
  IIRLayout<2> analog;
  // Order 4 needs more poles than IIRLayout<2> holds, so the layout is left empty. Order 0 is
  // empty as well.
  generateSPlaneHalfBandLowPass(IIRDesign::Butterworth, 4, NAN, NAN, analog);
  EXPECT_EQ(analog.numPoles, 0);
  generateSPlaneHalfBandLowPass(IIRDesign::Butterworth, 0, NAN, NAN, analog);
  EXPECT_EQ(analog.numPoles, 0);
  IIRLayout<2> digital;
  poleFilterTransform(&analog, &digital, IIRDescriptor{}, 44100.0);
  IIRFilter<2> filter;
  filter.generateCoefficients(digital);
  EXPECT_EQ(filter.numSections, 0);
  std::vector<float> x = {1.0f, -2.0f, 3.0f};
  filter.process(x.data(), 3);
  EXPECT_EQ(x, (std::vector<float>{1.0f, -2.0f, 3.0f}));
  // With no sections the response is exactly 1 at any frequency.
  EXPECT_EQ(filter.response(0.1), std::complex<double>(1.0, 0.0));
}

TEST(IIRDesignDeathTest, BesselOrderOutsideTheTableAndUnknownTypesEndTheProcess) {
  IIRLayout<8> layout;
  EXPECT_DEATH(generateSPlaneHalfBandLowPass(IIRDesign::Bessel, 9, NAN, NAN, layout), "");
  EXPECT_DEATH(generateSPlaneHalfBandLowPass(IIRDesign::Bessel, 1, NAN, NAN, layout), "");
  IIRLayout<8> digital;
  IIRDescriptor d;
  d.type = static_cast<IIRType>(2);
  EXPECT_DEATH(poleFilterTransform(&layout, &digital, d, 44100.0), "");
}

TEST(InterpolatedBiquad, TakesTheFirstTargetsAndGlidesToLaterOnes) {
  const double sr = 44100.0;
  BiquadCoefficients hp = cookbookHighPass(103.6, 1.0 / std::sqrt(2.0), sr);
  // The cookbook high-pass is 0 at DC and 1 at Nyquist: b0 + b1 + b2 = 0.
  EXPECT_NEAR(hp.b0 + hp.b1 + hp.b2, 0.0, 1e-7);
  EXPECT_EQ(hp.b0, double(float(hp.b0)));
  BiquadCoefficients lp = cookbookLowPass(750.0, 1.0 / std::sqrt(2.0), sr);
  // The low-pass DC gain is the sum of b over 1 + a1 + a2.
  EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1.0 + lp.a1 + lp.a2), 1.0, 1e-5);

  InterpolatedBiquad f;
  f.initialize(float(sr), 2.048e-5);
  // Here fs * tau is 0.903, so glide = 1 - exp(-1.107), about 0.67.
  EXPECT_DOUBLE_EQ(f.glide, 1.0 - std::exp(-1.0 / (sr * 2.048e-5)));
  std::vector<double> x(1, 0.0);
  // The first call primes the filter: its coefficients jump straight to the targets.
  f.process(x.data(), 1, hp);
  EXPECT_TRUE(f.primed);
  EXPECT_DOUBLE_EQ(f.b0, hp.b0);
  // Each sample covers `glide` of the remaining distance.
  const double before = f.b0;
  f.process(x.data(), 1, lp);
  EXPECT_DOUBLE_EQ(f.b0, before + (lp.b0 - before) * f.glide);
  std::vector<float> y(2000, 0.0f);
  // After 2000 more samples the remaining fraction is 0.33^2000, far below the tolerance.
  f.process(y.data(), int(y.size()), lp);
  EXPECT_NEAR(f.b0, lp.b0, 1e-12);
  EXPECT_NEAR(f.a2, lp.a2, 1e-12);
}

}  // namespace
