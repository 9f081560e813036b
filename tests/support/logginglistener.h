// A window listener for the platform window's tests and the X11 harness: it logs every call, owns
// a window buffer painted with a gradient (red across, green down), marks each left click with a
// white 12 x 12 square, and reports as dirty exactly what was marked since the last
// recomputation, so every marking asks the window for one repaint.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "zorbel/window/window.h"

namespace zbtest {

class LoggingListener : public zorbel::IWindowListener {
 public:
  using Box = zorbel::Box;

  ~LoggingListener() override { std::free(pixels); }

  // Marks a box of the window for a repaint. [any thread]
  void markDirty(Box box) {
    std::lock_guard<std::mutex> lock(mutex);
    pending = unite(pending, box);
  }

  // Every logged line (one per call, the call's name and its arguments). [any thread]
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  // The logged lines that start with `prefix`. [any thread]
  std::vector<std::string> linesStartingWith(const std::string& prefix) {
    std::vector<std::string> result;
    for (const std::string& line : lines()) {
      if (line.compare(0, prefix.size(), prefix) == 0) result.push_back(line);
    }
    return result;
  }
  int count(const std::string& prefix) { return int(linesStartingWith(prefix).size()); }
  void clearLog() {
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
  }
  // The window buffer's pixels as 0x00RRGGBB words (what an X server holds for them). [any thread]
  std::vector<uint32_t> bufferPixels() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<uint32_t> result;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const zorbel::RGBA p = pixels[y * width + x];  // stored blue, green, red, alpha
        result.push_back(uint32_t(p.b) << 16 | uint32_t(p.g) << 8 | p.r);
      }
    }
    return result;
  }
  // The timer's calls (60 a second) are counted, not logged. [any thread]
  int animateCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return animations;
  }
  int recomputeCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return recomputations;
  }
  // The number of ticks so far and the time argument of the last one, read together.
  std::pair<int, double> ticksAndLastTime() {
    std::lock_guard<std::mutex> lock(mutex);
    return {animations, lastTime};
  }
  // Also print every logged line as it comes.
  bool echo = false;

  bool onMouseClick(int x, int y, zorbel::MouseButton button, bool isDoubleClick, zorbel::MouseState s) override {
    add("onMouseClick %d %d %d %d %s", x, y, int(button), int(isDoubleClick), state(s).c_str());
    if (button == zorbel::MouseButton::Left) {
      std::lock_guard<std::mutex> lock(mutex);
      markers.push_back({x, y});
      pending = unite(pending, Box{x - 6, y - 6, x + 6, y + 6});
    }
    return true;
  }
  bool onMouseRelease(int x, int y, zorbel::MouseButton button, zorbel::MouseState s) override {
    add("onMouseRelease %d %d %d %s", x, y, int(button), state(s).c_str());
    return true;
  }
  bool onMouseWheel(int x, int y, int dx, int dy, zorbel::MouseState s) override {
    add("onMouseWheel %d %d %d %d %s", x, y, dx, dy, state(s).c_str());
    return true;
  }
  void onMouseMove(int x, int y, int dx, int dy, zorbel::MouseState s) override {
    add("onMouseMove %d %d %d %d %s", x, y, dx, dy, state(s).c_str());
  }
  bool onKeyDown(zorbel::Key key) override {
    add("onKeyDown %d", int(key));
    return true;
  }
  bool onKeyUp(zorbel::Key key) override {
    add("onKeyUp %d", int(key));
    return true;
  }
  void onDraw(zorbel::WindowPixelFormat format) override {
    add("onDraw %d", int(format));
    std::lock_guard<std::mutex> lock(mutex);
    paint(toDraw);
    toDraw = Box{};
  }
  zorbel::ImageRef<zorbel::RGBA> onResized(int w, int h) override {
    add("onResized %d %d", w, h);
    std::lock_guard<std::mutex> lock(mutex);
    width = std::max(w, 0);
    height = std::max(h, 0);
    std::free(pixels);
    pixels = static_cast<zorbel::RGBA*>(std::calloc(size_t(width) * size_t(height) + 1, sizeof(zorbel::RGBA)));
    pending = Box{0, 0, width, height};
    return {width, height, int64_t(width) * 4, pixels};
  }
  void recomputeDirtyAreas() override {
    std::lock_guard<std::mutex> lock(mutex);
    ++recomputations;
    reported = pending;
    pending = Box{};
    toDraw = unite(toDraw, reported);
  }
  Box getDirtyRectangle() override {
    std::lock_guard<std::mutex> lock(mutex);
    return reported;
  }
  void onMouseCaptureCancelled() override { add("onMouseCaptureCancelled"); }
  void onMouseExitedWindow() override { add("onMouseExitedWindow"); }
  void onAnimate(double dt, double time) override {
    std::lock_guard<std::mutex> lock(mutex);
    ++animations;
    lastTime = time;
  }
  zorbel::MouseCursor getMouseCursor() override {
    add("getMouseCursor");
    return zorbel::MouseCursor::Pointer;
  }

 private:
  static Box unite(Box a, Box b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return Box{std::min(a.minX, b.minX), std::min(a.minY, b.minY), std::max(a.maxX, b.maxX), std::max(a.maxY, b.maxY)};
  }
  static std::string state(zorbel::MouseState s) {
    const bool flags[8] = {s.leftButtonIsDown, s.rightButtonIsDown, s.middleButtonIsDown, s.x1ButtonIsDown,
                           s.x2ButtonIsDown,   s.ctrlPressed,       s.shiftPressed,       s.altPressed};
    std::string text;
    for (bool f : flags) text += f ? '1' : '0';
    return text;
  }
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (echo) std::printf("%s\n", line), std::fflush(stdout);
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(line);
  }
  // The gradient with the click markers over it, in the window's byte order (blue, green, red).
  void paint(Box area) {
    area = Box{std::max(area.minX, 0), std::max(area.minY, 0), std::min(area.maxX, width), std::min(area.maxY, height)};
    for (int y = area.minY; y < area.maxY; ++y) {
      for (int x = area.minX; x < area.maxX; ++x) {
        uint8_t r = uint8_t(x * 255 / std::max(width - 1, 1)), g = uint8_t(y * 255 / std::max(height - 1, 1)), b = 128;
        for (const auto& m : markers) {
          if (std::abs(x - m.first) < 6 && std::abs(y - m.second) < 6) r = g = b = 255;
        }
        pixels[y * width + x] = zorbel::RGBA{b, g, r, 255};
      }
    }
  }

  std::mutex mutex;
  std::vector<std::string> log;
  std::vector<std::pair<int, int>> markers;
  zorbel::RGBA* pixels = nullptr;
  int width = 0;
  int height = 0;
  Box pending, reported, toDraw;
  int animations = 0;
  int recomputations = 0;
  double lastTime = 0;
};

}  // namespace zbtest
