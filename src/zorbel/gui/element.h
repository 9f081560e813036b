// zorbel.gui.element: UIElement, the base of every widget and of the editor root.
//
// Elements form a tree that owns its children. The root (the editor, on its window thread)
// hands the tree its input through the dispatch routines, animates it once per frame and draws
// it on two layers: the lit PBR maps (diffuse, depth, material) and the raw layer drawn unlit on
// top. An element reports what needs redrawing by adding rectangles to the dirty lists of its
// UIContext. Widgets derive from UIElement and override the hooks.
//
// Threads:
//  - tree changes, setters, dispatch, animation and every input hook: [window thread];
//  - renderRaw / renderPBR and the drawing hooks: [GUI pool]; elements of one batch are drawn
//    at once, so a drawing hook touches only its element's own state and its cropped maps, and
//    nothing changes the tree meanwhile (the window thread waits for the batch);
//  - setDirty / setDirtyWhole: [any thread] (parameter listeners mark widgets from host
//    threads). They read the position through a consistent snapshot, so a reflow on the window
//    thread never hands them a torn box.
//
// Run-time type identity. Plug-in code builds without RTTI, and the script bridge looks widget
// classes up by identity and reads their fully qualified names. Every element class declares
// its identity with one line, first in its body:
//
//     class UIGlobalHint : public UIElement {
//       ZB_UI_TYPE("orvane.gui.globalhint", UIGlobalHint)
//      public:
//       ...
//
// which gives the class a static record (`staticUIType()`, the same address for all objects of
// that class, another one for each subclass) and overrides `uiType()` to return it, so
// `element->uiType()->qualifiedName` reads "orvane.gui.globalhint.UIGlobalHint". The macro leaves
// the class in `public:` access. A class that forgets it would share its parent's identity:
// `declaresOwnUIType<T>` tells, for static_asserts wherever classes are registered.
//
// Lifetime: elements are made with createObject and owned by their parent from addChild on;
// destroying an element destroys its children in insertion order.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <type_traits>

#include "zorbel/core/delegate.h"
#include "zorbel/core/vec.h"
#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/gui/boxlist.h"
#include "zorbel/window/window.h"

