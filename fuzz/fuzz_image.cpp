// One of the command's image readers on arbitrary bytes. FUZZ_IMAGE_FORMAT names the reader: an
// input goes to it only when its first bytes announce that format, so each fuzzer stays in its
// own decoder. A decoded image is exactly as large as its width, height and channels say; a
// refused one says why.
#include <string>
#include <vector>
#include "fuzz_io.h"
#include "host/cli/images.h"

namespace {

// FUZZ_IMAGE_FORMAT is a format's name as the command prints it ("PNG", "JPEG", "GIF", "BMP"),
// or "PNM" for the project's own reader of PBM, PGM and PPM.
bool isFuzzedFormat(Format format) {
    const std::string name = FUZZ_IMAGE_FORMAT;
    if (name == "PNM") return format == Format::pbm || format == Format::pgm || format == Format::ppm;
    return format != Format::unknown && name == formatName(format);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    if (!isFuzzedFormat(sniffFormat(bytes))) return -1;  // not this reader's: kept out of the corpus
    Image image;
    std::string error;
    if (decodeImage(bytes, &image, &error)) {
        FUZZ_CHECK(image.width > 0 && image.height > 0);
        FUZZ_CHECK(image.channels == 1 || image.channels == 3);
        FUZZ_CHECK(image.pixels.size() == size_t(image.width) * size_t(image.height) * size_t(image.channels));
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}
