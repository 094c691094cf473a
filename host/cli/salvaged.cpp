/*
 * Turns the salvage reader's analysis of a MacPaint file into a bitmap, a classification or words
 * for messages. The bytes come from readLayout, which stops at kLongestLayout, and go through
 * salvage::analyse; the reading it picks supplies the rows that bitmapOfRows copies into a new
 * bitmap. Functions that describe a salvaged picture need an analysis with a picked reading, while
 * noRowsEither serves the opposite case. Its text begins with a semicolon because it is appended
 * to what the module said of the same file.
 */
#include "salvaged.h"
#include <string.h>
#include <new>
#include "host/platform/files.h"
#include "kernel/bitmap.h"

constexpr int32_t kMacPaintHeaderBytes = 512;

// Dereferences pick() unchecked: callers must have found it not null.
std::string salvagedBy(const salvage::Analysis& analysis, const std::vector<uint8_t>& bytes) {
    const salvage::Candidate& c = *analysis.pick();
    std::string text = std::string("salvaged by ") + salvage::readingName(c.reading) + ", ";
    text += c.decoding.complete() ? "all 720 rows" : "only " + std::to_string(c.decoding.rows) + " of 720 rows";
    const std::string problem = salvage::problem(analysis, bytes);
    return problem.empty() ? text : text + ": " + problem;
}

bool readLayout(Input& input, std::vector<uint8_t>* bytes, std::string* error) {
    try {
        // The buffer is sized for the read, then cut to the bytes that arrived, so the analysis
        // never sees filler at the end.
        bytes->resize(size_t(input.size() < kLongestLayout ? input.size() : kLongestLayout));
        bytes->resize(input.readAt(0, bytes->data(), bytes->size()));
    } catch (const std::bad_alloc&) {
        *error = "cannot be read: not enough memory";
        return false;
    }
    // Asked only after the read, because fewer bytes than wanted are no error by themselves.
    if (input.failed()) {
        *error = "cannot be read: " + errorText(input.readError());
        return false;
    }
    return true;
}

bool readLayoutOf(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    Input in;
    return in.open(path, kLongestLayout, error) && readLayout(in, bytes, error);
}

size_t patternHeaderAt(const salvage::Analysis& analysis) {
    // With a chosen reading the header is the 512 bytes before its image: data at 640 puts the
    // header at 128.
    if (analysis.chosen < 0) return analysis.layout.headerAt;
    return analysis.candidates[size_t(analysis.chosen)].decoding.dataAt - kMacPaintHeaderBytes;
}

bool salvageBitmap(Input& input, int32_t bitsPerPixel, const std::string& moduleFailure, BitmapDescriptor* bitmap,
                   Salvaged* salvaged) {
    salvaged->tried = true;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readLayout(input, &bytes, &error)) {
        salvaged->how = "; the salvage reader: " + error;
        return false;
    }
    const salvage::Analysis analysis = salvage::analyse(bytes);
    const salvage::Candidate* c = analysis.pick();
    if (!c) {
        salvaged->how = noRowsEither(analysis, bytes);
        return false;
    }
    // The old bitmap is freed only once there is a reading to replace it; on the returns above it
    // stays as the load left it. Clearing the descriptor then keeps the freed pixel pointer from
    // remaining in it if the new bitmap cannot be made.
    if (bitmapPixels(bitmap)) kernelFreeBitmap(bitmap);
    memset(bitmap, 0, sizeof *bitmap);
    const int32_t result = bitmapOfRows(c->decoding.pixels.data(), bitsPerPixel, bitmap);
    if (result != 1) {
        salvaged->how = std::string("; the salvage reader's rows cannot be kept: ") + resultWords(EntryPoint::load, result);
        return false;
    }
    salvaged->complete = c->decoding.complete();
    salvaged->how = salvagedBy(analysis, bytes) + "; the module: " + moduleFailure;
    return true;
}

void classifyForSalvage(Conversion* c) {
    if (c->inputIsMacPaint) return;
    std::vector<uint8_t> bytes;
    std::string error;
    // A file that cannot be read is left unclassified, and the error text is dropped.
    if (!readLayoutOf(c->input, &bytes, &error) || sniffFormat(bytes.data(), bytes.size()) != Format::unknown) return;
    // Asks for a chosen reading, not pick(), whose reading may hold only part of the rows.
    c->inputIsMacPaint = salvage::analyse(bytes).chosen >= 0;
}

std::string noRowsEither(const salvage::Analysis& analysis, const std::vector<uint8_t>& bytes) {
    const std::string why = salvage::problem(analysis, bytes);
    return "; the salvage reader decodes no row of it either" + (why.empty() ? "" : ": " + why);
}

// The tests run from the start of the header onwards, so the text names the first thing lacking. A
// table can count as present and yet be all zero, which is then said in place of the number of
// different patterns.
bool describePatterns(const salvage::Patterns& p, std::string* text) {
    if (!p.hasVersion) *text = "the file ends before the MacPaint header's version";
    else if (!p.whole) *text = "the file ends inside the pattern table";
    else if (!p.present) *text = "the version-" + std::to_string(p.version) + " header's pattern table is all zero";
    else
        *text = (p.usualVersion() ? "38 in the version-" + std::to_string(p.version) + " header, "
                                  : "38 in a header of version " + std::to_string(p.version) + " (neither 2 nor 3), ") +
                (p.allZero ? std::string("all zero") : std::to_string(p.distinct) + " different");
    return p.present;
}
