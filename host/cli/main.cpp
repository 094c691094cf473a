// The `macpaint` command: a thin front over the reference host.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>
#include "convert.h"
#include "files.h"
#include "info.h"
#include "salvaged.h"
#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace {

constexpr int kOk = 0, kFileFailed = 1, kBadUsage = 2;

const char* const mainHelp =
    "usage: macpaint COMMAND [options] FILE...\n"
    "\n"
    "Reads and writes MacPaint images (576 x 720, 1 bit per pixel) through the MacPaint filter module.\n"
    "\n"
    "commands:\n"
    "  info FILE...                    what the module makes of each file\n"
    "  convert IN OUT                  MacPaint to PNG, PBM or BMP; PNG, JPEG, GIF, BMP, PBM, PGM or PPM\n"
    "                                  to MacPaint\n"
    "  convert --out-dir DIR FILE...   many files at once, on several threads\n"
    "  repair IN OUT                   a MacPaint file the module refuses or reads in part, written\n"
    "                                  again from what the salvage reader recovers\n"
    "  patterns IN OUT                 the brush patterns of a version-2 MacPaint header as a picture\n"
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
    "convert --help', --salvage).\n"
    "\n"
    "Exit status: 0 when every file is MacPaint and loads in full, 1 otherwise, 2 bad usage.\n";

const char* const convertHelp =
    "usage: macpaint convert [options] IN OUT\n"
    "       macpaint convert [options] --out-dir DIR FILE...\n"
    "\n"
    "Converts MacPaint files to PNG, PBM or BMP, and PNG, JPEG, GIF, BMP, PBM, PGM or PPM images to\n"
    "MacPaint. A file is MacPaint when the module recognises it or its name ends in .mac, .pntg or\n"
    ".pnt. The output format comes from --to, else from OUT's extension (.mac, .png, .pbm, .bmp); in\n"
    "a batch, MacPaint files become PNG and other images MacPaint. An output file appears only once\n"
    "it is complete.\n"
    "\n"
    "options:\n"
    "  --to FORMAT        mac, png, pbm or bmp\n"
    "  --out-dir DIR      write each FILE's result into DIR (created if missing) under the file's\n"
    "                     name with the new extension\n"
    "  --jobs N           threads for a batch (default: the number of processor cores)\n"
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
    "                     decodes all 720 rows is taken and named on standard error; when none does,\n"
    "                     the best one is written with the other rows white, a warning gives the\n"
    "                     rows recovered, and the file counts as failed\n"
    "  -h, --help         show this help\n"
    "\n"
    "Exit status: 0 every file converted, 1 a file failed, 2 bad usage.\n";

const char* const repairHelp =
    "usage: macpaint repair IN OUT\n"
    "\n"
    "Writes the picture of MacPaint file IN as a new MacPaint file OUT through the module's saver, so\n"
    "that the module, netpbm, GraphicsMagick and ImageMagick all read it in full. When the module\n"
    "refuses IN or stops in it, the picture comes from the salvage reader (as with 'convert\n"
    "--salvage'). The name in IN's MacBinary header is kept when it has one.\n"
    "\n"
    "Exit status: 0 repaired in full, 1 nothing or only part of the picture recovered, 2 bad usage.\n";

const char* const patternsHelp =
    "usage: macpaint patterns [--to FORMAT] IN OUT\n"
    "\n"
    "Shows the 38 brush patterns of a version-2 MacPaint header (8 bytes each from byte 4 of the\n"
    "header) as one picture: 2 rows of 19 swatches, each pattern tiled to 32 x 32, with 4 white\n"
    "pixels between the swatches and around them (688 x 76). The format comes from --to (mac, png,\n"
    "pbm, bmp), else from OUT's extension; as MacPaint the picture is fitted to the page.\n"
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
    bool help = false;
    ConvertOptions options;
};

