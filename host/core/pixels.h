// Pixels of the stand-in kernel's bitmaps, whatever their depth: colours, grey levels and 1-bit
// rows, by one grey formula and one white and black palette.
#pragma once
#include <stdint.h>
#include "macpaint_filter.h"

// The grey level (0 black .. 255 white) of a colour: 0.299 red + 0.587 green + 0.114 blue.
inline uint8_t greyOf(uint8_t red, uint8_t green, uint8_t blue) {
    return uint8_t((299 * red + 587 * green + 114 * blue + 500) / 1000);
}

// Gives a bitmap the palette of a MacPaint image: two entries, index 0 white and 1 black.
void setWhiteAndBlack(BitmapDescriptor* bitmap);
// Sets pixel x of a bitmap's line (cleared before) to palette index 0 or 1 at the bitmap's depth:
// the index itself up to 8 bits, the index's colour from 16 bits on.
void putIndex(BitmapDescriptor* bitmap, uint8_t* line, int32_t x, int32_t index);

// Colour of every pixel of row y as R, G, B bytes.
void colourRow(BitmapDescriptor* bitmap, int32_t y, uint8_t* rgb);
// Grey level of every pixel of row y.
void greyRow(BitmapDescriptor* bitmap, int32_t y, uint8_t* grey);
// Row y of a 1-bit bitmap as bits that are 1 where the pixel's grey level is below 128, as a
// PBM keeps them: (width + 7) / 8 bytes, the bits past the width clear.
void blackBitsRow(BitmapDescriptor* bitmap, int32_t y, uint8_t* bits);
// Whether palette entry index of a bitmap is pure black or pure white: a colour every dithering
// keeps as it is.
bool pureBlackOrWhite(BitmapDescriptor* bitmap, int32_t index);
