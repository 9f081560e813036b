// vokrin-x11harness: plays the host of an editor window under X11.
//
//   vokrin-x11harness [-t MS] [--idle-cpu SECONDS] [--editor gradient|demo|background|gallery|vokrin]
//                     [--readback] [--close-during drag|resize]
//       Creates and maps a top-level window named "x11parent" at (0, 0) (640 x 480; 1000 x 760
//       for the demo editor and the gallery), prints "parent 0x<XID>", opens the editor in it at (0, 0), prints
//       "child 0x<XID>" and runs for MS milliseconds (default 3000).
//        - gradient (default): the window listener of the tests in an X11 window of 400 x 300: a
//          gradient (red across, green down) with a white 12 x 12 square at each left click;
//          every listener call but the timer's is printed as it comes ("onMouseClick 150 100 0
//          0 ...").
//        - demo: the demo editor (807 x 638) opened through IGraphics::openUI; at the end it
//          prints "canvas clicks N".
//        - background: the lit-background test editor (807 x 638, two knobs) in a parent of
//          1700 x 1340, opened through IGraphics::openUI. It prints "shown 807x638" once the
//          window shows the editor's buffer; each SIGUSR1 asks the window for the other of
//          1614 x 1276 (2.0) and 807 x 638 and prints "shown WxH" when it is on the screen;
//          SIGUSR2 ends the run early. At the end: "root clicks N knob drags M" (clicks no
//          widget took, and knob gestures).
//        - gallery: the widget gallery (807 x 638, support/gallery.h) opened through
//          IGraphics::openUI with its own client. It prints each widget's box in window pixels
//          ("widget knobA 60 70 140 150"), "trail sectionKnob1 X Y" (a pixel of that knob's lit
//          trail), "point wheelE X Y" and the like (the points its script clicks on the plug-in's
//          own widgets), every gesture as it comes ("begin 0", "automate 0 0.750000", "end 0") and,
//          at the end, every parameter's normalized value ("value 0 0.750000").
//        - vokrin: the plug-in's complete editor, made by an in-process VokrinClient as a host
//          asks for it, in a parent of 1700 x 1340; an audio thread feeds the client a 220 Hz
//          tone in 512-frame blocks at the real-time pace. Like background, it prints "shown
//          WxH" and switches between 1.0 and 2.0 at each SIGUSR1, ending at SIGUSR2; with each
//          "shown" it prints the keyboard's E key centre in window pixels ("key E X Y"). Every
//          gesture is printed as it comes ("begin 26", "automate 26 1.000000", "end 26"); after
//          the first "shown", "allow E start V", and at the end "allow E V" (the normalized
//          value of "Allow E").
//       With --idle-cpu, the process's CPU time over the last SECONDS of the run is printed, per
//       thread, from /proc's task statistics. With --readback (demo), the window's pixels read
//       back with XGetImage are compared with the editor's window buffer ("readback equal").
//       With --close-during (demo), the harness itself starts a knob drag with xdotool (or asks
//       for a new size) and closes the editor in the middle of it, printing how long closing
//       took. At the end it lists the parent's children ("child 0x... 400x300+0+0 viewable"),
//       closes the editor and exits 0 when a child was viewable, 2 when none was, 1 on errors.
//
// Run it on a display of its own (tests/hosts/x11.sh starts an Xvfb for it).
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

// Before Xlib, whose macros (Complex, None, ...) would rename what these headers declare.
#include "vokrin/editor/gui.h"
#include "vokrin/engine/main.h"

#include "support/backgroundeditor.h"
#include "support/demoeditor.h"
#include "support/gallery.h"
#include "support/logginglistener.h"
#include "support/x11.h"
#include "zorbel/core/alloc.h"
#include "zorbel/window/x11window.h"

