// fltInfo: tells a MacPaint file from the first bytes of a file the host has open.
#include <string.h>
#include "runtime/context.h"
#include "macpaint_filter.h"
#include "codec/format.h"

using namespace macpaint;

namespace {

constexpr int32_t kProbeBlock = 100;

bool allZero(const uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i)
        if (bytes[i]) return false;
    return true;
}

// A version-0 file without MacBinary header is accepted only when bytes 0..499 are all zero
// and the image does not start with four zero bytes.
int32_t zeroTest(int32_t handle, uint8_t* buffer) {
    for (int block = 0; block < 5; ++block) {
        if (!allZero(buffer, kProbeBlock)) return resultNotMacPaint;
        if (block < 4 && ioRead(handle, buffer, kProbeBlock) != kProbeBlock) return resultTooLittleData;
    }
    if (ioRead(handle, buffer, 16) != 16) return resultTooLittleData;  // bytes 500..515
    return allZero(buffer + 12, 4) ? resultTooLittleData : resultOk;
}

}  // namespace

MPF_API int32_t ORV_STDCALL fltInfo(InfoRequest* request) {
    EntryIo io(request->ioRedirect);
    if (!io.installed()) return resultNoMemory;
    const int32_t handle = request->fileHandle;
    // A failed seek leaves the position anywhere: the bytes read would not be the file's first.
    if (ioSeek(handle, 0, 0) == -1) return resultTooLittleData;
    uint8_t buffer[kProbeBlock];
    if (ioRead(handle, buffer, kProbeBlock) != kProbeBlock) return resultTooLittleData;
    if (!hasMacBinaryType(buffer) && readBigEndian32(buffer) != 2) {
        int32_t result = zeroTest(handle, buffer);
        if (result != resultOk) return result;
    }
    ImageInfo* info = request->info;
    info->format = kFormatNumber;
    info->bitsPerPixel = 1;
    info->width = kWidth;
    info->height = kHeight;
    info->imageSize = (info->bitsPerPixel * info->width + 31) / 32 * 4 * info->height;
    memcpy(info->compression, MPF_COMPRESSION_NAME, sizeof MPF_COMPRESSION_NAME);
    return resultOk;
}
