// PBM, PGM and PPM, plain (P1, P2, P3) and raw (P4, P5, P6), and PAM (P7): the header checked
// against the bytes present before anything is allocated, then the pixels row by row.
#include <stdint.h>
#include <string.h>
#include <algorithm>
#include "codecs.h"

namespace codecs {
namespace {

bool space(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The header's words and numbers, from the file's first bytes.
class HeaderReader {
public:
    HeaderReader(const uint8_t* bytes, size_t count) : b_(bytes), n_(count) {}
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

// The pixels of a plain file: numbers (and a plain PBM's digits, which need no space between
// them) through a stream.
class PlainReader {
public:
    explicit PlainReader(Stream& stream) : s_(stream) {}
    bool number(uint32_t* value) {
        if (!skipSpace() || c_ < '0' || c_ > '9') return false;
        uint64_t v = 0;
        do {
            v = std::min<uint64_t>(v * 10 + uint64_t(c_ - '0'), 0xFFFFFFFFu);  // past any maximum value
            have_ = false;
        } while (peek() && c_ >= '0' && c_ <= '9');
        *value = uint32_t(v);
        return true;
    }
    bool bit(uint32_t* value) {
        if (!skipSpace() || (c_ != '0' && c_ != '1')) return false;
        *value = uint32_t(c_ - '0');
        have_ = false;
        return true;
    }
    // After a number or bit that was not read: whether the file had ended, not held something else.
    bool ended() { return !skipSpace(); }

private:
    bool peek() {
        if (!have_) have_ = s_.read(&c_, 1) == 1;
        return have_;
    }
    bool skipSpace() {
        while (peek()) {
            if (c_ == '#') {
                while (peek() && c_ != '\n') have_ = false;
            } else if (space(c_)) {
                have_ = false;
            } else {
                return true;
            }
        }
        return false;
    }
    Stream& s_;
    uint8_t c_ = 0;
    bool have_ = false;
};

struct Layout {
    int kind = 0;  // 1 to 7, as in the magic number
    uint32_t width = 0, height = 0, maxValue = 1, depth = 1;
    size_t dataAt = 0;
};

const char* pnmName(int kind) {
    return kind == 7 ? "PAM" : kind == 1 || kind == 4 ? "PBM" : kind == 2 || kind == 5 ? "PGM" : "PPM";
}

bool parseLayout(Input& input, Layout* l, std::string* error) {
    uint8_t bytes[65536];
    const size_t count = input.readAt(0, bytes, sizeof bytes);
    if (input.failed()) {
        *error = readFailure(input);
        return false;
    }
    *error = "not a PBM, PGM, PPM or PAM file";
    if (count < 2 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') return false;
    l->kind = bytes[1] - '0';
    const std::string name = pnmName(l->kind);
    *error = "the " + name + " header is malformed";
    HeaderReader r(bytes, count);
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
    if (l->width > 0x7FFFFFFF || l->height > 0x7FFFFFFF) {
        *error = "the " + name + " image is too large";
        return false;
    }
    l->dataAt = r.position();
    // The pixel data the header implies at the least.
    const uint64_t samples = uint64_t(l->width) * l->height * l->depth;
    uint64_t minimum = samples * (l->maxValue > 255 ? 2 : 1);
    switch (l->kind) {
        case 1: minimum = samples; break;                // one digit a pixel
        case 2: case 3: minimum = 2 * samples - 1; break;  // digits and a space between
        case 4: minimum = uint64_t((l->width + 7) / 8) * l->height; break;
    }
    const uint64_t fileSize = input.size();
    if (fileSize < l->dataAt || fileSize - l->dataAt < minimum) {
        *error = "the " + name + " file ends before its last pixel: its header declares " + std::to_string(l->width) +
                 " x " + std::to_string(l->height) + " pixels";
        return false;
    }
    return true;
}

}  // namespace

bool readPnmHeader(Input& input, ImageHeader* header, std::string* error) {
    Layout l;
    if (!parseLayout(input, &l, error)) return false;
    header->format = l.kind == 7 ? Format::pam : l.kind == 1 || l.kind == 4 ? Format::pbm
                   : l.kind == 2 || l.kind == 5 ? Format::pgm : Format::ppm;
    header->width = int(l.width);
    header->height = int(l.height);
    header->channels = l.depth >= 3 ? 3 : 1;
    // A raw row of 16-bit samples and the row made of it.
    header->memory = uint64_t(l.width) * l.depth * 2 + uint64_t(l.width) * 3 + (1u << 20) + kPageMemory;
    return true;
}

bool decodePnm(Input& input, const ImageHeader& header, const RowSink& sink, std::string* error) {
    Layout l;
    if (!parseLayout(input, &l, error)) return false;
    if (int(l.width) != header.width || int(l.height) != header.height) {
        *error = std::string("the ") + pnmName(l.kind) + " file changed while it was read";
        return false;
    }
    const bool bitmap = l.kind == 1 || l.kind == 4, plain = l.kind <= 3;
    const bool alpha = l.depth == 2 || l.depth == 4;
    const size_t width = l.width, channels = size_t(header.channels), depth = l.depth;
    const size_t sampleBytes = l.maxValue > 255 ? 2 : 1;
    const size_t rawBytes = l.kind == 4 ? (width + 7) / 8 : width * depth * sampleBytes;
    try {
        std::unique_ptr<Stream> stream(new Stream(input, l.dataAt));
        PlainReader text(*stream);
        std::vector<uint8_t> raw(plain ? 0 : rawBytes), row(width * channels);
        for (uint32_t y = 0; y < l.height; ++y) {
            if (!plain && stream->read(raw.data(), raw.size()) != raw.size()) {
                *error = input.failed() ? readFailure(input)
                                        : std::string("the ") + pnmName(l.kind) + " file ends before its last pixel";
                return false;
            }
            uint8_t* out = row.data();
            for (size_t x = 0; x < width; ++x) {
                uint32_t sample[4];
                for (size_t c = 0; c < depth; ++c) {
                    uint32_t& v = sample[c];
                    const size_t s = x * depth + c;
                    if (l.kind == 4) {  // raw bits, each row padded to whole bytes
                        v = raw[x >> 3] >> (7 - (x & 7)) & 1;
                    } else if (!plain) {
                        v = sampleBytes == 2 ? uint32_t(raw[2 * s]) << 8 | raw[2 * s + 1] : raw[s];
                    } else if (!(bitmap ? text.bit(&v) : text.number(&v))) {
                        const std::string file = std::string("the ") + pnmName(l.kind) + " file ";
                        *error = input.failed() ? readFailure(input)
                               : text.ended() ? file + "ends before its last pixel"
                               : file + (bitmap ? "has something other than 0 or 1 where a pixel should be"
                                                : "has something other than a number where a sample should be");
                        return false;
                    }
                    if (v > l.maxValue) {
                        *error = std::string("a ") + pnmName(l.kind) + " sample exceeds the maximum value";
                        return false;
                    }
                }
                // In a PBM 1 is black; all other samples run from black (0) to the maximum value.
                if (bitmap) {
                    *out++ = sample[0] ? 0 : 255;
                    continue;
                }
                for (size_t c = 0; c < channels; ++c)
                    *out++ = alpha ? onWhite(sample[c], sample[depth - 1], l.maxValue) : eightBit(sample[c], l.maxValue);
            }
            sink(row.data(), 1);
        }
    } catch (const std::bad_alloc&) {
        *error = std::string("the ") + pnmName(l.kind) + " image cannot be decoded: " + kNoMemory;
        return false;
    }
    return true;
}

}  // namespace codecs
