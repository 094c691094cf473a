// Fault injection for the reliability suites: I/O whose chosen call fails or comes up short, in
// front of a MemoryIo, and a snapshot of the kernel's counts to prove that a call gave back
// everything it obtained.
#pragma once
#include <algorithm>
#include <string>
#include <vector>
#include "harness.h"

enum class IoFunction { open, read, write, seek, close, count };

inline const char* ioFunctionName(IoFunction f) {
    static const char* const names[] = {"open", "read", "write", "seek", "close"};
    return names[int(f)];
}

// The nth call (1: the first) of one I/O function fails with -1 or, for read and write, moves
// shortBy fewer bytes than it would have (at least 0).
struct IoFault {
    IoFunction function = IoFunction::count;  // count: no fault
    int nth = 0;
    int32_t shortBy = -1;  // -1: the call fails
};

// An IoRedirect whose functions apply the fault and otherwise hand each call to `memory`
// (which logs it and keeps the file).
class FaultIo {
public:
    explicit FaultIo(std::vector<uint8_t> contents = {}, CallLog* log = nullptr) : memory(std::move(contents), log) {
        record = memory.record;
        const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
        record.openFn = open;
        record.readFn = read;
        record.writeFn = write;
        record.seekFn = seek;
        record.closeFn = close;
        record.openUser = record.readUser = record.writeUser = record.seekUser = record.closeUser = self;
    }
    FaultIo(const FaultIo&) = delete;
    FaultIo& operator=(const FaultIo&) = delete;

    MemoryIo memory;
    IoRedirect record{};
    IoFault fault;
    int calls[int(IoFunction::count)] = {};
    std::vector<int32_t> counts[int(IoFunction::count)];  // the byte count each read or write asked for
    int opened = 0;                                        // opens that returned a handle
    bool faulted = false;                                  // the fault was applied

private:
    static FaultIo* of(uint32_t user) { return reinterpret_cast<FaultIo*>(static_cast<uintptr_t>(user)); }
    bool hit(IoFunction f) {
        ++calls[int(f)];
        if (fault.function != f || fault.nth != calls[int(f)]) return false;
        faulted = true;
        return true;
    }
    // The count a short call passes on: shortBy fewer than the call would have moved.
    int32_t shortened(int32_t count, size_t available) const {
        const int32_t natural = int32_t(std::min<size_t>(size_t(count), available));
        return std::max<int32_t>(0, natural - fault.shortBy);
    }
    static int32_t ORV_STDCALL open(const char* name, int32_t flags, int32_t mode, uint32_t user) {
        FaultIo* io = of(user);
        if (io->hit(IoFunction::open)) {
            if (io->memory.log) io->memory.log->add(std::string("open(") + name + ") refused");
            return -1;
        }
        const int32_t handle = io->memory.record.openFn(name, flags, mode, io->memory.record.openUser);
        if (handle != -1) ++io->opened;
        return handle;
    }
    static int32_t ORV_STDCALL read(int32_t handle, void* buffer, int32_t count, uint32_t user) {
        FaultIo* io = of(user);
        io->counts[int(IoFunction::read)].push_back(count);
        if (io->hit(IoFunction::read)) {
            if (io->fault.shortBy < 0) return -1;
            const size_t left = io->memory.file.size() - std::min(io->memory.position, io->memory.file.size());
            count = io->shortened(count, left);
        }
        return io->memory.record.readFn(handle, buffer, count, io->memory.record.readUser);
    }
    static int32_t ORV_STDCALL write(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
        FaultIo* io = of(user);
        io->counts[int(IoFunction::write)].push_back(count);
        if (io->hit(IoFunction::write)) {
            if (io->fault.shortBy < 0) return -1;
            count = io->shortened(count, size_t(count));
        }
        return io->memory.record.writeFn(handle, buffer, count, io->memory.record.writeUser);
    }
    static int32_t ORV_STDCALL seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
        FaultIo* io = of(user);
        if (io->hit(IoFunction::seek)) return -1;
        return io->memory.record.seekFn(handle, offset, origin, io->memory.record.seekUser);
    }
    // A refused close still closes: the module has let go of the file either way.
    static int32_t ORV_STDCALL close(int32_t handle, uint32_t user) {
        FaultIo* io = of(user);
        const bool refuse = io->hit(IoFunction::close);
        const int32_t result = io->memory.record.closeFn(handle, io->memory.record.closeUser);
        return refuse ? -1 : result;
    }
};

// The kernel's counts that must come back to where they were once a call has given back what
// it obtained. (That access/release and duplicate/free calls pair up is checked on the counts of
// the calls themselves, since tests free bitmaps of their own.)
struct KernelBalance {
    int32_t blocks, bitmaps;
    static KernelBalance now() { return {kernelTestLiveBlocks(), kernelTestLiveBitmaps()}; }
    // Empty when everything obtained since `before` went back; else what did not.
    std::string leftSince(const KernelBalance& before) const {
        std::string left;
        if (blocks != before.blocks) left += std::to_string(blocks - before.blocks) + " blocks; ";
        if (bitmaps != before.bitmaps) left += std::to_string(bitmaps - before.bitmaps) + " bitmaps; ";
        return left;
    }
};
