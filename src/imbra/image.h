#pragma once
// imbra.image: the decoded image container, its conversion and loading from memory.
#include <cstddef>
#include <cstdint>

#include "imbra/io.h"
#include "imbra/types.h"

namespace imbra {

// Index into the format registry; -1 when no format is recognised.
using ImageFormat = int32_t;

// Decoded pixels given up by an Image (Image::releaseStorage).
struct ReleasedStorage {
  uint8_t* block = nullptr;          // the C-allocator block to free, null when there was none
  uint8_t* firstScanline = nullptr;  // first pixel of the top row, inside `block`
  int32_t pitchInBytes = 0;
  int32_t width = 0;
  int32_t height = 0;
  PixelType pixelType = PixelType::unknown;
};

// One decoded picture. Failures are reported through `errorText`, never by exceptions.
// An Image is used by one thread at a time; different Images may be loaded on different
// threads at once. Destroying it frees `storage`; releaseStorage hands the pixels over instead.
struct Image {
  PixelType pixelType = PixelType::unknown;
  uint16_t layoutConstraints = 0;    // what the storage was made for; 0 right after decoding
  uint8_t* firstScanline = nullptr;  // first pixel of the top row, also for bottom-up rows
  uint8_t* storage = nullptr;        // owned C-allocator block, or null
  int32_t width = 0;
  int32_t height = 0;
  int32_t layerCount = 0;
  int32_t pitchInBytes = 0;  // negative for bottom-up storage
  int32_t layerStride = 0;   // 0 for a single layer
  const char* errorText = "Uninitialized image";
  float aspectRatio = -1.0f;   // horizontal density over vertical density; -1 unknown
  float dotsPerInchY = -1.0f;  // vertical resolution; -1 unknown

  Image() = default;
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  Image(Image&& other) noexcept;
  Image& operator=(Image&& other) noexcept;
  ~Image();

  bool isValid() const { return errorText == nullptr && pixelType != PixelType::unknown; }

  // Row y of layer k.
  uint8_t* scanline(int y, int layer = 0) const {
    return firstScanline + int64_t(layer) * layerStride + int64_t(y) * pitchInBytes;
  }

  // Decodes the whole picture in `bytes` into the type and layout `flags` ask for. The bytes
  // are only read and may be released after the call. Returns whether `errorText` is null.
  // [any thread] may allocate
  bool loadFromMemory(const void* bytes, size_t size, int flags);

  // Brings the pixels to `target` with the layout `constraints`; copies nothing when both
  // already hold. [any thread] may allocate
  bool convertTo(PixelType target, uint16_t constraints);

  // The layout constraints the present storage satisfies.
  uint16_t getAdHocLayoutConstraints() const;

  // Frees the storage and marks the image invalid with `message`.
  void setError(const char* message);

  // Releases the storage (if owned) and returns to the fresh state.
  void clear();

  // Gives up the pixels without copying or freeing them: the block, the first pixel, the
  // pitch (with the size and type they had), and leaves this image empty (unknown type, no
  // storage, as fresh). The block comes from the plain C allocator with no header of any
  // kind: its new owner frees it with free() (the framework's freeBytes), never with an
  // aligned or counted release. [any thread]
  ReleasedStorage releaseStorage();

  static ImageFormat identifyFormatFromStream(const IOStream* io, void* handle);
};

// Common end of every loader: takes over `buffer` (C allocator) as the image's pixels with
// pitch width x bytes per pixel, then converts to the type and layout `flags` ask for.
// Frees `buffer` and sets the error when the size exceeds the library's limits.
void finishLoad(Image& image, uint8_t* buffer, int64_t width, int64_t height, PixelType type, int64_t pitch,
                float aspectRatio, float dotsPerInchY, int flags);

}  // namespace imbra
