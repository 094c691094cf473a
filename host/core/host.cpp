// Requests to the module's entry points and the host's callbacks.
#include "host.h"
#include <string.h>
#include <new>
#include <vector>
#include "host/core/pixels.h"
#include "kernel/bitmap.h"

namespace {

// A row is 576 bits, or 72 bytes, and the 720 rows together are 51,840 bytes.
constexpr int32_t kWidth = MPF_IMAGE_WIDTH, kHeight = MPF_IMAGE_HEIGHT, kRowBytes = MPF_ROW_BYTES;

// Results of the host's own callbacks; the module hands them back unchanged.
constexpr int32_t kHostNoMemory = -900;
constexpr int32_t kHostNoPixels = -901;

// The requests carry user values of 32 bits, and the callbacks cast them back to pointers. This
// works only while the address of the state passed in fits 32 bits.
uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// --- Loading: each unpacked row goes into the bitmap at its depth.

struct LoadState {
    // Counts the rows stored without error, so after a failure it tells how far the load came.
    int32_t rows = 0;
};

// Stores one unpacked row in the bitmap. The module calls it during a load, and bitmapOfRows calls
// it directly for rows that are already unpacked. The row index and width are checked first, as
// the copy below relies on both to stay inside the bitmap.
int32_t ORV_STDCALL deliverRow(uint32_t, BitmapDescriptor* bitmap, const uint8_t* row, uint32_t, int32_t rowIndex,
                               int32_t, uint32_t userValue) {
    auto* state = reinterpret_cast<LoadState*>(static_cast<uintptr_t>(userValue));
    if (rowIndex < 0 || rowIndex >= bitmap->height || bitmap->width != kWidth) return kHostNoPixels;
    uint8_t* line = bitmapPixels(bitmap) + rowIndex * bitmapStride(bitmap);
    if (bitmap->bitsPerPixel == 1) {
        // A 1-bit row is the bitmap's own layout of indices 0 and 1, and the whole line: 576 bits
        // make a stride of 72 bytes.
        memcpy(line, row, kRowBytes);
    } else {
        // Clears the line, padding included, then sets the index of each pixel from its bit, the
        // high bit being leftmost: pixel 10 is row[1] >> 5 & 1.
        memset(line, 0, size_t(bitmapStride(bitmap)));
        for (int32_t x = 0; x < kWidth; ++x) putIndex(bitmap, line, x, row[x >> 3] >> (7 - (x & 7)) & 1);
    }
    ++state->rows;
    return 1;
}

// --- Saving: the rows are made from the working copy when the first one is asked for.

struct SaveState {
    // Borrowed from saveFile's argument, which outlives the save.
    const RowMaker* makeRows;
    uint8_t rowBuffer[kRowBytes];
    uint8_t rowFormat[16];
    bool prepared = false;      // the rows are known: made into rows, or taken from the copy
    std::vector<uint8_t> rows;  // 720 rows of 72 bytes once made; empty when taken from the copy
};

// Hands the module the row buffer and row format inside SaveState, and stores the state's address
// as the save state, which supplyRow casts back. The buffers are part of the state, so it must
// stay in place until the save returns.
int32_t ORV_STDCALL prepareRows(BitmapDescriptor*, uint32_t* saveState, int32_t, uint32_t*, uint8_t** rowBuffer,
                                int32_t, int32_t, uint32_t userValue, uint8_t** rowFormat) {
    auto* state = reinterpret_cast<SaveState*>(static_cast<uintptr_t>(userValue));
    *saveState = userValue;
    *rowBuffer = state->rowBuffer;
    *rowFormat = state->rowFormat;
    // Cleared first, so the invert byte is the one setting that is not zero.
    memset(state->rowFormat, 0, sizeof state->rowFormat);
    state->rowFormat[MPF_ROW_FORMAT_INVERT_BYTE] = 1;  // rows arrive with 1 black, as the file keeps them
    return 1;
}

// Runs once per save, on the first row asked for, because only then is the working copy at hand.
// When makeRows returns false, rows is left empty, which tells supplyRow to read each row straight
// from the copy. prepared is set only at the end, so a failed attempt does not pass for a finished
// one.
int32_t rowsOfWorkingCopy(BitmapDescriptor* copy, SaveState* state) {
    if (copy->width != kWidth || copy->height != kHeight || !bitmapPixels(copy)) return kHostNoPixels;
    try {
        if (!(*state->makeRows)(copy, &state->rows)) state->rows.clear();
    } catch (const std::bad_alloc&) {
        // Turned into a result here, so that running out of memory does not unwind through the
        // module, which made the call.
        return kHostNoMemory;
    }
    state->prepared = true;
    return 1;
}

int32_t ORV_STDCALL supplyRow(BitmapDescriptor* copy, uint32_t saveState, uint8_t* rowBuffer, int32_t rowIndex,
                              int32_t, uint32_t, int32_t, uint32_t, uint8_t*) {
    auto* state = reinterpret_cast<SaveState*>(static_cast<uintptr_t>(saveState));
    // Guards the offset into rows below; row 10, for example, starts at byte 720.
    if (rowIndex < 0 || rowIndex >= kHeight) return kHostNoPixels;
    if (!state->prepared) {
        int32_t result = rowsOfWorkingCopy(copy, state);
        if (result != 1) return result;
    }
    if (state->rows.empty()) blackBitsRow(copy, rowIndex, rowBuffer);
    else memcpy(rowBuffer, state->rows.data() + rowIndex * kRowBytes, kRowBytes);
    return 1;
}

// Nothing to release: the buffers and rows belong to the SaveState in saveFile and go with it.
int32_t ORV_STDCALL finishRows(BitmapDescriptor*, uint32_t*, uint32_t*, uint8_t**, uint8_t**) { return 1; }

}  // namespace

