/*
 * Connects the tests to the kernel's observer, the file system and the shell. A CallLog registers
 * itself with the kernel when built and unregisters when destroyed; in between, observe turns the
 * kernel calls of one thread into lines that share a list with those tests add by hand.
 * Directories from freshDir lie under one base obtained from tempDir, which a global test
 * environment deletes after the last test, while a directory taken from tempDir directly is left
 * to its caller.
 */
#include "harness.h"
#include <stdio.h>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

uint32_t currentThreadId() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// The kernel is handed this object's address, so the log must outlive each call it observes. The
// thread id is set before registering, so the filter is ready for the first call.
CallLog::CallLog() : threadId_(currentThreadId()) { kernelTestSetObserver(observe, this); }

CallLog::~CallLog() { kernelTestSetObserver(nullptr, nullptr); }

void CallLog::add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

// Returns a copy made under the lock, so a caller can walk it while other threads still add lines.
std::vector<std::string> CallLog::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void CallLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

// Calls from other threads are dropped before services_ is looked at, because that list is read
// without the mutex; set it from the logged thread.
void ORV_STDCALL CallLog::observe(const KernelCall* call, void* user) {
    auto* self = static_cast<CallLog*>(user);
    if (call->threadId != self->threadId_) return;
    if (!self->services_.empty()) {
        bool wanted = false;
        for (int32_t s : self->services_) wanted |= s == call->service;
        if (!wanted) return;
    }
    std::string line = kernelServiceName(call->service);
    // Services with a case get selected arguments after their name: a resize whose args[1] to
    // args[3] are 576, 720 and 1 ends in "(576,720,1)". The rest log the bare name.
    switch (call->service) {
        case kernelServiceAlloc: line += "(" + std::to_string(call->args[0]) + ")"; break;
        case kernelServiceAllocZeroed: line += "(" + std::to_string(call->args[0]) + ")"; break;
        case kernelServiceSetPalette: line += "(" + std::to_string(call->args[2]) + ")"; break;
        case kernelServiceResizeBitmap:
            line += "(" + std::to_string(call->args[1]) + "," + std::to_string(call->args[2]) + "," +
                    std::to_string(call->args[3]) + ")";
            break;
        case kernelServiceSetHostToken: line += "(" + hex(call->args[0]) + ")"; break;
        default: break;
    }
    self->add(line);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string samplePath(const std::string& name) {
#ifdef _WIN32
    // Wine maps the Unix root to drive Z:.
    return std::string("Z:") + SAMPLES_DIR + "/" + name;
#else
    return std::string(SAMPLES_DIR) + "/" + name;
#endif
}

bool haveRealSamples() {
    // Looked up once per process: a folder that appears later in the run goes unnoticed.
    static const bool present = [] {
#ifdef _WIN32
        const DWORD attributes = GetFileAttributesA(samplePath("").c_str());
        // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so it must be ruled out
        // first.
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
        struct stat s;
        return stat(SAMPLES_DIR, &s) == 0 && S_ISDIR(s.st_mode);
#endif
    }();
    return present;
}

std::string realSamplesAbsent() {
    return std::string("the real samples' folder ") + SAMPLES_DIR + " is absent";
}

namespace {

// The base of freshDir's directories, removed when the suite ends.
class TemporaryFiles : public ::testing::Environment {
public:
    void TearDown() override {
        // The error code overload keeps a failed removal from throwing during teardown.
        std::error_code ignored;
        if (!base.empty()) std::filesystem::remove_all(base, ignored);
    }
    std::string base;
};
// Google Test owns and deletes the environment, so this pointer must not be deleted here.
TemporaryFiles* const temporaryFiles =
    static_cast<TemporaryFiles*>(::testing::AddGlobalTestEnvironment(new TemporaryFiles));

}  // namespace

std::string freshDir() {
    static int serial = 0;
    if (temporaryFiles->base.empty()) temporaryFiles->base = tempDir();
    std::string dir = temporaryFiles->base + "/case" + std::to_string(++serial);
    std::filesystem::create_directories(dir);
    return dir;
}

std::string tempDir() {
#ifdef _WIN32
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    std::string dir = std::string(base) + "mptest" + std::to_string(GetCurrentProcessId()) + "_" +
                      std::to_string(GetTickCount());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
#else
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mptestXXXXXX";
    return mkdtemp(pattern);
#endif
}

int runCommand(const std::string& command, std::vector<uint8_t>* output) {
#ifdef _WIN32
    (void)command;
    (void)output;
    return -1;
#else
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    // Reads until the output ends; closing the pipe sooner could kill a program that is still
    // writing and so change its status.
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    int status = pclose(pipe);
    if (output) *output = std::move(bytes);
    // An exit with 3 gives 3; an end by signal gives -1, the same as a pipe that could not be
    // opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}
