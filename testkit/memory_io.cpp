/*
 * Plays a file held in memory through the five callbacks of an I/O redirect record, so a test can
 * watch the I/O of the code it runs and make it fail. Each callback finds its MemoryIo from the
 * user value and counts the call before asking hit whether the planned fault falls on it. Read,
 * write and seek share one position, which open sets back to 0. Misuse of the handle is noted in
 * broken and does not stop the call.
 */
#include "memory_io.h"
#include <stdio.h>
#include <string.h>
#include <algorithm>

const char* ioFunctionName(IoFunction f) {
    // Indexed by the enumerator's value, so the order here, like that of counts in
    // MemoryIo::calls, must follow IoFunction.
    static const char* const names[] = {"open", "read", "write", "seek", "close"};
    return names[int(f)];
}

namespace {
// The user value has 32 bits, so the object's address must fit in them for this to give the same
// pointer back.
MemoryIo* of(uint32_t user) { return reinterpret_cast<MemoryIo*>(static_cast<uintptr_t>(user)); }
std::string hexText(int32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", unsigned(value));
    return text;
}
}  // namespace

// The record keeps this object's address as user value; a copied or moved object would carry a
// record that still leads to the first one.
MemoryIo::MemoryIo(std::vector<uint8_t> contents, IoLog* l) : file(std::move(contents)), log(l) {
    const uint32_t self = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    record.openFn = open;
    record.readFn = read;
    record.writeFn = write;
    record.seekFn = seek;
    record.closeFn = close;
    record.openUser = record.readUser = record.writeUser = record.seekUser = record.closeUser = self;
#define SET_DEFAULT(field, value) record.field = value;
    MPF_REDIRECT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT
    record.hostToken = 0x1234;
}

int MemoryIo::calls(IoFunction f) const {
    const int counts[] = {opens, reads, writes, seeks, closes};
    return counts[int(f)];
}

// Calls count from 1, since callbacks increment before asking: with nth 2 the first call passes,
// the second is hit and the third passes. The faulted flag stays set afterwards, which is why read
// and write compare function and nth again before shortening a transfer.
bool MemoryIo::hit(IoFunction f, int call) {
    if (fault.function != f || fault.nth != call) return false;
    faulted = true;
    return true;
}

// Keeps the first broken promise only, as later ones may just follow from it.
void MemoryIo::expect(bool kept, const char* promise) {
    if (!kept && broken.empty()) broken = promise;
}

int32_t ORV_STDCALL MemoryIo::open(const char* name, int32_t flags, int32_t mode, uint32_t user) {
    MemoryIo* io = of(user);
    ++io->opens;
    io->lastName = name ? name : "";
    io->lastFlags = flags;
    io->lastMode = mode;
    if (io->log) io->log->add("open(" + io->lastName + "," + hexText(flags) + "," + hexText(mode) + ")");
    // With openFails set, hit is not asked, so a planned open fault is not marked as having
    // happened. Either failure counts in opens but not in opened.
    if (io->openFails || io->hit(IoFunction::open, io->opens)) return -1;
    ++io->opened;
    io->isOpen = true;
    io->position = 0;
    return io->handle;
}

