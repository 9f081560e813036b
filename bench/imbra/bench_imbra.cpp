// MB/s (of decoded pixels) for 1614 x 1276 QOIX pictures of each coding, the LZ4 block decoder
// beside liblz4, and the rgbaPremul8 -> rgba8 conversion.
#include <benchmark/benchmark.h>
#include <lz4.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imbra/codecs/lz4.h"
#include "imbra/codecs/qoi2avg.h"
#include "imbra/image.h"
#include "qoixenc.h"

namespace {

// The layout size at scale 2.0 in the GUI benchmarks.
constexpr int kWidth = 1614, kHeight = 1276;

// A picture with the character of rendered artwork: smooth shading, soft noise, flat areas.
double field(int x, int y, int c) {
    // Coordinates are normalised to 0..1; the channel index c shifts the phase, so each channel
    // gets a different pattern.
    const double fx = x / double(kWidth), fy = y / double(kHeight);
    // The shading lies between 0.05 and 0.95: 0.5 plus at most 0.3 and 0.15 in either direction.
    double v = 0.5 + 0.3 * std::sin(6.0 * fx + 2.0 * c) * std::cos(4.0 * fy) + 0.15 * std::sin(40.0 * fx * fy);
    // Cells of 97 x 61 pixels whose column and row indices sum to a multiple of 5 are flat, in
    // diagonal bands; the cell at the origin holds 0.2 in channel 0 and 0.5 in channel 3.
    if ((x / 97 + y / 61) % 5 == 0) v = 0.2 + 0.1 * c;  // flat patches give runs
    // A hash of x, y and c; the bits from 8 upward select one sample in 16.
    const unsigned h = unsigned(x * 73856093u ^ y * 19349663u ^ c * 83492791u);
    // The grain adds three 10-bit steps, which is 0.75 of an 8-bit step, so after truncation it
    // changes an 8-bit sample only where it crosses a step.
    return v + ((h >> 8) % 16 == 0 ? 3.0 / 1023.0 : 0.0);  // sparse grain
}

// Samples are interleaved by channel, clamped to the full range and truncated, then coded with the
// given options.
std::vector<uint8_t> picture(int channels, int bitDepth, int colorMode) {
    qoixenc::Options o;
    o.channels = channels;
    o.bitDepth = bitDepth;
    o.colorMode = colorMode;
    const size_t n = size_t(kWidth) * kHeight * channels;
    if (bitDepth == 10) {
        std::vector<uint16_t> px(n);
        // 10-bit samples are kept in 16-bit words with values 0 to 1023.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < channels; ++c)
                    px[(size_t(y) * kWidth + x) * channels + c] = uint16_t(std::fmin(1023.0, std::fmax(0.0, field(x, y, c) * 1023.0)));
        return qoixenc::encode(px.data(), kWidth, kHeight, o);
    }
    std::vector<uint8_t> px(n);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < channels; ++c)
                px[(size_t(y) * kWidth + x) * channels + c] = uint8_t(std::fmin(255.0, std::fmax(0.0, field(x, y, c) * 255.0)));
    return qoixenc::encode(px.data(), kWidth, kHeight, o);
}

// The file is coded once outside the loop; each iteration decodes it and frees the result, so the
// measured time includes the allocation.
void decodeQOIX(benchmark::State& state, int channels, int bitDepth, int colorMode) {
    const std::vector<uint8_t> file = picture(channels, bitDepth, colorMode);
    int64_t decodedBytes = 0;
    for (auto _ : state) {
        imbra::qoi_desc desc;
        imbra::PixelType type;
        uint8_t* px = imbra::qoix_lz4_decode(file.data(), int64_t(file.size()), &desc, 0, &type);
        benchmark::DoNotOptimize(px);
        // The throughput counts pitch x height bytes, so it includes any row padding the decoder
        // leaves.
        decodedBytes = int64_t(desc.pitch) * desc.height;
        std::free(px);
    }
    state.SetBytesProcessed(state.iterations() * decodedBytes);
    state.counters["file_KB"] = double(file.size()) / 1024.0;
}

// The arguments are channels, bit depth and colour mode.
void BM_QoixGrey8(benchmark::State& s) { decodeQOIX(s, 1, 8, 0); }
void BM_QoixRGBA8Premul(benchmark::State& s) { decodeQOIX(s, 4, 8, 2); }
void BM_QoixRGB8(benchmark::State& s) { decodeQOIX(s, 3, 8, 0); }
void BM_QoixGreyAlpha10(benchmark::State& s) { decodeQOIX(s, 2, 10, 0); }
BENCHMARK(BM_QoixGrey8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QoixRGBA8Premul)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QoixRGB8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QoixGreyAlpha10)->Unit(benchmark::kMillisecond);

