// fltSave through its entry point, with memory-backed I/O and the stand-in kernel: the calls each
// outcome makes and their order, what reaches the file, what is given back, and what the host's
// callbacks are handed.
#include <stdint.h>
#include <string.h>
#include <functional>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/harness.h"
#include "testkit/save_host.h"
#include "testkit/threads.h"

namespace {

using Lines = std::vector<std::string>;

// The left list is taken by value, so expected call lists can be chained from pieces without
// changing any of them.
Lines operator+(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const char* const kName = "C:\\images\\cat.mac";
const std::string kOpen = "open(C:\\images\\cat.mac,0x102,0x80)";

// The kernel services a save's call logs record.
const std::vector<int32_t> kSaveServices = {kernelServiceSetHostToken,   kernelServiceAlloc,
                                            kernelServiceFree,           kernelServiceDuplicateBitmap,
                                            kernelServiceCopyDescriptor, kernelServiceResizeBitmap,
                                            kernelServiceAccessBitmap,   kernelServiceReleaseBitmap,
                                            kernelServiceFreeBitmap};

// The calls of a save, piece by piece, for a copy that is shared (kernelCopyDescriptor) or owned.
Lines begin(bool share) {
    // The 164 bytes are the working copy's record. It is filled before prepare is called, so the
    // host's callback already sees the bitmap's size.
    return {"kernelSetHostToken(0x1234)", "kernelAlloc(164)", share ? "kernelCopyDescriptor" : "kernelDuplicateBitmap",
            "prepare"};
}
// Only an owned copy is resized, even when it is 576 x 720 already. A shared one uses the caller's
// pixels and has to have the right size by itself.
Lines resize(bool share) { return share ? Lines{} : Lines{"kernelResizeBitmap(576,720,0)"}; }
// The file is opened before its block is allocated, and the pixels are accessed last. A failure
// therefore has just the earlier steps to undo, which is why there are two clean-up lists.
Lines untilRows(bool share) {
    return begin(share) + resize(share) + Lines{kOpen, "kernelAlloc(53248)"} +
           (share ? Lines{} : Lines{"kernelAccessBitmap"});
}
Lines rows(int first, int last) {
    Lines lines;
    // Both ends are included and the list may run either way: rows(0, 0) is one line and rows(2,
    // 0) is rows 2, 1 and 0. The end is tested after the push, so there is at least one line.
    for (int r = first;; r += first <= last ? 1 : -1) {
        lines.push_back("row(" + std::to_string(r) + ")");
        if (r == last) break;
    }
    return lines;
}
// This is the clean-up of a save that ends after the record exists but without a file block. The
// host's finish comes first, while the copy it was prepared with is still alive.
Lines cleanUpA(bool share) {
    return Lines{"finish"} + (share ? Lines{} : Lines{"kernelFreeBitmap"}) + Lines{"kernelFree"};
}
// This is the clean-up once the file block exists, on success as well as failure. The first
// kernelFree gives back the block and the last one the record. An owned copy's pixels are released
// before its bitmap is freed.
Lines cleanUpB(bool share) {
    return Lines{"kernelFree", "close(7)", "finish"} +
           (share ? Lines{} : Lines{"kernelReleaseBitmap", "kernelFreeBitmap"}) + Lines{"kernelFree"};
}

class Save : public KernelTest {
protected:
    void SetUp() override {
        currentContext();  // the thread's context exists before anything is counted
        KernelTest::SetUp();
        // The count is taken before the test makes its own bitmap, so afterwards exactly one more
        // may be alive.
        bitmapsBefore = kernelTestLiveBitmaps();
    }
    int32_t bitmapsBefore = 0;
};

// arrange runs after the request is built and can therefore change its fields as well as the host
// and the file. calls is a function because a shared and an owned copy expect different lists.
struct Outcome {
    const char* name;
    std::function<void(SaveHost&, MemoryIo&, BitmapDescriptor&)> arrange;
    int32_t result;
    std::function<Lines(bool share)> calls;
};

std::vector<Outcome> outcomes() {
    auto nothing = [](SaveHost&, MemoryIo&, BitmapDescriptor&) {};
    // A blank image packs each row into 2 bytes. The fork is 512 + 1440 = 1952 bytes, padded to
    // 2048, and the header makes it 2176, all stored by one write.
    auto whole = [](bool s) { return untilRows(s) + rows(0, 719) + Lines{"write(7,2176)=2176"} + cleanUpB(s); };
    auto refuseAt = [](int call, int32_t value) {
        // The values are captured by copy because the returned lambda runs after refuseAt has
        // ended. Calls are counted from 0, so call 5 is the sixth row asked for.
        return [=](SaveHost& h, MemoryIo&, BitmapDescriptor&) { h.refuseCall = call, h.refusal = value; };
    };
    auto prepareGives = [](int32_t value) {
        return [=](SaveHost& h, MemoryIo&, BitmapDescriptor&) { h.prepareResult = value; };
    };
    // Two return values are judged differently. Prepare succeeds with any positive value, so 5
    // still ends in 1, but a row callback must return 1: a 2 stops the save and becomes its
    // result. Allocation failures are counted from the moment they are arranged, so 1 hits the
    // 164-byte record and 2 the file block. A wrong depth is refused with -27 before anything is
    // allocated.
    return {
        {"all rows packed and written", nothing, 1, whole},
        {"prepare returns 5, which counts as success", prepareGives(5), 1, whole},
        {"prepare returns 0", prepareGives(0), 0, [](bool s) { return begin(s) + cleanUpA(s); }},
        {"prepare returns -3 and stores nothing",
         [](SaveHost& h, MemoryIo&, BitmapDescriptor&) { h.prepareResult = -3, h.prepareStores = false; }, -3,
         [](bool s) { return begin(s) + cleanUpA(s); }},
        {"the open function returns -1", [](SaveHost&, MemoryIo& io, BitmapDescriptor&) { io.openFails = true; }, -14,
         [](bool s) { return begin(s) + resize(s) + Lines{kOpen} + cleanUpA(s); }},
        {"no memory for the file block",
         [](SaveHost&, MemoryIo&, BitmapDescriptor&) { kernelTestFailAllocation(2); }, -1,
         [](bool s) { return begin(s) + resize(s) + Lines{kOpen, "kernelAlloc(53248)", "close(7)"} + cleanUpA(s); }},
        {"the first row is refused with 2", refuseAt(0, 2), 2,
         [](bool s) { return untilRows(s) + rows(0, 0) + cleanUpB(s); }},
        {"row 5 is refused with 0", refuseAt(5, 0), 0, [](bool s) { return untilRows(s) + rows(0, 5) + cleanUpB(s); }},
        {"the last row is refused with -6", refuseAt(719, -6), -6,
         [](bool s) { return untilRows(s) + rows(0, 719) + cleanUpB(s); }},
        {"the write stores fewer bytes than asked",
         [](SaveHost&, MemoryIo& io, BitmapDescriptor&) { io.writeLimit = 100; }, -5,
         [](bool s) { return untilRows(s) + rows(0, 719) + Lines{"write(7,2176)=100"} + cleanUpB(s); }},
        {"the working copy cannot be obtained",
         [](SaveHost&, MemoryIo&, BitmapDescriptor&) { kernelTestFailAllocation(1); }, -1,
         [](bool) { return Lines{"kernelSetHostToken(0x1234)", "kernelAlloc(164)"}; }},
        {"8 bits per pixel", [](SaveHost& h, MemoryIo&, BitmapDescriptor&) { h.request.bitsPerPixel = 8; }, -27,
         [](bool) { return Lines{"kernelSetHostToken(0x1234)"}; }},
        {"0 bits per pixel", [](SaveHost& h, MemoryIo&, BitmapDescriptor&) { h.request.bitsPerPixel = 0; }, -27,
         [](bool) { return Lines{"kernelSetHostToken(0x1234)"}; }},
    };
}

TEST_F(Save, EveryOutcomeMakesItsCallsInOrderAndGivesEverythingBack) {
    for (int32_t share : {0, 1}) {
        for (const Outcome& c : outcomes()) {
            SCOPED_TRACE(std::string(c.name) + (share ? ", shared bitmap" : ", duplicated bitmap"));
            BitmapDescriptor bitmap;
            makeBitmap(&bitmap, makeImage(ImageKind::blank));
            CallLog log;
            // The log is limited to the services named in the expected lists, so other kernel
            // calls do not disturb the comparison.
            log.onlyServices(kSaveServices);
            MemoryIo io({}, &log);
            SaveHost host;
            host.log = &log;
            SaveRequest& request = host.makeRequest(kName, &bitmap, &io.record, share);
            // The case is arranged after the bitmap and the request exist, so an arranged
            // allocation failure is not used up by the test's own setup.
            c.arrange(host, io, bitmap);
            KernelTargets targets;
            const int32_t result = fltSave(&request);
            const Lines calls = log.lines();
            // A planned failure that has not been reached is cancelled here, before the test goes
            // on using the kernel.
            kernelTestFailAllocation(0);

            EXPECT_EQ(result, c.result);
            EXPECT_EQ(calls, c.calls(share != 0));
            EXPECT_EQ(host.fault, "");
            const bool prepared = host.prepares == 1;
            EXPECT_EQ(host.finishes, host.prepares) << "finish exactly once after prepare";
            // makeRequest leaves 0x1111 in the request. It must be replaced by the value prepare
            // left once prepare has run, even if prepare reported failure, and must stay as it was
            // otherwise.
            EXPECT_EQ(request.exchangeValue, prepared ? host.exchangeLeft : 0x1111u);
            EXPECT_EQ(io.closes, io.openFails ? 0 : io.opens) << "an opened file is closed";
            EXPECT_FALSE(io.isOpen);
            // The write is tried once: a short write gives -5 and is not repeated for the
            // remaining bytes.
            EXPECT_EQ(io.writes, c.result == 1 || c.result == -5 ? 1 : 0);
            if (c.result == 1) {
                EXPECT_EQ(io.file.size(), 2176u);
            } else if (c.result != -5) {
                // The short write is left out of this check because its first 100 bytes do reach
                // the file.
                EXPECT_TRUE(io.file.empty()) << "nothing written";
            }
            EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
            EXPECT_EQ(kernelTestLiveBitmaps(), bitmapsBefore + 1) << "only the caller's bitmap is alive";
            // The counts are compared before the test frees its own bitmap, so that free cannot
            // upset the balance.
            EXPECT_EQ(kernelTestCount(kernelServiceAccessBitmap), kernelTestCount(kernelServiceReleaseBitmap));
            EXPECT_EQ(kernelTestCount(kernelServiceDuplicateBitmap), kernelTestCount(kernelServiceFreeBitmap));
            if (prepared) {
                // Every bitmap service got the working copy; the last free gives it back and any
                // free before it is the file block's.
                for (size_t i = 0; i < targets.calls.size(); ++i) {
                    bool isLast = i + 1 == targets.calls.size();
                    if (targets.calls[i].first == kernelServiceFree && !isLast)
                        EXPECT_NE(targets.calls[i].second, host.copy);
                    else
                        EXPECT_EQ(targets.calls[i].second, host.copy) << kernelServiceName(targets.calls[i].first);
                }
            }
            kernelFreeBitmap(&bitmap);
            kernelTestReset();
        }
    }
}

TEST_F(Save, ASharedBitmapOfAnotherSizeIsRefusedBeforeAnyCallback) {
    struct Size {
        int32_t width, height;
    } sizes[] = {{640, 480}, {576, 721}, {575, 720}};
    // The size is compared in pixels, not bytes: a row 575 pixels wide also takes 72 bytes, yet it
    // is refused.
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        BitmapDescriptor bitmap;
        ASSERT_EQ(kernelCreateBitmap(&bitmap, s.width, s.height, 1), 1);
        CallLog log;
        log.onlyServices({kernelServiceAlloc, kernelServiceFree, kernelServiceCopyDescriptor});
        MemoryIo io({}, &log);
        SaveHost host;
        host.log = &log;
        EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, 1)), -11);
        // The host writes to the same log, so a prepare or finish call would appear here as an
        // extra line. The record is allocated and filled first because the size is checked on the
        // copy.
        EXPECT_EQ(log.lines(), (Lines{"kernelAlloc(164)", "kernelCopyDescriptor", "kernelFree"}));
        EXPECT_EQ(host.request.exchangeValue, 0x1111u);
        EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
        kernelFreeBitmap(&bitmap);
    }
}

