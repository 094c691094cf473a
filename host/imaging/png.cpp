// PNG through libpng: the rows decoded one at a time (an interlaced image's passes gathered into
// the whole image, at the rows' own 1 or 3 bytes a pixel), every chunk's CRC checked, and the
// chunks after the pixels read to the end. Written with libpng too.
#include <png.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include "codecs.h"

namespace codecs {
namespace {

// Pixels of 1 to 4 samples (grey, grey and alpha, R G B, R G B and alpha) of 8 bits, or of 16
// bits most significant byte first, as a row of 1 (grey) or 3 (R G B) bytes a pixel on white.
void samplesToRow(const uint8_t* s, size_t width, int samplesPerPixel, int bits, uint8_t* row) {
    const bool alpha = samplesPerPixel == 2 || samplesPerPixel == 4;
    const int colours = samplesPerPixel >= 3 ? 3 : 1;
    const uint32_t max = bits == 16 ? 65535 : 255;
    auto sample = [&](size_t i) { return bits == 16 ? uint32_t(s[2 * i]) << 8 | s[2 * i + 1] : uint32_t(s[i]); };
    if (!alpha && bits == 8) {
        memcpy(row, s, width * size_t(colours));
        return;
    }
    for (size_t x = 0, i = 0; x < width; ++x, i += size_t(samplesPerPixel)) {
        const uint32_t a = alpha ? sample(i + size_t(colours)) : max;
        for (int c = 0; c < colours; ++c)
            *row++ = alpha ? onWhite(sample(i + size_t(c)), a, max) : eightBit(sample(i + size_t(c)), max);
    }
}

// One reading: the input, how far it got, and what libpng said.
struct PngRead {
    explicit PngRead(Input& in, std::vector<std::string>* w) : input(in), warnings(w) {
        png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, onError, onWarning);
        if (png) info = png_create_info_struct(png);
    }
    ~PngRead() {
        png_destroy_read_struct(&png, &info, nullptr);
        free(whole);
    }
    // libpng's callbacks are called from C: nothing may be thrown through them.
    static void onError(png_structp png, png_const_charp message) {
        try {
            static_cast<PngRead*>(png_get_error_ptr(png))->message = message;
        } catch (const std::bad_alloc&) {
        }
        png_longjmp(png, 1);
    }
    static void onWarning(png_structp png, png_const_charp message) {
        auto* r = static_cast<PngRead*>(png_get_error_ptr(png));
        try {
            if (r->warnings) r->warnings->push_back(message);
        } catch (const std::bad_alloc&) {
        }
    }
    static void onRead(png_structp png, png_bytep data, size_t length) {
        auto* r = static_cast<PngRead*>(png_get_io_ptr(png));
        const size_t n = r->input.readAt(r->at, data, length);
        r->at += n;
        if (n < length) {
            r->ranOut = true;
            png_error(png, "the file ends");
        }
    }
    // Why the reading failed, in words.
    std::string failure(bool inHeader) const {
        if (input.failed()) return readFailure(input);
        if (ranOut) return cannotDecode(Format::png, inHeader ? kEndsInHeader : kEndsInImage);
        if (!png || !info || message == "Out of memory" || message.rfind("Insufficient memory", 0) == 0)
            return cannotDecode(Format::png, kNoMemory);
        return cannotDecode(Format::png, "its data is damaged (" + message + ")");
    }

