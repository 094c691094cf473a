// The reference host's salvage reader over arbitrary files (the whole input is the file; it does
// no I/O). Every row a reading reports recovered is what that reading says it is: row by row, the
// row the reference reading unpacks where the reading says the row begins, the rows from the
// image's start following one another from it, the rows after a resumption following one another
// to where the packed data ends, with the last numbered 719; as one stream, the image's first
// rows as the reference unpacks the stream. Rows not recovered are white and counted right; the
// chosen reading decodes all 720 rows and the best one has the most (but below); the
// module's-rules reading agrees with the module's reference reading of the first 60000 bytes row
// for row, and decodes the file in full when the module does unless a row holds 00 00 00 00;
// nothing reads past the file.
#include <string.h>
#include "fuzz_io.h"
#include "host/salvage/salvage.h"
#include "testkit/reference.h"

namespace {

// Appends the chunk at *at to out by the reference's rules and moves *at past it; false when
// the file ends first.
bool unpackChunk(const std::vector<uint8_t>& file, size_t* at, std::vector<uint8_t>* out) {
    if (*at >= file.size()) return false;
    const uint8_t h = file[*at];
    const size_t take = h < 128 ? size_t(h) + 2 : 2;
    if (file.size() - *at < take) return false;
    if (h < 128) out->insert(out->end(), file.begin() + long(*at) + 1, file.begin() + long(*at + take));
    else out->insert(out->end(), size_t(257 - h), file[*at + 1]);
    *at += take;
    return true;
}

// One row unpacked from at: its bytes and where the next begins, or false when it does not
// unpack to exactly 72 bytes within the file.
bool referenceRow(const std::vector<uint8_t>& file, size_t at, std::vector<uint8_t>* row, size_t* next) {
    row->clear();
    while (row->size() < size_t(salvage::kRowBytes))
        if (!unpackChunk(file, &at, row)) return false;
    *next = at;
    return row->size() == size_t(salvage::kRowBytes);
}

// The rows of a row-by-row reading: each where the reading says, one after another within each
// run of rows recovered; a run from row 0 begins at the image's start and ends before the first
// row that does not decode from there, and the one other run, after a resumption, ends with row
// 719 where the packed data ends.
void checkRows(const std::vector<uint8_t>& file, const salvage::Decoding& d) {
    std::vector<uint8_t> row;
    int32_t runs = 0;
    for (int32_t r = 0, first = 0; r < salvage::kRows; ++r) {
        if (!d.rowDecoded[size_t(r)]) continue;
        size_t next = d.rowAt[size_t(r)];
        for (first = r; r < salvage::kRows && d.rowDecoded[size_t(r)]; ++r) {
            FUZZ_CHECK(d.rowAt[size_t(r)] == next);
            FUZZ_CHECK(referenceRow(file, next, &row, &next));
            FUZZ_CHECK(memcmp(row.data(), &d.pixels[size_t(r) * salvage::kRowBytes], row.size()) == 0);
        }
        ++runs;
        if (first == 0) {
            FUZZ_CHECK(d.rowAt[0] == d.dataAt);
            FUZZ_CHECK(d.complete() || r <= d.firstBadRow);
        } else {
            FUZZ_CHECK(d.resumedAt != 0 && d.rowAt[size_t(first)] > d.resumedAt);
            FUZZ_CHECK(r == salvage::kRows && next >= d.dataEnd);
        }
    }
    FUZZ_CHECK(runs <= 2);
}

// The rows of a stream reading: the first d.rows rows of the image the reference unpacks.
void checkStream(const std::vector<uint8_t>& file, const salvage::Decoding& d) {
    std::vector<uint8_t> image;
    for (size_t at = d.dataAt; image.size() < size_t(d.rows) * salvage::kRowBytes;) FUZZ_CHECK(unpackChunk(file, &at, &image));
    FUZZ_CHECK(d.rows == 0 || memcmp(image.data(), d.pixels.data(), size_t(d.rows) * salvage::kRowBytes) == 0);
    for (int32_t r = 0; r < salvage::kRows; ++r) FUZZ_CHECK(d.rowDecoded[size_t(r)] == (r < d.rows));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that AddressSanitizer sees any read past the file's end.
    const std::vector<uint8_t> file(data, data + size);
    const salvage::Analysis a = salvage::analyse(file);

    // The best reading has the most rows, but for the rows from 512 resuming at 640 where the
    // image after a blank prefix is read from 640.
    bool at640 = false;
    for (const salvage::Candidate& c : a.candidates)
        at640 |= c.reading == salvage::Reading::otherStart && c.decoding.dataAt == 640;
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
        if (d.method == salvage::Method::stream) checkStream(file, d);
        else checkRows(file, d);
        if (d.rows > mostRows && !(at640 && d.dataAt == 512 && d.resumedAt == 640)) mostRows = d.rows;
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
        for (size_t r = 0; r * salvage::kRowBytes < module.rows.size() && d.rowDecoded[r]; ++r)
            FUZZ_CHECK(memcmp(&module.rows[r * salvage::kRowBytes], &d.pixels[r * salvage::kRowBytes], salvage::kRowBytes) == 0);
        if (module.result == 1) FUZZ_CHECK((d.complete() && salvage::diagnosis(a, file).empty()) || d.stop == salvage::Stop::zeros);
    }

    (void)salvage::diagnosis(a, file);
    (void)salvage::readPatterns(file, a.layout.headerAt);
    std::string name;
    if (salvage::storedName(file, a.layout, &name)) FUZZ_CHECK(name.size() <= 63);
    return 0;
}
