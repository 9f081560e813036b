#pragma once
// imbra.codecs.qoi: the published QOI format ("qoif", 14-byte header, 8-byte end padding).
#include <cstdint>

namespace imbra::qoi {

struct qoi_desc {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t channels = 0;
  uint8_t colorspace = 0;
};

// Decodes to `channels` (0 keeps the stored 3 or 4) interleaved 8-bit channels; a buffer from
// the C allocator, or null when the header is refused. Pure: safe on several threads at once.
uint8_t* qoi_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels);

}  // namespace imbra::qoi
