// The host's one seam to the operating system: files by UTF-8 name on every platform (inputs
// read in parts, descriptors for the host's file functions, the identity of files), outputs that
// appear under their name only once complete, temporary files that an interrupted run removes on
// its way out, and the conversion of names where Windows takes wide characters. files.cpp holds
// what every system shares; files_posix.cpp and files_win32.cpp what each does its own way.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <string>
#include <vector>

// --- Names

// "-" names standard input or standard output.
inline bool isStandardStream(const std::string& path) { return path == "-"; }

#ifdef _WIN32
// A UTF-8 name as the Windows wide-character functions take it, and wide-character text as UTF-8.
std::wstring widePath(const std::string& utf8);
std::string utf8Text(const std::wstring& wide);
// What Windows says a system error code means, in words (FormatMessageW), without the closing
// period; the number only when Windows has no words for it.
std::string windowsErrorText(unsigned long code);
#endif

// printf to standard output or standard error. On Windows a console gets the text through
// WriteConsoleW, so that UTF-8 names show as themselves whatever the console's code page; a file
// or a pipe gets the bytes unchanged, as everywhere else.
void printTo(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The text after the last slash or backslash.
std::string baseName(const std::string& path);
// The lower-case extension without its dot, or "" when there is none.
std::string extensionOf(const std::string& path);
// path without its extension, then "." and extension.
std::string withExtension(const std::string& path, const std::string& extension);
// The system's words for an errno value.
std::string errorText(int error);

// --- Inputs

// fopen by a UTF-8 name.
FILE* openFile(const std::string& path, const char* mode);

// An input: a regular file read where asked, or, for standard input, pipes and devices, all of
// its bytes read once into memory (at most limit bytes).
class Input {
public:
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input();
    // On failure error says why ("cannot be opened: ...").
    bool open(const std::string& path, uint64_t limit, std::string* error);
    // An input of these bytes, as standard input would give them (for tests and fuzzers).
    void openBytes(std::vector<uint8_t> bytes) {
        memory_ = std::move(bytes);
        size_ = memory_.size();
    }
    bool inMemory() const { return file_ == nullptr; }
    // The open file's descriptor, for reading it through other functions too; -1 in memory.
    int descriptor() const;
    const std::vector<uint8_t>& memory() const { return memory_; }
    uint64_t size() const { return size_; }
    // Reads up to count bytes at offset; fewer only at the end of the input or on a read error
    // (failed() then tells).
    size_t readAt(uint64_t offset, void* buffer, size_t count);
    bool failed() const { return readError_ != 0; }
    int readError() const { return readError_; }

private:
    FILE* file_ = nullptr;
    std::vector<uint8_t> memory_;
    uint64_t size_ = 0;
    int readError_ = 0;
};

// --- Descriptors, for the host's file functions: -1 (or false) on failure with errno set.

enum class Access { read, write, readWrite };
// Opens path; create makes it when missing and empties it when not; exclusive refuses anything
// already at the name, a link included (the host's own temporary files).
int openDescriptor(const std::string& path, Access access, bool create, bool exclusive);
int32_t readDescriptor(int descriptor, void* buffer, int32_t count);
// A read at offset that leaves the descriptor's position as it was.
int32_t readDescriptorAt(int descriptor, void* buffer, int32_t count, int64_t offset);
// Writes all count bytes, going on after a write that stores fewer; false when one fails.
bool writeDescriptor(int descriptor, const void* buffer, int32_t count);
int64_t seekDescriptor(int descriptor, int64_t offset, int origin);
int64_t descriptorSize(int descriptor);
int closeDescriptor(int descriptor);

// --- Identity

// Where a file is kept: device and file number (on Windows the volume and file index), and its
// full path with every link resolved. Names that do not exist yet have only the path, made of
// their directory's resolved path and their own name (for a dangling symbolic link, of the name
// it leads to: an output written there lands on that name).
struct FileIdentity {
    bool exists = false;
    uint64_t device = 0, index = 0;
    std::string resolved;
};
FileIdentity identify(const std::string& path);
// identify of each path, with fewer calls to the system for many names in a few directories.
// With onlyMissing, a file that exists gets an identity that is no file's (sameFile with
// nothing), which often spares a call.
std::vector<FileIdentity> identifyAll(const std::vector<std::string>& paths, bool onlyMissing = false);
// The same file: the same device and number, or the same resolved path (ignoring case on Windows).
bool sameFile(const FileIdentity& a, const FileIdentity& b);
bool isDirectory(const std::string& path);
// Makes a directory and any missing parents.
bool makeDirectories(const std::string& path, std::string* error);

// --- Outputs

// The file an output name stands for: the name itself, or where its symbolic links lead.
std::string outputTarget(const std::string& path);
// The most jobs a batch runs (`--jobs`), each writing one output at a time: the most temporary
// files a run has at once.
constexpr int kMostJobs = 128;
// A name in the same directory as path, unique within this process and among processes. It is
// registered for removal should the run be interrupted until forgetTemporary is called.
std::string temporaryNameFor(const std::string& path);
void forgetTemporary(const std::string& temporary);
// Removes the registered temporary files when SIGINT, SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break or
// the console closing on Windows) ends the run.
void removeTemporariesOnInterrupt();
// Puts a finished temporary file at path: where a symbolic link at path leads, keeping the
// permissions of a file that was there and, when that file has other hard links, writing into
// it so that every link shows the new contents. The temporary file is gone afterwards.
bool commitOutput(const std::string& temporary, const std::string& path, std::string* error);
// An output that is no regular file to replace: a device, a pipe, a socket, a descriptor's name
// (/dev/stdout, /dev/fd/N, /proc/self/fd/N; on Windows NUL and CON). It is written where it is.
bool isSpecialOutput(const std::string& path);
// Writes bytes to path ("-": standard output) so that path shows them only once complete and
// nothing is left behind on failure: a new file on Linux as an unnamed file linked in place
// when the file system has them, else (and to replace a file) through a temporary file that is
// renamed. A special output is written directly.
bool writeOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);
// Whether writeOutput may use unnamed files (default true); false makes every output take a
// temporary name, as on a file system without them (for tests).
void allowUnnamedFiles(bool allowed);
void removeFile(const std::string& path);

// --- Standard streams

// Sets standard input and output to binary (Windows; nothing elsewhere).
void useBinaryStandardStreams();
// A standard stream the caller closed is held by /dev/null opened for reading, so that no file
// the command opens takes its number (an input then written to as standard output); writing to
// it, or to a name of it (/dev/stdout), fails. Call first thing (not Windows).
void holdClosedStandardStreams();

// --- Interrupts

// Creating files while an interrupt ends the run: every file a run may leave behind is created,
// and every output is put in place, between beginCreating and endCreating. stopCreating (safe in
// a signal handler) makes every later beginCreating wait for the process to end, and returns
// once the files being created are there, so that the handler can remove them all.
void beginCreating();
void endCreating();
void stopCreating();
// True once stopCreating has been called: the run is ending, and what fails now fails because of
// that (a temporary file removed under its writer), not for a reason to report.
bool creationStopped();
// Waits for the process to end (after an interrupt), never returning.
[[noreturn]] void waitForTheEnd();
