#include "pack.h"
#include <emmintrin.h>
#include <string.h>
#include "wide.h"

namespace macpaint {
namespace {

constexpr int32_t kNameLengthOffset = 1;  // the name follows it
constexpr int32_t kDataForkLengthOffset = 83;
constexpr int32_t kWrittenByVersionOffset = 122;
constexpr int32_t kReadableByVersionOffset = 123;
constexpr int32_t kHeaderCrcOffset = 124;  // over the bytes before it
constexpr uint8_t kMacBinaryII = 129;
const char kUntitled[] = "untitled";

void writeBigEndian32(int32_t value, uint8_t* out) {
    const uint32_t v = uint32_t(value);
    out[0] = uint8_t(v >> 24), out[1] = uint8_t(v >> 16), out[2] = uint8_t(v >> 8), out[3] = uint8_t(v);
}

// CRC-16 of MacBinary II: polynomial 0x1021, starting at 0, no reflection, no final XOR.
uint16_t crc16(const uint8_t* bytes, int32_t count) {
    uint32_t crc = 0;
    for (int32_t i = 0; i < count; ++i) {
        crc ^= uint32_t(bytes[i]) << 8;
        for (int32_t bit = 0; bit < 8; ++bit) crc = (crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1) & 0xFFFF;
    }
    return uint16_t(crc);
}

// Where a row's groups of equal bytes end. Bit i of the 96-bit mask is set when byte i is the
// last of its group, that is when it differs from byte i + 1, and for byte 71; bits 72 to 95
// are clear. The bytes of a group all repeat its first byte; a group of one byte goes into a
// literal, a longer one is a run. Finding all 71 comparisons first, many at a time, lets the
// packing then go from run to run instead of stepping byte by byte.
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

// The first set bit of the three words at or after bit from; the caller makes sure there is one.
MACPAINT_INLINE int32_t nextBit(const uint32_t* words, int32_t from) {
    int32_t word = from >> 5;
    uint32_t bits = words[word] & (~0u << (from & 31));
    while (bits == 0) bits = words[++word];
    return word * 32 + __builtin_ctz(bits);
}

// Bytes of the literal chunk of row[from, to): none when that is empty.
MACPAINT_INLINE int32_t literalBytes(int32_t from, int32_t to) { return to == from ? 0 : 1 + (to - from); }

// How a row's literals are stored. Exactly: each literal's bytes and nothing after them. Into
// slack: a literal of up to 16 bytes goes as one whole 16-byte block, whose store may pass the
// literal's end by up to 15 bytes; a longer one as blocks, the last ending at the literal's end.
// A block starting after byte 56 would read past the row, so those read a copy of the row's last
// 16 bytes followed by 16 zeros.
enum class Stores { exact, intoSlack };

constexpr int32_t kTailStart = kRowBytes - kBlockBytes;  // where the row's last block starts

template <Stores stores>
struct LiteralSource {
    const uint8_t* row;
    uint8_t tail[2 * kBlockBytes];  // row[56, 72), then zeros; only for stores into slack

