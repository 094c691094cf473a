#define _FILE_OFFSET_BITS 64  // sizes and offsets of files over 2 GB in the 32-bit build
#include "files.h"
#include <ctype.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include "creating.h"
#include "names.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

// strerror may share one buffer between threads.
std::string errorText(int error) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return strerror(error);
}

FILE* openFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return _wfopen(widePath(path).c_str(), widePath(mode).c_str());
#else
    return fopen(path.c_str(), mode);
#endif
}

namespace {

#ifdef _WIN32
using FileStatus = struct _stati64;
int statusOf(const std::string& path, FileStatus* s) { return _wstati64(widePath(path).c_str(), s); }
int statusOf(FILE* file, FileStatus* s) { return _fstati64(_fileno(file), s); }
#else
using FileStatus = struct stat;
int statusOf(const std::string& path, FileStatus* s) { return stat(path.c_str(), s); }
int statusOf(FILE* file, FileStatus* s) { return fstat(fileno(file), s); }
#endif

// Reads a stream to its end, at most limit bytes; false with error set when it holds more or a
// read fails.
bool readStream(FILE* stream, uint64_t limit, std::vector<uint8_t>* bytes, std::string* error) {
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, stream)) > 0) {
        if (bytes->size() + n > limit) {
            *error = "cannot be read: more than " + std::to_string(limit >> 20) + " MB";
            return false;
        }
        bytes->insert(bytes->end(), chunk, chunk + n);
    }
    if (ferror(stream)) {
        *error = "cannot be read: " + errorText(errno);
        return false;
    }
    return true;
}

}  // namespace

Input::~Input() {
    if (file_) fclose(file_);
}

bool Input::open(const std::string& path, uint64_t limit, std::string* error) {
    std::string problem;
    try {
        if (isStandardStream(path)) {
            useBinaryStandardStreams();
            if (!readStream(stdin, limit, &memory_, &problem)) {
                *error = problem;
                return false;
            }
            size_ = memory_.size();
            return true;
        }
        FILE* file = openFile(path, "rb");
        if (!file) {
            const int cause = errno;
#ifdef _WIN32
            // Windows opens no directory, and tells it as "Permission denied".
            if (isDirectory(path)) {
                *error = "cannot be read: " + errorText(EISDIR);
                return false;
            }
#endif
            *error = "cannot be opened: " + errorText(cause);
            return false;
        }
        FileStatus s;
        if (statusOf(file, &s) != 0) {
            *error = "cannot be read: " + errorText(errno);
            fclose(file);
            return false;
        }
        if (S_ISDIR(s.st_mode)) {
            *error = "cannot be read: " + errorText(EISDIR);
            fclose(file);
            return false;
        }
        if (S_ISREG(s.st_mode)) {
            file_ = file;
            size_ = uint64_t(s.st_size);
            return true;
        }
        // A pipe or a device gives its bytes once.
        bool read = readStream(file, limit, &memory_, &problem);
        fclose(file);
        if (!read) *error = problem;
        size_ = memory_.size();
        return read;
    } catch (const std::bad_alloc&) {
        *error = "cannot be read: " + errorText(ENOMEM);
        return false;
    }
}

int Input::descriptor() const {
#ifdef _WIN32
    return file_ ? _fileno(file_) : -1;
#else
    return file_ ? fileno(file_) : -1;
#endif
}

size_t Input::readAt(uint64_t offset, void* buffer, size_t count) {
    if (offset >= size_) return 0;
    if (count > size_ - offset) count = size_t(size_ - offset);
    if (!file_) {
        memcpy(buffer, memory_.data() + offset, count);
        return count;
    }
#ifdef _WIN32
    int sought = _fseeki64(file_, int64_t(offset), SEEK_SET);
#else
    int sought = fseeko(file_, off_t(offset), SEEK_SET);
#endif
    size_t n = sought == 0 ? fread(buffer, 1, count, file_) : 0;
    if (n < count && (sought != 0 || ferror(file_))) readError_ = errno ? errno : EIO;
    return n;
}

// --- Identity

