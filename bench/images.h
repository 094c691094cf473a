// The images the benchmarks run over, each 720 rows of 72 bytes (1 bit a pixel, 1 black), and
// the same images packed as MacPaint rows and files.
#pragma once
#include <stdint.h>
#include <vector>
#include "macpaint_filter.h"

enum class ImageKind { blank, lineArt, photo, noise, worst };

struct ImageKindName {
    ImageKind kind;
    const char* name;
};
// Every kind, in the order of the table.
extern const ImageKindName kImageKinds[5];

constexpr int32_t kImageBytes = MPF_IMAGE_HEIGHT * MPF_ROW_BYTES;  // 51,840

std::vector<uint8_t> makeImage(ImageKind kind);
// The 720 packed rows one after another.
std::vector<uint8_t> packImage(const std::vector<uint8_t>& image);
// The file the saver writes for the image under the name image.mac.
std::vector<uint8_t> macPaintFile(const std::vector<uint8_t>& image);

// An image of each kind with its packed rows and its file, made once.
struct BenchImage {
    std::vector<uint8_t> image;
    std::vector<uint8_t> packed;  // for the worst case, as other writers pack it (96 bytes a row)
    std::vector<uint8_t> file;
};
const BenchImage& benchImage(ImageKind kind);
