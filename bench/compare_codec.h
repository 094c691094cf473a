// The comparison codec: the fastest PackBits decoder and encoder for MacPaint rows we could
// write, free of the module's constraints: it stores whole 16-byte blocks past the end of a
// chunk into slack, reads whole blocks past the end of a row, checks a packed row's length only
// once its chunks are written, and assumes SSE2 (the benchmark is built with -msse2). It is
// measured beside the module's codec and never shipped.
#pragma once
#include <emmintrin.h>
#include <stdint.h>

namespace compare {

constexpr int32_t kRowBytes = 72;
constexpr int32_t kMaxPackedRow = 73;
// Bytes a row buffer or an output needs past what a call fills: a block may pass the end of
// its chunk by 15 bytes, and a bad row's last chunk may reach 128 bytes past the row.
constexpr int32_t kSlack = 128 + 16;
// Input enough for any row, with 16 bytes to read past its last chunk: 142 bytes of chunks
// before the last, which takes at most 129.
constexpr int32_t kLongestRow = 142 + 129 + 16;

inline __m128i load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Copies n >= 1 bytes in 16-byte blocks; the first block may read and store past n (the caller
// makes sure 16 bytes can be read), the later ones end exactly at n.
inline void copyChunk(uint8_t* to, const uint8_t* from, int32_t n) {
    store16(to, load16(from));
    if (n > 16) {
        for (int32_t i = 16; i < n - 16; i += 16) store16(to + i, load16(from + i));
        store16(to + n - 16, load16(from + n - 16));
    }
}

// Unpacks `rows` rows from input[0, size) one after another into row (72 + kSlack bytes), each
// handed to take(row, index) before the next; returns the bytes consumed, or -1 at the first
// row that is too long or needs bytes past input + size (take has seen the rows before it).
template <typename Take>
inline int32_t unpackRows(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row, Take take) {
    const uint8_t* in = input;
    const uint8_t* const end = input + size;
    uint8_t* const rowEnd = row + kRowBytes;
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* out = row;
        if (end - in > kRowBytes && (in[0] == 0xB9 || in[0] == kRowBytes - 1)) {  // a row of one chunk
            if (in[0] == 0xB9) {
                const __m128i v = _mm_set1_epi8(char(in[1]));
                for (int32_t i = 0; i < 64; i += 16) store16(row + i, v);
                store16(row + 56, v);
                in += 2;
            } else {
                for (int32_t i = 0; i < 64; i += 16) store16(row + i, load16(in + 1 + i));
                store16(row + 56, load16(in + 57));
                in += 73;
            }
            take(row, r);
            continue;
        }
        if (end - in >= kLongestRow) {  // no chunk of this row can pass the end of the input
            do {
                const uint32_t header = in[0];
                if (header < 0x80) {
                    const int32_t n = int32_t(header) + 1;
                    copyChunk(out, in + 1, n);
                    in += n + 1;
                    out += n;
                } else {
                    const int32_t n = 257 - int32_t(header);
                    const __m128i v = _mm_set1_epi8(char(in[1]));
                    store16(out, v);
                    for (int32_t i = 16; i < n; i += 16) store16(out + i, v);
                    in += 2;
                    out += n;
                }
            } while (out < rowEnd);
            if (out != rowEnd) return -1;
            take(row, r);
            continue;
        }
        do {
            const int32_t left = int32_t(end - in);
            if (left < 2) return -1;
            const uint32_t header = in[0];
            if (header < 0x80) {
                const int32_t n = int32_t(header) + 1;
                if (left <= n) return -1;
                if (left >= 17) {
                    copyChunk(out, in + 1, n);
                } else {
                    for (int32_t i = 0; i < n; ++i) out[i] = in[1 + i];
                }
                in += n + 1;
                out += n;
            } else {
                const int32_t n = 257 - int32_t(header);
                const __m128i v = _mm_set1_epi8(char(in[1]));
                store16(out, v);
                for (int32_t i = 16; i < n; i += 16) store16(out + i, v);
                in += 2;
                out += n;
            }
        } while (out < rowEnd);
        if (out != rowEnd) return -1;
        take(row, r);
    }
    return int32_t(in - input);
}

// The chunk headers of `rows` rows alone, as any decoder must walk them one after another;
// returns the bytes the rows take, or -1 as unpackRows does.
inline int32_t walkHeaders(const uint8_t* input, int32_t size, int32_t rows) {
    const uint8_t* in = input;
    const uint8_t* const end = input + size;
    for (int32_t r = 0; r < rows; ++r) {
        int32_t left = kRowBytes;
        do {
            if (end - in < 2) return -1;
            const uint32_t header = in[0];
            const bool literal = header < 0x80;
            left -= literal ? int32_t(header) + 1 : 257 - int32_t(header);
            in += literal ? int32_t(header) + 2 : 2;
        } while (left > 0);
        if (left != 0 || in > end) return -1;
    }
    return int32_t(in - input);
}

// Bit k of the result set when p[k] == p[k + 1], k = 0..15.
inline uint32_t equalPairs(const uint8_t* p) {
    return uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(load16(p), load16(p + 1))));
}

// True when the row is one byte throughout: bytes 0..15 equal their neighbours and the blocks at
// 0, 16, 32, 48 and 56 equal one another (six loads where the pair masks take ten).
inline bool oneByte(const uint8_t* row) {
    const __m128i b0 = load16(row), b16 = load16(row + 16), b32 = load16(row + 32), b48 = load16(row + 48);
    const __m128i same = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(b0, load16(row + 1)), _mm_cmpeq_epi8(b0, b16)),
                                       _mm_and_si128(_mm_cmpeq_epi8(b16, b32), _mm_cmpeq_epi8(b32, b48)));
    return _mm_movemask_epi8(_mm_and_si128(same, _mm_cmpeq_epi8(b48, load16(row + 56)))) == 0xFFFF;
}

