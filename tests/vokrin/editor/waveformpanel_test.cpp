// The correction wheel panel: hit testing, clicks, zoom, hover, rotation, the status and its
// fade, the feed from an audio thread, and what it draws.
#include "vokrin/editor/waveformpanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/guardedimage.h"
#include "widgettest.h"

namespace vokrintest {
namespace {

using namespace zorbel;
using vokrin::WaveformPanel;

constexpr float kPi = 3.14159265f;
constexpr int kPanelX = 20, kPanelY = 100;  // the panel's top-left corner in the window

struct WheelTest : testing::Test {
  EditorHarness h;
  const EditorHarness::Notes n = h.notes();
  // 354 x 120 layout units at `scale` pixels per unit.
  WaveformPanel* add(int scale = 1, bool showBends = false) {
    WaveformPanel* p = h.add<WaveformPanel>(Box{kPanelX, kPanelY, kPanelX + 354 * scale, kPanelY + 120 * scale}, showBends,
                                            h.parameter(kReference), h.parameter(kPitchShift), h.parameter(kCorrection),
                                            n.allows, n.bends, h.parameter(kCorrAmount), h.parameter(kSnapMin),
                                            h.parameter(kSnapMax));
    h.settle();
    return p;
  }
  // Runs the animation until nothing is left to redraw (silence hold and fade over).
  void quiet() {
    for (int i = 0; i < 60; ++i) h.animate(1.0 / 60);
    h.settle();
  }
  // Window coordinates of the point at `radius` units from the wheel centre, at `angle`.
  static void pointAt(const WaveformPanel* p, float radius, float angle, int& x, int& y) {
    x = kPanelX + int(std::lround(p->getWheelCenterX() + radius * p->pixelScale * std::cos(angle)));
    y = kPanelY + int(std::lround(p->getWheelCenterY() + radius * p->pixelScale * std::sin(angle)));
  }
};

TEST_F(WheelTest, TheHitRingIsOpenAndNotesAreFoundWithinHalfARadian) {
  WaveformPanel* p = add(2);
  const float s = p->pixelScale;
  ASSERT_EQ(2.0f, s);
  // The hit test offsets the point by +0.1: these give exactly the radii asked for.
  const float cx = p->getWheelCenterX() - 0.1f, cy = p->getWheelCenterY() - 0.1f;
  const struct Case {
    float radius, angle;
    int note;
  } cases[] = {
      {33.0f, -kPi / 2, -1}, {33.01f, -kPi / 2, 0}, {57.99f, -kPi / 2, 0},  {58.0f, -kPi / 2, -1},
      {45.0f, 0.0f, 3},      {45.0f, kPi / 2, 6},   {45.0f, kPi, 9},         {45.0f, -kPi / 2 + 0.26f, 0},
      {45.0f, -kPi / 2 + 0.27f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radius << " at " << c.angle);
    EXPECT_EQ(c.note, p->getHitNote(cx + c.radius * s * std::cos(c.angle), cy + c.radius * s * std::sin(c.angle)));
  }
  // Exactly on the axes, where the offsets leave no rounding.
  EXPECT_EQ(-1, p->getHitNote(cx, cy - 33.0f * s));
  EXPECT_EQ(-1, p->getHitNote(cx, cy - 58.0f * s));
  EXPECT_EQ(-1, p->getHitNote(cx + 58.0f * s, cy));
}

TEST_F(WheelTest, WithBendsTheCloserNoteWinsAndATieGoesToTheLowerNote) {
  WaveformPanel* p = add(1, true);
  const float cx = p->getWheelCenterX() - 0.1f, cy = p->getWheelCenterY() - 0.1f;
  auto hitAt = [&](float angle) { return p->getHitNote(cx + 45.0f * std::cos(angle), cy + 45.0f * std::sin(angle)); };
  const float cSharp = -kPi / 2 + kPi / 6;
  h.setPlain(kBendC, 100.0);  // C on C sharp's place exactly
  EXPECT_EQ(0, hitAt(cSharp));
  h.setPlain(kBendC, 90.0);  // C a tenth of a semitone short of it
  EXPECT_EQ(1, hitAt(cSharp));
  EXPECT_EQ(0, hitAt(cSharp - 0.06f));
}

TEST_F(WheelTest, ClicksToggleNotesAndDoubleClicksElsewhereResetTheZoom) {
  WaveformPanel* p = add();
  int ex, ey;
  pointAt(p, 45.0f, -kPi / 2 + 4 * kPi / 6, ex, ey);  // E
  p->waveformZoom = 0.8f;
  EXPECT_TRUE(h.click(ex, ey));
  h.release();
  EXPECT_TRUE(h.click(ex, ey, {}, true));
  h.release();
  EXPECT_EQ("b26 a26=0 e26 b26 a26=1 e26", h.takeGestures());
  EXPECT_EQ(0.8f, p->waveformZoom);
  // Any button toggles.
  h.click(ex, ey, {}, false, MouseButton::Right);
  h.release();
  EXPECT_EQ("b26 a26=0 e26", h.takeGestures());
  // Elsewhere: a single click keeps the zoom, a double click resets it.
  h.click(kPanelX + 30, kPanelY + 60);
  h.release();
  EXPECT_EQ(0.8f, p->waveformZoom);
  h.click(kPanelX + 30, kPanelY + 60, {}, true);
  h.release();
  EXPECT_EQ(0.5f, p->waveformZoom);
  EXPECT_EQ("", h.takeGestures());
}

TEST_F(WheelTest, DraggingZoomsAndClampsAtBothEnds) {
  WaveformPanel* p = add();  // 120 pixels high: 60 pixels up run the whole range
  h.click(kPanelX + 30, kPanelY + 60);
  h.moveTo(kPanelX + 30, kPanelY + 45);
  EXPECT_FLOAT_EQ(0.75f, p->waveformZoom);
  h.moveTo(kPanelX + 30, kPanelY - 100);
  EXPECT_EQ(1.0f, p->waveformZoom);
  h.moveTo(kPanelX + 30, kPanelY + 300);
  EXPECT_EQ(0.0f, p->waveformZoom);
  h.release();
}

// Records hover calls on a few parameters, in order, as "+4" / "-4" (begin / end of note 4).
struct HoverOrder : IParameterListener {
  std::vector<Parameter*> params;
  std::mutex mutex;
  std::string log;
  explicit HoverOrder(std::vector<Parameter*> p) : params(std::move(p)) {
    for (Parameter* q : params) q->addListener(this);
  }
  ~HoverOrder() override {
    for (Parameter* q : params) q->removeListener(this);
  }
  void note(Parameter* p, char sign) {
    std::lock_guard<std::mutex> lock(mutex);
    log += sign + std::to_string(p->index() - kAllowC);
  }
  void onParameterChanged(Parameter*) override {}
  void onBeginParameterEdit(Parameter*) override {}
  void onEndParameterEdit(Parameter*) override {}
  void onBeginParameterHover(Parameter* p) override { note(p, '+'); }
  void onEndParameterHover(Parameter* p) override { note(p, '-'); }
};

TEST_F(WheelTest, HoverEndsOneNoteBeforeTheNextBeginsAndEndsOnExit) {
  WaveformPanel* p = add();
  HoverOrder order({h.parameter(kAllowC + 4), h.parameter(kAllowC + 5)});
  int x, y;
  pointAt(p, 45.0f, -kPi / 2 + 4 * kPi / 6, x, y);
  h.moveTo(x, y);
  pointAt(p, 45.0f, -kPi / 2 + 5 * kPi / 6, x, y);
  h.moveTo(x, y);
  h.moveTo(kPanelX + 500, kPanelY + 300);  // out of the panel
  EXPECT_EQ("+4-4+5-5", order.log);
  EXPECT_EQ(-1, p->hoveredNote);
  EXPECT_EQ(-1, p->paramHoveredNote.load());
}

TEST_F(WheelTest, OnlyNoteAndSnapHoversRedraw) {
  WaveformPanel* p = add();
  quiet();
  for (int index : {kReference, kPitchShift, kCorrAmount}) {
    SCOPED_TRACE(index);
    h.parameter(index)->beginParamHover();
    EXPECT_TRUE(h.frame().empty());
    h.parameter(index)->endParamHover();
    EXPECT_TRUE(h.frame().empty());
  }
  h.bend(7)->beginParamHover();
  EXPECT_EQ(7, p->paramHoveredNote.load());
  EXPECT_FALSE(h.frame().empty());
  // Ending another note's hover keeps the hovered note, and redraws.
  h.allow(2)->endParamHover();
  EXPECT_EQ(7, p->paramHoveredNote.load());
  EXPECT_FALSE(h.frame().empty());
  h.bend(7)->endParamHover();
  EXPECT_EQ(-1, p->paramHoveredNote.load());
  h.parameter(kSnapMax)->beginParamHover();
  EXPECT_TRUE(p->snapHovered.load());
  EXPECT_FALSE(h.frame().empty());
  h.parameter(kSnapMax)->endParamHover();
  EXPECT_FALSE(p->snapHovered.load());
}

TEST_F(WheelTest, ReferenceAndPitchShiftRotateTheWheel) {
  WaveformPanel* p = add();
  h.setPlain(kReference, 415.0);
  WaveformPanel::Rotation r = p->currentRotation();
  EXPECT_NEAR(-1.0134, r.referenceOffset, 1e-3);
  EXPECT_NEAR(-kPi / 2 - 1.0134f * kPi / 6, WaveformPanel::getNoteAngle(r.referenceOffset, r.rotation, r.bends, 0), 1e-3);
  h.setPlain(kReference, 440.0);
  h.setPlain(kPitchShift, 12.0);
  r = p->currentRotation();
  EXPECT_NEAR(2 * kPi, r.rotation, 1e-6);
  for (int note = 0; note < 12; ++note) {
    const float zero[12] = {};
    EXPECT_NEAR(WaveformPanel::getNoteAngle(0, 0, zero, note), WaveformPanel::getNoteAngle(r.referenceOffset, r.rotation, r.bends, note), 1e-5);
  }
  // Bends count only when the panel shows them.
  h.setPlain(kBendC, 50.0);
  EXPECT_EQ(0.0f, p->currentRotation().bends[0]);
}

TEST_F(WheelTest, StatusStartsChangedAndFadesFromPointOneToPointSevenSeconds) {
  WaveformPanel* p = add();
  WaveformPanel fresh(h.context(), false, h.parameter(kReference), h.parameter(kPitchShift), h.parameter(kCorrection),
                      n.allows, n.bends, h.parameter(kCorrAmount), h.parameter(kSnapMin), h.parameter(kSnapMax));
  EXPECT_EQ(125.0f, fresh.detectedPitchHz.load());
  EXPECT_EQ(127.0f, fresh.correctedPitchHz.load());
  EXPECT_EQ(0.0f, fresh.pitchConfidence.load());
  EXPECT_EQ(0.0f, fresh.midiNote.load());
  EXPECT_TRUE(fresh.statusChanged.load());
  EXPECT_EQ(0.0f, fresh.statusAlpha.load());
  EXPECT_EQ(1.0f, fresh.pixelScale);

  p->setPitchCorrectionStatus(220.0f, 0.9f, 233.0f, 0.0f);
  p->onAnimate(0.0, 0.0);
  EXPECT_EQ(1.0f, p->statusAlpha.load());
  const struct Step {
    double dt;
    float alpha;
  } steps[] = {{0.05, 1.0f}, {0.05, 1.0f}, {0.15, 0.75f}, {0.3, 0.25f}, {0.15, 0.0f}, {0.5, 0.0f}};
  double t = 0;
  for (const Step& step : steps) {
    t += step.dt;
    SCOPED_TRACE(t);
    // The same status again changes nothing.
    p->setPitchCorrectionStatus(220.0f, 0.9f, 233.0f, 0.0f);
    EXPECT_FALSE(p->statusChanged.load());
    p->onAnimate(step.dt, t);
    EXPECT_NEAR(step.alpha, p->statusAlpha.load(), 1e-5);
  }
  // Any differing value, and a NaN every time, restarts it.
  const float values[][4] = {{221.0f, 0.9f, 233.0f, 0.0f}, {221.0f, 0.8f, 233.0f, 0.0f}, {221.0f, 0.8f, 234.0f, 0.0f},
                             {221.0f, 0.8f, 234.0f, 60.0f}, {NAN, 0.8f, 234.0f, 60.0f}, {NAN, 0.8f, 234.0f, 60.0f}};
  for (const auto& v : values) {
    p->onAnimate(1.0, 0);
    p->setPitchCorrectionStatus(v[0], v[1], v[2], v[3]);
    EXPECT_TRUE(p->statusChanged.load());
    p->onAnimate(0.01, 0);
    EXPECT_EQ(1.0f, p->statusAlpha.load());
  }
}

TEST_F(WheelTest, SoundKeepsItRedrawingUntilPointOneSecondsOfSilence) {
  WaveformPanel* p = add();
  quiet();
  h.animate(1.0 / 60);
  EXPECT_TRUE(h.frame().empty());
  std::vector<float> block(512, 0.25f);
  p->fetchProcessedData(block.data(), int(block.size()), 48000.0f);
  h.animate(1.0 / 60);
  EXPECT_GT(p->columnsRead, 0);
  EXPECT_EQ(0.25f, p->columns[0]);
  EXPECT_FALSE(h.frame().empty());
  std::vector<float> silence(512, 1e-11f);
  int frames = 0;
  for (int i = 0; i < 30; ++i) {
    p->fetchProcessedData(silence.data(), int(silence.size()), 48000.0f);
    h.animate(0.02);
    if (!h.frame().empty()) ++frames;
  }
  // The sound stays in the window for a while, then 0.1 s of silence.
  EXPECT_LT(frames, 30);
  h.animate(0.02);
  EXPECT_TRUE(h.frame().empty());
  // A block of no samples only sets the rate.
  p->fetchProcessedData(nullptr, 0, 44100.0f);
  EXPECT_EQ(44100.0f, p->sampleFifo.inputRate.load());
}

// Each tick marks only what changed (the band's rows, the square of the correction display) or,
// for a new look, the whole panel; after every frame the panel's pixels are those a whole redraw
// gives.
TEST_F(WheelTest, FramesRedrawWhatChangedAndMatchAWholeRedraw) {
  WaveformPanel* p = add();
  quiet();
  const Box panel = p->position();
  auto panelPixels = [&] {
    std::vector<RGBA> pixels;
    for (int y = panel.minY; y < panel.maxY; ++y) {
      for (int x = panel.minX; x < panel.maxX; ++x) pixels.push_back(h.raw(x, y));
    }
    return pixels;
  };
  const struct Step {
    const char* what;
    float amplitude;  // of the block fed; < 0: none
    float status[4];  // detected, confidence, corrected, MIDI note; detected 0: unchanged
    double dt;
    // 'w': the whole panel is redrawn; 'p': a part of it; '-': not checked (the band and the
    // correction display: their bounding box may be the panel's).
    char redrawn;
  } steps[] = {
      {"loud band", 0.3f, {0, 0, 0, 0}, 1.0 / 60, 'p'},
      {"quieter band", 0.05f, {0, 0, 0, 0}, 1.0 / 60, 'p'},
      {"silence", 0.0f, {0, 0, 0, 0}, 0.2, 'p'},
      {"confident status", -1.0f, {220.0f, 0.9f, 233.0f, 0.0f}, 1.0 / 60, 'w'},
      {"another pitch", -1.0f, {221.0f, 0.8f, 228.0f, 0.0f}, 1.0 / 60, 'p'},
      {"fading", -1.0f, {0, 0, 0, 0}, 0.25, 'p'},
      {"faded", -1.0f, {0, 0, 0, 0}, 0.5, 'p'},
      {"pitch and band", 0.2f, {225.0f, 0.7f, 216.0f, 0.0f}, 1.0 / 60, '-'},
      {"held note", -1.0f, {225.0f, 0.7f, 216.0f, 64.0f}, 1.0 / 60, 'w'},
      {"another held note", -1.0f, {225.0f, 0.7f, 216.0f, 66.0f}, 1.0 / 60, 'w'},
      {"released, unsure", 0.4f, {225.0f, 0.1f, 216.0f, 0.0f}, 1.0 / 60, 'w'},
      {"quiet again", 0.0f, {0, 0, 0, 0}, 0.05, 'p'},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.amplitude >= 0.0f) {
      std::vector<float> block(4 * 354);
      for (size_t i = 0; i < block.size(); ++i) block[i] = step.amplitude * std::sin(float(i) * 0.05f);
      p->fetchProcessedData(block.data(), int(block.size()), 48000.0f);
    }
    if (step.status[0] != 0.0f) p->setPitchCorrectionStatus(step.status[0], step.status[1], step.status[2], step.status[3]);
    h.animate(step.dt);
    const Box dirty = h.frame();
    ASSERT_FALSE(dirty.empty());
    if (step.redrawn == 'w') {
      EXPECT_EQ(panel, dirty);
    } else if (step.redrawn == 'p') {
      EXPECT_LT(int64_t(dirty.width()) * dirty.height(), int64_t(panel.width()) * panel.height());
    }
    const std::vector<RGBA> drawn = panelPixels();
    p->setDirtyWhole(UILayer::guessFromFlags);
    h.frame();
    const std::vector<RGBA> whole = panelPixels();
    int differing = 0;
    for (size_t i = 0; i < whole.size(); ++i) differing += drawn[i] != whole[i];
    EXPECT_EQ(0, differing);
  }
}

// The panel's drawing straight onto an image of its size.
struct WheelDrawing : WheelTest {
  static constexpr int kScale = 2;
  WaveformPanel* p = nullptr;
  WheelDrawing() {
    p = add(kScale);
    h.setPlain(kSnapMin, 0.0);
    h.setPlain(kSnapMax, 8.0);
  }
  int width() const { return p->panelWidth; }
  int height() const { return p->panelHeight; }
  std::vector<RGBA> draw(const std::vector<Box>& rects = {}, RGBA background = {0, 0, 0, 0}) {
    zbtest::GuardedImage<RGBA> image(width(), height());
    image.fill(background);
    std::vector<Box> r = rects.empty() ? std::vector<Box>{Box{0, 0, width(), height()}} : rects;
    p->onDrawRaw(image.ref(), r);
    EXPECT_TRUE(image.canariesIntact());
    std::vector<RGBA> pixels;
    for (int y = 0; y < height(); ++y) {
      for (int x = 0; x < width(); ++x) pixels.push_back(image.at(x, y));
    }
    if (!zbtest::pngPath("x").empty()) zbtest::writePNG(zbtest::pngPath(name + ".png"), image.ref(), 2);
    return pixels;
  }
  RGBA at(const std::vector<RGBA>& pixels, int x, int y) const { return pixels[size_t(y * width() + x)]; }
  // The status, with the fade at full opacity.
  void status(float detected, float confidence, float corrected, float midi) {
    p->setPitchCorrectionStatus(detected, confidence, corrected, midi);
    p->onAnimate(0.0, 0.0);
  }
  void feed(float value) {
    std::vector<float> block(4 * 354, value);
    p->fetchProcessedData(block.data(), int(block.size()), 48000.0f);
    p->onAnimate(0.0, 0.0);
  }
  std::string name = "wheel";
};

TEST_F(WheelDrawing, TheBandIsTwoHalfThicknessesThickAndScaledByTheZoom) {
  const int x = width() / 2;  // the gradient's centre, away from the wheel
  const struct Case {
    float zoom, value;
    float thickness, centreShift;  // pixels, at scale 2 and 240 pixels high
  } cases[] = {
      {0.5f, 0.0f, 3.6f, 0.0f}, {1.0f, 0.0f, 4.6f, 0.0f},  {0.0f, 0.0f, 2.6f, 0.0f},
      {0.5f, 0.1f, 3.6f, 12.0f}, {1.0f, 0.1f, 4.6f, 60.0f}, {0.0f, 0.1f, 2.6f, 2.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "zoom " << c.zoom << " value " << c.value);
    if (c.value != 0.0f) feed(c.value);
    p->waveformZoom = c.zoom;
    const std::vector<RGBA> pixels = draw();
    // The gradient's opacity there, from a pixel the band covers whole.
    double full = 0;
    for (int y = 0; y < height(); ++y) full = std::max(full, double(at(pixels, x, y).a));
    double coverage = 0, moment = 0;
    for (int y = 0; y < height(); ++y) {
      const double a = at(pixels, x, y).a / full;
      coverage += a;
      moment += a * (y + 0.5);
    }
    EXPECT_NEAR(c.thickness, coverage, 0.15);
    EXPECT_NEAR(height() * 0.5 + c.centreShift, moment / coverage, 0.2);
  }
}

TEST_F(WheelDrawing, TheCorrectionDisplayNeedsConfidenceAndUsablePitches) {
  h.boolParam(kCorrection)->setFromHost(0.0);  // "CORREC." grey whatever the status
  status(220.0f, 0.0f, 233.0f, 0.0f);
  const std::vector<RGBA> none = draw();
  status(220.0f, 0.2f, 233.0f, 0.0f);
  EXPECT_EQ(none, draw());
  status(220.0f, 0.9f, 233.0f, 0.0f);
  EXPECT_NE(none, draw());
  const struct Case {
    float detected, corrected;
  } cases[] = {{0.0f, 233.0f}, {220.0f, 0.0f}, {-220.0f, 233.0f}, {220.0f, -5.0f}, {NAN, 233.0f},
               {220.0f, NAN},  {INFINITY, 233.0f}, {220.0f, -INFINITY}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.detected << " -> " << c.corrected);
    status(c.detected, 0.9f, c.corrected, 0.0f);
    EXPECT_EQ(none, draw());
  }
}

