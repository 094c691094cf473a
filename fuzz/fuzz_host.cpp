// fltSave, then fltLoad of what it wrote, with a host whose behaviour the input chooses: callbacks
// that change the working copy, return unusual values or call the module again from inside, and
// kernel services that fail. Whatever the host does, the module keeps its promises: every kernel
// resource goes back, every file it opens is closed through the functions that opened it, rows
// are fetched only from a 576 x 720 working copy, a call nested in a callback does its I/O through
// its own functions, and a save that reports success wrote a file that loads back in full.
//
// Input: eight control bytes, then the image bytes (repeated to fill 720 rows of 72 bytes).
//   0  bit 0 the caller's bitmap is shared; bit 1 its rowOrder is 4; bit 2 the invert setting is on
//   1  the working copy's field that prepareCallback changes (low nibble: none, width, height,
//      bitsPerPixel, rowOrder, paletteCount) and the value it sets (high nibble, kValues)
//   2  prepareCallback's result (low nibble, kValues), finishCallback's result (high nibble)
//   3  the save's row at which the row callback returns something else than 1 (255: none)
//   4  that value (low nibble, kValues); the kernel service that fails (high nibble, kFailing)
//   5  which call of that service fails (0: the first)
//   6  a call nested in a callback (kNested), low nibble for the save, high nibble for the load
//   7  the row at which the nested call is made by a row callback
#include <limits.h>
#include <string.h>
#include <vector>
#include "fuzz_io.h"
#include "testkit/memory_io.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"
#include "macpaint_filter.h"

