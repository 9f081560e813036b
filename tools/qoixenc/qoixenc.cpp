/*
 * Encodes raw 8-bit or 10-bit pixels into a QOIX byte stream: a 25-byte header, a body from one of
 * three encoders, and an end marker of 0xFF bytes. encode checks the options, writes the header
 * and picks encodeRGB8, encodeGrey8 or encode10. compressBody can then LZ4-compress everything
 * after the header and set the flag at byte 16. Each encoder walks pixels in raster order, counts
 * repeats of the previous pixel as runs, and codes the rest as differences from a prediction or as
 * literals; encodeRGB8 writes whole bytes, the others pack bit fields through BitWriter.
 */
#include "qoixenc.h"

#include <lz4.h>

#include <cstring>

namespace qoixenc {

namespace {

// Big-endian, for the header fields and the LZ4 length.
void putBE32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Writes the float's IEEE bit pattern big-endian; memcpy copies the bits without pointer type
// punning.
void putFloat(std::vector<uint8_t>& out, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    putBE32(out, u);
}

// Fields of any width, most significant bit first.
struct BitWriter {
    std::vector<uint8_t>& out;
    uint32_t acc = 0;
    // Pending bits in acc, 0 to 7 between calls.
    int count = 0;
    // For example, put(5, 3) followed by finish() emits 101 then five 1-bits, the byte 0xBF.
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            acc = (acc << 1) | ((value >> i) & 1);
            if (++count == 8) {
                out.push_back(uint8_t(acc));
                acc = 0;
                count = 0;
            }
        }
    }
    // Fills the last byte with 1-bits.
    void finish() {
        while (count != 0) put(1, 1);
    }
};

// Differences wrap modulo 256 and are read as signed: s8(3 - 250) = 9, the step from 250 up past
// 255 to 3.
inline int s8(int v) { return int(int8_t(uint8_t(v))); }
// The 10-bit counterpart, folding into -512..511: s10(1000) = -24.
inline int s10(int v) { return ((v & 1023) ^ 512) - 512; }
inline bool within(int v, int lo, int hi) { return v >= lo && v <= hi; }

// Median predictor of left a, above b and above-left c: with a = 10 and b = 20, c = 5 gives 20, c
// = 15 gives a + b - c = 15, and c = 25 gives 10.
inline int med(int a, int b, int c) {
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    if (c <= lo) return hi;
    if (c >= hi) return lo;
    return a + b - c;
}

