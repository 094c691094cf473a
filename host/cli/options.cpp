/*
 * Turns the words of a command line into an Arguments record and writes the help and manual text
 * for the same options. parseArguments splits each argument into an option name and a value, looks
 * the name up for the command at hand and hands the value to the entry's set function, which
 * checks and stores it. That function returns an empty string on success, or the words for what
 * the value must be, which go into the error message. The command bits in an entry's uses decide
 * both what the parser accepts and what optionsHelp lists, so the two agree.
 */
#include "options.h"
#include <stdlib.h>
#include "command.h"

namespace {

const char* const commandNames[] = {"", "info", "convert", "repair", "patterns", "thumbnail"};  // by CommandId
// The count relies on thumbnail being the last enumerator. The order of the names is not checked
// here and has to follow CommandId.
static_assert(sizeof commandNames / sizeof *commandNames == size_t(CommandId::thumbnail) + 1, "a name for each");

// One bit for each command, so that a set of commands fits in an unsigned: noCommand gives 1, info
// 2, convert 4.
constexpr unsigned bit(CommandId command) { return 1u << unsigned(command); }
constexpr unsigned kConvert = bit(CommandId::convert), kRepair = bit(CommandId::repair),
                   kPatterns = bit(CommandId::patterns), kThumbnail = bit(CommandId::thumbnail);
// A new command has to be added here too, or it gets neither --help nor --version. manualOptions
// compares with this exact value to leave out the list of commands.
constexpr unsigned kEverywhere =
    bit(CommandId::noCommand) | bit(CommandId::info) | kConvert | kRepair | kPatterns | kThumbnail;
constexpr long kLargestThumbnail = 1024;  // the largest size of the freedesktop thumbnail folders

// Parser, error message and help text all take the depths from here.
constexpr int32_t kDepths[] = {1, 4, 8, 24, 32};

// Where an option is offered, and what its help says there.
struct Use {
    unsigned commands;  // bits of CommandId
    std::string help;   // lines after the first are indented to the first's column
};

// One row of the table. Having no capture, the lambdas in it convert to the plain function pointer
// set. An option that takes no value has its set called with an empty string, which it ignores.
struct Option {
    const char* name;   // "--to"
    char letter;        // 't'; 0: none
    const char* value;  // what the value is called in help ("FORMAT"); nullptr: it takes none
    // Sets what the option asks for; "" when it did, else what the value must be.
    std::string (*set)(const std::string& value, Arguments* a);
    // One entry for each wording. useIn stops at the first entry that holds the command's bit, so
    // a command belongs in one entry only.
    std::vector<Use> uses;
};

// Sets *set to the one of values that name calls value; else says what it must be.
template <typename T, size_t N>
std::string setNamed(const std::string& value, const T (&values)[N], const char* (*name)(T), T* set) {
    // Collected along the way so that a failed search can list every choice. The comparison is
    // exact, case included, and *set keeps its old value when nothing matches.
    std::vector<std::string> names;
    for (T v : values) {
        if (value == name(v)) {
            *set = v;
            return "";
        }
        names.push_back(name(v));
    }
    return oneOf(names);
}

std::string depthNames() {
    std::vector<std::string> names;
    for (int32_t depth : kDepths) names.push_back(std::to_string(depth));
    return oneOf(names);
}

// The order of the rows is the order in the help and in the manual. Being a static inside the
// function, the table is built at the first call, and the pointers that findOption and useIn
// return into it stay valid for the rest of the run.
const std::vector<Option>& options() {
    static const std::vector<Option> table = {
        {"--to", 't', "FORMAT",
         [](const std::string& v, Arguments* a) -> std::string {
             a->options.to = outputFormatNamed(v);
             return a->options.to == Format::unknown ? writtenFormatNames() : "";
         },
         {{kConvert | kPatterns, writtenFormatNames() + ", in any case"}}},
        {"--out-dir", 0, "DIR",
         [](const std::string& v, Arguments* a) -> std::string {
             a->outDir = v;
             // "--out-dir=" arrives here with an empty value and is refused.
             return v.empty() ? "the name of a directory" : "";
         },
         {{kConvert, "write each FILE's result into DIR (created with its parents if missing)\n"
                     "under the file's name with the new extension"}}},
        {"--jobs", 'j', "N",
         [](const std::string& v, Arguments* a) -> std::string {
             // Typing 0 is refused: in Arguments it is the default that stands for one job per
             // processor core.
             return parseNumber(v, 1, kMostJobs, &a->jobs) ? "" : "a number from 1 to " + std::to_string(kMostJobs);
         },
         {{kConvert, "threads for a batch (default: the number of processor cores; at most " +
                         std::to_string(kMostJobs) + ")"}}},
        {"--fit", 0, "MODE",
         [](const std::string& v, Arguments* a) {
             return setNamed(v, kFits, fitName, &a->options.fit);
         },
         {{kConvert, "how an image of another size becomes 576 x 720:\n"
                     "  contain  the whole image, margins white (default)\n"
                     "  cover    the whole page, the image's edges cut off\n"
                     "  stretch  the whole page and the whole image, shape distorted"}}},
        {"--dither", 0, "METHOD",
         [](const std::string& v, Arguments* a) {
             return setNamed(v, kDithers, ditherName, &a->options.save.dither);
         },
         {{kConvert, "how grey becomes black and white: atkinson (default), floyd-steinberg,\n"
                     "or threshold (no dithering)"}}},
        {"--threshold", 0, "N",
         [](const std::string& v, Arguments* a) -> std::string {
             // parseNumber fills a long, while the threshold is stored as an int; the range check
             // comes first, so the conversion loses nothing.
             long n = 0;
             if (!parseNumber(v, 0, 255, &n)) return "a number from 0 to 255";
             a->options.save.threshold = int(n);
             return "";
         },
         {{kConvert, "grey level, 0 to 255, below which a pixel turns black (default 128)"}}},
        {"--depth", 0, "N",
         [](const std::string& v, Arguments* a) -> std::string {
             long n = 0;
             // Each depth is tried as a range of one number, so the text is compared by value:
             // "08" is taken as 8, while "7" fails all five and gets the list of depths back.
             for (int32_t depth : kDepths)
                 if (parseNumber(v, depth, depth, &n)) {
                     a->options.depth = depth;
                     return "";
                 }
             return depthNames();
         },
         {{kConvert, "bits per pixel of the bitmap a MacPaint file is loaded into and of the PNG\n"
                     "or BMP written from it: " + depthNames() + " (default 1; a PBM holds 1 only)"}}},
        {"--salvage", 0, nullptr,
         [](const std::string&, Arguments* a) -> std::string {
             a->options.salvage = true;
             return "";
         },
         {{kConvert, "a MacPaint file that the module refuses or stops in is read by the\n"
                     "command's own salvage reader, in this order: stream decoding (runs that\n"
                     "cross row ends), the other image start (640 after a blank 128-byte\n"
                     "header), the version ignored, the MacBinary type ignored. The first that\n"
                     "decodes all 720 rows is taken and named in a warning; when none does,\n"
                     "the best one is written with the other rows white, a warning gives the\n"
                     "rows recovered and lost, and the file counts as failed. A damaged row is\n"
                     "skipped: rows decode again where at least 4 rows in a row do, searched\n"
                     "for up to 16,384 bytes past it, and the row on each side is lost too"}}},
        {"--size", 's', "SIZE",
         [](const std::string& v, Arguments* a) -> std::string {
             return parseNumber(v, 1, kLargestThumbnail, &a->size) ? "" : "a number from 1 to " + std::to_string(kLargestThumbnail);
         },
         {{kThumbnail, "the thumbnail's longer side in pixels, 1 to " + std::to_string(kLargestThumbnail) +
                           " (default 128); the page\n"
                           "is never enlarged: from 720 on it is 576 x 720"}}},
        {"--verbose", 'v', nullptr,
         [](const std::string&, Arguments* a) -> std::string {
             a->verbose = true;
             return "";
         },
         {{kConvert, "say what each conversion wrote"},
          {kRepair, "say what was written and how it was read"},
          {kPatterns, "say what was written"}}},
        {"--quiet", 'q', nullptr,
         [](const std::string&, Arguments* a) -> std::string {
             a->quiet = true;
             return "";
         },
         {{kConvert, "no warnings and no batch summary; errors are still shown"},
          {kRepair, "no warnings; errors are still shown"}}},
        {"--version", 'V', nullptr,
         [](const std::string&, Arguments* a) -> std::string {
             a->version = true;
             return "";
         },
         {{kEverywhere, "the command's version and the module it loads"}}},
        {"--help", 'h', nullptr,
         [](const std::string&, Arguments* a) -> std::string {
             a->help = true;
             return "";
         },
         {{kEverywhere, "show this help"}}},
    };
    return table;
}

// What option says of command; nullptr when the command does not take it.
const Use* useIn(const Option& option, CommandId command) {
    for (const Use& use : option.uses)
        if (use.commands & bit(command)) return &use;
    return nullptr;
}

// Matches "--name" in full, without abbreviations, or "-x" by its letter. An option that exists
// but is not offered for this command gives nullptr as well, so the user sees it reported as
// unknown.
const Option* findOption(CommandId command, const std::string& name) {
    for (const Option& o : options()) {
        const bool named = name == o.name || (o.letter && name.size() == 2 && name[0] == '-' && name[1] == o.letter);
        if (named && useIn(o, command)) return &o;
    }
    return nullptr;
}

// "-t, --to", "--fit", "-v, --verbose".
std::string names(const Option& o) {
    return o.letter ? std::string("-") + o.letter + ", " + o.name : std::string(o.name);
}

// roff text: every hyphen a minus sign, as a manual page writes options.
std::string roff(const std::string& text) {
    // Only hyphens are changed. A backslash in a help text, or a line starting with a dot, would
    // be read as roff.
    std::string out;
    for (char c : text) out += c == '-' ? "\\-" : std::string(1, c);
    return out;
}

}  // namespace

