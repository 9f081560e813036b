// The editor half of our own Windows test hosts (Windows only; the programs run under Wine with an
// X server, Xvfb in tools/test-windows.sh): the windows a host gives an editor, a message pump,
// real input through xdotool and screenshots through ImageMagick's import.
//
// The window layout is the one hosts use: a framed top-level window titled "host", and inside it
// a child window that is the editor's parent (the HWND of IPlugView::attached, of the VST2 and FL
// Studio editor opcodes, of the AAX view). The top-level window records the key messages it
// receives, which is where an editor sends the keys it does not use.
//
// Input and screenshots run on the Unix side: Wine starts a Unix program given by its Unix path
// (it forks and execs it, with no process handle to wait on), so a command is run by /bin/sh,
// which writes its exit status to a file that the host waits for while it pumps messages. The
// programs see the X server of DISPLAY and run in the host's current directory, so relative file
// names mean the same file on both sides. Plain program code, without GoogleTest.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zbhost {

// Runs `command` with /bin/sh on the Unix side and waits up to timeoutMs for it, pumping this
// thread's messages. Its exit status, or -1 when it could not be started or did not end in time.
int runUnixCommand(const std::string& command, int timeoutMs = 20000);

// Dispatches this thread's messages for about ms milliseconds.
void pumpMessages(int ms);
// Dispatches messages until done() holds (checked after each batch) or timeoutMs pass; done().
bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs);

// A picture of the whole X screen, 8-bit RGB.
struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;

  // 0xRRGGBB of screen pixel (x, y); 0xFF000000 outside the picture.
  uint32_t pixel(int x, int y) const;
};

// Takes a screenshot of the X screen, keeps it as pngPath (relative to the current directory)
// and reads it into out. False when import failed or its picture cannot be read.
bool takeScreenshot(const std::string& pngPath, Screenshot* out);

// One key message that reached the top-level window.
struct ReceivedKey {
  UINT message;
  WPARAM virtualKey;
};

class EditorHost {
 public:
  // Creates and shows the top-level window "host" with a client area of width x height at the
  // screen's top-left corner, and inside it, at (parentX, parentY), the editor's parent window of
  // parentWidth x parentHeight. False (with a message printed) when either cannot be made.
  bool open(int width, int height, int parentX, int parentY, int parentWidth, int parentHeight);
  // Destroys both windows (unless something destroyed them already).
  void close();
  ~EditorHost() { close(); }

  HWND topLevel() const { return top; }
  HWND editorParent() const { return parent; }

  // The screen (X root) position of a client point of a window.
  static POINT screenPoint(HWND window, int x, int y);
  // The client size of a window.
  static SIZE clientSize(HWND window);

  // Runs xdotool with these arguments (a shell word list); true when it exits 0.
  static bool xdotool(const std::string& arguments);
  // Moves the X pointer onto client point (x, y) of window.
  static bool moveMouse(HWND window, int x, int y);

  // A picture of the editor alone: with the X pointer moved away from it (off the top-level
  // window's far corner) and messages pumped for settleMs, the screen's width x height pixels at
  // the parent window's origin, kept as pngPath. False (with a message) when it failed.
  bool screenshotOfEditor(int width, int height, const std::string& pngPath, int settleMs = 1500);
  // A vertical drag with the left button on the editor point (x, y): press, dy pixels in `steps`
  // equal moves, release, then messages pumped for a moment. True when xdotool did it all.
  bool dragInEditor(int x, int y, int dy, int steps = 6);

  // Key messages the top-level window received so far.
  std::vector<ReceivedKey> topLevelKeys;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HWND top = nullptr;
  HWND parent = nullptr;
};

// Every top-level and child window of this process whose class name starts with prefix.
std::vector<HWND> windowsOfClassPrefix(const wchar_t* prefix);

}  // namespace zbhost