TEST_F(Save, ADuplicatedBitmapOfAnotherSizeIsResizedAfterPreparation) {
    BitmapDescriptor bitmap;
    ASSERT_EQ(kernelCreateBitmap(&bitmap, 640, 480, 1), 1);
    // A row of 640 pixels takes 80 bytes. Bands of 60 rows alternate between two byte patterns, so
    // the scaled result depends on both directions.
    for (int32_t y = 0; y < 480; ++y)
        for (int32_t i = 0; i < 80; ++i) bitmapPixels(&bitmap)[y * 80 + i] = uint8_t(y / 60 % 2 ? 0xF0 : 0x3C);
    // What the kernel makes of it, for comparison.
    BitmapDescriptor want;
    kernelDuplicateBitmap(&want, &bitmap, 164);
    ASSERT_EQ(kernelResizeBitmap(&want, 576, 720, 0), 1);
    // The rows are copied out before the reference bitmap is freed, since the pixels go with it.
    const Bytes wantRows(bitmapPixels(&want), bitmapPixels(&want) + 72 * 720);
    kernelFreeBitmap(&want);

    MemoryIo io;
    SaveHost host;
    EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, 0)), 1);
    EXPECT_EQ(host.fault, "");
    // The host prepares with the original size and fetches rows at the resized one, so a host must
    // not keep the size it saw in prepare.
    EXPECT_EQ(host.preparedWidth, 640);
    EXPECT_EQ(host.preparedHeight, 480);
    EXPECT_EQ(host.rowWidth, 576);
    EXPECT_EQ(host.rowHeight, 720);
    Bytes saved;
    EXPECT_EQ(readSavedFile(io.file, &saved), "");
    EXPECT_EQ(saved, wantRows);
    EXPECT_EQ(bitmap.width, 640) << "the caller's bitmap keeps its size";
    EXPECT_EQ(kernelTestLiveBitmaps(), bitmapsBefore + 1);
    kernelFreeBitmap(&bitmap);
}