// LZ4 blocks made by liblz4 of two kinds of data: the coded body of the RGBA picture (dense,
// mostly literals: what the editor's assets hold) and its raw pixels (many long matches).
struct Lz4Sample {
    std::vector<uint8_t> raw, block;
    explicit Lz4Sample(bool rawPixels) {
        const std::vector<uint8_t> file = picture(4, 8, 2);
        if (rawPixels) {
            imbra::qoi_desc desc;
            imbra::PixelType type;
            uint8_t* px = imbra::qoix_lz4_decode(file.data(), int64_t(file.size()), &desc, 0, &type);
            raw.assign(px, px + size_t(desc.pitch) * desc.height);
            std::free(px);
        } else {
            // n is read big-endian from bytes 25 to 28 and given as the exact size of the
            // decompressed data, which is read from byte 29 onward.
            const uint32_t n = uint32_t(file[25]) << 24 | uint32_t(file[26]) << 16 | uint32_t(file[27]) << 8 | file[28];
            raw.resize(n);
            LZ4_decompress_safe(reinterpret_cast<const char*>(file.data() + 29), reinterpret_cast<char*>(raw.data()),
                                int(file.size() - 29), int(n));
        }
        // The block is first sized to the worst case, then shrunk to the length actually written;
        // a failed compression returns 0 and leaves it empty.
        block.resize(size_t(LZ4_compressBound(int(raw.size()))));
        block.resize(size_t(LZ4_compress_default(reinterpret_cast<const char*>(raw.data()), reinterpret_cast<char*>(block.data()),
                                                 int(raw.size()), int(block.size()))));
    }
};

// Both samples are built on first use and shared by both decoders, so each decoder reads the same
// blocks.
const Lz4Sample& lz4Sample(bool rawPixels) {
    static const Lz4Sample body(false), pixels(true);
    return rawPixels ? pixels : body;
}

void BM_Lz4Imbra(benchmark::State& state) {
    const Lz4Sample& s = lz4Sample(state.range(0) != 0);
    std::vector<uint8_t> out(s.raw.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(imbra::lz4DecodeBlock(s.block.data(), int64_t(s.block.size()), out.data(), int64_t(out.size())));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
    state.counters["ratio"] = double(s.raw.size()) / double(s.block.size());
}

void BM_Lz4Reference(benchmark::State& state) {
    const Lz4Sample& s = lz4Sample(state.range(0) != 0);
    std::vector<uint8_t> out(s.raw.size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(LZ4_decompress_safe(reinterpret_cast<const char*>(s.block.data()),
                                                     reinterpret_cast<char*>(out.data()), int(s.block.size()), int(out.size())));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(out.size()));
    state.counters["ratio"] = double(s.raw.size()) / double(s.block.size());
}
// Argument 0: a QOIX body; 1: raw RGBA pixels.
BENCHMARK(BM_Lz4Imbra)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Reference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Each iteration builds a fresh image from a copy of the premultiplied pixels with timing paused,
// so only convertTo is timed and every conversion starts from the same input.
void BM_ConvertPremulToStraight(benchmark::State& state) {
    const std::vector<uint8_t> file = picture(4, 8, 2);
    imbra::qoi_desc desc;
    imbra::PixelType type;
    uint8_t* decoded = imbra::qoix_lz4_decode(file.data(), int64_t(file.size()), &desc, 0, &type);
    const size_t bytes = size_t(desc.pitch) * desc.height;
    for (auto _ : state) {
        state.PauseTiming();
        imbra::Image image;
        image.storage = static_cast<uint8_t*>(std::malloc(bytes));
        std::memcpy(image.storage, decoded, bytes);
        image.firstScanline = image.storage;
        image.pixelType = imbra::PixelType::rgbaPremul8;
        image.width = kWidth;
        image.height = kHeight;
        image.layerCount = 1;
        image.pitchInBytes = desc.pitch;
        image.errorText = nullptr;
        state.ResumeTiming();
        benchmark::DoNotOptimize(image.convertTo(imbra::PixelType::rgba8, 0x0C00));
    }
    std::free(decoded);
    state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}
BENCHMARK(BM_ConvertPremulToStraight)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
