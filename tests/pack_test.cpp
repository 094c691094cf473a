// The row encoder and the header writer alone: the exact bytes each row and name gives, and
// that every packed row follows the chunk rules and unpacks to the row it came from.
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "codec/pack.h"
#include "testkit/bytes.h"
#include "testkit/save_host.h"

using macpaint::kMaxPackedRowBytes;
using macpaint::packRow;

namespace {

Bytes times(int count, const Bytes& part) {
    Bytes all;
    for (int i = 0; i < count; ++i) all.insert(all.end(), part.begin(), part.end());
    return all;
}
Bytes complement(Bytes bytes) {
    for (uint8_t& b : bytes) b = uint8_t(~b);
    return bytes;
}

Bytes pack(const Bytes& row, bool invert) {
    EXPECT_EQ(row.size(), 72u);
    Bytes out(kMaxPackedRowBytes + 32, 0xCD);
    int32_t n = packRow(row.data(), invert, out.data());
    EXPECT_TRUE(std::all_of(out.begin() + n, out.end(), [](uint8_t b) { return b == 0xCD; }))
        << "nothing written past the packed bytes";
    out.resize(size_t(n));
    return out;
}

struct PackCase {
    const char* name;
    Bytes row;
    bool invert;
    Bytes packed;
};

TEST(PackRow, EdgeRowsPackToTheExpectedChunks) {
    const Bytes distinct72 = counting(72, 1);
    const Bytes seventy = counting(70, 1);  // 1..70, so the last two bytes (0xAA) differ from them
    const PackCase cases[] = {
        {"72 zero bytes", repeat(72, 0), false, {0xB9, 0x00}},
        {"72 zero bytes inverted", repeat(72, 0), true, {0xB9, 0xFF}},
        {"72 different bytes", distinct72, false, join({{0x47}, distinct72})},
        {"72 different bytes inverted", distinct72, true, join({{0x47}, complement(distinct72)})},
        {"70 different bytes then a pair", join({seventy, {0xAA, 0xAA}}), false,
         join({{0x45}, seventy, {0xFF, 0xAA}})},
        {"one byte then 71 equal", join({{0x00}, repeat(71, 0x5A)}), false, {0x00, 0x00, 0xBA, 0x5A}},
        {"71 equal then one byte", join({repeat(71, 0x5A), {0x00}}), false, {0xBA, 0x5A, 0x00, 0x00}},
        {"24 groups 00 FF FF", times(24, {0x00, 0xFF, 0xFF}), false, times(24, {0x00, 0x00, 0xFF, 0xFF})},
        {"24 groups 00 FF FF inverted", times(24, {0x00, 0xFF, 0xFF}), true, times(24, {0x00, 0xFF, 0xFF, 0x00})},
        {"a pair ends the literal group before it", join({{1, 2, 3, 4, 4}, counting(67, 5)}), false,
         join({{0x02, 1, 2, 3, 0xFF, 4, 0x42}, counting(67, 5)})},
        {"pairs all along", times(18, {0x11, 0x11, 0x22, 0x22}), false, times(18, {0xFF, 0x11, 0xFF, 0x22})},
        {"a run of 70 between single bytes", join({{9}, repeat(70, 3), {9}}), false, {0x00, 9, 0xBB, 3, 0x00, 9}},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pack(c.row, c.invert), c.packed);
    }
}

std::vector<Bytes> propertyRows() {
    std::vector<Bytes> rows;
    std::mt19937 random(20240601);
    auto byte = [&](int alphabet) { return uint8_t(random() % unsigned(alphabet)); };
    for (int i = 0; i < 3000; ++i) {
        Bytes row(72);
        switch (i % 5) {
            case 0: for (uint8_t& b : row) b = byte(256); break;             // noise
            case 1: for (uint8_t& b : row) b = byte(2) ? 0xFF : 0x00; break;  // two values: short runs
            case 2: for (uint8_t& b : row) b = byte(3); break;
            case 3: {                                                        // runs of random lengths
                size_t p = 0;
                while (p < 72) {
                    size_t n = std::min<size_t>(72 - p, 1 + random() % 20);
                    std::fill(row.begin() + long(p), row.begin() + long(p + n), byte(256));
                    p += n;
                }
                break;
            }
            default: {  // groups a b b with a random tail, near the largest packed size
                for (size_t p = 0; p < 72; ++p) row[p] = p % 3 == 0 ? uint8_t(1 + byte(100)) : 0xEE;
                row[71 - byte(4)] = byte(256);
                break;
            }
        }
        rows.push_back(row);
    }
    for (int n = 1; n <= 72; ++n) rows.push_back(join({repeat(n, 7), counting(72 - n, 8)}));
    for (int n = 1; n <= 72; ++n) rows.push_back(join({counting(72 - n, 8), repeat(n, 7)}));
    rows.push_back(times(24, {0x00, 0xFF, 0xFF}));
    rows.push_back(times(24, {0xFF, 0xFF, 0x00}));
    return rows;
}

TEST(PackRow, EveryPackedRowUnpacksToItsRowWithinNinetySixBytes) {
    int largest = 0;
    for (const Bytes& row : propertyRows()) {
        for (bool invert : {false, true}) {
            Bytes packed = pack(row, invert), unpacked;
            size_t used = 0;
            ASSERT_EQ(unpackSavedRow(packed.data(), packed.size(), &used, &unpacked), "")
                << "invert " << invert << ", packed length " << packed.size();
            ASSERT_EQ(used, packed.size()) << "nothing after the row's end";
            ASSERT_EQ(unpacked, invert ? complement(row) : row) << "invert " << invert;
            ASSERT_LE(packed.size(), size_t(kMaxPackedRowBytes));
            largest = std::max(largest, int(packed.size()));
        }
    }
    EXPECT_EQ(largest, kMaxPackedRowBytes) << "the worst rows are among the inputs";
}

struct NameCase {
    const char* fileName;
    std::string stored;
};

TEST(Header, StoresTheFinalComponentOfTheFileName) {
    const std::string seventy(70, 'n');
    const std::string sixtyThree(63, 'q');
    const NameCase cases[] = {
        {"C:\\images\\cat.mac", "cat.mac"},
        {"cat.mac", "cat.mac"},
        {"X:abc", "abc"},
        {"dir\\", ""},
        {"C:/d/x.mac", "/d/x.mac"},
        {"a\\b:c.mac", "c.mac"},
        {"a:b\\c.mac", "c.mac"},
        {"/tmp/out/pic.mac", "/tmp/out/pic.mac"},
        {"D:\\\xC9t\xE9 Pic.MAC", "\xC9t\xE9 Pic.MAC"},
        {"", ""},
    };
    std::vector<std::pair<std::string, std::string>> all;
    for (const NameCase& c : cases) all.push_back({c.fileName, c.stored});
    all.push_back({"C:\\" + seventy, seventy.substr(0, 63)});
    all.push_back({sixtyThree, sixtyThree});
    for (const auto& c : all) {
        SCOPED_TRACE(c.first);
        uint8_t header[640];
        memset(header, 0xCD, sizeof header);
        macpaint::writeHeader(c.first.c_str(), header);
        Bytes want(640, 0);
        want[1] = uint8_t(c.second.size());
        std::copy(c.second.begin(), c.second.end(), want.begin() + 2);
        const char* types = "PNTGMPNT";
        std::copy(types, types + 8, want.begin() + 65);
        EXPECT_EQ(Bytes(header, header + 640), want);
    }
}

}  // namespace
