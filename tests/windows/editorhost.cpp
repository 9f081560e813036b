/*
 * Gives the test host real Win32 windows for a plug-in editor and drives the X display from inside
 * Wine. EditorHost::open registers two classes sharing one window procedure and makes a top-level
 * window with a child to parent the editor. The procedure finds its EditorHost through
 * GWLP_USERDATA, stored at WM_NCCREATE from the creation parameter, records the top window's keys
 * and clears handles as windows are destroyed. Mouse moves, drags and screenshots run as Unix
 * commands through runUnixCommand, which pumps messages while it waits, so the windows keep
 * answering.
 */
#include "windows/editorhost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace zbhost {

namespace {

constexpr wchar_t kTopLevelClass[] = L"zbhost_top";
constexpr wchar_t kParentClass[] = L"zbhost_parent";

// One argument of a Windows command line, quoted so that Wine's splitting gives it back as is.
std::string quoteArgument(const std::string& argument) {
  // Backslashes are held back until the next character decides how many are written: before a
  // quote each is doubled and one more escapes the quote, so a\"b becomes "a\\\"b"; before any
  // other character they go as they are.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') backslashes = backslashes * 2 + 1;
    quoted.append(backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

// Replaces contents with the whole file, read as bytes; false only when the file cannot be opened.
bool readFile(const std::string& path, std::string* contents) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  contents->clear();
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) contents->append(buffer, n);
  std::fclose(f);
  return true;
}

}  // namespace

void pumpMessages(int ms) {
  pumpMessagesUntil([] { return false; }, ms);
}

// Queued messages are drained before each test of done, so done is tested at least once even with
// a zero timeout; between tests it waits at most 2 ms for new input. True as soon as done holds,
// false at the deadline.
bool pumpMessagesUntil(const std::function<bool()>& done, int timeoutMs) {
  const ULONGLONG end = GetTickCount64() + ULONGLONG(timeoutMs);
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    if (done()) return true;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
}

int runUnixCommand(const std::string& command, int timeoutMs) {
  static int serial = 0;
  char marker[64];
  // The marker name is unique per process and per call.
  std::snprintf(marker, sizeof(marker), "editorhost-%lu-%d.status", GetCurrentProcessId(), ++serial);
  // A marker left by an earlier process with the same id would otherwise end the wait at once.
  DeleteFileA(marker);
  // The command's output goes to stderr, and its exit status is written under a .part name and
  // then renamed, so the marker never appears half written.
  const std::string script =
      "( " + command + " ) >&2; echo $? > " + marker + ".part && mv " + marker + ".part " + marker;
  std::string line = "/bin/sh -c " + quoteArgument(script);
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  // Wine forks and execs a Unix program and returns no process: the handles it hands back are
  // whatever its stack held, so they are neither closed nor used. CREATE_SUSPENDED keeps it from
  // resuming that "thread" (a Unix program cannot be suspended; it runs at once).
  if (!CreateProcessA("Z:\\bin\\sh", line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &startup,
                      &process)) {
    std::printf("cannot start /bin/sh (error %lu): the editor host needs Wine\n", GetLastError());
    return -1;
  }
  // The exit status comes back through the marker, as no process handle is usable; -1 when sh
  // cannot start or no marker appears in time.
  std::string status;
  const bool ended =
      pumpMessagesUntil([&] { return GetFileAttributesA(marker) != INVALID_FILE_ATTRIBUTES; }, timeoutMs);
  if (!ended || !readFile(marker, &status)) {
    std::printf("unix command did not end within %d ms: %s\n", timeoutMs, command.c_str());
    return -1;
  }
  DeleteFileA(marker);
  return std::atoi(status.c_str());
}

// Outside the image the answer is opaque black, 0xFF000000; inside it is 0x00RRGGBB, three bytes
// per pixel in rows of width pixels.
uint32_t Screenshot::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return 0xFF000000u;
  const uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// Grabs the whole root window into pngPath and converts it to a binary PPM. %n gives the header's
