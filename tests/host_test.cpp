// The reference host's short cuts (a 576 x 720 PBM saved as the 1-bit page it is, probe and load
// served from one open file or from memory, a bitmap of rows as a load makes it), each giving what
// the general path gives; and its file functions serving one call's source and sink.
#include <gtest/gtest.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <filesystem>
#include <string>
#include <vector>
#include "host/core/host.h"
#include "host/core/pixels.h"
#include "host/imaging/dither.h"
#include "host/imaging/page.h"
#include "kernel/bitmap.h"
#include "kernel/services.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"

namespace {

// Checks the host's quick routes by comparing their output with that of a slower route to the same
// result. One deterministic picture feeds every test: it is wrapped as a PBM, turned into a 1-bit
// or 24-bit page, saved through the module, and the saved bytes are read back or served again. The
// fixture opens the module and a temporary directory for each test. Bitmaps are freed by the test
// that obtained them, and a held descriptor stays the test's own to close.
constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;
using Bytes = std::vector<uint8_t>;

// A picture with runs, single pixels and blank stretches: 720 rows of 72 bytes, 1 black.
Bytes picture() {
    Bytes bits(size_t(kRowBytes) * kHeight);
    uint32_t state = 0x12345678u;
    for (size_t i = 0; i < bits.size(); ++i) {
        // A xorshift step never turns a nonzero state into zero, so the noise cannot die out. It
        // also advances through the blank rows.
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const size_t row = i / kRowBytes;
        bits[i] = row % 90 < 30 ? 0x00 : row % 90 < 60 ? uint8_t(state) : uint8_t(state & 0x81);
    }
    return bits;
}

// Joins header and packed rows without checking that they agree, which lets the tests build
// mismatched files such as a P1 header over raw bits.
Bytes pbmOf(const Bytes& bits, const std::string& header) {
    Bytes pbm(header.begin(), header.end());
    pbm.insert(pbm.end(), bits.begin(), bits.end());
    return pbm;
}

// The same picture as a 24-bit page: what the general path saves, grey levels and dithering.
void pageOf24Bits(const Bytes& bits, BitmapDescriptor* page) {
    // A failed assertion returns from this helper only; the calling test carries on.
    ASSERT_TRUE(kernelCreateBitmap(page, kWidth, kHeight, 24));
    for (int y = 0; y < kHeight; ++y) {
        // Rows are placed by the bitmap's own stride, since 576 * 3 bytes need not be the distance
        // between them.
        uint8_t* line = bitmapPixels(page) + y * bitmapStride(page);
        // The leftmost pixel is the top bit of its byte: x = 10 reads byte 1 shifted right by 5. A
        // set bit becomes three 0x00 bytes, a clear one three 0xFF bytes.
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
        std::filesystem::remove(path);  // a new file each time
        EXPECT_EQ(saveFile(module, io, IoSink::newFile(path), "picture.mac", bitmap, ditheredRows(options)), 1);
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
    Case cases[] = {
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
    for (Case& c : cases) {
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
        Bytes pbm = pbmOf(bits, "P4\n576 720\n");
        ASSERT_TRUE(pageOfMacPaintSizedPbm(pbm, &page));
        pageOf24Bits(bits, &general);
        const Bytes fromPage = saved(&page, save, "page.mac"), fromGeneral = saved(&general, save, "general.mac");
        EXPECT_FALSE(fromPage.empty());
        EXPECT_TRUE(fromPage == fromGeneral);
        kernelFreeBitmap(&page);
        kernelFreeBitmap(&general);
    }
}

// The host's file functions serve one call: its source and its sink end with it. A later call
// that passes no IoRedirect goes on with the host's functions (the module keeps the thread's last
// record), which open files by name again; and a file created by name starts empty, so no tail
// of a longer file that was there survives a save over it.
TEST_F(HostShortCuts, ACallsSourceAndSinkEndWithTheCall) {
    Bytes pbm = pbmOf(picture(), "P4\n576 720\n");
    BitmapDescriptor page{};
    ASSERT_TRUE(pageOfMacPaintSizedPbm(pbm, &page));
    const Bytes file = saved(&page, SaveOptions(), "picture.mac");
    HostIo io;
    {
        Input cut;
        cut.openBytes(Bytes(file.begin(), file.begin() + 20000));
        BitmapDescriptor bitmap{};
        int32_t rows = 0;
        EXPECT_EQ(loadFile(module, io, "in memory", 1, &bitmap, &rows, IoSource(cut)), resultTooLittleData);
        kernelFreeBitmap(&bitmap);
    }
    RowHost host;
    BitmapDescriptor bitmap{};
    bitmap.bitsPerPixel = 1;
    const std::string path = dir + "/picture.mac";
    LoadRequest request = host.request(path.c_str(), &bitmap, nullptr);
    EXPECT_EQ(module.load(&request), 1) << "the file by its name, not the bytes of the call before";
    EXPECT_EQ(host.rows.size(), size_t(kRowBytes) * kHeight);

    const std::string longer = dir + "/longer.mac";
    writeFile(longer, Bytes(200000, 0x55));
    EXPECT_EQ(saveFile(module, io, IoSink(), longer, &page,
                       ditheredRows(SaveOptions())),
              1);
    EXPECT_EQ(readFile(longer).size(), file.size());
    kernelFreeBitmap(&page);
}

// A save's own file is new: anything at its name, a file or a link, ends the save before a byte
// is written through it.
TEST_F(HostShortCuts, ASavesOwnFileIsCreatedNeverWrittenThrough) {
    Bytes pbm = pbmOf(picture(), "P4\n576 720\n");
    BitmapDescriptor page{};
    ASSERT_TRUE(pageOfMacPaintSizedPbm(pbm, &page));
    const Bytes old(100, 0x11);
    const std::string target = dir + "/target.mac", own = dir + "/own.mac";
    for (bool throughLink : {false, true}) {
#ifdef _WIN32
        if (throughLink) continue;  // no symbolic links to plant here
#endif
        SCOPED_TRACE(throughLink ? "a symbolic link at the name" : "a file at the name");
        std::filesystem::remove(own);
        writeFile(target, old);
        if (throughLink) std::filesystem::create_symlink(target, own);
        else writeFile(own, old);
        HostIo io;
        EXPECT_EQ(saveFile(module, io, IoSink::newFile(own), "picture.mac", &page,
                           ditheredRows(SaveOptions())),
                  resultCannotCreate);
        EXPECT_EQ(io.failure().call, IoCall::create);
        EXPECT_EQ(io.failure().error, EEXIST);
        EXPECT_TRUE(readFile(target) == old);
    }
    kernelFreeBitmap(&page);
}

// A bitmap of rows is set up as a load sets one up, at every depth: the same descriptor fields,
// palette and pixels.
TEST_F(HostShortCuts, ABitmapOfRowsIsTheBitmapALoadMakes) {
    const Bytes bits = picture();
    Bytes pbm = pbmOf(bits, "P4\n576 720\n");
    BitmapDescriptor page{};
    ASSERT_TRUE(pageOfMacPaintSizedPbm(pbm, &page));
    const Bytes file = saved(&page, SaveOptions(), "picture.mac");
    kernelFreeBitmap(&page);
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << depth << " bits per pixel");
        Input in;
        in.openBytes(file);
        HostIo io;
        BitmapDescriptor loaded{}, made{};
        int32_t rows = 0;
        ASSERT_EQ(loadFile(module, io, "picture.mac", depth, &loaded, &rows, IoSource(in)), 1);
        ASSERT_EQ(bitmapOfRows(bits.data(), depth, &made), 1);
        EXPECT_EQ(made.paletteCount, loaded.paletteCount);
        EXPECT_EQ(made.rowOrder, loaded.rowOrder);
        EXPECT_EQ(made.colorOrder, loaded.colorOrder);
        EXPECT_EQ(memcmp(bitmapPalette(&made), bitmapPalette(&loaded), 4 * size_t(loaded.paletteCount)), 0);
        EXPECT_EQ(memcmp(bitmapPixels(&made), bitmapPixels(&loaded), size_t(bitmapStride(&made)) * kHeight), 0);
        kernelFreeBitmap(&loaded);
        kernelFreeBitmap(&made);
    }
}

// What a probe and a load give for a file: the probe's result and image, the load's result, its
// rows, and the rows of the bitmap (1 black).
struct Read {
    int32_t probe = 0, load = 0, rows = 0;
    int32_t width = 0, height = 0;
    Bytes bits;
};

Read probeAndLoad(const FilterModule& module, HostIo& io, const std::string& name, const IoSource& source) {
    Read r;
    ImageInfo info{};
    r.probe = probeFile(module, io, name, &info, source);
    r.width = info.width;
    r.height = info.height;
    BitmapDescriptor bitmap{};
    r.load = loadFile(module, io, name, 1, &bitmap, &r.rows, source);
    if (r.load == 1) {
        r.bits.resize(size_t(kRowBytes) * kHeight);
        for (int y = 0; y < kHeight; ++y) blackBitsRow(&bitmap, y, &r.bits[size_t(y) * kRowBytes]);
    }
    if (bitmapPixels(&bitmap)) kernelFreeBitmap(&bitmap);
    return r;
}

TEST_F(HostShortCuts, ProbeAndLoadFromAHeldFileOrMemoryGiveWhatTheyGiveByName) {
    BitmapDescriptor page{};
    Bytes pbm = pbmOf(picture(), "P4\n576 720\n");
    ASSERT_TRUE(pageOfMacPaintSizedPbm(pbm, &page));
    const Bytes file = saved(&page, SaveOptions(), "whole.mac");
    kernelFreeBitmap(&page);
    ASSERT_GT(file.size(), 640u);
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"MacBinary + MacPaint", file},
        {"MacPaint alone", Bytes(file.begin() + 128, file.end())},
        {"cut in its rows", Bytes(file.begin(), file.begin() + 20000)},
        {"longer than a load reads", [&] { Bytes f = file; f.resize(200000, 0x55); return f; }()},
        {"a PBM", pbmOf(picture(), "P4\n576 720\n")},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/input";
        writeFile(path, c.bytes);
        HostIo byName;
        const Read expected = probeAndLoad(module, byName, path, IoSource());
        Input in, inMemory;
        std::string error;
        ASSERT_TRUE(in.open(path, 0, &error)) << error;
        inMemory.openBytes(c.bytes);
        const int held = in.descriptor();
        ASSERT_GE(held, 0);
        HostIo io;
        // The name the module opens does not exist: only the held file or the bytes can serve it.
        // Twice, so that each open starts again at the first byte.
        for (const Input* source : {&in, &inMemory}) {
            SCOPED_TRACE(source == &in ? "held file" : "in memory");
            for (int round = 0; round < 2; ++round) {
                const Read got = probeAndLoad(module, io, dir + "/no such file", IoSource(*source));
                EXPECT_EQ(got.probe, expected.probe);
                EXPECT_EQ(got.width, expected.width);
                EXPECT_EQ(got.height, expected.height);
                EXPECT_EQ(got.load, expected.load);
                EXPECT_EQ(got.rows, expected.rows);
                EXPECT_TRUE(got.bits == expected.bits);
            }
            EXPECT_FALSE(io.failure());
        }
        // The module's closes left the file open for the host.
        EXPECT_EQ(seekDescriptor(held, 0, SEEK_SET), 0);
    }
}

}  // namespace
