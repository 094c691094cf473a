// fltLoad over arbitrary files and I/O behaviours (see fuzz_io.h). Options byte: bits 0..2 the
// bitmap's bits per pixel (1, 1, 4, 8, 16, 24, 32 or the unsupported 2); bit 3 the host refuses
// row (bits 4..7) * 48 with 0 or 2. The result and every delivered row must be the reference's
// for the bytes the one read delivered; the file is closed before the first row; both blocks go
// back on every path.
#include <string.h>
#include "fuzz_io.h"
#include "macpaint_filter.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"
#include "testkit/reference.h"
#include "testkit/requests.h"

namespace {

// Stored in the request and compared in deliver, so a value changed on the way is caught.
constexpr uint32_t kHostValue = 0x0057AC1E;

// Reached through the request's user value. rows also serves as the row counter, since each
// delivery adds 72 bytes.
struct Host {
    MemoryIo* io;
    BitmapDescriptor* bitmap;
    int32_t refuseRow;
    int32_t refusal;
    std::vector<uint8_t> rows;
};

int32_t ORV_STDCALL deliver(uint32_t hostValue, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t flags,
                            int32_t index, int32_t count, uint32_t user) {
    Host* host = reinterpret_cast<Host*>(static_cast<uintptr_t>(user));
    FUZZ_CHECK(hostValue == kHostValue);
    FUZZ_CHECK(bitmap == host->bitmap);
    FUZZ_CHECK(index == int32_t(host->rows.size() / 72));
    // Row 0 must carry 7, row 719 must carry 11 and the rows between them 3.
    FUZZ_CHECK(flags == (3u | (index == 0 ? 4u : 0u) | (index == 719 ? 8u : 0u)));
    FUZZ_CHECK(count == 1);
    FUZZ_CHECK(!host->io->isOpen);
    // The row is kept before the refusal is returned, so a refused row is part of the comparison
    // with the reference.
    host->rows.insert(host->rows.end(), row, row + 72);
    return index == host->refuseRow ? host->refusal : 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzMakeContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzInput input = splitInput(data, size);
    static const int32_t depths[8] = {1, 1, 4, 8, 16, 24, 32, 2};
    const int32_t depth = depths[input.options & 7];
    const bool refuses = input.options & 8;

    MemoryIo io(input.file);
    planIo(input, &io);
    BitmapDescriptor bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.bitsPerPixel = depth;
    bitmap.colorOrder = 2;
    const BitmapDescriptor untouched = bitmap;
    // Options 0x38 refuse row 3 * 48 = 144 with 2, as 3 is odd. A high nibble of 15 gives 720,
    // past the last row, so nothing is refused, just as with -1.
    Host host{&io, &bitmap, refuses ? (input.options >> 4) * 48 : -1, input.options >> 4 & 1 ? 2 : 0, {}};
    LoadRequest request = loadRequest("fuzz.mac", &bitmap, deliver, userValueOf(&host), &io.record);
    request.hostValue = kHostValue;

    const int32_t blocks = kernelTestLiveBlocks();
    const int32_t result = fltLoad(&request);

    // These hold on every path, so they come before the early returns.
    FUZZ_CHECK(kernelTestLiveBlocks() == blocks);
    FUZZ_CHECK(io.broken.empty());
    FUZZ_CHECK(io.writes == 0 && io.seeks == 0);
    FUZZ_CHECK(!io.isOpen);
    // The depth is tested first because a bad one must be refused before the file is opened,
    // whatever the I/O plan says.
    if (depth == 2) {
        FUZZ_CHECK(result == -27 && io.opens == 0);
        FUZZ_CHECK(memcmp(&bitmap, &untouched, sizeof bitmap) == 0);
        return 0;
    }
    FUZZ_CHECK(io.opens == 1 && io.lastFlags == 0 && io.lastMode == 0x100);
    if (input.openFails) {
        FUZZ_CHECK(result == -10 && io.reads == 0 && io.closes == 0);
        FUZZ_CHECK(memcmp(&bitmap, &untouched, sizeof bitmap) == 0);
        return 0;
    }
    FUZZ_CHECK(io.reads == 1 && io.closes == 1);
    // Checked before the result is looked at: once the file has opened, the descriptor must be set
    // even if the load then fails.
    FUZZ_CHECK(bitmap.rowOrder == 1 && bitmap.colorOrder == 1 && bitmap.paletteCount == 2);
    static const uint8_t whiteBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    FUZZ_CHECK(memcmp(bitmapPalette(&bitmap), whiteBlack, 8) == 0);

    // Working from what the read returned rather than from input.file lets short, failing and
    // overclaiming reads share one expectation.
    const reference::Load want = reference::load(io.firstReadBytes, io.firstReadResult, host.refuseRow, host.refusal);
    FUZZ_CHECK(result == want.result);
    FUZZ_CHECK(host.rows == want.rows);
    FUZZ_CHECK(result != 1 || host.rows.size() == 720 * 72);
    return 0;
}
