// The module "plugin": the look and the place of the editor's widgets. The editor builds and
// binds every widget in code; this script finds them by id with $, styles them once
// (Plugin.createUI) and places them for the current size (Plugin.reflow). Positions are in
// pixels of the 807 x 638 design size, scaled by S = UI.width / UI.defaultWidth.
//
// Colours are computed on unrounded numbers; a channel becomes a byte only when stored, so a
// setting derived from a value read back from a widget starts from the stored byte or float.

import "ui" for UI, Element, Point, Size, Rectangle, RGBA
import "widgets" for UITabBar, UILogo, UIOnOffSwitch, UIWindowResizer, UISlider, UIClickableValue, PTMSlider, UIValueLabel, UIPowerToggle, UICondKnob, UIDiffuseLayer, UICondSwitch, UICondSlider, UICondLED, PitchKnob, WaveformPanel, UIGlobalHint, UIRotateWidget

class Plugin {
  static createUI() {
    setupEverything()
  }

  // ----- Styles -----

  static logo(e) {
    e.emissiveOn = 60
  }

  static resizer(e) {
  }

  static simpleSlider(e) {
    e.sensivity = 0.6
    e.trailDepth = 40000
    e.unlitTrailDiffuse = __unlitTrailDiffuse
    e.litTrailDiffuse = __litTrailDiffuse
    e.hasAlternateTrail = true
    e.litTrailDiffuseAlt = __litTrailDiffuseAlt
    e.handleStyle = 2
    e.handleHeightRatio = 0.25
    e.handleWidthRatio = 0.65
    e.handleDiffuse = __knobDiffuse
    e.handleMaterial = __knobMaterial
  }

  static engineSlider(e) {
    e.sensivity = 0.9
    e.trailDepth = 20000
    e.unlitTrailDiffuse = __unlitTrailDiffuse
    e.litTrailDiffuse = __litTrailDiffuse
    e.trailBase = 0.5
    e.trailWidth = 0.13
    e.hasAlternateTrail = true
    e.litTrailDiffuseAlt = __litTrailDiffuseAlt
    e.handleStyle = 2
    e.handleHeightRatio = 0.23
    e.handleWidthRatio = 0.37
    e.handleDiffuse = __knobDiffuse
    e.handleMaterial = __knobMaterial
  }

  static outSlider(e) {
    engineSlider(e)
    e.trailBase = 0.0
  }

  static smallerSlider(e) {
    simpleSlider(e)
    e.handleWidthRatio = 0.60
    e.handleHeightRatio = 0.25
    e.handleStyle = 3
    e.trailWidth = 0.15
    e.zOrder = 1
  }

  static ptmSlider(e) {
    smallerSlider(e)
    e.legacy = false
    e.handleDiffuseDisabled = RGBA.grey(222, 0)
    e.litTrailDiffuseDisabled = RGBA.grey(160, 100)
    e.litTrailDiffuseAltDisabled = RGBA.grey(160, 100)
    e.unlitTrailDiffuseDisabled = e.unlitTrailDiffuse
  }

  static onoffSwitch(e) {
    e.diffuseOn = __litTrailDiffuseAlt
    e.diffuseOff = __litTrailDiffuse
  }

  static condSwitch(e) {
    onoffSwitch(e)
    e.enableSectionOnUse = true
    e.diffuseDisabledOn = e.diffuseOn.withAlpha(0)
    e.diffuseDisabledOff = e.diffuseOff.withAlpha(0)
  }

  static onoffSwitch2(e) {
    e.material = RGBA.new(192, 10, 128, 255)
    e.animationTimeConstant = 50
    e.depthLow = 60000
    e.depthHigh = 60000
    e.holeDepth = 60000
    e.diffuseOff = __litTrailDiffuse.withAlpha(0)
    e.diffuseOn = __litTrailDiffuse.withAlpha(135)
    e.borderHorz = 0
    e.borderVert = 0
    e.drawDiffuse = false
    e.drawEmissive = true
    e.drawHole = false
    e.drawDepth = false
    e.drawMaterial = true
  }

