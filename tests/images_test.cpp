// The command's readers and writers of everyday image formats: transparency laid on white, 16-bit
// samples, BMP's header kinds and pixel layouts, damaged and cut files in the libraries' own words,
// fitting onto the page to the exact pixel, grey levels against GraphicsMagick over every kind of
// file, and each output depth read back; files that are corrupt in ways the fuzzers found. Then
// the command's files: outputs that appear only once complete, the identity of files.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>
#include "host/platform/files.h"
#include "host/imaging/images.h"
#include "kernel/bitmap.h"
#include "testkit/harness.h"
#include "testkit/image_files.h"
#include "testkit/peers.h"
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace {

using files::Bytes;
using Rgb = std::array<uint8_t, 3>;

// What the command's reading of a file gives: its header, then its rows, grey ones as colour.
struct Decoded {
    // headerRead set while ok stays false means the header was accepted and the failure came from
    // decodeImage. The BMP size test uses it to tell a refusal from the header alone from one met
    // while decoding.
    bool headerRead = false, ok = false;
    std::string error;
    ImageHeader header;
    int rows = 0;
    // Three bytes a pixel whatever the file holds, rows following each other without padding, so
    // pixel x, y starts at (y * width + x) * 3. In an image 20 pixels wide, pixel 4, 3 starts at
    // byte 192.
    std::vector<uint8_t> rgb;
    std::vector<std::string> warnings;
    Rgb at(int x, int y) const {
        // There is no range check here, so a caller first asserts that the decoding succeeded and
        // that the header has the size it is going to walk through.
        const uint8_t* p = &rgb[(size_t(y) * size_t(header.width) + size_t(x)) * 3];
        return {p[0], p[1], p[2]};
    }
};

// Runs the two steps a reader takes, header first and then rows, on a file held in memory.
// Whichever step fails leaves its reason in error and ok false. Rows delivered before a failure
// stay in rgb, so the contents of rgb count as an image only when ok is true.
Decoded decodeBytes(const Bytes& file) {
    Decoded d;
    Input input;
    input.openBytes(file);
    if (!readImageHeader(input, &d.header, &d.error)) return d;
    d.headerRead = true;
    const size_t width = size_t(d.header.width);
    d.ok = decodeImage(input, d.header, [&](const uint8_t* row, int64_t count) {
        EXPECT_GE(count, 1);
        // A row arrives once with the number of times it is repeated, so it is appended count
        // times and counted as count rows: a white row sent with a count of 3 becomes three rows
        // here. For a grey image, i / 3 reads sample 0 for bytes 0, 1 and 2, then sample 1 for the
        // next three.
        for (int64_t n = 0; n < count; ++n, ++d.rows)
            for (size_t i = 0; i < width * 3; ++i) d.rgb.push_back(row[d.header.channels == 3 ? i : i / 3]);
    }, &d.warnings, &d.error);
    // The rows are compared with the header's height only after a success, because a decoding that
    // fails part of the way may have delivered some of them already.
    if (d.ok) {
        EXPECT_EQ(d.rows, d.header.height) << "rows delivered";
    }
    return d;
}

// Every pixel as want says; the first that is not, named.
void expectPixels(const Decoded& d, int width, int height, const std::function<Rgb(int, int)>& want) {
    // A failed ASSERT leaves this function but not the test that called it, so a loop over cases
    // goes on with its next case. These three come before the pixel loop because at() relies on
    // them.
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.header.width, width);
    ASSERT_EQ(d.header.height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Rgb have = d.at(x, y), expected = want(x, y);
            if (have != expected) {
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << int(have[0]) << " " << int(have[1]) << " "
                              << int(have[2]) << ", not " << int(expected[0]) << " " << int(expected[1]) << " "
                              << int(expected[2]);
                // One wrong pixel ends the comparison, since a decoder that is wrong in one place
                // is often wrong in thousands, and each would print its own failure.
                return;
            }
        }
}

// A sample of 0..max under an alpha of 0..max laid on white, as 8 bits: the blend, rounded once.
uint8_t onWhite(uint32_t v, uint32_t alpha, uint32_t max) {
    // Blend and scaling are one division with a single rounding at the end, so no error from an
    // intermediate 8-bit value enters. A sample of 100 under an alpha of 51, out of 255, gives
    // (100 * 51 + 255 * 204) / 255 = 224. Alpha 0 gives 255 whatever the sample, and alpha max
    // gives what eightBits gives. Doubles are used because 65535 * 65535 * 255 does not fit in 32
    // bits.
    return uint8_t(lround(255.0 * (double(v) * alpha + double(max) * (max - alpha)) / (double(max) * max)));
}
// The nearest level, not the top byte: 501 out of 1000 is 127.755 and becomes 128.
uint8_t eightBits(uint32_t v, uint32_t max) { return uint8_t(lround(255.0 * v / max)); }
Rgb grey(uint8_t v) { return {v, v, v}; }

// --- Transparency

