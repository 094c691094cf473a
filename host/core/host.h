// The reference host's drivers of the module's entry points: one call each, with bitmaps of the
// stand-in kernel, the host's file functions (io.h) pointed at the call's source or sink, and the
// host's own row, prepare and finish callbacks; and what their results mean in words.
#pragma once
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>
#include "macpaint_filter.h"
#include "host/core/io.h"
#include "host/core/module.h"

// fltInfo on path, opened through io from source; the file is closed again. resultCannotOpen
// when it cannot be opened.
int32_t probeFile(const FilterModule& module, HostIo& io, const std::string& path, ImageInfo* info,
                  const IoSource& source = IoSource());

// fltLoad of path, read through io from source, into a new 576 x 720 bitmap of bitsPerPixel (1, 4,
// 8, 16, 24 or 32) that the caller frees with kernelFreeBitmap, also on failure. rowsDelivered
// counts the rows received. With rows (720 rows of 72 bytes; bitsPerPixel 1), the bitmap is
// bitmapOverRows of them and the rows are loaded there.
int32_t loadFile(const FilterModule& module, HostIo& io, const std::string& path, int32_t bitsPerPixel,
                 BitmapDescriptor* bitmap, int32_t* rowsDelivered, const IoSource& source = IoSource(),
                 uint8_t* rows = nullptr);

// A 1-bit 576 x 720 bitmap whose pixels are the caller's 720 rows of 72 bytes, in place: it owns
// nothing (kernelFreeBitmap leaves the rows), and the rows must outlive it.
void bitmapOverRows(uint8_t* rows, BitmapDescriptor* bitmap);

// A new 576 x 720 bitmap of bitsPerPixel that holds 720 rows of 72 bytes (1 black), set up as
// the loader sets one up (palette white, black) and filled by the same row callback as a load,
// so that it matches a loaded bitmap byte for byte. The caller frees it, also on failure.
int32_t bitmapOfRows(const uint8_t* rows, int32_t bitsPerPixel, BitmapDescriptor* bitmap);

// How a save turns the 576 x 720 working copy into the rows it writes, 720 rows of 72 bytes,
// leftmost pixel in the high bit, 1 black (host/imaging/dither.h): it makes them in rows and
// returns true, or returns false when the copy's own black bits are those rows as they are
// (a 1-bit page in pure white and black), which the save then takes a row at a time, with no copy
// of the page. It may throw std::bad_alloc.
using RowMaker = std::function<bool(BitmapDescriptor* page, std::vector<uint8_t>* rows)>;

// fltSave of bitmap (any size and depth the kernel holds) into sink, storing storedName in the
// MacBinary header. A bitmap of 576 x 720 is shared; any other is duplicated and resized by the
// module through kernelResizeBitmap. The row callback takes its rows from makeRows, once.
int32_t saveFile(const FilterModule& module, HostIo& io, const IoSink& sink, const std::string& storedName,
                 BitmapDescriptor* bitmap, const RowMaker& makeRows);

// The entry point that gave a result: a code can mean one thing from one and another from
// another (0 from fltLoad is a row that unpacks too long, from fltSave a resize that failed).
enum class EntryPoint { info, load, save };

// What a result of an entry point means, in words: the public header's for its result codes.
const char* resultWords(EntryPoint entry, int32_t result);
