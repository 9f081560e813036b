// The memory stream, the format registry and the messages of loading.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "helpers.h"
#include "imbra/image.h"
#include "imbra/plugin.h"

using namespace imbra;
using imbratest::Bytes;

namespace {

// Points the stream at the caller's bytes without copying them, so the vector must outlive the
// stream and not reallocate.
MemoryFile over(Bytes& bytes) {
  MemoryFile f;
  f.bytes = bytes.data();
  f.size = bytes.size();
  return f;
}

}  // namespace

TEST(ImbraMemoryStream, ReadSeekTellEof) {
  Bytes bytes(10);
  for (int i = 0; i < 10; ++i) bytes[size_t(i)] = uint8_t(i);
  MemoryFile f = over(bytes);
  uint8_t buffer[16] = {};

  ASSERT_EQ(mseek(&f, 3, 0), 0);
  // mread counts whole items and moves the cursor by the bytes taken: 3 + 6 = 9, and buffer[5]
  // holds the byte at offset 8.
  EXPECT_EQ(mread(buffer, 3, 3, &f), 2);  // 7 bytes left: two whole 3-byte items
  EXPECT_EQ(mtell(&f), 9);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[5], 8);

  EXPECT_EQ(mseek(&f, 0, 2), 0);  // exactly at the end
  EXPECT_NE(meof(&f), 0);
  EXPECT_EQ(mseek(&f, 1, 2), -1);  // beyond it
  EXPECT_EQ(mseek(&f, -11, 2), -1);
  // From 10, origin 1 counts from the cursor: 10 - 4 = 6.
  EXPECT_EQ(mseek(&f, -4, 1), 0);
  EXPECT_EQ(mtell(&f), 6);
  EXPECT_EQ(meof(&f), 0);
  EXPECT_EQ(mseek(&f, 0, 7), -1);  // no such origin
  // A rejected seek leaves the cursor where it was.
  EXPECT_EQ(mtell(&f), 6);
}

TEST(ImbraMemoryStream, HostileArguments) {
  Bytes bytes(8, 0xAB);
  MemoryFile f = over(bytes);
  uint8_t buffer[8];
  EXPECT_EQ(mread(buffer, 0, 5, &f), 0);  // zero item size: nothing, and no division by zero
  EXPECT_EQ(mread(buffer, 5, 0, &f), 0);
  EXPECT_EQ(mread(buffer, -1, 5, &f), 0);
  // size x count overflows 64 bits: only whole items that exist are read.
  EXPECT_EQ(mread(buffer, 4, INT64_MAX / 2, &f), 2);
  // Two 4-byte items consumed all 8 bytes.
  EXPECT_EQ(mtell(&f), 8);

  // The read-only stream refuses writes and keeps the caller's bytes.
  ASSERT_EQ(mseek(&f, 0, 0), 0);
  EXPECT_EQ(mwrite("xyz", 1, 3, &f), 0);
  EXPECT_EQ(bytes[0], 0xAB);
  EXPECT_EQ(mtell(&f), 0);

  // A position beyond 0x7FFFFFFE cannot be told.
  MemoryFile big;
  // Only size and cursor matter to mtell; big has no bytes at all.
  big.size = uint64_t(1) << 40;
  big.cursor = 0x7FFFFFFF;
  EXPECT_EQ(mtell(&big), -1);
  big.cursor = 0x7FFFFFFE;
  EXPECT_EQ(mtell(&big), 0x7FFFFFFE);
}

TEST(ImbraMemoryStream, WritableStreamGrows) {
  MemoryFile f;
  // A writable stream starting empty; mwrite returns items written and allocates as needed.
  f.readOnly = false;
  EXPECT_EQ(mwrite("abcd", 2, 2, &f), 2);
  EXPECT_EQ(mwrite("ef", 1, 2, &f), 2);
  EXPECT_GE(f.capacity, 6u);
  ASSERT_EQ(mseek(&f, 0, 0), 0);
  char back[7] = {};
  EXPECT_EQ(mread(back, 1, 6, &f), 6);
  EXPECT_STREQ(back, "abcdef");
  // The stream allocated its buffer and owns it, so the test releases it with std::free.
  EXPECT_TRUE(f.ownsBytes);
  std::free(f.bytes);
}

