/*
 * Recognises image formats by name or leading bytes, decodes images into 8-bit grey or RGB pixels,
 * and encodes such pixels as PNG, BMP or PBM. decodeImage lets sniffFormat choose between the PNM
 * reader and stb_image, whose transparency it blends into white, so the pixels carry no alpha.
 * encodeImage goes the other way, with append collecting what stb_image_write produces.
 */
#include "images.h"
#include <string.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

// Adds 500 to round to the nearest level: pure red gives (76245 + 500) / 1000 = 76, and white
// stays 255 because the weights add up to 1000. x and y must lie inside the image.
uint8_t Image::grey(int x, int y) const {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * channels];
    return channels == 1 ? p[0] : uint8_t((299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000);
}

// Expects lower case without the dot, as extensionOf returns it.
Format formatFromExtension(const std::string& e) {
    if (e == "mac" || e == "pntg" || e == "pnt") return Format::macPaint;
    if (e == "png") return Format::png;
    if (e == "jpg" || e == "jpeg") return Format::jpeg;
    if (e == "gif") return Format::gif;
    if (e == "bmp") return Format::bmp;
    if (e == "pbm") return Format::pbm;
    if (e == "pgm") return Format::pgm;
    if (e == "ppm") return Format::ppm;
    return Format::unknown;
}

// Takes fewer formats than formatFromExtension: JPEG, GIF, PGM and PPM are inputs only, so their
// names give unknown.
Format outputFormatNamed(const std::string& name) {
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

// The length is tested before the bytes, so empty or short input gives unknown. A signature added
// here must hold no zero byte, which strlen would take for its end.
Format sniffFormat(const std::vector<uint8_t>& b) {
    auto starts = [&](const char* magic) {
        size_t n = strlen(magic);
        return b.size() >= n && memcmp(b.data(), magic, n) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) return Format::png;
    if (starts("\xff\xd8\xff")) return Format::jpeg;
    if (starts("GIF87a") || starts("GIF89a")) return Format::gif;
    if (starts("BM")) return Format::bmp;
    if (b.size() >= 2 && b[0] == 'P') {
        if (b[1] == '1' || b[1] == '4') return Format::pbm;
        if (b[1] == '2' || b[1] == '5') return Format::pgm;
        if (b[1] == '3' || b[1] == '6') return Format::ppm;
    }
    return Format::unknown;
}

bool decodeImage(const std::vector<uint8_t>& bytes, Image* image, std::string* error) {
    Format format = sniffFormat(bytes);
    if (format == Format::pbm || format == Format::pgm || format == Format::ppm) return decodePnm(bytes, image, error);
    if (format == Format::unknown) {
        *error = "not an image in a format this command reads (PNG, JPEG, GIF, BMP, PBM, PGM, PPM)";
        return false;
    }
    // Has to come before the call to stb_image, so that such a table is refused without being
    // decoded.
    if (format == Format::jpeg && !jpegHuffmanTablesFit(bytes)) {
        *error = "the JPEG image cannot be decoded: a Huffman table holds more than 256 codes";
        return false;
    }
    int width, height, channels;
    // Asks for four channels whatever the file holds, so the loop below can step 4 bytes a pixel;
    // channels still receives the file's own count.
    uint8_t* rgba = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
    if (!rgba) {
        *error = std::string("the ") + formatName(format) + " image cannot be decoded: " + stbi_failure_reason();
        return false;
    }
    if (width <= 0 || height <= 0) {  // stb_image gives a BMP of height 0 as an empty image
        stbi_image_free(rgba);
        *error = std::string("the ") + formatName(format) + " image has no pixels (" + std::to_string(width) + " x " +
                 std::to_string(height) + ")";
        return false;
    }
    image->width = width;
    image->height = height;
    // One channel is grey and two are grey with alpha, so both become one; three or four become
    // RGB. A grey source has equal red, green and blue here, so taking the first loses nothing.
    image->channels = channels <= 2 ? 1 : 3;
    // Widened to size_t first, so that the product is not computed in int.
    image->pixels.resize(size_t(width) * height * image->channels);
    uint8_t* out = image->pixels.data();
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t* p = rgba + 4 * i;
        // Blends over white, with 127 added to round: alpha 255 keeps the value, alpha 0 gives
        // 255, and black at alpha 128 gives (0 + 32385 + 127) / 255 = 127.
        unsigned alpha = p[3];
        for (int c = 0; c < image->channels; ++c)
            *out++ = uint8_t((p[c] * alpha + 255 * (255 - alpha) + 127) / 255);
    }
    stbi_image_free(rgba);
    return true;
}

namespace {
// stb_image_write may call this several times for one file, so it adds to the vector and does not
// replace what is there.
void append(void* context, void* data, int size) {
    auto* bytes = static_cast<std::vector<uint8_t>*>(context);
    bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}
}  // namespace

// A format without a case here gives an empty vector, so callers have to treat empty as failure.
// Rows must be packed without padding, as the PNG stride of width times channels shows.
std::vector<uint8_t> encodeImage(const Image& image, Format format) {
    std::vector<uint8_t> bytes;
    switch (format) {
        case Format::png:
            stbi_write_png_to_func(append, &bytes, image.width, image.height, image.channels, image.pixels.data(),
                                   image.width * image.channels);
            break;
        case Format::bmp:
            stbi_write_bmp_to_func(append, &bytes, image.width, image.height, image.channels, image.pixels.data());
            break;
        case Format::pbm: bytes = encodePbm(image); break;
        default: break;
    }
    return bytes;
}
