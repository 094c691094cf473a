// files.h on Linux (and other POSIX systems): names are bytes, files are descriptors, a new
// output is an unnamed file linked in place where the file system has them.
#define _FILE_OFFSET_BITS 64  // sizes and offsets of files over 2 GB in the 32-bit build
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <unordered_map>
#include "files.h"
#include "os.h"

FILE* openFile(const std::string& path, const char* mode) { return fopen(path.c_str(), mode); }

void printTo(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(stream, format, args);
    va_end(args);
}

// --- Descriptors

int openDescriptor(const std::string& path, Access access, bool create, bool exclusive) {
    int flags = access == Access::read ? O_RDONLY : access == Access::write ? O_WRONLY : O_RDWR;
    if (create) flags |= O_CREAT | O_TRUNC;
    if (create && exclusive) flags |= O_EXCL | O_NOFOLLOW;
    return open(path.c_str(), flags, 0666);
}

int32_t readDescriptor(int descriptor, void* buffer, int32_t count) {
    return int32_t(read(descriptor, buffer, size_t(count < 0 ? 0 : count)));
}

int32_t readDescriptorAt(int descriptor, void* buffer, int32_t count, int64_t offset) {
    return int32_t(pread(descriptor, buffer, size_t(count < 0 ? 0 : count), off_t(offset)));
}

bool writeDescriptor(int descriptor, const void* buffer, int32_t count) {
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    for (int32_t done = 0; done < count;) {
        const ssize_t n = write(descriptor, bytes + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += int32_t(n);
    }
    return true;
}

int64_t seekDescriptor(int descriptor, int64_t offset, int origin) { return int64_t(lseek(descriptor, off_t(offset), origin)); }

int64_t descriptorSize(int descriptor) {
    struct stat s;
    return fstat(descriptor, &s) == 0 ? int64_t(s.st_size) : -1;
}

int closeDescriptor(int descriptor) { return close(descriptor); }

// --- Identity

std::string outputTarget(const std::string& path) {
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
}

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

bool isDirectory(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// --- Descriptor names and standard streams

namespace {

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

bool standardStreamClosed[3];

}  // namespace

void useBinaryStandardStreams() {}

void holdClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (open("/dev/null", O_RDONLY) != fd) break;
        standardStreamClosed[fd] = true;
    }
}

bool isSpecialOutput(const std::string& path) {
    if (isDescriptorName(path)) return true;
    struct stat s;
    return stat(path.c_str(), &s) == 0 && !S_ISREG(s.st_mode) && !S_ISDIR(s.st_mode);
}

bool os::standardInputClosed() { return standardStreamClosed[0]; }

std::string os::specialOutputRefused(const std::string& path) {
    const int stream = standardStreamNamed(path);
    return stream >= 0 && standardStreamClosed[stream] ? "cannot be written: " + errorText(EBADF) : "";
}

// --- Outputs

void removeFile(const std::string& path) {
    remove(path.c_str());
    forgetTemporary(path);
}