const char* commandName(CommandId id) { return commandNames[size_t(id)]; }

bool parseNumber(const std::string& text, long low, long high, long* value) {
    // Digits only, so signs, spaces and "0x" are refused. Nine digits at most keep strtol from
    // overflowing even a 32-bit long: 999,999,999 is below 2,147,483,647.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = strtol(text.c_str(), nullptr, 10);
    // *value is already written when the range check fails: "300" for 0 to 255 returns false and
    // leaves 300 behind. Callers must go by the result.
    return *value >= low && *value <= high;
}

std::string oneOf(const std::vector<std::string>& choices) {
    std::string text;
    // The first choice is tested for before the last, so a single choice gets no " or " in front
    // of it. No choices give an empty text.
    for (size_t i = 0; i < choices.size(); ++i)
        text += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + choices[i];
    return text;
}

// Options are stored as they are met, so a repeated one ends with its last value, and after a
// false return *a may be partly filled.
bool parseArguments(CommandId command, const std::vector<std::string>& args, size_t first, Arguments* a,
                    std::string* problem) {
    bool optionsEnded = false;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument counts as a file, as "-" does. After the first "--" everything lands
        // here, a second "--" included.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            a->files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // A long option with its value after '=', or one or more letters, the last of which
        // may take the rest of the argument as its value.
        const bool isLong = arg[1] == '-';
        // The first '=' splits, so "--out-dir=a=b" has the value "a=b".
        const size_t equals = isLong ? arg.find('=') : std::string::npos;
        // Goes round once for a long option, and once for each letter of a bundle: "-qv" sets
        // quiet at 1, then verbose at 2.
        for (size_t at = 1; at < arg.size();) {
            const std::string name = isLong ? arg.substr(0, equals) : std::string("-") + arg[at];
            const Option* option = findOption(command, name);
            // Without '=' this is npos for a long option, which makes hasValue false. For a
            // letter, hasValue only means that more characters follow, so "--quiet=1" is an error
            // and "-qv" is not.
            const size_t rest = isLong ? equals : at + 1;  // where a value in this argument starts
            const bool hasValue = rest < arg.size();
            if (!option || (isLong && hasValue && !option->value)) {
                *problem = "unknown option '" + (option ? arg : name) + "'";
                return false;
            }
            std::string value;
            if (option->value && hasValue) {
                // "--to=png" has its '=' at 4 and the value from 5; "-tpng" has it from 2. "--to="
                // passes an empty value on and does not reach for the next argument.
                value = arg.substr(isLong ? rest + 1 : rest);
            } else if (option->value) {
                if (i + 1 >= args.size()) {
                    *problem = "option '" + name + "' needs a value";
                    return false;
                }
                // Moving i on keeps the outer loop from reading the value as a file or an option,
                // even when it starts with '-'. arg still refers to the option itself.
                value = args[++i];
            }
            const std::string allowed = option->set(value, a);
            if (!allowed.empty()) {
                *problem = std::string(option->name) + " must be " + allowed + ", not '" + value + "'";
                return false;
            }
            // A long option or a value has used up the whole argument; only a letter without a
            // value leaves more letters to read.
            if (isLong || option->value) break;
            at = rest;
        }
    }
    return true;
}

