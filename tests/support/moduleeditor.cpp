#include "support/moduleeditor.h"

#include <cmath>

#include "vokrin/editor/editorsize.h"
#include "vokrin/editor/lighting.h"
#include "vokrin/engine/editorlink.h"
#include "vokrin/engine/main.h"
#include "zorbel/core/alloc.h"

namespace zbtest {

namespace {

zorbel::Box scaled(zorbel::Box design, float scale) {
  auto s = [scale](int v) { return int(std::lround(float(v) * scale)); };
  return zorbel::Box{s(design.minX), s(design.minY), s(design.maxX), s(design.maxY)};
}

}  // namespace

ModuleTestEditor::ModuleTestEditor(zorbel::Client* client, int lowCut, int amount)
    : PBRBackgroundGUI(vokrin::editorSizeConstraints, vokrin::backgroundAssets()) {
  // The root's own compositor is the lit one (GUIGraphics builds it).
  vokrin::vokrinLightingInitializeCompositor(static_cast<zorbel::PBRCompositor*>(compositor.get()), 1.0f);
  lowCutKnob = zorbel::createObject<zorbel::UIKnob>(context, client->parameter(lowCut));
  amountKnob = zorbel::createObject<zorbel::UIKnob>(context, client->parameter(amount));
  addChild(lowCutKnob);
  addChild(amountKnob);
}

ModuleTestEditor::~ModuleTestEditor() {
  closeUI();  // the window may draw the knobs until then
  for (zorbel::UIElement* child : children) zorbel::destroyObject(child);
  children.clearKeepingCapacity();
}

void ModuleTestEditor::reflow() {
  const float s = float(position().width()) / 807.0f;
  lowCutKnob->setPosition(scaled(kLowCutBox, s));
  amountKnob->setPosition(scaled(kAmountBox, s));
}

}  // namespace zbtest

// The plug-in's editor seam, answered by the stand-in editor on "Low Cut" and "Global Amount".
vokrin::EditorLink vokrin::createEditor(VokrinClient* client) {
  EditorLink link;
  link.graphics = zorbel::createObject<zbtest::ModuleTestEditor>(client, kLowCut, kGlobalAmount);
  return link;
}
