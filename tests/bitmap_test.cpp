// The stand-in kernel's bitmap services: copies that share or own storage, resizing in the
// bitmap's own depth, access and release, and their counters and failures.
#include <string.h>
#include <vector>
#include "testkit/harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Counts live bitmaps before and after each test, so a test that forgets a kernelFreeBitmap fails
// in TearDown. liveBefore is taken after the base setup and compared before the base teardown, and
// tests add to it rather than assume a count of zero.
class Bitmaps : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        liveBefore = kernelTestLiveBitmaps();
    }
    void TearDown() override {
        EXPECT_EQ(kernelTestLiveBitmaps(), liveBefore) << "every bitmap with storage was freed";
        KernelTest::TearDown();
    }
    int32_t liveBefore = 0;
};

// A bitmap of one row per entry, each row given as its bytes (padding included).
BitmapDescriptor make(int32_t width, int32_t bitsPerPixel, const std::vector<Bytes>& rows) {
    BitmapDescriptor b;
    EXPECT_EQ(kernelCreateBitmap(&b, width, int32_t(rows.size()), bitsPerPixel), 1);
    for (size_t y = 0; y < rows.size(); ++y) {
        // A row must be one whole stride, which is a multiple of 4 bytes: 3 pixels of 8 bits are
        // written {1, 2, 3, 0}, and 2 pixels of 24 bits take 6 bytes and 2 of padding.
        EXPECT_EQ(rows[y].size(), size_t(bitmapStride(&b)));
        memcpy(bitmapPixels(&b) + y * bitmapStride(&b), rows[y].data(), rows[y].size());
    }
    return b;
}

// Copies the rows out with their padding, so comparing two results also compares the padding
// bytes. The result stays valid after the bitmap is resized or freed.
std::vector<Bytes> rowsOf(BitmapDescriptor* b) {
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < b->height; ++y) {
        const uint8_t* row = bitmapPixels(b) + size_t(y) * bitmapStride(b);
        rows.emplace_back(row, row + bitmapStride(b));
    }
    return rows;
}

// A bitmap of the given size whose bytes are all `fill`.
BitmapDescriptor filled(int32_t width, int32_t height, int32_t bitsPerPixel, uint8_t fill) {
    BitmapDescriptor b;
    EXPECT_EQ(kernelCreateBitmap(&b, width, height, bitsPerPixel), 1);
    memset(bitmapPixels(&b), fill, size_t(bitmapStride(&b)) * height);
    return b;
}