TEST(ImbraRegistry, Table) {
  const char* names[] = {"JPEG", "PNG", "QOI", "QOIX", "DDS", "TGA", "GIF", "BMP", "JPEG XL"};
  for (int i = 0; i < imageFormatCount; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_STREQ(g_plugins[i].formatName, names[i]);
    EXPECT_NE(g_plugins[i].detect, nullptr);
    // Only the first four formats (JPEG, PNG, QOI, QOIX) can be loaded, and only PNG can be saved.
    EXPECT_EQ(g_plugins[i].load != nullptr, i <= 3);
    EXPECT_EQ(g_plugins[i].save != nullptr, i == 1);
  }
  EXPECT_STREQ(g_plugins[0].fileExtensions, "jpg,jpeg,jif,jfif");
  EXPECT_STREQ(g_plugins[4].mimeType, "image/vnd.ms-dds");
  EXPECT_STREQ(g_plugins[7].fileExtensions, "bmp,dib");
}

TEST(ImbraRegistry, SignaturesAndPositionRestored) {
  // A 14-byte file header then the little-endian header size at offset 14, padded to 40 bytes so
  // each size has enough bytes behind it.
  auto bmp = [](uint32_t headerSize) {
    Bytes b = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(headerSize >> (8 * i)));
    b.resize(40, 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    ImageFormat expected;
  };
  const std::vector<Case> cases = {
      {"JPEG", {0xFF, 0xD8}, formatJPEG},
      {"PNG", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, formatPNG},
      {"PNG cut short", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, -1},
      {"QOI", {'q', 'o', 'i', 'f'}, formatQOI},
      {"QOIX", {'q', 'o', 'i', 'x', 0}, formatQOIX},
      {"DDS", {'D', 'D', 'S', ' '}, formatDDS},
      {"DDS without the blank", {'D', 'D', 'S', '!'}, -1},
      {"GIF87a", {'G', 'I', 'F', '8', '7', 'a'}, formatGIF},
      {"GIF89a", {'G', 'I', 'F', '8', '9', 'a'}, formatGIF},
      {"GIF88a", {'G', 'I', 'F', '8', '8', 'a'}, -1},
      {"BMP 12", bmp(12), formatBMP},
      {"BMP 40", bmp(40), formatBMP},
      {"BMP 41", bmp(41), -1},
      {"BMP 52", bmp(52), formatBMP},
      {"BMP 56", bmp(56), formatBMP},
      {"BMP 108", bmp(108), formatBMP},
      {"BMP 124", bmp(124), formatBMP},
      {"BMP too short for its header size", {'B', 'M', 0, 0, 0}, -1},
      {"JPEG XL codestream", {0xFF, 0x0A}, formatJXL},
      {"JPEG XL container", {0, 0, 0, 0x0C, 'J', 'X', 'L', ' '}, -1},
      {"TGA-like bytes", {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, -1},
      {"empty", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.bytes;
    bytes.push_back(0);  // one byte past the signature, to start from a non-zero position
    MemoryFile f = over(bytes);
    // Hides the pad byte again, so each detector sees only the signature; "PNG cut short" stays
    // seven bytes.
    f.size = c.bytes.size();
    EXPECT_EQ(Image::identifyFormatFromStream(&memoryStream(), &f), c.expected);
    // Every detector, matching or not, must leave the cursor where it started.
    EXPECT_EQ(f.cursor, 0u);
  }
  // Detection from a non-zero position restores that position.
  Bytes shifted = {0, 0, 'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0};
  MemoryFile f = over(shifted);
  f.cursor = 2;
  EXPECT_TRUE(detectBMP(&memoryStream(), &f));
  EXPECT_EQ(f.cursor, 2u);
  f.cursor = 3;
  EXPECT_FALSE(detectBMP(&memoryStream(), &f));
  EXPECT_EQ(f.cursor, 3u);
  EXPECT_FALSE(detectTGA(&memoryStream(), &f));
}

TEST(ImbraRegistry, PositionThatCannotBeToldIsAFailure) {
  // A stream whose tell fails: no detector may guess, and loading reports an I/O failure.
  static Bytes qoix = imbratest::qoixHeader(1, 1, 4, 8);
  IOStream broken = memoryStream();
  // A capture-free lambda converts to the plain function pointer the stream table holds.
  broken.tell = [](void*) -> int64_t { return -1; };
  MemoryFile f = over(qoix);
  EXPECT_EQ(Image::identifyFormatFromStream(&broken, &f), -1);
  Image image;
  loadQOIX(image, &broken, &f, 0, 0, nullptr);
  EXPECT_STREQ(image.errorText, "I/O failure while decoding image");
  EXPECT_EQ(image.pixelType, PixelType::unknown);
}

TEST(ImbraLoad, MessagesOfTheCommonSteps) {
  struct Case {
    const char* name;
    Bytes bytes;
    int flags;
    const char* message;
  };
  // A 1×1 RGBA 8-bit header with a body that loads, as ReusedImageReplacesItsPixels shows.
  const Bytes qoix = [] {
    Bytes b = imbratest::qoixHeader(1, 1, 4, 8);
    b.insert(b.end(), {0xFE, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF});
    return b;
  }();
  const Bytes qoi = imbratest::encodeQOI({1, 2, 3}, 1, 1, 3);
  const Bytes png = imbratest::makePNG8({1, 2, 3}, 1, 1, 3);
  const Bytes jpeg = imbratest::makeBaselineJPEG({1, 2, 3}, 1, 1, 3);
  Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0};
  const std::vector<Case> cases = {
      {"empty view", {}, 0, "Unidentified image format"},
      {"unknown bytes", {'h', 'e', 'l', 'l', 'o'}, 0, "Unidentified image format"},
      {"GIF", gif, 0, "Cannot decode this image format in this build"},
      {"DDS", {'D', 'D', 'S', ' ', 0}, 0, "Cannot decode this image format in this build"},
      {"JPEG XL", {0xFF, 0x0A, 0}, 0, "Cannot decode this image format in this build"},
      {"BMP",
       {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0},
       0,
       "Cannot decode this image format in this build"},
      {"damaged JPEG", {0xFF, 0xD8, 0xFF, 0xC0, 0, 2}, 0, "Image decoding failed"},
      {"QOIX grey + RGB flags", qoix, 0x90000, "Invalid image decoding flags"},
      {"QOIX premultiplied + straight", qoix, 0x3000000, "Invalid image decoding flags"},
      {"QOIX 8 + 16 bit", qoix, 0x300000, "Invalid image decoding flags"},
      {"QOI 8 + 16 bit", qoi, 0x300000, "Invalid image decoding flags"},
      {"PNG grey + RGB", png, 0x90000, "Invalid image decoding flags"},
      {"JPEG premultiplied + straight", jpeg, 0x3000000, "Invalid image decoding flags"},
      {"QOIX truncated header", Bytes(qoix.begin(), qoix.begin() + 20), 0, "Image decoding failed"},
      {"QOI truncated", Bytes(qoi.begin(), qoi.begin() + 21), 0, "Image decoding failed"},
      {"PNG truncated", Bytes(png.begin(), png.begin() + 30), 0, "Image decoding failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image image;
    // Every failure must leave the image empty: unknown pixel type and no storage.
    EXPECT_FALSE(imbratest::load(image, c.bytes, c.flags));
    EXPECT_STREQ(image.errorText, c.message);
    EXPECT_EQ(image.pixelType, PixelType::unknown);
    EXPECT_EQ(image.storage, nullptr);
  }
}

TEST(ImbraLoad, ReusedImageReplacesItsPixels) {
  Bytes qoix = imbratest::qoixHeader(1, 1, 4, 8);
  qoix.insert(qoix.end(), {0xFE, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF});
  Image image;
  ASSERT_TRUE(imbratest::load(image, qoix, 0));
  EXPECT_EQ(image.pixelType, PixelType::rgba8);
  // A failed load on an image holding pixels drops them rather than keeping the old ones.
  EXPECT_FALSE(imbratest::load(image, {'x'}, 0));
  EXPECT_EQ(image.storage, nullptr);
  ASSERT_TRUE(imbratest::load(image, qoix, 0x2150C00));
  EXPECT_EQ(image.pixelType, PixelType::grey8);
  EXPECT_EQ(image.firstScanline[0], 1);
}
