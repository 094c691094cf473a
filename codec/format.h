// The MacPaint file as this module reads and writes it.
//
// A file has one of two forms, told apart by one test made before any other: bytes 65..68
// are "PNTG" when a 128-byte MacBinary header comes first. Then the 512-byte MacPaint header
// occupies bytes 128..639 and the packed image starts at 640; otherwise the MacPaint header
// is bytes 0..511 (a big-endian version number first) and the image starts at 512.
//
// The image is 576 x 720 pixels, 1 bit each, 72 bytes a row, leftmost pixel in the high bit,
// 1 black. Each row is packed on its own with PackBits; a chunk starts with header byte h:
//   h 0x00..0x7F  literal: the next h + 1 bytes
//   h 0x81..0xFF  run: the next byte, 257 - h times (2..128)
//   h 0x80        run of 129: more than a row holds, so never valid
// A row's chunks unpack to exactly 72 bytes and never continue into the next row.
#pragma once
#include <stdint.h>
#include "macpaint_filter.h"

namespace macpaint {

constexpr int32_t kWidth = MPF_IMAGE_WIDTH;
constexpr int32_t kHeight = MPF_IMAGE_HEIGHT;
constexpr int32_t kRowBytes = MPF_ROW_BYTES;
constexpr int32_t kFormatNumber = MPF_IMAGE_FORMAT;
constexpr int32_t kMacBinaryHeaderBytes = 128;
constexpr int32_t kMacPaintHeaderBytes = 512;
constexpr int32_t kDataStartWithMacBinary = 640;
constexpr int32_t kDataStartWithoutMacBinary = 512;
constexpr int32_t kFileTypeOffset = 65;
constexpr char kFileType[4] = {'P', 'N', 'T', 'G'};
constexpr char kCreator[4] = {'M', 'P', 'N', 'T'};

inline bool hasMacBinaryType(const uint8_t* bytes) {
    return bytes[65] == 'P' && bytes[66] == 'N' && bytes[67] == 'T' && bytes[68] == 'G';
}

inline uint32_t readBigEndian32(const uint8_t* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
}

}  // namespace macpaint
