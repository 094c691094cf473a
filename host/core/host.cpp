// Requests to the module's entry points, the host's callbacks, and pixels of the stand-in
// kernel's bitmaps.
#include "host.h"
#include <string.h>
#include <new>
#include <vector>
#include "kernel/bitmap.h"

uint8_t greyOf(const uint8_t* bgr);

namespace {

constexpr int32_t kWidth = MPF_IMAGE_WIDTH, kHeight = MPF_IMAGE_HEIGHT, kRowBytes = MPF_ROW_BYTES;

// Results of the host's own callbacks; the module hands them back unchanged.
constexpr int32_t kHostNoMemory = -900;
constexpr int32_t kHostNoPixels = -901;

uint32_t word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

// Palette entries hold blue, green, red, then 0.
const uint8_t* paletteEntry(BitmapDescriptor* b, int32_t index) {
    static const uint8_t black[4] = {0, 0, 0, 0};
    if (index < 0 || index >= b->paletteCount || index >= kPaletteCapacity) return black;
    return bitmapPalette(b) + 4 * index;
}

// --- Loading: each unpacked row goes into the bitmap at its depth.

struct LoadState {
    int32_t rows = 0;
};

void putPixel(BitmapDescriptor* b, uint8_t* line, int32_t x, int32_t index) {
    const uint8_t* c = paletteEntry(b, index);
    switch (b->bitsPerPixel) {
        case 1:
            if (index) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        case 4: line[x >> 1] |= uint8_t(x & 1 ? index : index << 4); break;
        case 8: line[x] = uint8_t(index); break;
        case 16: {
            uint16_t v = uint16_t((c[2] >> 3) << 11 | (c[1] >> 2) << 5 | c[0] >> 3);
            line[2 * x] = uint8_t(v);
            line[2 * x + 1] = uint8_t(v >> 8);
            break;
        }
        default: {
            int32_t step = b->bitsPerPixel / 8;
            memcpy(line + step * x, c, 3);
        }
    }
}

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
        memset(line, 0, size_t(bitmapStride(bitmap)));
        for (int32_t x = 0; x < kWidth; ++x) putPixel(bitmap, line, x, row[x >> 3] >> (7 - (x & 7)) & 1);
    }
    ++state->rows;
    return 1;
}

// --- Saving: the rows are dithered from the working copy when the first one is asked for.

struct SaveState {
    const SaveOptions* options;
    uint8_t rowBuffer[kRowBytes];
    uint8_t rowFormat[16];
    bool prepared = false;      // the rows are known: dithered into rows, or taken from the copy
    std::vector<uint8_t> rows;  // 720 rows of 72 bytes once dithered; empty when taken from the copy
};

int32_t ORV_STDCALL prepareRows(BitmapDescriptor*, uint32_t* saveState, int32_t, uint32_t*, uint8_t** rowBuffer,
                                int32_t, int32_t, uint32_t userValue, uint8_t** rowFormat) {
    auto* state = reinterpret_cast<SaveState*>(static_cast<uintptr_t>(userValue));
    *saveState = userValue;
    *rowBuffer = state->rowBuffer;
    *rowFormat = state->rowFormat;
    memset(state->rowFormat, 0, sizeof state->rowFormat);
    state->rowFormat[MPF_ROW_FORMAT_INVERT_BYTE] = 1;  // rows arrive with 1 black, as the file keeps them
    return 1;
}

// Grey level 0 or 255: a colour that every dithering keeps as it is.
bool pureBlackOrWhite(BitmapDescriptor* b, int32_t index) {
    const uint8_t grey = greyOf(paletteEntry(b, index));
    return grey == 0 || grey == 255;
}

int32_t ditherWorkingCopy(BitmapDescriptor* copy, SaveState* state) {
    if (copy->width != kWidth || copy->height != kHeight || !bitmapPixels(copy)) return kHostNoPixels;
    // A 1-bit copy in pure white and black dithers to its own bits (no error ever spreads, and
    // a threshold of 1 or more keeps black black): each row is taken from it as it is asked for,
    // with no copy of the page.
    if (copy->bitsPerPixel == 1 && state->options->threshold > 0 && pureBlackOrWhite(copy, 0) &&
        pureBlackOrWhite(copy, 1)) {
        state->prepared = true;
        return 1;
    }
    try {
        std::vector<uint8_t> grey(size_t(kWidth) * kHeight);
        for (int32_t y = 0; y < kHeight; ++y) greyRow(copy, y, grey.data() + y * kWidth);
        state->rows.resize(size_t(kRowBytes) * kHeight);
        ditherRows(grey.data(), *state->options, state->rows.data());
    } catch (const std::bad_alloc&) {
        return kHostNoMemory;
    }
    state->prepared = true;
    return 1;
}

