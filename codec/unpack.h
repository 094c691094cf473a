// PackBits row decoder: unpacks one packed row from a bounded span of input into a row buffer.
// Pure: no I/O, no allocation, no state between calls.
#pragma once
#include <stdint.h>
#include "format.h"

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

// Unpacks whole chunks from input[0, size) into row until it holds 72 bytes or more. Reads
// nothing at or past input + size; row must hold kUnpackCapacity bytes.
UnpackedRow unpackRow(const uint8_t* input, int32_t size, uint8_t* row);

}  // namespace macpaint