namespace zorbel {

class UIContext;
class ThreadPool;
class Parameter;
class IParameterListener;

// The identity record of one element class.
struct UIElementType {
  const char* modulePath;     // "orvane.gui.globalhint"
  const char* className;      // "UIGlobalHint"
  const char* qualifiedName;  // "orvane.gui.globalhint.UIGlobalHint"
};

#define ZB_UI_TYPE(modulePathLiteral, ClassName)                                                                \
 public:                                                                                                        \
  using UITypeOwner = ClassName;                                                                                \
  static constexpr ::zorbel::UIElementType uiTypeRecord{modulePathLiteral, #ClassName,                        \
                                                          modulePathLiteral "." #ClassName};                   \
  static const ::zorbel::UIElementType* staticUIType() { return &uiTypeRecord; }                              \
  const ::zorbel::UIElementType* uiType() const override {                                                     \
    static_assert(std::is_same_v<std::remove_cvref_t<decltype(*this)>, ClassName>,                            \
                  "ZB_UI_TYPE names another class than the one it is written in");                            \
    return &uiTypeRecord;                                                                                       \
  }

// Which dirty list a mark goes to. Any other value ends the process (a programming error).
enum class UILayer : int32_t {
  guessFromFlags = 0,  // the PBR list with flagPBR, else the raw list with flagRaw, else none
  rawOnly = 1,         // the raw list
  allLayers = 2,       // the PBR list (a PBR redraw redraws the raw layer above it too)
};

// What onMouseClick answers. Any other value ends the process (a programming error).
enum class Click : int32_t {
  handled = 0,    // taken: the element gets the focus
  startDrag = 1,  // taken, and the element is dragged until the button is released
  unhandled = 2,  // not taken: the click goes on to the elements below
};

class UIElement {
 public:
  // Layer flags; any combination.
  static constexpr uint32_t flagRaw = 1;              // draws on the raw layer
  static constexpr uint32_t flagPBR = 2;              // draws on the PBR layers
  static constexpr uint32_t flagAnimated = 4;         // receives onAnimate
  static constexpr uint32_t flagDrawAloneRaw = 8;     // drawn in a raw batch of its own
  static constexpr uint32_t flagDrawAlonePBR = 0x10;  // drawn in a PBR batch of its own

  static constexpr int maxIdLength = 63;

  // No parent, no children, empty position and id, visible. may allocate
  UIElement(UIContext* context, uint32_t flags);
  // Stops the subtree's listening, then destroys the children in insertion order. [window thread]
  virtual ~UIElement();
  UIElement(const UIElement&) = delete;
  UIElement& operator=(const UIElement&) = delete;

  // The identity record of the object's class (see the header comment). [any thread]
  using UITypeOwner = UIElement;
  static constexpr UIElementType uiTypeRecord{"zorbel.gui.element", "UIElement", "zorbel.gui.element.UIElement"};
  static const UIElementType* staticUIType() { return &uiTypeRecord; }
  virtual const UIElementType* uiType() const { return &uiTypeRecord; }

  // Hooks, with their defaults. Coordinates are relative to the element's position minimum.
  // [window thread] unless said otherwise.

  // The position changed: subclasses place their children here.
  virtual void reflow() {}
  virtual Click onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) {
    return Click::unhandled;
  }
  virtual bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state) { return false; }
  virtual void onMouseMove(int x, int y, int dx, int dy, MouseState state) {}
  virtual void onBeginDrag() {}
  // While dragged, wherever the pointer is: x and y may be negative or beyond the size.
  virtual void onMouseDrag(int x, int y, int dx, int dy, MouseState state) {}
  virtual void onStopDrag() {}
  virtual void onMouseEnter() {}
  virtual void onMouseExit() {}
  virtual void onFocusEnter() {}
  virtual void onFocusExit() {}
  virtual bool onKeyDown(Key key) { return false; }
  virtual bool onKeyUp(Key key) { return false; }
  // Hit test: inside the width and height of the position.
  virtual bool contains(int x, int y);
  // onAnimate when flagAnimated is set, then animate on every child in order.
  virtual void animate(double dt, double time);
  // Adds the whole position to the dirty list the layer chooses. [any thread] locks: that list
  virtual void setDirtyWhole(UILayer layer);
  // Adds `rect` (relative to the element, not clipped to it) to the dirty list the layer
  // chooses. [any thread] locks: that list
  virtual void setDirty(Box rect, UILayer layer);
  virtual MouseCursor cursorWhenDragged() { return dragCursor; }
  virtual void setCursorWhenDragged(MouseCursor cursor) { dragCursor = cursor; }
  virtual MouseCursor cursorWhenMouseOver() { return hoverCursor; }
  virtual void setCursorWhenMouseOver(MouseCursor cursor) { hoverCursor = cursor; }
  // Drawing hooks: views cropped to the element's position (clipped to the map) and the dirty
  // rectangles relative to that crop, each inside it. Colour maps are RGBA, the depth map L16.
  // [GUI pool]
  virtual void onDrawRaw(ImageRef<RGBA> rawMap, std::span<const Box> dirtyRects) {}
  // Default: an 8-pixel grey checkerboard (150 or 100, no emissive), depth 15000, material
  // (128, 25, 128, 255): a placeholder for elements that declare flagPBR without drawing.
  virtual void onDrawPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                         std::span<const Box> dirtyRects);
  virtual void onAnimate(double dt, double time) {}
  // Raw drawing pixel by pixel (a whole-editor overlay, a colour filter): an element whose raw
  // result for each pixel depends only on that pixel and its own state may answer true to
  // prepareRawBands, which readies that state ([window thread], before the frame's raw drawing;
  // may allocate). When such elements come last in the raw draw list, the root draws them
  // through drawRawBand instead of onDrawRaw, band by band over the GUI pool, each band with the
  // root's own per-pixel passes that follow. drawRawBand draws `rect` (relative to the crop, as
  // onDrawRaw's rectangles) of rawMap (cropped as for onDrawRaw); several workers call it at
  // once for different rectangles. [GUI pool]
  virtual bool prepareRawBands() { return false; }
  virtual void drawRawBand(ImageRef<RGBA> rawMap, const Box& rect) {}

  // Tree and properties. [window thread]

  // Takes ownership of `child` (made with createObject) and appends it; its effective
  // visibility follows this element's from now on, and the parameter listeners of its subtree
  // are registered (startListening). may allocate
  void addChild(UIElement* child);

  // Parameter listeners of the element (the element itself or an object it owns). A host may
  // change a parameter from its audio thread at any moment and the parameter then calls its
  // listeners at once, so a listener must not be registered before the object it belongs to
  // is whole, nor stay registered once that object starts to die. listenTo therefore only
  // records the pair while the element is not listening yet (a constructor calls it, the
  // derived classes' constructors still to run); startListening registers what was recorded
  // once the element is built (addChild does it for the child's subtree, the editor root for
  // itself when it is built), and stopListening removes every registration of the subtree
  // before anything of it is destroyed (a parent before it destroys a child, the root before
  // it tears itself down). Removal waits until no host thread is inside the listener.
  // [window thread], or the [host UI thread] while the window is closed. may allocate
  void listenTo(Parameter* parameter, IParameterListener* listener);
  // For the element and its whole subtree.
  void startListening();
  void stopListening();
  bool isListening() const { return listening; }
  // The position in layout pixels (max exclusive). [window thread] (the only writer)
  Box position() const;
  // The same from any thread: one whole box, never a mix of an old and a new one. [any thread]
  Box positionSnapshot() const;
  // A different box marks the old area dirty, stores the new one, marks it dirty and calls
  // reflow; an equal box does nothing.
  void setPosition(Box newPosition);
  // A different z-order marks the element dirty, then stores the value.
  void setZOrder(int newZOrder);
  // A different value is stored and the effective visibility of the subtree recomputed.
  void setVisible(bool newVisible);
  // Effective visibility = visible AND parentVisible; when it changes, it is stored, the
  // element marked dirty and every child recomputed.
  void recomputeVisibilityStatus(bool parentVisible);
  // Copies at most 63 bytes of `text` (NUL-terminated; null gives an empty id).
  void setId(const char* text);
  // This element when its id equals `text`, else the first match of a depth-first search
  // through the children in order, else null.
  UIElement* getElementById(const char* text);

  // Dispatch, called on the root with layout coordinates; each routine recurses with the same
  // coordinates and translates only for the element's own hooks. True when taken.
  bool mouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state);
  bool mouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state);
  // Exactly the topmost visible element under the pointer gets onMouseMove and the hover, and
  // nobody while an element is dragged (which gets onMouseDrag wherever the pointer is).
  bool mouseMove(int x, int y, int dx, int dy, MouseState state, bool alreadyFound);
  // onKeyDown, then the children in insertion order; visibility and focus play no part.
  bool keyDown(Key key);
  bool keyUp(Key key);

  // Drawing, called by the editor root.
  // Appends the visible elements of the subtree that draw on each layer (an invisible element
  // is skipped with its whole subtree). [window thread] may allocate
  void getDrawLists(Vec<UIElement*>& rawList, Vec<UIElement*>& pbrList);
  // Calls onDrawRaw with the part of `areas` inside the element, if any. [GUI pool] may allocate
  // (localRects grows)
  void renderRaw(ImageRef<RGBA> rawMap, std::span<const Box> areas);
  // The same with onDrawPBR, the element clipped to the diffuse map's size. [GUI pool]
  void renderPBR(ImageRef<RGBA> diffuseMap, ImageRef<L16> depthMap, ImageRef<RGBA> materialMap,
                 std::span<const Box> areas);

  UIElement* parent = nullptr;  // null for the root
  Vec<UIElement*> children;     // owned, in insertion order
  const uint32_t flags;         // layer flags, fixed at construction
  int zOrder = 0;               // drawing and hit-testing order; change it with setZOrder
  UIContext* context;           // shared by the whole tree, not owned
  bool visible = true;           // the element's own flag; change it with setVisible
  bool visibilityStatus = true;  // visible and every ancestor visible
  Vec<Box> localRects;           // scratch of renderRaw / renderPBR
  Vec<UIElement*> sortedChildren;  // scratch: children in hit-testing order
  MouseCursor dragCursor = MouseCursor::Pointer;
  MouseCursor hoverCursor = MouseCursor::Pointer;
  char id[maxIdLength + 1] = {};  // NUL-terminated
  // Kept for the script bridge, which alone gives them meaning: its cached script class for
  // this element and the script VM generation the cache belongs to.
  void* scriptClass = nullptr;
  int32_t scriptClassGeneration = 0;

 private:
  struct ListenedParameter {
    Parameter* parameter;
    IParameterListener* listener;
  };
  Vec<ListenedParameter> listened;  // registered while `listening`
  bool listening = false;

  // Children in hit-testing order: descending z-order, equal z-orders the child added last first.
  void recomputeZOrderedChildren();
  void takeHover();
  void takeFocus();
  // Fills localRects with the parts of `areas` inside the element clipped to a map of that
  // size, relative to the clipped box, which it returns (empty: nothing to draw).
  Box collectLocalRects(int32_t mapWidth, int32_t mapHeight, std::span<const Box> areas);
  // The dirty list a layer selects for this element, or null.
  DirtyRectList* dirtyListFor(UILayer layer) const;

  // The position, written only on the window thread under a sequence count (odd while a write
  // is in progress) so that readers on other threads can retry until they see one whole box.
  std::atomic<uint32_t> positionSequence{0};
  std::atomic<int32_t> positionMinX{0}, positionMinY{0}, positionMaxX{0}, positionMaxY{0};
};

// Calls draw(band) for bands of rows that together cover each of the disjoint rectangles
// `rects` exactly once, spread over `pool` when they hold at least kRowBandPoolPixels pixels and
// the pool has more than one worker, otherwise rect by rect on the calling thread. For work
// where each pixel depends only on itself: a drawing hook of an element drawn in a batch of its
// own (flagDrawAloneRaw: such a batch runs on the window thread, which may hand work to the pool)
// or the root's own passes over its buffers. `draw` touches only the pixels of its band; `pool`
// may be null. [window thread]
inline constexpr int64_t kRowBandPoolPixels = 1 << 16;
void forEachRowBand(ThreadPool* pool, std::span<const Box> rects, FunctionRef<void(const Box&)> draw);

// Whether T declares its own identity (ZB_UI_TYPE in its body) rather than inheriting one.
template <class T>
inline constexpr bool declaresOwnUIType = std::is_same_v<typename T::UITypeOwner, T>;

}  // namespace zorbel