TEST_F(Save, ASharedBitmapOf576By720IsSavedFromItsOwnPixels) {
    const Bytes image = makeImage(ImageKind::lineArt);
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, image);
    MemoryIo io;
    SaveHost host;
    EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, 1)), 1);
    EXPECT_EQ(host.fault, "");
    Bytes saved;
    EXPECT_EQ(readSavedFile(io.file, &saved), "");
    EXPECT_EQ(saved, image);
    // None of the services that duplicate, resize, lock or free a bitmap may be used on a shared
    // one. The counts are read before the test frees its own bitmap below.
    for (int32_t service : {kernelServiceDuplicateBitmap, kernelServiceResizeBitmap, kernelServiceAccessBitmap,
                            kernelServiceReleaseBitmap, kernelServiceFreeBitmap})
        EXPECT_EQ(kernelTestCount(service), 0) << kernelServiceName(service);
    kernelFreeBitmap(&bitmap);
}

TEST_F(Save, RowOrder4FetchesTheLastRowFirstAndPutsItAtTheTop) {
    Bytes image(72 * 720);
    for (size_t r = 0; r < 720; ++r)
        for (size_t i = 0; i < 72; ++i) image[r * 72 + i] = uint8_t(i < 2 ? (i ? r : r >> 8) : (r * 7 + i / 9) & 0xFF);
    // Of these values just 4 reverses the order. The remainder by 2 also serves as the share flag,
    // so value 1 runs with a shared bitmap and the others with a duplicated one.
    for (int32_t rowOrder : {4, 1, 0, 2}) {
        SCOPED_TRACE(rowOrder);
        BitmapDescriptor bitmap;
        makeBitmap(&bitmap, image);
        bitmap.rowOrder = rowOrder;
        MemoryIo io;
        SaveHost host;
        EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, rowOrder % 2)), 1);
        std::vector<int32_t> wantAsked;
        for (int32_t i = 0; i < 720; ++i) wantAsked.push_back(rowOrder == 4 ? 719 - i : i);
        EXPECT_EQ(host.rowsAsked, wantAsked);
        Bytes saved, want;
        EXPECT_EQ(readSavedFile(io.file, &saved), "");
        // The file keeps the rows in the order they were asked for. With row order 4, row 719 is
        // asked for first and becomes the top row.
        for (int32_t r : wantAsked) want.insert(want.end(), image.begin() + r * 72, image.begin() + r * 72 + 72);
        EXPECT_EQ(saved, want);
        kernelFreeBitmap(&bitmap);
    }
}

