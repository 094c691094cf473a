// PBM, PGM and PPM, plain (P1, P2, P3) and raw (P4, P5, P6).
#include <stdint.h>
#include "images.h"

namespace {

// A cursor over the file's bytes that decodePnm moves through the header and, in plain files,
// through the samples as well. It starts behind the two bytes of the magic number, so the file
// must have at least two bytes, or left() would wrap around. It keeps a reference, and the vector
// must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& bytes) : b_(bytes) {}
    // Skips whitespace and comments, then reads a decimal number.
    bool number(uint32_t* value) {
        skipSpace();
        if (i_ >= b_.size() || b_[i_] < '0' || b_[i_] > '9') return false;
        uint64_t v = 0;
        while (i_ < b_.size() && b_[i_] >= '0' && b_[i_] <= '9') {
            // v is at most 0xFFFFFFFF before each step, so 64 bits hold the product and the sum.
            // The digit loop stops at the first other byte without consuming it, which leaves the
            // whitespace for endOfHeader.
            v = v * 10 + (b_[i_++] - '0');
            if (v > 0xFFFFFFFFu) return false;
        }
        *value = uint32_t(v);
        return true;
    }
    // A plain PBM pixel: one 0 or 1, whitespace between pixels optional.
    bool bit(uint32_t* value) {
        // Takes one digit only, so "101" is three pixels here where number() would read one
        // hundred and one.
        skipSpace();
        if (i_ >= b_.size() || (b_[i_] != '0' && b_[i_] != '1')) return false;
        *value = b_[i_++] - '0';
        return true;
    }
    // The single whitespace byte that ends the header of a raw file.
    bool endOfHeader() {
        // Exactly one byte is taken, and no comment skipped: the pixel data follows at once, and
        // its first bytes may themselves have the values of whitespace or '#'.
        if (i_ >= b_.size() || !space(b_[i_])) return false;
        ++i_;
        return true;
    }
    size_t position() const { return i_; }
    size_t left() const { return b_.size() - i_; }

private:
    static bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
    void skipSpace() {
        while (i_ < b_.size()) {
            // The comment's newline is left in place, and the next round skips it as whitespace.
            if (b_[i_] == '#') {
                while (i_ < b_.size() && b_[i_] != '\n') ++i_;
            } else if (space(b_[i_])) {
                ++i_;
            } else {
                break;
            }
        }
    }
    const std::vector<uint8_t>& b_;
    size_t i_ = 2;
};

}  // namespace

// The error text is set ahead of the checks it belongs to, so it is not empty after success
// either: only the result tells. A plain file can fail midway through its samples, when image
// already has its size and some pixels, so image counts only when the result is true.
bool decodePnm(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    *error = "not a PBM, PGM or PPM file";
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '6') return false;
    const int kind = bytes[1] - '0';  // 1/4 bitmap, 2/5 grey, 3/6 colour
    const bool raw = kind >= 4;
    const bool bitmap = kind == 1 || kind == 4;
    Reader r(bytes);
    // Bitmaps have no maximum in their header. The 1 kept for them gives one byte per sample below
    // and lets both values of a bit pass the range check.
    uint32_t width, height, maxValue = 1;
    *error = "the PNM header is malformed";
    if (!r.number(&width) || !r.number(&height) || (!bitmap && !r.number(&maxValue))) return false;
    if (raw && !r.endOfHeader()) return false;
    if (width == 0 || height == 0 || maxValue == 0 || maxValue > 65535) return false;
    // The product is taken in 64 bits, where two 32-bit factors cannot overflow. As neither side
    // is 0, the limit of 2^28 pixels also bounds each side alone, so both fit an int.
    if (uint64_t(width) * height > (uint64_t(1) << 28)) {
        *error = "the PNM image is too large";
        return false;
    }
    const int channels = kind == 3 || kind == 6 ? 3 : 1;
    const size_t samples = size_t(width) * height * channels;
    const size_t sampleBytes = maxValue > 255 ? 2 : 1;
    if (raw) {
        // Raw bitmaps are measured in whole bytes per row: 10 pixels take 2 bytes. The length is
        // checked once here, and the raw loops below rely on it and check no bounds; plain files
        // find their end while reading.
        size_t need = bitmap ? size_t((width + 7) / 8) * height : samples * sampleBytes;
        if (r.left() < need) {
            *error = "the PNM file ends before its last pixel";
            return false;
        }
    }
    image->width = int(width);
    image->height = int(height);
    image->channels = channels;
    image->pixels.assign(samples, 0);
    const uint8_t* data = bytes.data() + r.position();
    if (kind == 4) {  // raw bits, each row padded to whole bytes; 1 is black
        const size_t rowBytes = (width + 7) / 8;
        uint8_t* pixel = image->pixels.data();
        // Pixel 10 is in byte 1; shifted left by 2, its bit reaches 0x80, where it is tested.
        for (size_t y = 0; y < height; ++y, data += rowBytes)
            for (size_t x = 0; x < width; ++x) *pixel++ = data[x >> 3] << (x & 7) & 0x80 ? 0 : 255;
        return true;
    }
    for (size_t s = 0; s < samples; ++s) {
        uint32_t v;
        if (raw) {
            // Samples of two bytes have the high byte first.
            v = sampleBytes == 2 ? uint32_t(data[2 * s]) << 8 | data[2 * s + 1] : data[s];
        } else if (!(bitmap ? r.bit(&v) : r.number(&v))) {
            *error = "the PNM file ends before its last pixel";
            return false;
        }
        // Without this check a larger sample would scale beyond 255 and wrap in the byte. Scaling
        // rounds to the nearest: 512 of 1023 gives (130560 + 511) / 1023 = 128.
        if (v > maxValue) {
            *error = "a PNM sample exceeds the maximum value";
            return false;
        }
        // In a bitmap 1 is black; grey and colour samples run from black (0) to maxValue.
        image->pixels[s] = bitmap ? uint8_t(v ? 0 : 255) : uint8_t((v * 255 + maxValue / 2) / maxValue);
    }
    return true;
}

// Writes a raw PBM, turning grey below 128 into black and the rest into white.
std::vector<uint8_t> encodePbm(const Image& image) {
    std::string header = "P4\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n";
    std::vector<uint8_t> pbm(header.begin(), header.end());
    const size_t rowBytes = size_t(image.width + 7) / 8;
    // Zero bits are white, so the loop sets only black pixels, and the padding at the end of each
    // row stays 0.
    pbm.resize(header.size() + rowBytes * image.height, 0);
    uint8_t* rows = pbm.data() + header.size();
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (image.grey(x, y) < 128) rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return pbm;
}
