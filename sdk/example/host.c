/*
 * host.c - a minimal host of the MacPaint filter module.
 *
 *     host FILE OUT.pbm [MODULE]
 *
 * Loads the module at run time (MODULE, by default macpaint.dll or libmacpaint.so.1 wherever the
 * system looks for libraries), finds its entry points (by the header's MPF_ORDINAL_* on Windows,
 * by name on Linux), probes FILE with fltInfo, loads it with fltLoad into a 1-bit bitmap
 * descriptor and writes the rows as a raw PBM (P4). Built with HOST_LINKS_MODULE it takes the entry points from the
 * module's import library instead, and MODULE is not used.
 *
 * The module needs the host's imaging kernel (ORVKRN.dll / liborvkrn.so) where the system finds
 * libraries. Exit status: 0 written, 1 module not loaded, 2 not a MacPaint file, 3 load failed.
 */
#include <stdio.h>
#include <string.h>
#include "macpaint_filter.h"
#if defined(HOST_LINKS_MODULE)
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#define HOST_WRITE_FAILED (-1000) /* a row callback result other than 1 ends the load with it */

/* File functions over the C runtime. The module is 32-bit, so a FILE pointer fits in a handle. */
static FILE* fileOf(int32_t handle) { return (FILE*)(intptr_t)handle; }

static int32_t ORV_STDCALL hostOpen(const char* name, int32_t flags, int32_t mode, uint32_t user) {
    FILE* file;
    (void)mode;
    (void)user;
    if (flags != MPF_OPEN_READ_ONLY) return -1; /* this host only reads */
    file = fopen(name, "rb");
    return file ? (int32_t)(intptr_t)file : -1;
}

static int32_t ORV_STDCALL hostRead(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    (void)user;
    return (int32_t)fread(buffer, 1, (size_t)count, fileOf(handle));
}

static int32_t ORV_STDCALL hostWrite(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
    (void)user;
    return (int32_t)fwrite(buffer, 1, (size_t)count, fileOf(handle));
}

static int32_t ORV_STDCALL hostSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    (void)user;
    return fseek(fileOf(handle), offset, origin) == 0 ? (int32_t)ftell(fileOf(handle)) : -1;
}

static int32_t ORV_STDCALL hostClose(int32_t handle, uint32_t user) {
    (void)user;
    return fclose(fileOf(handle));
}

/* Row callback: each row arrives top first as 72 bytes, bit 1 black, which is the PBM layout. */
static int32_t ORV_STDCALL writeRow(uint32_t hostValue, BitmapDescriptor* bitmap, const uint8_t* row,
                                    uint32_t rowFlags, int32_t rowIndex, int32_t rowCount, uint32_t userValue) {
    FILE* out = (FILE*)(uintptr_t)userValue;
    (void)hostValue;
    (void)bitmap;
    (void)rowFlags;
    (void)rowIndex;
    (void)rowCount;
    return fwrite(row, 1, MPF_ROW_BYTES, out) == (size_t)MPF_ROW_BYTES ? 1 : HOST_WRITE_FAILED;
}

/* The two entry points this host uses. */
static int findEntryPoints(const char* path, FltInfoFn* info, FltLoadFn* load) {
#if defined(HOST_LINKS_MODULE)
    (void)path;
    *info = fltInfo;
    *load = fltLoad;
#elif defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (!module) {
        fprintf(stderr, "cannot load %s (error %lu)\n", path, (unsigned long)GetLastError());
        return 0;
    }
    *info = (FltInfoFn)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(MPF_ORDINAL_FLTINFO));
    *load = (FltLoadFn)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(MPF_ORDINAL_FLTLOAD));
#else
    void* module = dlopen(path, RTLD_NOW);
    if (!module) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        return 0;
    }
    *info = (FltInfoFn)dlsym(module, "fltInfo");
    *load = (FltLoadFn)dlsym(module, "fltLoad");
#endif
    if (!*info || !*load) {
        fprintf(stderr, "%s lacks fltInfo or fltLoad\n", path);
        return 0;
    }
    return 1;
}

int main(int argc, char** argv) {
#ifdef _WIN32
    const char* modulePath = argc > 3 ? argv[3] : "macpaint.dll";
#else
    const char* modulePath = argc > 3 ? argv[3] : "libmacpaint.so.1";
#endif
    FltInfoFn fltInfoEntry;
    FltLoadFn fltLoadEntry;
    IoRedirect io;
    InfoRequest infoRequest;
    ImageInfo image;
    LoadRequest loadRequest;
    BitmapDescriptor bitmap;
    int32_t handle, result;
    FILE* out;

    if (argc < 3) {
        fprintf(stderr, "usage: host FILE OUT.pbm [MODULE]\n");
        return 1;
    }
    if (!findEntryPoints(modulePath, &fltInfoEntry, &fltLoadEntry)) return 1;

    /* The I/O functions for every request of this thread; null would mean the kernel's own. */
    memset(&io, 0, sizeof io);
    io.openFn = hostOpen;
    io.readFn = hostRead;
    io.writeFn = hostWrite;
    io.seekFn = hostSeek;
    io.closeFn = hostClose;
    /* Settings 1 to 4 travel with the I/O functions; these are a new context's. */
#define SET_DEFAULT(field, value) io.field = value;
    MPF_REDIRECT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT

    /* Probe: the host opens the file, the module seeks and reads it. */
    handle = hostOpen(argv[1], MPF_OPEN_FOR_LOAD, MPF_MODE_FOR_LOAD, 0);
    if (handle == -1) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    memset(&infoRequest, 0, sizeof infoRequest);
    memset(&image, 0, sizeof image);
    infoRequest.fileHandle = handle;
    infoRequest.info = &image;
    infoRequest.ioRedirect = &io;
    result = fltInfoEntry(&infoRequest);
    hostClose(handle, 0);
    if (result != resultOk) {
        fprintf(stderr, "%s: not a MacPaint file (fltInfo %d)\n", argv[1], (int)result);
        return 2;
    }
    printf("%s: format %d, %d x %d, %d bit, %d bytes unpacked, %s\n", argv[1], (int)image.format,
           (int)image.width, (int)image.height, (int)image.bitsPerPixel, (int)image.imageSize, image.compression);

    /* Load: the module opens the file by name and hands over the rows one by one. */
    out = fopen(argv[2], "wb");
    if (!out) {
        fprintf(stderr, "cannot create %s\n", argv[2]);
        return 3;
    }
    fprintf(out, "P4\n%d %d\n", (int)image.width, (int)image.height);
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.bitsPerPixel = 1;
    memset(&loadRequest, 0, sizeof loadRequest);
    loadRequest.fileName = argv[1];
    loadRequest.bitmap = &bitmap;
    loadRequest.rowCallback = writeRow;
    loadRequest.userValue = (uint32_t)(uintptr_t)out;
    loadRequest.ioRedirect = &io;
    result = fltLoadEntry(&loadRequest);
    if (fclose(out) != 0 && result == resultOk) result = HOST_WRITE_FAILED;
    if (result != resultOk) {
        remove(argv[2]);
        fprintf(stderr, "%s: load failed (fltLoad %d)\n", argv[1], (int)result);
        return 3;
    }
    printf("%s: written\n", argv[2]);
    return 0;
}
