// The rows the command's readers give for an image file, as a PPM (grey rows as colour), for
// comparing the Linux and the Windows readers (tests/cli_test.sh). Exit 1 with the reason when
// the file is refused.
//   image_rows IN OUT
#include <stdio.h>
#include "host/imaging/images.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: image_rows IN OUT\n");
        return 2;
    }
    Input input;
    ImageHeader header;
    std::string error;
    FILE* out = nullptr;
    const bool read = input.open(argv[1], uint64_t(1) << 30, &error) && readImageHeader(input, &header, &error) &&
                      (out = fopen(argv[2], "wb")) != nullptr;
    std::vector<std::string> warnings;
    if (read) fprintf(out, "P6\n%d %d\n255\n", header.width, header.height);
    std::vector<uint8_t> rgb(size_t(header.width) * 3);
    const bool decoded = read && decodeImage(input, header, [&](const uint8_t* row, int64_t count) {
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = row[header.channels == 3 ? i : i / 3];
        for (int64_t n = 0; n < count; ++n) fwrite(rgb.data(), 1, rgb.size(), out);
    }, &warnings, &error);
    if (out) fclose(out);
    if (!decoded) {
        fprintf(stderr, "%s: %s\n", argv[1], error.empty() ? "cannot be written" : error.c_str());
        remove(argv[2]);
        return 1;
    }
    return 0;
}
