/*
 * Reports the failures the commands have in common on standard error and hands back a value for
 * the caller to act on: an exit status or a bool. Nothing here exits the process, so the caller
 * must stop by itself. memoryLimit prints nothing; its problem text is worded to be passed to
 * usageError, as runBatch does. outputFormat is silent too, and its unknown result is what
 * unknownOutputFormat puts into words.
 */
#include "command.h"
#include <stdio.h>
#include <stdlib.h>
#include "host/core/version.h"
#include "host/platform/files.h"

#ifndef MACPAINT_VERSION
#define MACPAINT_VERSION "unknown"
#endif

int usageError(const std::string& command, const std::string& problem) {
    // The space belongs to the command's name, so an empty command gives 'macpaint --help' and
    // "convert" gives 'macpaint convert --help'.
    printTo(stderr, "macpaint: %s\nTry 'macpaint %s--help'.\n", problem.c_str(),
            command.empty() ? "" : (command + " ").c_str());
    return kBadUsage;
}

bool openModule(FilterModule* module) {
    std::string error;
    if (module->open(&error)) return true;
    printTo(stderr, "macpaint: %s\n", error.c_str());
    return false;
}

int runVersion() {
    printTo(stdout, "macpaint %s\n", MACPAINT_VERSION);
    FilterModule module;
    std::string error;
    if (!module.open(&error)) {
        // Standard output may be buffered; flushing it keeps the version line ahead of the error
        // when both streams go to one place.
        fflush(stdout);
        printTo(stderr, "macpaint: %s\n", error.c_str());
        return kFileFailed;
    }
    const std::string version = fileVersion(module.path);
    printTo(stdout, "module %s %s\n", version.empty() ? "of unknown version" : version.c_str(), module.path.c_str());
    return kOk;
}

bool memoryLimit(uint64_t* bytes, std::string* problem) {
    const char* text = getenv("MACPAINT_MEMORY_LIMIT");
    long megabytes = kDefaultMemoryLimitMegabytes;
    // Unset keeps the default, but set and empty is still parsed. The result is widened before the
    // shift because 2048 << 20 is 2^31, too large for a 32-bit long.
    if (text && !parseNumber(text, 1, kLargestMemoryLimitMegabytes, &megabytes)) {
        *problem = "MACPAINT_MEMORY_LIMIT must be a number of megabytes from 1 to " + std::to_string(kLargestMemoryLimitMegabytes) +
                   ", not '" + text + "'";
        return false;
    }
    *bytes = uint64_t(megabytes) << 20;
    return true;
}

void showWarnings(const std::vector<std::string>& warnings, bool quiet) {
    if (quiet) return;
    for (const std::string& w : warnings) printTo(stderr, "macpaint: warning: %s\n", w.c_str());
}

std::string helpOf(const Command& command, size_t column) {
    return command.about + "\n" + optionsHelp(command.id, column) + "\n" + command.closing;
}

std::string writtenFormatNames(const char* dot) {
    std::vector<std::string> names;
    for (Format f : kWrittenFormats) names.push_back(dot + std::string(extensionFor(f)));
    return oneOf(names);
}

Format outputFormat(Format to, const std::string& output) {
    if (to == Format::unknown) to = formatFromExtension(extensionOf(output));
    // A format that is known but not in kWrittenFormats also ends as unknown, even when passed in
    // as to.
    for (Format f : kWrittenFormats)
        if (to == f) return to;
    return Format::unknown;
}

int unknownOutputFormat(const std::string& command, const std::string& output) {
    return usageError(command, "cannot tell the format to write from '" + output + "': name it " +
                                   writtenFormatNames(".") + ", or use --to");
}

bool outputIsInput(const std::string& input, const std::string& output, const char* nothing) {
    // Standard streams are ruled out first, so "-" is never looked up as a file name.
    if (isStandardStream(input) || isStandardStream(output) || !sameFile(identify(input), identify(output)))
        return false;
    printTo(stderr, "macpaint: %s: is the input %s itself; nothing %s\n", output.c_str(), input.c_str(), nothing);
    return true;
}
