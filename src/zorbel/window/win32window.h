// zorbel.window.win32window: the editor's window on Windows.
//
// A child of the host's window with a window class of its own ("zorbel_" and a random UUID), so
// that several editors, also of several copies of the library in one process, never share a
// class or a window procedure. The window has no thread: its window procedure runs on the host's
// UI thread and turns messages into IWindowListener calls, each message inside a
// FloatingPointGuard. Timer 144 ticks every 15 ms: it animates, recomputes the dirty areas and
// invalidates their bounding box; painting draws the dirty areas (onDraw, BGRA) and blits the
// listener's buffer rectangle by rectangle of the update region (inside the FL Studio plug-in
// bridge, of the paint's clip region when it has one).
//
// A host may destroy its own window, and with it ours, before it closes the editor: the window
// then forgets its handle and its object on the final destroy message, so that no later message
// reaches a freed object and destruction never destroys a recycled handle.
//
// The implementation (win32window_win32.cpp) is built on Windows only; this header includes no
// Windows header.
#pragma once

#include <cstdint>

#include "zorbel/core/vec.h"
#include "zorbel/window/window.h"

namespace zorbel {

struct Win32WindowProcedure;

class Win32Window final : public IWindow {
 public:
  // Registers the window's class and creates the window, a child of parentWindow (an HWND; null:
  // a top-level window), width x height pixels; starts the timer when there is a listener, shows
  // the window (the listener's first onResized comes from here) and gives it the keyboard focus.
  // A failing class registration or window creation ends the process.
  // [host UI thread] may allocate
  Win32Window(void* parentWindow, IWindowListener* listener, int width, int height);
  // Destroys the window (unless it is gone already) and unregisters its class.
  // [host UI thread, the one that created the window]
  ~Win32Window() override;

  // Gets, translates and dispatches the next message of this window; a failing retrieval ends
  // the process. Returns at once once the window is gone. [host UI thread]
  void waitEventAndDispatch() override;
  // Always false: the editor learns of a window the host destroyed by its handle going null.
  bool terminated() override;
  // Milliseconds of the performance counter (wraps). [any thread]
  uint32_t getTimeMs() override;
  // The HWND; null once the window is destroyed. [any thread]
  void* systemHandle() override;
  // Resizes the window; with alsoResizeParentWindow a child window's parent and, when that is a
  // child too, its grandparent grow or shrink by the same change. Only the window's own resize
  // decides the result; false once the window is gone. [host UI thread]
  bool requestResize(int width, int height, bool alsoResizeParentWindow) override;

  // Destroys the native window and unregisters the class now (a close message does this); the
  // object stays usable, and destroying it later does nothing more. [host UI thread]
  void destroyNativeWindow();

  // The window's class name, for tests: "zorbel_" and a lowercase version-4 UUID.
  const wchar_t* windowClassName() const { return className; }

  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

 private:
  friend struct Win32WindowProcedure;

  int64_t handleMessage(uint32_t message, uint64_t wParam, int64_t lParam);
  void readClientSizeAndResize();
  void animate();
  void paint();

  void* hwnd = nullptr;
  wchar_t className[44] = {};
  bool classRegistered = false;
  void* updateRegion = nullptr;
  void* clipRegion = nullptr;
  bool bridgeHost = false;
  Vec<uint8_t> regionData;
  Vec<Box> paintRects;
  int64_t frequency = 0;
  uint32_t startMs = 0;
  uint32_t lastMs = 0;
  IWindowListener* listener = nullptr;
  ImageRef<RGBA> image;
  int32_t lastWidth = 0;
  int32_t lastHeight = 0;
  int32_t mouseX = 0;
  int32_t mouseY = 0;
  bool mouseTracked = false;
  bool dirtyStale = true;
};

}  // namespace zorbel
