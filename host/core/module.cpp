// Loading the module through the operating system's loader.
#include "module.h"
#include "host/platform/files.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The running program's directory, by the wide-character functions: any name, whatever the
// ANSI code page.
std::wstring programDirectory() {
    wchar_t path[32768];
    DWORD n = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    if (n == 0 || n >= sizeof path / sizeof path[0]) return L".";
    std::wstring p(path, n);
    return p.substr(0, p.find_last_of(L"\\/"));
}
#else
std::string programDirectory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string p(path, size_t(n));
    return p.substr(0, p.find_last_of('/'));
}
#endif

}  // namespace

#ifdef _WIN32
void* loadBesideProgram(const wchar_t* name, std::string* path, std::string* error) {
    const std::wstring wide = programDirectory() + L"\\" + name;
    *path = utf8Text(wide);
    HMODULE library = LoadLibraryW(wide.c_str());
    if (!library) {
        const DWORD code = GetLastError();
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES)
            *error = utf8Text(name) + " is missing: keep macpaint.exe, macpaint.dll and ORVKRN.dll together";
        else
            *error = "cannot load " + *path + ": " + windowsErrorText(code);
    }
    return library;
}
#endif

bool FilterModule::open(std::string* error) {
#ifdef _WIN32
    HMODULE library = static_cast<HMODULE>(loadBesideProgram(L"macpaint.dll", &path, error));
    if (!library) return false;
    // A host finds the entry points by the header's ordinals.
    auto entry = [library](int ordinal) {
        return reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)));
    };
    info = reinterpret_cast<FltInfoFn>(entry(MPF_ORDINAL_FLTINFO));
    load = reinterpret_cast<FltLoadFn>(entry(MPF_ORDINAL_FLTLOAD));
    save = reinterpret_cast<FltSaveFn>(entry(MPF_ORDINAL_FLTSAVE));
#else
    // Beside the program in a build tree; in the library folder when installed
    // (bin/macpaint, lib/i386-linux-gnu/libmacpaint.so.1): the names come from the build.
    const std::string directory = programDirectory();
    path = directory + "/" MACPAINT_MODULE_NAME;
    const std::string installed = directory + "/../" MACPAINT_MODULE_INSTALLED;
    if (access(path.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0) path = installed;
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        *error = std::string("cannot load the module: ") + dlerror();
        return false;
    }
    info = reinterpret_cast<FltInfoFn>(dlsym(library, "fltInfo"));
    load = reinterpret_cast<FltLoadFn>(dlsym(library, "fltLoad"));
    save = reinterpret_cast<FltSaveFn>(dlsym(library, "fltSave"));
#endif
    if (!info || !load || !save) {
        *error = path + " lacks an entry point (fltInfo, fltLoad or fltSave)";
        return false;
    }
    return true;
}
