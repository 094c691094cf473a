#include "pack.h"
#include <string.h>

namespace macpaint {

int32_t packRow(const uint8_t* row, bool invert, uint8_t* out) {
    const uint8_t mask = invert ? 0xFF : 0x00;
    uint8_t* o = out;
    // The pending literal group is row[literalStart .. p - 1].
    int32_t literalStart = 0;
    auto writeLiteral = [&](int32_t end) {
        if (end == literalStart) return;
        *o++ = uint8_t(end - literalStart - 1);
        for (int32_t i = literalStart; i < end; ++i) *o++ = row[i] ^ mask;
    };
    int32_t p = 0;
    while (p < kRowBytes) {
        int32_t k = 0;  // bytes after p that repeat row[p]
        while (p + k + 1 < kRowBytes && row[p + k + 1] == row[p + k]) ++k;
        if (k == 0) {
            ++p;
            continue;
        }
        writeLiteral(p);
        *o++ = uint8_t(256 - k);  // 257 - n for a run of n = k + 1 bytes
        *o++ = row[p] ^ mask;
        p += k + 1;
        literalStart = p;
    }
    writeLiteral(kRowBytes);
    return int32_t(o - out);
}

void writeHeader(const char* fileName, uint8_t* out) {
    memset(out, 0, kHeaderBytes);
    const char* name = fileName;
    for (const char* c = fileName; *c; ++c)
        if (*c == ':' || *c == '\\') name = c + 1;
    size_t length = strlen(name);
    if (length > size_t(kMaxStoredNameBytes)) length = kMaxStoredNameBytes;
    out[1] = uint8_t(length);
    memcpy(out + 2, name, length);
    memcpy(out + kFileTypeOffset, kFileType, 4);
    memcpy(out + kFileTypeOffset + 4, kCreator, 4);
}

}  // namespace macpaint
