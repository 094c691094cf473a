#include "images.h"
#include <ctype.h>
#include <string.h>
#include <new>
#include "codecs.h"
#include "kernel/bitmap.h"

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

namespace codecs {

const char* const kEndsInHeader = "the file ends within its header";
const char* const kEndsInImage = "the file ends before the image does";
const char* const kNoMemory = "there is not enough memory to decode it";

std::string cannotDecode(Format format, const std::string& reason) {
    return std::string("the ") + formatName(format) + " image cannot be decoded: " + reason;
}

std::string readFailure(const Input& input) { return "cannot be read: " + errorText(input.readError()); }

size_t Stream::read(void* data, size_t count) {
    uint8_t* out = static_cast<uint8_t*>(data);
    size_t done = 0;
    while (done < count) {
        if (next_ == end_) {
            if (count - done >= sizeof block_) {  // a large read goes straight to the input
                const size_t n = input_.readAt(at_, out + done, count - done);
                at_ += n;
                return done + n;
            }
            end_ = input_.readAt(at_, block_, sizeof block_);
            at_ += end_;
            next_ = 0;
            if (end_ == 0) break;
        }
        const size_t n = end_ - next_ < count - done ? end_ - next_ : count - done;
        memcpy(out + done, block_ + next_, n);
        next_ += n;
        done += n;
    }
    return done;
}

}  // namespace codecs

namespace {

bool isPnm(Format f) { return f == Format::pbm || f == Format::pgm || f == Format::ppm || f == Format::pam; }

}  // namespace

bool readImageHeader(Input& input, ImageHeader* header, std::string* error) {
    uint8_t first[16];
    const size_t n = input.readAt(0, first, sizeof first);
    if (input.failed()) {
        *error = codecs::readFailure(input);
        return false;
    }
    if (input.size() == 0) {
        *error = "is empty";
        return false;
    }
    header->format = sniffFormat(first, n);
    switch (header->format) {
        case Format::unknown:
            *error = "not an image in a format this command reads (PNG, JPEG, GIF, BMP, PBM, PGM, PPM, PAM)";
            return false;
#ifdef _WIN32
        case Format::bmp:  // its sizes checked against the file before WIC sees it
            if (!codecs::readBmpHeader(input, header, error)) return false;
            return codecs::readWicHeader(input, header, error);
        case Format::png: case Format::jpeg: case Format::gif:
            return codecs::readWicHeader(input, header, error);
#else
        case Format::png: return codecs::readPngHeader(input, header, error);
        case Format::jpeg: return codecs::readJpegHeader(input, header, error);
        case Format::gif: return codecs::readGifHeader(input, header, error);
        case Format::bmp: return codecs::readBmpHeader(input, header, error);
#endif
        default: return codecs::readPnmHeader(input, header, error);
    }
}

bool decodeImage(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
                 std::string* error) {
    if (isPnm(header.format)) return codecs::decodePnm(input, header, sink, error);
#ifdef _WIN32
    return codecs::decodeWic(input, header, sink, warnings, error);
#else
    switch (header.format) {
        case Format::png: return codecs::decodePng(input, header, sink, warnings, error);
        case Format::jpeg: return codecs::decodeJpeg(input, header, sink, warnings, error);
        case Format::gif: return codecs::decodeGif(input, header, sink, error);
        default: return codecs::decodeBmp(input, header, sink, error);
    }
#endif
}

// --- Fitting

namespace {

constexpr int kPageWidth = 576, kPageHeight = 720;

int64_t rounded(int64_t numerator, int64_t denominator) { return (2 * numerator + denominator) / (2 * denominator); }

// One axis: n image pixels scaled to `scaled`, of which the page shows `count` from `offset`.
// Shrinking, each image pixel k covers [k * scaled, (k + 1) * scaled) and each scaled pixel s
// covers [s * n, (s + 1) * n), in units of 1 / (n * scaled) of the axis; a scaled pixel is the
// sum of the image pixels by the units they share with it, over n. Growing, a scaled pixel is
// the image pixel under its centre.
struct Axis {
    int64_t n = 1, scaled = 1, offset = 0, count = 0;
    bool grows() const { return scaled > n; }
    // Growing: the image pixel under scaled pixel s.
    int64_t under(int64_t s) const { return (2 * s + 1) * n / (2 * scaled); }
};

}  // namespace

