// What one trap costs a 32-bit process here: a system call entered by `int $0x80` (as the 32-bit
// loader enters every one of its own) and the same call through the vDSO (as the C library
// enters them once it runs), one cpuid, and the first write to a fresh page of memory (a page
// fault). Prints the medians over 11 rounds in microseconds:
//   <int $0x80> <vDSO> <cpuid> <page fault>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <vector>

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

template <typename F>
double microseconds(int count, F f) {
    std::vector<double> rounds;
    for (int r = 0; r < 11; ++r) {
        const double start = now();
        for (int i = 0; i < count; ++i) f(i);
        rounds.push_back((now() - start) / count * 1e6);
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

}  // namespace

int main() {
    const int calls = 2000, pages = 1024;
    const double int80 = microseconds(calls, [](int) {
        long result;
        __asm__ volatile("int $0x80" : "=a"(result) : "a"(long(SYS_getppid)) : "memory");
    });
    const double vdso = microseconds(calls, [](int) { syscall(SYS_getppid); });
    const double cpuid = microseconds(calls, [](int) {
        unsigned a = 0, b, c = 0, d;
        __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
    });
    char* block = nullptr;
    const double fault = microseconds(pages, [&](int i) {
        if (i == 0) block = static_cast<char*>(mmap(nullptr, size_t(pages) * 4096, PROT_READ | PROT_WRITE,
                                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        block[size_t(i) * 4096] = 1;
        if (i == pages - 1) munmap(block, size_t(pages) * 4096);
    });
    printf("%.2f %.2f %.2f %.2f\n", int80, vdso, cpuid, fault);
    return 0;
}
