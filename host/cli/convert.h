// One conversion between MacPaint and an everyday image format, through the module.
#pragma once
#include <string>
#include "images.h"
#include "host/host.h"

enum class Fit { contain, cover, stretch };

struct ConvertOptions {
    Format to = Format::unknown;  // unknown: from the output's extension, or the other kind in a batch
    Fit fit = Fit::contain;
    SaveOptions save;
    int32_t depth = 1;  // bits per pixel of the bitmap a MacPaint file is loaded into
};

struct Conversion {
    std::string input, output;
    Format to = Format::unknown;
    bool inputIsMacPaint = false;
    int32_t probeResult = 0;  // what fltInfo said of the input
};

// Decides whether the input is MacPaint: the module recognises it, or its name says so.
void classifyInput(const FilterModule& module, HostIo& io, Conversion* conversion);

// Runs one conversion. On success report describes what was written; on failure it says, naming
// the file, what went wrong. The output appears only when complete.
bool convert(const FilterModule& module, HostIo& io, const Conversion& conversion, const ConvertOptions& options,
             std::string* report);
