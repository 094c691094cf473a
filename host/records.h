// Records exchanged between host, module and host kernel. Little-endian, 32-bit fields,
// fixed byte offsets. Bytes the module never touches are kept as opaque host bytes.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "abi.h"

// Result of every entry point and of several runtime operations: 1 success, otherwise failure.
enum ResultCode : int32_t {
    resultOk = 1,
    resultRowTooLong = 0,          // load: a packed row unpacks to more than 72 bytes
    resultNoMemory = -1,           // a block cannot be obtained from the host kernel
    resultShortWrite = -5,         // save: the write stored fewer bytes than asked for
    resultTooLittleData = -7,      // probe/load: not enough bytes
    resultNotMacPaint = -9,        // probe/load: not a MacPaint file
    resultCannotOpen = -10,        // load: the file cannot be opened
    resultSharedWrongSize = -11,   // save: shared bitmap is not 576 x 720
    resultCannotCreate = -14,      // save: the file cannot be opened for writing
    resultUnsupportedDepth = -27,  // unsupported bits per pixel
    resultNoHotKeyWindow = -312,   // hot key: nothing to remove, or unregistering refused
    resultHotKeyWindowFailed = -313, // hot key: the window cannot be created
};

// The host's 164-byte bitmap record. The module touches only the named fields.
struct BitmapDescriptor {
    uint8_t hostBytes0[12];
    int32_t width;         // 12
    int32_t height;        // 16
    int32_t bitsPerPixel;  // 20
    uint8_t hostBytes24[16];
    int32_t paletteCount;  // 40
    uint8_t hostBytes44[4];
    int32_t rowOrder;      // 48
    int32_t colorOrder;    // 52
    uint8_t hostBytes56[108];
};
static_assert(sizeof(BitmapDescriptor) == 164, "BitmapDescriptor size");
static_assert(offsetof(BitmapDescriptor, width) == 12, "width");
static_assert(offsetof(BitmapDescriptor, height) == 16, "height");
static_assert(offsetof(BitmapDescriptor, bitsPerPixel) == 20, "bitsPerPixel");
static_assert(offsetof(BitmapDescriptor, paletteCount) == 40, "paletteCount");
static_assert(offsetof(BitmapDescriptor, rowOrder) == 48, "rowOrder");
static_assert(offsetof(BitmapDescriptor, colorOrder) == 52, "colorOrder");