struct PageFit::State {
    Axis across, down;
    int channels = 1;
    BitmapDescriptor* page = nullptr;
    int64_t top = 0, left = 0;  // where the shown part lies on the page
    uint64_t total = 1;         // what every sum is divided by
    // Each shown column's image pixels: growing, the one under it (first); shrinking, first and
    // last, the units they share with it, and those between, which lie inside it whole.
    struct Column {
        uint32_t first = 0, last = 0, firstShare = 0, lastShare = 0;
    };
    std::vector<Column> columns;
    std::vector<uint64_t> row;      // the current image row, summed across, a shown column each
    std::vector<uint64_t> sum;      // shrinking down: scaled row s, summed down
    int64_t y = 0;                  // image rows received
    int64_t s = 0;                  // the next scaled row to finish
    int64_t edge = 0;               // shrinking down: where scaled row s ends, in units

    void sumAcross(const uint8_t* pixels);
    void put(int64_t scaledRow, const uint64_t* sums);
};

PageFit::PageFit(int width, int height, int channels, Fit fit) : s_(new State) {
    const int64_t w = width, h = height;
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
    State& st = *s_;
    st.across = {w, scaledW, (scaledW - shownW) / 2, shownW};
    st.down = {h, scaledH, (scaledH - shownH) / 2, shownH};
    st.left = (kPageWidth - shownW) / 2;
    st.top = (kPageHeight - shownH) / 2;
    st.channels = channels;
    st.total = uint64_t(st.across.grows() ? 1 : w) * uint64_t(st.down.grows() ? 1 : h);
    st.s = st.down.grows() ? st.down.offset : 0;
    st.edge = h;
}

PageFit::~PageFit() = default;

bool PageFit::begin(BitmapDescriptor* page) {
    State& st = *s_;
    const size_t sums = size_t(st.across.count) * size_t(st.channels);
    try {
        const Axis& a = st.across;
        for (int64_t j = 0; j < a.count; ++j) {
            const int64_t s = j + a.offset, from = s * a.n, to = from + a.n;  // in units
            State::Column c;
            if (a.grows()) {
                c.first = uint32_t(a.under(s));
            } else {
                const int64_t first = from / a.scaled, last = (to - 1) / a.scaled;
                c = {uint32_t(first), uint32_t(last), uint32_t(std::min((first + 1) * a.scaled, to) - from),
                     uint32_t(to - last * a.scaled)};  // (used only when last is past first)
            }
            st.columns.push_back(c);
        }
        st.row.resize(sums);
        if (!st.down.grows()) st.sum.resize(sums);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!kernelCreateBitmap(page, kPageWidth, kPageHeight, 24)) return false;
    for (int64_t y = 0; y < kPageHeight; ++y) memset(bitmapPixels(page) + y * bitmapStride(page), 0xFF, size_t(kPageWidth) * 3);
    st.page = page;
    return true;
}

// The image row summed into the shown columns: growing, the pixel under each; shrinking, the
// first and last pixels a column touches by the units they share with it, and the pixels between
// by the whole width of a pixel (scaled units), summed before they are multiplied.
void PageFit::State::sumAcross(const uint8_t* pixels) {
    const size_t c = size_t(channels);
    const uint64_t whole = uint64_t(across.scaled);
    for (size_t j = 0; j < columns.size(); ++j) {
        const Column& col = columns[j];
        uint64_t* r = &row[j * c];
        for (size_t k = 0; k < c; ++k) {
            const uint8_t* p = pixels + k;
            if (across.grows()) {
                r[k] = p[col.first * c];
            } else if (col.first == col.last) {
                r[k] = uint64_t(p[col.first * c]) * col.firstShare;
            } else {
                uint32_t between = 0;  // at most 255 times 2^31 / 576 pixels
                for (size_t x = col.first + 1; x < col.last; ++x) between += p[x * c];
                r[k] = uint64_t(p[col.first * c]) * col.firstShare + uint64_t(p[col.last * c]) * col.lastShare + between * whole;
            }
        }
    }
}

// Scaled row s of the image, its sums divided by the total, onto the page (blue, green, red).
void PageFit::State::put(int64_t scaledRow, const uint64_t* sums) {
    const int64_t j = scaledRow - down.offset;
    if (j < 0 || j >= down.count) return;
    uint8_t* q = bitmapPixels(page) + (top + j) * bitmapStride(page) + 3 * left;
    const uint64_t half = total / 2;
    for (int64_t x = 0; x < across.count; ++x, q += 3, sums += channels) {
        if (channels == 3) {
            q[0] = uint8_t((sums[2] + half) / total);
            q[1] = uint8_t((sums[1] + half) / total);
            q[2] = uint8_t((sums[0] + half) / total);
        } else {
            q[0] = q[1] = q[2] = uint8_t((sums[0] + half) / total);
        }
    }
}

