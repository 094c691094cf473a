/*
 * macpaint_filter.h - what a host needs to call the MacPaint filter module.
 *
 * The module is 32-bit x86. It exports three entry points, each taking one request record, and
 * DllMain (ordinals in MPF_EXPORTS below):
 *   fltInfo  probe a file the host has open
 *   fltLoad  read a file and deliver its rows (MPF_IMAGE_HEIGHT of MPF_ROW_BYTES) to a row callback
 *   fltSave  obtain the rows through callbacks and write a MacBinary + MacPaint file
 * Every function crossing the module boundary - entry points, callbacks, I/O functions, kernel
 * services - uses the stdcall convention; every argument is 32 bits and a user value, where there
 * is one, comes last. Records are little-endian with the byte offsets given beside each field;
 * bytes marked host are the host's and the module never touches them.
 *
 * Each fact of the interface is written once, here: the lists MPF_EXPORTS, MPF_RESULT_CODES,
 * MPF_KERNEL_SERVICES and MPF_CONTEXT_DEFAULTS are X-macros (each entry calls the macro given as
 * X), from which the module, the stand-in kernel, the reference host and the .def files are made.
 * Every callback type and entry point states on which thread it runs and what it may call:
 * [thread] [re-entry].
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

/* The version of the module and of this header: the project's one version, which its build, its
   binaries and its packages take from here. */
#define MPF_VERSION_MAJOR 1
#define MPF_VERSION_MINOR 0
#define MPF_VERSION_PATCH 0
#define MPF_VERSION_TEXT_(number) #number
#define MPF_VERSION_TEXT(number) MPF_VERSION_TEXT_(number)
/* "MAJOR.MINOR.PATCH" */
#define MPF_VERSION_STRING                                                  \
    MPF_VERSION_TEXT(MPF_VERSION_MAJOR) "." MPF_VERSION_TEXT(MPF_VERSION_MINOR) "." \
    MPF_VERSION_TEXT(MPF_VERSION_PATCH)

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

/* Exports of the module: X(name, ordinal, bytes of arguments). Hosts that load the module at run
   time find the entry points by these ordinals on Windows (by name on Linux); ordinals 2 to 99
   are empty. The module's .def file and version script are made from this list. */
#define MPF_ORDINAL_DLLMAIN 1
#define MPF_ORDINAL_FLTINFO 100
#define MPF_ORDINAL_FLTLOAD 101
#define MPF_ORDINAL_FLTSAVE 102
#define MPF_EXPORTS(X)                  \
    X(DllMain, MPF_ORDINAL_DLLMAIN, 12) \
    X(fltInfo, MPF_ORDINAL_FLTINFO, 4)  \
    X(fltLoad, MPF_ORDINAL_FLTLOAD, 4)  \
    X(fltSave, MPF_ORDINAL_FLTSAVE, 4)

/* The MacPaint image as every entry point sees it: 1 bit a pixel, leftmost pixel in the high bit,
   1 black. */
enum MpfImage {
    MPF_IMAGE_WIDTH = 576,
    MPF_IMAGE_HEIGHT = 720,
    MPF_ROW_BYTES = 72,            /* one row: MPF_IMAGE_WIDTH / 8 */
    MPF_IMAGE_FORMAT = 51          /* ImageInfo.format of a MacPaint file */
};
MPF_CHECK(MpfRowBytes, MPF_ROW_BYTES * 8 == MPF_IMAGE_WIDTH);

/* Result of every entry point: X(name, value, words a host shows). 1 success; 0 and negative
   values are failures. A result of a host callback or of the kernel's resize that ends an entry
   point is returned unchanged. */
