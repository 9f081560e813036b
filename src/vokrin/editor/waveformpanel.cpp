/*
 * Draws a waveform band and a note wheel with a pitch-correction display, and turns clicks, drags
 * and hovers into parameter gestures or zoom. Samples come in through fetchProcessedData into a
 * FIFO, and pitch status through setPitchCorrectionStatus into atomics plus a changed flag. Each
 * frame, onAnimate reads both, keeps a copy of the status, and marks dirty only the band's rows
 * and a square around the wheel, or the whole panel when the status's look changes. onDrawRaw
 * skips any part whose extent misses a dirty rectangle, so bandRows and correctionReach must cover
 * everything those parts paint.
 */
#include "vokrin/editor/waveformpanel.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "orvane/gui/dostext.h"
#include "vokrin/editor/assets.h"
#include "vokrin/editor/flatdraw.h"
#include "zorbel/core/math.h"
#include "zorbel/graphics/draw.h"

namespace vokrin {

using namespace zorbel;

namespace {

constexpr float kPi = 3.14159265f;
// A semitone is a twelfth of a full turn, so the twelve notes share the wheel evenly.
constexpr float kSemitoneAngle = kPi / 6.0f;
// Indexed by pitch class, starting from C at 0.
constexpr std::string_view kNoteNames[kNotes] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

constexpr RGBA kBandCentre{200, 255, 250, 230};
constexpr RGBA kBandEdge{200, 255, 250, 0};
constexpr RGBA kLabelBackground{70, 48, 54, 255};
constexpr RGBA kLabelAllowed{183, 201, 206, 128};
constexpr RGBA kLabelForbidden{210, 162, 167, 128};
constexpr RGBA kMidiOn{119, 255, 151, 128};
constexpr RGBA kMidiOff{80, 80, 80, 0};
constexpr RGBA kCorrecOn{180, 225, 221, 128};
constexpr RGBA kCorrecOff{80, 80, 80, 128};

// A frequency as a note number (69 = A at 440 Hz), in single precision.
float noteNumberOf(float hz) { return float(12.0 * std::log2(double(hz / 440.0f)) + 69.0); }

// Only finite, positive frequencies reach log2: zero would give minus infinity, and a negative one
// a NaN.
bool isUsablePitch(float hz) { return std::isfinite(hz) && hz > 0.0f; }

// One pixel, each channel: ((c op + old (255 - op)) 32897) >> 23.
void blendPixel(RGBA& pixel, RGBA color, int op) {
  // Since op is at most 255, the weighted sum is at most 65025, and its product with 32897 stays
  // below 2^32, so the uint32 multiply does not wrap.
  auto mix = [op](uint8_t c, uint8_t old) { return uint8_t((uint32_t(c * op + old * (255 - op)) * 32897u) >> 23); };
  pixel = RGBA{mix(color.r, pixel.r), mix(color.g, pixel.g), mix(color.b, pixel.b), mix(color.a, pixel.a)};
}

// Blends `color` with the opacity opacityAt(q) (q: the squared distance of a pixel's corner from
// the centre, rounded) over the box of half-size `extent` around the centre, clipped to the
// rectangle. The centre is in panel pixels; the image is the rectangle's view.
template <class Opacity>
void blendMark(const ImageRef<RGBA>& image, const Box& rect, float mx, float my, float extent, RGBA color,
               Opacity opacityAt) {
  // The inner max/min bring the float near the limit before the int conversion; the outer ones
  // clamp to the rectangle. Example: mx - extent = -5000 with minX 0 gives max(0, int(-1)) = 0.
  auto lowEdge = [](float v, int limit) { return std::max(limit, int(std::max(v, float(limit) - 1.0f))); };
  auto highEdge = [](float v, int limit) { return std::min(limit, int(std::min(v, float(limit) + 1.0f))); };
  const int x0 = lowEdge(mx - extent, rect.minX), x1 = highEdge(mx + extent, rect.maxX);
  const int y0 = lowEdge(my - extent, rect.minY), y1 = highEdge(my + extent, rect.maxY);
  // The box is half-open, [x0, x1) by [y0, y1), in panel pixels; the cropped image is indexed by
  // subtracting the rectangle's origin.
  for (int y = y0; y < y1; ++y) {
    RGBA* row = &image.at(0, y - rect.minY);
    const float dy = float(y) - my;
    for (int x = x0; x < x1; ++x) {
      const float dx = float(x) - mx;
      // The squared distance is rounded to a whole number: dx 1.5 and dy 2 give 6.25 + 0.5, which
      // truncates to 6.
      const int q = int(dx * dx + dy * dy + 0.5f);
      const float op = opacityAt(float(q));
      // Written as a negation so that zero, negative and NaN opacities all leave the pixel
      // untouched.
      if (!(op > 0.0f)) continue;
      blendPixel(row[x - rect.minX], color, std::min(255, int(op)));
    }
  }
}

}  // namespace

// The FIFO is initialised before listening starts and before any push can reach it; listening
// comes last, once every member a listener call touches is set.
WaveformPanel::WaveformPanel(UIContext* context, bool showBends, Parameter* reference, Parameter* pitchShift,
                             Parameter* correction, std::span<Parameter* const, kNotes> allowParams,
                             std::span<Parameter* const, kNotes> bendParams, Parameter* correctionAmount,
                             Parameter* snapMin, Parameter* snapMax)
    : UIElement(context, flagRaw | flagAnimated),
      notes(NoteParameters::from(allowParams, bendParams)),
      referenceParam(checkedFloat(reference)),
      pitchShiftParam(checkedFloat(pitchShift)),
      correctionAmountParam(checkedFloat(correctionAmount)),
      snapMinParam(checkedFloat(snapMin)),
      snapMaxParam(checkedFloat(snapMax)),
      correctionParam(checkedBool(correction)),
      showBendsOnWheel(showBends) {
  fonts.tables[0] = findAsset(assetnames::kVerySmallFont);
  fonts.tables[1] = findAsset(assetnames::kSmallFont);
  fonts.tables[2] = findAsset(assetnames::kLargeFont);
  sampleFifo.initialize(kFifoSize, kFifoDivider);
  // The same list drives listenTo here and removeListener in the destructor, so each registration
  // has its matching removal.
  forEachListened([this](Parameter* p) { listenTo(p, this); });
}

WaveformPanel::~WaveformPanel() {
  forEachListened([this](Parameter* p) { p->removeListener(this); });
}

template <class F>
void WaveformPanel::forEachListened(F f) {
  // Covers every note's allow and bend parameter, then the five float parameters.
  for (int i = 0; i < kNotes; ++i) {
    f(notes.allow[i]);
    f(notes.bend[i]);
  }
  for (Parameter* p : {static_cast<Parameter*>(referenceParam), static_cast<Parameter*>(pitchShiftParam),
                       static_cast<Parameter*>(correctionAmountParam), static_cast<Parameter*>(snapMinParam),
                       static_cast<Parameter*>(snapMaxParam)}) {
    f(p);
  }
}

void WaveformPanel::reflow() {
  const Box p = position();
  panelWidth = p.width();
  panelHeight = p.height();
  // pixelScale is panel pixels per waveform column: a 600-pixel-wide panel with kColumns 300 would
  // give 2. Every size on the wheel is scaled by it.
  pixelScale = float(panelWidth) / float(kColumns);
  // The next band marks the whole height: the rows it covered were at the old size.
  bandTop = bandBottom = 0;
}

// The held note's class; none for a value that is no note number at all.
WaveformPanel::StatusLook WaveformPanel::lookOf(const Status& status) {
  const float midi = status.midi;
  StatusLook look;
  look.midiActive = midi != 0.0f;  // a NaN counts as active
  look.midiPitchClass =
      std::isfinite(midi) && std::abs(midi) < 1e6f ? ((int(midi + 0.5f) % kNotes) + kNotes) % kNotes : -1;
  // The same 0.2 threshold gates the correction display and the CORREC. word in onDrawRaw.
  look.confident = status.confidence > 0.2f;
  return look;
}

// The band's outline lies within halfThickness of its columns' centre line (onDrawRaw), so its
// pixels within those rows and one more on each side; two more for safety.
void WaveformPanel::bandRows(int& top, int& bottom) const {
  const float H = float(panelHeight);
  const float gain = std::pow(5.0f, (waveformZoom - 0.5f) * 2.0f);
  const float halfThickness = (waveformZoom + 1.3f) * pixelScale * 0.5f;
  float low = 0.0f, high = 0.0f;  // the columns not read yet are at 0
  // any starts true only when some columns are unread, so 0 already belongs to the range. When
  // every column was read, the first column seeds both low and high instead.
  bool any = columnsRead < kColumns;
  for (int j = 0; j < columnsRead; ++j) {
    const float v = columns[j];
    if (!any || v < low) low = v;
    if (!any || v > high) high = v;
    any = true;
  }
  // A sample v lands at row (0.5 + 0.5 gain v) H. With H 200, gain 1 and low -0.5, that is row 50,
  // less halfThickness.
  const float first = (0.5f + 0.5f * gain * std::min(low, high)) * H - halfThickness;
  const float last = (0.5f + 0.5f * gain * std::max(low, high)) * H + halfThickness;
  top = 0;
  bottom = panelHeight;
  // A non-finite or huge extent leaves the whole height as the result.
  if (std::isfinite(first) && std::isfinite(last) && first > -1e6f && last < 1e6f) {
    top = std::clamp(int(std::floor(first)) - 3, 0, panelHeight);
    bottom = std::clamp(int(std::ceil(last)) + 3, 0, panelHeight);
  }
}

// Returns the union of last frame's rows and this frame's, so rows the band left get cleared and
// rows it entered get drawn. With no rows known, for instance after reflow, the whole height is
// returned. Example: old rows 40 to 90 and new rows 60 to 120 give rows 40 to 120. The new rows
// are stored for the next frame.
Box WaveformPanel::bandToRedraw() {
  int newTop = 0, newBottom = 0;
  bandRows(newTop, newBottom);
  const bool wasKnown = bandTop < bandBottom;
  const int from = wasKnown ? std::min(bandTop, newTop) : 0;
  const int to = wasKnown ? std::max(bandBottom, newBottom) : panelHeight;
  bandTop = newTop;
  bandBottom = newBottom;
  return from < to ? Box{0, from, panelWidth, to} : Box{};
}

// Both at once: the band's rows left of the square, and from the square's left edge to the
// panel's right edge the rows of both. Two rectangles where the list would cut the overlapping
// pair into three, each of which the drawing sets up again.
void WaveformPanel::redrawParts(const Box& band, const Box& square) {
  const UILayer layer = UILayer::guessFromFlags;
  if (band.empty() || square.empty()) {
    if (!band.empty()) setDirty(band, layer);
    if (!square.empty()) setDirty(square, layer);
    return;
  }
  // The band box always starts at x 0, so this strip exists whenever the square does not reach the
  // panel's left edge.
  if (band.minX < square.minX) setDirty(Box{band.minX, band.minY, square.minX, band.maxY}, layer);
  setDirty(Box{square.minX, std::min(band.minY, square.minY), std::max(band.maxX, square.maxX),
               std::max(band.maxY, square.maxY)},
           layer);
}

// The arc lies between the two correction radii, antialiased; the marks are centred between
// them, each drawn over the box of its extent and a pixel more (blendMark); two pixels more for
// safety.
float WaveformPanel::correctionReach() const {
  const float s = pixelScale;
  const float arc = std::max(std::abs(correcRadiusMin), std::abs(correcRadiusMax)) * s + 1.0f;
  // These are the extents onDrawRaw gives blendMark (R1 + 1, 7s + 2 and 3s + 1), each plus the
  // extra pixel.
  const float marks = (std::abs(correcRadiusMin) + std::abs(correcRadiusMax)) * 0.5f * s +
                      std::max({std::abs(mark1Radius) * s + 2.0f, 7.0f * s + 3.0f, 3.0f * s + 2.0f});
  return std::max(arc, marks) + 2.0f;
}

Box WaveformPanel::correctionToRedraw() const {
  const float reach = correctionReach();
  const float cx = getWheelCenterX(), cy = getWheelCenterY();
  if (!(std::isfinite(reach) && std::isfinite(cx) && std::isfinite(cy) && reach < 1e6f && std::abs(cx) < 1e6f &&
        std::abs(cy) < 1e6f)) {
    return Box{0, 0, panelWidth, panelHeight};
  }
  // The far edges get one more column and row beyond the ceiling; non-finite or huge inputs above
  // fall back to the whole panel, and a square clipped away entirely becomes the empty box.
  const Box square{std::max(0, int(std::floor(cx - reach))), std::max(0, int(std::floor(cy - reach))),
                   std::min(panelWidth, int(std::ceil(cx + reach)) + 1),
                   std::min(panelHeight, int(std::ceil(cy + reach)) + 1)};
  return square.minX < square.maxX && square.minY < square.maxY ? square : Box{};
}

float WaveformPanel::getWheelCenterX() const { return float(panelWidth) - wheelMarginRight * pixelScale; }

float WaveformPanel::getWheelCenterY() const { return float(panelHeight) * 0.5f - wheelOffsetTop * pixelScale; }

WaveformPanel::Rotation WaveformPanel::currentRotation() const {
  Rotation r;
  const float ratio = float(referenceParam->get()) / 440.0f;
  // The reference frequency turns the wheel by its distance from 440 Hz in semitones: 880 Hz gives
  // 12, and 220 Hz gives -12.
  const float note = float(12.0L * std::log2(static_cast<long double>(ratio)) + 69.0L);
  r.referenceOffset = note - 69.0f;
  // Pitch shift converts from semitones to radians, 2π/12 per step; bends convert from cents to
  // semitones, but only when showBendsOnWheel is set.
  r.rotation = float(pitchShiftParam->get() * 2.0 * 3.141592653589793 / 12.0);
  for (int i = 0; i < kNotes; ++i) r.bends[i] = showBendsOnWheel ? float(notes.bend[i]->get() * 0.01) : 0.0f;
  return r;
}

float WaveformPanel::getNoteAngle(float referenceOffset, float rotation, const float (&bends)[kNotes], int note) {
  const float shift = (referenceOffset + bends[note]) * kSemitoneAngle + rotation;
  // Note 0 starts at -π/2, the top of the wheel since canvas y grows downward, and each following
  // note sits one semitone angle further clockwise before the offsets are added.
  return normalizePhase(float(note) * kSemitoneAngle - kPi / 2.0f + shift);
}

// Places a note number the same way as getNoteAngle, but without reference, shift or bends.
float WaveformPanel::getKeyAngle(float pitch) { return pitch * kSemitoneAngle - kPi / 2.0f; }

int WaveformPanel::getHitNote(float x, float y) const {
  const float dx = x - getWheelCenterX() + 0.1f;
  const float dy = y - getWheelCenterY() + 0.1f;
  const float r = std::sqrt(dx * dx + dy * dy);
  // Only points in the ring between kHitRadiusMin and kHitRadiusMax can hit a note; among those,
  // the note with the nearest angle wins if it lies within kHitTolerance, and otherwise the result
  // is -1.
  if (!(kHitRadiusMin * pixelScale < r && r < kHitRadiusMax * pixelScale)) return -1;
  const float theta = std::atan2(dy, dx);
  const Rotation rot = currentRotation();
  int best = -1;
  float bestDistance = kHitTolerance;
  for (int note = 0; note < kNotes; ++note) {
    const float d = std::abs(normalizePhase(theta - getNoteAngle(rot.referenceOffset, rot.rotation, rot.bends, note)));
    if (d < bestDistance) {
      best = note;
      bestDistance = d;
    }
  }
  return best;
}

Click WaveformPanel::onMouseClick(int x, int y, MouseButton, bool isDoubleClick, MouseState) {
  // A hit on a note toggles its allow parameter and ends the click. Anywhere else the click starts
  // a drag, which zooms the band, and a double click there first resets the zoom to 0.5, which is
  // gain 1.
  const int note = getHitNote(float(x), float(y));
  if (note >= 0) {
    toggleAllowInGesture(notes.allow[note]);
    return Click::handled;
  }
  if (isDoubleClick) {
    waveformZoom = 0.5f;
    redraw();
  }
  return Click::startDrag;
}

void WaveformPanel::onMouseMove(int x, int y, int, int, MouseState) { setHoveredNote(getHitNote(float(x), float(y))); }

void WaveformPanel::onMouseDrag(int, int, int, int dy, MouseState) {
  const int height = position().height();
  if (height <= 0) return;
  // Dragging up zooms in. Half the panel's height spans the whole 0 to 1 range; zoom 0 gives gain
  // 1/5, and zoom 1 gives gain 5.
  waveformZoom = std::clamp(waveformZoom - 2.0f * float(dy) / float(height), 0.0f, 1.0f);
  redraw();
}

void WaveformPanel::onMouseExit() { setHoveredNote(-1); }

void WaveformPanel::setHoveredNote(int note) {
  // Keeps at most one hover open, on the allow parameter under the pointer. Moving between notes
  // ends the old hover before beginning the new one.
  if (note == hoveredNote) return;
  if (hoveredNote >= 0) notes.allow[hoveredNote]->endParamHover();
  hoveredNote = note;
  if (note >= 0) notes.allow[note]->beginParamHover();
}

void WaveformPanel::onParameterChanged(Parameter*) { redraw(); }

void WaveformPanel::onBeginParameterHover(Parameter* p) {
  // Hovers may come from other widgets on the same parameters. A snap parameter shows the snap
  // range; a parameter that noteOfHoverTarget maps to a note highlights that note; any other
  // parameter returns without a redraw.
  if (isSnapParam(p)) {
    snapHovered.exchange(true);
  } else {
    const int note = noteOfHoverTarget(p);
    if (note < 0) return;
    paramHoveredNote.store(note);
  }
  redraw();
}

void WaveformPanel::onEndParameterHover(Parameter* p) {
  if (isSnapParam(p)) {
    snapHovered.exchange(false);
  } else {
    int note = noteOfHoverTarget(p);
    if (note < 0) return;
    // Clears the highlight only if it still shows this note, so a hover on another note that began
    // in the meantime stays.
    paramHoveredNote.compare_exchange_strong(note, -1);
  }
  redraw();
}

void WaveformPanel::fetchProcessedData(const float* samples, int count, float sampleRate) {
  // A null pointer or a non-positive count pushes an empty span, so the samples are never read.
  const size_t n = samples != nullptr && count > 0 ? size_t(count) : 0;
  sampleFifo.pushItems(std::span<const float>(samples, n), sampleRate);
}

void WaveformPanel::setPitchCorrectionStatus(float detected, float confidence, float corrected, float midi) {
  constexpr auto relaxed = std::memory_order_relaxed;
  // == is false for a NaN on either side, so a NaN always counts as a change.
  if (detected == detectedPitchHz.load(relaxed) && confidence == pitchConfidence.load(relaxed) &&
      corrected == correctedPitchHz.load(relaxed) && midi == midiNote.load(relaxed)) {
    return;
  }
  detectedPitchHz.store(detected, relaxed);
  pitchConfidence.store(confidence, relaxed);
  correctedPitchHz.store(corrected, relaxed);
  midiNote.store(midi, relaxed);
  // Set only after all four stores, so onAnimate finds a complete set when it consumes the flag.
  statusChanged.exchange(true);
}

void WaveformPanel::onAnimate(double dt, double) {
  columnsRead = sampleFifo.readOldestDataAndDropSome(std::span<float>(columns), dt, kColumns);
  for (int i = 0; i < columnsRead; ++i) {
    // Any column louder than kSilence restarts the silence timer. The band is redrawn until it has
    // been quiet for kRedrawHold, so its last shape is drawn before redraws stop.
    if (std::abs(columns[i]) > kSilence) {
      silenceTime = 0.0f;
      break;
    }
  }
  bool expected = true;
  // Consuming the flag means each batch of status changes is handled once.
  const bool changed = statusChanged.compare_exchange_strong(expected, false);
  Box band, square;
  if (silenceTime < kRedrawHold) {
    band = bandToRedraw();
    silenceTime += float(dt);
  }
  if (changed) {
    constexpr auto relaxed = std::memory_order_relaxed;
    const StatusLook before = lookOf(shownStatus);
    shownStatus = Status{detectedPitchHz.load(relaxed), pitchConfidence.load(relaxed), correctedPitchHz.load(relaxed),
                         midiNote.load(relaxed)};
    statusAge = 0.0f;
    statusAlpha.exchange(1.0f);
    // A change in MIDI activity, pitch class or confidence alters the note colours or the status
    // words outside the square, so the whole panel is redrawn instead.
    if (lookOf(shownStatus) != before) {
      redraw();
      return;
    }
    square = correctionToRedraw();
  } else {
    statusAge += float(dt);
    if (statusAge > kFadeStart) {
      statusAge = std::min(statusAge, kFadeEnd);
      // Alpha falls linearly from 1 at kFadeStart to 0 at kFadeEnd. Clamping the age keeps alpha
      // at 0 from then on, so the square stops being marked dirty.
      const float alpha = 1.0f - (statusAge - kFadeStart) / (kFadeEnd - kFadeStart);
      if (alpha != statusAlpha.load()) {
        statusAlpha.exchange(alpha);
        square = correctionToRedraw();
      }
    }
  }
  redrawParts(band, square);
}

void WaveformPanel::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  // Reads all state once. Then, for each dirty rectangle, it crops the image and restarts the
  // canvas, drawing band, disc, notes, correction display, names and words in that order, each
  // over the ones before.
  if (dirtyRects.empty()) return;
  const float s = pixelScale;
  const float W = float(panelWidth), H = float(panelHeight);
  const float cx = getWheelCenterX(), cy = getWheelCenterY();

