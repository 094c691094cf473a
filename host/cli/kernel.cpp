// The command loads ORVKRN.dll itself, from its own folder, so that a missing one is named
// instead of the program not starting at all (Windows refuses to start a program whose import
// table names a DLL it cannot find). The kernel's functions are therefore not in the command's
// import table: the pointers that calls declared dllimport go through (__imp__kernelAlloc@4 …),
// one for each kernel function the command calls (kernel_functions.h, made from the public
// header's list of services), are defined here and filled from the loaded DLL.
#include "kernel.h"
#include <windows.h>
#include "host/core/module.h"

extern "C" {
#define KERNEL_FUNCTION(name, bytes) void* name##Pointer __asm__("__imp__" #name "@" #bytes) = nullptr;
#include "kernel_functions.h"
#undef KERNEL_FUNCTION
}

namespace {

struct KernelFunction {
    const char* name;
    void** pointer;
};
#define KERNEL_FUNCTION(name, bytes) {#name, &name##Pointer},
const KernelFunction kKernelFunctions[] = {
#include "kernel_functions.h"
};
#undef KERNEL_FUNCTION

}  // namespace

bool loadKernel(std::string* error) {
    std::string path;
    HMODULE kernel = static_cast<HMODULE>(loadBesideProgram(L"ORVKRN.dll", &path, error));
    if (!kernel) return false;
    for (const KernelFunction& function : kKernelFunctions) {
        *function.pointer = reinterpret_cast<void*>(GetProcAddress(kernel, function.name));
        if (!*function.pointer) {
            *error = path + " lacks " + function.name;
            return false;
        }
    }
    return true;
}
