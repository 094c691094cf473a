// files.h on Windows: names in UTF-8 inside the host, in UTF-16 where Windows takes them; names
// ignore case; outputs are replaced by MoveFileEx; Ctrl-C and the console closing are interrupts.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <windows.h>
#include "files.h"
#include "os.h"

std::wstring widePath(const std::string& utf8) {
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), int(utf8.size()), &wide[0], n);
    return wide;
}

std::string utf8Text(const std::wstring& wide) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string text(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), int(wide.size()), &text[0], n, nullptr, nullptr);
    return text;
}

std::string windowsErrorText(unsigned long code) {
    wchar_t* words = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&words), 0, nullptr);
    std::string text = n ? utf8Text(std::wstring(words, n)) : "Windows error " + std::to_string(code);
    LocalFree(words);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // Where a message names "%1" ("%1 is not a valid Win32 application") it means the file.
    for (size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, "the file");
    return text;
}

void printTo(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode;
    if (GetConsoleMode(handle, &mode)) {
        va_list counting;
        va_copy(counting, args);
        const int n = vsnprintf(nullptr, 0, format, counting);
        va_end(counting);
        std::string text(size_t(n > 0 ? n : 0), '\0');
        if (n > 0) vsnprintf(&text[0], text.size() + 1, format, args);
        fflush(stream);  // what went there before through the C runtime comes first
        const std::wstring wide = widePath(text);
        DWORD written;
        WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
    } else {
        vfprintf(stream, format, args);
    }
    va_end(args);
}

FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(widePath(path).c_str(), widePath(mode).c_str());
}

// --- Descriptors

int openDescriptor(const std::string& path, Access access, bool create, bool exclusive) {
    int flags = _O_BINARY | (access == Access::read ? _O_RDONLY : access == Access::write ? _O_WRONLY : _O_RDWR);
    if (create) flags |= _O_CREAT | _O_TRUNC;
    if (create && exclusive) flags |= _O_EXCL;  // no symbolic links to follow by this call
    return _wopen(widePath(path).c_str(), flags, _S_IREAD | _S_IWRITE);
}

int32_t readDescriptor(int descriptor, void* buffer, int32_t count) {
    return _read(descriptor, buffer, unsigned(count < 0 ? 0 : count));
}

// No positioned read here: the file's position is put back, as the host's own buffered reads of
// the same file expect it.
int32_t readDescriptorAt(int descriptor, void* buffer, int32_t count, int64_t offset) {
    const int64_t was = _lseeki64(descriptor, 0, SEEK_CUR);
    const int32_t n = was < 0 || _lseeki64(descriptor, offset, SEEK_SET) < 0 ? -1 : readDescriptor(descriptor, buffer, count);
    if (was >= 0) _lseeki64(descriptor, was, SEEK_SET);
    return n;
}

bool writeDescriptor(int descriptor, const void* buffer, int32_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (int32_t done = 0; done < count;) {
        const int n = _write(descriptor, bytes + done, unsigned(count - done));
        if (n <= 0) {
            if (n == 0) errno = ENOSPC;
            return false;
        }
        done += n;
    }
    return true;
}

int64_t seekDescriptor(int descriptor, int64_t offset, int origin) { return _lseeki64(descriptor, offset, origin); }

int64_t descriptorSize(int descriptor) {
    struct _stati64 s;
    return _fstati64(descriptor, &s) == 0 ? int64_t(s.st_size) : -1;
}

int closeDescriptor(int descriptor) { return _close(descriptor); }

// --- Identity

namespace {

// Names in one case, as Windows compares them.
void foldCase(std::wstring* name) {
    if (!name->empty()) LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, name->c_str(), int(name->size()), &(*name)[0], int(name->size()));
}

// The final path of an existing file or directory, in one case: Windows names ignore case.
bool finalPath(const std::wstring& path, std::wstring* final, uint64_t* volume, uint64_t* index) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    bool known = GetFileInformationByHandle(h, &info);
    wchar_t buffer[32768];
    DWORD n = GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (!known) return false;
    *volume = info.dwVolumeSerialNumber;
    *index = uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    *final = n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
    foldCase(final);
    return true;
}

}  // namespace

std::string outputTarget(const std::string& path) { return path; }

