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
    bool salvage = false;  // a MacPaint file the module refuses or stops in goes to the salvage reader
};

struct Conversion {
    std::string input, output;
    Format to = Format::unknown;
    bool inputIsMacPaint = false;
    int32_t probeResult = 0;  // what fltInfo said of the input
};

// Decides whether the input is MacPaint: the module recognises it, or its name says so.
void classifyInput(const FilterModule& module, HostIo& io, Conversion* conversion);

// What went wrong in words, then the module's result: "cannot be read: Is a directory (module
// result -7: too little data)" when a file function failed, else "WORDS[, at row N] (module result R)".
std::string moduleFailure(int32_t result, const HostIo& io, int32_t row = -1);

// A 24-bit bitmap of the image with the page's shape for contain (white margins) and cover
// (edges cut off); stretch keeps the image's own shape. The module resizes it to 576 x 720.
bool fittedBitmap(const Image& image, Fit fit, BitmapDescriptor* bitmap);

// fltSave of bitmap into a temporary file beside output, storing storedName, then moved to
// output; on failure nothing is left and report says why, naming output.
bool saveMacPaint(const FilterModule& module, HostIo& io, const std::string& output, const std::string& storedName,
                  BitmapDescriptor* bitmap, const SaveOptions& options, std::string* report);

// Runs one conversion. On success report describes what was written; on failure it says, naming
// the file, what went wrong. The output appears only when complete. With options.salvage, a
// file salvaged in full adds a line to notes (for standard error); one salvaged only in part is
// written, and the conversion fails with a warning in report.
bool convert(const FilterModule& module, HostIo& io, const Conversion& conversion, const ConvertOptions& options,
             std::string* report, std::string* notes = nullptr);