    MACPAINT_INLINE explicit LiteralSource(const uint8_t* from) : row(from) {
        if (stores == Stores::intoSlack) {
            moveBlock(tail, row + kTailStart);
            storeBytes(tail + kBlockBytes, Block{});
        }
    }
    // 16 readable bytes whose first ones are row[from...]: row itself unless that would read past it.
    MACPAINT_INLINE const uint8_t* block(int32_t from) const {
        return from <= kTailStart ? row + from : tail + (from - kTailStart);
    }
};

// Writes the literal chunk of row[from, to), when that is not empty.
template <Stores stores>
MACPAINT_INLINE uint8_t* writeLiteral(const LiteralSource<stores>& source, int32_t from, int32_t to, uint8_t flip,
                                      uint8_t* o) {
    if (to == from) return o;
    const int32_t count = to - from;
    *o = uint8_t(count - 1);
    if (stores == Stores::exact) {
        copyBytes(o + 1, source.row + from, count, flip);
    } else {
        const Block flips = Block{} + flip;
        copyBlock(o + 1, source.block(from), flips);
        if (count > kBlockBytes) {
            for (int32_t i = kBlockBytes; i < count - kBlockBytes; i += kBlockBytes)
                copyBlock(o + 1 + i, source.row + from + i, flips);
            copyBlock(o + 1 + count - kBlockBytes, source.row + to - kBlockBytes, flips);
        }
    }
    return o + 1 + count;
}

// Writes the whole row as one literal chunk, exactly; returns its length.
MACPAINT_INLINE int32_t writeWholeRow(const uint8_t* row, uint8_t flip, uint8_t* out) {
    *out = uint8_t(kRowBytes - 1);
    copyBytes(out + 1, row, kRowBytes, flip);
    return kMaxPackedRowBytes;
}

// Packs the row run by run: a run begins at each byte that begins a group (byte 0, or one
// after a group's end) without ending it, and ends at the next group end; the bytes between
// two runs are groups of one and form one literal. The packed length only grows, so a row whose
// chunks would pass kMaxPackedRowBytes is found at the first chunk that would not fit, before
// it is written; the row then goes out as one literal over whatever was written of it. Stored
// into slack, no chunk written starts past out + 73, so no store passes out + 73 + 15.
template <Stores stores>
MACPAINT_INLINE int32_t packGroups(const uint8_t* row, const GroupEnds& groups, bool invert, uint8_t* out) {
    const uint8_t flip = invert ? 0xFF : 0x00;
    const uint32_t* ends = groups.words;
    if ((ends[0] | ends[1]) == 0 && ends[2] == 0x80) {  // one byte throughout: one run of 72
        out[0] = uint8_t(257 - kRowBytes);
        out[1] = row[0] ^ flip;
        return 2;
    }
    if ((ends[0] & ends[1]) == ~0u && ends[2] == 0xFF) return writeWholeRow(row, flip, out);  // no run at all
    // Bit i set when byte i begins a group (it is byte 0, or byte i - 1 ends a group) and does
    // not end it; bit 72, the group after byte 71, is cut off.
    const uint32_t runStarts[3] = {(ends[0] << 1 | 1) & ~ends[0], (ends[1] << 1 | ends[0] >> 31) & ~ends[1],
                                   (ends[2] << 1 | ends[1] >> 31) & ~ends[2] & 0xFF};
    const LiteralSource<stores> source(row);
    uint8_t* const end = out + kMaxPackedRowBytes;
    uint8_t* o = out;
    int32_t literalStart = 0;  // the byte after the last run
    for (int32_t word = 0; word < 3; ++word) {
        for (uint32_t starts = runStarts[word]; starts != 0; starts &= starts - 1) {
            const int32_t runStart = word * 32 + __builtin_ctz(starts);
            const int32_t runEnd = nextBit(ends, runStart);
            if (end - o < literalBytes(literalStart, runStart) + 2) return writeWholeRow(row, flip, out);
            o = writeLiteral(source, literalStart, runStart, flip, o);
            *o++ = uint8_t(256 - (runEnd - runStart));  // 257 - n for a run of n bytes
            *o++ = row[runStart] ^ flip;
            literalStart = runEnd + 1;
        }
    }
    if (end - o < literalBytes(literalStart, kRowBytes)) return writeWholeRow(row, flip, out);
    return int32_t(writeLiteral(source, literalStart, kRowBytes, flip, o) - out);
}

MACPAINT_ROW_SSE2 int32_t packRowSse2(const uint8_t* row, bool invert, uint8_t* out) {
    return packGroups<Stores::exact>(row, groupEndsSse2(row), invert, out);
}

MACPAINT_ROW_I686 int32_t packRowI686(const uint8_t* row, bool invert, uint8_t* out) {
    return packGroups<Stores::exact>(row, groupEndsI686(row), invert, out);
}

MACPAINT_ROW_SSE2 int32_t packRowIntoSlackSse2(const uint8_t* row, bool invert, uint8_t* out) {
    return packGroups<Stores::intoSlack>(row, groupEndsSse2(row), invert, out);
}

MACPAINT_ROW_I686 int32_t packRowIntoSlackI686(const uint8_t* row, bool invert, uint8_t* out) {
    return packGroups<Stores::intoSlack>(row, groupEndsI686(row), invert, out);
}

MACPAINT_ALIGNED_SSE2 int32_t packRowsAligned(const uint8_t* rows, int32_t count, bool invert, uint8_t* out) {
    uint8_t* o = out;
    for (const uint8_t* row = rows; row < rows + count * kRowBytes; row += kRowBytes)
        o += packGroups<Stores::intoSlack>(row, groupEndsSse2(row), invert, o);
    return int32_t(o - out);
}

MACPAINT_ROW_SSE2 int32_t packRowsSse2(const uint8_t* rows, int32_t count, bool invert, uint8_t* out) {
    return packRowsAligned(rows, count, invert, out);
}

MACPAINT_ROW_I686 int32_t packRowsI686(const uint8_t* rows, int32_t count, bool invert, uint8_t* out) {
    uint8_t* o = out;
    for (const uint8_t* row = rows; row < rows + count * kRowBytes; row += kRowBytes)
        o += packGroups<Stores::intoSlack>(row, groupEndsI686(row), invert, o);
    return int32_t(o - out);
}

}  // namespace

int32_t packRow(const uint8_t* row, bool invert, uint8_t* out) {
    return haveSse2() ? packRowSse2(row, invert, out) : packRowI686(row, invert, out);
}

int32_t packRows(const uint8_t* rows, int32_t count, bool invert, uint8_t* out) {
    return haveSse2() ? packRowsSse2(rows, count, invert, out) : packRowsI686(rows, count, invert, out);
}

PackRowFunction packRowFunction() { return haveSse2() ? packRowSse2 : packRowI686; }

PackRowFunction packRowIntoSlackFunction() { return haveSse2() ? packRowIntoSlackSse2 : packRowIntoSlackI686; }

void writeHeader(const char* fileName, int32_t packedBytes, uint8_t* out) {
    memset(out, 0, kHeaderBytes);
    const char* name = fileName;
    for (const char* c = fileName; *c; ++c)
        if (*c == ':' || *c == '\\') name = c + 1;
    // A MacBinary reader takes a name of length 0 for no MacBinary header at all.
    if (*name == 0) name = kUntitled;
    size_t length = strlen(name);
    if (length > size_t(kMaxStoredNameBytes)) length = kMaxStoredNameBytes;
    out[kNameLengthOffset] = uint8_t(length);
    memcpy(out + kNameLengthOffset + 1, name, length);
    memcpy(out + kFileTypeOffset, kFileType, 4);
    memcpy(out + kFileTypeOffset + 4, kCreator, 4);
    writeBigEndian32(kMacPaintHeaderBytes + packedBytes, out + kDataForkLengthOffset);
    out[kWrittenByVersionOffset] = kMacBinaryII;
    out[kReadableByVersionOffset] = kMacBinaryII;
    const uint16_t crc = crc16(out, kHeaderCrcOffset);
    out[kHeaderCrcOffset] = uint8_t(crc >> 8);
    out[kHeaderCrcOffset + 1] = uint8_t(crc);
}

void addRow(FileBuilder* file, const uint8_t* row, bool invert) {
    if (file->rowsLeft <= 0) return;
    --file->rowsLeft;
    const PackRowFunction pack = file->rowsLeft >= kRowsCoveringSlack ? file->packRowIntoSlack : file->packRow;
    file->length += pack(row, invert, file->block + file->length);
}

int32_t finishFile(FileBuilder* file, const char* fileName) {
    writeHeader(fileName, file->length - kHeaderBytes, file->block);
    const int32_t fork = file->length - kMacBinaryHeaderBytes;
    const int32_t length = kMacBinaryHeaderBytes + paddedForkBytes(fork);
    memset(file->block + file->length, 0, size_t(length - file->length));
    return length;
}

}  // namespace macpaint