  static commonKnob(e) {
    e.litTrailDiffuse = __litTrailDiffuse
    e.unlitTrailDiffuse = __unlitTrailDiffuse
    e.hasAlternateTrail = true
    e.litTrailDiffuseAlt = __litTrailDiffuseAlt
    e.knobMaterial = __knobMaterial
    e.knobDiffuse = __knobDiffuse
    e.LEDDiffuseUnlit = RGBA.new(230, 240, 255, 100)
    e.LEDDiffuseLit = RGBA.new(230, 240, 255, 255)
  }

  static secondaryKnob(e) {
    commonKnob(e)
    e.numLEDs = 1
    e.trailRadiusMin = 0.7
    e.trailRadiusMax = 1.0
    e.knobRadius = 0.75
    e.style = 2
    e.LEDRadiusMax = 0.18
    e.LEDRadiusMin = 0.18
    e.LEDDistanceFromCenter = 0.77
    e.LEDDistanceFromCenterDragged = 0.73
    e.trailBaseAngle = 0
    e.trailMinAngle = -Num.pi
    e.trailMaxAngle = Num.pi
    e.LEDDiffuseUnlit = RGBA.new(96, 96, 96, 100)
    e.LEDDiffuseLit = RGBA.new(96, 96, 96, 150)
    e.LEDDepth = 0
    e.knobMaterial = RGBA.new(0, 192, 128, 255)
    e.sensivity = 0.25 * 0.8
  }

  static valueKnob(e) {
    secondaryKnob(e)
    var a = 0.8 * Num.pi
    e.trailMinAngle = -a
    e.trailMaxAngle = a
    e.trailBaseAngle = -a
    e.trailRadiusMin = 0.7
    e.trailRadiusMax = 1.0
  }

  static keyboardKnob(e) {
    secondaryKnob(e)
    var a = 0.7 * Num.pi
    e.trailMinAngle = -a
    e.trailMaxAngle = a
    e.trailBaseAngle = -a
    e.trailRadiusMin = 0.7
    e.trailRadiusMax = 1.0
    e.style = 1
  }

  static fxKnob(e) {
    keyboardKnob(e)
    e.enableSectionOnUse = true
  }

  static correctKnob(e) {
    keyboardKnob(e)
    e.enableSectionOnUse = true
  }

  static referenceKnob(e) {
    keyboardKnob(e)
    e.style = 1
    e.zOrder = 2
    e.knobRadius = 0.5
    e.numLEDs = 12
    e.LEDRadiusMax = 0.19
    e.LEDRadiusMin = 0.2
    e.hasTrail = true
    e.knobMaterial = RGBA.new(50, 130, 128, 0)
    e.knobDiffuse = RGBA.new(210 * 0.9, 145 * 0.9, 155 * 0.9, 0)
    e.emissiveHovered = 100
    e.emissiveDragged = 50
    e.LEDDistanceFromCenter = 0.75
    e.LEDDistanceFromCenterDragged = 0.70
    e.trailRadiusMin = 0.4
    e.trailRadiusMax = 0.7
    e.trailMinAngle = -Num.pi
    e.trailMaxAngle = Num.pi
    e.unlitTrailDiffuse = RGBA.new(210 / 2.5, 145 / 2.2, 155 / 2.5, 0)
    e.hasAlternateTrail = false
  }

  static pitchKnob(e) {
    commonKnob(e)
    e.numLEDs = 34
    e.LEDDepth = 30000
    e.knobRadius = 0.75
    e.style = 0
    e.LEDRadiusMax = 0.1
    e.LEDRadiusMin = 0.1
    e.LEDDistanceFromCenter = 0.9
    e.LEDDistanceFromCenterDragged = 0.9
    e.trailRadiusMin = 0.86
    e.trailRadiusMax = 1
    e.LEDDiffuseLit = RGBA.new(96, 96, 96, 255)
    e.LEDDiffuseUnlit = RGBA.new(96, 96, 96, 0)
    e.trailMinAngle = -0.7 * Num.pi
    e.trailMaxAngle = 0.7 * Num.pi
    e.trailBaseAngle = 0
    e.knobMaterial = RGBA.new(96, 192, 128, 255)
    e.sensivity = 0.25 * 0.95
  }

