/*
 * Produces Wren source for the two modules a test needs: widgetClasses gives each class name with
 * its property list in a fixed order, widgetsModuleText turns that list into the widgets module,
 * and uiModuleText gives the ui module it imports. Every generated method identifies its property
 * by two integers, the class index and the property index, so reordering either list changes the
 * numbers each call passes. The ui text has to be resolvable under the name ui before the widgets
 * text is interpreted, since its first line imports UIElement and RGBA from there.
 */
#pragma once
// Builds a "widgets" module of the size and shape the scripting bridge generates: 21 classes
// deriving from the "ui" module's UIElement, with a getter, a setter and a chaining setter per
// property (262 properties, 786 methods, about 55 KB), plus a small stand-in "ui" module.
#include <string>
#include <vector>

namespace wrentest {

// One class of the generated module; its position in widgetClasses becomes the first index in
// every property call it makes.
struct WidgetClass {
  const char* name;
  std::vector<const char*> properties;  // a leading '#' marks an RGBA property
};

// Lists are built from a few shared groups, so several classes carry identical sets: UIKnob and
// PitchKnob both use knob with 30 properties, and PTMSlider and UICondSlider both use ptm. A class
// with an empty list still gets a class with no members.
inline std::vector<WidgetClass> widgetClasses() {
  const std::vector<const char*> slider = {
      "trailDepth",        "#unlitTrailDiffuse", "#litTrailDiffuse", "trailWidth",        "#litTrailDiffuseAlt",
      "hasAlternateTrail", "trailBase",          "handleStyle",      "handleHeightRatio", "handleWidthRatio",
      "#handleDiffuse",    "#handleMaterial",    "sensivity"};
  const std::vector<const char*> onOff = {"#diffuseOff",  "#diffuseOn",  "#material",    "animationTimeConstant",
                                          "depthLow",     "depthHigh",   "holeDepth",    "orientation",
                                          "drawDepth",    "drawDiffuse", "drawMaterial", "drawHole",
                                          "drawEmissive", "borderHorz",  "borderVert"};
  const std::vector<const char*> knob = {"knobRadius",
                                         "#knobDiffuse",
                                         "#knobMaterial",
                                         "style",
                                         "emissive",
                                         "emissiveHovered",
                                         "emissiveDragged",
                                         "numLEDs",
                                         "LEDRadiusMin",
                                         "LEDRadiusMax",
                                         "#LEDDiffuseLit",
                                         "#LEDDiffuseUnlit",
                                         "#LEDMaterial",
                                         "LEDDistanceFromCenter",
                                         "LEDDistanceFromCenterDragged",
                                         "LEDDepth",
                                         "hasTrail",
                                         "#litTrailDiffuse",
                                         "#unlitTrailDiffuse",
                                         "trailRadiusMin",
                                         "trailRadiusMax",
                                         "trailOffsetX",
                                         "trailOffsetY",
                                         "trailMinAngle",
                                         "trailBaseAngle",
                                         "trailMaxAngle",
                                         "#litTrailDiffuseAlt",
                                         "hasAlternateTrail",
                                         "animationTimeConstant",
                                         "sensivity"};
  // Takes a by value and appends b, so the first list's entries come first: ptm is 5 extra
  // properties followed by slider's 13, 18 in all, and UICondKnob gets 8 + 30 = 38.
  auto join = [](std::vector<const char*> a, const std::vector<const char*>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<const char*> ptm = join({"legacy", "#handleDiffuseDisabled", "#litTrailDiffuseDisabled",
                                             "#unlitTrailDiffuseDisabled", "#litTrailDiffuseAltDisabled"},
                                            slider);
  return {
      {"UIGlobalHint",
       {"holdDuration", "textSizePx", "textOffsetX", "textOffsetY", "letterSpacingPx", "#textColor", "#textColorError",
        "showDragged", "showHovered", "leftAlign", "spaceSeparator"}},
      {"UILogo", {"animationTimeConstant", "defaultEmissive", "emissiveOn", "emissiveOff"}},
      {"UIWindowResizer", {"#color", "#colorHovered", "#colorDragged", "#colorCannotResize", "failureDisplayTime"}},
      {"UIClickableValue",
       {"#diffuseOff", "#diffuseOver", "pointRadius", "alpha", "visibleOnlyWhenMouseOver", "style"}},
      {"UISlider", slider},
      {"UIColorCorrection", {}},
      {"UITabBar",
       {"emissiveMouseOver", "emissiveSelected", "emissiveSelectedDisabled", "depthOffset", "animationTimeConstant",
        "enableSectionOnUse", "toggleIfTwoItems"}},
      {"UICondSwitch", join({"enableSectionOnUse", "#diffuseDisabledOn", "#diffuseDisabledOff"}, onOff)},
      {"PTMSlider", ptm},
      {"UICondSlider", ptm},
      {"UICondKnob",
       join({"legacy", "enableSectionOnUse", "#trailDisabled", "#LEDDiffuseDisabled", "#litTrailDiffuseDisabled",
             "#unlitTrailDiffuseDisabled", "#litTrailDiffuseAltDisabled", "#knobDiffuseDisabled"},
            knob)},
      {"UIOnOffSwitch", onOff},
      {"UIKnob", knob},
      {"PitchKnob", knob},
      {"WaveformPanel",
       {"#colorNoteEnabled",
        "#colorNoteDisabled",
        "#colorNoteSnapTuning",
        "#colorNoteHoveredEnabled",
        "#colorNoteHoveredDisabled",
        "radiusMinNoteEnabled",
        "radiusMaxNoteEnabled",
        "extentNoteEnabled",
        "radiusMinNoteDisabled",
        "radiusMaxNoteDisabled",
        "extentNoteDisabled",
        "radiusMinNoteSnap",
        "radiusMaxNoteSnap",
        "textRadiusEnabled",
        "textRadiusDisabled",
        "textSize",
        "#correcColor",
        "#greenColor",
        "markAlpha1",
        "markAlpha2",
        "markAlpha3",
        "correcRadiusMin",
        "correcRadiusMax",
        "mark1Radius",
        "wheelMarginRight",
        "wheelOffsetTop",
        "gradLocationX",
        "overlayRadius",
        "#overlayColorCenter",
        "#overlayColorEdge",
        "overlayStop"}},
      {"UIValueLabel",
       {"fontSizePx", "letterSpacing", "#color", "#colorHovered", "#colorEdited", "showUnit", "spaceSep",
        "sliderBehaviour", "sensitivity"}},
      {"UILevelMeter", {}},
      {"UIPowerToggle", {"#colorOn", "#colorOff", "#colorOnHovered", "#colorOffHovered"}},
      {"UIDiffuseLayer", {}},
      {"UICondLED", {"#diffuseOn", "#diffuseOff"}},
      {"UIRotateWidget", {"#color", "#colorHovered", "mirrored"}},
  };
}

// For property j of class k each pass emits a getter, a setter and a chaining setter that returns
// this, all passing k and j to the element reached through the inherited e getter; class 0,
// property 0 gives a holdDuration getter returning e.getProp_(0,0). A '#' property drops the
// marker from the method names and builds an RGBA from four getPropRGBA_ calls, one per channel
// index 0 to 3.
inline std::string widgetsModuleText() {
  std::string t = "import \"ui\" for UIElement, RGBA\n";
  std::vector<WidgetClass> classes = widgetClasses();
  for (size_t k = 0; k < classes.size(); k++) {
    t += std::string("class ") + classes[k].name + " is UIElement {\n";
    for (size_t j = 0; j < classes[k].properties.size(); j++) {
      const char* p = classes[k].properties[j];
      // Spliced in as text, so k and j reach the call as two separate arguments.
      std::string kj = std::to_string(k) + "," + std::to_string(j);
      if (p[0] == '#') {
        std::string n = p + 1;
        t += "  " + n + "{\n    return RGBA.new( e.getPropRGBA_(" + kj + ",0),e.getPropRGBA_(" + kj +
             ",1),e.getPropRGBA_(" + kj + ",2),e.getPropRGBA_(" + kj + ",3))\n  }\n";
        t += "  " + n + "=(c){\n    e.setPropRGBA_(" + kj + ",c.r, c.g, c.b, c.a)\n  }\n";
        t += "  " + n + "(c){\n    e.setPropRGBA_(" + kj + ",c.r, c.g, c.b, c.a)\n    return this\n  }\n";
      } else {
        std::string n = p;
        t += "  " + n + "{\n    return e.getProp_(" + kj + ")\n  }\n";
        t += "  " + n + "=(x){\n    e.setProp_(" + kj + ",x)\n  }\n";
        t += "  " + n + "(x){\n    e.setProp_(" + kj + ",x)\n    return this\n  }\n";
      }
    }
    // Closes the class body; the blank lines only separate classes in the text.
    t += "\n}\n\n";
  }
  return t;
}

// A stand-in for the bridge's "ui" module: the element holds a list of property values.
inline const char* uiModuleText() {
  // getProp_ returns k * 100 + j until anything is stored, so an unset getter reveals its indices:
  // UILogo's emissiveOn, class 1 property 2, reads 102. After a set it returns the first stored
  // value, not the latest. getPropRGBA_ returns the channel number, so an RGBA getter yields r 0,
  // g 1, b 2, a 3, and setPropRGBA_ stores only the red channel.
  return "class Element {\n"
         "construct new() { _p = [] }\n"
         "getProp_(k, j) { _p.count > 0 ? _p[0] : k * 100 + j }\n"
         "setProp_(k, j, x) { _p.add(x) }\n"
         "getPropRGBA_(k, j, ch) { ch }\n"
         "setPropRGBA_(k, j, r, g, b, a) { _p.add(r) }\n"
         "}\n"
         "class UIElement {\n"
         "construct new() { _e = Element.new() }\n"
         "e { _e }\n"
         "}\n"
         "class RGBA {\n"
         "construct new(r, g, b, a) {\n_r = r\n_g = g\n_b = b\n_a = a\n}\n"
         "r { _r }\ng { _g }\nb { _b }\na { _a }\n"
         "}\n";
}

}  // namespace wrentest
