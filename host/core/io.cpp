// The host's own file functions for the module, over the C runtime's descriptor calls.
#define _FILE_OFFSET_BITS 64  // files over 2 GB open in the 32-bit build too
#include <errno.h>
#include <string.h>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include "host.h"
#include "host/platform/creating.h"
#include "kernel/services.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NOFOLLOW
#define O_NOFOLLOW 0  // Windows: no symbolic links to follow by this call
#endif

namespace {

HostIo* self(uint32_t user) { return reinterpret_cast<HostIo*>(static_cast<uintptr_t>(user)); }

// The handles of the bytes in memory and of the held file; the C runtime never gives out a
// descriptor this high.
constexpr int32_t kMemoryHandle = 0x7FFF0000;
constexpr int32_t kHeldHandle = 0x7FFF0001;

int32_t failed(HostIo* io, const char* call) {
    if (!io->failedCall) {
        io->failedCall = call;
        io->failedErrno = errno;
    }
    return -1;
}

// The module passes the C runtime's flag values (the header's MPF_OPEN_*). A file opened with
// create always starts empty, so no tail of an older file survives.
int32_t ORV_STDCALL hostOpen(const char* name, int32_t flags, int32_t, uint32_t user) {
    HostIo* io = self(user);
    const bool create = flags & 0x100;
    if ((create && io->memoryOutput) || (!create && io->memoryInput)) {
        io->memoryAt = 0;
        if (create) io->memoryOutput->clear();
        return kMemoryHandle;
    }
    if (!create && io->heldFile >= 0) {
        io->heldAt = 0;
        return kHeldHandle;
    }
    const char* path = io->openPath.empty() ? name : io->openPath.c_str();
    const int32_t asked = flags & MPF_OPEN_ACCESS;
    int access = asked == MPF_OPEN_READ_ONLY ? O_RDONLY : asked == MPF_OPEN_WRITE_ONLY ? O_WRONLY : O_RDWR;
    int mode = O_BINARY | access | (flags & MPF_OPEN_CREATE ? O_CREAT | O_TRUNC : 0);
    if (create && io->createExclusive) mode |= O_EXCL | O_NOFOLLOW;
    if (create) beginCreating();
#ifdef _WIN32
    int handle = _wopen(widePath(path).c_str(), mode, _S_IREAD | _S_IWRITE);
#else
    int handle = open(path, mode, 0666);
#endif
    if (create) endCreating();
    return handle < 0 ? failed(io, flags & MPF_OPEN_CREATE ? "create" : "open") : handle;
}

int32_t ORV_STDCALL hostRead(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    HostIo* io = self(user);
    if (handle == kMemoryHandle && io->memoryInput) {
        size_t left = io->memoryAt < io->memoryInput->size() ? io->memoryInput->size() - io->memoryAt : 0;
        size_t n = count < 0 ? 0 : size_t(count) < left ? size_t(count) : left;
        if (n) memcpy(buffer, io->memoryInput->data() + io->memoryAt, n);
        io->memoryAt += n;
        return int32_t(n);
    }
    if (handle == kHeldHandle && io->heldFile >= 0) {
        if (count < 0) count = 0;
#ifdef _WIN32
        // No positioned read here: the file's position is put back, as the host's own buffered
        // reads of the same file expect it.
        const int64_t was = _lseeki64(io->heldFile, 0, SEEK_CUR);
        int n = was < 0 || _lseeki64(io->heldFile, io->heldAt, SEEK_SET) < 0 ? -1
                                                                              : _read(io->heldFile, buffer, unsigned(count));
        if (was >= 0) _lseeki64(io->heldFile, was, SEEK_SET);
#else
        int n = int(pread(io->heldFile, buffer, size_t(count), off_t(io->heldAt)));
#endif
        if (n < 0) return failed(io, "read");
        io->heldAt += n;
        return n;
    }
#ifdef _WIN32
    int n = _read(handle, buffer, unsigned(count));
#else
    int n = int(read(handle, buffer, size_t(count)));
#endif
    return n < 0 ? failed(io, "read") : n;
}

int32_t ORV_STDCALL hostWrite(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
    HostIo* io = self(user);
    if (handle == kMemoryHandle && io->memoryOutput) {
        if (count < 0) return failed(io, "write");
        try {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            io->memoryOutput->insert(io->memoryOutput->end(), bytes, bytes + count);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return failed(io, "write");
        }
        return count;
    }
#ifdef _WIN32
    int n = _write(handle, buffer, unsigned(count));
#else
    int n = int(write(handle, buffer, size_t(count)));
#endif
    return n < 0 ? failed(self(user), "write") : n;
}

int32_t ORV_STDCALL hostSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    HostIo* io = self(user);
    if (handle == kMemoryHandle && (io->memoryInput || io->memoryOutput)) {
        const size_t size = io->memoryInput ? io->memoryInput->size() : io->memoryOutput->size();
        int64_t at = (origin == 0 ? 0 : origin == 1 ? int64_t(io->memoryAt) : int64_t(size)) + offset;
        if (origin < 0 || origin > 2 || at < 0 || at > INT32_MAX) {
            errno = EINVAL;
            return failed(io, "seek");
        }
        io->memoryAt = size_t(at);
        return int32_t(at);
    }
    if (handle == kHeldHandle && io->heldFile >= 0) {
        int64_t end = 0;
#ifdef _WIN32
        struct _stati64 s;
        if (origin == 2) end = _fstati64(io->heldFile, &s) == 0 ? int64_t(s.st_size) : -1;
#else
        struct stat s;
        if (origin == 2) end = fstat(io->heldFile, &s) == 0 ? int64_t(s.st_size) : -1;
#endif
        int64_t at = (origin == 0 ? 0 : origin == 1 ? io->heldAt : end) + offset;
        if (origin < 0 || origin > 2 || end < 0 || at < 0 || at > INT32_MAX) {
            if (end >= 0) errno = EINVAL;
            return failed(io, "seek");
        }
        io->heldAt = at;
        return int32_t(at);
    }
#ifdef _WIN32
    int64_t at = _lseeki64(handle, offset, origin);
#else
    int64_t at = int64_t(lseek(handle, offset, origin));
#endif
    return at < 0 || at > INT32_MAX ? failed(io, "seek") : int32_t(at);
}

int32_t ORV_STDCALL hostClose(int32_t handle, uint32_t user) {
    if (handle == kMemoryHandle && (self(user)->memoryInput || self(user)->memoryOutput)) return 0;
    if (handle == kHeldHandle && self(user)->heldFile >= 0) return 0;  // the host closes it
#ifdef _WIN32
    int result = _close(handle);
#else
    int result = close(handle);
#endif
    return result < 0 ? failed(self(user), "close") : 0;
}

}  // namespace

HostIo::HostIo() {
    uint32_t user = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    record.openFn = hostOpen;
    record.readFn = hostRead;
    record.writeFn = hostWrite;
    record.seekFn = hostSeek;
    record.closeFn = hostClose;
    record.openUser = record.readUser = record.writeUser = record.seekUser = record.closeUser = user;
    // The settings a new context starts with; the module takes them over unchanged.
#define SET_DEFAULT(field, value) record.field = value;
    MPF_REDIRECT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT
    record.hostToken = kernelGetHostToken();
}

int32_t HostIo::openForReading(const std::string& path) {
    return hostOpen(path.c_str(), MPF_OPEN_FOR_LOAD, MPF_MODE_FOR_LOAD, record.openUser);
}

void HostIo::close(int32_t handle) { hostClose(handle, record.closeUser); }

