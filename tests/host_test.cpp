// The reference host's short cuts: a 576 x 720 PBM saved as the 1-bit page it is, and probe and
// load served from one open file. Each must give what the general path gives.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <filesystem>
#include <string>
#include <vector>
#include "host/host.h"
#include "kernel/bitmap.h"
#include "kernel/services.h"
#include "testkit/harness.h"

namespace {

constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;
using Bytes = std::vector<uint8_t>;

// A picture with runs, single pixels and blank stretches: 720 rows of 72 bytes, 1 black.
Bytes picture() {
    Bytes bits(size_t(kRowBytes) * kHeight);
    uint32_t state = 0x12345678u;
    for (size_t i = 0; i < bits.size(); ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const size_t row = i / kRowBytes;
        bits[i] = row % 90 < 30 ? 0x00 : row % 90 < 60 ? uint8_t(state) : uint8_t(state & 0x81);
    }
    return bits;
}

Bytes pbmOf(const Bytes& bits, const std::string& header) {
    Bytes pbm(header.begin(), header.end());
    pbm.insert(pbm.end(), bits.begin(), bits.end());
    return pbm;
}

// The same picture as a 24-bit page: what the general path saves, grey levels and dithering.
void pageOf24Bits(const Bytes& bits, BitmapDescriptor* page) {
    ASSERT_TRUE(kernelCreateBitmap(page, kWidth, kHeight, 24));
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* line = bitmapPixels(page) + y * bitmapStride(page);
        for (int x = 0; x < kWidth; ++x)
            memset(line + 3 * x, bits[size_t(y) * kRowBytes + (x >> 3)] >> (7 - (x & 7)) & 1 ? 0x00 : 0xFF, 3);
    }
}

class HostShortCuts : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(module.open(&error)) << error;
        dir = tempDir();
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    Bytes saved(BitmapDescriptor* bitmap, const SaveOptions& options, const std::string& name) {
        HostIo io;
        const std::string path = dir + "/" + name;
        EXPECT_EQ(saveFile(module, io, path, "picture.mac", bitmap, options), 1);
        return readFile(path);
    }
    FilterModule module;
    std::string dir;
};

