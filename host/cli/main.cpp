// The `macpaint` command: a thin front over the reference host.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <stdint.h>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>
#include "convert.h"
#include "host/platform/files.h"
#include "info.h"
#include "salvaged.h"
#include "host/core/version.h"
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define isatty _isatty
#else
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifndef MACPAINT_VERSION
#define MACPAINT_VERSION "unknown"
#endif

namespace {

constexpr int kOk = 0, kFileFailed = 1, kBadUsage = 2;
constexpr uint64_t kDefaultMemoryLimit = uint64_t(1024) << 20;
constexpr size_t kMostThreads = 128;     // a batch's threads, whatever --jobs asks
constexpr size_t kFilesBeyondJobs = 16;  // descriptors kept for the process's own files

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

const char* const infoHelp =
    "usage: macpaint info FILE...\n"
    "\n"
    "For each file: whether the module recognises it as MacPaint (and its result code in words when\n"
    "not), the header form, the version field, the name stored in a MacBinary header, the length of\n"
    "the packed image data, whether all 720 rows decode, the bytes after the last row and whether the\n"
    "header holds brush patterns. For a file that the module refuses or loads only in part, one line\n"
    "each on what is wrong and which reading of the salvage reader decodes it (see 'macpaint\n"
    "convert --help', --salvage). FILE - is standard input.\n"
    "\n"
    "Exit status: 0 when every file is MacPaint and loads in full, 1 otherwise, 2 bad usage.\n";

const char* const convertHelp =
    "usage: macpaint convert [options] IN OUT\n"
    "       macpaint convert [options] --out-dir DIR FILE...\n"
    "\n"
    "Converts MacPaint files to PNG, PBM or BMP, and PNG, JPEG, GIF, BMP, PBM, PGM, PPM or PAM images\n"
    "to MacPaint. An input's format is told by its content: it is MacPaint when the module recognises\n"
    "it, or when it is no other image and its name ends in .mac, .pntg or .pnt.\n"
    "RLE-compressed BMP is not read; of an animated GIF the first image is converted, with a warning.\n"
    "IN - is standard input, OUT - standard output (give --to). The output format comes from --to,\n"
    "else from OUT's extension (.mac, .png, .pbm, .bmp); in a batch, MacPaint files become PNG and\n"
    "other images MacPaint. MacPaint becomes a 1-bit PNG or BMP unless --depth asks for more.\n"
    "An output file appears only once it is complete; an output that would overwrite an input, or\n"
    "another output, refuses the whole run. Nothing is printed on success unless --verbose.\n"
    "\n"
    "options:\n"
    "  -t, --to FORMAT    mac, png, pbm or bmp, in any case\n"
    "  --out-dir DIR      write each FILE's result into DIR (created with its parents if missing)\n"
    "                     under the file's name with the new extension\n"
    "  -j, --jobs N       threads for a batch (default: the number of processor cores; at most 128)\n"
    "  --fit MODE         how an image of another size becomes 576 x 720:\n"
    "                       contain  the whole image, margins white (default)\n"
    "                       cover    the whole page, the image's edges cut off\n"
    "                       stretch  the whole page and the whole image, shape distorted\n"
    "  --dither METHOD    how grey becomes black and white: atkinson (default), floyd-steinberg,\n"
    "                     or threshold (no dithering)\n"
    "  --threshold N      grey level, 0 to 255, below which a pixel turns black (default 128)\n"
    "  --depth N          bits per pixel of the bitmap a MacPaint file is loaded into before it is\n"
    "                     written as an image: 1, 4, 8, 24 or 32 (default 1)\n"
    "  --salvage          a MacPaint file that the module refuses or stops in is read by the\n"
    "                     command's own salvage reader, in this order: stream decoding (runs that\n"
    "                     cross row ends), the other image start (640 after a blank 128-byte\n"
    "                     header), the version ignored, the MacBinary type ignored. The first that\n"
    "                     decodes all 720 rows is taken and named in a warning; when none does,\n"
    "                     the best one is written with the other rows white, a warning gives the\n"
    "                     rows recovered, and the file counts as failed\n"
    "  -v, --verbose      say what each conversion wrote\n"
    "  -q, --quiet        no warnings and no batch summary; errors are still shown\n"
    "  -h, --help         show this help\n"
    "\n"
    "The images being decoded at once take at most MACPAINT_MEMORY_LIMIT megabytes (default 1024);\n"
    "an image that needs more fails, the others wait their turn.\n"
    "\n"
    "Exit status: 0 every file converted, 1 a file failed, 2 bad usage.\n";

const char* const repairHelp =
    "usage: macpaint repair [options] IN OUT\n"
    "\n"
    "Writes the picture of MacPaint file IN as a new MacPaint file OUT through the module's saver, so\n"
    "that the module, netpbm, GraphicsMagick and ImageMagick all read it in full. When the module\n"
    "refuses IN or stops in it, the picture comes from the salvage reader (as with 'convert\n"
    "--salvage'). The name in IN's MacBinary header is kept when it has one; the rest of IN's header\n"
    "(its version and brush patterns) is not: the saver writes a version-0 header.\n"
    "\n"
    "options:\n"
    "  -v, --verbose      say what was written and how it was read\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 repaired in full, 1 nothing or only part of the picture recovered, 2 bad usage.\n";

const char* const patternsHelp =
    "usage: macpaint patterns [options] IN OUT\n"
    "\n"
    "Shows the 38 brush patterns of a version-2 MacPaint header (8 bytes each from byte 4 of the\n"
    "header) as one picture: 2 rows of 19 swatches, each pattern tiled to 32 x 32, with 4 white\n"
    "pixels between the swatches and around them (688 x 76). The format comes from --to (mac, png,\n"
    "pbm, bmp), else from OUT's extension; as MacPaint the picture is fitted to the page.\n"
    "\n"
    "options:\n"
    "  -t, --to FORMAT    mac, png, pbm or bmp, in any case\n"
    "  -v, --verbose      say what was written\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 written, 1 no patterns or a failure, 2 bad usage.\n";

int usageError(const std::string& command, const std::string& problem) {
    fprintf(stderr, "macpaint: %s\nTry 'macpaint %s--help'.\n", problem.c_str(),
            command.empty() ? "" : (command + " ").c_str());
    return kBadUsage;
}

bool parseNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = strtol(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

struct Arguments {
    std::vector<std::string> files;
    std::string outDir;
    long jobs = 0;
    bool help = false, version = false, verbose = false, quiet = false;
    ConvertOptions options;
};

// The options of the commands: long name, short letter (0: none), whether a value follows.
struct CommandOption {
    const char* name;
    char letter;
    bool takesValue;
    const char* command;  // nullptr: every command
};
const CommandOption commandOptions[] = {
    {"--help", 'h', false, nullptr},         {"--version", 'V', false, nullptr},
    {"--to", 't', true, "convert"},          {"--out-dir", 0, true, "convert"},
    {"--jobs", 'j', true, "convert"},        {"--fit", 0, true, "convert"},
    {"--dither", 0, true, "convert"},        {"--threshold", 0, true, "convert"},
    {"--depth", 0, true, "convert"},         {"--verbose", 'v', false, "convert"},
    {"--quiet", 'q', false, "convert"},      {"--salvage", 0, false, "convert"},
    {"--verbose", 'v', false, "repair"},     {"--to", 't', true, "patterns"},
    {"--verbose", 'v', false, "patterns"},
};

const CommandOption* findOption(const std::string& command, const std::string& name) {
    for (const CommandOption& o : commandOptions) {
        bool named = name == o.name || (o.letter && name.size() == 2 && name[0] == '-' && name[1] == o.letter);
        if (named && (!o.command || command == o.command)) return &o;
    }
    return nullptr;
}

// Sets what one option says; problem tells a value that is not allowed.
void applyOption(const std::string& name, const std::string& value, Arguments* a, std::string* problem) {
    long n = 0;
    ConvertOptions& o = a->options;
    if (name == "--help") {
        a->help = true;
    } else if (name == "--version") {
        a->version = true;
    } else if (name == "--verbose") {
        a->verbose = true;
    } else if (name == "--quiet") {
        a->quiet = true;
    } else if (name == "--salvage") {
        o.salvage = true;
    } else if (name == "--to") {
        o.to = outputFormatNamed(value);
        if (o.to == Format::unknown) *problem = "--to must be mac, png, pbm or bmp, not '" + value + "'";
    } else if (name == "--out-dir") {
        a->outDir = value;
        if (value.empty()) *problem = "--out-dir needs a directory";
    } else if (name == "--jobs") {
        if (!parseNumber(value, 1, 1024, &a->jobs)) *problem = "--jobs must be a number from 1 to 1024, not '" + value + "'";
    } else if (name == "--fit") {
        if (value == "contain") o.fit = Fit::contain;
        else if (value == "cover") o.fit = Fit::cover;
        else if (value == "stretch") o.fit = Fit::stretch;
        else *problem = "--fit must be contain, cover or stretch, not '" + value + "'";
    } else if (name == "--dither") {
        if (value == "atkinson") o.save.dither = Dither::atkinson;
        else if (value == "floyd-steinberg") o.save.dither = Dither::floydSteinberg;
        else if (value == "threshold") o.save.dither = Dither::threshold;
        else *problem = "--dither must be atkinson, floyd-steinberg or threshold, not '" + value + "'";
    } else if (name == "--threshold") {
        if (parseNumber(value, 0, 255, &n)) o.save.threshold = int(n);
        else *problem = "--threshold must be a number from 0 to 255, not '" + value + "'";
    } else if (name == "--depth") {
        if (parseNumber(value, 1, 32, &n) && (n == 1 || n == 4 || n == 8 || n == 24 || n == 32)) o.depth = int32_t(n);
        else *problem = "--depth must be 1, 4, 8, 24 or 32, not '" + value + "'";
    }
}

// Options may come anywhere after the command, as --name VALUE, --name=VALUE, -x VALUE or
// -xVALUE; "--" ends them, and "-" alone is a file (standard input or output).
bool parseArguments(const std::string& command, const std::vector<std::string>& args, Arguments* a,
                    std::string* problem) {
    bool optionsEnded = false;
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            a->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (arg[1] == '-') {
            size_t equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                hasValue = true;
            }
        } else if (arg.size() > 2) {
            name = arg.substr(0, 2);
            value = arg.substr(2);
            hasValue = true;
        }
        const CommandOption* option = findOption(command, name);
        if (!option || (hasValue && !option->takesValue)) {
            *problem = "unknown option '" + (option ? arg : name) + "'";
            return false;
        }
        if (option->takesValue && !hasValue) {
            if (i + 1 >= args.size()) {
                *problem = "option '" + name + "' needs a value";
                return false;
            }
            value = args[++i];
        }
        applyOption(option->name, value, a, problem);
        if (!problem->empty()) return false;
    }
    return true;
}

