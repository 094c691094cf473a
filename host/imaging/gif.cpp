// GIF through giflib: the first image, on a white screen of the file's size, its lines in order
// (an interlaced image gathered whole first), its transparent colour white.
#include <string.h>
#include <algorithm>
#include <gif_lib.h>
#include "codecs.h"

namespace codecs {
namespace {

struct GifRead {
    explicit GifRead(Input& input) : stream(input) {}
    ~GifRead() {
        if (gif) DGifCloseFile(gif, nullptr);
    }
    static int onRead(GifFileType* gif, GifByteType* data, int count) {
        auto* r = static_cast<GifRead*>(gif->UserData);
        const size_t n = count > 0 ? r->stream.read(data, size_t(count)) : 0;
        if (n < size_t(count > 0 ? count : 0)) r->ranOut = true;
        return int(n);
    }
    bool open() {
        int code = 0;
        gif = DGifOpen(this, onRead, &code);
        if (!gif) error = code;
        return gif != nullptr;
    }
    // Walks the blocks up to the first image's descriptor, noting the transparent colour of the
    // graphic control block before it.
    bool toFirstImage() {
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif, &type) == GIF_ERROR) return failed();
            if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK || failed();
            if (type == TERMINATE_RECORD_TYPE) {
                noImage = true;
                return false;
            }
            if (type != EXTENSION_RECORD_TYPE) continue;
            int kind;
            GifByteType* block;
            if (DGifGetExtension(gif, &kind, &block) == GIF_ERROR) return failed();
            if (kind == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control;
                DGifExtensionToGCB(block[0], block + 1, &control);
                transparent = control.TransparentColor;
            }
            while (block)
                if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return failed();
        }
    }
    bool failed() {
        error = gif->Error;
        return false;
    }
    std::string failure(bool inHeader) {
        if (stream.input().failed()) return readFailure(stream.input());
        // (giflib's "EOF too soon" is the pixel data ending before the frame, in a file that may go on.)
        if (ranOut) return cannotDecode(Format::gif, inHeader ? kEndsInHeader : kEndsInImage);
        if (noImage) return cannotDecode(Format::gif, "it holds no image");
        if (error == D_GIF_ERR_NOT_ENOUGH_MEM) return cannotDecode(Format::gif, kNoMemory);
        const char* words = GifErrorString(error);
        return cannotDecode(Format::gif, std::string("its data is damaged (") + (words ? words : "unknown error") + ")");
    }

    Stream stream;
    GifFileType* gif = nullptr;
    bool ranOut = false, noImage = false;
    int error = 0;
    int transparent = NO_TRANSPARENT_COLOR;
};

// The first image's frame and whether its lines come interlaced.
struct Frame {
    int left, top, width, height;
    bool interlaced;
};
Frame frameOf(const GifFileType* gif) {
    const GifImageDesc& d = gif->Image;
    return {d.Left, d.Top, d.Width, d.Height, d.Interlace};
}

// Memory: the frame whole when interlaced, a line of it and a row of the screen.
uint64_t gifMemory(const GifFileType* gif, const Frame& f) {
    const uint64_t frame = uint64_t(f.width) * uint64_t(f.height);
    return (f.interlaced ? frame : 0) + uint64_t(f.width) + uint64_t(gif->SWidth) * 3 + (1u << 20) + kPageMemory;
}

// The images after the first, counted up to one more.
int laterImages(GifRead& r) {
    int codeSize;
    GifByteType* block;
    if (DGifGetCode(r.gif, &codeSize, &block) == GIF_ERROR) return 0;
    while (block)
        if (DGifGetCodeNext(r.gif, &block) == GIF_ERROR) return 0;
    return r.toFirstImage() ? 1 : 0;
}

// The line of the frame at each line read: an interlaced image's lines come every 8th from 0,
// every 8th from 4, every 4th from 2, then every 2nd from 1.
int frameLine(int i, int height, bool interlaced) {
    if (!interlaced) return i;
    const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& pass : passes) {
        const int lines = (height - pass[0] + pass[1] - 1) / pass[1];
        if (i < lines) return pass[0] + i * pass[1];
        i -= lines;
    }
    return height;
}

}  // namespace

