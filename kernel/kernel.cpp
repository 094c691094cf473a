// Stand-in host kernel ORVKRN: memory from the C heap, palettes, start-up and host token,
// file functions over the C runtime, and the test controls.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#include <atomic>
#include "control.h"
#include "internal.h"

#ifndef O_BINARY
// POSIX systems have no text mode and usually no such flag, so the zero lets openFlags start from
// O_BINARY on both platforms.
#define O_BINARY 0
#endif

namespace {

// Atomic because services may be called on several threads at once; static storage starts them all
// at zero or null, so the controls are off before the first kernelTestReset.
std::atomic<int32_t> counts[kernelServiceCount];
// Calls left until the failure: 0 is idle, 1 fails the next call.
std::atomic<int32_t> failAt[kernelServiceCount];
std::atomic<int32_t> failAllocationAt;
std::atomic<bool> allocatorCallsLoader;
std::atomic<int32_t> liveBlocks;
std::atomic<uint32_t> lastHostToken;
std::atomic<KernelHook> hooks[kernelServiceCount];
std::atomic<void*> hookUsers[kernelServiceCount];
std::atomic<KernelHook> observer;
std::atomic<void*> observerUser;

uint32_t threadId() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

// Counts down a failure trigger; true when this call is the one that fails.
bool triggered(std::atomic<int32_t>& trigger) {
    // With 3 stored, successive calls take 3, 2 and 1; the one that takes 1 returns true and
    // leaves 0, which switches the trigger off. A failed exchange reloads n, so threads racing
    // here each take a different number and just one of them fails.
    int32_t n = trigger.load();
    while (n > 0) {
        if (trigger.compare_exchange_weak(n, n - 1)) return n == 1;
    }
    return false;
}

// Built from the same list as the KernelService enum, so a service's number is its index; the
// entry Alloc becomes "kernelAlloc".
const char* const serviceNames[kernelServiceCount] = {
#define KERNEL_SERVICE_NAME(name, ordinal, bytes, result, parameters) "kernel" #name,
    MPF_KERNEL_SERVICES(KERNEL_SERVICE_NAME)
#undef KERNEL_SERVICE_NAME
};

// Map the host's open flags and permission mode (C runtime values) to the platform's.
int openFlags(int32_t flags) {
    int result = O_BINARY;
    switch (flags & MPF_OPEN_ACCESS) {
        case MPF_OPEN_READ_ONLY: result |= O_RDONLY; break;
        case MPF_OPEN_WRITE_ONLY: result |= O_WRONLY; break;
        default: result |= O_RDWR; break;
    }
    if (flags & MPF_OPEN_APPEND) result |= O_APPEND;
    if (flags & MPF_OPEN_CREATE) result |= O_CREAT;
    if (flags & MPF_OPEN_TRUNCATE) result |= O_TRUNC;
    if (flags & MPF_OPEN_EXCLUSIVE) result |= O_EXCL;
    return result;
}

int openMode(int32_t mode) {
#ifdef _WIN32
    // The mode matters only when open creates a file.
    return (mode & MPF_MODE_READ ? _S_IREAD : 0) | (mode & MPF_MODE_WRITE ? _S_IWRITE : 0);
#else
    // Windows files are always readable; write permission means read and write.
    return mode & MPF_MODE_WRITE ? 0666 : (mode & MPF_MODE_READ ? 0444 : 0);
#endif
}

// An allocation's question to the loader (kernelTestAllocatorCallsLoader).
void askLoader() {
    if (!allocatorCallsLoader.load()) return;
#ifdef _WIN32
    GetModuleHandleA("kernel32.dll");
#else
    // A null name gives a handle to the running program itself; dlclose gives back the reference
    // that dlopen took.
    if (void* program = dlopen(nullptr, RTLD_NOW)) dlclose(program);
#endif
}

}  // namespace

// The service number indexes the arrays unchecked, so it must lie between 0 and kernelServiceCount
// - 1.
bool kernelEnter(int32_t service, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    counts[service].fetch_add(1);
    // The thread's id only for an observer or a hook: on Linux it costs a system call.
    KernelHook o = observer.load(), h = hooks[service].load();
    // Tests and calls use the copies loaded above, so another thread that clears a control in
    // between cannot turn a checked pointer into null.
    if (o || h) {
        KernelCall call{service, threadId(), {a0, a1, a2, a3}};
        if (o) o(&call, observerUser.load());
        if (h) h(&call, hookUsers[service].load());
    }
    // Counted down after the hook has run, so a hook that sets kernelTestFailCall(service, 1)
    // makes this very call fail.
    return triggered(failAt[service]);
}

ORVKRN_API void* ORV_STDCALL kernelAlloc(uint32_t bytes) {
    const bool serviceFails = kernelEnter(kernelServiceAlloc, bytes, 0, 0, 0);
    // With failAt at 1 and failAllocationAt at 2, this call fails and takes the second counter to
    // 1, so the next allocation fails too.
    if (triggered(failAllocationAt) || serviceFails) return nullptr;  // both counters always advance
    askLoader();
    // malloc(0) may return null, which callers would read as no memory; one byte gives them a real
    // block to free.
    void* block = malloc(bytes ? bytes : 1);
    if (block) liveBlocks.fetch_add(1);
    return block;
}

// The second argument only reaches the observer and the hook; the size is bytes alone.
ORVKRN_API void* ORV_STDCALL kernelAllocZeroed(uint32_t bytes, uint32_t one) {
    const bool serviceFails = kernelEnter(kernelServiceAllocZeroed, bytes, one, 0, 0);
    if (triggered(failAllocationAt) || serviceFails) return nullptr;  // both counters always advance
    askLoader();
    void* block = calloc(bytes ? bytes : 1, 1);
    if (block) liveBlocks.fetch_add(1);
    return block;
}