TEST_F(WheelDrawing, AHeldMidiNoteRecoloursItsClassAndShowsMidiIn) {
  h.allow(4)->setFromHost(0.0);  // E forbidden
  status(330.0f, 0.9f, 329.63f, 0.0f);
  const std::vector<RGBA> plain = draw();
  status(330.0f, 0.9f, 329.63f, 64.0f);  // E held
  name = "wheel-midi";
  const std::vector<RGBA> midi = draw();
  // E's sector at the allowed radii, in the allowed colour.
  const float a = -kPi / 2 + 4 * kPi / 6, r = 49.6f * kScale;
  const int ex = int(p->getWheelCenterX() + r * std::cos(a)), ey = int(p->getWheelCenterY() + r * std::sin(a));
  EXPECT_NE(at(plain, ex, ey), at(midi, ex, ey));
  EXPECT_GT(at(midi, ex, ey).g, at(midi, ex, ey).r);  // (172, 208, 206) over the dark disc
  // "MIDI IN" at the bottom right: its letters appear.
  int changed = 0;
  for (int y = height() - 30; y < height(); ++y) {
    for (int x = width() - 90; x < width(); ++x) changed += at(plain, x, y) != at(midi, x, y);
  }
  EXPECT_GT(changed, 20);
  // The marks turn green: at the dot, red well below the correction colour's.
  const float m = (38.5f + 40.5f) / 2 * kScale;
  const int mx = int(p->getWheelCenterX() + m * std::cos(a)), my = int(p->getWheelCenterY() + m * std::sin(a));
  EXPECT_LT(at(midi, mx, my).r + 20, at(plain, mx, my).r);
}