int32_t ORV_STDCALL MemoryIo::read(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    MemoryIo* io = of(user);
    ++io->reads;
    io->readCounts.push_back(count);
    io->expect(handle == io->handle, "a read of the handle that open gave");
    io->expect(count >= 0, "a read of no negative count");
    int32_t result = -1;
    // A negative shortBy makes the planned fault an outright failure with -1; zero or more makes
    // it a short read.
    const bool fails = io->hit(IoFunction::read, io->reads) && io->fault.shortBy < 0;
    if (!io->readFails && !fails) {
        // A seek may have put the position past the end; the test keeps the unsigned subtraction
        // from wrapping.
        const size_t available = io->position < io->file.size() ? io->file.size() - io->position : 0;
        // The limits apply in turn: with 100 bytes left, a count of 200, a readLimit of 80 and a
        // planned shortBy of 30, n goes from 100 to 80 to 50.
        size_t n = std::min(count < 0 ? 0 : size_t(count), available);
        if (io->readLimit >= 0) n = std::min(n, size_t(io->readLimit));
        if (io->faulted && io->fault.function == IoFunction::read && io->fault.nth == io->reads)
            n = size_t(std::max<int32_t>(0, int32_t(n) - io->fault.shortBy));
        if (n) memcpy(buffer, io->file.data() + io->position, n);
        io->position += n;
        result = int32_t(n);
        // Claims more than was read, but the filler stops at count so the caller's buffer is not
        // overrun. For count 100, n 40 and overclaim 90, 60 filler bytes are written and 130 is
        // returned; the position still moves by 40.
        if (io->overclaim > 0) {
            const size_t claimed = n + size_t(io->overclaim);
            const size_t room = std::min(claimed, size_t(count));
            memset(static_cast<uint8_t*>(buffer) + n, 0xA5, room - n);
            result = int32_t(claimed);
        }
    }
    if (io->reads == 1) {
        io->firstReadResult = result;
        // An overclaiming result can exceed count, so the snapshot is cut to the part of the
        // buffer that was filled.
        const size_t filled = result > 0 ? std::min(size_t(result), size_t(count)) : 0;
        io->firstReadBytes.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + filled);
    }
    if (io->log)
        io->log->add("read(" + std::to_string(handle) + "," + std::to_string(count) + ")=" + std::to_string(result));
    return result;
}

int32_t ORV_STDCALL MemoryIo::write(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
    MemoryIo* io = of(user);
    ++io->writes;
    io->writeCounts.push_back(count);
    io->expect(handle == io->handle, "a write to the handle that open gave");
    io->expect(io->isOpen, "a write to an open file");
    io->expect(count >= 0, "a write of no negative count");
    int32_t result = -1;
    if (!io->hit(IoFunction::write, io->writes) || io->fault.shortBy >= 0) {
        size_t n = count < 0 ? 0 : size_t(count);
        if (io->writeLimit >= 0) n = std::min(n, size_t(io->writeLimit));
        if (io->faulted && io->fault.function == IoFunction::write && io->fault.nth == io->writes)
            n = size_t(std::max<int32_t>(0, int32_t(n) - io->fault.shortBy));
        // Grows the file only when the write passes its end: 4 bytes at position 8 of a 10-byte
        // file make it 12. A gap left by a seek beyond the end is filled with zeros, and bytes
        // after a write in the middle stay.
        if (io->file.size() < io->position + n) io->file.resize(io->position + n);
        if (n) memcpy(io->file.data() + io->position, buffer, n);
        io->position += n;
        result = int32_t(n);
    }
    if (io->log)
        io->log->add("write(" + std::to_string(handle) + "," + std::to_string(count) + ")=" + std::to_string(result));
    return result;
}

int32_t ORV_STDCALL MemoryIo::seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    MemoryIo* io = of(user);
    ++io->seeks;
    io->expect(handle == io->handle, "a seek of the handle that open gave");
    if (io->log)
        io->log->add("seek(" + std::to_string(handle) + "," + std::to_string(offset) + "," + std::to_string(origin) + ")");
    if (io->hit(IoFunction::seek, io->seeks)) return -1;
    // Only an absolute seek moves the position; other origins and negative offsets leave it and
    // return it unchanged.
    if (origin == 0 && offset >= 0) io->position = size_t(offset);
    return int32_t(io->position);
}

// A refused close still closes: the module has let go of the file either way.
int32_t ORV_STDCALL MemoryIo::close(int32_t handle, uint32_t user) {
    MemoryIo* io = of(user);
    ++io->closes;
    io->expect(handle == io->handle, "a close of the handle that open gave");
    io->expect(io->isOpen, "a close of an open file");
    // Cleared before the fault is asked for, so a second close after a refused one breaks the
    // promise above.
    io->isOpen = false;
    if (io->log) io->log->add("close(" + std::to_string(handle) + ")");
    return io->hit(IoFunction::close, io->closes) ? -1 : 0;
}