#define MPF_RESULT_CODES(X)                                                          \
    X(resultOk, 1, "success")                                                        \
    /* load: a packed row unpacks to more than 72 bytes */                           \
    X(resultRowTooLong, 0, "a packed row does not unpack to 72 bytes")               \
    /* a block cannot be obtained from the host kernel */                            \
    X(resultNoMemory, -1, "the module could not obtain memory")                      \
    /* save: the write stored fewer bytes than asked for */                          \
    X(resultShortWrite, -5, "the file was not written in full")                      \
    /* a read came up short: the file is truncated, or all zero where data is due */ \
    X(resultTooLittleData, -7, "too little data")                                    \
    /* probe/load: not a MacPaint file */                                            \
    X(resultNotMacPaint, -9, "not a MacPaint file")                                  \
    /* load: the file cannot be opened */                                            \
    X(resultCannotOpen, -10, "the file cannot be opened")                            \
    /* save: the shared bitmap, or the working copy as prepared, is not 576 x 720 */ \
    X(resultSharedWrongSize, -11, "the bitmap to save is not 576 x 720")             \
    /* save: the file cannot be opened for writing */                                \
    X(resultCannotCreate, -14, "the file cannot be opened for writing")              \
    /* load: the bitmap's, save: the request's bits per pixel */                     \
    X(resultUnsupportedDepth, -27, "unsupported bits per pixel")                     \
    /* hot key: nothing to remove, or unregistering refused */                       \
    X(resultNoHotKeyWindow, -312, "no hot-key window to remove")                     \
    /* hot key: the hot-key window cannot be created */                              \
    X(resultHotKeyWindowFailed, -313, "the hot-key window cannot be created")

#define MPF_RESULT_ENUMERATOR_(name, value, words) name = value,
#define MPF_COUNT_ONE_(name, value, words) +1
enum ResultCode {
    MPF_RESULT_CODES(MPF_RESULT_ENUMERATOR_)
    MPF_RESULT_CODE_COUNT = 0 MPF_RESULT_CODES(MPF_COUNT_ONE_) /* not a result: how many there are */
};
#undef MPF_RESULT_ENUMERATOR_
#undef MPF_COUNT_ONE_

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

/* Row order of a bitmap (BitmapDescriptor.rowOrder). */
enum MpfRowOrder {
    MPF_ROW_ORDER_LOADED = 1,   /* what fltLoad writes */
    MPF_ROW_ORDER_BOTTOM_UP = 4 /* fltSave fetches the bottom row first */
};

/* The five I/O functions. open returns a handle or -1; read and write return byte counts. A call
   made from inside a callback does its I/O through its own IoRedirect and leaves the outer call's
   as it was; only a thread's first call with no IoRedirect (NULL) cannot be told from a nested
   one, so it should not make calls with another IoRedirect from its callbacks. */
/* [thread: the caller of the entry point, inside it] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* OpenFn)(const char* fileName, int32_t flags, int32_t mode, uint32_t user);
/* [thread: the caller of the entry point, inside it] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* ReadFn)(int32_t handle, void* buffer, int32_t count, uint32_t user);
/* [thread: the caller of the entry point, inside it] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* WriteFn)(int32_t handle, const void* buffer, int32_t count, uint32_t user);
/* [thread: the caller of the entry point, inside it] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* SeekFn)(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
/* [thread: the caller of the entry point, inside it] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* CloseFn)(int32_t handle, uint32_t user);

/* Flags and permission modes that OpenFn receives: the C runtime's values. */
enum MpfOpenFlags {
    MPF_OPEN_READ_ONLY = 0x0,
    MPF_OPEN_WRITE_ONLY = 0x1,
    MPF_OPEN_READ_WRITE = 0x2,
    MPF_OPEN_ACCESS = 0x3, /* the bits that hold one of the three above */
    MPF_OPEN_APPEND = 0x8,
    MPF_OPEN_CREATE = 0x100,
    MPF_OPEN_TRUNCATE = 0x200,
    MPF_OPEN_EXCLUSIVE = 0x400,
    MPF_OPEN_FOR_LOAD = MPF_OPEN_READ_ONLY,                  /* fltLoad, with MPF_MODE_FOR_LOAD */
    MPF_OPEN_FOR_SAVE = MPF_OPEN_READ_WRITE | MPF_OPEN_CREATE /* fltSave: created when missing, not truncated */
};
/* fltLoad reads a file with one read of at most this many bytes; a longer file's later rows are
   never seen. */
