// imbra.plugins.qoi: the plain QOI load entry.
#include <cstdlib>

#include "imbra/codecs/qoi.h"
#include "imbra/plugin.h"

namespace imbra {

void loadQOI(Image& image, const IOStream* io, void* handle, int, int flags, void*) {
  int64_t size = 0;
  uint8_t* bytes = readWholeStream(image, io, handle, &size, flags);
  if (!bytes) return;
  // Deliver the channel count the flags will want, so no conversion follows.
  int channels = 0;
  if ((flags & loadRGB) && !(flags & loadGrey)) {
    if (flags & loadAddAlpha) channels = 4;
    if (flags & loadDropAlpha) channels = 3;
  }
  qoi::qoi_desc desc;
  uint8_t* pixels = qoi::qoi_decode(bytes, size, &desc, channels);
  std::free(bytes);
  if (!pixels) {
    image.setError("Image decoding failed");
    return;
  }
  const int delivered = channels ? channels : desc.channels;
  finishLoad(image, pixels, desc.width, desc.height, delivered == 3 ? PixelType::rgb8 : PixelType::rgba8,
             int64_t(desc.width) * delivered, -1.0f, -1.0f, flags);
}

}  // namespace imbra
