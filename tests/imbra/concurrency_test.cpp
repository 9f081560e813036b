// The editor decodes several maps at once on worker threads: decoders share no state.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "helpers.h"
#include "imbra/image.h"
#include "qoixenc.h"

using imbratest::Bytes;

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
    const int flags[] = {0x21A0C00, 0x21A0C00, 0x40000, 0x21A0C00, 0x21A0C00};

    std::vector<Bytes> serial;
    for (size_t i = 0; i < files.size(); ++i) {
        imbra::Image image;
        ASSERT_TRUE(imbratest::load(image, files[i], flags[i])) << image.errorText;
        const size_t n = size_t(image.pitchInBytes) * size_t(image.height);
        serial.emplace_back(image.firstScanline, image.firstScanline + n);
    }
    std::vector<Bytes> parallel(files.size());
    std::vector<std::thread> threads;
    for (int repeat = 0; repeat < 3; ++repeat) {
        threads.clear();
        for (size_t i = 0; i < files.size(); ++i)
            threads.emplace_back([&, i] {
                imbra::Image image;
                if (!imbratest::load(image, files[i], flags[i])) return;
                const size_t n = size_t(image.pitchInBytes) * size_t(image.height);
                parallel[i].assign(image.firstScanline, image.firstScanline + n);
            });
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(parallel[i], serial[i]);
        }
    }
}