TEST(Transparency, AlphaChannelsPaletteAlphaAndColourKeysAreLaidOnWhite) {
    const int w = 16, h = 8;
    // Colours and alphas of every pixel, alpha 0 at the top left, partial almost everywhere.
    auto red = [](int x, int y) { return uint32_t(x * 16 + y); };
    // Over 16 x 8 pixels red reaches 247 at most and green falls no lower than 99, so neither
    // leaves 0..255 nor turns negative before the cast. Keep that in mind when changing w or h: a
    // negative value would become a huge sample.
    auto green = [](int x, int y) { return uint32_t(255 - x * 9 - y * 3); };
    auto blue = [](int x, int y) { return uint32_t((x * 37 + y * 71) % 256); };
    // The top row runs from 0 at x = 0 to 255 at x = 15, so fully transparent and fully opaque
    // pixels are both in the picture along with the partial ones.
    auto alpha = [](int x, int y) { return uint32_t((x * 17 + y * 37) % 256); };
    auto deep = [](uint32_t v, int x, int y) { return v * 256 + uint32_t(x * 3 + y) % 256; };  // 16 bits, low byte too
    // Palette: 16 colours, each with its own alpha; pixel index (x + y) % 16.
    std::vector<uint32_t> paletteAlpha;
    Bytes plte, trns;
    // Builds the raw contents of the two chunks side by side, PLTE with three bytes a colour and
    // tRNS with one alpha a colour in the same order. The alphas climb in steps of 17, from 0 for
    // colour 0 to 255 for colour 15.
    for (int i = 0; i < 16; ++i) {
        plte.insert(plte.end(), {uint8_t(i * 15), uint8_t(200 - i * 7), uint8_t(i * i)});
        trns.push_back(uint8_t(i * 17 % 256 == 0 ? 0 : i * 17));
    }
    auto index = [](int x, int y) { return uint32_t((x + y) % 16); };
    struct Case {
        const char* name;
        Bytes file;
        std::function<Rgb(int, int)> want;
    };
    // Each case pairs a file with a function that works out the expected pixel from the same
    // formulas the file was made with. The functions hold references to the lambdas and arrays
    // above, so the table must not outlive this test's scope.
    const std::vector<Case> cases = {
        {"an 8-bit colour PNG with alpha",
         files::png(w, h, 8, 6, [&](int x, int y) { return std::vector<uint32_t>{red(x, y), green(x, y), blue(x, y), alpha(x, y)}; }),
         [&](int x, int y) { return Rgb{onWhite(red(x, y), alpha(x, y), 255), onWhite(green(x, y), alpha(x, y), 255), onWhite(blue(x, y), alpha(x, y), 255)}; }},
        {"a 16-bit colour PNG with alpha",
         files::png(w, h, 16, 6, [&](int x, int y) { return std::vector<uint32_t>{deep(red(x, y), x, y), deep(green(x, y), x, y), deep(blue(x, y), x, y), deep(alpha(x, y), x, y)}; }),
         [&](int x, int y) {
             // The expected value is blended from the full 16-bit sample and alpha, with 65535 as
             // the maximum. Reducing either to 8 bits before the blend would be a second rounding
             // and could land on a neighbouring level.
             const uint32_t a = deep(alpha(x, y), x, y);
             return Rgb{onWhite(deep(red(x, y), x, y), a, 65535), onWhite(deep(green(x, y), x, y), a, 65535), onWhite(deep(blue(x, y), x, y), a, 65535)};
         }},
        {"an 8-bit grey PNG with alpha", files::png(w, h, 8, 4, [&](int x, int y) { return std::vector<uint32_t>{red(x, y), alpha(x, y)}; }),
         [&](int x, int y) { return grey(onWhite(red(x, y), alpha(x, y), 255)); }},
        {"a 16-bit grey PNG with alpha",
         files::png(w, h, 16, 4, [&](int x, int y) { return std::vector<uint32_t>{deep(green(x, y), x, y), deep(alpha(x, y), x, y)}; }),
         [&](int x, int y) { return grey(onWhite(deep(green(x, y), x, y), deep(alpha(x, y), x, y), 65535)); }},
        {"a palette PNG with an alpha for each colour",
         files::png(w, h, 4, 3, [&](int x, int y) { return std::vector<uint32_t>{index(x, y)}; }, {files::pngChunk("PLTE", plte), files::pngChunk("tRNS", trns)}),
         [&](int x, int y) {
             // Colour i has its red, green and blue at 3 * i onwards in plte and its alpha at
             // trns[i]. Pixel 5, 6 has index 11 and so an alpha of 187.
             const uint32_t i = index(x, y);
             return Rgb{onWhite(plte[3 * i], trns[i], 255), onWhite(plte[3 * i + 1], trns[i], 255), onWhite(plte[3 * i + 2], trns[i], 255)};
         }},
        {"an 8-bit grey PNG whose colour key is 100",
         files::png(w, h, 8, 0, [&](int x, int y) { return std::vector<uint32_t>{x < 8 ? 100u : red(x, y)}; }, {files::pngChunk("tRNS", {0, 100})}),
         [&](int x, int y) { return grey(x < 8 ? 255 : uint8_t(red(x, y))); }},
        {"a 2-bit grey PNG whose colour key is 1",
         files::png(w, h, 2, 0, [&](int x, int y) { return std::vector<uint32_t>{uint32_t(x + y) % 4}; }, {files::pngChunk("tRNS", {0, 1})}),
         [&](int x, int y) { return grey((x + y) % 4 == 1 ? 255 : uint8_t((x + y) % 4 * 85)); }},
        {"an 8-bit colour PNG whose colour key is black",
         files::png(w, h, 8, 2, [&](int x, int y) { return (x + y) % 3 ? std::vector<uint32_t>{0, 0, 0} : std::vector<uint32_t>{red(x, y), 0, 0}; },
                    {files::pngChunk("tRNS", {0, 0, 0, 0, 0, 0})}),
         [&](int x, int y) { return (x + y) % 3 || red(x, y) == 0 ? grey(255) : Rgb{uint8_t(red(x, y)), 0, 0}; }},
        {"a 16-bit colour PNG whose colour key is 1, 2, 3",
         files::png(w, h, 16, 2, [&](int x, int) { return x % 2 ? std::vector<uint32_t>{1, 2, 3} : std::vector<uint32_t>{1, 2, 4}; },
                    {files::pngChunk("tRNS", {0, 1, 0, 2, 0, 3})}),
         [&](int x, int) { return x % 2 ? grey(255) : Rgb{eightBits(1, 65535), eightBits(2, 65535), eightBits(4, 65535)}; }},
        {"a grey PAM with alpha, 8 bits a sample",
         files::pam(w, h, 2, 255, "GRAYSCALE_ALPHA", [&](int x, int y) { return std::vector<uint32_t>{blue(x, y), alpha(x, y)}; }),
         [&](int x, int y) { return grey(onWhite(blue(x, y), alpha(x, y), 255)); }},
        {"a grey PAM with alpha, 16 bits a sample",
         files::pam(w, h, 2, 65535, "GRAYSCALE_ALPHA", [&](int x, int y) { return std::vector<uint32_t>{deep(blue(x, y), x, y), deep(alpha(x, y), x, y)}; }),
         [&](int x, int y) { return grey(onWhite(deep(blue(x, y), x, y), deep(alpha(x, y), x, y), 65535)); }},
        {"a colour PAM with alpha of maximum value 1000",
         files::pam(w, h, 4, 1000, "RGB_ALPHA", [&](int x, int y) { return std::vector<uint32_t>{red(x, y) * 3, green(x, y), blue(x, y) * 2, alpha(x, y) * 3}; }),
         [&](int x, int y) {
             // The maximum is 1000, so the multiplied samples have to stay below it: red * 3
             // reaches 741, blue * 2 at most 510 and alpha * 3 at most 765. No pixel of this case
             // is therefore fully opaque, and each one shows some white.
             const uint32_t a = alpha(x, y) * 3;
             return Rgb{onWhite(red(x, y) * 3, a, 1000), onWhite(green(x, y), a, 1000), onWhite(blue(x, y) * 2, a, 1000)};
         }},
        {"a GIF's transparent colour",
         files::gif(w, h, {0x000000, 0xFF8000, 0x123456}, {{0, 0, w, h, 1, false, [](int x, int y) { return uint8_t((x + y) % 3); }}}),
         [](int x, int y) { return (x + y) % 3 == 1 ? grey(255) : (x + y) % 3 == 0 ? grey(0) : Rgb{0x12, 0x34, 0x56}; }},
        {"a 32-bit BMP with an alpha mask",
         [&] {
             files::Bmp b;
             b.headerBytes = 124, b.width = w, b.height = h, b.bits = 32, b.compression = 3;
             // The masks must agree with the shifts in pixel below: alpha in the top byte, then
             // red, green and blue. The fourth mask is what declares the top byte to be alpha;
             // without it the byte would carry no meaning to blend by.
             b.masks[0] = 0xFF0000, b.masks[1] = 0xFF00, b.masks[2] = 0xFF, b.masks[3] = 0xFF000000;
             b.pixel = [&](int x, int y) { return alpha(x, y) << 24 | red(x, y) << 16 | green(x, y) << 8 | blue(x, y); };
             return files::bmp(b);
         }(),
         [&](int x, int y) { return Rgb{onWhite(red(x, y), alpha(x, y), 255), onWhite(green(x, y), alpha(x, y), 255), onWhite(blue(x, y), alpha(x, y), 255)}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectPixels(decodeBytes(c.file), w, h, c.want);
    }
}

// --- Samples of more than 8 bits

TEST(Samples, SixteenBitAndOtherMaximumValuesAreRoundedToTheNearestLevel) {
    // The sample function is also called for x + 1 and x + 2 by the colour case, so it takes
    // columns past the width; it is a formula and not a table, and has no last column.
    const int w = 64, h = 4;
    // Values whose top byte is not the nearest level (0x01FF is 2, not 1) among others.
    auto v = [](int x, int y) { return uint32_t((x * 1031 + y * 16411 + 0xFF) % 65536); };
    struct Case {
        const char* name;
        Bytes file;
        uint32_t max;
        int channels;
    };
    const std::vector<Case> cases = {
        {"a PGM of maximum value 65535", files::pgm(w, h, 65535, v), 65535, 1},
        {"a PGM of maximum value 1000", files::pgm(w, h, 1000, [&](int x, int y) { return v(x, y) % 1001; }), 1000, 1},
        {"a grey PAM of maximum value 65535", files::pam(w, h, 1, 65535, "GRAYSCALE", [&](int x, int y) { return std::vector<uint32_t>{v(x, y)}; }), 65535, 1},
        {"a 16-bit grey PNG", files::png(w, h, 16, 0, [&](int x, int y) { return std::vector<uint32_t>{v(x, y)}; }), 65535, 1},
        {"a 16-bit colour PNG", files::png(w, h, 16, 2, [&](int x, int y) { return std::vector<uint32_t>{v(x, y), v(x + 1, y), v(x + 2, y)}; }), 65535, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t max = c.max;
        // Repeats the reduction the file of maximum 1000 was written with, so that the expected
        // level starts from the stored sample. The remainder by 1001 gives 0 to 1000, the maximum
        // itself included.
        auto sample = [&](int x, int y) { return max == 1000 ? v(x, y) % 1001 : v(x, y); };
        expectPixels(decodeBytes(c.file), w, h, [&](int x, int y) {
            return c.channels == 1 ? grey(eightBits(sample(x, y), max))
                                   : Rgb{eightBits(v(x, y), max), eightBits(v(x + 1, y), max), eightBits(v(x + 2, y), max)};
        });
    }
}

// The depths are chosen around both limits: 0 and 5 are the nearest refused values, 1 and 4 the
// outermost accepted ones. The tuple type is just "X", so acceptance has to rest on the number of
// samples and not on a known type name.
TEST(Pam, OnlyOneToFourSamplesAPixelAreRead) {
    for (int depth : {0, 1, 4, 5, 6, 16}) {
        SCOPED_TRACE(depth);
        const Decoded d = decodeBytes(files::pam(3, 2, depth, 255, "X", [&](int x, int y) {
            return std::vector<uint32_t>(size_t(depth), uint32_t(x * 50 + y));
        }));
        if (depth >= 1 && depth <= 4) {
            EXPECT_TRUE(d.ok) << d.error;
        } else {
            EXPECT_FALSE(d.ok);
            // The whole message is compared, number included, so a change of its wording in the
            // reader has to be made here as well.
            EXPECT_EQ(d.error, "the PAM file has " + std::to_string(depth) + " samples a pixel; 1 to 4 are read");
        }
    }
}

// --- BMP

// What a 5-, 6- or 8-bit field of a pixel becomes: its bits repeated to fill 8.
uint8_t widened(uint32_t field, int bits) {
    // Appends the field to itself until at least 16 bits are filled, then keeps the top 8. A 5-bit
    // 22 (10110) is repeated four times to 20 bits, whose top eight are 10110101, or 181. This way
    // the largest field gives 255 and 0 gives 0.
    uint32_t wide = 0;
    for (int filled = 0; filled < 16; filled += bits) wide = wide << bits | field;
    // The first factor is the number of bits the loop filled, 16 rounded up to a multiple of bits:
    // 20 for 5 bits, 18 for 6 and 16 for 8. Taking 8 from it leaves the shift that keeps the top
    // byte, here 12, 10 and 8.
    return uint8_t(wide >> ((16 + bits - 1) / bits * bits - 8));
}

TEST(Bmp, EveryInfoHeaderAndPixelLayoutGivesThePixelsItDescribes) {
    // BMP rows end on a multiple of 4 bytes. With 13 pixels, a row of 24 bits takes 39 bytes and
    // is padded to 40, one of 16 bits goes from 26 to 28, one of 8 bits from 13 to 16 and one of 4
    // bits from 7 to 8.
    const int w = 13, h = 5;  // rows of odd lengths, padded
    std::vector<uint32_t> palette;
    for (int i = 0; i < 16; ++i) palette.push_back(uint32_t(i * 16) << 16 | uint32_t(255 - i * 11) << 8 | uint32_t(i * i));
    auto index = [](int x, int y) { return uint32_t(x * 3 + y * 5) % 16; };
    auto colour = [&](uint32_t c) { return Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)}; };
    auto r = [](int x, int y) { return uint32_t(x * 19 + y * 3) % 256; };
    // The smallest value, at pixel 12, 4, is 255 - 84 - 160 = 11, so the subtraction stays
    // positive for this size of image.
    auto g = [](int x, int y) { return uint32_t(255 - x * 7 - y * 40) % 256; };
    auto b = [](int x, int y) { return uint32_t(x * y * 9) % 256; };
    auto rgb = [&](int x, int y) { return Rgb{uint8_t(r(x, y)), uint8_t(g(x, y)), uint8_t(b(x, y))}; };
    auto bgr24 = [&](int x, int y) { return r(x, y) << 16 | g(x, y) << 8 | b(x, y); };
    auto rgb565 = [&](int x, int y) { return (r(x, y) >> 3) << 11 | (g(x, y) >> 2) << 5 | b(x, y) >> 3; };
    // The low bits are lost when the file is written, so the expected colour is the widened field
    // and not the original one. Pixel 1, 0 has a red of 19: the file keeps 19 >> 3 = 2, which
    // widens to 16.
    auto want565 = [&](int x, int y) { return Rgb{widened(r(x, y) >> 3, 5), widened(g(x, y) >> 2, 6), widened(b(x, y) >> 3, 5)}; };
    // The top bit belongs to none of the three 5-bit fields. It is set in every pixel while
    // want555 takes no account of it, so a reader that let it into the red would be caught.
    auto rgb555 = [&](int x, int y) { return (r(x, y) >> 3) << 10 | (g(x, y) >> 3) << 5 | b(x, y) >> 3 | 0x8000; };
    auto want555 = [&](int x, int y) { return Rgb{widened(r(x, y) >> 3, 5), widened(g(x, y) >> 3, 5), widened(b(x, y) >> 3, 5)}; };
    struct Case {
        const char* name;
        files::Bmp file;
        std::function<Rgb(int, int)> want;
        // Null for a case that runs everywhere. Otherwise the text is printed as the reason for
        // skipping the case in a Windows build; other builds run it regardless.
        const char* wineShortfall = nullptr;  // what Wine's imaging component cannot do of it
    };
    // Common start of the cases: the given header size, depth and compression over the fixed
    // width. A negative height asks for rows stored top first, as BMP defines it, while the
    // expected pixels stay the same because they are counted from the top either way.
    auto layout = [&](uint32_t header, int bits, uint32_t compression, std::function<uint32_t(int, int)> pixel,
                      std::vector<uint32_t> colours = {}, int32_t height = 5) {
        files::Bmp f;
        f.headerBytes = header, f.width = w, f.height = height, f.bits = bits, f.compression = compression;
        f.pixel = std::move(pixel), f.palette = std::move(colours);
        return f;
    };
    // Takes its file by value and returns the changed copy, so it can wrap a layout() directly. An
    // alpha mask left at 0 means that the pixels have no alpha.
    auto masked = [](files::Bmp f, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha = 0) {
        f.masks[0] = red, f.masks[1] = green, f.masks[2] = blue, f.masks[3] = alpha;
        return f;
    };
    auto fromPalette = [&](int x, int y) { return colour(palette[index(x, y)]); };
    const char* wineNoV3 = "Wine 8's imaging component refuses BMP info headers of 52 and 56 bytes (E_FAIL)";
    const char* wineMasks = "Wine 8's imaging component reads only the usual colour masks (0x88982F80, no pixel format)";
    std::vector<uint32_t> full = palette;  // OS/2's palette has all 2^bits entries
    for (int i = 16; i < 256; ++i) full.push_back(uint32_t(i) * 0x010101u);
    std::vector<Case> cases = {
        {"OS/2's 12 bytes, 24 bits", layout(12, 24, 0, bgr24), rgb},
        {"OS/2's 12 bytes, 8 bits through a palette", layout(12, 8, 0, index, full), fromPalette},
        {"40 bytes, 1 bit", layout(40, 1, 0, [](int x, int y) { return uint32_t(x + y) % 2; }, {0xFFFFFF, 0x102030}),
         [](int x, int y) { return (x + y) % 2 ? Rgb{0x10, 0x20, 0x30} : grey(255); }},
        {"40 bytes, 4 bits", layout(40, 4, 0, index, palette), fromPalette},
        {"40 bytes, 8 bits", layout(40, 8, 0, index, palette), fromPalette},
        {"40 bytes, 16 bits 5-5-5", layout(40, 16, 0, rgb555), want555},
        {"40 bytes, 16 bits BITFIELDS 5-6-5", masked(layout(40, 16, 3, rgb565), 0xF800, 0x07E0, 0x001F), want565},
        {"40 bytes, 24 bits", layout(40, 24, 0, bgr24), rgb},
        {"40 bytes, 24 bits, rows top first", layout(40, 24, 0, bgr24, {}, -h), rgb},
        {"40 bytes, 32 bits, the fourth byte unused", layout(40, 32, 0, [&](int x, int y) { return bgr24(x, y) | uint32_t(x) << 24; }), rgb},
        {"40 bytes, 32 bits BITFIELDS, blue high", masked(layout(40, 32, 3, [&](int x, int y) { return b(x, y) << 24 | g(x, y) << 16 | r(x, y) << 8; }), 0xFF00, 0xFF0000, 0xFF000000), rgb, wineMasks},
        {"52 bytes, 16 bits BITFIELDS 5-6-5", masked(layout(52, 16, 3, rgb565), 0xF800, 0x07E0, 0x001F), want565, wineNoV3},
        {"56 bytes, 16 bits BITFIELDS 5-6-5", masked(layout(56, 16, 3, rgb565), 0xF800, 0x07E0, 0x001F), want565, wineNoV3},
        {"56 bytes, 32 bits BITFIELDS with alpha", masked(layout(56, 32, 3, [&](int x, int y) { return 0xFF000000u | bgr24(x, y); }), 0xFF0000, 0xFF00, 0xFF, 0xFF000000), rgb, wineNoV3},
        {"108 bytes, 24 bits", layout(108, 24, 0, bgr24), rgb},
        {"124 bytes, 16 bits BITFIELDS 5-6-5", masked(layout(124, 16, 3, rgb565), 0xF800, 0x07E0, 0x001F), want565},
        {"124 bytes, 8 bits", layout(124, 8, 0, index, palette), fromPalette},
    };
    // RLE8 and RLE4, bottom row first: runs (RLE4's of two alternating indices), a literal of
    // odd length (padded to 2 bytes), the rows' ends and the image's. Then a move and an early
    // end, which skip pixels: they keep index 0.
    auto rleWant = [&](bool four, bool skips) {
        // four and skips are copied because they are parameters of the outer lambda and are gone
        // by the time the returned function is called. The rest is captured by reference and lives
        // as long as the test.
        return [&, four, skips](int x, int y) {
            // The encoded data starts with the bottom row, so rows are numbered from there: with h
            // = 5, y = 4 is row 0 and y = 0 is row 4.
            const int row = h - 1 - y;
            uint32_t i = 0;
            // Row 0 is a run of seven pixels of index 5, a literal of 1, 2, 3 and a run of three
            // of index 4: 7 + 3 + 3 = 13, the full width.
            if (row == 0) i = x < 7 ? 5 : x < 10 ? uint32_t(x - 7 + 1) : 4;
            // In RLE4 one run alternates between the two halves of its byte, beginning with the
            // high one. 0x89 gives 8, 9, 8, 9 for columns 0 to 3, and 0xAB starts again at column
            // 4, so even columns are 10 and odd ones 11. RLE8 has a single index for each run, 8
            // and then 10.
            if (row == 1) i = x < 4 ? (four && x % 2 ? 9 : 8) : four ? (x % 2 ? 11 : 10) : 10;
            if (row == 2 || row == 4) i = skips ? 0 : 13;
            if (row == 3) i = skips ? (x >= 2 && x < 5 ? 12 : 0) : 14;
            return colour(palette[i]);
        };
    };
    // Both arrays encode rows 0 and 1 and finish with the end-of-row code 0, 0, so the data
    // appended later starts at row 2, column 0. The literal is introduced by 0, 3. In RLE8 its
    // three bytes need a filler to reach an even length, while in RLE4 three half bytes already
    // occupy two.
    const Bytes rows8 = {7, 5, 0, 3, 1, 2, 3, 0, 3, 4, 0, 0, 4, 8, 9, 10, 0, 0};
    const Bytes rows4 = {7, 0x55, 0, 3, 0x12, 0x30, 3, 0x44, 0, 0, 4, 0x89, 9, 0xAB, 0, 0};
    const Bytes whole8 = {13, 13, 0, 0, 13, 14, 0, 0, 13, 13, 0, 1}, whole4 = {13, 0xDD, 0, 0, 13, 0xEE, 0, 0, 13, 0xDD, 0, 1};
    // 0, 2 is a move, here by 2 columns and 1 row. The run of three that follows covers columns 2
    // to 4 of row 3, and 0, 1 ends the image there. Row 2, the rest of row 3 and row 4 are never
    // written, which is where rleWant expects index 0.
    const Bytes skips8 = {0, 2, 2, 1, 3, 12, 0, 1}, skips4 = {0, 2, 2, 1, 3, 0xCC, 0, 1};  // from row 2, column 0 to row 3, column 2
    const char* wineSkips = "Wine 8's imaging component leaves the pixels an RLE move or early end skips as they were in memory";
    for (bool four : {false, true})
        for (bool skipping : {false, true}) {
            // No pixel function is passed, because the encoded bytes are supplied ready made
            // through data. Compression 2 goes with 4 bits and 1 with 8 bits, and a mismatch would
            // make the file a different one from what the name says.
            files::Bmp rle = layout(40, four ? 4 : 8, four ? 2 : 1, nullptr, palette);
            rle.data = four ? rows4 : rows8;
            const Bytes& rest = skipping ? (four ? skips4 : skips8) : four ? whole4 : whole8;
            rle.data.insert(rle.data.end(), rest.begin(), rest.end());
            cases.push_back({four ? (skipping ? "40 bytes, RLE4 with skips" : "40 bytes, RLE4")
                                  : (skipping ? "40 bytes, RLE8 with skips" : "40 bytes, RLE8"),
                             rle, rleWant(four, skipping), skipping ? wineSkips : nullptr});
        }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.wineShortfall) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << c.wineShortfall << "\n";
            continue;
        }