  static formantKnob(e) {
    pitchKnob(e)
    e.numLEDs = 17
    e.trailRadiusMin = 0.75
    e.LEDRadiusMax = 0.2
    e.LEDRadiusMin = 0.2
    e.LEDDistanceFromCenter = 0.83
    e.LEDDistanceFromCenterDragged = 0.83
    e.enableSectionOnUse = true
  }

  static dryWetKnob(e) {
    commonKnob(e)
    e.sensivity = 0.25 * 1.2
    e.LEDRadiusMin = 0.06
    e.LEDRadiusMax = 0.06
    e.LEDDiffuseLit = RGBA.new(96, 96, 96, 255)
    e.LEDDiffuseUnlit = RGBA.new(96, 96, 96, 0)
    e.LEDDistanceFromCenter = 0.92
    e.LEDDistanceFromCenterDragged = 0.9
    e.trailRadiusMin = 0.8
    e.knobRadius = 0.8
  }

  static pitchMark(e) {
    e.zOrder = 1
    e.diffuseOff = RGBA.new(170, 170, 160, 0)
    e.diffuseOver = RGBA.new(240, 240, 180, 200)
  }

  static tabbar(e) {
    e.emissiveMouseOver = 28
    e.emissiveSelected = 50
    e.depthOffset = -30000
    e.animationTimeConstant = 8.0
    e.toggleIfTwoItems = false
  }

  static hint(e) {
    e.color = RGBA.new(150, 150, 150, 0)
    e.colorHovered = RGBA.new(64, 64, 64, 0)
    e.colorEdited = RGBA.new(128, 0, 20, 0)
  }

  static hint2(e) {
    // A light grey at rest, as the other values on the dark plates: a darker one, lit, comes out
    // at a third of the contrast a value needs there.
    e.color = RGBA.new(215, 215, 215, 0)
    e.colorHovered = RGBA.new(255, 250, 245, 0)
    e.colorEdited = RGBA.new(255, 180, 185, 0)
  }

  static hint3(e) {
    e.color = RGBA.grey(215, 0)
    e.colorHovered = RGBA.grey(255, 0)
    e.colorEdited = RGBA.new(255, 200, 200, 0)
  }

  static pctFormant(e) {
    e.color = RGBA.new(235, 235, 205, 0)
    e.colorHovered = RGBA.new(255, 255, 255, 0)
    e.colorEdited = RGBA.new(255, 180, 185, 0)
    e.spaceSep = false
    e.sliderBehaviour = true
    e.sensitivity = 0.25
  }

  static pctCorrection(e) {
    e.color = RGBA.grey(245, 0)
    e.colorHovered = RGBA.new(255, 240, 200, 0)
    e.colorEdited = RGBA.new(128, 0, 20, 0)
    e.spaceSep = false
    e.sliderBehaviour = true
    e.sensitivity = 0.25
  }

  static power(e, col) {
    e.colorOn = col.whiten(0.65)
    e.colorOff = col.blacken(0.5)
    e.colorOnHovered = col.whiten(0.55)
    e.colorOffHovered = col.blacken(0.4)
    e.zOrder = 2
  }

  static power3(e, col) {
    e.colorOn = col.whiten(0.8)
    e.colorOff = col.blacken(0.15)
    e.colorOnHovered = col.whiten(0.6)
    e.colorOffHovered = col.blacken(0.2)
    e.zOrder = 2
  }

  static power2(e) {
    e.colorOn = RGBA.new(65, 62, 62, 255)
    e.colorOff = RGBA.new(138, 130, 131, 255)
    e.colorOnHovered = e.colorOn.whiten(0.1)
    e.colorOffHovered = e.colorOff.blacken(0.1)
    e.zOrder = 2
  }

  static rotate(e) {
    e.color = RGBA.new(206, 179, 179, 20)
    e.colorHovered = RGBA.new(206, 179, 179, 255)
    e.zOrder = 2
  }

