// The host's own file functions for the module, over the C runtime's descriptor calls.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>
#include "host.h"
#include "kernel/services.h"
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#ifndef O_BINARY
#define O_BINARY 0
#endif

namespace {

HostIo* self(uint32_t user) { return reinterpret_cast<HostIo*>(static_cast<uintptr_t>(user)); }

int32_t failed(HostIo* io, const char* call) {
    if (!io->failedCall) {
        io->failedCall = call;
        io->failedErrno = errno;
    }
    return -1;
}

// The module passes the C runtime's flag values: access in the low two bits, 0x100 create.
// A file opened with create always starts empty, so no tail of an older file survives.
int32_t ORV_STDCALL hostSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user);

int32_t ORV_STDCALL hostOpen(const char* name, int32_t flags, int32_t, uint32_t user) {
    HostIo* io = self(user);
    if (io->held >= 0 && (flags & 0x103) == 0 && io->openPath.empty() && io->heldPath == name)
        return hostSeek(io->held, 0, SEEK_SET, user) == 0 ? io->held : -1;  // rewound to its start
    const char* path = io->openPath.empty() ? name : io->openPath.c_str();
    int access = (flags & 3) == 0 ? O_RDONLY : (flags & 3) == 1 ? O_WRONLY : O_RDWR;
    int mode = O_BINARY | access | (flags & 0x100 ? O_CREAT | O_TRUNC : 0);
#ifdef _WIN32
    int handle = _open(path, mode, _S_IREAD | _S_IWRITE);
#else
    int handle = open(path, mode, 0666);
#endif
    return handle < 0 ? failed(io, flags & 0x100 ? "create" : "open") : handle;
}

// On POSIX systems the held file's position is kept here and its reads say where they start
// (pread), so that a seek on it is no system call: a probe and a load of it then cost one read each.
int32_t ORV_STDCALL hostRead(int32_t handle, void* buffer, int32_t count, uint32_t user) {
#ifdef _WIN32
    int n = _read(handle, buffer, unsigned(count));
#else
    HostIo* io = self(user);
    int n;
    if (handle == io->held) {
        n = int(pread(handle, buffer, size_t(count), off_t(io->heldAt)));
        if (n > 0) io->heldAt += n;
    } else {
        n = int(read(handle, buffer, size_t(count)));
    }
#endif
    return n < 0 ? failed(self(user), "read") : n;
}

int32_t ORV_STDCALL hostWrite(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
#ifdef _WIN32
    int n = _write(handle, buffer, unsigned(count));
#else
    int n = int(write(handle, buffer, size_t(count)));
#endif
    return n < 0 ? failed(self(user), "write") : n;
}

int32_t ORV_STDCALL hostSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
#ifdef _WIN32
    long at = _lseek(handle, offset, origin);
#else
    HostIo* io = self(user);
    long at;
    if (handle == io->held && (origin == SEEK_SET || origin == SEEK_CUR)) {
        const int64_t to = (origin == SEEK_SET ? 0 : io->heldAt) + offset;
        errno = EINVAL;
        at = to < 0 || to > INT32_MAX ? -1 : long(to);
        if (at >= 0) io->heldAt = at;
    } else {
        at = long(lseek(handle, offset, origin));
        if (handle == io->held && at >= 0) io->heldAt = at;
    }
#endif
    return at < 0 ? failed(self(user), "seek") : int32_t(at);
}

int32_t ORV_STDCALL hostClose(int32_t handle, uint32_t user) {
    if (handle == self(user)->held) return 0;  // the host closes it on release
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
    record.setting1 = 7;
    record.setting2 = 150;
    record.setting3 = 150;
    record.setting4 = 1;
    record.hostToken = kernelGetHostToken();
}

int32_t HostIo::openForReading(const std::string& path) { return hostOpen(path.c_str(), 0, 0x100, record.openUser); }

void HostIo::close(int32_t handle) { hostClose(handle, record.closeUser); }

void HostIo::hold(const std::string& path) {
    release();
    held = openForReading(path);
    heldAt = 0;
    if (held >= 0) heldPath = path;
}

void HostIo::release() {
    if (held < 0) return;
    const int32_t handle = held;
    held = -1;
    heldPath.clear();
    hostClose(handle, record.closeUser);
}
