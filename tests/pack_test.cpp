// The codec's writing side alone: the exact bytes each row and name gives, that every packed row
// follows the chunk rules (or is the whole row as one literal when they would take more than 73
// bytes) and unpacks to the row it came from, and the saved file's sizes, header and padding.
#include <gtest/gtest.h>
#include <string.h>
#include <algorithm>
#include <memory>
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
    const Bytes groups = times(24, {0x00, 0xFF, 0xFF});
    const Bytes overByOne = join({{1, 2, 3, 4, 4}, counting(67, 5)});  // chunks of 4 + 2 + 68 bytes
    const PackCase cases[] = {
        {"72 zero bytes", repeat(72, 0), false, {0xB9, 0x00}},
        {"72 zero bytes inverted", repeat(72, 0), true, {0xB9, 0xFF}},
        {"72 different bytes", distinct72, false, join({{0x47}, distinct72})},
        {"72 different bytes inverted", distinct72, true, join({{0x47}, complement(distinct72)})},
        {"70 different bytes then a pair: 73 bytes, kept", join({seventy, {0xAA, 0xAA}}), false,
         join({{0x45}, seventy, {0xFF, 0xAA}})},
        {"a pair then 70 different bytes: 73 bytes, kept", join({{0xAA, 0xAA}, seventy}), false,
         join({{0xFF, 0xAA, 0x45}, seventy})},
        {"one byte then 71 equal", join({{0x00}, repeat(71, 0x5A)}), false, {0x00, 0x00, 0xBA, 0x5A}},
        {"71 equal then one byte", join({repeat(71, 0x5A), {0x00}}), false, {0xBA, 0x5A, 0x00, 0x00}},
        {"24 groups 00 FF FF: 96 bytes of chunks, so one literal", groups, false, join({{0x47}, groups})},
        {"24 groups 00 FF FF inverted", groups, true, join({{0x47}, complement(groups)})},
        {"a literal, a pair and a literal: 74 bytes of chunks, so one literal", overByOne, false,
         join({{0x47}, overByOne})},
        {"a pair ends the literal group before it", join({{1, 2, 3, 4, 4}, counting(64, 5), repeat(3, 0x77)}), false,
         join({{0x02, 1, 2, 3, 0xFF, 4, 0x3F}, counting(64, 5), {0xFE, 0x77}})},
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

bool hasEqualNeighbours(const Bytes& row) { return std::adjacent_find(row.begin(), row.end()) != row.end(); }

TEST(PackRow, EveryRowPacksByTheChunkRulesOrAsOneLiteralWhenTheyTakeMoreThan73Bytes) {
    int kept73 = 0, literals = 0;
    for (const Bytes& row : propertyRows()) {
        const int rules = ruleChunkBytes(row);
        for (bool invert : {false, true}) {
            SCOPED_TRACE(testing::Message() << "chunks of " << rules << " bytes, invert " << invert);
            const Bytes packed = pack(row, invert);
            Bytes unpacked;
            size_t used = 0;
            ASSERT_EQ(unpackSavedRow(packed.data(), packed.size(), &used, &unpacked), "");
            ASSERT_EQ(used, packed.size()) << "nothing after the row's end";
            ASSERT_EQ(unpacked, invert ? complement(row) : row);
            if (rules > kMaxPackedRowBytes) {
                ASSERT_EQ(packed, join({{0x47}, invert ? complement(row) : row}));
            } else {
                ASSERT_EQ(int(packed.size()), rules);
                ASSERT_TRUE(packed[0] != 0x47 || !hasEqualNeighbours(row)) << "one literal only by the rules";
            }
        }
        kept73 += rules == kMaxPackedRowBytes;
        literals += rules > kMaxPackedRowBytes;
    }
    EXPECT_GT(kept73, 0) << "rows whose chunks take exactly 73 bytes are among the inputs";
    EXPECT_GT(literals, 0) << "rows whose chunks take more are among the inputs";
}

TEST(Header, TheTestsCrcGivesTheCheckValueOfXmodem) {
    const char* check = "123456789";
    EXPECT_EQ(bitwiseCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
}

// The 640 header bytes for a stored name and a data fork of 512 + packed bytes.
Bytes expectedHeader(const std::string& stored, uint32_t packed) {
    Bytes want(640, 0);
    want[1] = uint8_t(stored.size());
    std::copy(stored.begin(), stored.end(), want.begin() + 2);
    const char* types = "PNTGMPNT";
    std::copy(types, types + 8, want.begin() + 65);
    const uint32_t fork = 512 + packed;
    want[83] = uint8_t(fork >> 24), want[84] = uint8_t(fork >> 16), want[85] = uint8_t(fork >> 8), want[86] = uint8_t(fork);
    want[122] = want[123] = 129;
    const uint16_t crc = bitwiseCrc(want.data(), 124);
    want[124] = uint8_t(crc >> 8), want[125] = uint8_t(crc);
    return want;
}

Bytes header(const std::string& fileName, int32_t packed) {
    uint8_t bytes[640];
    memset(bytes, 0xCD, sizeof bytes);
    macpaint::writeHeader(fileName.c_str(), packed, bytes);
    return Bytes(bytes, bytes + 640);
}

TEST(Header, IsAMacBinaryIIHeaderWithTheFinalComponentOfTheFileName) {
    const std::string seventy(70, 'n'), sixtyFour(64, 'f'), sixtyThree(63, 'q');
    const std::vector<std::pair<std::string, std::string>> names = {
        {"C:\\images\\cat.mac", "cat.mac"},
        {"cat.mac", "cat.mac"},
        {"X:abc", "abc"},
        {"C:/d/x.mac", "/d/x.mac"},
        {"a\\b:c.mac", "c.mac"},
        {"a:b\\c.mac", "c.mac"},
        {"/tmp/out/pic.mac", "/tmp/out/pic.mac"},
        {"D:\\\xC9t\xE9 Pic.MAC", "\xC9t\xE9 Pic.MAC"},
        {"", "untitled"},
        {"pictures\\", "untitled"},
        {"disk:folder:", "untitled"},
        {"disk:" + sixtyThree, sixtyThree},
        {"C:\\" + sixtyFour, sixtyFour.substr(0, 63)},
        {"x\\y:" + seventy, seventy.substr(0, 63)},
        {sixtyThree, sixtyThree},
    };
    for (const auto& n : names) {
        for (int32_t packed : {1440, 720 * 73, 0x01020304 - 512}) {
            SCOPED_TRACE("\"" + n.first + "\", " + std::to_string(packed) + " packed bytes");
            EXPECT_EQ(header(n.first, packed), expectedHeader(n.second, uint32_t(packed)));
        }
    }
}

// A header whose CRC was worked out by another program (Python's binascii.crc_hqx, which is
// CRC-16/XMODEM from a start value of 0).
TEST(Header, OfAWhiteImageNamedCatIsByteForByteWhatMacBinaryIIWants) {
    Bytes want(640, 0);
    const char* fields = "\x07" "cat.mac";
    std::copy(fields, fields + 8, want.begin() + 1);
    std::copy_n("PNTGMPNT", 8, want.begin() + 65);
    const Bytes rest = {0x00, 0x00, 0x07, 0xA0};  // 83..86: 512 + 720 * 2 = 1952
    std::copy(rest.begin(), rest.end(), want.begin() + 83);
    want[122] = 0x81, want[123] = 0x81, want[124] = 0xBF, want[125] = 0x53;
    EXPECT_EQ(header("C:\\images\\cat.mac", 1440), want);
}

TEST(FileLayout, TheBlockHoldsTheHeaderTheLongestRowsAndThePadding) {
    using macpaint::fileBlockBytes;
    using macpaint::kMaxFileRows;
    EXPECT_EQ(fileBlockBytes(720), 53248);  // 128 + 512 + 720 * 73 = 53200, the fork padded to 53120
    EXPECT_EQ(fileBlockBytes(0), 640);
    EXPECT_EQ(fileBlockBytes(1), 768);
    EXPECT_GT(fileBlockBytes(kMaxFileRows), 0);
    EXPECT_EQ(fileBlockBytes(kMaxFileRows) % 128, 0);
    EXPECT_GE(int64_t(fileBlockBytes(kMaxFileRows)), 640 + int64_t(kMaxFileRows) * 73);
    for (int32_t rows : {-1, kMaxFileRows + 1, INT32_MAX, INT32_MIN}) EXPECT_EQ(fileBlockBytes(rows), 0) << rows;
}

struct BuiltFile {
    Bytes file;
    Bytes block;  // the whole block after finishing
};

// Builds a file in a block of exactly fileBlockBytes(rows) bytes, filled with 0xCD first, offering
// it `offered` rows.
BuiltFile build(const Bytes& image, int32_t rows, int32_t offered, bool invert) {
    const int32_t size = macpaint::fileBlockBytes(rows);
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(size)]);  // exactly: any overrun is an error
    memset(block.get(), 0xCD, size_t(size));
    macpaint::FileBuilder built = macpaint::startFile(block.get(), rows);
    for (int32_t r = 0; r < offered; ++r) macpaint::addRow(&built, &image[size_t(r % 720) * 72], invert);
    const int32_t length = macpaint::finishFile(&built, "C:\\out\\built.mac");
    EXPECT_LE(length, size);
    return {Bytes(block.get(), block.get() + length), Bytes(block.get(), block.get() + size)};
}

