// MacPaint files the test kit makes, standing for what the real samples (which a public clone
// does not have) show: both header forms, any version, a stored name, bytes after the rows, a
// file cut short inside a row, and the two ways a file breaks the row rules. The rows are packed
// by the reference packer, not by the codec under test.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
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
    if (layout.macBinary) {
        f.bytes.assign(128, 0);
        const size_t length = layout.storedName.size() < 63 ? layout.storedName.size() : 63;
        f.bytes[1] = uint8_t(length);
        memcpy(&f.bytes[2], layout.storedName.data(), length);
        memcpy(&f.bytes[65], "PNTGMPNT", 8);
    }
    const size_t header = f.bytes.size();
    f.bytes.resize(header + 512, 0);
    for (int i = 0; i < 4; ++i) f.bytes[header + size_t(i)] = uint8_t(layout.version >> (24 - 8 * i));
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
    Bytes file = macPaintFile(rows, plain).bytes;
    file.insert(file.begin(), 128, 0);
    return file;
}

// A MacBinary file of a blank page whose runs of 128 bytes cross the row ends: row 0 already
// unpacks to more than 72 bytes.
inline Bytes chunksAcrossRows() {
    Bytes file = macPaintFile(Bytes(size_t(reference::kRows) * reference::kRowBytes, 0)).bytes;
    file.resize(640);
    for (int i = 0; i < reference::kRows * reference::kRowBytes / 128; ++i) file.insert(file.end(), {0x81, 0x00});
    return file;
}

}  // namespace fixture
