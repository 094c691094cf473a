/*
 * crash_host MODULE - crashes inside a call of the module, for the debug-file checks.
 *
 * Loads the shipped module and probes a file through file functions whose read writes through a
 * null pointer. The module calls that read from inside fltInfo, so a back trace of the crash
 * passes through the module's own frames, which only its kept debug file can name with source
 * lines.
 */
#include <stdio.h>
#include <string.h>
#include "macpaint_filter.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

static int32_t ORV_STDCALL seekToStart(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    (void)handle;
    (void)origin;
    (void)user;
    return offset;
}

static int32_t ORV_STDCALL crashingRead(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    volatile int32_t* nowhere = NULL;
    (void)handle;
    (void)buffer;
    (void)user;
    *nowhere = count;
    return count;
}

int main(int argc, char** argv) {
    FltInfoFn info;
    IoRedirect io;
    InfoRequest request;
    ImageInfo image;
    if (argc != 2) {
        fprintf(stderr, "usage: crash_host MODULE\n");
        return 2;
    }
#ifdef _WIN32
    {
        HMODULE module = LoadLibraryA(argv[1]);
        info = module ? (FltInfoFn)(void (*)(void))GetProcAddress(module, MAKEINTRESOURCEA(MPF_ORDINAL_FLTINFO)) : NULL;
    }
#else
    {
        void* module = dlopen(argv[1], RTLD_NOW);
        info = module ? (FltInfoFn)dlsym(module, "fltInfo") : NULL;
    }
#endif
    if (!info) {
        fprintf(stderr, "crash_host: cannot load fltInfo from %s\n", argv[1]);
        return 2;
    }
    memset(&io, 0, sizeof io);
    io.seekFn = seekToStart;
    io.readFn = crashingRead;
    memset(&request, 0, sizeof request);
    memset(&image, 0, sizeof image);
    request.fileHandle = 1;
    request.info = &image;
    request.ioRedirect = &io;
    fprintf(stderr, "crash_host: fltInfo returned %d without crashing\n", (int)info(&request));
    return 1;
}
