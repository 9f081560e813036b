#pragma once
// imbra.codecs.qoi2avg: the QOIX container and its 8-bit RGB / RGBA pixel coding.
//
// QOIX header (25 bytes, big-endian): "qoix", width, height, version (0 or 1), channels (1-4),
// bit depth (8 or 10), colour mode (0/1 straight alpha, 2 premultiplied), compression (0 none,
// 1 LZ4), pixel aspect ratio and vertical resolution (IEEE singles, -1 unknown). With LZ4 the
// body is the uncompressed size N (32-bit) followed by one LZ4 block of N bytes.
//
// All decoders are pure functions of their input: safe to run at once on several threads.
// They return a buffer from the C allocator (pixels never coded are 0), or null.
#include <cstdint>
#include <limits>

#include "imbra/types.h"

namespace imbra {

constexpr int qoixHeaderSize = 25;

struct qoi_desc {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t pitch = 0;  // bytes per decoded row
  uint8_t channels = 0;
  uint8_t bitDepth = 0;
  uint8_t colorMode = 0;
  uint8_t compression = 0;
  float aspectRatio = std::numeric_limits<float>::quiet_NaN();
  float resolutionY = std::numeric_limits<float>::quiet_NaN();
};

// Any QOIX picture (either compression, any coding); `outType` receives its decoded type.
uint8_t* qoix_lz4_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int flags, PixelType* outType);
// Uncompressed QOIX bodies of each coding; channels 0 keeps the stored count.
uint8_t* qoix_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels);
uint8_t* qoiplane_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels);
uint8_t* qoi10b_decode(const uint8_t* data, int64_t size, qoi_desc* desc, int channels);

// Header checks shared by the three codings; fills `desc` first. Also refuses a width or height
// above the library's limit, before any size is computed.
bool qoixReadHeader(const uint8_t* data, int64_t size, qoi_desc* desc, int64_t minimumSize);

}  // namespace imbra