bool openModule(FilterModule* module) {
    std::string error;
    if (module->open(&error)) return true;
    fprintf(stderr, "macpaint: %s\n", error.c_str());
    return false;
}

int runVersion() {
    printf("macpaint %s\n", MACPAINT_VERSION);
    FilterModule module;
    std::string error;
    if (!module.open(&error)) {
        fflush(stdout);
        fprintf(stderr, "macpaint: %s\n", error.c_str());
        return kFileFailed;
    }
    const std::string version = fileVersion(module.path);
    printf("module %s %s\n", version.empty() ? "of unknown version" : version.c_str(), module.path.c_str());
    return kOk;
}

uint64_t memoryLimit() {
    const char* text = getenv("MACPAINT_MEMORY_LIMIT");
    long megabytes = 0;
    if (text && parseNumber(text, 1, 4096, &megabytes)) return uint64_t(megabytes) << 20;
    return kDefaultMemoryLimit;
}

int runInfo(const Arguments& a) {
    if (a.files.empty()) return usageError("info", "info needs at least one FILE");
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    bool allGood = true;
    for (size_t i = 0; i < a.files.size(); ++i) {
        std::string text;
        allGood &= describeFile(module, io, a.files[i], &text);
        printf("%s%s", i ? "\n" : "", text.c_str());
    }
    return allGood ? kOk : kFileFailed;
}

