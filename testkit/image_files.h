// Small image files that tests write themselves, byte by byte from their formats' rules (no
// image library): a grey image and its PGM, PAM, BMP, PNG and GIF files; and, in files::, files
// of every kind the command's readers take, each stating exactly what it holds: PNG (any colour
// type and bit depth, interlaced or not, chunks of the test's own; deflate's stored blocks), BMP
// (any info header, bits, masks, palette, rows either way up, RLE data as given), PAM and 16-bit
// PGM, GIF (a palette, a transparent colour, a frame anywhere on the screen, interlaced or not).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <functional>
#include <string>
#include <vector>

// A grey image, one byte a pixel (0 black .. 255 white), rows top first.
struct Grey {
    int width, height;
    std::vector<uint8_t> level;
    uint8_t at(int x, int y) const { return level[size_t(y) * width + x]; }
};
// The grey image of f(x, y), clamped to 0..255.
Grey makeGrey(int width, int height, const std::function<int(int, int)>& f);

std::vector<uint8_t> pgmOf(const Grey& g);
// A PAM of depth samples a pixel, each sample the grey image's level (alpha, the last of 2 or 4
// samples: opaque), TUPLTYPE tupleType, of 2 bytes above a maximum value of 255.
std::vector<uint8_t> pamOf(const Grey& g, int depth, const std::string& tupleType, int maxValue = 255);
// A 24-bit BMP, rows bottom first.
std::vector<uint8_t> bmpOf(const Grey& g);
// An 8-bit grey PNG, its pixels in stored (uncompressed) deflate blocks, with an ancillary chunk
// before the pixels when extraLength is not 0: it declares extraLength bytes and holds padding.
// Interlaced, its rows go in Adam7's seven passes.
std::vector<uint8_t> pngOf(const Grey& g, uint32_t extraLength = 0, size_t padding = 0, bool interlaced = false);
// Appends a PNG chunk that declares declaredLength bytes and holds data, with its CRC.
void pngChunk(std::vector<uint8_t>* png, const std::string& type, const std::vector<uint8_t>& data,
              uint32_t declaredLength);
// A GIF of grey frames with a 256-level grey palette, each frame with a delay (an animation).
// Its LZW codes are all 9 bits wide: a clear code comes before the code table would grow.
std::vector<uint8_t> gifOf(const std::vector<Grey>& frames);

namespace files {

using Bytes = std::vector<uint8_t>;

inline uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

inline void big32(Bytes* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(v >> s));
}
inline void little16(Bytes* b, uint32_t v) { b->push_back(uint8_t(v)), b->push_back(uint8_t(v >> 8)); }
inline void little32(Bytes* b, uint32_t v) { little16(b, v & 0xFFFF), little16(b, v >> 16); }

// A PNG chunk: length, type, data, CRC.
inline Bytes pngChunk(const std::string& type, const Bytes& data) {
    Bytes c;
    big32(&c, uint32_t(data.size()));
    c.insert(c.end(), type.begin(), type.end());
    c.insert(c.end(), data.begin(), data.end());
    big32(&c, crc32(c.data() + 4, c.size() - 4));
    return c;
}

// A zlib stream of stored blocks.
inline Bytes zlibStored(const Bytes& raw) {
    Bytes z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + long(at), raw.begin() + long(at + n));
        if (raw.empty()) break;
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    big32(&z, b << 16 | a);
    return z;
}

// The samples of a pixel: one (grey, or a palette index) to four (colour and alpha).
using Samples = std::function<std::vector<uint32_t>(int x, int y)>;

