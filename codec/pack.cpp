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

// A row's neighbour comparisons: bit i of the three words is set when byte i equals byte i + 1,
// for i = 0..70; bits 71 to 95 are clear. Finding all 71 first, many at a time, lets the packing
// then go from run to run instead of stepping byte by byte.
struct EqualPairs {
    uint32_t words[3];
};

// Bit k (0..3) set when p[k] equals p[k + 1]: the words at p and p + 1 XORed give a zero byte
// for every equal pair; the high bit of each zero byte is found exactly (no carries between
// bytes) and the four high bits are gathered into bits 0..3 by one multiplication.
MACPAINT_INLINE uint32_t equalPairs4(const uint8_t* p) {
    const uint32_t x = loadBytes<uint32_t>(p) ^ loadBytes<uint32_t>(p + 1);
    const uint32_t zeroBytes = ~(((x & 0x7F7F7F7Fu) + 0x7F7F7F7Fu) | x) & 0x80808080u;
    return (zeroBytes >> 7) * 0x00204081u >> 21 & 0xF;
}

// Bit k (0..15) set when p[k] equals p[k + 1].
MACPAINT_SSE2 MACPAINT_INLINE uint32_t equalPairs16(const uint8_t* p) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, next)));
}

// One byte throughout: every word of the row equals the first, whose four bytes are equal.
MACPAINT_INLINE bool oneByteI686(const uint8_t* row) {
    const uint32_t first = loadBytes<uint32_t>(row);
    uint32_t differ = first ^ (first >> 8 | first << 24);
    for (int32_t i = 4; i < kRowBytes; i += 4) differ |= loadBytes<uint32_t>(row + i) ^ first;
    return differ == 0;
}

// Four pairs at a time; the last four start at 67, overlapping pair 67, so that no byte past 71
// is read.
MACPAINT_INLINE EqualPairs equalPairsI686(const uint8_t* row) {
    uint32_t equal[2] = {0, 0};
    for (int32_t i = 0; i < 64; i += 4) equal[i >> 5] |= equalPairs4(row + i) << (i & 31);
    return {{equal[0], equal[1], equalPairs4(row + 64) | equalPairs4(row + 67) << 3}};
}

// One byte throughout: the first 16 bytes equal their neighbours, and the blocks at 0, 16, 32,
// 48 and 56 equal one another; six loads, where the pair comparisons take ten.
MACPAINT_SSE2 MACPAINT_INLINE bool oneByteSse2(const uint8_t* row) {
    const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 1));
    const __m128i b16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 16));
    const __m128i b32 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 32));
    const __m128i b48 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 48));
    const __m128i b56 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 56));
    const __m128i equal = _mm_and_si128(
        _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, b1), _mm_cmpeq_epi8(b0, b16)), _mm_cmpeq_epi8(b16, b32)),
        _mm_and_si128(_mm_cmpeq_epi8(b32, b48), _mm_cmpeq_epi8(b48, b56)));
    return _mm_movemask_epi8(equal) == 0xFFFF;
}

// Sixteen pairs at a time; the last sixteen start at 55 (pairs 55..70), overlapping the block
// before them, so that no byte past 71 is read.
MACPAINT_SSE2 MACPAINT_INLINE EqualPairs equalPairsSse2(const uint8_t* row) {
    return {{equalPairs16(row) | equalPairs16(row + 16) << 16, equalPairs16(row + 32) | equalPairs16(row + 48) << 16,
             equalPairs16(row + 55) >> 9}};
}

// How a row's literals move, and when a row whose chunks would pass kMaxPackedRowBytes is found.
// Exactly: each literal's bytes and nothing after them, each chunk checked before it is written.
// Into slack: a literal of up to 16 bytes goes as one whole 16-byte block, whose store may pass
// the literal's end by up to 15 bytes, a longer one as blocks, the last ending at the literal's
// end; a block starting after byte 56 would read past the row, so those read a copy of the row's
// last 16 bytes followed by 16 zeros; each chunk checked as exactly. Over the next rows, for a row
// with kRowsTakingOverflow more rows after it, in memory and packed after it: literals move as
// into slack, but blocks read on into the next row, and the chunks are all written before their
// length is checked, which spares a check on every run. A row's chunks take at most 96 bytes (24
// groups a b b), so its stores end at most 111 bytes past its start; the rows after it overwrite
// whatever lands past its own packed bytes.
enum class Moves { exact, intoSlack, overNextRows };

