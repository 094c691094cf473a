// Many threads (four per core by default) save, load and probe at once, each with its own I/O
// and host, while another thread keeps creating short-lived threads that probe and end. Every
// result must be the one a lone thread gets, no context may outlive its thread, and every block,
// bitmap and paired kernel call must balance. A stall stops the program instead of hanging it.
//   MACPAINT_STRESS_THREADS     worker threads (default: 4 x cores, at least 8)
//   MACPAINT_STRESS_ITERATIONS  rounds per worker (default 3; make stress runs many more)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <chrono>
#include <memory>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "runtime/registry.h"
#include "testkit/faults.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"
#include "testkit/save_host.h"
#include "testkit/threads.h"
#include "testkit/requests.h"

namespace {

int setting(const char* name, int fallback) {
    const char* value = getenv(name);
    return value && atoi(value) > 0 ? atoi(value) : fallback;
}

const ImageKind kKinds[] = {ImageKind::blank, ImageKind::lineArt, ImageKind::ditheredPhoto, ImageKind::noise,
                            ImageKind::stripes};
constexpr int kKindCount = 5;
const char kFileName[] = "C:\\stress\\picture.mac";

// One save's choices; every combination has one right file.
struct Variant {
    int kind;
    bool bottomUp, invert, share;
    int key() const { return kind * 4 + bottomUp * 2 + invert; }
};

// A save host that keeps everything in itself, so that any number of threads can save at once:
// the user value and saveState are its address.
struct ThreadSaveHost {
    const Bytes* image = nullptr;
    uint8_t rowBuffer[72];
    uint8_t rowFormat[11] = {};
    int prepares = 0, finishes = 0, rows = 0;
    bool argumentsRight = true;

    static ThreadSaveHost* of(uint32_t value) { return reinterpret_cast<ThreadSaveHost*>(static_cast<uintptr_t>(value)); }
    static int32_t ORV_STDCALL prepare(BitmapDescriptor*, uint32_t* saveState, int32_t, uint32_t*, uint8_t** rowBuffer,
                                       int32_t, int32_t, uint32_t user, uint8_t** rowFormat) {
        ThreadSaveHost* h = of(user);
        ++h->prepares;
        *saveState = user;
        *rowBuffer = h->rowBuffer;
        *rowFormat = h->rowFormat;
        return 1;
    }
    static int32_t ORV_STDCALL row(BitmapDescriptor* copy, uint32_t saveState, uint8_t* rowBuffer, int32_t index,
                                   int32_t, uint32_t, int32_t, uint32_t user, uint8_t*) {
        ThreadSaveHost* h = of(user);
        h->argumentsRight &= saveState == user && rowBuffer == h->rowBuffer && copy->height == 720 && index >= 0 &&
                             index < 720;
        if (index >= 0 && index < 720) memcpy(rowBuffer, h->image->data() + size_t(index) * 72, 72);
        ++h->rows;
        return 1;
    }
    static int32_t ORV_STDCALL finish(BitmapDescriptor*, uint32_t* saveState, uint32_t*, uint8_t**, uint8_t**) {
        ++of(*saveState)->finishes;
        return 0;
    }
};

struct Shared {
    Bytes images[kKindCount];
    Bytes files[kKindCount * 4];  // the file each variant gives on a lone thread
    std::atomic<int> wrong{0};
    std::atomic<int> bitmapsFreedByTest{0};
    std::atomic<bool> workersDone{false};
    std::atomic<int> churned{0};
};

void fail(Shared& shared, const std::string& what) {
    if (shared.wrong.fetch_add(1) < 10) fprintf(stderr, "stress: %s\n", what.c_str());
}

// Saves the variant's image; the file's bytes, or empty when the save did not succeed.
Bytes save(Shared& shared, const Variant& v) {
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, shared.images[v.kind]);
    bitmap.rowOrder = v.bottomUp ? 4 : 1;
    MemoryIo io;
    ThreadSaveHost host;
    host.image = &shared.images[v.kind];
    host.rowFormat[10] = v.invert ? 0 : 1;
    SaveRequest request = saveRequest(kFileName, &bitmap, v.share,
                                      {ThreadSaveHost::prepare, ThreadSaveHost::row, ThreadSaveHost::finish},
                                      userValueOf(&host), &io.record);
    const int32_t result = fltSave(&request);
    kernelFreeBitmap(&bitmap);
    shared.bitmapsFreedByTest.fetch_add(1);
    if (result != 1 || host.prepares != 1 || host.finishes != 1 || host.rows != 720 || !host.argumentsRight ||
        io.isOpen || io.writes != 1) {
        fail(shared, "a save gave " + std::to_string(result));
        return {};
    }
    return io.file;
}

// Loads the file back; the rows in file order.
int32_t load(const Bytes& file, Bytes* rows) {
    MemoryIo io(file);
    RowHost host;
    BitmapDescriptor bitmap{};
    bitmap.bitsPerPixel = 8;
    LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
    const int32_t result = fltLoad(&request);
    *rows = std::move(host.rows);
    return io.isOpen ? -1000 : result;
}