TEST_F(Bitmaps, ACopiedDescriptorSharesThePixelsAndOwnsNothing) {
    BitmapDescriptor original = make(8, 8, {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 9, 9, 9, 9, 9, 9, 9}});
    original.rowOrder = 4;
    BitmapDescriptor copy;
    // Junk in the record beforehand shows that the fields checked below were written by the call
    // and did not merely start out right.
    memset(&copy, 0xAB, sizeof copy);
    EXPECT_EQ(kernelCopyDescriptor(&copy, &original, 164), 1);
    EXPECT_EQ(kernelTestCount(kernelServiceCopyDescriptor), 1);
    EXPECT_EQ(copy.width, 8);
    EXPECT_EQ(copy.height, 2);
    EXPECT_EQ(copy.rowOrder, 4);
    EXPECT_EQ(bitmapPixels(&copy), bitmapPixels(&original));
    EXPECT_EQ(kernelTestLiveBitmaps(), liveBefore + 1) << "no new storage";
    // The refusals come while the original still owns the pixels; its row is read afterwards to
    // show that neither call touched them.
    EXPECT_EQ(kernelResizeBitmap(&copy, 4, 4, 0), 0) << "shared storage is not resized";
    EXPECT_EQ(kernelFreeBitmap(&copy), 0) << "a copy that owns nothing frees nothing";
    EXPECT_EQ(rowsOf(&original)[0], (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(kernelFreeBitmap(&original), 1);
}

TEST_F(Bitmaps, ADuplicateOwnsStorageOfItsOwnInEveryDepth) {
    for (int32_t depth : {1, 4, 8, 16, 24, 32}) {
        SCOPED_TRACE(depth);
        // Thirteen columns leave padding at every depth here but 32: 13 bits need 2 bytes of a
        // 4-byte row, and 39 bytes at 24 bits need a row of 40.
        BitmapDescriptor original = filled(13, 5, depth, 0);
        // Byte 0 of this pattern is 0 and its neighbour 7, so flipping the duplicate's first byte
        // to 0xFF would show in the original if the two shared storage.
        for (int32_t i = 0; i < bitmapStride(&original) * 5; ++i) bitmapPixels(&original)[i] = uint8_t(i * 7);
        original.colorOrder = 1;
        BitmapDescriptor duplicate;
        memset(&duplicate, 0xAB, sizeof duplicate);
        EXPECT_EQ(kernelDuplicateBitmap(&duplicate, &original, 164), 1);
        EXPECT_EQ(kernelTestLiveBitmaps(), liveBefore + 2);
        EXPECT_NE(bitmapPixels(&duplicate), bitmapPixels(&original));
        EXPECT_EQ(rowsOf(&duplicate), rowsOf(&original));
        EXPECT_EQ(duplicate.colorOrder, 1);
        EXPECT_EQ(duplicate.bitsPerPixel, depth);
        bitmapPixels(&duplicate)[0] ^= 0xFF;
        EXPECT_EQ(bitmapPixels(&original)[0], 0) << "the original keeps its pixels";
        EXPECT_EQ(kernelFreeBitmap(&duplicate), 1);
        EXPECT_EQ(kernelFreeBitmap(&duplicate), 0) << "freed once only";
        EXPECT_EQ(kernelFreeBitmap(&original), 1);
    }
    EXPECT_EQ(kernelTestCount(kernelServiceDuplicateBitmap), 6);
}

TEST_F(Bitmaps, AFailedDuplicateLeavesACopyWithoutStorageThatCannotBeResized) {
    BitmapDescriptor original = filled(16, 4, 1, 0xF0);
    BitmapDescriptor noPixels{};
    noPixels.width = 16;
    noPixels.height = 4;
    noPixels.bitsPerPixel = 1;
    struct Case {
        const char* name;
        BitmapDescriptor* source;
        bool inject;
    } cases[] = {{"the kernel fails the call", &original, true}, {"the source has no pixels", &noPixels, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count of 1 hits the next call after it is set. The second case needs no injection,
        // since its source has no pixels to copy.
        if (c.inject) kernelTestFailCall(kernelServiceDuplicateBitmap, 1);
        BitmapDescriptor duplicate;
        memset(&duplicate, 0xAB, sizeof duplicate);
        EXPECT_EQ(kernelDuplicateBitmap(&duplicate, c.source, 164), 0);
        EXPECT_EQ(bitmapPixels(&duplicate), nullptr);
        EXPECT_EQ(duplicate.width, 16) << "the record is still copied";
        EXPECT_EQ(kernelResizeBitmap(&duplicate, 576, 720, 0), 0);
        EXPECT_EQ(kernelFreeBitmap(&duplicate), 0);
    }
    EXPECT_EQ(kernelFreeBitmap(&original), 1);
}

struct ResizeCase {
    const char* name;
    int32_t depth, width;
    std::vector<Bytes> rows;
    int32_t newWidth, newHeight;
    std::vector<Bytes> want;
};

TEST_F(Bitmaps, ResizingAveragesAreasWhenShrinkingAndInterpolatesWhenEnlarging) {
    // Three to two gives each new pixel 1.5 old ones: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) /
    // 1.5 = 150. Two to four samples at 0.25, 0.75, 1.25 and 1.75 against centres at 0.5 and 1.5,
    // giving 0, 25, 75 and 100 with the ends held. Halves round up: 50 and 51 give 51. The 1-bit
    // blocks hold 4, 1, 2 and 0 black pixels, which makes 1010, or 0xA0.
    const ResizeCase cases[] = {
        {"same size keeps the pixels", 8, 3, {{1, 2, 3, 0}}, 3, 1, {{1, 2, 3, 0}}},
        {"halving averages pairs", 8, 4, {{0, 100, 50, 51}}, 2, 1, {{50, 51, 0, 0}}},
        {"three to two weighs the overlaps", 8, 3, {{0, 90, 180, 0}}, 2, 1, {{30, 150, 0, 0}}},
        {"two to four interpolates between centres", 8, 2, {{0, 100, 0, 0}}, 4, 1, {{0, 25, 75, 100}}},
        {"one to three repeats", 8, 1, {{77, 0, 0, 0}}, 3, 1, {{77, 77, 77, 0}}},
        {"rows average like columns", 8, 1, {{10, 0, 0, 0}, {20, 0, 0, 0}, {40, 0, 0, 0}, {41, 0, 0, 0}}, 1, 2,
         {{15, 0, 0, 0}, {41, 0, 0, 0}}},
        {"2 x 2 blocks of 1 bit: half black or more is black", 1, 8,
         {{0xC8, 0, 0, 0}, {0xE8, 0, 0, 0}}, 4, 1, {{0xA0, 0, 0, 0}}},
        {"4 bits average by nibble", 4, 4, {{0x0F, 0x28, 0, 0}}, 2, 1, {{0x85, 0, 0, 0}}},
        {"24 bits average each channel", 24, 2, {{10, 20, 30, 50, 60, 71, 0, 0}}, 1, 1, {{30, 40, 51, 0}}},
        {"32 bits average all four bytes", 32, 2, {{0, 0, 0, 0, 255, 255, 255, 255}}, 1, 1, {{128, 128, 128, 128}}},
        // 5-6-5 fields 31,0,0 (0xF800) and 1,63,31 (0x0FFF) average to 16,32,16 (0x8410).
        {"16 bits average each 5-6-5 field", 16, 2, {{0x00, 0xF8, 0xFF, 0x0F}}, 1, 1, {{0x10, 0x84, 0, 0}}},
    };
    for (const ResizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDescriptor b = make(c.width, c.depth, c.rows);
        EXPECT_EQ(kernelResizeBitmap(&b, c.newWidth, c.newHeight, 0), 1);
        EXPECT_EQ(b.width, c.newWidth);
        EXPECT_EQ(b.height, c.newHeight);
        EXPECT_EQ(b.bitsPerPixel, c.depth) << "the depth stays";
        EXPECT_EQ(bitmapStride(&b), bitmapStrideFor(c.newWidth, c.depth));
        EXPECT_EQ(rowsOf(&b), c.want);
        EXPECT_EQ(kernelFreeBitmap(&b), 1);
    }
    // Beside the bitmap count the blocks must balance too, so storage replaced by a resize has to
    // be given back.
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

TEST_F(Bitmaps, ResizingKeepsUniformImagesUniformAndEdgesInPlace) {
    struct Size {
        // The sizes cover enlarging, shrinking, one pixel spread over the page, an exact factor of
        // 2, and 577 x 719, which loses a column while it gains a row.
        int32_t width, height;
    } sizes[] = {{640, 480}, {100, 1000}, {1, 1}, {577, 719}, {1152, 1440}};
    for (const Size& s : sizes) {
        for (uint8_t fill : {0x00, 0xFF}) {
            SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + " fill " + std::to_string(fill));
            BitmapDescriptor b = filled(s.width, s.height, 1, fill);
            ASSERT_EQ(kernelResizeBitmap(&b, 576, 720, 0), 1);
            EXPECT_EQ(rowsOf(&b), std::vector<Bytes>(720, Bytes(72, fill)));
            EXPECT_EQ(kernelFreeBitmap(&b), 1);
        }
    }
    // Left half black at 640 x 480: at 576 x 720 the boundary lands on column 288, in every row.
    BitmapDescriptor half = filled(640, 480, 1, 0);
    // A row of 640 bits is 80 bytes, so 40 bytes are 320 black columns. Scaled by 576 / 640 they
    // become 288 columns, the 36 bytes set in wantRow.
    for (int32_t y = 0; y < 480; ++y) memset(bitmapPixels(&half) + y * 80, 0xFF, 40);
    ASSERT_EQ(kernelResizeBitmap(&half, 576, 720, 0), 1);
    Bytes wantRow(72, 0);
    memset(wantRow.data(), 0xFF, 36);
    EXPECT_EQ(rowsOf(&half), std::vector<Bytes>(720, wantRow));
    EXPECT_EQ(kernelFreeBitmap(&half), 1);
}

TEST_F(Bitmaps, AResizeThatCannotBeDoneFailsAndLeavesTheBitmapAsItWas) {
    // One bitmap serves every case, so damage done by an early refusal would also show in the
    // later ones.
    BitmapDescriptor b = make(8, 8, {{1, 2, 3, 4, 5, 6, 7, 8}});
    struct Case {
        const char* name;
        int32_t width, height;
        bool inject;
    } cases[] = {{"zero width", 0, 720, false},
                 {"negative height", 576, -1, false},
                 {"too large", 70000, 720, false},
                 {"the kernel fails the call", 576, 720, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.inject) kernelTestFailCall(kernelServiceResizeBitmap, 1);
        // A failure may be 0 or negative; the test asks just that it is not the 1 of success.
        EXPECT_LT(kernelResizeBitmap(&b, c.width, c.height, 0), 1);
        EXPECT_EQ(b.width, 8);
        EXPECT_EQ(b.height, 1);
        EXPECT_EQ(rowsOf(&b)[0], (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    }
    // Refused calls are counted like the injected failure: four cases, four calls.
    EXPECT_EQ(kernelTestCount(kernelServiceResizeBitmap), 4);
    EXPECT_EQ(kernelFreeBitmap(&b), 1);
}

// A host may write any size into a descriptor it was handed (a save's prepare callback does):
// the kernel resizes only what the storage really holds, and reads nothing past it.
TEST_F(Bitmaps, ADescriptorWhoseSizeNoLongerDescribesItsStorageIsNotResized) {
    struct Case {
        const char* name;
        int32_t width, height, bitsPerPixel;
    } cases[] = {{"one row more", 576, 721, 1},     {"twice as tall", 576, 1440, 1},
                 {"the largest height", 576, INT32_MAX, 1}, {"wider", 608, 720, 1},
                 {"the largest width", INT32_MAX, 720, 1},  {"deeper", 576, 720, 8},
                 {"no rows", 576, 0, 1},                    {"no columns", 0, 720, 1},
                 {"a negative height", 576, -1, 1},         {"a negative width", -576, 720, 1},
                 {"too tall for the kernel", 576, 100000, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitmapDescriptor b;
        // A new bitmap per case, because the resize that ends each round really changes the
        // storage.
        ASSERT_EQ(kernelCreateBitmap(&b, 576, 720, 1), 1);
        // Only the record is altered and the storage stays 720 rows of 72 bytes; a width of 608,
        // say, would need 76 bytes a row.
        b.width = c.width, b.height = c.height, b.bitsPerPixel = c.bitsPerPixel;
        EXPECT_EQ(kernelResizeBitmap(&b, 300, 400, 0), 0);
        EXPECT_EQ(b.width, c.width);
        EXPECT_EQ(b.height, c.height);
        // Putting the true size back and resizing with success proves that the refusal left the
        // storage usable.
        b.width = 576, b.height = 720, b.bitsPerPixel = 1;
        EXPECT_EQ(kernelResizeBitmap(&b, 300, 400, 0), 1) << "a descriptor set right again is resized";
        EXPECT_EQ(kernelFreeBitmap(&b), 1);
    }
}

TEST_F(Bitmaps, AccessAndReleaseNestAndAreCounted) {
    BitmapDescriptor b = filled(8, 1, 8, 0);
    EXPECT_EQ(kernelAccessBitmap(&b), 1);
    EXPECT_EQ(kernelAccessBitmap(&b), 1);
    EXPECT_EQ(bitmapAccess(&b), 2);
    EXPECT_EQ(kernelReleaseBitmap(&b), 1);
    EXPECT_EQ(kernelReleaseBitmap(&b), 1);
    EXPECT_EQ(kernelReleaseBitmap(&b), 0) << "nothing left to release";
    kernelTestFailCall(kernelServiceAccessBitmap, 1);
    EXPECT_EQ(kernelAccessBitmap(&b), 0);
    EXPECT_EQ(bitmapAccess(&b), 0);
    // Calls that return 0 count as well: two accesses and the injected failure make 3, two
    // releases and the surplus one make 3.
    EXPECT_EQ(kernelTestCount(kernelServiceAccessBitmap), 3);
    EXPECT_EQ(kernelTestCount(kernelServiceReleaseBitmap), 3);
    EXPECT_EQ(kernelFreeBitmap(&b), 1);
    EXPECT_EQ(kernelTestCount(kernelServiceFreeBitmap), 1);
}

TEST_F(Bitmaps, EveryBitmapServiceReachesTheObserverInOrder) {
    // The log must exist before the first call it is to record. The copy owns nothing and is not
    // freed, so two frees close the list, and the resize is the one entry that carries its
    // arguments.
    CallLog log;
    BitmapDescriptor b = filled(8, 2, 8, 0), copy, duplicate;
    kernelCopyDescriptor(&copy, &b, 164);
    kernelDuplicateBitmap(&duplicate, &b, 164);
    kernelResizeBitmap(&duplicate, 4, 4, 0);
    kernelAccessBitmap(&duplicate);
    kernelReleaseBitmap(&duplicate);
    kernelFreeBitmap(&duplicate);
    kernelFreeBitmap(&b);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"kernelCopyDescriptor", "kernelDuplicateBitmap",
                                                      "kernelResizeBitmap(4,4,0)", "kernelAccessBitmap",
                                                      "kernelReleaseBitmap", "kernelFreeBitmap", "kernelFreeBitmap"}));
}

}  // namespace
