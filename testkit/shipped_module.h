// The shipped module (macpaint.dll, libmacpaint.so.1), not the test build the suites link: opened
// through the system's loader and its entry points found by ordinal (Windows) or name (Linux),
// as a host finds them. The one way the suites load it. On Linux SHIPPED_MODULE is its path.
#pragma once
#include "macpaint_filter.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

class ShippedModule {
public:
    bool open() {
#ifdef _WIN32
        library_ = LoadLibraryA("macpaint.dll");
        if (!library_) return false;
        info = entry<FltInfoFn>(MPF_ORDINAL_FLTINFO, "fltInfo");
        load = entry<FltLoadFn>(MPF_ORDINAL_FLTLOAD, "fltLoad");
        save = entry<FltSaveFn>(MPF_ORDINAL_FLTSAVE, "fltSave");
#else
        library_ = dlopen(SHIPPED_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!library_) return false;
        info = entry<FltInfoFn>(MPF_ORDINAL_FLTINFO, "fltInfo");
        load = entry<FltLoadFn>(MPF_ORDINAL_FLTLOAD, "fltLoad");
        save = entry<FltSaveFn>(MPF_ORDINAL_FLTSAVE, "fltSave");
#endif
        return info && load && save;
    }
    bool close() {
#ifdef _WIN32
        return FreeLibrary(library_) != 0;
#else
        return dlclose(library_) == 0;
#endif
    }
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;

private:
    // Through void (*)(), the one function pointer type any other converts from without a warning.
    template <typename Fn>
    Fn entry(int ordinal, const char* name) {
#ifdef _WIN32
        (void)name;
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(library_, MAKEINTRESOURCEA(ordinal))));
#else
        (void)ordinal;
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(dlsym(library_, name)));
#endif
    }
#ifdef _WIN32
    HMODULE library_ = nullptr;
#else
    void* library_ = nullptr;
#endif
};
