// zorbel.window.x11window: the editor's window on Linux.
//
// An X11 child window created inside the host's window (XEmbed style). It turns X events into
// IWindowListener calls, animates the editor at about 60 Hz and shows the listener's pixel buffer
// with XPutImage, without copying it; or, where the server offers the MIT shared-memory extension
// (and libXext can be loaded: the plug-in links nothing but Xlib), copies each exposed rectangle
// into a shared segment of the window's size and shows it with XShmPutImage, so that no pixel
// passes through the connection. The first 30 frames of each size go out with XPutImage, and
// the segment is made after them, so that a new window or a size being dragged waits for no
// round trip; XPutImage remains whenever a segment cannot be made or the server refuses it.
// Each window owns two threads:
//  - "x11-events" reads this window's events, dispatches input and size changes, and draws when
//    an Expose arrives. Between events it sleeps in poll() on the display connection (and on a
//    pipe that wakes it to quit), at most 100 ms at a time: data from the server wakes it at
//    once, and a window that is idle costs ten checks a second. The timeout also bounds the wait
//    when another window's thread has read this window's event off the shared connection into
//    Xlib's queue just before the poll;
//  - "x11-timer" ticks at 60 Hz: it calls onAnimate, asks the listener for its dirty box and,
//    when that is not empty, sends the window a synthetic Expose of exactly that box (at most one
//    per tick); its return from the server wakes the event thread.
// Every window of the process shares one display connection, opened by the first window and
// closed by the last. Nothing here calls the host: gestures that widgets emit on these threads
// are queued for the host UI thread by the format clients.
//
// Locks, in this order: the window's event mutex (input, onAnimate), then its draw mutex
// (recomputeDirtyAreas, getDirtyRectangle; onDraw and onResized hold both), then the X11 mutex
// (process-wide, recursive, held around every Xlib call of every window and around nothing
// else: never while the listener runs, never while waiting for a window's lock). So the listener
// never sees input, animation and drawing at once, and may ask for a resize (an Xlib call) from
// inside any of its calls. The blit of an Expose takes the X11 mutex inside the draw mutex, which
// keeps the listener's pixels alive while the server reads them; a size change replaces the
// image that wraps them inside the event and draw mutexes. Opening and closing the shared display
// is serialised by one more process-wide lock, taken before the X11 mutex.
//
// A window the X server destroyed (the host destroyed its parent before closing the editor) keeps
// its threads until it is destroyed, reports terminated(), and sends nothing more to the server
// for it. Errors of our own display connection are swallowed by an error handler installed once
// per process, which passes every other display's errors to the handler installed before it:
// Xlib's default handler would end the host's process.
//
// The implementation (x11window_posix.cpp) is built on Linux only; this header includes no X11
// header.
#pragma once

#include <atomic>
#include <cstdint>

#include "zorbel/core/sync.h"
#include "zorbel/core/thread.h"
#include "zorbel/window/window.h"

namespace zorbel {

class X11Window final : public IWindow {
 public:
  // Builds and shows the window inside parentWindow (an X11 window id; null: the root window),
  // width x height pixels, and starts its two threads. Returns null, having created nothing,
  // when no display can be opened or the screen offers no 24-bit TrueColor visual with 32-bit
  // pixels (red 0xFF0000, green 0xFF00, blue 0xFF); the default visual is preferred. The first
  // onResized is called on the calling thread before this returns. The usage changes nothing.
  // [host UI thread] may allocate; locks: display open/close, event mutex, draw mutex, X11 mutex
  static X11Window* create(WindowUsage usage, void* parentWindow, IWindowListener* listener, int width, int height);

  // Ends and joins both threads, destroys the window (unless the server already did) and lets
  // go of the shared display; after it returns no thread of the window touches the listener.
  // [host UI thread] locks: X11 mutex, display open/close
  ~X11Window() override;

  // Waits for the next event of this window and handles it as the event thread does. Polls the
  // display with the X11 mutex held only around each check, so other windows keep working.
  // [any thread]
  void waitEventAndDispatch() override;
  // True once the X server has destroyed the window. [any thread]
  bool terminated() override;
  // Whether frames go through a shared segment now (else XPutImage). [any thread] locks: draw
  // mutex
  bool showsThroughSharedMemory();
  // [any thread]
  uint32_t getTimeMs() override;
  // The X11 window id. [any thread]
  void* systemHandle() override;
  // XResizeWindow to width x height; the listener learns the size from the ConfigureNotify that
  // follows. False for a non-positive size or a window the server destroyed. The flag is not
  // used on X11. [host UI thread] locks: X11 mutex
  bool requestResize(int width, int height, bool alsoResizeParentWindow) override;

