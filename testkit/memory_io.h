// The one memory-backed IoRedirect of the suites, the fuzzers and the benchmarks: a file in
// memory behind the five I/O functions, driven by a fault plan (open or every read refused,
// reads and writes capped, reads that claim more than they gave, one chosen call that fails or
// comes up short). Every call is counted, optionally logged, and checked against what the module
// promises its host (its handle, no negative count, no write or close of a file not open).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string>
#include <vector>
#include "macpaint_filter.h"

// Where the I/O functions log their calls (CallLog in testkit/harness.h is one).
class IoLog {
public:
    virtual void add(const std::string& line) = 0;

protected:
    ~IoLog() = default;
};

enum class IoFunction { open, read, write, seek, close, count };
const char* ioFunctionName(IoFunction f);

// The nth call (1: the first) of one I/O function fails with -1 or, for read and write, moves
// shortBy fewer bytes than it would have (at least 0).
struct IoFault {
    IoFunction function = IoFunction::count;  // count: no fault
    int nth = 0;
    int32_t shortBy = -1;  // -1: the call fails
};

// Each call is logged as "open(name,flags,mode)", "read(h,count)=result", "write(h,count)=result",
// "seek(h,offset,origin)", "close(h)". Open moves to the start of the file; writes store from
// the position on, growing the file.
class MemoryIo {
public:
    explicit MemoryIo(std::vector<uint8_t> contents = {}, IoLog* log = nullptr);
    MemoryIo(const MemoryIo&) = delete;
    MemoryIo& operator=(const MemoryIo&) = delete;

    IoRedirect record{};  // its user values are this object
    std::vector<uint8_t> file;
    size_t position = 0;
    IoLog* log;

    // The plan.
    int32_t handle = 7;       // what open returns
    bool openFails = false;   // open returns -1
    bool readFails = false;   // every read returns -1
    int32_t readLimit = -1;   // a read delivers at most this many bytes (-1: no limit)
    int32_t writeLimit = -1;  // a write stores at most this many bytes (-1: no limit)
    int32_t overclaim = 0;    // a read claims this many bytes more than it delivered (the buffer
                              // holds 0xA5 where it has room for them)
    IoFault fault;

    // What the calls were.
    int opens = 0, reads = 0, writes = 0, seeks = 0, closes = 0;  // every call, refused or not
    int opened = 0;                                              // opens that returned a handle
    bool faulted = false;                                        // the planned fault was applied
    bool isOpen = false;
    std::string lastName;
    int32_t lastFlags = 0, lastMode = 0;
    std::vector<int32_t> readCounts, writeCounts;  // the byte count each read or write asked for
    int32_t firstReadResult = 0;                   // the first read's result, and the bytes it left
    std::vector<uint8_t> firstReadBytes;           // in the buffer as far as that result reaches
    std::string broken;                            // the first promise the module broke; empty: none

    int calls(IoFunction f) const;

private:
    static int32_t ORV_STDCALL open(const char* name, int32_t flags, int32_t mode, uint32_t user);
    static int32_t ORV_STDCALL read(int32_t handle, void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL write(int32_t handle, const void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
    static int32_t ORV_STDCALL close(int32_t handle, uint32_t user);
    bool hit(IoFunction f, int call);
    void expect(bool kept, const char* promise);
};
