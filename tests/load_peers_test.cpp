// fltLoad against independent MacPaint decoders: files written by netpbm's pbmtomacp and the real
// samples load to the pixels that netpbm and GraphicsMagick decode; ImageMagick 6's misreading of
// files without MacBinary header is recorded with its evidence; and the shipped module, given
// only a file name, delivers the same rows on Linux and under Wine.
#include <string.h>
#include <filesystem>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/fixtures.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"
#include "testkit/peers.h"
#include "testkit/save_host.h"
#include "testkit/shipped_module.h"
#include "testkit/threads.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The real samples, with what loading each must give. The fingerprints are of netpbm's pixels
// (all 720 rows, or none for the two files that break the row rules), committed here so that the
// Windows build, which cannot run netpbm, compares against the same values.
struct Sample {
    const char* name;
    int32_t result;
    uint64_t fingerprint;
};
constexpr uint64_t kNoRows = 0xcbf29ce484222325ull;
const Sample kSamples[] = {
    {"boat.mac", 1, 0xc190c8e6b649be68ull},
    {"christie.mac", 1, 0xb2c4b7460417de96ull},
    {"femhead1.mac", 1, 0x2a09670216ef0e7aull},   // MacBinary, version 3: the version is not looked at
    {"gohdr.mac", 1, 0xe81da784a01f36e9ull},
    {"gonohdr.mac", 1, 0xe81da784a01f36e9ull},    // gohdr.mac without its MacBinary header
    {"milo.mac", 1, 0x9972b646f67015e4ull},
    {"must4.mac", 1, 0x65498a682f7d0c33ull},
    {"testfile.mac", 1, 0x1ed2cf13fa1f057full},
    {"thinking.mac", 1, 0x96fca3b9edaf5a4full},
    {"tiger.mac", 1, 0x0e8bad7f36cd4a35ull},      // MacBinary, version 0
    // No "PNTG" and 640 zero bytes: from byte 512, 64 literals of one zero byte run into the
    // image proper, and row 0 passes 72 bytes.
    {"disney.mac", 0, kNoRows},
    // Written with chunks that cross row ends; row 0 already passes 72 bytes.
    {"pixarpict.mac", 0, kNoRows},
};

#ifndef _WIN32

// The first row where two images differ, for a readable failure.
std::string firstDifference(const Bytes& have, const Bytes& want) {
    if (have.size() != want.size())
        return std::to_string(have.size() / 72) + " rows, want " + std::to_string(want.size() / 72);
    for (size_t row = 0; row * 72 < have.size(); ++row)
        if (memcmp(&have[row * 72], &want[row * 72], 72) != 0) return "first difference in row " + std::to_string(row);
    return "identical";
}

struct Generated {
    const char* name;
    ImageKind image;
    bool imageMagickMisreads;
};
const Generated kGenerated[] = {
    {"blank", ImageKind::blank, true},
    {"all black", ImageKind::black, false},  // ImageMagick's missing rows come out black: right by chance
    {"line art", ImageKind::lineArt, true},
    {"dithered photo", ImageKind::orderedPhoto, true},
    {"noise", ImageKind::noise, true},
};

// Each generated image written by pbmtomacp (no MacBinary header) into a fresh directory.
struct Written {
    const Generated* generated;
    Bytes rows;
    std::string path;
    Bytes file;
};
const std::vector<Written>& writtenFiles() {
    static std::vector<Written> files;
    if (files.empty()) {
        const std::string dir = tempDir();
        for (const Generated& g : kGenerated) {
            Written w{&g, makeImage(g.image), dir + "/" + std::string(g.name) + ".mac", {}};
            if (!peerEncode(w.rows, w.path)) ADD_FAILURE() << "pbmtomacp could not write " << g.name;
            w.file = readFile(w.path);
            files.push_back(std::move(w));
        }
    }
    return files;
}

TEST(LoadPeers, FilesWrittenByPbmtomacpLoadToTheirOwnPixelsAndNetpbmsDecoding) {
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm (macptopbm, pbmtomacp) is not installed";
    for (const Written& w : writtenFiles()) {
        SCOPED_TRACE(w.generated->name);
        ASSERT_GE(w.file.size(), 512u + 720 * 2);
        const Loaded ours = loadFromMemory(w.file);
        EXPECT_EQ(ours.result, 1);
        EXPECT_TRUE(ours.rows == w.rows) << "against the image written: " << firstDifference(ours.rows, w.rows);
        Bytes netpbm;
        ASSERT_TRUE(peerDecode(Peer::netpbm, w.path, &netpbm));
        EXPECT_TRUE(ours.rows == netpbm) << "against netpbm: " << firstDifference(ours.rows, netpbm);
    }
}

