// Everyday image files: reading PNG, JPEG, GIF and BMP with stb_image, PBM, PGM and PPM with
// our own code; writing PNG and BMP with stb_image_write, PBM with our own code.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

enum class Format { unknown, macPaint, png, jpeg, gif, bmp, pbm, pgm, ppm };

// One grey byte (channels 1) or R, G, B bytes (channels 3) a pixel, rows top first, no gaps.
// Transparent pixels are already laid on white.
struct Image {
    int width = 0, height = 0, channels = 1;
    std::vector<uint8_t> pixels;
    uint8_t grey(int x, int y) const;
};

Format formatFromExtension(const std::string& extension);
// Formats named on the command line (--to): mac, png, pbm, bmp.
Format outputFormatNamed(const std::string& name);
const char* formatName(Format format);
const char* extensionFor(Format format);
// The format the first bytes announce, or unknown.
Format sniffFormat(const std::vector<uint8_t>& bytes);

// Decodes any of the readable formats; on failure error says why.
bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error);
// Encodes PNG, BMP or PBM (black where the grey level is below 128).
std::vector<uint8_t> encodeImage(const Image& image, Format format);

// False when a Huffman table of the JPEG holds more than 256 codes (jpeg.cpp).
bool jpegHuffmanTablesFit(const std::vector<uint8_t>& bytes);

// The project's own PNM code (pnm.cpp). decodePnm reads P1 to P6 with any maximum value.
bool decodePnm(const std::vector<uint8_t>& bytes, Image* image, std::string* error);
std::vector<uint8_t> encodePbm(const Image& image);