int32_t ORV_STDCALL supplyRow(BitmapDescriptor* copy, uint32_t saveState, uint8_t* rowBuffer, int32_t rowIndex,
                              int32_t, uint32_t, int32_t, uint32_t, uint8_t*) {
    auto* state = reinterpret_cast<SaveState*>(static_cast<uintptr_t>(saveState));
    if (rowIndex < 0 || rowIndex >= kHeight) return kHostNoPixels;
    if (!state->prepared) {
        int32_t result = ditherWorkingCopy(copy, state);
        if (result != 1) return result;
    }
    if (state->rows.empty()) blackBitsRow(copy, rowIndex, rowBuffer);
    else memcpy(rowBuffer, state->rows.data() + rowIndex * kRowBytes, kRowBytes);
    return 1;
}

int32_t ORV_STDCALL finishRows(BitmapDescriptor*, uint32_t*, uint32_t*, uint8_t**, uint8_t**) { return 1; }

}  // namespace

int32_t probeFile(const FilterModule& module, HostIo& io, const std::string& path, ImageInfo* info) {
    int32_t handle = io.openForReading(path);
    if (handle == -1) return resultCannotOpen;
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = handle;
    request.info = info;
    request.ioRedirect = &io.record;
    int32_t result = module.info(&request);
    io.close(handle);
    return result;
}

void bitmapOverRows(uint8_t* rows, BitmapDescriptor* bitmap) {
    memset(bitmap, 0, sizeof *bitmap);
    bitmap->width = kWidth;
    bitmap->height = kHeight;
    bitmap->bitsPerPixel = 1;
    bitmapPixels(bitmap) = rows;
    bitmapStride(bitmap) = kRowBytes;
    bitmapRows(bitmap) = kHeight;
}

