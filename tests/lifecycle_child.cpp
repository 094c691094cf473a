// Child program of lifecycle_test (Windows): loads the shipped module, stops a thread inside the
// kernel allocation of the context node (while the module holds its context and registry locks)
// and exits the process. Exit status 0 once the process has ended normally; 1 when the module
// could not be loaded; 2 when the thread never reached the allocation.
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include "kernel/control.h"
#include "testkit/shipped_module.h"
#include "testkit/requests.h"

namespace {

HANDLE reached;

void ORV_STDCALL stopForever(const KernelCall*, void*) {
    SetEvent(reached);
    Sleep(INFINITE);
}

DWORD WINAPI probe(void* module) {
    ImageInfo info;
    InfoRequest request = infoRequest(0, &info, nullptr);
    static_cast<ShippedModule*>(module)->info(&request);  // no I/O of its own: the routed seek makes the context
    return 0;
}

}  // namespace

int main() {
    static ShippedModule module;
    if (!module.open()) return 1;
    reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    kernelTestSetHook(kernelServiceAllocZeroed, stopForever, nullptr);
    CreateThread(nullptr, 0, probe, &module, 0, nullptr);
    if (WaitForSingleObject(reached, 20000) != WAIT_OBJECT_0) return 2;
    exit(0);
}
