#pragma once
// imbra.internals.types: load-flag mapping and pixel-storage allocation.
#include <cstddef>
#include <cstdint>

#include "imbra/types.h"

namespace imbra {

// False when the word asks for two opposite things (premultiplied and straight, grey and RGB,
// add and drop alpha) or for more than one sample type. [any thread]
bool isValidLoadFlags(int flags);

// The pixel type a decoded `type` becomes under `flags`; `unknown` for an invalid flag word.
// [any thread]
PixelType applyLoadFlags(PixelType type, int flags);

struct PixelStorage {
  uint8_t* firstPixel = nullptr;  // first pixel of the top row of layer 0
  uint8_t* block = nullptr;       // C-allocator block that holds everything
  int pitch = 0;                  // bytes from a row to the row below; negative bottom-up
  int layerStride = 0;            // 0 for fewer than two layers
  bool failed = false;
};

// (Re)allocates `existing` (may be null) to hold `layers` images of width x height pixels of
// `type` laid out as `constraints` ask, with `extraBytes` at the start of the block left to the
// caller. On failure `existing` is untouched when the limits refuse, and every output is null
// or 0 with `failed` set. Sizes are computed in 64 bits. [any thread] may allocate
PixelStorage allocatePixelStorage(uint8_t* existing, PixelType type, int layers, int width, int height,
                                  uint16_t constraints, int extraBytes, bool zeroFill);

// Asks the system to back the whole 2 MB pages inside [block, block + bytes) with huge pages
// before anything touches them: a large decoded picture then costs a few page faults instead of
// one for every 4 KB (tens of milliseconds for a 1614 x 1276 map, more in a virtual machine).
// Smaller blocks, and systems without huge pages for anonymous memory, stay as they are; the
// contents never change. [any thread]
void adviseHugePages(void* block, size_t bytes);
// malloc and calloc for pictures and their working planes (the decoders, stb_image and
// allocatePixelStorage use them): a block of 1.5 MB or more starts on a huge page and is
// advised as above. Every block is released with free(). [any thread] may allocate
void* allocateLarge(size_t bytes);
void* allocateZeroedLarge(size_t bytes);

}  // namespace imbra
