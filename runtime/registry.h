// Process-wide per-thread registry: clients own nodes; each thread keeps one payload per node.
// The registry lock guards the lists only: no operation calls a kernel service or a destructor
// while it holds it.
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
// Thread clean-up in two halves, for a thread that ends while the entries' owner cannot let it
// destroy them: registryDeferDetach marks the calling thread's entries as ended (no lookup finds
// them any more; nothing is destroyed, no node dropped) and returns how many it marked.
// registryReapDeferred destroys every marked entry, then drops the nodes left without entries; registryHasDeferred is 1 while
// marked entries remain. The final clean-up destroys marked entries like any other.
MP_INTERNAL int32_t ORV_STDCALL registryDeferDetach();
MP_INTERNAL void ORV_STDCALL registryReapDeferred();
MP_INTERNAL int32_t ORV_STDCALL registryHasDeferred();
// Bounds every registry lock acquisition; used once the process is ending, when a thread that
// held the lock may have been ended with it. Operations that cannot get the lock do nothing.
void registryBoundLockWaits(uint32_t attempts);
// The registry lock held across fork() (see contextBeforeFork).
void registryLockForFork();
void registryUnlockAfterFork(bool child);
