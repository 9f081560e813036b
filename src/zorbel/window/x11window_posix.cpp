#include "zorbel/window/x11window.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"

namespace zorbel {

namespace {

// KeyPress, KeyRelease, ButtonPress, ButtonRelease, EnterWindow, LeaveWindow, PointerMotion,
// Exposure, StructureNotify.
constexpr long kEventMask = 0x2807F;
static_assert(kEventMask == (KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | EnterWindowMask |
                             LeaveWindowMask | PointerMotionMask | ExposureMask | StructureNotifyMask));
// Border pixel, event mask, colormap.
constexpr unsigned long kWindowValueMask = 0x2808;
static_assert(kWindowValueMask == (CWBorderPixel | CWEventMask | CWColormap));

constexpr int64_t kTimerPeriodNs = 16666666;  // 60 Hz
constexpr int kMaxEventWaitMs = 100;          // the idle event thread checks ten times a second
constexpr int64_t kMaxWaitPauseUs = 10000;    // waitEventAndDispatch
constexpr uint32_t kDoubleClickMs = 500;      // a press within 0.5 s of the previous one
constexpr int kFramesBeforeSharedImage = 30;  // half a second of a moving display

// A namespace-scope object whose destructor never runs. exit() runs the static destructors
// while other threads go on: a host that exits with the editor open, or whose X connection broke
// (Xlib's I/O error handler calls exit(), possibly on a window thread inside a locked Xlib call),
// would otherwise destroy a lock that a window thread holds or is about to take.
template <class T>
union NeverDestroyed {
  constexpr NeverDestroyed() : value() {}
  ~NeverDestroyed() {}
  T value;
};

// The shared display. openCloseMutex serialises the user count with opening and closing the
// display, so a window closing the display can never meet one that is about to use it; both are
// constant-initialised at namespace scope, so their lazy creation is race-safe, and both live as
// long as the process, so no thread can ever lock a destroyed one.
constinit NeverDestroyed<UncheckedMutex> openCloseMutexStorage;
constinit NeverDestroyed<UncheckedMutex> x11MutexStorage;
UncheckedMutex& openCloseMutex = openCloseMutexStorage.value;
UncheckedMutex& x11Mutex = x11MutexStorage.value;
std::atomic<Display*> sharedDisplay{nullptr};
std::atomic<int> x11Counter{0};
std::atomic<uint64_t> swallowedErrors{0};
XErrorHandler previousErrorHandler = nullptr;
bool errorHandlerInstalled = false;

// Errors of our own connection (a window destroyed under us, a bad parent id from the host) are
// not worth ending the process for; every other connection's errors are its owner's business.
int swallowOwnDisplayErrors(Display* display, XErrorEvent* error) {
  if (display == sharedDisplay.load(std::memory_order_acquire)) {
    swallowedErrors.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  return previousErrorHandler != nullptr ? previousErrorHandler(display, error) : 0;
}

// The display for a new window, opened by the first; null when it cannot be opened.
Display* acquireX11() {
  openCloseMutex.lazyThreadSafeInitialization();
  ScopedLock guard(openCloseMutex);
  x11Mutex.lazyThreadSafeInitialization();
  if (x11Counter.load() == 0) {
    ScopedLock x11(x11Mutex);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    sharedDisplay.store(display, std::memory_order_release);
    if (!errorHandlerInstalled) {
      previousErrorHandler = XSetErrorHandler(swallowOwnDisplayErrors);
      errorHandlerInstalled = true;
    }
  }
  x11Counter.fetch_add(1);
  return sharedDisplay.load(std::memory_order_acquire);
}

// A window no longer uses the display; the last one closes it.
void releaseX11() {
  ScopedLock guard(openCloseMutex);
  if (x11Counter.fetch_sub(1) != 1) return;
  ScopedLock x11(x11Mutex);
  Display* display = sharedDisplay.load(std::memory_order_acquire);
  XCloseDisplay(display);
  sharedDisplay.store(nullptr, std::memory_order_release);
}

// The MIT shared-memory calls, from libXext when the process can load it (the plug-in links
// nothing but Xlib). Loaded once and kept: Xlib calls into the library when a display that used
// the extension closes.
struct SharedMemoryCalls {
  Bool (*queryExtension)(Display*) = nullptr;
  Bool (*attach)(Display*, XShmSegmentInfo*) = nullptr;
  Bool (*detach)(Display*, XShmSegmentInfo*) = nullptr;
  Bool (*putImage)(Display*, Drawable, GC, XImage*, int, int, int, int, unsigned, unsigned, Bool) = nullptr;
};

// Null when libXext or one of its calls is missing. Under the X11 mutex.
const SharedMemoryCalls* sharedMemoryCalls() {
  static bool loaded = false;
  static SharedMemoryCalls calls;
  static bool complete = false;
  if (!loaded) {
    loaded = true;
    if (void* library = dlopen("libXext.so.6", RTLD_NOW | RTLD_LOCAL)) {
      calls.queryExtension = reinterpret_cast<decltype(calls.queryExtension)>(dlsym(library, "XShmQueryExtension"));
      calls.attach = reinterpret_cast<decltype(calls.attach)>(dlsym(library, "XShmAttach"));
      calls.detach = reinterpret_cast<decltype(calls.detach)>(dlsym(library, "XShmDetach"));
      calls.putImage = reinterpret_cast<decltype(calls.putImage)>(dlsym(library, "XShmPutImage"));
      complete = calls.queryExtension != nullptr && calls.attach != nullptr && calls.detach != nullptr &&
                 calls.putImage != nullptr;
    }
  }
  return complete ? &calls : nullptr;
}

bool hasOurPixelLayout(const Visual* visual) {
  return visual->c_class == TrueColor && visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
         visual->blue_mask == 0xFF;
}

// A 24-bit TrueColor visual with our masks whose images hold 32-bit pixels: the default visual
// when it is one, else any the screen offers; null when there is none.
Visual* findVisual(Display* display, int screen) {
  int formatCount = 0;
  XPixmapFormatValues* formats = XListPixmapFormats(display, &formatCount);
  bool depth24Has32BitPixels = false;
  for (int i = 0; i < formatCount; ++i) {
    if (formats[i].depth == 24 && formats[i].bits_per_pixel == 32) depth24Has32BitPixels = true;
  }
  if (formats != nullptr) XFree(formats);
  if (!depth24Has32BitPixels) return nullptr;
  Visual* visual = DefaultVisual(display, screen);
  if (DefaultDepth(display, screen) == 24 && hasOurPixelLayout(visual)) return visual;
  XVisualInfo info;
  if (XMatchVisualInfo(display, screen, 24, TrueColor, &info) && hasOurPixelLayout(info.visual)) return info.visual;
  return nullptr;
}

MouseState mouseStateFromX11(unsigned int state) {
  MouseState s;
  s.leftButtonIsDown = (state & Button1Mask) != 0;
  s.rightButtonIsDown = (state & Button3Mask) != 0;
  s.middleButtonIsDown = (state & Button2Mask) != 0;
  s.ctrlPressed = (state & ControlMask) != 0;
  s.shiftPressed = (state & ShiftMask) != 0;
  s.altPressed = (state & Mod1Mask) != 0;
  return s;
}

MouseButton mouseButtonFromX11(unsigned int button) {
  switch (button) {
    case 2:
      return MouseButton::Middle;
    case 3:
      return MouseButton::Right;
    default:
      return MouseButton::Left;
  }
}

Bool isEventOfWindow(Display*, XEvent* event, XPointer window) {
  return event->xany.window == reinterpret_cast<Window>(window);
}

struct QuitWait {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  // A pipe whose read end the event thread waits on beside the display connection: a byte in it
  // ends the wait. Both ends non-blocking.
  int wakeRead = -1;
  int wakeWrite = -1;
};

void runEventLoop(void* window) { static_cast<X11Window*>(window)->eventLoopFunc(); }
void runTimerLoop(void* window) { static_cast<X11Window*>(window)->timerLoopFunc(); }

}  // namespace

Key convertKeyFromX11(uint32_t keysym) {
  if (keysym == 0x20) return Key::Space;
  if (keysym >= 0x30 && keysym <= 0x39) return Key(int32_t(Key::Digit0) + int32_t(keysym - 0x30));
  if (keysym >= 0x41 && keysym <= 0x5A) return Key(int32_t(Key::UpperA) + int32_t(keysym - 0x41));
  if (keysym >= 0x61 && keysym <= 0x7A) return Key(int32_t(Key::LowerA) + int32_t(keysym - 0x61));
  if (keysym >= 0xFFB0 && keysym <= 0xFFB9) return Key(int32_t(Key::Digit0) + int32_t(keysym - 0xFFB0));
  switch (keysym) {
    case 0xFF08:
      return Key::Backspace;
    case 0xFF0D:
    case 0xFF8D:
      return Key::Enter;
    case 0xFF1B:
      return Key::Escape;
    case 0xFF51:
      return Key::Left;
    case 0xFF52:
      return Key::Up;
    case 0xFF53:
      return Key::Right;
    case 0xFF54:
      return Key::Down;
    case 0xFFFF:
      return Key::Delete;
    default:
      return Key::Other;
  }
}

void* x11SharedDisplay() { return sharedDisplay.load(std::memory_order_acquire); }
int x11DisplayUserCount() { return x11Counter.load(); }
uint64_t x11SwallowedErrorCount() { return swallowedErrors.load(std::memory_order_relaxed); }

IWindow* createPlatformWindow(WindowUsage usage, void* parentWindow, IWindowListener* listener, int width, int height) {
  return X11Window::create(usage, parentWindow, listener, width, height);
}

int32_t platformWindowSystem() { return 4; }

std::atomic<bool> X11Window::useSharedMemory{true};

X11Window::X11Window(IWindowListener* l) : listener(l) {
  timespec probe;
  useMonotonicClock = clock_gettime(CLOCK_MONOTONIC, &probe) == 0;
  eventMutex.lazyThreadSafeInitialization();
  drawMutex.lazyThreadSafeInitialization();
  auto* wait = createObject<QuitWait>();
  pthread_condattr_t attributes;
  ZB_CHECK(pthread_condattr_init(&attributes) == 0);
  if (useMonotonicClock) ZB_CHECK(pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0);
  ZB_CHECK(pthread_cond_init(&wait->condition, &attributes) == 0);
  ZB_CHECK(pthread_condattr_destroy(&attributes) == 0);
  ZB_CHECK(pthread_mutex_init(&wait->mutex, nullptr) == 0);
  // Without the pipe (a host out of descriptors) the window still works: the event thread then
  // sees a quit within its longest wait.
  int ends[2];
  if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    wait->wakeRead = ends[0];
    wait->wakeWrite = ends[1];
  }
  quitWait = wait;
}

X11Window* X11Window::create(WindowUsage, void* parentWindow, IWindowListener* listener, int width, int height) {
  auto* window = createObject<X11Window>(listener);
  if (!window->open(parentWindow, width, height)) {
    destroyObject(window);
    return nullptr;
  }
  return window;
}

bool X11Window::open(void* parentWindow, int width, int height) {
  Display* d = acquireX11();
  if (d == nullptr) return false;
  display = d;
  Window parent = 0;
  {
    ScopedLock x11(x11Mutex);
    const int screen = DefaultScreen(d);
    parent = parentWindow != nullptr ? reinterpret_cast<Window>(parentWindow) : RootWindow(d, screen);
    Visual* v = findVisual(d, screen);
    if (v == nullptr) return false;  // the destructor lets go of the display
    visual = v;
    const SharedMemoryCalls* shm = useSharedMemory.load() ? sharedMemoryCalls() : nullptr;
    sharedMemoryOffered = shm != nullptr && shm->queryExtension(d);
    XkbSetDetectableAutoRepeat(d, True, nullptr);

    colormap = XCreateColormap(d, parent, v, AllocNone);
    XSetWindowAttributes attributes = {};
    attributes.border_pixel = BlackPixel(d, screen);
    attributes.event_mask = kEventMask;
    attributes.colormap = colormap;
    // X has no empty windows: a minimised host's 0 x 0 becomes 1 x 1 on the server, while the
    // listener is told the size it asked for.
    windowId = XCreateWindow(d, parent, 0, 0, width > 0 ? width : 1, height > 0 ? height : 1, 0, 24, InputOutput, v,
                             kWindowValueMask, &attributes);
  }
  // The first buffer, asked for like every later one: under the window's locks, with the X11
  // mutex taken only around the image's Xlib calls, so the listener never runs under it.
  notifySize(width, height);
  {
    ScopedLock x11(x11Mutex);
    atomWmDeleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
    Atom deleteWindow = atomWmDeleteWindow;
    XSetWMProtocols(d, windowId, &deleteWindow, 1);
    atomXembed = XInternAtom(d, "_XEMBED", False);
    atomXembedInfo = XInternAtom(d, "_XEMBED_INFO", False);
    const long xembedInfo[2] = {0, 1};  // version 0, flags: mapped
    XChangeProperty(d, windowId, atomXembedInfo, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(xembedInfo), 2);
    if (parentWindow != nullptr) XReparentWindow(d, windowId, parent, 0, 0);
    XMapRaised(d, windowId);
    XSelectInput(d, windowId, kEventMask);
    graphicsContext = XCreateGC(d, windowId, 0, nullptr);
    XFlush(d);
  }

  startTimeUs = lastAnimationTimeUs = currentTimeUs();
  timerThreadStart.function = runTimerLoop;
  timerThreadStart.userData = this;
  eventThreadStart.function = runEventLoop;
  eventThreadStart.userData = this;
  timerThread = startPoolThread(&timerThreadStart, 0);
  eventThread = startPoolThread(&eventThreadStart, 0);
  threadsStarted = true;
  return true;
}

X11Window::~X11Window() {
  shouldQuit.exchange(true);
  wakeThreads(nullptr);
  if (threadsStarted) {
    joinPoolThread(eventThread);
    joinPoolThread(timerThread);
  }
  if (display != nullptr) {
    releaseX11Window();
    releaseX11();
  }
  eventMutex.destroy();
  drawMutex.destroy();
  auto* wait = static_cast<QuitWait*>(quitWait);
  ZB_CHECK(pthread_cond_destroy(&wait->condition) == 0);
  ZB_CHECK(pthread_mutex_destroy(&wait->mutex) == 0);
  if (wait->wakeRead >= 0) close(wait->wakeRead);
  if (wait->wakeWrite >= 0) close(wait->wakeWrite);
  destroyObject(static_cast<QuitWait*>(quitWait));
}

void X11Window::releaseX11Window() {
  ScopedLock x11(x11Mutex);
  auto* d = static_cast<Display*>(display);
  if (windowId == 0) return;  // refused at opening: nothing was created
  // The colormap and the GC belong to our connection, not to the window: they outlive it.
  XFreeColormap(d, colormap);
  if (graphicsContext != nullptr) XFreeGC(d, static_cast<GC>(graphicsContext));
  releaseSharedImage();
  if (xImage != nullptr) XFree(xImage);  // the pixels stay with the listener
  xImage = nullptr;
  if (!destroyedByServer.load()) XDestroyWindow(d, windowId);
  XSync(d, False);
  XEvent event;
  while (XCheckIfEvent(d, &event, isEventOfWindow, reinterpret_cast<XPointer>(windowId))) {
  }
}

int64_t X11Window::currentTimeUs() const {
  if (useMonotonicClock) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }
  timeval now;
  gettimeofday(&now, nullptr);
  return int64_t(now.tv_sec) * 1000000 + now.tv_usec;
}

