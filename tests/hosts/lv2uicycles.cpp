// vokrin-lv2uicycles LIBRARY URI PORTS CYCLES: opens and closes the plug-in's LV2 UI again and
// again through the built library's descriptors, as a host does each time its user opens the
// editor.
//
// The library is loaded with dlopen; lv2_descriptor gives the plug-in (instantiated at 48 kHz
// with urid:map and options, its PORTS ports each on a zeroed buffer of its own, activated and
// run on an audio thread of ours in blocks of 256 frames), lv2ui_descriptor its X11 UI. Each
// cycle instantiates the UI with a parent window of ours (ui:parent, instance-access, urid:map,
// options, ui:touch, ui:resize), calls its idle interface from this thread for 50 ms, and cleans
// it up. Before the cycles, the same features without ui:idleInterface (a host that would never
// call the idle function, where the editor's edits would reach nobody) must give no UI and open
// no window. Checks: every UI comes up with a widget and an idle interface; every write and touch
// call comes from this thread; the editor's windows leave no thread behind (the count after the
// last cycle equals the count after the first), and once the plug-in is cleaned up and the
// library closed the thread count is back to its start. Exit 0 when all holds; run it on a
// display of its own, and under ASan the leak check follows.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/threadcount.h"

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

std::thread::id uiThread;
std::atomic<int> writes{0}, touches{0}, offThread{0};

void onWrite(LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {
  ++writes;
  offThread += std::this_thread::get_id() != uiThread;
}
void onTouch(LV2UI_Feature_Handle, uint32_t, bool) {
  ++touches;
  offThread += std::this_thread::get_id() != uiThread;
}
int onResize(LV2UI_Feature_Handle, int, int) {
  offThread += std::this_thread::get_id() != uiThread;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc != 5) {
    std::printf("usage: vokrin-lv2uicycles LIBRARY URI PORTS CYCLES\n");
    return 64;
  }
  const char* uri = argv[2];
  const int ports = std::atoi(argv[3]);
  const int cycles = std::atoi(argv[4]);
  if (ports <= 0 || cycles <= 0) {
    std::printf("PORTS and CYCLES are positive counts\n");
    return 64;
  }
  uiThread = std::this_thread::get_id();
  const int threadsAtStart = zbtest::threadCount();

  Display* display = XOpenDisplay(nullptr);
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
  if (plugin->activate != nullptr) plugin->activate(instance);
  std::atomic<bool> playing{true};
  std::thread audio([&] {
    while (playing.load()) {
      plugin->run(instance, maxBlock);
      std::this_thread::sleep_for(std::chrono::microseconds(5333));
    }
  });

  LV2UI_Touch touch{nullptr, onTouch};
  LV2UI_Resize resize{nullptr, onResize};
  LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
  LV2_Feature accessFeature{LV2_INSTANCE_ACCESS_URI, instance};
  LV2_Feature touchFeature{LV2_UI__touch, &touch};
  LV2_Feature resizeFeature{LV2_UI__resize, &resize};
  LV2_Feature idleFeature{LV2_UI__idleInterface, nullptr};
  const LV2_Feature* uiFeatures[] = {&parentFeature, &accessFeature, &mapFeature,  &optionsFeature,
                                     &touchFeature,  &resizeFeature, &idleFeature, nullptr};
  auto idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
  if (idle == nullptr) fail("the UI has no idle interface");

  // Without the idle interface: refused, nothing opened, and the instance plays on.
  {
    const LV2_Feature* noIdleFeatures[] = {&parentFeature, &accessFeature, &mapFeature, &optionsFeature,
                                           &touchFeature,  &resizeFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate(ui, uri, "", onWrite, nullptr, &widget, noIdleFeatures);
    if (handle != nullptr) fail("the UI came up for a host without ui:idleInterface");
    if (widget != nullptr) fail("a widget was handed to a host without ui:idleInterface");
    Window root = 0, parentOfParent = 0, *children = nullptr;
    unsigned int childCount = 0;
    XQueryTree(display, parent, &root, &parentOfParent, &children, &childCount);
    if (children != nullptr) XFree(children);
    if (childCount != 0) fail("a window was opened for a host without ui:idleInterface");
    std::printf("without ui:idleInterface: %s\n", handle == nullptr ? "no UI" : "a UI");
    if (handle != nullptr) ui->cleanup(handle);
  }

  int threadsAfterFirst = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle handle = ui->instantiate(ui, uri, "", onWrite, nullptr, &widget, uiFeatures);
    if (handle == nullptr || widget == nullptr) {
      fail("the UI did not come up with a widget");
      break;
    }
    for (int i = 0; i < 5; ++i) {
      if (idle != nullptr && idle->idle(handle) != 0) fail("the UI asked to be closed");
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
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
  XCloseDisplay(display);
  std::printf("%d failure(s)\n", failures);
  return failures == 0 ? 0 : 1;
}
