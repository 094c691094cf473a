// What the fuzzers share: the test kit's memory I/O planned by the input's last bytes, and
// checks that stop the fuzzer at the first broken promise.
//
// Input layout of fltInfo and fltLoad: the file, then three control bytes.
//   options (third from last)  target-specific, see each fuzzer
//   limit   (second from last) byte count for short reads and writes: 0..127 as is,
//                              128..255 as (value - 128) * 512, so 0 up to 65,024
//   flags   (last)             bit 0 open fails; bit 1 every read delivers at most `limit`;
//                              bit 2 read number 1 + (bits 4..6) fails with -1;
//                              bit 3 every write stores at most `limit`;
//                              bit 7 every read claims `limit` bytes more than the file gave
//                              (the buffer holds 0xA5 where it has room for them)
// An input of fewer than three bytes is a file with plain I/O. Seeds end in 00 00 00.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vector>
#include "macpaint_filter.h"
#include "testkit/memory_io.h"
#include "testkit/requests.h"

// Stops the fuzzer with a message when a promise is broken.
#define FUZZ_CHECK(condition) \
    ((condition) ? (void)0 : fuzzFailure(__FILE__, __LINE__, #condition))
[[noreturn]] void fuzzFailure(const char* file, int line, const char* condition);

struct FuzzInput {
    std::vector<uint8_t> file;
    uint8_t options = 0;
    int32_t limit = -1;  // -1: no limit
    bool openFails = false;
    bool shortReads = false;
    int32_t failingRead = 0;  // 1-based; 0: none
    bool shortWrites = false;
    bool overclaims = false;
};

FuzzInput splitInput(const uint8_t* data, size_t size);

// Gives the calling thread its filter context (a probe of an empty file), so that the blocks
// a context holds are not counted against the first input.
inline void fuzzMakeContext() {
    MemoryIo io;
    ImageInfo info;
    probeMemoryFile(io, &info);
}

// The memory I/O (testkit/memory_io.h) over the input's file, with the plan its control bytes
// give.
void planIo(const FuzzInput& input, MemoryIo* io);
