/*
 * Gives libtiff a growable byte buffer in place of a disk file. Opening passes the buffer's
 * address as the client handle, and the callbacks turn it back to share one position and size. The
 * caller owns the buffer, which must stay in place until TIFFClose.
 */
#include "tiff_peer.h"
#include <stdio.h>
#include <string.h>
#include <algorithm>

namespace {

MemoryTiff* fileOf(thandle_t handle) { return static_cast<MemoryTiff*>(handle); }

tmsize_t readTiff(thandle_t handle, void* buffer, tmsize_t count) {
    MemoryTiff* file = fileOf(handle);
    // The inner min keeps the subtraction from wrapping when a seek went past the end: with size
    // 100, position 90 yields at most 10 bytes, position 120 yields 0.
    const size_t n = std::min(size_t(count), file->size - std::min(file->position, file->size));
    memcpy(buffer, file->storage.data() + file->position, n);
    file->position += n;
    return tmsize_t(n);
}

tmsize_t writeTiff(thandle_t handle, void* buffer, tmsize_t count) {
    MemoryTiff* file = fileOf(handle);
    const size_t end = file->position + size_t(count);
    // Doubling keeps repeated small writes from reallocating each time, so storage.size() can
    // exceed the file's real length in size.
    if (end > file->storage.size()) file->storage.resize(2 * end);
    memcpy(file->storage.data() + file->position, buffer, size_t(count));
    file->position = end;
    file->size = std::max(file->size, end);
    return count;
}

toff_t seekTiff(thandle_t handle, toff_t offset, int whence) {
    MemoryTiff* file = fileOf(handle);
    const uint64_t base = whence == SEEK_CUR ? file->position : whence == SEEK_END ? file->size : 0;
    // A negative offset arrives as a huge unsigned value, and the wrapping addition still lands
    // before base.
    file->position = size_t(base + offset);
    return file->position;
}

int closeTiff(thandle_t) { return 0; }
toff_t sizeTiff(thandle_t handle) { return fileOf(handle)->size; }

int mapTiff(thandle_t handle, void** base, toff_t* size) {
    *base = fileOf(handle)->storage.data();
    *size = fileOf(handle)->size;
    return 1;
}

void unmapTiff(thandle_t, void*, toff_t) {}

}  // namespace

TIFF* openMemoryTiff(MemoryTiff* file, const char* mode) {
    TIFFSetWarningHandler(nullptr);
    file->position = 0;
    // Storage keeps its allocation, so a reused buffer need not grow again.
    if (mode[0] == 'w') file->size = 0;
    return TIFFClientOpen("memory", mode, file, readTiff, writeTiff, seekTiff, closeTiff, sizeTiff, mapTiff,
                          unmapTiff);
}

void setMacPaintTags(TIFF* tiff) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 576);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 720);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 720);
}

MemoryTiff packedTiff(const std::vector<uint8_t>& packed) {
    MemoryTiff file;
    TIFF* tiff = openMemoryTiff(&file, "w");
    setMacPaintTags(tiff);
    TIFFWriteRawStrip(tiff, 0, const_cast<uint8_t*>(packed.data()), tmsize_t(packed.size()));
    // Closing writes the directory, so it must come before file is returned.
    TIFFClose(tiff);
    return file;
}
