// The bounded LZ4 block decoder, with Debian's liblz4 as the oracle.
#include <gtest/gtest.h>
#include <lz4.h>
#include <lz4hc.h>

#include <random>
#include <vector>

#include "imbra/codecs/lz4.h"

using imbra::lz4DecodeBlock;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes compress(const Bytes& in, bool high) {
  Bytes out(size_t(LZ4_compressBound(int(in.size()))));
  const int n = high ? LZ4_compress_HC(reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(out.data()),
                                       int(in.size()), int(out.size()), 9)
                     : LZ4_compress_default(reinterpret_cast<const char*>(in.data()),
                                            reinterpret_cast<char*>(out.data()), int(in.size()), int(out.size()));
  out.resize(size_t(n));
  return out;
}

// Data with every kind of match: noise, long runs (overlapping matches of offset 1), short
// periods (offsets below 8) and repeats of earlier stretches (long lengths and offsets).
Bytes sample(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < size) {
    switch (rng() % 4) {
      case 0:
        for (int i = 0; i < 40; ++i) b.push_back(uint8_t(rng()));
        break;
      case 1:
        b.insert(b.end(), rng() % 700, uint8_t(rng()));
        break;
      case 2: {
        const int period = 2 + int(rng() % 6);
        for (int i = 0; i < 300; ++i) b.push_back(uint8_t(i % period));
        break;
      }
      default:
        if (b.size() > 100) {
          const size_t from = rng() % (b.size() - 50), len = 20 + rng() % 2000;
          for (size_t i = 0; i < len; ++i) b.push_back(b[from + i % (b.size() - from)]);
        }
        break;
    }
  }
  b.resize(size);
  return b;
}

}  // namespace

TEST(ImbraLz4, MatchesTheReferenceEncoder) {
  uint32_t seed = 1;
  for (size_t size : {size_t(1), size_t(13), size_t(1000), size_t(70000), size_t(300000)})
    for (bool high : {false, true}) {
      SCOPED_TRACE(testing::Message() << size << (high ? " HC" : " fast"));
      const Bytes in = sample(size, seed++);
      const Bytes block = compress(in, high);
      Bytes out(size);
      ASSERT_EQ(lz4DecodeBlock(block.data(), int64_t(block.size()), out.data(), int64_t(out.size())), int64_t(size));
      EXPECT_EQ(out, in);
      // The reference decoder agrees on the same block.
      Bytes ref(size);
      EXPECT_EQ(LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), reinterpret_cast<char*>(ref.data()),
                                    int(block.size()), int(ref.size())),
                int(size));
    }
}

TEST(ImbraLz4, RefusesMalformedBlocks) {
  const Bytes in = sample(5000, 42);
  const Bytes block = compress(in, false);
  struct Case {
    const char* name;
    Bytes block;
    int64_t capacity;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 10},
      {"literals beyond the input", {0x50, 1, 2}, 10},
      {"literals beyond the output", {0x30, 1, 2, 3}, 2},
      {"offset zero", {0x14, 'a', 0, 0}, 20},
      {"offset before the output start", {0x14, 'a', 2, 0}, 20},
      {"offset cut short", {0x14, 'a', 1}, 20},
      {"match beyond the output", {0x1F, 'a', 1, 0, 200}, 20},
      {"length extension cut short", {0xF0, 255, 255}, 1000},
      {"match length extension cut short", {0x1F, 'a', 1, 0}, 1000},
      {"output buffer too small", block, int64_t(in.size()) - 1},
      {"truncated", Bytes(block.begin(), block.begin() + long(block.size() / 2)), int64_t(in.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(size_t(c.capacity) + 1);
    const int64_t n = lz4DecodeBlock(c.block.data(), int64_t(c.block.size()), out.data(), c.capacity);
    // A block cut at a sequence boundary may decode to fewer bytes; either way never the full size.
    EXPECT_TRUE(n == -1 || (std::string(c.name) == "truncated" && n < int64_t(in.size()))) << n;
  }
  // An overlapping match: "ab", then 9 bytes from 2 back, then an empty last sequence.
  Bytes out(11);
  const Bytes rle = {0x25, 'a', 'b', 2, 0, 0x00};
  ASSERT_EQ(lz4DecodeBlock(rle.data(), int64_t(rle.size()), out.data(), 11), 11);
  EXPECT_EQ(std::string(out.begin(), out.end()), "abababababa");
  // A block must end with literals, not with a match.
  EXPECT_EQ(lz4DecodeBlock(rle.data(), 5, out.data(), 11), -1);
}
