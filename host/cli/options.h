// The options of the `macpaint` commands: one table (options.cpp) from which the parser, the
// option list of each command's --help and the manual's OPTIONS section are made.
#pragma once
#include <string>
#include <vector>
#include "convert.h"

// The commands; noCommand is the command line without one (`macpaint --version`).
enum class CommandId { noCommand, info, convert, repair, patterns, thumbnail };
const char* commandName(CommandId id);  // "" for noCommand

// What a command line asks for.
struct Arguments {
    std::vector<std::string> files;
    std::string outDir;
    long jobs = 0;  // 0: one job per processor core
    long size = 128;  // a thumbnail's longer side
    bool help = false, version = false, verbose = false, quiet = false;
    ConvertOptions options;
};

// text as a whole decimal number from low to high.
bool parseNumber(const std::string& text, long low, long high, long* value);
// "a", "a or b", "a, b or c".
std::string oneOf(const std::vector<std::string>& choices);

// Reads args[first] on for command. Options may come anywhere among the files, as --name VALUE,
// --name=VALUE, -x VALUE or -xVALUE; letters without values may be bundled (-qv); "--" ends
// them, and "-" alone is a file (standard input or output). False, with problem set, when the
// arguments ask for what the command does not offer.
bool parseArguments(CommandId command, const std::vector<std::string>& args, size_t first, Arguments* a,
                    std::string* problem);

// The "options:" part of command's --help, each description starting at column.
std::string optionsHelp(CommandId command, size_t column);
// The body of the manual's OPTIONS section, in roff: every option once, with the commands that
// take it.
std::string manualOptions();
