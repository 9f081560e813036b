// A VST3 module for vst3host's view mode, apart from the plug-in's own editor: the framework's
// VST3 client on a small client of its own whose editor is a plain X11 child window of the host's
// parent window, tiled in four colours. Like the real editor's, that window has a thread of its
// own from which it makes its gestures: every 100 ms one drag on "Gain" (begin, three values,
// end), and once a request for a larger size. vst3host must hear all of them on its UI thread, from its run loop.
//
// Not a deliverable: it exists in the test build only (tests/hosts/StandIn.vst3).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "zorbel/client/client.h"
#include "zorbel/client/graphics.h"
#include "zorbel/client/params.h"
#include "zorbel/core/alloc.h"

// Last: Xlib's macros (Bool, None, Status) would rename the framework's own names.
#include <X11/Xlib.h>

namespace {

using namespace zorbel;

class StandInWindowEditor final : public IGraphics {
 public:
  ~StandInWindowEditor() override { closeUI(); }

  // [host UI thread]
  void* openUI(void* parentInfo, void*, IClient* iclient, GraphicsBackend) override {
    closeUI();
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    const Window parent = Window(reinterpret_cast<uintptr_t>(parentInfo));
    window = XCreateSimpleWindow(display, parent, 0, 0, unsigned(width), unsigned(height), 0, 0, 0x3080C0);
    // Drawn by the X server itself: a tiled pattern of four colours, so the host sees pixels.
    const Pixmap tile = XCreatePixmap(display, window, 16, 16, unsigned(DefaultDepth(display, DefaultScreen(display))));
    GC gc = XCreateGC(display, tile, 0, nullptr);
    const unsigned long colours[4] = {0x3080C0, 0xC08030, 0x30C080, 0xF0F0F0};
    for (int i = 0; i < 4; ++i) {
      XSetForeground(display, gc, colours[i]);
      XFillRectangle(display, tile, gc, (i % 2) * 8, (i / 2) * 8, 8, 8);
    }
    XFreeGC(display, gc);
    XSetWindowBackgroundPixmap(display, window, tile);
    XFreePixmap(display, tile);
    XMapWindow(display, window);
    XSync(display, False);
    client = static_cast<Client*>(iclient);
    open = true;
    thread = std::thread(&StandInWindowEditor::runWindow, this);
    return reinterpret_cast<void*>(uintptr_t(window));
  }
  // [host UI thread]
  void closeUI() override {
    open = false;
    if (thread.joinable()) thread.join();
    if (display != nullptr) {
      XDestroyWindow(display, window);
      XCloseDisplay(display);
      display = nullptr;
    }
  }
  void getGUISize(int* w, int* h) override { *w = width, *h = height; }
  bool isResizeable() override { return true; }
  void getMaxSmallerValidSize(int*, int*) override {}
  void getNearestValidSize(int*, int*) override {}
  // [host UI thread]
  bool nativeWindowResize(int w, int h) override {
    width = w;
    height = h;
    if (display == nullptr) return false;
    XResizeWindow(display, window, unsigned(w), unsigned(h));
    XSync(display, False);
    return true;
  }

 private:
  // [window thread]
  void runWindow() {
    auto* gain = static_cast<FloatParameter*>(client->parameter(0));
    for (int n = 0; open.load(); ++n) {
      gain->beginParamEdit();
      for (double v : {0.2, 0.4, 0.6}) gain->setFromGUINormalized(v + 0.01 * (n % 10));
      gain->endParamEdit();
      if (n == 2) client->requestResize(width + 40, height + 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  int width = 400;
  int height = 300;
  Display* display = nullptr;
  Window window = 0;
  Client* client = nullptr;
  std::atomic<bool> open{false};
  std::thread thread;
};

class StandInClient final : public Client {
 public:
  StandInClient() { build(); }

  PluginInfo buildPluginInfo() override {
    PluginInfo info;
    info.pluginName = "Stand-in";
    info.pluginUniqueID = "StIn";
    info.hasGUI = true;
    return info;
  }
  Vec<LegalIO> buildLegalIO() override {
    Vec<LegalIO> ios;
    ios.append({2, 2});
    return ios;
  }
  Vec<Parameter*> buildParameters() override {
    Vec<Parameter*> list;
    list.append(createObject<LinearFloatParameter>(0, "Gain", "", 0.0, 1.0, 1.0));
    return list;
  }
  Vec<Preset*> buildPresets() override { return {}; }
  IGraphics* createGraphics() override { return createObject<StandInWindowEditor>(); }
  void reset(double, int, int, int) override {}
  void clear() override {}
  int latencySamples(double) override { return 0; }
  float tailSizeInSeconds() override { return 0.0f; }
  int maxFramesInProcess() override { return 0; }
  void processAudio(const float* const* inputs, float** outputs, int frames, TimeInfo) override {
    const float gain = float(parameter(0)->getNormalized());
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < frames; ++i) outputs[c][i] = inputs[c][i] * gain;
    }
  }
};

}  // namespace

namespace zorbel {

Client* createClientInstance() { return createObject<StandInClient>(); }

}  // namespace zorbel
