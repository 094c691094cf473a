#include "context.h"
#include <string.h>
#include "kernel/services.h"
#include "hotkey.h"
#include "platform/platform.h"
#include "registry.h"
#include "spin_lock.h"

namespace {

int32_t contextNode = kNoNode;
int32_t liveContextCount;
SpinLock contextLock;
// The thread that holds the context lock, 0 while it is free: a fork() made under the lock (by a
// kernel service the holder calls) must not wait for it (contextBeforeFork).
volatile uint32_t contextLockHolder;
bool forkTookContextLock;  // by contextBeforeFork, for contextAfterFork on the same thread
FilterContext fallbackContext;  // never given defaults: every I/O slot stays empty
// Entry-point calls in progress on all threads (taken under the context lock, given back by the
// call's EntryIo). While one is, the last detachment destroys nothing (contextTeardownBegin).
volatile int32_t callsInProgress;

// How often an ending thread tries the context lock before it leaves its clean-up to the
// holder: long enough to outlast a waiter's passing increment, short beside any real holder.
constexpr uint32_t kDetachLockAttempts = 4096;

void lockContext() {
    spinLockAcquire(contextLock);
    contextLockHolder = platformThreadId();
}

bool tryLockContext(uint32_t attempts) {
    if (!spinLockTryAcquire(contextLock, attempts)) return false;
    contextLockHolder = platformThreadId();
    return true;
}

void releaseContext() {
    contextLockHolder = 0;
    spinLockRelease(contextLock);
}

// Every holder of the context lock lets it go through here: it first destroys the contexts of
// threads that ended while the lock was taken (contextThreadDetach), and takes the lock back
// for those that ended between that and the release.
void unlockContext() {
    do {
        registryReapDeferred();
        releaseContext();
    } while (registryHasDeferred() && tryLockContext(1));
}

// The token that the installation in force on the thread handed to the kernel (its context's
// own until the first installation), kept in the context's reserved bytes at 376; a nested call's
// guard puts it back with the I/O table.
uint32_t installedToken(const FilterContext* context) {
    uint32_t token;
    memcpy(&token, context->reserved376, sizeof token);
    return token;
}

void setInstalledToken(FilterContext* context, uint32_t token) {
    memcpy(context->reserved376, &token, sizeof token);
}

FilterContext* lookUp() {
    if (contextNode == kNoNode) return nullptr;
    return reinterpret_cast<FilterContext*>(static_cast<uintptr_t>(registryGetPayload(contextNode)));
}

// With no context alive, a failed creation leaves nothing behind: neither a node without
// contexts nor the window class, whose procedure must not outlive the module.
void undoFailedCreation() {
    if (liveContextCount != 0) return;
    if (contextNode != kNoNode) {
        registryDestroyNode(contextNode);
        contextNode = kNoNode;
    }
    unregisterHotKeyClass();
}

}  // namespace

FilterContext* ORV_STDCALL currentContext() {
    FilterContext* context = lookUp();
    if (context) return context;
    if (ensureContext()) context = lookUp();
    return context ? context : &fallbackContext;
}

int32_t ORV_STDCALL ensureContext() {
    platformWatchProcessExit();
    lockContext();
    if (liveContextCount == 0) {
        kernelStartup();
        registerHotKeyClass();
    }
    // A node without entries can be dropped by any thread's clean-up; recreate it then.
    if (contextNode == kNoNode || !registryHasNode(contextNode)) {
        contextNode = registryCreateNode(destroyContext);
        if (contextNode == kNoNode) {
            undoFailedCreation();
            unlockContext();
            return 0;
        }
    }
    auto* context = static_cast<FilterContext*>(kernelAllocZeroed(sizeof(FilterContext), 1));
    if (!context) {
        undoFailedCreation();
        unlockContext();
        return 0;
    }
    if (!registrySetPayload(contextNode, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)))) {
        kernelFree(context);
        undoFailedCreation();
        unlockContext();
        return 0;
    }
    initContextDefaults(context);
    context->hostToken = kernelGetHostToken();
    setInstalledToken(context, context->hostToken);
    ++liveContextCount;
    unlockContext();
    return 1;
}

void ORV_STDCALL initContextDefaults(FilterContext* context) {
    context->openFn = kernelFileOpen;
    context->readFn = kernelFileRead;
    context->writeFn = kernelFileWrite;
    context->seekFn = kernelFileSeek;
    context->closeFn = kernelFileClose;
#define SET_DEFAULT(field, value) context->field = value;
    MPF_CONTEXT_DEFAULTS(SET_DEFAULT)
#undef SET_DEFAULT
    platformTempPath(context->tempPath, sizeof context->tempPath);
}

int32_t ORV_STDCALL destroyContext(uint32_t payload) {
    auto* context = reinterpret_cast<FilterContext*>(static_cast<uintptr_t>(payload));
    if (context->hotKeyWindow) clearContextHotKey(context);
    kernelFree(context);
    if (--liveContextCount == 0) {
        contextNode = kNoNode;
        unregisterHotKeyClass();
    }
    return 0;
}

