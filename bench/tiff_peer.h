// libtiff's PackBits codec over a TIFF held in memory: 576 x 720, 1 bit a pixel (0 white), all
// 720 rows in one strip, which libtiff packs row by row as MacPaint does. The two formats share
// the chunk rules (TIFF reads header 0x80 as no chunk at all; MacPaint writers never emit it).
#pragma once
#include <stdint.h>
#include <tiffio.h>
#include <vector>

// A file in memory behind libtiff's client I/O functions: size bytes at the start of storage,
// which writing grows only when it is too small.
struct MemoryTiff {
    std::vector<uint8_t> storage;
    size_t size = 0;
    size_t position = 0;
    const uint8_t* data() const { return storage.data(); }
};

// TIFFClientOpen on file with mode "r" or "w" (which empties it); reading maps the bytes
// instead of copying them.
TIFF* openMemoryTiff(MemoryTiff* file, const char* mode);
// Sets the tags of a MacPaint-sized PackBits image on a TIFF opened for writing.
void setMacPaintTags(TIFF* tiff);
// A complete TIFF whose strip is packed, 720 PackBits rows as MacPaint packs them, so that
// libtiff's decoder works through the very chunks ours does.
MemoryTiff packedTiff(const std::vector<uint8_t>& packed);