int32_t loadFile(const FilterModule& module, HostIo& io, const std::string& path, int32_t bitsPerPixel,
                 BitmapDescriptor* bitmap, int32_t* rowsDelivered, uint8_t* rows) {
    *rowsDelivered = 0;
    if (rows) bitmapOverRows(rows, bitmap);
    else if (!kernelCreateBitmap(bitmap, kWidth, kHeight, bitsPerPixel)) return kHostNoMemory;
    LoadState state;
    LoadRequest request;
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

int32_t bitmapOfRows(const uint8_t* rows, int32_t bitsPerPixel, BitmapDescriptor* bitmap) {
    if (!kernelCreateBitmap(bitmap, kWidth, kHeight, bitsPerPixel)) return kHostNoMemory;
    bitmap->rowOrder = 1;
    if (bitmap->colorOrder != 0 && bitmap->colorOrder != 1) bitmap->colorOrder = 1;
    bitmap->paletteCount = 2;
    static const uint8_t whiteBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    kernelSetPalette(bitmap, whiteBlack, bitmap->paletteCount);
    LoadState state;
    for (int32_t y = 0; y < kHeight; ++y) {
        int32_t result = deliverRow(0, bitmap, rows + y * kRowBytes, 3, y, 1, word(&state));
        if (result != 1) return result;
    }
    return 1;
}

int32_t saveFile(const FilterModule& module, HostIo& io, const std::string& path, const std::string& storedName,
                 BitmapDescriptor* bitmap, const SaveOptions& options) {
    SaveState state;
    state.options = &options;
    SaveRequest request;
    memset(&request, 0, sizeof request);
    request.fileName = storedName.c_str();
    request.bitmap = bitmap;
    request.bitsPerPixel = 1;
    request.shareBitmap = bitmap->width == kWidth && bitmap->height == kHeight;
    request.userValue = word(&state);
    request.prepareCallback = prepareRows;
    request.rowCallback = supplyRow;
    request.finishCallback = finishRows;
    request.ioRedirect = &io.record;
    io.openPath = path;
    int32_t result = module.save(&request);
    io.openPath.clear();
    return result;
}

const char* resultWords(EntryPoint entry, int32_t result) {
    // 0 is the load's code; from fltSave it is the result of the kernel's resize.
    if (result == resultRowTooLong && entry != EntryPoint::load)
        return entry == EntryPoint::save ? "the kernel could not resize the bitmap to 576 x 720" : "unexpected result";
    switch (result) {
#define RESULT_WORDS(name, value, words) \
    case name: return words;
        MPF_RESULT_CODES(RESULT_WORDS)
#undef RESULT_WORDS
        case kHostNoMemory: return "the host ran out of memory";
        case kHostNoPixels: return "the host could not reach the bitmap's pixels";
        default: return result < 0 ? "failure" : "unexpected result";
    }
}

void colourRow(BitmapDescriptor* b, int32_t y, uint8_t* rgb) {
    const uint8_t* line = bitmapPixels(b) + y * bitmapStride(b);
    for (int32_t x = 0; x < b->width; ++x, rgb += 3) {
        const uint8_t* c;
        uint8_t direct[3];
        switch (b->bitsPerPixel) {
            case 1: c = paletteEntry(b, line[x >> 3] >> (7 - (x & 7)) & 1); break;
            case 4: c = paletteEntry(b, x & 1 ? line[x >> 1] & 15 : line[x >> 1] >> 4); break;
            case 8: c = paletteEntry(b, line[x]); break;
            case 16: {
                unsigned v = line[2 * x] | line[2 * x + 1] << 8;
                direct[2] = uint8_t((v >> 11) * 255 / 31);
                direct[1] = uint8_t((v >> 5 & 63) * 255 / 63);
                direct[0] = uint8_t((v & 31) * 255 / 31);
                c = direct;
                break;
            }
            default: c = line + x * (b->bitsPerPixel / 8);
        }
        rgb[0] = c[2];
        rgb[1] = c[1];
        rgb[2] = c[0];
    }
}

uint8_t greyOf(const uint8_t* bgr) { return uint8_t((299 * bgr[2] + 587 * bgr[1] + 114 * bgr[0] + 500) / 1000); }

void blackBitsRow(BitmapDescriptor* b, int32_t y, uint8_t* bits) {
    const uint8_t* line = bitmapPixels(b) + y * bitmapStride(b);
    const uint8_t ones = greyOf(paletteEntry(b, 1)) < 128 ? 0xFF : 0x00;   // the bits of index 1
    const uint8_t zeros = greyOf(paletteEntry(b, 0)) < 128 ? 0xFF : 0x00;  // and of index 0
    const int32_t bytes = (b->width + 7) / 8;
    if (ones == 0xFF && zeros == 0x00) {  // index 1 black, index 0 white: the line as it is
        memcpy(bits, line, size_t(bytes));
    } else {  // each bit is index 1's or index 0's: ones where a bit is set, zeros where it is clear
        const uint32_t ones4 = ones * 0x01010101u, zeros4 = zeros * 0x01010101u;
        int32_t i = 0;
        for (; i + 4 <= bytes; i += 4) {
            uint32_t word;
            memcpy(&word, line + i, 4);
            word = (word & ones4) | (~word & zeros4);
            memcpy(bits + i, &word, 4);
        }
        for (; i < bytes; ++i) bits[i] = uint8_t((line[i] & ones) | (~line[i] & zeros));
    }
    if (b->width & 7) bits[bytes - 1] &= uint8_t(0xFF00 >> (b->width & 7));
}

bool pageOfMacPaintSizedPbm(std::vector<uint8_t>& bytes, BitmapDescriptor* bitmap) {
    // "P4", whitespace, the width, whitespace, the height, one whitespace byte, the rows; a
    // comment or any other size leaves the file to the general path.
    size_t at = 2;
    auto space = [&](size_t i) { return i < bytes.size() && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r')); };
    auto number = [&](int32_t* value) {
        while (space(at)) ++at;
        int32_t n = 0;
        size_t digits = 0;
        for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 6; ++at, ++digits)
            n = n * 10 + (bytes[at] - '0');
        *value = n;
        return digits > 0;
    };
    int32_t width = 0, height = 0;
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '4' || !space(2) || !number(&width) || !space(at) ||
        !number(&height) || width != kWidth || height != kHeight || !space(at))
        return false;
    const size_t data = at + 1;
    if (bytes.size() - data < size_t(kRowBytes) * kHeight) return false;
    bitmapOverRows(&bytes[data], bitmap);
    const uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};  // entry 0 white, entry 1 black
    bitmap->paletteCount = 2;
    kernelSetPalette(bitmap, palette, 2);
    return true;
}

void greyRow(BitmapDescriptor* b, int32_t y, uint8_t* grey) {
    if (b->bitsPerPixel == 24 || b->bitsPerPixel == 32) {  // blue, green, red in the line itself
        const int32_t step = b->bitsPerPixel / 8;
        const uint8_t* pixel = bitmapPixels(b) + y * bitmapStride(b);
        for (int32_t x = 0; x < b->width; ++x, pixel += step) grey[x] = greyOf(pixel);
        return;
    }
    std::vector<uint8_t> rgb(size_t(b->width) * 3);
    colourRow(b, y, rgb.data());
    for (int32_t x = 0; x < b->width; ++x) {
        const uint8_t* c = &rgb[size_t(x) * 3];
        grey[x] = uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000);
    }
}

// Error diffusion in integers, so every platform gives the same bits. A pixel turns black
// when its level plus the error it received is below the threshold.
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
