// The comparison codec: the fastest PackBits decoder and encoder for MacPaint rows we could
// write, free of the module's constraints: it stores whole 16-byte blocks past the end of a
// chunk into slack, and it assumes SSE2 (the benchmark is built with -msse2). It is measured
// beside the module's codec and never shipped.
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

// Packs one row as the module's saver does: every repetition of two or more equal bytes a run,
// the bytes between runs one literal, a row whose chunks pass 73 bytes one literal. out holds
// 73 + kSlack bytes. Returns the bytes written.
inline int32_t packRow(const uint8_t* row, uint8_t* out) {
    const uint32_t e0 = equalPairs(row) | equalPairs(row + 16) << 16;
    const uint32_t e1 = equalPairs(row + 32) | equalPairs(row + 48) << 16;
    const uint32_t e2 = equalPairs(row + 55) >> 9;  // pairs 64..70 in bits 0..6
    if ((e0 & e1) == ~0u && e2 == 0x7F) {  // one byte throughout: one run
        out[0] = 0xB9;
        out[1] = row[0];
        return 2;
    }
    uint8_t* o = out;
    if ((e0 | e1 | e2) != 0) {
        // Group ends (byte i differs from byte i + 1, and byte 71), and run starts: bytes that
        // begin a group (byte 0, or one after an end) without ending it.
        const uint32_t ends[3] = {~e0, ~e1, (~e2 & 0x7F) | 0x80};
        const uint32_t starts[3] = {(ends[0] << 1 | 1) & ~ends[0], (ends[1] << 1 | ends[0] >> 31) & ~ends[1],
                                    (ends[2] << 1 | ends[1] >> 31) & ~ends[2] & 0xFF};
        int32_t literal = 0;
        for (int32_t w = 0; w < 3; ++w) {
            for (uint32_t s = starts[w]; s != 0; s &= s - 1) {
                const int32_t start = w * 32 + __builtin_ctz(s);
                int32_t word = start >> 5;
                uint32_t bits = ends[word] & (~0u << (start & 31));
                while (bits == 0) bits = ends[++word];
                const int32_t stop = word * 32 + __builtin_ctz(bits);
                if (start > literal) {
                    *o = uint8_t(start - literal - 1);
                    copyChunk(o + 1, row + literal, start - literal);
                    o += 1 + start - literal;
                }
                o[0] = uint8_t(256 - (stop - start));
                o[1] = row[start];
                o += 2;
                literal = stop + 1;
            }
        }
        if (literal < kRowBytes) {
            *o = uint8_t(kRowBytes - literal - 1);
            copyChunk(o + 1, row + literal, kRowBytes - literal);
            o += 1 + kRowBytes - literal;
        }
        if (o - out <= kMaxPackedRow) return int32_t(o - out);
    }
    out[0] = kRowBytes - 1;  // no repetition, or chunks over 73 bytes: the row as one literal
    for (int32_t i = 0; i < 64; i += 16) store16(out + 1 + i, load16(row + i));
    store16(out + 57, load16(row + 56));
    return kMaxPackedRow;
}

// Packs `rows` rows of 72 bytes one after another; out holds rows * 73 + kSlack bytes.
inline int32_t packRows(const uint8_t* image, int32_t rows, uint8_t* out) {
    uint8_t* o = out;
    for (int32_t r = 0; r < rows; ++r) o += packRow(image + r * kRowBytes, o);
    return int32_t(o - out);
}

}  // namespace compare
