// The codec moves bytes many at a time, with separate moves for spans of 1 to 3, 4 to 7, 8 to
// 15 and 16 or more bytes. Chunks and literal groups of every length, at every place in the
// row, must give exactly their bytes and touch nothing beyond them but the slack the codec may
// store into. This suite is built twice:
// for the path this processor takes, and (codec_sizes_i686_test) for the i686 path.
#include <cpuid.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <vector>
#include "codec/pack.h"
#include "codec/unpack.h"
#include "codec/wide.h"
#include "testkit/bytes.h"
#include "testkit/reference.h"

namespace {

// The SSE2 path is taken on every processor that has SSE2 by the processor's own answer (cpuid
// leaf 1, EDX bit 26): a feature test that silently says no gives the same bytes, only slower.
// The i686 build never takes it.
TEST(ProcessorPath, IsSse2ExactlyWhenTheProcessorHasIt) {
#ifdef MACPAINT_CODEC_I686
    EXPECT_FALSE(macpaint::haveSse2());
#else
    unsigned a, b, c, d;
    const bool processorHasSse2 = __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE2);
    EXPECT_EQ(macpaint::haveSse2(), processorHasSse2);
#endif
}

// count bytes in 1..200, each different from its neighbours (so never 0x00 or 0xFF).
Bytes distinct(int count, int seed) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) bytes.push_back(uint8_t(1 + (seed * 7 + i * 13) % 200));
    return bytes;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

struct Decoded {
    macpaint::UnpackedRow result;
    Bytes row;  // the whole row buffer afterwards
};

// Input in a block of exactly its size (and `spare` bytes of other rows after it) and a row
// buffer of exactly the decoder's capacity, so that any access beyond either is an error under
// AddressSanitizer. With kLongestRowInput spare bytes the decoder takes the path that moves
// short chunks as whole blocks; with 71, only a row of one chunk has input enough for its own
// path.
Decoded decode(const Bytes& input, int32_t spare = 0) {
    const size_t size = input.size() + size_t(spare);
    std::unique_ptr<uint8_t[]> in(new uint8_t[size]);
    std::copy(input.begin(), input.end(), in.get());
    std::fill(in.get() + input.size(), in.get() + size, 0xC3);
    std::unique_ptr<uint8_t[]> row(new uint8_t[macpaint::kUnpackCapacity]);
    std::fill(row.get(), row.get() + macpaint::kUnpackCapacity, 0xEE);
    Decoded d{macpaint::unpackRow(in.get(), int32_t(size), row.get()), {}};
    d.row.assign(row.get(), row.get() + macpaint::kUnpackCapacity);
    return d;
}

TEST(WideCodec, EveryChunkLengthUnpacksToExactlyItsBytesAnywhereInTheRow) {
    for (int32_t spare : {0, 71, macpaint::kLongestRowInput})
    for (int at = 0; at < 72; ++at) {
        for (int length = 1; length <= 129; ++length) {
            for (bool isRun : {false, true}) {
                if (isRun ? length < 2 : length > 128) continue;
                // Chunks of 0x55 up to `at`, the chunk under test, then 0x3C to the row's end.
                Bytes input, want;
                if (at == 1) append(input, {0x00, 0x55});
                if (at >= 2) append(input, run(at, 0x55));
                want.assign(size_t(at), 0x55);
                if (isRun) {
                    append(input, run(length, 0xA7));
                    want.resize(want.size() + size_t(length), 0xA7);
                } else {
                    const Bytes literal = distinct(length, at);
                    input.push_back(uint8_t(length - 1));
                    append(input, literal);
                    append(want, literal);
                }
                const int rest = 72 - at - length;
                if (rest == 1) append(input, {0x00, 0x3C});
                if (rest >= 2) append(input, run(rest, 0x3C));
                if (rest > 0) want.resize(72, 0x3C);

                SCOPED_TRACE(testing::Message() << (isRun ? "run" : "literal") << " of " << length << " at " << at
                                                << " with " << spare << " bytes of input to spare");
                const Decoded d = decode(input, spare);
                EXPECT_EQ(int(d.result.outcome), int(rest >= 0 ? macpaint::RowOutcome::complete
                                                               : macpaint::RowOutcome::tooLong));
                EXPECT_EQ(d.result.consumed, int32_t(input.size()));
                // With input to spare, a chunk may also store into the slack after the row.
                const size_t untouched =
                    spare ? std::max(want.size(), size_t(72 + macpaint::kUnpackSlackBytes)) : want.size();
                ASSERT_EQ(Bytes(d.row.begin(), d.row.begin() + long(want.size())), want);
                ASSERT_TRUE(std::all_of(d.row.begin() + long(untouched), d.row.end(), [](uint8_t b) { return b == 0xEE; }))
                    << "nothing written from byte " << untouched;
            }
        }
    }
}

// The packings of a row: exact, through the function chosen for this processor, and into slack
// after the packed bytes.
struct Packer {
    const char* name;
    macpaint::PackRowFunction pack;
    int32_t slack;  // bytes after the packed ones it may store into
};

