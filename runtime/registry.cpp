#include "registry.h"
#include "kernel/services.h"
#include "platform/platform.h"
#include "spin_lock.h"

namespace {

ModuleNode* registryHead;
SpinLock registryLock;
uint32_t lockAttempts;  // 0: wait as long as it takes

bool lockRegistry() {
    if (lockAttempts == 0) {
        spinLockAcquire(registryLock);
        return true;
    }
    return spinLockTryAcquire(registryLock, lockAttempts);
}

void unlockRegistry() { spinLockRelease(registryLock); }

ModuleNode* asNode(int32_t handle) { return reinterpret_cast<ModuleNode*>(static_cast<uintptr_t>(handle)); }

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

void unlinkNode(ModuleNode* node) {
    if (node == registryHead) registryHead = node->next;
    if (node->prev) node->prev->next = node->next;
    if (node->next) node->next->prev = node->prev;
}

}  // namespace

void registryBoundLockWaits(uint32_t attempts) { lockAttempts = attempts; }

int32_t ORV_STDCALL registryCreateNode(PayloadDestructor destructor) {
    if (!lockRegistry()) return kNoNode;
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
        platformWatchThreadExit();
    }
    entry->payload = payload;
    unlockRegistry();
    return 1;
}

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
            registryHead = node->next;
            kernelFree(node);
        }
    } else {
        uint32_t self = platformThreadId();
        for (ModuleNode* node = registryHead; node;) {
            for (ThreadEntry* e = node->firstEntry; e;) {
                ThreadEntry* next = e->next;
                if (e->threadId == self) {
                    if (e == node->firstEntry) node->firstEntry = e->next;
                    if (e->prev) e->prev->next = e->next;
                    if (e->next) e->next->prev = e->prev;
                    if (node->destructor) node->destructor(e->payload);
                    kernelFree(e);
                }
                e = next;
            }
            ModuleNode* nextNode = node->next;
            if (!node->firstEntry) {
                unlinkNode(node);
                kernelFree(node);
            }
            node = nextNode;
        }
    }
    unlockRegistry();
}
