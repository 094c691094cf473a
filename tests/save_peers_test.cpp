// Files written by fltSave against independent readers: fltLoad gives back exactly the rows saved,
// every file, the longest included, fitting the 60000 bytes it reads; netpbm's macptopbm,
// ImageMagick 6 and GraphicsMagick decode every saved file to the saved pixels; and MacBinary
// tools take the file for what its header says: unar's lsar and unar, and hfsutils copying it
// into an HFS volume and back out.
#include <stdio.h>
#include <string.h>
#ifndef _WIN32
#include <unistd.h>
#endif
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"
#include "testkit/peers.h"
#include "testkit/save_host.h"

namespace {

// The tests that loop over this list rely on stripes and groups for the longest file; the other
// kinds are held to that length as an upper limit.
const ImageKind kKinds[] = {ImageKind::blank, ImageKind::lineArt, ImageKind::ditheredPhoto,
                            ImageKind::noise, ImageKind::stripes, ImageKind::groups};

// The most any image takes: 128 + 512 + 720 rows as one literal each, the fork padded to 128.
constexpr size_t kLongestFile = 53248;

// The order in SetUp matters: a context first created inside fltSave would be allocated after the
// base class has counted the live blocks, and would then look like a block the save failed to
// free.
class SaveAndRead : public KernelTest {
protected:
    void SetUp() override {
        currentContext();  // the thread's context exists before blocks are counted
        KernelTest::SetUp();
    }
};

// The file fltSave writes for the rows (a 576 x 720 bitmap of the stand-in kernel).
Bytes saveRows(const Bytes& rows, int32_t share, bool invert = false, const char* fileName = "C:\\out\\saved.mac") {
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, rows);
    MemoryIo io;
    SaveHost host;
    // Byte 10 of the row format decides the polarity: 0 makes the save complement the image bytes,
    // 1 leaves them as they are.
    host.rowFormat[10] = invert ? 0 : 1;
    // A gtest ASSERT cannot be used in a function that returns a value, so a failed save is
    // recorded and the file is returned all the same. Callers that index into it check its size
    // first.
    EXPECT_EQ(fltSave(&host.makeRequest(fileName, &bitmap, &io.record, share)), 1);
    // The caller's bitmap stays the caller's to free. It must outlive the save, since a shared
    // working copy uses the same pixels.
    kernelFreeBitmap(&bitmap);
    return io.file;
}

