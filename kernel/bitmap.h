// How the stand-in kernel keeps a bitmap in the host-owned bytes of a BitmapDescriptor.
// The module never touches these bytes.
//   0  pixels   pointer to the pixel storage (rows top first, each `stride` bytes)
//   4  stride   bytes per row: ((bitsPerPixel * width + 31) / 32) * 4
//   8  owner    1 when the descriptor owns its storage (freed by kernelFreeBitmap)
//   24 access   nesting count of kernelAccessBitmap
//   28 rows     rows of the pixel storage (a host may change the descriptor's height; this stays)
//   56 palette  up to 16 four-byte entries (blue/red/green as the host puts them, then 0)
// Pixels: 1 bit MSB first (palette index), 4 and 8 bits palette index, 16 bits 5-6-5,
// 24 bits B G R, 32 bits B G R X.
#pragma once
#include <string.h>
#include "services.h"

constexpr int32_t kPaletteCapacity = 16;

inline uint8_t*& bitmapPixels(BitmapDescriptor* b) { return *reinterpret_cast<uint8_t**>(b->hostBytes0); }
inline int32_t& bitmapStride(BitmapDescriptor* b) { return *reinterpret_cast<int32_t*>(b->hostBytes0 + 4); }
inline int32_t& bitmapOwner(BitmapDescriptor* b) { return *reinterpret_cast<int32_t*>(b->hostBytes0 + 8); }
inline int32_t& bitmapAccess(BitmapDescriptor* b) { return *reinterpret_cast<int32_t*>(b->hostBytes24); }
inline int32_t& bitmapRows(BitmapDescriptor* b) { return *reinterpret_cast<int32_t*>(b->hostBytes24 + 4); }
inline uint8_t* bitmapPalette(BitmapDescriptor* b) { return b->hostBytes56; }

inline int32_t bitmapStrideFor(int32_t width, int32_t bitsPerPixel) {
    return (bitsPerPixel * width + 31) / 32 * 4;
}

// Creates a bitmap that owns zeroed storage; 1 on success, 0 when there is no memory or
// the size is not sensible. Release it with kernelFreeBitmap.
ORVKRN_API int32_t ORV_STDCALL kernelCreateBitmap(BitmapDescriptor* bitmap, int32_t width, int32_t height,
                                                  int32_t bitsPerPixel);
// Bitmaps with storage that are alive (created or duplicated, not yet freed).
ORVKRN_API int32_t ORV_STDCALL kernelTestLiveBitmaps(void);
