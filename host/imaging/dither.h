// Grey levels into black and white: how a page becomes the 1-bit rows of a MacPaint file.
#pragma once
#include <stdint.h>
#include <vector>
#include "macpaint_filter.h"
#include "host/core/host.h"

enum class Dither { atkinson, floydSteinberg, threshold };

struct SaveOptions {
    Dither dither = Dither::atkinson;
    int threshold = 128;  // grey levels below it turn black
};

// Turns 576 x 720 grey levels (0 black .. 255 white) into MacPaint rows: 72 bytes a row,
// leftmost pixel in the high bit, 1 black.
void ditherRows(const uint8_t* grey, const SaveOptions& options, uint8_t* rows);

// The MacPaint rows of a 576 x 720 bitmap of any depth, as a save takes them (RowMaker in
// host/core/host.h): its grey levels dithered into rows; or, for a 1-bit bitmap in pure white and
// black, false: its own bits are its rows (every dithering keeps them). May throw std::bad_alloc.
bool ditherPage(BitmapDescriptor* page, const SaveOptions& options, std::vector<uint8_t>* rows);
// ditherPage with these options, for saveFile.
RowMaker ditheredRows(const SaveOptions& options);
