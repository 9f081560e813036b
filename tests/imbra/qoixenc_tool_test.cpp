// The qoixenc tool: PNG in, QOIX out, decoded back by the library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "helpers.h"
#include "imbra/image.h"

#ifdef IMBRA_QOIXENC_PATH

using imbratest::Bytes;

namespace {

// Named after the process: other builds of the tree run this test at the same time.
std::string tempPath(const char* name) {
    // testing::TempDir() ends with a path separator, so the name is appended directly: pid 4242
    // and "out.qoix" give "imbra_qoixenc_4242_out.qoix" inside the test's temporary directory.
    return testing::TempDir() + "imbra_qoixenc_" + std::to_string(getpid()) + "_" + name;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before any later call starts the tool on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads every byte up to end of file. A file that is absent or unreadable yields an empty
    // buffer, and the size assertion on the output then fails.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int runTool(const std::string& arguments) {
    // The tool's error output is discarded so that expected failures stay quiet. The arguments
    // pass through the shell unquoted, so each path has to be a single word.
    const std::string command = std::string(IMBRA_QOIXENC_PATH) + " " + arguments + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // Only a normal exit reports the tool's own status. A process ended by a signal maps to -1,
    // which none of the expectations accepts.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ImbraQoixencTool, EncodesWhatTheLibraryDecodes) {
    const int w = 23, h = 9;
    const Bytes rgba = imbratest::randomPixels8(w, h, 4, 11);
    const Bytes grey = imbratest::randomPixels8(w, h, 1, 12);
    std::vector<uint16_t> deep(size_t(w) * h * 2);
    // The product wraps at 16 bits, which spreads the samples over the whole range: i = 100 gives
    // 97700 - 65536 = 32164.
    for (size_t i = 0; i < deep.size(); ++i) deep[i] = uint16_t(i * 977);
    writeFile(tempPath("rgba.png"), imbratest::makePNG8(rgba, w, h, 4));
    writeFile(tempPath("grey.png"), imbratest::makePNG8(grey, w, h, 1));
    writeFile(tempPath("deep.png"), imbratest::makePNG16(deep, w, h, 2));

    Bytes premultiplied = rgba;
    for (size_t i = 0; i < premultiplied.size(); i += 4)
        for (int c = 0; c < 3; ++c) premultiplied[i + c] = uint8_t((rgba[i + c] * rgba[i + 3] + 127) / 255);
    Bytes deepExpected(deep.size() * 2);
    for (size_t i = 0; i < deep.size(); ++i) {
        // Rounded quantisation to 10 bits: 65535 maps to 1023 and 0 maps to 0, and the largest
        // product, 65535 * 1023, still fits in unsigned.
        const unsigned v = (unsigned(deep[i]) * 1023 + 32767) / 65535;
        // The 10-bit value is widened back to 16 bits by repeating its top bits in the low six:
        // 1023 becomes 65472 | 63 = 65535.
        const uint16_t e = uint16_t(v << 6 | v >> 4);
        // Each sample is stored in host byte order, the same order the decoded bytes are compared
        // in below.
        std::memcpy(&deepExpected[2 * i], &e, 2);
    }
    struct Case {
        const char* name;
        std::string arguments;
        uint8_t compression;
        imbra::PixelType type;
        const Bytes* expected;
    };
    const std::string out = tempPath("out.qoix");
    const Case cases[] = {
        {"RGBA", tempPath("rgba.png") + " " + out, 1, imbra::PixelType::rgba8, &rgba},
        {"premultiplied", "--premultiplied " + tempPath("rgba.png") + " " + out, 1, imbra::PixelType::rgbaPremul8, &premultiplied},
        {"grey without LZ4", "--no-lz4 " + tempPath("grey.png") + " " + out, 0, imbra::PixelType::grey8, &grey},
        {"10-bit grey+alpha", "--bits 10 --channels 2 " + tempPath("deep.png") + " " + out, 1, imbra::PixelType::greyAlpha16, &deepExpected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one output path, so the file is deleted first; otherwise a stale file
        // from an earlier case could hide a run that wrote nothing.
        std::remove(out.c_str());
        ASSERT_EQ(runTool(c.arguments), 0);
        const Bytes file = readFile(out);
        // Makes sure the bytes at offsets 12 and 16 exist before they are read.
        ASSERT_GT(file.size(), 25u);
        EXPECT_EQ(file[12], 1);  // version
        EXPECT_EQ(file[16], c.compression);
        imbra::Image image;
        ASSERT_TRUE(imbratest::load(image, file, 0)) << image.errorText;
        EXPECT_EQ(image.pixelType, c.type);
        // Compares the expected bytes against memory starting at the first scanline, which matches
        // only when the rows are packed with no padding between them.
        EXPECT_EQ(Bytes(image.firstScanline, image.firstScanline + c.expected->size()), *c.expected);
    }
    // The exit code is 2 for argument errors: no arguments at all, or an unsupported bit depth. It
    // is 1 when the input is missing or the options cannot be encoded.
    EXPECT_EQ(runTool(""), 2);
    EXPECT_EQ(runTool("--bits 9 a b"), 2);
    EXPECT_EQ(runTool(tempPath("missing.png") + " " + out), 1);
    EXPECT_EQ(runTool("--bits 10 --premultiplied " + tempPath("rgba.png") + " " + out), 1);  // not encodable
    for (const char* name : {"rgba.png", "grey.png", "deep.png", "out.qoix"}) std::remove(tempPath(name).c_str());
}

#endif