// A MIDI value that is no note number still counts as a held note ("MIDI IN"), but recolours
// no pitch class; a negative one wraps into 0 ... 11.
TEST_F(WheelDrawing, MidiValuesThatAreNoNoteNumberDrawSafely) {
  status(330.0f, 0.9f, 329.63f, 0.0f);
  const std::vector<RGBA> plain = draw();
  for (float midi : {NAN, INFINITY, 1e30f, -1e30f, -8.0f}) {
    SCOPED_TRACE(midi);
    status(330.0f, 0.9f, 329.63f, midi);
    const std::vector<RGBA> drawn = draw();
    int changed = 0;
    for (int y = height() - 30; y < height(); ++y) {
      for (int x = width() - 90; x < width(); ++x) changed += at(plain, x, y) != at(drawn, x, y);
    }
    EXPECT_GT(changed, 20);
  }
}

TEST_F(WheelDrawing, SnapPreviewSpansFourRadiansEachSide) {
  const std::vector<RGBA> plain = draw();
  h.parameter(kSnapMin)->beginParamHover();
  name = "wheel-snap";
  const std::vector<RGBA> snap = draw();
  // D sharp points right (angle 0): the preview sectors run from -4 to 0 and 0 to 4 radians.
  const float r = 44.6f * kScale;
  for (float a : {-3.9f, -2.0f, -0.3f, 0.3f, 2.0f, 3.9f}) {
    SCOPED_TRACE(a);
    const int x = int(p->getWheelCenterX() + r * std::cos(a)), y = int(p->getWheelCenterY() + r * std::sin(a));
    const RGBA c = at(snap, x, y);
    EXPECT_NE(at(plain, x, y), c);
    EXPECT_GT(c.r, c.b + 30);  // (255, 255, 205)
  }
  h.parameter(kSnapMin)->endParamHover();
}

