// vokrin-lv2uicycles LIBRARY URI PORTS CONTROLS CYCLES: the plug-in's LV2 UI through the built
// library's descriptors, as two kinds of host use it; the library is loaded with dlopen,
// lv2_descriptor gives the plug-in (instantiated at 48 kHz with urid:map and options, its PORTS
// ports each on a zeroed buffer of its own, the first CONTROLS of them its control inputs) and
// lv2ui_descriptor its X11 UI, opened in a parent window of ours (ui:parent, instance-access,
// urid:map, options, ui:touch, ui:resize).
//
// First Qtractor's way, its transport stopped: no ui:idleInterface among the features, the idle
// interface asked for through extension_data after instantiating, idle called from a 20 ms timer
// of this thread, port_event for every control input when the UI opens and for each change the
// host makes, and no block run. The editor must appear and draw; a change of the Amount control
// (port 5) told through port_event must show on its knob; an XTest drag on that knob (xdotool,
// the user, on a thread of its own) must reach the host as touch on, writes of port 5 and touch
// off, on this thread, and turn the knob.
//
// Then jalv's way, again and again, as a host does each time its user opens the editor: the
// plug-in activated and run on an audio thread of ours in blocks of 256 frames, and each cycle
// instantiates the UI with ui:idleInterface among the features, calls idle from this thread for
// 50 ms, and cleans it up.
//
// Checks besides: every write and touch call comes from this thread; the editor's windows leave
// no thread behind (the count after the last cycle equals the count after the first), and once
// the plug-in is cleaned up and the library closed the thread count is back to its start. Exit 0
// when all holds; run it on a display of its own (xdotool on the path), and under ASan the leak
// check follows.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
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

#include "support/threadcount.h"
#include "support/x11.h"

namespace {

int failures = 0;
void fail(const char* what) {
  std::printf("FAIL: %s\n", what);
  ++failures;
}

std::map<std::string, LV2_URID> urids;
LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
  auto it = urids.find(uri);
  if (it != urids.end()) return it->second;
  const LV2_URID id = LV2_URID(urids.size() + 1);
  urids[uri] = id;
  return id;
}

constexpr uint32_t kAmountPort = 5;  // Global Amount, a knob at (650, 543) of the editor, 58 x 58

std::thread::id uiThread;
std::atomic<int> writes{0}, touches{0}, offThread{0};
std::atomic<int> amountWrites{0}, amountTouchesOn{0}, amountTouchesOff{0};
std::atomic<float> lastAmountWritten{-1.0f};

void onWrite(LV2UI_Controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  ++writes;
  offThread += std::this_thread::get_id() != uiThread;
  if (port == kAmountPort && size == sizeof(float) && format == 0) {
    ++amountWrites;
    lastAmountWritten = *static_cast<const float*>(buffer);
  }
}
void onTouch(LV2UI_Feature_Handle, uint32_t port, bool grabbed) {
  ++touches;
  offThread += std::this_thread::get_id() != uiThread;
  if (port == kAmountPort) ++(grabbed ? amountTouchesOn : amountTouchesOff);
}
int onResize(LV2UI_Feature_Handle, int, int) {
  offThread += std::this_thread::get_id() != uiThread;
  return 0;
}

// Pixels whose channels differ by more than a few levels.
int differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return int(std::max(a.size(), b.size()));
  int n = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      if (std::abs(int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF)) > 4) {
        ++n;
        break;
      }
  return n;
}

