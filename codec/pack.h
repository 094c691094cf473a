// Writing side of the codec: the 640-byte MacBinary + MacPaint header and the PackBits row encoder.
//
// A row is packed left to right. Every repetition of two or more equal bytes becomes one run
// chunk (header 257 - n, then the byte; 2..72 bytes, headers 0xFF..0xB9) and ends the literal
// group before it; the bytes between runs form one literal chunk (header count - 1, then the
// bytes; 1..72 bytes, headers 0x00..0x47). So a row packs into 2 to 96 bytes, the largest being
// 24 groups a b b. With invert on, every image byte written is complemented; chunk headers
// never are.
#pragma once
#include <stdint.h>
#include "format.h"

namespace macpaint {

constexpr int32_t kMaxPackedRowBytes = 96;
constexpr int32_t kHeaderBytes = kDataStartWithMacBinary;
// The largest file the packing rules allow.
constexpr int32_t kMaxFileBytes = kHeaderBytes + kHeight * kMaxPackedRowBytes;
constexpr int32_t kMaxStoredNameBytes = 63;

// Packs the 72 bytes at row into out, which has room for kMaxPackedRowBytes; returns the number
// of bytes written.
int32_t packRow(const uint8_t* row, bool invert, uint8_t* out);

// Fills the 640 header bytes at out: zeros, the final component of fileName (after its last ':'
// or '\'; '/' is no separator) cut to 63 bytes with its length at byte 1, "PNTG" and "MPNT".
void writeHeader(const char* fileName, uint8_t* out);

}  // namespace macpaint