    Input& input;
    std::vector<std::string>* warnings;
    png_structp png = nullptr;
    png_infop info = nullptr;
    uint64_t at = 0;
    bool ranOut = false;
    std::string message;
    // The decoding's blocks, freed with the reading whatever way it ends.
    std::vector<uint8_t> samples, row;
    uint8_t* whole = nullptr;
};

// Reads the signature and every chunk up to the pixels, and sets the transformations that give
// 8- or 16-bit grey, grey and alpha, colour or colour and alpha, or a byte a palette index, which
// is looked up here (libpng would take an index past the palette for black). Inside the reading's
// setjmp.
void startReading(PngRead& r) {
    png_set_read_fn(r.png, &r, PngRead::onRead);
    png_set_user_limits(r.png, 0x7FFFFFFF, 0x7FFFFFFF);  // any size PNG allows; memory is the limit
    // Ancillary chunks but tRNS are passed over (their CRCs still checked), never kept: libpng
    // would otherwise take the memory a text chunk claims, 1.6 GB for one that says so. Passed
    // over, they are no longer held to come after IHDR, which is checked here.
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    uint8_t first[8];
    if (r.input.readAt(8, first, sizeof first) == sizeof first && memcmp(first + 4, "IHDR", 4) != 0)
        png_error(r.png, "the first chunk is not IHDR");
    png_read_info(r.png, r.info);
    if (png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE) {
        png_set_packing(r.png);  // (libpng's expansions expand a palette too)
    } else {
        png_set_expand_gray_1_2_4_to_8(r.png);
        png_set_tRNS_to_alpha(r.png);  // a colour key
    }
    png_read_update_info(r.png, r.info);
}

// A row of palette indices as colour on white: each index's entry under its alpha (tRNS).
void paletteToRow(PngRead& r, const uint8_t* indices, size_t width, uint8_t* row) {
    png_colorp colours = nullptr;
    int count = 0, alphas = 0;
    png_bytep alpha = nullptr;
    png_get_PLTE(r.png, r.info, &colours, &count);
    png_get_tRNS(r.png, r.info, &alpha, &alphas, nullptr);
    for (size_t x = 0; x < width; ++x, row += 3) {
        const int i = indices[x];
        if (i >= count) {  // the words in a buffer: nothing to destroy when png_error jumps
            char why[64];
            snprintf(why, sizeof why, "colour %d of a palette of %d", i, count);
            png_error(r.png, why);
        }
        const uint32_t a = i < alphas ? alpha[i] : 255;
        row[0] = onWhite(colours[i].red, a, 255), row[1] = onWhite(colours[i].green, a, 255), row[2] = onWhite(colours[i].blue, a, 255);
    }
}

// A row as libpng gives it, as a row of ours.
void toRow(PngRead& r, const uint8_t* samples, size_t width, int channels, int bits, uint8_t* row) {
    if (png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE) paletteToRow(r, samples, width, row);
    else samplesToRow(samples, width, channels, bits, row);
}

// The memory decoding takes: libpng's two rows and ours at the widest, and an interlaced image
// whole at the rows' size.
uint64_t pngMemory(png_structp png, png_infop info, int channels) {
    const uint64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    return w * 32 + (interlaced ? w * h * uint64_t(channels) : 0) + (1u << 20) + kPageMemory;
}

bool readHeader(PngRead& r, ImageHeader* header, std::string* error) {
    if (setjmp(png_jmpbuf(r.png))) {
        *error = r.failure(true);
        return false;
    }
    startReading(r);
    header->width = int(png_get_image_width(r.png, r.info));
    header->height = int(png_get_image_height(r.png, r.info));
    header->channels = png_get_channels(r.png, r.info) >= 3 || png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE ? 3 : 1;
    header->memory = pngMemory(r.png, r.info, header->channels);
    return true;
}

bool decode(PngRead& r, const ImageHeader& header, const RowSink& sink, std::string* error) {
    if (setjmp(png_jmpbuf(r.png))) {
        *error = r.failure(false);
        return false;
    }
    startReading(r);
    const size_t width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    if (int(width) != header.width || int(height) != header.height) png_error(r.png, "the header changed");
    const int samples = png_get_channels(r.png, r.info), bits = png_get_bit_depth(r.png, r.info);
    const size_t channels = size_t(header.channels), rowBytes = width * channels;
    r.samples.resize(png_get_rowbytes(r.png, r.info));
    r.row.resize(rowBytes);
    if (png_get_interlace_type(r.png, r.info) == PNG_INTERLACE_NONE) {
        for (size_t y = 0; y < height; ++y) {
            png_read_row(r.png, r.samples.data(), nullptr);
            toRow(r, r.samples.data(), width, samples, bits, r.row.data());
            sink(r.row.data(), 1);
        }
    } else {
        // Each of the seven passes is a small image of its own; its pixels go to their places.
        r.whole = static_cast<uint8_t*>(malloc(rowBytes * height));
        if (!r.whole) png_error(r.png, "Out of memory");
        for (int pass = 0; pass < 7; ++pass) {
            const size_t columns = PNG_PASS_COLS(width, pass), rows = PNG_PASS_ROWS(height, pass);
            if (columns == 0 || rows == 0) continue;  // libpng skips passes without pixels
            for (size_t i = 0; i < rows; ++i) {
                png_read_row(r.png, r.samples.data(), nullptr);
                toRow(r, r.samples.data(), columns, samples, bits, r.row.data());
                uint8_t* line = r.whole + PNG_ROW_FROM_PASS_ROW(i, pass) * rowBytes;
                for (size_t c = 0; c < columns; ++c)
                    memcpy(line + PNG_COL_FROM_PASS_COL(c, pass) * channels, &r.row[c * channels], channels);
            }
        }
        for (size_t y = 0; y < height; ++y) sink(r.whole + y * rowBytes, 1);
    }
    png_read_end(r.png, nullptr);  // the chunks after the pixels, their CRCs, and the end chunk
    return true;
}

}  // namespace