FileIdentity identify(const std::string& path) {
    FileIdentity id;
    std::wstring wide = widePath(path), final;
    wchar_t full[32768];
    DWORD n = GetFullPathNameW(wide.c_str(), 32768, full, nullptr);
    if (n > 0 && n < 32768) wide.assign(full, n);
    if (finalPath(wide, &final, &id.device, &id.index)) {
        id.exists = true;
        id.resolved = utf8Text(final);
        return id;
    }
    // The nearest folder that exists, resolved, and the rest of the name after it.
    std::wstring rest, directory = wide;
    uint64_t volume, index;
    for (;;) {
        size_t slash = directory.find_last_of(L"\\/");
        if (slash == std::wstring::npos) break;
        std::wstring name = directory.substr(slash + 1);
        rest = rest.empty() ? name : name + L"\\" + rest;
        directory = directory.substr(0, slash + 1);
        if (finalPath(directory, &final, &volume, &index)) {
            wide = final + L"\\" + rest;
            break;
        }
        directory.pop_back();
    }
    foldCase(&wide);
    id.resolved = utf8Text(wide);
    return id;
}

std::vector<FileIdentity> identifyAll(const std::vector<std::string>& paths, bool onlyMissing) {
    std::vector<FileIdentity> ids;
    ids.reserve(paths.size());
    for (const std::string& path : paths) {
        ids.push_back(identify(path));
        if (onlyMissing && ids.back().exists) ids.back() = FileIdentity();
    }
    return ids;
}

bool isDirectory(const std::string& path) {
    struct _stati64 s;
    return _wstati64(widePath(path).c_str(), &s) == 0 && (s.st_mode & _S_IFMT) == _S_IFDIR;
}

// --- Standard streams

void useBinaryStandardStreams() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

void holdClosedStandardStreams() {}

bool isSpecialOutput(const std::string& path) {
    std::string name = baseName(path);
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    return name == "NUL" || name == "CON";
}

std::string os::specialOutputRefused(const std::string&) { return ""; }

bool os::standardInputClosed() { return false; }

// --- Outputs

void removeFile(const std::string& path) {
    _wremove(widePath(path).c_str());
    forgetTemporary(path);
}

bool os::commitTo(const std::string& temporary, const std::string& target, std::string* error) {
    const bool done = MoveFileExW(widePath(temporary).c_str(), widePath(target).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!done)
        *error = isDirectory(target) ? "cannot be written: it is a directory"
                                     : "cannot be written: " + windowsErrorText(GetLastError());
    if (done) forgetTemporary(temporary);  // renamed: there is nothing left to remove
    else removeFile(temporary);
    return done;
}

FILE* os::createExclusive(const std::string& path) {
    const int fd = _wopen(widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
}

os::Unnamed os::writeUnnamed(const std::string&, const std::vector<uint8_t>&, std::string*, std::string*) {
    return Unnamed::notPossible;
}

// --- Interrupts

namespace {

BOOL WINAPI onConsoleEvent(DWORD) {
    stopCreating();
    removeTemporaries();
    return FALSE;  // the default handler ends the process
}

}  // namespace

void removeTemporariesOnInterrupt() { SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

// --- What files.cpp asks of the system

bool os::refusedAsDirectory(const std::string& path) { return isDirectory(path); }

bool os::describe(FILE* file, Kind* kind, uint64_t* size) {
    struct _stati64 s;
    if (_fstati64(_fileno(file), &s) != 0) return false;
    const int type = s.st_mode & _S_IFMT;
    *kind = type == _S_IFDIR ? Kind::directory : type == _S_IFREG ? Kind::regular : Kind::other;
    *size = uint64_t(s.st_size);
    return true;
}

int os::descriptorOf(FILE* file) { return _fileno(file); }

int os::seekFile(FILE* file, uint64_t offset) { return _fseeki64(file, int64_t(offset), SEEK_SET); }

int os::processId() { return _getpid(); }

int os::makeDirectory(const std::string& path) { return _wmkdir(widePath(path).c_str()); }

void os::unlinkName(const char* path) {
    wchar_t wide[4096];
    if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) DeleteFileW(wide);
}

void os::sleepMillisecond() { Sleep(1); }

void os::sleepForever() {
    for (;;) Sleep(INFINITE);
}