  static condled(e) {
    e.diffuseOff = RGBA.new(180, 140, 140, 0).whiten(0.1)
    e.diffuseOn = RGBA.new(180, 140, 140, 0).whiten(0.5)
    e.zOrder = 0
  }

  static condled2(e) {
    e.diffuseOff = RGBA.grey(240, 0)
    e.diffuseOn = RGBA.grey(165, 0)
  }

  static globalhint(e) {
    e.textColor = RGBA.new(207, 180, 180, 255)
    e.textColorError = RGBA.new(207, 180, 180, 255)
    e.holdDuration = 3.0
    e.leftAlign = true
    e.spaceSeparator = true
  }

  static waveform(e) {
    var R = -3
    e.colorNoteEnabled = RGBA.new(172, 208, 206, 240)
    e.colorNoteDisabled = RGBA.new(240, 144, 154, 240)
    e.colorNoteHoveredEnabled = RGBA.new(250, 255, 253, 250)
    e.colorNoteHoveredDisabled = RGBA.new(250, 199, 204, 250)
    e.colorNoteSnapTuning = RGBA.new(255, 255, 205, 240)
    e.radiusMinNoteEnabled = 43 + R
    e.radiusMaxNoteEnabled = 48 + R
    e.radiusMinNoteDisabled = 48.3 + R
    e.radiusMaxNoteDisabled = 53 + R
    e.radiusMinNoteSnap = 36 + R
    e.radiusMaxNoteSnap = 31.5 + R
    e.textRadiusEnabled = 58 + R
    e.textRadiusDisabled = 64 + R
    e.correcRadiusMin = 42 - 4.7 + 0.5 + R
    e.correcRadiusMax = 41.9 - 0.5 + R
    e.extentNoteEnabled = 0.44
    e.extentNoteDisabled = 0.40
    e.textSize = 1.25
    e.correcColor = e.colorNoteEnabled.whiten(0.9).withAlpha(240)
    e.greenColor = RGBA.new(119, 255, 151, 200)
    e.markAlpha1 = 0.15
    e.markAlpha2 = 0.2
    e.markAlpha3 = 1.0
    e.mark1Radius = 18
    e.wheelMarginRight = 91.0
    e.wheelOffsetTop = 0.5
    e.gradLocationX = 0.46
    e.overlayRadius = 0.55
    e.overlayColorCenter = RGBA.new(60 * 1.15, 46 * 1.15, 54 * 1.15, 200)
    e.overlayColorEdge = RGBA.new(66, 46, 53, 200)
    e.overlayStop = 0.8
  }

  // ----- Styling the editor -----