TEST(FileLayout, AFileIsTheHeaderTheRowsAndZerosToAMultipleOf128) {
    struct Case {
        ImageKind kind;
        bool invert;
        size_t size;
    } cases[] = {
        {ImageKind::blank, false, 2176},      // 128 + 512 + 720 * 2 = 2080, the fork padded to 2048
        {ImageKind::blank, true, 2176},
        {ImageKind::stripes, false, 53248},   // every row one literal: the block, full
        {ImageKind::groups, true, 53248},
        {ImageKind::lineArt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(imageKindName(c.kind)) + (c.invert ? ", inverted" : ""));
        const Bytes image = makeImage(c.kind);
        const BuiltFile built = build(image, 720, 720, c.invert);
        const Bytes& file = built.file;
        if (c.size) {
            EXPECT_EQ(file.size(), c.size);
        }
        Bytes rows;
        ASSERT_EQ(readSavedFile(file, &rows), "") << "the rows, then zeros to a multiple of 128";
        EXPECT_EQ(rows, c.invert ? complement(image) : image);
        size_t packed = 0;
        for (int r = 0; r < 720; ++r) packed += pack(Bytes(&image[size_t(r) * 72], &image[size_t(r) * 72 + 72]), c.invert).size();
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 640), expectedHeader("built.mac", uint32_t(packed)));
        EXPECT_TRUE(std::all_of(built.block.begin() + long(file.size()), built.block.end(), [](uint8_t b) { return b == 0xCD; }))
            << "nothing written after the padding";
    }
}