#ifdef _WIN32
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
#else
FileIdentity identify(const std::string& path) {
    FileIdentity id;
    struct stat s;
    char resolved[PATH_MAX];
    if (stat(path.c_str(), &s) == 0) {
        id.exists = true;
        id.device = uint64_t(s.st_dev);
        id.index = uint64_t(s.st_ino);
        id.resolved = realpath(path.c_str(), resolved) ? resolved : path;
        return id;
    }
    // A dangling link stands for the name it leads to. Then the nearest folder that exists,
    // resolved, and the rest of the name after it.
    const std::string target = outputTarget(path);
    std::string rest, directory = target;
    for (;;) {
        size_t slash = directory.find_last_of('/');
        std::string name = slash == std::string::npos ? directory : directory.substr(slash + 1);
        rest = rest.empty() ? name : name + "/" + rest;
        directory = slash == std::string::npos ? "." : slash == 0 ? "/" : directory.substr(0, slash);
        if (realpath(directory.c_str(), resolved)) break;
        if (slash == std::string::npos) {
            id.resolved = target;
            return id;
        }
    }
    id.resolved = std::string(resolved) + (resolved[1] ? "/" : "") + rest;
    return id;
}
#endif

#ifdef _WIN32
std::vector<FileIdentity> identifyAll(const std::vector<std::string>& paths, bool onlyMissing) {
    std::vector<FileIdentity> ids;
    ids.reserve(paths.size());
    for (const std::string& path : paths) {
        ids.push_back(identify(path));
        if (onlyMissing && ids.back().exists) ids.back() = FileIdentity();
    }
    return ids;
}
#else
namespace {

// What identifyAll knows of a directory: its resolved path ("" when names in it are identified
// one by one), and when it was read or does not exist, the names in it.
struct KnownDirectory {
    std::string resolved;
    bool listed = false;
    std::unordered_map<std::string, unsigned char> names;  // and their types (dirent's d_type)
};

KnownDirectory knowDirectory(const std::string& directory, size_t namesAsked) {
    KnownDirectory known;
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved)) {
        known.resolved = resolved;
    } else {
        // A directory still to be made: every name in it is missing, and resolves as it does.
        struct stat s;
        if (stat(directory.c_str(), &s) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            known.resolved = identify(directory).resolved;
            known.listed = true;
        }
        return known;
    }
    // For many names in one directory, one reading of it tells which are there; a directory
    // much larger than the names asked is not worth reading.
    if (namesAsked < 16) return known;
    DIR* d = opendir(directory.c_str());
    if (!d) return known;
    const size_t most = 64 * namesAsked + 1024;
    known.listed = true;
    while (const dirent* entry = readdir(d)) {
        if (known.names.size() == most) {
            known.listed = false;
            known.names.clear();
            break;
        }
        known.names.emplace(entry->d_name, entry->d_type);
    }
    closedir(d);
    return known;
}

}  // namespace

std::vector<FileIdentity> identifyAll(const std::vector<std::string>& paths, bool onlyMissing) {
    // Each directory is resolved once; a name in it that is no link is then known by one lstat,
    // or by none when the directory was read and the name is not in it (or, with onlyMissing,
    // is in it as no link).
    struct Name {
        std::string directory, name;
    };
    std::vector<Name> names;
    names.reserve(paths.size());
    std::unordered_map<std::string, size_t> namesIn;
    for (const std::string& path : paths) {
        const size_t slash = path.find_last_of('/');
        names.push_back({slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash),
                         slash == std::string::npos ? path : path.substr(slash + 1)});
        ++namesIn[names.back().directory];
    }
    auto identified = [onlyMissing](const std::string& path) {
        FileIdentity id = identify(path);
        return onlyMissing && id.exists ? FileIdentity() : id;
    };
    std::unordered_map<std::string, KnownDirectory> directories;
    std::vector<FileIdentity> ids;
    ids.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string &path = paths[i], &directory = names[i].directory, &name = names[i].name;
        if (name.empty() || name == "." || name == "..") {
            ids.push_back(identified(path));
            continue;
        }
        auto known = directories.find(directory);
        if (known == directories.end()) known = directories.emplace(directory, knowDirectory(directory, namesIn[directory])).first;
        const KnownDirectory& d = known->second;
        const auto listed = d.listed ? d.names.find(name) : d.names.end();
        const bool absent = d.listed && listed == d.names.end();
        if (onlyMissing && listed != d.names.end() && listed->second != DT_LNK && listed->second != DT_UNKNOWN) {
            ids.emplace_back();
            continue;
        }
        struct stat s;
        const bool found = !absent && lstat(path.c_str(), &s) == 0;
        if (onlyMissing && found && !S_ISLNK(s.st_mode)) {
            ids.emplace_back();
            continue;
        }
        if (d.resolved.empty() || (found && S_ISLNK(s.st_mode)) || (!found && !absent && errno != ENOENT)) {
            ids.push_back(identified(path));
            continue;
        }
        FileIdentity id;
        id.exists = found;
        id.device = found ? uint64_t(s.st_dev) : 0;
        id.index = found ? uint64_t(s.st_ino) : 0;
        id.resolved = d.resolved + (d.resolved.size() > 1 ? "/" : "") + name;
        ids.push_back(std::move(id));
    }
    return ids;
}
#endif

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists && b.exists) return a.device == b.device && a.index == b.index;
    return !a.resolved.empty() && a.resolved == b.resolved;
}

