/*
 * Shows a one-line hint, "name = value unit", for the last hovered or edited parameter, or an
 * error message for a set time. Listener calls, on any thread, format into lineBuffer or
 * errorBuffer under lock and raise a changed flag. onAnimate copies these into hintText and
 * errorText under the same lock, advances the hold timers and the error countdown, and marks the
 * element dirty when what is shown changes; onDrawRaw draws shownText fitted to the box.
 * editedFlags marks the parameters inside an edit gesture, and only changes made during a gesture
 * are shown.
 */
#include "orvane/gui/globalhint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zorbel/core/alloc.h"

namespace orvane {

using namespace zorbel;

namespace {

// Copies at most capacity - 1 characters of text and terminates.
void copyTerminated(char* out, size_t capacity, std::string_view text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

}  // namespace

UIGlobalHint::UIGlobalHint(UIContext* context, std::span<Parameter* const> given, Font* textFont)
    : UIElement(context, flagRaw | flagAnimated), font(textFont) {
  lock.lazyThreadSafeInitialization();
  // At least one flag is allocated even with no parameters; only the given count is constructed
  // and indexed.
  editedFlags = allocateArray<std::atomic<uint8_t>>(given.size() == 0 ? 1 : given.size());
  for (size_t i = 0; i < given.size(); ++i) new (&editedFlags[i]) std::atomic<uint8_t>(0);
  parameters.reserve(given.size());
  for (size_t i = 0; i < given.size(); ++i) {
    parameters.append(given[i]);
    parameterIndex.insert(given[i], int32_t(i));
  }
  // Listening starts only now, with the index complete: listener calls read it unlocked.
  for (Parameter* p : parameters)
    if (p->isAutomatable()) listenTo(p, this);
}

UIGlobalHint::~UIGlobalHint() {
  for (Parameter* p : parameters)
    if (p->isAutomatable()) p->removeListener(this);
  freeBytes(editedFlags);
}

int32_t UIGlobalHint::indexOf(Parameter* parameter) {
  const int32_t* index = parameterIndex.find(parameter);
  return index == nullptr ? -1 : *index;
}

size_t UIGlobalHint::formatParameter(int index, char* out, size_t capacity) {
  Parameter* p = parameters[size_t(index)];
  char value[textCapacity];
  p->toDisplayN(value, sizeof value);
  const std::string_view name = p->name(), unit = p->label();
  const char* separator = spaceSeparator && !unit.empty() ? " " : "";
  const int n = std::snprintf(out, capacity, "%.*s = %s%s%.*s", int(name.size()), name.data(), value, separator,
                              int(unit.size()), unit.data());
  // snprintf returns the length it would have written, so the count is clamped to what fits: with
  // spaceSeparator, "Cutoff", "440" and "Hz" give "Cutoff = 440 Hz", 15 characters.
  return n < 0 ? 0 : std::min(size_t(n), capacity - 1);
}

void UIGlobalHint::displayErrorMessage(std::string_view text, double durationMs) {
  {
    ScopedLock guard(lock);
    copyTerminated(errorBuffer, sizeof errorBuffer, text);
    errorTextChanged = true;
  }
  const double seconds = durationMs * 0.001;
  errorTimeLeft.store(seconds);
  errorVisible.store(seconds > 0.0);
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIGlobalHint::setLastParameterHovered(int index) {
  ScopedLock guard(lock);
  textChanged = true;
  timeSinceHover = 0.0;
  lastHovered = index;
  formatParameter(index, lineBuffer, sizeof lineBuffer);
}

void UIGlobalHint::setLastParameterChanged(int index) {
  ScopedLock guard(lock);
  textChanged = true;
  timeSinceChange = 0.0;
  int32_t other;
  // Keeps the two most recently changed parameters: changing A, then B while A's gesture is still
  // open, sets lastChanged to B and previousChanged to A, so the line reads B's text, three
  // spaces, then A's; changing B again keeps A as the partner.
  if (index == lastChanged) {
    other = previousChanged;
  } else {
    previousChanged = lastChanged;
    other = lastChanged;
    lastChanged = index;
  }
  size_t n = formatParameter(index, lineBuffer, sizeof lineBuffer);
  if (other != -1 && editedFlags[other].load() != 0) {
    // The gap shrinks to what is left of the buffer; when the first part already filled it, the
    // partner is formatted into a single byte and only terminated.
    const size_t gap = std::min<size_t>(3, sizeof lineBuffer - 1 - n);
    std::memset(lineBuffer + n, ' ', gap);
    n += gap;
    lineBuffer[n] = 0;
    formatParameter(other, lineBuffer + n, sizeof lineBuffer - n);
  }
}

void UIGlobalHint::onParameterChanged(Parameter* parameter) {
  if (!showDragged) return;
  const int32_t index = indexOf(parameter);
  // A change made outside an edit gesture of this parameter is not shown.
  if (index >= 0 && editedFlags[index].load() != 0) setLastParameterChanged(index);
}

void UIGlobalHint::onBeginParameterEdit(Parameter* parameter) {
  if (!showDragged) return;
  const int32_t index = indexOf(parameter);
  if (index >= 0) editedFlags[index].exchange(1);
}

void UIGlobalHint::onEndParameterEdit(Parameter* parameter) {
  if (!showDragged) return;
  const int32_t index = indexOf(parameter);
  if (index >= 0) editedFlags[index].exchange(0);
}

void UIGlobalHint::onBeginParameterHover(Parameter* parameter) {
  if (!showHovered) return;
  const int32_t index = indexOf(parameter);
  if (index >= 0) setLastParameterHovered(index);
}

void UIGlobalHint::onAnimate(double dt, double time) {
  bool redraw = false;
  {
    ScopedLock guard(lock);
    if (textChanged) {
      std::memcpy(hintText, lineBuffer, sizeof hintText);
      textChanged = false;
      redraw = true;
    }
    if (errorTextChanged) {
      std::memcpy(errorText, errorBuffer, sizeof errorText);
      errorTextChanged = false;
    }
    // The hint stays up while either timer is below holdDuration; both reset to 0 on a new hover
    // or change and grow by dt only after this check.
    const bool visible = holdDuration > timeSinceChange || holdDuration > timeSinceHover;
    if (visible != isVisible) {
      isVisible = visible;
      redraw = true;
    }
    timeSinceChange += dt;
    timeSinceHover += dt;
  }
  // A new message may arrive meanwhile from another thread: its time is not overwritten.
  double left = errorTimeLeft.load();
  while (left > 0.0) {
    const double next = left - dt;
    // On failure compare_exchange_weak reloads left, so a time stored meanwhile by
    // displayErrorMessage is what gets counted down; with 0.05 s left and dt 0.016 it stores 0.034
    // and the error stays visible.
    if (!errorTimeLeft.compare_exchange_weak(left, std::max(0.0, next))) continue;
    errorVisible.store(next > 0.0);
    if (next <= 0.0) redraw = true;  // the error just expired: one redraw
    break;
  }
  if (redraw) setDirtyWhole(UILayer::guessFromFlags);
}

std::string_view UIGlobalHint::shownText() const {
  if (errorVisible.load()) return std::string_view(errorText);
  if (isVisible) return std::string_view(hintText);
  return {};
}

void UIGlobalHint::onDrawRaw(ImageRef<RGBA> raw, std::span<const Box> dirtyRects) {
  const bool error = errorVisible.load();
  if (!error && !isVisible) return;
  const std::string_view text = shownText();
  const RGBA color = error ? textColorError : textColor;
  const Box box = position();
  // A left-aligned line starts at the box's left edge: started at the centre, it would have
  // only half the box and lose the end of every longer line. The line is set smaller when even
  // the whole width would not hold it (a pixel kept clear for the rounding of the pen).
  const float width = float(box.width());
  float x = (leftAlign ? 0.0f : width / 2.0f) + textOffsetX;
  const float y = float(box.height()) / 2.0f + textOffsetY;
  // Centred, the line gets twice the distance to the nearer edge less 2: width 200 with no offset
  // gives x = 100 and room 198; left-aligned with offset 4 it gets 200 - 4 - 1 = 195.
  const float room = leftAlign ? width - x - 1.0f : std::min(x, width - x) * 2.0f - 2.0f;
  const float size = fitFontSize(*font, text, textSizePx, letterSpacingPx, room);
  // A first letter that reaches left of its pen (a "T", a "V") would still cross the edge.
  if (leftAlign) x -= float(std::min(font->measureText(text, size, letterSpacingPx).minX, 0));
  const HorizontalAlignment alignment = leftAlign ? HorizontalAlignment::left : HorizontalAlignment::center;
  // Each dirty rectangle gets its own cropped view, so the pen is shifted by the rectangle's
  // corner to land at the same place in the box.
  for (const Box& rect : dirtyRects) {
    fillText(raw.cropImageRef(rect.minX, rect.minY, rect.maxX, rect.maxY), *font, text, size, letterSpacingPx,
             color, x - float(rect.minX), y - float(rect.minY), alignment, VerticalAlignment::baseline);
  }
}

}  // namespace orvane