// The five I/O functions. The user value stored beside each function comes last.
typedef int32_t(ORV_STDCALL* OpenFn)(const char* fileName, int32_t flags, int32_t mode, uint32_t user);
typedef int32_t(ORV_STDCALL* ReadFn)(int32_t handle, void* buffer, int32_t count, uint32_t user);
typedef int32_t(ORV_STDCALL* WriteFn)(int32_t handle, const void* buffer, int32_t count, uint32_t user);
typedef int32_t(ORV_STDCALL* SeekFn)(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
typedef int32_t(ORV_STDCALL* CloseFn)(int32_t handle, uint32_t user);

typedef int32_t(ORV_STDCALL* HotKeyCallback)(int32_t virtualKey, uint32_t modifiers, uint32_t value);

// Per-thread context; the caller's IoRedirect has the same layout.
struct FilterContext {
    uint32_t reserved0;        // 0
    OpenFn openFn;             // 4
    ReadFn readFn;             // 8
    WriteFn writeFn;           // 12
    SeekFn seekFn;             // 16
    CloseFn closeFn;           // 20
    uint32_t openUser;         // 24
    uint32_t readUser;         // 28
    uint32_t writeUser;        // 32
    uint32_t seekUser;         // 36
    uint32_t closeUser;        // 40
    int32_t setting1;          // 44
    int32_t setting2;          // 48
    int32_t setting3;          // 52
    int32_t setting4;          // 56
    int32_t setting5;          // 60
    int32_t setting6;          // 64
    int32_t setting7;          // 68
    int32_t setting8;          // 72
    int32_t setting9;          // 76
    char tempPath[260];        // 80
    uint8_t reserved340[16];   // 340
    uint32_t hotKeyWindow;     // 356
    int32_t hotKeyVirtualKey;  // 360
    uint32_t hotKeyModifiers;  // 364
    HotKeyCallback hotKeyCallback;  // 368
    uint32_t hotKeyValue;      // 372
    uint8_t reserved376[12];   // 376
    uint32_t hostToken;        // 388
};
typedef FilterContext IoRedirect;
static_assert(sizeof(FilterContext) == 392, "FilterContext size");
static_assert(offsetof(FilterContext, openFn) == 4, "openFn");
static_assert(offsetof(FilterContext, readFn) == 8, "readFn");
static_assert(offsetof(FilterContext, writeFn) == 12, "writeFn");
static_assert(offsetof(FilterContext, seekFn) == 16, "seekFn");
static_assert(offsetof(FilterContext, closeFn) == 20, "closeFn");
static_assert(offsetof(FilterContext, openUser) == 24, "openUser");
static_assert(offsetof(FilterContext, closeUser) == 40, "closeUser");
static_assert(offsetof(FilterContext, setting1) == 44, "setting1");
static_assert(offsetof(FilterContext, setting4) == 56, "setting4");
static_assert(offsetof(FilterContext, setting5) == 60, "setting5");
static_assert(offsetof(FilterContext, setting9) == 76, "setting9");
static_assert(offsetof(FilterContext, tempPath) == 80, "tempPath");
static_assert(offsetof(FilterContext, hotKeyWindow) == 356, "hotKeyWindow");
static_assert(offsetof(FilterContext, hotKeyVirtualKey) == 360, "hotKeyVirtualKey");
static_assert(offsetof(FilterContext, hotKeyModifiers) == 364, "hotKeyModifiers");
static_assert(offsetof(FilterContext, hotKeyCallback) == 368, "hotKeyCallback");
static_assert(offsetof(FilterContext, hotKeyValue) == 372, "hotKeyValue");
static_assert(offsetof(FilterContext, hostToken) == 388, "hostToken");

// Probe records.
struct ImageInfo {
    uint8_t hostBytes0[4];
    int32_t format;        // 4
    uint8_t hostBytes8[16];
    int32_t width;         // 24
    int32_t height;        // 28
    int32_t bitsPerPixel;  // 32
    uint8_t hostBytes36[4];
    int32_t imageSize;     // 40
    char compression[11];  // 44
};
static_assert(offsetof(ImageInfo, format) == 4, "format");
static_assert(offsetof(ImageInfo, width) == 24, "width");
static_assert(offsetof(ImageInfo, height) == 28, "height");
static_assert(offsetof(ImageInfo, bitsPerPixel) == 32, "bitsPerPixel");
static_assert(offsetof(ImageInfo, imageSize) == 40, "imageSize");
static_assert(offsetof(ImageInfo, compression) == 44, "compression");

struct InfoRequest {
    uint8_t hostBytes0[4];
    int32_t fileHandle;      // 4
    ImageInfo* info;         // 8
    uint8_t hostBytes12[48];
    IoRedirect* ioRedirect;  // 60
};
static_assert(offsetof(InfoRequest, fileHandle) == 4, "fileHandle");
static_assert(offsetof(InfoRequest, info) == 8, "info");
static_assert(offsetof(InfoRequest, ioRedirect) == 60, "ioRedirect");

// Loader: one call per unpacked row.
typedef int32_t(ORV_STDCALL* RowCallback)(uint32_t hostValue, BitmapDescriptor* bitmap, const uint8_t* row,
                                          uint32_t rowFlags, int32_t rowIndex, int32_t rowCount, uint32_t userValue);

struct LoadRequest {
    const char* fileName;       // 0
    BitmapDescriptor* bitmap;   // 4
    uint8_t hostBytes8[4];
    RowCallback rowCallback;    // 12
    uint32_t userValue;         // 16
    uint8_t hostBytes20[68];
    uint32_t hostValue;         // 88
    uint8_t hostBytes92[1660];
    IoRedirect* ioRedirect;     // 1752
};
static_assert(offsetof(LoadRequest, bitmap) == 4, "bitmap");
static_assert(offsetof(LoadRequest, rowCallback) == 12, "rowCallback");
static_assert(offsetof(LoadRequest, userValue) == 16, "userValue");
static_assert(offsetof(LoadRequest, hostValue) == 88, "hostValue");
static_assert(offsetof(LoadRequest, ioRedirect) == 1752, "ioRedirect");

// Saver callbacks.
typedef int32_t(ORV_STDCALL* PrepareCallback)(BitmapDescriptor* workingCopy, uint32_t* saveState, int32_t bitsPerPixel,
                                              uint32_t* exchange, uint8_t** rowBuffer, int32_t one, int32_t shareBitmap,
                                              uint32_t userValue, uint8_t** rowFormat);
typedef int32_t(ORV_STDCALL* SaveRowCallback)(BitmapDescriptor* workingCopy, uint32_t saveState, uint8_t* rowBuffer,
                                              int32_t rowIndex, int32_t one, uint32_t exchangeValue, int32_t shareBitmap,
                                              uint32_t userValue, uint8_t* rowFormat);
typedef int32_t(ORV_STDCALL* FinishCallback)(BitmapDescriptor* workingCopy, uint32_t* saveState, uint32_t* exchange,
                                             uint8_t** rowBuffer, uint8_t** rowFormat);

#pragma pack(push, 1)
struct SaveRequest {
    const char* fileName;             // 0
    BitmapDescriptor* bitmap;         // 4
    int32_t bitsPerPixel;             // 8
    uint8_t hostBytes12[4];
    uint32_t exchangeValue;           // 16
    int32_t shareBitmap;              // 20
    uint32_t userValue;               // 24
    uint8_t hostBytes28[1666];
    PrepareCallback prepareCallback;  // 1694
    FinishCallback finishCallback;    // 1698
    SaveRowCallback rowCallback;      // 1702
    uint8_t hostBytes1706[212];
    IoRedirect* ioRedirect;           // 1918
};
#pragma pack(pop)
static_assert(offsetof(SaveRequest, bitsPerPixel) == 8, "bitsPerPixel");
static_assert(offsetof(SaveRequest, exchangeValue) == 16, "exchangeValue");
static_assert(offsetof(SaveRequest, shareBitmap) == 20, "shareBitmap");
static_assert(offsetof(SaveRequest, userValue) == 24, "userValue");
static_assert(offsetof(SaveRequest, prepareCallback) == 1694, "prepareCallback");
static_assert(offsetof(SaveRequest, finishCallback) == 1698, "finishCallback");
static_assert(offsetof(SaveRequest, rowCallback) == 1702, "rowCallback");
static_assert(offsetof(SaveRequest, ioRedirect) == 1918, "ioRedirect");
static_assert(sizeof(SaveRequest) == 1922, "SaveRequest size");

// Registry payload destructor.
typedef int32_t(ORV_STDCALL* PayloadDestructor)(uint32_t payload);

// Entry points, ordinals 100, 101, 102 (DllMain is ordinal 1).
typedef int32_t(ORV_STDCALL* FltInfoFn)(InfoRequest* request);
typedef int32_t(ORV_STDCALL* FltLoadFn)(LoadRequest* request);
typedef int32_t(ORV_STDCALL* FltSaveFn)(SaveRequest* request);