// --- Outputs

std::string outputTarget(const std::string& path) {
#ifdef _WIN32
    return path;
#else
    std::string target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat s;
        if (lstat(target.c_str(), &s) != 0 || !S_ISLNK(s.st_mode)) break;
        char link[PATH_MAX];
        ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
        if (n <= 0) break;
        std::string next(link, size_t(n));
        size_t slash = target.find_last_of('/');
        if (next[0] != '/' && slash != std::string::npos) next = target.substr(0, slash + 1) + next;
        target = next;
    }
    return target;
#endif
}

namespace {

// Temporary files being written, for removal when the run is interrupted. The interrupt
// handler reads the names of the slots marked in use; a slot is unmarked while its name is
// written, and nothing is allocated or freed, so the handler never meets a name half made.
constexpr size_t kTemporarySlots = kMostJobs;  // a batch writes one file per job at a time
constexpr size_t kLongestName = 4096;
char temporaryNames[kTemporarySlots][kLongestName];
std::atomic<int> temporaryState[kTemporarySlots];  // 0 free, 1 being written, 2 in use

void rememberTemporary(const std::string& name) {
    if (name.size() >= kLongestName) return;
    for (size_t i = 0; i < kTemporarySlots; ++i) {
        int expected = 0;
        if (!temporaryState[i].compare_exchange_strong(expected, 1)) continue;
        memcpy(temporaryNames[i], name.c_str(), name.size() + 1);
        temporaryState[i] = 2;
        return;
    }
}

void removeTemporaries() {
    for (size_t i = 0; i < kTemporarySlots; ++i) {
        if (temporaryState[i] != 2) continue;
        const char* name = temporaryNames[i];
#ifdef _WIN32
        wchar_t wide[4096];
        if (MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 4096) > 0) DeleteFileW(wide);
#else
        unlink(name);
#endif
    }
}

#ifdef _WIN32
BOOL WINAPI onConsoleEvent(DWORD) {
    stopCreating();
    removeTemporaries();
    return FALSE;  // the default handler ends the process
}
#else
void onSignal(int signalNumber) {
    stopCreating();
    removeTemporaries();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}
#endif

// temporaryNameFor the file an output's name stands for.
std::string temporaryNameIn(const std::string& target) {
    static std::atomic<unsigned> counter;
#ifdef _WIN32
    unsigned process = unsigned(_getpid());
#else
    unsigned process = unsigned(getpid());
#endif
    // In the target's directory, under a short name of its own: a long output name stays within
    // the file system's limit, and the file is created exclusively (createExclusive).
    const size_t slash = target.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = directory + ".partial-" + std::to_string(process) + "-" + std::to_string(++counter);
    rememberTemporary(name);
    return name;
}

#ifndef _WIN32
// The descriptor a name stands for: 1 for /dev/stdout, 2 for /dev/stderr, N for /dev/fd/N and
// /proc/P/fd/N (N alone, nothing past it); -1 for any other name. *own: it is one of this
// process's own (not /proc/P/fd/N of another process P).
long descriptorNamed(const std::string& path, bool* own) {
    *own = true;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    std::string folder = "/dev/fd/";
    if (path.rfind("/proc/", 0) == 0) {
        const size_t fd = path.find("/fd/", 6);
        if (fd == std::string::npos || path.find('/', 6) != fd) return -1;
        folder = path.substr(0, fd + 4);
        *own = folder == "/proc/self/fd/";
    }
    if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 ||
        path.find_first_not_of("0123456789", folder.size()) != std::string::npos)
        return -1;
    return strtol(path.c_str() + folder.size(), nullptr, 10);
}

// Names that stand for an open descriptor are written where they are, whatever they lead to.
// Other names under /dev and /proc (a file in /dev/shm, one reached through /proc/self/cwd) are
// files like any other.
bool isDescriptorName(const std::string& path) {
    bool own;
    return descriptorNamed(path, &own) >= 0;
}

// The standard stream of this process a name stands for, or -1.
int standardStreamNamed(const std::string& path) {
    if (path == "/dev/stdin") return 0;
    bool own;
    const long fd = descriptorNamed(path, &own);
    return own && fd >= 0 && fd <= 2 ? int(fd) : -1;
}
#endif

}  // namespace

std::string temporaryNameFor(const std::string& path) { return temporaryNameIn(outputTarget(path)); }

