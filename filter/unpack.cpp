/*
 * Decodes one PackBits row, checking each chunk against the input left before moving its bytes.
 * One inline loop is compiled for SSE2 and for i686, and unpackRow picks between them on each
 * call.
 */
#include "unpack.h"
#include "wide.h"

namespace macpaint {
namespace {

MACPAINT_INLINE UnpackedRow unpack(const uint8_t* input, int32_t size, uint8_t* row) {
    int32_t in = 0;
    int32_t out = 0;
    while (out < kRowBytes) {
        if (in >= size) return {RowOutcome::outOfInput, in};
        const uint8_t header = input[in];
        if (header < 0x80) {
            const int32_t count = header + 1;  // a literal: the next count bytes
            // Header 0x47 needs 72 bytes after it; with 71 left the row stops here, and in still
            // points at the header.
            if (size - in - 1 < count) return {RowOutcome::outOfInput, in};
            copyBytes(row + out, input + in + 1, count, 0);
            in += 1 + count;
            out += count;
        } else {
            const int32_t count = 257 - header;  // a run of the next byte; 0x80 gives 129
            if (size - in < 2) return {RowOutcome::outOfInput, in};
            // At most 71 bytes precede this run, so one of 129 ends by byte 200, the capacity row
            // must have.
            fillBytes(row + out, input[in + 1], count);
            in += 2;
            out += count;
        }
    }
    // After 71 bytes, a run of 2 gives 73: tooLong, with that run counted as consumed.
    return {out == kRowBytes ? RowOutcome::complete : RowOutcome::tooLong, in};
}

MACPAINT_SSE2 MACPAINT_OUT_OF_LINE UnpackedRow unpackSse2(const uint8_t* input, int32_t size, uint8_t* row) {
    return unpack(input, size, row);
}

MACPAINT_OUT_OF_LINE UnpackedRow unpackI686(const uint8_t* input, int32_t size, uint8_t* row) {
    return unpack(input, size, row);
}

}  // namespace

UnpackedRow unpackRow(const uint8_t* input, int32_t size, uint8_t* row) {
    return haveSse2() ? unpackSse2(input, size, row) : unpackI686(input, size, row);
}

}  // namespace macpaint
