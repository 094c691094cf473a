// Pixels of the stand-in kernel's bitmaps.
#include "pixels.h"
#include <string.h>
#include <vector>
#include "kernel/bitmap.h"

namespace {

// Palette entries hold blue, green, red, then 0; an index the palette does not hold is black.
const uint8_t* paletteEntry(BitmapDescriptor* b, int32_t index) {
    static const uint8_t black[4] = {0, 0, 0, 0};
    // The capacity is checked as well as the count, so a paletteCount larger than the table cannot
    // lead past its end.
    if (index < 0 || index >= b->paletteCount || index >= kPaletteCapacity) return black;
    return bitmapPalette(b) + 4 * index;
}

// The entry starts with blue, while greyOf takes red first.
uint8_t greyOfEntry(const uint8_t* bgr) { return greyOf(bgr[2], bgr[1], bgr[0]); }

}  // namespace

void setWhiteAndBlack(BitmapDescriptor* bitmap) {
    static const uint8_t whiteBlack[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    bitmap->paletteCount = 2;
    kernelSetPalette(bitmap, whiteBlack, bitmap->paletteCount);
}

void putIndex(BitmapDescriptor* b, uint8_t* line, int32_t x, int32_t index) {
    const uint8_t* c = paletteEntry(b, index);
    switch (b->bitsPerPixel) {
        case 1:
            // Bits are only ever set, which is why the line must start cleared. Pixel 10 is bit
            // 0x20 of byte 1.
            if (index) line[x >> 3] |= uint8_t(0x80 >> (x & 7));
            break;
        // Even pixels take the high half of a byte: index 1 adds 0x10 to byte 1 at x = 2, and 0x01
        // at x = 3.
        case 4: line[x >> 1] |= uint8_t(x & 1 ? index : index << 4); break;
        case 8: line[x] = uint8_t(index); break;
        case 16: {
            // Red takes the top 5 bits, green 6 and blue 5, stored low byte first. White becomes
            // 0xFFFF.
            uint16_t v = uint16_t((c[2] >> 3) << 11 | (c[1] >> 2) << 5 | c[0] >> 3);
            line[2 * x] = uint8_t(v);
            line[2 * x + 1] = uint8_t(v >> 8);
            break;
        }
        default: {
            int32_t step = b->bitsPerPixel / 8;
            // Three bytes at either depth; at 32 bits the fourth keeps its cleared value.
            memcpy(line + step * x, c, 3);
        }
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
                // Scaling by 255 / 31 instead of shifting left by 3 takes the full level 31 to 255
                // rather than 248, so white stays white.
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

void greyRow(BitmapDescriptor* b, int32_t y, uint8_t* grey) {
    // Taken straight from the line, which spares these depths the temporary colour row made below.
    if (b->bitsPerPixel == 24 || b->bitsPerPixel == 32) {  // blue, green, red in the line itself
        const int32_t step = b->bitsPerPixel / 8;
        const uint8_t* pixel = bitmapPixels(b) + y * bitmapStride(b);
        for (int32_t x = 0; x < b->width; ++x, pixel += step) grey[x] = greyOfEntry(pixel);
        return;
    }
    std::vector<uint8_t> rgb(size_t(b->width) * 3);
    colourRow(b, y, rgb.data());
    for (int32_t x = 0; x < b->width; ++x) {
        const uint8_t* c = &rgb[size_t(x) * 3];
        grey[x] = greyOf(c[0], c[1], c[2]);
    }
}

void blackBitsRow(BitmapDescriptor* b, int32_t y, uint8_t* bits) {
    const uint8_t* line = bitmapPixels(b) + y * bitmapStride(b);
    const uint8_t ones = greyOfEntry(paletteEntry(b, 1)) < 128 ? 0xFF : 0x00;   // the bits of index 1
    const uint8_t zeros = greyOfEntry(paletteEntry(b, 0)) < 128 ? 0xFF : 0x00;  // and of index 0
    const int32_t bytes = (b->width + 7) / 8;
    if (ones == 0xFF && zeros == 0x00) {  // index 1 black, index 0 white: the line as it is
        memcpy(bits, line, size_t(bytes));
    } else {  // each bit is index 1's or index 0's: ones where a bit is set, zeros where it is clear
        // The mask byte is repeated four times, so the byte order of the word does not matter.
        // With index 0 black and 1 white, ones is 0x00 and zeros 0xFF, and a byte 0xA0 comes out
        // as 0x5F.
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
    // Clears the bits past the width, which inverting may have set. For width 10, 0xFF00 >> 2 is
    // 0x3FC0, and its low byte 0xC0 keeps the two leftmost bits of the second byte.
    if (b->width & 7) bits[bytes - 1] &= uint8_t(0xFF00 >> (b->width & 7));
}

bool pureBlackOrWhite(BitmapDescriptor* b, int32_t index) {
    // The test is on the rounded grey, so a colour with only a blue of 4 passes as black: (456 +
    // 500) / 1000 is 0.
    const uint8_t grey = greyOfEntry(paletteEntry(b, index));
    return grey == 0 || grey == 255;
}
