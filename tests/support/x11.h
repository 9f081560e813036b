// X11 fixtures for the editor window's tests: a private Xvfb per test, the test's own display
// connection with a parent window for the editor, XTest input through xdotool, and a wait helper.
//
// Every test starts its own Xvfb, which picks a free display itself (-displayfd), so the suite
// needs no display and parallel test processes never meet. The process's DISPLAY is pointed at
// it, which is where the editor window opens its connection. The server never resets (-noreset):
// a reset, each time the last client leaves, turns away a client that connects meanwhile.
#pragma once

// Include it after GoogleTest: Xlib's macros (None, Bool, Status) break GoogleTest's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zbtest {

// Starts a program (searched on PATH) with its arguments, its output dropped; returns its process
// id (-1 when it could not start).
inline pid_t startProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// Waits for a program of startProgram: its exit status, or -1 when it did not run or was killed.
inline int waitForProgram(pid_t pid) {
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Runs a program and waits for it.
inline int runProgram(const std::vector<std::string>& argv) { return waitForProgram(startProgram(argv)); }

// xdotool with the given arguments (XTest input: real key and button events); true when it ran
// (tools/setup.sh test installs it).
inline bool xdotool(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{"xdotool"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProgram(argv) == 0;
}

// Polls `condition` every millisecond for up to `seconds`; true when it became true.
inline bool waitUntil(const std::function<bool()>& condition, double seconds = 5.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A private Xvfb server with one screen of the given depth; DISPLAY points at it while it runs.
class XvfbServer {
 public:
  // `without` names an extension the server leaves out (none when null).
  explicit XvfbServer(int depth = 24, const char* size = "1024x768", const char* without = nullptr) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string screen = std::string(size) + "x" + std::to_string(depth);
    const std::string fd = std::to_string(fds[1]);
    std::vector<const char*> args{"Xvfb",         "-displayfd", fd.c_str(), "-screen", "0",
                                  screen.c_str(), "-nolisten",  "tcp",      "-noreset"};
    if (without != nullptr) args.insert(args.end(), {"-extension", without});
    args.push_back(nullptr);
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
      }
      execvp("Xvfb", const_cast<char* const*>(args.data()));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid > 0 && std::chrono::steady_clock::now() < end) {
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display = ":" + number;
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~XvfbServer() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display.empty(); }

  std::string display;  // ":N"

 private:
  pid_t pid = -1;
};

// The test's own connection to the server: it plays the host, owning the parent window, and
// watches the editor's window from outside (its geometry, its pixels, the Expose events sent to
// it).
class TestDisplay {
 public:
  // Xlib's default error handler stays in place: an error on this connection is a broken test.
  TestDisplay() { display = XOpenDisplay(nullptr); }
  ~TestDisplay() {
    if (display != nullptr) XCloseDisplay(display);
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // A mapped top-level window at (x, y) of the root, as a host's editor frame.
  Window createParent(int width = 640, int height = 480, int x = 0, int y = 0) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, unsigned(width), unsigned(height), 0, 0,
                                   0x808080);
    XStoreName(display, w, "x11parent");
    XMapWindow(display, w);
    XSync(display, False);
    return w;
  }

  // The children of `parent` and whether each is viewable.
  std::vector<std::pair<Window, bool>> children(Window parent) {
    Window root = 0, up = 0, *kids = nullptr;
    unsigned count = 0;
    std::vector<std::pair<Window, bool>> result;
    if (!XQueryTree(display, parent, &root, &up, &kids, &count)) return result;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a;
      XGetWindowAttributes(display, kids[i], &a);
      result.push_back({kids[i], a.map_state == IsViewable});
    }
    if (kids != nullptr) XFree(kids);
    return result;
  }

  // The pixels of the window's width x height region at (x, y), children included, as 0x00RRGGBB
  // words, row by row (empty when it cannot be read).
  std::vector<uint32_t> readPixels(Window w, int width, int height, int x0 = 0, int y0 = 0) {
    XSync(display, False);
    XImage* image = XGetImage(display, w, x0, y0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    std::vector<uint32_t> pixels;
    if (image == nullptr) return pixels;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) pixels.push_back(uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return pixels;
  }

  Display* display = nullptr;
};

}  // namespace zbtest