constexpr int32_t kTailStart = kRowBytes - kBlockBytes;  // where the row's last block starts
// Rows after a row packed over them, so that its stores end inside the slack after the last of
// them: those rows take 2 bytes or more each, and 73 + 2 * 11 + kPackSlackBytes = 111.
constexpr int32_t kRowsTakingOverflow = 11;

template <Moves moves>
struct LiteralSource {
    const uint8_t* row;
    uint8_t tail[2 * kBlockBytes];  // row[56, 72), then zeros; only for moves into slack

    MACPAINT_INLINE explicit LiteralSource(const uint8_t* from) : row(from) {
        if (moves == Moves::intoSlack) {
            moveBlock(tail, row + kTailStart);
            storeBytes(tail + kBlockBytes, Block{});
        }
    }
    // 16 readable bytes whose first ones are row[from...].
    MACPAINT_INLINE const uint8_t* block(int32_t from) const {
        return moves == Moves::intoSlack && from > kTailStart ? tail + (from - kTailStart) : row + from;
    }
};

// Writes the literal chunk of row[from, to), from < to, at o; returns its end.
template <Moves moves>
MACPAINT_INLINE uint8_t* writeLiteral(const LiteralSource<moves>& source, int32_t from, int32_t to, uint8_t flip,
                                      uint8_t* o) {
    const int32_t count = to - from;
    *o = uint8_t(count - 1);
    if (moves == Moves::exact) {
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

// The next set bit of the three words after the ones taken, where bits holds what is left of
// words[word]; the caller makes sure there is one.
MACPAINT_INLINE int32_t takeBit(const uint32_t* words, int32_t& word, uint32_t& bits) {
    while (bits == 0) bits = words[++word];
    const int32_t at = word * 32 + __builtin_ctz(bits);
    bits &= bits - 1;
    return at;
}

// Packs a row that is not one byte throughout, run by run. A run's first and last bytes are
// where the pair comparisons change (bit i of the edges set when pair i differs from pair
// i - 1, pair -1 and pair 71 taken as unequal), so the edges come two by two, a run's first
// byte and then its last; the bytes between two runs form one literal. A row whose chunks would
// pass kMaxPackedRowBytes goes out as one literal over whatever was written of it. Checked before
// each chunk, such a row is found at the first chunk that would not fit, so that into slack no
// chunk written starts past out + 71 and no store passes out + 73 + 15.
template <Moves moves>
MACPAINT_INLINE int32_t packRuns(const uint8_t* row, const EqualPairs& pairs, uint8_t flip, uint8_t* out) {
    constexpr bool checked = moves != Moves::overNextRows;
    const uint32_t* equal = pairs.words;
    if ((equal[0] | equal[1] | equal[2]) != 0) {  // else no run at all
        const uint32_t edges[3] = {equal[0] ^ equal[0] << 1, equal[1] ^ (equal[1] << 1 | equal[0] >> 31),
                                   equal[2] ^ (equal[2] << 1 | equal[1] >> 31)};
        const LiteralSource<moves> source(row);
        uint8_t* const end = out + kMaxPackedRowBytes;
        uint8_t* o = out;
        int32_t literalStart = 0;  // the byte after the last run
        int32_t word = 0;
        uint32_t bits = edges[0];
        for (;;) {
            while (bits == 0 && ++word < 3) bits = edges[word];
            if (bits == 0) break;
            const int32_t runStart = takeBit(edges, word, bits);
            const int32_t runLast = takeBit(edges, word, bits);
            const int32_t count = runStart - literalStart;  // of the literal before the run
            if (checked && end - o < count + (count != 0) + 2) return writeWholeRow(row, flip, out);
            if (count != 0) o = writeLiteral(source, literalStart, runStart, flip, o);
            o[0] = uint8_t(runStart - runLast);  // 257 - n for a run of n bytes
            o[1] = row[runStart] ^ flip;
            o += 2;
            literalStart = runLast + 1;
        }
        if (literalStart < kRowBytes) {  // the literal after the last run
            if (checked && end - o < 1 + kRowBytes - literalStart) return writeWholeRow(row, flip, out);
            o = writeLiteral(source, literalStart, kRowBytes, flip, o);
        }
        if (o <= end) return int32_t(o - out);
    }
    return writeWholeRow(row, flip, out);
}

// A row of one byte throughout as one run of 72.
MACPAINT_INLINE int32_t writeOneByteRow(const uint8_t* row, uint8_t flip, uint8_t* out) {
    out[0] = uint8_t(257 - kRowBytes);
    out[1] = row[0] ^ flip;
    return 2;
}

MACPAINT_INLINE uint8_t flipOf(bool invert) { return invert ? 0xFF : 0x00; }

// Each processor path packs a row the same way: a row of one byte in one step, any other run by
// run.
template <Moves moves>
MACPAINT_SSE2 MACPAINT_INLINE int32_t packSse2(const uint8_t* row, uint8_t flip, uint8_t* out) {
    return oneByteSse2(row) ? writeOneByteRow(row, flip, out) : packRuns<moves>(row, equalPairsSse2(row), flip, out);
}

template <Moves moves>
MACPAINT_INLINE int32_t packI686(const uint8_t* row, uint8_t flip, uint8_t* out) {
    return oneByteI686(row) ? writeOneByteRow(row, flip, out) : packRuns<moves>(row, equalPairsI686(row), flip, out);
}

MACPAINT_ROW_SSE2 int32_t packRowSse2(const uint8_t* row, bool invert, uint8_t* out) {
    return packSse2<Moves::exact>(row, flipOf(invert), out);
}

MACPAINT_ROW_I686 int32_t packRowI686(const uint8_t* row, bool invert, uint8_t* out) {
    return packI686<Moves::exact>(row, flipOf(invert), out);
}

MACPAINT_ROW_SSE2 int32_t packRowIntoSlackSse2(const uint8_t* row, bool invert, uint8_t* out) {
    return packSse2<Moves::intoSlack>(row, flipOf(invert), out);
}

MACPAINT_ROW_I686 int32_t packRowIntoSlackI686(const uint8_t* row, bool invert, uint8_t* out) {
    return packI686<Moves::intoSlack>(row, flipOf(invert), out);
}

// Rows from row to end packed over the next rows. Rows of one byte come in stretches (the blank
// parts of an image); each stretch, and each stretch of other rows, is packed by a function of
// its own, so that the few values of the one's loop stay in registers however many the other's
// packing needs. Each returns the first row it did not take and moves *out past what it packed.
// Compiled for each value of flip, which then costs nothing.
template <uint8_t flip>
MACPAINT_ALIGNED_SSE2 const uint8_t* packOneByteRowsSse2(const uint8_t* row, const uint8_t* end, uint8_t** out) {
    uint8_t* o = *out;
    for (; row < end && oneByteSse2(row); row += kRowBytes) o += writeOneByteRow(row, flip, o);
    *out = o;
    return row;
}

template <uint8_t flip>
MACPAINT_ALIGNED_SSE2 const uint8_t* packOtherRowsSse2(const uint8_t* row, const uint8_t* end, uint8_t** out) {
    uint8_t* o = *out;
    for (; row < end && !oneByteSse2(row); row += kRowBytes)
        o += packRuns<Moves::overNextRows>(row, equalPairsSse2(row), flip, o);
    *out = o;
    return row;
}

template <uint8_t flip>
MACPAINT_ALIGNED_SSE2 uint8_t* packOverNextRowsSse2(const uint8_t* row, const uint8_t* end, uint8_t* o) {
    while (row < end) row = packOtherRowsSse2<flip>(packOneByteRowsSse2<flip>(row, end, &o), end, &o);
    return o;
}

// Many rows: all but the last kRowsTakingOverflow are packed over the next rows, those last ones
// into slack.
MACPAINT_ROW_SSE2 int32_t packRowsSse2(const uint8_t* rows, int32_t count, bool invert, uint8_t* out) {
    const uint8_t* const over = rows + (count > kRowsTakingOverflow ? count - kRowsTakingOverflow : 0) * kRowBytes;
    uint8_t* o = invert ? packOverNextRowsSse2<0xFF>(rows, over, out) : packOverNextRowsSse2<0x00>(rows, over, out);
    for (const uint8_t* row = over; row < rows + count * kRowBytes; row += kRowBytes)
        o += packRowIntoSlackSse2(row, invert, o);
    return int32_t(o - out);
}

MACPAINT_ROW_I686 int32_t packRowsI686(const uint8_t* rows, int32_t count, bool invert, uint8_t* out) {
    const uint8_t flip = flipOf(invert);
    const uint8_t* const end = rows + (count > kRowsTakingOverflow ? count - kRowsTakingOverflow : 0) * kRowBytes;
    uint8_t* o = out;
    const uint8_t* row = rows;
    for (; row < end; row += kRowBytes) o += packI686<Moves::overNextRows>(row, flip, o);
    for (; row < rows + count * kRowBytes; row += kRowBytes) o += packRowIntoSlackI686(row, invert, o);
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
