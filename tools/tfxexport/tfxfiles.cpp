/*
 * Writes each preset blob that an enumerate function hands out as a .tfx file in one directory.
 * writeTFXFiles creates the directory, then passes writeOne and a Collected record through
 * enumerate's user pointer. writeOne cleans the name with fileNameFor, adds " (n)" until the
 * lower-cased name is unused, and writes the bytes. It then records the path, or clears ok without
 * stopping later presets.
 */
#include "tfxexport/tfxfiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

namespace tfxexport {

namespace {

// Only the text before the first dot counts, so "com1.txt" becomes "COM1" and is reserved, while
// "COM0" and "COM10" are not.
bool isReservedDeviceName(const std::string& name) {
  // Windows reserves these with or without an extension.
  std::string stem = name.substr(0, name.find('.'));
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return char(std::toupper(c)); });
  static const char* const reserved[] = {"CON", "PRN", "AUX", "NUL"};
  for (const char* r : reserved) {
    if (stem == r) return true;
  }
  return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) && stem[3] >= '1' &&
         stem[3] <= '9';
}

struct Collected {
  std::string dir;
  std::set<std::string> used;  // compared without case, as Windows does
  std::vector<std::string> written;
  bool ok = true;
};

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

void writeOne(const char* name, const void* data, size_t length, void* user) {
  auto* collected = static_cast<Collected*>(user);
  std::string base = fileNameFor(name != nullptr ? name : "");
  std::string candidate = base;
  // Example: a third preset named "Bass" tries "Bass", "Bass (2)" and "Bass (3)", taking the first
  // whose lower-case form is not yet in used.
  for (int n = 2; collected->used.count(lowerCase(candidate)) != 0; ++n)
    candidate = base + " (" + std::to_string(n) + ")";
  // The name stays taken even if writing fails below.
  collected->used.insert(lowerCase(candidate));
  std::string path = (std::filesystem::path(collected->dir) / (candidate + ".tfx")).string();
  FILE* f = std::fopen(path.c_str(), "wb");
  bool written = f != nullptr && std::fwrite(data, 1, length, f) == length;
  // fclose flushes buffered bytes and can fail, so its result counts too.
  if (f != nullptr && std::fclose(f) != 0) written = false;
  if (!written) {
    std::fprintf(stderr, "tfxexport: cannot write %s\n", path.c_str());
    collected->ok = false;
    return;
  }
  collected->written.push_back(path);
}

}  // namespace

std::string fileNameFor(const std::string& presetName) {
  std::string name;
  for (char c : presetName) {
    bool refused = static_cast<unsigned char>(c) < 32 || std::strchr("<>:\"/\\|?*", c) != nullptr;
    name += refused ? '_' : c;
  }
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return "Preset";
  if (isReservedDeviceName(name)) name = "_" + name;
  return name;
}

std::vector<std::string> writeTFXFiles(EnumerateFn enumerate, const std::string& dir, bool* ok) {
  Collected collected;
  collected.dir = dir;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    std::fprintf(stderr, "tfxexport: cannot create %s: %s\n", dir.c_str(), error.message().c_str());
    *ok = false;
    return {};
  }
  enumerate(&writeOne, &collected);
  *ok = collected.ok;
  return collected.written;
}

}  // namespace tfxexport
