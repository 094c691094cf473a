// A host for fltLoad in tests: a row callback that keeps every row and its arguments, logs each
// call into a CallLog, and can refuse a chosen row; the request record that names it; and a plain
// load of a file in memory.
#pragma once
#include <string.h>
#include <string>
#include <vector>
#include "testkit/call_log.h"
#include "testkit/requests.h"

constexpr uint32_t kTestHostValue = 0xC0FFEE11;

struct RowCall {
    uint32_t hostValue;
    BitmapDescriptor* bitmap;
    const uint8_t* row;
    uint32_t flags;
    int32_t index;
    int32_t count;
    uint32_t userValue;
};

struct RowHost {
    CallLog* log = nullptr;
    int32_t refuseRow = -1;     // this row's call returns refusal instead of 1
    int32_t refusal = 0;
    std::vector<RowCall> calls;
    std::vector<uint8_t> rows;  // the delivered rows, 72 bytes each, in order

    static int32_t ORV_STDCALL deliver(uint32_t hostValue, BitmapDescriptor* bitmap, const uint8_t* row,
                                       uint32_t flags, int32_t index, int32_t count, uint32_t user) {
        auto* host = reinterpret_cast<RowHost*>(static_cast<uintptr_t>(user));
        if (host->log)
            host->log->add("row(" + std::to_string(index) + "," + hex(flags) + "," + std::to_string(count) + ")");
        host->calls.push_back({hostValue, bitmap, row, flags, index, count, user});
        host->rows.insert(host->rows.end(), row, row + 72);
        return index == host->refuseRow ? host->refusal : 1;
    }

    LoadRequest request(const char* fileName, BitmapDescriptor* bitmap, IoRedirect* io) {
        LoadRequest r = loadRequest(fileName, bitmap, deliver, userValueOf(this), io);
        r.hostValue = kTestHostValue;
        return r;
    }
};

// A 1-bit load of a file in memory with plain I/O: its result and the rows it delivered.
struct Loaded {
    int32_t result;
    std::vector<uint8_t> rows;
};
inline Loaded loadFromMemory(const std::vector<uint8_t>& file, const char* name = "picture.mac") {
    MemoryIo io(file);
    RowHost host;
    BitmapDescriptor bitmap;
    memset(&bitmap, 0, sizeof bitmap);
    bitmap.bitsPerPixel = 1;
    LoadRequest request = host.request(name, &bitmap, &io.record);
    const int32_t result = fltLoad(&request);
    return {result, host.rows};
}

// 64-bit FNV-1a of a byte string: a short fingerprint of delivered rows.
inline uint64_t fingerprint(const std::vector<uint8_t>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}
