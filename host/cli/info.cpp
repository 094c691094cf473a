// `macpaint info FILE...`: what the module and the file's own layout say about each file.
#include <stdio.h>
#include <string.h>
#include <vector>
#include "command.h"
#include "convert.h"
#include "host/platform/files.h"
#include "host/salvage/salvage.h"
#include "salvaged.h"
#include "kernel/bitmap.h"

namespace {

// Standard input and pipes are read whole; info looks at no more than this of them.
constexpr uint64_t kStreamLimit = uint64_t(256) << 20;

// Whether the MacPaint header (where the reading that decodes the file puts it) holds brush patterns.
std::string patternsLine(const std::vector<uint8_t>& bytes, const salvage::Analysis& analysis) {
    std::string text;
    return describePatterns(salvage::readPatterns(bytes, patternHeaderAt(analysis)), &text) ? text : "none: " + text;
}

// The label is padded to 13 columns so that the values line up. A label of up to 13 characters
// gives a 16-character head, well inside the buffer.
void line(std::string* text, const char* label, const std::string& value) {
    char head[32];
    snprintf(head, sizeof head, "  %-13s ", label);
    *text += head + value + "\n";
}

// Describes one file in a few lines; true when the module recognises it and all rows load.
bool describeFile(const FilterModule& module, HostIo& io, const std::string& path, std::string* text) {
    Input in;
    std::string error;
    std::vector<uint8_t> bytes;
    if (!in.open(path, kStreamLimit, &error) || !readLayout(in, &bytes, &error)) {
        *text = path + ": " + error + "\n";
        return false;
    }
    ImageInfo info;
    memset(&info, 0, sizeof info);
    const IoSource opened(in);  // the probe and the load read the file opened here
    int32_t probe = probeFile(module, io, path, &info, opened);
    if (probe == 1) {
        *text = path + ": MacPaint image, " + std::to_string(info.width) + " x " + std::to_string(info.height) + ", " +
                std::to_string(info.bitsPerPixel) + " bit per pixel, " +
                std::string(info.compression, strnlen(info.compression, sizeof info.compression)) + "\n";
    } else {
        *text = path + ": not recognised as MacPaint " + moduleResult(EntryPoint::info, probe) + "\n";
    }

    BitmapDescriptor bitmap;
    int32_t rows = 0;
    int32_t load = loadFile(module, io, path, 1, &bitmap, &rows, opened);
    if (bitmapPixels(&bitmap)) kernelFreeBitmap(&bitmap);
    const salvage::Analysis analysis = salvage::analyse(bytes);
    // Files the loader does not take for MacPaint get no layout lines, unless the salvage reader
    // decodes them in full; those in a form it takes (a version-0 or 2 header, say) still get
    // what is wrong with them: where they end, or that they hold only zero bytes.
    const bool notForTheLoader = load == resultTooLittleData || load == resultNotMacPaint || load == resultCannotOpen;
    if (probe != 1 && notForTheLoader && analysis.chosen < 0) {
        const std::string said = analysis.layout.formAccepted ? salvage::diagnosis(analysis, bytes) : "";
        if (!said.empty()) line(text, "diagnosis", said);
        return false;
    }

    const salvage::Layout& layout = analysis.layout;
    line(text, "header form", layout.macBinary ? "MacBinary + MacPaint, image data from byte 640"
                                               : "MacPaint only, image data from byte 512");
    line(text, "version", layout.hasVersion ? std::to_string(layout.version) : "none: the file ends first");
    std::string name;
    line(text, "stored name", layout.macBinary && salvage::storedName(bytes, layout, &name) ? salvage::quoted(name)
                                                                                          : "none: no MacBinary header");
    // The rows as the module's rules lay them out.
    const salvage::Decoding asLaidOut = salvage::decode(bytes.data(), bytes.size(), layout.dataAt, salvage::Method::rows);
    const bool whole = asLaidOut.complete();
    line(text, "packed data",
         whole ? std::to_string(asLaidOut.end - layout.dataAt) + " bytes"
               : asLaidOut.stop == salvage::Stop::fileEnds
                     ? "unknown: the file ends in row " + std::to_string(asLaidOut.firstBadRow)
                     : "unknown: row " + std::to_string(asLaidOut.firstBadRow) +
                           (asLaidOut.stop == salvage::Stop::zeros ? " runs into zero bytes"
                                                                   : " does not unpack to 72 bytes"));
    line(text, "rows", load == 1 ? "all 720 decode"
                                 : std::to_string(rows) + " of 720 decode; the load ends with module result " +
                                       std::to_string(load) + ": " + resultWords(EntryPoint::load, load));
    line(text, "trailing", whole ? std::to_string(in.size() - asLaidOut.end) + " bytes" : "unknown");
    line(text, "patterns", patternsLine(bytes, analysis));
    if (probe != 1 && load == 1)
        line(text, "diagnosis", "the probe does not take it for MacPaint (module result " + std::to_string(probe) +
                                    "), yet the loader reads all 720 rows");
    if (load != 1) {
        const std::string said = salvage::diagnosis(analysis, bytes);
        if (!said.empty()) line(text, "diagnosis", said);
    }
    return probe == 1 && load == 1;
}

const char* const infoAbout =
    "usage: macpaint info FILE...\n"
    "\n"
    "For each file: whether the module recognises it as MacPaint (and its result code in words when\n"
    "not), the header form, the version field, the name stored in a MacBinary header, the length of\n"
    "the packed image data, whether all 720 rows decode, the bytes after the last row and whether the\n"
    "header holds brush patterns. For a file that the module refuses or loads only in part, one line\n"
    "each on what is wrong, which reading of the salvage reader decodes it and which rows it loses\n"
    "(see 'macpaint convert --help', --salvage). FILE - is standard input.\n";

const char* const infoClosing =
    "Exit status: 0 when every file is MacPaint and loads in full, 1 otherwise, 2 bad usage.\n";

int runInfo(const Arguments& a) {
    if (a.files.empty()) return usageError("info", "info needs at least one FILE");
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    bool allGood = true;
    for (size_t i = 0; i < a.files.size(); ++i) {
        std::string text;
        allGood &= describeFile(module, io, a.files[i], &text);
        printTo(stdout, "%s%s", i ? "\n" : "", text.c_str());
    }
    return allGood ? kOk : kFileFailed;
}

}  // namespace

const Command infoCommand = {CommandId::info, infoAbout, infoClosing, runInfo};
