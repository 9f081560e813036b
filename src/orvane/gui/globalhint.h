// orvane.gui.globalhint: UIGlobalHint, the one-line text on the raw layer that names the
// parameter being dragged (and the one dragged just before, while it is still held) with its
// value and unit, optionally the parameter under the mouse, and fades a few seconds after the
// last event. An error message can take its place for a given time.
//
// It listens to every automatable parameter (others never show). Host automation outside an
// edit gesture does not show.
//
// Threads: construction, destruction, onAnimate and the style fields: [window thread]; drawing:
// [GUI pool]; the listener operations and displayErrorMessage: [any thread].
// The line and the error text are built under `lock` by whichever thread reports the event;
// onAnimate copies them, under the same lock, into the texts the drawing reads, so the drawing
// (which never runs alongside onAnimate) takes no lock and never sees a text half rebuilt.
// Lock order: `lock`, then a parameter's value mutex (the display texts are read under it).
// The destructor stops listening before anything else and never holds `lock` meanwhile:
// removing a listener waits for the listener calls in flight, which may be waiting for `lock`.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <span>

#include "zorbel/client/params.h"
#include "zorbel/core/btree.h"
#include "zorbel/core/sync.h"
#include "zorbel/core/vec.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/element.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIGlobalHint : public zorbel::UIElement, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.globalhint", UIGlobalHint)

  static constexpr size_t textCapacity = 256;  // characters, the terminating zero included

  // Raw layer, animated. Keeps the parameter array (not the parameters, which outlive it) and an
  // index for each, then listens to the automatable ones. The font is not owned. may allocate
  UIGlobalHint(zorbel::UIContext* context, std::span<zorbel::Parameter* const> parameters, zorbel::Font* font);
  ~UIGlobalHint() override;

  // The error text replaces the hint for durationMs milliseconds (0 or less: not shown). At
  // most 255 characters are kept. [any thread] locks: lock
  virtual void displayErrorMessage(std::string_view text, double durationMs);
  // "name = value[ ]unit" of the parameter becomes the line. [any thread] locks: lock, then the
  // parameter's value mutex
  virtual void setLastParameterHovered(int index);
  // The changed parameter becomes the newest of the line; the one changed before it follows
  // while it is still inside an edit gesture. [any thread] locks: lock, then value mutexes
  virtual void setLastParameterChanged(int index);

  void onParameterChanged(zorbel::Parameter* parameter) override;
  void onBeginParameterEdit(zorbel::Parameter* parameter) override;
  void onEndParameterEdit(zorbel::Parameter* parameter) override;
  void onBeginParameterHover(zorbel::Parameter* parameter) override;
  void onEndParameterHover(zorbel::Parameter* parameter) override {}

  // Takes the texts rebuilt since the last step, updates the visibility and the error time, and
  // redraws when any of them changed. locks: lock
  void onAnimate(double dt, double time) override;
  // The shown text, its baseline at mid-height (+ textOffsetY), centred on the middle or, with
  // leftAlign, from the left edge (+ textOffsetX); set smaller when it would not fit the width.
  void onDrawRaw(zorbel::ImageRef<zorbel::RGBA> raw, std::span<const zorbel::Box> dirtyRects) override;

  // What the drawing shows: the error while it lasts, else the hint while visible, else
  // nothing (empty). [window thread] (between frames)
  std::string_view shownText() const;

  // Style (script names).
  double holdDuration = 4;  // seconds the line stays after the last change or hover
  float textSizePx = 15;
  float textOffsetX = 0;  // from the element's centre, or its left edge with leftAlign
  float textOffsetY = 0;
  float letterSpacingPx = 0;
  zorbel::RGBA textColor{200, 200, 210, 200};
  zorbel::RGBA textColorError{200, 100, 100, 200};
  bool showDragged = true;
  bool showHovered = false;
  bool leftAlign = false;       // the text starts at the left edge instead of being centred
  bool spaceSeparator = false;  // a space between value and a non-empty unit
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(holdDuration), ZB_SCRIPT_PROPERTY(textSizePx),
                       ZB_SCRIPT_PROPERTY(textOffsetX), ZB_SCRIPT_PROPERTY(textOffsetY),
                       ZB_SCRIPT_PROPERTY(letterSpacingPx), ZB_SCRIPT_PROPERTY(textColor),
                       ZB_SCRIPT_PROPERTY(textColorError), ZB_SCRIPT_PROPERTY(showDragged),
                       ZB_SCRIPT_PROPERTY(showHovered), ZB_SCRIPT_PROPERTY(leftAlign),
                       ZB_SCRIPT_PROPERTY(spaceSeparator))

  zorbel::Vec<zorbel::Parameter*> parameters;
  // Parameter to index; filled by the constructor before any listener is added, only read
  // afterwards (by any thread, without a lock).
  zorbel::BTree<zorbel::Parameter*, int32_t> parameterIndex;
  std::atomic<uint8_t>* editedFlags = nullptr;  // one per parameter
  zorbel::Font* font;

  // Guarded by lock.
  zorbel::UncheckedMutex lock;
  int32_t lastChanged = -1;
  int32_t previousChanged = -1;
  int32_t lastHovered = -1;
  bool textChanged = false;
  bool errorTextChanged = false;
  double timeSinceChange = INFINITY;
  double timeSinceHover = INFINITY;
  char lineBuffer[textCapacity] = {};
  char errorBuffer[textCapacity] = {};

  // Written by onAnimate, read by the drawing.
  bool isVisible = false;
  char hintText[textCapacity] = {};
  char errorText[textCapacity] = {};

  std::atomic<bool> errorVisible{false};
  std::atomic<double> errorTimeLeft{0.0};

 private:
  // The index of a parameter, or -1 for one not given at construction.
  int32_t indexOf(zorbel::Parameter* parameter);
  // Appends "name = value[ ]unit" of parameter `index` at `out`, within `capacity` characters
  // (the terminating zero included); returns the characters written. locks: value mutex
  size_t formatParameter(int index, char* out, size_t capacity);
};

}  // namespace orvane
