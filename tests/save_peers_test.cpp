// Files written by fltSave against independent readers: fltLoad gives back exactly the rows saved
// whenever the file fits the 60000 bytes it reads, and netpbm's macptopbm, ImageMagick 6 and
// GraphicsMagick decode every saved file, the largest included, to the saved pixels.
#include <string.h>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"
#include "testkit/peers.h"
#include "testkit/save_host.h"

namespace {

const ImageKind kKinds[] = {ImageKind::blank, ImageKind::lineArt, ImageKind::ditheredPhoto, ImageKind::noise,
                            ImageKind::worstCase};

class SaveAndRead : public KernelTest {
protected:
    void SetUp() override {
        currentContext();  // the thread's context exists before blocks are counted
        KernelTest::SetUp();
    }
};

// The file fltSave writes for the rows (a 576 x 720 bitmap of the stand-in kernel).
Bytes saveRows(const Bytes& rows, int32_t share, bool invert = false) {
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, rows);
    MemoryIo io;
    SaveHost host;
    host.rowFormat[10] = invert ? 0 : 1;
    EXPECT_EQ(fltSave(&host.makeRequest("C:\\out\\saved.mac", &bitmap, &io.record, share)), 1);
    kernelFreeBitmap(&bitmap);
    return io.file;
}

TEST_F(SaveAndRead, SavedImagesLoadBackToTheRowsSavedWheneverTheFileFits) {
    for (ImageKind kind : kKinds) {
        const Bytes image = makeImage(kind);
        Bytes inverted = image;
        for (uint8_t& b : inverted) b = uint8_t(~b);
        for (int32_t share : {0, 1}) {
            for (bool invert : {false, true}) {
                SCOPED_TRACE(std::string(imageKindName(kind)) + (share ? ", shared" : ", duplicated") +
                             (invert ? ", inverted" : ""));
                const Bytes file = saveRows(image, share, invert);
                const Bytes& want = invert ? inverted : image;
                MemoryIo io(file);
                RowHost host;
                BitmapDescriptor bitmap;
                memset(&bitmap, 0, sizeof bitmap);
                bitmap.bitsPerPixel = 1;
                LoadRequest request = host.request("saved.mac", &bitmap, &io.record);
                const int32_t result = fltLoad(&request);
                if (file.size() <= 60000) {
                    EXPECT_NE(kind, ImageKind::worstCase);
                    EXPECT_EQ(result, 1);
                    EXPECT_EQ(host.rows, want);
                } else {
                    // Only the rows within the first 60000 bytes can be read; the loader reports
                    // the shortfall with -7 after delivering them.
                    EXPECT_EQ(kind, ImageKind::worstCase);
                    EXPECT_EQ(file.size(), 69760u);
                    EXPECT_EQ(result, -7);
                    const size_t whole = (60000 - 640) / 96;
                    ASSERT_EQ(host.rows.size(), whole * 72);
                    EXPECT_TRUE(std::equal(host.rows.begin(), host.rows.end(), want.begin()));
                }
                EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
            }
        }
    }
}

#ifndef _WIN32

struct PeerCase {
    Peer peer;
    const char* missing;
};
const PeerCase kPeers[] = {{Peer::netpbm, "netpbm (macptopbm) is not installed"},
                           {Peer::imageMagick, "ImageMagick 6 (convert-im6.q16) is not installed"},
                           {Peer::graphicsMagick, "GraphicsMagick (gm) is not installed"}};

class SavePeers : public KernelTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(SavePeers, DecodeEverySavedFileToTheSavedPixels) {
    const PeerCase& p = GetParam();
    if (!peerAvailable(p.peer)) GTEST_SKIP() << p.missing;
    const std::string dir = tempDir();
    for (ImageKind kind : kKinds) {
        SCOPED_TRACE(imageKindName(kind));
        const Bytes image = makeImage(kind);
        const std::string path = dir + "/saved.mac";
        const Bytes file = saveRows(image, 0);
        writeFile(path, file);
        Bytes decoded;
        EXPECT_TRUE(peerDecode(p.peer, path, &decoded)) << peerName(p.peer) << " failed on " << file.size() << " bytes";
        EXPECT_EQ(decoded, image) << peerName(p.peer);
        remove(path.c_str());
    }
    remove(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Peers, SavePeers, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                             switch (info.param.peer) {
                                 case Peer::netpbm: return std::string("netpbm");
                                 case Peer::imageMagick: return std::string("ImageMagick");
                                 case Peer::graphicsMagick: return std::string("GraphicsMagick");
                             }
                             return std::string("peer");
                         });

#endif  // !_WIN32

}  // namespace