// The file as the reference packer would write it: the header, each row, zeros to a multiple
// of 128 after the 128-byte MacBinary header.
Bytes referenceFile(const Bytes& image, int32_t rows, bool invert) {
    Bytes packed;
    for (int32_t r = 0; r < rows; ++r) reference::packRow(&image[size_t(r % 720) * 72], invert, packed);
    Bytes file = join({expectedHeader("built.mac", uint32_t(packed.size())), packed});
    file.resize(128 + (file.size() - 128 + 127) / 128 * 128, 0);
    return file;
}

// Most rows are packed into slack, each storing past its end into the rows after it; the file
// must still be exactly the reference's, and the block past the file untouched. A block for 128
// rows has no padding after rows of 73 bytes; a file finished early may have its last row's
// slack stored into, and nothing after that.
TEST(FileLayout, FilesBuiltOverRowsPackedIntoSlackAreByteForByteTheReferenceFiles) {
    const ImageKind kinds[] = {ImageKind::blank,  ImageKind::lineArt, ImageKind::ditheredPhoto, ImageKind::noise,
                               ImageKind::stripes, ImageKind::groups,  ImageKind::black,         ImageKind::orderedPhoto};
    const struct {
        int32_t rows, offered;
    } sizes[] = {{720, 720}, {720, 100}, {128, 128}, {32, 32}, {9, 9}, {8, 8}, {1, 1}};
    std::vector<std::pair<std::string, Bytes>> images;
    for (ImageKind kind : kinds) images.push_back({imageKindName(kind), makeImage(kind)});
    // Rows of 4 bytes, a run and a literal of one byte, which stores 15 bytes past the row: 32 of
    // them end the fork on a multiple of 128, with no padding after them.
    Bytes fourBytes;
    for (int r = 0; r < 720; ++r) fourBytes = join({fourBytes, repeat(71, 0x00), {0x11}});
    images.push_back({"rows of a run and one literal byte", fourBytes});
    for (const auto& named : images)
        for (bool invert : {false, true})
            for (const auto& size : sizes) {
                SCOPED_TRACE(testing::Message() << named.first << (invert ? ", inverted, " : ", ") << size.offered
                                                << " rows in a block for " << size.rows);
                const Bytes& image = named.second;
                const BuiltFile built = build(image, size.rows, size.offered, invert);
                ASSERT_EQ(built.file, referenceFile(image, size.offered, invert));
                const uint32_t fork = macpaint::readBigEndian32(&built.file[83]);
                const size_t untouched = size.offered == size.rows
                                             ? built.file.size()
                                             : std::max(built.file.size(), 128 + fork + size_t(macpaint::kPackSlackBytes));
                EXPECT_TRUE(std::all_of(built.block.begin() + long(untouched), built.block.end(),
                                        [](uint8_t b) { return b == 0xCD; }))
                    << "nothing written from byte " << untouched;
            }
}

TEST(FileLayout, ABuilderPacksNoMoreRowsThanItsBlockWasSizedFor) {
    const Bytes image = makeImage(ImageKind::stripes);
    for (int32_t rows : {0, 1, 719, 720}) {
        SCOPED_TRACE(rows);
        const BuiltFile built = build(image, rows, rows + 30, false);
        EXPECT_EQ(built.file, build(image, rows, rows, false).file) << "the rows past the block's are not packed";
        EXPECT_EQ(built.file.size(), size_t(macpaint::fileBlockBytes(rows))) << "literal rows fill the block";
    }
}

}  // namespace
