// zorbel.graphics.image: the non-owning image view every drawing routine takes, the owning
// image of the editor's maps and mipmap levels, and the loaders of the embedded pictures.
//
// Pixel (x, y) of an ImageRef is at pixels + y * pitch + x * sizeof(T) (pitch in bytes, 64-bit,
// negative for bottom-up views). A view owns nothing; cropping or offsetting one is free.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>

#include "zorbel/core/alloc.h"
#include "zorbel/core/check.h"
#include "zorbel/graphics/color.h"
#include "zorbel/window/box.h"

namespace zorbel {

template <class T>
struct ImageRef {
  int32_t w = 0;
  int32_t h = 0;
  int64_t pitch = 0;  // bytes from one row to the next
  T* pixels = nullptr;

  T* row(int32_t y) const { return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + y * pitch); }
  T& at(int32_t x, int32_t y) const { return row(y)[x]; }
  bool empty() const { return w <= 0 || h <= 0; }

  // The view of the rectangle [x0, x1) x [y0, y1), which the caller keeps inside this view.
  ImageRef cropImageRef(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    return ImageRef{x1 - x0, y1 - y0, pitch, row(y0) + x0};
  }
};

// An image that owns its pixels (C allocator, through the allocation layer). The storage holds
// height + 2 * border rows of border + width + borderRight pixels, each row padded to a multiple
// of rowAlignment bytes; `pixels` points past the first border rows and border columns, so the
// border pixels around the image proper are addressable. A new image is 0 x 0 and owns nothing.
// Storage sizes are computed in 64 bits: a size whose bytes do not fit ends the process as a
// failed allocation does. Not thread-safe; drawing threads may write disjoint areas at once.
template <class T>
class OwnedImage {
 public:
  int32_t width = 0;
  int32_t height = 0;
  T* pixels = nullptr;
  int32_t pitchBytes = 0;
  void* allocation = nullptr;
  int32_t border = 0;
  int32_t borderRight = 0;

  OwnedImage() = default;
  OwnedImage(const OwnedImage&) = delete;
  OwnedImage& operator=(const OwnedImage&) = delete;
  ~OwnedImage() { release(); }

  // Re-allocates for a new size and border; the contents are undefined afterwards. A 0 x 0
  // image still gets a (tiny) block. rowAlignment is a power of two, at most 16 (the C
  // allocator's own alignment). may allocate
  void size(int32_t newWidth, int32_t newHeight, int32_t newBorder = 0, int32_t newBorderRight = 0,
            int32_t rowAlignment = 1) {
    ZB_CHECK(newWidth >= 0 && newHeight >= 0 && newBorder >= 0 && newBorderRight >= 0);
    ZB_CHECK(rowAlignment >= 1 && rowAlignment <= 16 && (rowAlignment & (rowAlignment - 1)) == 0);
    release();
    const size_t rowPixels = size_t(newBorder) + size_t(newWidth) + size_t(newBorderRight);
    size_t rowBytes = checkedArrayBytes(rowPixels, sizeof(T));
    rowBytes = (rowBytes + size_t(rowAlignment) - 1) & ~(size_t(rowAlignment) - 1);
    if (rowBytes > size_t(INT32_MAX)) fatalOutOfMemory(rowBytes);
    const size_t rows = size_t(newHeight) + 2 * size_t(newBorder);
    allocation = allocateBytes(checkedArrayBytes(rows, rowBytes));
    width = newWidth;
    height = newHeight;
    border = newBorder;
    borderRight = newBorderRight;
    pitchBytes = int32_t(rowBytes);
    pixels = reinterpret_cast<T*>(static_cast<uint8_t*>(allocation) + size_t(newBorder) * rowBytes +
                                  size_t(newBorder) * sizeof(T));
  }

