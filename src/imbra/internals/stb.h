#pragma once
// The PNG and JPEG work of stb_image / stb_image_write, behind a small interface so their
// symbols stay private to one translation unit of the library.
#include <cstdint>

#include "imbra/io.h"

namespace imbra::stbglue {

// True when the PNG on the stream (at its present position) has 16-bit samples. Reads the header.
bool pngIs16(const IOStream* io, void* handle);

// Decodes a PNG or JPEG from the stream's present position with `requestedChannels` (0 keeps
// the file's); 16-bit samples when `sixteen`. Returns a C-allocator block or null; `fileChannels`
// receives the file's channel count. [any thread]
uint8_t* decode(const IOStream* io, void* handle, int requestedChannels, bool sixteen, int* width, int* height,
                int* fileChannels);

// Encodes 1-4 channels of 8 or 16-bit samples (16-bit in native order) to a PNG block from
// the C allocator, or null. [any thread]
uint8_t* encodePNG(const uint8_t* firstPixel, int pitch, int width, int height, int channels, bool sixteen,
                   int* length);

}  // namespace imbra::stbglue