void showWarnings(const std::vector<std::string>& warnings, bool quiet) {
    if (quiet) return;
    for (const std::string& w : warnings) fprintf(stderr, "macpaint: warning: %s\n", w.c_str());
}

int runSingle(const Arguments& a) {
    if (a.files.size() != 2) return usageError("convert", "convert needs IN and OUT, or --out-dir DIR and FILEs");
    Conversion c;
    c.input = a.files[0];
    c.output = a.files[1];
    c.to = a.options.to != Format::unknown ? a.options.to : formatFromExtension(extensionOf(c.output));
    if (c.to != Format::macPaint && c.to != Format::png && c.to != Format::pbm && c.to != Format::bmp)
        return usageError("convert", "cannot tell the format to write from '" + c.output +
                                         "': name it .mac, .png, .pbm or .bmp, or use --to");
    if (!isStandardStream(c.input) && !isStandardStream(c.output) && sameFile(identify(c.input), identify(c.output))) {
        fprintf(stderr, "macpaint: %s: is the input %s itself; nothing converted\n", c.output.c_str(), c.input.c_str());
        return kFileFailed;
    }
#ifndef _WIN32
    // Standard output that is the input file itself (`convert x.mac - >> x.mac`).
    struct stat out, in;
    if (isStandardStream(c.output) && !isStandardStream(c.input) && fstat(STDOUT_FILENO, &out) == 0 &&
        S_ISREG(out.st_mode) && stat(c.input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        fprintf(stderr, "macpaint: standard output is the input %s itself; nothing converted\n", c.input.c_str());
        return kFileFailed;
    }
#endif
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    MemoryBudget budget(memoryLimit());
    std::string report;
    std::vector<std::string> warnings;
    bool ok = classifyInput(module, io, budget.total(), &c, &report, true);
    if (ok && a.options.salvage) classifyForSalvage(&c);
    if (!ok) report = c.input + ": " + report;
    else ok = convert(module, io, c, a.options, budget, &report, &warnings);
    if (!ok || a.verbose) fprintf(stderr, "%s%s\n", ok ? "" : "macpaint: ", report.c_str());
    showWarnings(warnings, a.quiet);
    return ok ? kOk : kFileFailed;
}

// The width of the terminal on standard error, in columns; 0 when unknown.
int terminalColumns() {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    struct winsize size;
    if (ioctl(2, TIOCGWINSZ, &size) == 0) return size.ws_col;
#endif
    return 0;
}

// Messages and the progress line of a batch, from any of its threads.
class BatchOutput {
public:
    BatchOutput(size_t total, bool quiet) : total_(total), terminal_(isatty(2) && !quiet) {}
    void failed(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failed_;
        say("macpaint: " + message);
    }
    void told(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        say(message);
    }
    void finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        showProgress();
    }
    void end() {
        std::lock_guard<std::mutex> lock(mutex_);
        clearProgress();
    }
    size_t failures() const { return failed_; }

private:
    void say(const std::string& message) {
        clearProgress();
        fprintf(stderr, "%s\n", message.c_str());
        showProgress();
    }
    // The longest text that fits the terminal, which may have been resized since the last one:
    // a line as wide as the terminal would wrap, and every update then leave a line behind.
    void showProgress() {
        if (!terminal_) return;
        const std::string done = std::to_string(done_), total = std::to_string(total_), failed = std::to_string(failed_);
        std::string text = done + " of " + total + " files done, " + failed + " failed";
        const int columns = terminalColumns();
        if (columns > 0) {
            const size_t room = size_t(columns > 1 ? columns - 1 : 1);
            if (text.size() > room) text = done + "/" + total + ", " + failed + " failed";
            if (text.size() > room) text = done + "/" + total;
            if (text.size() > room) text.resize(room);
        }
        fprintf(stderr, "\r%s", text.c_str());
        fflush(stderr);
    }
    void clearProgress() {
        if (terminal_) fprintf(stderr, "\r\033[K");
    }
    std::mutex mutex_;
    size_t total_, done_ = 0, failed_ = 0;
    bool terminal_;
};

