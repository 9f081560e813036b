// The factory presets as TFX blobs, and the packaging tool's files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/aax/harness.h"
#include "tfxexport/tfxfiles.h"
#include "zorbel/aax/tfx.h"

namespace zbtest {
namespace {

struct Blob {
  std::string name;
  std::vector<uint8_t> bytes;
};

// Matches the enumeration callback. The bytes are copied, so each blob stays whole whatever
// becomes of the buffer after the callback returns.
void collect(const char* name, const void* data, size_t length, void* user) {
  auto* blobs = static_cast<std::vector<Blob>*>(user);
  const auto* bytes = static_cast<const uint8_t*>(data);
  blobs->push_back({name, std::vector<uint8_t>(bytes, bytes + length)});
}

// Reads four bytes big-endian. For example, 00 00 01 54 gives 0x154, which is 340, the blob length
// checked below.
uint32_t readBE(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// Reads four bytes little-endian, used for every field from offset 60 on.
uint32_t readLE(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(AAXTFX, OneBlobPerFactoryPreset) {
  std::vector<Blob> blobs;
  ZorbelEnumerateTFX(&collect, &blobs);
  zorbel::Owned<zorbel::Client> client(zorbel::createClientInstance());
  ASSERT_EQ(blobs.size(), 12u);
  for (size_t i = 0; i < blobs.size(); ++i) {
    SCOPED_TRACE(i);
    const Blob& blob = blobs[i];
    zorbel::Preset* preset = client->presetBank->preset(int(i));
    EXPECT_EQ(blob.name, std::string(preset->name()));
    // 340 bytes is an 80-byte head plus 65 four-byte values: 80 + 4 × 65 = 340.
    ASSERT_EQ(blob.bytes.size(), 340u);
    const uint8_t header[] = {0x00, 0x00, 0x01, 0x54, 0,   0,   0,   0,   'O', 'r', 'v', 'n',
                              'K',  'z',  '0',  '8',  'K', 'z', '1', '1', 'Z', 'o', 'r', 'b'};
    EXPECT_EQ(std::memcmp(blob.bytes.data(), header, sizeof(header)), 0);
    // Bytes 24 through 55 must all be zero.
    for (size_t k = 24; k < 56; ++k) EXPECT_EQ(blob.bytes[k], 0) << k;
    const uint8_t magic[] = {0x0B, 0x20, 0xBA, 0x92};
    EXPECT_EQ(std::memcmp(blob.bytes.data() + 56, magic, 4), 0);
    EXPECT_EQ(readLE(blob.bytes, 60), 0u);         // chunk version
    EXPECT_EQ(readLE(blob.bytes, 68), 0x030000u);  // plug-in version 3.0.0
    // The field at offset 72 holds the preset's index.
    EXPECT_EQ(readLE(blob.bytes, 72), uint32_t(i));
    ASSERT_EQ(readLE(blob.bytes, 76), 65u);
    for (size_t v = 0; v < 65; ++v) {
      float value;
      // Each value is stored as the raw bits of a float, so it is compared exactly with the
      // preset's normalised value.
      uint32_t bits = readLE(blob.bytes, 80 + 4 * v);
      std::memcpy(&value, &bits, 4);
      EXPECT_EQ(value, preset->normalizedValues[v]) << v;
    }
    // The big-endian size at offset 0 must equal the blob's whole length.
    EXPECT_EQ(readBE(blob.bytes, 0), uint32_t(blob.bytes.size()));
  }
  ZorbelEnumerateTFX(nullptr, nullptr);  // no callback: nothing to do
}

TEST(AAXTFX, NoPresetsNoBlobs) {
  StandInOptions options;
  options.presets = 0;
  StandInClient client(options);
  std::vector<Blob> blobs;
  zorbel::enumerateTFX(client, &collect, &blobs);
  EXPECT_TRUE(blobs.empty());

  // A stand-in's blobs follow its own description: IDs, first layout, value count.
  StandInOptions mono;
  mono.ios = {{1, 2}};
  StandInClient other(mono);
  zorbel::enumerateTFX(other, &collect, &blobs);
  ASSERT_EQ(blobs.size(), 3u);
  // The third blob is 56 + 24 + 8 = 88 bytes long, which means it carries two values.
  EXPECT_EQ(blobs[2].bytes.size(), 56u + 24u + 4u * 2u);
  EXPECT_EQ(readBE(blobs[2].bytes, 12), 0x5374496Eu);  // "StIn"
  EXPECT_EQ(readBE(blobs[2].bytes, 16), 0x53743132u);  // "St12"
  // The third blob carries preset index 2.
  EXPECT_EQ(readLE(blobs[2].bytes, 72), 2u);
  EXPECT_EQ(blobs[2].name, "Preset C");
}

TEST(AAXTFX, FileNamesEverySystemAccepts) {
  const struct {
    const char* preset;
    const char* file;
  } cases[] = {
      {"Pop Standard", "Pop Standard"},
      {"A/B: \"mix\"?", "A_B_ _mix__"},
      {"Back\\slash|*<>", "Back_slash____"},
      {"Tab\there", "Tab_here"},
      {"trailing. ", "trailing"},
      {"...", "Preset"},
      {"", "Preset"},
      {"con", "_con"},
      {"COM1.tfx", "_COM1.tfx"},
      {"Lpt9", "_Lpt9"},
      {"CONSOLE", "CONSOLE"},
      {"COM0", "COM0"},
  };
  // Reserved characters and tabs become underscores, and trailing dots and spaces are trimmed. An
  // empty result becomes "Preset". Device names get a leading underscore, in any case and even
  // with an extension, but longer names such as CONSOLE and numbers such as COM0 are left as they
  // are.
  for (const auto& c : cases) EXPECT_EQ(tfxexport::fileNameFor(c.preset), c.file) << c.preset;
}

TEST(AAXTFX, TheToolWritesOneFilePerPreset) {
  // The random seed and a stack address make the directory name unlikely to clash with another
  // run.
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("aax-tfx-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                               std::to_string(reinterpret_cast<uintptr_t>(&dir)));
  // Anything left from an earlier run is removed before writing.
  std::filesystem::remove_all(dir);
  bool ok = false;
  std::vector<std::string> written = tfxexport::writeTFXFiles(&ZorbelEnumerateTFX, dir.string(), &ok);
  EXPECT_TRUE(ok);
  std::vector<Blob> blobs;
  ZorbelEnumerateTFX(&collect, &blobs);
  ASSERT_EQ(written.size(), 12u);
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(written[i]);
    // Factory preset names need no changes, so each file is simply the preset's name plus .tfx.
    EXPECT_EQ(std::filesystem::path(written[i]).filename().string(), blobs[i].name + ".tfx");
    std::ifstream file(written[i], std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, blobs[i].bytes);
  }
  // Names that meet again get a number.
  auto twice = [](void (*callback)(const char*, const void*, size_t, void*), void* user) {
    const uint8_t data[] = {1, 2, 3};
    callback("Same", data, 3, user);
    callback("same", data, 3, user);
    callback("Same", data, 3, user);
  };
  written = tfxexport::writeTFXFiles(twice, (dir / "twice").string(), &ok);
  ASSERT_EQ(written.size(), 3u);
  // "same" meets "Same" regardless of case and becomes the second of that name. The third call
  // becomes the third, so the number counts every meeting.
  EXPECT_EQ(std::filesystem::path(written[1]).filename().string(), "same (2).tfx");
  EXPECT_EQ(std::filesystem::path(written[2]).filename().string(), "Same (3).tfx");
  // The test cleans up the whole directory, including the "twice" subdirectory.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zbtest
