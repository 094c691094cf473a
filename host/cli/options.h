// The options of the `macpaint` commands and what a command line sets.
#pragma once
#include <string>
#include <vector>
#include "convert.h"

// What a command line asks for.
struct Arguments {
    std::vector<std::string> files;
    std::string outDir;
    long jobs = 0;
    bool help = false, version = false, verbose = false, quiet = false;
    ConvertOptions options;
};

// text as a whole decimal number from low to high.
bool parseNumber(const std::string& text, long low, long high, long* value);

// Reads the arguments after the command (args[0] the program, args[1] the command); false, with
// problem set, when they ask for what the command does not offer.
bool parseArguments(const std::string& command, const std::vector<std::string>& args, Arguments* a,
                    std::string* problem);
