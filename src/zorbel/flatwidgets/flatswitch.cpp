/*
 * Draws and toggles a bool switch. reflow resamples both pictures to the element's size. A click
 * toggles or stores the default inside one edit gesture, which onStopDrag ends. Drawing composes
 * whichever scaled picture matches the parameter's state. Hover and parameter changes only mark
 * the element dirty.
 */
#include "zorbel/flatwidgets/flatswitch.h"

#include "zorbel/graphics/picture.h"
#include "zorbel/gui/context.h"
#include "zorbel/pbrwidgets/gesture.h"

namespace zorbel {

UIImageSwitch::UIImageSwitch(UIContext* context, BoolParameter* p, OwnedImage<RGBA>* on, OwnedImage<RGBA>* off)
    : UIElement(context, flagRaw), param(p), onImage(on), offImage(off) {
  listenTo(param, this);
}

UIImageSwitch::~UIImageSwitch() { param->removeListener(this); }

void UIImageSwitch::reflow() {
  const Box p = position();
  if (onImage != nullptr)
    fitPicture(*onImage, onImageScaled, p.width(), p.height(), PictureResampling::sRGBStraight,
               context->globalImageResizer());
  if (offImage != nullptr)
    fitPicture(*offImage, offImageScaled, p.width(), p.height(), PictureResampling::sRGBStraight,
               context->globalImageResizer());
}

Click UIImageSwitch::onMouseClick(int, int, MouseButton, bool, MouseState state) {
  if (!canToggle) return Click::unhandled;
  param->beginParamEdit();
  if (state.altPressed)
    storeDefaultFromGUI(param);
  else
    param->toggleFromGUI();
  // Set again only in onStopDrag, so one press toggles once, and its edit begins and ends exactly
  // once however long the button is held.
  canToggle = false;
  return Click::startDrag;
}

void UIImageSwitch::onStopDrag() {
  param->endParamEdit();
  canToggle = true;
}

void UIImageSwitch::onMouseEnter() {
  param->beginParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIImageSwitch::onMouseExit() {
  param->endParamHover();
  setDirtyWhole(UILayer::guessFromFlags);
}

void UIImageSwitch::onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {
  const OwnedImage<RGBA>& picture = getState() ? onImageScaled : offImageScaled;
  composeByAlpha(rawMap, picture.ref(), dirtyRects);
}

void UIImageSwitch::onParameterChanged(Parameter*) { setDirtyWhole(UILayer::guessFromFlags); }

}  // namespace zorbel
