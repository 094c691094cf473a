// BMP, our own reader (no Debian library is made for BMP alone) and writer. On Windows, where the
// Imaging Component decodes and writes BMP, the header's checks run before it. The reader takes the
// info headers of 12, 40, 52, 56, 64 (OS/2), 108 and 124 bytes, 1, 4 and 8 bits a pixel through a
// palette, 16 and 32 through colour masks (the usual ones, or BITFIELDS), 24, rows bottom first or
// top first, RLE8 and RLE4; every size is checked against the file before anything is read or
// allocated, and an uncompressed row is read from its place in the file when it is needed (RLE
// rows, which start at the bottom, are gathered whole first). JPEG and PNG compression are refused
// by name.
#include <string.h>
#include "codecs.h"

namespace codecs {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kJpeg = 4, kPng = 5, kAlphaBitfields = 6;

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

// One colour mask: where its field lies in a pixel and how wide it is.
struct Mask {
    uint32_t bits = 0;
    int shift = 0, width = 0;
    // The field of a pixel as 8 bits: a narrower field repeats its bits to fill them (the way
    // ImageMagick and the Windows Imaging Component widen 5 and 6 bits), a wider one keeps its
    // top 8.
    uint8_t of(uint32_t pixel) const {
        if (width == 0) return 0;
        const uint32_t v = (pixel & bits) >> shift;
        if (width >= 8) return uint8_t(v >> (width - 8));
        uint32_t wide = 0;
        for (int filled = 0; filled < 8; filled += width) wide = wide << width | v;
        return uint8_t(wide >> ((8 + width - 1) / width * width - 8));
    }
};

// A mask of contiguous bits; false for one with holes.
bool makeMask(uint32_t bits, Mask* m) {
    m->bits = bits;
    if (!bits) return true;
    while (!(bits >> m->shift & 1)) ++m->shift;
    const uint32_t field = bits >> m->shift;
    while (m->width < 32 - m->shift && (field >> m->width & 1)) ++m->width;
    return m->width == 32 - m->shift || (field >> m->width) == 0;
}

struct Layout {
    uint32_t headerBytes = 0, compression = kRgb;
    int64_t width = 0, height = 0;  // height as the file has it: negative for rows top first
    int bits = 0;
    uint64_t dataAt = 0, stride = 0;
    Mask masks[4];  // red, green, blue, alpha
    bool alpha = false;
    uint8_t palette[256][3] = {};  // R, G, B
    int colours = 0;
};

bool fail(std::string* error, const std::string& reason) {
    *error = cannotDecode(Format::bmp, reason);
    return false;
}

// The file header, the info header, the masks and the palette; the pixel rows checked against
// the file's size.
bool readLayout(Input& input, Layout* l, std::string* error) {
    uint8_t h[14 + 124 + 16];
    const size_t got = input.readAt(0, h, sizeof h);
    if (input.failed()) {
        *error = readFailure(input);
        return false;
    }
    if (got < 18) return fail(error, kEndsInHeader);
    l->dataAt = le32(h + 10);
    l->headerBytes = le32(h + 14);
    const uint32_t size = l->headerBytes;
    if (size != 12 && size != 40 && size != 52 && size != 56 && size != 64 && size != 108 && size != 124)
        return fail(error, "its info header of " + std::to_string(size) + " bytes is of no kind this command reads");
    // A BITFIELDS header of 40 bytes keeps its three or four masks after it.
    const uint32_t compression = size == 12 ? kRgb : le32(h + 30);
    const uint32_t maskBytes = size == 40 ? (compression == kBitfields ? 12 : compression == kAlphaBitfields ? 16 : 0) : 0;
    if (got < 14 + size + maskBytes) return fail(error, kEndsInHeader);
    l->compression = compression;
    if (size == 12) {
        l->width = le16(h + 18);
        l->height = le16(h + 20);
        l->bits = int(le16(h + 24));
    } else {
        l->width = int32_t(le32(h + 18));
        l->height = int32_t(le32(h + 22));
        l->bits = int(le16(h + 28));
    }
    const int64_t rows = l->height < 0 ? -l->height : l->height;
    if (l->width <= 0 || rows == 0 || l->height == INT32_MIN)
        return fail(error, "it has no pixels (" + std::to_string(l->width) + " x " + std::to_string(l->height) + ")");
    const int b = l->bits;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32)
        return fail(error, "its data is damaged (" + std::to_string(b) + " bits a pixel)");
    const bool masked = compression == kBitfields || compression == kAlphaBitfields;
    const bool rle = compression == kRle8 || compression == kRle4;
    if (size == 64 && compression > kRle4)
        return fail(error, "its OS/2 compression " + std::to_string(compression) + " is none this command reads");
    if ((rle && b != (compression == kRle8 ? 8 : 4)) || (rle && l->height < 0))
        return fail(error, "its data is damaged (RLE at " + std::to_string(b) + " bits a pixel, rows " +
                               (l->height < 0 ? "top first" : "bottom first") + ")");
    if (compression == kJpeg || compression == kPng)
        return fail(error, std::string("it holds a ") + (compression == kJpeg ? "JPEG" : "PNG") +
                               " image, which this command does not read from a BMP file");
    if ((compression != kRgb && !masked && !rle) || (masked && b != 16 && b != 32))
        return fail(error, "its data is damaged (compression " + std::to_string(compression) + " at " +
                               std::to_string(b) + " bits a pixel)");
    // Colour masks: given, or those of 16 (5, 5, 5) and 32 (8, 8, 8) bits.
    uint32_t bits[4] = {0, 0, 0, 0};
    if (masked) {
        const int given = size >= 56 || maskBytes == 16 ? 4 : 3;  // at byte 40 of the info header
        for (int i = 0; i < given; ++i) bits[i] = le32(h + 54 + 4 * i);
    } else if (b == 16) {
        bits[0] = 0x7C00, bits[1] = 0x03E0, bits[2] = 0x001F;
    } else if (b == 32) {
        bits[0] = 0xFF0000, bits[1] = 0xFF00, bits[2] = 0xFF;
    }
    for (int i = 0; i < 4; ++i)
        if (!makeMask(bits[i], &l->masks[i])) return fail(error, "its data is damaged (a colour mask with gaps)");
    l->alpha = bits[3] != 0;
    // The palette: as many entries as the header says, or 2^bits, of which 256 at most are used,
    // and no more than lie before the pixels (OS/2's header says nothing).
    if (b <= 8) {
        const uint32_t entryBytes = size == 12 ? 3 : 4;
        const uint32_t used = size == 12 ? 0 : le32(h + 46);
        const uint64_t at = 14 + uint64_t(size) + maskBytes;
        uint64_t count = used == 0 || used > (1u << b) ? (1u << b) : used;
        if (l->dataAt >= at && (l->dataAt - at) / entryBytes < count) count = (l->dataAt - at) / entryBytes;
        uint8_t entries[256 * 4];
        const size_t n = input.readAt(at, entries, size_t(count * entryBytes));
        if (input.failed()) {
            *error = readFailure(input);
            return false;
        }
        if (n < count * entryBytes) return fail(error, kEndsInHeader);
        for (uint64_t i = 0; i < count; ++i) {
            const uint8_t* e = entries + i * entryBytes;
            l->palette[i][0] = e[2], l->palette[i][1] = e[1], l->palette[i][2] = e[0];
        }
        l->colours = int(count);
    }
    // Every row padded to 4 bytes; the last may lack its padding. RLE takes 2 bytes a row at the least.
    l->stride = (uint64_t(l->width) * uint64_t(b) + 31) / 32 * 4;
    const uint64_t last = (uint64_t(l->width) * uint64_t(b) + 7) / 8;
    const uint64_t need = rle ? 2 * uint64_t(rows) : (uint64_t(rows) - 1) * l->stride + last;
    if (l->dataAt > input.size() || input.size() - l->dataAt < need) return fail(error, kEndsInImage);
    return true;
}

}  // namespace