// First bytes fall in disjoint ranges: 0x00-0x7F small difference, 0x80-0xBF index hit, 0xC0-0xE7
// wider differences, 0xE8-0xEF alpha step, 0xF0-0xFB runs, 0xFC grey, 0xFD RGB, 0xFE RGBA; none
// starts with 0xFF.
void encodeRGB8(const uint8_t* src, int w, int h, int channels, std::vector<uint8_t>& out) {
    auto pixel = [&](int x, int y, uint8_t p[4]) {
        const uint8_t* s = src + (int64_t(y) * w + x) * channels;
        p[0] = s[0], p[1] = s[1], p[2] = s[2], p[3] = channels == 4 ? s[3] : 255;
    };
    // px always holds the previous pixel in raster order, starting as opaque black.
    uint8_t px[4] = {0, 0, 0, 255};
    // toIndex replaces slots round-robin. They start as zero, so a transparent black pixel hits
    // slot 0 at once.
    uint8_t index[64][4] = {};
    unsigned counter = 0;
    int64_t run = 0;
    // Runs of 1 to 8 take one byte; longer ones store run - 1 in ten bits over two bytes, at most
    // 1024 each. A run of 1030 gives 0xFB 0xFF, then 0xF5.
    auto flushRun = [&] {
        while (run > 0) {
            if (run <= 8) {
                out.push_back(uint8_t(0xF0 | (run - 1)));
                run = 0;
            } else {
                const int64_t m = run < 1024 ? run : 1024;
                out.push_back(uint8_t(0xF8 | ((m - 1) >> 8)));
                out.push_back(uint8_t((m - 1) & 255));
                run -= m;
            }
        }
    };
    auto toIndex = [&] { std::memcpy(index[counter++ & 63], px, 4); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t p[4];
            pixel(x, y, p);
            // The run is not closed at a row end, so it can continue into the next row.
            if (std::memcmp(p, px, 4) == 0) {
                ++run;
                continue;
            }
            flushRun();
            int pr, pg, pb;
            // Row 0 predicts from the previous pixel, column 0 from the pixel above, and all other
            // pixels per channel by med.
            if (y == 0) {
                pr = px[0], pg = px[1], pb = px[2];
            } else if (x == 0) {
                uint8_t b[4];
                pixel(0, y - 1, b);
                pr = b[0], pg = b[1], pb = b[2];
            } else {
                uint8_t a[4], b[4], c[4];
                pixel(x - 1, y, a);
                pixel(x, y - 1, b);
                pixel(x - 1, y - 1, c);
                pr = med(a[0], b[0], c[0]);
                pg = med(a[1], b[1], c[1]);
                pb = med(a[2], b[2], c[2]);
            }
            int found = -1;
            for (int i = 0; i < 64 && found < 0; ++i)
                if (std::memcmp(index[i], p, 4) == 0) found = i;
            if (found >= 0) {
                out.push_back(uint8_t(0x80 | found));
                std::memcpy(px, p, 4);
                continue;
            }
            // Alpha steps of -4..3 take one byte, and the colour is coded after it; larger steps
            // write the whole RGBA pixel.
            if (p[3] != px[3]) {
                const int da = s8(p[3] - px[3]);
                if (!within(da, -4, 3)) {
                    out.push_back(0xFE);
                    out.insert(out.end(), p, p + 4);
                    std::memcpy(px, p, 4);
                    toIndex();
                    continue;
                }
                out.push_back(uint8_t(0xE8 | (da + 4)));
                px[3] = p[3];
            }
            const int dg = s8(p[1] - pg), dr = s8(p[0] - pr), db = s8(p[2] - pb);
            const int k = dg + 4;
            // The four-value window for dr and db starts at dg - 1 for negative dg and at dg - 2
            // otherwise. dg = 1, dr = 0, db = 2 give k = 5, base = -1 and the byte 0x57.
            const int base = k <= 3 ? k - 5 : k - 6;
            if (within(dg, -4, 3) && within(dr - base, 0, 3) && within(db - base, 0, 3)) {
                out.push_back(uint8_t((k << 4) | ((dr - base) << 2) | (db - base)));
            } else if (within(dg, -16, 15) && within(dr - dg + 8, 0, 15) && within(db - dg + 8, 0, 15)) {
                out.push_back(uint8_t(0xC0 | (dg + 16)));
                out.push_back(uint8_t(((dr - dg + 8) << 4) | (db - dg + 8)));
            } else if (within(dg, -64, 63) && within(dr - dg + 32, 0, 63) && within(db - dg + 32, 0, 63)) {
                // The prefix 11100, dg + 64 in seven bits and two six-bit offsets from dg fill
                // exactly three bytes.
                const int d = dg + 64, ur = dr - dg + 32, ub = db - dg + 32;
                out.push_back(uint8_t(0xE0 | (d >> 4)));
                out.push_back(uint8_t(((d & 15) << 4) | (ur >> 2)));
                out.push_back(uint8_t(((ur & 3) << 6) | ub));
            } else if (p[0] == p[1] && p[1] == p[2]) {
                out.push_back(0xFC);
                out.push_back(p[0]);
            } else {
                out.push_back(0xFD);
                out.insert(out.end(), p, p + 3);
            }
            std::memcpy(px, p, 4);
            toIndex();
        }
    }
    flushRun();
    for (int i = 0; i < 4; ++i) out.push_back(0xFF);
}

// Nibble codes: 0-7 small step, 8-9 five-bit step, 10 literal luminance, 11 alpha change, 12-14
// runs of 1 to 3, 15 longer run. A second channel is alpha.
void encodeGrey8(const uint8_t* src, int w, int h, int channels, std::vector<uint8_t>& out) {
    BitWriter bits{out};
    int lum = 0, alpha = 255;
    int64_t run = 0;
    // A longer run is 15 then run - 4, so a run of 300 gives 15 254, then 15 38. The byte 255
    // marks a run to the end of the picture, which the final flush writes at any length.
    auto flushRun = [&](bool toEnd) {
        if (run > 0 && toEnd) {
            bits.put(15, 4);
            bits.put(255, 8);
            run = 0;
        }
        while (run > 0) {
            if (run <= 3) {
                bits.put(uint32_t(11 + run), 4);
                run = 0;
            } else {
                const int64_t m = run < 258 ? run : 258;
                bits.put(15, 4);
                bits.put(uint32_t(m - 4), 8);
                run -= m;
            }
        }
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint8_t* s = src + (int64_t(y) * w + x) * channels;
            const int l = s[0], a = channels == 2 ? s[1] : 255;
            if (l == lum && a == alpha) {
                ++run;
                continue;
            }
            flushRun(false);
            // Past row 0, the previous luminance is averaged with the one above, rounding up; at x
            // = 0 the previous one is the last pixel of the row above.
            const int pred = y == 0 ? lum : (lum + src[(int64_t(y - 1) * w + x) * channels] + 1) >> 1;
            // After 11, a nibble of 1..15 is the alpha step + 8, while 0 brings literal luminance
            // and alpha and finishes the pixel.
            if (a != alpha) {
                const int da = s8(a - alpha);
                if (!within(da, -7, 7)) {
                    bits.put(11, 4);
                    bits.put(0, 4);
                    bits.put(uint32_t(l), 8);
                    bits.put(uint32_t(a), 8);
                    lum = l, alpha = a;
                    continue;
                }
                bits.put(11, 4);
                bits.put(uint32_t(da + 8), 4);
                alpha = a;
            }
            // For -16..15, d + 16 is five bits: its top bit makes the code 8 or 9 and the rest
            // fills the next nibble.
            const int d = s8(l - pred);
            if (within(d, -4, 3)) {
                bits.put(uint32_t(d + 4), 4);
            } else if (within(d, -16, 15)) {
                bits.put(uint32_t(8 | ((d + 16) >> 4)), 4);
                bits.put(uint32_t((d + 16) & 15), 4);
            } else {
                bits.put(10, 4);
                bits.put(uint32_t(l), 8);
            }
            lum = l;
        }
    }
    flushRun(true);
    bits.finish();
    for (int i = 0; i < 4; ++i) out.push_back(0xFF);
}