namespace {

// Copies a finished file's bytes into an existing file, which keeps its identity and links.
bool copyInto(const std::string& from, const std::string& to, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string problem;
    FILE* in = openFile(from, "rb");
    bool read = in && readStream(in, UINT64_MAX, &bytes, &problem);
    if (in) fclose(in);
    FILE* out = read ? openFile(to, "r+b") : nullptr;
    if (!out) {
        *error = "cannot be written: " + (problem.empty() ? errorText(errno) : problem);
        return false;
    }
    // The new bytes' room is taken before the first of them is written, so that a full disk
    // leaves the old file as it was (where the file system can say so).
#ifdef __linux__
    if (fallocate(fileno(out), FALLOC_FL_KEEP_SIZE, 0, off_t(bytes.size())) != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
        *error = "cannot be written: " + errorText(errno);
        fclose(out);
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
    if (!written) *error = "cannot be written: " + errorText(writeError);
    return written;
}

}  // namespace

bool os::commitTo(const std::string& temporary, const std::string& target, std::string* error) {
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
    bool done;
    if (existed && old.st_nlink > 1) {
        done = copyInto(temporary, target, error);
        removeFile(temporary);
    } else {
        done = rename(temporary.c_str(), target.c_str()) == 0;
        if (!done) *error = "cannot be written: " + errorText(errno);
        if (done) forgetTemporary(temporary);  // renamed: there is nothing left to remove
        else removeFile(temporary);
    }
    return done;
}

FILE* os::createExclusive(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    return fd < 0 ? nullptr : fdopen(fd, "wb");
}

// An output written as an unnamed file in its directory, then linked in under its name once
// complete: one operation on the directory for a new file, where a temporary name costs three
// (create, rename, and the lookups between), and nothing to remove if the run is interrupted.
// When the name is taken (by a file, a link or a directory: the link fails with EEXIST), the file
// is linked under a temporary name beside what the name stands for, for the caller to put there
// the named way, so that an existing output costs no second writing and no look-up beforehand.
// Not possible when the file system has no unnamed files, the name is a special output, or the
// file cannot be linked beside its target: the caller goes the named way.
os::Unnamed os::writeUnnamed(const std::string& path, const std::vector<uint8_t>& bytes, std::string* temporary,
                             std::string* error) {
#if defined(__linux__) && defined(O_TMPFILE)
    if (isDescriptorName(path)) return Unnamed::notPossible;
    const size_t slash = path.find_last_of('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return Unnamed::notPossible;  // EOPNOTSUPP, EISDIR (an older kernel), or the named way's error
    if (!writeDescriptor(fd, bytes.data(), int32_t(bytes.size()))) {
        *error = "cannot be written: " + errorText(errno);
        close(fd);
        return Unnamed::failed;
    }
    // linkat by the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc name does not.
    char name[40];
    snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    std::string linked = path;
    bool named = linkat(AT_FDCWD, name, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
    if (!named && errno == EEXIST && !isSpecialOutput(path)) {
        linked = *temporary = temporaryNameIn(outputTarget(path));
        beginCreating();
        named = linkat(AT_FDCWD, name, AT_FDCWD, temporary->c_str(), AT_SYMLINK_FOLLOW) == 0;
        endCreating();
        if (!named) {
            forgetTemporary(*temporary);
            temporary->clear();
        }
    }
    const int closeError = close(fd) == 0 ? 0 : errno;
    if (!named) return Unnamed::notPossible;
    if (closeError != 0) {
        // Local file systems report no error here; should one, the output may be incomplete.
        removeFile(linked);
        *error = "cannot be written: " + errorText(closeError);
        return Unnamed::failed;
    }
    return temporary->empty() ? Unnamed::written : Unnamed::writtenUnderTemporary;
#else
    (void)path, (void)bytes, (void)temporary, (void)error;
    return Unnamed::notPossible;
#endif
}

// --- Interrupts

namespace {

void onSignal(int signalNumber) {
    stopCreating();
    removeTemporaries();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

void removeTemporariesOnInterrupt() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

// --- What files.cpp asks of the system

bool os::refusedAsDirectory(const std::string&) { return false; }

bool os::describe(FILE* file, Kind* kind, uint64_t* size) {
    struct stat s;
    if (fstat(fileno(file), &s) != 0) return false;
    *kind = S_ISDIR(s.st_mode) ? Kind::directory : S_ISREG(s.st_mode) ? Kind::regular : Kind::other;
    *size = uint64_t(s.st_size);
    return true;
}

int os::descriptorOf(FILE* file) { return fileno(file); }

int os::seekFile(FILE* file, uint64_t offset) { return fseeko(file, off_t(offset), SEEK_SET); }

int os::processId() { return int(getpid()); }

int os::makeDirectory(const std::string& path) { return mkdir(path.c_str(), 0777); }

void os::unlinkName(const char* path) { unlink(path); }

void os::sleepMillisecond() {
    const struct timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
}

void os::sleepForever() {
    for (;;) pause();
}
