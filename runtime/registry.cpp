#include "registry.h"
#include "kernel/services.h"
#include "platform/platform.h"
#include "spin_lock.h"

namespace {

ModuleNode* registryHead;
SpinLock registryLock;
// The thread identifier of an entry whose thread has ended with its clean-up deferred; no
// thread has identifier 0, so no lookup finds such an entry.
constexpr uint32_t kEndedThread = 0;
uint32_t lockAttempts;  // 0: wait as long as it takes

// When this returns false the caller must leave without calling unlockRegistry, because the
// release decrements the counter whether or not the caller owns the lock. False is possible only
// after registryBoundLockWaits has set a nonzero bound.
bool lockRegistry() {
    if (lockAttempts == 0) {
        spinLockAcquire(registryLock);
        return true;
    }
    return spinLockTryAcquire(registryLock, lockAttempts);
}

void unlockRegistry() { spinLockRelease(registryLock); }

ModuleNode* asNode(int32_t handle) { return reinterpret_cast<ModuleNode*>(static_cast<uintptr_t>(handle)); }

// Compares addresses without reading through the handle, so a value that is not in the list,
// kNoNode included, yields 0. The caller holds the lock, and must keep it for as long as it uses
// the node.
int32_t registryContainsNode(int32_t handle) {
    for (ModuleNode* n = registryHead; n; n = n->next)
        if (n == asNode(handle)) return 1;
    return 0;
}

ThreadEntry* findThreadEntry(ModuleNode* node) {
    uint32_t self = platformThreadId();
    for (ThreadEntry* e = node->firstEntry; e; e = e->next)
        if (e->threadId == self) return e;
    return nullptr;
}

// Leaves the node's own links as they are and frees nothing; the caller still owns the memory and
// its entries.
void unlinkNode(ModuleNode* node) {
    if (node == registryHead) registryHead = node->next;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
}

void unlinkEntry(ModuleNode* node, ThreadEntry* entry) {
    if (entry == node->firstEntry) node->firstEntry = entry->next;
    if (entry->prev) entry->prev->next = entry->next;
    if (entry->next) entry->next->prev = entry->prev;
}

ThreadEntry* findEntryOf(uint32_t threadId, ModuleNode** node) {
    for (*node = registryHead; *node; *node = (*node)->next)
        for (ThreadEntry* e = (*node)->firstEntry; e; e = e->next)
            if (e->threadId == threadId) return e;
    return nullptr;
}

// Takes every node without entries out of the list; they come back chained through next.
ModuleNode* unlinkEmptyNodes() {
    ModuleNode* empty = nullptr;
    for (ModuleNode* node = registryHead; node;) {
        ModuleNode* next = node->next;
        if (!node->firstEntry) {
            unlinkNode(node);
            node->next = empty;
            empty = node;
        }
        node = next;
    }
    return empty;
}

void freeNodes(ModuleNode* chain) {
    while (chain) {
        ModuleNode* next = chain->next;
        kernelFree(chain);
        chain = next;
    }
}

// A node already out of the list: each entry's payload to the destructor, then every block back.
void destroyUnlinkedNode(ModuleNode* node) {
    for (ThreadEntry* e = node->firstEntry; e;) {
        ThreadEntry* next = e->next;
        if (node->destructor) node->destructor(e->payload);
        kernelFree(e);
        e = next;
    }
    kernelFree(node);
}

// Destroys the entries of one thread identifier one at a time: each leaves its list under the lock,
// and its destructor and kernelFree run after the lock is let go. Then the nodes left without
// entries are dropped: always, or only when an entry was destroyed.
void destroyEntriesOf(uint32_t threadId, bool alwaysDropEmpty) {
    bool destroyed = false;
    for (;;) {
        if (!lockRegistry()) return;
        ModuleNode* node;
        ThreadEntry* entry = findEntryOf(threadId, &node);
        if (!entry) break;
        unlinkEntry(node, entry);
        const PayloadDestructor destructor = node->destructor;
        const uint32_t payload = entry->payload;
        unlockRegistry();
        if (destructor) destructor(payload);
        kernelFree(entry);
        destroyed = true;
    }
    ModuleNode* empty = destroyed || alwaysDropEmpty ? unlinkEmptyNodes() : nullptr;
    unlockRegistry();
    freeNodes(empty);
}

}  // namespace

// Passing 0 goes back to waiting without limit.
void registryBoundLockWaits(uint32_t attempts) { lockAttempts = attempts; }

void registryLockForFork() { spinLockAcquire(registryLock); }

