// `macpaint repair IN OUT`: a MacPaint file written again through the module's saver, from what
// the module or else the salvage reader reads of it.
#include <stdio.h>
#include "command.h"
#include "convert.h"
#include "host/platform/files.h"
#include "salvaged.h"

namespace {

// A stored name passes through fltSave unchanged when it holds no zero byte (the end of the
// file name) and no colon or backslash (where the saver starts the final component).
bool passesThroughSave(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string(":\\\0", 3)) == std::string::npos;
}

// The picture the module or the salvage reader reads, written through fltSave with the
// original's MacBinary name. Errors and, unless quiet, warnings (a salvaged picture, how it was
// read) go to standard error, and with verbose what was written; the result is the exit status
// (1 when the file failed or only part of it was recovered).
int repairFile(const FilterModule& module, HostIo& io, const std::string& input, const std::string& output,
               const SaveOptions& options, bool verbose, bool quiet) {
    std::vector<uint8_t> bytes;
    std::string error;
    Input in;  // the salvage reader and the module's load read this one open file
    if (!in.open(input, kLongestLayout, &error) || !readLayout(in, &bytes, &error)) {
        printTo(stderr, "macpaint: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    const Format other = sniffFormat(bytes.data(), bytes.size());
    if (other != Format::unknown) {
        printTo(stderr, "macpaint: %s: a %s image, not MacPaint; nothing written (use convert)\n", input.c_str(),
                formatName(other));
        return 1;
    }
    OwnedBitmap picture;
    int32_t rows = 0;
    const int32_t result = loadFile(module, io, input, 1, &picture.bitmap, &rows, IoSource(in));
    const salvage::Analysis analysis = salvage::analyse(bytes);
    std::string how = "which the module reads in full";
    bool complete = true;
    if (result != 1) {
        const bool atRow = result == resultRowTooLong || (result == resultTooLittleData && rows > 0);
        const std::string failure = moduleFailure(EntryPoint::load, result, io.failure(), atRow ? rows : -1);
        const salvage::Candidate* c = analysis.pick();
        if (!c) {
            printTo(stderr, "macpaint: %s: %s%s\n", input.c_str(), failure.c_str(), noRowsEither(analysis, bytes).c_str());
            return 1;
        }
        picture.release();
        const int32_t made = bitmapOfRows(c->decoding.pixels.data(), 1, &picture.bitmap);
        if (made != 1) {
            printTo(stderr, "macpaint: %s: %s\n", input.c_str(), resultWords(EntryPoint::load, made));
            return 1;
        }
        complete = c->decoding.complete();
        how = salvagedBy(analysis, bytes) + "; the module: " + failure;
    }

    std::string name;
    if (salvage::storedName(bytes, analysis.layout, &name) && !passesThroughSave(name)) {
        if (!quiet)
            printTo(stderr, "macpaint: warning: %s: the stored name %s cannot pass through a file name; %s is stored\n",
                    input.c_str(), salvage::quoted(name).c_str(), salvage::quoted(baseName(output)).c_str());
        name.clear();
    }
    if (name.empty()) name = baseName(output);
    std::string report;
    if (!saveMacPaintAs(module, io, output, name, &picture.bitmap, options, &report)) {
        printTo(stderr, "macpaint: %s\n", report.c_str());
        return 1;
    }
    if (!complete) {
        printTo(stderr, "macpaint: warning: %s: %s; the other rows are white in %s\n", input.c_str(), how.c_str(),
                output.c_str());
        return 1;
    }
    if (verbose) printTo(stderr, "wrote %s: MacPaint 576 x 720 from %s, %s\n", output.c_str(), input.c_str(), how.c_str());
    else if (result != 1 && !quiet) printTo(stderr, "macpaint: warning: %s: %s\n", input.c_str(), how.c_str());
    return 0;
}

const char* const repairAbout =
    "usage: macpaint repair [options] IN OUT\n"
    "\n"
    "Writes the picture of MacPaint file IN as a new MacPaint file OUT through the module's saver, so\n"
    "that the module, netpbm, GraphicsMagick and ImageMagick all read it in full. When the module\n"
    "refuses IN or stops in it, the picture comes from the salvage reader (as with 'convert\n"
    "--salvage'). The name in IN's MacBinary header is kept when it has one; the rest of IN's header\n"
    "(its version and brush patterns) is not: the saver writes a version-0 header.\n";

const char* const repairClosing =
    "Exit status: 0 repaired in full, 1 nothing or only part of the picture recovered, 2 bad usage.\n";

int runRepair(const Arguments& a) {
    if (a.files.size() != 2) return usageError("repair", "repair needs IN and OUT, and nothing more");
    const std::string& input = a.files[0];
    const std::string& output = a.files[1];
    const Format named = formatFromExtension(extensionOf(output));
    if (named != Format::unknown && named != Format::macPaint)
        return usageError("repair", "repair writes MacPaint, not " + std::string(formatName(named)) +
                                        ": give OUT a name ending in .mac");
    if (outputIsInput(input, output, "written")) return kFileFailed;
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    return repairFile(module, io, input, output, a.options.save, a.verbose, a.quiet);
}

}  // namespace

const Command repairCommand = {CommandId::repair, repairAbout, repairClosing, runRepair};
