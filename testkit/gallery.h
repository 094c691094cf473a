// The test kit's images: the one gallery of pictures that the suites and the benchmarks run
// over, each 576 x 720 pixels as 720 rows of 72 bytes, bit 1 black, made the same way every time.
#pragma once
#include <stdint.h>
#include <algorithm>
#include <random>
#include <vector>

namespace gallery {

enum class ImageKind { blank, lineArt, ditheredPhoto, noise, stripes, groups, black, orderedPhoto };

inline const char* imageKindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::blank: return "blank";
        case ImageKind::lineArt: return "line art";
        case ImageKind::ditheredPhoto: return "dithered photo";
        case ImageKind::noise: return "noise";
        case ImageKind::stripes: return "stripes";
        case ImageKind::groups: return "groups a b b";
        case ImageKind::black: return "all black";
        case ImageKind::orderedPhoto: return "ordered-dither photo";
    }
    return "";
}

inline std::vector<uint8_t> makeImage(ImageKind kind) {
    std::vector<uint8_t> rows(72 * 720, 0);
    auto set = [&](int x, int y) { rows[size_t(y) * 72 + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8)); };
    std::mt19937 random(576720);
    switch (kind) {
        case ImageKind::blank: break;
        case ImageKind::lineArt:  // a frame, boxes, and lines of glyph-like marks
            for (int x = 10; x < 566; ++x) set(x, 10), set(x, 709);
            for (int y = 10; y < 710; ++y) set(10, y), set(565, y);
            for (int b = 0; b < 6; ++b) {
                const int left = 40 + b * 85, right = left + 69;
                for (int x = left; x <= right; ++x) set(x, 40), set(x, 119);
                for (int y = 40; y < 120; ++y) set(left, y), set(right, y);
            }
            for (int line = 0; line < 40; ++line)
                for (int glyph = 0; glyph < 70; ++glyph) {
                    unsigned shape = random();
                    for (int k = 0; k < 20; ++k)
                        if (shape >> k & 1) set(30 + glyph * 7 + k % 5, 150 + line * 13 + k / 5);
                }
            break;
        case ImageKind::ditheredPhoto: {  // a shaded sphere over a gradient, error-diffused
            std::vector<double> error(578 * 2, 0.0);
            for (int y = 0; y < 720; ++y) {
                double* here = &error[(y % 2) * 578 + 1];
                double* below = &error[((y + 1) % 2) * 578 + 1];
                std::fill(below - 1, below + 577, 0.0);
                for (int x = 0; x < 576; ++x) {
                    double dx = (x - 288) / 200.0, dy = (y - 340) / 200.0, d = dx * dx + dy * dy;
                    double dark = (d < 1 ? 0.9 - 0.8 * (1 - d) * (0.5 - dx * 0.5) : y / 720.0) + here[x];
                    double ink = dark > 0.5 ? 1 : 0;
                    if (ink) set(x, y);
                    double e = dark - ink;
                    here[x + 1] += e * 7 / 16, below[x - 1] += e * 3 / 16, below[x] += e * 5 / 16,
                        below[x + 1] += e / 16;
                }
            }
            break;
        }
        case ImageKind::noise:
            for (uint8_t& b : rows) b = uint8_t(random());
            break;
        case ImageKind::stripes:  // columns of 8 white and 16 black pixels: 24 groups 00 FF FF a row
            for (size_t i = 0; i < rows.size(); ++i) rows[i] = i % 3 == 0 ? 0x00 : 0xFF;
            break;
        case ImageKind::groups: {  // 24 groups a b b a row, each a other than the bytes beside it
            uint8_t b = 0;
            for (size_t i = 0; i < rows.size(); i += 3) {
                uint8_t a = uint8_t(random());
                if (a == b) a = uint8_t(a + 1);
                b = uint8_t(a + 1 + random() % 255);
                rows[i] = a, rows[i + 1] = rows[i + 2] = b;
            }
            break;
        }
        case ImageKind::black:
            rows.assign(rows.size(), 0xFF);
            break;
        case ImageKind::orderedPhoto: {  // a smooth grey picture through an 8 x 8 ordered dither, as a scan
            static const int bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                            {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                            {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                            {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
            for (int y = 0; y < 720; ++y)
                for (int x = 0; x < 576; ++x) {
                    const int dx = x - 288, dy = y - 330;
                    const int grey = (dx * dx + dy * dy) / 1200 + (x * 40) / 576 + ((x / 60 + y / 90) % 3) * 9;  // 0 white
                    if (grey % 64 > bayer[y % 8][x % 8]) set(x, y);
                }
            break;
        }
    }
    return rows;
}

}  // namespace gallery
