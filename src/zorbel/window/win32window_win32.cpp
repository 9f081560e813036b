/*
 * Implements the Win32 editor window. The constructor registers a class of its own, creates the
 * window and stores the object in the window's user data, where the shared procedure finds it for
 * each message. handleMessage turns messages into listener calls. The animation timer drives
 * animate, which asks the listener for dirty areas and invalidates their bounding box; WM_PAINT
 * then lets the listener draw and copies its buffer to the screen, one rectangle of the update
 * region at a time. WM_NCDESTROY detaches the object from the handle, and destroyNativeWindow
 * tolerates a second run, so host teardown and object destruction may come in either order.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstring>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/core/fpcontrol.h"
#include "zorbel/core/log.h"
#include "zorbel/window/keys_win32.h"
#include "zorbel/window/win32window.h"
#include "zorbel/window/win32windowlogic.h"

namespace zorbel {

namespace {

// The id is checked in WM_TIMER, so no other timer on this window animates; the period is in
// milliseconds.
constexpr UINT_PTR kAnimationTimer = 144;
constexpr UINT kAnimationPeriodMs = 15;

HWND asHwnd(void* handle) { return static_cast<HWND>(handle); }
HRGN asRegion(void* handle) { return static_cast<HRGN>(handle); }

// GetKeyState sets the high bit, making the value negative, while the key is down, as of the
// message being handled.
bool altHeld() { return GetKeyState(VK_MENU) < 0; }

// The host executable's path, whole: a path of any length (up to the system's 32767 characters)
// must reach the bridge test, not the first 256 bytes of it.
bool hostIsBridge() {
  Vec<wchar_t> path;
  // A length equal to the capacity means the path was cut, so the buffer doubles from MAX_PATH
  // (260, 520, and so on) up to 33280, which holds any path. A 300-character path fails at 260 and
  // succeeds at 520.
  for (DWORD capacity = MAX_PATH; capacity <= 65536; capacity *= 2) {
    path.resize(capacity);
    const DWORD length = GetModuleFileNameW(nullptr, path.data, capacity);
    // A failed query counts as "not the bridge".
    if (length == 0) return false;
    if (length < capacity) return isBridgeHostPath(path.data, length);
  }
  return false;
}

// True only for a plain child window; requestResize leaves MDI children and top-level windows
// alone.
bool isNonMdiChild(HWND window) {
  return (GetWindowLongPtrW(window, GWL_STYLE) & WS_CHILD) != 0 &&
         (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_MDICHILD) == 0;
}

// Grows or shrinks a window by (dx, dy) without moving it. Its outer size changes, so that its
// client area changes by exactly that much whether or not it has a frame.
void resizeBy(HWND window, int dx, int dy) {
  RECT outer;
  if (!GetWindowRect(window, &outer)) return;
  SetWindowPos(window, nullptr, 0, 0, (outer.right - outer.left) + dx, (outer.bottom - outer.top) + dy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
}

}  // namespace

// The class's window procedure: finds the object in the window's user data.
struct Win32WindowProcedure {
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    FloatingPointGuard guard;
    // Null for messages sent during CreateWindowExW, before the constructor stores the pointer,
    // and for any message after WM_NCDESTROY clears it.
    auto* window = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (window == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    if (message == WM_NCDESTROY) {
      // The last message of the window, whoever destroys it (also the host with its own window):
      // from here on no message finds the object, and the object holds no handle that the system
      // may hand out again.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      window->hwnd = nullptr;
      return DefWindowProcW(hwnd, message, wParam, lParam);
    }
    // A window made without a listener gets only default handling, so handleMessage can call the
    // listener without checking it.
    if (window->listener == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    return LRESULT(window->handleMessage(message, uint64_t(wParam), int64_t(lParam)));
  }
};

// Returns null only for a non-null parent that is not a window; a null parent gives a top-level
// window.
IWindow* createPlatformWindow(WindowUsage usage, void* parentWindow, IWindowListener* listener, int width, int height) {
  // The parent comes from the host: a handle that is no window gets no editor (the caller sees
  // null) instead of a failed CreateWindowExW ending the host's process.
  if (parentWindow != nullptr && !IsWindow(static_cast<HWND>(parentWindow))) {
    debugLogf("the host's parent window %p is no window: no editor window", parentWindow);
    return nullptr;
  }
  return createObject<Win32Window>(parentWindow, listener, width, height);
}

int32_t platformWindowSystem() { return 1; }

Win32Window::Win32Window(void* parentWindow, IWindowListener* windowListener, int width, int height) {
  LARGE_INTEGER counterFrequency;
  QueryPerformanceFrequency(&counterFrequency);
  frequency = counterFrequency.QuadPart;

  // The generated name is ASCII, so widening each char, terminator included, gives the wide class
  // name.
  char name[kWindowClassNameLength + 1];
  makeWindowClassName(name);
  for (size_t i = 0; i <= kWindowClassNameLength; ++i) className[i] = wchar_t(name[i]);

  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  // CS_DBLCLKS is what makes the system send the double-click messages handled below.
  windowClass.style = CS_OWNDC | CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &Win32WindowProcedure::procedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = className;
  ZB_CHECK(RegisterClassW(&windowClass) != 0);
  classRegistered = true;

  HWND parent = asHwnd(parentWindow);
  DWORD style = WS_CHILD;
  // Without a host parent, style 0 makes an overlapped window, and the desktop is passed as its
  // parent.
  if (parent == nullptr) {
    style = 0;
    parent = GetDesktopWindow();
  }
  hwnd = CreateWindowExW(0, className, nullptr, style, CW_USEDEFAULT, CW_USEDEFAULT, width, height, parent, nullptr,
                         instance, this);
  ZB_CHECK(hwnd != nullptr);

  updateRegion = CreateRectRgn(0, 0, 0, 0);
  clipRegion = CreateRectRgn(0, 0, 0, 0);
  ZB_CHECK(updateRegion != nullptr && clipRegion != nullptr);
  regionData.clearKeepingCapacity();
  paintRects.clearKeepingCapacity();
  listener = windowListener;
  // From here on the procedure routes messages to this object; listener is set first, so the first
  // routed message already finds it.
  SetWindowLongPtrW(asHwnd(hwnd), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  // Without a listener nothing animates, so no timer is set.
  if (listener != nullptr) SetTimer(asHwnd(hwnd), kAnimationTimer, kAnimationPeriodMs, nullptr);
  // Showing sends WM_SHOWWINDOW, where readClientSizeAndResize gives the listener its first
  // onResized.
  ShowWindow(asHwnd(hwnd), SW_SHOW);
  SetFocus(asHwnd(hwnd));

  // Both start equal, so the first tick's dt covers the time since creation.
  startMs = getTimeMs();
  lastMs = startMs;
  bridgeHost = hostIsBridge();
}

Win32Window::~Win32Window() { destroyNativeWindow(); }

void Win32Window::destroyNativeWindow() {
  // WM_NCDESTROY clears hwnd; a window the host destroyed already has none. Should the window
  // outlive this call (destroyed from a thread that does not own it), it keeps no way to us.
  if (hwnd != nullptr && !DestroyWindow(asHwnd(hwnd))) {
    SetWindowLongPtrW(asHwnd(hwnd), GWLP_USERDATA, 0);
    hwnd = nullptr;
  }
  // Cleared after unregistering, so a second call (the destructor after WM_CLOSE) does nothing
  // here; the handles below are nulled for the same reason.
  if (classRegistered) {
    UnregisterClassW(className, GetModuleHandleW(nullptr));
    classRegistered = false;
  }
  if (updateRegion != nullptr) DeleteObject(asRegion(updateRegion));
  if (clipRegion != nullptr) DeleteObject(asRegion(clipRegion));
  updateRegion = nullptr;
  clipRegion = nullptr;
  regionData.destroy();
  paintRects.destroy();
}

void Win32Window::waitEventAndDispatch() {
  // GetMessageW with a handle that is no longer a window returns -1, which would end the process
  // at the check below.
  if (hwnd == nullptr) return;
  MSG message;
  const BOOL got = GetMessageW(&message, asHwnd(hwnd), 0, 0);
  ZB_CHECK(got != -1);
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

bool Win32Window::terminated() { return false; }

uint32_t Win32Window::getTimeMs() {
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  return millisecondsFromCounter(counter.QuadPart, frequency);
}

void* Win32Window::systemHandle() { return hwnd; }

bool Win32Window::requestResize(int width, int height, bool alsoResizeParentWindow) {
  if (hwnd == nullptr) return false;
  HWND window = asHwnd(hwnd);
  RECT client;
  // The old client size is read before the resize, because the change passed to the ancestors is
  // measured against it.
  if (!GetClientRect(window, &client)) return false;
  HWND parent = nullptr, grandparent = nullptr;
  // Ancestors are resized only for a plain child, and the grandparent only when the parent is a
  // plain child too.
  if (alsoResizeParentWindow && isNonMdiChild(window)) {
    parent = GetParent(window);
    if (parent != nullptr && isNonMdiChild(parent)) grandparent = GetParent(parent);
  }
  const BOOL resized =
      SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  // A 400x300 client asked for 500x300 gives dx 100 and dy 0, so the parent and grandparent widen
  // by 100 pixels.
  const int dx = width - (client.right - client.left);
  const int dy = height - (client.bottom - client.top);
  if (parent != nullptr) resizeBy(parent, dx, dy);
  if (grandparent != nullptr) resizeBy(grandparent, dx, dy);
  // The ancestors' resizes never change the result.
  return resized != 0;
}

void Win32Window::readClientSizeAndResize() {
  RECT client;
  ZB_CHECK(GetClientRect(asHwnd(hwnd), &client));
  const int32_t width = client.right - client.left;
  const int32_t height = client.bottom - client.top;
  // Repeated size messages with an unchanged size skip onResized. lastWidth and lastHeight start
  // at 0, so a 0x0 client is never reported.
  if (width == lastWidth && height == lastHeight) return;
  lastWidth = width;
  lastHeight = height;
  // The returned buffer is what paint blits.
  image = listener->onResized(width, height);
}

void Win32Window::animate() {
  const uint32_t now = getTimeMs();
  // Differences are taken in uint32_t, so a wrap of the millisecond count still gives a small
  // interval: lastMs 4294967290 and now 10 give 16 ms.
  const double dt = double(uint32_t(now - lastMs)) / 1000.0;
  const double time = double(uint32_t(now - startMs)) / 1000.0;
  lastMs = now;
  listener->onAnimate(dt, time);
  listener->recomputeDirtyAreas();
  // The dirty areas are fresh now, so the paint this invalidation causes does not recompute them.
  dirtyStale = false;
  const Box dirty = listener->getDirtyRectangle();
  if (dirty.empty()) return;
  const RECT rect{dirty.minX, dirty.minY, dirty.maxX, dirty.maxY};
  // FALSE asks for no background erase. The system may add areas of its own to the update region,
  // such as uncovered parts, and paint copies from the region as a whole.
  InvalidateRect(asHwnd(hwnd), &rect, FALSE);
}

void Win32Window::paint() {
  // A paint with no tick before it, such as an uncovering or the first show, recomputes the dirty
  // areas first.
  if (dirtyStale) {
    dirtyStale = false;
    listener->recomputeDirtyAreas();
  }
  listener->onDraw(WindowPixelFormat::BGRA8);

  HWND window = asHwnd(hwnd);
  // Read before BeginPaint, which validates the update region and so empties it.
  GetUpdateRgn(window, asRegion(updateRegion), FALSE);
  PAINTSTRUCT paintStruct;
  HDC dc = BeginPaint(window, &paintStruct);
  // Before the first onResized there is no buffer to show: the paint still ends properly, so the
  // area is validated.
  if (dc != nullptr && image.pixels != nullptr && !image.empty()) {
    HRGN region = asRegion(updateRegion);
    // GetClipRgn returns 1 when the device context has a clip region; only in the bridge host does
    // that region replace the update region.
    if (bridgeHost && GetClipRgn(dc, asRegion(clipRegion)) == 1) region = asRegion(clipRegion);

    paintRects.clearKeepingCapacity();
    // With no buffer, GetRegionData returns the number of bytes it needs.
    const DWORD bytes = GetRegionData(region, 0, nullptr);
    if (bytes >= sizeof(RGNDATAHEADER)) {
      regionData.resize(bytes);
      ZB_CHECK(GetRegionData(region, bytes, reinterpret_cast<RGNDATA*>(regionData.data)) == bytes);
      RGNDATAHEADER header;
      std::memcpy(&header, regionData.data, sizeof(header));
      // The header's rectangle count is checked against the bytes returned, so the loop below
      // never reads past regionData.
      ZB_CHECK(sizeof(RGNDATAHEADER) + size_t(header.nCount) * sizeof(RECT) <= bytes);
      for (DWORD i = 0; i < header.nCount; ++i) {
        RECT r;
        // memcpy copies each RECT out of the byte buffer without assuming its alignment.
        std::memcpy(&r, regionData.data + sizeof(RGNDATAHEADER) + i * sizeof(RECT), sizeof(r));
        paintRects.append(Box{r.left, r.top, r.right, r.bottom});
      }
    }

    const BlitBitmapHeader described = blitBitmapHeader(image);
    BITMAPINFO info{};
    static_assert(sizeof(info.bmiHeader) == sizeof(described));
    info.bmiHeader.biSize = described.size;
    info.bmiHeader.biWidth = described.width;
    info.bmiHeader.biHeight = described.height;
    info.bmiHeader.biPlanes = described.planes;
    info.bmiHeader.biBitCount = described.bitCount;
    info.bmiHeader.biCompression = described.compression;
    info.bmiHeader.biSizeImage = described.sizeImage;
    info.bmiHeader.biXPelsPerMeter = described.xPelsPerMeter;
    info.bmiHeader.biYPelsPerMeter = described.yPelsPerMeter;
    info.bmiHeader.biClrUsed = described.colorsUsed;
    info.bmiHeader.biClrImportant = described.colorsImportant;
    for (const Box& rectangle : paintRects) {
      BlitArguments blit;
      // blitArgumentsFor places each rectangle in the bitmap using the image height; a rectangle
      // it rejects is skipped.
      if (!blitArgumentsFor(rectangle, image.h, &blit)) continue;
      SetDIBitsToDevice(dc, blit.destinationX, blit.destinationY, DWORD(blit.width), DWORD(blit.height), blit.sourceX,
                        blit.sourceY, blit.startScan, blit.scanLines, image.pixels, &info, DIB_RGB_COLORS);
    }
  }
  EndPaint(window, &paintStruct);
}

int64_t Win32Window::handleMessage(uint32_t message, uint64_t wParam, int64_t lParam) {
  // A listener or a host that gets a message from us may close the editor, which frees this
  // object: after such a call only locals are used, once the window is known to be ours still.
  HWND self = asHwnd(hwnd);
  // Both tests are needed: IsWindow alone would accept a handle the system reused for another
  // window, and the user data ties the handle to this object.
  auto stillOurs = [self, this] {
    return IsWindow(self) && GetWindowLongPtrW(self, GWLP_USERDATA) == reinterpret_cast<LONG_PTR>(this);
  };
  // Default handling runs only while the window is still ours; otherwise the result is 0.
  auto ansiDefault = [&]() -> int64_t {
    return stillOurs() ? DefWindowProcA(self, message, WPARAM(wParam), LPARAM(lParam)) : 0;
  };
  // Reads the buttons and modifiers from wParam and Alt from the key state, at each call.
  auto mouseState = [wParam] { return mouseStateFromWin32(wParam, altHeld()); };

  switch (message) {
    case WM_SIZE:
    case WM_SHOWWINDOW:
      readClientSizeAndResize();
      return ansiDefault();

    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Focus changes are swallowed, with no default handling.
      return 0;

    case WM_PAINT:
      paint();
      return 0;

    case WM_CLOSE:
      destroyNativeWindow();
      return 0;

    case WM_ERASEBKGND:
      // Nonzero tells the system the background is erased, so nothing is painted over the buffer
      // between paints.
      return 1;

    case WM_KEYDOWN:
    case WM_KEYUP: {
      const Key key = convertKeyFromWin32(uint32_t(wParam), GetKeyState(VK_SHIFT) < 0);
      const bool handled = message == WM_KEYDOWN ? listener->onKeyDown(key) : listener->onKeyUp(key);
      if (handled) return 0;
      // The host gets the keys the editor does not use (its transport, its shortcuts).
      HWND root = stillOurs() ? GetAncestor(self, GA_ROOT) : nullptr;
      // Only when the root is another window, so a top-level editor never sends the key to itself;
      // the send returns before the check below runs.
      if (root != nullptr && root != self) SendMessageW(root, message, WPARAM(wParam), LPARAM(lParam));
      return stillOurs() ? DefWindowProcW(self, message, WPARAM(wParam), LPARAM(lParam)) : 0;
    }

    case WM_TIMER:
      // Timers with other ids are ignored.
      if (wParam == kAnimationTimer) animate();
      return 0;

    case WM_MOUSEMOVE: {
      const int32_t x = signedLow16(uint64_t(lParam));
      const int32_t y = signedHigh16(uint64_t(lParam));
      // Relative to the last move; the first move after creation measures from (0, 0).
      const int32_t dx = x - mouseX, dy = y - mouseY;
      mouseX = x;
      mouseY = y;
      // Leave tracking is requested once per entry into the window.
      const bool track = !mouseTracked;
      mouseTracked = true;
      listener->onMouseMove(x, y, dx, dy, mouseState());
      // Checked after the listener call, which may have closed the editor.
      if (track && stillOurs()) {
        TRACKMOUSEEVENT request{};
        request.cbSize = sizeof(request);
        request.dwFlags = TME_LEAVE;
        request.hwndTrack = self;
        request.dwHoverTime = HOVER_DEFAULT;
        TrackMouseEvent(&request);
      }
      return 0;
    }

    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONDBLCLK: {
      MouseButton button = MouseButton::Left;
      if (message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK) button = MouseButton::Right;
      if (message == WM_MBUTTONDOWN || message == WM_MBUTTONDBLCLK) button = MouseButton::Middle;
      // extraButtonFromWin32 reads from wParam which extra button it was.
      if (message == WM_XBUTTONDOWN || message == WM_XBUTTONDBLCLK) button = extraButtonFromWin32(wParam);
      const bool doubleClick = message == WM_LBUTTONDBLCLK || message == WM_RBUTTONDBLCLK ||
                               message == WM_MBUTTONDBLCLK || message == WM_XBUTTONDBLCLK;
      // Capture keeps the button-up and the moves coming here when a drag leaves the window.
      SetFocus(self);
      if (GetCapture() != self) SetCapture(self);
      // Presses report where the mouse last moved, not the message's position.
      if (listener->onMouseClick(mouseX, mouseY, button, doubleClick, mouseState())) return 0;
      return ansiDefault();
    }

    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP: {
      MouseButton button = MouseButton::Left;
      if (message == WM_RBUTTONUP) button = MouseButton::Right;
      if (message == WM_MBUTTONUP) button = MouseButton::Middle;
      if (message == WM_XBUTTONUP) button = extraButtonFromWin32(wParam);
      // ReleaseCapture sends WM_CAPTURECHANGED right away, so onMouseCaptureCancelled runs before
      // onMouseRelease.
      if (GetCapture() == self) ReleaseCapture();
      if (!stillOurs()) return 0;  // the capture-changed message may have closed the editor
      if (listener->onMouseRelease(mouseX, mouseY, button, mouseState())) return 0;
      return ansiDefault();
    }

    case WM_MOUSEWHEEL: {
      // The message carries screen coordinates.
      RECT outer{};
      GetWindowRect(self, &outer);
      // A wheel at screen x 700 over a window whose outer left edge is 500 reports x 200.
      const int32_t x = signedLow16(uint64_t(lParam)) - outer.left;
      const int32_t y = signedHigh16(uint64_t(lParam)) - outer.top;
      // The horizontal steps are always 0 here.
      if (listener->onMouseWheel(x, y, 0, wheelStepsFromWin32(wParam), mouseState())) return 0;
      return ansiDefault();
    }

    case WM_CAPTURECHANGED:
      listener->onMouseCaptureCancelled();
      return ansiDefault();

    case WM_MOUSELEAVE:
      // The system has ended tracking, so clearing the flag lets the next WM_MOUSEMOVE ask again.
      mouseTracked = false;
      listener->onMouseExitedWindow();
      return 0;

    default:
      return ansiDefault();
  }
}

}  // namespace zorbel