int64_t X11Window::waitClockNs() const {
  timespec now;
  clock_gettime(useMonotonicClock ? CLOCK_MONOTONIC : CLOCK_REALTIME, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool X11Window::sleepUntil(int64_t deadlineNs, std::atomic<bool>* wake) {
  auto* wait = static_cast<QuitWait*>(quitWait);
  const timespec deadline = {time_t(deadlineNs / 1000000000), long(deadlineNs % 1000000000)};
  ZB_CHECK(pthread_mutex_lock(&wait->mutex) == 0);
  while (!shouldQuit.load() && (wake == nullptr || !wake->load())) {
    const int result = pthread_cond_timedwait(&wait->condition, &wait->mutex, &deadline);
    if (result == ETIMEDOUT) break;
    ZB_CHECK(result == 0);
  }
  if (wake != nullptr) wake->store(false);
  ZB_CHECK(pthread_mutex_unlock(&wait->mutex) == 0);
  return !shouldQuit.load();
}

void X11Window::wakeThreads(std::atomic<bool>* flag) {
  auto* wait = static_cast<QuitWait*>(quitWait);
  ZB_CHECK(pthread_mutex_lock(&wait->mutex) == 0);
  if (flag != nullptr) flag->store(true);
  ZB_CHECK(pthread_cond_broadcast(&wait->condition) == 0);
  ZB_CHECK(pthread_mutex_unlock(&wait->mutex) == 0);
  // A full pipe already holds a byte that ends the event thread's wait.
  const char byte = 1;
  if (wait->wakeWrite >= 0) {
    [[maybe_unused]] const ssize_t written = write(wait->wakeWrite, &byte, 1);
  }
}

void X11Window::waitForEvents() {
  auto* wait = static_cast<QuitWait*>(quitWait);
  pollfd fds[2] = {{ConnectionNumber(static_cast<Display*>(display)), POLLIN, 0}, {wait->wakeRead, POLLIN, 0}};
  const int ready = poll(fds, 2, kMaxEventWaitMs);
  if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
    char bytes[64];
    while (read(wait->wakeRead, bytes, sizeof bytes) > 0) {
    }
  }
  // A connection that reports an error or a hang-up would end every wait at once: the next
  // check meets the error; until then the thread looks no more often than when idle.
  if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    timespec pause = {0, long(kMaxEventWaitMs) * 1000000};
    nanosleep(&pause, nullptr);
  }
}