TEST_F(Save, Byte10OfTheRowFormatZeroInvertsTheImageBytesOnly) {
    const Bytes image = makeImage(ImageKind::ditheredPhoto);
    Bytes inverted = image;
    for (uint8_t& b : inverted) b = uint8_t(~b);
    struct Case {
        uint8_t byte10;
        // The byte is tested for zero and nothing else: 1 and 0xFF both leave the image as it is.
        const Bytes* want;
    } cases[] = {{0, &inverted}, {1, &image}, {0xFF, &image}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.byte10));
        BitmapDescriptor bitmap;
        makeBitmap(&bitmap, image);
        MemoryIo io;
        SaveHost host;
        // The rest of the row format is cleared so that the result can depend on byte 10 alone.
        memset(host.rowFormat, 0, sizeof host.rowFormat);
        host.rowFormat[10] = c.byte10;
        EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, 0)), 1);
        Bytes saved;
        EXPECT_EQ(readSavedFile(io.file, &saved), "");
        EXPECT_EQ(saved, *c.want);
        ASSERT_GE(io.file.size(), 640u);
        EXPECT_EQ(std::string(io.file.begin() + 65, io.file.begin() + 73), "PNTGMPNT") << "header never inverted";
        // The stored name is "cat.mac", so its length byte is 7; inverted it would be 0xF8.
        EXPECT_EQ(io.file[1], 7);
        kernelFreeBitmap(&bitmap);
    }
}