bool readBmpHeader(Input& input, ImageHeader* header, std::string* error) {
    std::unique_ptr<Layout> l(new Layout);
    if (!readLayout(input, l.get(), error)) return false;
    header->width = int(l->width);
    header->height = int(l->height < 0 ? -l->height : l->height);
    header->channels = 3;
    const bool rle = l->compression == kRle8 || l->compression == kRle4;
    header->memory = (rle ? uint64_t(l->width) * uint64_t(header->height) : l->stride) + uint64_t(l->width) * 3 + kPageMemory;
    return true;
}

#ifndef _WIN32
namespace {

// The palette indices of an RLE8 or RLE4 image, bottom row first: runs of one index (RLE4: two
// alternating), escapes for the end of a row, of the image and a move, and literal runs padded to
// 2 bytes. Pixels the data skips keep index 0; pixels beyond the image are dropped. The indices
// come zeroed from calloc, which need not touch what the data never reaches.
bool unpackRle(Input& input, const Layout& l, std::unique_ptr<uint8_t, Image::Free>* indices, std::string* error) {
    const size_t width = size_t(l.width), rows = size_t(l.height);
    indices->reset(static_cast<uint8_t*>(calloc(rows, width)));
    if (!*indices) return fail(error, kNoMemory);
    Stream s(input, l.dataAt);
    const bool four = l.compression == kRle4;
    size_t x = 0, y = 0;
    auto put = [&](uint8_t index) {
        if (x < width && y < rows) indices->get()[y * width + x] = index;
        ++x;
    };
    uint8_t pair[2], literal[256];
    while (y < rows) {
        if (s.read(pair, 2) != 2) {
            if (input.failed()) *error = readFailure(input);
            return input.failed() ? false : fail(error, kEndsInImage);
        }
        if (pair[0] > 0) {
            for (int i = 0; i < pair[0]; ++i) put(four ? (i % 2 ? pair[1] & 15 : pair[1] >> 4) : pair[1]);
        } else if (pair[1] == 0) {  // end of the row
            x = 0, ++y;
        } else if (pair[1] == 1) {  // end of the image
            break;
        } else if (pair[1] == 2) {  // a move right and up
            uint8_t move[2];
            if (s.read(move, 2) != 2) return fail(error, kEndsInImage);
            x += move[0], y += move[1];
        } else {  // pair[1] indices as they are, in a whole number of 2-byte words
            const size_t count = pair[1], bytes = four ? (count + 1) / 2 : count;
            if (s.read(literal, (bytes + 1) / 2 * 2) != (bytes + 1) / 2 * 2) return fail(error, kEndsInImage);
            for (size_t i = 0; i < count; ++i) put(four ? (i % 2 ? literal[i / 2] & 15 : literal[i / 2] >> 4) : literal[i]);
        }
    }
    return true;
}

}  // namespace

