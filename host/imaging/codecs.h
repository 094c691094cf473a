// What the readers and writers of each format share; images.cpp dispatches to them by format.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "images.h"

namespace codecs {

// The page the rows are fitted onto, its rows and the module's blocks, for every estimate.
constexpr uint64_t kPageMemory = uint64_t(4) << 20;

// An 8-bit level of a sample of 0..max, rounded to the nearest.
inline uint8_t eightBit(uint32_t v, uint32_t max) {
    return uint8_t((uint64_t(v) * 510 + max) / (2 * uint64_t(max)));
}
// A sample of 0..max under an alpha of 0..max (max opaque) laid on white, as an 8-bit level,
// rounded to the nearest: the exact blend, rounded once.
inline uint8_t onWhite(uint32_t v, uint32_t alpha, uint32_t max) {
    const uint64_t square = uint64_t(max) * max;
    const uint64_t blend = uint64_t(v) * alpha + uint64_t(max) * (max - alpha);
    return uint8_t((blend * 510 + square) / (2 * square));
}

// "the PNG image cannot be decoded: " and the reason.
std::string cannotDecode(Format format, const std::string& reason);
// Reasons: the file ended while the header or the pixels were read.
extern const char* const kEndsInHeader;
extern const char* const kEndsInImage;
extern const char* const kNoMemory;
// "cannot be read: " and what the system said.
std::string readFailure(const Input& input);

// The input's bytes in order, read a block at a time.
class Stream {
public:
    explicit Stream(Input& input, uint64_t from = 0) : input_(input), at_(from) {}
    // Up to count bytes; fewer only at the input's end or on a read error.
    size_t read(void* data, size_t count);
    Input& input() { return input_; }

private:
    Input& input_;
    uint64_t at_;  // the input's offset after the block
    uint8_t block_[1 << 16];
    size_t next_ = 0, end_ = 0;
};

// Each reader: the header without the pixels, then the pixels row by row (images.h).
#ifndef _WIN32
bool readPngHeader(Input& input, ImageHeader* header, std::string* error);
bool decodePng(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
               std::string* error);
bool readJpegHeader(Input& input, ImageHeader* header, std::string* error);
bool decodeJpeg(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
                std::string* error);
bool readGifHeader(Input& input, ImageHeader* header, std::string* error);
bool decodeGif(Input& input, const ImageHeader& header, const RowSink& sink, std::string* error);
bool decodeBmp(Input& input, const ImageHeader& header, const RowSink& sink, std::string* error);
#else
// PNG, JPEG, GIF and BMP through the Windows Imaging Component.
bool readWicHeader(Input& input, ImageHeader* header, std::string* error);
bool decodeWic(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
               std::string* error);
#endif
bool readBmpHeader(Input& input, ImageHeader* header, std::string* error);
bool readPnmHeader(Input& input, ImageHeader* header, std::string* error);
bool decodePnm(Input& input, const ImageHeader& header, const RowSink& sink, std::string* error);

// An image to write: bits per pixel 1 (a row of PBM's bits, 1 black), 4 or 8 (grey levels, one
// byte a pixel), 24 (R G B) or 32 (R G B, written with an opaque alpha or unused byte).
struct Picture {
    int width = 0, height = 0, bitsPerPixel = 8;
    std::function<const uint8_t*(int y)> row;
};
// Empty when there is no memory.
std::vector<uint8_t> writePng(const Picture& picture);
std::vector<uint8_t> writeBmp(const Picture& picture);

}  // namespace codecs