TEST_F(Save, TheExchangeValueIsWrittenBackAfterPreparationAndReadAtEveryRow) {
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, makeImage(ImageKind::blank));
    MemoryIo io;
    SaveHost host;
    host.bumpExchange = true;  // the host changes the request's value while rows are fetched
    EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, 0)), 1);
    EXPECT_EQ(host.fault, "");
    ASSERT_EQ(host.exchangeSeen.size(), 720u);
    // The host adds one per row, so the first row sees the value prepare left and row i sees that
    // plus i. A saver that read the request once and kept the value would pass the same number 720
    // times.
    for (uint32_t i = 0; i < 720; ++i) ASSERT_EQ(host.exchangeSeen[i], host.exchangeLeft + i);
    // The request ends with the 720 row changes in it. What finish does to its value is not copied
    // back, unlike the change made by prepare.
    EXPECT_EQ(host.request.exchangeValue, host.exchangeLeft + 720) << "finish's change stays in the saver";
    kernelFreeBitmap(&bitmap);
}

TEST_F(Save, AWhiteImageIsAMacBinaryIIHeader720ShortRunsAndZerosToAMultipleOf128) {
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, makeImage(ImageKind::blank));
    MemoryIo io;
    SaveHost host;
    // The path mixes both separators, and the name stored is what follows the last of them, the
    // colon.
    EXPECT_EQ(fltSave(&host.makeRequest("D:\\pictures:white.mac", &bitmap, &io.record, 1)), 1);
    Bytes want(640, 0);
    const std::string header = "\x09white.mac";
    std::copy(header.begin(), header.end(), want.begin() + 1);
    const std::string types = "PNTGMPNT";
    std::copy(types.begin(), types.end(), want.begin() + 65);
    // The length 1952 is 0x07A0. It is stored big-endian in bytes 83 to 86, of which the upper two
    // stay zero.
    want[85] = 0x07, want[86] = 0xA0;  // data fork: 512 + 720 * 2 = 1952 bytes
    // Bytes 122 and 123 hold the MacBinary II version, 129 in both.
    want[122] = want[123] = 129;
    // The checksum covers bytes 0 to 123, so every other header field has to be in place before it
    // is computed.
    const uint16_t crc = bitwiseCrc(want.data(), 124);
    want[124] = uint8_t(crc >> 8), want[125] = uint8_t(crc);
    // Count 0xB9 is 185, and 257 - 185 = 72, so one run of zeros fills a whole row.
    for (int r = 0; r < 720; ++r) want.insert(want.end(), {0xB9, 0x00});
    want.resize(128 + 2048, 0);  // the fork padded from 1952 to 2048 bytes
    EXPECT_EQ(io.file, want);
    EXPECT_EQ(io.file.size(), 2176u);
    kernelFreeBitmap(&bitmap);
}