  bool enabled[kNotes];
  for (int i = 0; i < kNotes; ++i) enabled[i] = notes.allow[i]->get();
  const StatusLook look = lookOf(shownStatus);
  const bool midiActive = look.midiActive;
  const int midiPitchClass = look.midiPitchClass;
  auto enabledLook = [&](int i) { return enabled[i] || (midiActive && i == midiPitchClass); };

  const Rotation rot = currentRotation();
  float angles[kNotes];
  int previewNote = 0;
  for (int i = 0; i < kNotes; ++i) {
    angles[i] = getNoteAngle(rot.referenceOffset, rot.rotation, rot.bends, i);
    // The preview note is the one whose angle lies nearest 0. It is drawn last, and in the snap
    // colour while a snap parameter is hovered.
    if (std::abs(angles[i]) < std::abs(angles[previewNote])) previewNote = i;
  }
  const float alpha = statusAlpha.load();
  const RGBA correction = midiActive ? greenColor : correcColor;
  const RGBA fading{correction.r, correction.g, correction.b, uint8_t(int(float(correction.a) * alpha))};
  const double amount = correctionAmountParam->get();
  const bool correctionOn = !(amount == 0.0) && correctionParam->get();
  const float snapMin = float(snapMinParam->get()), snapMax = float(snapMaxParam->get());
  // The snap values are widths centred on the note, so each side gets half: 0.2 and 0.6 draw
  // sectors from 0.1 to 0.3 either side of it.
  const float hMax = std::max(snapMin, snapMax) * 0.5f, hMin = snapMin * 0.5f;
  const float confidence = shownStatus.confidence;
  const float detectedHz = shownStatus.detectedHz, correctedHz = shownStatus.correctedHz;
  // A pitch of zero, below or not finite has no place on the wheel: no correction display then.
  const bool showCorrection = confidence > 0.2f && isUsablePitch(detectedHz) && isUsablePitch(correctedHz);
  const float p0 = showCorrection ? noteNumberOf(detectedHz) : 0.0f;
  const float p1 = showCorrection ? noteNumberOf(correctedHz) : 0.0f;
  const bool snapPreview = snapHovered.load();
  const int hovered = paramHoveredNote.load();
  RGBA noteColor[kNotes];
  for (int i = 0; i < kNotes; ++i) {
    noteColor[i] = enabledLook(i) ? colorNoteEnabled : colorNoteDisabled;
    if (i == hovered) noteColor[i] = enabledLook(i) ? colorNoteHoveredEnabled : colorNoteHoveredDisabled;
    if (snapPreview && i == previewNote) noteColor[i] = colorNoteSnapTuning;
  }
  const float fs = textSize * s;
  // cw is the glyph cell in pixels, 5 units at size fs, rounded; the label boxes and both words
  // are laid out in cells of it.
  const int cw = int(5.0f * fs + 0.5f);
  const float zoom = waveformZoom;
  const float gain = std::pow(5.0f, (zoom - 0.5f) * 2.0f);
  const float halfThickness = (zoom + 1.3f) * s * 0.5f;

