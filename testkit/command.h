// Running the built `macpaint` command from a test, on Linux and (under Wine) on Windows.
#pragma once
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;  // exit status; -1 when the program could not be run
    std::string out, err;
};

// The `macpaint` command of this build.
std::string macpaintPath();
// Runs a program with the arguments, without a shell; its standard output and error are captured.
CommandResult runProgram(const std::string& program, const std::vector<std::string>& args);
inline CommandResult runMacpaint(const std::vector<std::string>& args) { return runProgram(macpaintPath(), args); }
// A file of the project's source tree as this platform names it.
std::string projectPath(const std::string& relative);
