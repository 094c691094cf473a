// The row decoder alone: what each chunk sequence unpacks to, how it ends, and that it keeps
// inside the input it is given and the row buffer it fills.
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>
#include "codec/unpack.h"
#include "testkit/bytes.h"

using macpaint::RowOutcome;
using macpaint::kUnpackCapacity;

namespace {

Bytes withoutLast(Bytes bytes) {
    bytes.pop_back();
    return bytes;
}
Bytes times(int n, const Bytes& part) {
    Bytes all;
    for (int i = 0; i < n; ++i) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct DecodeCase {
    const char* name;
    Bytes input;
    RowOutcome outcome;
    int32_t consumed;
    Bytes written;  // what the row buffer must hold afterwards, from its start
};

std::vector<DecodeCase> decodeCases() {
    return {
        {"a single run of 72", run(72, 0xAA), RowOutcome::complete, 2, repeat(72, 0xAA)},
        {"a single literal of 72", literal(72, 0), RowOutcome::complete, 73, counting(72, 0)},
        {"a literal then a run", join({literal(3, 9), run(69, 0x5A)}), RowOutcome::complete, 6,
         join({counting(3, 9), repeat(69, 0x5A)})},
        {"36 runs of two", times(36, run(2, 0x81)), RowOutcome::complete, 72, repeat(72, 0x81)},
        {"72 literals of one", times(72, literal(1, 0x42)), RowOutcome::complete, 144, repeat(72, 0x42)},
        {"the next row's bytes are left alone", join({run(72, 1), run(72, 2)}), RowOutcome::complete, 2,
         repeat(72, 1)},
        {"71 and a run of 2 make 73", join({run(71, 0x11), run(2, 0x22)}), RowOutcome::tooLong, 4,
         join({repeat(71, 0x11), repeat(2, 0x22)})},
        {"header 0x80 is a run of 129", {0x80, 0x33}, RowOutcome::tooLong, 2, repeat(129, 0x33)},
        {"a literal of 128", literal(128, 0), RowOutcome::tooLong, 129, counting(128, 0)},
        {"71 then 0x80 writes the most any row can", join({run(71, 0), {0x80, 0xFF}}), RowOutcome::tooLong, 4,
         join({repeat(71, 0), repeat(129, 0xFF)})},
        {"71 then a literal of 128", join({run(71, 7), literal(128, 0)}), RowOutcome::tooLong, 131,
         join({repeat(71, 7), counting(128, 0)})},
        {"no input at all", {}, RowOutcome::outOfInput, 0, {}},
        {"a run header as the last byte", {0xB9}, RowOutcome::outOfInput, 0, {}},
        {"header 0x80 as the last byte runs out before it overflows", join({run(71, 0), {0x80}}),
         RowOutcome::outOfInput, 2, repeat(71, 0)},
        {"a literal one byte short", withoutLast(literal(72, 0)), RowOutcome::outOfInput, 0, {}},
        {"the input ends between two chunks", literal(3, 1), RowOutcome::outOfInput, 4, counting(3, 1)},
        {"the input ends inside the second chunk", join({run(36, 4), {0xDC}}), RowOutcome::outOfInput, 2,
         repeat(36, 4)},
    };
}

// Input in a block of exactly its size and a row buffer of exactly the decoder's capacity, so
// that any access beyond either is an error under AddressSanitizer.
struct Decoded {
    macpaint::UnpackedRow result;
    Bytes row;
};
// `spare` bytes of other rows may follow the input; with kLongestRowInput of them the decoder
// takes the path that moves short chunks as whole blocks.
Decoded decode(const Bytes& input, int32_t spare = 0) {
    const size_t size = input.size() + size_t(spare);
    std::unique_ptr<uint8_t[]> in(new uint8_t[size]);
    std::copy(input.begin(), input.end(), in.get());
    std::fill(in.get() + input.size(), in.get() + size, 0xC3);
    std::unique_ptr<uint8_t[]> row(new uint8_t[kUnpackCapacity]);
    std::fill(row.get(), row.get() + kUnpackCapacity, 0xEE);
    Decoded d{macpaint::unpackRow(in.get(), int32_t(size), row.get()), {}};
    d.row.assign(row.get(), row.get() + kUnpackCapacity);
    return d;
}

TEST(RowDecoder, EachChunkSequenceUnpacksToItsBytesAndEndsAsItShould) {
    for (const DecodeCase& c : decodeCases()) {
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.input);
        EXPECT_EQ(int(d.result.outcome), int(c.outcome));
        EXPECT_EQ(d.result.consumed, c.consumed);
        Bytes want = c.written;
        want.resize(size_t(kUnpackCapacity), 0xEE);  // nothing beyond the chunks unpacked is written
        EXPECT_EQ(d.row, want);
    }
}

TEST(RowDecoder, WithInputToSpareEachRowUnpacksAndEndsTheSame) {
    for (const DecodeCase& c : decodeCases()) {
        if (c.outcome == RowOutcome::outOfInput) continue;
        SCOPED_TRACE(c.name);
        Decoded d = decode(c.input, macpaint::kLongestRowInput);
        EXPECT_EQ(int(d.result.outcome), int(c.outcome));
        EXPECT_EQ(d.result.consumed, c.consumed);
        EXPECT_EQ(Bytes(d.row.begin(), d.row.begin() + long(c.written.size())), c.written);
        // Past the chunks' bytes, only the slack after the row may have been stored into.
        const size_t untouched = std::max(c.written.size(), size_t(72 + macpaint::kUnpackSlackBytes));
        EXPECT_EQ(Bytes(d.row.begin() + long(untouched), d.row.end()), Bytes(kUnpackCapacity - untouched, 0xEE));
    }
}

// Rows one after another in one call: how many go through, what they consume, and where a bad
// row stops them.
TEST(RowDecoder, RowsInOneCallStopAtTheFirstBadRow) {
    struct RowsCase {
        const char* name;
        Bytes input;
        int32_t rows;
        RowOutcome outcome;
        int32_t complete;
        int32_t consumed;
        Bytes lastRow;
    };
    const Bytes literalRow = literal(72, 5);
    const std::vector<RowsCase> cases = {
        {"720 runs", times(720, run(72, 0x11)), 720, RowOutcome::complete, 720, 1440, repeat(72, 0x11)},
        {"runs then literals", join({times(300, run(72, 1)), times(420, literalRow)}), 720, RowOutcome::complete,
         720, 600 + 420 * 73, counting(72, 5)},
        {"fewer rows asked than given", times(10, literalRow), 4, RowOutcome::complete, 4, 4 * 73, counting(72, 5)},
        {"a row too long after 5", join({times(5, run(72, 2)), run(73, 3)}), 720, RowOutcome::tooLong, 5, 12,
         repeat(73, 3)},
        {"the input ends inside row 3", join({times(3, literalRow), literal(40, 0)}), 720, RowOutcome::outOfInput,
         3, 3 * 73 + 41, counting(40, 0)},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<uint8_t[]> in(new uint8_t[c.input.size()]);
        std::copy(c.input.begin(), c.input.end(), in.get());
        std::unique_ptr<uint8_t[]> row(new uint8_t[kUnpackCapacity]);
        const macpaint::UnpackedRows got = macpaint::unpackRows(in.get(), int32_t(c.input.size()), c.rows, row.get());
        EXPECT_EQ(int(got.outcome), int(c.outcome));
        EXPECT_EQ(got.rows, c.complete);
        EXPECT_EQ(got.consumed, c.consumed);
        EXPECT_EQ(Bytes(row.get(), row.get() + c.lastRow.size()), c.lastRow);
    }
}

TEST(RowDecoder, ARowCutShortAnywhereRunsOutOfInput) {
    for (const DecodeCase& c : decodeCases()) {
        if (c.outcome == RowOutcome::outOfInput) continue;
        SCOPED_TRACE(c.name);
        for (int32_t size = 0; size < c.consumed; ++size) {
            Decoded d = decode(Bytes(c.input.begin(), c.input.begin() + size));
            EXPECT_EQ(int(d.result.outcome), int(RowOutcome::outOfInput)) << "cut at " << size;
            EXPECT_LE(d.result.consumed, size);
        }
    }
}

}  // namespace