  static setupEverything() {
    __litTrailDiffuse = RGBA.new(194, 246, 239, 100)
    __litTrailDiffuseAlt = RGBA.new(244, 187, 192, 160)
    __unlitTrailDiffuse = RGBA.new(84, 81, 88, 0)
    __knobDiffuse = RGBA.new(255, 255, 238, 0)
    __knobMaterial = RGBA.new(0, 255, 128, 255)

    resizer($"_resizerHint")
    logo($"logo")
    for (id in ["octave2Slider", "quint2Slider", "quint1Slider", "octave1Slider", "modOctSlider"]) {
      ptmSlider($id)
    }
    simpleSlider($"wetSlider")
    simpleSlider($"drySlider")
    outSlider($"outSlider")
    ($"modOctSlider").trailBase = 0.5
    engineSlider($"engineSlider")
    condSwitch($"modulationSwitch")
    for (id in ["quantizeKnob", "bitdepthKnob", "compressorKnob", "gateKnob"]) {
      fxKnob($id)
    }
    ($"quantizeKnob").sensivity = 0.275
    ($"bitdepthKnob").sensivity = 0.275
    var doubler = $"doublerKnob"
    if (doubler != null) {
      fxKnob(doubler)
    }
    pitchKnob($"pitchShiftKnob")
    for (id in ["_pitchP12", "_pitchP7", "_pitchP0", "_pitchM7", "_pitchM12"]) {
      pitchMark($id)
    }
    formantKnob($"formantShiftKnob")
    correctKnob($"inertiaKnob")
    ($"inertiaKnob").sensivity = 0.175
    for (id in ["smoothKnob", "snapMinKnob", "snapMaxKnob"]) {
      correctKnob($id)
    }
    var snapMax = $"snapMaxKnob"
    snapMax.hasAlternateTrail = false
    snapMax.trailBaseAngle = snapMax.trailMaxAngle
    referenceKnob($"referenceKnob")
    ($"referenceKnob").trailBaseAngle = 0.0
    valueKnob($"dcCutKnob")
    dryWetKnob($"dryWetKnob")
    tabbar($"tabbar")
    for (id in ["preampSwitch", "midiInSwitch", "stereoLinkSwitch", "chorusSwitch"]) {
      onoffSwitch2($id)
    }
    power($"_powerFX", RGBA.new(215, 160, 170, 255))
    power($"_powerPTM", RGBA.new(215, 160, 170, 255))
    power3($"_powerFormant", RGBA.new(96, 84, 84, 255))
    power2($"_powerCorrection")
    condled($"_ledPTM")
    condled($"_ledFX")
    condled2($"_ledTuning")
    waveform($"waveformPanel")
    globalhint($"_globalHint")
    rotate($"_rotateCW")
    rotate($"_rotateCCW")
    pctFormant($"pctFormant")
    pctCorrection($"pctCorrection")
    for (id in ["_hintWet", "_hintDry", "_hintLowCut", "_hintGate", "_hintComp", "_hintQuantize", "_hintBitdepth", "_hintOctave1", "_hintOctave2", "_hintQuint1", "_hintQuint2", "_hintModOct", "_hintSmooth", "_hintInertia", "_hintSnapMin", "_hintSnapMax"]) {
      hint($id)
    }
    hint2($"_hintPitch")
    hint2($"_hintFormant")
    hint3($"_hintGain")
    hint3($"_hintAmount")
  }

  // ----- Layout -----

  // The element `id` at (x, y, w, h) design pixels scaled by s; returns its script object.
  static place(id, x, y, w, h, s) {
    return ($id).position(Rectangle.new(x, y, w, h).scaleByFactor(s))
  }

  // A value label: placed, then its text size.
  static label(id, x, y, w, h, s) {
    return place(id, x, y, w, h, s).fontSizePx(14 * s)
  }