bool readPngHeader(Input& input, ImageHeader* header, std::string* error) {
    PngRead r(input, nullptr);
    if (!r.info) {
        *error = r.failure(true);
        return false;
    }
    return readHeader(r, header, error);
}

bool decodePng(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
               std::string* error) {
    PngRead r(input, warnings);
    if (!r.info) {
        *error = r.failure(false);
        return false;
    }
    try {
        return decode(r, header, sink, error);
    } catch (const std::bad_alloc&) {
        *error = cannotDecode(Format::png, kNoMemory);
        return false;
    }
}

// --- Writing

namespace {

struct PngWrite {
    PngWrite() {
        png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, nullptr);
        if (png) info = png_create_info_struct(png);
    }
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
    static void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void onWrite(png_structp png, png_bytep data, size_t length) {
        auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
        try {
            out->insert(out->end(), data, data + length);
        } catch (const std::bad_alloc&) {
            png_error(png, "Out of memory");
        }
    }
    static void onFlush(png_structp) {}

    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t> bytes, line;
};

bool write(PngWrite& w, const Picture& p) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_set_write_fn(w.png, &w.bytes, PngWrite::onWrite, PngWrite::onFlush);
    const int bits = p.bitsPerPixel;
    const int type = bits == 24 ? PNG_COLOR_TYPE_RGB : bits == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(w.png, w.info, png_uint_32(p.width), png_uint_32(p.height), bits <= 8 ? bits : 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    const size_t width = size_t(p.width);
    w.line.resize(bits == 32 ? width * 4 : width);
    for (int y = 0; y < p.height; ++y) {
        const uint8_t* row = p.row(y);
        uint8_t* line = w.line.data();
        if (bits == 1) {  // a 1 bit is white in a grey PNG: PBM's bits inverted
            for (size_t i = 0; i < (width + 7) / 8; ++i) line[i] = uint8_t(~row[i]);
        } else if (bits == 4) {  // two levels of 0..15 a byte, the left one high
            memset(line, 0, (width + 1) / 2);
            for (size_t x = 0; x < width; ++x) line[x / 2] |= uint8_t((row[x] * 15 + 127) / 255 << (x % 2 ? 0 : 4));
        } else if (bits == 32) {
            for (size_t x = 0; x < width; ++x) memcpy(line + 4 * x, row + 3 * x, 3), line[4 * x + 3] = 255;
        } else {
            line = const_cast<uint8_t*>(row);
        }
        png_write_row(w.png, line);
    }
    png_write_end(w.png, w.info);
    return true;
}

}  // namespace

std::vector<uint8_t> writePng(const Picture& picture) {
    PngWrite w;
    try {
        if (w.info && write(w, picture)) return std::move(w.bytes);
    } catch (const std::bad_alloc&) {
    }
    return {};
}

}  // namespace codecs
