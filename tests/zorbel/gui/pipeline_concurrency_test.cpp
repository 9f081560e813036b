// The background editor builds its maps as three jobs at once on the GUI pool: each decodes its
// embedded picture and resamples it with a record of its own. Loaders and resizes share no
// state, so parallel runs give the serial bytes (and TSan sees no race).
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "qoixenc.h"
#include "zorbel/graphics/image.h"
#include "zorbel/graphics/resizer.h"

namespace zorbel {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomQoix(int w, int h, int channels, int bitDepth, uint32_t seed) {
  std::mt19937 rng(seed);
  qoixenc::Options options;
  options.channels = channels;
  options.bitDepth = bitDepth;
  if (bitDepth == 10) {
    std::vector<uint16_t> samples(size_t(w) * h * channels);
    for (uint16_t& s : samples) s = uint16_t(rng() % 1024);
    return qoixenc::encode(samples.data(), w, h, options);
  }
  Bytes samples(size_t(w) * h * channels);
  for (uint8_t& s : samples) s = uint8_t(rng());
  return qoixenc::encode(samples.data(), w, h, options);
}

// One job: load, resample to half size with its own record, hand back the bytes.
Bytes job(int which, const Bytes& colour, const Bytes& alpha, const Bytes& depth) {
  ImageResizer resizer;  // temporary, like the background editor's
  if (which == 2) {
    Owned<OwnedImage<L16>> map = loadOwnedImageDepth(depth);
    std::vector<uint16_t> out(size_t(map->width / 2) * (map->height / 2));
    EXPECT_EQ(stbir_resize_uint16(reinterpret_cast<const uint16_t*>(map->pixels), map->width, map->height,
                                  map->pitchBytes, out.data(), map->width / 2, map->height / 2, 0, 1, 13, &resizer),
              1);
    return Bytes(reinterpret_cast<uint8_t*>(out.data()), reinterpret_cast<uint8_t*>(out.data() + out.size()));
  }
  Owned<OwnedImage<RGBA>> map = which == 0 ? loadImageSeparateAlpha(colour, alpha) : loadImageWithFilledAlpha(colour, 255);
  Bytes out(size_t(map->width / 2) * (map->height / 2) * 4);
  EXPECT_EQ(stbir_resize_uint8(reinterpret_cast<const uint8_t*>(map->pixels), map->width, map->height, map->pitchBytes,
                               out.data(), map->width / 2, map->height / 2, 0, 4, which == 0 ? 11 : 0, &resizer),
            1);
  return out;
}

TEST(ImagePipelineConcurrency, ThreeMapsAtOnceGiveTheSerialBytes) {
  const int w = 160, h = 120;
  const Bytes colour = randomQoix(w, h, 3, 8, 1), alpha = randomQoix(w, h, 1, 8, 2), depth = randomQoix(w, h, 2, 10, 3);
  std::vector<Bytes> serial;
  for (int i = 0; i < 3; ++i) serial.push_back(job(i, colour, alpha, depth));
  for (int round = 0; round < 4; ++round) {
    std::vector<Bytes> parallel(3);
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { parallel[size_t(i)] = job(i, colour, alpha, depth); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(parallel[size_t(i)] == serial[size_t(i)]) << "job " << i << ", round " << round;
  }
}

}  // namespace
}  // namespace zorbel
