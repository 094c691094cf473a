/*
 * macpaint_filter.h - what a host needs to call the MacPaint filter module.
 *
 * The module is 32-bit x86. It exports three entry points, each taking one request record:
 *   fltInfo  (ordinal 100)  probe a file the host has open
 *   fltLoad  (ordinal 101)  read a file and deliver 720 rows of 72 bytes to a row callback
 *   fltSave  (ordinal 102)  obtain 720 rows through callbacks and write a MacBinary + MacPaint file
 * DllMain is ordinal 1. Every function crossing the module boundary - entry points, callbacks,
 * I/O functions, kernel services - uses the stdcall convention; every argument is 32 bits and a
 * user value, where there is one, comes last. Records are little-endian with the byte offsets
 * given beside each field; bytes marked host are the host's and the module never touches them.
 *
 * Plain C: compiles as C89, C11 and C++17.
 */
#ifndef MACPAINT_FILTER_H
#define MACPAINT_FILTER_H

#include <stddef.h>
#include <stdint.h>

#if !defined(__i386__) && !defined(_M_IX86)
#error "the MacPaint filter module is 32-bit x86 only"
#endif

/* Calling convention of every function crossing the module boundary. */
#ifndef ORV_STDCALL
#if defined(_MSC_VER)
#define ORV_STDCALL __stdcall
#else
#define ORV_STDCALL __attribute__((stdcall))
#endif
#endif

/* Linkage, kept apart from the calling convention. On Windows the module's exports come from
   its .def file, so exporting needs no attribute. */
#ifndef ORV_EXPORT
#if defined(_WIN32)
#define ORV_EXPORT
#else
#define ORV_EXPORT __attribute__((visibility("default")))
#endif
#endif
#ifndef ORV_IMPORT
#if defined(_WIN32)
#define ORV_IMPORT __declspec(dllimport)
#else
#define ORV_IMPORT
#endif
#endif

#ifndef ORV_EXTERN_C
#ifdef __cplusplus
#define ORV_EXTERN_C extern "C"
#else
#define ORV_EXTERN_C
#endif
#endif

/* Entry points: exported when building the module, imported by hosts that link to it. */
#ifdef MACPAINT_FILTER_BUILD
#define MPF_API ORV_EXTERN_C ORV_EXPORT
#else
#define MPF_API ORV_EXTERN_C ORV_IMPORT
#endif

/* Compile-time layout checks that C89, C11 and C++ can all express. */
#if defined(__cplusplus) && __cplusplus >= 201103L
#define MPF_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MPF_CHECK(name, condition) _Static_assert(condition, #name)
#else
#define MPF_CHECK(name, condition) typedef char mpf_check_##name[(condition) ? 1 : -1]
#endif
#define MPF_CHECK_OFFSET(type, field, offset) MPF_CHECK(type##_##field, offsetof(type, field) == (offset))

#define MPF_ORDINAL_DLLMAIN 1
#define MPF_ORDINAL_FLTINFO 100
#define MPF_ORDINAL_FLTLOAD 101
#define MPF_ORDINAL_FLTSAVE 102

/* Result of every entry point: 1 success; 0 and negative values are failures. A result of a host
   callback or of the kernel's resize that ends an entry point is returned unchanged. */
enum ResultCode {
    resultOk = 1,                    /* success */
    resultRowTooLong = 0,            /* load: a packed row unpacks to more than 72 bytes */
    resultNoMemory = -1,             /* a block cannot be obtained from the host kernel */
    resultShortWrite = -5,           /* save: the write stored fewer bytes than asked for */
    resultTooLittleData = -7,        /* a read came up short: the file is truncated, or all zero where data is due */
    resultNotMacPaint = -9,          /* probe/load: not a MacPaint file */
    resultCannotOpen = -10,          /* load: the file cannot be opened */
    resultSharedWrongSize = -11,     /* save: the shared bitmap, or the working copy as prepared, is not 576 x 720 */
    resultCannotCreate = -14,        /* save: the file cannot be opened for writing */
    resultUnsupportedDepth = -27,    /* load: the bitmap's, save: the request's bits per pixel */
    resultNoHotKeyWindow = -312,     /* hot key: nothing to remove, or unregistering refused */
    resultHotKeyWindowFailed = -313  /* hot key: the hot-key window cannot be created */
};

