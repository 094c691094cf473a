// Files for tests, fuzzers and benchmarks: whole files read and written, the real samples beside
// the project, temporary directories, and shell commands (Linux).
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

std::vector<uint8_t> readFile(const std::string& path);
void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
// The real samples (../shared/samples/real beside the project) are not part of the project: a
// public clone has none. Suites that read them skip without them (SKIP_WITHOUT_REAL_SAMPLES in
// testkit/harness.h).
std::string samplePath(const std::string& name);
bool haveRealSamples();
// The one message of a test skipped for want of them, naming the folder.
std::string realSamplesAbsent();
// A fresh temporary directory, removed by the caller when it likes.
std::string tempDir();
// Runs a shell command (Linux only); returns its exit status and fills its standard output.
int runCommand(const std::string& command, std::vector<uint8_t>* output);
