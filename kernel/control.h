// Test and host controls of the stand-in host kernel, exported by name beside the services:
// per-service call counters, failure of a chosen call, a hook that runs inside a chosen
// service call, an observer that sees every call in order, and bitmap creation for hosts.
#pragma once
#include "services.h"

// Each service's number, in the order of MPF_KERNEL_SERVICES: kernelServiceAlloc, ...
enum KernelService : int32_t {
#define KERNEL_SERVICE_NUMBER(name, ordinal, bytes, result, parameters) kernelService##name,
    MPF_KERNEL_SERVICES(KERNEL_SERVICE_NUMBER)
#undef KERNEL_SERVICE_NUMBER
    kernelServiceCount
};

struct KernelCall {
    int32_t service;
    uint32_t threadId;
    uint32_t args[4];
};

typedef void(ORV_STDCALL* KernelHook)(const KernelCall* call, void* user);

// Zeroes every counter and clears failures, hooks and the observer.
ORVKRN_API void ORV_STDCALL kernelTestReset(void);
ORVKRN_API int32_t ORV_STDCALL kernelTestCount(int32_t service);
// The nth call of the service from now on (1: the next one) fails; 0 clears.
ORVKRN_API void ORV_STDCALL kernelTestFailCall(int32_t service, int32_t nth);
// The nth allocation from now on, by kernelAlloc or kernelAllocZeroed, fails; 0 clears.
ORVKRN_API void ORV_STDCALL kernelTestFailAllocation(int32_t nth);
// kernelResizeBitmap from now on makes the bitmap width x height, whatever size it is asked for,
// as a faulty kernel might; 0, 0 clears.
ORVKRN_API void ORV_STDCALL kernelTestResizeGives(int32_t width, int32_t height);
// From now on (non-zero) every allocation asks the system's loader something first, as a host's
// allocator may (to find a heap library): GetModuleHandleA on Windows, which takes the loader lock;
// on Linux a dlopen of the program, which takes the dynamic loader's lock. 0 clears.
ORVKRN_API void ORV_STDCALL kernelTestAllocatorCallsLoader(int32_t on);
// The hook runs inside every call of the service, before the service does its work.
ORVKRN_API void ORV_STDCALL kernelTestSetHook(int32_t service, KernelHook hook, void* user);
// The observer sees every service call, in order, before the hook.
ORVKRN_API void ORV_STDCALL kernelTestSetObserver(KernelHook observer, void* user);
// Blocks obtained from kernelAlloc/kernelAllocZeroed and not yet freed.
ORVKRN_API int32_t ORV_STDCALL kernelTestLiveBlocks(void);
// The token given by the last kernelSetHostToken.
ORVKRN_API uint32_t ORV_STDCALL kernelTestLastHostToken(void);

ORVKRN_API const char* ORV_STDCALL kernelServiceName(int32_t service);
