// module-editor-frame OUT.png WIDTH HEIGHT: draws the editor that the plug-in's editor seam gives
// a fresh instance (the stand-in module editor of moduleeditor.h; in vokrin-editor-frame, the
// plug-in's own) at WIDTH x HEIGHT, without a window, as its window's first frame, and writes it
// as a PNG. A host's screenshot of the same editor in a module is compared with it
// (tools/test-windows.sh).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "zorbel/client/client.h"
#include "zorbel/core/alloc.h"
#include "zorbel/gui/graphics.h"

namespace {

// The editor's window here: no system behind it.
class NoWindow : public zorbel::IWindow {
 public:
  void waitEventAndDispatch() override {}
  bool terminated() override { return false; }
  uint32_t getTimeMs() override { return 0; }
  void* systemHandle() override { return this; }
  bool requestResize(int, int, bool) override { return false; }
};

// The first frame as the window shows it, RGBA row after row; empty without an editor.
std::vector<uint8_t> renderFirstFrame(zorbel::Client* client, int width, int height) {
  auto* editor = static_cast<zorbel::GUIGraphics*>(client->ensureGraphics());
  std::vector<uint8_t> pixels;
  if (editor == nullptr) return pixels;
  editor->window.reset(zorbel::createObject<NoWindow>());
  editor->client = client;
  zorbel::IWindowListener& listener = *editor->windowListener;
  const zorbel::ImageRef<zorbel::RGBA> buffer = listener.onResized(width, height);
  // Two seconds of the window's ticks, 15 ms apart, so that what fades in has settled as it has
  // in a host's screenshot taken a while after the editor opened.
  for (int tick = 1; tick <= 134; ++tick) listener.onAnimate(0.015, 0.015 * tick);
  listener.recomputeDirtyAreas();
  if (!listener.getDirtyRectangle().empty()) listener.onDraw(zorbel::WindowPixelFormat::RGBA8);
  pixels.resize(size_t(width) * size_t(height) * 4);
  for (int y = 0; y < height; ++y)
    std::memcpy(&pixels[size_t(y) * size_t(width) * 4], &buffer.at(0, y), size_t(width) * 4);
  editor->closeUI();
  return pixels;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::printf("usage: %s OUT.png WIDTH HEIGHT\n", argv[0]);
    return 64;
  }
  const int width = std::atoi(argv[2]);
  const int height = std::atoi(argv[3]);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
    std::printf("no such size %s x %s\n", argv[2], argv[3]);
    return 64;
  }
  zorbel::Owned<zorbel::Client> client(zorbel::createClientInstance());
  const std::vector<uint8_t> pixels = renderFirstFrame(client.get(), width, height);
  if (pixels.empty()) {
    std::printf("the plug-in made no editor\n");
    return 1;
  }
  if (stbi_write_png(argv[1], width, height, 4, pixels.data(), width * 4) == 0) {
    std::printf("cannot write %s\n", argv[1]);
    return 1;
  }
  std::printf("%s: %d x %d\n", argv[1], width, height);
  return 0;
}