namespace {

volatile sig_atomic_t switchSizeRequested = 0, finishRequested = 0;
void onSwitchSize(int) { switchSizeRequested = 1; }
void onFinish(int) { finishRequested = 1; }

// CPU ticks (user + system) of each thread of this process, by thread id, with its name.
std::map<std::string, std::pair<std::string, long>> threadTicks() {
  std::map<std::string, std::pair<std::string, long>> result;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return result;
  while (dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    char name[64] = "?";
    if (FILE* f = std::fopen((base + "/comm").c_str(), "r")) {
      if (std::fgets(name, sizeof name, f) != nullptr) name[std::strcspn(name, "\n")] = 0;
      std::fclose(f);
    }
    long utime = 0, stime = 0;
    if (FILE* f = std::fopen((base + "/stat").c_str(), "r")) {
      char line[1024];
      if (std::fgets(line, sizeof line, f) != nullptr) {
        // Fields after the name in parentheses, which may hold spaces: state is field 3,
        // utime 14 and stime 15.
        const char* rest = std::strrchr(line, ')');
        if (rest != nullptr) {
          char state;
          std::sscanf(rest + 2, "%c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &state, &utime, &stime);
        }
      }
      std::fclose(f);
    }
    result[entry->d_name] = {name, utime + stime};
  }
  closedir(tasks);
  return result;
}

void printIdleCpu(const std::map<std::string, std::pair<std::string, long>>& before,
                  const std::map<std::string, std::pair<std::string, long>>& after, double seconds) {
  const double ticksPerSecond = double(sysconf(_SC_CLK_TCK));
  long total = 0;
  std::string perThread;
  for (const auto& [id, thread] : after) {
    auto start = before.find(id);
    const long ticks = thread.second - (start != before.end() ? start->second.second : 0);
    total += ticks;
    perThread += " " + thread.first + "=" + std::to_string(ticks);
  }
  std::printf("idle cpu over %.1f s: %.2f%% of one core (%ld ticks of 1/%.0f s;%s)\n", seconds,
              100.0 * double(total) / ticksPerSecond / seconds, total, ticksPerSecond, perThread.c_str());
}

// The window's pixels as the server holds them equal the editor's window buffer (retried for a
// while: the window's threads may still be drawing).
bool readbackEqualsWindowBuffer(zbtest::TestDisplay& host, Window child, zorbel::GUIGraphics& editor) {
  const zorbel::UISize size = editor.windowSize();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::vector<uint32_t> pixels = host.readPixels(child, size.width, size.height);
    int differing = 0;
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        uint32_t v;
        std::memcpy(&v, editor.windowBuffer + size_t(y) * size_t(size.width) + size_t(x), 4);
        differing += (v & 0xFFFFFF) != pixels[size_t(y) * size_t(size.width) + size_t(x)];
      }
    }
    if (differing == 0) return true;
    if (attempt == 99) std::printf("readback differs in %d pixels\n", differing);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Closes the demo editor in the middle of a knob drag (pointer still moving) or of a resize.
int closeDuring(const std::string& what, zbtest::DemoEditor& editor) {
  if (what == "drag") {
    const zorbel::Box knob = editor.knobs[0]->position();
    const int x = (knob.minX + knob.maxX) / 2, y = (knob.minY + knob.maxY) / 2;
    if (!zbtest::xdotool({"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"})) return 1;
    for (int i = 0; i < 200 && editor.context->dragged == nullptr; ++i) {
      zbtest::xdotool({"mousemove_relative", "--", "0", "-2"});
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (editor.context->dragged == nullptr) {
      std::printf("no drag started\n");
      return 1;
    }
    // The pointer keeps moving while the editor closes: drags, redraws and repaints go on.
    std::vector<std::string> moves;
    for (int i = 0; i < 40; ++i) {
      for (const char* a : {"mousemove_relative", "--", "0", "-1", "sleep", "0.005"}) moves.push_back(a);
    }
    const pid_t mover = zbtest::startProgram([&] {
      std::vector<std::string> argv{"xdotool"};
      argv.insert(argv.end(), moves.begin(), moves.end());
      return argv;
    }());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    const auto start = std::chrono::steady_clock::now();
    editor.closeUI();
    std::printf("closed during a drag in %.1f ms\n", millisecondsSince(start));
    zbtest::waitForProgram(mover);
    zbtest::xdotool({"mouseup", "1"});
    return 0;
  }
  if (what == "resize") {
    int w = 1000, h = 800;
    editor.getMaxSmallerValidSize(&w, &h);
    const bool asked = editor.nativeWindowResize(w, h);
    const auto start = std::chrono::steady_clock::now();
    editor.closeUI();
    std::printf("closed during a resize to %dx%d (%s) in %.1f ms\n", w, h, asked ? "asked" : "refused",
                millisecondsSince(start));
    return asked ? 0 : 1;
  }
  std::fprintf(stderr, "--close-during drag|resize\n");
  return 1;
}

// Waits until the window has width x height pixels and shows the editor's buffer, then says so.
bool waitUntilShown(zbtest::TestDisplay& host, Window child, zorbel::GUIGraphics& editor, int width, int height) {
  if (!zbtest::waitUntil([&] { return editor.windowSize() == zorbel::UISize{width, height}; }, 10.0)) {
    std::printf("the window did not reach %dx%d\n", width, height);
    return false;
  }
  if (!readbackEqualsWindowBuffer(host, child, editor)) return false;
  std::printf("shown %dx%d\n", width, height);
  std::fflush(stdout);
  return true;
}

// The centre of the keyboard's E key, in window pixels.
void printKeyE(vokrin::VokrinGUI& gui) {
  const zorbel::Box c = gui.contentBox;
  const zorbel::Box k = gui.keyboard->position();
  const zorbel::Box e = gui.keyboard->getKeyPosition(4, gui.tuneKeyboardParam->get());
  std::printf("key E %d %d\n", c.minX + k.minX + (e.minX + e.maxX) / 2, c.minY + k.minY + (e.minY + e.maxY) / 2);
  std::fflush(stdout);
}

// Plays the host's audio thread: a 220 Hz tone, mono, 512 frames every 11.6 ms, until stopped.
// While paused it feeds nothing, so the meter falls silent and the screen settles (for the
// readback comparison of waitUntilShown).
class ToneFeeder {
 public:
  explicit ToneFeeder(vokrin::VokrinClient* client) : client(client) {
    client->resetFromHost(44100.0, 512, 1, 1);
    thread = std::thread([this] { run(); });
  }
  ~ToneFeeder() {
    stop.store(true);
    thread.join();
  }

 private:
  void run() {
    std::vector<float> in(512), out(512);
    double phase = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop.load()) {
      if (paused.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        next = std::chrono::steady_clock::now();
        continue;
      }
      for (float& v : in) {
        v = float(0.3 * std::sin(phase) + 0.1 * std::sin(3 * phase));
        phase += 2 * 3.141592653589793 * 220.0 / 44100.0;
      }
      float* inputs[1] = {in.data()};
      float* outputs[1] = {out.data()};
      client->processAudioFromHost(inputs, outputs, 512, zorbel::TimeInfo{}, false);
      next += std::chrono::microseconds(11610);
      std::this_thread::sleep_until(next);
    }
  }
  vokrin::VokrinClient* client;

 public:
  std::atomic<bool> paused{false};

 private:
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The gallery's widget boxes and a pixel of the first section knob's lit trail (at a quarter of
// the travel: lit while the value is above 0.25), in window pixels.
void printGallery(zbtest::WidgetGallery& gallery) {
  const zorbel::Box c = gallery.contentBox;
  for (const zbtest::WidgetGallery::Placed& p : gallery.placed) {
    const zorbel::Box b = p.element->position();
    std::printf("widget %s %d %d %d %d\n", p.name.c_str(), c.minX + b.minX, c.minY + b.minY, c.minX + b.maxX,
                c.minY + b.maxY);
  }
  auto* knob = static_cast<zorbel::UIKnob*>(gallery.widget("sectionKnob1"));
  const zorbel::UIKnob::Geometry g = knob->geometry();
  const float radius = (knob->trailRadiusMin + knob->trailRadiusMax) / 4.0f * g.side;
  const float angle = knob->trailMinAngle * 0.75f + knob->trailMaxAngle * 0.25f;  // 0 = up, clockwise
  const zorbel::Box b = knob->position();
  std::printf("trail sectionKnob1 %ld %ld\n", std::lround(c.minX + b.minX + g.centerX + radius * std::sin(angle)),
              std::lround(c.minY + b.minY + g.centerY - radius * std::cos(angle)));
  gallery.printPoints(c.minX, c.minY);
}

}  // namespace

int main(int argc, char** argv) {
  int runMs = 3000;
  double idleSeconds = 0;
  std::string editorKind = "gradient", closeDuringWhat;
  bool readback = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "-t") && i + 1 < argc) {
      runMs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--idle-cpu") && i + 1 < argc) {
      idleSeconds = std::atof(argv[++i]);
    } else if (!std::strcmp(argv[i], "--editor") && i + 1 < argc) {
      editorKind = argv[++i];
    } else if (!std::strcmp(argv[i], "--readback")) {
      readback = true;
    } else if (!std::strcmp(argv[i], "--close-during") && i + 1 < argc) {
      closeDuringWhat = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [-t MS] [--idle-cpu SECONDS] [--editor gradient|demo|background|gallery|vokrin] "
                   "[--readback] "
                   "[--close-during drag|resize]\n",
                   argv[0]);
      return 1;
    }
  }
  const bool demo = editorKind == "demo", background = editorKind == "background";
  const bool gallery = editorKind == "gallery", complete = editorKind == "vokrin";
  if (!demo && !background && !gallery && !complete && editorKind != "gradient") {
    std::fprintf(stderr, "unknown editor %s\n", editorKind.c_str());
    return 1;
  }
  zbtest::TestDisplay host;
  if (host.display == nullptr) {
    std::fprintf(stderr, "cannot open display\n");
    return 1;
  }
  const Window parent = background || complete ? host.createParent(1700, 1340)
                        : demo || gallery ? host.createParent(1000, 760)
                                          : host.createParent();
  std::printf("parent 0x%lx\n", parent);
  std::fflush(stdout);

  zbtest::LoggingListener listener;
  listener.echo = true;
  zorbel::Owned<zbtest::DemoEditor> editor;
  zorbel::Owned<zbtest::BackgroundTestEditor> lit;
  zorbel::Owned<zbtest::WidgetGallery> galleryEditor;
  zbtest::PrintingHostCommand pluginHost;
  vokrin::VokrinClient* plugin = nullptr;
  vokrin::VokrinGUI* pluginEditor = nullptr;
  zorbel::IWindow* window = nullptr;
  void* child = nullptr;
  if (complete) {
    signal(SIGUSR1, onSwitchSize);
    signal(SIGUSR2, onFinish);
    plugin = zorbel::createObject<vokrin::VokrinClient>();
    plugin->setHostCommand(&pluginHost);
    pluginEditor = static_cast<vokrin::VokrinGUI*>(plugin->ensureGraphics());
    child = pluginEditor->openUI(reinterpret_cast<void*>(parent), nullptr, plugin, zorbel::GraphicsBackend::X11);
  } else if (background) {
    signal(SIGUSR1, onSwitchSize);
    signal(SIGUSR2, onFinish);
    lit.reset(zorbel::createObject<zbtest::BackgroundTestEditor>());
    child = lit->openUI(reinterpret_cast<void*>(parent), nullptr, nullptr, zorbel::GraphicsBackend::X11);
  } else if (gallery) {
    galleryEditor.reset(zorbel::createObject<zbtest::WidgetGallery>());
    child = galleryEditor->openUI(reinterpret_cast<void*>(parent), nullptr, &galleryEditor->client,
                                  zorbel::GraphicsBackend::X11);
  } else if (demo) {
    editor.reset(zorbel::createObject<zbtest::DemoEditor>());
    child = editor->openUI(reinterpret_cast<void*>(parent), nullptr, nullptr, zorbel::GraphicsBackend::X11);
  } else {
    window = zorbel::createPlatformWindow(zorbel::WindowUsage::Embedded, reinterpret_cast<void*>(parent), &listener,
                                          400, 300);
    child = window != nullptr ? window->systemHandle() : nullptr;
  }
  if (child == nullptr) {
    std::fprintf(stderr, "the editor window did not open\n");
    return 1;
  }
  if (gallery) printGallery(*galleryEditor);
  std::printf("child %p\n", child);
  std::fflush(stdout);

  const auto start = std::chrono::steady_clock::now();
  if (!closeDuringWhat.empty()) {
    if (!demo) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int status = closeDuring(closeDuringWhat, *editor);
    editor.reset();
    return status;
  }
  const auto end = start + std::chrono::milliseconds(runMs);
  if (complete) {
    const Window childWindow = Window(reinterpret_cast<uintptr_t>(child));
    int status;
    {
      ToneFeeder audio(plugin);
      audio.paused.store(true);
      status = waitUntilShown(host, childWindow, *pluginEditor, 807, 638) ? 0 : 1;
      audio.paused.store(false);
      if (status == 0) printKeyE(*pluginEditor);
      std::printf("allow E start %f\n", plugin->parameter(vokrin::kAllowC + 4)->getNormalized());
      std::fflush(stdout);
      bool large = false;
      while (status == 0 && !finishRequested && std::chrono::steady_clock::now() < end) {
        if (switchSizeRequested) {
          switchSizeRequested = 0;
          large = !large;
          const int w = large ? 1614 : 807, h = large ? 1276 : 638;
          audio.paused.store(true);
          if (!pluginEditor->nativeWindowResize(w, h) || !waitUntilShown(host, childWindow, *pluginEditor, w, h)) {
            status = 1;
          } else {
            printKeyE(*pluginEditor);
          }
          audio.paused.store(false);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      pluginEditor->closeUI();
    }
    std::printf("allow E %f\n", plugin->parameter(vokrin::kAllowC + 4)->getNormalized());
    std::fflush(stdout);
    zorbel::destroyObject(plugin);
    return status;
  }
  if (background) {
    const Window childWindow = Window(reinterpret_cast<uintptr_t>(child));
    int status = waitUntilShown(host, childWindow, *lit, 807, 638) ? 0 : 1;
    bool large = false;
    while (status == 0 && !finishRequested && std::chrono::steady_clock::now() < end) {
      if (switchSizeRequested) {
        switchSizeRequested = 0;
        large = !large;
        const int w = large ? 1614 : 807, h = large ? 1276 : 638;
        if (!lit->nativeWindowResize(w, h) || !waitUntilShown(host, childWindow, *lit, w, h)) status = 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("root clicks %d knob drags %d\n", lit->rootClicks.load(), lit->knobs[0]->drags + lit->knobs[1]->drags);
    std::fflush(stdout);
    lit.reset();
    return status;
  }
  const auto idleFrom = end - std::chrono::milliseconds(long(idleSeconds * 1000));
  std::this_thread::sleep_until(idleFrom);
  const auto ticksBefore = threadTicks();
  const auto measuredFrom = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(end);
  if (idleSeconds > 0) {
    printIdleCpu(ticksBefore, threadTicks(),
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - measuredFrom).count());
  }
  int status = 0;
  if (readback && demo) {
    const bool equal = readbackEqualsWindowBuffer(host, Window(reinterpret_cast<uintptr_t>(child)), *editor);
    std::printf("readback %s\n", equal ? "equal" : "differs");
    if (!equal) status = 1;
  }

  int viewable = 0;
  for (const auto& [kid, isViewable] : host.children(parent)) {
    XWindowAttributes a;
    XGetWindowAttributes(host.display, kid, &a);
    std::printf("child 0x%lx %dx%d+%d+%d %s\n", kid, a.width, a.height, a.x, a.y, isViewable ? "viewable" : "unmapped");
    viewable += isViewable;
  }
  if (gallery) {
    galleryEditor->closeUI();
    for (int i = 0; i < galleryEditor->client.numParameters(); ++i)
      std::printf("value %d %f\n", i, galleryEditor->parameter(i)->getNormalized());
    galleryEditor.reset();
  } else if (demo) {
    std::printf("canvas clicks %d\n", editor->canvasElement->clicks.load());
    editor.reset();
  } else {
    std::printf("%d frames drawn, %d animation ticks in %.1f s\n", listener.count("onDraw"), listener.animateCount(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    zorbel::destroyObject(window);
  }
  std::fflush(stdout);
  if (status != 0) return status;
  return viewable > 0 ? 0 : 2;
}
