// The reference host: loads the MacPaint module through the operating system's loader, finds
// its entry points as a host does, and drives them with bitmaps of the stand-in kernel, file
// functions of its own over the C runtime, and its own row, prepare and finish callbacks.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "macpaint_filter.h"

#include "host/platform/names.h"

// The module's three entry points. On Windows they are found by ordinal (MPF_ORDINAL_FLTINFO ...),
// on Linux by name. The library stays loaded until the process ends.
struct FilterModule {
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
    // Loads macpaint.dll / libmacpaint.so from the directory of the running program (on Linux,
    // when it is not there, from ../lib beside that directory); on failure fills error with what
    // the loader said.
    bool open(std::string* error);
    std::string path;
};

// File functions over the C runtime, handed to the module in every request. Each thread of
// work keeps its own record; the user value of every function is the HostIo itself.
class HostIo {
public:
    HostIo();
    HostIo(const HostIo&) = delete;
    HostIo& operator=(const HostIo&) = delete;
    IoRedirect record{};
    // When set, every open opens this path instead of the name the module passes. A save then
    // stores the user's file name in the MacBinary header while its bytes go to a temporary file.
    std::string openPath;
    // When set, a file opened with create must not exist yet (O_EXCL, and no link followed): for
    // temporary files of the host's own, so that nothing planted at their names is written through.
    bool createExclusive = false;
    // When set, the module reads from these bytes instead of a file (an input read once, such
    // as standard input), or writes into memoryOutput instead of creating a file.
    const std::vector<uint8_t>* memoryInput = nullptr;
    std::vector<uint8_t>* memoryOutput = nullptr;
    size_t memoryAt = 0;
    // When 0 or more, every open for reading is served from this descriptor of a file the host
    // keeps open (a probe and the load after it read one open file): each open starts at the
    // file's first byte, reads go on from a position of their own, and a close leaves the file open.
    int heldFile = -1;
    int64_t heldAt = 0;
    // The first call that failed since clearFailure ("open", "create", "read", "write", "seek",
    // "close"; nullptr: none) and the C runtime's errno.
    const char* failedCall = nullptr;
    int failedErrno = 0;
    void clearFailure() { failedCall = nullptr; failedErrno = 0; }
    // Opens a file for reading with the same function the module gets; -1 on failure.
    int32_t openForReading(const std::string& path);
    void close(int32_t handle);
};

enum class Dither { atkinson, floydSteinberg, threshold };

struct SaveOptions {
    Dither dither = Dither::atkinson;
    int threshold = 128;  // grey levels below it turn black
};

// fltInfo on a file opened through io; the file is closed again. resultCannotOpen when it cannot
// be opened.
int32_t probeFile(const FilterModule& module, HostIo& io, const std::string& path, ImageInfo* info);

// fltLoad of path into a new 576 x 720 bitmap of bitsPerPixel (1, 4, 8, 16, 24 or 32) that the
// caller frees with kernelFreeBitmap, also on failure. rowsDelivered counts the rows received.
// With rows (720 rows of 72 bytes; bitsPerPixel 1), the bitmap is bitmapOverRows of them and the
// rows are loaded there.
int32_t loadFile(const FilterModule& module, HostIo& io, const std::string& path, int32_t bitsPerPixel,
                 BitmapDescriptor* bitmap, int32_t* rowsDelivered, uint8_t* rows = nullptr);

// A 1-bit 576 x 720 bitmap whose pixels are the caller's 720 rows of 72 bytes, in place: it owns
// nothing (kernelFreeBitmap leaves the rows), and the rows must outlive it.
void bitmapOverRows(uint8_t* rows, BitmapDescriptor* bitmap);

// A new 576 x 720 bitmap of bitsPerPixel that holds 720 rows of 72 bytes (1 black), set up as
// the loader sets one up (palette white, black) and filled by the same row callback as a load,
// so that it matches a loaded bitmap byte for byte. The caller frees it, also on failure.
int32_t bitmapOfRows(const uint8_t* rows, int32_t bitsPerPixel, BitmapDescriptor* bitmap);

// fltSave of bitmap (any size and depth the kernel holds) into path, storing storedName in the
// MacBinary header. A bitmap of 576 x 720 is shared; any other is duplicated and resized by the
// module through kernelResizeBitmap. The row callback turns the pixels into 1-bit rows.
int32_t saveFile(const FilterModule& module, HostIo& io, const std::string& path, const std::string& storedName,
                 BitmapDescriptor* bitmap, const SaveOptions& options);

// The entry point that gave a result: a code can mean one thing from one and another from
// another (0 from fltLoad is a row that unpacks too long, from fltSave a resize that failed).
enum class EntryPoint { info, load, save };

// What a result of an entry point means, in words: the public header's for its result codes.
const char* resultWords(EntryPoint entry, int32_t result);

// Turns 576 x 720 grey levels (0 black .. 255 white) into MacPaint rows: 72 bytes a row,
// leftmost pixel in the high bit, 1 black.
void ditherRows(const uint8_t* grey, const SaveOptions& options, uint8_t* rows);

// Grey level of every pixel of row y of a stand-in kernel bitmap, whatever its depth.
void greyRow(BitmapDescriptor* bitmap, int32_t y, uint8_t* grey);
// Colour of every pixel of row y as R, G, B bytes.
void colourRow(BitmapDescriptor* bitmap, int32_t y, uint8_t* rgb);
// Row y of a 1-bit bitmap as bits that are 1 where the pixel's grey level is below 128, as a
// PBM keeps them: (width + 7) / 8 bytes, the bits past the width clear.
void blackBitsRow(BitmapDescriptor* bitmap, int32_t y, uint8_t* bits);
// A raw PBM (P4) of exactly 576 x 720 as a 1-bit bitmap over the PBM's own rows in bytes
// (bitmapOverRows; bytes must outlive it), index 0 white and 1 black, for a save that needs no
// page, grey levels, dithering or copy. False (and nothing made) for any other input.
bool pageOfMacPaintSizedPbm(std::vector<uint8_t>& bytes, BitmapDescriptor* bitmap);