// In the child the counter is set, not decremented: another thread's passing increment (a waiter
// that had not yet taken it back) was copied too, and that thread does not exist there.
void registryUnlockAfterFork(bool child) {
    if (child) registryLock.counter = 0;
    else unlockRegistry();
}

// No kernel service is called with the registry lock held: blocks are obtained before it is taken
// and given back after it is let go, and destructors run without it. A host kernel may wait for
// the loader lock inside a service, and a thread's detachment holds that lock while it waits for
// the registry lock.
int32_t ORV_STDCALL registryCreateNode(PayloadDestructor destructor) {
    auto* node = static_cast<ModuleNode*>(kernelAllocZeroed(sizeof(ModuleNode), 1));
    if (!node) return kNoNode;
    node->destructor = destructor;
    if (!lockRegistry()) {
        kernelFree(node);
        return kNoNode;
    }
    if (registryHead) {
        node->next = registryHead;
        registryHead->prev = node;
    }
    registryHead = node;
    unlockRegistry();
    return static_cast<int32_t>(reinterpret_cast<uintptr_t>(node));
}

int32_t ORV_STDCALL registryDestroyNode(int32_t handle) {
    if (!lockRegistry()) return 0;
    if (!registryHead || !registryContainsNode(handle)) {
        unlockRegistry();
        return 0;
    }
    ModuleNode* node = asNode(handle);
    unlinkNode(node);
    unlockRegistry();
    destroyUnlinkedNode(node);
    return 1;
}

int32_t ORV_STDCALL registrySetPayload(int32_t handle, uint32_t payload) {
    if (!lockRegistry()) return 0;
    if (!registryHead || !registryContainsNode(handle)) {
        unlockRegistry();
        return 0;
    }
    if (ThreadEntry* entry = findThreadEntry(asNode(handle))) {
        entry->payload = payload;
        unlockRegistry();
        return 1;
    }
    unlockRegistry();
    // Only the calling thread adds its own entries, so none can appear meanwhile; the node can go.
    auto* entry = static_cast<ThreadEntry*>(kernelAllocZeroed(sizeof(ThreadEntry), 1));
    if (!entry) return 0;
    entry->threadId = platformThreadId();
    entry->payload = payload;
    if (!lockRegistry()) {
        kernelFree(entry);
        return 0;
    }
    if (!registryHead || !registryContainsNode(handle)) {
        unlockRegistry();
        kernelFree(entry);
        return 0;
    }
    ModuleNode* node = asNode(handle);
    entry->next = node->firstEntry;
    if (node->firstEntry) node->firstEntry->prev = entry;
    node->firstEntry = entry;
    unlockRegistry();
    platformWatchThreadExit();
    return 1;
}

// A result of 0 can mean a stored 0, no entry for this thread, an unlisted handle or a lock that
// could not be taken.
uint32_t ORV_STDCALL registryGetPayload(int32_t handle) {
    if (!lockRegistry()) return 0;
    uint32_t payload = 0;
    if (registryHead && registryContainsNode(handle)) {
        ThreadEntry* entry = findThreadEntry(asNode(handle));
        if (entry) payload = entry->payload;
    }
    unlockRegistry();
    return payload;
}

int32_t ORV_STDCALL registryHasNode(int32_t handle) {
    if (!lockRegistry()) return 0;
    int32_t listed = registryContainsNode(handle);
    unlockRegistry();
    return listed;
}

void ORV_STDCALL registryDetach(int32_t allThreads) {
    if (!allThreads) {
        destroyEntriesOf(platformThreadId(), true);
        return;
    }
    if (!lockRegistry()) return;
    ModuleNode* nodes = registryHead;
    registryHead = nullptr;
    unlockRegistry();
    while (nodes) {
        ModuleNode* next = nodes->next;
        destroyUnlinkedNode(nodes);
        nodes = next;
    }
}

int32_t ORV_STDCALL registryDeferDetach() {
    if (!lockRegistry()) return 0;
    uint32_t self = platformThreadId();
    int32_t marked = 0;
    for (ModuleNode* node = registryHead; node; node = node->next)
        for (ThreadEntry* e = node->firstEntry; e; e = e->next)
            if (e->threadId == self) {
                // The entry stays linked with its payload, so registryReapDeferred can still find
                // it and its node's destructor.
                e->threadId = kEndedThread;
                ++marked;
            }
    unlockRegistry();
    return marked;
}

int32_t ORV_STDCALL registryHasDeferred() {
    if (!lockRegistry()) return 0;
    ModuleNode* node;
    int32_t found = findEntryOf(kEndedThread, &node) != nullptr;
    unlockRegistry();
    return found;
}

void ORV_STDCALL registryReapDeferred() { destroyEntriesOf(kEndedThread, false); }
