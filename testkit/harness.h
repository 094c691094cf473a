// Shared test support: a call log that merges kernel, I/O and callback calls in order,
// memory-backed I/O through the very IoRedirect record a host passes, and file helpers.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <mutex>
#include <string>
#include <vector>
#include "macpaint_filter.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"

// Ordered log of calls made on one thread (the test's by default). Kernel calls arrive through
// the kernel's observer; the memory I/O and test callbacks append their own lines.
class CallLog {
public:
    CallLog();
    ~CallLog();
    void add(const std::string& line);
    std::vector<std::string> lines();
    void clear();
    // Only kernel calls of these services are logged (all when empty).
    void onlyServices(std::vector<int32_t> services) { services_ = std::move(services); }
    static CallLog* active();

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

// A file in memory behind the five I/O functions of an IoRedirect. Each call is logged as
// "open(name,flags,mode)", "read(h,count)=result", "write(h,count)=result",
// "seek(h,offset,origin)", "close(h)".
class MemoryIo {
public:
    explicit MemoryIo(std::vector<uint8_t> contents = {}, CallLog* log = nullptr);
    IoRedirect record{};
    std::vector<uint8_t> file;
    size_t position = 0;
    int32_t handle = 7;          // what open returns
    bool openFails = false;      // open returns -1
    int32_t readLimit = -1;      // a read delivers at most this many bytes (-1: no limit)
    bool readFails = false;      // reads return -1
    int32_t writeLimit = -1;     // a write stores at most this many bytes
    int opens = 0, reads = 0, writes = 0, seeks = 0, closes = 0;
    bool isOpen = false;
    std::string lastName;
    int32_t lastFlags = 0, lastMode = 0;
    CallLog* log;

private:
    static int32_t ORV_STDCALL open(const char* name, int32_t flags, int32_t mode, uint32_t user);
    static int32_t ORV_STDCALL read(int32_t handle, void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL write(int32_t handle, const void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
    static int32_t ORV_STDCALL close(int32_t handle, uint32_t user);
    void note(const std::string& line);
};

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
