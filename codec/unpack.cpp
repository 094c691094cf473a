#include "unpack.h"
#include "wide.h"

namespace macpaint {
namespace {

MACPAINT_INLINE UnpackedRow unpack(const uint8_t* input, int32_t size, uint8_t* row) {
    const uint8_t* in = input;
    const uint8_t* const end = input + size;
    uint8_t* out = row;
    uint8_t* const rowEnd = row + kRowBytes;
    while (out < rowEnd) {
        if (in == end) return {RowOutcome::outOfInput, int32_t(in - input)};
        const uint8_t header = *in;
        if (header < 0x80) {
            const int32_t count = header + 1;  // a literal: the next count bytes
            if (end - in - 1 < count) return {RowOutcome::outOfInput, int32_t(in - input)};
            copyBytes(out, in + 1, count, 0);
            in += 1 + count;
            out += count;
        } else {
            const int32_t count = 257 - header;  // a run of the next byte; 0x80 gives 129
            if (end - in < 2) return {RowOutcome::outOfInput, int32_t(in - input)};
            fillBytes(out, in[1], count);
            in += 2;
            out += count;
        }
    }
    return {out == rowEnd ? RowOutcome::complete : RowOutcome::tooLong, int32_t(in - input)};
}

MACPAINT_ROW_SSE2 UnpackedRow unpackSse2(const uint8_t* input, int32_t size, uint8_t* row) {
    return unpack(input, size, row);
}

MACPAINT_ROW_I686 UnpackedRow unpackI686(const uint8_t* input, int32_t size, uint8_t* row) {
    return unpack(input, size, row);
}

}  // namespace

UnpackedRow unpackRow(const uint8_t* input, int32_t size, uint8_t* row) {
    return haveSse2() ? unpackSse2(input, size, row) : unpackI686(input, size, row);
}

}  // namespace macpaint
