// The reference host's own reader of MacPaint files that the module refuses or loads only in
// part. It is no part of the module and shares no code with it: it works on the bytes of the file
// in memory (no 60000-byte read; the command gives it the first 104,448), tries other readings of the file's layout than the module's one,
// and leaves a row that does not unpack to 72 bytes white instead of ending there. The command
// uses it for `info`'s diagnosis, `convert --salvage`, `repair` and `patterns` only; everything
// else it does goes through the module.
//
// The readings, each a start of the packed image and a way of unpacking it, in the order they
// are tried:
//   module's rules   the module's own form (image at 640 after "PNTG" at byte 65, else at 512
//                    when the version is 0 or 2), row by row, over the whole file
//   stream           the same start, unpacked as one PackBits stream of 51840 bytes whose chunks
//                    may cross row ends; it counts only when the last chunk ends exactly at the
//                    image's end, and is not tried when the start holds 128 zero bytes (header
//                    bytes, not packed rows)
//   other start      640 when bytes 0..127 are all zero (a blanked MacBinary header); 512 when a
//                    file with "PNTG" at 65 begins with version 0 or 2 (the letters belong to
//                    its patterns)
//   version ignored  512 for a file without "PNTG" whose version is neither 0 nor 2
//   type ignored     640 for a file without "PNTG" whose first 128 bytes are a MacBinary header
//                    of another type
// Every reading but the stream goes row by row.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "macpaint_filter.h"

namespace salvage {

constexpr int32_t kRows = MPF_IMAGE_HEIGHT;
constexpr int32_t kRowBytes = MPF_ROW_BYTES;
constexpr int32_t kImageBytes = kRows * kRowBytes;
constexpr size_t kModuleReadBytes = MPF_LOAD_READ_BYTES;  // what the module's loader reads of a file

enum class Method {
    rows,    // row by row: a row ends once it holds 72 or more bytes; one that holds more is
             // left white and the next row starts after its last chunk
    stream,  // one stream of chunks until 51840 bytes are unpacked
};

struct Decoding {
    size_t dataAt = 0;
    Method method = Method::rows;
    std::vector<uint8_t> pixels;    // 720 rows of 72 bytes, bit 1 black; rows not decoded are white
    std::vector<bool> rowDecoded;   // per row
    int32_t rows = 0;               // rows decoded
    int32_t firstBadRow = -1;       // rows: the first row not decoded (-1: none)
    int32_t firstBadRowBytes = -1;  // what that row unpacked to; -1 when the file ends inside it
    int32_t firstCrossing = -1;     // stream: the row in which the first chunk crossing a row end starts
    size_t end = 0;                 // the byte after the last chunk used
    bool complete() const { return rows == kRows; }
};

// Unpacks the image from byte dataAt of the file (size bytes) by method.
Decoding decode(const uint8_t* file, size_t size, size_t dataAt, Method method);

enum class Reading { moduleRules, stream, otherStart, versionIgnored, typeIgnored };

// What the file's first bytes say, as the module's rules see them and beyond.
struct Layout {
    bool macBinary = false;      // "PNTG" at bytes 65..68
    size_t headerAt = 0;         // the MacPaint header by that test: 128 or 0
    size_t dataAt = 512;         // and the packed image: 640 or 512
    bool hasVersion = false;     // the file holds the version's four bytes
    uint32_t version = 0;
    bool formAccepted = false;   // the module's loader takes the form: "PNTG", or version 0 or 2
    bool blankPrefix = false;    // bytes 0..127 are all zero
    bool otherMacBinary = false; // no "PNTG", but bytes 0..127 are a MacBinary header of another type
};

struct Candidate {
    Reading reading;
    Decoding decoding;
};

struct Analysis {
    Layout layout;
    std::vector<Candidate> candidates;  // the readings that apply to the file, in the order above
    int chosen = -1;                    // the first that decodes all 720 rows; -1: none
    int best = -1;                      // the one with most rows (the first of equals); -1: none decodes a row
    const Candidate* pick() const;      // chosen, else best; nullptr when neither
};

Analysis analyse(const std::vector<uint8_t>& file);

// The reading in a few words, as the command names it: "stream decoding", ...
const char* readingName(Reading reading);
// What is wrong with the file by the reading that decodes it (or, when none decodes every row,
// by the best one): "rows are packed as one stream: runs cross row ends from row 3 on". Empty
// when the module's rules decode it in full within the bytes the loader reads.
std::string problem(const Analysis& analysis, const std::vector<uint8_t>& file);
// One plain line on what is wrong with the file and which reading decodes it, or how many rows
// the best reading recovers. Empty when the module's rules decode the file in full within the
// bytes its loader reads (nothing to say).
std::string diagnosis(const Analysis& analysis, const std::vector<uint8_t>& file);

// Bytes in double quotes, printable ASCII as it is and every other byte, '"' and '\' as \xNN.
std::string quoted(const std::string& bytes);

// The MacBinary header's stored name (bytes 2.., length at byte 1, at most 63), when the file
// has a MacBinary header ("PNTG", or another type); false otherwise.
bool storedName(const std::vector<uint8_t>& file, const Layout& layout, std::string* name);

// The 38 brush patterns of a version-2 MacPaint header: 8 bytes each from header byte 4.
constexpr int32_t kPatterns = 38;
constexpr int32_t kPatternBytes = 8;
struct Patterns {
    bool present = false;        // a version-2 header holding all 38 patterns' bytes
    uint32_t version = 0;        // the header's version (when the file holds it)
    bool hasVersion = false;
    std::vector<uint8_t> bytes;  // 38 x 8 when present
    int32_t distinct = 0;        // patterns that differ from one another
    bool allZero = false;        // every pattern byte zero
};
// The patterns of the header at headerAt.
Patterns readPatterns(const std::vector<uint8_t>& file, size_t headerAt);

}  // namespace salvage
