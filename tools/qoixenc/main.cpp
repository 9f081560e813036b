// qoixenc: turns a PNG (or JPEG) picture into a QOIX file for the editor's assets.
//
//   qoixenc [--bits 8|10] [--channels 1-4] [--premultiplied] [--no-lz4] input output.qoix
//
// --premultiplied multiplies 8-bit RGBA colours by alpha and marks the picture as such;
// 10-bit pictures take 16-bit inputs scaled to 0-1023 (8-bit inputs are scaled up first).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qoixenc.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>
#pragma GCC diagnostic pop

// Usage errors exit with 2; read, encode and write failures exit with 1.
static int usage() {
    std::fprintf(stderr,
                 "usage: qoixenc [--bits 8|10] [--channels 1-4] [--premultiplied] [--no-lz4] input output.qoix\n");
    return 2;
}

int main(int argc, char** argv) {
    qoixenc::Options options;
    int channels = 0;
    const char* paths[2] = {nullptr, nullptr};
    int npaths = 0;
    // Paths and options may come in any order. A flag without its value, an unknown dash argument
    // or a third path ends in usage. atoi reads a non-numeric value as 0, which fails the --bits
    // check and means the stored channel count for --channels.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--bits") && i + 1 < argc) options.bitDepth = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--channels") && i + 1 < argc) channels = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--premultiplied")) options.colorMode = 2;
        else if (!std::strcmp(argv[i], "--no-lz4")) options.lz4 = false;
        else if (argv[i][0] != '-' && npaths < 2) paths[npaths++] = argv[i];
        else return usage();
    }
    if (npaths != 2 || (options.bitDepth != 8 && options.bitDepth != 10) || channels < 0 || channels > 4)
        return usage();

    int w = 0, h = 0, stored = 0;
    std::vector<uint8_t> encoded;
    if (options.bitDepth == 10) {
        // stored always receives the file's own channel count; a nonzero channels asks stb_image
        // to convert to that count.
        stbi_us* p = stbi_load_16(paths[0], &w, &h, &stored, channels);
        if (!p) {
            std::fprintf(stderr, "qoixenc: cannot read %s: %s\n", paths[0], stbi_failure_reason());
            return 1;
        }
        options.channels = channels ? channels : stored;
        std::vector<uint16_t> samples(size_t(w) * h * options.channels);
        // Rounds to the nearest 10-bit value: 65535 gives 1023, and 32768 gives (32768 * 1023 +
        // 32767) / 65535 = 512. The largest sum stays within 32 bits.
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t((uint32_t(p[i]) * 1023 + 32767) / 65535);
        stbi_image_free(p);
        encoded = qoixenc::encode(samples.data(), w, h, options);
    } else {
        stbi_uc* p = stbi_load(paths[0], &w, &h, &stored, channels);
        if (!p) {
            std::fprintf(stderr, "qoixenc: cannot read %s: %s\n", paths[0], stbi_failure_reason());
            return 1;
        }
        options.channels = channels ? channels : stored;
        // Only four-channel pictures are multiplied. For example, colour 200 at alpha 128 becomes
        // (25600 + 127) / 255 = 100.
        if (options.colorMode == 2 && options.channels == 4) {
            for (size_t i = 0; i < size_t(w) * h; ++i) {
                uint8_t* q = p + 4 * i;
                for (int c = 0; c < 3; ++c) q[c] = uint8_t((q[c] * q[3] + 127) / 255);
            }
        }
        encoded = qoixenc::encode(p, w, h, options);
        stbi_image_free(p);
    }
    // encode returns nothing for options it rejects, such as --premultiplied with --bits 10 or
    // with fewer than three channels, or when LZ4 compression fails.
    if (encoded.empty()) {
        std::fprintf(stderr, "qoixenc: these options cannot be encoded\n");
        return 1;
    }
    FILE* f = std::fopen(paths[1], "wb");
    if (!f || std::fwrite(encoded.data(), 1, encoded.size(), f) != encoded.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "qoixenc: cannot write %s\n", paths[1]);
        return 1;
    }
    return 0;
}