std::vector<Packer> packers() {
    return {{"packRow", macpaint::packRow, 0},
            {"packRowFunction()", macpaint::packRowFunction(), 0},
            {"packRowIntoSlackFunction()", macpaint::packRowIntoSlackFunction(), macpaint::kPackSlackBytes}};
}

TEST(WideCodec, EveryLiteralGroupPacksToExactlyItsBytesAnywhereInTheRow) {
    // 0x00 before the literal group and 0xFF after it, each as a run (or absent), so that the
    // group of distinct bytes is exactly one literal chunk.
    for (int at = 0; at < 72; ++at) {
        for (int length = 1; at + length <= 72; ++length) {
            const int rest = 72 - at - length;
            if (at == 1 || rest == 1) continue;  // a single byte would join the literal
            for (bool invert : {false, true}) {
                const uint8_t flip = invert ? 0xFF : 0x00;
                const Bytes literal = distinct(length, at);
                std::unique_ptr<uint8_t[]> row(new uint8_t[72]);  // exactly the row: reads past it are errors
                std::fill(row.get(), row.get() + at, 0x00);
                std::copy(literal.begin(), literal.end(), row.get() + at);
                std::fill(row.get() + at + length, row.get() + 72, 0xFF);

                Bytes want;
                if (at) append(want, run(at, 0x00 ^ flip));
                want.push_back(uint8_t(length - 1));
                for (uint8_t b : literal) want.push_back(b ^ flip);
                if (rest) append(want, run(rest, 0xFF ^ flip));

                for (const Packer& packer : packers()) {
                    SCOPED_TRACE(testing::Message() << packer.name << ": literal of " << length << " at " << at
                                                    << ", invert " << invert);
                    Bytes out(size_t(macpaint::kMaxPackedRowBytes) + 32, 0xCD);
                    const int32_t n = packer.pack(row.get(), invert, out.data());
                    ASSERT_EQ(Bytes(out.begin(), out.begin() + n), want);
                    ASSERT_TRUE(std::all_of(out.begin() + n + packer.slack, out.end(), [](uint8_t b) { return b == 0xCD; }))
                        << "nothing written past the packed bytes and the slack";
                }
            }
        }
    }
}

// Rows of every shape the packer tells apart: one byte throughout, no two neighbours equal, runs
// and literals mixed, rows whose chunks would pass 73 bytes, rows of two runs split at every
// place (one byte up to there, another after), and rows of a pattern of 2 to 32 bytes repeated,
// whose blocks of 16 bytes may all be equal without the row being one byte.
Bytes rowsOfEveryShape() {
    Bytes rows(72, 0x00);
    append(rows, Bytes(72, 0xFF));
    append(rows, distinct(72, 3));
    for (int i = 0; i < 24; ++i) append(rows, {0x00, 0xFF, 0xFF});
    uint32_t state = 2463534242u;
    for (int r = 0; r < 60; ++r)
        for (int i = 0; i < 72; ++i) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            rows.push_back(uint8_t(state % (2 + r % 7)));  // few values: many runs of every length
        }
    for (int at = 1; at < 72; ++at) append(rows, join({repeat(at, 0x3C), repeat(72 - at, 0xC3)}));
    for (int period : {2, 4, 8, 16, 32})
        for (int i = 0; i < 72; ++i) rows.push_back(uint8_t(i % period == period - 1 ? 0x99 : 0x66));
    return rows;
}

TEST(WideCodec, RowsPackedInOneCallOrThroughEachFunctionAreTheReferencePackersRows) {
    const Bytes rows = rowsOfEveryShape();
    const int32_t count = int32_t(rows.size() / 72);
    for (bool invert : {false, true}) {
        SCOPED_TRACE(testing::Message() << "invert " << invert);
        Bytes want;
        for (int32_t r = 0; r < count; ++r) reference::packRow(&rows[size_t(r) * 72], invert, want);
        Bytes all(size_t(count) * macpaint::kMaxPackedRowBytes + 32, 0xCD);
        const int32_t n = macpaint::packRows(rows.data(), count, invert, all.data());
        ASSERT_EQ(Bytes(all.begin(), all.begin() + n), want);
        EXPECT_TRUE(std::all_of(all.begin() + n + macpaint::kPackSlackBytes, all.end(), [](uint8_t b) { return b == 0xCD; }))
            << "nothing written past the packed bytes and the slack";
        for (const Packer& packer : packers()) {
            SCOPED_TRACE(packer.name);
            Bytes chosen(all.size(), 0xCD);
            int32_t at = 0;
            for (int32_t r = 0; r < count; ++r) at += packer.pack(&rows[size_t(r) * 72], invert, chosen.data() + at);
            EXPECT_EQ(Bytes(chosen.begin(), chosen.begin() + at), want);
            EXPECT_TRUE(std::all_of(chosen.begin() + at + packer.slack, chosen.end(), [](uint8_t b) { return b == 0xCD; }));
        }
    }
}

