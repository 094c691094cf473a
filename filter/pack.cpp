#include "pack.h"
#include <emmintrin.h>
#include <string.h>
#include "wide.h"

namespace macpaint {
namespace {

// Where a row's groups of equal bytes end. Bit i of the 96-bit mask is set when byte i is the
// last of its group, that is when it differs from byte i + 1, and for byte 71; bits 72 to 95
// are clear. The bytes of a group all repeat its first byte; a group of one byte goes into a
// literal, a longer one is a run. Finding all 71 comparisons first, many at a time, lets the
// packing then jump from group to group instead of stepping byte by byte.
struct GroupEnds {
    uint32_t words[3];
};

// The mask from the three words of "byte i equals byte i + 1" for i = 0..70.
MACPAINT_INLINE GroupEnds groupEnds(uint32_t equal0, uint32_t equal32, uint32_t equal64) {
    return {{~equal0, ~equal32, (~equal64 & 0x7F) | 0x80}};
}

// Bit k (0..3) set when p[k] equals p[k + 1]: the words at p and p + 1 XORed give a zero byte
// for every equal pair; the high bit of each zero byte is found exactly (no carries between
// bytes) and the four high bits are gathered into bits 0..3 by one multiplication.
MACPAINT_INLINE uint32_t equalPairs4(const uint8_t* p) {
    const uint32_t x = loadBytes<uint32_t>(p) ^ loadBytes<uint32_t>(p + 1);
    const uint32_t zeroBytes = ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
    return (zeroBytes >> 7) * 0x00204081u >> 21 & 0xF;
}

// Four bytes at a time; the last four pairs start at 67, overlapping pair 67, so that no byte
// past 71 is read.
MACPAINT_INLINE GroupEnds groupEndsI686(const uint8_t* row) {
    uint32_t equal[2] = {0, 0};
    for (int32_t i = 0; i < 64; i += 4) equal[i >> 5] |= equalPairs4(row + i) << (i & 31);
    return groupEnds(equal[0], equal[1], equalPairs4(row + 64) | equalPairs4(row + 67) << 3);
}

// Bit k (0..15) set when p[k] equals p[k + 1].
MACPAINT_SSE2 MACPAINT_INLINE uint32_t equalPairs16(const uint8_t* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, next)));
}

// Sixteen bytes at a time; the last sixteen pairs start at 55 (pairs 55..70), overlapping the
// block before them, so that no byte past 71 is read.
MACPAINT_SSE2 MACPAINT_INLINE GroupEnds groupEndsSse2(const uint8_t* row) {
    return groupEnds(equalPairs16(row) | equalPairs16(row + 16) << 16,
                     equalPairs16(row + 32) | equalPairs16(row + 48) << 16, equalPairs16(row + 55) >> 9);
}

// The first bit at or after from that is set (bit 71 is) or, with clear true, that is clear
// (bit 72 is).
MACPAINT_INLINE int32_t nextBit(const GroupEnds& ends, int32_t from, bool clear) {
    const uint32_t flip = clear ? ~0u : 0u;
    int32_t word = from >> 5;
    uint32_t bits = (ends.words[word] ^ flip) >> (from & 31) << (from & 31);
    while (bits == 0) bits = ends.words[++word] ^ flip;
    return word * 32 + __builtin_ctz(bits);
}

// Packs the row group by group: from the start of a group, the groups of one byte up to the
// first longer group form one literal, and that group one run.
MACPAINT_INLINE int32_t packGroups(const uint8_t* row, const GroupEnds& ends, bool invert, uint8_t* out) {
    const uint8_t flip = invert ? 0xFF : 0x00;
    uint8_t* o = out;
    int32_t p = 0;  // the first byte of a group
    while (p < kRowBytes) {
        const int32_t runStart = nextBit(ends, p, true);  // bytes p .. runStart - 1 are groups of one
        if (runStart > p) {
            *o++ = uint8_t(runStart - p - 1);
            copyBytes(o, row + p, runStart - p, flip);
            o += runStart - p;
            if (runStart == kRowBytes) break;
        }
        const int32_t runEnd = nextBit(ends, runStart, false);
        *o++ = uint8_t(256 - (runEnd - runStart));  // 257 - n for a run of n bytes
        *o++ = row[runStart] ^ flip;
        p = runEnd + 1;
    }
    return int32_t(o - out);
}

MACPAINT_SSE2 MACPAINT_OUT_OF_LINE int32_t packRowSse2(const uint8_t* row, bool invert, uint8_t* out) {
    return packGroups(row, groupEndsSse2(row), invert, out);
}

MACPAINT_OUT_OF_LINE int32_t packRowI686(const uint8_t* row, bool invert, uint8_t* out) {
    return packGroups(row, groupEndsI686(row), invert, out);
}

}  // namespace

int32_t packRow(const uint8_t* row, bool invert, uint8_t* out) {
    return haveSse2() ? packRowSse2(row, invert, out) : packRowI686(row, invert, out);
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
