/*
 * Keeps a linked list of nodes, each holding a destructor and a list of per-thread entries with
 * one payload apiece. A node's address is its handle, and callers' handles are looked up in the
 * list before they are dereferenced. One spin lock guards both levels of list. Entries go when
 * their node is destroyed, when their thread or the whole process detaches, or in two steps:
 * marked as ended first and reaped later by another call.
 */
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

// Drops the node when it has no entries left; returns the node after it, for the list walk.
ModuleNode* dropIfEmpty(ModuleNode* node) {
    // Read before the free, since the caller's walk continues from this pointer.
    ModuleNode* next = node->next;
    if (!node->firstEntry) {
        unlinkNode(node);
        kernelFree(node);
    }
    return next;
}

// Sets the caller's node pointer to the owner of the entry found, which unlinkEntry needs to
// correct firstEntry. When nothing is found that pointer ends up null.
ThreadEntry* findEndedEntry(ModuleNode** node) {
    for (*node = registryHead; *node; *node = (*node)->next)
        for (ThreadEntry* e = (*node)->firstEntry; e; e = e->next)
            if (e->threadId == kEndedThread) return e;
    return nullptr;
}

}  // namespace

// Passing 0 goes back to waiting without limit.
void registryBoundLockWaits(uint32_t attempts) { lockAttempts = attempts; }

int32_t ORV_STDCALL registryCreateNode(PayloadDestructor destructor) {
    if (!lockRegistry()) return kNoNode;
    // prev, next and firstEntry are not all assigned below, so the list depends on this memory
    // arriving zeroed.
    auto* node = static_cast<ModuleNode*>(kernelAllocZeroed(sizeof(ModuleNode), 1));
    if (node) {
        node->destructor = destructor;
        if (registryHead) {
            node->next = registryHead;
            registryHead->prev = node;
        }
        registryHead = node;
    }
    unlockRegistry();
    return node ? static_cast<int32_t>(reinterpret_cast<uintptr_t>(node)) : kNoNode;
}

// Runs the destructor for the payloads of all threads, on the calling thread and under the lock.
// The lock is not re-entrant, so a destructor that called a locking registry function from here
// would wait on its own thread. Returns 0 for an unlisted handle.
int32_t ORV_STDCALL registryDestroyNode(int32_t handle) {
    if (!lockRegistry()) return 0;
    if (!registryHead || !registryContainsNode(handle)) {
        unlockRegistry();
        return 0;
    }
    ModuleNode* node = asNode(handle);
    unlinkNode(node);
    for (ThreadEntry* e = node->firstEntry; e;) {
        ThreadEntry* next = e->next;
        if (node->destructor) node->destructor(e->payload);
        kernelFree(e);
        e = next;
    }
    kernelFree(node);
    unlockRegistry();
    return 1;
}

// Creates the calling thread's entry on first use and overwrites it afterwards. An overwritten
// payload is not passed to the destructor, so the caller remains responsible for the old value.
int32_t ORV_STDCALL registrySetPayload(int32_t handle, uint32_t payload) {
    if (!lockRegistry()) return 0;
    if (!registryHead || !registryContainsNode(handle)) {
        unlockRegistry();
        return 0;
    }
    ModuleNode* node = asNode(handle);
    ThreadEntry* entry = findThreadEntry(node);
    if (!entry) {
        entry = static_cast<ThreadEntry*>(kernelAllocZeroed(sizeof(ThreadEntry), 1));
        if (!entry) {
            unlockRegistry();
            return 0;
        }
        entry->next = node->firstEntry;
        if (node->firstEntry) node->firstEntry->prev = entry;
        node->firstEntry = entry;
        entry->threadId = platformThreadId();
        // Asked for once per new entry, so that platforms where thread exit has to be watched can
        // arrange it; on Windows the call is empty.
        platformWatchThreadExit();
    }
    entry->payload = payload;
    unlockRegistry();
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

// With allThreads nonzero, destroys every entry and node, including entries marked as ended. With
// 0, it removes the calling thread's entries and then drops every node left empty, even one that
// never had an entry. For example, if A has an entry for thread 5 and B has entries for 5 and 9, a
// detach by thread 5 frees A and leaves B with the entry of 9. Handles to dropped nodes are no
// longer listed.
void ORV_STDCALL registryDetach(int32_t allThreads) {
    if (!lockRegistry()) return;
    if (!registryHead) {
        unlockRegistry();
        return;
    }
    if (allThreads) {
        while (registryHead) {
            ModuleNode* node = registryHead;
            for (ThreadEntry* e = node->firstEntry; e;) {
                ThreadEntry* next = e->next;
                if (node->destructor) node->destructor(e->payload);
                kernelFree(e);
                e = next;
            }
            // The next node's prev is left stale, which does no harm because the loop frees the
            // entire list under the lock.
            registryHead = node->next;
            kernelFree(node);
        }
    } else {
        uint32_t self = platformThreadId();
        for (ModuleNode* node = registryHead; node;) {
            for (ThreadEntry* e = node->firstEntry; e;) {
                ThreadEntry* next = e->next;
                if (e->threadId == self) {
                    unlinkEntry(node, e);
                    if (node->destructor) node->destructor(e->payload);
                    kernelFree(e);
                }
                e = next;
            }
            // The node may be freed here, so the walk takes its successor from the return value.
            node = dropIfEmpty(node);
        }
    }
    unlockRegistry();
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
    int32_t found = findEndedEntry(&node) != nullptr;
    unlockRegistry();
    return found;
}

void ORV_STDCALL registryReapDeferred() {
    bool reaped = false;
    for (;;) {
        if (!lockRegistry()) return;
        ModuleNode* node;
        // The search starts again from the head each round, because other threads may have changed
        // the lists while the lock was free.
        ThreadEntry* entry = findEndedEntry(&node);
        if (!entry) {
            // Empty nodes are dropped only in the final round, and only if this call destroyed
            // something; a call that finds nothing marked leaves the nodes alone.
            if (reaped)
                for (ModuleNode* n = registryHead; n;) n = dropIfEmpty(n);
            unlockRegistry();
            return;
        }
        unlinkEntry(node, entry);
        // Copied while the lock is held, since another thread may free the node once it is
        // released. The entry itself is already unlinked, so only this thread can still reach it.
        PayloadDestructor destructor = node->destructor;
        uint32_t payload = entry->payload;
        // The destructor runs without the registry lock, which an ending thread may be waiting
        // for while it holds the loader lock that the destructor's window calls can need.
        unlockRegistry();
        if (destructor) destructor(payload);
        kernelFree(entry);
        reaped = true;
    }
}