// Runs work(t) on threads t = 0 .. count - 1 and waits for them all; what work throws is thrown
// again once all are done. The threads start together once all are made, and the calling thread
// waits rather than working with them: a thread that keeps its processor busy while others are
// being started can make the scheduler put them beside it (PERFORMANCE.md, batches).
template <typename Work>
void onThreads(size_t count, Work work) {
    std::mutex mutex;
    std::condition_variable started;
    bool go = false;
    std::exception_ptr failure;
    auto guarded = [&](size_t t) {
        try {
            work(t);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    size_t made = 0;
    try {
        threads.reserve(count);
        for (; made < count; ++made) {
            threads.emplace_back([&, made] {
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    started.wait(lock, [&] { return go; });
                }
                guarded(made);
            });
        }
    } catch (const std::exception&) {
        // No more threads to be had (address space, process limits): the calling thread does
        // the work of those not made.
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    started.notify_all();
    for (size_t t = made; t < count; ++t) guarded(t);
    for (std::thread& t : threads) t.join();
    if (failure) std::rethrow_exception(failure);
}

// Runs task(io, i) for every i below count on jobs threads, each with its own HostIo.
template <typename Task>
void forEachOnThreads(size_t count, size_t jobs, Task task) {
    std::atomic<size_t> next{0};
    onThreads(std::min(jobs, count), [&](size_t) {
        HostIo threadIo;  // every thread has its own I/O functions and, in the module, its own context
        for (size_t i; (i = next++) < count;) task(threadIo, i);
    });
}

// identifyAll of names, on up to jobs threads when there are many and each needs a call.
std::vector<FileIdentity> identifyOnThreads(const std::vector<std::string>& names, size_t jobs, bool onlyMissing) {
    const size_t parts = onlyMissing ? 1 : std::max<size_t>(1, std::min(jobs, names.size() / 128));
    if (parts == 1) return identifyAll(names, onlyMissing);
    std::vector<std::vector<FileIdentity>> found(parts);
    onThreads(parts, [&](size_t t) {
        const size_t from = names.size() * t / parts, to = names.size() * (t + 1) / parts;
        found[t] = identifyAll(std::vector<std::string>(names.begin() + long(from), names.begin() + long(to)), onlyMissing);
    });
    std::vector<FileIdentity> all;
    all.reserve(names.size());
    for (std::vector<FileIdentity>& part : found)
        for (FileIdentity& id : part) all.push_back(std::move(id));
    return all;
}

// Identities looked up by file number and by resolved path, so that a batch finds the files it
// has twice without comparing every pair.
class IdentityIndex {
public:
    void add(const FileIdentity& id, size_t i) {
        ids_.push_back({&id, i});
        const size_t at = ids_.size() - 1;
        if (id.exists) byNumber_[std::make_pair(id.device, id.index)].push_back(at);
        if (!id.resolved.empty()) byPath_[id.resolved].push_back(at);
    }
    // The least index added with an identity that is sameFile as id; SIZE_MAX when none.
    size_t first(const FileIdentity& id) const {
        size_t found = SIZE_MAX;
        auto search = [&](const std::vector<size_t>& candidates) {
            for (size_t at : candidates)
                if (sameFile(id, *ids_[at].first)) {
                    found = std::min(found, ids_[at].second);
                    return;
                }
        };
        if (id.exists) {
            auto same = byNumber_.find(std::make_pair(id.device, id.index));
            if (same != byNumber_.end()) search(same->second);
        }
        auto same = byPath_.find(id.resolved);
        if (same != byPath_.end()) search(same->second);
        return found;
    }

private:
    struct PairHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
            return std::hash<uint64_t>()(p.first * 0x9e3779b97f4a7c15ull ^ p.second);
        }
    };
    std::vector<std::pair<const FileIdentity*, size_t>> ids_;  // in the order added
    std::unordered_map<std::pair<uint64_t, uint64_t>, std::vector<size_t>, PairHash> byNumber_;
    std::unordered_map<std::string, std::vector<size_t>> byPath_;
};

