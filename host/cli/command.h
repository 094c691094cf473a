// What the commands of `macpaint` share: exit statuses, usage errors, the module, the memory
// limit and the checks every single-file command makes of IN and OUT.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>
#include "host/core/host.h"
#include "host/imaging/images.h"
#include "host/platform/files.h"
#include "options.h"

constexpr int kOk = 0, kFileFailed = 1, kBadUsage = 2;
// The images being decoded at once take at most MACPAINT_MEMORY_LIMIT megabytes, by default these,
// at the most half the 4 GB address space of the 32-bit process (on 64-bit Linux and Windows): with
// 128 job threads 3 GB of blocks remain to be had, so the images fit beside the threads, stacks
// and code.
constexpr long kDefaultMemoryLimitMegabytes = 1024, kLargestMemoryLimitMegabytes = 2048;

// One command: its help before and after the list of its options, and what runs it.
struct Command {
    CommandId id;
    std::string about;    // usage and description
    std::string closing;  // after the options
    int (*run)(const Arguments&);
};
extern const Command infoCommand, convertCommand, repairCommand, patternsCommand, thumbnailCommand;
// The whole help of a command: about, the options from their table (descriptions from column), closing.
std::string helpOf(const Command& command, size_t column);

// Says what is wrong with the command line and where help is; the exit status of bad usage.
int usageError(const std::string& command, const std::string& problem);
// Opens the module beside the command; false, having said why, when it cannot.
bool openModule(FilterModule* module);
// `macpaint --version`: the command's version and the module's.
int runVersion();
// The memory the images being decoded at once may take, in bytes: MACPAINT_MEMORY_LIMIT megabytes,
// or the default; false, with the problem in words, when it is not a number of megabytes taken.
bool memoryLimit(uint64_t* bytes, std::string* problem);
void showWarnings(const std::vector<std::string>& warnings, bool quiet);

// The formats the commands write, and their names: "mac, png, pbm or bmp" (dots: ".mac, ...").
constexpr Format kWrittenFormats[] = {Format::macPaint, Format::png, Format::pbm, Format::bmp};
std::string writtenFormatNames(const char* dot = "");
// The format to write OUT in: to, else OUT's extension; unknown when that names none the command writes.
Format outputFormat(Format to, const std::string& output);
// Usage error of an OUT whose format cannot be told.
int unknownOutputFormat(const std::string& command, const std::string& output);
// True, having said so, when OUT is IN itself through any name or link ("nothing" what is not done).
bool outputIsInput(const std::string& input, const std::string& output, const char* nothing);