  // A ring sector between radii r1 (first arc, clockwise) and r2 (returning arc).
  auto sector = [&](float r1, float r2, float start, float end, RGBA color) {
    canvas.fillStyle(color);
    canvas.beginPath();
    canvas.moveTo(cx + r1 * std::cos(start), cy + r1 * std::sin(start));
    canvas.arc(cx, cy, r1, start, end, false);
    canvas.lineTo(cx + r2 * std::cos(end), cy + r2 * std::sin(end));
    canvas.arc(cx, cy, r2, end, start, true);
    canvas.fill();
  };
  auto noteSector = [&](int i) {
    const bool on = enabledLook(i);
    const float extent = on ? extentNoteEnabled : extentNoteDisabled;
    const float start = angles[i] - extent / 2.0f;
    sector((on ? radiusMaxNoteEnabled : radiusMaxNoteDisabled) * s,
           (on ? radiusMinNoteEnabled : radiusMinNoteDisabled) * s, start, start + extent, noteColor[i]);
  };

  // A part that a rectangle does not reach is not drawn for it: its path would write nothing
  // there. The band's rows; the square around the wheel's centre within which the disc, the
  // notes and the correction display draw (antialiasing and the arcs' flattening included).
  int rowsTop = 0, rowsBottom = 0;
  bandRows(rowsTop, rowsBottom);
  const float noteRadius =
      std::max({std::abs(radiusMinNoteEnabled), std::abs(radiusMaxNoteEnabled), std::abs(radiusMinNoteDisabled),
                std::abs(radiusMaxNoteDisabled), std::abs(radiusMinNoteSnap), std::abs(radiusMaxNoteSnap)}) *
      s;
  auto reaches = [&](const Box& rect, float radius) {
    if (!(std::isfinite(radius) && std::isfinite(cx) && std::isfinite(cy) && radius < 1e6f && std::abs(cx) < 1e6f &&
          std::abs(cy) < 1e6f))
      return true;
    const float r = radius + 3.0f;
    // Tests overlap with the square of half-size radius + 3 around the centre; any non-finite or
    // huge input draws the part anyway.
    return float(rect.minX) < cx + r && cx - r < float(rect.maxX) && float(rect.minY) < cy + r &&
           cy - r < float(rect.maxY);
  };