// Outputs that would land on an input or on one another, in words; empty when there are none.
std::vector<std::string> collisions(const std::vector<Conversion>& work, size_t jobs) {
    std::vector<std::string> inputNames, outputNames;
    for (const Conversion& c : work) {
        inputNames.push_back(c.input);
        outputNames.push_back(c.output);
    }
    const std::vector<FileIdentity> outputs = identifyAll(outputNames);
    // An output that does not exist is the same file as an input only when that input does not
    // exist either (both are then known by their resolved names). So unless some output exists,
    // the inputs that do are not looked at any further.
    const bool someOutputExists =
        std::any_of(outputs.begin(), outputs.end(), [](const FileIdentity& id) { return id.exists; });
    const std::vector<FileIdentity> inputs = identifyOnThreads(inputNames, jobs, !someOutputExists);
    IdentityIndex inputIndex, outputIndex;
    for (size_t j = 0; j < work.size(); ++j) inputIndex.add(inputs[j], j);
    std::vector<std::string> found;
    for (size_t i = 0; i < work.size(); ++i) {
        const size_t input = inputIndex.first(outputs[i]);
        if (input != SIZE_MAX)
            found.push_back(work[i].output + ", the output of " + work[i].input + ", is the input " + work[input].input);
        const size_t output = outputIndex.first(outputs[i]);
        if (output != SIZE_MAX)
            found.push_back(work[i].output + " would be the output of both " + work[output].input + " and " +
                            work[i].input);
        outputIndex.add(outputs[i], i);
    }
    return found;
}