  // Windows opened while this is false show their frames with XPutImage alone (for tests and
  // measurements of the two ways). [any thread]
  static std::atomic<bool> useSharedMemory;

  X11Window(const X11Window&) = delete;
  X11Window& operator=(const X11Window&) = delete;

  // Thread bodies (their start records call them).
  void eventLoopFunc();
  void timerLoopFunc();

 private:
  template <class T, class... Args>
  friend T* createObject(Args&&... args);
  explicit X11Window(IWindowListener* listener);
  bool open(void* parentWindow, int width, int height);

  int64_t currentTimeUs() const;
  // One check for an event of this window, handled when there is one. [window thread]
  bool dispatchOneEvent();
  void processEvent(const void* xEvent);
  // A new client size: onResized and a new image for the buffer it returns. locks: event mutex,
  // draw mutex, X11 mutex
  void notifySize(int width, int height);
  void doAnimation();
  void sendRepaintIfUIDirty();
  void releaseX11Window();
  // Nanoseconds on the clock the threads sleep by (monotonic unless it failed). [any thread]
  int64_t waitClockNs() const;
  // Sleeps until deadlineNs, or until the window is closing (then false), or until `wake` (when
  // given) is set, which it clears. [window thread]
  bool sleepUntil(int64_t deadlineNs, std::atomic<bool>* wake);
  // Sets `flag` (when given) and wakes both threads out of their sleeps. [any thread]
  void wakeThreads(std::atomic<bool>* flag);
  // Sleeps until the display connection has data, or wakeThreads is called, or 100 ms passed.
  // [window thread]
  void waitForEvents();
  // The shared segment and its image for the current buffer's size, when the server offers the
  // extension; without (no segment, or the server refused it: then not again) XPutImage stays.
  // Made after the first frames of each size, which go out with XPutImage. Under the draw mutex
  // and the X11 mutex.
  void createSharedImage();
  void releaseSharedImage();

  IWindowListener* listener;
  bool useMonotonicClock = true;
  UncheckedMutex eventMutex;
  UncheckedMutex drawMutex;

  // X11 objects, kept as plain words so that this header needs no X11 header: the display
  // (shared), the window id, the visual, colormap and graphics context, and the XImage that wraps
  // the listener's buffer.
  void* display = nullptr;
  unsigned long windowId = 0;
  void* visual = nullptr;
  unsigned long colormap = 0;
  void* graphicsContext = nullptr;
  void* xImage = nullptr;
  ImageRef<RGBA> buffer;
  // The shared-memory copy (an XImage over the segment, and its XShmSegmentInfo); null: XPutImage.
  bool sharedMemoryOffered = false;
  int framesBeforeSharedImage = -1;  // XPutImage blits left before the segment is made; < 0: none
  void* sharedImage = nullptr;
  void* sharedSegment = nullptr;

  int currentWidth = -1;
  int currentHeight = -1;
  int lastMouseX = 0;
  int lastMouseY = 0;
  bool firstMoveAfterEnter = true;
  bool dirtyAreasRecomputed = false;
  int64_t startTimeUs = 0;
  int64_t lastAnimationTimeUs = 0;
  // The double-click rule measures between the X server's timestamps of the two presses (in
  // milliseconds): the idle event thread may see a press up to 100 ms late, which would move a
  // 0.5 s rule by that much. No press yet: the next one is never a double click.
  uint32_t lastClickServerTimeMs = 0;
  bool hadClick = false;
  std::atomic<bool> shouldQuit{false};
  std::atomic<bool> destroyedByServer{false};
  unsigned long atomWmDeleteWindow = 0;
  unsigned long atomXembed = 0;
  unsigned long atomXembedInfo = 0;

  ThreadStartRecord eventThreadStart;
  ThreadStartRecord timerThreadStart;
  uintptr_t eventThread = 0;
  uintptr_t timerThread = 0;
  bool threadsStarted = false;
  // Lets the destructor wake both threads out of their sleeps (a condition variable and its
  // mutex, leaf locks held only around a wait, and the event thread's wake pipe).
  void* quitWait = nullptr;
};

// The key an X11 keysym stands for (Key::Other for every keysym the table does not list).
// [any thread]
Key convertKeyFromX11(uint32_t keysym);

// The shared display connection (an X11 Display*, null while no window is open) and the number of
// windows using it. [any thread]
void* x11SharedDisplay();
int x11DisplayUserCount();
// Errors of our own display connection swallowed since the process started. [any thread]
uint64_t x11SwallowedErrorCount();

}  // namespace zorbel