// Rows whose chunks would take 96 bytes go out as one literal of 73, so the longest file of
// 640 + 720 * 73 bytes, padded, fits the block and a load's 60000 bytes.
TEST_F(Save, RowsOfGroupsABBAreSavedAsLiteralsIn53248Bytes) {
    for (ImageKind kind : {ImageKind::stripes, ImageKind::groups}) {
        const Bytes image = makeImage(kind);
        for (int32_t share : {0, 1}) {
            SCOPED_TRACE(std::string(imageKindName(kind)) + (share ? ", shared" : ", duplicated"));
            BitmapDescriptor bitmap;
            makeBitmap(&bitmap, image);
            CallLog log;
            log.onlyServices({kernelServiceAlloc});
            MemoryIo io({}, &log);
            SaveHost host;
            EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, share)), 1);
            // The log takes one kernel service and the file calls, and the host is not connected
            // to it. It shows that the whole file is built in one block and leaves in one write.
            EXPECT_EQ(log.lines(), (Lines{"kernelAlloc(164)", kOpen, "kernelAlloc(53248)", "write(7,53248)=53248",
                                          "close(7)"}));
            ASSERT_EQ(io.file.size(), 53248u);
            for (size_t r = 0; r < 720; ++r) {
                // Count 0x47 is 71, a literal of 71 + 1 = 72 bytes. All rows take 73 bytes, so row
                // r starts at 640 + r * 73; row 1, for example, at 713.
                ASSERT_EQ(io.file[640 + r * 73], 0x47) << "row " << r;
                ASSERT_TRUE(std::equal(image.begin() + long(r * 72), image.begin() + long(r * 72 + 72),
                                       io.file.begin() + long(640 + r * 73 + 1)))
                    << "row " << r;
            }
            // The stored length is the fork without padding, 53072, while the file holds 53120
            // bytes after the header.
            EXPECT_EQ(bigEndian32(&io.file[83]), 512u + 720 * 73);
            Bytes saved;
            EXPECT_EQ(readSavedFile(io.file, &saved), "");
            EXPECT_EQ(saved, image);
            EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
            kernelFreeBitmap(&bitmap);
        }
    }
}

