// MacPaint files the test kit makes, standing for what the real samples (which a public clone
// does not have) show: both header forms, any version, a stored name, bytes after the rows, a
// file cut short inside a row, and the two ways a file breaks the row rules. The headers are
// those of the salvage reader's damaged files (testkit/damaged_files.h); the rows are packed by
// the reference packer, not by the codec under test.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "testkit/damaged_files.h"
#include "testkit/reference.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

struct Layout {
    bool macBinary = true;               // a 128-byte MacBinary header of type PNTG in front
    uint32_t version = 2;                // the MacPaint header's first four bytes, big-endian
    std::string storedName = "Fixture";  // MacBinary only
    size_t trailing = 0;                 // zero bytes after the last row
};

struct File {
    Bytes bytes;
    std::vector<size_t> rowAt;  // where each of the 720 packed rows starts, then where the last ends
    size_t packedBytes() const { return rowAt.back() - rowAt.front(); }
    // The file cut inside row `row`: its first packed byte is kept, the rest is gone.
    Bytes cutInRow(int row) const { return Bytes(bytes.begin(), bytes.begin() + long(rowAt[size_t(row)] + 1)); }
};

// 720 rows of 72 bytes (bit 1 black) as a MacPaint file.
inline File macPaintFile(const Bytes& rows, const Layout& layout = {}) {
    File f;
    if (layout.macBinary) f.bytes = damaged::macBinaryHeader(layout.storedName.substr(0, 63), "PNTG");
    const Bytes header = damaged::macPaintHeader(layout.version);
    f.bytes.insert(f.bytes.end(), header.begin(), header.end());
    for (int r = 0; r < reference::kRows; ++r) {
        f.rowAt.push_back(f.bytes.size());
        reference::packRow(&rows[size_t(r) * reference::kRowBytes], false, f.bytes);
    }
    f.rowAt.push_back(f.bytes.size());
    f.bytes.resize(f.bytes.size() + layout.trailing, 0);
    return f;
}

// A MacBinary header whose type is not PNTG and is all zeros: the file is read from byte 512,
// where 64 literals of one zero byte run into the first packed row, which then passes 72 bytes.
inline Bytes firstRowPastItsEnd(const Bytes& rows) {
    Layout plain;
    plain.macBinary = false;
    plain.version = 0;
    return damaged::join({Bytes(128, 0), macPaintFile(rows, plain).bytes});
}

// A MacBinary file of a blank page packed as one stream of runs that cross the row ends: row 0
// already unpacks to more than 72 bytes.
inline Bytes chunksAcrossRows() {
    return damaged::join({damaged::macBinaryHeader("Fixture", "PNTG"), damaged::macPaintHeader(2),
                          damaged::packStream(Bytes(size_t(damaged::kImageBytes), 0))});
}

}  // namespace fixture
