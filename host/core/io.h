// The host's file functions for the module: an IoRedirect over the C runtime's descriptors
// (host/platform), which each call of an entry point points at one source to read from and one
// sink to write to.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "macpaint_filter.h"
#include "host/platform/files.h"

// The host's file function that failed.
enum class IoCall { none, open, create, read, write, seek, close };
// "cannot be opened", "cannot be created", "cannot be read", "cannot be written", "the seek
// failed", "the close failed".
const char* ioCallWords(IoCall call);

// The first file function that failed in a call, and the system's error (errno) it gave.
struct IoFailure {
    IoCall call = IoCall::none;
    int error = 0;
    explicit operator bool() const { return call != IoCall::none; }
};

// Where a call's opens for reading lead: by default the file the module names; or what an input
// holds: its bytes in memory (standard input, a pipe), or its open file, which each open starts
// at its first byte, which reads go on in from a position of their own, and which a close leaves
// open (a probe and the load after it read one open file).
class IoSource {
public:
    IoSource() = default;
    explicit IoSource(const Input& input)
        : bytes_(input.inMemory() ? &input.memory() : nullptr), held_(input.descriptor()) {}

private:
    friend class HostIo;
    const std::vector<uint8_t>* bytes_ = nullptr;
    int held_ = -1;
};

// Where a call's opens for writing lead: by default the file the module names, created or
// emptied; or bytes in memory (a file for standard output); or a new file of the host's own at a
// path of its own, whatever name the module passes (a save stores the user's file name in the
// MacBinary header while its bytes go to a temporary file), created exclusively and never
// through a link, so that nothing planted at its name is written through.
class IoSink {
public:
    IoSink() = default;
    explicit IoSink(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
    static IoSink newFile(const std::string& path) {
        IoSink sink;
        sink.path_ = path;
        return sink;
    }

private:
    friend class HostIo;
    std::vector<uint8_t>* bytes_ = nullptr;
    std::string path_;
};

// File functions over the C runtime, handed to the module in every request. Each thread of work
// keeps its own; the user value of every function is the HostIo itself. A call of an entry point
// goes through a HostIo::Call, which points the functions at that call's source and sink and, as
// it ends, leaves them opening files by name again.
class HostIo {
public:
    HostIo();
    HostIo(const HostIo&) = delete;
    HostIo& operator=(const HostIo&) = delete;
    IoRedirect record{};
    // The first file function that failed in the last call, none when every one succeeded.
    IoFailure failure() const { return failure_; }

    class Call {
    public:
        Call(HostIo& io, const IoSource& source, const IoSink& sink = IoSink());
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        // Opens name for reading with the function the module gets (the file a probe is given);
        // -1 on failure.
        int32_t openForReading(const std::string& name);
        void close(int32_t handle);

    private:
        HostIo& io_;
    };

private:
    static int32_t ORV_STDCALL open(const char* name, int32_t flags, int32_t mode, uint32_t user);
    static int32_t ORV_STDCALL read(int32_t handle, void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL write(int32_t handle, const void* buffer, int32_t count, uint32_t user);
    static int32_t ORV_STDCALL seek(int32_t handle, int32_t offset, int32_t origin, uint32_t user);
    static int32_t ORV_STDCALL close(int32_t handle, uint32_t user);
    int32_t failed(IoCall call);

    IoSource source_;
    IoSink sink_;
    size_t memoryAt_ = 0;  // the position in the source's or the sink's bytes
    int64_t heldAt_ = 0;   // the position in the source's open file
    IoFailure failure_;
};