int32_t probe(const Bytes& file) {
    MemoryIo io(file);
    ImageInfo info{};
    return probeMemoryFile(io, &info);
}

// The rows a load must give back for a variant: bottom-up images come out top row first,
// inverted ones complemented.
Bytes rowsOf(const Shared& shared, const Variant& v) {
    Bytes rows(72 * 720);
    for (int r = 0; r < 720; ++r)
        for (int b = 0; b < 72; ++b)
            rows[size_t(r) * 72 + b] =
                uint8_t(shared.images[v.kind][size_t(v.bottomUp ? 719 - r : r) * 72 + b] ^ (v.invert ? 0xFF : 0));
    return rows;
}

void work(Shared& shared, int thread, int iterations) {
    for (int i = 0; i < iterations; ++i) {
        const int n = thread * 7 + i;
        const Variant v{n % kKindCount, (n / 5) % 2 == 1, (n / 10) % 2 == 1, (thread + i) % 2 == 1};
        const Bytes file = save(shared, v);
        if (file.empty()) continue;
        if (file != shared.files[v.key()]) fail(shared, "a saved file differs from a lone thread's");
        if (probe(file) != 1) fail(shared, "a saved file was not recognised");
        Bytes rows;
        const int32_t loaded = load(file, &rows);
        if (file.size() > 53248) fail(shared, "a saved file of " + std::to_string(file.size()) + " bytes");
        if (loaded != 1 || rows != rowsOf(shared, v)) fail(shared, "a load gave " + std::to_string(loaded));
        // The failure paths run concurrently too.
        const Bytes cut(file.begin(), file.begin() + long(std::min<size_t>(file.size(), 700 + size_t(n % 500))));
        if (load(cut, &rows) != -7) fail(shared, "a cut file did not load as too little data");
        if (probe(Bytes(600, 0x5A)) != -9) fail(shared, "noise was recognised");
    }
}

// Keeps two short-lived threads at a time probing and ending until the workers are done.
void churn(Shared& shared) {
    Bytes file(640, 0);
    memcpy(&file[65], "PNTG", 4);
    while (!shared.workersDone.load()) {
        std::thread a([&] {
            if (probe(file) != 1) fail(shared, "a short-lived thread's probe");
        });
        std::thread b([&] {
            if (probe(file) != 1) fail(shared, "a short-lived thread's probe");
        });
        joinWithin(a);
        joinWithin(b);
        shared.churned.fetch_add(2);
    }
}

class Stress : public KernelTest {};

TEST_F(Stress, ManyThreadsLoadAndSaveAtOnceWhileOthersComeAndGo) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const int threads = setting("MACPAINT_STRESS_THREADS", std::max(8, int(4 * cores)));
    const int iterations = setting("MACPAINT_STRESS_ITERATIONS", 3);
    ASSERT_EQ(contextLiveCount(), 0);
    const KernelBalance before = KernelBalance::now();

    auto shared = std::make_unique<Shared>();
    for (int k = 0; k < kKindCount; ++k) shared->images[k] = makeImage(kKinds[k]);
    runOnThread([&] {  // the right files, from a lone thread
        for (int k = 0; k < kKindCount; ++k)
            for (int order = 0; order < 4; ++order)
                shared->files[k * 4 + order] = save(*shared, {k, order / 2 == 1, order % 2 == 1, false});
    });
    ASSERT_EQ(shared->wrong.load(), 0);
    kernelTestReset();
    shared->bitmapsFreedByTest = 0;

    const auto start = std::chrono::steady_clock::now();
    std::thread churner([&] { churn(*shared); });
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) workers.emplace_back([&, t] { work(*shared, t, iterations); });
    for (auto& w : workers) joinWithin(w, 600);
    shared->workersDone = true;
    joinWithin(churner, 600);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(shared->wrong.load(), 0) << "every result as on a lone thread";
    EXPECT_EQ(contextLiveCount(), 0) << "no context outlives its thread";
    EXPECT_EQ(contextNodeHandle(), kNoNode);
    EXPECT_EQ(KernelBalance::now().leftSince(before), "");
    EXPECT_EQ(kernelTestCount(kernelServiceAccessBitmap), kernelTestCount(kernelServiceReleaseBitmap));
    EXPECT_EQ(kernelTestCount(kernelServiceDuplicateBitmap),
              kernelTestCount(kernelServiceFreeBitmap) - shared->bitmapsFreedByTest.load());
    EXPECT_GE(kernelTestCount(kernelServiceStartup), 1);
    printf("stress_test: %d threads x %d iterations (%d saves, %d loads, %d probes) and %d short-lived threads "
           "on %u cores in %.1f s\n",
           threads, iterations, threads * iterations, 2 * threads * iterations, 2 * threads * iterations,
           shared->churned.load(), cores, seconds);
}

}  // namespace