/* The host's 164-byte bitmap record. The module reads and writes only the named fields. */
typedef struct BitmapDescriptor {
    uint8_t hostBytes0[12];
    int32_t width;        /* 12 */
    int32_t height;       /* 16 */
    int32_t bitsPerPixel; /* 20 */
    uint8_t hostBytes24[16];
    int32_t paletteCount; /* 40 */
    uint8_t hostBytes44[4];
    int32_t rowOrder;     /* 48: loader writes 1; saver fetches bottom row first when 4 */
    int32_t colorOrder;   /* 52: loader keeps 0 and 1, turns other values into 1 */
    uint8_t hostBytes56[108];
} BitmapDescriptor;
MPF_CHECK(BitmapDescriptor_size, sizeof(BitmapDescriptor) == 164);
MPF_CHECK_OFFSET(BitmapDescriptor, width, 12);
MPF_CHECK_OFFSET(BitmapDescriptor, height, 16);
MPF_CHECK_OFFSET(BitmapDescriptor, bitsPerPixel, 20);
MPF_CHECK_OFFSET(BitmapDescriptor, paletteCount, 40);
MPF_CHECK_OFFSET(BitmapDescriptor, rowOrder, 48);
MPF_CHECK_OFFSET(BitmapDescriptor, colorOrder, 52);

