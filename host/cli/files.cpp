/*
 * Reads whole files, writes output by way of a temporary file, and takes paths apart. Writing runs
 * from temporaryNameFor through the data to commitOutput, which renames the finished file, so the
 * final name does not show a half-written one. Failures come back as false with a text that leaves
 * out the file's name, for the caller to add.
 */
#include "files.h"
#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <atomic>
#include <mutex>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

// strerror may share one buffer between threads.
std::string errorText(int error) {
    // The returned string is built before the lock is released, so another caller cannot change
    // strerror's buffer during the copy.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    return strerror(error);
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot be opened: " + errorText(errno);
        return false;
    }
    bytes->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) bytes->insert(bytes->end(), chunk, chunk + n);
    bool failed = ferror(file);
    // Saved before fclose, which may change errno.
    int readError = errno;
    fclose(file);
    if (failed) *error = "cannot be read: " + errorText(readError);
    return !failed;
}

std::string temporaryNameFor(const std::string& path) {
    static std::atomic<unsigned> counter;
#ifdef _WIN32
    unsigned process = unsigned(_getpid());
#else
    unsigned process = unsigned(getpid());
#endif
    // In process 123, out.png gives out.png.partial-123-1, then out.png.partial-123-2. Keeping the
    // directory lets the later rename stay within one file system.
    return path + ".partial-" + std::to_string(process) + "-" + std::to_string(++counter);
}

bool commitOutput(const std::string& temporary, const std::string& path, std::string* error) {
#ifdef _WIN32
    if (MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    *error = isDirectory(path) ? "cannot be written: it is a directory"
                               : "cannot be written (Windows error " + std::to_string(GetLastError()) + ")";
    return false;
#else
    if (rename(temporary.c_str(), path.c_str()) == 0) return true;
    *error = "cannot be written: " + errorText(errno);
    return false;
#endif
}

bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string temporary = temporaryNameFor(path);
    FILE* file = fopen(temporary.c_str(), "wb");
    if (!file) {
        *error = "cannot be created: " + errorText(errno);
        return false;
    }
    bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int writeError = errno;
    // Buffered data may be written only by fclose, so a full disk can show up here. An earlier
    // write error is kept, as it came first.
    if (fclose(file) != 0 && written) {
        written = false;
        writeError = errno;
    }
    if (!written) {
        *error = "cannot be written: " + errorText(writeError);
        removeFile(temporary);
        return false;
    }
    if (!commitOutput(temporary, path, error)) {
        removeFile(temporary);
        return false;
    }
    return true;
}

void removeFile(const std::string& path) { remove(path.c_str()); }

bool isDirectory(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

// An existing directory counts as success. Only the last part of the path is created, so its
// parent has to exist.
bool makeDirectory(const std::string& path, std::string* error) {
    if (isDirectory(path)) return true;
#ifdef _WIN32
    int result = _mkdir(path.c_str());
#else
    int result = mkdir(path.c_str(), 0777);
#endif
    if (result == 0) return true;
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
    // A dot at the start marks a hidden file and no extension, so .mac gives an empty string.
    if (dot == std::string::npos || dot == 0) return "";
    std::string extension = name.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which a plain char may hold.
    for (char& c : extension) c = char(tolower(static_cast<unsigned char>(c)));
    return extension;
}

std::string withExtension(const std::string& path, const std::string& extension) {
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    // For out.d/a.tar.gz, 14 - (8 - 5) = 11 characters stay, which is out.d/a.tar; dots in
    // directory names are left alone.
    std::string stem = dot == std::string::npos || dot == 0 ? path : path.substr(0, path.size() - (name.size() - dot));
    return stem + "." + extension;
}
