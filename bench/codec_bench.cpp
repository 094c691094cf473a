// The row codec over whole images, against the memory limits and libtiff's PackBits codec.
// Every benchmark is named operation/subject/kind and counts 51,840 unpacked bytes an image.
#include <benchmark/benchmark.h>
#include <string.h>
#include <string>
#include "bench_register.h"
#include "codec/pack.h"
#include "codec/unpack.h"
#include "images.h"
#include "tiff_peer.h"

namespace {

using macpaint::UnpackedRow;
using macpaint::unpackRow;

// kRowBuffer is the space unpackRow gets for one row, eight times the 72 bytes that are kept of
// it.
constexpr int32_t kRows = MPF_IMAGE_HEIGHT, kRowBytes = MPF_ROW_BYTES, kRowBuffer = 576;

// All 720 rows from packed into one row buffer, as the loader does; false if a row is bad.
bool unpackAll(const std::vector<uint8_t>& packed, uint8_t* row, uint8_t* image) {
    const uint8_t* in = packed.data();
    int32_t left = int32_t(packed.size());
    for (int32_t r = 0; r < kRows; ++r) {
        // Packed rows carry no index: where the next row starts is known only from consumed, so in
        // and left must move together. For the worst case left starts at 69,120 and falls by 96 a
        // row to 0.
        const UnpackedRow unpacked = unpackRow(in, left, row);
        if (unpacked.outcome != macpaint::RowOutcome::complete) return false;
        // The timed loop passes null here, so this copy is made only for the check and never
        // measured.
        if (image) memcpy(image + r * kRowBytes, row, kRowBytes);
        in += unpacked.consumed;
        left -= unpacked.consumed;
    }
    // Bytes left over after row 720 do not count as an error.
    return true;
}

void unpackOurs(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    uint8_t row[kRowBuffer];
    std::vector<uint8_t> check(kImageBytes);
    // The rows are compared once before timing; the loop can then ignore the result, since its
    // input stays the same.
    if (!unpackAll(b.packed, row, check.data()) || check != b.image) return state.SkipWithError("wrong rows");
    for (auto _ : state) {
        unpackAll(b.packed, row, nullptr);
        // Nothing reads the row afterwards, so these two calls keep the compiler from dropping the
        // stores.
        benchmark::DoNotOptimize(row);
        benchmark::ClobberMemory();
    }
}

// What any decoder must at least do: write the 51,840 bytes (a fill for a blank image).
void unpackLimit(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    std::vector<uint8_t> out(kImageBytes);
    for (auto _ : state) {
        if (kind == ImageKind::blank)
            memset(out.data(), 0, kImageBytes);
        else
            memcpy(out.data(), b.image.data(), kImageBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void unpackTiff(benchmark::State& state, ImageKind kind) {
    // The open TIFF works on this object through a pointer, so file has to outlive tiff.
    MemoryTiff file = packedTiff(benchImage(kind).packed);
    TIFF* tiff = openMemoryTiff(&file, "r");
    std::vector<uint8_t> out(kImageBytes);
    // Strip 0 holds the whole image. Opening and this first decode stay outside the timing, unlike
    // in a full load.
    if (TIFFReadEncodedStrip(tiff, 0, out.data(), kImageBytes) != kImageBytes || out != benchImage(kind).image) {
        TIFFClose(tiff);
        return state.SkipWithError("libtiff gave other rows");
    }
    for (auto _ : state) {
        TIFFReadEncodedStrip(tiff, 0, out.data(), kImageBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    TIFFClose(tiff);
}

void packOurs(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    // Room for every row at its longest, which is why the loop needs no bounds check.
    std::vector<uint8_t> out(size_t(kRows) * macpaint::kMaxPackedRowBytes);
    for (auto _ : state) {
        uint8_t* o = out.data();
        // Each row begins where the previous one ended, and o returns to the start in every
        // iteration.
        for (int32_t r = 0; r < kRows; ++r) o += macpaint::packRow(b.image.data() + r * kRowBytes, false, o);
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
}

// What any encoder must at least do: read the 51,840 bytes and write as many.
void packLimit(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    std::vector<uint8_t> out(kImageBytes);
    for (auto _ : state) {
        memcpy(out.data(), b.image.data(), kImageBytes);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void packTiff(benchmark::State& state, ImageKind kind) {
    // libtiff takes a non-const buffer, so it gets its own copy and the shared image stays
    // untouched.
    std::vector<uint8_t> image = benchImage(kind).image;
    MemoryTiff file;
    TIFF* tiff = openMemoryTiff(&file, "w");
    // The tags must be set before the first write, because libtiff takes the compression and strip
    // layout from them.
    setMacPaintTags(tiff);
    for (auto _ : state) {
        TIFFWriteEncodedStrip(tiff, 0, image.data(), kImageBytes);
        benchmark::ClobberMemory();
    }
    TIFFClose(tiff);
}

// This runs during static initialization; kImageKinds is built from constants, so it is filled by
// then whatever the link order.
const Registration registration([] {
    for (const ImageKindName& k : kImageKinds) {
        const std::string kind = k.name;
        registerImageBenchmark("unpack/ours/" + kind, unpackOurs, k.kind);
        registerImageBenchmark("unpack/limit/" + kind, unpackLimit, k.kind);
        registerImageBenchmark("unpack/libtiff/" + kind, unpackTiff, k.kind);
        registerImageBenchmark("pack/ours/" + kind, packOurs, k.kind);
        registerImageBenchmark("pack/limit/" + kind, packLimit, k.kind);
        registerImageBenchmark("pack/libtiff/" + kind, packTiff, k.kind);
    }
});

}  // namespace