bool X11Window::terminated() { return destroyedByServer.load(); }

bool X11Window::showsThroughSharedMemory() {
  ScopedLock draw(drawMutex);
  return sharedImage != nullptr;
}

uint32_t X11Window::getTimeMs() {
  timeval now;
  gettimeofday(&now, nullptr);
  return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_usec) / 1000);
}

void* X11Window::systemHandle() { return reinterpret_cast<void*>(windowId); }

bool X11Window::requestResize(int width, int height, bool) {
  if (width <= 0 || height <= 0 || destroyedByServer.load()) return false;
  ScopedLock x11(x11Mutex);
  XResizeWindow(static_cast<Display*>(display), windowId, unsigned(width), unsigned(height));
  XFlush(static_cast<Display*>(display));
  return true;
}

bool X11Window::dispatchOneEvent() {
  XEvent event;
  bool got;
  {
    ScopedLock x11(x11Mutex);
    got = XCheckWindowEvent(static_cast<Display*>(display), windowId, kEventMask, &event);
  }
  if (got) processEvent(&event);
  return got;
}

void X11Window::waitEventAndDispatch() {
  int64_t pauseUs = 0;
  while (!shouldQuit.load() && !dispatchOneEvent()) {
    pauseUs = pauseUs * 2 + 1000;
    if (pauseUs > kMaxWaitPauseUs) pauseUs = kMaxWaitPauseUs;
    timespec pause = {0, long(pauseUs * 1000)};
    nanosleep(&pause, nullptr);
  }
}

