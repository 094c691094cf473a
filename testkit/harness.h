// Shared test support: a call log that merges kernel, I/O and callback calls in order, the
// memory-backed I/O (testkit/memory_io.h), and file helpers.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <mutex>
#include <string>
#include <vector>
#include "macpaint_filter.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"
#include "testkit/memory_io.h"

// Ordered log of calls made on one thread (the test's by default). Kernel calls arrive through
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

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The real samples (../shared/samples/real beside the project) are not part of the project: a
// public clone has none. Tests that read them start with SKIP_WITHOUT_REAL_SAMPLES(), or, when
// only some of their cases read them, run the others and end with it.
std::string samplePath(const std::string& name);
bool haveRealSamples();
// The one message of a test skipped for want of them, naming the folder.
std::string realSamplesAbsent();
#define SKIP_WITHOUT_REAL_SAMPLES() \
    do {                            \
        if (!haveRealSamples()) GTEST_SKIP() << realSamplesAbsent(); \
    } while (0)
// A fresh temporary directory for one test, removed by the caller when it likes.
std::string tempDir();
// A new empty directory for one case, under one base that is removed when the suite ends.
std::string freshDir();
// Runs a shell command (Linux only); returns its exit status and fills its standard output.
int runCommand(const std::string& command, std::vector<uint8_t>* output);

// Resets the kernel's controls around each test and checks that no block was left behind.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernelTestReset();
        blocksBefore = kernelTestLiveBlocks();
    }
    void TearDown() override { kernelTestReset(); }
    int32_t blocksBefore = 0;
};