// The rows fetched are always 720 of 576 pixels into a block sized for those. A working copy of
// any other size once the host has prepared it (or once an owned copy is resized) ends the save
// with -11 before the file is opened: no row is fetched and nothing is written.
TEST_F(Save, AWorkingCopyNotOf576By720AfterPreparationEndsWithMinus11BeforeTheFileIsOpened) {
    // The list has sizes on both sides of the right one, in each direction, and INT32_MAX as a
    // height, for which a check by multiplication would overflow.
    struct Size {
        const char* name;
        int32_t width, height;
    } sizes[] = {
        {"one row taller", 576, 721},     {"taller", 576, 1440},       {"far taller", 576, INT32_MAX},
        {"one row shorter", 576, 719},    {"no rows", 576, 0},         {"a negative height", 576, -720},
        {"one pixel wider", 577, 720},    {"wider", 1152, 720},        {"one pixel narrower", 575, 720},
        {"no width", 0, 720},             {"another size", 640, 480},
    };
    const Bytes image = makeImage(ImageKind::stripes);  // rows that pack to the longest chunks
    for (int32_t share : {1, 0}) {
        for (const Size& s : sizes) {
            // An owned copy is resized after preparation, so there the kernel's resize gives the size.
            if (!share && (s.width <= 0 || s.height <= 0 || s.height > 65536)) continue;
            SCOPED_TRACE(std::string(s.name) + (share ? ", prepared so by the host" : ", so resized by the kernel"));
            BitmapDescriptor bitmap;
            makeBitmap(&bitmap, image);
            CallLog log;
            log.onlyServices(kSaveServices);
            MemoryIo io({}, &log);
            SaveHost host;
            host.log = &log;
            // The caller's bitmap is 576 x 720, so a shared copy passes the check made before
            // prepare. Changing it inside the callback shows that the size is checked again
            // afterwards.
            if (share)
                host.alterCopy = [&](BitmapDescriptor* copy) { copy->width = s.width, copy->height = s.height; };
            else
                kernelTestResizeGives(s.width, s.height);
            SaveRequest& request = host.makeRequest(kName, &bitmap, &io.record, share);
            EXPECT_EQ(fltSave(&request), -11);
            // The forced resize result is switched off again so that it does not reach into the
            // next turn.
            kernelTestResizeGives(0, 0);
            // The list ends in the clean-up for a save without a file block: no open, no
            // 53248-byte allocation and no access to the pixels.
            EXPECT_EQ(log.lines(), begin(share != 0) + resize(share != 0) + cleanUpA(share != 0));
            EXPECT_EQ(host.fault, "");
            EXPECT_TRUE(host.rowsAsked.empty()) << "no row fetched";
            EXPECT_EQ(host.finishes, 1);
            // The exchange value has already been copied back when the size is refused, so the
            // caller sees prepare's change even though the save failed.
            EXPECT_EQ(request.exchangeValue, host.exchangeLeft);
            EXPECT_EQ(io.opens, 0);
            EXPECT_TRUE(io.file.empty());
            EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
            EXPECT_EQ(kernelTestLiveBitmaps(), bitmapsBefore + 1) << "only the caller's bitmap is alive";
            kernelFreeBitmap(&bitmap);
        }
    }
}

// A host may change an owned copy in preparation, through the kernel; the resize that follows
// brings it back to 576 x 720 and the save goes on.
TEST_F(Save, AnOwnedCopyThatTheHostResizesInPreparationIsResizedTo576By720AndSaved) {
    struct Size {
        int32_t width, height;
    } sizes[] = {{576, 721}, {576, 1440}, {576, 719}, {577, 720}, {575, 720}};
    const Bytes image = makeImage(ImageKind::stripes);
    for (const Size& s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
        BitmapDescriptor bitmap;
        makeBitmap(&bitmap, image);
        MemoryIo io;
        SaveHost host;
        // The copy is changed through the kernel, so its pixels are really rebuilt at the new
        // size, not just its width and height fields. That is open to an owned copy; a shared one
        // has the caller's pixels behind it.
        host.alterCopy = [&](BitmapDescriptor* copy) { ASSERT_EQ(kernelResizeBitmap(copy, s.width, s.height, 0), 1); };
        EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, 0)), 1);
        EXPECT_EQ(host.fault, "");
        EXPECT_EQ(host.rowWidth, 576);
        EXPECT_EQ(host.rowHeight, 720);
        EXPECT_EQ(host.rowsAsked.size(), 720u);
        Bytes saved;
        // The file must be readable, but its rows are not compared with the image: the copy has
        // been resized twice by then and its pixels may differ.
        EXPECT_EQ(readSavedFile(io.file, &saved), "");
        EXPECT_LE(io.file.size(), 53248u);
        EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
        kernelFreeBitmap(&bitmap);
    }
}