void X11Window::eventLoopFunc() {
  pthread_setname_np(pthread_self(), "x11-events");
  while (!shouldQuit.load()) {
    if (!dispatchOneEvent()) waitForEvents();
  }
}

void X11Window::timerLoopFunc() {
  pthread_setname_np(pthread_self(), "x11-timer");
  // Ticks keep a 60 Hz schedule: neither the work nor a late wake-up slows the animation. A tick
  // more than a period late starts the schedule again from now, so no burst of ticks follows.
  int64_t nextTickNs = waitClockNs();
  while (!shouldQuit.load()) {
    doAnimation();
    sendRepaintIfUIDirty();
    nextTickNs += kTimerPeriodNs;
    const int64_t now = waitClockNs();
    if (nextTickNs < now) nextTickNs = now;
    if (!sleepUntil(nextTickNs, nullptr)) break;
  }
}

void X11Window::doAnimation() {
  const int64_t now = currentTimeUs();
  const double dt = double(now - lastAnimationTimeUs) * 1e-6;
  const double time = double(now - startTimeUs) * 1e-6;
  lastAnimationTimeUs = now;
  ScopedLock events(eventMutex);
  listener->onAnimate(dt, time);
}

void X11Window::sendRepaintIfUIDirty() {
  Box dirty;
  {
    ScopedLock draw(drawMutex);
    listener->recomputeDirtyAreas();
    dirtyAreasRecomputed = true;
    dirty = listener->getDirtyRectangle();
  }
  if (dirty.empty() || destroyedByServer.load()) return;
  XEvent expose = {};
  expose.xexpose.type = Expose;
  expose.xexpose.send_event = True;
  expose.xexpose.window = windowId;
  expose.xexpose.x = dirty.minX;
  expose.xexpose.y = dirty.minY;
  expose.xexpose.width = dirty.width();
  expose.xexpose.height = dirty.height();
  ScopedLock x11(x11Mutex);
  auto* d = static_cast<Display*>(display);
  expose.xexpose.display = d;
  XSendEvent(d, windowId, False, ExposureMask, &expose);
  XFlush(d);
  // The Expose wakes the event thread when it comes back from the server.
}

