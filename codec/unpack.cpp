/*
 * Compiles the header's inline row decoder into out-of-line functions, one set for SSE2 and one
 * for i686, and picks a set with haveSse2() once per call, however many rows the call unpacks.
 */
#include "unpack.h"

namespace macpaint {
namespace {

// The consumed count is how far unpackChunks moved the pointer; on outOfInput it stops at the
// header of the chunk that was cut short.
MACPAINT_INLINE UnpackedRow unpackOne(const uint8_t* input, int32_t size, uint8_t* row) {
    const uint8_t* in = input;
    const RowOutcome outcome = unpackChunks(&in, input + size, row);
    return {outcome, int32_t(in - input)};
}

MACPAINT_ROW_SSE2 UnpackedRow unpackRowSse2(const uint8_t* input, int32_t size, uint8_t* row) {
    return unpackOne(input, size, row);
}

MACPAINT_ROW_I686 UnpackedRow unpackRowI686(const uint8_t* input, int32_t size, uint8_t* row) {
    return unpackOne(input, size, row);
}

// Answers true for every row, so the loop ends only when the rows are done or one is bad.
struct TakeNothing {
    MACPAINT_INLINE bool operator()(const uint8_t*, int32_t) const { return true; }
};

// Needs a stack already aligned to 16 bytes, which unpackRowsSse2 provides.
MACPAINT_ALIGNED_SSE2 UnpackedRows unpackRowsAligned(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row) {
    TakeNothing take;
    return unpackRowsWith(input, size, rows, row, take);
}

MACPAINT_ROW_SSE2 UnpackedRows unpackRowsSse2(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row) {
    return unpackRowsAligned(input, size, rows, row);
}

MACPAINT_ROW_I686 UnpackedRows unpackRowsI686(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row) {
    TakeNothing take;
    return unpackRowsWith(input, size, rows, row, take);
}

}  // namespace

UnpackedRow unpackRow(const uint8_t* input, int32_t size, uint8_t* row) {
    return haveSse2() ? unpackRowSse2(input, size, row) : unpackRowI686(input, size, row);
}

UnpackedRows unpackRows(const uint8_t* input, int32_t size, int32_t rows, uint8_t* row) {
    return haveSse2() ? unpackRowsSse2(input, size, rows, row) : unpackRowsI686(input, size, rows, row);
}

}  // namespace macpaint
