// The reference host's own reader of MacPaint files that the module refuses or loads only in
// part. It is no part of the module and shares no code with it: it works on the bytes of the file
// in memory (no 60000-byte read; the command gives it the first 104,448), tries other readings of
// the file's layout than the module's one, and goes on past a damaged row. The command uses it
// for `info`'s diagnosis, `convert --salvage`, `repair` and `patterns` only; everything else it
// does goes through the module.
//
// The readings, each a start of the packed image and a way of unpacking it, in the order they
// are tried:
//   module's rules   the module's own form (image at 640 after "PNTG" at byte 65, else at 512
//                    when the version is 0 or 2), row by row, over the whole file
//   stream           the same start, unpacked as one PackBits stream of 51840 bytes whose chunks
//                    may cross row ends (below)
//   other start      640 when bytes 0..127 are all zero (a blanked MacBinary header), the rows
//                    from 512 break the row rule from the first rows on (one of rows 0..7 does
//                    not decode) and those from 640 decode further one after another (a
//                    headerless version-0 file begins with 128 zero bytes too; the rows from
//                    512 resuming at 640 are then not taken: they are its rows numbered from
//                    the end); 512 when a
//                    file with "PNTG" at 65 begins with version 0 or 2 (the letters belong to
//                    its patterns)
//   version ignored  512 for a file without "PNTG" whose version is neither 0 nor 2
//   type ignored     640 for a file without "PNTG" whose first 128 bytes are a MacBinary header
//                    of another type
// Every reading but the stream goes row by row.
//
// A reading counts as complete only when it is consistent with the whole file:
//   - Row by row, all 720 rows decode one after another from the image's start, each unpacking
//     to exactly 72 bytes. A row holding two one-byte literals of zero in a row (00 00 00 00)
//     does not decode: no packer writes white so, and it is what zero padding and zeroed bytes
//     read as (a file of zero bytes holds no rows).
//   - The stream is tried only for a file whose rows break the row rule from the first rows on
//     (the first row that does not decode is one of rows 0..7) and do not decode one by one
//     again after that (no resumption, below); it decodes the image when its chunks unpack to
//     exactly 51840 bytes and its last chunk ends where the packed data ends (it begins inside
//     the packed data, not in the zero padding after it, and ends within the MacBinary data
//     fork), and else nothing:
//     without row ends, a damaged stream cannot be told from one cut short.
//   Where the packed data ends: after the last non-zero byte before the end of the file, or of
//   the MacBinary data fork when the header's fork length lies within the file; zero bytes after
//   it are padding. That is where the rows end unless the data fork (or, without one, the file)
//   is a whole number of 512-byte blocks: MacPaint writes whole blocks, and the bytes after its
//   rows may be stale ones, even the rows of an older picture, which decode as well as its own;
//   nor when the data fork runs on past the file's end: the file is cut short.
//
// Damage: when the rows stop decoding at row k, they may decode one by one again further on. If
// the rows' end is known, a row start is tried at every byte from the image's start to 16,384
// bytes past where row k begins; one counts when the rows from it decode one after another and
// run on to where the packed data ends, no more than the image has, and the bytes skipped to
// reach it have room for the rows it leaves lost (each as many bytes as the smallest row before
// it, but for one that the damage cut). Of those with at least 4 rows (or all the rows left),
// the one that gives the most rows with the rows from the image's start before it is taken, the
// first of equals: the rows before it keep their numbers from row 0, the rows from it are
// numbered so that the last is row 719. A row is kept only when every other such reading within
// one row of as many keeps it in the same place, or, past the damage, only leaves out some of
// its rows; so do the rows from the start, where they give within one row of as many. The row
// on each side of the skipped bytes is lost too
// (damage can leave a row whole but wrong), and so is a row next to a lost one that holds four
// zero bytes in a row (zeroed bytes read as data). Without such a resumption only the rows from
// the start are kept, but for the one before the damage and those after where a reading begins,
// up to 4,096 bytes before the damage, whose rows run on past it. Lost rows are left white; a
// reading with a lost row is never complete. Rows decoding again after the damage that do not
// run on to the data's end (a second damage, or a file cut short) cannot be numbered and are
// lost.
// When the rows from the start decode one by one without damage but stop a row or two short of
// 720 where the packed data ends (zero bytes, and nothing else, after where they stop; a file
// that ends right where they stop is cut short instead), or, where the
// rows' end is not known (whole blocks, a data fork past the file's end), stop in the last two
// rows before the file ends, a row or two may be missing anywhere with no damage showing: a
// reading that gives as many rows places the loss, and the readings that give as many must
// agree. Without one no row is kept: each placing of the missing row numbers the rows after it
// one lower, and the one it takes out could have held anything, so even a row that every
// placing reads alike may be the missing one (rows 23 and 25 the same, row 24 not). A file
// cut short inside a row or where one begins keeps the rows before the cut. Rows that damage shifted without any
// row failing, where a stale row or two makes the count whole, no reader sees.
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
    rows,    // row by row (above)
    stream,  // one stream of chunks until 51840 bytes are unpacked
};

// Why the rows stop decoding where they should go on.
enum class Stop {
    none,
    overrun,   // the row unpacks to more than 72 bytes (stopBytes)
    fileEnds,  // the file ends inside the row
    zeros,     // the row holds 00 00 00 00
};

struct Decoding {
    size_t dataAt = 0;
    Method method = Method::rows;
    std::vector<uint8_t> pixels;    // 720 rows of 72 bytes, bit 1 black; rows not decoded are white
    std::vector<bool> rowDecoded;   // per row
    std::vector<size_t> rowAt;      // rows: where each decoded row's chunks begin (0 for the others)
    int32_t rows = 0;               // rows decoded
    int32_t firstBadRow = -1;       // the first row not decoded (-1: none)
    Stop stop = Stop::none;         // rows: why the rows from the image's start stop at firstBadRow
    int32_t stopBytes = -1;         // overrun: what that row unpacks to
    size_t stoppedAt = 0;           // rows: where that row begins
    size_t resumedAt = 0;           // rows: where rows decode again after the damage (0: nowhere)
    bool missingUnseen = false;     // rows: they stop where the packed data ends, a row or two short
    int32_t firstCrossing = -1;     // stream: the row in which the first chunk crossing a row end starts
    bool offEnd = false;            // stream: it unpacks 51840 bytes but ends elsewhere than the packed data
    size_t end = 0;                 // the byte after the last chunk used
    size_t dataEnd = 0;             // where the packed data ends (above)
    size_t fileBytes = 0;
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

// The 38 brush patterns of a MacPaint header: 8 bytes each from header byte 4. Versions 2 and 3
// hold them; a header of another version whose 304 pattern bytes are not all zero holds them too.
constexpr int32_t kPatterns = 38;
constexpr int32_t kPatternBytes = 8;
struct Patterns {
    bool hasVersion = false;
    uint32_t version = 0;        // the header's version (when the file holds it)
    bool whole = false;          // the file holds all 38 patterns' bytes
    bool present = false;        // whole, and version 2 or 3 or a pattern byte not zero
    std::vector<uint8_t> bytes;  // 38 x 8 when whole
    int32_t distinct = 0;        // patterns that differ from one another
    bool allZero = false;        // every pattern byte zero
    bool usualVersion() const { return version == 2 || version == 3; }
};
// The patterns of the header at headerAt.
Patterns readPatterns(const std::vector<uint8_t>& file, size_t headerAt);

// Whether the file is MacPaint at all: the module's loader takes its form, it has a MacPaint
// header of version 3, or a reading decodes all its rows.
bool isMacPaint(const Analysis& analysis);

}  // namespace salvage