#endif
        expectPixels(decodeBytes(files::bmp(c.file)), w, h, c.want);
    }
}

TEST(Bmp, AnImageWithoutPixelsIsRefused) {
    struct Case {
        const char* name;
        // A height of -2^31 is the one negative value whose positive counterpart does not fit in
        // int32_t, so a reader cannot find the number of rows by simply negating it. The case of
        // height 0 with a large width shows that the width alone does not make an image.
        int32_t width, height;
        bool decodes;
    } cases[] = {{"3 x 2", 3, 2, true}, {"3 x 2 top row first", 3, -2, true}, {"height 0", 3, 0, false},
                 {"width 1114144, height 0", 1114144, 0, false}, {"height -2^31", 3, INT32_MIN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files::Bmp b;
        b.width = c.width, b.height = c.height;
        b.pixel = [](int, int) { return 0xFFFFFFu; };
        // These two heights have no sensible number of rows to generate, so 64 bytes of pixel data
        // are given directly.
        if (c.height == 0 || c.height == INT32_MIN) b.data = Bytes(64, 0);
        const Decoded d = decodeBytes(files::bmp(b));
        EXPECT_EQ(d.ok, c.decodes) << d.error;
        if (!c.decodes) {
            EXPECT_NE(d.error.find("the BMP image cannot be decoded: it has no pixels"), std::string::npos) << d.error;
        }
    }
}

TEST(Bmp, SizesTheFileCannotHoldAreRefusedBeforeAnythingIsDecoded) {
    files::Bmp b;
    b.width = 3, b.height = 2;
    b.pixel = [](int, int) { return 0u; };
    Bytes huge = files::bmp(b);
    // Overwrites the width at byte 18 and the height at byte 22, both stored low byte first: 16000
    // is 0x3E80, written as 80 3E 00 00. The header then promises 256 million pixels while the
    // data behind it still belongs to a 3 x 2 image.
    for (int i = 0; i < 4; ++i) huge[18 + i] = uint8_t(16000 >> (8 * i)), huge[22 + i] = uint8_t(16000 >> (8 * i));
    const Decoded d = decodeBytes(huge);
    EXPECT_FALSE(d.headerRead) << "refused from its header, before the budget is asked for its pixels";
    EXPECT_EQ(d.error, "the BMP image cannot be decoded: the file ends before the image does");
    // Width and height occupy bytes 18 to 25, so forty bytes still include the impossible size.
    // The reason given must nevertheless be the cut header, not the missing pixels.
    const Decoded header = decodeBytes(Bytes(huge.begin(), huge.begin() + 40));
    EXPECT_EQ(header.error, "the BMP image cannot be decoded: the file ends within its header");
}

// --- Damaged and cut files

// The file with one bit flipped at byte at.
Bytes flipped(Bytes file, size_t at) {
    // Works on its own copy, so the same good file can serve several cases. The position has to
    // lie within the file, as nothing checks it.
    file[at] ^= 0x10;
    return file;
}
Bytes cut(const Bytes& file, size_t length) { return Bytes(file.begin(), file.begin() + long(length)); }

TEST(Damage, IsToldInTheLibrarysOwnWordsAndACutFileByWhereItEnds) {
    const int w = 40, h = 20;
    const Bytes png = files::png(w, h, 8, 2, [](int x, int y) { return std::vector<uint32_t>{uint32_t(x * 6), uint32_t(y * 12), 99}; });
    // Finds the chunk's type; the - 1 leaves the closing zero of the literal out of the search.
    // The offsets below count from here: the chunk's length is in the four bytes before it, its
    // data starts 4 bytes after it, and the CRC follows the data.
    const size_t idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1) - png.begin();
    // The IDAT's stored block made inconsistent (its length's complement), the CRC made right again.
    Bytes badStream = png;
    // After the type (4 bytes) come the zlib header (2), then the first block: one byte of block
    // type and the length in two, 3 in all. The next byte is the first of the length's complement,
    // and inverting it makes the two disagree.
    badStream[idat + 4 + 2 + 3] ^= 0xFF;
    const uint32_t length = uint32_t(badStream[idat - 4]) << 24 | badStream[idat - 3] << 16 | badStream[idat - 2] << 8 | badStream[idat - 1];
    // A PNG chunk's CRC covers its type and its data but not its length field, hence length + 4
    // bytes starting at the type. It is recomputed so that the CRC check passes and the damage is
    // found by the inflater instead.
    const uint32_t crc = files::crc32(&badStream[idat], length + 4);
    for (int i = 0; i < 4; ++i) badStream[idat + 4 + length + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    // An ancillary chunk with a wrong CRC after the pixels.
    Bytes text = files::pngChunk("tEXt", {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'});
    text.back() ^= 1;
    // The closing IEND chunk has no data and takes 12 bytes: length, type and CRC. The damaged
    // text chunk is placed just before it, behind the pixels.
    Bytes badText(png.begin(), png.end() - 12);
    badText.insert(badText.end(), text.begin(), text.end());
    badText.insert(badText.end(), png.end() - 12, png.end());
    const Bytes gif = files::gif(w, h, {0, 0xFFFFFF}, {{0, 0, w, h, -1, false, [](int x, int) { return uint8_t(x % 2); }}});
    // A whole GIF whose frame declares twice the lines its pixel data holds: the data ends, the
    // file does not.
    Bytes gifShortData = files::gif(w, h, {0, 0xFFFFFF}, {{0, 0, w, h / 2, -1, false, [](int x, int) { return uint8_t(x % 2); }}});
    // The offset is made of 13 bytes of signature and screen, 256 colours of 3 bytes, 8 bytes of
    // control block, and 7 bytes into the frame's descriptor (a marker byte, then left, top and
    // width of two bytes each). Setting the low byte is enough, since 20 fits in it.
    gifShortData[13 + 768 + 8 + 7] = uint8_t(h);  // the frame's height, after the screen, its palette and the control block
    // A PNG whose IHDR says 2^31 pixels across, more than PNG allows.
    Bytes tooWide = cut(png, 8);
    const Bytes wideHeader = files::pngChunk("IHDR", {0x80, 0, 0, 0, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    tooWide.insert(tooWide.end(), wideHeader.begin(), wideHeader.end());
    // The signature takes 8 bytes and the IHDR chunk 25 (4 of length, 4 of type, 13 of data, 4 of
    // CRC), so everything from byte 33 on is kept behind the replaced header.
    tooWide.insert(tooWide.end(), png.begin() + 33, png.end());
    files::Bmp rgb;
    rgb.width = w, rgb.height = h, rgb.pixel = [](int x, int) { return uint32_t(x * 5); };
    const Bytes bmp = files::bmp(rgb);
    // Pixels of colour 2 where the palette has 2 (0 and 1): PNG, a GIF with a table of 2 (codes
    // of 4 bits: clear, 0, 1, 2, 2, end), BMP.
    const Bytes paletteOf2 = {255, 0, 0, 0, 255, 0};
    const Bytes pngPastPalette = files::png(4, 1, 8, 3, [](int x, int) { return std::vector<uint32_t>{uint32_t(x < 2 ? x : 2)}; },
                                            {files::pngChunk("PLTE", paletteOf2)});
    Bytes gifPastPalette = {'G', 'I', 'F', '8', '9', 'a', 4, 0, 1, 0, 0x80, 0, 0};
    gifPastPalette.insert(gifPastPalette.end(), paletteOf2.begin(), paletteOf2.end());
    gifPastPalette.insert(gifPastPalette.end(), {0x2C, 0, 0, 0, 0, 4, 0, 1, 0, 0, 3, 3, 0x08, 0x21, 0x92, 0, 0x3B});
    files::Bmp pastPalette;
    pastPalette.width = 4, pastPalette.bits = 8, pastPalette.palette = {0xFF0000, 0x00FF00};
    pastPalette.pixel = [](int x, int) { return uint32_t(x % 3); };
    struct Case {
        const char* name;
        Bytes file;
        // Compared as the start of the reason, so an entry that stops at an open parenthesis
        // leaves the quoted words to the next field, and an entry with its closing parenthesis
        // fixes them.
        std::string error;            // the reason after "the X image cannot be decoded: "
        std::string linuxWords = "";  // the library's words, when the reason quotes them
    };
    // Where the numbers fall: idat + 20 is past the type, the zlib header and the block header, in
    // the pixel bytes. The position 14 from the PNG's end is in the IDAT's CRC, as the last 12
    // bytes are the end chunk. A GIF's screen description takes 13 bytes and its table 768 more,
    // so a cut at 10 is in the former and one at 400 in the latter.
    const std::vector<Case> cases = {
        {"a PNG with one bit flipped in its pixels", flipped(png, idat + 20), "its data is damaged (", "IDAT: incorrect data check"},
        {"a PNG with one bit flipped in its IDAT's CRC", flipped(png, png.size() - 14), "its data is damaged (", "IDAT: CRC error"},
        {"a PNG whose deflate stream is damaged", badStream, "its data is damaged (", "IDAT: invalid stored block lengths"},
        {"a PNG cut in its pixels", cut(png, idat + 100), "the file ends before the image does"},
        {"a PNG cut before its end chunk", cut(png, png.size() - 12), "the file ends before the image does"},
        {"a PNG cut in its header", cut(png, 20), "the file ends within its header"},
        {"a PNG 2^31 pixels wide", tooWide, "its data is damaged (", "PNG unsigned integer out of range"},
        {"a GIF cut in its header", cut(gif, 10), "the file ends within its header"},
        {"a GIF cut in its colour table", cut(gif, 400), "the file ends within its header"},
        {"a GIF cut in its pixels", cut(gif, gif.size() - 100), "the file ends before the image does"},
        {"a GIF whose pixel data ends before its frame does", gifShortData, "its data is damaged (", "Image EOF detected before image complete"},
        {"a BMP cut in its pixels", cut(bmp, bmp.size() - 500), "the file ends before the image does"},
        {"a PNG with pixels past its palette", pngPastPalette, "its data is damaged (colour 2 of a palette of 2)"},
        {"a GIF with pixels past its palette", gifPastPalette, "its data is damaged (colour 2 of a palette of 2)"},
        {"a BMP with pixels past its palette", files::bmp(pastPalette), "its data is damaged (colour 2 of a palette of 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = decodeBytes(c.file);
        EXPECT_FALSE(d.ok);
        // Skips "a " and takes three letters, so each name in the table must start with an article
        // and a three-letter format. Anything else would build a wrong expected message.
        const std::string format(c.name + 2, 3);  // "a PNG ...": the format's name
        // rfind with position 0 can match at the very start alone, which makes this a test of the
        // beginning of the message.
        EXPECT_EQ(d.error.rfind("the " + format + " image cannot be decoded: " + c.error, 0), 0u) << d.error;
#ifndef _WIN32
        if (!c.linuxWords.empty()) {
            EXPECT_NE(d.error.find("(" + c.linuxWords + ")"), std::string::npos) << d.error;
        }
#endif
    }
    // A damaged ancillary chunk leaves the pixels whole: they are read, with a warning.
    const Decoded text2 = decodeBytes(badText);
    EXPECT_TRUE(text2.ok) << text2.error;
#ifndef _WIN32
    EXPECT_EQ(text2.warnings, std::vector<std::string>{"tEXt: CRC error"});
#endif
    // With no bytes there is no format to name, so the message has none of the usual "the X image"
    // opening.
    const Decoded empty = decodeBytes({});
    EXPECT_EQ(empty.error, "is empty");
}

// A baseline grey JPEG of 16 x 8 pixels (a left-to-right ramp), as ImageMagick writes it.
Bytes smallJpeg() {
    return {
        0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
        0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C, 0x0A, 0x10,
        0x0E, 0x0D, 0x0E, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1A, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
        0x25, 0x1D, 0x28, 0x3A, 0x33, 0x3D, 0x3C, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5C, 0x4E, 0x40,
        0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62, 0x67, 0x68, 0x67, 0x3E, 0x4D,
        0x71, 0x79, 0x70, 0x64, 0x78, 0x5C, 0x65, 0x67, 0x63, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08,
        0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x07, 0xFF, 0xC4, 0x00,
        0x16, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x05, 0x42, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3A,
        0x8E, 0x4A, 0x22, 0x39, 0x3F, 0xFF, 0xD9
    };
}

// A DHT segment with one table whose 16 code counts add up to codes, then its symbols.
Bytes huffmanSegment(int codes) {
    Bytes segment = {0xFF, 0xC4};
    // A segment's length field counts itself (2 bytes), the table's number (1), the 16 counts and
    // the symbols, but not the marker. For 257 codes it is 276, stored high byte first as 01 14.
    const size_t length = 2 + 1 + 16 + size_t(codes);
    segment.push_back(uint8_t(length >> 8));
    segment.push_back(uint8_t(length));
    segment.push_back(0x00);  // DC table 0
    Bytes counts(16, 0);
    // Each count is a single byte, so the codes are split between two lengths: up to 255 of 8
    // bits, the remainder of 9 bits. 256 becomes 255 + 1 and 510 becomes 255 + 255, which is the
    // most this function can express.
    counts[7] = uint8_t(codes > 255 ? 255 : codes);
    counts[8] = uint8_t(codes - counts[7]);
    segment.insert(segment.end(), counts.begin(), counts.end());
    segment.insert(segment.end(), size_t(codes), 0x01);
    return segment;
}

// The JPEG without its DHT segments: its scan names tables never defined.
Bytes withoutHuffmanTables(const Bytes& jpeg) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    // Walks from marker to marker; i always stands on the 0xFF of a segment. The condition makes
    // sure that the marker and both length bytes can be read.
    for (size_t i = 2; i + 3 < jpeg.size();) {
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        const bool scan = jpeg[i + 1] == 0xDA;
        // Every segment but the Huffman tables is copied whole, marker included. From the start of
        // the scan (0xDA) the rest of the file is taken in one piece, because the coded data
        // behind it is not divided into segments with lengths, and the walk ends there.
        if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + long(i), scan ? jpeg.end() : jpeg.begin() + long(i + 2 + length));
        if (scan) break;
        i += 2 + length;
    }
    return out;
}

// The JPEG with its frame header's marker (SOF0) made another, and its sample precision.
Bytes withFrame(Bytes jpeg, uint8_t marker, uint8_t precision = 8) {
    const uint8_t sof0[] = {0xFF, 0xC0};
    // The frame header must be present, as it is in smallJpeg(): the position found is written to
    // without a check. The sample precision comes after the marker and the two length bytes, at
    // offset 4.
    const size_t at = size_t(std::search(jpeg.begin(), jpeg.end(), std::begin(sof0), std::end(sof0)) - jpeg.begin());
    jpeg[at + 1] = marker, jpeg[at + 4] = precision;
    return jpeg;
}

Bytes withSegmentAfterStart(Bytes jpeg, const Bytes& segment) {
    // The new segment goes directly behind the two-byte start marker, ahead of all the file's own
    // segments.
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// A Huffman table may have at most 256 symbols, so 256 and 257 codes stand on either side of that
// limit, and 510 goes far over it. The reasons are compared as beginnings, and an empty one asks
// for a refusal in the JPEG reader's name without fixing its words.
TEST(Jpeg, CorruptHuffmanTablesAndCutFilesAreRefused) {
    const Bytes good = smallJpeg();
    const char* wineFails = "Wine's imaging component answers E_FAIL for kinds of JPEG it does not decode";
    struct Case {
        const char* name;
        Bytes file;
        bool decodes;
        // Set for cases on which the Windows build cannot be held to the result; it is the text
        // printed when such a case is skipped there.
        const char* unlessWine;
        const char* reason = "";  // when the reason is what the case is about
    };
    const Case cases[] = {
        {"as written", good, true, nullptr},
        {"an extra table of 256 codes", withSegmentAfterStart(good, huffmanSegment(256)), true, nullptr},
        {"a table of 257 codes", withSegmentAfterStart(good, huffmanSegment(257)), false, nullptr},
        {"a table of 510 codes", withSegmentAfterStart(good, huffmanSegment(510)), false, nullptr},
        // libjpeg falls back on the standard tables, which these codes do not fit: a warning of
        // corrupt data that ends the reading.
        {"a scan naming tables never defined", withoutHuffmanTables(good), false,
         "Wine's imaging component decodes past libjpeg's warnings of corrupt data"},
        {"the counts cut off by the file's end", {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x14, 0x00, 0xFF, 0xFF}, false, nullptr,
         "the file ends within its header"},
        {"cut in its scan", cut(good, good.size() - 6), false, nullptr, "the file ends before the image does"},
        // Kinds of JPEG that libjpeg does not decode are not damage.
        {"lossless (SOF3)", withFrame(good, 0xC3), false, wineFails,
         "it is coded in a way this command does not read (Unsupported JPEG process: SOF type 0xc3)"},
        {"of 12 bits a sample", withFrame(good, 0xC1, 12), false, wineFails,
         "it is coded in a way this command does not read (Unsupported JPEG data precision 12)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#ifdef _WIN32
        if (c.unlessWine) {
            std::cout << "[  SKIPPED ] " << c.name << ": " << c.unlessWine << "\n";
            continue;
        }
#endif
        const Decoded d = decodeBytes(c.file);
        EXPECT_EQ(d.ok, c.decodes) << d.error;
        if (c.decodes) {
            EXPECT_EQ(d.header.width, 16);
            EXPECT_EQ(d.header.height, 8);
        } else {
            EXPECT_EQ(d.error.rfind(std::string("the JPEG image cannot be decoded: ") + c.reason, 0), 0u) << d.error;
        }
    }
}

TEST(Png, AChunkThatClaimsMoreThanTheFileHoldsIsRefusedBeforeAnythingIsReserved) {
    const Bytes base = files::png(1, 1, 8, 0, [](int, int) { return std::vector<uint32_t>{7}; });
    // The chunk really has 16 bytes behind its type, so 17 misses by one. The other two are large
    // but below 2^31, within what PNG allows as a length, so they cannot be refused as malformed
    // numbers and have to be compared with the size of the file.
    for (uint32_t length : {17u, 0x20000000u, 0x7E000000u}) {
        SCOPED_TRACE(length);
        // The IHDR, then an IDAT that claims length bytes and holds 16.
        Bytes file(base.begin(), base.begin() + 33);
        files::big32(&file, length);
        for (char c : std::string("IDAT")) file.push_back(uint8_t(c));
        file.insert(file.end(), 16, 0);
        const Decoded d = decodeBytes(file);
        EXPECT_FALSE(d.ok);
        EXPECT_EQ(d.error, "the PNG image cannot be decoded: the file ends before the image does");
    }
}

TEST(Gif, TheFirstImageLiesOnAWhiteScreenWhereverItsFrameIs) {
    // The transparent colour is a grey, not white, so a reader that painted it instead of leaving
    // the screen visible would give a different pixel.
    const std::vector<uint32_t> palette = {0x000000, 0x808080, 0xFF0000, 0x00FF00};
    auto index = [](int x, int y) { return uint8_t((x / 2 + y) % 4); };
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "lines in order");
        // A 9 x 11 frame at 4, 3 on a 20 x 17 screen, index 1 transparent, then a second image.
        const Bytes file = files::gif(20, 17, palette, {{4, 3, 9, 11, 1, interlaced, index}, {0, 0, 20, 17, -1, false, index}});
        const Decoded d = decodeBytes(file);
        // Both images are counted, although only the first is decoded: the second covers the whole
        // screen with opaque colours and would change the expected pixels if it were drawn.
        EXPECT_EQ(d.header.frames, 2);
        // The white rows above and below the frame go as one run each, so that a screen of
        // 65535 x 65535 around a small image costs no more than the image.
        Input input;
        input.openBytes(file);
        ImageHeader header;
        std::string error;
        // Takes down the count of each delivery and ignores the pixels, to show how the rows are
        // grouped, which decodeBytes hides by writing the repeats out.
        std::vector<int64_t> runs;
        ASSERT_TRUE(readImageHeader(input, &header, &error) &&
                    decodeImage(input, header, [&](const uint8_t*, int64_t count) { runs.push_back(count); }, nullptr, &error))
            << error;
        // Three rows above the frame in one delivery, its 11 lines one by one, and the 17 - 14 = 3
        // rows below in one again. The same list holds for the interlaced file, so its lines must
        // arrive from top to bottom too.
        EXPECT_EQ(runs, (std::vector<int64_t>{3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 3}));
        expectPixels(d, 20, 17, [&](int x, int y) {
            // The frame covers columns 4 to 12 and rows 3 to 13. Inside it the index is taken from
            // the frame's own corner, hence x - 4 and y - 3.
            if (x < 4 || x >= 13 || y < 3 || y >= 14) return grey(255);
            const uint32_t c = palette[index(x - 4, y - 3)];
            return index(x - 4, y - 3) == 1 ? grey(255) : Rgb{uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
        });
    }
}

// --- Fitting onto the page

// The page an image becomes, worked out the long way: each axis scaled as the fit says; a page
// pixel, where the image shrinks, is the image pixels it covers weighed by the area they share
// with it, rounded; where it grows, the image pixel under its centre.
std::vector<uint8_t> pageTheLongWay(const std::vector<uint8_t>& image, int w, int h, int channels, Fit fit) {
    // Multiplying crosswise compares w / h with 576 / 720 without rounding: wide is greater
    // exactly when the image is wider in shape than the page. For 577 x 720 it is 415440 against
    // 414720, a difference that must not be lost.
    const int64_t wide = int64_t(w) * 720, tall = int64_t(h) * 576;  // compared: the image's shape and the page's
    int64_t sw = 576, sh = 720;
    if (fit == Fit::contain) {
        // The side that limits the image fills the page and the other follows in proportion. 7 x 3
        // is wide, so it keeps 576 across and gets 3 * 576 / 7 = 246.86, rounded to 247 rows.
        // Cover fills the other side instead: 720 rows and 7 * 720 / 3 = 1680 columns, of which
        // the page shows 576.
        if (wide >= tall) sh = llround(h * 576.0 / w);
        else sw = llround(w * 720.0 / h);
    } else if (fit == Fit::cover) {
        if (wide > tall) sw = llround(w * 720.0 / h);
        else sh = llround(h * 576.0 / w);
    }
    // A very long and thin image would round to no pixels at all on its short side: 1 x 2000
    // fitted inside the page would be 0.36 pixels wide. One pixel always remains.
    sw = std::max<int64_t>(sw, 1), sh = std::max<int64_t>(sh, 1);
    // For each shown pixel of an axis: the image pixels and the share of each, out of a whole.
    struct Share {
        // Pairs of an image pixel and its weight. The weights of one page pixel add up to whole,
        // so dividing by whole gives their average.
        std::vector<std::pair<int64_t, int64_t>> parts;
        int64_t whole = 1;
    };
    // Works out one axis on its own: n image pixels become scaled ones, and shares are returned
    // for count of those starting at first. Rows and columns are independent, so the weight of a
    // pixel in the image is the product of its two shares.
    auto axis = [](int64_t n, int64_t scaled, int64_t first, int64_t count) {
        std::vector<Share> shares{size_t(count)};
        for (int64_t j = 0; j < count; ++j) {
            const int64_t s = first + j;
            Share& share = shares[size_t(j)];
            if (scaled > n) {
                // Adding a half takes the centre of the scaled pixel. Going from 7 to 576, pixel
                // 81 has its centre at 0.990 and shows image pixel 0, while pixel 82, at 1.003, is
                // the first to show image pixel 1.
                share.parts.push_back({int64_t(floor((s + 0.5) * double(n) / double(scaled))), 1});
                continue;
            }
            // Scaled pixel s spans [s / scaled, (s + 1) / scaled) of the axis, image pixel k
            // [k / n, (k + 1) / n): their overlap in units of 1 / (n * scaled).
            share.whole = n;
            for (int64_t k = 0; k < n; ++k) {
                // From 577 to 576, scaled pixel 0 spans 0 to 577 and image pixels 0 and 1 span 0
                // to 576 and 576 to 1152, so their weights are 576 and 1. Together they make n =
                // 577. Integers keep the shares exact; pixels that merely touch give 0 and are
                // left out.
                const int64_t overlap = std::min((s + 1) * n, (k + 1) * scaled) - std::max(s * n, k * scaled);
                if (overlap > 0) share.parts.push_back({k, overlap});
            }
        }
        return shares;
    };
    const int64_t showW = std::min<int64_t>(sw, 576), showH = std::min<int64_t>(sh, 720);
    // Where the scaled image is larger than the page, an equal part is cut from both ends: of 1680
    // columns, those from (1680 - 576) / 2 = 552 on are shown. Where it is not larger, the first
    // pixel is 0.
    const std::vector<Share> across = axis(w, sw, (sw - showW) / 2, showW), down = axis(h, sh, (sh - showH) / 2, showH);
    // The margins around a smaller image are halved with integer division, so an odd one leaves
    // the extra row or column at the bottom or right: 247 rows are placed below 236 white ones and
    // above 237.
    const int64_t left = (576 - showW) / 2, top = (720 - showH) / 2;
    std::vector<uint8_t> page(576 * 720 * size_t(channels), 255);  // R G B or grey
    for (int64_t j = 0; j < showH; ++j)
        for (int64_t i = 0; i < showW; ++i)
            for (int c = 0; c < channels; ++c) {
                int64_t sum = 0;
                for (auto [y, wy] : down[size_t(j)].parts)
                    for (auto [x, wx] : across[size_t(i)].parts)
                        sum += wx * wy * image[(size_t(y) * size_t(w) + size_t(x)) * size_t(channels) + size_t(c)];
                const int64_t whole = across[size_t(i)].whole * down[size_t(j)].whole;
                // Rounds to the nearest level, a half upwards, in integers: adding whole to twice
                // the sum before dividing by twice the whole is the same as adding 0.5 to the
                // quotient. Samples 10 and 20 with weights 576 and 1 give 5780 / 577, which rounds
                // to 10.
                page[(size_t(top + j) * 576 + size_t(left + i)) * size_t(channels) + size_t(c)] = uint8_t((2 * sum + whole) / (2 * whole));
            }
    return page;
}

TEST(Fit, ImagesWhoseSidesDoNotDivideThePageAreScaledToTheExactPixel) {
    struct Size {
        int w, h;
    };
    // Between them the sizes enlarge both axes, shrink both, and do one on each axis; they include
    // the page's own size and sizes just one pixel over it, where a wrong rounding of an edge
    // shows up first.
    for (const Size s : {Size{7, 3}, Size{7, 1}, Size{576, 720}, Size{577, 720}, Size{1153, 721}, Size{3, 1001}, Size{577, 2}})
        for (int channels : {1, 3}) {
            std::vector<uint8_t> image(size_t(s.w) * size_t(s.h) * size_t(channels));
            // The first term is at most 250 and the second at most 2, so the sum fits a byte.
            // Neighbouring samples differ widely, so a weight given to the wrong pixel changes the
            // result noticeably.
            for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7919 % 251 + (i % 3));
            for (Fit fit : {Fit::contain, Fit::cover, Fit::stretch}) {
                SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", " + std::to_string(channels) +
                             " channels, fit " + std::to_string(int(fit)));
                Image im;
                im.width = s.w, im.height = s.h, im.channels = channels;
                im.pixels.reset(static_cast<uint8_t*>(malloc(image.size())));
                memcpy(im.pixels.get(), image.data(), image.size());
                BitmapDescriptor page{};
                ASSERT_TRUE(fitOnPage(im, fit, &page));
                const std::vector<uint8_t> want = pageTheLongWay(image, s.w, s.h, channels, fit);
                int wrong = 0;
                for (int y = 0; y < 720; ++y)
                    for (int x = 0; x < 576; ++x) {
                        const uint8_t* p = bitmapPixels(&page) + y * bitmapStride(&page) + 3 * x;  // B G R
                        const uint8_t* q = &want[(size_t(y) * 576 + size_t(x)) * size_t(channels)];
                        // The expected page is in red, green, blue order or one grey sample, the
                        // bitmap in blue, green, red. With one channel all three indices come to
                        // 0, with three they are 0, 1 and 2.
                        const Rgb have = {p[2], p[1], p[0]}, expected = {q[0], q[channels - 1 > 0 ? 1 : 0], q[channels - 1]};
                        // wrong is raised only inside the message, so it stops at three and a
                        // badly fitted page does not print hundreds of thousands of failures.
                        if (wrong < 3 && have != expected)
                            ADD_FAILURE() << "page pixel " << x << ", " << y << ": " << int(have[0]) << " " << int(have[1])
                                          << " " << int(have[2]) << ", not " << int(expected[0]) << " " << int(expected[1])
                                          << " " << int(expected[2]) << " (" << ++wrong << ")";
                    }
                kernelFreeBitmap(&page);
            }
        }
}

// --- Writing

TEST(Writing, EveryDepthReadsBackAsThePixelsWritten) {
    // 37 pixels do not end on a whole byte or a multiple of four at the smaller depths: a row
    // takes 4.625 bytes at 1 bit and 18.5 at 4 bits. The 407 pixels step by 7, which runs through
    // all 256 grey levels.
    const int w = 37, h = 11;
    Image picture;
    picture.width = w, picture.height = h, picture.channels = 1;
    picture.pixels.reset(static_cast<uint8_t*>(malloc(size_t(w) * h)));
    for (int i = 0; i < w * h; ++i) picture.pixels.get()[i] = uint8_t(i * 7);
    for (Format format : {Format::png, Format::bmp, Format::pbm}) {
        for (int depth : {1, 4, 8, 24, 32}) {
            SCOPED_TRACE(std::string(formatName(format)) + " of " + std::to_string(depth) + " bits");
            EXPECT_EQ(formatHoldsDepth(format, depth), format != Format::pbm || depth == 1);
            if (!formatHoldsDepth(format, depth)) continue;
            const Bytes file = encodeImage(picture, format, depth);
            ASSERT_FALSE(file.empty());
            if (format == Format::png) {
                // In a PNG the signature, the IHDR's length and type, and the width and height
                // take 24 bytes, so bytes 24 and 25 are the bit depth and the colour type. A depth
                // of 24 or 32 bits a pixel is 8 bits a sample, in colour (2) or colour with alpha
                // (6).
                EXPECT_EQ(file[24], depth <= 8 ? depth : 8) << "bit depth";
                EXPECT_EQ(file[25], depth <= 8 ? 0 : depth == 24 ? 2 : 6) << "colour type";
            } else if (format == Format::bmp) {
                EXPECT_EQ(file[28], depth) << "bits per pixel";
            }
            expectPixels(decodeBytes(file), w, h, [&](int x, int y) {
                const uint8_t v = picture.pixels.get()[y * w + x];
                // What each depth can still tell apart: 1 bit splits at 128, 4 bits keep the
                // nearest of 16 levels, which are 17 apart, and the rest keep the value. A grey of
                // 100 at 4 bits is (1500 + 127) / 255 = 6 and reads back as 102.
                return grey(depth == 1 ? (v < 128 ? 0 : 255) : depth == 4 ? uint8_t((v * 15 + 127) / 255 * 17) : v);
            });
        }
    }
}

// --- Against GraphicsMagick

#ifndef _WIN32
// The grey levels of a PAM that a peer wrote (any depth and maximum value; alpha laid on white
// and every sample rounded to 8 bits exactly), by the one grey formula.
bool greyOfPam(const Bytes& pam, int* width, int* height, std::vector<uint8_t>* levels) {
    const std::string text(pam.begin(), pam.begin() + long(std::min<size_t>(pam.size(), 200)));
    const size_t end = text.find("ENDHDR\n");
    unsigned w = 0, h = 0, depth = 0, max = 0;
    if (end == std::string::npos || sscanf(text.c_str() + text.find("WIDTH"), "WIDTH %u", &w) != 1 ||
        sscanf(text.c_str() + text.find("HEIGHT"), "HEIGHT %u", &h) != 1 ||
        sscanf(text.c_str() + text.find("DEPTH"), "DEPTH %u", &depth) != 1 ||
        sscanf(text.c_str() + text.find("MAXVAL"), "MAXVAL %u", &max) != 1)
        return false;
    const uint8_t* p = pam.data() + end + 7;
    const size_t bytes = max > 255 ? 2 : 1, samples = size_t(w) * h * depth, data = pam.size() - (end + 7);
    // GraphicsMagick packs a black and white PAM's pixels as a PBM does, 1 black.
    const size_t rowBytes = (size_t(w) + 7) / 8;
    // The header alone does not tell the packed form, so the amount of data decides. At 97 x 61 a
    // packed picture has 13 * 61 = 793 bytes, and one with a byte for each sample has 5917.
    const bool packed = max == 1 && depth == 1 && data == rowBytes * h;
    if (!packed && data < samples * bytes) return false;
    auto sample = [&](size_t i) {
        // Row i / w starts on a fresh byte, and the leftmost pixel is the highest bit. With w =
        // 97, pixel 100 is column 3 of row 1: byte 13, mask 0x10. The negation turns a set bit,
        // which is black, into the sample 0.
        if (packed) return uint32_t(!(p[i / w * rowBytes + i % w / 8] & (0x80 >> (i % w % 8))));
        return bytes == 2 ? uint32_t(p[2 * i]) << 8 | p[2 * i + 1] : uint32_t(p[i]);
    };
    levels->clear();
    for (size_t i = 0; i < size_t(w) * h; ++i) {
        const size_t s = i * depth;
        // Depths 2 and 4 are grey and colour with a last sample of alpha; with 1 and 3 the maximum
        // is used as alpha, which leaves the sample unblended.
        const bool alpha = depth == 2 || depth == 4;
        const uint32_t a = alpha ? sample(s + depth - 1) : max;
        uint8_t c[3];
        for (int k = 0; k < 3; ++k) c[k] = onWhite(sample(s + (depth >= 3 ? size_t(k) : 0)), a, max);
        // The weights add up to 1000 and the 500 rounds to nearest, so equal samples give
        // themselves back; pure red gives 76745 / 1000 = 76. The comparison below applies the same
        // formula to this program's pixels, so a difference comes from the decoding and not from
        // the conversion.
        levels->push_back(uint8_t((299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000));
    }
    *width = int(w), *height = int(h);
    return true;
}

TEST(Peers, GreyLevelsAreGraphicsMagicksOverEveryKindOfFile) {
    if (!peerAvailable(Peer::graphicsMagick) || !peerAvailable(Peer::imageMagick) ||
        runCommand("command -v pnmtopng pamtopam >/dev/null", nullptr) != 0)
        GTEST_SKIP() << "GraphicsMagick, ImageMagick or netpbm is not installed";
    const std::string dir = freshDir();
    // A failing command is reported with its text, but the ASSERT returns only from this lambda:
    // the test goes on, and the next use of the file it should have made fails there.
    auto run = [&](const std::string& command) { ASSERT_EQ(runCommand("cd '" + dir + "' && " + command + " 2>/dev/null", nullptr), 0) << command; };
    // The three sources the kinds are made from: a picture of a few flat colours, a grey ramp, and
    // the ramp multiplied into the colours, which has many more of them. All are 97 x 61, so rows
    // do not end on whole bytes at small depths.
    run("ppmpat -g3 -randomseed=5 97 61 > c.ppm && pgmramp -diagonal 97 61 > g.pgm && "
        "convert-im6.q16 g.pgm c.ppm -compose multiply -composite m.ppm");
    struct Kind {
        const char* file;
        const char* make;          // in the folder, from c.ppm, g.pgm and m.ppm
        Peer peer;                 // who decodes it for the comparison
        int most;                  // the largest difference allowed
    };
    const Peer gm = Peer::graphicsMagick, im = Peer::imageMagick;
    // Lossless kinds have to agree to the level. The JPEGs are allowed a difference of 1, because
    // decoders may round the transform and the colour conversion differently.
    const std::vector<Kind> kinds = {
        {"g1.png", "pgmtopbm -threshold g.pgm | pnmtopng > g1.png", gm, 0},
        {"g2.png", "pnmdepth 3 g.pgm | pnmtopng > g2.png", gm, 0},
        {"g4.png", "pnmdepth 15 g.pgm | pnmtopng > g4.png", gm, 0},
        {"g8.png", "pnmtopng g.pgm > g8.png", gm, 0},
        {"g16.png", "pnmdepth 65535 g.pgm | pamfunc -multiplier=0.9 | pnmtopng > g16.png", gm, 0},
        {"m8.png", "pnmtopng m.ppm > m8.png", gm, 0},
        {"m16.png", "convert-im6.q16 m.ppm -evaluate multiply 0.97 -depth 16 m16.png", gm, 0},
        {"palette.png", "pnmtopng c.ppm > palette.png", gm, 0},
        {"palette-alpha.png", "convert-im6.q16 c.ppm -colors 8 -transparent \"$(convert-im6.q16 c.ppm -colors 8 -format '%[pixel:p{1,1}]' info:)\" palette-alpha.png", gm, 0},
        {"grey-alpha.png", "convert-im6.q16 g.pgm -alpha set -channel A -fx 'i/w' grey-alpha.png", gm, 0},
        {"grey-alpha16.png", "convert-im6.q16 g.pgm -alpha set -channel A -fx 'j/h' -depth 16 grey-alpha16.png", gm, 0},
        {"rgba.png", "convert-im6.q16 m.ppm -alpha set -channel A -fx '(i+j)/(w+h)' rgba.png", gm, 0},
        {"rgba16.png", "convert-im6.q16 m.ppm -alpha set -channel A -fx 'i/w' -depth 16 rgba16.png", gm, 0},
        {"interlaced.png", "pnmtopng -interlace m.ppm > interlaced.png", gm, 0},
        {"colour-key.png", "pnmtopng -transparent =black m.ppm > colour-key.png", gm, 0},
        {"grey.jpg", "convert-im6.q16 g.pgm grey.jpg", gm, 1},
        {"colour.jpg", "convert-im6.q16 m.ppm -quality 90 colour.jpg", gm, 1},
        {"progressive.jpg", "convert-im6.q16 m.ppm -interlace Plane progressive.jpg", gm, 1},
        // GraphicsMagick takes the Adobe CMYK that ImageMagick writes for uninverted ink.
        {"cmyk.jpg", "convert-im6.q16 m.ppm -colorspace cmyk cmyk.jpg", im, 1},
        {"colour.gif", "convert-im6.q16 m.ppm colour.gif", gm, 0},
        {"interlaced.gif", "convert-im6.q16 m.ppm -interlace GIF interlaced.gif", gm, 0},
        {"transparent.gif", "convert-im6.q16 c.ppm -transparent \"$(convert-im6.q16 c.ppm -format '%[pixel:p{0,0}]' info:)\" transparent.gif", gm, 0},
        {"animated.gif", "convert-im6.q16 -delay 10 m.ppm c.ppm -loop 0 animated.gif", gm, 0},
        {"1.bmp", "convert-im6.q16 g.pgm -monochrome BMP3:1.bmp", gm, 0},
        {"4.bmp", "convert-im6.q16 c.ppm -colors 16 BMP3:4.bmp", gm, 0},
        {"8.bmp", "convert-im6.q16 m.ppm -colors 200 -compress none -type Palette BMP3:8.bmp", gm, 0},
        {"rle8.bmp", "convert-im6.q16 m.ppm -colors 200 -compress RLE -type Palette BMP3:rle8.bmp", gm, 0},
        {"24.bmp", "convert-im6.q16 m.ppm BMP3:24.bmp", gm, 0},
        {"32-alpha.bmp", "convert-im6.q16 m.ppm -alpha set -channel A -fx 'i/w' 32-alpha.bmp", gm, 0},
        {"os2.bmp", "convert-im6.q16 m.ppm BMP2:os2.bmp", gm, 0},
        // GraphicsMagick widens 5 bits as 5 bits shifted (31 is 248); ImageMagick fills them.
        {"565.bmp", "convert-im6.q16 m.ppm -define bmp:subtype=RGB565 565.bmp", im, 0},
        {"g.pgm", "true", gm, 0},
        {"g16.pgm", "pnmdepth 65535 g.pgm | pamfunc -multiplier=0.9 > g16.pgm", gm, 0},
        {"m.ppm", "true", gm, 0},
        {"plain.pgm", "pnmtoplainpnm g.pgm > plain.pgm", gm, 0},
        {"alpha.pam", "pngtopam -alphapam rgba.png > alpha.pam", gm, 0},
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.file);
        run(k.make);
        const Decoded ours = decodeBytes(readFile(dir + "/" + k.file));
        ASSERT_TRUE(ours.ok) << ours.error;
        Bytes pam;
        const std::string peer = k.peer == gm ? "gm convert" : "convert-im6.q16";
        // [0] selects the first image, which matters for the animated GIF. Sixteen bits a sample
        // are asked for so that the peer does not round before alpha is blended; greyOfPam then
        // does the only rounding to 8 bits.
        ASSERT_EQ(runCommand(peer + " '" + dir + "/" + k.file + "[0]' -depth 16 pam:- 2>/dev/null", &pam), 0);
        int w = 0, h = 0;
        std::vector<uint8_t> levels;
        ASSERT_TRUE(greyOfPam(pam, &w, &h, &levels));
        ASSERT_EQ(w, ours.header.width);
        ASSERT_EQ(h, ours.header.height);
        int most = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = ours.at(x, y);
                const int level = (299 * c[0] + 587 * c[1] + 114 * c[2] + 500) / 1000;
                most = std::max(most, abs(level - levels[size_t(y) * size_t(w) + size_t(x)]));
            }
        EXPECT_LE(most, k.most) << "the largest difference from " << peerName(k.peer) << "'s grey levels";
    }
}
#endif

// --- Output files

namespace fs = std::filesystem;

#ifndef _WIN32
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before tests compare
    // them with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> someBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    // i * 7 alone would repeat every 256 bytes. The slowly growing second term makes successive
    // stretches differ, so a block that is missing or written at the wrong place does not go
    // unnoticed.
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// Every case with unnamed files allowed, and again with them not, as on a file system without.
void withAndWithoutUnnamedFiles(const std::function<void(bool)>& test) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "unnamed files allowed" : "no unnamed files");
        // The switch outlives the call, which is why it is set back to allowed once both rounds
        // are done. A failed ASSERT inside test leaves test alone, so the resetting is still
        // reached.
        allowUnnamedFiles(allowed);
        test(allowed);
    }
    allowUnnamedFiles(true);
}
#endif