// The grey levels' standard deviation over the pixels, in 0 .. 1: a drawn editor is far from flat.
double greyDeviation(const std::vector<uint32_t>& pixels) {
  if (pixels.empty()) return 0.0;
  double sum = 0.0, squares = 0.0;
  for (uint32_t p : pixels) {
    double grey = (double((p >> 16) & 0xFF) + double((p >> 8) & 0xFF) + double(p & 0xFF)) / (3.0 * 255.0);
    sum += grey;
    squares += grey * grey;
  }
  double mean = sum / double(pixels.size());
  return std::sqrt(std::max(0.0, squares / double(pixels.size()) - mean * mean));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 6) {
    std::printf("usage: vokrin-lv2uicycles LIBRARY URI PORTS CONTROLS CYCLES\n");
    return 64;
  }
  const char* uri = argv[2];
  const int ports = std::atoi(argv[3]);
  const int controls = std::atoi(argv[4]);
  const int cycles = std::atoi(argv[5]);
  if (ports <= 0 || cycles <= 0 || controls <= int(kAmountPort) || controls > ports) {
    std::printf("PORTS and CYCLES are positive counts, CONTROLS one past the Amount port up to PORTS\n");
    return 64;
  }
  uiThread = std::this_thread::get_id();
  const int threadsAtStart = zbtest::threadCount();

  zbtest::TestDisplay host;
  Display* display = host.display;
  if (display == nullptr) {
    std::printf("cannot open the X display\n");
    return 2;
  }
  const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 807, 638, 0, 0, 0x303030);
  XMapWindow(display, parent);
  XSync(display, False);

  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("dlopen: %s\n", dlerror());
    return 1;
  }
  auto pluginEntry = reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
  auto uiEntry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(library, "lv2ui_descriptor"));
  if (pluginEntry == nullptr || uiEntry == nullptr) {
    std::printf("the library lacks lv2_descriptor or lv2ui_descriptor\n");
    return 1;
  }
  const LV2_Descriptor* plugin = nullptr;
  for (uint32_t i = 0; const LV2_Descriptor* d = pluginEntry(i); ++i)
    if (std::strcmp(d->URI, uri) == 0) plugin = d;
  const LV2UI_Descriptor* ui = uiEntry(0);
  if (plugin == nullptr || ui == nullptr) {
    std::printf("no plug-in %s or no UI in the library\n", uri);
    return 1;
  }

  LV2_URID_Map map{nullptr, mapUri};
  const int32_t maxBlock = 256;
  const LV2_Options_Option options[] = {{LV2_OPTIONS_INSTANCE, 0, mapUri(nullptr, LV2_BUF_SIZE__maxBlockLength),
                                         sizeof(int32_t), mapUri(nullptr, LV2_ATOM__Int), &maxBlock},
                                        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr}};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
  const LV2_Feature* pluginFeatures[] = {&mapFeature, &optionsFeature, nullptr};
  LV2_Handle instance = plugin->instantiate(plugin, 48000.0, "", pluginFeatures);
  if (instance == nullptr) {
    std::printf("the plug-in did not instantiate\n");
    return 1;
  }
  // Every port on a zeroed buffer of its own: control inputs at their lowest value, silent audio,
  // an atom input of no events.
  std::vector<std::vector<float>> buffers(size_t(ports), std::vector<float>(maxBlock, 0.0f));
  for (uint32_t port = 0; port < buffers.size(); ++port) plugin->connect_port(instance, port, buffers[port].data());

  LV2UI_Touch touch{nullptr, onTouch};
  LV2UI_Resize resize{nullptr, onResize};
  LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
  LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, instance};
  LV2_Feature touchFeature{LV2_UI__touch, &touch};
  LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  // The host's UI thread: X events of its own window drained, idle called, for a while.
  const LV2UI_Idle_Interface* idle = nullptr;
  auto idleFor = [&](LV2UI_Handle handle, int milliseconds, int period) {
    for (int waited = 0; waited < milliseconds; waited += period) {
      if (idle != nullptr && idle->idle(handle) != 0) fail("the UI asked to be closed");
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(period));
    }
  };

  // Qtractor's way, the transport stopped: nothing runs the plug-in.
  {
    const LV2_Feature* features[] = {&parentFeature, &accessFeature, &mapFeature, &optionsFeature,
                                     &touchFeature,  &resizeFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate(ui, uri, "", onWrite, nullptr, &widget, features);
    if (handle == nullptr || widget == nullptr) {
      fail("no UI for a host that calls idle without passing ui:idleInterface");
      return 1;
    }
    idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
    if (idle == nullptr) fail("the UI has no idle interface");
    for (uint32_t port = 0; port < uint32_t(controls); ++port)
      ui->port_event(handle, port, sizeof(float), 0, buffers[port].data());
    const Window editor = Window(reinterpret_cast<uintptr_t>(widget));
    int ex = 0, ey = 0;
    Window child = 0;
    XTranslateCoordinates(display, editor, DefaultRootWindow(display), 0, 0, &ex, &ey, &child);
    auto knob = [&] { return host.readPixels(editor, 58, 58, 650, 543); };
    // The knob's pixels once they differ from `from` (the editor draws at 60 Hz), or after 5 s.
    auto knobChangedFrom = [&](const std::vector<uint32_t>& from) {
      std::vector<uint32_t> now = knob();
      for (int i = 0; i < 100 && differing(from, now) < 50; ++i) {
        idleFor(handle, 50, 10);
        now = knob();
      }
      return now;
    };
    double deviation = 0.0;
    for (int i = 0; i < 100 && deviation < 0.05; ++i) {
      idleFor(handle, 100, 20);
      deviation = greyDeviation(host.readPixels(editor, 807, 638));
    }
    if (deviation < 0.05) fail("the editor does not draw");
    const std::vector<uint32_t> atZero = knob();

    // The host sets Amount (its own control, a preset): the knob turns.
    const float full = 1.0f;
    ui->port_event(handle, kAmountPort, sizeof full, 0, &full);
    const std::vector<uint32_t> atFull = knobChangedFrom(atZero);
    const int shown = differing(atZero, atFull);
    if (shown < 50) fail("a value told through port_event does not show on the knob");

    // The user drags the knob down while this thread goes on calling idle.
    const int x = ex + 679, y = ey + 572;
    enum { Dragging, Dragged, Failed };
    std::atomic<int> userStatus{Dragging};
    std::thread user([&] {
      std::vector<std::string> drag{"mousemove", std::to_string(x), std::to_string(y), "sleep", "0.2", "mousedown",
                                    "1"};
      for (int i = 1; i <= 8; ++i)
        for (std::string a : {std::string("mousemove"), std::to_string(x), std::to_string(y + 8 * i),
                              std::string("sleep"), std::string("0.05")})
          drag.push_back(a);
      drag.push_back("mouseup");
      drag.push_back("1");
      userStatus = zbtest::xdotool(drag) ? Dragged : Failed;
    });
    while (userStatus.load() == Dragging) idleFor(handle, 20, 20);
    user.join();
    if (userStatus.load() != Dragged) fail("xdotool did not drag (is it installed?)");
    idleFor(handle, 200, 20);  // what the window queued at the drag's end reaches the host
    const int dragged = differing(atFull, knobChangedFrom(atFull));
    std::printf(
        "Qtractor's way: port_event turned the knob (%d pixels), the drag %d more; %d writes of port %u "
        "(the last %.3f), touch %d on and %d off\n",
        shown, dragged, amountWrites.load(), kAmountPort, double(lastAmountWritten.load()), amountTouchesOn.load(),
        amountTouchesOff.load());
    if (dragged < 50) fail("the drag does not turn the knob");
    if (amountWrites.load() == 0) fail("the drag wrote nothing to the host");
    if (!(lastAmountWritten.load() >= 0.0f && lastAmountWritten.load() < 0.99f))
      fail("the drag's last value is not below full");
    if (amountTouchesOn.load() < 1 || amountTouchesOn.load() != amountTouchesOff.load())
      fail("the drag's touch calls do not pair");
    ui->cleanup(handle);
    idle = nullptr;
  }

  if (plugin->activate != nullptr) plugin->activate(instance);
  std::atomic<bool> playing{true};
  std::thread audio([&] {
    while (playing.load()) {
      plugin->run(instance, maxBlock);
      std::this_thread::sleep_for(std::chrono::microseconds(5333));
    }
  });

  const LV2_Feature* uiFeatures[] = {&parentFeature, &accessFeature, &mapFeature,  &optionsFeature,
                                     &touchFeature,  &resizeFeature, &idleFeature, nullptr};
  idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
  if (idle == nullptr) fail("the UI has no idle interface");

  int threadsAfterFirst = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate(ui, uri, "", onWrite, nullptr, &widget, uiFeatures);
    if (handle == nullptr || widget == nullptr) {
      fail("the UI did not come up with a widget");
      break;
    }
    idleFor(handle, 50, 10);
    ui->cleanup(handle);
    if (cycle == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      threadsAfterFirst = zbtest::threadCount();
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int threadsAfterLast = zbtest::threadCount();
  std::printf("%d cycles in %.1f s: threads at the start %d, after the first %d, after the last %d\n", cycles,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), threadsAtStart,
              threadsAfterFirst, threadsAfterLast);
  if (threadsAfterLast != threadsAfterFirst) fail("each window leaves threads behind");

  playing = false;
  audio.join();
  if (plugin->deactivate != nullptr) plugin->deactivate(instance);
  plugin->cleanup(instance);
#ifndef ZB_ASAN
  dlclose(library);  // under ASan left mapped, as vst3host leaves its modules (hostsupport.cpp)
#endif
  for (int i = 0; i < 100 && zbtest::threadCount() != threadsAtStart; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::printf("threads at the end %d; %d writes, %d touches\n", zbtest::threadCount(), writes.load(), touches.load());
  if (zbtest::threadCount() != threadsAtStart) fail("threads of the plug-in outlive it");
  if (offThread.load() != 0) fail("calls into the host came from another thread than its UI thread");
  XDestroyWindow(display, parent);
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