void PageFit::addRow(const uint8_t* pixels, int64_t count) {
    State& st = *s_;
    bool summed = false;  // the row summed across once, however many times it comes
    auto sumAcross = [&] {
        if (!summed) st.sumAcross(pixels);
        summed = true;
    };
    const Axis& d = st.down;
    const int64_t firstShown = d.offset, endShown = d.offset + d.count;  // scaled rows on the page
    for (int64_t i = 0; i < count; ++i) {
        const int64_t k = st.y++;
        if (!st.page || k >= d.n || st.s >= endShown) return;
        if (d.grows()) {
            if (d.under(st.s) != k) continue;
            sumAcross();
            for (; st.s < endShown && d.under(st.s) == k; ++st.s) st.put(st.s, st.row.data());
            continue;
        }
        // Shrinking: image row k covers [k * scaled, (k + 1) * scaled) of scaled rows s (ending
        // at edge) and perhaps s + 1.
        const int64_t from = k * d.scaled, to = from + d.scaled;
        const bool touchesShown = st.s >= firstShown || (to > st.edge && st.s + 1 >= firstShown);
        if (touchesShown) sumAcross();
        const uint64_t inside = uint64_t((to < st.edge ? to : st.edge) - from);
        if (touchesShown && st.s >= firstShown)
            for (size_t j = 0; j < st.row.size(); ++j) st.sum[j] += st.row[j] * inside;
        if (to >= st.edge) {  // scaled row s is complete; the rest of image row k goes to s + 1
            st.put(st.s, st.sum.data());
            std::fill(st.sum.begin(), st.sum.end(), 0);
            ++st.s;
            st.edge += d.n;
            if (to > st.edge - d.n && touchesShown && st.s >= firstShown && st.s < endShown)
                for (size_t j = 0; j < st.row.size(); ++j) st.sum[j] += st.row[j] * uint64_t(to - (st.edge - d.n));
        }
    }
}

bool fitOnPage(const Image& image, Fit fit, BitmapDescriptor* page) {
    PageFit fitting(image.width, image.height, image.channels, fit);
    if (!fitting.begin(page)) return false;
    const size_t rowBytes = size_t(image.width) * size_t(image.channels);
    for (int y = 0; y < image.height; ++y) fitting.addRow(image.pixels.get() + size_t(y) * rowBytes, 1);
    return true;
}

// --- Writing

bool formatHoldsDepth(Format format, int bits) {
    if (format == Format::pbm) return bits == 1;
    return (format == Format::png || format == Format::bmp) &&
           (bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32);
}

std::vector<uint8_t> encodeImage(const Image& image, Format format, int bitsPerPixel) {
    const size_t width = size_t(image.width);
    std::vector<uint8_t> line;
    try {
        line.resize(bitsPerPixel == 1 ? (width + 7) / 8 : width * 3);
    } catch (const std::bad_alloc&) {
        return {};
    }
    codecs::Picture picture;
    picture.width = image.width;
    picture.height = image.height;
    picture.bitsPerPixel = bitsPerPixel;
    picture.row = [&](int y) -> const uint8_t* {
        const uint8_t* p = image.pixels.get() + size_t(y) * width * size_t(image.channels);
        if (bitsPerPixel == 1) {  // black below 128
            std::fill(line.begin(), line.end(), 0);
            for (size_t x = 0; x < width; ++x)
                if (p[x] < 128) line[x / 8] |= uint8_t(0x80 >> (x % 8));
            return line.data();
        }
        if (bitsPerPixel <= 8 || image.channels == 3) return p;
        for (size_t x = 0; x < width; ++x) line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = p[x];  // grey as colour
        return line.data();
    };
    switch (format) {
        case Format::png: return codecs::writePng(picture);
        case Format::bmp: return codecs::writeBmp(picture);
        case Format::pbm: {
            std::vector<uint8_t> rows;
            try {
                rows.reserve(line.size() * size_t(image.height));
                for (int y = 0; y < image.height; ++y) {
                    const uint8_t* bits = picture.row(y);
                    rows.insert(rows.end(), bits, bits + line.size());
                }
            } catch (const std::bad_alloc&) {
                return {};
            }
            return encodeBlackAndWhite(rows, image.width, image.height, Format::pbm);
        }
        default: return {};
    }
}

std::vector<uint8_t> encodeBlackAndWhite(const std::vector<uint8_t>& rows, int width, int height, Format format) {
    const size_t rowBytes = size_t(width + 7) / 8;
    if (format == Format::pbm) {
        const std::string header = "P4\n" + std::to_string(width) + " " + std::to_string(height) + "\n";
        std::vector<uint8_t> out;
        try {
            out.reserve(header.size() + rows.size());
            out.assign(header.begin(), header.end());
            out.insert(out.end(), rows.begin(), rows.end());
        } catch (const std::bad_alloc&) {
            out.clear();
        }
        return out;
    }
    codecs::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.bitsPerPixel = 1;
    picture.row = [&](int y) { return rows.data() + size_t(y) * rowBytes; };
    return format == Format::png ? codecs::writePng(picture) : codecs::writeBmp(picture);
}