// More threads than these would cost the conversions what they need: each thread's stack takes
// address space of the 32-bit process, and each job holds up to three files open at once.
size_t affordableJobs() {
    size_t most = kMostThreads;
#ifndef _WIN32
    rlimit files;
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
        most = std::min<size_t>(most, files.rlim_cur > kFilesBeyondJobs + 3 ? (files.rlim_cur - kFilesBeyondJobs) / 3 : 1);
#endif
    return most;
}

int runBatch(const Arguments& a) {
    if (a.files.empty()) return usageError("convert", "--out-dir needs at least one FILE");
    for (const std::string& f : a.files)
        if (isStandardStream(f)) return usageError("convert", "standard input (-) cannot be part of a batch");
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    MemoryBudget budget(memoryLimit());
    size_t jobs = a.jobs ? size_t(a.jobs) : std::thread::hardware_concurrency();
    jobs = std::max<size_t>(1, std::min(jobs, affordableJobs()));
    // Outputs are named before any work starts, so that no output ever lands on an input or on
    // another output. With --to the names do not depend on the inputs, which are then told apart
    // as each conversion starts; else every input is told apart first, on all the threads.
    std::vector<Conversion> work(a.files.size());
    std::vector<std::string> problems(a.files.size());
    const bool named = a.options.to != Format::unknown;
    auto classify = [&](HostIo& io, size_t i) {
        Conversion& c = work[i];
        std::string error;
        // A file probed in the worker that converts it stays open for its load; probed before
        // the workers start, it is closed again, so that a batch holds no more open files than jobs.
        try {
            if (!classifyInput(module, io, budget.total(), &c, &error, named)) problems[i] = c.input + ": " + error;
            else if (a.options.salvage) classifyForSalvage(&c);
        } catch (const std::bad_alloc&) {
            c.bytes.reset();
            problems[i] = c.input + ": there is not enough memory to read it";
        }
    };
    for (size_t i = 0; i < work.size(); ++i) work[i].input = a.files[i];
    if (!named) forEachOnThreads(work.size(), jobs, classify);
    for (Conversion& c : work) {
        c.to = named ? a.options.to : c.inputIsMacPaint ? Format::png : Format::macPaint;
        c.output = withExtension(a.outDir + "/" + baseName(c.input), extensionFor(c.to));
    }
    const std::vector<std::string> refused = collisions(work, jobs);
    if (!refused.empty()) {
        for (const std::string& r : refused) fprintf(stderr, "macpaint: %s\n", r.c_str());
        fprintf(stderr, "macpaint: nothing converted: every output must be a file of its own\n");
        return kFileFailed;
    }
    std::string error;
    if (!makeDirectories(a.outDir, &error)) {
        fprintf(stderr, "macpaint: %s: %s\n", a.outDir.c_str(), error.c_str());
        return kFileFailed;
    }

    BatchOutput output(work.size(), a.quiet);
    forEachOnThreads(work.size(), jobs, [&](HostIo& io, size_t i) {
        if (named) classify(io, i);
        std::string report = problems[i];
        std::vector<std::string> warnings;
        try {
            if (!report.empty() || !convert(module, io, work[i], a.options, budget, &report, &warnings))
                output.failed(report);
            else if (a.verbose)
                output.told(report);
            if (!a.quiet)
                for (const std::string& w : warnings) output.told("macpaint: warning: " + w);
        } catch (...) {
            output.failed(work[i].input + ": not converted");
        }
        output.finished();
    });
    output.end();
    size_t failed = output.failures();
    if (!a.quiet)
        fprintf(stderr, "%lu file%s: %lu converted, %lu failed\n", static_cast<unsigned long>(work.size()),
                work.size() == 1 ? "" : "s", static_cast<unsigned long>(work.size() - failed),
                static_cast<unsigned long>(failed));
    return failed ? kFileFailed : kOk;
}

