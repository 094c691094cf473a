// The test kit's one independent reading of the MacPaint rules, deliberately plain, byte by
// byte, apart from the codec: what fltInfo and fltLoad make of a file, how the saver packs a
// row and lays out a file, and a strict reader of saved files. The suites and the fuzzers hold
// the module's results against it, and the test kit's made files are packed with it.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "macpaint_filter.h"

namespace reference {

constexpr int32_t kRows = 720;
constexpr int32_t kRowBytes = 72;

// fltInfo's result for a file read with plain I/O.
inline int32_t probe(const std::vector<uint8_t>& f) {
    if (f.size() < 100) return -7;
    if (memcmp(&f[65], "PNTG", 4) == 0) return 1;
    if (f[0] == 0 && f[1] == 0 && f[2] == 0 && f[3] == 2) return 1;
    for (size_t block = 0; block < 5; ++block) {
        for (size_t i = block * 100; i < block * 100 + 100; ++i)
            if (f[i]) return -9;
        if (block < 4 && f.size() < (block + 2) * 100) return -7;
    }
    if (f.size() < 516) return -7;
    return f[512] | f[513] | f[514] | f[515] ? 1 : -7;
}

// What fltInfo writes into ImageInfo when it recognises the file; every other byte stays.
inline ImageInfo recognisedInfo(ImageInfo info) {
    info.format = 51;
    info.width = 576;
    info.height = 720;
    info.bitsPerPixel = 1;
    info.imageSize = 51840;
    memcpy(info.compression, "Run Length", 11);
    return info;
}

struct Load {
    int32_t result;
    std::vector<uint8_t> rows;  // every row delivered, 72 bytes each, in order
};

// What fltLoad makes of the bytes that its one read delivered, with a host that refuses row
// refuseRow (-1: none) with the value refusal.
inline Load load(const std::vector<uint8_t>& d, int32_t readResult, int32_t refuseRow, int32_t refusal) {
    Load out{-7, {}};
    if (readResult < 640) return out;
    const size_t n = d.size();
    size_t p;
    if (memcmp(&d[65], "PNTG", 4) == 0) {
        p = 640;
    } else if (d[0] == 0 && d[1] == 0 && d[2] == 0 && (d[3] == 0 || d[3] == 2)) {
        p = 512;
    } else {
        out.result = -9;
        return out;
    }
    for (int32_t r = 0; r < kRows; ++r) {
        std::vector<uint8_t> row;
        while (row.size() < size_t(kRowBytes)) {
            if (p >= n) return out;
            const uint8_t h = d[p];
            if (h < 128) {
                if (p + 1 + h + 1 > n) return out;
                row.insert(row.end(), d.begin() + long(p) + 1, d.begin() + long(p) + 2 + h);
                p += 2 + h;
            } else {
                if (p + 2 > n) return out;
                row.insert(row.end(), size_t(257 - h), d[p + 1]);
                p += 2;
            }
        }
        if (row.size() > size_t(kRowBytes)) {
            out.result = 0;
            return out;
        }
        out.rows.insert(out.rows.end(), row.begin(), row.end());
        if (r == refuseRow) {
            out.result = refusal;
            return out;
        }
    }
    out.result = 1;
    return out;
}

// Appends one row packed as the saver packs it: every repetition of two or more bytes a run,
// the bytes between runs one literal chunk, unless those chunks take more than 73 bytes: then
// the row is one literal chunk of its 72 bytes. With invert on, image bytes are complemented.
inline void packRow(const uint8_t* row, bool invert, std::vector<uint8_t>& out) {
    const uint8_t flip = invert ? 0xFF : 0x00;
    std::vector<uint8_t> chunks;
    int32_t literalStart = 0, literalLength = 0;
    auto flush = [&] {
        if (literalLength == 0) return;
        chunks.push_back(uint8_t(literalLength - 1));
        for (int32_t i = 0; i < literalLength; ++i) chunks.push_back(row[literalStart + i] ^ flip);
        literalLength = 0;
    };
    int32_t p = 0;
    while (p < kRowBytes) {
        int32_t k = 0;
        while (p + k + 1 < kRowBytes && row[p + k] == row[p + k + 1]) ++k;
        if (k == 0) {
            if (literalLength == 0) literalStart = p;
            ++literalLength;
            p += 1;
        } else {
            flush();
            chunks.push_back(uint8_t(257 - (k + 1)));
            chunks.push_back(row[p] ^ flip);
            p += k + 1;
        }
    }
    flush();
    if (chunks.size() > size_t(1 + kRowBytes)) {
        chunks.assign(1, uint8_t(kRowBytes - 1));
        for (int32_t i = 0; i < kRowBytes; ++i) chunks.push_back(row[i] ^ flip);
    }
    out.insert(out.end(), chunks.begin(), chunks.end());
}

// CRC-16/XMODEM worked out apart from the codec's: the message enters one bit at a time, high bit
// first, and the register's top bit decides whether the polynomial 0x1021 is added.
inline uint16_t bitwiseCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool feedback = ((crc >> 15) ^ (bytes[i] >> bit)) & 1;
            crc = uint16_t(crc << 1);
            if (feedback) crc ^= 0x1021;
        }
    return crc;
}

