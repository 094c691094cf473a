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
FilterContext fallbackContext;  // never given defaults: every I/O slot stays empty

// How often an ending thread tries the context lock before it leaves its clean-up to the
// holder: long enough to outlast a waiter's passing increment, short beside any real holder.
constexpr uint32_t kDetachLockAttempts = 4096;

// Every holder of the context lock lets it go through here: it first destroys the contexts of
// threads that ended while the lock was taken (contextThreadDetach), and takes the lock back
// for those that ended between that and the release.
void unlockContext() {
    do {
        registryReapDeferred();
        spinLockRelease(contextLock);
    } while (registryHasDeferred() && spinLockTryAcquire(contextLock, 1));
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
    spinLockAcquire(contextLock);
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

// Installs the record in the calling thread's context, making the context on a thread's first
// call. For an entry point's call (call not null) it also, under the same hold of the lock and
// with a null record too: saves the thread's I/O table first when another call is in progress on
// the thread, and counts the call in the context's first reserved word (0 outside calls).
int32_t install(const IoRedirect* record, EntryIo::Call* call) {
    if (!record && !call) return 1;
    spinLockAcquire(contextLock);
    FilterContext* context = lookUp();
    if (!context && record) {
        unlockContext();
        if (!ensureContext()) return 0;
        spinLockAcquire(contextLock);
        context = lookUp();
        if (!context) {
            unlockContext();
            return 0;
        }
    }
    if (call && context) {
        if (context->reserved0 != 0) {
            memcpy(call->saved, &context->openFn, kInstalledBytes);
            call->restore = true;
        }
        ++context->reserved0;
        call->context = context;
    }
    // A record that is the context itself is not copied, nor its token handed on.
    if (record && context != record) {
        memcpy(&context->openFn, &record->openFn, kInstalledBytes);
        kernelSetHostToken(record->hostToken);
    }
    unlockContext();
    return 1;
}

}  // namespace

int32_t ORV_STDCALL installIoRedirect(const IoRedirect* record) { return install(record, nullptr); }

EntryIo::EntryIo(const IoRedirect* record) : installed_(install(record, &call_) != 0) {}

// Only the thread itself touches its context's table and count, so neither needs the lock here.
EntryIo::~EntryIo() {
    if (!call_.context) return;
    --call_.context->reserved0;
    if (call_.restore) memcpy(&call_.context->openFn, call_.saved, kInstalledBytes);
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
        spinLockAcquire(contextLock);
        return true;
    }
    return spinLockTryAcquire(contextLock, attempts);
}

void contextTeardownEnd() { unlockContext(); }

// Runs under the loader lock on Windows. The holder of the context lock may be waiting for
// that lock (kernelStartup, the window class and window calls go out of the module), so an
// ending thread never waits for the context lock: it tries it briefly and otherwise marks its
// entries as ended for the holder to destroy, or the final detachment. It does wait for the
// registry lock, which is held only for the registry's own work outside load notifications.
void contextThreadDetach() {
    if (spinLockTryAcquire(contextLock, kDetachLockAttempts)) {
        registryDetach(0);
        unlockContext();
        return;
    }
    if (registryDeferDetach() && spinLockTryAcquire(contextLock, kDetachLockAttempts)) unlockContext();
}
