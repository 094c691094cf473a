// Small image files that tests write themselves, byte by byte from their formats' rules (no
// image library): a grey image and its PGM, PAM, BMP, PNG and GIF files.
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
// samples: opaque), TUPLTYPE tupleType.
std::vector<uint8_t> pamOf(const Grey& g, int depth, const std::string& tupleType, int maxValue = 255);
// A 24-bit BMP, rows bottom first.
std::vector<uint8_t> bmpOf(const Grey& g);
// An 8-bit grey PNG, its pixels in stored (uncompressed) deflate blocks, with an ancillary chunk
// before the pixels when extraLength is not 0: it declares extraLength bytes and holds padding.
std::vector<uint8_t> pngOf(const Grey& g, uint32_t extraLength = 0, size_t padding = 0);
// Appends a PNG chunk that declares declaredLength bytes and holds data, with its CRC.
void pngChunk(std::vector<uint8_t>* png, const std::string& type, const std::vector<uint8_t>& data,
              uint32_t declaredLength);
// A GIF of grey frames with a 256-level grey palette, each frame with a delay (an animation).
// Its LZW codes are all 9 bits wide: a clear code comes before the code table would grow.
std::vector<uint8_t> gifOf(const std::vector<Grey>& frames);