TEST_F(WheelDrawing, PartialRectanglesGiveThePixelsOfAFullRedraw) {
  feed(0.05f);
  status(300.0f, 0.9f, 311.0f, 62.0f);
  h.parameter(kSnapMax)->beginParamHover();
  h.bend(2)->beginParamHover();
  const std::vector<RGBA> full = draw();
  // Tiles of odd sizes that cut labels, marks and sectors.
  std::vector<Box> tiles;
  for (int y = 0; y < height(); y += 37) {
    for (int x = 0; x < width(); x += 53) tiles.push_back(Box{x, y, std::min(x + 53, width()), std::min(y + 37, height())});
  }
  name = "wheel-tiled";
  const std::vector<RGBA> tiled = draw(tiles);
  int differing = 0;
  for (size_t i = 0; i < full.size(); ++i) {
    if (full[i] == tiled[i]) continue;
    if (differing++ < 10) {
      const RGBA a = full[i], b = tiled[i];
      ADD_FAILURE() << "at " << i % size_t(width()) << "," << i / size_t(width()) << ": " << int(a.r) << " " << int(a.g) << " "
                    << int(a.b) << " " << int(a.a) << " vs " << int(b.r) << " " << int(b.g) << " " << int(b.b) << " " << int(b.a);
    }
  }
  EXPECT_EQ(0, differing);
  h.parameter(kSnapMax)->endParamHover();
  h.bend(2)->endParamHover();
}