TEST_F(SaveAndRead, EverySavedImageFitsTheLoadsReadAndLoadsBackToTheRowsSaved) {
    for (ImageKind kind : kKinds) {
        const Bytes image = makeImage(kind);
        // A load gives back the rows as the file stores them, so an inverted save is expected to
        // come back complemented, not restored.
        Bytes inverted = image;
        for (uint8_t& b : inverted) b = uint8_t(~b);
        for (int32_t share : {0, 1}) {
            for (bool invert : {false, true}) {
                SCOPED_TRACE(std::string(imageKindName(kind)) + (share ? ", shared" : ", duplicated") +
                             (invert ? ", inverted" : ""));
                const Bytes file = saveRows(image, share, invert);
                EXPECT_LE(file.size(), kLongestFile);
                // In these kinds each row becomes one literal of 73 bytes. The fork is 512 + 720 *
                // 73 = 53072 bytes, padded to 53120, and the 128-byte header brings the file to
                // 53248.
                if (kind == ImageKind::stripes || kind == ImageKind::groups) {
                    EXPECT_EQ(file.size(), kLongestFile);
                }
                const Loaded loaded = loadFromMemory(file, "saved.mac");
                EXPECT_EQ(loaded.result, 1);
                EXPECT_EQ(loaded.rows, invert ? inverted : image);
                // The count is compared in each turn, after both the save and the load, so a block
                // left behind by either shows under the trace of its own case.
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

// No block counts are compared in this suite, so it builds on KernelTest directly, without the
// early creation of the context.
class SavePeers : public KernelTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(SavePeers, DecodeEverySavedFileToTheSavedPixels) {
    const PeerCase& p = GetParam();
    // The skip comes before tempDir(), so that a missing tool leaves no directory behind.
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
        // The file goes at the end of each turn because remove() takes a directory only when it is
        // empty.
        remove(path.c_str());
    }
    remove(dir.c_str());
}

// gtest accepts only letters, digits and underscores in these names, so they are spelled out here
// rather than taken from the messages. The return after the switch covers a value outside the
// three cases.
INSTANTIATE_TEST_SUITE_P(Peers, SavePeers, ::testing::ValuesIn(kPeers),
                         [](const ::testing::TestParamInfo<PeerCase>& info) {
                             switch (info.param.peer) {
                                 case Peer::netpbm: return std::string("netpbm");
                                 case Peer::imageMagick: return std::string("ImageMagick");
                                 case Peer::graphicsMagick: return std::string("GraphicsMagick");
                             }
                             return std::string("peer");
                         });

// MacBinary tools, run with a time limit and, for hfsutils (which keeps the mounted volume in
// $HOME/.hcwd), a home of their own.
bool installed(const char* program) { return access(program, X_OK) == 0; }

// The shell takes the text literally between single quotes, so it must not contain a single quote
// itself.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Error output is merged into the captured text, so a failed assertion that prints it also shows
// the tool's own message. The command's first word must be a program, because timeout starts it.
int run(const std::string& command, std::string* output = nullptr) {
    std::vector<uint8_t> bytes;
    const int status = runCommand("timeout 60 " + command + " 2>&1", &bytes);
    if (output) output->assign(bytes.begin(), bytes.end());
    return status;
}

// The value after "key:" on the line of `lsar -L` output that starts with key, spaces trimmed.
std::string lsarField(const std::string& listing, const std::string& key) {
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(at, end - at);
        // The position moves on before the line is examined, so the continue below goes to the
        // next line and the loop ends even when the last line has no newline.
        at = end + 1;
        const size_t start = line.find_first_not_of(' ');
        // Comparing the colon as well keeps a key from matching a longer one that begins with it.
        // For "  Name: stripes.mac" and key "Name", start is 2, the search for the value begins at
        // 7 and finds it at 8.
        if (start == std::string::npos || line.compare(start, key.size() + 1, key + ":") != 0) continue;
        const size_t value = line.find_first_not_of(' ', start + key.size() + 1);
        return value == std::string::npos ? "" : line.substr(value);
    }
    return "";
}

// Saved images under names whose stored form differs: a final component, and an empty one.
struct NamedSave {
    const char* fileName;
    const char* stored;
    ImageKind kind;
};
// A name that ends in a separator, either a backslash or a colon, has an empty final component and
// is stored as "untitled".
const NamedSave kNamedSaves[] = {
    {"C:\\out\\stripes.mac", "stripes.mac", ImageKind::stripes},
    {"disk:folder:", "untitled", ImageKind::groups},
    {"pictures\\", "untitled", ImageKind::lineArt},
};

class MacBinaryTools : public SaveAndRead {};

TEST_F(MacBinaryTools, LsarListsTheStoredNameTypeCreatorAndDataForkAndUnarExtractsTheDataFork) {
    if (!installed("/usr/bin/lsar") || !installed("/usr/bin/unar")) GTEST_SKIP() << "unar (lsar, unar) is not installed";
    const std::string dir = tempDir();
    for (const NamedSave& n : kNamedSaves) {
        SCOPED_TRACE(n.fileName);
        const Bytes file = saveRows(makeImage(n.kind), 1, false, n.fileName);
        // The fork length is read from bytes 83 to 86, so the file must be known to be long enough
        // before it is indexed.
        ASSERT_GE(file.size(), 640u);
        const uint32_t fork = bigEndian32(&file[83]);
        // The fork must lie inside the file, or the range compared with the extracted bytes below
        // would run past its end.
        ASSERT_LE(128 + fork, file.size());
        const std::string path = dir + "/saved.bin";
        writeFile(path, file);

        std::string listing;
        ASSERT_EQ(run("lsar -L " + quoted(path), &listing), 0) << listing;
        EXPECT_EQ(lsarField(listing, "Name"), n.stored) << listing;
        // Just the first four characters are compared, so anything the tool prints after the code
        // does not matter.
        EXPECT_EQ(lsarField(listing, "Mac OS type code").substr(0, 4), "PNTG") << listing;
        EXPECT_EQ(lsarField(listing, "Mac OS creator code").substr(0, 4), "MPNT") << listing;
        EXPECT_EQ(lsarField(listing, "Length of embedded data"), std::to_string(fork)) << listing;
        EXPECT_NE(lsarField(listing, "Size").find("(" + std::to_string(fork) + " bytes)"), std::string::npos)
            << listing;

        const std::string out = dir + "/extracted";
        std::string said;
        ASSERT_EQ(run("unar -q -D -o " + quoted(out) + " " + quoted(path), &said), 0) << said;
        EXPECT_EQ(readFile(out + "/" + n.stored), Bytes(file.begin() + 128, file.begin() + 128 + long(fork)))
            << "the data fork is bytes 128 to 128 + its length";
        // Two of the saves are stored as "untitled", so the folder is emptied before the next
        // turn; otherwise the later extraction would meet the earlier file.
        run("rm -rf " + quoted(out));
        remove(path.c_str());
    }
    remove(dir.c_str());
}

TEST_F(MacBinaryTools, HcopyCopiesTheFileIntoAFreshHfsVolumeAndBackOutUnchanged) {
    if (!installed("/usr/bin/hformat") || !installed("/usr/bin/hcopy") || !installed("/usr/bin/hls"))
        GTEST_SKIP() << "hfsutils (hformat, hcopy, hls) is not installed";
    const std::string dir = tempDir();
    // The variable is set through env because run() puts timeout in front, and timeout would take
    // a bare HOME=... for the name of a program.
    const std::string hfs = "env HOME=" + quoted(dir) + " ";
    for (const NamedSave& n : kNamedSaves) {
        SCOPED_TRACE(n.fileName);
        const Bytes file = saveRows(makeImage(n.kind), 0, false, n.fileName);
        ASSERT_GE(file.size(), 640u);
        const uint32_t fork = bigEndian32(&file[83]);
        const std::string path = dir + "/saved.bin", volume = dir + "/volume.hfs", back = dir + "/back.bin";
        writeFile(path, file);
        // hformat needs an existing file to format, here 800 KiB of zeros. It also makes the new
        // volume the current one, which is what the ":" in the hcopy commands refers to.
        writeFile(volume, Bytes(800 * 1024, 0));
        std::string said;
        ASSERT_EQ(run(hfs + "hformat -l Pictures " + quoted(volume), &said), 0) << said;
        // Mode -m makes hcopy read the file as MacBinary, so name, type, creator and fork lengths
        // in the volume all come from the saved header.
        ASSERT_EQ(run(hfs + "hcopy -m " + quoted(path) + " :", &said), 0) << said;
        std::string listing;
        ASSERT_EQ(run(hfs + "hls -l", &listing), 0) << listing;
        // f  PNTG/MPNT  <resource fork length>  <data fork length>  <date>  <name>
        const std::string wanted = "PNTG/MPNT";
        const size_t at = listing.find(wanted);
        ASSERT_NE(at, std::string::npos) << listing;
        unsigned long resource = 0, data = 0;
        // The two numbers after type and creator are the resource fork's length, then the data
        // fork's. A save has no resource fork, so the first must be 0.
        ASSERT_EQ(sscanf(listing.c_str() + at + wanted.size(), "%lu %lu", &resource, &data), 2) << listing;
        EXPECT_EQ(resource, 0u);
        EXPECT_EQ(data, fork) << listing;
        EXPECT_NE(listing.find(n.stored), std::string::npos) << listing;
        // Mode -r copies the data fork without translation, so the result has neither the 128-byte
        // header nor the zeros that pad the fork.
        ASSERT_EQ(run(hfs + "hcopy -r :" + quoted(n.stored) + " " + quoted(back), &said), 0) << said;
        EXPECT_EQ(readFile(back), Bytes(file.begin() + 128, file.begin() + 128 + long(fork)));
        // Unmounting comes before the volume file is deleted, so the next turn does not start with
        // a current volume that no longer exists.
        run(hfs + "humount");
        remove(back.c_str());
        remove(volume.c_str());
        remove(path.c_str());
    }
    // This directory also served as the tools' home and can hold their state file, so it is
    // deleted with its contents.
    run("rm -rf " + quoted(dir));
}

// A MacBinary reader takes a stored name of length 0 for no header and decodes from byte 0.
TEST_F(MacBinaryTools, AnEmptyFinalComponentStoresUntitledAndNetpbmDecodesTheFile) {
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm (macptopbm) is not installed";
    const std::string dir = tempDir();
    for (const char* fileName : {"", "pictures\\", "disk:folder:"}) {
        SCOPED_TRACE(std::string("\"") + fileName + "\"");
        const Bytes image = makeImage(ImageKind::lineArt);
        const Bytes file = saveRows(image, 1, false, fileName);
        ASSERT_GE(file.size(), 640u);
        // The stored name starts at byte 1 with its length, 8, followed by the 8 letters, which
        // makes 9 bytes in all.
        EXPECT_EQ(std::string(file.begin() + 1, file.begin() + 10), "\x08untitled");
        const std::string path = dir + "/saved.mac";
        writeFile(path, file);
        Bytes decoded;
        EXPECT_TRUE(peerDecode(Peer::netpbm, path, &decoded));
        EXPECT_EQ(decoded, image);
        remove(path.c_str());
    }
    remove(dir.c_str());
}

#endif  // !_WIN32

}  // namespace
