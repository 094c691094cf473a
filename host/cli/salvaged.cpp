#include "salvaged.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include "host/platform/files.h"
#include "kernel/bitmap.h"

namespace {

constexpr int32_t kMacPaintHeaderBytes = 512;

struct OwnedBitmap {
    BitmapDescriptor bitmap{};
    ~OwnedBitmap() { release(); }
    void release() {
        if (bitmapPixels(&bitmap)) kernelFreeBitmap(&bitmap);
        memset(&bitmap, 0, sizeof bitmap);
    }
};

// "salvaged by READING, all 720 rows: PROBLEM" or "..., only N of 720 rows: PROBLEM".
std::string salvagedBy(const salvage::Analysis& analysis, const std::vector<uint8_t>& bytes) {
    const salvage::Candidate& c = *analysis.pick();
    std::string text = std::string("salvaged by ") + salvage::readingName(c.reading) + ", ";
    text += c.decoding.complete() ? "all 720 rows" : "only " + std::to_string(c.decoding.rows) + " of 720 rows";
    const std::string problem = salvage::problem(analysis, bytes);
    return problem.empty() ? text : text + ": " + problem;
}

// A stored name passes through fltSave unchanged when it holds no zero byte (the end of the
// file name) and no colon or backslash (where the saver starts the final component).
bool passesThroughSave(const std::string& name) {
    return !name.empty() && name.find_first_of(std::string(":\\\0", 3)) == std::string::npos;
}

// Opens path and reads its layout.
bool readLayoutOf(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    Input in;
    return in.open(path, kLongestLayout, error) && readLayout(in, bytes, error);
}

}  // namespace

bool readLayout(Input& input, std::vector<uint8_t>* bytes, std::string* error) {
    try {
        bytes->resize(size_t(input.size() < kLongestLayout ? input.size() : kLongestLayout));
        bytes->resize(input.readAt(0, bytes->data(), bytes->size()));
    } catch (const std::bad_alloc&) {
        *error = "cannot be read: not enough memory";
        return false;
    }
    if (input.failed()) {
        *error = "cannot be read: " + errorText(input.readError());
        return false;
    }
    return true;
}

size_t patternHeaderAt(const salvage::Analysis& analysis) {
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
        salvaged->how = "; the salvage reader decodes no row of it either";
        return false;
    }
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
    if (!readLayoutOf(c->input, &bytes, &error) || sniffFormat(bytes.data(), bytes.size()) != Format::unknown) return;
    c->inputIsMacPaint = salvage::analyse(bytes).chosen >= 0;
}