void X11Window::notifySize(int width, int height) {
  // The listener frees the old pixels inside onResized: the image that points at them is
  // replaced under the same draw lock, which the blit of an Expose holds too, so no blit can read
  // pixels that are gone (events of this window may be dispatched by waitEventAndDispatch on
  // another thread while the event thread runs). The X11 mutex comes last, around the image's
  // Xlib calls only.
  ScopedLock events(eventMutex);
  ScopedLock draw(drawMutex);
  if (width == currentWidth && height == currentHeight) return;
  currentWidth = width;
  currentHeight = height;
  buffer = listener->onResized(width, height);
  ScopedLock x11(x11Mutex);
  if (xImage != nullptr) XFree(xImage);
  xImage = nullptr;
  releaseSharedImage();
  if (buffer.empty()) return;
  xImage = XCreateImage(static_cast<Display*>(display), static_cast<Visual*>(visual), 24, ZPixmap, 0,
                        reinterpret_cast<char*>(buffer.pixels), unsigned(buffer.w), unsigned(buffer.h), 32,
                        int(buffer.pitch));
  // The segment is made once frames of this size keep coming: making it takes a round trip,
  // which the first frames of a new window, or of a size being dragged, should not wait for.
  framesBeforeSharedImage = sharedMemoryOffered && xImage != nullptr ? kFramesBeforeSharedImage : -1;
}

