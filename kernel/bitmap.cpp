// Bitmap services of the stand-in kernel.
#include <stdlib.h>
#include <algorithm>
#include <atomic>
#include <new>
#include <vector>
#include "internal.h"

namespace {
std::atomic<int32_t> liveBitmaps;
std::atomic<int32_t> resizeWidth, resizeHeight;  // kernelTestResizeGives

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
    bitmapRows(b) = height;
    bitmapOwner(b) = 1;
    liveBitmaps.fetch_add(1);
    return 1;
}

ORVKRN_API int32_t ORV_STDCALL kernelTestLiveBitmaps(void) { return liveBitmaps.load(); }

ORVKRN_API void ORV_STDCALL kernelTestResizeGives(int32_t width, int32_t height) {
    resizeWidth.store(width);
    resizeHeight.store(height);
}

void kernelResetBitmapControls() { kernelTestResizeGives(0, 0); }


namespace {

// Copies the record; the copy shares the source's pixels and owns nothing.
void copyRecord(BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t size) {
    if (size > int32_t(sizeof *destination)) size = sizeof *destination;
    if (size > 0) memcpy(destination, source, size_t(size));
    bitmapOwner(destination) = 0;
    bitmapAccess(destination) = 0;
}

// Resampling works on integer channel values: one per pixel for the indexed depths (the index
// itself, so a 1-bit image averages to its coverage), three for 5-6-5 and B G R, four for B G R X.
int32_t channelsOf(int32_t bitsPerPixel) {
    return bitsPerPixel == 16 || bitsPerPixel == 24 ? 3 : bitsPerPixel == 32 ? 4 : 1;
}

void decodeRow(const uint8_t* row, int32_t width, int32_t bitsPerPixel, int32_t* out) {
    for (int32_t x = 0; x < width; ++x) {
        switch (bitsPerPixel) {
            case 1: out[x] = row[x >> 3] >> (7 - (x & 7)) & 1; break;
            case 4: out[x] = x & 1 ? row[x >> 1] & 15 : row[x >> 1] >> 4; break;
            case 16: {
                int32_t v = row[2 * x] | row[2 * x + 1] << 8;
                out[3 * x] = v >> 11;
                out[3 * x + 1] = v >> 5 & 63;
                out[3 * x + 2] = v & 31;
                break;
            }
            case 24: case 32:
                for (int32_t c = 0, n = bitsPerPixel / 8; c < n; ++c) out[x * n + c] = row[x * n + c];
                break;
            default: out[x] = row[x]; break;
        }
    }
}

// Writes channel values into a zeroed row.
void encodeRow(const int32_t* in, int32_t width, int32_t bitsPerPixel, uint8_t* row) {
    for (int32_t x = 0; x < width; ++x) {
        switch (bitsPerPixel) {
            case 1: row[x >> 3] |= uint8_t(in[x] << (7 - (x & 7))); break;
            case 4: row[x >> 1] |= uint8_t(x & 1 ? in[x] : in[x] << 4); break;
            case 16: {
                int32_t v = in[3 * x] << 11 | in[3 * x + 1] << 5 | in[3 * x + 2];
                row[2 * x] = uint8_t(v);
                row[2 * x + 1] = uint8_t(v >> 8);
                break;
            }
            case 24: case 32:
                for (int32_t c = 0, n = bitsPerPixel / 8; c < n; ++c) row[x * n + c] = uint8_t(in[x * n + c]);
                break;
            default: row[x] = uint8_t(in[x]); break;
        }
    }
}

// How each output sample along one axis is made from the source samples: taps[first[j]] up to
// taps[first[j + 1]], whose weights add up to `denominator` for every j.
struct Axis {
    struct Tap {
        int32_t source;
        int32_t weight;
    };
    int32_t denominator = 1;
    std::vector<int32_t> first;
    std::vector<Tap> taps;
};

// n source samples to m: area-averaging when shrinking (each source sample spans m units, each
// output sample n units), bilinear between sample centres when enlarging (positions in units of
// 1 / 2m). All in integers, so every build gives the same pixels.
Axis makeAxis(int32_t n, int32_t m) {
    Axis axis;
    for (int64_t j = 0; j < m; ++j) {
        axis.first.push_back(int32_t(axis.taps.size()));
        if (m == n) {
            axis.taps.push_back({int32_t(j), 1});
        } else if (m < n) {
            axis.denominator = n;
            int64_t begin = j * n, end = (j + 1) * n;
            for (int64_t i = begin / m; i * m < end; ++i)
                axis.taps.push_back({int32_t(i), int32_t(std::min(end, (i + 1) * m) - std::max(begin, i * m))});
        } else {
            axis.denominator = 2 * m;
            int64_t position = std::min(std::max((2 * j + 1) * n - m, int64_t(0)), int64_t(2) * m * (n - 1));
            int32_t i = int32_t(position / (2 * m)), fraction = int32_t(position % (2 * m));
            axis.taps.push_back({i, 2 * m - fraction});
            if (fraction) axis.taps.push_back({i + 1, fraction});
        }
    }
    axis.first.push_back(int32_t(axis.taps.size()));
    return axis;
}

// Resamples the pixels of b to width x height into zeroed storage of the new stride; null when
// memory runs out.
uint8_t* resample(BitmapDescriptor* b, int32_t width, int32_t height) {
    const int32_t depth = b->bitsPerPixel, channels = channelsOf(depth);
    const int32_t oldStride = bitmapStride(b), newStride = bitmapStrideFor(width, depth);
    if (int64_t(width) * channels * b->height > (int64_t(1) << 28)) return nullptr;
    try {
        const Axis across = makeAxis(b->width, width), down = makeAxis(b->height, height);
        // Horizontal pass: every source row to the new width, weights not yet divided out.
        std::vector<int32_t> decoded(size_t(b->width) * channels);
        std::vector<int32_t> wide(size_t(width) * channels * b->height);
        for (int32_t y = 0; y < b->height; ++y) {
            decodeRow(bitmapPixels(b) + size_t(y) * oldStride, b->width, depth, decoded.data());
            int32_t* out = &wide[size_t(y) * width * channels];
            for (int32_t x = 0; x < width; ++x)
                for (int32_t c = 0; c < channels; ++c) {
                    int32_t sum = 0;
                    for (int32_t t = across.first[x]; t < across.first[x + 1]; ++t)
                        sum += across.taps[t].weight * decoded[across.taps[t].source * channels + c];
                    out[x * channels + c] = sum;
                }
        }
        // Vertical pass, then the one rounding division.
        std::vector<int32_t> values(size_t(width) * channels);
        auto* pixels = static_cast<uint8_t*>(calloc(size_t(newStride) * height, 1));
        if (!pixels) return nullptr;
        const int64_t denominator = int64_t(across.denominator) * down.denominator;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t i = 0; i < width * channels; ++i) {
                int64_t sum = 0;
                for (int32_t t = down.first[y]; t < down.first[y + 1]; ++t)
                    sum += int64_t(down.taps[t].weight) * wide[size_t(down.taps[t].source) * width * channels + i];
                values[i] = int32_t((sum + denominator / 2) / denominator);
            }
            encodeRow(values.data(), width, depth, pixels + size_t(y) * newStride);
        }
        return pixels;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

// Copying a record cannot fail: it does its work even when a test asks it to fail.
ORVKRN_API int32_t ORV_STDCALL kernelCopyDescriptor(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                                    int32_t size) {
    kernelEnter(kernelServiceCopyDescriptor, addressOf(destination), addressOf(source), size, 0);
    copyRecord(destination, source, size);
    return 1;
}

// On failure the destination is still a copy of the record, with no pixels and owning nothing,
// so that releasing it is harmless and resizing it fails.
ORVKRN_API int32_t ORV_STDCALL kernelDuplicateBitmap(BitmapDescriptor* destination, const BitmapDescriptor* source,
                                                     int32_t size) {
    bool fail = kernelEnter(kernelServiceDuplicateBitmap, addressOf(destination), addressOf(source), size, 0);
    copyRecord(destination, source, size);
    uint8_t* from = bitmapPixels(const_cast<BitmapDescriptor*>(source));
    if (fail || !from || !validSize(source->width, source->height, source->bitsPerPixel)) {
        bitmapPixels(destination) = nullptr;
        return 0;
    }
    size_t bytes = size_t(bitmapStrideFor(source->width, source->bitsPerPixel)) * source->height;
    auto* pixels = static_cast<uint8_t*>(malloc(bytes));
    if (!pixels) {
        bitmapPixels(destination) = nullptr;
        return 0;
    }
    memcpy(pixels, from, bytes);
    bitmapPixels(destination) = pixels;
    bitmapStride(destination) = bitmapStrideFor(source->width, source->bitsPerPixel);
    bitmapRows(destination) = source->height;
    bitmapOwner(destination) = 1;
    liveBitmaps.fetch_add(1);
    return 1;
}

// Describes b's storage: a size that a host has written into the descriptor since is not trusted.
bool describesStorage(BitmapDescriptor* b) {
    return validSize(b->width, b->height, b->bitsPerPixel) && b->height == bitmapRows(b) &&
           bitmapStrideFor(b->width, b->bitsPerPixel) == bitmapStride(b);
}

// Only a bitmap that owns its storage, and still describes it, can be resized; it keeps its depth.
ORVKRN_API int32_t ORV_STDCALL kernelResizeBitmap(BitmapDescriptor* b, int32_t width, int32_t height, int32_t flags) {
    if (kernelEnter(kernelServiceResizeBitmap, addressOf(b), width, height, flags)) return 0;
    if (resizeWidth.load() != 0) width = resizeWidth.load(), height = resizeHeight.load();
    if (!bitmapOwner(b) || !bitmapPixels(b) || !describesStorage(b) || !validSize(width, height, b->bitsPerPixel))
        return 0;
    if (width == b->width && height == b->height) return 1;
    uint8_t* pixels = resample(b, width, height);
    if (!pixels) return 0;
    free(bitmapPixels(b));
    bitmapPixels(b) = pixels;
    bitmapStride(b) = bitmapStrideFor(width, b->bitsPerPixel);
    bitmapRows(b) = height;
    b->width = width;
    b->height = height;
    return 1;
}

ORVKRN_API int32_t ORV_STDCALL kernelAccessBitmap(BitmapDescriptor* b) {
    if (kernelEnter(kernelServiceAccessBitmap, addressOf(b), 0, 0, 0)) return 0;
    ++bitmapAccess(b);
    return 1;
}

// Releasing services, like kernelFree, do their work even when a test asks them to fail.
ORVKRN_API int32_t ORV_STDCALL kernelReleaseBitmap(BitmapDescriptor* b) {
    kernelEnter(kernelServiceReleaseBitmap, addressOf(b), 0, 0, 0);
    if (bitmapAccess(b) <= 0) return 0;
    --bitmapAccess(b);
    return 1;
}

ORVKRN_API int32_t ORV_STDCALL kernelFreeBitmap(BitmapDescriptor* b) {
    kernelEnter(kernelServiceFreeBitmap, addressOf(b), 0, 0, 0);
    if (!bitmapOwner(b)) return 0;
    free(bitmapPixels(b));
    bitmapPixels(b) = nullptr;
    bitmapOwner(b) = 0;
    bitmapAccess(b) = 0;
    liveBitmaps.fetch_sub(1);
    return 1;
}