// Prefix codes: 0, 10, 110 and 11100 carry differences of growing width, 11101 and 111110 carry
// alpha steps, 11110 runs, and 11111100 to 11111110 literals. No code prefixes another, and
// 11111111 starts none. Grey pictures write only the green difference and a single literal value.
void encode10(const uint16_t* src, int w, int h, int channels, std::vector<uint8_t>& out) {
    BitWriter bits{out};
    const bool grey = channels <= 2;
    auto pixel = [&](int x, int y, int p[4]) {
        const uint16_t* s = src + (int64_t(y) * w + x) * channels;
        switch (channels) {
            // Grey is copied into all three colour slots, so comparison and prediction work
            // unchanged; values are masked to 10 bits.
            case 1: p[0] = p[1] = p[2] = s[0] & 1023, p[3] = 1023; break;
            case 2: p[0] = p[1] = p[2] = s[0] & 1023, p[3] = s[1] & 1023; break;
            case 3: p[0] = s[0] & 1023, p[1] = s[1] & 1023, p[2] = s[2] & 1023, p[3] = 1023; break;
            default: for (int i = 0; i < 4; ++i) p[i] = s[i] & 1023; break;
        }
    };
    int cur[4] = {0, 0, 0, 1023};
    int64_t run = 0;
    // Runs of 1 to 7 put run - 1 after 11110. The field value 7 (byte 0xF7) opens a long run with
    // run - 8 in the next byte, so 270 gives 0xF7 255, then 11110 110.
    auto flushRun = [&] {
        while (run > 0) {
            if (run <= 7) {
                bits.put(0x1E, 5);
                bits.put(uint32_t(run - 1), 3);
                run = 0;
            } else {
                const int64_t m = run < 263 ? run : 263;
                bits.put(0xF7, 8);
                bits.put(uint32_t(m - 8), 8);
                run -= m;
            }
        }
    };
    auto literal = [&](const int p[4], bool withAlpha) {
        bits.put(withAlpha ? 0xFE : 0xFD, 8);
        bits.put(uint32_t(p[0]), 10);
        if (!grey) {
            bits.put(uint32_t(p[1]), 10);
            bits.put(uint32_t(p[2]), 10);
        }
        if (withAlpha) bits.put(uint32_t(p[3]), 10);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int p[4];
            pixel(x, y, p);
            if (std::memcmp(p, cur, sizeof p) == 0) {
                ++run;
                continue;
            }
            flushRun();
            int pr = cur[0], pg = cur[1], pb = cur[2];
            if (y > 0) {
                int above[4];
                pixel(x, y - 1, above);
                pr = (pr + above[0] + 1) >> 1;
                pg = (pg + above[1] + 1) >> 1;
                pb = (pb + above[2] + 1) >> 1;
            }
            if (p[3] != cur[3]) {
                const int da = s10(p[3] - cur[3]);
                if (within(da, -16, 15)) {
                    bits.put(0x1D, 5);
                    bits.put(uint32_t(da) & 31, 5);
                } else if (within(da, -128, 127)) {
                    bits.put(0x3E, 6);
                    bits.put(uint32_t(da) & 255, 8);
                } else {
                    literal(p, true);
                    std::memcpy(cur, p, sizeof p);
                    continue;
                }
                cur[3] = p[3];
            }
            const int dg = s10(p[1] - pg);
            // Red and blue are coded relative to green's difference, so a step shared by all
            // channels costs only dg.
            const int dr = s10(p[0] - pr - dg), db = s10(p[2] - pb - dg);
            auto fits = [&](int gb, int rb) {
                const int gl = 1 << (gb - 1), rl = 1 << (rb - 1);
                return within(dg, -gl, gl - 1) && (grey || (within(dr, -rl, rl - 1) && within(db, -rl, rl - 1)));
            };
            auto emit = [&](uint32_t prefix, int prefixBits, int gb, int rb) {
                bits.put(prefix, prefixBits);
                bits.put(uint32_t(dg) & ((1u << gb) - 1), gb);
                if (!grey) {
                    bits.put(uint32_t(dr) & ((1u << rb) - 1), rb);
                    bits.put(uint32_t(db) & ((1u << rb) - 1), rb);
                }
            };
            // Shortest code first. A colour pixel with dg = 3, dr = -2, db = 1 fits 4 and 3 bits
            // and is written as 10 0011 110 001, 12 bits. Grey never reaches the colour literal,
            // because its channels are equal.
            if (fits(4, 3)) emit(2, 2, 4, 3);
            else if (fits(5, 4)) emit(0, 1, 5, 4);
            else if (fits(7, 6)) emit(6, 3, 7, 6);
            else if (fits(9, 8)) emit(0x1C, 5, 9, 8);
            else if (p[0] == p[1] && p[1] == p[2]) {
                bits.put(0xFC, 8);
                bits.put(uint32_t(p[0]), 10);
            } else {
                literal(p, false);
            }
            std::memcpy(cur, p, sizeof p);
        }
    }
    flushRun();
    bits.finish();
    for (int i = 0; i < 5; ++i) out.push_back(0xFF);
}

}  // namespace