bool readGifHeader(Input& input, ImageHeader* header, std::string* error) {
    std::unique_ptr<GifRead> r(new GifRead(input));
    if (!r->open() || !r->toFirstImage()) {
        *error = r->failure(true);
        return false;
    }
    header->width = r->gif->SWidth;
    header->height = r->gif->SHeight;
    header->channels = 3;
    header->memory = gifMemory(r->gif, frameOf(r->gif));
    if (header->width <= 0 || header->height <= 0) {
        *error = cannotDecode(Format::gif, "it has no pixels (" + std::to_string(header->width) + " x " +
                                               std::to_string(header->height) + ")");
        return false;
    }
    header->frames = 1 + laterImages(*r);
    return true;
}

bool decodeGif(Input& input, const ImageHeader& header, const RowSink& sink, std::string* error) {
    try {
        std::unique_ptr<GifRead> r(new GifRead(input));
        if (!r->open() || !r->toFirstImage()) {
            *error = r->failure(false);
            return false;
        }
        GifFileType* gif = r->gif;
        if (gif->SWidth != header.width || gif->SHeight != header.height) {
            *error = cannotDecode(Format::gif, "its data is damaged (the header changed)");
            return false;
        }
        const ColorMapObject* colours = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
        if (!colours) {
            *error = cannotDecode(Format::gif, "its data is damaged (it has no colour table)");
            return false;
        }
        const Frame f = frameOf(gif);
        const size_t width = size_t(header.width), frameWidth = size_t(f.width);
        std::vector<uint8_t> row(width * 3), line(frameWidth ? frameWidth : 1);
        // An interlaced image whole, every line of it written before it is read.
        std::unique_ptr<uint8_t[]> whole(f.interlaced ? new uint8_t[frameWidth * size_t(f.height) + 1] : nullptr);
        // A line of the frame laid on a white row of the screen, where the two meet; false for a
        // colour past the table.
        auto compose = [&](const uint8_t* indices) {
            memset(row.data(), 255, row.size());
            for (size_t x = 0; x < frameWidth; ++x) {
                const int64_t at = int64_t(f.left) + int64_t(x);
                const int index = indices[x];
                if (index >= colours->ColorCount) {
                    *error = cannotDecode(Format::gif, "its data is damaged (colour " + std::to_string(index) +
                                                           " of a palette of " + std::to_string(colours->ColorCount) + ")");
                    return false;
                }
                if (at >= int64_t(width) || index == r->transparent) continue;
                const GifColorType c = colours->Colors[index];
                row[size_t(at) * 3] = c.Red, row[size_t(at) * 3 + 1] = c.Green, row[size_t(at) * 3 + 2] = c.Blue;
            }
            return true;
        };
        int y = 0;  // the next screen row to hand on
        // The screen's rows up to end: white, the last the line of indices when there is one.
        auto putUpTo = [&](int end, const uint8_t* indices) {
            const int last = std::min(end, header.height);
            const bool line = indices && end - 1 < header.height;
            if (last - y - int(line) > 0) {
                memset(row.data(), 255, row.size());
                sink(row.data(), last - y - int(line));
            }
            if (line) {
                if (!compose(indices)) return false;
                sink(row.data(), 1);
            }
            y = std::max(y, last);
            return true;
        };
        for (int i = 0; i < f.height; ++i) {
            const int at = frameLine(i, f.height, f.interlaced);
            uint8_t* into = f.interlaced ? whole.get() + size_t(at) * frameWidth : line.data();
            if (DGifGetLine(gif, into, f.width) == GIF_ERROR) {
                r->failed();
                *error = r->failure(false);
                return false;
            }
            if (!f.interlaced && !putUpTo(f.top + at + 1, into)) return false;
        }
        for (int i = 0; f.interlaced && i < f.height; ++i)
            if (!putUpTo(f.top + i + 1, whole.get() + size_t(i) * frameWidth)) return false;
        return putUpTo(header.height, nullptr);
    } catch (const std::bad_alloc&) {
        *error = cannotDecode(Format::gif, kNoMemory);
        return false;
    }
}

}  // namespace codecs
