#include "images.h"
#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#include "host/core/pixels.h"
#include "kernel/bitmap.h"

// stb_image_write's deflate, for the 1-bit PNGs written here.
extern "C" unsigned char* stbi_zlib_compress(unsigned char* data, int dataLength, int* outLength, int quality);

uint8_t Image::grey(int x, int y) const {
    const uint8_t* p = pixels.get() + (size_t(y) * width + x) * channels;
    return channels == 1 ? p[0] : greyOf(p[0], p[1], p[2]);
}

Format formatFromExtension(const std::string& e) {
    if (e == "mac" || e == "pntg" || e == "pnt") return Format::macPaint;
    if (e == "png") return Format::png;
    if (e == "jpg" || e == "jpeg") return Format::jpeg;
    if (e == "gif") return Format::gif;
    if (e == "bmp") return Format::bmp;
    if (e == "pbm") return Format::pbm;
    if (e == "pgm") return Format::pgm;
    if (e == "ppm") return Format::ppm;
    if (e == "pam") return Format::pam;
    return Format::unknown;
}

Format outputFormatNamed(const std::string& given) {
    std::string name = given;
    for (char& c : name) c = char(tolower(static_cast<unsigned char>(c)));
    if (name == "mac" || name == "macpaint") return Format::macPaint;
    if (name == "png") return Format::png;
    if (name == "pbm") return Format::pbm;
    if (name == "bmp") return Format::bmp;
    return Format::unknown;
}

const char* formatName(Format f) {
    switch (f) {
        case Format::macPaint: return "MacPaint";
        case Format::png: return "PNG";
        case Format::jpeg: return "JPEG";
        case Format::gif: return "GIF";
        case Format::bmp: return "BMP";
        case Format::pbm: return "PBM";
        case Format::pgm: return "PGM";
        case Format::ppm: return "PPM";
        case Format::pam: return "PAM";
        case Format::unknown: break;
    }
    return "unknown";
}

const char* extensionFor(Format f) {
    switch (f) {
        case Format::macPaint: return "mac";
        case Format::png: return "png";
        case Format::bmp: return "bmp";
        case Format::pbm: return "pbm";
        default: return "";
    }
}

