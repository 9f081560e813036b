#pragma once
// Fixtures of the image-library tests, all made at run time.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "imbra/image.h"

namespace imbratest {

using Bytes = std::vector<uint8_t>;

// Random samples with runs and repeats mixed in, so every operation of the codings occurs:
// each sample is either new noise, a copy of its left neighbour or a small change of it.
Bytes randomPixels8(int width, int height, int channels, uint32_t seed);
std::vector<uint16_t> randomPixels10(int width, int height, int channels, uint32_t seed);

// PNG of 8-bit samples (stb_image_write), or of 16-bit samples; `phys` adds a pHYs chunk
// {x, y, unit} before the image data.
struct Phys {
  uint32_t x, y;
  uint8_t unit;
};
Bytes makePNG8(const Bytes& pixels, int width, int height, int channels, const Phys* phys = nullptr);
Bytes makePNG16(const std::vector<uint16_t>& pixels, int width, int height, int channels, const Phys* phys = nullptr);

// Baseline JPEG by stb_image_write (JFIF APP0 with no unit and density 1:1).
Bytes makeBaselineJPEG(const Bytes& pixels, int width, int height, int channels, int quality = 95);
// JPEG by libjpeg from 1 (grey) or 3 (RGB) channels: progressive, or sequential (baseline,
// or extended sequential with 16-bit quantisation tables when the quality is low). libjpeg
// writes a JFIF header with no unit and density 1:1. Empty when built without libjpeg.
Bytes makeLibjpegJPEG(const Bytes& pixels, int width, int height, bool progressive, int quality = 95, int channels = 3);
bool haveLibjpeg();

// Replaces the JFIF APP0 segment at offset 2 with one of the given unit and densities, or
// (unit < 0) with an EXIF APP1 segment of XResolution, YResolution and ResolutionUnit.
Bytes withJFIF(const Bytes& jpeg, uint8_t unit, uint16_t x, uint16_t y);
Bytes withEXIF(const Bytes& jpeg, uint32_t x, uint32_t y, uint16_t unit, bool bigEndian);
Bytes withoutAPP0(const Bytes& jpeg);

// Index of the first marker byte pair FF xx in a JPEG, -1 when absent.
int64_t findMarker(const Bytes& jpeg, uint8_t marker);

// A small plain-QOI encoder (RGB / RGBA, every operation of the published format).
Bytes encodeQOI(const Bytes& pixels, int width, int height, int channels);

// The 25-byte QOIX header.
Bytes qoixHeader(uint32_t width, uint32_t height, int channels, int bitDepth, int colorMode = 0, int compression = 0,
                 int version = 1);

bool load(imbra::Image& image, const Bytes& bytes, int flags);

}  // namespace imbratest
