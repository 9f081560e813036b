// Renders Orvane's widgets to PNG files, to look at what they draw:
//     orvane_gui_render_samples <output folder>
// writes dostext.png (the three embedded bitmap fonts at scales 1, 2 and 1.5, zoomed 3 times),
// widgets.png (the widgets on the lit background, at rest) and widgets-active.png (a tab
// selected, a radio button hovered, a label hovered, two parameters dragged on the hint line, a
// refused resize on the grip, the logo glowing). Not a test: nothing is checked.
#include <cstdio>
#include <string>

#include "orvane/gui/dostext.h"
#include "orvane/gui/globalhint.h"
#include "orvane/gui/layers.h"
#include "orvane/gui/logo.h"
#include "orvane/gui/pushradio.h"
#include "orvane/gui/valuelabel.h"
#include "orvane/gui/windowresizer.h"
#include "support/standin.h"
#include "support/widgetharness.h"
#include "vokrin/editor/assets.h"
#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "zorbel/graphics/font.h"

using namespace zorbel;
using namespace orvane;

namespace {

// Writes the image through zbtest::writePNG, enlarging each pixel `zoom` times, and prints one
// line saying whether the file was written; returns that same success flag.
bool save(ImageRef<RGBA> image, const std::string& path, int zoom = 1) {
  const bool ok = zbtest::writePNG(path, image, zoom, true);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

// Loads the three font tables into slots 0, 1 and 2, so that DOSFontType(type) in the loop below
// picks the very small, small and large font in that order.
void drawBitmapFonts(const std::string& folder) {
  DOSFonts fonts;
  fonts.tables[0] = vokrin::findAsset(vokrin::assetnames::kVerySmallFont);
  fonts.tables[1] = vokrin::findAsset(vokrin::assetnames::kSmallFont);
  fonts.tables[2] = vokrin::findAsset(vokrin::assetnames::kLargeFont);
  OwnedImage<RGBA> image;
  // Every pixel is set to one opaque colour first, so the text blends over a known background and
  // not over the image's initial contents.
  image.size(400, 260);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) image.at(x, y) = RGBA{70, 48, 54, 255};
  // Each row moves y down by the font type's row height (5, 8 or 16) times the scale, plus a
  // 3-pixel gap. The nine rows add up to 157 pixels, so the spacing lines start at y = 161, well
  // inside the 260-pixel height.
  int y = 4;
  for (int type = 0; type < 3; ++type) {
    for (float scale : {1.0f, 2.0f, 1.5f}) {
      drawDOSText(image.ref(), fonts, DOSFontType(type), "C C# D Eb 440Hz -12st", RGBA{240, 230, 200, 255}, 4, y, 1,
                  scale);
      // Worked example: type 1 at scale 1.5 gives int(8 × 1.5) + 3 = 15. Type 0 at scale 1.5 gives
      // int(7.5) + 3 = 10, because the row height is truncated.
      y += int(float(type == 0 ? 5 : (type == 1 ? 8 : 16)) * scale) + 3;
    }
  }
  // Spacing: wide, negative; and text running off the left edge.
  drawDOSText(image.ref(), fonts, DOSFontType::small, "WIDE", RGBA{120, 220, 140, 255}, -20, y, 14, 1.0f);
  // A spacing of -3 overlaps neighbouring glyphs, and the colour's alpha of 160 lets the overlaps
  // show as darker blends.
  drawDOSText(image.ref(), fonts, DOSFontType::small, "overlap", RGBA{255, 160, 80, 160}, 200, y, -3, 1.0f);
  // Zoom 3 makes one font pixel a 3×3 block, so the small glyphs can be read.
  save(image.ref(), folder + "/dostext.png", 3);
}

zbtest::StandInOptions galleryOptions() {
  using P = zbtest::StandInParameter;
  zbtest::StandInOptions o;
  o.parameters = {
      {P::Linear, "Pitch Shift", "st", -12.0, 12.0, 0.0},
      {P::Linear, "Formant", "%", 0.0, 100.0, 50.0},
      {P::Bool, "FX On", "", 0, 1, 1},
      {P::Integer, "Mode", "", 0, 2, 1},
  };
  o.presets = 0;
  return o;
}

// Builds every widget into one editor-sized window. Each child is attached and positioned by
// add(), and the typed pointers are kept so drawWidgets can poke at particular widgets.
class Gallery : public PBRBackgroundGUI {
  ZB_UI_TYPE("zbtest.orvane.gui", Gallery)

