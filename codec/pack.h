// Writing side of the codec: the PackBits row encoder, the 640-byte MacBinary II + MacPaint header,
// and the saved file's layout.
//
// A row is packed left to right. Every repetition of two or more equal bytes becomes one run
// chunk (header 257 - n, then the byte; 2..72 bytes, headers 0xFF..0xB9) and ends the literal
// group before it; the bytes between runs form one literal chunk (header count - 1, then the
// bytes; 1..72 bytes, headers 0x00..0x47). Those chunks can take up to 96 bytes (24 groups
// a b b), more than the 73 of the row as one literal; a row whose chunks would take more than 73
// bytes is written as that one literal (0x47 and its 72 bytes) instead. So a row packs into 2 to
// 73 bytes and every saved file fits the 60000 bytes a load reads. With invert on, every image
// byte written is complemented; chunk headers never are.
//
// The saved file: the MacBinary II header (bytes 0..127), then the data fork: the 512-byte
// MacPaint header (version 0, all zero), the packed rows, and zero bytes up to a multiple of
// 128. The MacBinary header holds, big-endian, all else zero:
//   1       length of the stored name (1..63)        65..68  file type "PNTG"
//   2..64   the stored name, zeros after it          69..72  creator "MPNT"
//   83..86  data fork length (512 + packed rows)     87..90  resource fork length, 0
//   122     129, the MacBinary version it was written with
//   123     129, the MacBinary version needed to read it
//   124..125 CRC-16 of bytes 0..123 (polynomial 0x1021, starting at 0, the XMODEM variant)
#pragma once
#include <stdint.h>
#include "format.h"

namespace macpaint {

constexpr int32_t kMaxPackedRowBytes = 1 + kRowBytes;  // the row as one literal chunk
constexpr int32_t kHeaderBytes = kDataStartWithMacBinary;
constexpr int32_t kMaxStoredNameBytes = 63;
constexpr int32_t kForkBlockBytes = 128;  // a fork is padded to a multiple of this

// The most rows whose block size below stays within int32_t.
constexpr int32_t kMaxFileRows = (INT32_MAX - kHeaderBytes - kForkBlockBytes) / kMaxPackedRowBytes;

// A fork of length bytes with its padding; 0 <= length <= INT32_MAX - 127.
constexpr int32_t paddedForkBytes(int32_t length) {
    return (length + kForkBlockBytes - 1) / kForkBlockBytes * kForkBlockBytes;
}

// Bytes of the block that holds any file of the given number of rows: header, rows of
// kMaxPackedRowBytes, padding. 0 when rows is negative or more than kMaxFileRows.
constexpr int32_t fileBlockBytes(int32_t rows) {
    return rows < 0 || rows > kMaxFileRows
               ? 0
               : kMacBinaryHeaderBytes + paddedForkBytes(kMacPaintHeaderBytes + rows * kMaxPackedRowBytes);
}

// Bytes past the packed ones that a packing into slack may store into: a literal of up to 16
// bytes goes out as one whole 16-byte block, which may pass the literal's end by up to 15 bytes.
constexpr int32_t kPackSlackBytes = 16;

// Packs the 72 bytes at row into out, which has room for kMaxPackedRowBytes; returns the number
// of bytes written. Nothing at or past out + kMaxPackedRowBytes is written. Reads only the 72
// bytes of the row.
int32_t packRow(const uint8_t* row, bool invert, uint8_t* out);

// packRow over count rows of 72 bytes one after another, packed one after another into out,
// which has room for count * kMaxPackedRowBytes + kPackSlackBytes; returns the bytes written n.
// The packed bytes are packRow's, but the kPackSlackBytes bytes at out + n may be stored into;
// nothing at or past out + n + kPackSlackBytes is written. Chooses the processor path once for
// all of them.
int32_t packRows(const uint8_t* rows, int32_t count, bool invert, uint8_t* out);

// packRow of the processor path this processor takes, for callers that pack row by row and
// choose the path once.
typedef int32_t (*PackRowFunction)(const uint8_t* row, bool invert, uint8_t* out);
PackRowFunction packRowFunction();

// The same packing into slack: out has room for kMaxPackedRowBytes + kPackSlackBytes, and the
// kPackSlackBytes bytes after the n packed bytes it returns may be stored into; nothing at or
// past out + n + kPackSlackBytes is written. Reads only the 72 bytes of the row.
PackRowFunction packRowIntoSlackFunction();

// Fills the 640 header bytes at out for a data fork of 512 + packedBytes bytes. The stored name
// is the final component of fileName (after its last ':' or '\'; '/' is no separator) cut to 63
// bytes, or "untitled" when that component is empty.
void writeHeader(const char* fileName, int32_t packedBytes, uint8_t* out);

// A file built in a block of fileBlockBytes(rows) bytes: the packed rows from byte 640 on, then
// the header and the padding once they are all in. It packs no more than the rows the block was
// sized for, so nothing it writes passes the block. A row with at least kRowsCoveringSlack rows
// of room after it is packed into slack: the rows after it (2 bytes or more each) overwrite
// whatever it stored past its end. The last kRowsCoveringSlack rows are packed exactly, so a
// file of all the rows its block was sized for has had nothing stored past its last row.
// A file finished with fewer rows may have had up to kPackSlackBytes bytes after its last row
// stored into: finishFile zeroes those inside the padding, and the rest are not in the file.
constexpr int32_t kRowsCoveringSlack = kPackSlackBytes / 2;

struct FileBuilder {
    uint8_t* block;
    int32_t rowsLeft;  // rows the block still has room for
    int32_t length;    // bytes from the block's start to the end of the last row packed
    PackRowFunction packRow;           // chosen once a file
    PackRowFunction packRowIntoSlack;  // the same processor path, packing into slack
};

inline FileBuilder startFile(uint8_t* block, int32_t rows) {
    return {block, rows, kHeaderBytes, packRowFunction(), packRowIntoSlackFunction()};
}

// Packs the 72 bytes at row behind the rows before it; a row past the rows the block was sized
// for is not packed.
void addRow(FileBuilder* file, const uint8_t* row, bool invert);

// Writes the header for fileName and the padding; returns the length of the whole file.
int32_t finishFile(FileBuilder* file, const char* fileName);

}  // namespace macpaint
