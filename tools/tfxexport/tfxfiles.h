// Writing the TFX blobs of an AAX library's ZorbelEnumerateTFX as files, one per preset, named
// after the preset: the part of the tfxexport tool that the AAX suite also runs natively.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tfxexport {

using EnumerateFn = void (*)(void (*callback)(const char*, const void*, size_t, void*), void* user);

// A file name for a preset name that every system accepts: characters Windows refuses in names
// (control characters and <>:"/\|?*) become '_', trailing dots and spaces go, an empty name
// becomes "Preset", and a reserved device name (CON, NUL, COM1, ...) gets a '_' in front.
std::string fileNameFor(const std::string& presetName);

// Calls enumerate and writes each blob as DIR/<file name>.tfx (a name met before gets " (2)",
// " (3)", ...). Creates DIR when missing. Returns the paths written, in order; *ok is false when
// a file could not be written.
std::vector<std::string> writeTFXFiles(EnumerateFn enumerate, const std::string& dir, bool* ok);

}  // namespace tfxexport