#ifdef __linux__
// The process's address space in bytes, as the kernel counts it against RLIMIT_AS.
uint64_t addressSpace() {
    // The first number in statm is the total size in pages. If it cannot be read the result is 0,
    // and a limit built from it would be far too low.
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm) {
        if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

TEST(Png, AnEncoderThatRunsOutOfMemoryReportsItAndDoesNotCrash) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process itself when the address space runs out";
#endif
    // Noise does not compress, so the encoder's output grows to the image's size; the address
    // space left holds the image's filtered rows but not that output. Each encoding runs in a
    // child: 0 when it reported too little memory, 1 when it had enough after all.
    const int width = 3000, height = 3000;
    for (int oneBit = 0; oneBit < 2; ++oneBit) {
        SCOPED_TRACE(oneBit ? "1-bit PNG" : "grey PNG");
        // The memory limit, and a crash if there is one, stay in the child; the test process
        // itself keeps its address space and reads the outcome from the exit status.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Image image;
            image.width = width;
            image.height = height;
            image.pixels.reset(static_cast<uint8_t*>(malloc(size_t(width) * height)));
            uint32_t state = 0x9E3779B9u;
            for (size_t i = 0; i < size_t(width) * height; ++i) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                image.pixels.get()[i] = uint8_t(state);
            }
            // For the 1-bit encoder the start of the same noise is taken as packed rows, 375 bytes
            // for 3000 pixels. It is made in both rounds and before the limit is set, so it does
            // not use up the room being measured.
            std::vector<uint8_t> rows(image.pixels.get(), image.pixels.get() + size_t(width + 7) / 8 * height);
            // Each PNG row is preceded by one byte naming its filter. That makes 375 * 3000 + 3000
            // = 1,128,000 bytes for the 1-bit image and 3001 * 3000 = 9,003,000 for the grey one.
            const uint64_t filtered = oneBit ? uint64_t(width + 7) / 8 * height + height : uint64_t(width + 1) * height;
            // The extra of 512 KiB or 3 MiB leaves space for the encoder's working memory but is
            // well below the size of the filtered rows, so output of nearly their size cannot be
            // held as well.
            const uint64_t room = filtered + (oneBit ? (512u << 10) : (3u << 20));
            const rlimit limit{rlim_t(addressSpace() + room), rlim_t(addressSpace() + room)};
            setrlimit(RLIMIT_AS, &limit);
            try {
                const std::vector<uint8_t> png =
                    oneBit ? encodeBlackAndWhite(rows, width, height, Format::png) : encodeImage(image, Format::png, 8);
                // _exit ends the child at once, without running the exit handlers or flushing the
                // buffers it inherited from the test process, whose output would otherwise appear
                // twice.
                _exit(png.empty() ? 0 : 1);
            } catch (const std::bad_alloc&) {
                _exit(0);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the encoder died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the encoder had enough memory: the limit did not test it";
    }
}

