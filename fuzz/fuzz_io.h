// What the fuzzers share: memory-backed I/O behind an IoRedirect whose behaviour comes from the
// input's last bytes, and checks that stop the fuzzer at the first broken promise.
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
void fuzzMakeContext();

class FuzzIo {
public:
    explicit FuzzIo(const FuzzInput& input);
    IoRedirect record{};
    const FuzzInput& input;
    std::vector<uint8_t> written;  // what writes stored, from position 0
    size_t position = 0;
    int opens = 0, reads = 0, writes = 0, seeks = 0, closes = 0;
    int32_t lastFlags = 0, lastMode = 0;
    bool isOpen = false;
    // The result of the first read and the bytes it left in the buffer, as far as it reaches.
    int32_t firstReadResult = 0;
    std::vector<uint8_t> firstReadBytes;

    static constexpr int32_t kHandle = 7;

private:
    static int32_t ORV_STDCALL open(const char* name, int32_t flags, int32_t mode, uint32_t user);
    static int32_t ORV_STDCALL read(int32_t handle, void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL write(int32_t handle, const void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
    static int32_t ORV_STDCALL close(int32_t handle, uint32_t user);
};
