#include "fuzz_io.h"
#include "macpaint_filter.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <algorithm>

void fuzzFailure(const char* file, int line, const char* condition) {
    fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, condition);
    abort();
}

FuzzInput splitInput(const uint8_t* data, size_t size) {
    FuzzInput in;
    if (size < 3) {
        in.file.assign(data, data + size);
        return in;
    }
    in.file.assign(data, data + size - 3);
    in.options = data[size - 3];
    const uint8_t limit = data[size - 2], flags = data[size - 1];
    in.limit = limit < 128 ? limit : (limit - 128) * 512;
    in.openFails = flags & 1;
    in.shortReads = flags & 2;
    in.failingRead = flags & 4 ? 1 + (flags >> 4 & 7) : 0;
    in.shortWrites = flags & 8;
    in.overclaims = flags & 128;
    return in;
}

void fuzzMakeContext() {
    FuzzInput empty;
    FuzzIo io(empty);
    ImageInfo info;
    InfoRequest request;
    memset(&request, 0, sizeof request);
    request.fileHandle = FuzzIo::kHandle;
    request.info = &info;
    request.ioRedirect = &io.record;
    fltInfo(&request);
}

namespace {
FuzzIo* self(uint32_t user) { return reinterpret_cast<FuzzIo*>(static_cast<uintptr_t>(user)); }
}  // namespace

FuzzIo::FuzzIo(const FuzzInput& in) : input(in) {
    const uint32_t user = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    record.openFn = open;
    record.readFn = read;
    record.writeFn = write;
    record.seekFn = seek;
    record.closeFn = close;
    record.openUser = record.readUser = record.writeUser = record.seekUser = record.closeUser = user;
#define SET_DEFAULT(field, value) record.field = value;
    MPF_REDIRECT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT
}

int32_t ORV_STDCALL FuzzIo::open(const char*, int32_t flags, int32_t mode, uint32_t user) {
    FuzzIo* io = self(user);
    ++io->opens;
    io->lastFlags = flags;
    io->lastMode = mode;
    if (io->input.openFails) return -1;
    io->isOpen = true;
    io->position = 0;
    return kHandle;
}

int32_t ORV_STDCALL FuzzIo::read(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    FuzzIo* io = self(user);
    FUZZ_CHECK(handle == kHandle);
    FUZZ_CHECK(count >= 0);
    ++io->reads;
    int32_t result = -1;
    if (io->reads != io->input.failingRead) {
        const std::vector<uint8_t>& file = io->input.file;
        const size_t available = io->position < file.size() ? file.size() - io->position : 0;
        size_t n = size_t(count) < available ? size_t(count) : available;
        if (io->input.shortReads && n > size_t(io->input.limit)) n = size_t(io->input.limit);
        if (n) memcpy(buffer, file.data() + io->position, n);
        io->position += n;
        result = int32_t(n);
        if (io->input.overclaims) {
            const size_t claimed = n + size_t(io->input.limit);
            const size_t room = std::min(claimed, size_t(count));
            memset(static_cast<uint8_t*>(buffer) + n, 0xA5, room - n);
            result = int32_t(claimed);
        }
    }
    if (io->reads == 1) {
        io->firstReadResult = result;
        const size_t filled = result > 0 ? std::min(size_t(result), size_t(count)) : 0;
        io->firstReadBytes.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + filled);
    }
    return result;
}

int32_t ORV_STDCALL FuzzIo::write(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
    FuzzIo* io = self(user);
    FUZZ_CHECK(handle == kHandle);
    FUZZ_CHECK(io->isOpen);
    FUZZ_CHECK(count >= 0);
    ++io->writes;
    size_t n = size_t(count);
    if (io->input.shortWrites && n > size_t(io->input.limit)) n = size_t(io->input.limit);
    if (io->written.size() < io->position + n) io->written.resize(io->position + n);
    if (n) memcpy(io->written.data() + io->position, buffer, n);
    io->position += n;
    return int32_t(n);
}

int32_t ORV_STDCALL FuzzIo::seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    FuzzIo* io = self(user);
    FUZZ_CHECK(handle == kHandle);
    ++io->seeks;
    if (origin == 0 && offset >= 0) io->position = size_t(offset);
    return int32_t(io->position);
}

int32_t ORV_STDCALL FuzzIo::close(int32_t handle, uint32_t user) {
    FuzzIo* io = self(user);
    FUZZ_CHECK(handle == kHandle);
    FUZZ_CHECK(io->isOpen);
    ++io->closes;
    io->isOpen = false;
    return 0;
}
