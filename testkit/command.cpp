#include "command.h"
#include <stdio.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include "harness.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32
// Quotes an argument the way the C runtime splits a command line.
std::string quoted(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string q = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        q.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        q += c;
    }
    return q + std::string(2 * backslashes, '\\') + "\"";
}
#endif

}  // namespace

std::string macpaintPath() {
#ifdef _WIN32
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

CommandResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    CommandResult result;
    static int serial = 0;
    ++serial;
    const std::string dir = tempDir();
    std::string outPath = dir + "/stdout-" + std::to_string(serial) + ".txt";
    std::string errPath = dir + "/stderr-" + std::to_string(serial) + ".txt";
#ifdef _WIN32
    std::string line = quoted(program);
    for (const std::string& a : args) line += " " + quoted(a);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileA(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileA(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    std::vector<char> mutableLine(line.begin(), line.end());
    mutableLine.push_back(0);
    if (CreateProcessA(nullptr, mutableLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        result.status = int(code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
#else
    pid_t child = fork();
    if (child == 0) {
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) result.status = WEXITSTATUS(status);
#endif
    result.out = slurp(outPath);
    result.err = slurp(errPath);
#ifdef _WIN32
    // The C runtime writes text streams with CR LF line ends.
    for (std::string* s : {&result.out, &result.err}) s->erase(std::remove(s->begin(), s->end(), '\r'), s->end());
#endif
    remove(outPath.c_str());
    remove(errPath.c_str());
#ifdef _WIN32
    RemoveDirectoryA(dir.c_str());
#else
    rmdir(dir.c_str());
#endif
    return result;
}
