#include "info.h"
#include <stdio.h>
#include <string.h>
#include <vector>
#include "files.h"
#include "kernel/bitmap.h"

namespace {

constexpr int kRows = 720, kRowBytes = 72;
// The most bytes a MacPaint file's header and rows can take: a row packs to at most 144 bytes.
constexpr size_t kLongestLayout = 640 + kRows * 144;
// Standard input and pipes are read whole; info looks at no more than this of them.
constexpr uint64_t kStreamLimit = uint64_t(256) << 20;

bool hasMacBinaryType(const std::vector<uint8_t>& b) { return b.size() >= 69 && memcmp(&b[65], "PNTG", 4) == 0; }

// Bytes taken by the 720 packed rows from start, or -1 when a row does not unpack to exactly
// 72 bytes within the file (badRow says which, and ended whether the file ended in it).
long packedLength(const std::vector<uint8_t>& b, size_t start, int* badRow, bool* ended) {
    size_t at = start;
    *ended = false;
    for (int row = 0; row < kRows; ++row) {
        int unpacked = 0;
        *badRow = row;
        while (unpacked < kRowBytes) {
            *ended = true;
            if (at >= b.size()) return -1;
            uint8_t h = b[at++];
            size_t follow = h < 0x80 ? size_t(h) + 1 : 1;
            if (b.size() - at < follow) return -1;
            *ended = false;
            at += follow;
            unpacked += h < 0x80 ? h + 1 : 257 - h;
        }
        if (unpacked != kRowBytes) return -1;
    }
    return long(at - start);
}

std::string quotedName(const std::vector<uint8_t>& b) {
    size_t length = b[1] < 63 ? b[1] : 63;
    std::string name = "\"";
    for (size_t i = 0; i < length; ++i) {
        uint8_t c = b[2 + i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            name += char(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            name += escape;
        }
    }
    return name + "\"";
}

void line(std::string* text, const char* label, const std::string& value) {
    char head[32];
    snprintf(head, sizeof head, "  %-13s ", label);
    *text += head + value + "\n";
}

}  // namespace

bool describeFile(const FilterModule& module, HostIo& io, const std::string& path, std::string* text) {
    Input in;
    std::string error;
    std::vector<uint8_t> bytes;
    try {
        if (!in.open(path, kStreamLimit, &error)) {
            *text = path + ": " + error + "\n";
            return false;
        }
        bytes.resize(size_t(in.size() < kLongestLayout ? in.size() : kLongestLayout));
        bytes.resize(in.readAt(0, bytes.data(), bytes.size()));
    } catch (const std::bad_alloc&) {
        *text = path + ": cannot be read: not enough memory\n";
        return false;
    }
    if (in.failed()) {
        *text = path + ": cannot be read: " + errorText(in.readError()) + "\n";
        return false;
    }
    io.clearFailure();
    io.memoryInput = in.inMemory() ? &in.memory() : nullptr;
    ImageInfo info;
    memset(&info, 0, sizeof info);
    int32_t probe = probeFile(module, io, path, &info);
    if (probe == 1) {
        *text = path + ": MacPaint image, " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                std::to_string(info.bitsPerPixel) + " bit per pixel, " +
                std::string(info.compression, strnlen(info.compression, sizeof info.compression)) + "\n";
    } else {
        *text = path + ": not recognised as MacPaint (module result " + std::to_string(probe) + ": " +
                resultWords(EntryPoint::info, probe) + ")\n";
    }

    BitmapDescriptor bitmap;
    int32_t rows = 0;
    io.clearFailure();
    int32_t load = loadFile(module, io, path, 1, &bitmap, &rows);
    io.memoryInput = nullptr;
    if (bitmapPixels(&bitmap)) kernelFreeBitmap(&bitmap);
    // Files the loader does not take for MacPaint get no layout lines.
    if (probe != 1 && (load == -7 || load == -9 || load == -10)) return false;

    const bool macBinary = hasMacBinaryType(bytes);
    const size_t headerAt = macBinary ? 128 : 0, dataAt = macBinary ? 640 : 512;
    line(text, "header form", macBinary ? "MacBinary + MacPaint, image data from byte 640"
                                        : "MacPaint only, image data from byte 512");
    line(text, "version", bytes.size() >= headerAt + 4
                              ? std::to_string(uint32_t(bytes[headerAt]) << 24 | bytes[headerAt + 1] << 16 |
                                               bytes[headerAt + 2] << 8 | bytes[headerAt + 3])
                              : "none: the file ends first");
    line(text, "stored name", macBinary ? quotedName(bytes) : "none: no MacBinary header");
    int badRow = 0;
    bool ended = true;
    long packed = bytes.size() > dataAt ? packedLength(bytes, dataAt, &badRow, &ended) : -1;
    line(text, "packed data", packed >= 0 ? std::to_string(packed) + " bytes"
                              : ended     ? "unknown: the file ends in row " + std::to_string(badRow)
                                          : "unknown: row " + std::to_string(badRow) + " does not unpack to 72 bytes");
    line(text, "rows", load == 1 ? "all 720 decode"
                                 : std::to_string(rows) + " of 720 decode; the load ends with module result " +
                                       std::to_string(load) + ": " + resultWords(EntryPoint::load, load));
    line(text, "trailing", packed >= 0 ? std::to_string(in.size() - dataAt - uint64_t(packed)) + " bytes" : "unknown");
    return probe == 1 && load == 1;
}