TEST(LoadPeers, FilesWrittenByPbmtomacpLoadToGraphicsMagicksDecoding) {
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm (pbmtomacp) is not installed";
    if (!peerAvailable(Peer::graphicsMagick)) GTEST_SKIP() << "GraphicsMagick (gm) is not installed";
    for (const Written& w : writtenFiles()) {
        SCOPED_TRACE(w.generated->name);
        const Loaded ours = loadFromMemory(w.file);
        Bytes gm;
        ASSERT_TRUE(peerDecode(Peer::graphicsMagick, w.path, &gm));
        EXPECT_TRUE(ours.rows == gm) << "against GraphicsMagick: " << firstDifference(ours.rows, gm);
    }
}

// ImageMagick 6 takes every MacPaint file to carry a MacBinary header and starts the image at
// byte 640, so in a file without one it skips the first 128 bytes of the packed rows and paints
// the rows it then cannot find black. The evidence: its decoding of such a file differs from ours
// (all-black images aside); of the blank image, packed as 720 rows of two bytes, exactly the last
// 64 rows come out black; and with 128 zero bytes put in front of the very same file it decodes
// exactly our rows.
TEST(LoadPeers, ImageMagickMisreadsFilesWithoutMacBinaryHeaderAndIsNotFollowed) {
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm (pbmtomacp) is not installed";
    if (!peerAvailable(Peer::imageMagick)) GTEST_SKIP() << "ImageMagick 6 (convert-im6.q16) is not installed";
    std::vector<std::pair<std::string, Bytes>> plainFiles;
    for (const Written& w : writtenFiles()) plainFiles.push_back({w.generated->name, w.file});
    // The same real picture with and without MacBinary header.
    if (haveRealSamples()) plainFiles.push_back({"gonohdr.mac", readFile(samplePath("gonohdr.mac"))});
    const std::string dir = tempDir();
    for (size_t i = 0; i < plainFiles.size(); ++i) {
        const std::string& name = plainFiles[i].first;
        const Bytes& file = plainFiles[i].second;
        SCOPED_TRACE(name);
        const Loaded ours = loadFromMemory(file);
        ASSERT_EQ(ours.result, 1);
        const std::string plainPath = dir + "/plain" + std::to_string(i) + ".mac";
        const std::string paddedPath = dir + "/padded" + std::to_string(i) + ".mac";
        writeFile(plainPath, file);
        Bytes withZeros = file;
        withZeros.insert(withZeros.begin(), 128, 0);
        writeFile(paddedPath, withZeros);
        Bytes plain, padded;
        ASSERT_TRUE(peerDecode(Peer::imageMagick, plainPath, &plain));
        ASSERT_TRUE(peerDecode(Peer::imageMagick, paddedPath, &padded));
        const bool misreads = name == "gonohdr.mac" || [&] {
            for (const Generated& g : kGenerated)
                if (name == g.name) return g.imageMagickMisreads;
            return true;
        }();
        EXPECT_EQ(plain != ours.rows, misreads) << "ImageMagick on the file as written: "
                                                << firstDifference(plain, ours.rows);
        EXPECT_TRUE(padded == ours.rows) << "ImageMagick with 128 bytes in front: " << firstDifference(padded, ours.rows);
        if (name == "blank") {
            Bytes shifted(72 * 656, 0);
            shifted.resize(72 * 720, 0xFF);
            EXPECT_TRUE(plain == shifted) << "ImageMagick on the blank file: " << firstDifference(plain, shifted);
        }
        remove(plainPath.c_str());
        remove(paddedPath.c_str());
    }
    SKIP_WITHOUT_REAL_SAMPLES();
}

TEST(LoadPeers, RealSamplesLoadToNetpbmsPixelsAndTheTwoThatBreakTheRowRulesEndWithZero) {
    SKIP_WITHOUT_REAL_SAMPLES();
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm (macptopbm) is not installed";
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.name);
        const Bytes file = readFile(samplePath(s.name));
        ASSERT_FALSE(file.empty()) << "sample missing";
        const Loaded ours = loadFromMemory(file);
        EXPECT_EQ(ours.result, s.result);
        Bytes netpbm;
        ASSERT_TRUE(peerDecode(Peer::netpbm, samplePath(s.name), &netpbm));
        if (s.result == 1) {
            EXPECT_TRUE(ours.rows == netpbm) << firstDifference(ours.rows, netpbm);
            EXPECT_EQ(fingerprint(netpbm), s.fingerprint) << "the committed fingerprint is netpbm's";
        } else {
            EXPECT_TRUE(ours.rows.empty()) << "no row is delivered";
        }
    }
}

#endif  // !_WIN32