// A PNG of the given colour type (0 grey, 2 colour, 3 palette, 4 grey and alpha, 6 colour and
// alpha) and bit depth, chunks such as PLTE and tRNS before the pixels, rows unfiltered.
// Interlaced, the rows go in Adam7's seven passes.
inline Bytes png(int width, int height, int bitDepth, int colourType, const Samples& samples,
                 const std::vector<Bytes>& chunks = {}, bool interlaced = false) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ihdr;
    big32(&ihdr, uint32_t(width));
    big32(&ihdr, uint32_t(height));
    ihdr.insert(ihdr.end(), {uint8_t(bitDepth), uint8_t(colourType), 0, 0, uint8_t(interlaced)});
    Bytes all = pngChunk("IHDR", ihdr);
    for (const Bytes& c : chunks) all.insert(all.end(), c.begin(), c.end());
    file.insert(file.end(), all.begin(), all.end());
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int whole[4] = {0, 0, 1, 1};
    Bytes raw;
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const int* a = interlaced ? passes[p] : whole;  // first column, first row, steps
        if (a[0] >= width) continue;  // a pass without columns has no rows either
        for (int y = a[1]; y < height; y += a[3]) {
            raw.push_back(0);
            uint32_t bits = 0;
            int count = 0;
            for (int x = a[0]; x < width; x += a[2]) {
                for (uint32_t v : samples(x, y)) {
                    if (bitDepth == 16) {
                        raw.push_back(uint8_t(v >> 8)), raw.push_back(uint8_t(v));
                    } else {
                        bits = bits << bitDepth | v, count += bitDepth;
                        if (count == 8) raw.push_back(uint8_t(bits)), bits = 0, count = 0;
                    }
                }
            }
            if (count) raw.push_back(uint8_t(bits << (8 - count)));
        }
    }
    const Bytes idat = pngChunk("IDAT", zlibStored(raw)), iend = pngChunk("IEND", {});
    file.insert(file.end(), idat.begin(), idat.end());
    file.insert(file.end(), iend.begin(), iend.end());
    return file;
}

// A BMP: file header, an info header of headerBytes (12, 40, 52, 56, 64, 108, 124), the masks
// after a 40-byte header when compression is BITFIELDS (3) or ALPHABITFIELDS (6), the palette
// (blue, green, red, 0; blue, green, red for 12 bytes), then the rows as pixel gives them
// (indices or packed values of bits each, rows bottom first unless height is negative, padded to
// 4 bytes), or the data given (RLE).
struct Bmp {
    uint32_t headerBytes = 40;
    int32_t width = 1, height = 1;
    int bits = 24;
    uint32_t compression = 0;
    uint32_t masks[4] = {0, 0, 0, 0};
    std::vector<uint32_t> palette;  // 0x00RRGGBB
    std::function<uint32_t(int x, int y)> pixel;
    Bytes data;  // instead of pixel's rows
};

inline Bytes bmp(const Bmp& b) {
    const int rows = b.height < 0 ? -b.height : b.height;
    Bytes pixels = b.data;
    if (pixels.empty()) {
        const size_t stride = (size_t(b.width) * size_t(b.bits) + 31) / 32 * 4;
        for (int i = 0; i < rows; ++i) {
            const int y = b.height < 0 ? i : rows - 1 - i;
            Bytes line(stride, 0);
            for (int x = 0; x < b.width; ++x) {
                const uint32_t v = b.pixel(x, y);
                const size_t bit = size_t(x) * size_t(b.bits);
                if (b.bits < 8) line[bit / 8] |= uint8_t(v << (8 - b.bits - int(bit % 8)));
                else for (int k = 0; k < b.bits / 8; ++k) line[bit / 8 + size_t(k)] = uint8_t(v >> (8 * k));
            }
            pixels.insert(pixels.end(), line.begin(), line.end());
        }
    }
    Bytes info;
    if (b.headerBytes == 12) {
        little32(&info, 12), little16(&info, uint32_t(b.width)), little16(&info, uint32_t(b.height));
        little16(&info, 1), little16(&info, uint32_t(b.bits));
    } else {
        little32(&info, b.headerBytes), little32(&info, uint32_t(b.width)), little32(&info, uint32_t(b.height));
        little16(&info, 1), little16(&info, uint32_t(b.bits)), little32(&info, b.compression);
        little32(&info, uint32_t(pixels.size())), little32(&info, 2835), little32(&info, 2835);
        little32(&info, uint32_t(b.palette.size())), little32(&info, 0);
        const bool masked = b.compression == 3 || b.compression == 6;
        if (b.headerBytes > 40 || masked)
            for (int i = 0; i < (b.headerBytes >= 56 || b.compression == 6 ? 4 : 3); ++i) little32(&info, b.masks[i]);
        if (info.size() < b.headerBytes) info.resize(b.headerBytes, 0);
    }
    for (uint32_t c : b.palette) {
        info.push_back(uint8_t(c)), info.push_back(uint8_t(c >> 8)), info.push_back(uint8_t(c >> 16));
        if (b.headerBytes != 12) info.push_back(0);
    }
    Bytes file = {'B', 'M'};
    little32(&file, uint32_t(14 + info.size() + pixels.size())), little32(&file, 0), little32(&file, uint32_t(14 + info.size()));
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// A PAM of depth samples a pixel, of maxValue (2 bytes a sample above 255).
inline Bytes pam(int width, int height, int depth, uint32_t maxValue, const std::string& tupleType,
                 const Samples& samples) {
    const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) + "\nDEPTH " +
                               std::to_string(depth) + "\nMAXVAL " + std::to_string(maxValue) + "\nTUPLTYPE " +
                               tupleType + "\nENDHDR\n";
    Bytes b(header.begin(), header.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (uint32_t v : samples(x, y)) {
                if (maxValue > 255) b.push_back(uint8_t(v >> 8));
                b.push_back(uint8_t(v));
            }
    return b;
}

// A raw PGM of maxValue.
inline Bytes pgm(int width, int height, uint32_t maxValue, const std::function<uint32_t(int, int)>& level) {
    const std::string header = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                               std::to_string(maxValue) + "\n";
    Bytes b(header.begin(), header.end());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (maxValue > 255) b.push_back(uint8_t(level(x, y) >> 8));
            b.push_back(uint8_t(level(x, y)));
        }
    return b;
}