  for (const Box& rect : dirtyRects) {
    const ImageRef<RGBA> image = raw.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY);
    startCanvasOnRect(canvas, raw, rect);
    const bool bandHere = rect.minY < rowsBottom && rowsTop < rect.maxY;

    // The waveform band.
    if (bandHere) {
      CanvasGradient& band =
          canvas.createEllipticalGradient(W * gradLocationX, H * 0.5f, -0.15f * W, H * 0.5f, 0.65f * H);
      band.addColorStop(0.0f, kBandCentre);
      band.addColorStop(1.0f, kBandEdge);
      canvas.fillStyle(band);
      canvas.beginPath();
      auto columnAt = [&](int j) { return j < columnsRead ? columns[j] : 0.0f; };
      const float step = 1.0f / float(kColumns);
      for (int j = 0; j < kColumns; ++j) {
        // x is j·W/kColumns. The top edge runs left to right and the bottom edge back again,
        // closing an outline 2·halfThickness thick.
        const float x = float(panelWidth * j) * step;
        const float y = (0.5f + 0.5f * gain * columnAt(j)) * H - halfThickness;
        if (j == 0) {
          canvas.moveTo(x, y);
        } else {
          canvas.lineTo(x, y);
        }
      }
      for (int j = kColumns - 1; j >= 0; --j) {
        canvas.lineTo(float(panelWidth * j) * step, (0.5f + 0.5f * gain * columnAt(j)) * H + halfThickness);
      }
      canvas.fill();
    }

