// The `macpaint` command: finds the command asked for and runs it. The commands are in their own
// files (info.cpp, convert.cpp with batch.cpp, repair.cpp, patterns.cpp), their options in options.cpp.
#include <errno.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "command.h"
#include "host/platform/files.h"
#include "host/platform/names.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char* const mainHelp =
    "usage: macpaint COMMAND [options] FILE...\n"
    "\n"
    "Reads and writes MacPaint images (576 x 720, 1 bit per pixel) through the MacPaint filter module.\n"
    "\n"
    "commands:\n"
    "  info FILE...                    what the module makes of each file\n"
    "  convert IN OUT                  MacPaint to PNG, PBM or BMP; PNG, JPEG, GIF, BMP, PBM, PGM, PPM or\n"
    "                                  PAM to MacPaint\n"
    "  convert --out-dir DIR FILE...   many files at once, on several threads\n"
    "  repair IN OUT                   a MacPaint file the module refuses or reads in part, written\n"
    "                                  again from what the salvage reader recovers\n"
    "  patterns IN OUT                 the brush patterns of a version-2 MacPaint header as a picture\n"
    "\n"
    "  -V, --version                   the command's version and the module it loads\n"
    "  -h, --help                      this help\n"
    "\n"
    "Run 'macpaint COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 a file failed, 2 bad usage.\n";

const Command* const commands[] = {&infoCommand, &convertCommand, &repairCommand, &patternsCommand};

int run(const std::vector<std::string>& args) {
    std::string name = args.size() > 1 ? args[1] : "";
    if (name.empty()) {
        fputs(mainHelp, stderr);
        return kBadUsage;
    }
    if (name == "-h" || name == "--help" || name == "help") {
        fputs(mainHelp, stdout);
        return kOk;
    }
    if (name == "-V" || name == "--version") return runVersion();
    const Command* command = nullptr;
    for (const Command* c : commands)
        if (name == c->name) command = c;
    if (!command) return usageError("", "unknown command '" + name + "'");
    Arguments a;
    std::string problem;
    if (!parseArguments(name, args, &a, &problem)) return usageError(name, problem);
    if (a.help) {
        fputs(command->help, stdout);
        return kOk;
    }
    if (a.version) return runVersion();
    if (command != &infoCommand) removeTemporariesOnInterrupt();
    return command->run(a);
}

// A run that wrote its answer to standard output succeeds only when it arrived there: a full
// disk or a closed stream fails it.
int checkedStandardOutput(int status) {
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "macpaint: standard output: cannot be written%s\n",
                errno ? (": " + errorText(errno)).c_str() : "");
        return status == kOk ? kFileFailed : status;
    }
    return status;
}

int guardedRun(const std::vector<std::string>& args) {
    try {
        return checkedStandardOutput(run(args));
    } catch (const std::bad_alloc&) {
        fprintf(stderr, "macpaint: not enough memory\n");
    } catch (const std::exception& e) {
        fprintf(stderr, "macpaint: %s\n", e.what());
    }
    return kFileFailed;
}

}  // namespace

#ifdef _WIN32
// Arguments arrive as UTF-16 and are UTF-8 inside the command, so that every name works.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(utf8Text(argv[i]));
    return guardedRun(args);
}
#else
int main(int argc, char** argv) {
#ifdef __GLIBC__
    // A batch frees each file's blocks (the bitmap, the encoded output) before it takes the
    // next file's. By default glibc gives the top of a thread's heap back to the system after
    // each file and the next file faults the pages in again, each time interrupting the
    // processors that run the other threads to flush their address translations. The heaps
    // keep their pages instead, and blocks up to 512 KB (the most this option takes on 32 bits)
    // come from them whatever the size of the blocks freed last.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 512 << 10);
#endif
    holdClosedStandardStreams();
    return guardedRun(std::vector<std::string>(argv, argv + argc));
}
#endif