  static reflow() {
    var W = UI.width
    var H = UI.height
    var S = W / UI.defaultWidth

    place("logo", 82, 7, 62, 54, S)
    ($"_resizerHint").position = Rectangle.new(W - 28, H - 28, 28, 28)
    place("octave2Slider", 326, 123, 25, 80, S)
    place("quint2Slider", 379, 123, 25, 80, S)
    place("octave1Slider", 432, 123, 25, 80, S)
    place("quint1Slider", 485, 123, 25, 80, S)
    place("modOctSlider", 561, 123, 25, 80, S)
    place("wetSlider", 646.5, 105, 25, 102, S)
    place("drySlider", 687.5, 105, 25, 102, S)
    place("outSlider", 654.5, 384, 50, 110, S)
    place("pitchShiftKnob", 107, 438, 95, 95, S)
    place("modulationSwitch", 271, 147, 22, 30, S)
    place("engineSlider", 105, 232, 60, 132, S)
    place("waveformPanel", 237, 246, 371, 148, S)
    place("_pitchP12", 189, 507, 18, 18, S).pointRadius(2.7 * S)
    place("_pitchP7", 198, 459, 18, 18, S).pointRadius(2.7 * S)
    place("_pitchP0", 145, 420, 18, 18, S).pointRadius(2.7 * S)
    place("_pitchM7", 91, 459, 18, 18, S).pointRadius(2.7 * S)
    place("_pitchM12", 100, 507, 18, 18, S).pointRadius(2.7 * S)
    place("formantShiftKnob", 167, 558.5, 46, 46, S)
    place("tabbar", 234, 70, 154, 27, S)
    place("gateKnob", 359.85, 149, 46, 46, S)
    place("compressorKnob", 283.25, 149, 46, 46, S)
    place("quantizeKnob", 436.45, 149, 46, 46, S)
    place("bitdepthKnob", 513.05, 149, 46, 46, S)
    var doubler = $"doublerKnob"
    if (doubler != null) {
      doubler.position = Rectangle.new(589.65, 149, 46, 46).scaleByFactor(S)
    }
    label("_hintGate", 359.85, 179, 46, 46, S)
    label("_hintComp", 286.25, 179, 46, 46, S)
    label("_hintQuantize", 436.45, 179, 46, 46, S)
    label("_hintBitdepth", 514.05, 179, 46, 46, S)
    label("_hintOctave2", 314, 198.5, 46, 46, S)
    label("_hintQuint2", 368, 198.5, 46, 46, S)
    label("_hintOctave1", 422, 198.5, 46, 46, S)
    label("_hintQuint1", 475, 198.5, 46, 46, S)
    label("_hintModOct", 549, 198.5, 46, 46, S)
    // The wet and dry values sit 42 apart: their boxes are as wide as that, so two long values
    // ("-126.0 dB" under both) are set smaller rather than printed over each other.
    label("_hintWet", 636, 206, 42, 25, S)
    label("_hintDry", 678, 206, 42, 25, S)
    label("_hintGain", 654, 494, 50, 25, S)
    label("_hintLowCut", 654, 287, 50, 25, S)
    label("_hintAmount", 656, 595, 50, 25, S)
    label("_hintInertia", 361.5, 479, 46, 46, S)
    label("_hintSmooth", 283, 479, 46, 46, S)
    label("_hintSnapMin", 437, 479, 46, 46, S)
    label("_hintSnapMax", 514.05, 479, 46, 46, S)
    label("_hintPitch", 135, 526, 40, 25, S)
    label("_hintFormant", 170, 600, 40, 25, S)
    place("smoothKnob", 283.25, 449, 46, 46, S)
    place("inertiaKnob", 359.85, 449, 46, 46, S)
    place("snapMinKnob", 436.45, 449, 46, 46, S)
    place("snapMaxKnob", 513.05, 449, 46, 46, S)
    label("pctFormant", 101.5, 567.5, 46, 46, S).letterSpacing(-S)
    label("pctCorrection", 374, 393, 46, 46, S).letterSpacing(-0.5 * S)
    place("referenceKnob", 604.5, 307.5, 24, 24, S)
    place("dcCutKnob", 661, 254, 38, 38, S)
    place("dryWetKnob", 650, 543, 58, 58, S)
    place("preampSwitch", 145, 100, 44, 39, S)
    place("midiInSwitch", 93, 147, 44, 39, S)
    place("stereoLinkSwitch", 93, 100, 44, 39, S)
    place("chorusSwitch", 145, 147, 44, 39, S)
    ($"_colorCorrection").position = Rectangle.new(0, 0, W, H)
    place("_powerFX", 241.5, 77, 14, 14, S)
    place("_powerPTM", 304, 77, 14, 14, S)
    place("_powerCorrection", 256, 408, 14, 14, S)
    place("_powerFormant", 84, 573, 14, 14, S)
    place("_layerPTM", 255, 98, 357, 137, S)
    place("_layerFX", 255, 98, 357, 137, S)
    place("_ledPTM", 355, 82.5, 4, 4, S)
    place("_ledFX", 282, 82.5, 4, 4, S)
    place("_ledTuning", 609, 596, 4, 4, S)
    place("_rotateCW", 422, 271, 17, 24, S)
    place("_rotateCCW", 422, 345, 17, 24, S).mirrored(true)
    place("levelMeter", 255, 277, 10, 86, S)
    place("_globalHint", 70, 360, 354, 40, S).textSizePx(15 * S).letterSpacingPx(1.2 * S)

    if (System.isDebugBuild) {
      setupEverything()
    }
  }
}