Format sniffFormat(const uint8_t* b, size_t count) {
    auto starts = [&](const char* magic) {
        size_t n = strlen(magic);
        return count >= n && memcmp(b, magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return Format::png;
    if (starts("\xff\xd8\xff")) return Format::jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return Format::gif;
    if (starts("BM")) return Format::bmp;
    if (count >= 3 && b[0] == 'P' && (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#')) {
        if (b[1] == '1' || b[1] == '4') return Format::pbm;
        if (b[1] == '2' || b[1] == '5') return Format::pgm;
        if (b[1] == '3' || b[1] == '6') return Format::ppm;
        if (b[1] == '7') return Format::pam;
    }
    return Format::unknown;
}

namespace {

bool isPnm(Format f) { return f == Format::pbm || f == Format::pgm || f == Format::ppm || f == Format::pam; }

// stb_image reads through these callbacks, so that no length read from a file ever moves a
// pointer: skipping goes through a function that only moves an offset. Running out of input
// is noted, so that a file cut short is an error even where stb_image would fill the rest in.
struct StbSource {
    Input* input;
    uint64_t at = 0;
    bool ranOut = false;
};

int stbRead(void* user, char* data, int size) {
    auto* s = static_cast<StbSource*>(user);
    size_t n = size > 0 ? s->input->readAt(s->at, data, size_t(size)) : 0;
    s->at += n;
    if (n == 0 && size > 0) s->ranOut = true;
    return int(n);
}

void stbSkip(void* user, int n) {
    auto* s = static_cast<StbSource*>(user);
    if (n < 0) {
        s->at = uint64_t(-int64_t(n)) > s->at ? 0 : s->at - uint64_t(-int64_t(n));
        return;
    }
    s->at += uint64_t(n);
    if (s->at > s->input->size()) {
        s->at = s->input->size();
        s->ranOut = true;
    }
}

int stbEof(void* user) {
    auto* s = static_cast<StbSource*>(user);
    return s->at >= s->input->size();
}

const stbi_io_callbacks stbCallbacks = {stbRead, stbSkip, stbEof};

// stb_image's reason in plain words.
std::string stbReason() {
    const char* reason = stbi_failure_reason();
    std::string text = reason ? reason : "";
    if (text.empty() || text.rfind("Corrupt", 0) == 0 || text == "Image not of any known type, or corrupt")
        return "its data is damaged";
    if (text == "Out of memory") return "there is not enough memory to decode it";
    if (text == "BMP type not supported: RLE") return "it is RLE-compressed, which this command does not read";
    text[0] = char(tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The images of a GIF, counted up to 2 by walking its blocks.
int gifFrames(Input& input) {
    uint8_t b[16];
    if (input.readAt(0, b, 13) != 13) return 1;
    uint64_t at = 13;
    if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // global colour table
    int frames = 0;
    auto skipSubBlocks = [&]() {
        for (;;) {
            uint8_t length;
            if (input.readAt(at++, &length, 1) != 1) return false;
            if (length == 0) return true;
            at += length;
        }
    };
    while (frames < 2) {
        uint8_t kind;
        if (input.readAt(at++, &kind, 1) != 1) break;
        if (kind == 0x21) {  // extension: label, then sub-blocks
            ++at;
            if (!skipSubBlocks()) break;
        } else if (kind == 0x2C) {  // image: descriptor, local colour table, LZW code size, data
            if (input.readAt(at, b, 9) != 9) break;
            at += 9;
            if (b[8] & 0x80) at += 3u << ((b[8] & 7) + 1);
            ++at;
            ++frames;
            if (!skipSubBlocks()) break;
        } else {
            break;  // the trailer, or something that ends the walk
        }
    }
    return frames < 1 ? 1 : frames;
}

}  // namespace

bool readImageHeader(Input& input, ImageHeader* header, std::string* error) {
    uint8_t first[65536];
    size_t n = input.readAt(0, first, sizeof first);
    header->format = sniffFormat(first, n);
    if (header->format == Format::unknown) {
        *error = "not an image in a format this command reads (PNG, JPEG, GIF, BMP, PBM, PGM, PPM, PAM)";
        return false;
    }
    if (isPnm(header->format)) return readPnmHeader(first, n, input.size(), header, error);
    // stb_image builds Huffman tables while it reads a JPEG's header, the first reading too.
    if (header->format == Format::jpeg && !jpegHuffmanTablesFit(input)) {
        *error = input.failed() ? "cannot be read: " + errorText(input.readError())
                                : "the JPEG image cannot be decoded: a Huffman table is corrupt or missing";
        return false;
    }
    if (header->format == Format::png && !pngChunksFit(input)) {
        *error = input.failed() ? "cannot be read: " + errorText(input.readError())
                                : "the PNG image cannot be decoded: the file ends before the image does";
        return false;
    }
    StbSource source{&input};
    int width, height, components;
    if (!stbi_info_from_callbacks(&stbCallbacks, &source, &width, &height, &components)) {
        std::string reason = source.ranOut ? "the file ends within its header" : "";
        if (reason.empty()) {
            // stb_image's header reading keeps no reason of its own; its decoder stops at the
            // same place and says why.
            StbSource again{&input};
            stbi_image_free(stbi_load_from_callbacks(&stbCallbacks, &again, &width, &height, &components, 1));
            reason = again.ranOut ? "the file ends within its header" : stbReason();
        }
        *error = std::string("the ") + formatName(header->format) + " image cannot be decoded: " + reason;
        return false;
    }
    // stb_image's header reading gives a BMP stored top row first a negative height, as the file
    // has it; its decoder turns the rows the right way up.
    if (header->format == Format::bmp && height < 0 && height != INT_MIN) height = -height;
    if (width <= 0 || height <= 0) {  // stb_image takes a BMP of height 0 for an empty image
        *error = std::string("the ") + formatName(header->format) + " image has no pixels (" + std::to_string(width) +
                 " x " + std::to_string(height) + ")";
        return false;
    }
    if (header->format == Format::bmp && !bmpPixelsFit(input, width, height)) {
        *error = input.failed() ? "cannot be read: " + errorText(input.readError())
                                : "the BMP image cannot be decoded: the file ends before the image does";
        return false;
    }
    header->width = width;
    header->height = height;
    header->components = components;
    if (header->format == Format::gif) header->frames = gifFrames(input);
    return true;
}

uint64_t decodingMemory(const ImageHeader& h, uint64_t fileSize) {
    const uint64_t pixels = uint64_t(h.width) * uint64_t(h.height);
    const uint64_t page = 4u << 20;  // the page, its rows and the module's blocks
    switch (h.format) {
        case Format::pbm: case Format::pgm: case Format::ppm: case Format::pam:
            return fileSize + pixels * (h.components >= 3 ? 3 : 1) + page;
        case Format::gif: return fileSize + 9 * pixels + page;  // frame, background and history
        case Format::png: return fileSize + 2 * pixels * uint64_t(h.components) + page;  // inflated rows, pixels
        default: return 2 * pixels * uint64_t(h.components) + page;
    }
}

bool decodeImage(Input& input, const ImageHeader& header, Image* image, std::string* error) {
    const std::string failure = std::string("the ") + formatName(header.format) + " image cannot be decoded: ";
    if (isPnm(header.format)) {
        std::vector<uint8_t> bytes;
        try {
            bytes.resize(size_t(input.size()));
        } catch (const std::bad_alloc&) {
            *error = failure + "there is not enough memory to read it";
            return false;
        }
        if (input.readAt(0, bytes.data(), bytes.size()) != bytes.size()) {
            *error = "cannot be read: " + errorText(input.readError());
            return false;
        }
        return decodePnm(bytes, image, error);
    }
    StbSource source{&input};
    int width, height, components;
    // Decoded with the file's own components, so that stb_image makes no second copy.
    uint8_t* decoded =
        stbi_load_from_callbacks(&stbCallbacks, &source, &width, &height, &components, header.components);
    image->pixels.reset(decoded);
    if (input.failed()) {
        *error = "cannot be read: " + errorText(input.readError());
        return false;
    }
    // stb_image fills in what a cut file lacks where it can, and fails where it cannot after
    // reading all there was: either way the file ends too soon.
    if (source.ranOut || (!decoded && source.at >= input.size())) {
        *error = failure + "the file ends before the image does";
        return false;
    }
    if (!decoded) {
        *error = failure + stbReason();
        return false;
    }
    // Alpha laid on white, in place: the grey or colour bytes never outrun the bytes read.
    const int in = header.components, out = in <= 2 ? 1 : 3;
    image->width = width;
    image->height = height;
    image->channels = out;
    if (in != out) {
        const size_t count = size_t(width) * height;
        uint8_t* p = decoded;
        uint8_t* q = decoded;
        for (size_t i = 0; i < count; ++i, p += in) {
            const unsigned alpha = p[in - 1];
            for (int c = 0; c < out; ++c) *q++ = uint8_t((p[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
    }
    return true;
}

// --- Fitting

namespace {

constexpr int kPageWidth = 576, kPageHeight = 720;

// How the pixels of one axis of the page come from the source: for page pixel j, taps
// [start[j], start[j + 1]) of (source index, weight), whose weights add up to total.
struct Axis {
    std::vector<uint32_t> start, source, weight;
    uint64_t total = 1;
};

// An axis of n source pixels scaled to `scaled`, of which the page shows count from `offset`.
Axis axisFor(int64_t n, int64_t scaled, int64_t offset, int64_t count) {
    Axis a;
    a.start.reserve(size_t(count) + 1);
    for (int64_t j = 0; j < count; ++j) {
        a.start.push_back(uint32_t(a.source.size()));
        const int64_t s = j + offset;
        if (scaled > n) {  // growing: the source pixel under the centre, whole
            a.source.push_back(uint32_t((2 * s + 1) * n / (2 * scaled)));
            a.weight.push_back(1);
            continue;
        }
        // Shrinking: every source pixel by the part of it the page pixel covers, in units of
        // 1 / scaled of a source pixel.
        const int64_t from = s * n, to = (s + 1) * n;
        for (int64_t k = from / scaled; k * scaled < to; ++k) {
            const int64_t lo = k * scaled > from ? k * scaled : from, hi = (k + 1) * scaled < to ? (k + 1) * scaled : to;
            a.source.push_back(uint32_t(k));
            a.weight.push_back(uint32_t(hi - lo));
        }
    }
    a.start.push_back(uint32_t(a.source.size()));
    a.total = scaled > n ? 1 : uint64_t(n);
    return a;
}

int64_t rounded(int64_t numerator, int64_t denominator) { return (2 * numerator + denominator) / (2 * denominator); }

}  // namespace

bool fitOnPage(const Image& image, Fit fit, BitmapDescriptor* page) {
    const int64_t w = image.width, h = image.height;
    const bool wider = w * kPageHeight > h * kPageWidth;
    int64_t scaledW = kPageWidth, scaledH = kPageHeight;  // the whole image scaled
    if (fit == Fit::contain) {
        if (wider || w * kPageHeight == h * kPageWidth) scaledH = rounded(h * kPageWidth, w);
        else scaledW = rounded(w * kPageHeight, h);
    } else if (fit == Fit::cover) {
        if (wider) scaledW = rounded(w * kPageHeight, h);
        else scaledH = rounded(h * kPageWidth, w);
    }
    scaledW = scaledW < 1 ? 1 : scaledW;
    scaledH = scaledH < 1 ? 1 : scaledH;
    // The part of the scaled image on the page, and where it lies there.
    const int64_t shownW = scaledW < kPageWidth ? scaledW : kPageWidth;
    const int64_t shownH = scaledH < kPageHeight ? scaledH : kPageHeight;
    const int64_t cutX = (scaledW - shownW) / 2, cutY = (scaledH - shownH) / 2;
    const int64_t left = (kPageWidth - shownW) / 2, top = (kPageHeight - shownH) / 2;
    if (!kernelCreateBitmap(page, kPageWidth, kPageHeight, 24)) return false;
    if (scaledW == w && scaledH == h) {  // the image's own size: its pixels copied, nothing scaled
        for (int64_t y = 0; y < kPageHeight; ++y) {
            uint8_t* line = bitmapPixels(page) + y * bitmapStride(page);
            memset(line, 0xFF, size_t(kPageWidth) * 3);
            if (y < top || y >= top + shownH) continue;
            const uint8_t* p = image.pixels.get() + (size_t(y - top + cutY) * size_t(w) + size_t(cutX)) * image.channels;
            uint8_t* q = line + 3 * left;
            if (image.channels == 3) {
                for (int64_t x = 0; x < shownW; ++x, p += 3, q += 3) q[0] = p[2], q[1] = p[1], q[2] = p[0];
            } else {
                for (int64_t x = 0; x < shownW; ++x, ++p, q += 3) q[0] = q[1] = q[2] = *p;
            }
        }
        return true;
    }
    try {
        const Axis across = axisFor(w, scaledW, cutX, shownW), down = axisFor(h, scaledH, cutY, shownH);
        const int channels = image.channels;
        std::vector<uint64_t> row(size_t(shownW) * channels), sum(size_t(shownW) * channels);
        const uint64_t total = across.total * down.total;
        for (int64_t y = 0; y < kPageHeight; ++y) {
            uint8_t* line = bitmapPixels(page) + y * bitmapStride(page);
            memset(line, 0xFF, size_t(kPageWidth) * 3);
            const int64_t j = y - top;
            if (j < 0 || j >= shownH) continue;
            std::fill(sum.begin(), sum.end(), 0);
            for (uint32_t t = down.start[size_t(j)]; t < down.start[size_t(j) + 1]; ++t) {
                const uint8_t* source = image.pixels.get() + size_t(down.source[t]) * size_t(w) * channels;
                for (int64_t x = 0; x < shownW; ++x) {
                    uint64_t* r = &row[size_t(x) * channels];
                    for (int c = 0; c < channels; ++c) r[c] = 0;
                    for (uint32_t u = across.start[size_t(x)]; u < across.start[size_t(x) + 1]; ++u) {
                        const uint8_t* p = source + size_t(across.source[u]) * channels;
                        for (int c = 0; c < channels; ++c) r[c] += uint64_t(p[c]) * across.weight[u];
                    }
                }
                const uint64_t weight = down.weight[t];
                for (size_t i = 0; i < sum.size(); ++i) sum[i] += row[i] * weight;
            }
            uint8_t* q = line + 3 * left;
            for (int64_t x = 0; x < shownW; ++x, q += 3) {
                const uint64_t* s = &sum[size_t(x) * channels];
                if (channels == 3) {  // the bitmap keeps blue, green, red
                    q[0] = uint8_t((s[2] + total / 2) / total);
                    q[1] = uint8_t((s[1] + total / 2) / total);
                    q[2] = uint8_t((s[0] + total / 2) / total);
                } else {
                    q[0] = q[1] = q[2] = uint8_t((s[0] + total / 2) / total);
                }
            }
        }
    } catch (const std::bad_alloc&) {
        kernelFreeBitmap(page);
        return false;
    }
    return true;
}

// --- Writing

namespace {

void append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

void put32be(std::vector<uint8_t>* b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b->push_back(uint8_t(v >> shift));
}
void put32le(std::vector<uint8_t>* b, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) b->push_back(uint8_t(v >> shift));
}
void put16le(std::vector<uint8_t>* b, uint32_t v) {
    b->push_back(uint8_t(v));
    b->push_back(uint8_t(v >> 8));
}

uint32_t crc32(const uint8_t* p, size_t n) {
    static uint32_t table[256];
    static bool made = [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        return true;
    }();
    (void)made;
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void pngChunk(std::vector<uint8_t>* png, const char* type, const uint8_t* data, size_t n) {
    put32be(png, uint32_t(n));
    const size_t at = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data, data + n);
    put32be(png, crc32(png->data() + at, n + 4));
}

}  // namespace

std::vector<uint8_t> encodeImage(const Image& image, Format format) {
    std::vector<uint8_t> bytes;
    switch (format) {
        case Format::png:
            stbi_write_png_to_func(append, &bytes, image.width, image.height, image.channels, image.pixels.get(),
                                   image.width * image.channels);
            break;
        case Format::bmp:
            stbi_write_bmp_to_func(append, &bytes, image.width, image.height, image.channels, image.pixels.get());
            break;
        case Format::pbm: {
            const size_t rowBytes = size_t(image.width + 7) / 8;
            std::vector<uint8_t> rows(rowBytes * image.height, 0);
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    if (image.grey(x, y) < 128) rows[y * rowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
            bytes = encodeBlackAndWhite(rows, image.width, image.height, Format::pbm);
            break;
        }
        default: break;
    }
    return bytes;
}

std::vector<uint8_t> encodeBlackAndWhite(const std::vector<uint8_t>& rows, int width, int height, Format format) {
    const size_t rowBytes = size_t(width + 7) / 8;
    std::vector<uint8_t> out;
    if (format == Format::pbm) {
        const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        out.assign(header.begin(), header.end());
        out.insert(out.end(), rows.begin(), rows.end());
    } else if (format == Format::png) {  // bit depth 1, grey: a 1 bit is white, so the bits are inverted
        std::vector<uint8_t> filtered;
        filtered.reserve((rowBytes + 1) * height);
        for (int y = 0; y < height; ++y) {
            filtered.push_back(0);
            for (size_t i = 0; i < rowBytes; ++i) filtered.push_back(uint8_t(~rows[y * rowBytes + i]));
        }
        int packedLength = 0;
        uint8_t* packed = stbi_zlib_compress(filtered.data(), int(filtered.size()), &packedLength, 8);
        if (!packed) return out;
        static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        out.assign(signature, signature + 8);
        std::vector<uint8_t> ihdr;
        put32be(&ihdr, uint32_t(width));
        put32be(&ihdr, uint32_t(height));
        ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // 1 bit, grey, deflate, no filter choice, not interlaced
        pngChunk(&out, "IHDR", ihdr.data(), ihdr.size());
        pngChunk(&out, "IDAT", packed, size_t(packedLength));
        free(packed);
        pngChunk(&out, "IEND", nullptr, 0);
    } else if (format == Format::bmp) {  // 1 bit per pixel, palette white (0) and black (1), rows bottom first
        const size_t stride = (rowBytes + 3) / 4 * 4;
        const uint32_t dataAt = 14 + 40 + 8, size = uint32_t(dataAt + stride * height);
        out.push_back('B');
        out.push_back('M');
        put32le(&out, size);
        put32le(&out, 0);
        put32le(&out, dataAt);
        put32le(&out, 40);
        put32le(&out, uint32_t(width));
        put32le(&out, uint32_t(height));
        put16le(&out, 1);
        put16le(&out, 1);
        put32le(&out, 0);  // no compression
        put32le(&out, uint32_t(stride * height));
        put32le(&out, 2835);  // 72 dots per inch
        put32le(&out, 2835);
        put32le(&out, 2);
        put32le(&out, 2);
        put32le(&out, 0x00FFFFFF);
        put32le(&out, 0x00000000);
        for (int y = height - 1; y >= 0; --y) {
            out.insert(out.end(), rows.begin() + y * rowBytes, rows.begin() + (y + 1) * rowBytes);
            out.insert(out.end(), stride - rowBytes, 0);
        }
    }
    return out;
}