enum MpfLoadRead { MPF_LOAD_READ_BYTES = 60000 };
enum MpfOpenMode {
    MPF_MODE_READ = 0x100,
    MPF_MODE_WRITE = 0x80,
    MPF_MODE_FOR_LOAD = MPF_MODE_READ,
    MPF_MODE_FOR_SAVE = MPF_MODE_WRITE
};

/* Called when the hot key is pressed; a result other than 1 destroys the hot-key window. */
/* [thread: the one that set the hot key, as it dispatches its messages] [re-entry: anything] */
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

/* The settings of a new context: X(field, value). The first four travel with the I/O functions of
   an IoRedirect (a host passes these unless it means others); the rest stay the context's own. */
#define MPF_REDIRECT_DEFAULTS(X) X(setting1, 7) X(setting2, 150) X(setting3, 150) X(setting4, 1)
#define MPF_CONTEXT_DEFAULTS(X)                                                            \
    MPF_REDIRECT_DEFAULTS(X)                                                               \
    X(setting5, 0x7FFFFFFF) X(setting6, 0) X(setting7, 0) X(setting8, -100) X(setting9, 1)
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
    int32_t format;       /* 4: MPF_IMAGE_FORMAT */
    uint8_t hostBytes8[16];
    int32_t width;        /* 24: MPF_IMAGE_WIDTH */
    int32_t height;       /* 28: MPF_IMAGE_HEIGHT */
    int32_t bitsPerPixel; /* 32: 1 */
    uint8_t hostBytes36[4];
    int32_t imageSize;    /* 40: bytes of the rows padded to 32 bits: 51840 */
    char compression[11]; /* 44: MPF_COMPRESSION_NAME */
} ImageInfo;
#define MPF_COMPRESSION_NAME "Run Length"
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

/* fltLoad: the row callback gets one unpacked row of MPF_ROW_BYTES per call and must return 1 to
   go on; the buffer is reused for the next row. rowCount is always 1. */
enum MpfRowFlags {
    MPF_ROW_FLAGS_EVERY = 0x3,  /* on every row */
    MPF_ROW_FLAG_TOP = 0x4,     /* also on row 0 */
    MPF_ROW_FLAG_BOTTOM = 0x8   /* also on the last row */
};
/* [thread: the caller of fltLoad, inside it, the file closed] [re-entry: entry points, any IoRedirect] */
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

/* fltSave callbacks. prepare succeeds with 1 or more and stores a row buffer (at least
   MPF_ROW_BYTES) and a row-format record (byte MPF_ROW_FORMAT_INVERT_BYTE zero: rows are inverted
   on the way to the file); each row callback fills the row buffer and must return 1; finish runs
   once on every exit after prepare. */
enum MpfRowFormat { MPF_ROW_FORMAT_INVERT_BYTE = 10 };
/* [thread: the caller of fltSave, inside it, file not open] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* PrepareCallback)(BitmapDescriptor* workingCopy, uint32_t* saveState, int32_t bitsPerPixel,
                                              uint32_t* exchange, uint8_t** rowBuffer, int32_t one, int32_t shareBitmap,
                                              uint32_t userValue, uint8_t** rowFormat);
/* [thread: the caller of fltSave, inside it, the file open] [re-entry: entry points, any IoRedirect] */
typedef int32_t(ORV_STDCALL* SaveRowCallback)(BitmapDescriptor* workingCopy, uint32_t saveState, uint8_t* rowBuffer,
                                              int32_t rowIndex, int32_t one, uint32_t exchangeValue, int32_t shareBitmap,
                                              uint32_t userValue, uint8_t* rowFormat);
/* [thread: the caller of fltSave, inside it, once, file closed] [re-entry: entry points, any IoRedirect] */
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
/* [thread: the ending thread, else the one destroying its node] [re-entry: none: the registry lock is held] */
typedef int32_t(ORV_STDCALL* PayloadDestructor)(uint32_t payload);

/* Entry point types, for hosts that find them at run time by ordinal. */
typedef int32_t(ORV_STDCALL* FltInfoFn)(InfoRequest* request);
typedef int32_t(ORV_STDCALL* FltLoadFn)(LoadRequest* request);
typedef int32_t(ORV_STDCALL* FltSaveFn)(SaveRequest* request);

