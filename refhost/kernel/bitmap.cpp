// Bitmap services of the stand-in kernel.
#include <stdlib.h>
#include <atomic>
#include "internal.h"

namespace {
std::atomic<int32_t> liveBitmaps;

// A row count times stride can exceed 32 bits, so the product is taken in 64: 65536 x 65536 pixels
// at 32 bits need at least 262144 * 65536 = 2^34 bytes, which the 2^30 limit refuses. The side
// limits are tested first, so the stride is computed only for a width from 1 to 65536.
bool validSize(int32_t width, int32_t height, int32_t bitsPerPixel) {
    switch (bitsPerPixel) {
        case 1: case 4: case 8: case 16: case 24: case 32: break;
        default: return false;
    }
    return width > 0 && height > 0 && width <= 65536 && height <= 65536 &&
           int64_t(bitmapStrideFor(width, bitsPerPixel)) * height <= (int64_t(1) << 30);
}
}  // namespace

ORVKRN_API int32_t ORV_STDCALL kernelCreateBitmap(BitmapDescriptor* b, int32_t width, int32_t height,
                                                  int32_t bitsPerPixel) {
    // Cleared before any check, and filled only once the pixels exist, so a refused size or a
    // failed allocation returns 0 with an all-zero descriptor. Earlier contents are overwritten
    // without being freed.
    memset(b, 0, sizeof *b);
    if (!validSize(width, height, bitsPerPixel)) return 0;
    int32_t stride = bitmapStrideFor(width, bitsPerPixel);
    auto* pixels = static_cast<uint8_t*>(calloc(size_t(stride) * height, 1));
    if (!pixels) return 0;
    b->width = width;
    b->height = height;
    b->bitsPerPixel = bitsPerPixel;
    bitmapPixels(b) = pixels;
    bitmapStride(b) = stride;
    bitmapOwner(b) = 1;
    // Counted last, so failed creations leave the total unchanged; the atomic add keeps
    // simultaneous creations from losing a count.
    liveBitmaps.fetch_add(1);
    return 1;
}

ORVKRN_API int32_t ORV_STDCALL kernelTestLiveBitmaps(void) { return liveBitmaps.load(); }

// Placeholders until the bitmap services are written.
ORVKRN_API int32_t ORV_STDCALL kernelDuplicateBitmap(BitmapDescriptor*, const BitmapDescriptor*, int32_t) { return 0; }
ORVKRN_API int32_t ORV_STDCALL kernelCopyDescriptor(BitmapDescriptor*, const BitmapDescriptor*, int32_t) { return 0; }
ORVKRN_API int32_t ORV_STDCALL kernelResizeBitmap(BitmapDescriptor*, int32_t, int32_t, int32_t) { return 0; }
ORVKRN_API int32_t ORV_STDCALL kernelAccessBitmap(BitmapDescriptor*) { return 0; }
ORVKRN_API int32_t ORV_STDCALL kernelReleaseBitmap(BitmapDescriptor*) { return 0; }
ORVKRN_API int32_t ORV_STDCALL kernelFreeBitmap(BitmapDescriptor*) { return 0; }
