// PackBits row decoder: unpacks packed rows from a bounded span of input into a row buffer.
// Pure: no I/O, no allocation, no state between calls.
#pragma once
#include <stdint.h>
#include "format.h"
#include "wide.h"

namespace macpaint {

// A row ends as soon as it holds 72 bytes or more, so at most 71 bytes come before its last
// chunk, and a chunk unpacks to at most 129: no unpacking writes more than this.
constexpr int32_t kUnpackCapacity = kRowBytes - 1 + 129;

enum class RowOutcome {
    complete,    // the chunks came to exactly 72 bytes
    tooLong,     // the last chunk took the row past 72 bytes
    outOfInput,  // the input ended before the row, or inside one of its chunks
};

struct UnpackedRow {
    RowOutcome outcome;
    int32_t consumed;  // input bytes of the chunks that were unpacked
};

// Input enough for any row whatever its chunks: before its last chunk a row holds at most 71
// bytes, which take at most 142 bytes of chunks (literals of one byte), and the last chunk takes
// at most 129.
constexpr int32_t kLongestRowInput = 2 * (kRowBytes - 1) + 129;

// Bytes after the row's 72 that an unpacking with kLongestRowInput bytes of input or more may
// store into: a chunk of up to 16 bytes that starts inside the row moves as one whole block.
constexpr int32_t kUnpackSlackBytes = kBlockBytes - 1;

// Unpacks whole chunks from input[0, size) into row until it holds 72 bytes or more. Reads
// nothing at or past input + size; row must hold kUnpackCapacity bytes. The row holds exactly the
// bytes the chunks unpack to; past them, nothing is written when the input is shorter than
// kLongestRowInput, and otherwise nothing at or past row + 72 + kUnpackSlackBytes.
UnpackedRow unpackRow(const uint8_t* input, int32_t size, uint8_t* row);

// A row of one chunk, a run or a literal of 72 (blank rows, rows of noise), unpacked without a
// loop from the 73 bytes or more of input at `at`; returns the input after it, or null when the
// row is not one chunk. Near the end of the input too, where the other rows move exactly.
MACPAINT_INLINE const uint8_t* unpackOneChunkRow(const uint8_t* at, uint8_t* row) {
    if (at[0] == 257 - kRowBytes) {
        fillRow(row, at[1]);
        return at + 2;
    }
    if (at[0] == kRowBytes - 1) {
        copyRow(row, at + 1);
        return at + 1 + kRowBytes;
    }
    return nullptr;
}

// Unpacks whole chunks from *in (never reading at or past end) into row until it holds 72 bytes
// or more; *in moves past every chunk unpacked. The row functions that each processor path
// compiles inline it.
//
// With kLongestRowInput bytes of input or more, no chunk of the row can run out of input, and
// every chunk of up to 16 bytes moves as one whole 16-byte block, past its own end: inside the
// row the chunks after it write those bytes again; past the row's end it stores into the
// kUnpackSlackBytes after it (inside kUnpackCapacity), which are left as they are. Longer chunks
// move as blocks, the last ending at the chunk's end. Near the end of the input every chunk is
// checked and moved exactly.
MACPAINT_INLINE RowOutcome unpackChunks(const uint8_t** in, const uint8_t* end, uint8_t* row) {
    const uint8_t* at = *in;
    uint8_t* out = row;
    uint8_t* const rowEnd = row + kRowBytes;
    RowOutcome outcome = RowOutcome::complete;
    if (end - at >= kLongestRowInput) {
        if (const uint8_t* next = unpackOneChunkRow(at, row)) {
            *in = next;
            return outcome;
        }
        do {
            const int32_t header = *at;
            if (header < 0x80) {
                const int32_t count = header + 1;  // a literal: the next count bytes
                moveBlock(out, at + 1);            // all of it, or its first block
                if (count > kBlockBytes) {
                    for (int32_t i = kBlockBytes; i < count - kBlockBytes; i += kBlockBytes)
                        moveBlock(out + i, at + 1 + i);
                    moveBlock(out + count - kBlockBytes, at + 1 + count - kBlockBytes);
                }
                at += 1 + count;
                out += count;
            } else {
                const int32_t count = 257 - header;  // a run of the next byte; 0x80 gives 129
                if (count <= kBlockBytes)
                    storeBytes(out, Block{} + at[1]);
                else
                    fillLongBytes(out, at[1], count);
                at += 2;
                out += count;
            }
        } while (out < rowEnd);
    } else {
        if (end - at > kRowBytes) {
            if (const uint8_t* next = unpackOneChunkRow(at, row)) {
                *in = next;
                return outcome;
            }
        }
        do {
            const int32_t left = int32_t(end - at);
            if (left < 2) {  // no chunk is shorter than two bytes
                outcome = RowOutcome::outOfInput;
                break;
            }
            const int32_t header = *at;
            if (header < 0x80) {
                const int32_t count = header + 1;
                if (left - 1 < count) {
                    outcome = RowOutcome::outOfInput;
                    break;
                }
                copyBytes(out, at + 1, count, 0);
                at += 1 + count;
                out += count;
            } else {
                const int32_t count = 257 - header;
                fillBytes(out, at[1], count);
                at += 2;
                out += count;
            }
        } while (out < rowEnd);
    }
    if (out > rowEnd) outcome = RowOutcome::tooLong;
    *in = at;
    return outcome;
}

struct UnpackedRows {
    RowOutcome outcome;  // of the last row unpacked: complete unless that row was bad
    int32_t rows;        // complete rows handed on
    int32_t consumed;    // input bytes of the chunks unpacked
};

// Unpacks up to `rows` rows from input[0, size), each in turn into row (kUnpackCapacity bytes,
// of which the kUnpackSlackBytes after the row's 72 may be stored into, as unpackRow says),
// and hands each complete one to take(row, index), which returns false to stop there. Ends at
// the first row that is not complete, without handing it on. A caller compiles this once for
// each processor path (MACPAINT_ROW_SSE2, MACPAINT_ROW_I686) and chooses between the two once,
// not per row.
template <typename Take>
MACPAINT_INLINE UnpackedRows unpackRowsWith(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row,
                                            Take& take) {
    const uint8_t* in = input;
    const uint8_t* const end = input + size;
    for (int32_t index = 0; index < rows; ++index) {
        const RowOutcome outcome = unpackChunks(&in, end, row);
        if (outcome != RowOutcome::complete) return {outcome, index, int32_t(in - input)};
        if (!take(static_cast<const uint8_t*>(row), index)) return {outcome, index + 1, int32_t(in - input)};
    }
    return {RowOutcome::complete, rows, int32_t(in - input)};
}

// unpackRowsWith handing nothing on: up to `rows` rows, each in turn into row, which holds the
// last of them afterwards. Chooses the processor path once for all of them.
UnpackedRows unpackRows(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row);

}  // namespace macpaint
