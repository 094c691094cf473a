// One conversion between MacPaint and an everyday image format, through the module.
#pragma once
#include <string.h>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "host/platform/files.h"
#include "host/imaging/images.h"
#include "host/core/host.h"
#include "host/imaging/dither.h"
#include "kernel/bitmap.h"

struct ConvertOptions {
    Format to = Format::unknown;  // unknown: from the output's extension, or the other kind in a batch
    Fit fit = Fit::contain;
    SaveOptions save;
    int32_t depth = 1;  // bits per pixel of the bitmap a MacPaint file is loaded into
    bool salvage = false;  // a MacPaint file the module refuses or stops in goes to the salvage reader
};

// Every fit and dither, and their names on the command line and in reports.
constexpr Fit kFits[] = {Fit::contain, Fit::cover, Fit::stretch};
constexpr Dither kDithers[] = {Dither::atkinson, Dither::floydSteinberg, Dither::threshold};
const char* fitName(Fit fit);
const char* ditherName(Dither dither);

// A stand-in kernel bitmap, freed when it goes out of scope.
struct OwnedBitmap {
    BitmapDescriptor bitmap{};
    ~OwnedBitmap() { release(); }
    void release() {
        if (bitmapPixels(&bitmap)) kernelFreeBitmap(&bitmap);
        memset(&bitmap, 0, sizeof bitmap);
    }
};

// The memory the conversions of a run may take at once. A conversion that needs more than all
// of it fails; one that needs less waits until enough is free, so a file converts in a batch
// exactly when it converts alone.
class MemoryBudget {
public:
    explicit MemoryBudget(uint64_t total) : total_(total) {}
    uint64_t total() const { return total_; }
    void acquire(uint64_t bytes);
    void release(uint64_t bytes);

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    uint64_t total_, used_ = 0;
};

struct Conversion {
    std::string input, output;
    Format to = Format::unknown;
    bool inputIsMacPaint = false;
    int32_t probeResult = 0;       // what fltInfo said of the input
    std::shared_ptr<Input> bytes;  // the input, when kept open from classifyInput
};

// Decides whether the input is MacPaint: the module recognises it; else its content is an image
// of another format; else its name says MacPaint. An input that can be read only once (standard
// input, a pipe) is read here and kept; a regular file is kept open when keepOpen is set (the
// conversion then reads the file the probe read), else closed and opened again by convert.
// False, with error set, when the input cannot be read.
bool classifyInput(const FilterModule& module, HostIo& io, uint64_t limit, Conversion* conversion,
                   std::string* error, bool keepOpen);

// The module's result with its words, as messages end: "(module result -7: too little data)".
std::string moduleResult(EntryPoint entry, int32_t result);
// What went wrong in words, then the module's result: "cannot be read: Is a directory (module
// result -7: too little data)" when a file function failed, else "WORDS[, at row N] (module
// result R)", the words those of the entry point that gave the result.
std::string moduleFailure(EntryPoint entry, int32_t result, const IoFailure& failure, int32_t row = -1);

// fltSave of bitmap to output ("-": standard output), storing storedName in the MacBinary header,
// through a temporary file that becomes output once complete; on failure nothing is left and
// report says why, naming output.
bool saveMacPaintAs(const FilterModule& module, HostIo& io, const std::string& output, const std::string& storedName,
                    BitmapDescriptor* bitmap, const SaveOptions& options, std::string* report);

// Runs one conversion. On success report describes what was written and warnings what a user
// should know; on failure report says, naming the file, what went wrong. The output appears
// only when complete. Throws nothing. With options.salvage, a MacPaint file that the module
// refuses or stops in is read by the salvage reader: salvaged in full, a warning says how; in
// part, it is written and the conversion fails with a report that starts "warning: ".
bool convert(const FilterModule& module, HostIo& io, Conversion& conversion, const ConvertOptions& options,
             MemoryBudget& budget, std::string* report, std::vector<std::string>* warnings);
