/*
 * Reads and writes WAV files in memory. readWav loads the whole file, walks its RIFF chunks and
 * takes the format from the fmt chunk. It converts the first data chunk after that chunk to
 * interleaved floats, accepting 16, 24 and 32-bit integer PCM, which it scales to -1..1, and 32
 * and 64-bit float. writeWav always emits 32-bit float, with an 18-byte fmt chunk, a fact chunk
 * holding the frame count, and the data.
 */
#include "wav.h"

#include <cstdio>
#include <cstring>

namespace zbaudio {
namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}

}  // namespace

bool readWav(const std::string& path, Wav& out, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    std::fclose(f);
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4)) {
        error = "not a RIFF/WAVE file";
        return false;
    }
    int format = 0, bits = 0;
    bool haveFmt = false;
    size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const uint8_t* c = bytes.data() + pos;
        uint64_t size = le32(c + 4);
        size_t body = pos + 8;
        if (body + size > bytes.size()) size = bytes.size() - body;  // tolerate a streamed length
        if (!std::memcmp(c, "fmt ", 4) && size >= 16) {
            format = le16(c + 8);
            out.channels = le16(c + 10);
            out.sampleRate = int(le32(c + 12));
            bits = le16(c + 22);
            if (format == 0xFFFE && size >= 26) format = le16(c + 8 + 24);  // extensible: sub-format tag
            haveFmt = true;
        } else if (!std::memcmp(c, "data", 4)) {
            // A data chunk seen before any fmt chunk, or with zero channels, cannot be decoded.
            if (!haveFmt || out.channels <= 0) {
                error = "data before fmt";
                return false;
            }
            size_t width = size_t(bits / 8);
            if (width == 0) {
                error = "bad sample width";
                return false;
            }
            // count is of samples across all channels, interleaved; a trailing partial sample is
            // dropped.
            size_t count = size_t(size) / width;
            out.samples.resize(count);
            const uint8_t* d = bytes.data() + body;
            for (size_t i = 0; i < count; ++i, d += width) {
                float v;
                if (format == 3 && bits == 32) {
                    std::memcpy(&v, d, 4);
                } else if (format == 3 && bits == 64) {
                    double x;
                    std::memcpy(&x, d, 8);
                    v = float(x);
                } else if (format == 1 && bits == 16) {
                    v = float(int16_t(le16(d))) / 32768.0f;
                } else if (format == 1 && bits == 24) {
                    // The three bytes go into the top of a 32-bit word so that the shift right by
                    // 8 carries the sign down.
                    int32_t x = int32_t((uint32_t(d[0]) << 8) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 24)) >> 8;
                    v = float(x) / 8388608.0f;
                } else if (format == 1 && bits == 32) {
                    v = float(double(int32_t(le32(d))) / 2147483648.0);
                } else {
                    error = "unsupported sample format";
                    return false;
                }
                out.samples[i] = v;
            }
            // Chunks after the first data chunk are never read.
            return true;
        }
        // A chunk body of odd size is followed by a pad byte, skipped here so the next header is
        // read at the right place.
        pos = body + size + (size & 1);
    }
    error = "no data chunk";
    return false;
}

bool writeWav(const std::string& path, const Wav& wav) {
    std::vector<uint8_t> b;
    uint32_t dataBytes = uint32_t(wav.samples.size() * 4);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after this field: 4 for WAVE, 26 for the fmt chunk with its
    // header, 12 for fact and 8 for the data header, plus the samples.
    put32(b, 4 + 26 + 12 + 8 + dataBytes);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The fmt body of 18 bytes: format 3 (IEEE float), channels, rate, byte rate, block align, 32
    // bits and a zero extension size.
    put32(b, 18);
    put16(b, 3);
    put16(b, uint16_t(wav.channels));
    put32(b, uint32_t(wav.sampleRate));
    put32(b, uint32_t(wav.sampleRate * wav.channels * 4));
    put16(b, uint16_t(wav.channels * 4));
    put16(b, 32);
    put16(b, 0);
    b.insert(b.end(), {'f', 'a', 'c', 't'});
    put32(b, 4);
    put32(b, uint32_t(wav.frames()));
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, dataBytes);
    size_t at = b.size();
    b.resize(at + dataBytes);
    if (dataBytes) std::memcpy(b.data() + at, wav.samples.data(), dataBytes);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
    // Succeeds only when every byte was written and the file closed without error.
    return std::fclose(f) == 0 && ok;
}

}  // namespace zbaudio
