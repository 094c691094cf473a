#include "image_files.h"
#include <algorithm>

namespace {

uint32_t crcOf(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

void putBig32(std::vector<uint8_t>* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(uint8_t(v >> s));
}

}  // namespace

Grey makeGrey(int width, int height, const std::function<int(int, int)>& f) {
    Grey g{width, height, std::vector<uint8_t>(size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) g.level[size_t(y) * width + x] = uint8_t(std::min(255, std::max(0, f(x, y))));
    return g;
}

std::vector<uint8_t> pgmOf(const Grey& g) {
    std::string header = "P5\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), g.level.begin(), g.level.end());
    return bytes;
}

// A 24-bit BMP of a grey image, rows bottom first.
std::vector<uint8_t> bmpOf(const Grey& g) {
    const uint32_t stride = (uint32_t(g.width) * 3 + 3) / 4 * 4, dataAt = 54;
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b.push_back('B'), b.push_back('M');
    u32(dataAt + stride * g.height), u32(0), u32(dataAt);
    u32(40), u32(uint32_t(g.width)), u32(uint32_t(g.height)), u16(1), u16(24), u32(0), u32(stride * g.height);
    u32(2835), u32(2835), u32(0), u32(0);
    for (int y = g.height - 1; y >= 0; --y) {
        for (int x = 0; x < g.width; ++x) b.insert(b.end(), 3, g.at(x, y));
        b.insert(b.end(), stride - uint32_t(g.width) * 3, 0);
    }
    return b;
}

void pngChunk(std::vector<uint8_t>* png, const std::string& type, const std::vector<uint8_t>& data,
              uint32_t declaredLength) {
    putBig32(png, declaredLength);
    size_t at = png->size();
    png->insert(png->end(), type.begin(), type.end());
    png->insert(png->end(), data.begin(), data.end());
    putBig32(png, crcOf(png->data() + at, png->size() - at));
}

// An 8-bit grey PNG, its pixels in stored (uncompressed) deflate blocks, with an ancillary chunk
// before the pixels when extraLength is not 0: it declares extraLength bytes and holds padding.
// Interlaced, its rows go in Adam7's seven passes.
std::vector<uint8_t> pngOf(const Grey& g, uint32_t extraLength, size_t padding, bool interlaced) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, ihdr;
    putBig32(&ihdr, uint32_t(g.width));
    putBig32(&ihdr, uint32_t(g.height));
    ihdr.insert(ihdr.end(), {8, 0, 0, 0, uint8_t(interlaced)});
    pngChunk(&png, "IHDR", ihdr, 13);
    if (extraLength) pngChunk(&png, "tEXt", std::vector<uint8_t>(padding, 'x'), extraLength);
    std::vector<uint8_t> raw;
    // Each pass: first column, first row, and the steps between its columns and rows.
    const int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    const int whole[4] = {0, 0, 1, 1};
    for (int p = 0; p < (interlaced ? 7 : 1); ++p) {
        const int* a = interlaced ? passes[p] : whole;
        if (a[0] >= g.width) continue;  // a pass without columns has no rows either
        for (int y = a[1]; y < g.height; y += a[3]) {
            raw.push_back(0);
            for (int x = a[0]; x < g.width; x += a[2]) raw.push_back(g.at(x, y));
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n == raw.size() ? 1 : 0);
        z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    }
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) a = (a + v) % 65521, b = (b + a) % 65521;
    putBig32(&z, b << 16 | a);
    pngChunk(&png, "IDAT", z, uint32_t(z.size()));
    pngChunk(&png, "IEND", {}, 0);
    return png;
}

// A GIF of grey frames with a 256-level grey palette. Its LZW codes are all 9 bits wide: a clear
// code comes before the code table would grow.
std::vector<uint8_t> gifOf(const std::vector<Grey>& frames) {
    const Grey& first = frames[0];
    std::vector<uint8_t> b = {'G', 'I', 'F', '8', '9', 'a'};
    auto u16 = [&](int v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    u16(first.width), u16(first.height);
    b.insert(b.end(), {0xF7, 0, 0});
    for (int i = 0; i < 256; ++i) b.insert(b.end(), 3, uint8_t(i));
    for (const Grey& g : frames) {
        b.insert(b.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});  // a delay: frames of an animation
        b.push_back(0x2C);
        u16(0), u16(0), u16(g.width), u16(g.height);
        b.push_back(0);
        b.push_back(8);
        std::vector<uint8_t> codes;
        uint32_t bits = 0;
        int count = 0;
        auto code = [&](uint32_t c) {
            bits |= c << count;
            count += 9;
            while (count >= 8) codes.push_back(uint8_t(bits)), bits >>= 8, count -= 8;
        };
        for (size_t i = 0; i < g.level.size(); ++i) {
            if (i % 200 == 0) code(256);
            code(g.level[i]);
        }
        code(257);
        if (count) codes.push_back(uint8_t(bits));
        for (size_t at = 0; at < codes.size(); at += 255) {
            size_t n = std::min<size_t>(255, codes.size() - at);
            b.push_back(uint8_t(n));
            b.insert(b.end(), codes.begin() + at, codes.begin() + at + n);
        }
        b.push_back(0);
    }
    b.push_back(0x3B);
    return b;
}

// A PAM of the given samples a pixel, each sample of the grey image's level (alpha: opaque).
std::vector<uint8_t> pamOf(const Grey& g, int depth, const std::string& tupleType, int maxValue) {
    std::string header = "P7\nWIDTH " + std::to_string(g.width) + "\nHEIGHT " + std::to_string(g.height) +
                         "\nDEPTH " + std::to_string(depth) + "\nMAXVAL " + std::to_string(maxValue) +
                         "\nTUPLTYPE " + tupleType + "\nENDHDR\n";
    std::vector<uint8_t> b(header.begin(), header.end());
    for (uint8_t v : g.level) {
        const uint32_t sample = uint32_t(v) * uint32_t(maxValue) / 255;
        for (int c = 0; c < depth; ++c) {
            const uint32_t s = c == depth - 1 && (depth == 2 || depth == 4) ? uint32_t(maxValue) : sample;
            if (maxValue > 255) b.push_back(uint8_t(s >> 8));  // 2 bytes a sample
            b.push_back(uint8_t(s));
        }
    }
    return b;
}

