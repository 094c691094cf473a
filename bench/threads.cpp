// Many threads through the module's two spin locks: OPS probes of a MacPaint file on disk shared
// out among T threads that start together. A probe opens the file, has fltInfo seek and read it
// through the kernel's file functions (installed as the thread's IoRedirect) and closes it; the
// control does the same open, seek, read, recognition and close without the module. Each
// thread's first probe makes its context. Rounds alternate module and control, A B A B; prints per
// thread count the median, lowest and highest operations per second of each side and the median
// of the per-round ratios.
//   thread_bench [--ops N] [--rounds R] [--threads T,T,...]
// Run it pinned to as many processors as the figures are for (taskset -c 12,13 for two).
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>
#include "kernel/services.h"
#include "macpaint_filter.h"
#include "testkit/requests.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string filePath;

IoRedirect kernelFiles() {
    IoRedirect record{};
    record.openFn = kernelFileOpen;
    record.readFn = kernelFileRead;
    record.writeFn = kernelFileWrite;
    record.seekFn = kernelFileSeek;
    record.closeFn = kernelFileClose;
    return record;
}

bool probeThroughModule(const IoRedirect& record) {
    ImageInfo info{};
    InfoRequest request = infoRequest(open(filePath.c_str(), O_RDONLY), &info, const_cast<IoRedirect*>(&record));
    const bool recognised = fltInfo(&request) == 1;
    close(request.fileHandle);
    return recognised;
}

// What the probe does, done by the host itself.
bool probeWithoutModule(const IoRedirect& record) {
    const int32_t handle = open(filePath.c_str(), O_RDONLY);
    uint8_t buffer[100];
    record.seekFn(handle, 0, 0, record.seekUser);
    const bool recognised =
        record.readFn(handle, buffer, 100, record.readUser) == 100 && memcmp(buffer + 65, "PNTG", 4) == 0;
    close(handle);
    return recognised;
}

// OPS operations shared out among the threads; seconds from the common start to the last one's end.
double runRound(int threads, int ops, bool module, std::atomic<int>& wrong) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<double> ends(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        const int mine = ops / threads + (t < ops % threads ? 1 : 0);
        pool.emplace_back([&, t, mine] {
            const IoRedirect record = kernelFiles();
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < mine; ++i)
                if (!(module ? probeThroughModule(record) : probeWithoutModule(record))) wrong.fetch_add(1);
            ends[t] = now();
        });
    }
    while (ready.load() != threads) std::this_thread::yield();
    const double start = now();
    go.store(true);
    for (auto& thread : pool) thread.join();
    return *std::max_element(ends.begin(), ends.end()) - start;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int ops = 200000, rounds = 11;
    std::vector<int> counts = {2, 64, 256};
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--ops")) {
            ops = atoi(argv[i + 1]);
        } else if (!strcmp(argv[i], "--rounds")) {
            rounds = atoi(argv[i + 1]);
        } else if (!strcmp(argv[i], "--threads")) {
            counts.clear();
            for (const char* p = argv[i + 1]; *p; ++p) {
                counts.push_back(atoi(p));
                while (p[1] && *p != ',') ++p;
            }
        } else {
            fprintf(stderr, "usage: thread_bench [--ops N] [--rounds R] [--threads T,T,...]\n");
            return 2;
        }
    }
    char path[] = "/tmp/thread_bench_XXXXXX";
    const int file = mkstemp(path);
    uint8_t header[640] = {};
    memcpy(header + 65, "PNTGMPNT", 8);
    if (file < 0 || write(file, header, sizeof header) != sizeof header) {
        fprintf(stderr, "thread_bench: no file to probe\n");
        return 1;
    }
    close(file);
    filePath = path;
    std::atomic<int> wrong{0};
    printf("threads\tmodule ops/s (lowest-highest)\tcontrol ops/s (lowest-highest)\tmodule / control (lowest-highest)\n");
    for (int threads : counts) {
        std::vector<double> withModule, without, ratios;
        for (int r = 0; r < rounds; ++r) {
            const double a = ops / runRound(threads, ops, true, wrong);
            const double b = ops / runRound(threads, ops, false, wrong);
            withModule.push_back(a);
            without.push_back(b);
            ratios.push_back(a / b);
        }
        auto range = [](const std::vector<double>& v) {
            return std::to_string(int(*std::min_element(v.begin(), v.end()))) + "-" +
                   std::to_string(int(*std::max_element(v.begin(), v.end())));
        };
        printf("%d\t%.0f (%s)\t%.0f (%s)\t%.2f (%.2f-%.2f)\n", threads, median(withModule), range(withModule).c_str(),
               median(without), range(without).c_str(), median(ratios),
               *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        fflush(stdout);
    }
    unlink(path);
    if (wrong.load()) {
        fprintf(stderr, "thread_bench: %d probes gave the wrong answer\n", wrong.load());
        return 1;
    }
    return 0;
}
