// The request records of the three entry points as suites, fuzzers and benchmarks fill them:
// every byte zero but the fields given (a save asks for 1 bit per pixel), and the probe of a
// memory file.
#pragma once
#include <stdint.h>
#include <string.h>
#include "macpaint_filter.h"
#include "testkit/memory_io.h"

inline uint32_t userValueOf(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

inline InfoRequest infoRequest(int32_t fileHandle, ImageInfo* info, IoRedirect* io) {
    InfoRequest r;
    memset(&r, 0, sizeof r);
    r.fileHandle = fileHandle;
    r.info = info;
    r.ioRedirect = io;
    return r;
}

inline LoadRequest loadRequest(const char* fileName, BitmapDescriptor* bitmap, RowCallback rowCallback,
                               uint32_t userValue, IoRedirect* io) {
    LoadRequest r;
    memset(&r, 0, sizeof r);
    r.fileName = fileName;
    r.bitmap = bitmap;
    r.rowCallback = rowCallback;
    r.userValue = userValue;
    r.ioRedirect = io;
    return r;
}

struct SaveCallbacks {
    PrepareCallback prepare;
    SaveRowCallback row;
    FinishCallback finish;
};

inline SaveRequest saveRequest(const char* fileName, BitmapDescriptor* bitmap, int32_t shareBitmap,
                               const SaveCallbacks& callbacks, uint32_t userValue, IoRedirect* io) {
    SaveRequest r;
    memset(&r, 0, sizeof r);
    r.fileName = fileName;
    r.bitmap = bitmap;
    r.bitsPerPixel = 1;
    r.shareBitmap = shareBitmap;
    r.userValue = userValue;
    r.prepareCallback = callbacks.prepare;
    r.rowCallback = callbacks.row;
    r.finishCallback = callbacks.finish;
    r.ioRedirect = io;
    return r;
}

// fltInfo (or a module's own, found at run time) on io's file, opened as io's handle.
inline int32_t probeMemoryFile(MemoryIo& io, ImageInfo* info, FltInfoFn probe = fltInfo) {
    InfoRequest request = infoRequest(io.handle, info, &io.record);
    return probe(&request);
}
