/*
 * Runs a program as a child process and collects its exit status and output. The standard streams
 * go through files in a temporary directory instead of pipes, so a child with much output cannot
 * block while the parent only waits. Environment variables are set in this process for the child
 * to inherit, and unset once it has ended. Each platform has its own start and wait code, but both
 * share the time limit and read the output files only after the wait.
 */
#include "command.h"
#include <stdio.h>
#include <stdlib.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include "files.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// Binary mode keeps each byte as written; a file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

constexpr int kLongestRunSeconds = 600;

#ifdef _WIN32
std::wstring wide(const std::string& utf8) {
    // With length -1 the count includes the terminating zero, and 0 means failure. The resize
    // below cuts that zero off, and turns a failed conversion into an empty string.
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &w[0], n);
    w.resize(wcslen(w.c_str()));
    return w;
}

// Quotes an argument the way the C runtime splits a command line.
std::string quoted(const std::string& arg) {
    // An empty argument needs quotes too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special only before a quote, so they are held back until the next
        // character is known. One backslash and a quote become three backslashes and the quote;
        // one backslash before a letter stays single.
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    // Trailing backslashes are doubled, or the last would escape the closing quote.
    return q + std::string(2 * backslashes, '\\') + "\"";
}
#endif

}  // namespace

std::string macpaintPath() {
#ifdef _WIN32
    // Wine maps drive Z: to the root of the Unix file system, where the build's path begins.
    return std::string("Z:") + MACPAINT_COMMAND;
#else
    return MACPAINT_COMMAND;
#endif
}

std::string projectPath(const std::string& relative) {
#ifdef _WIN32
    return std::string("Z:") + PROJECT_SOURCE_DIR + "/" + relative;
#else
    return std::string(PROJECT_SOURCE_DIR) + "/" + relative;
#endif
}

CommandResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
    CommandResult result;
    static int serial = 0;
    ++serial;
    const std::string dir = tempDir();
    std::string outPath = dir + "/stdout-" + std::to_string(serial) + ".txt";
    std::string errPath = dir + "/stderr-" + std::to_string(serial) + ".txt";
    std::string inPath = dir + "/stdin-" + std::to_string(serial) + ".txt";
    {
        // The block closes the stream, so the whole input is on file before the child opens it.
        std::ofstream in(inPath, std::ios::binary);
        in << options.input;
    }
    for (const auto& variable : options.environment) {
#ifdef _WIN32
        SetEnvironmentVariableW(wide(variable.first).c_str(), wide(variable.second).c_str());
#else
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
#endif
    }
#ifdef _WIN32
    std::string line = quoted(program);
    for (const std::string& a : args) line += " " + quoted(a);
    // The child can use the three handles only if they are inheritable and CreateProcessW is told
    // to pass them on.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileA(inPath.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into its command line, so it gets a buffer of its own.
    std::wstring mutableLine = wide(line);
    if (CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        if (WaitForSingleObject(process.hProcess, kLongestRunSeconds * 1000) != WAIT_OBJECT_0) {
            TerminateProcess(process.hProcess, 1);
            // Termination is asynchronous; this wait lets the process let go of its files before
            // they are read and removed. The status stays -1.
            WaitForSingleObject(process.hProcess, 10000);
        } else {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result.status = int(code);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
#else
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = open(inPath.c_str(), O_RDONLY);
        dup2(out, 1);
        dup2(err, 2);
        dup2(in, 0);
        if (options.fileSizeLimit) {
            // Set in the child, so the parent keeps its own limit; it carries over through execv.
            const rlimit limit = {rlim_t(options.fileSizeLimit), rlim_t(options.fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);  // SIGXFSZ as a shell leaves it: the program must cope
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and the buffered output
        // copied from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    bool ended = false;
    // 600 * 100 polls of 10 ms each make up the 600 seconds. A failed fork skips the loop, and a
    // waitpid error leaves it with ended still false.
    for (int waited = 0; child > 0 && waited < kLongestRunSeconds * 100; ++waited) {
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || done < 0) {
            ended = done == child;
            break;
        }
        usleep(10000);
    }
    if (child > 0 && !ended) {
        kill(child, SIGKILL);
        // The blocking wait collects the killed child, so no zombie remains.
        waitpid(child, &status, 0);
    } else if (ended && WIFEXITED(status)) {
        // Only a normal exit sets the status; a program ended by a signal keeps -1.
        result.status = WEXITSTATUS(status);
    }
#endif
    for (const auto& variable : options.environment) {
#ifdef _WIN32
        SetEnvironmentVariableW(wide(variable.first).c_str(), nullptr);
#else
        unsetenv(variable.first.c_str());
#endif
    }
    result.out = slurp(outPath);
    result.err = slurp(errPath);
#ifdef _WIN32
    // The C runtime writes text streams with CR LF line ends.
    result.err.erase(std::remove(result.err.begin(), result.err.end(), '\r'), result.err.end());
    if (!options.binaryOutput) result.out.erase(std::remove(result.out.begin(), result.out.end(), '\r'), result.out.end());
#endif
    // The files go first, because a directory can be removed only when empty.
    remove(outPath.c_str());
    remove(errPath.c_str());
    remove(inPath.c_str());
#ifdef _WIN32
    RemoveDirectoryA(dir.c_str());
#else
    rmdir(dir.c_str());
#endif
    return result;
}