// The file the saver writes for a file name without ':' or '\' of 1 to 63 bytes and the packed
// rows: the MacBinary II header (name, PNTG, MPNT, data fork length 512 + packed rows, versions
// 129 and 129, CRC), the 512-byte MacPaint header, the rows, zeros to a multiple of 128.
inline std::vector<uint8_t> file(const char* name, const std::vector<uint8_t>& rows) {
    std::vector<uint8_t> f(640, 0);
    const size_t length = strlen(name);
    f[1] = uint8_t(length);
    memcpy(&f[2], name, length);
    memcpy(&f[65], "PNTGMPNT", 8);
    const uint32_t fork = uint32_t(512 + rows.size());
    f[83] = uint8_t(fork >> 24), f[84] = uint8_t(fork >> 16), f[85] = uint8_t(fork >> 8), f[86] = uint8_t(fork);
    f[122] = f[123] = 129;
    const uint16_t crc = bitwiseCrc(f.data(), 124);
    f[124] = uint8_t(crc >> 8), f[125] = uint8_t(crc);
    f.insert(f.end(), rows.begin(), rows.end());
    f.resize(128 + (fork + 127) / 128 * 128, 0);
    return f;
}

// Bytes the chunks of the packing rules take for a row, found byte by byte: 2 for each run of 2
// or more equal bytes, 1 + n for each literal of the n bytes between runs.
inline int ruleChunkBytes(const uint8_t* row, size_t size) {
    int bytes = 0, literal = 0;
    for (size_t p = 0, n; p < size; p += n) {
        for (n = 1; p + n < size && row[p + n] == row[p]; ++n) {
        }
        if (n == 1) {
            ++literal;
            continue;
        }
        bytes += (literal ? 1 + literal : 0) + 2;
        literal = 0;
    }
    return bytes + (literal ? 1 + literal : 0);
}
inline int ruleChunkBytes(const std::vector<uint8_t>& row) { return ruleChunkBytes(row.data(), row.size()); }

inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A strict reader of a saved file: the 640 header bytes, then 720 rows whose chunks follow every
// rule of the encoder (headers 00..47 and B9..FF, no repetition left in a literal, no chunk that
// continues the run or literal before it), or else, for a row whose chunks would take more than
// 73 bytes, the whole row as one literal; then zero bytes up to a multiple of 128 after the
// MacBinary header. Empty when all holds.
inline std::string unpackSavedRow(const uint8_t* packed, size_t size, size_t* used, std::vector<uint8_t>* row) {
    if (size >= 73 && packed[0] == 0x47 && ruleChunkBytes(packed + 1, 72) > 73) {  // the row as one literal
        row->insert(row->end(), packed + 1, packed + 73);
        *used = 73;
        return "";
    }
    size_t i = 0;
    bool lastWasLiteral = false;
    int lastRunByte = -1;
    const size_t start = row->size();
    while (row->size() - start < 72) {
        if (i >= size) return "the row runs past the end";
        uint8_t h = packed[i++];
        if (h <= 0x47) {
            if (lastWasLiteral) return "two literal chunks in a row";
            size_t n = size_t(h) + 1;
            if (i + n > size) return "a literal past the end";
            for (size_t j = 0; j < n; ++j) {
                if (j > 0 && packed[i + j] == packed[i + j - 1]) return "a repetition left in a literal";
                if (j == 0 && packed[i] == lastRunByte) return "a literal continues the run before it";
                row->push_back(packed[i + j]);
            }
            i += n;
            lastWasLiteral = true;
            lastRunByte = -1;
        } else if (h >= 0xB9) {
            if (i >= size) return "a run past the end";
            uint8_t b = packed[i++];
            if (b == lastRunByte) return "a run continues the run before it";
            if (lastWasLiteral && b == row->back()) return "a run repeats the last byte of the literal before it";
            row->insert(row->end(), size_t(257 - h), b);
            lastWasLiteral = false;
            lastRunByte = b;
        } else {
            return "a header byte outside 00..47 and B9..FF";
        }
    }
    if (row->size() - start != 72) return "a row of " + std::to_string(row->size() - start) + " bytes";
    *used = i;
    return "";
}

// Besides the rows, the MacBinary II fields the saver fills: the data fork length (512 + the
// packed rows), no resource fork, versions 129 and 129, and the CRC of bytes 0..123.
inline std::string readSavedFile(const std::vector<uint8_t>& file, std::vector<uint8_t>* rows) {
    rows->clear();
    if (file.size() < 640) return "shorter than the header";
    size_t at = 640;
    for (int r = 0; r < 720; ++r) {
        size_t used = 0;
        std::string fault = unpackSavedRow(file.data() + at, file.size() - at, &used, rows);
        if (!fault.empty()) return "row " + std::to_string(r) + ": " + fault;
        if (used > 73) return "row " + std::to_string(r) + " packs into more than 73 bytes";
        at += used;
    }
    if (bigEndian32(&file[83]) != at - 128) return "a data fork length of " + std::to_string(bigEndian32(&file[83]));
    if (bigEndian32(&file[87]) != 0) return "a resource fork";
    if (file[122] != 129 || file[123] != 129) return "not MacBinary II";
    if ((file[124] << 8 | file[125]) != bitwiseCrc(file.data(), 124)) return "a wrong header CRC";
    const size_t padded = 128 + (at - 128 + 127) / 128 * 128;
    if (file.size() != padded) return "a file of " + std::to_string(file.size()) + " bytes, not " + std::to_string(padded);
    for (; at < file.size(); ++at)
        if (file[at] != 0) return "a padding byte that is not zero";
    return "";
}

}  // namespace reference
