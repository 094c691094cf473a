// A page for the MacPaint saver that needs no grey levels: a raw PBM of the MacPaint size as it is.
#pragma once
#include <stdint.h>
#include <vector>
#include "macpaint_filter.h"

// A raw PBM (P4) of exactly 576 x 720 as a 1-bit bitmap over the PBM's own rows in bytes
// (bitmapOverRows; bytes must outlive it), index 0 white and 1 black, for a save that needs no
// page, grey levels, dithering or copy. False (and nothing made) for any other input.
bool pageOfMacPaintSizedPbm(std::vector<uint8_t>& bytes, BitmapDescriptor* bitmap);