// Packs a row that is not one byte throughout as the module's saver does: every repetition of two
// or more equal bytes a run, the bytes between runs one literal, a row without repetition or
// whose chunks pass 73 bytes one literal. Bit i of e[0..2] is set when byte i equals byte i + 1;
// where that changes (the edges) are a run's first and last bytes, one after the other, found by
// bit scans. The chunks are checked once all are written (up to 96 bytes, stores up to 111 past
// out). Reads up to 16 bytes past the row. Returns the bytes written.
// Writes the literal row[from, to), from < to, at o; returns its end.
inline uint8_t* writeLiteral(const uint8_t* row, int32_t from, int32_t to, uint8_t* o) {
    const int32_t count = to - from;
    o[0] = uint8_t(count - 1);
    copyChunk(o + 1, row + from, count);
    return o + 1 + count;
}

__attribute__((always_inline)) inline int32_t packMixedRow(const uint8_t* row, const uint32_t* e, uint8_t* out) {
    if ((e[0] | e[1] | e[2]) != 0) {
        const uint32_t edges[3] = {e[0] ^ e[0] << 1, e[1] ^ (e[1] << 1 | e[0] >> 31), e[2] ^ (e[2] << 1 | e[1] >> 31)};
        uint8_t* const end = out + kMaxPackedRow;
        uint8_t* o = out;
        int32_t literal = 0;  // the byte after the last run
        int32_t word = 0;
        uint32_t bits = edges[0];
        for (;;) {
            while (bits == 0 && ++word < 3) bits = edges[word];
            if (bits == 0) break;
            const int32_t start = word * 32 + __builtin_ctz(bits);
            bits &= bits - 1;
            while (bits == 0) bits = edges[++word];
            const int32_t last = word * 32 + __builtin_ctz(bits);
            bits &= bits - 1;
            if (start != literal) o = writeLiteral(row, literal, start, o);
            o[0] = uint8_t(start - last);  // 257 - n for a run of n bytes
            o[1] = row[start];
            o += 2;
            literal = last + 1;
        }
        if (literal < kRowBytes) o = writeLiteral(row, literal, kRowBytes, o);
        if (o <= end) return int32_t(o - out);
    }
    out[0] = kRowBytes - 1;  // the row as one literal
    for (int32_t i = 0; i < 64; i += 16) store16(out + 1 + i, load16(row + i));
    store16(out + 57, load16(row + 56));
    return kMaxPackedRow;
}

// Rows of one byte come in stretches (the blank parts of an image). Each stretch, and each
// stretch of other rows, is packed by a function of its own, so that the few values of the one's
// loop stay in registers however many the other's packing needs. Each returns the first row it
// did not take and moves *out past what it wrote.
__attribute__((noinline, aligned(64))) inline const uint8_t* packOneByteRows(const uint8_t* row, const uint8_t* end,
                                                                             uint8_t** out) {
    uint8_t* o = *out;
    for (; row < end && oneByte(row); row += kRowBytes) {
        o[0] = 0xB9;
        o[1] = row[0];
        o += 2;
    }
    *out = o;
    return row;
}

__attribute__((noinline, aligned(64))) inline const uint8_t* packOtherRows(const uint8_t* row, const uint8_t* end,
                                                                           uint8_t** out) {
    uint8_t* o = *out;
    for (; row < end && !oneByte(row); row += kRowBytes) {
        const uint32_t e[3] = {equalPairs(row) | equalPairs(row + 16) << 16,
                               equalPairs(row + 32) | equalPairs(row + 48) << 16,
                               equalPairs(row + 55) >> 9};  // pairs 64..70 in bits 0..6
        o += packMixedRow(row, e, o);
    }
    *out = o;
    return row;
}

// Packs `rows` rows of 72 bytes one after another; image holds 16 bytes after the last row and
// out holds rows * 73 + kSlack bytes. Returns the bytes written.
__attribute__((noinline, aligned(64))) inline int32_t packRows(const uint8_t* image, int32_t rows, uint8_t* out) {
    uint8_t* o = out;
    const uint8_t* const end = image + rows * kRowBytes;
    for (const uint8_t* row = image; row < end;) row = packOtherRows(packOneByteRows(row, end, &o), end, &o);
    return int32_t(o - out);
}

// The same packing in one loop over all the rows, the rows of one byte taken inside it: the
// other rows' packing then keeps more of its values in registers. Which of the two is faster
// depends on the image (and on where the compiler put each one's values), so the benchmark takes
// the faster in each round.
__attribute__((noinline, aligned(64))) inline int32_t packRowsInOneLoop(const uint8_t* image, int32_t rows,
                                                                        uint8_t* out) {
    uint8_t* o = out;
    for (const uint8_t* row = image; row < image + rows * kRowBytes; row += kRowBytes) {
        if (oneByte(row)) {
            o[0] = 0xB9;
            o[1] = row[0];
            o += 2;
        } else {
            const uint32_t e[3] = {equalPairs(row) | equalPairs(row + 16) << 16,
                                   equalPairs(row + 32) | equalPairs(row + 48) << 16, equalPairs(row + 55) >> 9};
            o += packMixedRow(row, e, o);
        }
    }
    return int32_t(o - out);
}

}  // namespace compare
