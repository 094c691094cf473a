// One ordered log of the calls made on one thread: kernel calls through the stand-in kernel's
// observer, and the lines the memory I/O (testkit/memory_io.h) and the test hosts add.
#pragma once
#include <stdint.h>
#include <mutex>
#include <string>
#include <vector>
#include "macpaint_filter.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"
#include "testkit/memory_io.h"

// Ordered log of calls made on one thread (the one that makes it). Kernel calls arrive through
// the kernel's observer; the memory I/O and test callbacks append their own lines.
class CallLog : public IoLog {
public:
    CallLog();
    ~CallLog();
    void add(const std::string& line) override;
    std::vector<std::string> lines();
    void clear();
    // Only kernel calls of these services are logged (all when empty).
    void onlyServices(std::vector<int32_t> services) { services_ = std::move(services); }

private:
    static void ORV_STDCALL observe(const KernelCall* call, void* user);
    std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<int32_t> services_;
    uint32_t threadId_;
};

std::string hex(uint32_t value);
// The operating system's identifier of the calling thread, as the registry records it.
uint32_t currentThreadId();

// A broken promise that a test kit host finds outside any check of its caller (a callback that
// names no host). The suites' GoogleTest helpers make it a failure of the running test; elsewhere
// (fuzzers, benchmarks) it ends the program.
void reportTestkitFault(const std::string& what);
using TestkitFaultHandler = void (*)(const std::string& what);
void setTestkitFaultHandler(TestkitFaultHandler handler);