std::string optionsHelp(CommandId command, size_t column) {
    std::string text = "options:\n";
    const std::string indent(column, ' ');
    for (const Option& o : options()) {
        const Use* use = useIn(o, command);
        if (!use) continue;
        std::string line = "  " + names(o) + (o.value ? std::string(" ") + o.value : "");
        // "  -t, --to FORMAT" is 17 characters, so column 21 adds 4 spaces. A line that already
        // reaches the column puts its description on the next line, so the two never touch.
        line += line.size() < column ? std::string(column - line.size(), ' ') : "\n" + indent;
        for (char c : use->help) line += c == '\n' ? "\n" + indent : std::string(1, c);
        text += line + "\n";
    }
    return text;
}

std::string manualOptions() {
    std::string text;
    for (const Option& o : options()) {
        // Gives, for example, .BI "\-t, \-\-to " FORMAT: the name bold, the value italic. The
        // space inside the quotes keeps them apart, since .BI joins its arguments without one.
        text += o.value ? ".TP\n.BI \"" + roff(names(o)) + " \" " + o.value + "\n" : ".TP\n.B \"" + roff(names(o)) + "\"\n";
        for (const Use& use : o.uses) {
            if (&use != &o.uses.front()) text += ".br\n";
            // The commands that take it, unless every command does.
            std::string named;
            // Starts at 1 because noCommand has no name to print.
            for (size_t c = 1; c < sizeof commandNames / sizeof *commandNames && use.commands != kEverywhere; ++c)
                if (use.commands & bit(CommandId(c)))
                    named += (named.empty() ? "\\fB" : ", \\fB") + std::string(commandNames[c]) + "\\fR";
            // The line breaks of the help text go through as they are: roff fills ordinary lines
            // into a paragraph but breaks before a line that starts with a space, so the list of
            // --fit modes stays a list.
            text += (named.empty() ? "" : named + ": ") + roff(use.help) + "\n";
        }
    }
    return text;
}