// A row whose chunks take 96 bytes (the most any row's take), the last a literal whose block
// ends 111 bytes past the row's start, followed by every number of rows of one byte: packed in
// one call, the rows after it overwrite what it stores past its own 73 bytes, and nothing past
// the slack after the last of them is written, however few follow it.
TEST(WideCodec, ARowOverTheLimitPackedInOneCallStoresNothingPastTheSlackHoweverFewRowsFollowIt) {
    Bytes groups;
    for (int i = 0; i < 24; ++i) append(groups, {0xFF, 0xFF, 0x00});
    for (bool invert : {false, true}) {
        const uint8_t flip = invert ? 0xFF : 0x00;
        for (int32_t after = 0; after <= 24; ++after) {
            SCOPED_TRACE(testing::Message() << after << " rows after it, invert " << invert);
            const int32_t count = 1 + after;
            std::unique_ptr<uint8_t[]> rows(new uint8_t[size_t(count) * 72]);  // exactly the rows
            std::copy(groups.begin(), groups.end(), rows.get());
            std::fill(rows.get() + 72, rows.get() + count * 72, 0x5A);
            Bytes want{0x47};
            for (uint8_t b : groups) want.push_back(b ^ flip);
            for (int32_t r = 0; r < after; ++r) append(want, {0xB9, uint8_t(0x5A ^ flip)});
            Bytes all(size_t(count) * macpaint::kMaxPackedRowBytes + 48, 0xCD);
            const int32_t n = macpaint::packRows(rows.get(), count, invert, all.data());
            ASSERT_EQ(Bytes(all.begin(), all.begin() + n), want);
            ASSERT_TRUE(std::all_of(all.begin() + n + macpaint::kPackSlackBytes, all.end(), [](uint8_t b) { return b == 0xCD; }))
                << "nothing written past the packed bytes and the slack";
        }
    }
}

// Calls work(context) with the stack 4 bytes off the 16-byte alignment that code from GCC keeps
// at every call, as a host on 32-bit Windows may leave it.
void callWithStackOffBy4(void (*work)(void*), void* context) {
    asm volatile(
        "mov %%esp, %%esi\n\t"
        "mov %0, %%eax\n\t"
        "mov %1, %%ecx\n\t"
        "and $-16, %%esp\n\t"
        "sub $8, %%esp\n\t"
        "push %%ecx\n\t"
        "call *%%eax\n\t"
        "mov %%esi, %%esp\n\t"
        :
        : "m"(work), "m"(context)
        : "eax", "ecx", "edx", "esi", "memory", "cc");
}

struct RoundTrip {
    Bytes rows;      // rows of 72 bytes
    Bytes packed;    // all of them packed, one after another
    Bytes unpacked;  // the packed rows unpacked again
    Bytes packedInOneCall;           // packRows over all of them
    macpaint::UnpackedRows rowsInOneCall{};  // unpackRows over that
};

void packAndUnpack(void* context) {
    auto* trip = static_cast<RoundTrip*>(context);
    uint8_t out[macpaint::kMaxPackedRowBytes], row[macpaint::kUnpackCapacity];
    for (size_t r = 0; r < trip->rows.size(); r += 72) {
        const int32_t n = macpaint::packRow(&trip->rows[r], false, out);
        trip->packed.insert(trip->packed.end(), out, out + n);
        const macpaint::UnpackedRow unpacked = macpaint::unpackRow(out, n, row);
        if (unpacked.outcome == macpaint::RowOutcome::complete)
            trip->unpacked.insert(trip->unpacked.end(), row, row + 72);
    }
    const int32_t count = int32_t(trip->rows.size() / 72);
    trip->packedInOneCall.assign(size_t(count) * macpaint::kMaxPackedRowBytes + macpaint::kPackSlackBytes, 0);
    trip->packedInOneCall.resize(size_t(macpaint::packRows(trip->rows.data(), count, false, trip->packedInOneCall.data())));
    trip->rowsInOneCall = macpaint::unpackRows(trip->packedInOneCall.data(), int32_t(trip->packedInOneCall.size()), count, row);
}

TEST(WideCodec, RowsPackAndUnpackWhenTheHostLeavesTheStackAlignedToFourBytes) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's own stack frames assume the ABI's 16-byte alignment";
#endif
    RoundTrip aligned, offBy4;
    for (int r = 0; r < 72; ++r) {  // rows from one long literal to one long run
        Bytes row(72, 0x00);
        const Bytes literal = distinct(72 - r, r);
        std::copy(literal.begin(), literal.end(), row.begin());
        append(aligned.rows, row);
    }
    offBy4.rows = aligned.rows;
    packAndUnpack(&aligned);
    callWithStackOffBy4(packAndUnpack, &offBy4);
    EXPECT_EQ(offBy4.packed, aligned.packed);
    EXPECT_EQ(offBy4.unpacked, aligned.rows);
    EXPECT_EQ(offBy4.packedInOneCall, aligned.packed) << "packRows";
    EXPECT_EQ(offBy4.rowsInOneCall.rows, 72) << "unpackRows";
    EXPECT_EQ(offBy4.rowsInOneCall.consumed, int32_t(aligned.packed.size()));
}

}  // namespace
