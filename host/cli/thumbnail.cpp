// `macpaint thumbnail -s SIZE IN OUT`: the picture a file manager shows of a MacPaint file (the
// freedesktop thumbnailer packaging/macpaint.thumbnailer runs it), as a PNG whose longer side is
// SIZE pixels, but never more than the page's: each pixel the mean grey of the page's pixels it
// covers.
#include <stdio.h>
#include <stdlib.h>
#include <new>
#include "command.h"
#include "convert.h"
#include "host/core/pixels.h"
#include "host/platform/files.h"

namespace {

constexpr int kWidth = MPF_IMAGE_WIDTH, kHeight = MPF_IMAGE_HEIGHT;

// Shrinks the page by averaging boxes of pixels. The page is taller than wide, so size limits the
// height, and the width follows from it, rounded: size 128 gives (576 x 128 + 360) / 720 = 102.
// size must be at least 1. Throws std::bad_alloc when memory runs out.
Image thumbnailOf(BitmapDescriptor* page, long size) {
    Image image;
    image.height = size < kHeight ? int(size) : kHeight;
    image.width = (kWidth * image.height + kHeight / 2) / kHeight;
    image.width = image.width < 1 ? 1 : image.width;
    image.channels = 1;
    image.pixels.reset(static_cast<uint8_t*>(malloc(size_t(image.width) * image.height)));
    if (!image.pixels) throw std::bad_alloc();
    // The whole page is turned to grey first, since each box below spans several rows and each row
    // serves many boxes.
    std::vector<uint8_t> grey(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y) greyRow(page, y, &grey[size_t(y) * kWidth]);
    for (int y = 0; y < image.height; ++y) {
        // A box ends where the next begins, so each page pixel counts in exactly one. At height
        // 128 the first rows cover 0 to 5 and 5 to 11. The thumbnail is never larger than the
        // page, so no box is empty and count below is never 0.
        const int top = y * kHeight / image.height, bottom = (y + 1) * kHeight / image.height;
        for (int x = 0; x < image.width; ++x) {
            const int left = x * kWidth / image.width, right = (x + 1) * kWidth / image.width;
            uint32_t sum = 0;
            for (int v = top; v < bottom; ++v)
                for (int u = left; u < right; ++u) sum += grey[size_t(v) * kWidth + u];
            const uint32_t count = uint32_t(bottom - top) * uint32_t(right - left);
            // Half the count is added to round to the nearest. Even one box over the whole page
            // sums to at most 576 x 720 x 255 = 105,753,600, which fits 32 bits.
            image.pixels.get()[size_t(y) * image.width + x] = uint8_t((sum + count / 2) / count);
        }
    }
    return image;
}

const char* const thumbnailAbout =
    "usage: macpaint thumbnail [options] IN OUT\n"
    "\n"
    "Writes a PNG thumbnail of the MacPaint file IN to OUT, as file managers show it: the page\n"
    "scaled down so that its longer side is SIZE pixels (the page's 576 x 720 at most), each pixel\n"
    "the mean grey of the page's pixels it covers. OUT is a PNG whatever its name.\n";

const char* const thumbnailClosing =
    "Exit status: 0 written, 1 IN is no MacPaint file the module reads or a failure, 2 bad usage.\n";

// Loads the page through the module alone. Unlike repair it has no salvage reader to fall back on,
// so a page loaded only in part gives no thumbnail.
int runThumbnail(const Arguments& a) {
    if (a.files.size() != 2) return usageError("thumbnail", "thumbnail needs IN and OUT, and nothing more");
    const std::string& input = a.files[0];
    const std::string& output = a.files[1];
    if (outputIsInput(input, output, "written")) return kFileFailed;
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    OwnedBitmap page;
    int32_t rows = 0;
    const int32_t result = loadFile(module, io, input, 1, &page.bitmap, &rows);
    // Rows count from 0, so the number delivered is also the index of the row that failed. It is
    // passed on only for a row that is too long; other failures get -1.
    if (result != 1) {
        printTo(stderr, "macpaint: %s: %s\n", input.c_str(), moduleFailure(EntryPoint::load, result, io.failure(), result == resultRowTooLong ? rows : -1).c_str());
        return kFileFailed;
    }
    // Depth 8 where the patterns command passes 1 for black and white, because the means are
    // shades of grey.
    const std::vector<uint8_t> png = encodeImage(thumbnailOf(&page.bitmap, a.size), Format::png, 8);
    std::string error;
    // An empty result is the encoder's only sign of failure, so the message is made here, and the
    // test below then skips writing.
    if (png.empty()) error = "the PNG file cannot be made: not enough memory";
    if (!error.empty() || !writeOutput(output, png, &error)) {
        printTo(stderr, "macpaint: %s: %s\n", output.c_str(), error.c_str());
        return kFileFailed;
    }
    return kOk;
}

}  // namespace

const Command thumbnailCommand = {CommandId::thumbnail, thumbnailAbout, thumbnailClosing, runThumbnail};
