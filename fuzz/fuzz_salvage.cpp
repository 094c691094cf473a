// The reference host's salvage reader over arbitrary files (the whole input is the file; it does
// no I/O). Every reading's rows are white where not decoded and counted right; the chosen reading
// decodes all 720 rows and the best one has the most; the module's-rules reading agrees with
// the module's reference reading of the first 60000 bytes, row for row; nothing reads past the
// file.
#include <string.h>
#include "fuzz_io.h"
#include "host/salvage/salvage.h"
#include "testkit/reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that AddressSanitizer sees any read past the file's end.
    const std::vector<uint8_t> file(data, data + size);
    const salvage::Analysis a = salvage::analyse(file);

    int32_t mostRows = 0;
    for (const salvage::Candidate& c : a.candidates) {
        const salvage::Decoding& d = c.decoding;
        FUZZ_CHECK(d.pixels.size() == size_t(salvage::kImageBytes));
        FUZZ_CHECK(d.rows >= 0 && d.rows <= salvage::kRows);
        FUZZ_CHECK(d.end <= size || d.rows == 0);
        int32_t decoded = 0;
        for (int32_t r = 0; r < salvage::kRows; ++r) {
            if (d.rowDecoded[size_t(r)]) {
                ++decoded;
                continue;
            }
            for (int32_t i = 0; i < salvage::kRowBytes; ++i) FUZZ_CHECK(d.pixels[size_t(r * salvage::kRowBytes + i)] == 0);
        }
        FUZZ_CHECK(decoded == d.rows);
        FUZZ_CHECK(d.complete() == (d.firstBadRow < 0));
        if (d.method == salvage::Method::stream) {
            for (int32_t r = 0; r < d.rows; ++r) FUZZ_CHECK(d.rowDecoded[size_t(r)]);
        }
        if (d.rows > mostRows) mostRows = d.rows;
    }
    if (a.chosen >= 0) {
        FUZZ_CHECK(a.candidates[size_t(a.chosen)].decoding.complete());
        for (int i = 0; i < a.chosen; ++i) FUZZ_CHECK(!a.candidates[size_t(i)].decoding.complete());
    }
    FUZZ_CHECK(mostRows == 0 ? a.best < 0 : a.candidates[size_t(a.best)].decoding.rows == mostRows);

    // The module's rules over the whole file begin as the module's loader does over its 60000 bytes.
    const size_t delivered = size < salvage::kModuleReadBytes ? size : salvage::kModuleReadBytes;
    std::vector<uint8_t> read(data, data + delivered);
    read.resize(read.size() < 640 ? 640 : read.size());
    const reference::Load module = reference::load(read, int32_t(delivered), -1, 0);
    const bool rulesApply = !a.candidates.empty() && a.candidates[0].reading == salvage::Reading::moduleRules;
    if (delivered >= 640) FUZZ_CHECK(rulesApply == (module.result != -9));
    if (rulesApply) {
        const salvage::Decoding& d = a.candidates[0].decoding;
        FUZZ_CHECK(module.rows.empty() || memcmp(module.rows.data(), d.pixels.data(), module.rows.size()) == 0);
        if (module.result == 1) FUZZ_CHECK(d.complete() && salvage::diagnosis(a, file).empty());
    }

    (void)salvage::diagnosis(a, file);
    (void)salvage::readPatterns(file, a.layout.headerAt);
    std::string name;
    if (salvage::storedName(file, a.layout, &name)) FUZZ_CHECK(name.size() <= 63);
    return 0;
}
