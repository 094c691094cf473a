// Checks of a file's structure before stb_image (Debian 12's 2.27) reads it, for what it does
// unsafely or without bound on corrupt files.
//
// JPEG: stb_image builds each Huffman table's code lengths into a 257-byte array without checking
// that the 16 counts of a DHT segment add up to at most 256, so a corrupt table writes past it.
// The check walks the marker segments the way a decoder meets them, over the entropy-coded data
// of every scan, and checks each table of each DHT segment, counting bytes past the end of the
// file as 0 as stb does, and that every scan names tables defined before it (stb_image decodes
// with an undefined table's uninitialised memory and reads outside its arrays).
//
// PNG: stb_image grows its buffer of image data to the length each IDAT chunk claims before it
// reads the chunk, so one chunk that claims 2 GB takes 2 GB. The check refuses a chunk that
// claims more bytes than the file holds.
//
// BMP: stb_image decodes an uncompressed BMP of any declared size from whatever bytes it has,
// filling the rest; the check refuses pixel rows that the file cannot hold.
#include "images.h"
#include "host/platform/files.h"

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kDefineHuffmanTables = 0xC4;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr int kCodeCounts = 16;
constexpr int kMaxCodes = 256;

// Markers without a length: TEM, RST0..RST7, SOI, EOI; 0x00 is a stuffed 0xFF in scan data.
bool standsAlone(uint8_t code) { return code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD9); }

// The input's bytes, read a block at a time; 0 past its end.
class Bytes {
public:
    explicit Bytes(Input& input) : input_(input) {}
    uint64_t size() const { return input_.size(); }
    uint8_t operator[](uint64_t i) {
        if (i >= input_.size()) return 0;
        if (i < start_ || i >= start_ + count_) {
            start_ = i;
            count_ = input_.readAt(i, block_, sizeof block_);
            if (count_ == 0) return 0;
        }
        return block_[i - start_];
    }

private:
    Input& input_;
    uint8_t block_[1 << 16];
    uint64_t start_ = 0;
    size_t count_ = 0;
};

// Marks the tables a DHT segment defines (class 0 DC, 1 AC; ids 0..3); false when one holds
// more than 256 codes.
bool tablesFit(Bytes& b, uint64_t from, uint64_t to, bool defined[2][4]) {
    for (uint64_t t = from; t < to && t < b.size();) {
        const uint8_t classAndId = b[t];
        if ((classAndId >> 4) < 2 && (classAndId & 15) < 4) defined[classAndId >> 4][classAndId & 15] = true;
        int codes = 0;
        for (int k = 1; k <= kCodeCounts; ++k) codes += b[t + k];
        if (codes > kMaxCodes) return false;
        t += 1 + kCodeCounts + uint64_t(codes);
    }
    return true;
}

}  // namespace

bool jpegHuffmanTablesFit(Input& input) {
    Bytes b(input);
    bool defined[2][4] = {};
    uint64_t i = 2;  // after the start-of-image marker
    while (i + 1 < b.size() && !input.failed()) {
        if (b[i] != kMarker || b[i + 1] == kMarker || standsAlone(b[i + 1])) {
            if (b[i] == kMarker && b[i + 1] == kEndOfImage) return true;
            ++i;  // scan data, fill bytes, stuffed bytes and markers without a length
            continue;
        }
        if (i + 3 >= b.size()) return true;
        const uint64_t end = i + 2 + (uint64_t(b[i + 2]) << 8 | b[i + 3]);
        if (b[i + 1] == kDefineHuffmanTables && !tablesFit(b, i + 4, end, defined)) return false;
        // A scan must name tables defined before it: stb_image decodes with whatever an undefined
        // table's memory holds, reading outside it.
        if (b[i + 1] == kStartOfScan) {
            const int components = b[i + 4];
            const uint64_t after = i + 5 + 2 * uint64_t(components);
            const int first = b[after], last = b[after + 1], high = b[after + 2] >> 4;
            for (int c = 0; c < components; ++c) {
                const uint8_t tables = b[i + 6 + 2 * uint64_t(c)];
                if (first == 0 && high == 0 && (tables >> 4) < 4 && !defined[0][tables >> 4]) return false;
                if (last > 0 && (tables & 15) < 4 && !defined[1][tables & 15]) return false;
            }
        }
        i = end;
    }
    return true;
}

bool pngChunksFit(Input& input) {
    Bytes b(input);
    uint64_t at = 8;  // after the signature
    while (at + 8 <= b.size() && !input.failed()) {
        const uint64_t length = uint64_t(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
        const bool end = b[at + 4] == 'I' && b[at + 5] == 'E' && b[at + 6] == 'N' && b[at + 7] == 'D';
        if (length > b.size() - at - 8) return false;  // data and CRC beyond the file's end
        if (end) return true;
        at += 12 + length;
    }
    return true;
}

bool bmpPixelsFit(Input& input, int width, int height) {
    uint8_t h[34];
    if (input.readAt(0, h, sizeof h) != sizeof h) return true;  // stb_image refuses it itself
    auto le32 = [&](int i) { return uint64_t(h[i]) | uint64_t(h[i + 1]) << 8 | uint64_t(h[i + 2]) << 16 | uint64_t(h[i + 3]) << 24; };
    const uint64_t dataAt = le32(10), headerBytes = le32(14);
    if (headerBytes < 40) return true;  // an OS/2 header: no compression field
    const uint64_t bitsPerPixel = uint64_t(h[28]) | uint64_t(h[29]) << 8, compression = le32(30);
    // stb_image refuses RLE (1, 2) itself and reads rows of every other compression value as
    // uncompressed ones.
    if (compression == 1 || compression == 2) return true;
    const uint64_t rowBytes = (uint64_t(width) * bitsPerPixel + 31) / 32 * 4;
    return dataAt <= input.size() && rowBytes * uint64_t(height) <= input.size() - dataAt;
}
