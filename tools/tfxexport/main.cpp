// tfxexport LIBRARY OUTDIR
//
// Loads a built AAX library, asks it for its factory presets as TFX blobs (its exported
// ZorbelEnumerateTFX) and writes each as OUTDIR/<preset name>.tfx, in bank order. Exit 0 when
// every file was written.
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <string>

#include "tfxexport/tfxfiles.h"

namespace {

tfxexport::EnumerateFn loadEnumerate(const std::string& library) {
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE handle = LoadLibraryA(library.c_str());
  if (handle == nullptr) {
    std::fprintf(stderr, "tfxexport: cannot load %s: error %lu\n", library.c_str(), GetLastError());
    return nullptr;
  }
  auto enumerate =
      reinterpret_cast<tfxexport::EnumerateFn>(reinterpret_cast<void*>(GetProcAddress(handle, "ZorbelEnumerateTFX")));
#else
  // A path without a slash would make dlopen search the library path instead of this file.
  std::string loadPath = library.find('/') == std::string::npos ? "./" + library : library;
  void* handle = dlopen(loadPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "tfxexport: cannot load %s: %s\n", library.c_str(), dlerror());
    return nullptr;
  }
  auto enumerate = reinterpret_cast<tfxexport::EnumerateFn>(dlsym(handle, "ZorbelEnumerateTFX"));
#endif
  if (enumerate == nullptr) std::fprintf(stderr, "tfxexport: %s does not export ZorbelEnumerateTFX\n", library.c_str());
  return enumerate;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: tfxexport LIBRARY OUTDIR\n");
    return 64;
  }
  tfxexport::EnumerateFn enumerate = loadEnumerate(argv[1]);
  if (enumerate == nullptr) return 1;
  bool ok = false;
  size_t written = tfxexport::writeTFXFiles(enumerate, argv[2], &ok).size();
  std::printf("tfxexport: %zu preset file(s) in %s\n", written, argv[2]);
  return ok ? 0 : 1;
}