// The names created, renamed and removed in dir while act runs, in order: "create NAME",
// "from NAME", "to NAME", "delete NAME", every temporary name shown as ".partial".
std::vector<std::string> namesMadeWhile(const std::string& dir, const std::function<void()>& act) {
    // Opened without blocking so that reading stops once the waiting events are used up. The watch
    // has to be in place before act runs, as earlier changes are not reported.
    const int watch = inotify_init1(IN_NONBLOCK);
    // Writing to an existing file is not among the events asked for, so a file overwritten in
    // place gives an empty list, which differs from a replacement by rename.
    EXPECT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE), 0);
    act();
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            // Events have different lengths: a fixed part, then len bytes with the name, padded
            // with zeros. The buffer is aligned for the fixed part, and the step below uses len to
            // reach the next event.
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            std::string name = e->len ? e->name : "";
            if (name.rfind(".partial-", 0) == 0) name = ".partial";
            const char* what = (e->mask & IN_CREATE) ? "create " : (e->mask & IN_MOVED_FROM) ? "from "
                             : (e->mask & IN_MOVED_TO) ? "to " : "delete ";
            events.push_back(what + name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    return events;
}

TEST(Outputs, ANewFileAppearsOnlyUnderItsNameAndAFileThereIsReplacedByARename) {
    const std::vector<std::string> named = {"create .partial", "from .partial", "to out.pbm"};
    struct Case {
        const char* name;
        bool there;  // a file is there already
        std::vector<std::string> unnamedAllowed, noUnnamed;  // what the directory sees
    };
    // Without a file in the way, an unnamed file can be given its final name when it is complete,
    // and the directory sees a single creation. A file that is there already can be replaced only
    // by renaming over it, which needs a temporary name in either round.
    const std::vector<Case> cases = {
        {"a new file", false, {"create out.pbm"}, named},
        {"a file that is there already", true, named, named},
    };
    // The mask can be read only by setting another one, so it is set to 0 and immediately put
    // back.
    const mode_t mask = umask(0);
    umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withAndWithoutUnnamedFiles([&](bool allowed) {
            const std::string dir = freshDir(), out = dir + "/out.pbm";
            if (c.there) {
                writeFile(out, {'o', 'l', 'd'});
                // A mode other than the usual one for new files, such as 0644 under a mask of 022,
                // so that keeping the old mode and giving a fresh one can be told apart.
                chmod(out.c_str(), 0640);
            }
            const std::vector<uint8_t> bytes = someBytes(300000);
            std::string error;
            bool written = false;
            const std::vector<std::string> events = namesMadeWhile(dir, [&] { written = writeOutput(out, bytes, &error); });
            ASSERT_TRUE(written) << error;
            EXPECT_TRUE(readFile(out) == bytes);
            EXPECT_EQ(events, allowed ? c.unnamedAllowed : c.noUnnamed);
            // The temporary name must be gone as well; this looks at the final state, while the
            // events above show the way to it.
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.pbm"});
            struct stat s;
            ASSERT_EQ(stat(out.c_str(), &s), 0);
            EXPECT_EQ(s.st_mode & 07777, c.there ? 0640u : 0666u & ~mask) << "the mode of an old file, else the usual";
        });
    }
}
#endif