std::vector<uint8_t> encode(const void* pixels, int width, int height, const Options& o) {
    std::vector<uint8_t> out;
    if (!pixels || width <= 0 || height <= 0 || o.channels < 1 || o.channels > 4) return out;
    if (o.bitDepth != 8 && o.bitDepth != 10) return out;
    if (o.colorMode < 0 || o.colorMode > 2) return out;
    if (o.colorMode == 2 && !(o.bitDepth == 8 && o.channels >= 3)) return out;
    for (char ch : {'q', 'o', 'i', 'x'}) out.push_back(uint8_t(ch));
    putBE32(out, uint32_t(width));
    putBE32(out, uint32_t(height));
    // Version, channels, bit depth and colour mode sit at bytes 12 to 15, the compression flag at
    // 16, and the two floats at 17 and 21: 25 bytes.
    out.push_back(uint8_t(o.version));
    out.push_back(uint8_t(o.channels));
    out.push_back(uint8_t(o.bitDepth));
    out.push_back(uint8_t(o.colorMode));
    out.push_back(0);
    putFloat(out, o.aspectRatio);
    putFloat(out, o.resolutionY);
    if (o.bitDepth == 10)
        encode10(static_cast<const uint16_t*>(pixels), width, height, o.channels, out);
    else if (o.channels <= 2)
        encodeGrey8(static_cast<const uint8_t*>(pixels), width, height, o.channels, out);
    else
        encodeRGB8(static_cast<const uint8_t*>(pixels), width, height, o.channels, out);
    return o.lz4 ? compressBody(out) : out;
}

std::vector<uint8_t> compressBody(const std::vector<uint8_t>& file) {
    constexpr size_t header = 25;
    // A flag already set at byte 16 is refused, so a file cannot be compressed twice.
    if (file.size() < header || std::memcmp(file.data(), "qoix", 4) != 0 || file[16] != 0) return {};
    const size_t n = file.size() - header;
    if (n > size_t(LZ4_MAX_INPUT_SIZE)) return {};
    std::vector<uint8_t> out(file.begin(), file.begin() + header);
    out[16] = 1;
    // The body's uncompressed length follows the header, so compressed data starts at offset 29.
    putBE32(out, uint32_t(n));
    const size_t start = out.size();
    // LZ4_compressBound is the worst-case size, so the buffer always has room; it is then cut to
    // the bytes written.
    out.resize(start + size_t(LZ4_compressBound(int(n))));
    const int written = LZ4_compress_default(reinterpret_cast<const char*>(file.data() + header),
                                             reinterpret_cast<char*>(out.data() + start), int(n),
                                             int(out.size() - start));
    if (written <= 0) return {};
    out.resize(start + size_t(written));
    return out;
}

}  // namespace qoixenc
