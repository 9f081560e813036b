// zorbel.window.window: what every platform window shares.
//
// The editor sees its platform window as an IWindow; the window sees the editor as an
// IWindowListener that the editor root owns and that outlives the window. Between them, and on
// to the element tree and the widgets, travels the input vocabulary below. The editor root
// creates a window in IGraphics::openUI (choosing it by GraphicsBackend) and destroys it in
// closeUI.
//
// Nothing here includes a platform header: the X11 and Win32 window files are the only ones
// that see Xlib or windows.h, and the Windows platform tests link this library.
#pragma once

#include <cstdint>

#include "zorbel/graphics/color.h"
#include "zorbel/graphics/image.h"
#include "zorbel/window/box.h"
#include "zorbel/window/key.h"

namespace zorbel {

// The button of a click.
enum class MouseButton : int32_t {
  Left = 0,
  Right = 1,
  Middle = 2,
  X1 = 3,  // first extra button
  X2 = 4,  // second extra button
};

// The buttons and modifiers held at the moment of a mouse event, filled by the window from the
// system's state and passed by value.
struct MouseState {
  bool leftButtonIsDown = false;
  bool rightButtonIsDown = false;
  bool middleButtonIsDown = false;
  bool x1ButtonIsDown = false;
  bool x2ButtonIsDown = false;
  bool ctrlPressed = false;
  bool shiftPressed = false;
  bool altPressed = false;
};

// The cursor an element asks for while the mouse is over it or while it is dragged. The editor
// reports it through IWindowListener::getMouseCursor; no platform window of ours shows anything
// but the system's arrow.
enum class MouseCursor : int32_t {
  Pointer = 0,          // the default
  OverControl = 2,      // over a knob or a slider
  DraggingSlider = 3,   // while a slider is dragged
  WindowResizer = 6,    // over the window resizer and while it is dragged
  DraggingKnob = 7,     // while a knob is dragged
};

// Byte order of the 32-bit pixels a window asks the editor to draw into its buffer; alpha is
// always 255 there.
enum class WindowPixelFormat : int32_t {
  BGRA8 = 0,  // blue, green, red, alpha in memory (the X11 window's and the Win32 window's)
  ARGB8 = 1,  // alpha, red, green, blue
  RGBA8 = 2,  // red, green, blue, alpha
};

// How a window is used. The editor only ever embeds its window in the host's.
enum class WindowUsage : int32_t {
  Embedded = 0,
};

// The platform window as the editor sees it.
class IWindow {
 public:
  virtual ~IWindow() = default;

  // Waits for the next event of this window and hands it to the listener; only for a window
  // that is not driven by threads of its own (none of this plug-in's).
  virtual void waitEventAndDispatch() = 0;
  // True once the window system has destroyed the window.
  virtual bool terminated() = 0;
  // Wall-clock milliseconds (wraps). [any thread]
  virtual uint32_t getTimeMs() = 0;
  // The native handle: the X11 window id or the Win32 window handle.
  virtual void* systemHandle() = 0;
  // Resizes the window to width x height pixels; alsoResizeParentWindow asks the Windows
  // window to resize its parents by the same amount. True when done.
  virtual bool requestResize(int width, int height, bool alsoResizeParentWindow) = 0;
};

// The editor as a platform window sees it. Every coordinate is in window pixels from the
// top-left corner. Called on the window's own threads (X11) or, on Windows, on the host's UI
// thread through the window procedure: [window thread]. The interface takes no lock itself;
// each window decides which of its locks it holds around each call.
class IWindowListener {
 public:
  virtual ~IWindowListener() = default;

  // A button went down; isDoubleClick when it follows the previous press within the system's
  // double-click time. True when handled.
  virtual bool onMouseClick(int x, int y, MouseButton button, bool isDoubleClick, MouseState state) = 0;
  // A button went up.
  virtual bool onMouseRelease(int x, int y, MouseButton button, MouseState state) = 0;
  // The wheel turned: wheelDeltaY is +1 per step up, -1 per step down.
  virtual bool onMouseWheel(int x, int y, int wheelDeltaX, int wheelDeltaY, MouseState state) = 0;
  // The mouse moved by dx, dy since the previous move (0, 0 for the first after it entered).
  virtual void onMouseMove(int x, int y, int dx, int dy, MouseState state) = 0;
  virtual bool onKeyDown(Key key) = 0;
  virtual bool onKeyUp(Key key) = 0;
  // Draws the dirty areas into the window buffer in that pixel format.
  virtual void onDraw(WindowPixelFormat format) = 0;
  // The client size changed; the result is the buffer the window shows from now on (owned by
  // the listener).
  virtual ImageRef<RGBA> onResized(int width, int height) = 0;
  // Gathers what must be redrawn since the last time.
  virtual void recomputeDirtyAreas() = 0;
  // The bounding box of the areas to redraw; empty when nothing is dirty.
  virtual Box getDirtyRectangle() = 0;
  virtual void onMouseCaptureCancelled() = 0;
  virtual void onMouseExitedWindow() = 0;
  // A timer tick: seconds since the previous tick and since the window was created.
  virtual void onAnimate(double dt, double time) = 0;
  // The cursor the editor wants.
  virtual MouseCursor getMouseCursor() = 0;
};

// The editor's window on this platform, defined by the build's one platform window file (the X11
// window on Linux): a child of parentWindow, width x height pixels, driving listener. Null when it
// cannot be opened. [host UI thread] may allocate
IWindow* createPlatformWindow(WindowUsage usage, void* parentWindow, IWindowListener* listener, int width, int height);
// The GraphicsBackend value of the window system that createPlatformWindow embeds into (4, X11,
// on Linux); IGraphics::openUI accepts that value and 0. [any thread]
int32_t platformWindowSystem();

// The character a key types, for text entry: 32 for space, '0'-'9', 'a'-'z', 'A'-'Z', 9 for
// backspace (not 8: the text box erases its last character on 9), 127 for delete, and 0 for
// every key that types nothing (arrows, enter, escape, any other). [any thread]
int32_t getCharFromKey(Key key);

}  // namespace zorbel
