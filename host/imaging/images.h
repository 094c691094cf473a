// Everyday image files. Reading, row by row: PNG, JPEG and GIF through libpng, libjpeg-turbo and
// giflib and BMP with our own reader on Linux, all four through the Windows Imaging Component on
// Windows; PBM, PGM, PPM and PAM with our own code on both. Writing PNG (libpng; WIC), BMP (our
// own; WIC) and PBM (our own). Fitting an image onto the MacPaint page as its rows arrive.
#pragma once
#include <stdint.h>
#include <stdlib.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "host/platform/files.h"
#include "macpaint_filter.h"

enum class Format { unknown, macPaint, png, jpeg, gif, bmp, pbm, pgm, ppm, pam };

// An image in memory: one grey byte (channels 1) or R, G, B bytes (channels 3) a pixel, rows top
// first, no gaps. The pixels are a malloc block.
struct Image {
    int width = 0, height = 0, channels = 1;
    struct Free {
        void operator()(uint8_t* p) const { free(p); }
    };
    std::unique_ptr<uint8_t, Free> pixels;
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
    int channels = 1;  // of the rows decoding gives: 1 grey, 3 R, G, B
    int frames = 1;    // a GIF's images, counted up to 2
    // The most memory decoding takes, in bytes: the reader's own (a whole interlaced image, a
    // progressive JPEG's coefficients), its rows and the page the rows are fitted onto.
    uint64_t memory = 0;
};
// On failure error says why, in words: "the PNG image cannot be decoded: the file ends within its
// header", "is empty", "cannot be read: ...".
bool readImageHeader(Input& input, ImageHeader* header, std::string* error);

// Receives an image's rows top first: header.width pixels of header.channels bytes, anything
// transparent already laid on white; a row count times over when so many are the same (a GIF's
// screen around its image), so that such rows cost no more than one.
using RowSink = std::function<void(const uint8_t* row, int64_t count)>;
// Decodes the image the header describes, handing each row to sink as soon as it is complete.
// Only a whole image succeeds: every row delivered and what the file holds after them checked.
// warnings gets what was wrong but did not touch the pixels (a damaged ancillary PNG chunk).
bool decodeImage(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
                 std::string* error);

// How an image of another size becomes 576 x 720.
enum class Fit { contain, cover, stretch };
// Scales an image onto a white 576 x 720 bitmap of 24 bits per pixel as its rows arrive (area
// averaging where it shrinks, whole pixels repeated where it grows). contain keeps the whole
// image with its shape, cover fills the page and cuts the image's edges off, stretch fills the
// page with the whole image. Memory: a few rows of the page, whatever the image's size.
class PageFit {
public:
    PageFit(int width, int height, int channels, Fit fit);
    ~PageFit();
    PageFit(const PageFit&) = delete;
    PageFit& operator=(const PageFit&) = delete;
    // Makes the white page; false when there is no memory for it.
    bool begin(BitmapDescriptor* page);
    // The next row of the image, width pixels of channels bytes, count times over.
    void addRow(const uint8_t* row, int64_t count);

private:
    struct State;
    std::unique_ptr<State> s_;
};
// All rows of an image in memory onto the page; false when there is no memory.
bool fitOnPage(const Image& image, Fit fit, BitmapDescriptor* page);

// The bits per pixel a format can be written with: PNG and BMP 1, 4, 8, 24 and 32; PBM 1.
bool formatHoldsDepth(Format format, int bitsPerPixel);
// Encodes PNG or BMP of bitsPerPixel, or PBM (1 only). 1, 4 and 8 take a grey image: 1 is black
// where the level is below 128, 4 and 8 are grey levels (a grey PNG, a BMP with a grey palette).
// 24 and 32 take either: colour, in 32 with an opaque alpha channel in PNG and an unused fourth
// byte in BMP. Empty when there is no memory.
std::vector<uint8_t> encodeImage(const Image& image, Format format, int bitsPerPixel);
// A 1-bit PNG (grey), BMP (black and white palette) or PBM of rows in PBM's layout: bits that
// are 1 for black, (width + 7) / 8 bytes a row. Empty when there is no memory.
std::vector<uint8_t> encodeBlackAndWhite(const std::vector<uint8_t>& rows, int width, int height, Format format);