void forgetTemporary(const std::string& temporary) {
    for (size_t i = 0; i < kTemporarySlots; ++i) {
        int inUse = 2;
        if (temporaryState[i] == 2 && temporary == temporaryNames[i] && temporaryState[i].compare_exchange_strong(inUse, 0))
            return;
    }
}

void removeTemporariesOnInterrupt() {
#ifdef _WIN32
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
#endif
}

void removeFile(const std::string& path) {
#ifdef _WIN32
    _wremove(widePath(path).c_str());
#else
    remove(path.c_str());
#endif
    forgetTemporary(path);
}

namespace {

#ifndef _WIN32
// Copies a finished file's bytes into an existing file, which keeps its identity and links.
bool copyInto(const std::string& from, const std::string& to, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string problem;
    FILE* in = openFile(from, "rb");
    bool read = in && readStream(in, UINT64_MAX, &bytes, &problem);
    if (in) fclose(in);
    // An interrupt waits until the file is whole again (stopCreating).
    beginCreating();
    FILE* out = read ? openFile(to, "r+b") : nullptr;
    if (!out) {
        *error = "cannot be written: " + (problem.empty() ? errorText(errno) : problem);
        endCreating();
        return false;
    }
    // The new bytes' room is taken before the first of them is written, so that a full disk
    // leaves the old file as it was (where the file system can say so).
#ifdef __linux__
    if (fallocate(fileno(out), FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        *error = "cannot be written: " + errorText(errno);
        fclose(out);
        endCreating();
        return false;
    }
#endif
    bool written = fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && fflush(out) == 0 &&
                   ftruncate(fileno(out), off_t(bytes.size())) == 0;
    int writeError = errno;
    if (fclose(out) != 0 && written) {
        written = false;
        writeError = errno;
    }
    endCreating();
    if (!written) *error = "cannot be written: " + errorText(writeError);
    return written;
}
#endif

}  // namespace

namespace {

// commitOutput to the file the output's name stands for (outputTarget).
bool commitTo(const std::string& temporary, const std::string& target, std::string* error) {
    bool done;
#ifdef _WIN32
    done = MoveFileExW(widePath(temporary).c_str(), widePath(target).c_str(), MOVEFILE_REPLACE_EXISTING);
    if (!done)
        *error = isDirectory(target) ? "cannot be written: it is a directory"
                                     : "cannot be written (Windows error " + std::to_string(GetLastError()) + ")";
#else
    struct stat old;
    const bool found = stat(target.c_str(), &old) == 0;
    // Links that lead round in a circle are left as they are, not replaced by the new file.
    if (!found && errno == ELOOP) {
        *error = "cannot be written: " + errorText(ELOOP);
        removeFile(temporary);
        return false;
    }
    const bool existed = found && S_ISREG(old.st_mode);
    if (existed) chmod(temporary.c_str(), old.st_mode & 07777);
    if (existed && old.st_nlink > 1) {
        done = copyInto(temporary, target, error);
        removeFile(temporary);
        return done;
    }
    done = rename(temporary.c_str(), target.c_str()) == 0;
    if (!done) *error = "cannot be written: " + errorText(errno);
#endif
    if (done) forgetTemporary(temporary);  // renamed: there is nothing left to remove
    else removeFile(temporary);
    return done;
}

}  // namespace

bool commitOutput(const std::string& temporary, const std::string& path, std::string* error) {
    return commitTo(temporary, outputTarget(path), error);
}

bool isSpecialOutput(const std::string& path) {
#ifdef _WIN32
    std::string name = baseName(path);
    for (char& c : name) c = char(toupper(static_cast<unsigned char>(c)));
    return name == "NUL" || name == "CON";
#else
    if (isDescriptorName(path)) return true;
    struct stat s;
    return stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
#endif
}

FILE* createExclusive(const std::string& path) {
#ifdef _WIN32
    const int fd = _wopen(widePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    return fd < 0 ? nullptr : _fdopen(fd, "wb");
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    return fd < 0 ? nullptr : fdopen(fd, "wb");
#endif
}

namespace {

// Some file systems (and Windows) have no unnamed files; tests may turn them off too.
std::atomic<bool> unnamedFilesAllowed{true};

#if defined(__linux__) && defined(O_TMPFILE)
enum class Unnamed { written, failed, notPossible };

bool writeAll(int fd, const std::vector<uint8_t>& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// An output written as an unnamed file in its directory, then linked in under its name once
// complete: one operation on the directory for a new file, where a temporary name costs three
// (create, rename, and the lookups between), and nothing to remove if the run is interrupted.
// When the name is taken (by a file, a link or a directory: the link fails with EEXIST), the file
// is linked under a temporary name beside what the name stands for and put there the named way
// (commitTo), so that an existing output costs no second writing and no look-up beforehand.
// notPossible when the file system has no unnamed files, the name is a special output, or the
// file cannot be linked beside its target: the caller goes its own way.
Unnamed writeUnnamed(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return Unnamed::notPossible;  // EOPNOTSUPP, EISDIR (an older kernel), or the named way's error
    if (!writeAll(fd, bytes)) {
        *error = "cannot be written: " + errorText(errno);
        close(fd);
        return Unnamed::failed;
    }
    // linkat by the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc name does not.
    char name[40];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    std::string linked = path, target, temporary;
    bool named = linkat(AT_FDCWD, name, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!named && errno == EEXIST && !isSpecialOutput(path)) {
        target = outputTarget(path);
        linked = temporary = temporaryNameIn(target);
        beginCreating();
        named = linkat(AT_FDCWD, name, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
        endCreating();
        if (!named) forgetTemporary(temporary);
    }
    const int closeError = close(fd) == 0 ? 0 : errno;
    if (!named) return Unnamed::notPossible;
    if (closeError != 0) {
        // Local file systems report no error here; should one, the output may be incomplete.
        removeFile(linked);
        *error = "cannot be written: " + errorText(closeError);
        return Unnamed::failed;
    }
    if (temporary.empty()) return Unnamed::written;
    return commitTo(temporary, target, error) ? Unnamed::written : Unnamed::failed;
}
#endif

}  // namespace

void allowUnnamedFiles(bool allowed) { unnamedFilesAllowed = allowed; }

namespace {
#ifndef _WIN32
bool standardStreamClosed[3];
#endif
}  // namespace

void holdClosedStandardStreams() {
#ifndef _WIN32
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", O_RDONLY) != fd) break;
        standardStreamClosed[fd] = true;
    }
#endif
}

bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    if (isStandardStream(path)) {
        useBinaryStandardStreams();
        bool written = fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0;
        if (!written) *error = "cannot be written: " + errorText(errno);
        return written;
    }
#if defined(__linux__) && defined(O_TMPFILE)
    // A new file, or one that replaces an existing file by a rename, which keeps it whole until then.
    if (unnamedFilesAllowed && !isDescriptorName(path)) {
        const Unnamed result = writeUnnamed(path, bytes, error);
        if (result != Unnamed::notPossible) return result == Unnamed::written;
    }
#endif
    if (isSpecialOutput(path)) {
#ifndef _WIN32
        const int stream = standardStreamNamed(path);
        if (stream >= 0 && standardStreamClosed[stream]) {
            *error = "cannot be written: " + errorText(EBADF);
            return false;
        }
#endif
        // A device, pipe or descriptor is written where it is, never replaced; appending keeps a
        // shell's ">>" and changes nothing for the others.
        FILE* file = openFile(path, "ab");
        bool written = file && fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (file && fclose(file) != 0) written = false;
        if (!written) *error = std::string(file ? "cannot be written: " : "cannot be opened: ") + errorText(errno);
        return written;
    }
    const std::string target = outputTarget(path);
    std::string temporary = temporaryNameIn(target);
    beginCreating();
    FILE* file = createExclusive(temporary);
    endCreating();
    if (!file) {
        *error = "cannot be created: " + errorText(errno);
        forgetTemporary(temporary);
        return false;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int writeError = errno;
    if (fclose(file) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        *error = "cannot be written: " + errorText(writeError);
        removeFile(temporary);
        return false;
    }
    return commitTo(temporary, target, error);
}

bool isDirectory(const std::string& path) {
    FileStatus s;
    return statusOf(path, &s) == 0 && S_ISDIR(s.st_mode);
}

bool makeDirectories(const std::string& path, std::string* error) {
    if (isDirectory(path)) return true;
    size_t slash = path.find_last_of("/\\");
    while (slash != std::string::npos && slash > 0 && slash + 1 == path.size())
        slash = path.find_last_of("/\\", slash - 1);  // trailing slashes
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), error)) return false;
#ifdef _WIN32
    int result = _wmkdir(widePath(path).c_str());
#else
    int result = mkdir(path.c_str(), 0777);
#endif
    if (result == 0 || (errno == EEXIST && isDirectory(path))) return true;
    *error = "cannot create the output directory: " + errorText(errno);
    return false;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = char(tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string withExtension(const std::string& path, const std::string& extension) {
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    std::string stem = dot == std::string::npos || dot == 0 ? path : path.substr(0, path.size() - (name.size() - dot));
    return stem + "." + extension;
}

void useBinaryStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}
