#pragma once
// The QOIX encoder: writes pictures the image library's decoders read, in every coding
// (8-bit RGB/RGBA, 8-bit grey/grey+alpha, 10-bit 1-4 channels), with or without an LZ4 body,
// and with the end padding the decoders expect. Shared by the qoixenc tool and the tests.
#include <cstdint>
#include <vector>

namespace qoixenc {

struct Options {
    int channels = 4;       // 1 grey, 2 grey+alpha, 3 RGB, 4 RGBA
    int bitDepth = 8;       // 8 or 10
    int colorMode = 0;      // 0 or 1 straight alpha, 2 premultiplied (8-bit RGBA only)
    bool lz4 = true;        // compress the body with liblz4
    int version = 1;
    float aspectRatio = -1.0f;  // -1: unknown
    float resolutionY = -1.0f;  // dots per inch; -1: unknown
};

// `pixels`: width x height x channels interleaved samples, uint8_t for 8-bit pictures and
// uint16_t values 0-1023 for 10-bit ones, rows top-down without gaps. Returns the whole file,
// or an empty vector for options the format cannot hold.
std::vector<uint8_t> encode(const void* pixels, int width, int height, const Options& options);

// The same picture with its body compressed by liblz4 (a file with compression 0 in, the
// compressed file out); empty when `file` is not an uncompressed QOIX file.
std::vector<uint8_t> compressBody(const std::vector<uint8_t>& file);

}  // namespace qoixenc
