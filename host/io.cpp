// The host's own file functions for the module, over the C runtime's descriptor calls.
#include <errno.h>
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
// Only Windows C runtimes translate line ends; where the flag does not exist, zero leaves the open
// mode unchanged.
#define O_BINARY 0
#endif

namespace {

// Undoes the constructor's cast: the number is the HostIo's own address, so it must fit in 32 bits
// and the object must not move or die while its record is in use.
HostIo* self(uint32_t user) { return reinterpret_cast<HostIo*>(static_cast<uintptr_t>(user)); }

// Keeps only the first failure, since later ones are often its consequences. It must run straight
// after the failing call, before anything else changes errno.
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
    // A non-empty openPath replaces whatever name the caller gives, also for openForReading.
    const char* path = io->openPath.empty() ? name : io->openPath.c_str();
    const int32_t asked = flags & MPF_OPEN_ACCESS;
    // Any access value other than read-only or write-only opens for both.
    int access = asked == MPF_OPEN_READ_ONLY ? O_RDONLY : asked == MPF_OPEN_WRITE_ONLY ? O_WRONLY : O_RDWR;
    int mode = O_BINARY | access | (flags & MPF_OPEN_CREATE ? O_CREAT | O_TRUNC : 0);
#ifdef _WIN32
    int handle = _open(path, mode, _S_IREAD | _S_IWRITE);
#else
    int handle = open(path, mode, 0666);
#endif
    return handle < 0 ? failed(io, flags & MPF_OPEN_CREATE ? "create" : "open") : handle;
}

int32_t ORV_STDCALL hostRead(int32_t handle, void* buffer, int32_t count, uint32_t user) {
#ifdef _WIN32
    int n = _read(handle, buffer, unsigned(count));
#else
    int n = int(read(handle, buffer, size_t(count)));
#endif
    // A short count, or 0 at the end of the file, is passed on and not recorded as a failure.
    return n < 0 ? failed(self(user), "read") : n;
}

int32_t ORV_STDCALL hostWrite(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
#ifdef _WIN32
    int n = _write(handle, buffer, unsigned(count));
#else
    int n = int(write(handle, buffer, size_t(count)));
#endif
    // A partial write comes back as its smaller count, with no failure noted.
    return n < 0 ? failed(self(user), "write") : n;
}

int32_t ORV_STDCALL hostSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
#ifdef _WIN32
    long at = _lseek(handle, offset, origin);
#else
    long at = long(lseek(handle, offset, origin));
#endif
    // The result is the new position from the start of the file, whatever the origin.
    return at < 0 ? failed(self(user), "seek") : int32_t(at);
}

int32_t ORV_STDCALL hostClose(int32_t handle, uint32_t user) {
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
    // Every callback gets the same number, so all failures land in this one object.
    record.openUser = record.readUser = record.writeUser = record.seekUser = record.closeUser = user;
    // The settings a new context starts with; the module takes them over unchanged.
#define SET_DEFAULT(field, value) record.field = value;
    MPF_REDIRECT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT
    record.hostToken = kernelGetHostToken();
}

int32_t HostIo::openForReading(const std::string& path) {
    // Calling the callback directly records a failed open just as for the module; hostOpen ignores
    // the mode argument.
    return hostOpen(path.c_str(), MPF_OPEN_FOR_LOAD, MPF_MODE_FOR_LOAD, record.openUser);
}

void HostIo::close(int32_t handle) { hostClose(handle, record.closeUser); }