/* The five I/O functions. open returns a handle or -1; read and write return byte counts. */
typedef int32_t(ORV_STDCALL* OpenFn)(const char* fileName, int32_t flags, int32_t mode, uint32_t user);
typedef int32_t(ORV_STDCALL* ReadFn)(int32_t handle, void* buffer, int32_t count, uint32_t user);
typedef int32_t(ORV_STDCALL* WriteFn)(int32_t handle, const void* buffer, int32_t count, uint32_t user);
typedef int32_t(ORV_STDCALL* SeekFn)(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
typedef int32_t(ORV_STDCALL* CloseFn)(int32_t handle, uint32_t user);

typedef int32_t(ORV_STDCALL* HotKeyCallback)(int32_t virtualKey, uint32_t modifiers, uint32_t value);

/* The module's per-thread context. A host passes its I/O functions in an IoRedirect of the same
   layout; the module takes over the words at offsets 4 to 56 and hands hostToken to the kernel. */
typedef struct FilterContext {
    uint32_t reserved0;            /* 0 */
    OpenFn openFn;                 /* 4 */
    ReadFn readFn;                 /* 8 */
    WriteFn writeFn;               /* 12 */
    SeekFn seekFn;                 /* 16 */
    CloseFn closeFn;               /* 20 */
    uint32_t openUser;             /* 24: last argument of openFn */
    uint32_t readUser;             /* 28 */
    uint32_t writeUser;            /* 32 */
    uint32_t seekUser;             /* 36 */
    uint32_t closeUser;            /* 40 */
    int32_t setting1;              /* 44 */
    int32_t setting2;              /* 48 */
    int32_t setting3;              /* 52 */
    int32_t setting4;              /* 56 */
    int32_t setting5;              /* 60 */
    int32_t setting6;              /* 64 */
    int32_t setting7;              /* 68 */
    int32_t setting8;              /* 72 */
    int32_t setting9;              /* 76 */
    char tempPath[260];            /* 80 */
    uint8_t reserved340[16];       /* 340 */
    uint32_t hotKeyWindow;         /* 356 */
    int32_t hotKeyVirtualKey;      /* 360 */
    uint32_t hotKeyModifiers;      /* 364 */
    HotKeyCallback hotKeyCallback; /* 368 */
    uint32_t hotKeyValue;          /* 372 */
    uint8_t reserved376[12];       /* 376 */
    uint32_t hostToken;            /* 388 */
} FilterContext;
typedef FilterContext IoRedirect;
MPF_CHECK(FilterContext_size, sizeof(FilterContext) == 392);
MPF_CHECK_OFFSET(FilterContext, reserved0, 0);
MPF_CHECK_OFFSET(FilterContext, openFn, 4);
MPF_CHECK_OFFSET(FilterContext, readFn, 8);
MPF_CHECK_OFFSET(FilterContext, writeFn, 12);
MPF_CHECK_OFFSET(FilterContext, seekFn, 16);
MPF_CHECK_OFFSET(FilterContext, closeFn, 20);
MPF_CHECK_OFFSET(FilterContext, openUser, 24);
MPF_CHECK_OFFSET(FilterContext, readUser, 28);
MPF_CHECK_OFFSET(FilterContext, writeUser, 32);
MPF_CHECK_OFFSET(FilterContext, seekUser, 36);
MPF_CHECK_OFFSET(FilterContext, closeUser, 40);
MPF_CHECK_OFFSET(FilterContext, setting1, 44);
MPF_CHECK_OFFSET(FilterContext, setting2, 48);
MPF_CHECK_OFFSET(FilterContext, setting3, 52);
MPF_CHECK_OFFSET(FilterContext, setting4, 56);
MPF_CHECK_OFFSET(FilterContext, setting5, 60);
MPF_CHECK_OFFSET(FilterContext, setting6, 64);
MPF_CHECK_OFFSET(FilterContext, setting7, 68);
MPF_CHECK_OFFSET(FilterContext, setting8, 72);
MPF_CHECK_OFFSET(FilterContext, setting9, 76);
MPF_CHECK_OFFSET(FilterContext, tempPath, 80);
MPF_CHECK_OFFSET(FilterContext, reserved340, 340);
MPF_CHECK_OFFSET(FilterContext, hotKeyWindow, 356);
MPF_CHECK_OFFSET(FilterContext, hotKeyVirtualKey, 360);
MPF_CHECK_OFFSET(FilterContext, hotKeyModifiers, 364);
MPF_CHECK_OFFSET(FilterContext, hotKeyCallback, 368);
MPF_CHECK_OFFSET(FilterContext, hotKeyValue, 372);
MPF_CHECK_OFFSET(FilterContext, reserved376, 376);
MPF_CHECK_OFFSET(FilterContext, hostToken, 388);

/* fltInfo: probe. ImageInfo is written only when the file is recognised. */
typedef struct ImageInfo {
    uint8_t hostBytes0[4];
    int32_t format;       /* 4: 51 */
    uint8_t hostBytes8[16];
    int32_t width;        /* 24: 576 */
    int32_t height;       /* 28: 720 */
    int32_t bitsPerPixel; /* 32: 1 */
    uint8_t hostBytes36[4];
    int32_t imageSize;    /* 40: 51840 */
    char compression[11]; /* 44: "Run Length" */
} ImageInfo;
MPF_CHECK_OFFSET(ImageInfo, format, 4);
MPF_CHECK_OFFSET(ImageInfo, width, 24);
MPF_CHECK_OFFSET(ImageInfo, height, 28);
MPF_CHECK_OFFSET(ImageInfo, bitsPerPixel, 32);
MPF_CHECK_OFFSET(ImageInfo, imageSize, 40);
MPF_CHECK_OFFSET(ImageInfo, compression, 44);

typedef struct InfoRequest {
    uint8_t hostBytes0[4];
    int32_t fileHandle;     /* 4: opened by the host; the probe seeks and reads only */
    ImageInfo* info;        /* 8 */
    uint8_t hostBytes12[48];
    IoRedirect* ioRedirect; /* 60: or null */
} InfoRequest;
MPF_CHECK_OFFSET(InfoRequest, fileHandle, 4);
MPF_CHECK_OFFSET(InfoRequest, info, 8);
MPF_CHECK_OFFSET(InfoRequest, ioRedirect, 60);

/* fltLoad: the row callback gets one unpacked 72-byte row per call and must return 1 to go on.
   rowFlags: 7 on row 0, 3 on rows 1 to 718, 11 on row 719. rowCount is always 1. */
typedef int32_t(ORV_STDCALL* RowCallback)(uint32_t hostValue, BitmapDescriptor* bitmap, const uint8_t* row,
                                          uint32_t rowFlags, int32_t rowIndex, int32_t rowCount, uint32_t userValue);

typedef struct LoadRequest {
    const char* fileName;     /* 0 */
    BitmapDescriptor* bitmap; /* 4: bitsPerPixel 1, 4, 8, 16, 24 or 32 */
    uint8_t hostBytes8[4];
    RowCallback rowCallback;  /* 12 */
    uint32_t userValue;       /* 16: last argument of rowCallback */
    uint8_t hostBytes20[68];
    uint32_t hostValue;       /* 88: first argument of rowCallback */
    uint8_t hostBytes92[1660];
    IoRedirect* ioRedirect;   /* 1752: or null */
} LoadRequest;
MPF_CHECK_OFFSET(LoadRequest, fileName, 0);
MPF_CHECK_OFFSET(LoadRequest, bitmap, 4);
MPF_CHECK_OFFSET(LoadRequest, rowCallback, 12);
MPF_CHECK_OFFSET(LoadRequest, userValue, 16);
MPF_CHECK_OFFSET(LoadRequest, hostValue, 88);
MPF_CHECK_OFFSET(LoadRequest, ioRedirect, 1752);

/* fltSave callbacks. prepare succeeds with 1 or more and stores a row buffer (at least 72 bytes)
   and a row-format record (byte 10 zero: rows are inverted on the way to the file); each row
   callback fills the row buffer and must return 1; finish runs once on every exit after prepare. */
typedef int32_t(ORV_STDCALL* PrepareCallback)(BitmapDescriptor* workingCopy, uint32_t* saveState, int32_t bitsPerPixel,
                                              uint32_t* exchange, uint8_t** rowBuffer, int32_t one, int32_t shareBitmap,
                                              uint32_t userValue, uint8_t** rowFormat);
typedef int32_t(ORV_STDCALL* SaveRowCallback)(BitmapDescriptor* workingCopy, uint32_t saveState, uint8_t* rowBuffer,
                                              int32_t rowIndex, int32_t one, uint32_t exchangeValue, int32_t shareBitmap,
                                              uint32_t userValue, uint8_t* rowFormat);
typedef int32_t(ORV_STDCALL* FinishCallback)(BitmapDescriptor* workingCopy, uint32_t* saveState, uint32_t* exchange,
                                             uint8_t** rowBuffer, uint8_t** rowFormat);

#pragma pack(push, 1)
typedef struct SaveRequest {
    const char* fileName;            /* 0: also the source of the stored name */
    BitmapDescriptor* bitmap;        /* 4 */
    int32_t bitsPerPixel;            /* 8: only 1 */
    uint8_t hostBytes12[4];
    uint32_t exchangeValue;          /* 16: read and written */
    int32_t shareBitmap;             /* 20: nonzero: no copy of the pixels, must be 576 x 720 */
    uint32_t userValue;              /* 24 */
    uint8_t hostBytes28[1666];
    PrepareCallback prepareCallback; /* 1694 */
    FinishCallback finishCallback;   /* 1698 */
    SaveRowCallback rowCallback;     /* 1702 */
    uint8_t hostBytes1706[212];
    IoRedirect* ioRedirect;          /* 1918: or null */
} SaveRequest;
#pragma pack(pop)
MPF_CHECK(SaveRequest_size, sizeof(SaveRequest) == 1922);
MPF_CHECK_OFFSET(SaveRequest, fileName, 0);
MPF_CHECK_OFFSET(SaveRequest, bitmap, 4);
MPF_CHECK_OFFSET(SaveRequest, bitsPerPixel, 8);
MPF_CHECK_OFFSET(SaveRequest, exchangeValue, 16);
MPF_CHECK_OFFSET(SaveRequest, shareBitmap, 20);
MPF_CHECK_OFFSET(SaveRequest, userValue, 24);
MPF_CHECK_OFFSET(SaveRequest, prepareCallback, 1694);
MPF_CHECK_OFFSET(SaveRequest, finishCallback, 1698);
MPF_CHECK_OFFSET(SaveRequest, rowCallback, 1702);
MPF_CHECK_OFFSET(SaveRequest, ioRedirect, 1918);

/* Destructor of a registry payload (the module's own bookkeeping). */
typedef int32_t(ORV_STDCALL* PayloadDestructor)(uint32_t payload);

/* Entry point types, for hosts that find them at run time by ordinal. */
typedef int32_t(ORV_STDCALL* FltInfoFn)(InfoRequest* request);
typedef int32_t(ORV_STDCALL* FltLoadFn)(LoadRequest* request);
typedef int32_t(ORV_STDCALL* FltSaveFn)(SaveRequest* request);

MPF_API int32_t ORV_STDCALL fltInfo(InfoRequest* request); /* ordinal 100 */
MPF_API int32_t ORV_STDCALL fltLoad(LoadRequest* request); /* ordinal 101 */
MPF_API int32_t ORV_STDCALL fltSave(SaveRequest* request); /* ordinal 102 */

#endif /* MACPAINT_FILTER_H */