// Asks the module for a file's information through a handle opened here. The handle is closed
// whatever the result, and before call goes out of scope.
int32_t probeFile(const FilterModule& module, HostIo& io, const std::string& path, ImageInfo* info,
                  const IoSource& source) {
    HostIo::Call call(io, source);
    int32_t handle = call.openForReading(path);
    if (handle == -1) return resultCannotOpen;
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.info = info;
    request.ioRedirect = &io.record;
    int32_t result = module.info(&request);
    call.close(handle);
    return result;
}

// Describes the caller's memory as a 1-bit bitmap without copying it. rows must hold 720 x 72 =
// 51,840 bytes and outlive the bitmap, and it remains the caller's to free.
void bitmapOverRows(uint8_t* rows, BitmapDescriptor* bitmap) {
    memset(bitmap, 0, sizeof *bitmap);
    bitmap->width = kWidth;
    bitmap->height = kHeight;
    bitmap->bitsPerPixel = 1;
    bitmapPixels(bitmap) = rows;
    bitmapStride(bitmap) = kRowBytes;
    bitmapRows(bitmap) = kHeight;
}

// Loads into a new bitmap or, when rows is given, into the caller's memory; bitsPerPixel is then
// ignored and the bitmap has 1 bit per pixel. A failed load keeps the bitmap with the rows that
// arrived, and releasing it is left to the caller. rowsDelivered is set in that case too, and
// callers use it to name the row that failed.
int32_t loadFile(const FilterModule& module, HostIo& io, const std::string& path, int32_t bitsPerPixel,
                 BitmapDescriptor* bitmap, int32_t* rowsDelivered, const IoSource& source, uint8_t* rows) {
    *rowsDelivered = 0;
    if (rows) bitmapOverRows(rows, bitmap);
    else if (!kernelCreateBitmap(bitmap, kWidth, kHeight, bitsPerPixel)) return kHostNoMemory;
    HostIo::Call call(io, source);
    LoadState state;
    LoadRequest request;
    // Fields not set below stay zero.
    memset(&request, 0, sizeof request);
    request.fileName = path.c_str();
    request.bitmap = bitmap;
    request.rowCallback = deliverRow;
    request.userValue = word(&state);
    request.ioRedirect = &io.record;
    int32_t result = module.load(&request);
    *rowsDelivered = state.rows;
    return result;
}

// Builds the bitmap a load would give from 720 unpacked rows of 72 bytes, passing them through the
// same deliverRow. If a row fails, the bitmap stays allocated for the caller to release.
int32_t bitmapOfRows(const uint8_t* rows, int32_t bitsPerPixel, BitmapDescriptor* bitmap) {
    if (!kernelCreateBitmap(bitmap, kWidth, kHeight, bitsPerPixel)) return kHostNoMemory;
    // No module call fills in the descriptor here, so row order, colour order and the two colours
    // are set by hand. A colour order of 0 or 1 is kept; anything else becomes 1.
    bitmap->rowOrder = MPF_ROW_ORDER_LOADED;
    if (bitmap->colorOrder != 0 && bitmap->colorOrder != 1) bitmap->colorOrder = 1;
    setWhiteAndBlack(bitmap);
    LoadState state;
    for (int32_t y = 0; y < kHeight; ++y) {
        int32_t result = deliverRow(0, bitmap, rows + y * kRowBytes, MPF_ROW_FLAGS_EVERY, y, 1, word(&state));
        if (result != 1) return result;
    }
    return 1;
}

// Saves through the module, which fetches the rows with the three callbacks. storedName goes into
// the request as the file name, while the bytes go to sink, so the name inside the file can differ
// from the output's own. The state and makeRows are borrowed for the length of the call.
int32_t saveFile(const FilterModule& module, HostIo& io, const IoSink& sink, const std::string& storedName,
                 BitmapDescriptor* bitmap, const RowMaker& makeRows) {
    HostIo::Call call(io, IoSource(), sink);
    SaveState state;
    state.makeRows = &makeRows;
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = storedName.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    // The bitmap is offered for sharing only when it already has the page's size; otherwise the
    // save involves a resize, which must not touch the caller's bitmap.
    request.shareBitmap = bitmap->width == kWidth && bitmap->height == kHeight;
    request.userValue = word(&state);
    request.prepareCallback = prepareRows;
    request.rowCallback = supplyRow;
    request.finishCallback = finishRows;
    request.ioRedirect = &io.record;
    return module.save(&request);
}

// The words are string literals, so the caller has nothing to free. entry matters for one code
// only, whose meaning differs between load and save.
const char* resultWords(EntryPoint entry, int32_t result) {
    // 0 is the load's code; from fltSave it is the result of the kernel's resize.
    if (result == resultRowTooLong && entry != EntryPoint::load)
        return entry == EntryPoint::save ? "the kernel could not resize the bitmap to 576 x 720" : "unexpected result";
    switch (result) {
#define RESULT_WORDS(name, value, words) \
    case name: return words;
        // Expands to one case per module code. The host's own codes below must differ from all of
        // these, or the switch would have duplicate cases and not compile.
        MPF_RESULT_CODES(RESULT_WORDS)
#undef RESULT_WORDS
        case kHostNoMemory: return "the host ran out of memory";
        case kHostNoPixels: return "the host could not reach the bitmap's pixels";
        default: return result < 0 ? "failure" : "unexpected result";
    }
}