    // The dark disc behind the wheel.
    const float R = H * overlayRadius;
    if (reaches(rect, std::abs(R) + 2.0f)) {
      CanvasGradient& disc = canvas.createEllipticalGradient(cx, cy, cx + R, cy, R);
      disc.addColorStop(0.0f, overlayColorCenter);
      disc.addColorStop(overlayStop, overlayColorEdge);
      disc.addColorStop(1.0f, RGBA{overlayColorEdge.r, overlayColorEdge.g, overlayColorEdge.b, 0});
      canvas.fillStyle(disc);
      canvas.fillCircle(cx, cy, R + 2.0f);
    }

    // The notes, the snap range around the preview note, then the preview note itself.
    if (reaches(rect, noteRadius)) {
      for (int i = 0; i < kNotes; ++i) {
        if (i != previewNote) noteSector(i);
      }
      if (snapPreview) {
        const float a = angles[previewNote];
        const float r1 = radiusMaxNoteSnap * s, r2 = radiusMinNoteSnap * s;
        sector(r1, r2, a - hMax, a - hMin, noteColor[previewNote]);
        sector(r1, r2, a + hMin, a + hMax, noteColor[previewNote]);
      }
      noteSector(previewNote);
    }

    // The correction arc from the detected pitch the shorter way to the corrected one, and the
    // three marks at the corrected pitch.
    if (showCorrection && reaches(rect, correctionReach())) {
      const float k0 = getKeyAngle(p0);
      const float a1 = normalizePhase(k0);
      // d is the signed angle from the detected pitch to the corrected one, wrapped so the arc
      // goes the shorter way. Its sign sets the two arcs' directions so both sweep between a1 and
      // a2.
      const float d = normalizePhase(getKeyAngle(p1) - k0);
      const float a2 = a1 + d;
      const float rA = correcRadiusMin * s, rB = correcRadiusMax * s;
      canvas.fillStyle(fading);
      canvas.beginPath();
      canvas.moveTo(cx + rB * std::cos(a1), cy + rB * std::sin(a1));
      canvas.arc(cx, cy, rB, a1, a2, d < 0.0f);
      canvas.lineTo(cx + rA * std::cos(a2), cy + rA * std::sin(a2));
      canvas.arc(cx, cy, rA, a2, a1, d >= 0.0f);
      canvas.fill();

      const float mr = (rA + rB) / 2.0f;
      const float mx = cx + mr * std::cos(a2), my = cy + mr * std::sin(a2);
      const float R1 = mark1Radius * s;
      blendMark(image, rect, mx, my, R1 + 1.0f, correction, [&](float q) {
        // A soft dot whose opacity falls linearly to 0 at R1, scaled by the status confidence and
        // the fade.
        return q < R1 * R1 ? (1.0f - std::sqrt(q / (R1 * R1))) * 255.0f * markAlpha1 * confidence * alpha : 0.0f;
      });
      const float R2 = 7.0f * s;
      blendMark(image, rect, mx, my, R2 + 2.0f, correction, [&](float q) {
        // A ring whose opacity ramps up over squared distances from (R2-1)² to R2², then down to
        // (R2+1)².
        const float in = (R2 - 1.0f) * (R2 - 1.0f), mid = R2 * R2, out = (R2 + 1.0f) * (R2 + 1.0f);
        if (in <= q && q < mid) return (q - in) / (mid - in) * 255.0f * markAlpha2 * alpha;
        if (mid <= q && q < out) return (1.0f - (q - mid) / (out - mid)) * 255.0f * markAlpha2 * alpha;
        return 0.0f;
      });
      const float R3 = 3.0f * s;
      blendMark(image, rect, mx, my, R3 + 1.0f, correction, [&](float q) {
        // A solid core out to R3 - 2, with its edge fading to 0 at R3.
        const float in = (R3 - 2.0f) * (R3 - 2.0f), out = R3 * R3;
        if (q < in) return 255.0f * markAlpha3 * alpha;
        if (q < out) return (1.0f - (q - in) / (out - in)) * 255.0f * markAlpha3 * alpha;
        return 0.0f;
      });
    }

