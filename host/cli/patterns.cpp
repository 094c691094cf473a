// `macpaint patterns IN OUT`: the brush patterns of a MacPaint header as a picture.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <new>
#include "command.h"
#include "convert.h"
#include "host/platform/files.h"
#include "salvaged.h"

namespace {

// The patterns picture: 2 rows of 19 swatches of 32 x 32, 4 white pixels between and around.
constexpr int kSwatch = 32, kGap = 4, kPerRow = 19;
// Gaps outnumber swatches by one, as they also stand at both edges: 19 x 32 + 20 x 4 = 688.
constexpr int kPatternsWidth = kPerRow * kSwatch + (kPerRow + 1) * kGap;
// Two rows of swatches have three gaps: 2 x 32 + 3 x 4 = 76.
constexpr int kPatternsHeight = 2 * kSwatch + 3 * kGap;

// Draws each pattern into its own swatch of a one-channel picture, 0 for black and 255 for white.
// The patterns are indexed without a check, so the caller must pass at least kPatterns *
// kPatternBytes bytes; writePatterns sees to this by going on only when describePatterns returns
// true. Throws std::bad_alloc when the pixels cannot be had.
Image patternsPicture(const std::vector<uint8_t>& patterns) {
    Image image;
    image.width = kPatternsWidth;
    image.height = kPatternsHeight;
    image.channels = 1;
    const size_t count = size_t(image.width) * image.height;
    image.pixels.reset(static_cast<uint8_t*>(malloc(count)));
    if (!image.pixels) throw std::bad_alloc();
    // All white first: the loops below write only black pixels and never touch the gaps.
    memset(image.pixels.get(), 255, count);
    for (int i = 0; i < salvage::kPatterns; ++i) {
        // Swatches fill the upper row from the left, then the lower. Pattern 20 is in column 1 of
        // row 1, so left = 4 + 1 x 36 = 40 and top = 4 + 1 x 36 = 40.
        const int left = kGap + (i % kPerRow) * (kSwatch + kGap), top = kGap + (i / kPerRow) * (kSwatch + kGap);
        const uint8_t* pattern = &patterns[size_t(i) * salvage::kPatternBytes];
        // The remainders by 8 repeat the 8 x 8 pattern four times each way. A byte is one pattern
        // row with its leftmost pixel in the high bit: at x = 10 the mask is 0x80 >> 2 = 0x20. A
        // set bit is black.
        for (int y = 0; y < kSwatch; ++y)
            for (int x = 0; x < kSwatch; ++x)
                if (pattern[y % 8] & (0x80 >> (x % 8))) image.pixels.get()[size_t(top + y) * image.width + left + x] = 0;
    }
    return image;
}

// The 38 brush patterns of the MacPaint header as one picture, in the format options.to names
// (MacPaint, PNG, PBM or BMP). Result as for repair: errors on standard error, the exit status.
int writePatterns(const FilterModule& module, HostIo& io, const std::string& input, const std::string& output,
                  const ConvertOptions& options, bool verbose) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readLayoutOf(input, &bytes, &error)) {
        printTo(stderr, "macpaint: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    const salvage::Analysis analysis = salvage::analyse(bytes);
    // A file recognised as another format is refused even if the analysis would take it for
    // MacPaint, and the message then names that format.
    const Format other = sniffFormat(bytes.data(), bytes.size());
    if (other != Format::unknown || !salvage::isMacPaint(analysis)) {
        printTo(stderr, "macpaint: %s: %s; no patterns\n", input.c_str(),
                other != Format::unknown ? (std::string("a ") + formatName(other) + " image, not MacPaint").c_str()
                                         : "not a MacPaint file");
        return 1;
    }
    // The header's offset depends on which reading decodes the file, so the analysis has to come
    // before the patterns.
    const salvage::Patterns p = salvage::readPatterns(bytes, patternHeaderAt(analysis));
    std::string found;
    // found is filled either way: here with the reason there are no patterns, otherwise with the
    // summary that the verbose line at the end puts in brackets.
    if (!describePatterns(p, &found)) {
        printTo(stderr, "macpaint: %s: no patterns: %s\n", input.c_str(), found.c_str());
        return 1;
    }
    // An unusual version is no failure: the note is printed even without verbose, and the patterns
    // are drawn all the same.
    if (!p.usualVersion())
        printTo(stderr, "macpaint: note: %s: the MacPaint header is version %u, neither 2 nor 3; its pattern bytes "
                        "are drawn as patterns\n", input.c_str(), unsigned(p.version));
    const Image picture = patternsPicture(p.bytes);
    std::string report;
    if (options.to == Format::macPaint) {
        // A MacPaint file is always a whole page, so the picture is first fitted onto one.
        // fitOnPage gets no report to fill; if it fails, the report is still empty, and the
        // message below says that memory ran out.
        OwnedBitmap page;
        if (!fitOnPage(picture, options.fit, &page.bitmap) ||
            !saveMacPaintAs(module, io, output, baseName(output), &page.bitmap, options.save, &report)) {
            printTo(stderr, "macpaint: %s\n", report.empty() ? (output + ": no memory for the picture").c_str()
                                                             : report.c_str());
            return 1;
        }
    } else if (!writeOutput(output, encodeImage(picture, options.to, 1), &error)) {  // black and white
        printTo(stderr, "macpaint: %s: %s\n", output.c_str(), error.c_str());
        return 1;
    }
    // The words between the format's name and "the patterns of": "688 x 76," for a picture written
    // as it is, "576 x 720, the 688 x 76 picture of" for one fitted to the page.
    const std::string size = options.to == Format::macPaint
                                 ? "576 x 720, the " + std::to_string(picture.width) + " x " +
                                       std::to_string(picture.height) + " picture of"
                                 : std::to_string(picture.width) + " x " + std::to_string(picture.height) + ",";
    if (verbose)
        printTo(stderr, "wrote %s: %s %s the patterns of %s (%s)\n", output.c_str(), formatName(options.to), size.c_str(),
                input.c_str(), found.c_str());
    return 0;
}

const char* const patternsAbout =
    "usage: macpaint patterns [options] IN OUT\n"
    "\n"
    "Shows the 38 brush patterns of a MacPaint header (8 bytes each from byte 4 of the header) as\n"
    "one picture: 2 rows of 19 swatches, each pattern tiled to 32 x 32, with 4 white pixels between\n"
    "the swatches and around them (688 x 76). Headers of version 2 and 3 hold them; a header of\n"
    "another version whose pattern bytes are not all zero is drawn too, with a note. The format\n"
    "comes from --to (mac, png, pbm, bmp), else from OUT's extension; as MacPaint the picture is\n"
    "fitted to the page.\n";

const char* const patternsClosing =
    "Exit status: 0 written, 1 no patterns or a failure, 2 bad usage.\n";

// Settles everything the arguments alone can decide before the module is opened, so bad usage or
// an unknown output format is reported without it. The module is opened for PNG, PBM and BMP too,
// although writePatterns uses it only to save MacPaint.
int runPatterns(const Arguments& a) {
    if (a.files.size() != 2) return usageError("patterns", "patterns needs IN and OUT, and nothing more");
    // A copy, because the arguments are const and the format is filled in below.
    ConvertOptions options = a.options;
    const std::string& input = a.files[0];
    const std::string& output = a.files[1];
    options.to = outputFormat(options.to, output);
    if (options.to == Format::unknown) return unknownOutputFormat("patterns", output);
    // Has to come before any writing, as the output would otherwise replace the file the patterns
    // are read from.
    if (outputIsInput(input, output, "written")) return kFileFailed;
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    return writePatterns(module, io, input, output, options, a.verbose);
}

}  // namespace

const Command patternsCommand = {CommandId::patterns, patternsAbout, patternsClosing, runPatterns};