  explicit Gallery(zbtest::StandInClient& c)
      : PBRBackgroundGUI(vokrin::editorSizeConstraints, vokrin::backgroundAssets()),
        font(vokrin::findAsset(vokrin::assetnames::kLabelFont)) {
    // The static_cast takes for granted that the background's compositor is a PBRCompositor.
    vokrin::vokrinLightingInitializeCompositor(static_cast<PBRCompositor*>(compositor.get()), 1.0f);
    // A 300×120 gradient: red rises from 40 to 139 across x and blue falls from 140 to 81 down y.
    // The left half is opaque and the right half has alpha 120. page0 and overlay both point at
    // this member.
    panel.size(300, 120);
    for (int y = 0; y < 120; ++y)
      for (int x = 0; x < 300; ++x)
        panel.at(x, y) = RGBA{uint8_t(40 + x / 3), 60, uint8_t(140 - y / 2), uint8_t(x < 150 ? 255 : 120)};
    // A two-button tab bar in a 200×30 box. The button boxes below are relative to that box.
    tabs = add(createObject<UITabBar>(context, 2), Box{40, 20, 240, 50});
    const Box buttons[2] = {{0, 0, 100, 30}, {100, 0, 200, 30}};
    tabs->setButtonsPositions(buttons);
    // page0 and page1 share one box and are registered with tab 0 and tab 1 below.
    page0 = add(createObject<UIDiffuseLayer>(context, &panel), Box{40, 60, 340, 180});
    page1 = add(createObject<UIValueLabel>(context, &font, c.parameter(1)), Box{40, 60, 340, 180});
    page1->fontSizePx = 40;
    page1->color = RGBA{230, 200, 120, 40};
    tabs->addWidget(page0, 0);
    tabs->addWidget(page1, 1);
    // A push radio with three buttons, bound to parameter 3 (Mode, integer 0 to 2) and parameter
    // 2.
    radio = add(createObject<UIPushRadio>(context, c.parameter(3), c.parameter(2), 3), Box{400, 20, 580, 50});
    const Box three[3] = {{0, 0, 60, 30}, {60, 0, 120, 30}, {120, 0, 180, 30}};
    radio->setButtonsPositions(three);
    label = add(createObject<UIValueLabel>(context, &font, c.parameter(0)), Box{400, 80, 580, 110});
    label->color = RGBA{220, 220, 225, 0};
    label->colorHovered = RGBA{255, 230, 150, 30};
    label->colorEdited = RGBA{255, 150, 100, 60};
    label->sliderBehaviour = true;
    // Five clickable values at -12, -6, 0, 6 and 12 semitones. Each sits in a 12×12 box, 40 pixels
    // apart. i = 4 lands at x 560..572.
    for (int i = 0; i < 5; ++i) {
      auto* dot = add(createObject<UIClickableValue>(context, c.parameter(0), float(-12 + 6 * i)),
                      Box{400 + 40 * i, 120, 412 + 40 * i, 132});
      dot->pointRadius = 4;
      dots[i] = dot;
    }
    dots[4]->style = 1;
    Parameter* all[4] = {c.parameter(0), c.parameter(1), c.parameter(2), c.parameter(3)};
    // The span covers the four parameters in index order.
    hint = add(createObject<UIGlobalHint>(context, std::span<Parameter* const>(all, 4), &font), Box{40, 600, 767, 630});
    logo = add(createObject<UILogo>(context, loadOwnedImageRGBA(vokrin::findAsset(vokrin::assetnames::kLogo))),
               Box{640, 200, 768, 312});
    overlay = add(createObject<UIRawLayer>(context, &panel), Box{40, 360, 340, 480});
    overlay->saturation = 0.0f;
    correction = add(createObject<UIColorCorrection>(context), Box{400, 360, 700, 480});
    const float editor[3][4] = {{-0.05f, 1.12f, 1, 0.49f}, {-0.05f, 1.13f, 1, 0.36f}, {0.01f, 1.12f, 1, 0.21f}};
    correction->setLiftGammaGainContrastRGB(editor);
    // The grip's box ends at (807, 638), the window size given to onResized, so it sits in the
    // bottom-right corner.
    grip = add(createObject<UIWindowResizer>(context), Box{779, 610, 807, 638});
  }
  // Children are destroyed in the destructor body, before the members font and panel (which they
  // point at) are destroyed. The list is then emptied so it holds no freed pointers.
  ~Gallery() override {
    for (UIElement* child : children) destroyObject(child);
    children.clearKeepingCapacity();
  }
  template <class T>
  T* add(T* element, Box box) {
    // Attaches first and then positions, and returns the element with its own type so callers can
    // set fields on it.
    addChild(element);
    element->setPosition(box);
    return element;
  }

