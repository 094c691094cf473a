// The command's uses of the salvage reader (host/salvage/salvage.h): `convert --salvage`, `repair`,
// `patterns` and `info`'s diagnosis. Everything else the command reads goes through the module.
#pragma once
#include <string>
#include "convert.h"
#include "host/salvage/salvage.h"

// The most bytes of a file the salvage reader and info look at: a blank 128-byte prefix, the
// headers, and 720 rows packed at their longest (144 bytes each). No reading needs more.
constexpr size_t kLongestLayout = 128 + 640 + 720 * 144;

// The first kLongestLayout bytes of an input; false, with error set, when it cannot be read.
bool readLayout(Input& input, std::vector<uint8_t>* bytes, std::string* error);
// The same of the file at path, opened here.
bool readLayoutOf(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Where the MacPaint header lies: before the image of the reading that decodes the file, else
// where the module's rules put it.
size_t patternHeaderAt(const salvage::Analysis& analysis);

// "salvaged by READING, all 720 rows: PROBLEM" or "..., only N of 720 rows: PROBLEM", of an
// analysis that picked a reading.
std::string salvagedBy(const salvage::Analysis& analysis, const std::vector<uint8_t>& bytes);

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

// "; the salvage reader decodes no row of it either: the file ends at byte 600, inside the
// MacPaint header", for a file that no reading decodes a row of.
std::string noRowsEither(const salvage::Analysis& analysis, const std::vector<uint8_t>& bytes);

// What the MacPaint header holds of brush patterns, as `info` and `patterns` say it: true with
// "38 in the version-2 header, 36 different", or false with why there are none ("the version-0
// header's pattern table is all zero").
bool describePatterns(const salvage::Patterns& patterns, std::string* text);