namespace {

constexpr int32_t kImageBytes = 720 * 72;
constexpr size_t kControlBytes = 8;
const char kFileName[] = "host.mac";
const int32_t kValues[16] = {1, 0, 2, -1, -7, -11, 576, 720, 575, 721, 577, 719, 1000, 72, INT_MAX, INT_MIN};
const int32_t kFailing[] = {-1, kernelServiceDuplicateBitmap, kernelServiceCopyDescriptor, kernelServiceSetPalette,
                            kernelServiceResizeBitmap, kernelServiceAccessBitmap, kernelServiceAlloc};
enum Nested { none, probeInPrepare, probeInRow, probeInFinish, loadInPrepare, saveInRow, nestedKinds };

struct Control {
    bool share, bottomUp, invert;
    int32_t field, fieldValue, prepareResult, finishResult, refusedRow, refusal, failing, failingNth;
    Nested saveNested, loadNested;
    int32_t nestedRow;
};

Control controlOf(const uint8_t* c) {
    const size_t failingKinds = sizeof kFailing / sizeof kFailing[0];
    return {bool(c[0] & 1),
            bool(c[0] & 2),
            bool(c[0] & 4),
            c[1] & 15,
            kValues[c[1] >> 4],
            kValues[c[2] & 15],
            kValues[c[2] >> 4],
            c[3] == 255 ? -1 : c[3] * 720 / 255,
            kValues[c[4] & 15],
            kFailing[(c[4] >> 4) % failingKinds],
            1 + c[5] % 4,
            Nested((c[6] & 15) % nestedKinds),
            Nested((c[6] >> 4) % nestedKinds),
            c[7] * 719 / 255};
}

template <typename T>
T* fromUser(uint32_t value) { return reinterpret_cast<T*>(static_cast<uintptr_t>(value)); }

// A MacPaint file of 720 blank rows, for the nested calls.
std::vector<uint8_t> blankFile() {
    std::vector<uint8_t> file(640, 0);
    memcpy(&file[65], "PNTG", 4);
    for (int r = 0; r < 720; ++r) file.push_back(0xB9), file.push_back(0x00);  // a run of 72 zeros
    return file;
}

// A nested call with I/O of its own, which must see exactly its own calls. While a kernel service
// is set to fail, the failure may land in the nested call, which then fails cleanly.
bool kernelFailureArmed = false;
void nestedCall(Nested kind);

struct SaveHost {
    const Control* control;
    const std::vector<uint8_t>* image;
    MemoryIo* io;
    std::vector<uint8_t> rowBuffer = std::vector<uint8_t>(72);
    std::vector<uint8_t> rowFormat = std::vector<uint8_t>(11);
    std::vector<uint8_t> rows;  // as fetched, in fetch order
    int prepares = 0, finishes = 0, fetches = 0;
};

int32_t ORV_STDCALL prepare(BitmapDescriptor* copy, uint32_t* saveState, int32_t, uint32_t*, uint8_t** rowBuffer,
                            int32_t, int32_t, uint32_t user, uint8_t** rowFormat) {
    SaveHost* host = fromUser<SaveHost>(user);
    const Control& c = *host->control;
    FUZZ_CHECK(!host->io->isOpen);
    ++host->prepares;
    *saveState = user;
    *rowBuffer = host->rowBuffer.data();
    *rowFormat = host->rowFormat.data();
    switch (c.field) {
        case 1: copy->width = c.fieldValue; break;
        case 2: copy->height = c.fieldValue; break;
        case 3: copy->bitsPerPixel = c.fieldValue; break;
        case 4: copy->rowOrder = c.fieldValue; break;
        case 5: copy->paletteCount = c.fieldValue; break;
        default: break;
    }
    if (c.saveNested == probeInPrepare || c.saveNested == loadInPrepare) nestedCall(c.saveNested);
    return c.prepareResult;
}

int32_t ORV_STDCALL fetchRow(BitmapDescriptor* copy, uint32_t saveState, uint8_t* rowBuffer, int32_t index,
                             int32_t, uint32_t, int32_t, uint32_t user, uint8_t*) {
    SaveHost* host = fromUser<SaveHost>(user);
    const Control& c = *host->control;
    FUZZ_CHECK(saveState == user && rowBuffer == host->rowBuffer.data());
    FUZZ_CHECK(copy->width == 576 && copy->height == 720);
    FUZZ_CHECK(index >= 0 && index < 720);
    FUZZ_CHECK(host->io->isOpen);
    const int32_t fetch = host->fetches++;
    if ((c.saveNested == probeInRow || c.saveNested == saveInRow) && fetch == c.nestedRow) nestedCall(c.saveNested);
    memcpy(rowBuffer, host->image->data() + index * 72, 72);
    const int32_t result = fetch == c.refusedRow ? c.refusal : 1;
    if (result == 1) host->rows.insert(host->rows.end(), rowBuffer, rowBuffer + 72);
    return result;
}

int32_t ORV_STDCALL finish(BitmapDescriptor*, uint32_t* saveState, uint32_t*, uint8_t**, uint8_t**) {
    SaveHost* host = fromUser<SaveHost>(*saveState);
    FUZZ_CHECK(!host->io->isOpen);
    ++host->finishes;
    if (host->control->saveNested == probeInFinish) nestedCall(probeInFinish);
    return host->control->finishResult;
}

struct LoadHost {
    const Control* control;
    std::vector<uint8_t> rows;
};

int32_t ORV_STDCALL keepRow(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t, int32_t,
                            uint32_t user) {
    LoadHost* host = fromUser<LoadHost>(user);
    if (host->control && host->control->loadNested != none &&
        host->rows.size() == size_t(host->control->nestedRow) * 72)
        nestedCall(host->control->loadNested);
    host->rows.insert(host->rows.end(), row, row + 72);
    return 1;
}

int32_t load(MemoryIo& io, LoadHost& host) {
    BitmapDescriptor target;
    memset(&target, 0, sizeof target);
    target.bitsPerPixel = 1;
    LoadRequest request = loadRequest(kFileName, &target, keepRow, userValueOf(&host), &io.record);
    return fltLoad(&request);
}

void nestedCall(Nested kind) {
    MemoryIo io(blankFile());
    switch (kind) {
        case probeInPrepare:
        case probeInRow:
        case probeInFinish: {
            ImageInfo info;
            const int32_t result = probeMemoryFile(io, &info);
            FUZZ_CHECK(result == 1 || (kernelFailureArmed && result == -1));
            FUZZ_CHECK(io.writes == 0 && io.opens == 0);
            break;
        }
        case loadInPrepare: {
            LoadHost host{nullptr, {}};
            const int32_t result = load(io, host);
            FUZZ_CHECK(result == 1 || (kernelFailureArmed && result <= 0));
            if (result == 1) FUZZ_CHECK(host.rows == std::vector<uint8_t>(kImageBytes, 0));
            FUZZ_CHECK(io.opens == io.closes && io.opens <= 1 && io.writes == 0);
            break;
        }
        case saveInRow: {
            BitmapDescriptor bitmap;
            FUZZ_CHECK(kernelCreateBitmap(&bitmap, 576, 720, 1) == 1);
            std::vector<uint8_t> image(kImageBytes, 0);
            Control plain{};
            plain.refusedRow = -1;
            plain.prepareResult = plain.finishResult = 1;
            SaveHost host;
            host.control = &plain;
            host.image = &image;
            host.io = &io;
            host.rowFormat[10] = 1;
            SaveRequest request = saveRequest("nested.mac", &bitmap, 1, {prepare, fetchRow, finish}, userValueOf(&host), &io.record);
            const int32_t result = fltSave(&request);
            FUZZ_CHECK(result == 1 || (kernelFailureArmed && result <= 0));
            FUZZ_CHECK(io.opens == io.closes && io.opens <= 1 && io.writes == (result == 1 ? 1 : 0));
            kernelFreeBitmap(&bitmap);
            break;
        }
        default: break;
    }
    FUZZ_CHECK(!io.isOpen && io.broken.empty());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzMakeContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t controls[kControlBytes] = {0, 0, 0, 255, 0, 0, 0, 0};
    memcpy(controls, data, size < kControlBytes ? size : kControlBytes);
    const Control c = controlOf(controls);
    std::vector<uint8_t> image(kImageBytes, 0);
    if (size > kControlBytes)
        for (size_t i = 0, n = size - kControlBytes; i < image.size(); ++i) image[i] = data[kControlBytes + i % n];

    BitmapDescriptor bitmap;
    FUZZ_CHECK(kernelCreateBitmap(&bitmap, 576, 720, 1) == 1);
    bitmap.rowOrder = c.bottomUp ? 4 : 1;
    MemoryIo io;
    SaveHost host;
    host.control = &c;
    host.image = &image;
    host.io = &io;
    host.rowFormat[10] = c.invert ? 0 : 1;
    SaveRequest request = saveRequest(kFileName, &bitmap, c.share, {prepare, fetchRow, finish}, userValueOf(&host), &io.record);

    const int32_t blocks = kernelTestLiveBlocks(), bitmaps = kernelTestLiveBitmaps();
    const int32_t accesses = kernelTestCount(kernelServiceAccessBitmap);
    const int32_t releases = kernelTestCount(kernelServiceReleaseBitmap);
    kernelFailureArmed = c.failing >= 0;
    if (c.failing >= 0) {
        if (c.failing == kernelServiceAlloc)
            kernelTestFailAllocation(c.failingNth);
        else
            kernelTestFailCall(c.failing, c.failingNth);
    }
    const int32_t saved = fltSave(&request);
    kernelTestFailAllocation(0);
    if (c.failing >= 0) kernelTestFailCall(c.failing, 0);
    kernelFailureArmed = false;
    FUZZ_CHECK(kernelTestLiveBlocks() == blocks && kernelTestLiveBitmaps() == bitmaps);
    FUZZ_CHECK(kernelTestCount(kernelServiceAccessBitmap) - accesses ==
               kernelTestCount(kernelServiceReleaseBitmap) - releases);
    FUZZ_CHECK(host.prepares <= 1 && host.finishes == host.prepares);
    FUZZ_CHECK(io.opens == io.closes && io.writes <= 1 && io.reads == 0);
    kernelFreeBitmap(&bitmap);
    if (saved != 1) {
        FUZZ_CHECK(saved <= 0 || io.writes == 0);  // no partial success
        return 0;
    }

    // A reported success: all 720 rows went into one write that loads back in full.
    FUZZ_CHECK(host.fetches == 720 && host.rows.size() == size_t(kImageBytes) && io.writes == 1);
    FUZZ_CHECK(io.file.size() <= 53248 && io.broken.empty());
    MemoryIo back(io.file);
    LoadHost loaded{&c, {}};
    const int32_t failing = c.failing == kernelServiceSetPalette ? c.failing : -1;
    kernelFailureArmed = failing >= 0;
    if (failing >= 0) kernelTestFailCall(failing, 1);
    FUZZ_CHECK(load(back, loaded) == 1);
    if (failing >= 0) kernelTestFailCall(failing, 0);
    kernelFailureArmed = false;
    FUZZ_CHECK(back.opens == 1 && back.closes == 1 && back.writes == 0 && back.broken.empty());
    FUZZ_CHECK(kernelTestLiveBlocks() == blocks);
    FUZZ_CHECK(loaded.rows.size() == size_t(kImageBytes));
    for (size_t i = 0; i < loaded.rows.size(); ++i)
        FUZZ_CHECK(loaded.rows[i] == uint8_t(host.rows[i] ^ (c.invert ? 0xFF : 0)));
    return 0;
}
