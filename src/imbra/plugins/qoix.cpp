// imbra.plugins.qoix: the QOIX load entry.
#include <cstdlib>

#include "imbra/codecs/qoi2avg.h"
#include "imbra/plugin.h"

namespace imbra {

void loadQOIX(Image& image, const IOStream* io, void* handle, int, int flags, void*) {
  int64_t size = 0;
  uint8_t* bytes = readWholeStream(image, io, handle, &size, flags);
  if (!bytes) return;
  qoi_desc desc;
  PixelType type = PixelType::unknown;
  // The decoder receives the load flags and sets the pixel type itself. The encoded bytes are
  // freed right after, whether or not decoding succeeded.
  uint8_t* pixels = qoix_lz4_decode(bytes, size, &desc, flags, &type);
  std::free(bytes);
  if (!pixels) {
    image.setError("Image decoding failed");
    return;
  }
  // The pitch, aspect ratio and vertical resolution pass from the decoded description unchanged.
  finishLoad(image, pixels, desc.width, desc.height, type, desc.pitch, desc.aspectRatio, desc.resolutionY, flags);
}

}  // namespace imbra
