// orvane.gui.dropdown: UIDropdown, a folding list for an integer (or enumeration) parameter on
// the raw layer. The element is the unfolded list: one row of height H / n per value from the
// minimum to the maximum (n of them); any remainder below the last row is neither drawn nor hit.
// Folded, only the top row shows (the current value) and takes clicks: a click unfolds; a click
// on a row selects it and folds; a click above the list or the loss of the focus folds; Alt-click
// sets the default. Each row is a coloured band with, optionally, the value's row of a picture
// strip and its label. The parameter changes only inside begin/end edit pairs.
//
// Labels come with their count; rows without a label draw no text. An element lower than n
// pixels (rows of height 0) takes no click and draws nothing.
//
// Threads: input, reflow and fields [window thread]; drawing [GUI pool]; the parameter listener
// [any thread] (it only marks the list dirty).
#pragma once

#include <string_view>

#include "zorbel/client/params.h"
#include "zorbel/core/alloc.h"
#include "zorbel/graphics/font.h"
#include "zorbel/gui/bufferedelement.h"
#include "zorbel/wren/describe.h"

namespace orvane {

class UIDropdown : public zorbel::UIBufferedElementRaw, public zorbel::IParameterListener {
  ZB_UI_TYPE("orvane.gui.dropdown", UIDropdown)

  // Raw layer; listens to `param` until destroyed. `font` and the labels (labelCount of them, by
  // value - minimum) are not owned and must outlive the list. may allocate
  UIDropdown(zorbel::UIContext* context, zorbel::IntegerParameter* param, zorbel::Font* font,
             const std::string_view* labels, int labelCount);
  ~UIDropdown() override;

  // Resamples the picture strip to the element's width and n x h rows (when one was given).
  void reflow() override;
  zorbel::Click onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick,
                             zorbel::MouseState state) override;
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState state) override;
  void onMouseEnter() override;
  void onMouseExit() override;
  void onFocusExit() override;
  bool contains(int x, int y) override;
  void onDrawBufferedRaw(zorbel::ImageRef<zorbel::RGBA> image, zorbel::ImageRef<zorbel::L8> opacity) override;
  // Takes the picture strip (one band of rows per value, stacked) and hides the labels; the next
  // reflow fits it. may allocate
  void setImage(zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> strip);

  int rowCount() const;
  int rowHeight() const;

  void onParameterChanged(zorbel::Parameter*) override;
  void onBeginParameterEdit(zorbel::Parameter*) override {}
  void onEndParameterEdit(zorbel::Parameter*) override {}
  void onBeginParameterHover(zorbel::Parameter*) override {}
  void onEndParameterHover(zorbel::Parameter*) override {}

  zorbel::RGBA rowColor{13, 10, 7, 240};
  zorbel::RGBA hoverColor{145, 127, 104, 240};
  zorbel::RGBA selectedColor{100, 87, 68, 240};
  bool drawText = true;
  float textSize = 13;
  zorbel::RGBA textColor{210, 210, 210, 230};
  ZB_SCRIPT_PROPERTIES(zorbel::UIElement, ZB_SCRIPT_PROPERTY(rowColor), ZB_SCRIPT_PROPERTY(hoverColor),
                       ZB_SCRIPT_PROPERTY(selectedColor), ZB_SCRIPT_PROPERTY(drawText), ZB_SCRIPT_PROPERTY(textSize),
                       ZB_SCRIPT_PROPERTY(textColor))
  zorbel::IntegerParameter* param;  // not owned
  zorbel::Font* font;               // not owned
  bool isOpen = false;
  int mouseY = 0;
  const std::string_view* labels;  // not owned
  int labelCount;
  bool hasImage = false;
  zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> image;
  zorbel::Owned<zorbel::OwnedImage<zorbel::RGBA>> imageScaled;

 private:
  void fold();
  // The entry the value selects (value - minimum).
  int selectedEntry();
};

}  // namespace orvane
