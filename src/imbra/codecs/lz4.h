#pragma once
// imbra.codecs.lz4: a bounded decoder of one LZ4 block.
#include <cstdint>

namespace imbra {

// Decodes the LZ4 block `src` (srcSize bytes) into `dst`, which holds dstCapacity bytes.
// Never reads outside `src` nor writes outside `dst`. Returns the number of bytes produced,
// or -1 when the block is malformed: a length or offset leaving the buffers, an offset of 0
// or one reaching before the start of the output, a sequence cut short. [any thread]
int64_t lz4DecodeBlock(const uint8_t* src, int64_t srcSize, uint8_t* dst, int64_t dstCapacity);

}  // namespace imbra