bool decodeBmp(Input& input, const ImageHeader& header, const RowSink& sink, std::string* error) {
    try {
        std::unique_ptr<Layout> l(new Layout);
        if (!readLayout(input, l.get(), error)) return false;
        const size_t width = size_t(l->width), rows = size_t(l->height < 0 ? -l->height : l->height);
        if (int(width) != header.width || int(rows) != header.height)
            return fail(error, "its data is damaged (the header changed)");
        std::vector<uint8_t> line(size_t(l->stride)), row(width * 3);
        std::unique_ptr<uint8_t, Image::Free> unpacked;
        const bool rle = l->compression == kRle8 || l->compression == kRle4;
        if (rle && !unpackRle(input, *l, &unpacked, error)) return false;
        const int b = l->bits;
        for (size_t y = 0; y < rows; ++y) {
            const size_t fileRow = l->height < 0 ? y : rows - 1 - y;
            if (!rle) {
                const size_t n = input.readAt(l->dataAt + fileRow * l->stride, line.data(), line.size());
                if (input.failed()) {
                    *error = readFailure(input);
                    return false;
                }
                if (n < (width * size_t(b) + 7) / 8) return fail(error, kEndsInImage);
            }
            uint8_t* out = row.data();
            for (size_t x = 0; x < width; ++x, out += 3) {
                if (b <= 8) {
                    const int index = rle ? unpacked.get()[fileRow * width + x]
                                          : line[x * size_t(b) / 8] >> (8 - b - int(x * size_t(b) % 8)) & ((1 << b) - 1);
                    if (index >= l->colours)
                        return fail(error, "its data is damaged (colour " + std::to_string(index) + " of a palette of " +
                                               std::to_string(l->colours) + ")");
                    memcpy(out, l->palette[index], 3);
                } else if (b == 24) {
                    out[0] = line[3 * x + 2], out[1] = line[3 * x + 1], out[2] = line[3 * x];
                } else {
                    const uint32_t pixel = b == 16 ? le16(&line[2 * x]) : le32(&line[4 * x]);
                    const uint8_t alpha = l->alpha ? l->masks[3].of(pixel) : 255;
                    for (int c = 0; c < 3; ++c) out[c] = onWhite(l->masks[c].of(pixel), alpha, 255);
                }
            }
            sink(row.data(), 1);
        }
        return true;
    } catch (const std::bad_alloc&) {
        *error = cannotDecode(Format::bmp, kNoMemory);
        return false;
    }
}