/* The entry points. Any thread may call them, and calls on different threads run at once, each
   thread with a context of its own; the module must stay loaded until every call has returned.
   A call may be made from inside a callback or an I/O function of another call on the same
   thread (it does its I/O through its own IoRedirect, see the I/O functions), but not from a
   load notification of the process (DllMain) or a PayloadDestructor. */
/* [thread: any, at once with others] [re-entry: from the callbacks and I/O functions of a call] */
MPF_API int32_t ORV_STDCALL fltInfo(InfoRequest* request); /* MPF_ORDINAL_FLTINFO */
/* [thread: any, at once with others] [re-entry: from the callbacks and I/O functions of a call] */
MPF_API int32_t ORV_STDCALL fltLoad(LoadRequest* request); /* MPF_ORDINAL_FLTLOAD */
/* [thread: any, at once with others] [re-entry: from the callbacks and I/O functions of a call] */
MPF_API int32_t ORV_STDCALL fltSave(SaveRequest* request); /* MPF_ORDINAL_FLTSAVE */

/* The services of the host imaging kernel ORVKRN the module imports, by ordinal on Windows and by
   name (kernel##short) on Linux: X(short name, ordinal, bytes of arguments, result, parameters).
   A host that brings its own kernel provides each of them, stdcall.
   Startup runs when a thread's call makes the first context while none is alive, with the
   module's context lock held; on Windows RegisterClassA and UnregisterClassA of the hot-key window
   class run under the same lock, and so do the allocation and free services when a thread's first
   call makes its context or a thread's end destroys it, and SetHostToken at every call that carries
   an IoRedirect. Every other thread's call into the module waits for that lock: such a service
   must not wait for a call on another thread (start a thread that calls the module and wait for
   it, wait for a thread that is calling it). Loading libraries and starting threads that it does
   not wait for are fine. */
/* [thread: the caller of an entry point, inside it, or one that ends or unloads the module]
   [re-entry: none; must not wait for another thread's call into the module] */
#define MPF_KERNEL_SERVICES(X)                                                                                  \
    X(Alloc, 282, 4, void*, (uint32_t bytes))                                                                   \
    X(AllocZeroed, 285, 8, void*, (uint32_t bytes, uint32_t one))                                               \
    X(Free, 283, 4, void, (void* block))                                                                        \
    X(SetPalette, 126, 12, int32_t, (BitmapDescriptor* bitmap, const uint8_t* entries, int32_t count))          \
    X(DuplicateBitmap, 112, 12, int32_t,                                                                        \
      (BitmapDescriptor* destination, const BitmapDescriptor* source, int32_t size))                            \
    X(CopyDescriptor, 114, 12, int32_t, (BitmapDescriptor* destination, const BitmapDescriptor* source,         \
                                         int32_t size))                                                         \
    X(ResizeBitmap, 151, 16, int32_t, (BitmapDescriptor* bitmap, int32_t width, int32_t height, int32_t flags)) \
    X(AccessBitmap, 100, 4, int32_t, (BitmapDescriptor* bitmap))                                                \
    X(ReleaseBitmap, 141, 4, int32_t, (BitmapDescriptor* bitmap))                                               \
    X(FreeBitmap, 125, 4, int32_t, (BitmapDescriptor* bitmap))                                                  \
    X(Startup, 327, 0, int32_t, (void))                                                                         \
    X(GetHostToken, 98, 0, uint32_t, (void))                                                                    \
    X(SetHostToken, 97, 4, int32_t, (uint32_t token))                                                           \
    X(FileOpen, 181, 16, int32_t, (const char* fileName, int32_t flags, int32_t mode, uint32_t user))           \
    X(FileRead, 182, 16, int32_t, (int32_t handle, void* buffer, int32_t count, uint32_t user))                 \
    X(FileWrite, 185, 16, int32_t, (int32_t handle, const void* buffer, int32_t count, uint32_t user))          \
    X(FileSeek, 184, 16, int32_t, (int32_t handle, int32_t offset, int32_t origin, uint32_t user))              \
    X(FileClose, 176, 8, int32_t, (int32_t handle, uint32_t user))

#endif /* MACPAINT_FILTER_H */