void X11Window::createSharedImage() {
  const SharedMemoryCalls* shm = sharedMemoryCalls();
  auto* d = static_cast<Display*>(display);
  const size_t pitch = size_t(buffer.w) * 4;
  const size_t bytes = pitch * size_t(buffer.h);
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return;  // no segment this time: XPutImage
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return;
  }
  auto* info = createObject<XShmSegmentInfo>();
  *info = XShmSegmentInfo{};
  info->shmid = id;
  info->shmaddr = static_cast<char*>(address);
  info->readOnly = True;
  // A server that cannot reach our memory (another machine, another namespace) refuses the
  // attachment with an error, which our handler swallows and counts: then never again.
  const uint64_t errorsBefore = swallowedErrors.load(std::memory_order_relaxed);
  const bool attached = shm->attach(d, info);
  XSync(d, False);
  // The segment goes once both sides let go of it, also if the process dies.
  shmctl(id, IPC_RMID, nullptr);
  XImage* image = nullptr;
  if (attached && swallowedErrors.load(std::memory_order_relaxed) == errorsBefore) {
    image = XCreateImage(d, static_cast<Visual*>(visual), 24, ZPixmap, 0, info->shmaddr, unsigned(buffer.w),
                         unsigned(buffer.h), 32, int(pitch));
  }
  if (image == nullptr) {
    if (attached) {
      shm->detach(d, info);
      XSync(d, False);
    }
    sharedMemoryOffered = false;
    shmdt(address);
    destroyObject(info);
    return;
  }
  image->obdata = reinterpret_cast<char*>(info);  // what XShmPutImage takes the segment from
  sharedImage = image;
  sharedSegment = info;
}

