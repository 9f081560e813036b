#pragma once
// imbra.plugin: the constant registry of image formats.
#include "imbra/image.h"

namespace imbra {

using LoadFunction = void (*)(Image& image, const IOStream* io, void* handle, int page, int flags, void* userData);
using SaveFunction = bool (*)(const Image& image, const IOStream* io, void* handle, int page, int flags,
                              void* userData);
// Restores the stream position after the test.
using DetectFunction = bool (*)(const IOStream* io, void* handle);

struct ImageFormatPlugin {
  const char* formatName;
  const char* fileExtensions;
  const char* mimeType;
  LoadFunction load;
  SaveFunction save;
  DetectFunction detect;
};

constexpr int imageFormatCount = 9;
constexpr ImageFormat formatJPEG = 0, formatPNG = 1, formatQOI = 2, formatQOIX = 3, formatDDS = 4, formatTGA = 5,
                      formatGIF = 6, formatBMP = 7, formatJXL = 8;

extern const ImageFormatPlugin g_plugins[imageFormatCount];

// Load, save and detect entries of the formats.
void loadJPEG(Image& image, const IOStream* io, void* handle, int page, int flags, void* userData);
void loadPNG(Image& image, const IOStream* io, void* handle, int page, int flags, void* userData);
void loadQOI(Image& image, const IOStream* io, void* handle, int page, int flags, void* userData);
void loadQOIX(Image& image, const IOStream* io, void* handle, int page, int flags, void* userData);
bool savePNG(const Image& image, const IOStream* io, void* handle, int page, int flags, void* userData);
bool detectJPEG(const IOStream* io, void* handle);
bool detectPNG(const IOStream* io, void* handle);
bool detectQOI(const IOStream* io, void* handle);
bool detectQOIX(const IOStream* io, void* handle);
bool detectDDS(const IOStream* io, void* handle);
bool detectTGA(const IOStream* io, void* handle);
bool detectGIF(const IOStream* io, void* handle);
bool detectBMP(const IOStream* io, void* handle);
bool detectJXL(const IOStream* io, void* handle);

// True when the stream at its present position starts with `signature`; the position is
// restored in every case (a test that cannot restore it answers false).
bool matchSignature(const IOStream* io, void* handle, const void* signature, int length);

// Reads the whole stream into a new C-allocator block. On failure sets the image's error
// ("I/O failure while decoding image" / "Allocation failure while decoding image") and returns
// null. A non-null block must be freed by the caller.
uint8_t* readWholeStream(Image& image, const IOStream* io, void* handle, int64_t* size, int flags);

}  // namespace imbra