    // The note names on their dark boxes.
    for (int i = 0; i < kNotes; ++i) {
      const float r = (enabled[i] ? textRadiusEnabled : textRadiusDisabled) * s;
      const int tw = int(kNoteNames[i].size()) * (cw + 1);
      // Centres the name on the note's point at radius r, with tw at cw + 1 per glyph. x and y are
      // relative to the rectangle because the image is cropped. The radius follows only the allow
      // parameter, not the MIDI-lit look.
      const int x = int(cx + r * std::cos(angles[i]) + 0.5f - float(tw) / 2.0f) - rect.minX;
      const int y = int(cy + r * std::sin(angles[i]) + 0.5f - float(cw) / 2.0f) - rect.minY;
      aaFillRectFloat(image, float(x) - fs, float(y) - fs, float(x + tw) + fs, float(y + cw) + fs, kLabelBackground,
                      1.0f);
      orvane::drawDOSText(image, fonts, orvane::DOSFontType::verySmall, kNoteNames[i],
                          enabled[i] ? kLabelAllowed : kLabelForbidden, x, y, 1, fs);
    }
    // The two status words at the right edge.
    const int wordX = int(W + 0.5f - 7.0f * s - 7.0f * float(cw)) - rect.minX;
    orvane::drawDOSText(image, fonts, orvane::DOSFontType::verySmall, "MIDI IN", midiActive ? kMidiOn : kMidiOff, wordX,
                        int(H + 0.5f - 7.0f * s - float(cw)) - rect.minY, 0, fs);
    orvane::drawDOSText(image, fonts, orvane::DOSFontType::verySmall, "CORREC.",
                        confidence > 0.2f && correctionOn ? kCorrecOn : kCorrecOff, wordX,
                        int(7.0f * s + 0.5f) - rect.minY, 0, fs);
  }
}

}  // namespace vokrin
