/*
 * Holds the format registry and the whole-stream reader that loaders share. Each row of g_plugins
 * lists a format's name, its extensions, its MIME type and its load, save and detect entries. A
 * null load or save entry marks a format that can only be recognised. readWholeStream measures the
 * stream, rewinds it to the start and reads it into one malloc block for decoders that need all
 * the bytes in memory.
 */
#include "imbra/plugin.h"

#include <cstdlib>

#include "imbra/internals/types.h"

namespace imbra {

// The row order must match the format constants in plugin.h, because those constants index this
// table.
const ImageFormatPlugin g_plugins[imageFormatCount] = {
    {"JPEG", "jpg,jpeg,jif,jfif", "image/jpeg", loadJPEG, nullptr, detectJPEG},
    {"PNG", "png", "image/png", loadPNG, savePNG, detectPNG},
    {"QOI", "qoi", "image/qoi", loadQOI, nullptr, detectQOI},
    {"QOIX", "qoix", "image/qoix", loadQOIX, nullptr, detectQOIX},
    {"DDS", "dds", "image/vnd.ms-dds", nullptr, nullptr, detectDDS},
    {"TGA", "tga", "image/tga", nullptr, nullptr, detectTGA},
    {"GIF", "gif", "image/gif", nullptr, nullptr, detectGIF},
    {"BMP", "bmp,dib", "image/bmp", nullptr, nullptr, detectBMP},
    {"JPEG XL", "jxl", "image/jxl", nullptr, nullptr, detectJXL},
};

uint8_t* readWholeStream(Image& image, const IOStream* io, void* handle, int64_t* size, int flags) {
  *size = 0;
  if (io->seek(handle, 0, 2) != 0) {
    image.setError("I/O failure while decoding image");
    return nullptr;
  }
  // The length is what tell reports after the seek to the end. Rewinding to 0 makes reading start
  // at the first byte, wherever the caller left the stream.
  const int64_t length = io->tell(handle);
  if (length < 0 || io->seek(handle, 0, 0) != 0) {
    image.setError("I/O failure while decoding image");
    return nullptr;
  }
  // Exactly the stream's size (an empty stream still gets a block), so any read past the
  // end of the encoded bytes is a read outside the allocation.
  auto* bytes = static_cast<uint8_t*>(std::malloc(length > 0 ? size_t(length) : 1));
  if (!bytes) {
    image.setError("Allocation failure while decoding image");
    return nullptr;
  }
  // The flags are checked only after the allocation, so this path frees the block. *size stays 0
  // on every failure.
  if (!isValidLoadFlags(flags)) {
    std::free(bytes);
    image.setError("Invalid image decoding flags");
    return nullptr;
  }
  // A short read counts as an I/O failure.
  if (length > 0 && io->read(bytes, 1, length, handle) != length) {
    std::free(bytes);
    image.setError("I/O failure while decoding image");
    return nullptr;
  }
  *size = length;
  return bytes;
}

}  // namespace imbra
