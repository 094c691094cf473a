// The host's own file functions for the module, over the platform's descriptors.
#include "io.h"
#include <errno.h>
#include <string.h>
#include <new>
#include "kernel/services.h"

namespace {

// Serves the module's file calls from one of three places: a vector of bytes in memory, a file the
// host already holds open, or a descriptor opened by path. The flags and the current source and
// sink decide that in open, and the handle it returns steers read, write, seek and close to the
// same place. Each function finds its HostIo in the user value, and open starts the position in
// memory or in the held file at 0. A failure passes through failed, which keeps the first one. A
// Call has to be alive around the module's calls, since it sets the source and sink.
HostIo* self(uint32_t user) { return reinterpret_cast<HostIo*>(static_cast<uintptr_t>(user)); }

// The handles of the bytes in memory and of the held file; the C runtime never gives out a
// descriptor this high.
constexpr int32_t kMemoryHandle = 0x7FFF0000;
constexpr int32_t kHeldHandle = 0x7FFF0001;

// Seeks within something of size bytes (the C runtime's origins); -1 when origin or the place
// reached is not allowed.
int64_t placeAfterSeek(int64_t at, int64_t size, int32_t offset, int32_t origin) {
    // Origin 0 counts from the start, 1 from the current place and 2 from the end.
    if (origin < 0 || origin > 2) return -1;
    // The sum is made in 64 bits, so it cannot overflow. With size 100, origin 2 and offset -128
    // the place is -28 and refused; origin 0 and offset 200 gives 200, which is allowed although
    // it lies past the end.
    const int64_t place = (origin == 0 ? 0 : origin == 1 ? at : size) + offset;
    return place < 0 || place > INT32_MAX ? -1 : place;
}

}  // namespace

const char* ioCallWords(IoCall call) {
    switch (call) {
        case IoCall::none: break;
        case IoCall::open: return "cannot be opened";
        case IoCall::create: return "cannot be created";
        case IoCall::read: return "cannot be read";
        case IoCall::write: return "cannot be written";
        case IoCall::seek: return "the seek failed";
        case IoCall::close: return "the close failed";
    }
    return "";
}

int32_t HostIo::failed(IoCall call) {
    // A later failure, such as a close after a failed read, must not hide the cause, so only the
    // first is kept. errno is read here, so a caller that finds the error itself sets errno just
    // before.
    if (!failure_) failure_ = {call, errno};
    return -1;
}

// The module passes the C runtime's flag values (the header's MPF_OPEN_*). A file opened with
// create always starts empty, so no tail of an older file survives.
int32_t ORV_STDCALL HostIo::open(const char* name, int32_t flags, int32_t, uint32_t user) {
    HostIo* io = self(user);
    const bool create = flags & MPF_OPEN_CREATE;
    // The direction picks the side: a create looks at the sink alone, any other open at the source
    // alone. One call can therefore read from memory and write to a file.
    if ((create && io->sink_.bytes_) || (!create && io->source_.bytes_)) {
        io->memoryAt_ = 0;
        if (create) io->sink_.bytes_->clear();
        return kMemoryHandle;
    }
    // Nothing is opened again here; going back to position 0 is what makes each open start at the
    // first byte.
    if (!create && io->source_.held_ >= 0) {
        io->heldAt_ = 0;
        return kHeldHandle;
    }
    // With a path in the sink, the name from the module is ignored and the file is created at that
    // path.
    const bool ownFile = create && !io->sink_.path_.empty();
    const int32_t asked = flags & MPF_OPEN_ACCESS;
    const Access access = asked == MPF_OPEN_READ_ONLY ? Access::read : asked == MPF_OPEN_WRITE_ONLY ? Access::write
                                                                                                : Access::readWrite;
    if (create) beginCreating();
    const int handle = openDescriptor(ownFile ? io->sink_.path_ : std::string(name), access, create, ownFile);
    if (create) endCreating();
    return handle < 0 ? io->failed(create ? IoCall::create : IoCall::open) : handle;
}

int32_t ORV_STDCALL HostIo::read(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    HostIo* io = self(user);
    if (handle == kMemoryHandle && io->source_.bytes_) {
        const std::vector<uint8_t>& bytes = *io->source_.bytes_;
        // A seek may have left the position past the end. At 200 in 100 bytes the plain
        // subtraction would wrap to a huge size_t, so what is left is taken as 0.
        const size_t left = io->memoryAt_ < bytes.size() ? bytes.size() - io->memoryAt_ : 0;
        // A request for 512 bytes with 100 left gives 100, and the next one 0, which is how the
        // module sees the end. A negative count gives 0 too.
        const size_t n = count < 0 ? 0 : size_t(count) < left ? size_t(count) : left;
        // The data pointer of an empty vector may be null, which memcpy does not allow even for 0
        // bytes.
        if (n) memcpy(buffer, bytes.data() + io->memoryAt_, n);
        io->memoryAt_ += n;
        return int32_t(n);
    }
    if (handle == kHeldHandle && io->source_.held_ >= 0) {
        const int32_t n = readDescriptorAt(io->source_.held_, buffer, count, io->heldAt_);
        if (n < 0) return io->failed(IoCall::read);
        // The position moves by what was read, not by what was asked, so a short read loses no
        // bytes.
        io->heldAt_ += n;
        return n;
    }
    const int32_t n = readDescriptor(handle, buffer, count);
    return n < 0 ? io->failed(IoCall::read) : n;
}

