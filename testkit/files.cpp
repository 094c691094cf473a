/*
 * Moves whole files between disk and memory, finds the real samples under SAMPLES_DIR, and makes
 * temporary directories and runs shell commands for the suites. Paths to the samples go through
 * samplePath, so the Windows build under Wine sees the same folder. File errors raise nothing
 * here: callers judge by what comes back.
 */
#include "files.h"
#include <stdio.h>
#include <stdlib.h>
#include <fstream>
#include <iterator>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

std::vector<uint8_t> readFile(const std::string& path) {
    // A file that cannot be opened gives an empty vector, the same as an empty file.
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
    // Looked up once, at the first call; a folder added later in the run goes unnoticed.
    static const bool present = [] {
#ifdef _WIN32
        const DWORD attributes = GetFileAttributesA(samplePath("").c_str());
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

std::string tempDir() {
#ifdef _WIN32
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    // GetTempPathA ends its path with a backslash, so none is added.
    std::string dir = std::string(base) + "mptest" + std::to_string(GetCurrentProcessId()) + "_" +
                      std::to_string(GetTickCount());
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
#else
    // An array, not a pointer to a literal, since mkdtemp writes over the X's.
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
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    // The pipe is drained first, so a command with much output cannot block on a full pipe while
    // pclose waits for it.
    int status = pclose(pipe);
    if (output) *output = std::move(bytes);
    // "exit 3" gives 3; a shell ended by a signal gives -1, with the output read so far still
    // handed over.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}