// A GIF89a: a screen with a global palette of 256 entries (0x00RRGGBB), its frames each at left,
// top of width x height, a graphic control block before each giving the transparent index (or
// none, -1), lines in order or interlaced. LZW codes of 9 bits, a clear code before the table
// would grow.
struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    int transparent = -1;
    bool interlaced = false;
    std::function<uint8_t(int x, int y)> index;
};

inline Bytes gif(int width, int height, const std::vector<uint32_t>& palette, const std::vector<GifFrame>& frames) {
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    little16(&b, uint32_t(width)), little16(&b, uint32_t(height));
    b.insert(b.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = i < int(palette.size()) ? palette[size_t(i)] : 0;
        b.insert(b.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
    }
    for (const GifFrame& f : frames) {
        b.insert(b.end(), {0x21, 0xF9, 4, uint8_t(f.transparent >= 0 ? 1 : 0), 10, 0, uint8_t(f.transparent >= 0 ? f.transparent : 0), 0});
        b.push_back(0x2C);
        little16(&b, uint32_t(f.left)), little16(&b, uint32_t(f.top)), little16(&b, uint32_t(f.width)), little16(&b, uint32_t(f.height));
        b.push_back(f.interlaced ? 0x40 : 0);
        b.push_back(8);
        std::vector<int> order;  // the frame's lines as the file keeps them
        if (f.interlaced) {
            for (int start : {0, 4, 2, 1})
                for (int y = start; y < f.height; y += start == 0 ? 8 : start == 4 ? 8 : start == 2 ? 4 : 2) order.push_back(y);
        } else {
            for (int y = 0; y < f.height; ++y) order.push_back(y);
        }
        Bytes codes;
        uint32_t bits = 0;
        int count = 0, written = 0;
        auto code = [&](uint32_t c) {
            bits |= c << count;
            count += 9;
            while (count >= 8) codes.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
        };
        for (int y : order)
            for (int x = 0; x < f.width; ++x) {
                if (written++ % 200 == 0) code(256);
                code(f.index(x, y));
            }
        code(257);
        if (count) codes.push_back(uint8_t(bits));
        for (size_t at = 0; at < codes.size(); at += 255) {
            const size_t n = codes.size() - at < 255 ? codes.size() - at : 255;
            b.push_back(uint8_t(n));
            b.insert(b.end(), codes.begin() + long(at), codes.begin() + long(at + n));
        }
        b.push_back(0);
    }
    b.push_back(0x3B);
    return b;
}

}  // namespace files