// repair and patterns: IN and OUT.
int runRepairOrPatterns(const std::string& command, const Arguments& a) {
    if (a.files.size() != 2) return usageError(command, command + " needs IN and OUT, and nothing more");
    ConvertOptions options = a.options;
    const std::string& input = a.files[0];
    const std::string& output = a.files[1];
    if (command == "repair") {
        const Format named = formatFromExtension(extensionOf(output));
        if (named != Format::unknown && named != Format::macPaint)
            return usageError(command, "repair writes MacPaint, not " + std::string(formatName(named)) +
                                           ": give OUT a name ending in .mac");
    } else {
        if (options.to == Format::unknown) options.to = formatFromExtension(extensionOf(output));
        if (options.to != Format::macPaint && options.to != Format::png && options.to != Format::pbm &&
            options.to != Format::bmp)
            return usageError(command, "cannot tell the format to write from '" + output +
                                           "': name it .mac, .png, .pbm or .bmp, or use --to");
    }
    if (!isStandardStream(input) && !isStandardStream(output) && sameFile(identify(input), identify(output))) {
        fprintf(stderr, "macpaint: %s: is the input %s itself; nothing written\n", output.c_str(), input.c_str());
        return kFileFailed;
    }
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    return command == "repair" ? repairFile(module, io, input, output, options.save, a.verbose)
                               : writePatterns(module, io, input, output, options, a.verbose);
}

int run(const std::vector<std::string>& args) {
    std::string command = args.size() > 1 ? args[1] : "";
    if (command.empty()) {
        fputs(mainHelp, stderr);
        return kBadUsage;
    }
    if (command == "-h" || command == "--help" || command == "help") {
        fputs(mainHelp, stdout);
        return kOk;
    }
    if (command == "-V" || command == "--version") return runVersion();
    if (command != "info" && command != "convert" && command != "repair" && command != "patterns")
        return usageError("", "unknown command '" + command + "'");
    Arguments a;
    std::string problem;
    if (!parseArguments(command, args, &a, &problem)) return usageError(command, problem);
    if (a.help) {
        fputs(command == "info"      ? infoHelp
              : command == "convert" ? convertHelp
              : command == "repair"  ? repairHelp
                                     : patternsHelp,
              stdout);
        return kOk;
    }
    if (a.version) return runVersion();
    if (command == "info") return runInfo(a);
    removeTemporariesOnInterrupt();
    if (command == "repair" || command == "patterns") return runRepairOrPatterns(command, a);
    return a.outDir.empty() ? runSingle(a) : runBatch(a);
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
