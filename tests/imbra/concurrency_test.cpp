// The editor decodes several maps at once on worker threads: decoders share no state.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "imbra/image.h"
#include "qoixenc.h"

using imbratest::Bytes;

namespace {

// A decode's outcome: its pixels, or the message it failed with.
struct Outcome {
  bool ok = false;
  std::string error;
  Bytes pixels;
  bool operator==(const Outcome&) const = default;
};

// Each call loads into its own local Image, so threads running it share no decoder object; a
// failure keeps only the error text, and a success copies pitchInBytes × height bytes starting at
// firstScanline.
Outcome decode(const Bytes& file, int flags) {
  imbra::Image image;
  Outcome outcome;
  outcome.ok = imbratest::load(image, file, flags);
  if (!outcome.ok) {
    outcome.error = image.errorText;
    return outcome;
  }
  // For example, 96 pixels of one 8-bit channel gives 96 bytes per row if the pitch is packed, so
  // 96 × 64 = 6144 bytes are copied.
  const size_t n = size_t(image.pitchInBytes) * size_t(image.height);
  outcome.pixels.assign(image.firstScanline, image.firstScanline + n);
  return outcome;
}

}  // namespace

TEST(ImbraDecodeConcurrency, ParallelLoadsMatchSerialOnes) {
  const int w = 96, h = 64;
  std::vector<Bytes> files;
  qoixenc::Options o;
  o.channels = 1;
  files.push_back(qoixenc::encode(imbratest::randomPixels8(w, h, 1, 1).data(), w, h, o));
  o.channels = 4;
  o.colorMode = 2;
  files.push_back(qoixenc::encode(imbratest::randomPixels8(w, h, 4, 2).data(), w, h, o));
  o.channels = 2;
  o.colorMode = 0;
  o.bitDepth = 10;
  files.push_back(qoixenc::encode(imbratest::randomPixels10(w, h, 2, 3).data(), w, h, o));
  files.push_back(imbratest::makeBaselineJPEG(imbratest::randomPixels8(w, h, 3, 4), w, h, 3));
  files.push_back(imbratest::makePNG8(imbratest::randomPixels8(w, h, 3, 5), w, h, 3));
  // A damaged picture in the same batch: an LZ4 body cut short.
  o.channels = 4;
  o.bitDepth = 8;
  Bytes damaged = qoixenc::encode(imbratest::randomPixels8(w, h, 4, 6).data(), w, h, o);
  // Halving the encoded size cuts the body short, so this file is the only one expected to fail.
  damaged.resize(damaged.size() / 2);
  files.push_back(damaged);
  // One flag value per file, in the order the files were pushed: index 2, the 10-bit two-channel
  // file, gets its own value.
  const int flags[] = {0x21A0C00, 0x21A0C00, 0x40000, 0x21A0C00, 0x21A0C00, 0x21A0C00};
  const size_t damagedIndex = files.size() - 1;

  std::vector<Outcome> serial;
  for (size_t i = 0; i < files.size(); ++i) serial.push_back(decode(files[i], flags[i]));
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(serial[i].ok, i != damagedIndex) << serial[i].error;
  }
  EXPECT_EQ(serial[damagedIndex].error, "Image decoding failed");

  // Sized before any thread starts, so each thread writes only its own slot and the vector never
  // reallocates under them.
  std::vector<Outcome> parallel(files.size());
  std::vector<std::thread> threads;
  // Three rounds give the threads more chances to interleave; every round must match the serial
  // outcomes byte for byte.
  for (int repeat = 0; repeat < 3; ++repeat) {
    threads.clear();
    for (size_t i = 0; i < files.size(); ++i)
      threads.emplace_back([&, i] { parallel[i] = decode(files[i], flags[i]); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_TRUE(parallel[i] == serial[i]) << parallel[i].error;
    }
  }
}
