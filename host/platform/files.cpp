// What every operating system shares of files.h; os.h names what each does its own way.
#define _FILE_OFFSET_BITS 64  // sizes and offsets of files over 2 GB in the 32-bit build
#include "files.h"
#include <ctype.h>
#include <errno.h>
#include <string.h>
#include <atomic>
#include <mutex>
#include "os.h"

// strerror may share one buffer between threads.
std::string errorText(int error) {
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return strerror(error);
}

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

// --- Inputs

Input::~Input() {
    if (file_) fclose(file_);
}

bool Input::open(const std::string& path, uint64_t limit, std::string* error) {
    std::string problem;
    try {
        if (isStandardStream(path)) {
            if (os::standardInputClosed()) {
                *error = "cannot be read: standard input is closed";
                return false;
            }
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
            if (os::refusedAsDirectory(path)) {
                *error = "cannot be read: " + errorText(EISDIR);
                return false;
            }
            *error = "cannot be opened: " + errorText(cause);
            return false;
        }
        os::Kind kind;
        uint64_t size = 0;
        if (!os::describe(file, &kind, &size)) {
            *error = "cannot be read: " + errorText(errno);
            fclose(file);
            return false;
        }
        if (kind == os::Kind::directory) {
            *error = "cannot be read: " + errorText(EISDIR);
            fclose(file);
            return false;
        }
        if (kind == os::Kind::regular) {
            file_ = file;
            size_ = size;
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

int Input::descriptor() const { return file_ ? os::descriptorOf(file_) : -1; }

size_t Input::readAt(uint64_t offset, void* buffer, size_t count) {
    if (offset >= size_) return 0;
    if (count > size_ - offset) count = size_t(size_ - offset);
    if (!file_) {
        memcpy(buffer, memory_.data() + offset, count);
        return count;
    }
    const int sought = os::seekFile(file_, offset);
    size_t n = sought == 0 ? fread(buffer, 1, count, file_) : 0;
    if (n < count && (sought != 0 || ferror(file_))) readError_ = errno ? errno : EIO;
    return n;
}

// --- Identity

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    if (a.exists && b.exists) return a.device == b.device && a.index == b.index;
    return !a.resolved.empty() && a.resolved == b.resolved;
}

bool makeDirectories(const std::string& path, std::string* error) {
    if (isDirectory(path)) return true;
    size_t slash = path.find_last_of("/\\");
    while (slash != std::string::npos && slash > 0 && slash + 1 == path.size())
        slash = path.find_last_of("/\\", slash - 1);  // trailing slashes
    if (slash != std::string::npos && slash > 0 && !makeDirectories(path.substr(0, slash), error)) return false;
    if (os::makeDirectory(path) == 0 || (errno == EEXIST && isDirectory(path))) return true;
    *error = "cannot create the output directory: " + errorText(errno);
    return false;
}

// --- Names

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

// --- Temporary files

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

}  // namespace

// In the target's directory, under a short name of its own, so that a long output name stays
// within the file system's limit, and created exclusively.
std::string temporaryNameIn(const std::string& target) {
    static std::atomic<unsigned> counter;
    const size_t slash = target.find_last_of("/\\");
    const std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    std::string name = directory + ".partial-" + std::to_string(os::processId()) + "-" + std::to_string(++counter);
    rememberTemporary(name);
    return name;
}

void removeTemporaries() {
    for (size_t i = 0; i < kTemporarySlots; ++i)
        if (temporaryState[i] == 2) os::unlinkName(temporaryNames[i]);
}

std::string temporaryNameFor(const std::string& path) { return temporaryNameIn(outputTarget(path)); }

void forgetTemporary(const std::string& temporary) {
    for (size_t i = 0; i < kTemporarySlots; ++i) {
        int inUse = 2;
        if (temporaryState[i] == 2 && temporary == temporaryNames[i] && temporaryState[i].compare_exchange_strong(inUse, 0))
            return;
    }
}

namespace {

// An output is put in place while an interrupt waits for it (it is whole, and its temporary name
// forgotten, once done), or, once an interrupt has begun to remove the temporary files, not at
// all: its writer waits for the end instead of failing on a name removed under it.
bool commitInPlace(const std::string& temporary, const std::string& target, std::string* error) {
    beginCreating();
    const bool done = os::commitTo(temporary, target, error);
    endCreating();
    return done;
}

}  // namespace

bool commitOutput(const std::string& temporary, const std::string& path, std::string* error) {
    return commitInPlace(temporary, outputTarget(path), error);
}

// --- Outputs

namespace {

// Some file systems (and Windows) have no unnamed files; tests may turn them off too.
std::atomic<bool> unnamedFilesAllowed{true};

}  // namespace

void allowUnnamedFiles(bool allowed) { unnamedFilesAllowed = allowed; }

bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    if (isStandardStream(path)) {
        useBinaryStandardStreams();
        bool written = fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() && fflush(stdout) == 0;
        if (!written) *error = "cannot be written: " + errorText(errno);
        return written;
    }
    if (unnamedFilesAllowed) {
        std::string temporary;
        switch (os::writeUnnamed(path, bytes, &temporary, error)) {
            case os::Unnamed::written: return true;
            case os::Unnamed::writtenUnderTemporary: return commitOutput(temporary, path, error);
            case os::Unnamed::failed: return false;
            case os::Unnamed::notPossible: break;
        }
    }
    if (isSpecialOutput(path)) {
        *error = os::specialOutputRefused(path);
        if (!error->empty()) return false;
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
    FILE* file = os::createExclusive(temporary);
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
    return commitInPlace(temporary, target, error);
}

// --- Interrupts

namespace {

std::atomic<int> filesBeingCreated{0};
std::atomic<bool> stopped{false};

}  // namespace

void waitForTheEnd() { os::sleepForever(); }

void beginCreating() {
    if (stopped) waitForTheEnd();
    ++filesBeingCreated;
    if (stopped) {
        --filesBeingCreated;
        waitForTheEnd();
    }
}

void endCreating() { --filesBeingCreated; }

void stopCreating() {
    stopped = true;
    for (int i = 0; i < 2000 && filesBeingCreated.load() > 0; ++i) os::sleepMillisecond();  // at most about 2 s
}

bool creationStopped() { return stopped; }
