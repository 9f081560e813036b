// The "ui" module: the script side of the editor. Scripts find the editor's widgets by id with
// the $ operator, which gives an object of the widget's generated class (module "widgets"),
// and style or place them through it. No script creates a widget.

// The editor as a whole.
class UI {
  foreign static width
  foreign static height
  foreign static defaultWidth
  foreign static defaultHeight
  static root {
    return UIElement.new("__ROOT__")
  }
  static getElementById(id) {
    return $id
  }
}

// Holds one element of the editor (or none, for an id no element has). Internal: scripts use
// UIElement and the generated classes.
foreign class Element {
  construct new(id) {
    findIdAndBecomeThat_(id)
  }
  foreign width
  foreign height
  position=(rect) {
    setPosition_(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height)
  }
  visibility=(v) {
    setVisibility_(v)
  }
  zOrder=(z) {
    setZOrder_(z)
  }
  foreign findIdAndBecomeThat_(id)
  foreign setPosition_(x, y, w, h)
  foreign setVisibility_(v)
  foreign setZOrder_(z)
  foreign setProp_(nclass, nth, x)
  foreign setPropRGBA_(nclass, nth, r, g, b, a)
  foreign getProp_(nclass, nth)
  foreign getPropRGBA_(nclass, nth, ch)
}

// The base of every generated widget class. _e must stay its first and only field: the host
// fills field 0 of the objects that $ builds.
class UIElement {
  construct new(id) {
    _e = Element.new(id)
  }
  width {
    return _e.width
  }
  height {
    return _e.height
  }
  position=(rect) {
    _e.position = rect
  }
  position(rect) {
    _e.position = rect
    return this
  }
  visibility=(v) {
    _e.visibility = v
  }
  visibility(v) {
    _e.visibility = v
    return this
  }
  zOrder=(z) {
    _e.zOrder = z
  }
  zOrder(z) {
    _e.zOrder = z
    return this
  }
  e {
    return _e
  }
}

class Point {
  construct new(x, y) {
    _x = x
    _y = y
  }
  x {
    return _x
  }
  y {
    return _y
  }
  // Replace a coordinate and return the point itself, so that calls can be chained.
  x(newX) {
    _x = newX
    return this
  }
  y(newY) {
    _y = newY
    return this
  }
}

class Size {
  construct new(width, height) {
    _width = width
    _height = height
  }
  width {
    return _width
  }
  height {
    return _height
  }
  width(newW) {
    _width = newW
    return this
  }
  height(newH) {
    _height = newH
    return this
  }
}

class Rectangle {
  construct new(x, y, width, height) {
    _origin = Point.new(x, y)
    _size = Size.new(width, height)
  }
  construct new(orig, size) {
    _origin = orig
    _size = size
  }
  origin {
    return _origin
  }
  size {
    return _size
  }
  // The corners are scaled and rounded (halves away from zero), not the size, so rectangles
  // that touch still touch after scaling.
  scaleByFactor(scale) {
    var x = _origin.x
    var y = _origin.y
    var minx = (x * scale).round
    var miny = (y * scale).round
    var maxx = ((x + _size.width) * scale).round
    var maxy = ((y + _size.height) * scale).round
    return Rectangle.new(minx, miny, maxx - minx, maxy - miny)
  }
}

// Channels stay unrounded numbers here. They become bytes (clamped to 0..255, truncated) only
// when stored into a widget.
class RGBA {
  construct new(r, g, b, a) {
    _r = r
    _g = g
    _b = b
    _a = a
  }
  r {
    return _r
  }
  g {
    return _g
  }
  b {
    return _b
  }
  a {
    return _a
  }
  r=(x) {
    _r = x
  }
  g=(x) {
    _g = x
  }
  b=(x) {
    _b = x
  }
  a=(x) {
    _a = x
  }
  // 0 keeps the colour, 1 gives white. Alpha is kept.
  whiten(f) {
    return RGBA.new(_r + (255 - _r) * f, _g + (255 - _g) * f, _b + (255 - _b) * f, _a)
  }
  // 0 keeps the colour, 1 gives black. Alpha is kept.
  blacken(f) {
    return RGBA.new(_r * (1 - f), _g * (1 - f), _b * (1 - f), _a)
  }
  withAlpha(a) {
    return RGBA.new(_r, _g, _b, a)
  }
  static grey(v) {
    return RGBA.new(v, v, v, 255)
  }
  static grey(v, alpha) {
    return RGBA.new(v, v, v, alpha)
  }
}
