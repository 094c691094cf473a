#include "options.h"
#include <stdlib.h>

bool parseNumber(const std::string& text, long low, long high, long* value) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    *value = strtol(text.c_str(), nullptr, 10);
    return *value >= low && *value <= high;
}

namespace {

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

}  // namespace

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