#ifndef _WIN32
TEST(Outputs, AFailedWriteLeavesNothingBehindAndTheOldFileAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // prepares the directory
        std::string output;                            // under the directory
        std::string message;
        std::vector<std::string> left;  // the names in the directory afterwards
        // A limited case writes 300000 bytes under a limit of 100000, so the failure comes in the
        // middle of the data and not when the file is created.
        bool limited;                   // files of at most 100000 bytes: a longer write fails
    };
    const std::vector<Case> cases = {
        {"a new file larger than the process may write", [](const std::string&) {}, "out.pbm",
         "cannot be written: File too large", {}, true},
        {"a file there, the new one larger than the process may write",
         [](const std::string& d) { writeFile(d + "/out.pbm", {'o', 'l', 'd'}); }, "out.pbm",
         "cannot be written: File too large", {"out.pbm"}, true},
        {"a directory in the way", [](const std::string& d) { fs::create_directories(d + "/out.pbm"); }, "out.pbm",
         "cannot be written: Is a directory", {"out.pbm"}, false},
        {"a directory that does not exist", [](const std::string&) {}, "missing/out.pbm",
         "cannot be created: No such file or directory", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withAndWithoutUnnamedFiles([&](bool) {
            const std::string dir = freshDir();
            c.make(dir);
            const std::vector<uint8_t> bytes = someBytes(300000);
            std::string error;
            // A write past the limit fails with EFBIG, the signal ignored.
            struct rlimit old, limit = {100000, 100000};
            getrlimit(RLIMIT_FSIZE, &old);
            // The hard limit is kept as it is and only the soft one lowered, because a process
            // without privileges could not raise a lowered hard limit again.
            limit.rlim_max = old.rlim_max;
            if (c.limited) {
                signal(SIGXFSZ, SIG_IGN);
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            const bool written = writeOutput(dir + "/" + c.output, bytes, &error);
            if (c.limited) {
                // The limit and the signal are restored before the checks, so that neither the
                // tests' own output nor the next round's preparations run under them.
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, SIG_DFL);
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(namesIn(dir), c.left);
            // One case has a directory of this name and others have nothing there, so the contents
            // are compared only where an old file was written. The list of names above covers the
            // rest.
            if (fs::is_regular_file(dir + "/out.pbm")) {
                EXPECT_TRUE(readFile(dir + "/out.pbm") == (std::vector<uint8_t>{'o', 'l', 'd'}));
            }
        });
    }
}
#endif

#ifdef __linux__
TEST(Outputs, AHardLinkedFileOnAFullDiskKeepsItsOldBytes) {
    // A file with another link is written in place; on a disk without room for the new bytes
    // it must stay as it was. A small file system of its own, where the test may make one.
    const std::string dir = freshDir(), disk = dir + "/disk";
    fs::create_directories(disk);
    // Mounting needs privileges that a test run often lacks, so a refusal skips the test instead
    // of failing it.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small file system to fill here (mount: " << strerror(errno) << ")";
    const std::vector<uint8_t> old(1000, 'o'), bytes = someBytes(30000);
    writeFile(disk + "/out.png", old);
    // The second name shares the same file, so renaming a new file over out.png would leave
    // other.png behind with the old contents. Both names are read back at the end.
    ASSERT_EQ(link((disk + "/out.png").c_str(), (disk + "/other.png").c_str()), 0);
    // Room for the finished file beside it, not for a second copy of its bytes.
    struct statvfs space;
    ASSERT_EQ(statvfs(disk.c_str(), &space), 0);
    const uint64_t free = uint64_t(space.f_bavail) * space.f_frsize;
    // Leaves 45056 bytes, eleven blocks of 4096. A finished file of 30000 bytes takes eight of
    // them, and the three left cannot hold the seven more that the old one-block file needs to
    // grow to the same size.
    writeFile(disk + "/filler", std::vector<uint8_t>(size_t(free - 45056), 0));
    std::string error;
    const bool written = writeOutput(disk + "/out.png", bytes, &error);
    // Everything that is to be checked is read before the file system goes away, and the checks
    // come after, so a failing one does not leave it mounted.
    const std::vector<uint8_t> after = readFile(disk + "/out.png"), other = readFile(disk + "/other.png");
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot be written: No space left on device");
    EXPECT_TRUE(after == old);
    EXPECT_TRUE(other == old);
}
#endif

// --- The identity of files

TEST(Identity, IdentifyAllKnowsEveryNameAsIdentifyDoes) {
    const std::string dir = freshDir();
    writeFile(dir + "/a.txt", {'a'});
    fs::create_directories(dir + "/sub");
    // Different spellings of the same place, paths whose folder is missing, one that treats a file
    // as a folder, a relative name and the root. a.txt is listed twice, so a name that occurs
    // again must get its full answer too.
    std::vector<std::string> paths = {
        dir + "/a.txt",       dir + "/missing",     dir + "/sub",          dir + "/sub/",
        dir + "/sub/.",       dir + "/sub/..",      dir + "/sub/../a.txt", dir + "/sub/missing",
        dir + "//a.txt",      dir + "/nodir/x",     dir + "/a.txt/x",      "no-such-name-here",
        "/",                  dir + "/a.txt",
    };
    // Many names in one directory, in one still to be made and in one with a file in the way.
    fs::create_directories(dir + "/many");
    // Every third name exists in the folder many, 14 of 40. Together with the folder that does not
    // exist and the file used as one, this gives 120 paths, in which existing and missing names of
    // the same folder alternate.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "/f" + std::to_string(i);
        if (i % 3 == 0) writeFile(dir + "/many" + name, {'m'});
        for (const char* folder : {"/many", "/new/deeper", "/a.txt"}) paths.push_back(dir + folder + name);
    }
#ifndef _WIN32
    fs::create_symlink("a.txt", dir + "/link");
    fs::create_symlink("a.txt", dir + "/many/link");
    paths.push_back(dir + "/many/link");
    // A link whose target does not exist: the name is there but leads to nothing. The last path
    // below goes up from behind a link to a folder, where the result depends on whether the link
    // or the dots are resolved first.
    fs::create_symlink("nothing", dir + "/dangling");
    fs::create_symlink("sub", dir + "/sublink");
    for (const char* name : {"/link", "/dangling", "/sublink", "/sublink/missing", "/sublink/../a.txt"})
        paths.push_back(dir + name);
#endif
    // With onlyMissing, a file that exists is no file at all; the others are known as before.
    for (bool onlyMissing : {false, true}) {
        SCOPED_TRACE(onlyMissing ? "only missing files" : "every file");
        const std::vector<FileIdentity> all = identifyAll(paths, onlyMissing);
        ASSERT_EQ(all.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            // identify(), asked for one path at a time, is the reference. With onlyMissing a path
            // that exists is expected to come back as a default FileIdentity, so that one is put
            // in its place before comparing.
            FileIdentity one = identify(paths[i]);
            if (onlyMissing && one.exists) one = FileIdentity();
            EXPECT_EQ(all[i].exists, one.exists);
            EXPECT_EQ(all[i].device, one.device);
            EXPECT_EQ(all[i].index, one.index);
            EXPECT_EQ(all[i].resolved, one.resolved);
        }
    }
}

}  // namespace