// length: "P6 800 600 255" is 14 characters, so the data starts at byte 15 and must hold 800 * 600
// * 3 bytes.
bool takeScreenshot(const std::string& pngPath, Screenshot* out) {
  const std::string raw = pngPath + ".ppm";
  if (runUnixCommand("import -window root '" + pngPath + "' && convert '" + pngPath + "' -depth 8 ppm:'" + raw + "'") !=
      0) {
    return false;
  }
  std::string ppm;
  const bool read = readFile(raw, &ppm);
  DeleteFileA(raw.c_str());
  int width = 0, height = 0, maximum = 0, headerLength = 0;
  if (!read || std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maximum, &headerLength) != 3 ||
      maximum != 255 || width <= 0 || height <= 0) {
    std::printf("cannot read the screenshot %s\n", raw.c_str());
    return false;
  }
  const size_t bytes = size_t(width) * size_t(height) * 3;
  const size_t start = size_t(headerLength) + 1;  // one whitespace character after the maximum
  if (ppm.size() < start + bytes) return false;
  out->width = width;
  out->height = height;
  out->rgb.assign(ppm.begin() + std::ptrdiff_t(start), ppm.begin() + std::ptrdiff_t(start + bytes));
  return true;
}

// Shared by both classes. Messages before WM_NCCREATE find no host in GWLP_USERDATA and take the
// default path.
LRESULT CALLBACK EditorHost::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* host = reinterpret_cast<EditorHost*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (host != nullptr && window == host->top) {
    if (message == WM_KEYDOWN || message == WM_KEYUP) host->topLevelKeys.push_back(ReceivedKey{message, wParam});
    // The handles are cleared when their windows go, so close and the other members never use a
    // destroyed window.
    if (message == WM_NCDESTROY) host->top = nullptr;
  }
  if (host != nullptr && window == host->parent && message == WM_NCDESTROY) host->parent = nullptr;
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    // The host's own areas in two greys, so a screenshot shows where the editor is.
    HBRUSH brush =
        CreateSolidBrush(host != nullptr && window == host->parent ? RGB(0x60, 0x60, 0x60) : RGB(0x90, 0x90, 0x90));
    FillRect(dc, &paint.rcPaint, brush);
    DeleteObject(brush);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// Each class is registered once per process; a second open finds it and skips. AdjustWindowRect
// makes the client area exactly width by height.
bool EditorHost::open(int width, int height, int parentX, int parentY, int parentWidth, int parentHeight) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  for (const wchar_t* name : {kTopLevelClass, kParentClass}) {
    WNDCLASSW windowClass{};
    if (GetClassInfoW(instance, name, &windowClass)) continue;
    windowClass.lpfnWndProc = &EditorHost::procedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = name;
    if (!RegisterClassW(&windowClass)) {
      std::printf("cannot register the host's window class (error %lu)\n", GetLastError());
      return false;
    }
  }
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  RECT outer{0, 0, width, height};
  AdjustWindowRect(&outer, style, FALSE);
  top = CreateWindowExW(0, kTopLevelClass, L"host", style, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                        nullptr, nullptr, instance, this);
  if (top == nullptr) {
    std::printf("cannot create the top-level window (error %lu)\n", GetLastError());
    return false;
  }
  parent = CreateWindowExW(0, kParentClass, nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, parentX, parentY,
                           parentWidth, parentHeight, top, nullptr, instance, this);
  if (parent == nullptr) {
    std::printf("cannot create the editor's parent window (error %lu)\n", GetLastError());
    // Destroys the top-level window already made.
    close();
    return false;
  }
  ShowWindow(top, SW_SHOW);
  SetForegroundWindow(top);
  UpdateWindow(top);
  // Lets the first paint arrive before anything is drawn or captured.
  pumpMessages(100);
  return true;
}

// Destroying the top-level window destroys the parent, its child, too.
void EditorHost::close() {
  if (top != nullptr) DestroyWindow(top);
  top = nullptr;
  parent = nullptr;
  topLevelKeys.clear();
}