  // Takes over a block of the C allocator (for example decoded storage given up by the image
  // library): `block` is freed with freeBytes when this image is resized or destroyed.
  void adopt(void* block, T* firstPixel, int32_t newWidth, int32_t newHeight, int32_t newPitchBytes) {
    release();
    allocation = block;
    pixels = firstPixel;
    width = newWidth;
    height = newHeight;
    pitchBytes = newPitchBytes;
  }

  // Frees the storage; the image becomes 0 x 0.
  void release() {
    freeBytes(allocation);
    allocation = nullptr;
    pixels = nullptr;
    width = height = pitchBytes = border = borderRight = 0;
  }

  T* row(int32_t y) const { return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + int64_t(y) * pitchBytes); }
  T& at(int32_t x, int32_t y) const { return row(y)[x]; }
  ImageRef<T> ref() const { return ImageRef<T>{width, height, pitchBytes, pixels}; }

  // Fills the border pixels next to the part of `area` (max exclusive, inside the image) that
  // touches an edge of the image with copies of the nearest edge pixels: rows above and below
  // between area.minX and area.maxX, columns left and right along the area's rows, and the
  // corners when the area touches two edges. An area away from the edges, or an image of zero
  // width or height, changes nothing. Used on the depth map before its mipmaps are
  // regenerated, so that the normals at the layout's edge see a continued surface.
  // Writes only border pixels next to `area`.
  void replicateBordersTouching(Box area) {
    if (width <= 0 || height <= 0) return;
    const bool top = area.minY == 0, bottom = area.maxY == height;
    const bool left = area.minX == 0, right = area.maxX == width;
    auto fillRow = [&](int32_t y, int32_t sourceY) {
      T* destination = row(y);
      const T* source = row(sourceY);
      std::memcpy(destination + area.minX, source + area.minX, size_t(area.maxX - area.minX) * sizeof(T));
      extendRow(y, source, left, right);
    };
    if (top)
      for (int32_t y = -border; y < 0; ++y) fillRow(y, 0);
    for (int32_t y = area.minY; y < area.maxY; ++y) extendRow(y, row(y), left, right);
    if (bottom)
      for (int32_t y = height; y < height + border; ++y) fillRow(y, height - 1);
  }

 private:
  // The left border of row y from the first pixel of `source`, the right one from its last.
  void extendRow(int32_t y, const T* source, bool left, bool right) {
    T* destination = row(y);
    if (left)
      for (int32_t x = -border; x < 0; ++x) destination[x] = source[0];
    if (right)
      for (int32_t x = width; x < width + borderRight; ++x) destination[x] = source[width - 1];
  }
};

// Loaders of the program's embedded pictures (JPEG or QOIX) into owned images. The result takes
// over the storage the image library decoded (no copy) and belongs to the caller. The pictures
// are the library's own, so a picture that does not decode, a colour and alpha pair of
// different sizes or a failed conversion is an internal error that ends the process. Re-entrant:
// the editor runs several at once on pool workers. [any thread] may allocate

// Colour from `colour` (decoded as 8-bit RGBA), alpha from the first channel of `alpha`
// (decoded as 8-bit grey).
Owned<OwnedImage<RGBA>> loadImageSeparateAlpha(std::span<const uint8_t> colour, std::span<const uint8_t> alpha);

// The picture as 8-bit RGBA, its own alpha kept (opaque when it has none): the material map's
// four channels, the sky picture.
Owned<OwnedImage<RGBA>> loadOwnedImageRGBA(std::span<const uint8_t> data);

// The picture as 8-bit RGBA with every alpha set to `alpha`.
Owned<OwnedImage<RGBA>> loadImageWithFilledAlpha(std::span<const uint8_t> data, uint8_t alpha);

// A depth map: grey pictures keep their depth (10-bit samples become 16-bit), an 8-bit colour
// picture becomes ((r + g + b) * 257) / 3.
Owned<OwnedImage<L16>> loadOwnedImageDepth(std::span<const uint8_t> data);

}  // namespace zorbel