  Font font;
  OwnedImage<RGBA> panel;
  UITabBar* tabs;
  UIDiffuseLayer* page0;
  UIValueLabel* page1;
  UIPushRadio* radio;
  UIValueLabel* label;
  UIClickableValue* dots[5];
  UIGlobalHint* hint;
  UILogo* logo;
  UIRawLayer* overlay;
  UIColorCorrection* correction;
  UIWindowResizer* grip;
};

// One frame through the window listener; the window buffer (BGRA) as RGBA.
void frame(Gallery& g, ImageRef<RGBA>& buffer, double dt = 0.016) {
  // Animates by dt, gathers the dirty areas, and draws only when some area is dirty. The drawing
  // lands in the buffer that onResized returned, so `buffer` itself is not touched here.
  g.windowListener->onAnimate(dt, 0.0);
  g.windowListener->recomputeDirtyAreas();
  if (!g.windowListener->getDirtyRectangle().empty()) g.windowListener->onDraw(WindowPixelFormat::RGBA8);
  (void)buffer;
}

void drawWidgets(const std::string& folder) {
  zbtest::StandInClient client(galleryOptions());
  Gallery g(client);
  // The window buffer is 807×638. Every later frame draws into it, and save() reads it directly.
  ImageRef<RGBA> buffer = g.windowListener->onResized(807, 638);
  // 30 frames of 0.016 s, about 0.48 s, so widgets that animate toward their rest state get time
  // to settle.
  for (int i = 0; i < 30; ++i) frame(g, buffer);
  save(buffer, folder + "/widgets.png");

  MouseState none;
  // x = 190 is 150 pixels into the tab bar, which falls in the second button's box {100, 0, 200,
  // 30}. The release goes through the window listener so the click gesture ends.
  g.mouseClick(190, 35, MouseButton::Left, false, none);  // second tab
  g.windowListener->onMouseRelease(190, 35, MouseButton::Left, none);
  // x = 550 is 150 pixels into the radio, which is inside the third box {120, 0, 180, 30} (index
  // 2).
  g.windowListener->onMouseMove(550, 35, 0, 0, none);  // radio button 2 hovered
  // The edits stay open during the frames below, so the hint line and the labels draw both
  // parameters as being dragged: Pitch Shift at 7 st and Formant at 80 %.
  client.parameter(0)->beginParamEdit();
  asFloatParameter(client.parameter(0))->setFromGUIFloat(7.0);
  client.parameter(1)->beginParamEdit();
  asFloatParameter(client.parameter(1))->setFromGUIFloat(80.0);
  // One second of refusal outlasts the 0.48 s of frames below, so the grip still shows it when the
  // image is saved.
  g.grip->failureTimeLeft = 1.0f;
  g.context->mouseOver = g.logo;
  for (int i = 0; i < 30; ++i) frame(g, buffer);
  // The edits are closed after the frames, so the saved buffer still shows them as active. They
  // end in the reverse order of their beginnings.
  client.parameter(1)->endParamEdit();
  client.parameter(0)->endParamEdit();
  save(buffer, folder + "/widgets-active.png");
  // Clears the hover that was set by hand on the logo.
  g.context->mouseOver = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an output folder nothing is drawn and the exit code is 1. Otherwise the code is 0,
  // whether or not the files could be written.
  if (argc < 2) {
    std::printf("usage: %s <output folder>\n", argv[0]);
    return 1;
  }
  drawBitmapFonts(argv[1]);
  drawWidgets(argv[1]);
  return 0;
}
