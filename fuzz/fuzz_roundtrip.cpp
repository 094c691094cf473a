// Arbitrary bytes -> 576 x 720 image -> fltSave -> fltLoad. The input's last byte holds the
// options: bit 0 the caller's bitmap is shared; bit 1 its rowOrder is 4 (bottom row first);
// bit 2 the invert setting is on; bit 3 the other bytes repeat to fill the image (else the image
// is those bytes followed by zeros). The saved file must be exactly the reference's file for the
// packed rows, at most 53,248 bytes, and the load gives back the rows saved (complemented when
// inverted). Every kernel resource obtained goes back.
#include <string.h>
#include "fuzz_io.h"
#include "macpaint_filter.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"
#include "testkit/reference.h"
#include "testkit/requests.h"

namespace {

constexpr int32_t kImageBytes = MPF_IMAGE_HEIGHT * MPF_ROW_BYTES;
const char kFileName[] = "fuzz.mac";

// The host keeps its own state in saveState: the address of this record.
struct SaveHost {
    const std::vector<uint8_t>* image = nullptr;
    MemoryIo* io = nullptr;
    std::vector<uint8_t> rowBuffer = std::vector<uint8_t>(72);  // exactly 72: any overrun shows
    std::vector<uint8_t> rowFormat = std::vector<uint8_t>(11);
    std::vector<int32_t> fetched;
    int prepares = 0, finishes = 0;
};

SaveHost* hostOf(uint32_t value) { return reinterpret_cast<SaveHost*>(static_cast<uintptr_t>(value)); }

int32_t ORV_STDCALL prepare(BitmapDescriptor*, uint32_t* saveState, int32_t bitsPerPixel, uint32_t*,
                            uint8_t** rowBuffer, int32_t one, int32_t, uint32_t user, uint8_t** rowFormat) {
    SaveHost* host = hostOf(user);
    FUZZ_CHECK(bitsPerPixel == 1 && one == 1);
    FUZZ_CHECK(!host->io->isOpen && host->io->opens == 0);
    ++host->prepares;
    *saveState = user;
    *rowBuffer = host->rowBuffer.data();
    *rowFormat = host->rowFormat.data();
    return 1;
}

int32_t ORV_STDCALL fetchRow(BitmapDescriptor* copy, uint32_t saveState, uint8_t* rowBuffer, int32_t index,
                             int32_t one, uint32_t, int32_t, uint32_t user, uint8_t* rowFormat) {
    SaveHost* host = hostOf(user);
    FUZZ_CHECK(saveState == user && one == 1);
    FUZZ_CHECK(rowBuffer == host->rowBuffer.data() && rowFormat == host->rowFormat.data());
    FUZZ_CHECK(copy->width == 576 && copy->height == 720);
    FUZZ_CHECK(index >= 0 && index < 720);
    FUZZ_CHECK(host->io->isOpen);
    host->fetched.push_back(index);
    memcpy(rowBuffer, host->image->data() + index * 72, 72);
    return 1;
}

int32_t ORV_STDCALL finish(BitmapDescriptor*, uint32_t* saveState, uint32_t*, uint8_t**, uint8_t**) {
    SaveHost* host = hostOf(*saveState);
    FUZZ_CHECK(!host->io->isOpen);
    ++host->finishes;
    return 0;
}

struct Counts {
    int32_t blocks, bitmaps, accesses, releases, duplicates, bitmapFrees;
    static Counts now() {
        return {kernelTestLiveBlocks(),
                kernelTestLiveBitmaps(),
                kernelTestCount(kernelServiceAccessBitmap),
                kernelTestCount(kernelServiceReleaseBitmap),
                kernelTestCount(kernelServiceDuplicateBitmap),
                kernelTestCount(kernelServiceFreeBitmap)};
    }
};

int32_t ORV_STDCALL keepRow(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t, int32_t,
                            uint32_t user) {
    auto* rows = reinterpret_cast<std::vector<uint8_t>*>(static_cast<uintptr_t>(user));
    rows->insert(rows->end(), row, row + 72);
    return 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzMakeContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t options = data[size - 1];
    const bool share = options & 1, bottomUp = options & 2, invert = options & 4, repeat = options & 8;
    std::vector<uint8_t> image(kImageBytes, 0);
    const size_t given = size - 1;
    for (size_t i = 0; given && i < image.size() && (repeat || i < given); ++i) image[i] = data[i % given];

    BitmapDescriptor bitmap;
    FUZZ_CHECK(kernelCreateBitmap(&bitmap, 576, 720, 1) == 1);
    bitmap.rowOrder = bottomUp ? 4 : 1;
    MemoryIo io;
    SaveHost host;
    host.fetched.reserve(720);
    host.image = &image;
    host.io = &io;
    host.rowFormat[10] = invert ? 0 : 1;
    SaveRequest request = saveRequest(kFileName, &bitmap, share, {prepare, fetchRow, finish}, userValueOf(&host), &io.record);

    const Counts before = Counts::now();
    FUZZ_CHECK(fltSave(&request) == 1);
    const Counts after = Counts::now();
    FUZZ_CHECK(after.blocks == before.blocks && after.bitmaps == before.bitmaps);
    FUZZ_CHECK(after.accesses - before.accesses == after.releases - before.releases);
    FUZZ_CHECK(after.duplicates - before.duplicates == after.bitmapFrees - before.bitmapFrees);
    FUZZ_CHECK(host.prepares == 1 && host.finishes == 1);
    FUZZ_CHECK(io.broken.empty());
    FUZZ_CHECK(io.opens == 1 && io.writes == 1 && io.closes == 1 && io.reads == 0);
    FUZZ_CHECK(io.lastFlags == 0x102 && io.lastMode == 0x80);
    kernelFreeBitmap(&bitmap);

    // The file: the header, then the rows in fetch order, each packed by the rules.
    FUZZ_CHECK(host.fetched.size() == 720);
    std::vector<uint8_t> packed;
    packed.reserve(720 * 73);
    std::vector<uint8_t> rows(kImageBytes);  // the rows as a load gives them back
    for (int32_t i = 0; i < 720; ++i) {
        const int32_t index = bottomUp ? 719 - i : i;
        FUZZ_CHECK(host.fetched[size_t(i)] == index);
        const uint8_t* row = &image[size_t(index) * 72];
        reference::packRow(row, invert, packed);
        for (int32_t b = 0; b < 72; ++b) rows[size_t(i) * 72 + b] = uint8_t(row[b] ^ (invert ? 0xFF : 0));
    }
    FUZZ_CHECK(io.file == reference::file(kFileName, packed));
    FUZZ_CHECK(io.file.size() <= 53248);

    MemoryIo back(io.file);
    BitmapDescriptor target;
    memset(&target, 0, sizeof target);
    target.bitsPerPixel = 1;
    std::vector<uint8_t> loaded;
    loaded.reserve(kImageBytes);
    LoadRequest load = loadRequest(kFileName, &target, keepRow, userValueOf(&loaded), &back.record);
    const int32_t result = fltLoad(&load);
    FUZZ_CHECK(kernelTestLiveBlocks() == before.blocks);
    FUZZ_CHECK(back.broken.empty());
    FUZZ_CHECK(result == 1);
    FUZZ_CHECK(loaded == rows);
    return 0;
}
