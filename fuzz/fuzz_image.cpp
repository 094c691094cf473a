// One of the command's image readers on arbitrary bytes, as the command reads them: the header,
// the memory it says decoding takes, then the pixels row by row into the page. FUZZ_IMAGE_FORMAT
// names the reader: an input goes to it only when its first bytes announce that format, so each
// fuzzer stays in its own decoder. A decoded image delivers exactly the header's rows; a refused
// one says why.
#include <string>
#include <vector>
#include "fuzz_io.h"
#include "host/platform/files.h"
#include "host/imaging/images.h"
#include "kernel/bitmap.h"

namespace {

// The images' memory limit: a sixteenth of the command's default, so that an image held whole
// (interlaced, progressive, RLE) of the most pixels allowed takes seconds, not minutes, under the
// fuzzers' tracing and the sanitizers.
constexpr uint64_t kMemoryLimit = uint64_t(64) << 20;

// FUZZ_IMAGE_FORMAT is a format's name as the command prints it ("PNG", "JPEG", "GIF", "BMP"),
// or "PNM" for the project's own reader of PBM, PGM, PPM and PAM.
bool isFuzzedFormat(Format format) {
    const std::string name = FUZZ_IMAGE_FORMAT;
    if (name == "PNM") return format == Format::pbm || format == Format::pgm || format == Format::ppm || format == Format::pam;
    return format != Format::unknown && name == formatName(format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!isFuzzedFormat(sniffFormat(data, size))) return -1;  // not this reader's: kept out of the corpus
    Input input;
    input.openBytes(std::vector<uint8_t>(data, data + size));
    ImageHeader header;
    std::string error;
    if (!readImageHeader(input, &header, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    FUZZ_CHECK(header.width > 0 && header.height > 0);
    FUZZ_CHECK(header.channels == 1 || header.channels == 3);
    // As the command does: an image whose decoding needs more than the memory limit is refused
    // before anything is decoded.
    if (header.memory > kMemoryLimit) return 0;
    PageFit fitting(header.width, header.height, header.channels, Fit::contain);
    BitmapDescriptor page{};
    FUZZ_CHECK(fitting.begin(&page));
    int64_t rows = 0;
    std::vector<std::string> warnings;
    const bool decoded = decodeImage(input, header, [&](const uint8_t* row, int64_t count) {
        FUZZ_CHECK(count >= 1);
        rows += count;
        fitting.addRow(row, count);
    }, &warnings, &error);
    kernelFreeBitmap(&page);
    if (decoded) {
        FUZZ_CHECK(rows == header.height);
    } else {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(rows <= header.height);
    }
    return 0;
}
