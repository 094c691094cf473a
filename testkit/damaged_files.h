// MacPaint files laid out or packed the wrong ways real files are, all made from one picture,
// for the salvage reader's suites. Packing here is the suites' own, plain and greedy.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>

namespace damaged {

using Bytes = std::vector<uint8_t>;
constexpr int kRows = 720, kRowBytes = 72, kImageBytes = kRows * kRowBytes;

// Black blocks (runs), counting bytes (literals) and white between them, so that white runs
// meet across row ends; the last row is white.
inline Bytes picture() {
    Bytes rows(size_t(kImageBytes), 0);
    for (int y = 0; y < kRows - 1; ++y)
        for (int x = 0; x < kRowBytes; ++x) {
            uint8_t& b = rows[size_t(y) * kRowBytes + x];
            if (y % 40 < 20 && x >= 10 && x < 30) b = 0xFF;
            else if (x >= 40 && x < 40 + y % 25) b = uint8_t(y * 7 + x * 13 + 1);
        }
    return rows;
}

// Greedy PackBits over bytes [0, n): runs of 2 or more, literals between them, no chunk longer
// than longest.
inline Bytes packSpan(const uint8_t* p, int n, int longest) {
    Bytes out;
    int i = 0;
    while (i < n) {
        int run = 1;
        while (i + run < n && run < longest && p[i + run] == p[i]) ++run;
        if (run >= 2) {
            out.push_back(uint8_t(257 - run));
            out.push_back(p[i]);
            i += run;
            continue;
        }
        int start = i;
        while (i < n && i - start < longest && !(i + 1 < n && p[i + 1] == p[i])) ++i;
        if (i == start) ++i;  // a lone byte before a run
        out.push_back(uint8_t(i - start - 1));
        out.insert(out.end(), p + start, p + i);
    }
    return out;
}

// Each row packed on its own, as the format asks.
inline Bytes packRows(const Bytes& rows) {
    Bytes out;
    for (int y = 0; y < kRows; ++y) {
        Bytes row = packSpan(&rows[size_t(y) * kRowBytes], kRowBytes, kRowBytes);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// The whole image as one stream of chunks up to 128 bytes, crossing row ends.
inline Bytes packStream(const Bytes& rows) { return packSpan(rows.data(), kImageBytes, 128); }

inline Bytes macBinaryHeader(const std::string& name, const char* type) {
    Bytes h(128, 0);
    h[1] = uint8_t(name.size());
    memcpy(&h[2], name.data(), name.size());
    memcpy(&h[65], type, 4);
    memcpy(&h[69], "MPNT", 4);
    return h;
}

// A MacBinary header's data fork length (bytes 83..86, big-endian).
inline void setDataForkLength(Bytes* file, size_t fork) {
    for (int i = 0; i < 4; ++i) (*file)[size_t(83 + i)] = uint8_t(fork >> (24 - 8 * i));
}

// 38 patterns, the last two the same as the first: 36 differ.
inline Bytes patterns() {
    Bytes p(38 * 8);
    for (int i = 0; i < 38; ++i)
        for (int k = 0; k < 8; ++k) p[size_t(i) * 8 + k] = uint8_t((i % 36) * 37 + k * 11 + 3);
    return p;
}

// A MacPaint header of the version, with the patterns above when asked (by default for version 2).
inline Bytes macPaintHeader(uint32_t version, bool withPatterns) {
    Bytes h(512, 0);
    h[0] = uint8_t(version >> 24), h[1] = uint8_t(version >> 16), h[2] = uint8_t(version >> 8), h[3] = uint8_t(version);
    if (withPatterns) {
        const Bytes p = patterns();
        memcpy(&h[4], p.data(), p.size());
    }
    return h;
}
inline Bytes macPaintHeader(uint32_t version) { return macPaintHeader(version, version == 2); }

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct File {
    const char* kind;
    const char* name;  // a file name for it
    Bytes bytes;
    Bytes rows;        // what a correct reading gives: 720 rows of 72 bytes
    const char* reading;    // the salvage reader's reading that decodes it ("" when none decodes all rows)
    int rowsRecovered;
    const char* diagnosis;  // part of the line `info` gives
};

// White but for a bar in rows 100..109 and a last row of 8 white and 64 black bytes. Read as one
// stream from 512, its 128 zero bytes of header give 64 white bytes and its last run ends exactly
// at the image's end: a stream reading would take it, shifted by 64 bytes.
inline Bytes barAndRunOf64() {
    Bytes rows(size_t(kImageBytes), 0);
    for (int y = 100; y < 110; ++y) memset(&rows[size_t(y) * kRowBytes + 20], 0xFF, 30);
    memset(&rows[size_t(kRows - 1) * kRowBytes + 8], 0xFF, 64);
    return rows;
}

// The row at index row packed as runs of 71 and 2 bytes: it unpacks to 73.
inline Bytes withDamagedRow(const Bytes& rows, int row) {
    Bytes out;
    for (int y = 0; y < kRows; ++y) {
        Bytes packed = y == row ? Bytes{0xBA, 0x00, 0xFF, 0x00} : packSpan(&rows[size_t(y) * kRowBytes], kRowBytes, kRowBytes);
        out.insert(out.end(), packed.begin(), packed.end());
    }
    return out;
}

// One file of each kind of damage met in real files, and one the module's 60000-byte read cuts short.
inline std::vector<File> files() {
    const Bytes rows = picture();
    // Groups a b b pack to 4 bytes for 3: 96 bytes a row, a file of 69760 bytes.
    Bytes longest(size_t(kImageBytes), 0);
    for (size_t i = 0; i < longest.size(); ++i) longest[i] = i % 3 == 0 ? 0x55 : 0xAA;
    // Row 360 is lost, and the row on each side of it with it.
    Bytes damagedRows = rows;
    memset(&damagedRows[359 * kRowBytes], 0, 3 * kRowBytes);
    return {
        {"a MacBinary file packed as one stream", "stream.mac",
         join({macBinaryHeader("Stream", "PNTG"), macPaintHeader(2), packStream(rows)}), rows, "stream decoding", 720,
         "rows are packed as one stream: runs cross row ends from row 0 on; `--salvage` reads all 720 rows"},
        {"the image at 640 after a blank 128-byte header", "blank.mac",
         join({Bytes(128, 0), macPaintHeader(0), packRows(rows)}), rows, "the other image start", 720,
         "the image starts at 640, after a blank 128-byte header; `--salvage` reads all 720 rows"},
        {"version 3 without MacBinary header", "three.mac", join({macPaintHeader(3), packRows(rows)}), rows,
         "the version ignored", 720,
         "version 3 without MacBinary header: not MacPaint to the module; `--salvage` reads all 720 rows"},
        {"a MacBinary header of type pntg", "lower.mac",
         join({macBinaryHeader("Lower case", "pntg"), macPaintHeader(2), packRows(rows)}), rows,
         "the MacBinary type ignored", 720,
         "a MacBinary header of type \"pntg\", not \"PNTG\": not MacPaint to the module; `--salvage` reads all 720 "
         "rows"},
        {"one damaged row in the middle", "row360.mac",
         join({macBinaryHeader("Row 360", "PNTG"), macPaintHeader(2), withDamagedRow(rows, 360)}), damagedRows, "",
         717,
         "row 360 unpacks to 73 bytes, not 72; rows decode again from byte 7361; rows 359-361 lost; `--salvage` "
         "reads 717 of 720 rows, the others white"},
        {"rows past the 60000 bytes the module reads", "long.mac",
         join({macBinaryHeader("Long", "PNTG"), macPaintHeader(0), packRows(longest)}), longest,
         "the module's rules over the whole file", 720,
         "the packed rows run past byte 60000, where the module's one read ends; `--salvage` reads all 720 rows"},
        {"the image at 640 after a blank 128-byte header, the last row ending in a run of 64", "blank64.mac",
         join({Bytes(128, 0), macPaintHeader(0), packRows(barAndRunOf64())}), barAndRunOf64(), "the other image start",
         720, "the image starts at 640, after a blank 128-byte header; `--salvage` reads all 720 rows"},
    };
}

}  // namespace damaged