// Options may come anywhere after the command, as --name VALUE or --name=VALUE; "--" ends them.
bool parseArguments(const std::string& command, int argc, char** argv, Arguments* a, std::string* problem) {
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            a->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            a->help = true;
            continue;
        }
        if (arg == "--salvage" && command == "convert") {
            a->options.salvage = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        static const char* const convertOptions[] = {"--to", "--out-dir", "--jobs", "--fit",
                                                     "--dither", "--threshold", "--depth"};
        bool known = false;
        for (const char* o : convertOptions) known |= command == "convert" && name == o;
        known |= command == "patterns" && name == "--to";
        if (!known) {
            *problem = "unknown option '" + name + "'";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                *problem = "option '" + name + "' needs a value";
                return false;
            }
            value = argv[++i];
        }
        long n = 0;
        ConvertOptions& o = a->options;
        if (name == "--to") {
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

int runSingle(const Arguments& a) {
    if (a.files.size() != 2) return usageError("convert", "convert needs IN and OUT, or --out-dir DIR and FILEs");
    Conversion c;
    c.input = a.files[0];
    c.output = a.files[1];
    c.to = a.options.to != Format::unknown ? a.options.to : formatFromExtension(extensionOf(c.output));
    if (c.to != Format::macPaint && c.to != Format::png && c.to != Format::pbm && c.to != Format::bmp)
        return usageError("convert", "cannot tell the format to write from '" + c.output +
                                         "': name it .mac, .png, .pbm or .bmp, or use --to");
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    classifyInput(module, io, &c);
    if (a.options.salvage) classifyForSalvage(&c);
    std::string report, notes;
    bool ok = convert(module, io, c, a.options, &report, &notes);
    if (!notes.empty()) fprintf(stderr, "macpaint: %s", notes.c_str());
    fprintf(ok ? stdout : stderr, "%s%s\n", ok ? "" : "macpaint: ", report.c_str());
    return ok ? kOk : kFileFailed;
}

// Messages and the progress line of a batch, from any of its threads.
class BatchOutput {
public:
    explicit BatchOutput(size_t total) : total_(total), terminal_(isatty(2)) {}
    void failed(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++failed_;
        clearProgress();
        fprintf(stderr, "macpaint: %s\n", message.c_str());
        showProgress();
    }
    void note(const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex_);
        clearProgress();
        fprintf(stderr, "macpaint: %s", message.c_str());
        showProgress();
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
    void showProgress() {
        if (!terminal_) return;
        fprintf(stderr, "\r%lu of %lu files done, %lu failed", static_cast<unsigned long>(done_),
                static_cast<unsigned long>(total_), static_cast<unsigned long>(failed_));
        fflush(stderr);
    }
    void clearProgress() {
        if (terminal_) fprintf(stderr, "\r\033[K");
    }
    std::mutex mutex_;
    size_t total_, done_ = 0, failed_ = 0;
    bool terminal_;
};

int runBatch(const Arguments& a) {
    if (a.files.empty()) return usageError("convert", "--out-dir needs at least one FILE");
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    std::string error;
    if (!makeDirectory(a.outDir, &error)) {
        fprintf(stderr, "macpaint: %s: %s\n", a.outDir.c_str(), error.c_str());
        return kFileFailed;
    }
    // Outputs are named before any work starts, so that two inputs never race for one output.
    std::vector<Conversion> work(a.files.size());
    std::vector<std::string> problems(a.files.size());
    std::map<std::string, size_t> claimed;
    HostIo io;
    for (size_t i = 0; i < work.size(); ++i) {
        Conversion& c = work[i];
        c.input = a.files[i];
        classifyInput(module, io, &c);
        if (a.options.salvage) classifyForSalvage(&c);
        c.to = a.options.to != Format::unknown ? a.options.to : c.inputIsMacPaint ? Format::png : Format::macPaint;
        c.output = withExtension(a.outDir + "/" + baseName(c.input), extensionFor(c.to));
        auto first = claimed.emplace(c.output, i);
        if (!first.second)
            problems[i] = c.input + ": not converted: " + c.output + " is already the output of " +
                          work[first.first->second].input;
    }

    BatchOutput output(work.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        HostIo threadIo;  // every thread has its own I/O functions and, in the module, its own context
        for (size_t i; (i = next++) < work.size();) {
            std::string report = problems[i], notes;
            if (!report.empty() || !convert(module, threadIo, work[i], a.options, &report, &notes)) output.failed(report);
            if (!notes.empty()) output.note(notes);
            output.finished();
        }
    };
    size_t jobs = a.jobs ? size_t(a.jobs) : std::thread::hardware_concurrency();
    if (jobs < 1) jobs = 1;
    if (jobs > work.size()) jobs = work.size();
    std::vector<std::thread> threads;
    for (size_t t = 0; t < jobs; ++t) threads.emplace_back(worker);
    for (std::thread& t : threads) t.join();
    output.end();
    size_t failed = output.failures();
    printf("%lu file%s: %lu converted, %lu failed\n", static_cast<unsigned long>(work.size()),
           work.size() == 1 ? "" : "s", static_cast<unsigned long>(work.size() - failed),
           static_cast<unsigned long>(failed));
    return failed ? kFileFailed : kOk;
}

// repair and patterns: IN and OUT.
int runRepairOrPatterns(const std::string& command, const Arguments& a) {
    if (a.files.size() != 2) return usageError(command, command + " needs IN and OUT");
    ConvertOptions options = a.options;
    const std::string& output = a.files[1];
    if (command == "repair") {
        const Format named = formatFromExtension(extensionOf(output));
        if (named != Format::unknown && named != Format::macPaint)
            return usageError(command, "repair writes MacPaint, not " + std::string(formatName(named)) + ": name '" +
                                           output + "' .mac");
    } else {
        if (options.to == Format::unknown) options.to = formatFromExtension(extensionOf(output));
        if (options.to != Format::macPaint && options.to != Format::png && options.to != Format::pbm &&
            options.to != Format::bmp)
            return usageError(command, "cannot tell the format to write from '" + output +
                                           "': name it .mac, .png, .pbm or .bmp, or use --to");
    }
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    return command == "repair" ? repairFile(module, io, a.files[0], output, options.save)
                               : writePatterns(module, io, a.files[0], output, options);
}

}  // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command.empty()) {
        fputs(mainHelp, stderr);
        return kBadUsage;
    }
    if (command == "-h" || command == "--help" || command == "help") {
        fputs(mainHelp, stdout);
        return kOk;
    }
    if (command != "info" && command != "convert" && command != "repair" && command != "patterns")
        return usageError("", "unknown command '" + command + "'");
    Arguments a;
    std::string problem;
    if (!parseArguments(command, argc, argv, &a, &problem)) return usageError(command, problem);
    if (a.help) {
        fputs(command == "info" ? infoHelp : command == "convert" ? convertHelp
                                          : command == "repair" ? repairHelp : patternsHelp, stdout);
        return kOk;
    }
    if (command == "info") return runInfo(a);
    if (command == "repair" || command == "patterns") return runRepairOrPatterns(command, a);
    return a.outDir.empty() ? runSingle(a) : runBatch(a);
}