// The kernel fills the working copy, and the module looks at no result of that: a kernel that
// fails and leaves the record as it found it must leave a record of zeros, which the size check
// refuses, never whatever the allocation held.
struct RecordSeen {
    // The count goes with the flag because allZero starts as true and would stay so if the hook
    // never ran.
    int calls = 0;
    bool allZero = true;
};

void ORV_STDCALL noteRecord(const KernelCall* call, void* user) {
    auto* seen = static_cast<RecordSeen*>(user);
    // Kernel calls carry their arguments as integers, so the first one is turned back into the
    // address of the record to be filled. The hook sees the record before the service writes to
    // it.
    const auto* record = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(call->args[0]));
    ++seen->calls;
    // The flag is carried along with a logical and, so a single nonzero byte makes it false for
    // good, whatever follows.
    for (size_t i = 0; i < sizeof(BitmapDescriptor); ++i) seen->allZero = seen->allZero && record[i] == 0;
}

TEST_F(Save, TheWorkingCopyIsAllZeroWhenTheKernelIsAskedToFillIt) {
    for (int32_t share : {0, 1}) {
        SCOPED_TRACE(share ? "shared bitmap" : "duplicated bitmap");
        RecordSeen seen;
        // Which service fills the record depends on the share flag, so the hook is placed on the
        // one this turn will use.
        const int32_t service = share ? kernelServiceCopyDescriptor : kernelServiceDuplicateBitmap;
        kernelTestSetHook(service, noteRecord, &seen);
        BitmapDescriptor bitmap;
        makeBitmap(&bitmap, makeImage(ImageKind::blank));
        MemoryIo io;
        SaveHost host;
        EXPECT_EQ(fltSave(&host.makeRequest(kName, &bitmap, &io.record, share)), 1);
        // The hook holds a pointer to seen, which ends with this turn, so it is removed before
        // anything else can call the service.
        kernelTestSetHook(service, nullptr, nullptr);
        EXPECT_EQ(seen.calls, 1);
        EXPECT_TRUE(seen.allZero);
        kernelFreeBitmap(&bitmap);
    }
}

TEST_F(Save, WithoutARecordTheKernelsOwnFileFunctionsWriteTheFile) {
    const std::string dir = tempDir();
    const std::string path = dir + "/out.mac";
    const Bytes image = makeImage(ImageKind::lineArt);
    // The context belongs to a thread, so the save runs here with one that the other tests on the
    // main thread have not used.
    runOnThread([&] {
        BitmapDescriptor bitmap;
        makeBitmap(&bitmap, image);
        SaveHost host;
        // A null I/O record sends the save to the kernel's file functions, and the path then names
        // a real file on disk.
        EXPECT_EQ(fltSave(&host.makeRequest(path.c_str(), &bitmap, nullptr, 0)), 1);
        // One open, one write and one close show that this way also stores the whole file in a
        // single write and closes it.
        EXPECT_EQ(kernelTestCount(kernelServiceFileOpen), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileWrite), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileClose), 1);
        kernelFreeBitmap(&bitmap);
    });
    Bytes saved;
    EXPECT_EQ(readSavedFile(readFile(path), &saved), "");
    EXPECT_EQ(saved, image);
    // The file has to go first, since the directory can be removed only when it is empty.
    remove(path.c_str());
    remove(dir.c_str());
}

}  // namespace
