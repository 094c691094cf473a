// fltLoad and fltSave end to end, as a host calls them: the test kit's memory I/O and
// callbacks that copy each row, against the memory traffic any load or save must make.
#include <benchmark/benchmark.h>
#include <string.h>
#include <string>
#include "bench_register.h"
#include "macpaint_filter.h"
#include "images.h"
#include "testkit/memory_io.h"
#include "tiff_peer.h"

namespace {

constexpr int32_t kRowBytes = MPF_ROW_BYTES;

// The host's copy of one row, in 8-byte moves: a plain memcpy of 72 bytes becomes `rep movs` on
// i386, whose start-up alone would cost more than the unpacking of a row.
void copyRow(uint8_t* to, const uint8_t* from) {
    for (int32_t i = 0; i < kRowBytes; i += 8) {
        uint64_t word;
        memcpy(&word, from + i, 8);
        memcpy(to + i, &word, 8);
    }
}

// The host side of a load: the row callback copies each row into an image.
struct LoadHost {
    std::vector<uint8_t> image = std::vector<uint8_t>(kImageBytes);
    static int32_t ORV_STDCALL deliver(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t index,
                                       int32_t, uint32_t user) {
        copyRow(reinterpret_cast<LoadHost*>(uintptr_t(user))->image.data() + index * kRowBytes, row);
        return 1;
    }
};

void loadOurs(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    MemoryIo file(b.file);
    LoadHost host;
    BitmapDescriptor bitmap{};
    bitmap.bitsPerPixel = 1;
    LoadRequest request{};
    request.fileName = "image.mac";
    request.bitmap = &bitmap;
    request.rowCallback = LoadHost::deliver;
    request.userValue = uint32_t(reinterpret_cast<uintptr_t>(&host));
    request.ioRedirect = &file.record;
    if (fltLoad(&request) != 1 || host.image != b.image) return state.SkipWithError("the load failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fltLoad(&request));
        benchmark::ClobberMemory();
    }
}

// What any load must at least do: read the file into memory and write the 51,840 bytes.
void loadLimit(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    const size_t read = std::min(b.file.size(), size_t(MPF_LOAD_READ_BYTES));
    std::vector<uint8_t> buffer(MPF_LOAD_READ_BYTES), image(kImageBytes);
    for (auto _ : state) {
        memcpy(buffer.data(), b.file.data(), read);
        if (kind == ImageKind::blank)
            memset(image.data(), 0, kImageBytes);
        else
            memcpy(image.data(), b.image.data(), kImageBytes);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
}

// libtiff opening the TIFF in memory, decoding its strip of 720 rows and closing it.
void loadTiff(benchmark::State& state, ImageKind kind) {
    MemoryTiff file = packedTiff(benchImage(kind).packed);
    std::vector<uint8_t> image(kImageBytes);
    for (auto _ : state) {
        TIFF* tiff = openMemoryTiff(&file, "r");
        TIFFReadEncodedStrip(tiff, 0, image.data(), kImageBytes);
        TIFFClose(tiff);
        benchmark::DoNotOptimize(image.data());
        benchmark::ClobberMemory();
    }
    if (image != benchImage(kind).image) state.SkipWithError("libtiff gave other rows");
}

// The host side of a save: a shared 576 x 720 bitmap whose rows the row callback copies into
// the row buffer; the row format asks for no inversion.
struct SaveHost {
    const std::vector<uint8_t>* image = nullptr;
    uint8_t rowBuffer[576] = {};
    uint8_t rowFormat[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static SaveHost* of(uint32_t user) { return reinterpret_cast<SaveHost*>(uintptr_t(user)); }

    static int32_t ORV_STDCALL prepare(BitmapDescriptor*, uint32_t* saveState, int32_t, uint32_t*, uint8_t** rowBuffer,
                                       int32_t, int32_t, uint32_t user, uint8_t** rowFormat) {
        *saveState = 0;
        *rowBuffer = of(user)->rowBuffer;
        *rowFormat = of(user)->rowFormat;
        return 1;
    }
    static int32_t ORV_STDCALL fetch(BitmapDescriptor*, uint32_t, uint8_t* rowBuffer, int32_t index, int32_t, uint32_t,
                                     int32_t, uint32_t user, uint8_t*) {
        copyRow(rowBuffer, of(user)->image->data() + index * kRowBytes);
        return 1;
    }
    static int32_t ORV_STDCALL finish(BitmapDescriptor*, uint32_t*, uint32_t*, uint8_t**, uint8_t**) { return 1; }
};

void saveOurs(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    MemoryIo file;
    SaveHost host;
    host.image = &b.image;
    BitmapDescriptor bitmap{};
    bitmap.width = 576;
    bitmap.height = 720;
    bitmap.bitsPerPixel = 1;
    bitmap.rowOrder = 1;
    SaveRequest request{};
    request.fileName = "image.mac";
    request.bitmap = &bitmap;
    request.bitsPerPixel = 1;
    request.shareBitmap = 1;
    request.userValue = uint32_t(reinterpret_cast<uintptr_t>(&host));
    request.prepareCallback = SaveHost::prepare;
    request.finishCallback = SaveHost::finish;
    request.rowCallback = SaveHost::fetch;
    request.ioRedirect = &file.record;
    if (fltSave(&request) != 1 || file.file != b.file)
        return state.SkipWithError("the save failed or wrote other bytes");
    for (auto _ : state) {
        benchmark::DoNotOptimize(fltSave(&request));
        benchmark::ClobberMemory();
    }
}

// What any save must at least do: bring in the 51,840 bytes and write the file.
void saveLimit(benchmark::State& state, ImageKind kind) {
    const BenchImage& b = benchImage(kind);
    std::vector<uint8_t> rows(kImageBytes), written(b.file.size());
    for (auto _ : state) {
        memcpy(rows.data(), b.image.data(), kImageBytes);
        memcpy(written.data(), b.file.data(), b.file.size());
        benchmark::DoNotOptimize(rows.data());
        benchmark::DoNotOptimize(written.data());
        benchmark::ClobberMemory();
    }
}

// libtiff creating a TIFF in memory, encoding the 720 rows as one strip and closing it.
void saveTiff(benchmark::State& state, ImageKind kind) {
    std::vector<uint8_t> image = benchImage(kind).image;
    MemoryTiff file;
    file.storage.resize(1 << 17);
    for (auto _ : state) {
        TIFF* tiff = openMemoryTiff(&file, "w");
        setMacPaintTags(tiff);
        TIFFWriteEncodedStrip(tiff, 0, image.data(), kImageBytes);
        TIFFClose(tiff);
        benchmark::ClobberMemory();
    }
}

const Registration registration([] {
    for (const ImageKindName& k : kImageKinds) {
        const std::string kind = k.name;
        registerImageBenchmark("load/ours/" + kind, loadOurs, k.kind);
        registerImageBenchmark("load/limit/" + kind, loadLimit, k.kind);
        registerImageBenchmark("load/libtiff/" + kind, loadTiff, k.kind);
        registerImageBenchmark("save/ours/" + kind, saveOurs, k.kind);
        registerImageBenchmark("save/limit/" + kind, saveLimit, k.kind);
        registerImageBenchmark("save/libtiff/" + kind, saveTiff, k.kind);
    }
});

}  // namespace