namespace {

constexpr size_t kInstalledBytes = sizeof(EntryIo::Call::saved);
static_assert(kInstalledBytes == 14 * 4, "the fourteen words at offsets 4 to 56");

// Installs the record in the calling thread's context, making the context on a thread's first
// call. For an entry point's call (call not null) it also, under the same hold of the lock and
// with a null record too: counts the call among those in progress, saves the thread's I/O table
// and installed token first when another call is in progress on the thread, and counts the call
// in the context's first reserved word (0 outside calls).
int32_t install(const IoRedirect* record, EntryIo::Call* call) {
    if (!record && !call) return 1;
    lockContext();
    FilterContext* context = lookUp();
    if (!context && record) {
        unlockContext();
        if (!ensureContext()) return 0;
        lockContext();
        context = lookUp();
        if (!context) {
            unlockContext();
            return 0;
        }
    }
    if (call) {
        platformInterlockedIncrement(&callsInProgress);
        call->counted = true;
    }
    if (call && context) {
        if (context->reserved0 != 0) {
            memcpy(call->saved, &context->openFn, kInstalledBytes);
            call->savedToken = installedToken(context);
            call->restore = true;
        }
        ++context->reserved0;
        call->context = context;
    }
    // A record that is the context itself is not copied, nor its token handed on.
    if (record && context != record) {
        memcpy(&context->openFn, &record->openFn, kInstalledBytes);
        kernelSetHostToken(record->hostToken);
        setInstalledToken(context, record->hostToken);
    }
    unlockContext();
    return 1;
}

}  // namespace

int32_t ORV_STDCALL installIoRedirect(const IoRedirect* record) { return install(record, nullptr); }

EntryIo::EntryIo(const IoRedirect* record) : installed_(install(record, &call_) != 0) {}

// Only the thread itself touches its context's table, token and count, so none needs the lock
// here; a context with a call in progress is destroyed by no other thread. The call stops
// counting as in progress last.
EntryIo::~EntryIo() {
    if (FilterContext* context = call_.context) {
        --context->reserved0;
        if (call_.restore) {
            memcpy(&context->openFn, call_.saved, kInstalledBytes);
            if (installedToken(context) != call_.savedToken) {
                kernelSetHostToken(call_.savedToken);
                setInstalledToken(context, call_.savedToken);
            }
        }
    }
    if (call_.counted) platformInterlockedDecrement(&callsInProgress);
}

int32_t ORV_STDCALL ioOpen(const char* fileName, int32_t flags, int32_t mode) {
    FilterContext* c = currentContext();
    return c->openFn ? c->openFn(fileName, flags, mode, c->openUser) : -1;
}

int32_t ORV_STDCALL ioRead(int32_t handle, void* buffer, int32_t count) {
    FilterContext* c = currentContext();
    return c->readFn ? c->readFn(handle, buffer, count, c->readUser) : -1;
}

int32_t ORV_STDCALL ioWrite(int32_t handle, const void* buffer, int32_t count) {
    FilterContext* c = currentContext();
    return c->writeFn ? c->writeFn(handle, buffer, count, c->writeUser) : -1;
}

int32_t ORV_STDCALL ioSeek(int32_t handle, int32_t offset, int32_t origin) {
    FilterContext* c = currentContext();
    return c->seekFn ? c->seekFn(handle, offset, origin, c->seekUser) : -1;
}

int32_t ORV_STDCALL ioClose(int32_t handle) {
    FilterContext* c = currentContext();
    return c->closeFn ? c->closeFn(handle, c->closeUser) : -1;
}

#ifdef MACPAINT_TEST_HOOKS
int32_t ORV_STDCALL contextLiveCount() { return liveContextCount; }
int32_t ORV_STDCALL contextNodeHandle() { return contextNode; }
FilterContext* ORV_STDCALL contextFallback() { return &fallbackContext; }
#endif

bool contextTeardownBegin(uint32_t attempts) {
    if (attempts == 0) {
        lockContext();
    } else if (!tryLockContext(attempts)) {
        return false;
    }
    // A call in progress goes on with its context, which the teardown would free under it (or,
    // gone, the call would fall back on the kernel's own files): leave everything, since the
    // process is ending or the module is unloaded under a running call.
    if (callsInProgress == 0) return true;
    unlockContext();
    return false;
}

void contextTeardownEnd() { unlockContext(); }

// Runs under the loader lock on Windows. The holder of the context lock may be waiting for
// that lock (kernelStartup, the window class and window calls go out of the module), so an
// ending thread never waits for the context lock: it tries it briefly and otherwise marks its
// entries as ended for the holder to destroy, or the final detachment. It does wait for the
// registry lock, whose holders only walk and link lists and never call out of the module.
void contextThreadDetach() {
    if (tryLockContext(kDetachLockAttempts)) {
        registryDetach(0);
        unlockContext();
        return;
    }
    if (registryDeferDetach() && tryLockContext(kDetachLockAttempts)) unlockContext();
}

// Both locks, in their order, so that a child process never starts with a change half made; the
// context lock not when the forking thread holds it already (a kernel service that it calls under
// the lock forks), which the child's copy of that thread then lets go as usual.
void contextBeforeFork() {
    forkTookContextLock = contextLockHolder != platformThreadId();
    if (forkTookContextLock) lockContext();
    registryLockForFork();
}

// In the child the lock's counter is set rather than decremented: waiters' passing increments were
// copied with it, and their threads do not exist there.
void contextAfterFork(bool child) {
    registryUnlockAfterFork(child);
    if (!child) {
        if (forkTookContextLock) releaseContext();
    } else if (forkTookContextLock) {
        contextLockHolder = 0;
        contextLock.counter = 0;
    } else {
        contextLockHolder = platformThreadId();  // the child's thread has an identifier of its own
        contextLock.counter = 1;
    }
}
