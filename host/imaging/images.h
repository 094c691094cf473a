// Everyday image files: reading PNG, JPEG, GIF and BMP with stb_image through its callback
// interface, PBM, PGM, PPM and PAM with our own code; writing PNG and BMP with stb_image_write
// (or, for black and white, our own 1-bit files), PBM with our own code. Fitting an image onto
// the MacPaint page.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <memory>
#include <string>
#include <vector>
#include "host/platform/files.h"
#include "macpaint_filter.h"

enum class Format { unknown, macPaint, png, jpeg, gif, bmp, pbm, pgm, ppm, pam };

// One grey byte (channels 1) or R, G, B bytes (channels 3) a pixel, rows top first, no gaps.
// Transparent pixels are already laid on white. The pixels are a malloc block (stb_image's own
// when it decoded them).
struct Image {
    int width = 0, height = 0, channels = 1;
    struct Free {
        void operator()(uint8_t* p) const { free(p); }
    };
    std::unique_ptr<uint8_t, Free> pixels;
    uint8_t grey(int x, int y) const;
};

Format formatFromExtension(const std::string& extension);
// Formats named on the command line (--to), in any case: mac, png, pbm, bmp.
Format outputFormatNamed(const std::string& name);
const char* formatName(Format format);
const char* extensionFor(Format format);
// The format the first bytes announce, or unknown.
Format sniffFormat(const uint8_t* bytes, size_t count);

// What an image file's header says, read without decoding the pixels.
struct ImageHeader {
    Format format = Format::unknown;
    int width = 0, height = 0;
    int components = 1;  // in the file: 1 grey, 2 grey and alpha, 3 colour, 4 colour and alpha
    int frames = 1;      // a GIF's images, counted up to 2
};
bool readImageHeader(Input& input, ImageHeader* header, std::string* error);
// The most memory that decoding the image takes, in bytes.
uint64_t decodingMemory(const ImageHeader& header, uint64_t fileSize);
// Decodes the image the header describes; on failure error says why.
bool decodeImage(Input& input, const ImageHeader& header, Image* image, std::string* error);

// How an image of another size becomes 576 x 720.
enum class Fit { contain, cover, stretch };
// Scales the image to its size on the page (area averaging where it shrinks, whole pixels
// repeated where it grows) and lays it on a white 576 x 720 bitmap of 24 bits per pixel.
// contain keeps the whole image with its shape, cover fills the page and cuts the image's
// edges off, stretch fills the page with the whole image. False when there is no memory.
bool fitOnPage(const Image& image, Fit fit, BitmapDescriptor* page);

// Encodes PNG, BMP or PBM (black where the grey level is below 128).
std::vector<uint8_t> encodeImage(const Image& image, Format format);
// A 1-bit PNG (grey), BMP (black and white palette) or PBM of rows in PBM's layout: bits that
// are 1 for black, (width + 7) / 8 bytes a row.
std::vector<uint8_t> encodeBlackAndWhite(const std::vector<uint8_t>& rows, int width, int height, Format format);

// Checks of a file's structure before stb_image reads it (precheck.cpp): false when a Huffman
// table of the JPEG holds more than 256 codes, when a chunk of the PNG claims more bytes than the
// file holds, when the uncompressed pixel rows of a BMP of that size do not fit in the file. A
// JPEG whose scan names a Huffman table not defined before it is refused too.
bool jpegHuffmanTablesFit(Input& input);
bool pngChunksFit(Input& input);
bool bmpPixelsFit(Input& input, int width, int height);

// The project's own PNM code (pnm.cpp). readPnmHeader reads the header of P1 to P7;
// decodePnm the pixels of any maximum value. Both check the pixels the header declares against
// the bytes present before anything is allocated.
bool readPnmHeader(const uint8_t* bytes, size_t count, uint64_t fileSize, ImageHeader* header, std::string* error);
bool decodePnm(const std::vector<uint8_t>& bytes, Image* image, std::string* error);
