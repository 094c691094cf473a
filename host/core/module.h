// Loading the MacPaint module through the operating system's loader, and finding its entry
// points as a host does.
#pragma once
#include <string>
#include "macpaint_filter.h"

// The module's three entry points. On Windows they are found by ordinal (MPF_ORDINAL_FLTINFO ...),
// on Linux by name. The library stays loaded until the process ends.
struct FilterModule {
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
    // Loads macpaint.dll / libmacpaint.so.1 from the directory of the running program (on Linux,
    // when it is not there, from the installed library folder ../lib/i386-linux-gnu); on failure
    // fills error with what the loader said.
    bool open(std::string* error);
    std::string path;
};

#ifdef _WIN32
// Loads the DLL name from the directory of the running program by its full path (path set to
// it); null on failure, with error naming a missing one and what to do.
void* loadBesideProgram(const wchar_t* name, std::string* path, std::string* error);
#endif