TEST_F(WheelDrawing, ScriptPropertiesStartAtTheirDefaults) {
  EXPECT_EQ((RGBA{172, 208, 206, 230}), p->colorNoteEnabled);
  EXPECT_EQ(48.5f, p->radiusMinNoteEnabled);
  EXPECT_EQ(0.9f, p->overlayStop);
}

TEST(WheelConcurrency, AnAudioThreadFeedsBlocksWhileTheGuiAnimatesAndDraws) {
  EditorHarness h;
  const EditorHarness::Notes n = h.notes();
  WaveformPanel* p = h.add<WaveformPanel>(Box{kPanelX, kPanelY, kPanelX + 354, kPanelY + 120}, false, h.parameter(kReference),
                                          h.parameter(kPitchShift), h.parameter(kCorrection), n.allows, n.bends,
                                          h.parameter(kCorrAmount), h.parameter(kSnapMin), h.parameter(kSnapMax));
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    std::vector<float> block(512);
    auto next = std::chrono::steady_clock::now();
    for (int step = 0; !stop.load(); ++step) {
      for (int i = 0; i < 512; ++i) block[size_t(i)] = 0.5f * std::sin(float(step * 512 + i) * 0.05f);
      p->fetchProcessedData(block.data(), 512, 48000.0f);
      p->setPitchCorrectionStatus(220.0f + float(step % 7), 0.9f, 233.0f, step % 3 ? 0.0f : 64.0f);
      h.allow(step % 12)->setFromHost(step % 2 ? 1.0 : 0.0);
      next += std::chrono::microseconds(10667);  // 512 frames at 48 kHz
      std::this_thread::sleep_until(next);
    }
  });
  for (int i = 0; i < 40; ++i) {
    h.animate(1.0 / 60);
    h.moveTo(kPanelX + 230 + i % 80, kPanelY + 40);
    h.frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  audio.join();
}

}  // namespace
}  // namespace vokrintest
