// Process-wide per-thread registry: clients own nodes; each thread keeps one payload per node.
// Every operation holds the registry lock from start to end, destructor calls included.
#pragma once
#include "internal.h"

constexpr int32_t kNoNode = -1;

struct ThreadEntry {
    ThreadEntry* prev;
    ThreadEntry* next;
    uint32_t payload;
    uint32_t threadId;
};

struct ModuleNode {
    ModuleNode* prev;
    ModuleNode* next;
    ThreadEntry* firstEntry;
    PayloadDestructor destructor;
};

MP_INTERNAL int32_t ORV_STDCALL registryCreateNode(PayloadDestructor destructor);
MP_INTERNAL int32_t ORV_STDCALL registryDestroyNode(int32_t node);
MP_INTERNAL int32_t ORV_STDCALL registrySetPayload(int32_t node, uint32_t payload);
MP_INTERNAL uint32_t ORV_STDCALL registryGetPayload(int32_t node);
MP_INTERNAL void ORV_STDCALL registryDetach(int32_t allThreads);
// 1 while the handle names a listed node; lets the context keep its node handle in step.
MP_INTERNAL int32_t ORV_STDCALL registryHasNode(int32_t node);
// Bounds every registry lock acquisition; used once the process is ending, when a thread that
// held the lock may have been ended with it. Operations that cannot get the lock do nothing.
void registryBoundLockWaits(uint32_t attempts);