POINT EditorHost::screenPoint(HWND window, int x, int y) {
  POINT point{x, y};
  ClientToScreen(window, &point);
  return point;
}

SIZE EditorHost::clientSize(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return SIZE{client.right - client.left, client.bottom - client.top};
}

bool EditorHost::xdotool(const std::string& arguments) { return runUnixCommand("xdotool " + arguments) == 0; }

bool EditorHost::moveMouse(HWND window, int x, int y) {
  const POINT point = screenPoint(window, x, y);
  return xdotool("mousemove " + std::to_string(point.x) + " " + std::to_string(point.y));
}

// The pointer goes to the top window's bottom-right client corner, away from the editor, so no
// hover state is captured; after settleMs the screen is cut to width by height at the parent's
// screen origin.
bool EditorHost::screenshotOfEditor(int width, int height, const std::string& pngPath, int settleMs) {
  const SIZE topSize = clientSize(top);
  const POINT away = screenPoint(top, topSize.cx - 1, topSize.cy - 1);
  if (!xdotool("mousemove " + std::to_string(away.x) + " " + std::to_string(away.y))) return false;
  pumpMessages(settleMs);
  const POINT origin = screenPoint(parent, 0, 0);
  const std::string whole = pngPath + ".screen.png";
  Screenshot screen;
  if (!takeScreenshot(whole, &screen)) return false;
  const std::string crop = "convert '" + whole + "' -crop " + std::to_string(width) + "x" + std::to_string(height) +
                           "+" + std::to_string(origin.x) + "+" + std::to_string(origin.y) + " +repage '" + pngPath +
                           "'";
  const bool cropped = runUnixCommand(crop) == 0;
  DeleteFileA(whole.c_str());
  if (!cropped) std::printf("cannot cut the editor out of the screenshot\n");
  return cropped;
}

// One xdotool run presses at editor point (x, y) and moves straight down in steps; with dy 60 and
// 4 steps the offsets are 15, 30, 45 and 60, the last always exactly dy.
bool EditorHost::dragInEditor(int x, int y, int dy, int steps) {
  const POINT start = screenPoint(parent, x, y);
  std::string drag = "mousemove " + std::to_string(start.x) + " " + std::to_string(start.y) + " sleep 0.1 mousedown 1";
  for (int step = 1; step <= steps; ++step) {
    drag += " sleep 0.05 mousemove " + std::to_string(start.x) + " " + std::to_string(start.y + dy * step / steps);
  }
  drag += " sleep 0.1 mouseup 1";
  const bool done = xdotool(drag);
  // Gives the editor time to handle the mouse messages before the caller reads their effects.
  pumpMessages(300);
  return done;
}

namespace {

struct ClassSearch {
  const wchar_t* prefix;
  std::vector<HWND>* found;
};

// Matches on the first wcslen(prefix) characters of the class name; returns TRUE so enumeration
// goes on.
BOOL CALLBACK collectWindow(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<ClassSearch*>(parameter);
  wchar_t name[256];
  if (GetClassNameW(window, name, 256) > 0 && std::wcsncmp(name, search->prefix, std::wcslen(search->prefix)) == 0) {
    search->found->push_back(window);
  }
  return TRUE;
}

BOOL CALLBACK collectWindowAndChildren(HWND window, LPARAM parameter) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  // Only this process's top-level windows and, through EnumChildWindows, all their descendants are
  // searched.
  if (process != GetCurrentProcessId()) return TRUE;
  collectWindow(window, parameter);
  EnumChildWindows(window, &collectWindow, parameter);
  return TRUE;
}

}  // namespace

std::vector<HWND> windowsOfClassPrefix(const wchar_t* prefix) {
  std::vector<HWND> found;
  ClassSearch search{prefix, &found};
  EnumWindows(&collectWindowAndChildren, reinterpret_cast<LPARAM>(&search));
  return found;
}

}  // namespace zbhost
