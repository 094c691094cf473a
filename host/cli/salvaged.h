// The command's uses of the salvage reader (host/salvage/salvage.h): `convert --salvage`, `repair` and
// `patterns`. Everything else the command reads goes through the module.
#pragma once
#include <string>
#include "convert.h"
#include "host/salvage/salvage.h"

// The most bytes of a file the salvage reader and info look at: a blank 128-byte prefix, the
// headers, and 720 rows packed at their longest (144 bytes each). No reading needs more.
constexpr size_t kLongestLayout = 128 + 640 + 720 * 144;

// The first kLongestLayout bytes of an input; false, with error set, when it cannot be read.
bool readLayout(Input& input, std::vector<uint8_t>* bytes, std::string* error);

// Where the MacPaint header lies: before the image of the reading that decodes the file, else
// where the module's rules put it.
size_t patternHeaderAt(const salvage::Analysis& analysis);

// What the salvage reader made of a file that the module refused or loaded only in part.
struct Salvaged {
    bool tried = false;
    bool complete = false;  // all 720 rows
    // "salvaged by stream decoding, all 720 rows: rows are packed as one stream: ...; the module:
    // FAILURE", or why nothing could be salvaged.
    std::string how;
};

// Replaces bitmap (a failed load's, freed here) with a new one of bitsPerPixel holding the salvage
// reader's reading of input. moduleFailure says what the module made of the file. False when the
// file cannot be read or no reading decodes a row.
bool salvageBitmap(Input& input, int32_t bitsPerPixel, const std::string& moduleFailure, BitmapDescriptor* bitmap,
                   Salvaged* salvaged);

// With --salvage, an input that the module does not recognise, whose name does not say MacPaint
// and that is no other image, is taken for MacPaint when a reading decodes all its rows.
void classifyForSalvage(Conversion* conversion);

// `macpaint repair IN OUT`: the picture the module or the salvage reader reads, written through
// fltSave with the original's MacBinary name. Errors and warnings (a salvaged picture, how it was
// read) go to standard error, and with verbose what was written; the result is the exit status
// (0, or 1 when the file failed or only part of it was recovered).
int repairFile(const FilterModule& module, HostIo& io, const std::string& input, const std::string& output,
               const SaveOptions& options, bool verbose);

// `macpaint patterns IN OUT`: the 38 brush patterns of a version-2 header as one picture, in the
// format options.to names (MacPaint, PNG, PBM or BMP). Result as for repairFile.
int writePatterns(const FilterModule& module, HostIo& io, const std::string& input, const std::string& output,
                  const ConvertOptions& options, bool verbose);