TEST_F(HostShortCuts, OnlyARawPbmOf576By720BecomesA1BitPage) {
    const Bytes bits = picture();
    struct Case {
        const char* name;
        Bytes file;
        bool page;
    };
    const Case cases[] = {
        {"P4 576 x 720", pbmOf(bits, "P4\n576 720\n"), true},
        {"P4 with other whitespace", pbmOf(bits, "P4 576\t720\r"), true},
        {"P4 with bytes after the rows", [&] { Bytes f = pbmOf(bits, "P4\n576 720\n"); f.push_back(0); return f; }(),
         true},
        {"a comment", pbmOf(bits, "P4\n# made by hand\n576 720\n"), false},
        {"another width", pbmOf(bits, "P4\n575 720\n"), false},
        {"another height", pbmOf(bits, "P4\n576 719\n"), false},
        {"a row short", [&] { Bytes f = pbmOf(bits, "P4\n576 720\n"); f.resize(f.size() - 72); return f; }(), false},
        {"plain PBM", pbmOf(bits, "P1\n576 720\n"), false},
        {"PGM", pbmOf(bits, "P5\n576 720\n"), false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDescriptor page{};
        ASSERT_EQ(pageOfMacPaintSizedPbm(c.file, &page), c.page);
        if (!c.page) continue;
        EXPECT_EQ(page.bitsPerPixel, 1);
        Bytes rows(bits.size());
        for (int y = 0; y < kHeight; ++y) blackBitsRow(&page, y, &rows[size_t(y) * kRowBytes]);
        EXPECT_TRUE(rows == bits) << "the PBM's rows, 1 black";
        kernelFreeBitmap(&page);
    }
}

TEST_F(HostShortCuts, A1BitPageSavesTheBytesItsDitheredPageSaves) {
    const Bytes bits = picture();
    const struct {
        Dither dither;
        int threshold;
    } options[] = {{Dither::atkinson, 128}, {Dither::floydSteinberg, 128}, {Dither::threshold, 1},
                   {Dither::threshold, 255}, {Dither::atkinson, 0}};
    for (const auto& o : options) {
        SCOPED_TRACE(testing::Message() << "dither " << int(o.dither) << ", threshold " << o.threshold);
        SaveOptions save;
        save.dither = o.dither;
        save.threshold = o.threshold;
        BitmapDescriptor page{}, general{};
        ASSERT_TRUE(pageOfMacPaintSizedPbm(pbmOf(bits, "P4\n576 720\n"), &page));
        pageOf24Bits(bits, &general);
        const Bytes fromPage = saved(&page, save, "page.mac"), fromGeneral = saved(&general, save, "general.mac");
        EXPECT_FALSE(fromPage.empty());
        EXPECT_TRUE(fromPage == fromGeneral);
        kernelFreeBitmap(&page);
        kernelFreeBitmap(&general);
    }
}

TEST_F(HostShortCuts, ProbeAndLoadOfAHeldFileUseItsOneOpenHandle) {
    BitmapDescriptor page{};
    const Bytes bits = picture();
    ASSERT_TRUE(pageOfMacPaintSizedPbm(pbmOf(bits, "P4\n576 720\n"), &page));
    saved(&page, SaveOptions{}, "held.mac");
    kernelFreeBitmap(&page);
    const std::string path = dir + "/held.mac";

    HostIo io;
    io.hold(path);
    ASSERT_GE(io.held, 0);
#ifndef _WIN32
    // Gone by name, so only the handle held open can serve the probe and the load.
    ASSERT_EQ(remove(path.c_str()), 0);
#endif
    for (int pass = 0; pass < 2; ++pass) {  // the module's close leaves the handle open
        SCOPED_TRACE(pass);
        ImageInfo info{};
        EXPECT_EQ(probeFile(module, io, path, &info), 1);
        BitmapDescriptor loaded{};
        int32_t rows = 0;
        EXPECT_EQ(loadFile(module, io, path, 1, &loaded, &rows), 1);
        EXPECT_EQ(rows, kHeight);
        Bytes got(bits.size());
        for (int y = 0; y < kHeight; ++y) blackBitsRow(&loaded, y, &got[size_t(y) * kRowBytes]);
        EXPECT_TRUE(got == bits);
        kernelFreeBitmap(&loaded);
    }
    io.release();
    EXPECT_EQ(io.held, -1);
#ifndef _WIN32
    ImageInfo info{};
    EXPECT_EQ(probeFile(module, io, path, &info), -10) << "released: the name alone no longer opens it";
#endif
}

TEST_F(HostShortCuts, SeeksAndReadsOfTheHeldFileGoAsOnAnyOtherHandle) {
    Bytes file(300);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 7);
    const std::string path = dir + "/bytes.bin";
    writeFile(path, file);
    struct Step {
        bool seek;
        int32_t a, b;  // seek: offset, origin; read: count
    };
    const Step steps[] = {{false, 10, 0}, {true, 100, 0}, {false, 5, 0}, {true, -3, 1}, {false, 4, 0},
                          {true, -2, 2},  {false, 10, 0}, {true, -1, 0}, {false, 3, 0}, {true, 0, 1},
                          {true, 299, 0}, {false, 8, 0},  {true, 500, 0}, {false, 8, 0}};
    HostIo held, plain;
    held.hold(path);
    const int32_t h = held.held, p = plain.openForReading(path);
    ASSERT_GE(h, 0);
    ASSERT_GE(p, 0);
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        SCOPED_TRACE(testing::Message() << "step " << i);
        const Step& step = steps[i];
        if (step.seek) {
            EXPECT_EQ(held.record.seekFn(h, step.a, step.b, held.record.seekUser),
                      plain.record.seekFn(p, step.a, step.b, plain.record.seekUser));
        } else {
            Bytes a(size_t(step.a), 0), b(size_t(step.a), 0);
            EXPECT_EQ(held.record.readFn(h, a.data(), step.a, held.record.readUser),
                      plain.record.readFn(p, b.data(), step.a, plain.record.readUser));
            EXPECT_TRUE(a == b);
        }
    }
    plain.close(p);
}

}  // namespace