// Files of the test kit standing for the real samples' kinds: both header forms, versions 0, 2
// and 3 (the version is not looked at), bytes after the rows, and the two ways of breaking the
// row rules. Each with what loading it must give (the rows, or none).
struct FixtureCase {
    const char* name;
    Bytes file;
    int32_t result;
    Bytes rows;
};
std::vector<FixtureCase> fixtureCases() {
    const Bytes art = makeImage(ImageKind::lineArt), photo = makeImage(ImageKind::ditheredPhoto);
    fixture::Layout version0, version3, plain, plain0;
    version0.version = 0;
    version0.trailing = 100;
    version3.version = 3;
    version3.storedName = "FemHead 01";
    plain.macBinary = false;
    plain.trailing = 143;
    plain0.macBinary = false;
    plain0.version = 0;
    return {
        {"MacBinary, version 0, 100 bytes after the rows", fixture::macPaintFile(art, version0).bytes, 1, art},
        {"MacBinary, version 3", fixture::macPaintFile(photo, version3).bytes, 1, photo},
        {"no MacBinary header, version 2, 143 bytes after the rows", fixture::macPaintFile(photo, plain).bytes, 1, photo},
        {"no MacBinary header, version 0", fixture::macPaintFile(art, plain0).bytes, 1, art},
        {"a MacBinary header without its type", fixture::firstRowPastItsEnd(art), 0, {}},
        {"chunks that cross row ends", fixture::chunksAcrossRows(), 0, {}},
    };
}

#ifndef _WIN32
TEST(LoadPeers, FilesOfEachHeaderFormAndVersionLoadToNetpbmsPixelsAndBrokenRowsEndWithZero) {
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm (macptopbm) is not installed";
    const std::string dir = tempDir();
    for (const FixtureCase& c : fixtureCases()) {
        SCOPED_TRACE(c.name);
        const Loaded ours = loadFromMemory(c.file);
        EXPECT_EQ(ours.result, c.result);
        EXPECT_TRUE(ours.rows == c.rows) << firstDifference(ours.rows, c.rows);
        if (c.result != 1) continue;
        const std::string path = dir + "/fixture.mac";
        writeFile(path, c.file);
        Bytes netpbm;
        ASSERT_TRUE(peerDecode(Peer::netpbm, path, &netpbm));
        EXPECT_TRUE(ours.rows == netpbm) << "against netpbm: " << firstDifference(ours.rows, netpbm);
        remove(path.c_str());
    }
    std::filesystem::remove(dir);
}
#endif

// fltLoad of the shipped module, not of the test build.
class ShippedModule : public KernelTest {
protected:
    static FltLoadFn shipped() {
        static ::ShippedModule module;
        static const bool opened = module.open();
        return opened ? module.load : nullptr;
    }
    // A load by name on a thread of its own: without an IoRedirect the module uses its
    // context's defaults, the host kernel's file functions.
    static int32_t loadByName(const std::string& path, RowHost* host) {
        BitmapDescriptor bitmap;
        memset(&bitmap, 0, sizeof bitmap);
        bitmap.bitsPerPixel = 1;
        int32_t result = 0;
        runOnThread([&] {
            LoadRequest request = host->request(path.c_str(), &bitmap, nullptr);
            result = shipped()(&request);
        });
        return result;
    }
};

TEST_F(ShippedModule, LoadsEachFileOfTheTestKitByNameToItsRows) {
    ASSERT_NE(shipped(), nullptr) << "the shipped module or its fltLoad was not found";
    const std::string dir = tempDir();
    for (const FixtureCase& c : fixtureCases()) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/fixture.mac";
        writeFile(path, c.file);
        RowHost host;
        EXPECT_EQ(loadByName(path, &host), c.result);
        EXPECT_TRUE(host.rows == c.rows);
        EXPECT_EQ(kernelTestCount(kernelServiceFileOpen), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileRead), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileClose), 1);
        kernelTestReset();
        remove(path.c_str());
    }
    std::filesystem::remove(dir);
}

TEST_F(ShippedModule, LoadsEachRealSampleByNameToTheCommittedRows) {
    SKIP_WITHOUT_REAL_SAMPLES();
    ASSERT_NE(shipped(), nullptr) << "the shipped module or its fltLoad was not found";
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.name);
        const std::string path = samplePath(s.name);
        RowHost host;
        const int32_t result = loadByName(path, &host);
        EXPECT_EQ(result, s.result);
        EXPECT_EQ(host.rows.size(), s.result == 1 ? 720u * 72 : 0u);
        EXPECT_EQ(fingerprint(host.rows), s.fingerprint);
        EXPECT_EQ(kernelTestCount(kernelServiceFileOpen), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileRead), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileClose), 1);
        kernelTestReset();
    }
}

}  // namespace
