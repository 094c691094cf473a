// fltLoad: reads a MacPaint file in one piece, gives the host's bitmap a white/black palette and
// hands the host each of the 720 rows as soon as it is unpacked.
#include "kernel/services.h"
#include "runtime/context.h"
#include "macpaint_filter.h"
#include "codec/format.h"
#include "codec/unpack.h"

using namespace macpaint;

namespace {

constexpr int32_t kFileBufferBytes = MPF_LOAD_READ_BYTES;  // no more of a file is ever read
constexpr int32_t kRowBufferBytes = 576;
static_assert(kRowBufferBytes >= kUnpackCapacity, "the row buffer holds the longest unpacking");
constexpr int32_t kOpenReadOnly = MPF_OPEN_FOR_LOAD;
constexpr int32_t kModeRead = MPF_MODE_FOR_LOAD;
constexpr int32_t kShortestFile = kDataStartWithMacBinary;  // a read must deliver at least this much
constexpr uint32_t kRowFlagsEvery = MPF_ROW_FLAGS_EVERY;
constexpr uint32_t kRowFlagTop = MPF_ROW_FLAG_TOP;
constexpr uint32_t kRowFlagBottom = MPF_ROW_FLAG_BOTTOM;

bool supportedDepth(int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: case 4: case 8: case 16: case 24: case 32: return true;
        default: return false;
    }
}

void setUpDescriptor(BitmapDescriptor* bitmap) {
    bitmap->rowOrder = MPF_ROW_ORDER_LOADED;
    if (bitmap->colorOrder != 0 && bitmap->colorOrder != 1) bitmap->colorOrder = 1;
    bitmap->paletteCount = 2;
    const uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};  // entry 0 white, entry 1 black
    kernelSetPalette(bitmap, palette, bitmap->paletteCount);
}

// Offset of the packed image, or 0 when the file is not a MacPaint file.
int32_t imageStart(const uint8_t* file) {
    if (hasMacBinaryType(file)) return kDataStartWithMacBinary;
    const uint32_t version = readBigEndian32(file);
    return version == 0 || version == 2 ? kDataStartWithoutMacBinary : 0;
}

uint32_t rowFlags(int32_t index) {
    return kRowFlagsEvery | (index == 0 ? kRowFlagTop : 0) | (index == kHeight - 1 ? kRowFlagBottom : 0);
}

// Unpacks rows 0..719 from file[start, length) and delivers each one. A row that needs bytes
// past the end of what was read ends the load as too little data.
MACPAINT_INLINE int32_t deliverRowsWith(const LoadRequest* request, const uint8_t* file, int32_t length, int32_t start,
                                        uint8_t* row) {
    int32_t result = resultOk;
    auto deliver = [request, &result](const uint8_t* unpacked, int32_t index) {
        result = request->rowCallback(request->hostValue, request->bitmap, unpacked, rowFlags(index), index, 1,
                                      request->userValue);
        return result == 1;
    };
    const UnpackedRows rows = unpackRowsWith(file + start, length - start, kHeight, row, deliver);
    if (rows.outcome == RowOutcome::tooLong) return resultRowTooLong;
    if (rows.outcome == RowOutcome::outOfInput) return resultTooLittleData;
    return result;
}

// The processor path is chosen once a load, not per row.
MACPAINT_ALIGNED_SSE2 int32_t deliverRowsAligned(const LoadRequest* request, const uint8_t* file, int32_t length,
                                                 int32_t start, uint8_t* row) {
    return deliverRowsWith(request, file, length, start, row);
}

MACPAINT_ROW_SSE2 int32_t deliverRowsSse2(const LoadRequest* request, const uint8_t* file, int32_t length,
                                          int32_t start, uint8_t* row) {
    return deliverRowsAligned(request, file, length, start, row);
}

MACPAINT_ROW_I686 int32_t deliverRowsI686(const LoadRequest* request, const uint8_t* file, int32_t length,
                                          int32_t start, uint8_t* row) {
    return deliverRowsWith(request, file, length, start, row);
}

#ifdef MACPAINT_TEST_HOOKS
int32_t i686Only;  // test build only: every load takes the i686 path, which SSE2 processors never take
#endif

int32_t deliverRows(const LoadRequest* request, const uint8_t* file, int32_t length, int32_t start, uint8_t* row) {
    bool sse2 = haveSse2();
#ifdef MACPAINT_TEST_HOOKS
    if (i686Only) sse2 = false;
#endif
    return sse2 ? deliverRowsSse2(request, file, length, start, row) : deliverRowsI686(request, file, length, start, row);
}

}  // namespace

#ifdef MACPAINT_TEST_HOOKS
MP_INTERNAL void ORV_STDCALL loaderTakeI686Path(int32_t on) { i686Only = on; }
#endif

ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltLoad(LoadRequest* request) {
    EntryIo io(request->ioRedirect);
    if (!io.installed()) return resultNoMemory;
    BitmapDescriptor* bitmap = request->bitmap;
    if (!supportedDepth(bitmap->bitsPerPixel)) return resultUnsupportedDepth;
    const int32_t handle = ioOpen(request->fileName, kOpenReadOnly, kModeRead);
    if (handle == -1) return resultCannotOpen;
    setUpDescriptor(bitmap);

    auto* fileBuffer = static_cast<uint8_t*>(kernelAlloc(kFileBufferBytes));
    if (!fileBuffer) {
        ioClose(handle);
        return resultNoMemory;
    }
    auto* rowBuffer = static_cast<uint8_t*>(kernelAlloc(kRowBufferBytes));
    if (!rowBuffer) {
        ioClose(handle);
        kernelFree(fileBuffer);
        return resultNoMemory;
    }
    int32_t length = ioRead(handle, fileBuffer, kFileBufferBytes);
    ioClose(handle);
    // A read function that claims more than it was asked for still filled no more than the block.
    if (length > kFileBufferBytes) length = kFileBufferBytes;

    int32_t result = resultTooLittleData;  // also a failed read, whose result is negative
    if (length >= kShortestFile) {
        const int32_t start = imageStart(fileBuffer);
        result = start ? deliverRows(request, fileBuffer, length, start, rowBuffer) : resultNotMacPaint;
    }
    kernelFree(fileBuffer);
    kernelFree(rowBuffer);
    return result;
}
