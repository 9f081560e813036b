// lv2manifest LIBRARY.so BUNDLE_DIR
//
// Loads a built LV2 library, asks it for its Turtle description through its exported
// GenerateManifestFromClient (first for the length, then for the text) and writes it as
// BUNDLE_DIR/manifest.ttl. The file is replaced only when its content changes, so an unchanged
// description does not make hosts or later build steps think the bundle changed.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using GenerateFn = int32_t (*)(char*, int32_t, const char*, int32_t);

std::string baseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: lv2manifest LIBRARY.so BUNDLE_DIR\n");
    return 64;
  }
  std::string library = argv[1];
  std::string bundle = argv[2];
  // A path without a slash would make dlopen search the library path instead of this file.
  std::string loadPath = library.find('/') == std::string::npos ? "./" + library : library;
  void* handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "lv2manifest: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  auto generate = reinterpret_cast<GenerateFn>(dlsym(handle, "GenerateManifestFromClient"));
  if (generate == nullptr) {
    std::fprintf(stderr, "lv2manifest: %s does not export GenerateManifestFromClient\n", library.c_str());
    return 1;
  }
  std::string binary = baseName(library);
  int32_t length = generate(nullptr, 0, binary.data(), int32_t(binary.size()));
  if (length <= 0) {
    std::fprintf(stderr, "lv2manifest: %s describes nothing\n", library.c_str());
    return 1;
  }
  std::vector<char> text(static_cast<size_t>(length));
  int32_t second = generate(text.data(), length, binary.data(), int32_t(binary.size()));
  if (second != length) {
    std::fprintf(stderr, "lv2manifest: the two calls disagree on the length (%d, %d)\n", length, second);
    return 1;
  }
  std::string content(text.begin(), text.end());

  std::string path = bundle + "/manifest.ttl";
  std::ifstream existing(path, std::ios::binary);
  if (existing) {
    std::string old((std::istreambuf_iterator<char>(existing)), std::istreambuf_iterator<char>());
    if (old == content) return 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), std::streamsize(content.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "lv2manifest: cannot write %s\n", path.c_str());
    return 1;
  }
  // The library stays loaded until the process ends: its descriptor table lives as long.
  return 0;
}