// A write stores all it is given or fails with the system's reason (a full disk, a file-size
// limit), which the host then reports.
int32_t ORV_STDCALL HostIo::write(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
    HostIo* io = self(user);
    // Refused before the count reaches bytes + count below, where a negative one would give insert
    // a reversed range.
    if (count < 0) {
        errno = EINVAL;
        return io->failed(IoCall::write);
    }
    if (handle == kMemoryHandle && io->sink_.bytes_) {
        // The module calls this through a function pointer, and a C++ exception must not run
        // through its frames. Running out of memory becomes ENOMEM and -1, reported like a full
        // disk.
        try {
            const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
            io->sink_.bytes_->insert(io->sink_.bytes_->end(), bytes, bytes + count);
        } catch (const std::bad_alloc&) {
            errno = ENOMEM;
            return io->failed(IoCall::write);
        }
        return count;
    }
    return writeDescriptor(handle, buffer, count) ? count : io->failed(IoCall::write);
}

int32_t ORV_STDCALL HostIo::seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    HostIo* io = self(user);
    const std::vector<uint8_t>* bytes = io->source_.bytes_ ? io->source_.bytes_ : io->sink_.bytes_;
    if (handle == kMemoryHandle && bytes) {
        const int64_t at = placeAfterSeek(int64_t(io->memoryAt_), int64_t(bytes->size()), offset, origin);
        if (at < 0) {
            errno = EINVAL;
            return io->failed(IoCall::seek);
        }
        io->memoryAt_ = size_t(at);
        return int32_t(at);
    }
    if (handle == kHeldHandle && io->source_.held_ >= 0) {
        // The file's size matters only to a seek from the end, so it is asked for only then; for
        // the other origins the 0 is not used.
        const int64_t end = origin == 2 ? descriptorSize(io->source_.held_) : 0;
        if (end < 0) return io->failed(IoCall::seek);
        const int64_t at = placeAfterSeek(io->heldAt_, end, offset, origin);
        if (at < 0) {
            errno = EINVAL;
            return io->failed(IoCall::seek);
        }
        io->heldAt_ = at;
        return int32_t(at);
    }
    const int64_t at = seekDescriptor(handle, offset, origin);
    // The position goes back as an int32_t, so one above 2147483647 counts as a failure rather
    // than being cut to a wrong value.
    return at < 0 || at > INT32_MAX ? io->failed(IoCall::seek) : int32_t(at);
}

int32_t ORV_STDCALL HostIo::close(int32_t handle, uint32_t user) {
    HostIo* io = self(user);
    // The bytes belong to whoever made the source or sink and stay there for them after the close.
    if (handle == kMemoryHandle && (io->source_.bytes_ || io->sink_.bytes_)) return 0;
    if (handle == kHeldHandle && io->source_.held_ >= 0) return 0;  // the host closes it
    return closeDescriptor(handle) < 0 ? io->failed(IoCall::close) : 0;
}

HostIo::HostIo() {
    // The user value has 32 bits, so self gets the right pointer back only where addresses fit in
    // 32 bits. It is also why a HostIo cannot be copied or moved: the record would still name the
    // old object.
    uint32_t user = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    record.openFn = open;
    record.readFn = read;
    record.writeFn = write;
    record.seekFn = seek;
    record.closeFn = close;
    record.openUser = record.readUser = record.writeUser = record.seekUser = record.closeUser = user;
    // The settings a new context starts with; the module takes them over unchanged.
#define SET_DEFAULT(field, value) record.field = value;
    MPF_REDIRECT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT
    record.hostToken = kernelGetHostToken();
}

HostIo::Call::Call(HostIo& io, const IoSource& source, const IoSink& sink) : io_(io) {
    // The source and sink carry plain pointers and a descriptor, not copies of the data, so the
    // bytes and the open file must outlive the Call.
    io_.source_ = source;
    io_.sink_ = sink;
    io_.failure_ = IoFailure();
}

HostIo::Call::~Call() {
    // Drops the pointers to the caller's data but leaves failure_ alone, so that failure() can
    // still be asked after the Call has ended.
    io_.source_ = IoSource();
    io_.sink_ = IoSink();
}

int32_t HostIo::Call::openForReading(const std::string& name) {
    // This takes the same route as an open by the module, so a source in memory or held open is
    // used here too and the name then has no effect.
    return HostIo::open(name.c_str(), MPF_OPEN_FOR_LOAD, MPF_MODE_FOR_LOAD, io_.record.openUser);
}

void HostIo::Call::close(int32_t handle) { HostIo::close(handle, io_.record.closeUser); }