// --- Writing: a 40-byte info header; 1, 4 and 8 bits through a palette (white and black, 16 or
// 256 grey levels), 24 and 32 direct; rows bottom first, each padded to 4 bytes.

std::vector<uint8_t> writeBmp(const Picture& p) {
    const int bits = p.bitsPerPixel;
    const uint32_t colours = bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
    const size_t width = size_t(p.width), stride = (width * size_t(bits) + 31) / 32 * 4;
    const uint32_t dataAt = 14 + 40 + 4 * colours;
    std::vector<uint8_t> out;
    try {
        out.reserve(dataAt + stride * size_t(p.height));
    } catch (const std::bad_alloc&) {
        return out;
    }
    auto put16 = [&](uint32_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) { put16(v & 0xFFFF), put16(v >> 16); };
    out.push_back('B'), out.push_back('M');
    put32(uint32_t(dataAt + stride * size_t(p.height))), put32(0), put32(dataAt);
    put32(40), put32(uint32_t(p.width)), put32(uint32_t(p.height)), put16(1), put16(uint32_t(bits));
    put32(kRgb), put32(uint32_t(stride * size_t(p.height)));
    put32(2835), put32(2835);  // 72 dots per inch
    put32(colours), put32(colours);
    for (uint32_t i = 0; i < colours; ++i) {
        // 1 bit: 0 white, 1 black (PBM's bits); grey levels from black up.
        const uint32_t level = bits == 1 ? (i ? 0 : 255) : i * 255 / (colours - 1);
        put32(level * 0x010101u);
    }
    std::vector<uint8_t> line(stride);
    for (int y = p.height - 1; y >= 0; --y) {
        const uint8_t* row = p.row(y);
        std::fill(line.begin(), line.end(), 0);
        if (bits == 1) memcpy(line.data(), row, (width + 7) / 8);
        for (size_t x = 0; x < width && bits > 1; ++x) {
            switch (bits) {
                case 4: line[x / 2] |= uint8_t((row[x] * 15 + 127) / 255 << (x % 2 ? 0 : 4)); break;
                case 8: line[x] = row[x]; break;
                default: {
                    uint8_t* q = &line[x * size_t(bits / 8)];
                    q[0] = row[3 * x + 2], q[1] = row[3 * x + 1], q[2] = row[3 * x];
                }
            }
        }
        if (bits == 1 && width % 8) line[width / 8] &= uint8_t(0xFF00 >> (width % 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

#endif

}  // namespace codecs
