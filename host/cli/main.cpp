// The `macpaint` command: finds the command asked for and runs it. The commands are in their own
// files (info.cpp, convert.cpp with batch.cpp, repair.cpp, patterns.cpp, thumbnail.cpp), their
// options in options.cpp.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string>
#include <vector>
#include "command.h"
#include "kernel.h"
#include "host/platform/files.h"
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const char* const mainAbout =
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
    "  patterns IN OUT                 the brush patterns of a MacPaint header as a picture\n"
    "  thumbnail -s SIZE IN OUT        a PNG thumbnail of a MacPaint file, for file managers\n";

const char* const mainClosing =
    "Run 'macpaint COMMAND --help' for the options of a command.\n"
    "Exit status: 0 success, 1 a file failed, 2 bad usage.\n";

// The command line without a command: only --help and --version, with one of which it starts.
const Command noCommand = {CommandId::noCommand, mainAbout, mainClosing, nullptr};
const Command* const commands[] = {&infoCommand, &convertCommand, &repairCommand, &patternsCommand, &thumbnailCommand};

// Where the descriptions start in help: after the commands in the main help, else after the options.
constexpr size_t kMainColumn = 34, kCommandColumn = 21;

// A run that printed its answer (help, version, info) succeeds only when it arrived on standard
// output: a full disk or a closed stream fails it. An output written to "-" says so itself.
int checkedStandardOutput(int status) {
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        printTo(stderr, "macpaint: standard output: cannot be written%s\n",
                errno ? (": " + errorText(errno)).c_str() : "");
        return status == kOk ? kFileFailed : status;
    }
    return status;
}

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        printTo(stderr, "%s", helpOf(noCommand, kMainColumn).c_str());
        return kBadUsage;
    }
    const std::string& name = args[1];
    if (name == "help") {
        printTo(stdout, "%s", helpOf(noCommand, kMainColumn).c_str());
        return checkedStandardOutput(kOk);
    }
    const Command* command = name.size() > 1 && name[0] == '-' && name != "--" ? &noCommand : nullptr;
    for (const Command* c : commands)
        if (name == commandName(c->id)) command = c;
    if (!command) return usageError("", "unknown command '" + name + "'");
    Arguments a;
    std::string problem;
    if (!parseArguments(command->id, args, command == &noCommand ? 1 : 2, &a, &problem))
        return usageError(commandName(command->id), problem);
    if (a.help) {
        printTo(stdout, "%s", helpOf(*command, command == &noCommand ? kMainColumn : kCommandColumn).c_str());
        return checkedStandardOutput(kOk);
    }
#ifdef _WIN32
    // The kernel from the command's own folder before anything calls it, or a word why not; help
    // and usage need none.
    std::string error;
    if (!loadKernel(&error)) {
        printTo(stderr, "macpaint: %s\n", error.c_str());
        return kFileFailed;
    }
#endif
    if (a.version) return checkedStandardOutput(runVersion());
    if (command->id == CommandId::info) return checkedStandardOutput(command->run(a));
    removeTemporariesOnInterrupt();
    return command->run(a);
}

int guardedRun(const std::vector<std::string>& args) {
    try {
        return run(args);
    } catch (const std::bad_alloc&) {
        printTo(stderr, "macpaint: not enough memory\n");
    } catch (const std::exception& e) {
        printTo(stderr, "macpaint: %s\n", e.what());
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
    // A write past the file-size limit fails with EFBIG and is reported, its temporary file
    // removed, rather than the signal ending the run with a partial file left behind.
    signal(SIGXFSZ, SIG_IGN);
    holdClosedStandardStreams();
    return guardedRun(std::vector<std::string>(argv, argv + argc));
}
#endif
