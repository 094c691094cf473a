// Error diffusion in integers, so every platform gives the same bits.
#include "dither.h"
#include <string.h>
#include <vector>
#include "host/core/pixels.h"
#include "kernel/bitmap.h"

namespace {

constexpr int32_t kWidth = MPF_IMAGE_WIDTH, kHeight = MPF_IMAGE_HEIGHT, kRowBytes = MPF_ROW_BYTES;

}  // namespace

// A pixel turns black when its level plus the error it received is below the threshold.
void ditherRows(const uint8_t* grey, const SaveOptions& options, uint8_t* rows) {
    constexpr int32_t pad = 2, span = kWidth + 2 * pad;
    std::vector<int32_t> level(size_t(span) * (kHeight + 2), 0);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) level[size_t(y) * span + pad + x] = grey[y * kWidth + x];
    memset(rows, 0, size_t(kRowBytes) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) {
        int32_t* here = &level[size_t(y) * span + pad];
        int32_t* below = here + span;
        int32_t* twoBelow = below + span;
        for (int32_t x = 0; x < kWidth; ++x) {
            bool black = here[x] < options.threshold;
            if (black) rows[y * kRowBytes + (x >> 3)] |= uint8_t(0x80 >> (x & 7));
            int32_t error = here[x] - (black ? 0 : 255);
            if (error == 0) continue;  // black and white pixels pass nothing on
            switch (options.dither) {
                case Dither::atkinson: {
                    int32_t e = error / 8;
                    here[x + 1] += e;
                    here[x + 2] += e;
                    below[x - 1] += e;
                    below[x] += e;
                    below[x + 1] += e;
                    twoBelow[x] += e;
                    break;
                }
                case Dither::floydSteinberg:
                    here[x + 1] += error * 7 / 16;
                    below[x - 1] += error * 3 / 16;
                    below[x] += error * 5 / 16;
                    below[x + 1] += error / 16;
                    break;
                case Dither::threshold: break;
            }
        }
    }
}

bool ditherPage(BitmapDescriptor* page, const SaveOptions& options, std::vector<uint8_t>* rows) {
    // A 1-bit page in pure white and black dithers to its own bits (no error ever spreads, and
    // a threshold of 1 or more keeps black black): each row is taken from it as it is asked for,
    // with no copy of the page.
    if (page->bitsPerPixel == 1 && options.threshold > 0 && pureBlackOrWhite(page, 0) && pureBlackOrWhite(page, 1))
        return false;
    std::vector<uint8_t> grey(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) greyRow(page, y, grey.data() + y * kWidth);
    rows->resize(size_t(kRowBytes) * kHeight);
    ditherRows(grey.data(), options, rows->data());
    return true;
}

RowMaker ditheredRows(const SaveOptions& options) {
    return [options](BitmapDescriptor* page, std::vector<uint8_t>* rows) { return ditherPage(page, options, rows); };
}