void X11Window::releaseSharedImage() {
  if (sharedImage == nullptr) return;
  auto* d = static_cast<Display*>(display);
  auto* info = static_cast<XShmSegmentInfo*>(sharedSegment);
  // The server lets go of the segment before we do: it may still be reading the last frame.
  sharedMemoryCalls()->detach(d, info);
  XSync(d, False);
  shmdt(info->shmaddr);
  XFree(sharedImage);  // the structure only
  destroyObject(info);
  sharedImage = nullptr;
  sharedSegment = nullptr;
}

void X11Window::processEvent(const void* xEvent) {
  const XEvent& event = *static_cast<const XEvent*>(xEvent);
  switch (event.type) {
    case KeyPress:
    case KeyRelease: {
      KeySym keysym = 0;
      {
        ScopedLock x11(x11Mutex);
        XKeyEvent keyEvent = event.xkey;
        char text[8];
        XLookupString(&keyEvent, text, sizeof text, &keysym, nullptr);
      }
      const Key key = convertKeyFromX11(uint32_t(keysym));
      ScopedLock events(eventMutex);
      if (event.type == KeyPress) {
        listener->onKeyDown(key);
      } else {
        listener->onKeyUp(key);
      }
      break;
    }
    case ButtonPress: {
      const XButtonEvent& b = event.xbutton;
      const bool isDouble = hadClick && uint32_t(b.time - lastClickServerTimeMs) < kDoubleClickMs + 1;
      lastClickServerTimeMs = uint32_t(b.time);  // wheel steps too: they restart the rule
      hadClick = true;
      lastMouseX = b.x;
      lastMouseY = b.y;
      const MouseState state = mouseStateFromX11(b.state);
      ScopedLock events(eventMutex);
      if (b.button == 4 || b.button == 5) {
        listener->onMouseWheel(b.x, b.y, 0, b.button == 4 ? 1 : -1, state);
      } else {
        listener->onMouseClick(b.x, b.y, mouseButtonFromX11(b.button), isDouble, state);
      }
      break;
    }
    case ButtonRelease: {
      const XButtonEvent& b = event.xbutton;
      lastMouseX = b.x;
      lastMouseY = b.y;
      if (b.button == 4 || b.button == 5) break;
      ScopedLock events(eventMutex);
      listener->onMouseRelease(b.x, b.y, mouseButtonFromX11(b.button), mouseStateFromX11(b.state));
      break;
    }
    case MotionNotify: {
      const XMotionEvent& m = event.xmotion;
      if (firstMoveAfterEnter) {
        lastMouseX = m.x;
        lastMouseY = m.y;
        firstMoveAfterEnter = false;
      }
      {
        ScopedLock events(eventMutex);
        listener->onMouseMove(m.x, m.y, m.x - lastMouseX, m.y - lastMouseY, mouseStateFromX11(m.state));
      }
      lastMouseX = m.x;
      lastMouseY = m.y;
      break;
    }
    case EnterNotify:
      firstMoveAfterEnter = true;
      break;
    case LeaveNotify: {
      ScopedLock events(eventMutex);
      listener->onMouseExitedWindow();
      break;
    }
    case Expose: {
      {
        ScopedLock draw(drawMutex);
        if (!dirtyAreasRecomputed) {
          listener->recomputeDirtyAreas();
          dirtyAreasRecomputed = true;
        }
      }
      {
        ScopedLock events(eventMutex);
        ScopedLock draw(drawMutex);
        listener->onDraw(WindowPixelFormat::BGRA8);
      }
      // The draw lock (not the event lock: animation goes on meanwhile) keeps the pixels alive
      // while the server reads them.
      ScopedLock draw(drawMutex);
      if (destroyedByServer.load() || xImage == nullptr) break;
      // An Expose sent before the last size change may reach past the current buffer.
      const XExposeEvent& e = event.xexpose;
      const int x0 = e.x < 0 ? 0 : e.x;
      const int y0 = e.y < 0 ? 0 : e.y;
      const int x1 = e.x + e.width < buffer.w ? e.x + e.width : buffer.w;
      const int y1 = e.y + e.height < buffer.h ? e.y + e.height : buffer.h;
      if (x1 <= x0 || y1 <= y0) break;
      if (sharedImage != nullptr) {
        // The rectangle into the shared segment, then a request that names it: none of the
        // pixels pass through the connection. The server may still be reading the previous
        // rectangle; what it reads then is this frame's pixels or the last one's, and this
        // request shows this frame's.
        auto* shared = static_cast<XImage*>(sharedImage);
        for (int y = y0; y < y1; ++y) {
          std::memcpy(shared->data + size_t(y) * size_t(shared->bytes_per_line) + size_t(x0) * 4,
                      reinterpret_cast<const char*>(buffer.pixels) + int64_t(y) * buffer.pitch + int64_t(x0) * 4,
                      size_t(x1 - x0) * 4);
        }
        ScopedLock x11(x11Mutex);
        auto* d = static_cast<Display*>(display);
        sharedMemoryCalls()->putImage(d, windowId, static_cast<GC>(graphicsContext), shared, x0, y0, x0, y0,
                                      unsigned(x1 - x0), unsigned(y1 - y0), False);
        XFlush(d);
        break;
      }
      ScopedLock x11(x11Mutex);
      auto* d = static_cast<Display*>(display);
      XPutImage(d, windowId, static_cast<GC>(graphicsContext), static_cast<XImage*>(xImage), x0, y0, x0, y0,
                unsigned(x1 - x0), unsigned(y1 - y0));
      XFlush(d);
      if (framesBeforeSharedImage > 0 && --framesBeforeSharedImage == 0) createSharedImage();
      break;
    }
    case DestroyNotify:
      if (event.xdestroywindow.window == windowId) destroyedByServer.store(true);
      break;
    case ConfigureNotify:
      notifySize(event.xconfigure.width, event.xconfigure.height);
      break;
    default:
      break;
  }
}

}  // namespace zorbel