int repairFile(const FilterModule& module, HostIo& io, const std::string& input, const std::string& output,
               const SaveOptions& options, bool verbose) {
    std::vector<uint8_t> bytes;
    std::string error;
    Input in;  // the salvage reader and the module's load read this one open file
    if (!in.open(input, kLongestLayout, &error) || !readLayout(in, &bytes, &error)) {
        fprintf(stderr, "macpaint: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    const Format other = sniffFormat(bytes.data(), bytes.size());
    if (other != Format::unknown) {
        fprintf(stderr, "macpaint: %s: a %s image, not MacPaint; nothing written (use convert)\n", input.c_str(),
                formatName(other));
        return 1;
    }
    OwnedBitmap picture;
    int32_t rows = 0;
    io.clearFailure();
    readThrough(io, &in);
    const int32_t result = loadFile(module, io, input, 1, &picture.bitmap, &rows);
    readThrough(io, nullptr);
    const salvage::Analysis analysis = salvage::analyse(bytes);
    std::string how = "which the module reads in full";
    bool complete = true;
    if (result != 1) {
        const bool atRow = result == resultRowTooLong || (result == resultTooLittleData && rows > 0);
        const std::string failure = moduleFailure(EntryPoint::load, result, io, atRow ? rows : -1);
        const salvage::Candidate* c = analysis.pick();
        if (!c) {
            fprintf(stderr, "macpaint: %s: %s; the salvage reader decodes no row of it either\n", input.c_str(),
                    failure.c_str());
            return 1;
        }
        picture.release();
        const int32_t made = bitmapOfRows(c->decoding.pixels.data(), 1, &picture.bitmap);
        if (made != 1) {
            fprintf(stderr, "macpaint: %s: %s\n", input.c_str(), resultWords(EntryPoint::load, made));
            return 1;
        }
        complete = c->decoding.complete();
        how = salvagedBy(analysis, bytes) + "; the module: " + failure;
    }

    std::string name;
    if (salvage::storedName(bytes, analysis.layout, &name) && !passesThroughSave(name)) {
        fprintf(stderr, "macpaint: warning: %s: the stored name %s cannot pass through a file name; %s is stored\n",
                input.c_str(), salvage::quoted(name).c_str(), salvage::quoted(baseName(output)).c_str());
        name.clear();
    }
    if (name.empty()) name = baseName(output);
    std::string report;
    if (!saveMacPaintAs(module, io, output, name, &picture.bitmap, options, &report)) {
        fprintf(stderr, "macpaint: %s\n", report.c_str());
        return 1;
    }
    if (!complete) {
        fprintf(stderr, "macpaint: warning: %s: %s; the other rows are white in %s\n", input.c_str(), how.c_str(),
                output.c_str());
        return 1;
    }
    if (verbose) fprintf(stderr, "wrote %s: MacPaint 576 x 720 from %s, %s\n", output.c_str(), input.c_str(), how.c_str());
    else if (result != 1) fprintf(stderr, "macpaint: warning: %s: %s\n", input.c_str(), how.c_str());
    return 0;
}

namespace {

// The patterns picture: 2 rows of 19 swatches of 32 x 32, 4 white pixels between and around.
constexpr int kSwatch = 32, kGap = 4, kPerRow = 19;
constexpr int kPatternsWidth = kPerRow * kSwatch + (kPerRow + 1) * kGap;
constexpr int kPatternsHeight = 2 * kSwatch + 3 * kGap;

Image patternsPicture(const std::vector<uint8_t>& patterns) {
    Image image;
    image.width = kPatternsWidth;
    image.height = kPatternsHeight;
    image.channels = 1;
    const size_t count = size_t(image.width) * image.height;
    image.pixels.reset(static_cast<uint8_t*>(malloc(count)));
    if (!image.pixels) throw std::bad_alloc();
    memset(image.pixels.get(), 255, count);
    for (int i = 0; i < salvage::kPatterns; ++i) {
        const int left = kGap + (i % kPerRow) * (kSwatch + kGap), top = kGap + (i / kPerRow) * (kSwatch + kGap);
        const uint8_t* pattern = &patterns[size_t(i) * salvage::kPatternBytes];
        for (int y = 0; y < kSwatch; ++y)
            for (int x = 0; x < kSwatch; ++x)
                if (pattern[y % 8] & (0x80 >> (x % 8))) image.pixels.get()[size_t(top + y) * image.width + left + x] = 0;
    }
    return image;
}

}  // namespace

int writePatterns(const FilterModule& module, HostIo& io, const std::string& input, const std::string& output,
                  const ConvertOptions& options, bool verbose) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readLayoutOf(input, &bytes, &error)) {
        fprintf(stderr, "macpaint: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    const salvage::Analysis analysis = salvage::analyse(bytes);
    const salvage::Patterns p = salvage::readPatterns(bytes, patternHeaderAt(analysis));
    std::string why;
    if (!p.hasVersion) why = "the file ends before the MacPaint header's version";
    else if (p.version != 2) why = "the MacPaint header is version " + std::to_string(p.version);
    else if (!p.present) why = "the file ends inside the pattern table";
    if (!why.empty()) {
        fprintf(stderr, "macpaint: %s: no patterns: %s; only a version-2 header holds them\n", input.c_str(),
                why.c_str());
        return 1;
    }
    const Image picture = patternsPicture(p.bytes);
    std::string report;
    if (options.to == Format::macPaint) {
        OwnedBitmap page;
        if (!fitOnPage(picture, options.fit, &page.bitmap) ||
            !saveMacPaintAs(module, io, output, baseName(output), &page.bitmap, options.save, &report)) {
            fprintf(stderr, "macpaint: %s\n", report.empty() ? (output + ": no memory for the picture").c_str()
                                                             : report.c_str());
            return 1;
        }
    } else if (!writeOutput(output, encodeImage(picture, options.to), &error)) {
        fprintf(stderr, "macpaint: %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }
    const std::string size = options.to == Format::macPaint
                                 ? "576 x 720, the " + std::to_string(picture.width) + " x " +
                                       std::to_string(picture.height) + " picture of"
                                 : std::to_string(picture.width) + " x " + std::to_string(picture.height) + ",";
    if (verbose)
        fprintf(stderr, "wrote %s: %s %s the 38 patterns of %s (%d different%s)\n", output.c_str(),
                formatName(options.to), size.c_str(), input.c_str(), p.distinct, p.allZero ? ", all white" : "");
    return 0;
}
