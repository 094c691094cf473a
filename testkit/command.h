// Running the built `macpaint` command from a test, on Linux and (under Wine) on Windows.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // exit status; -1 when the program could not be run
    std::string out, err;
};

// The `macpaint` command of this build.
std::string macpaintPath();
struct RunOptions {
    std::string input;         // standard input; empty: none
    bool binaryOutput = false; // keep standard output's bytes as written (no CR removal on Windows)
    std::vector<std::pair<std::string, std::string>> environment;  // variables set for the program
    uint64_t fileSizeLimit = 0;  // Linux: the largest file the program may write (RLIMIT_FSIZE, SIGXFSZ
                                 // left as a shell leaves it); 0: none
};
// Runs a program with the arguments (UTF-8), without a shell; its standard output and error are
// captured. A program that runs longer than ten minutes is killed and gets status -1.
CommandResult runProgram(const std::string& program, const std::vector<std::string>& args,
                         const RunOptions& options = RunOptions());
inline CommandResult runMacpaint(const std::vector<std::string>& args, const RunOptions& options = RunOptions()) {
    return runProgram(macpaintPath(), args, options);
}
// A file of the project's source tree as this platform names it.
std::string projectPath(const std::string& relative);