ORVKRN_API void ORV_STDCALL kernelFree(void* block) {
    // The result is dropped: a free cannot fail, though a pending trigger still counts down.
    kernelEnter(kernelServiceFree, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(block)), 0, 0, 0);
    // Freeing null counts as a call but leaves liveBlocks as it was.
    if (!block) return;
    liveBlocks.fetch_sub(1);
    free(block);
}

ORVKRN_API int32_t ORV_STDCALL kernelSetPalette(BitmapDescriptor* bitmap, const uint8_t* entries, int32_t count) {
    if (kernelEnter(kernelServiceSetPalette, addressOf(bitmap), addressOf(entries), count, 0)) return 0;
    // Must come before the copy, where a negative count would turn into a huge size.
    if (count <= 0) return 0;
    // A count of 2 copies 8 bytes; a count of 256 is cut to 16 entries, 64 bytes, and the caller
    // learns this from the result.
    int32_t stored = count < kPaletteCapacity ? count : kPaletteCapacity;
    memcpy(bitmapPalette(bitmap), entries, stored * 4);
    return stored;
}

ORVKRN_API int32_t ORV_STDCALL kernelStartup(void) {
    kernelEnter(kernelServiceStartup, 0, 0, 0, 0);
    return 1;
}

ORVKRN_API uint32_t ORV_STDCALL kernelGetHostToken(void) {
    kernelEnter(kernelServiceGetHostToken, 0, 0, 0, 0);
    return kHostToken;
}

ORVKRN_API int32_t ORV_STDCALL kernelSetHostToken(uint32_t token) {
    kernelEnter(kernelServiceSetHostToken, token, 0, 0, 0);
    // Kept for kernelTestLastHostToken alone; kernelGetHostToken goes on returning kHostToken.
    lastHostToken.store(token);
    return 1;
}

ORVKRN_API int32_t ORV_STDCALL kernelFileOpen(const char* fileName, int32_t flags, int32_t mode, uint32_t user) {
    // A forced failure gives -1, the same as open itself, and touches no file.
    if (kernelEnter(kernelServiceFileOpen, addressOf(fileName), flags, mode, user)) return -1;
    return open(fileName, openFlags(flags), openMode(mode));
}

ORVKRN_API int32_t ORV_STDCALL kernelFileRead(int32_t handle, void* buffer, int32_t count, uint32_t user) {
    if (kernelEnter(kernelServiceFileRead, handle, addressOf(buffer), count, user)) return -1;
    // May deliver fewer bytes than asked for, and 0 at the end of the file.
    return read(handle, buffer, count);
}

ORVKRN_API int32_t ORV_STDCALL kernelFileWrite(int32_t handle, const void* buffer, int32_t count, uint32_t user) {
    if (kernelEnter(kernelServiceFileWrite, handle, addressOf(buffer), count, user)) return -1;
    return write(handle, buffer, count);
}

ORVKRN_API int32_t ORV_STDCALL kernelFileSeek(int32_t handle, int32_t offset, int32_t origin, uint32_t user) {
    if (kernelEnter(kernelServiceFileSeek, handle, offset, origin, user)) return -1;
    // The origin goes through unmapped, unlike the open flags; 0 means the start of the file on
    // both platforms.
    return static_cast<int32_t>(lseek(handle, offset, origin));
}

ORVKRN_API int32_t ORV_STDCALL kernelFileClose(int32_t handle, uint32_t user) {
    // A forced failure returns before close, so the handle is still open afterwards.
    if (kernelEnter(kernelServiceFileClose, handle, user, 0, 0)) return -1;
    return close(handle);
}

ORVKRN_API void ORV_STDCALL kernelTestReset(void) {
    // The user values stay behind, but are read only beside a non-null hook or observer.
    // liveBlocks and lastHostToken also survive a reset: blocks allocated before it can still be
    // freed after it.
    observer.store(nullptr);
    for (int i = 0; i < kernelServiceCount; ++i) {
        counts[i].store(0);
        failAt[i].store(0);
        hooks[i].store(nullptr);
    }
    failAllocationAt.store(0);
    allocatorCallsLoader.store(false);
    kernelResetBitmapControls();
}

ORVKRN_API int32_t ORV_STDCALL kernelTestCount(int32_t service) { return counts[service].load(); }
ORVKRN_API void ORV_STDCALL kernelTestFailCall(int32_t service, int32_t nth) { failAt[service].store(nth); }
ORVKRN_API void ORV_STDCALL kernelTestFailAllocation(int32_t nth) { failAllocationAt.store(nth); }
ORVKRN_API void ORV_STDCALL kernelTestAllocatorCallsLoader(int32_t on) { allocatorCallsLoader.store(on != 0); }

ORVKRN_API void ORV_STDCALL kernelTestSetHook(int32_t service, KernelHook hook, void* user) {
    // Stored before the hook, so a call on another thread that already finds the new hook finds
    // its value as well.
    hookUsers[service].store(user);
    hooks[service].store(hook);
}

ORVKRN_API void ORV_STDCALL kernelTestSetObserver(KernelHook o, void* user) {
    observerUser.store(user);
    observer.store(o);
}

ORVKRN_API int32_t ORV_STDCALL kernelTestLiveBlocks(void) { return liveBlocks.load(); }
ORVKRN_API uint32_t ORV_STDCALL kernelTestLastHostToken(void) { return lastHostToken.load(); }
ORVKRN_API const char* ORV_STDCALL kernelServiceName(int32_t service) {
    return service >= 0 && service < kernelServiceCount ? serviceNames[service] : "?";
}
