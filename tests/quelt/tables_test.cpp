/*
 * Checks the shifter's constant per-bin tables: the seven-node log curve mapper, bin 0 values,
 * what zero bins leaves unwritten, bin notes, run-to-run determinism, continuity across curve
 * segments and the formant weight's shape. TableSet carves one flat sentinel-filled buffer into
 * the ten table pointers of a ShifterTables. Each test fills them with computeConstantTables and
 * then computeConstantTablesForEstimation, or sets binNote by hand, and reads the fields back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quelt/pitchshift_tables.h"

namespace {

struct TableSet {
  std::vector<float> data;
  quelt::ShifterTables t;

  // Zero bins still gets one float per field, so index 0 stays readable, and the -12345 fill marks
  // every entry no computation wrote.
  explicit TableSet(int bins) : data(static_cast<size_t>(bins > 0 ? bins : 1) * 10, -12345.0f) {
    const size_t n = bins > 0 ? bins : 1;
    float* p = data.data();
    // This order matches all() and the names array of the continuity test, where index 0 is
    // binNote and index 7 is formantWeight.
    float** fields[] = {&t.binNote,       &t.horizontalWeight, &t.propagationDecay, &t.downwardBias,
                        &t.transientScale, &t.transientSmoothing, &t.resetWeight,   &t.formantWeight,
                        &t.envelopeSpread, &t.envelopeSmoothing};
    for (float** f : fields) {
      *f = p;
      p += n;
    }
  }
  std::vector<const float*> all() const {
    return {t.binNote,        t.horizontalWeight,   t.propagationDecay, t.downwardBias,   t.transientScale,
            t.transientSmoothing, t.resetWeight, t.formantWeight,    t.envelopeSpread, t.envelopeSmoothing};
  }
};

TEST(ShifterTables, SeptiCurveHitsNodesAndExtrapolatesGeometrically) {
  const float v[7] = {2.0f, 4.0f, 1.0f, 8.0f, 0.5f, 3.0f, 6.0f};
  const float scale = 0.5f;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(quelt::mapSepticonstLog(quelt::kCurveNodes[i], v, scale), scale * v[i]);
    // the middle of a segment is the geometric mean of its ends
    const float mid = 0.5f * (quelt::kCurveNodes[i] + quelt::kCurveNodes[i + 1]);
    EXPECT_NEAR(quelt::mapSepticonstLog(mid, v, scale), scale * std::sqrt(v[i] * v[i + 1]), 1e-5);
  }
  // the top node is reached from below by the last segment
  EXPECT_NEAR(quelt::mapSepticonstLog(130.0f, v, scale), scale * v[6], 1e-5);
  // one segment length beyond either end continues the end slopes
  EXPECT_NEAR(quelt::mapSepticonstLog(11.5f - 19.0f, v, scale), scale * v[0] * v[0] / v[1], 1e-5);
  // With v5 = 3 and v6 = 6 this is 6 * 6 / 3 = 12, times scale 0.5 gives 6.
  EXPECT_NEAR(quelt::mapSepticonstLog(150.0f, v, scale), scale * v[6] * v[6] / v[5], 1e-4);
}

TEST(ShifterTables, BinZeroAndFirstBins) {
  TableSet s(4097);
  quelt::computeConstantTables(44100.0f, 8192, 4097, 190, s.t);
  quelt::computeConstantTablesForEstimation(4097, 44100.0f / 8192, s.t);
  EXPECT_FLOAT_EQ(s.t.propagationDecay[0], 0.963888f);
  EXPECT_FLOAT_EQ(s.t.transientSmoothing[0], 0.1f);
  EXPECT_FLOAT_EQ(s.t.envelopeSpread[0], 1.0f);
  EXPECT_FLOAT_EQ(s.t.envelopeSmoothing[0], 1.0f);
  // bin 0 sits at 0.01 Hz
  EXPECT_NEAR(s.t.binNote[0], 69.0 + 12.0 * std::log2(0.01 / 440.0), 1e-3);
  for (const float* table : s.all()) {
    for (int k = 0; k < 4097; ++k) ASSERT_TRUE(std::isfinite(table[k])) << k;
  }
}

TEST(ShifterTables, NoBinsWritesOnlyTheFirstSmoothingEntry) {
  // Only transientSmoothing[0] may be written; binNote[0] and formantWeight[0] must still hold the
  // sentinel.
  TableSet s(0);
  quelt::computeConstantTables(44100.0f, 8192, 0, 190, s.t);
  quelt::computeConstantTablesForEstimation(0, 0.0f, s.t);
  EXPECT_EQ(s.t.transientSmoothing[0], 0.1f);
  EXPECT_EQ(s.t.binNote[0], -12345.0f);
  EXPECT_EQ(s.t.formantWeight[0], -12345.0f);
}

TEST(ShifterTables, NotesOfBinsAndDeterminism) {
  // 48 kHz / 16384: bin 150 is 439.45 Hz
  const int bins = 7850;
  TableSet a(bins), b(bins);
  quelt::computeConstantTables(48000.0f, 16384, bins, 208, a.t);
  quelt::computeConstantTablesForEstimation(bins, 48000.0f / 16384, a.t);
  quelt::computeConstantTables(48000.0f, 16384, bins, 208, b.t);
  quelt::computeConstantTablesForEstimation(bins, 48000.0f / 16384, b.t);
  EXPECT_NEAR(a.t.binNote[150], 69.0 + 12.0 * std::log2((150 * 48000.0 / 16384 + 0.01) / 440.0), 1e-4);
  // Comparing the whole buffer covers all ten fields, so both runs must give bit-identical tables.
  EXPECT_EQ(a.data, b.data);
}

// Every curve is continuous across its segment boundaries: at a fine bin spacing, neighbouring
// bins never jump. A wrong constant in any segment shows up as a step.
TEST(ShifterTables, CurvesAreContinuousAcrossSegments) {
  const int fftSize = 65536;
  const float rate = 44100.0f;
  const int bins = fftSize / 2 + 1;
  TableSet s(bins);
  quelt::computeConstantTables(rate, fftSize, bins, 190, s.t);
  quelt::computeConstantTablesForEstimation(bins, rate / fftSize, s.t);
  const char* names[] = {"binNote",     "horizontalWeight", "propagationDecay", "downwardBias",   "transientScale",
                         "transientSmoothing", "resetWeight", "formantWeight", "envelopeSpread", "envelopeSmoothing"};
  const auto tables = s.all();
  // Starts at 1 because binNote is the axis the other curves are judged along, not a curve under
  // test.
  for (size_t ti = 1; ti < tables.size(); ++ti) {
    SCOPED_TRACE(names[ti]);
    const float* v = tables[ti];
    int crossings = 0;
    for (int k = 2; k < bins; ++k) {
      const float m0 = s.t.binNote[k - 1], m1 = s.t.binNote[k];
      // At 44100 / 65536 bins are about 0.67 Hz apart, and a 0.1 semitone step (ratio 1.0058) is
      // exceeded only below roughly 116 Hz.
      if (m1 - m0 > 0.1f) continue;  // low bins are too far apart in pitch to compare
      if (quelt::curveSegment(m0) != quelt::curveSegment(m1)) ++crossings;
      const float scale = std::max(std::fabs(v[k - 1]), std::fabs(v[k]));
      // Near-zero neighbours would inflate the relative step, so such pairs are skipped.
      if (scale < (ti == 7 ? 0.05f : 1e-6f)) continue;  // the formant weight runs down to 0
      ASSERT_LT(std::fabs(v[k] - v[k - 1]) / scale, 0.03f) << "bins " << k - 1 << ", " << k << " notes " << m0;
    }
    // Requiring four crossings makes sure the relative check really ran across segment joins.
    EXPECT_GE(crossings, 4);
  }
}

TEST(ShifterTables, FormantWeightPlateauAndTop) {
  const int bins = 128;
  TableSet s(bins);
  // the estimation tables read only binNote: give it notes directly
  for (int k = 0; k < bins; ++k) s.t.binNote[k] = static_cast<float>(k);
  // The bin spacing of 0 is harmless here; with notes equal to bin indices, k is the note number.
  quelt::computeConstantTablesForEstimation(bins, 0.0f, s.t);
  for (int k = 0; k < bins; ++k) {
    SCOPED_TRACE(k);
    const float w = s.t.formantWeight[k];
    EXPECT_GE(w, 0.0f);
    EXPECT_LE(w, 1.0f);
    if (k >= 25 && k <= 100) {
      EXPECT_EQ(w, 1.0f);
    }
    if (k >= 110) {
      EXPECT_EQ(w, 0.0f);
    }
    // Note 101 is bounded only to [0, 1]; at and below 24 and from 102 to 109 the weight must be
    // strictly inside the ramps.
    if (k <= 24 || (k >= 102 && k < 110)) {
      EXPECT_LT(w, 1.0f);
      EXPECT_GT(w, 0.0f);
    }
  }
}

}  // namespace
