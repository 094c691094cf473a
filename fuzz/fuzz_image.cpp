// One of the command's image readers on arbitrary bytes, as the command reads them: the header,
// the memory it says decoding takes, then the pixels. FUZZ_IMAGE_FORMAT names the reader: an
// input goes to it only when its first bytes announce that format, so each fuzzer stays in its
// own decoder. A decoded image has the header's size; a refused one says why.
#include <string>
#include <vector>
#include "fuzz_io.h"
#include "host/platform/files.h"
#include "host/imaging/images.h"

namespace {

// The images' memory limit: a quarter of the command's default, which AddressSanitizer's allocator
// in a 32-bit process cannot always give in one block.
constexpr uint64_t kMemoryLimit = uint64_t(256) << 20;

// FUZZ_IMAGE_FORMAT is a format's name as the command prints it ("PNG", "JPEG", "GIF", "BMP"),
// or "PNM" for the project's own reader of PBM, PGM and PPM.
bool isFuzzedFormat(Format format) {
    const std::string name = FUZZ_IMAGE_FORMAT;
    if (name == "PNM") return format == Format::pbm || format == Format::pgm || format == Format::ppm;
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
    // As the command does: an image whose decoding needs more than the memory limit is refused
    // before anything is decoded.
    if (decodingMemory(header, input.size()) > kMemoryLimit) return 0;
    Image image;
    if (decodeImage(input, header, &image, &error)) {
        FUZZ_CHECK(image.width == header.width && image.height == header.height);
        FUZZ_CHECK(image.channels == 1 || image.channels == 3);
        FUZZ_CHECK(image.pixels != nullptr);
    } else {
        FUZZ_CHECK(!error.empty());
    }
    return 0;
}
