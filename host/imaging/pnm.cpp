// PBM, PGM and PPM, plain (P1, P2, P3) and raw (P4, P5, P6), and PAM (P7).
#include <stdint.h>
#include <string.h>
#include "images.h"

namespace {

bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class Reader {
public:
    Reader(const uint8_t* bytes, size_t count) : b_(bytes), n_(count) {}
    // Skips whitespace and comments, then reads a decimal number.
    bool number(uint32_t* value) {
        skipSpace();
        if (i_ >= n_ || b_[i_] < '0' || b_[i_] > '9') return false;
        uint64_t v = 0;
        while (i_ < n_ && b_[i_] >= '0' && b_[i_] <= '9') {
            v = v * 10 + (b_[i_++] - '0');
            if (v > 0xFFFFFFFFu) return false;
        }
        *value = uint32_t(v);
        return true;
    }
    // A word of a PAM header line.
    std::string word() {
        skipSpace();
        size_t start = i_;
        while (i_ < n_ && !space(b_[i_])) ++i_;
        return std::string(reinterpret_cast<const char*>(b_) + start, i_ - start);
    }
    void skipLine() {
        while (i_ < n_ && b_[i_] != '\n') ++i_;
        if (i_ < n_) ++i_;
    }
    // A plain PBM pixel: one 0 or 1, whitespace between pixels optional.
    bool bit(uint32_t* value) {
        skipSpace();
        if (i_ >= n_ || (b_[i_] != '0' && b_[i_] != '1')) return false;
        *value = b_[i_++] - '0';
        return true;
    }
    // The single whitespace byte that ends the header of a raw file.
    bool endOfHeader() {
        if (i_ >= n_ || !space(b_[i_])) return false;
        ++i_;
        return true;
    }
    size_t position() const { return i_; }

private:
    void skipSpace() {
        while (i_ < n_) {
            if (b_[i_] == '#') {
                while (i_ < n_ && b_[i_] != '\n') ++i_;
            } else if (space(b_[i_])) {
                ++i_;
            } else {
                break;
            }
        }
    }
    const uint8_t* b_;
    size_t n_, i_ = 2;
};

struct Layout {
    int kind = 0;  // 1 to 7, as in the magic number
    uint32_t width = 0, height = 0, maxValue = 1, depth = 1;
    size_t dataAt = 0;
    uint64_t minimumData = 0;  // bytes of pixel data the header implies at the least
};

const char* pnmName(int kind) {
    return kind == 7 ? "PAM" : kind == 1 || kind == 4 ? "PBM" : kind == 2 || kind == 5 ? "PGM" : "PPM";
}

bool parseLayout(const uint8_t* bytes, size_t count, uint64_t fileSize, Layout* l, std::string* error) {
    *error = "not a PBM, PGM, PPM or PAM file";
    if (count < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return false;
    l->kind = bytes[1] - '0';
    const std::string name = pnmName(l->kind);
    *error = "the " + name + " header is malformed";
    Reader r(bytes, count);
    if (l->kind == 7) {
        l->depth = 0;
        for (;;) {
            std::string key = r.word();
            if (key == "ENDHDR") {
                r.skipLine();
                break;
            }
            if (key.empty()) return false;
            bool ok = true;
            if (key == "WIDTH") ok = r.number(&l->width);
            else if (key == "HEIGHT") ok = r.number(&l->height);
            else if (key == "DEPTH") ok = r.number(&l->depth);
            else if (key == "MAXVAL") ok = r.number(&l->maxValue);
            else r.skipLine();  // TUPLTYPE and anything else: the depth says what a pixel holds
            if (!ok) return false;
        }
        if (l->depth < 1 || l->depth > 4) {
            *error = "the PAM file has " + std::to_string(l->depth) + " samples a pixel; 1 to 4 are read";
            return false;
        }
    } else {
        const bool bitmap = l->kind == 1 || l->kind == 4;
        if (!r.number(&l->width) || !r.number(&l->height) || (!bitmap && !r.number(&l->maxValue))) return false;
        if (l->kind >= 4 && !r.endOfHeader()) return false;
        l->depth = l->kind == 3 || l->kind == 6 ? 3 : 1;
    }
    if (l->width == 0 || l->height == 0 || l->maxValue == 0 || l->maxValue > 65535) return false;
    l->dataAt = r.position();
    const uint64_t samples = uint64_t(l->width) * l->height * l->depth;
    const uint64_t sampleBytes = l->maxValue > 255 ? 2 : 1;
    switch (l->kind) {
        case 1: l->minimumData = samples; break;                // one digit a pixel
        case 2: case 3: l->minimumData = 2 * samples - 1; break;  // digits and a space between
        case 4: l->minimumData = uint64_t((l->width + 7) / 8) * l->height; break;
        default: l->minimumData = samples * sampleBytes;
    }
    if (fileSize < l->dataAt || fileSize - l->dataAt < l->minimumData) {
        *error = "the " + name + " file ends before its last pixel: its header declares " + std::to_string(l->width) +
                 " x " + std::to_string(l->height) + " pixels";
        return false;
    }
    return true;
}

}  // namespace

bool readPnmHeader(const uint8_t* bytes, size_t count, uint64_t fileSize, ImageHeader* header, std::string* error) {
    Layout l;
    if (!parseLayout(bytes, count, fileSize, &l, error)) return false;
    if (l.width > 0x7FFFFFFF || l.height > 0x7FFFFFFF) {
        *error = std::string("the ") + pnmName(l.kind) + " image is too large";
        return false;
    }
    header->format = l.kind == 7 ? Format::pam : l.kind == 1 || l.kind == 4 ? Format::pbm
                   : l.kind == 2 || l.kind == 5 ? Format::pgm : Format::ppm;
    header->width = int(l.width);
    header->height = int(l.height);
    header->components = int(l.depth);
    return true;
}

bool decodePnm(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    Layout l;
    if (!parseLayout(bytes.data(), bytes.size(), bytes.size(), &l, error)) return false;
    const bool bitmap = l.kind == 1 || l.kind == 4;
    const bool alpha = l.depth == 2 || l.depth == 4;
    const int channels = l.depth >= 3 ? 3 : 1;
    const size_t pixels = size_t(l.width) * l.height;
    image->width = int(l.width);
    image->height = int(l.height);
    image->channels = channels;
    image->pixels.reset(static_cast<uint8_t*>(malloc(pixels * channels)));
    if (!image->pixels) {
        *error = "there is not enough memory for its " + std::to_string(l.width) + " x " + std::to_string(l.height) +
                 " pixels";
        return false;
    }
    uint8_t* out = image->pixels.get();
    const uint8_t* data = bytes.data() + l.dataAt;
    if (l.kind == 4) {  // raw bits, each row padded to whole bytes; 1 is black
        const size_t rowBytes = (l.width + 7) / 8;
        for (size_t y = 0; y < l.height; ++y, data += rowBytes)
            for (size_t x = 0; x < l.width; ++x) *out++ = data[x >> 3] << (x & 7) & 0x80 ? 0 : 255;
        return true;
    }
    Reader r(bytes.data(), bytes.size());
    if (l.kind <= 3) {  // plain: read the header again to stand where the pixels begin
        uint32_t skip;
        r.number(&skip);
        r.number(&skip);
        if (!bitmap) r.number(&skip);
    }
    const size_t sampleBytes = l.maxValue > 255 ? 2 : 1;
    const uint32_t max = l.maxValue;
    uint32_t sample[4];
    for (size_t p = 0, s = 0; p < pixels; ++p) {
        for (uint32_t c = 0; c < l.depth; ++c, ++s) {
            uint32_t& v = sample[c];
            if (l.kind >= 5) {
                v = sampleBytes == 2 ? uint32_t(data[2 * s]) << 8 | data[2 * s + 1] : data[s];
            } else if (!(bitmap ? r.bit(&v) : r.number(&v))) {
                *error = std::string("the ") + pnmName(l.kind) + " file ends before its last pixel";
                return false;
            }
            if (v > max) {
                *error = std::string("a ") + pnmName(l.kind) + " sample exceeds the maximum value";
                return false;
            }
            // In a PBM 1 is black; all other samples run from black (0) to the maximum value.
            v = bitmap ? (v ? 0 : 255) : (v * 255 + max / 2) / max;
        }
        const uint32_t a = alpha ? sample[l.depth - 1] : 255;
        for (int c = 0; c < channels; ++c) *out++ = uint8_t((sample[c] * a + 255 * (255 - a) + 127) / 255);
    }
    return true;
}
