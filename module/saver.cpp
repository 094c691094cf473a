// fltSave: a working copy of the host's bitmap at 576 x 720, its rows fetched through the host's
// callbacks, packed behind the header into one block and written with one write.
#include <string.h>
#include "kernel/services.h"
#include "runtime/context.h"
#include "macpaint_filter.h"
#include "codec/pack.h"

using namespace macpaint;

namespace {

constexpr int32_t kOpenFlags = MPF_OPEN_FOR_SAVE;  // read and write, create the file when it does not exist
constexpr int32_t kOpenMode = MPF_MODE_FOR_SAVE;    // write permission
constexpr int32_t kRowOrderBottomUp = MPF_ROW_ORDER_BOTTOM_UP;
constexpr int32_t kRowFormatInvertByte = MPF_ROW_FORMAT_INVERT_BYTE;

// One save: the working copy and the variables that only the host's callbacks fill.
struct Save {
    SaveRequest* request;
    BitmapDescriptor* copy;
    bool ownsStorage;  // made by kernelDuplicateBitmap
    bool accessed;     // kernelAccessBitmap was called
    uint32_t saveState;
    uint32_t exchange;
    uint8_t* rowBuffer;
    uint8_t* rowFormat;
};

// Opens the file, packs every row behind the header and writes it all at once. The file block is
// sized for the largest file of 720 rows, so every image fits. The block is freed and the file
// closed before this returns.
int32_t packAndWrite(Save& save) {
    SaveRequest* request = save.request;
    const bool invert = save.rowFormat[kRowFormatInvertByte] == 0;
    const int32_t file = ioOpen(request->fileName, kOpenFlags, kOpenMode);
    if (file == -1) return resultCannotCreate;
    auto* block = static_cast<uint8_t*>(kernelAlloc(fileBlockBytes(kHeight)));
    if (!block) {
        ioClose(file);
        return resultNoMemory;
    }
    FileBuilder built = startFile(block, kHeight);
    const bool bottomUp = save.copy->rowOrder == kRowOrderBottomUp;
    if (save.ownsStorage) {
        kernelAccessBitmap(save.copy);
        save.accessed = true;
    }
    int32_t result = resultOk;
    for (int32_t i = 0; i < kHeight && result == resultOk; ++i) {
        result = request->rowCallback(save.copy, save.saveState, save.rowBuffer, bottomUp ? kHeight - 1 - i : i, 1,
                                      request->exchangeValue, request->shareBitmap, request->userValue,
                                      save.rowFormat);
        if (result == resultOk) addRow(&built, save.rowBuffer, invert);
    }
    if (result == resultOk) {
        const int32_t length = finishFile(&built, request->fileName);
        result = ioWrite(file, block, length) == length ? resultOk : resultShortWrite;
    }
    kernelFree(block);
    ioClose(file);
    return result;
}

}  // namespace

ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL fltSave(SaveRequest* request) {
    EntryIo io(request->ioRedirect);
    if (!io.installed()) return resultNoMemory;
    if (request->bitsPerPixel != 1) return resultUnsupportedDepth;
    auto* copy = static_cast<BitmapDescriptor*>(kernelAlloc(sizeof(BitmapDescriptor)));
    if (!copy) return resultNoMemory;
    // Zeroed first, so that a kernel that fails to fill it leaves a copy the size check refuses.
    memset(copy, 0, sizeof *copy);
    Save save{request, copy, request->shareBitmap == 0, false, 0, request->exchangeValue, nullptr, nullptr};
    if (save.ownsStorage) {
        kernelDuplicateBitmap(copy, request->bitmap, sizeof *copy);
    } else {
        kernelCopyDescriptor(copy, request->bitmap, sizeof *copy);
        if (request->bitmap->width != kWidth || request->bitmap->height != kHeight) {
            kernelFree(copy);
            return resultSharedWrongSize;
        }
    }
    int32_t result = request->prepareCallback(copy, &save.saveState, request->bitsPerPixel, &save.exchange,
                                              &save.rowBuffer, 1, request->shareBitmap, request->userValue,
                                              &save.rowFormat);
    request->exchangeValue = save.exchange;
    // The host prepares with the copy at the caller's size; only then is an owned copy resized.
    if (result >= 1 && save.ownsStorage) result = kernelResizeBitmap(copy, kWidth, kHeight, 0);
    // The host may have changed the copy, and a kernel may resize it wrongly: the rows fetched
    // are always 720 of 576 pixels, so any other size ends the save before the file is opened.
    if (result >= 1 && (copy->width != kWidth || copy->height != kHeight)) result = resultSharedWrongSize;
    if (result >= 1) result = packAndWrite(save);
    request->finishCallback(copy, &save.saveState, &save.exchange, &save.rowBuffer, &save.rowFormat);
    if (save.ownsStorage) {
        if (save.accessed) kernelReleaseBitmap(copy);
        kernelFreeBitmap(copy);
    }
    kernelFree(copy);
    return result;
}
