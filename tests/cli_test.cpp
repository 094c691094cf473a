// The `macpaint` command, run as a user runs it: conversions both ways checked against netpbm,
// ImageMagick and GraphicsMagick, `info` on real files, every error path, and batches on many
// threads.
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "host/core/host.h"
#include "host/imaging/dither.h"
#include "testkit/command.h"
#include "testkit/fixtures.h"
#include "testkit/harness.h"
#include "testkit/image_files.h"
#include "testkit/peers.h"
#include "testkit/save_host.h"

namespace fs = std::filesystem;

namespace {

// Starts the macpaint program as a child process and judges it by exit status, by what it prints
// and by the files it leaves. Inputs are samples, fixture pages or grey images computed here; they
// go into a fresh directory, through the command, and its output usually comes back as packed
// 72-byte rows to compare with rows worked out here or decoded by another program. Status 0 stands
// for success, 1 for work that failed and 2 for bad usage. The fixture files are written once and
// shared, so tests read them but write their outputs elsewhere. One test calls the wording
// function directly instead of running the command.
constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;

// Sorted because a directory iterator promises no order, and listings are compared as whole
// vectors. Subdirectories and dot files such as .partial-… appear by name too, which is how a
// leftover temporary file shows up. A directory that does not exist makes the iterator throw.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// An empty part is found in every text, so a case whose expected message is empty checks only the
// exit status and whatever else its test asserts.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// MacPaint rows of a page-sized function: 1 (black) where it says so.
std::vector<uint8_t> rowsWhere(const std::function<bool(int, int)>& black) {
    // The leftmost pixel is the high bit of its byte: x = 10 falls in byte 10 / 8 = 1 with mask
    // 0x80 >> 2 = 0x20. A page is 72 * 720 = 51840 bytes, and bits start as 0, white.
    std::vector<uint8_t> rows(size_t(kRowBytes) * kHeight, 0);
    // Calls the predicate once for each pixel, row by row and left to right. The error diffusion
    // below passes a predicate that changes its own buffer as it goes, so another order or a
    // second call for a pixel would give other dots.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (black(x, y)) rows[size_t(y) * kRowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// A scene with every grey level: a ramp, a disc and stripes.
int sceneLevel(int x, int y) {
    // The ramp runs from 0 at x = 0 to 575 * 255 / 575 = 255 at the right edge. Levels stay in 0
    // to 255 only for x and y on the page, which is why the double-sized image further down halves
    // its coordinates before asking.
    int v = x * 255 / (kWidth - 1);
    int dx = x - 300, dy = y - 300;
    // Inside the disc of radius 150 about (300, 300) the level falls with y instead of rising with
    // x: at y = 300 it is 255 - 300 * 255 / 720 = 255 - 106 = 149.
    if (dx * dx + dy * dy < 150 * 150) v = 255 - y * 255 / kHeight;
    // Below row 600 every second band of 12 columns becomes 40: x = 12 to 23 is dark, x = 24 to 35
    // keeps the ramp.
    if (y > 600 && (x / 12) % 2) v = 40;
    return v;
}

// The rows the command itself decodes a MacPaint file to.
std::vector<uint8_t> rowsByCommand(const std::string& macPaint) {
    // Goes through PBM because its raw rows have the packing of MacPaint's: 8 pixels a byte, high
    // bit first, 1 for black. A fresh directory for each call keeps one decoding from being read
    // in place of another.
    std::string pbm = freshDir() + "/rows.pbm";
    CommandResult r = runMacpaint({"convert", macPaint, pbm});
    // EXPECT and not ASSERT: googletest's ASSERT macros return without a value, which a function
    // returning a vector cannot do. A failed conversion is therefore recorded and the function
    // goes on.
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> rows;
    EXPECT_TRUE(parsePbm(readFile(pbm), &rows)) << macPaint;
    return rows;
}

// Decoders that owe nothing to the command. Loops over them pass over one that is not installed,
// so without them a test still checks the command's own reading.
const std::vector<Peer> allPeers = {Peer::netpbm, Peer::imageMagick, Peer::graphicsMagick};

// Files of the test kit, written once: pages that load in full (both header forms), and the two
// kinds that break the row rules.
struct Fixtures {
    // Paths of the four files, not their bytes. macBinary and plain are pages that convert; wide
    // and across are the ones whose rows do not decode.
    std::string macBinary, plain, wide, across;
};
const Fixtures& fixtures() {
    static Fixtures f;
    // An empty path means that nothing has been written yet. The first caller makes the files and
    // later callers share them, so a test must not write over these paths.
    if (f.macBinary.empty()) {
        const std::string dir = freshDir();
        fixture::Layout plain;
        // The second header form: no MacBinary header, so the packed rows start at byte 512 and
        // not 640. The 143 bytes after the rows are as many as the Info cases expect of
        // thinking.mac.
        plain.macBinary = false;
        plain.trailing = 143;
        // The names themselves are tested: the error cases expect messages that start with
        // "wide.mac: ".
        f = {dir + "/fixture.mac", dir + "/plain.mac", dir + "/wide.mac", dir + "/across.mac"};
        writeFile(f.macBinary, fixture::macPaintFile(makeImage(ImageKind::lineArt)).bytes);
        writeFile(f.plain, fixture::macPaintFile(makeImage(ImageKind::ditheredPhoto), plain).bytes);
        writeFile(f.wide, fixture::firstRowPastItsEnd(makeImage(ImageKind::lineArt)));
        writeFile(f.across, fixture::chunksAcrossRows());
    }
    return f;
}

// Real files that load in full (when they are there), the project's own samples and the test
// kit's pages.
const std::vector<std::string> realFiles = {"boat.mac",  "christie.mac", "femhead1.mac", "gohdr.mac",
                                            "gonohdr.mac", "milo.mac",   "must4.mac",    "testfile.mac",
                                            "thinking.mac", "tiger.mac"};
// Each name stands for a pair in samples/, a .mac and a .png; one test makes the .mac again from
// the .png and compares the bytes.
const std::vector<std::string> ownSamples = {"drawing", "text", "scene"};

std::vector<std::string> macPaintInputs() {
    std::vector<std::string> paths;
    // Without the real samples the list has 5 entries, 3 samples and 2 fixtures; with them it has
    // 15. Users of the list must not count on its length, and batchInputs takes its copies from it
    // in turn.
    if (haveRealSamples())
        for (const std::string& f : realFiles) paths.push_back(samplePath(f));
    for (const std::string& s : ownSamples) paths.push_back(projectPath("samples/" + s + ".mac"));
    paths.push_back(fixtures().macBinary);
    paths.push_back(fixtures().plain);
    return paths;
}

// --- MacPaint to images

#ifndef _WIN32  // peers run on Linux only
TEST(MacPaintToImage, PbmOutputIsByteForByteWhatNetpbmMakes) {
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm's macptopbm is not installed";
    for (const std::string& input : macPaintInputs()) {
        SCOPED_TRACE(input);
        std::string out = freshDir() + "/out.pbm";
        // -v is what brings out the "wrote" line checked below; without it a single conversion
        // prints nothing.
        CommandResult r = runMacpaint({"convert", "-v", input, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "wrote " + out + ": PBM 576 x 720 from MacPaint")) << r.err;
        std::vector<uint8_t> netpbm;
        ASSERT_EQ(runCommand("macptopbm '" + input + "' 2>/dev/null", &netpbm), 0);
        // The whole file is compared, header included, so even other white space in the PBM header
        // would fail here.
        EXPECT_TRUE(readFile(out) == netpbm) << "the PBM differs from macptopbm's";
    }
    // Placed after the loop, so the project's own samples and the fixtures are checked even where
    // the real files are missing.
    SKIP_WITHOUT_REAL_SAMPLES();
}
#endif

TEST(MacPaintToImage, EveryDepthAndFormatShowsTheSamePicture) {
    const std::string input = projectPath("samples/scene.mac");
    // The command's 1-bit decoding is the yardstick: each output format and depth must show these
    // same rows.
    const std::vector<uint8_t> rows = rowsByCommand(input);
    std::string dir = freshDir();
    struct Case {
        const char* depth;
        uint8_t pngBits, pngColour;  // IHDR's bit depth and colour type
    };
    // Depths 1, 4 and 8 are grey PNGs, colour type 0. Depth 24 is three samples of 8 bits, type 2,
    // and depth 32 adds alpha, type 6, so both have 8 in the bit-depth byte.
    const Case cases[] = {{"1", 1, 0}, {"4", 4, 0}, {"8", 8, 0}, {"24", 8, 2}, {"32", 8, 6}};
    for (const Case& c : cases) {
        const std::string depth = c.depth;
        SCOPED_TRACE("depth " + depth);
        for (const char* format : {"png", "bmp", "pbm"}) {
            std::string out = dir + "/d" + depth + "." + format;
            CommandResult r = runMacpaint({"convert", "--verbose", "--depth", depth, input, out});
            // The command can write PBM and can load at this depth, but not both together. It
            // counts as a failed conversion, status 1, not as bad usage, and must leave no file.
            if (std::string(format) == "pbm" && depth != "1") {  // PBM holds 1 bit per pixel only
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(contains(r.err, "d" + depth + ".pbm: a PBM file cannot hold " + depth +
                                                " bits per pixel; --depth 1 writes it"))
                    << r.err;
                EXPECT_FALSE(fs::exists(out));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            // The depth is that of the bitmap the page was loaded into, which -v reports; the
            // header bytes checked further down then show that the file has it too.
            EXPECT_TRUE(contains(r.err, "loaded at " + depth + " bit")) << r.err;
        }
        // The PBM exists only for depth 1, the other depths having been refused in the loop above.
        if (depth == "1") {
            std::vector<uint8_t> pbm;
            ASSERT_TRUE(parsePbm(readFile(dir + "/d1.pbm"), &pbm));
            EXPECT_TRUE(pbm == rows) << "the PBM";
        }
        // The files have the depth asked for.
        std::vector<uint8_t> png = readFile(dir + "/d" + depth + ".png"), bmp = readFile(dir + "/d" + depth + ".bmp");
        // Byte 25 is read below, hence more than 26 bytes. The offsets follow from the PNG layout:
        // 8 bytes of signature, 4 of length, 4 of chunk type, then width and height of 4 each put
        // the bit depth at 24 and the colour type at 25.
        ASSERT_GT(png.size(), 26u);
        EXPECT_EQ(png[24], c.pngBits) << "bit depth in IHDR";
        EXPECT_EQ(png[25], c.pngColour) << "colour type in IHDR";
        // A BMP has a 14-byte file header, and the bits per pixel stand 14 bytes into the header
        // after it, at byte 28. The value fits its low byte for each depth tried here.
        ASSERT_GT(bmp.size(), 30u);
        EXPECT_EQ(bmp[28], std::stoi(depth)) << "bits per pixel of the BMP";
        // Without ImageMagick the pixels of the PNG and BMP go unchecked, and only their header
        // bytes and the PBM have been compared.
        if (!peerAvailable(Peer::imageMagick)) continue;
        for (const char* format : {"png", "bmp"}) {
            std::vector<uint8_t> decoded, pixels;
            std::string file = dir + "/d" + depth + "." + format;
            // Turning the picture into PBM loses nothing, since a MacPaint page holds just black
            // and white at each depth, and it lets the same parser read both formats.
            ASSERT_EQ(runCommand("convert-im6.q16 '" + file + "' pbm:- 2>/dev/null", &decoded), 0);
            ASSERT_TRUE(parsePbm(decoded, &pixels));
            EXPECT_TRUE(pixels == rows) << "ImageMagick's reading of the " << format;
        }
    }
}

// --- Images to MacPaint

struct ToMacPaintCase {
    const char* name;
    Grey input;
    // These go between the word convert and the file names.
    std::vector<std::string> options;
    // The rows expected, worked out in this file by arithmetic of its own and not with the
    // command's dither or scaling code.
    std::vector<uint8_t> want;
};

std::vector<ToMacPaintCase> toMacPaintCases() {
    // Already the size of the page, so no scaling comes between its levels and the dots expected.
    const Grey scene = makeGrey(kWidth, kHeight, sceneLevel);
    // Strictly below: with a threshold of 100 a pixel of level 99 is black and one of level 100 is
    // white.
    auto threshold = [](const Grey& g, int level) {
        return rowsWhere([&](int x, int y) { return g.at(x, y) < level; });
    };
    // Error diffusion as the textbooks give it, in whole numbers: each pixel black below the
    // threshold, its error (level minus 0 or 255) shared out, each share rounded toward zero, to
    // the neighbours still to come; shares past the page's edges are lost. Floyd and Steinberg:
    // 7/16 right, 3/16 below left, 5/16 below, 1/16 below right. Atkinson: an eighth each to two
    // on the right, three below and one two rows below.
    auto dithered = [](const Grey& g, Dither d, int level) {
        // Working levels are int and not bytes, because shares of error can push a pixel below 0
        // or above 255, and cutting them off there would change the later dots.
        std::vector<std::vector<int>> v(kHeight, std::vector<int>(kWidth));
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) v[size_t(y)][size_t(x)] = g.at(x, y);
        struct Share {
            int dx, dy, numerator, denominator;
        };
        // The Floyd-Steinberg shares add up to 16/16. Atkinson's six add up to 6/8, so a quarter
        // of each error is dropped.
        const std::vector<Share> shares = d == Dither::floydSteinberg
            ? std::vector<Share>{{1, 0, 7, 16}, {-1, 1, 3, 16}, {0, 1, 5, 16}, {1, 1, 1, 16}}
            : std::vector<Share>{{1, 0, 1, 8}, {2, 0, 1, 8}, {-1, 1, 1, 8}, {0, 1, 1, 8}, {1, 1, 1, 8}, {0, 2, 1, 8}};
        return rowsWhere([&](int x, int y) {  // the pixels in reading order
            // The level tested is the input's plus the errors that earlier pixels have passed to
            // it, which is why a pixel is decided only when its turn comes.
            const bool black = v[size_t(y)][size_t(x)] < level;
            // For level 100 under a threshold of 128 the pixel is black and the error is 100.
            // Floyd-Steinberg passes on 700 / 16 = 43, 300 / 16 = 18, 500 / 16 = 31 and 100 / 16 =
            // 6, so 2 are lost to rounding. Level 200 is white with an error of -55, whose share
            // to the right is -385 / 16 = -24.
            const int error = v[size_t(y)][size_t(x)] - (black ? 0 : 255);
            for (const Share& s : shares) {
                const int nx = x + s.dx, ny = y + s.dy;
                // There is no check for ny below 0 because each dy is 0 or more. Multiplying
                // before dividing matters: 7 / 16 on its own would be 0 in whole numbers.
                if (nx >= 0 && nx < kWidth && ny < kHeight) v[size_t(ny)][size_t(nx)] += error * s.numerator / s.denominator;
            }
            return black;
        });
    };
    // Shapes in black and white whose place on the page each fit decides exactly.
    auto shape = [](int x, int y) { return ((x / 24 + y / 30) % 2 == 0 || x * 2 == y) ? 0 : 255; };
    // Half the page's height, so contain leaves (720 - 360) / 2 = 180 white rows above and below.
    // The chequer repeats every 60 rows and 180 is a multiple of that; the thin line x * 2 == y is
    // what tells a band in its place from one that is shifted.
    const Grey band = makeGrey(576, 360, shape);
    // Twice the page's width at its full height: cover keeps the scale and cuts (1152 - 576) / 2 =
    // 288 columns from each side. The chequer repeats every 48 columns, so here too only the line
    // x * 2 == y shows which columns were kept.
    const Grey wide = makeGrey(1152, 720, shape);
    // Each column appears twice, so averaging neighbours in pairs gives back exactly 0 or 255 and
    // the expected page needs no rounding rule.
    const Grey pairs = makeGrey(1152, 720, [&](int x, int y) { return shape(x / 2, y); });
    // Each pixel of the scene is a block of 2 x 2 equal pixels, so the mean over a block is the
    // scene's own level and the result must match the scene under a plain threshold.
    const Grey blocks = makeGrey(1152, 1440, [&](int x, int y) { return sceneLevel(x / 2, y / 2); });
    std::vector<std::string> thresholdOnly = {"--dither", "threshold"};
    // An empty option list exercises the defaults, Atkinson with a threshold of 128, and cases
    // without --fit expect contain. In the black and white case each error is 0, so no dither can
    // move a dot.
    return {
        {"a grey page with a threshold of 100", scene, {"--dither", "threshold", "--threshold", "100"},
         threshold(scene, 100)},
        {"a grey page dithered the default way, Atkinson's", scene, {}, dithered(scene, Dither::atkinson, 128)},
        {"a grey page with Floyd-Steinberg at 90", scene, {"--dither=floyd-steinberg", "--threshold=90"},
         dithered(scene, Dither::floydSteinberg, 90)},
        {"a black and white page keeps every pixel whatever the dither", makeGrey(kWidth, kHeight, shape), {},
         rowsWhere([&](int x, int y) { return shape(x, y) == 0; })},
        {"contain puts a wide image between white margins", band, thresholdOnly,
         rowsWhere([&](int x, int y) { return y >= 180 && y < 540 && shape(x, y - 180) == 0; })},
        {"cover cuts both sides off a wide image", wide, {"--fit", "cover", "--dither", "threshold"},
         rowsWhere([&](int x, int y) { return shape(x + 288, y) == 0; })},
        {"stretch averages an image twice as wide down to the page", pairs,
         {"--fit", "stretch", "--dither", "threshold"}, rowsWhere([&](int x, int y) { return shape(x, y) == 0; })},
        {"an image twice the page's size is averaged down to it", blocks, {"--dither", "threshold"},
         threshold(scene, 128)},
    };
}

TEST(ImageToMacPaint, PeersDecodeExactlyThePixelsTheHostComputed) {
    for (const ToMacPaintCase& c : toMacPaintCases()) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        writeFile(dir + "/in.pgm", pgmOf(c.input));
        std::vector<std::string> args = {"convert", dir + "/in.pgm", dir + "/out.mac"};
        // Inserted after the first element, so the command line reads convert, options, input,
        // output.
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        CommandResult r = runMacpaint(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // A successful conversion without -v is silent on standard error, so even a stray warning
        // fails the case.
        EXPECT_EQ(r.err, "");
        // The peers further down read the same file: a mistake that the command's writer and
        // reader shared would pass this line but not theirs.
        EXPECT_TRUE(rowsByCommand(dir + "/out.mac") == c.want) << "the command's own reading";
        for (Peer peer : allPeers) {
            if (!peerAvailable(peer)) continue;
            std::vector<uint8_t> rows;
            ASSERT_TRUE(peerDecode(peer, dir + "/out.mac", &rows)) << peerName(peer);
            EXPECT_TRUE(rows == c.want) << peerName(peer) << " reads other pixels";
        }
        // The exact listing shows that no temporary file is left beside the output.
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"in.pgm", "out.mac"}));
    }
}

TEST(ImageToMacPaint, TheFileCarriesTheOutputsNameInItsMacBinaryHeader) {
    std::string dir = freshDir();
    // The bytes checked below depend on this output name, which the command stores in the header.
    ASSERT_EQ(runMacpaint({"convert", projectPath("samples/text.png"), dir + "/Letter.mac"}).status, 0);
    std::vector<uint8_t> file = readFile(dir + "/Letter.mac");
    // 640 bytes are the two headers, 128 of MacBinary and 512 of MacPaint; more than that means
    // that packed rows follow.
    ASSERT_GT(file.size(), 640u);
    // MacBinary keeps the length of the name in byte 1 and the name from byte 2: "Letter.mac" has
    // 10 letters and fills bytes 2 to 11. File type PNTG and creator MPNT follow at 65 to 72.
    EXPECT_EQ(file[1], 10);
    EXPECT_EQ(std::string(file.begin() + 2, file.begin() + 12), "Letter.mac");
    EXPECT_EQ(std::string(file.begin() + 65, file.begin() + 73), "PNTGMPNT");
}

TEST(ImageToMacPaint, MacPaintInputIsWrittenAgainWithTheSamePixels) {
    for (const std::string& input : macPaintInputs()) {
        SCOPED_TRACE(input);
        std::string out = freshDir() + "/again.mac";
        ASSERT_EQ(runMacpaint({"convert", input, out}).status, 0);
        // Rows are compared and not file bytes: the stored name changes with the output, and the
        // input may have another header form or trailing bytes.
        std::vector<uint8_t> want = rowsByCommand(input);
        EXPECT_TRUE(rowsByCommand(out) == want);
        for (Peer peer : allPeers) {
            std::vector<uint8_t> rows;
            if (!peerAvailable(peer)) continue;
            EXPECT_TRUE(peerDecode(peer, out, &rows) && rows == want) << peerName(peer);
        }
    }
}

// A raw PBM of the page's size is saved from its own rows, read once; the same rows come back.
TEST(ImageToMacPaint, ARawPbmOfThePagesSizeIsSavedAsItIs) {
    const std::string dir = freshDir(), input = projectPath("samples/scene.mac");
    ASSERT_EQ(runMacpaint({"convert", input, dir + "/scene.pbm"}).status, 0);
    CommandResult r = runMacpaint({"convert", "-v", dir + "/scene.pbm", dir + "/scene.mac"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The words "as it is" are the evidence that the rows were taken over unchanged. Equal rows
    // alone would not show it, since fitting and dithering a black and white page gives the same
    // dots.
    EXPECT_TRUE(contains(r.err, "from PBM 576 x 720 " + dir + "/scene.pbm (as it is)")) << r.err;
    EXPECT_TRUE(rowsByCommand(dir + "/scene.mac") == rowsByCommand(input));
}

TEST(ImageToMacPaint, AnImageOfTheLongestRowsIsWrittenIn53248BytesWithoutWarningAndReadsBackWhole) {
    // Columns of 8 white and 16 black pixels: every row goes out as one literal of 73 bytes.
    const Grey stripes = makeGrey(kWidth, kHeight, [](int x, int) { return x % 24 < 8 ? 255 : 0; });
    std::string dir = freshDir();
    writeFile(dir + "/stripes.pgm", pgmOf(stripes));
    CommandResult r = runMacpaint({"convert", dir + "/stripes.pgm", dir + "/stripes.mac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // 720 rows of 73 bytes are 52560; with 640 bytes of headers that makes 53200, and the next
    // multiple of 128, MacBinary's block, is 416 * 128 = 53248.
    EXPECT_EQ(readFile(dir + "/stripes.mac").size(), 53248u);
    // The image holds only 0 and 255, so black is simply level 0 and the dither has no error to
    // spread.
    const std::vector<uint8_t> want = rowsWhere([&](int x, int y) { return stripes.at(x, y) == 0; });
    for (Peer peer : allPeers) {
        std::vector<uint8_t> rows;
        if (!peerAvailable(peer)) continue;
        EXPECT_TRUE(peerDecode(peer, dir + "/stripes.mac", &rows) && rows == want) << peerName(peer);
    }
    EXPECT_TRUE(rowsByCommand(dir + "/stripes.mac") == want);
}

TEST(ImageToMacPaint, TheBundledSamplesComeBackByteForByteFromTheirPngs) {
    for (const std::string& name : ownSamples) {
        SCOPED_TRACE(name);
        // The output must bear the sample's own name, because the name is stored in the header;
        // any other would make the bytes differ.
        std::string out = freshDir() + "/" + name + ".mac";
        CommandResult r = runMacpaint({"convert", projectPath("samples/" + name + ".png"), out});
        ASSERT_EQ(r.status, 0) << r.err;
        // Whole files are compared, so a change in the default fit, dither, threshold, packing or
        // headers shows up here, and the samples would have to be made again along with it.
        EXPECT_TRUE(readFile(out) == readFile(projectPath("samples/" + name + ".mac")));
    }
}

// --- info

struct InfoCase {
    const char* file;
    // Parts that must appear somewhere in standard output, in no particular order.
    std::vector<std::string> lines;
};

TEST(Info, TellsTheLayoutOfRealFilesAsTheirSourcesRecordIt) {
    // Placed first, since each case below needs a real file.
    SKIP_WITHOUT_REAL_SAMPLES();
    const std::vector<InfoCase> cases = {
        {"tiger.mac", {": MacPaint image, 576 x 720, 1 bit per pixel, Run Length",
                       "header form   MacBinary + MacPaint, image data from byte 640", "version       0",
                       "stored name   \"TIGER.PIC\"", "packed data   13370 bytes", "rows          all 720 decode",
                       "trailing      0 bytes"}},
        {"christie.mac", {"version       2", "stored name   \"Christie Brinkley\"", "packed data   32520 bytes",
                          "trailing      248 bytes"}},
        {"femhead1.mac", {"version       3", "stored name   \"FemHead 01\"", "packed data   23945 bytes",
                          "rows          all 720 decode", "trailing      503 bytes"}},
        {"thinking.mac", {"header form   MacPaint only, image data from byte 512", "version       2",
                          "stored name   none: no MacBinary header", "packed data   6001 bytes",
                          "trailing      143 bytes"}},
        {"gohdr.mac", {"stored name   \"C\\x00:\\x00\\x5c\\x00U\\x00s\\x00e\\x00r", "packed data   2279 bytes"}},
    };
    for (const InfoCase& c : cases) {
        SCOPED_TRACE(c.file);
        CommandResult r = runMacpaint({"info", samplePath(c.file)});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\n" << r.out;
    }
}

TEST(Info, TellsTheLayoutOfEachHeaderFormVersionAndName) {
    const Bytes art = makeImage(ImageKind::lineArt);
    fixture::Layout version0, version3, plain, oddName;
    // Layout fields left alone keep their defaults: the plain case sets no version and expects 2,
    // and this one sets no trailing bytes and expects 0.
    version0.version = 0;
    version0.storedName = "TIGER.PIC";
    version3.version = 3;
    version3.trailing = 503;
    plain.macBinary = false;
    plain.trailing = 143;
    // The length 9 is needed because the name holds zero bytes; without it the string would end
    // after the C. The report writes zeros, the backslash and the quotes as \x00, \x5c and \x22,
    // so a stored name cannot be mistaken for the quotes around it.
    oddName.storedName = std::string("C\0:\0\\\0\"q\"", 9);
    struct Case {
        const char* name;
        fixture::Layout layout;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"version0.mac", version0, {"header form   MacBinary + MacPaint, image data from byte 640", "version       0",
                                    "stored name   \"TIGER.PIC\"", "trailing      0 bytes"}},
        {"version3.mac", version3, {"version       3", "trailing      503 bytes"}},
        {"plain.mac", plain, {"header form   MacPaint only, image data from byte 512", "version       2",
                              "stored name   none: no MacBinary header", "trailing      143 bytes"}},
        {"odd-name.mac", oddName, {"stored name   \"C\\x00:\\x00\\x5c\\x00\\x22q\\x22\""}},
    };
    const std::string dir = freshDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fixture::File file = fixture::macPaintFile(art, c.layout);
        writeFile(dir + "/" + c.name, file.bytes);
        CommandResult r = runMacpaint({"info", dir + "/" + c.name});
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> lines = c.lines;
        lines.push_back(": MacPaint image, 576 x 720, 1 bit per pixel, Run Length");
        // The fixture knows how many packed bytes it wrote, so the expected number comes from the
        // file itself and not from a constant that depends on the image.
        lines.push_back("packed data   " + std::to_string(file.packedBytes()) + " bytes");
        lines.push_back("rows          all 720 decode");
        for (const std::string& line : lines) EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\n" << r.out;
    }
}

TEST(Info, FilesThatDoNotLoadSayWhereAndWhyAndFailTheCommand) {
    std::string dir = freshDir();
    // 700 bytes are more than a MacPaint header needs, so the file is refused for its content,
    // result -9, and not for being short, result -7.
    writeFile(dir + "/notes.txt", std::vector<uint8_t>(700, 'x'));
    struct Case {
        std::string path;
        std::vector<std::string> lines;
        // Parts that must not appear: a file that was not recognised or not opened has no layout
        // to describe.
        std::vector<std::string> absent;
    };
    // The first two cases show that two entry points judge a file. For wide.mac the info call
    // gives -7 while the load ends with 0; across.mac is recognised and named, and yet none of its
    // rows decode. The report has to keep these apart.
    std::vector<Case> cases = {
        {fixtures().wide,
         {": not recognised as MacPaint (module result -7: too little data)",
          "header form   MacPaint only, image data from byte 512",
          "rows          0 of 720 decode; the load ends with module result 0: a packed row does not unpack to 72 bytes",
          "trailing      unknown"},
         {}},
        {fixtures().across,
         {": MacPaint image", "stored name   \"Fixture\"", "rows          0 of 720 decode"}, {}},
        {dir + "/notes.txt", {"notes.txt: not recognised as MacPaint (module result -9: not a MacPaint file)"},
         {"header form"}},
        {dir + "/missing.mac", {"missing.mac: cannot be opened: No such file or directory"}, {"header form"}},
    };
    // Building these paths touches no file; they join the cases only where the real samples are
    // there.
    const std::vector<Case> real = {
        {samplePath("disney.mac"),
         {": not recognised as MacPaint (module result -7: too little data)",
          "header form   MacPaint only, image data from byte 512",
          "rows          0 of 720 decode; the load ends with module result 0: a packed row does not unpack to 72 bytes",
          "trailing      unknown"},
         {}},
        {samplePath("pixarpict.mac"),
         {": MacPaint image", "stored name   \"pixarpict.mac\"", "rows          0 of 720 decode"}, {}},
    };
    if (haveRealSamples()) cases.insert(cases.end(), real.begin(), real.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CommandResult r = runMacpaint({"info", c.path});
        EXPECT_EQ(r.status, 1);
        // The reasons are looked for in standard output: info makes them part of its report on
        // each file.
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\n" << r.out;
        for (const std::string& line : c.absent) EXPECT_FALSE(contains(r.out, line)) << r.out;
    }
    // The good file comes first and must still be described in full; the missing one after it only
    // turns the exit status to 1.
    CommandResult fixtureAndMissing = runMacpaint({"info", fixtures().macBinary, dir + "/missing.mac"});
    EXPECT_EQ(fixtureAndMissing.status, 1) << "one bad file fails the whole command";
    EXPECT_TRUE(contains(fixtureAndMissing.out, "\"Fixture\"") &&
                contains(fixtureAndMissing.out, "missing.mac: cannot be opened"));
    SKIP_WITHOUT_REAL_SAMPLES();
    CommandResult both = runMacpaint({"info", samplePath("tiger.mac"), dir + "/missing.mac"});
    EXPECT_EQ(both.status, 1) << "one bad file fails the whole command";
    EXPECT_TRUE(contains(both.out, "TIGER.PIC") && contains(both.out, "missing.mac: cannot be opened"));
}

// --- Errors

struct ErrorCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the case's directory
    std::string message;            // expected on standard error
    uint64_t fileSizeLimit = 0;     // the largest file the command may write (Linux); 0: none
};

TEST(Errors, AFailedConversionNamesTheFileSaysWhyAndLeavesNoOutput) {
    const std::string text = projectPath("samples/text.png"), textMac = projectPath("samples/text.mac");
    // Also the name of a directory that each case creates; on Linux such a path can be opened, but
    // reading it fails.
    const std::string directoryInput = "dir.mac: cannot be read: Is a directory";
#ifdef _WIN32
    const std::string directoryOutput = "outdir.png: cannot be written: it is a directory";
#else
    const std::string directoryOutput = "outdir.png: cannot be written: Is a directory";
#endif
    // A leading @ becomes the case's directory, while paths without it, such as the fixtures and
    // samples, are used as they are.
    std::vector<ErrorCase> cases = {
        {"a missing MacPaint file", {"@/missing.mac", "@/out.png"},
         "missing.mac: cannot be opened: No such file or directory"},
        {"a missing image", {"@/missing.png", "@/out.mac"}, "missing.png: cannot be opened: No such file or directory"},
        {"an input that cannot be read", {"@/dir.mac", "@/out.png"}, directoryInput},
        {"a file that is neither MacPaint nor an image", {"@/notes.txt", "@/out.png"},
         "notes.txt: not an image in a format this command reads (PNG, JPEG, GIF, BMP, PBM, PGM, PPM, PAM), nor "
         "MacPaint "
         "(module result -9: not a MacPaint file)"},
        {"a file named as MacPaint that is not", {"@/notes.mac", "@/out.png"},
         "notes.mac: not a MacPaint file (module result -9)"},
        {"MacPaint whose first row runs past 72 bytes (the test kit's)", {fixtures().wide, "@/out.png"},
         "wide.mac: a packed row does not unpack to 72 bytes, at row 0 (module result 0)"},
        {"MacPaint cut short after 105 rows (the test kit's)", {"@/cut.mac", "@/out.png"},
         "cut.mac: the file ends in row 105 (module result -7: too little data)"},
        {"MacPaint cut short, written as MacPaint (the test kit's)", {"@/cut.mac", "@/out.mac"},
         "cut.mac: the file ends in row 105 (module result -7: too little data)"},
        {"a damaged PNG", {"@/bad.png", "@/out.mac"}, "bad.png: the PNG image cannot be decoded: "},
        {"a conversion with no MacPaint side", {"@/in.pgm", "@/out.png"},
         "in.pgm: a PGM image cannot become PNG: one side of a conversion must be MacPaint"},
        {"MacPaint into a missing directory", {text, "@/nodir/out.mac"},
         "nodir/out.mac: cannot be created: No such file or directory (module result -14: the file cannot be opened "
         "for writing)"},
        {"an image into a missing directory", {textMac, "@/nodir/out.png"},
         "nodir/out.png: cannot be created: No such file or directory"},
        {"an output that is a directory", {textMac, "@/outdir.png"}, directoryOutput},
        {"a failure leaves an older output as it was (the test kit's)", {fixtures().wide, "@/keep.png"},
         "(module result 0)"},
    };
    const std::vector<ErrorCase> real = {
        {"MacPaint whose first row runs past 72 bytes", {samplePath("disney.mac"), "@/out.png"},
         "disney.mac: a packed row does not unpack to 72 bytes, at row 0 (module result 0)"},
        {"MacPaint cut short after 105 rows", {"@/short.mac", "@/out.png"},
         "short.mac: the file ends in row 105 (module result -7: too little data)"},
        {"MacPaint cut short, written as MacPaint", {"@/short.mac", "@/out.mac"},
         "short.mac: the file ends in row 105 (module result -7: too little data)"},
        {"a failure leaves an older output as it was", {samplePath("disney.mac"), "@/keep.png"}, "(module result 0)"},
    };
#ifndef _WIN32
    // A write that stops short says the system's reason, MacPaint as every other output.
    const std::vector<ErrorCase> limited = {
        {"MacPaint past the file-size limit", {text, "@/out.mac"},
         "out.mac: cannot be written: File too large (module result -5: the file was not written in full)", 1000},
        {"an image past the file-size limit", {textMac, "@/out.pbm"}, "out.pbm: cannot be written: File too large", 1000},
        {"a named device that is full", {"--to", "pbm", textMac, "/dev/full"},
         "/dev/full: cannot be written: No space left on device"},
    };
    // A limit of 1000 bytes lets an output start and then stops it: a PBM of a page is 51851
    // bytes. /dev/full opens like a file and refuses each write for want of space.
    cases.insert(cases.end(), limited.begin(), limited.end());
#endif
    if (haveRealSamples()) cases.insert(cases.end(), real.begin(), real.end());
    // Rows 0 to 104 are whole and the data stops inside row 105, the row that the messages must
    // name.
    const Bytes cut = fixture::macPaintFile(makeImage(ImageKind::lineArt)).cutInRow(105);
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        // Directories with the names of files: one takes the place of an input, the other of an
        // output.
        fs::create_directories(dir + "/dir.mac");
        fs::create_directories(dir + "/outdir.png");
        writeFile(dir + "/notes.txt", std::vector<uint8_t>(700, 'n'));
        // The same bytes as notes.txt under another extension. The message differs: the .mac name
        // gets a plain "not a MacPaint file", the other a list of the image formats tried.
        writeFile(dir + "/notes.mac", std::vector<uint8_t>(700, 'n'));
        if (haveRealSamples()) {
            std::vector<uint8_t> tiger = readFile(samplePath("tiger.mac"));
            // The first 2000 bytes of a real page, which also end in row 105 according to the
            // cases.
            writeFile(dir + "/short.mac", std::vector<uint8_t>(tiger.begin(), tiger.begin() + 2000));
        }
        writeFile(dir + "/cut.mac", cut);
        // A valid signature and an IHDR chunk that announces 13 bytes but has one, so the file is
        // known as a PNG and then fails to decode.
        std::vector<uint8_t> badPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1};
        writeFile(dir + "/bad.png", badPng);
        writeFile(dir + "/in.pgm", pgmOf(makeGrey(8, 8, [](int x, int) { return x * 30; })));
        // An output that already exists. The failing run must leave these three bytes alone, which
        // shows that the old file is not opened for writing before the conversion has succeeded.
        writeFile(dir + "/keep.png", {'o', 'l', 'd'});
        // Taken after the inputs are laid out and before the run, so the difference is what the
        // command itself left.
        const std::vector<std::string> before = filesIn(dir);
        std::vector<std::string> args = {"convert"};
        // Reads the first character without a check, so an argument in these cases must not be
        // empty.
        for (std::string a : c.args) args.push_back(a[0] == '@' ? dir + a.substr(1) : a);
        RunOptions options;
        options.fileSizeLimit = c.fileSizeLimit;
        CommandResult r = runMacpaint(args, options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "macpaint: ") && contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
        // The listing shows names only; the contents of the older output are compared on the next
        // line.
        EXPECT_EQ(filesIn(dir), before) << "no output and no partial file";
        EXPECT_TRUE(readFile(dir + "/keep.png") == std::vector<uint8_t>({'o', 'l', 'd'}));
    }
    SKIP_WITHOUT_REAL_SAMPLES();
}

#ifndef _WIN32  // on Windows package_test copies macpaint.exe without each of its DLLs
TEST(Errors, ACommandWithoutItsModuleSaysSo) {
    // The command and its kernel laid out as installed, the module missing.
    const std::string root = freshDir(), dir = root + "/bin";
    // The installed layout is bin/ for the command and lib/i386-linux-gnu/… beside it for the
    // kernel. The kernel is copied so that the module is the one thing the command cannot find.
    fs::create_directories(dir);
    fs::create_directories(root + "/lib/i386-linux-gnu/macpaint/stand-in-kernel");
    fs::copy_file(macpaintPath(), dir + "/macpaint");
    fs::copy_file(fs::path(macpaintPath()).parent_path() / "liborvkrn.so",
                  root + "/lib/i386-linux-gnu/macpaint/stand-in-kernel/liborvkrn.so");
    // Leaves the owner able to run the copy and takes the other permissions away.
    fs::permissions(dir + "/macpaint", fs::perms::owner_all);
    CommandResult r = runProgram(dir + "/macpaint", {"info", projectPath("samples/scene.mac")});
    EXPECT_EQ(r.status, 1);
    // The message must give the full path that was tried, in the directory of the command itself.
    EXPECT_TRUE(contains(r.err, "macpaint: cannot load the module: " + dir + "/libmacpaint.so.1")) << r.err;
}
#else
// A macpaint.dll that Windows cannot load: the error in Windows's words for it, as a clause of
// the line (no number, no "%1" for the file, no period of its own, no line end inside).
TEST(Errors, ACommandBesideAModuleThatDoesNotLoadSaysWhyInWords) {
    const fs::path built = fs::path(macpaintPath()).parent_path();
    const std::string dir = freshDir();
    for (const char* f : {"macpaint.exe", "ORVKRN.dll"}) fs::copy_file(built / f, fs::u8path(dir + "/" + f));
    // A file with the right name but the wrong content, so the loader finds it and then refuses
    // it.
    writeFile(dir + "/macpaint.dll", {'n', 'o', ' ', 'D', 'L', 'L', '\n'});
    CommandResult r = runProgram(dir + "/macpaint.exe", {"info", projectPath("samples/scene.mac")});
    EXPECT_EQ(r.status, 1);
    // The path is spelled with backslashes, as Windows prefers, because the message is compared
    // from its first character.
    const std::string lead = "macpaint: cannot load " + fs::u8path(dir + "/macpaint.dll").make_preferred().u8string() + ": ";
    // ASSERT because the next line cuts the text at this length, and substr throws when the text
    // is shorter.
    ASSERT_EQ(r.err.substr(0, lead.size()), lead) << r.err;
    const std::string words = r.err.substr(lead.size());
    // The reason must start with a letter, hold no line break and no percent sign, and end in
    // something other than a period or white space just before the final line end.
    EXPECT_TRUE(std::regex_match(words, std::regex("[A-Za-z][^\n%]*[^.\\s]\n"))) << words;
    EXPECT_TRUE(contains(words, "the file") && !contains(words, "Windows error")) << words;
}
#endif

TEST(Installed, TheCommandRunsFromADirectoryOfAnyName) {
    // The command beside its module (and, on Linux, its kernel in the package's folder), in a
    // directory whose name no ANSI code page holds.
    const fs::path built = fs::path(macpaintPath()).parent_path();
    // UTF-8 bytes of Japanese and Greek letters with a space between them, so the run also depends
    // on the path being passed as one argument.
    const std::string root = freshDir() + "/\xe6\x97\xa5\xe6\x9c\xac \xce\xb1\xce\xb2";
#ifdef _WIN32
    const std::string dir = root;
    const char* files[] = {"macpaint.exe", "macpaint.dll", "ORVKRN.dll"};
    // On Windows u8path is needed wherever the name is turned into a path: a plain string would be
    // read in the ANSI code page and name another directory.
    fs::create_directories(fs::u8path(dir));
    for (const char* f : files) fs::copy_file(built / f, fs::u8path(dir + "/" + f));
    const std::string command = dir + "/macpaint.exe";
#else
    const std::string dir = root + "/bin";
    fs::create_directories(fs::u8path(dir));
    fs::create_directories(fs::u8path(root + "/lib/i386-linux-gnu/macpaint/stand-in-kernel"));
    fs::copy_file(built / "macpaint", fs::u8path(dir + "/macpaint"));
    fs::copy_file(built / "libmacpaint.so.1", fs::u8path(dir + "/libmacpaint.so.1"));
    fs::copy_file(built / "liborvkrn.so", fs::u8path(root + "/lib/i386-linux-gnu/macpaint/stand-in-kernel/liborvkrn.so"));
    const std::string command = dir + "/macpaint";
#endif
    // Status 0 takes both the kernel and the module, so this shows that each was found from the
    // command's own location.
    CommandResult r = runProgram(command, {"info", projectPath("samples/scene.mac")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "MacPaint image, 576 x 720")) << r.out;
}

#ifndef _WIN32
TEST(DataSafety, FilesUnderDevAndProcNamesAreReplacedLikeAnyOtherFile) {
    // A conversion to an ordinary place gives the bytes that each run below must produce.
    const std::string reference = freshDir() + "/scene.png";
    ASSERT_EQ(runMacpaint({"convert", projectPath("samples/scene.mac"), reference}).status, 0);
    // /dev/shm is shared by the whole system, so the process number keeps two test runs apart.
    const std::string shm = "/dev/shm/macpaint-test-" + std::to_string(getpid()), plain = freshDir();
    // The folder as the file system keeps it, and the name the command is given for it.
    std::vector<std::pair<std::string, std::string>> folders = {{plain, "/proc/self/root" + plain}};
    // Some systems have no /dev/shm; then only the name through /proc is tried.
    if (fs::is_directory("/dev/shm")) folders.push_back({shm, shm});
    for (const auto& folder : folders) {
        fs::create_directories(folder.first);
        // The same output is reached in two ways, named directly and as the batch's scene.png made
        // from scene.mac.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"convert", projectPath("samples/scene.mac"), folder.second + "/scene.png"},
              std::vector<std::string>{"convert", "--out-dir", folder.second, projectPath("samples/scene.mac")}}) {
            SCOPED_TRACE(args[1] + " " + folder.second);
            // Longer than the new file can be: a 1-bit page is 720 * 73 = 52560 bytes even before
            // PNG compresses it. Writing over the start or appending would therefore leave some of
            // the old bytes, and the comparison would fail.
            writeFile(folder.first + "/scene.png", std::vector<uint8_t>(60000, 'o'));
            CommandResult r = runMacpaint(args);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(readFile(folder.first + "/scene.png") == readFile(reference))
                << "the new file, not the old one with it";
        }
    }
    fs::remove_all(shm);
}

TEST(DataSafety, StandardOutputThatIsTheInputOrClosedIsNeverWrittenIntoTheInput) {
    const std::string dir = freshDir(), input = dir + "/in.mac";
    const std::vector<uint8_t> original = readFile(projectPath("samples/scene.mac"));
    const std::string command = "'" + macpaintPath() + "' convert --to png '" + input + "' ";
    // The first case appends, since ">" would make the shell empty the input before the command
    // starts. The others close standard output: the system then gives descriptor 1 to the next
    // file opened, which may be the input, and picture bytes sent to standard output would land in
    // it.
    const std::string cases[] = {"- >>'" + input + "'", "/dev/stdout >&-", "/proc/self/fd/1 >&-", "- >&-"};
    for (const std::string& c : cases) {
        SCOPED_TRACE(c);
        writeFile(input, original);
        // Run through a shell because the redirections are its syntax.
        const int status = system((command + c + " 2>/dev/null").c_str());
        // WEXITSTATUS has a meaning only for a process that exited by itself, so an end by a
        // signal must stop the case here.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_TRUE(readFile(input) == original);
    }
}

TEST(Errors, AnAnswerThatCannotReachStandardOutputFailsTheRunInOneLine) {
    const std::string dir = freshDir(), scene = "'" + projectPath("samples/scene.mac") + "'";
    // Text that the command prints is blamed on "standard output"; a picture sent to the output
    // "-" is blamed on that name, like any other output file.
    const std::string printed = "macpaint: standard output: cannot be written: ", written = "macpaint: -: cannot be written: ";
    const std::pair<std::string, std::string> cases[] = {
        {"info " + scene, printed},           {"--version", printed},
        {"--help", printed},                  {"convert --help", printed},
        {"convert -t pbm " + scene + " -", written}, {"convert -t mac " + scene + " -", written},
        {"repair " + scene + " -", written},
    };
    // Two ways to fail: /dev/full takes the open and refuses the bytes, and >&- leaves no
    // descriptor. With buffered output the first may show only when the buffer is flushed, so a
    // run that does not check the flush would end with 0.
    const char* sinks[] = {">/dev/full", ">&-"};
    for (const auto& [command, said] : cases) {
        for (const char* sink : sinks) {
            SCOPED_TRACE(command + " " + sink);
            const std::string line = "'" + macpaintPath() + "' " + command + " " + sink + " 2>'" + dir + "/err'";
            const int status = system(line.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            const std::vector<uint8_t> bytes = readFile(dir + "/err");
            const std::string err(bytes.begin(), bytes.end());
            // rfind with position 0 matches only at the start, so nothing may come before the
            // message.
            EXPECT_EQ(err.rfind(said, 0), 0u) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
}
#endif

TEST(Errors, BadUsageExplainsItselfAndExitsWithTwo) {
    // The files named here are not created, so the errors must come from the arguments alone,
    // before an input is opened. Numbers are tried just past their ends: 256 for a threshold of 0
    // to 255, 0 and 129 for 1 to 128 jobs, 0 and 1025 for a size of 1 to 1024.
    const std::vector<ErrorCase> cases = {
        {"an unknown command", {"frobnicate"}, "unknown command 'frobnicate'"},
        {"the end of options where the command belongs", {"--", "info", "a.mac"}, "unknown command '--'"},
        {"convert with one file", {"convert", "a.mac"}, "convert needs IN and OUT, or --out-dir DIR and FILEs"},
        {"convert with three files", {"convert", "a.mac", "b.png", "c.png"},
         "convert needs IN and OUT, or --out-dir DIR and FILEs"},
        {"an output of no known format", {"convert", "a.mac", "b.tiff"},
         "cannot tell the format to write from 'b.tiff': name it .mac, .png, .pbm or .bmp, or use --to"},
        {"an output in a format read but not written", {"convert", "a.mac", "b.jpg"},
         "cannot tell the format to write from 'b.jpg': name it .mac, .png, .pbm or .bmp, or use --to"},
        {"an empty --out-dir", {"convert", "--out-dir=", "a.mac"}, "--out-dir must be the name of a directory, not ''"},
        {"an unknown option", {"convert", "--colour", "a.mac", "b.png"}, "unknown option '--colour'"},
        {"an option of another command", {"info", "--fit", "cover", "a.mac"}, "unknown option '--fit'"},
        {"an option without its value", {"convert", "a.mac", "b.png", "--threshold"},
         "option '--threshold' needs a value"},
        {"a fit that does not exist", {"convert", "--fit", "squash", "a.png", "b.mac"},
         "--fit must be contain, cover or stretch, not 'squash'"},
        {"a dither that does not exist", {"convert", "--dither=ordered", "a.png", "b.mac"},
         "--dither must be atkinson, floyd-steinberg or threshold, not 'ordered'"},
        {"a threshold out of range", {"convert", "--threshold", "256", "a.png", "b.mac"},
         "--threshold must be a number from 0 to 255, not '256'"},
        {"a depth the command does not offer", {"convert", "--depth", "16", "a.mac", "b.png"},
         "--depth must be 1, 4, 8, 24 or 32, not '16'"},
        {"no jobs", {"convert", "--jobs", "0", "--out-dir", "d", "a.mac"},
         "--jobs must be a number from 1 to 128, not '0'"},
        {"a format that cannot be written", {"convert", "--to", "jpeg", "a.mac", "b"},
         "--to must be mac, png, pbm or bmp, not 'jpeg'"},
        {"too many jobs", {"convert", "-j129", "--out-dir", "d", "a.mac"},
         "--jobs must be a number from 1 to 128, not '129'"},
        {"an option before any command", {"-x"}, "unknown option '-x'"},
        {"an unknown letter among bundled ones", {"convert", "-qx", "a.mac", "b.png"}, "unknown option '-x'"},
        {"a bundle ending in a letter without its value", {"convert", "a.mac", "b.png", "-vt"},
         "option '-t' needs a value"},
        {"a value given to an option that takes none", {"convert", "--quiet=yes", "a.mac", "b.png"},
         "unknown option '--quiet=yes'"},
        {"an option of convert given to repair", {"repair", "--to", "png", "a.mac", "b.mac"}, "unknown option '--to'"},
        {"info without files", {"info"}, "info needs at least one FILE"},
        {"thumbnail with one file", {"thumbnail", "a.mac"}, "thumbnail needs IN and OUT, and nothing more"},
        {"thumbnail with three files", {"thumbnail", "a.mac", "b.png", "c.png"},
         "thumbnail needs IN and OUT, and nothing more"},
        {"a thumbnail of no pixels", {"thumbnail", "-s", "0", "a.mac", "b.png"},
         "--size must be a number from 1 to 1024, not '0'"},
        {"a thumbnail beyond the largest the desktop keeps", {"thumbnail", "--size=1025", "a.mac", "b.png"},
         "--size must be a number from 1 to 1024, not '1025'"},
        {"a batch without files", {"convert", "--out-dir", "d"}, "--out-dir needs at least one FILE"},
    };
    std::string dir = freshDir();
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = runMacpaint(c.args);
        EXPECT_EQ(r.status, 2);
        // The line end belongs to the text looked for, so nothing may follow the message on its
        // line.
        EXPECT_TRUE(contains(r.err, "macpaint: " + c.message + "\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "Try 'macpaint ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // No command at all prints the usage to standard error with status 2, while --help prints it
    // to standard output with status 0.
    CommandResult bare = runMacpaint({});
    EXPECT_EQ(bare.status, 2);
    EXPECT_TRUE(contains(bare.err, "usage: macpaint COMMAND")) << bare.err;
}

TEST(Help, EveryCommandDescribesItselfOnRequest) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {{"--help"}, "usage: macpaint COMMAND", {"info FILE...", "convert IN OUT", "convert --out-dir DIR FILE..."}},
        {{"help"}, "usage: macpaint COMMAND", {}},
        {{"info", "--help"}, "usage: macpaint info FILE...", {"stored in a MacBinary header", "Exit status"}},
        {{"convert", "-h"},
         "usage: macpaint convert [options] IN OUT",
         {"--to FORMAT", "--out-dir DIR", "--jobs N", "--fit MODE", "contain", "cover", "stretch", "--dither METHOD",
          "atkinson (default)", "floyd-steinberg", "--threshold N", "--depth N", "1, 4, 8, 24 or 32"}},
        {{"convert", "a.mac", "b.png", "--help"}, "usage: macpaint convert", {}},
        {{"thumbnail", "--help"}, "usage: macpaint thumbnail [options] IN OUT", {"--size SIZE", "(default 128)"}},
    };
    for (const Case& c : cases) {
        // Cases that share a first argument share this label too; the output printed on a failure
        // tells them apart.
        SCOPED_TRACE(c.args[0]);
        CommandResult r = runMacpaint(c.args);
        EXPECT_EQ(r.status, 0);
        // The help must begin with the usage line. The case with files before --help shows that
        // help is given wherever the option stands, without looking for those files.
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        for (const std::string& m : c.mentions) EXPECT_TRUE(contains(r.out, m)) << "missing: " << m;
        EXPECT_EQ(r.err, "");
    }
}

// --- Thumbnails

#ifndef _WIN32  // netpbm's pngtopnm reads them
// The grey levels of a PNG, through pngtopnm: width, height and one byte a pixel.
Grey greyOfPng(const std::string& png) {
    std::vector<uint8_t> pgm;
    EXPECT_EQ(runCommand("pngtopnm '" + png + "' 2>/dev/null", &pgm), 0);
    Grey g;
    // The header is read from at most 32 bytes, and from fewer when the tool gave less, so a
    // failed run yields a short string and not a read past the end.
    std::istringstream header(std::string(pgm.begin(), pgm.begin() + std::min<size_t>(pgm.size(), 32)));
    std::string magic;
    int maxValue = 0;
    header >> magic >> g.width >> g.height >> maxValue;
    // P5 is a raw grey file and 255 means one byte a sample. A colour PNG would come out as P6 and
    // be caught here.
    EXPECT_EQ(magic + " " + std::to_string(maxValue), "P5 255");
    const size_t pixels = size_t(g.width) * g.height;
    EXPECT_GE(pgm.size(), pixels);
    // The pixels are taken from the end of the file, so the header's length need not be known.
    // When there are too few bytes the levels stay empty, which the caller's size check reports.
    if (pgm.size() >= pixels) g.level.assign(pgm.end() - pixels, pgm.end());
    return g;
}

// A PNG whose longer side is the size asked, the page never enlarged, each pixel the mean of the
// page's pixels under it; a file the module refuses gives no thumbnail.
TEST(Thumbnail, IsAPngOfTheLongerSideAskedWhosePixelsAreThePagesMeans) {
    struct Case {
        const char* name;
        std::function<bool(int, int)> black;
        long size;
        int width, height;
        // The expected level of the thumbnail's pixel x, y, worked out by hand for each pattern.
        std::function<int(int, int)> level;  // of the thumbnail's pixel x, y
    };
    // At 360 one pixel covers 2 x 2 of the page: the chequer's mean is 127.5, given as 128. At 90
    // it covers 8 rows, 3 of them white: 765 / 8 = 95.6, given as 96. A size of 128 makes the
    // width 576 * 128 / 720 = 102.4, so 102, and a size of 1 still leaves one pixel of width. 1024
    // is more than the page has, so the page stays 576 x 720.
    const std::vector<Case> cases = {
        {"left half black", [](int x, int) { return x < kWidth / 2; }, 360, 288, 360,
         [](int x, int) { return x < 144 ? 0 : 255; }},
        {"checkerboard", [](int x, int y) { return (x + y) % 2 == 0; }, 360, 288, 360, [](int, int) { return 128; }},
        {"rows of 5 black, 3 white", [](int, int y) { return y % 8 < 5; }, 90, 72, 90,
         [](int, int) { return (3 * 255 + 4) / 8; }},
        {"the page itself", [](int x, int y) { return (x / 9 + y / 7) % 2 == 1; }, 720, kWidth, kHeight,
         [](int x, int y) { return (x / 9 + y / 7) % 2 == 1 ? 0 : 255; }},
        {"larger than the page", [](int x, int) { return x % 3 == 0; }, 1024, kWidth, kHeight,
         [](int x, int) { return x % 3 == 0 ? 0 : 255; }},
        {"the freedesktop normal size", [](int, int) { return false; }, 128, 102, 128, [](int, int) { return 255; }},
        {"one pixel", [](int, int) { return true; }, 1, 1, 1, [](int, int) { return 0; }},
    };
    const std::string dir = freshDir();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mac = dir + "/page.mac", png = dir + "/thumbnail.png";
        writeFile(mac, fixture::macPaintFile(rowsWhere(c.black)).bytes);
        CommandResult r = runMacpaint({"thumbnail", "-s", std::to_string(c.size), mac, png});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        const Grey g = greyOfPng(png);
        ASSERT_EQ(std::to_string(g.width) + " x " + std::to_string(g.height),
                  std::to_string(c.width) + " x " + std::to_string(c.height));
        // Makes sure that the loop below indexes only levels that are there.
        ASSERT_EQ(g.level.size(), size_t(g.width) * g.height) << "a grey PNG";
        // Wrong pixels are counted, so that a thumbnail gone wrong gives one failure and not
        // thousands.
        int wrong = 0;
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x) wrong += g.level[size_t(y) * g.width + x] != c.level(x, y);
        EXPECT_EQ(wrong, 0) << "pixels unlike the page's means";
    }
    // A PNG is refused although convert would read it: thumbnail takes MacPaint only. The second
    // file is recognised by its header but has a first row that does not decode.
    const std::pair<std::string, std::string> refused[] = {
        {projectPath("samples/scene.png"), "not a MacPaint file"},
        {fixtures().wide, "a packed row does not unpack to 72 bytes, at row 0"},
    };
    for (const auto& [input, why] : refused) {
        const std::string png = dir + "/not.png";
        CommandResult r = runMacpaint({"thumbnail", input, png});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "macpaint: " + input + ": " + why)) << r.err;
        EXPECT_FALSE(fs::exists(png));
    }
}
#endif

// --- Options: what each --help and the manual list, against what the parser takes

const std::vector<std::string> commandNames = {"", "info", "convert", "repair", "patterns", "thumbnail"};  // "": none

std::string singleSpaced(const std::string& text) {
    // Runs of blanks, tabs and line ends become one space and none is left at either end: "  a \n
    // b " becomes "a b". Text broken into lines in one place can then equal text broken in
    // another.
    std::string out;
    for (char c : text) {
        const bool space = c == ' ' || c == '\n' || c == '\t';
        if (!space) out += c;
        else if (!out.empty() && out.back() != ' ') out += ' ';
    }
    if (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// An option as a help or the manual lists it, and what it says for each command that takes it.
struct Listed {
    // 0 when the option has no short form.
    char letter = 0;
    std::string value;  // what its value is called; empty: it takes none
    std::map<std::string, std::string> says;  // by command ("" the command line without one)
    // The long name is not compared here; it is the key of the map, which the comparison of two
    // listings covers.
    bool operator==(const Listed& o) const { return letter == o.letter && value == o.value && says == o.says; }
};
using Listing = std::map<std::string, Listed>;  // by long name

std::ostream& operator<<(std::ostream& out, const Listing& listing) {
    // Lets a failed comparison print both listings in a readable form.
    for (const auto& [name, l] : listing) {
        out << "\n" << (l.letter ? std::string("-") + l.letter + ", " : "") << name << " " << l.value;
        for (const auto& [command, says] : l.says) out << "\n  [" << command << "] " << says;
    }
    return out;
}

// Adds the options of one command's help: the lines after "options:" up to the first empty
// one; a line indented further goes on with the description above it.
void addHelpOptions(const std::string& command, const std::string& help, Listing* listing) {
    // The text looked for is 10 characters long, so the cut two lines down starts exactly at the
    // first option.
    const size_t at = help.find("\noptions:\n");
    ASSERT_NE(at, std::string::npos) << help;
    std::istringstream lines(help.substr(at + 10));
    // Two blanks, perhaps a letter, the long name, perhaps a value in capitals, then a description
    // after two blanks or more. "  -t, --to FORMAT  words" gives t, --to, FORMAT and "words"; the
    // double blank is what parts the value from the description.
    const std::regex heading(R"(  (?:-(\w), )?(--[a-z-]+)(?: ([A-Z]+))?(?:  +(.*))?)");
    std::string line, name;
    // Every description starts in one column, and the lines that go on with one start there or
    // further in.
    std::set<size_t> columns, goingOn;
    while (std::getline(lines, line) && !line.empty()) {
        std::smatch m;
        if (std::regex_match(line, m, heading)) {
            name = m[2];
            // The helps of the different commands go into one listing: letter and value belong to
            // the option's name, the description to the command as well.
            Listed& l = (*listing)[name];
            l.letter = m[1].length() ? m[1].str()[0] : 0;
            l.value = m[3];
            l.says[command] = m[4];
            // An option too long for the column has its description start on the next line; then
            // this line says nothing about the column.
            if (m[4].length()) columns.insert(size_t(m.position(4)));
        } else {
            // A line that is no heading must be indented by four blanks or more and follow an
            // option; otherwise the help has a line this reader does not understand, and the test
            // should say so.
            ASSERT_TRUE(!name.empty() && line.compare(0, 4, "    ") == 0) << "not an option's line: " << line;
            (*listing)[name].says[command] += " " + line;
            goingOn.insert(line.find_first_not_of(' '));
        }
    }
    EXPECT_EQ(columns.size(), 1u) << help;
    if (!columns.empty() && !goingOn.empty()) {
        // Sets are ordered, so begin() is the leftmost of the lines that go on. Some may be
        // further in, but the leftmost must stand in the column of the descriptions.
        EXPECT_EQ(*goingOn.begin(), *columns.begin()) << help;
    }
    // Spaces are evened out once all lines are joined, and only for the command just read, so that
    // the manual's differently broken lines can compare equal.
    for (auto& [n, l] : *listing) {
        auto says = l.says.find(command);
        if (says != l.says.end()) says->second = singleSpaced(says->second);
    }
}

#ifdef MACPAINT_MANUAL  // made where the build runs what it builds
// The roff of the manual as plain text: font changes and minus signs.
std::string unescaped(const std::string& roff) {
    // Font changes go first, then \- becomes a plain minus: \fB\-\-to\fR ends as --to.
    return std::regex_replace(std::regex_replace(roff, std::regex(R"(\\f[BIR])"), ""), std::regex(R"(\\-)"), "-");
}

// The options of the manual's OPTIONS section: after each .TP the option in bold, its value in
// italics, then what it says, parts apart by .br, each starting with the commands it is for
// unless it is for every command.
Listing manualOptions(const std::string& page) {
    Listing listing;
    // The search for the next section starts one character later, because the OPTIONS heading
    // matches the same pattern. If it is the last section, the text runs to the end of the page.
    const size_t from = page.find("\n.SH OPTIONS\n"), to = page.find("\n.SH ", from + 1);
    EXPECT_NE(from, std::string::npos);
    std::istringstream lines(page.substr(from, to - from));
    // Reads a macro line in bold, or bold and italics, such as .BI "-t, --to " FORMAT, into the
    // same letter, name and value that a help line gives.
    const std::regex heading(R"re(\.BI? "(?:-(\w), )?(--[a-z-]+) ?"(?: ([A-Z]+))?)re");
    const std::regex commands(
        R"((info|convert|repair|patterns|thumbnail)(, (info|convert|repair|patterns|thumbnail))*: )");
    std::string line, name;
    std::vector<std::string> parts;
    // Files the parts gathered for one option under the commands they are for. It must run when
    // the next option starts and once more at the end, since nothing else marks the end of an
    // option.
    auto endOption = [&] {
        for (const std::string& part : parts) {
            std::smatch m;
            std::string says = singleSpaced(unescaped(part));
            std::vector<std::string> named;
            // match_continuous lets the list of commands match only at the start of the part; a
            // command's name further into the sentence is ordinary text.
            if (std::regex_search(says, m, commands, std::regex_constants::match_continuous)) {
                // Drops the colon and the blank that end the match: "info, convert: " leaves
                // "info, convert", which the loop splits at the commas, skipping the blank after
                // each.
                std::istringstream list(m.str().substr(0, m.length() - 2));
                for (std::string c; std::getline(list >> std::ws, c, ',');) named.push_back(c);
                says = m.suffix();
            } else {
                // A part without a list counts for each entry of commandNames, the empty name of
                // the bare command line included.
                named = commandNames;
            }
            for (const std::string& c : named) listing[name].says[c] = says;
        }
        parts.clear();
    };
    bool inOption = false, atHeading = false;
    while (std::getline(lines, line)) {
        // .TP closes the option before it and makes the next line a heading. The lines after the
        // heading are description until the next .TP.
        if (line == ".TP") {
            if (inOption) endOption();
            inOption = atHeading = true;
        } else if (atHeading) {
            // In roff a bare hyphen may be set as a typographic hyphen, which a reader cannot
            // paste into a shell. The pattern finds a "-" without a backslash before it.
            EXPECT_FALSE(std::regex_search(line, std::regex(R"((^|[^\\])-)"))) << "a hyphen, not a minus sign: " << line;
            std::smatch m;
            const std::string plain = unescaped(line);
            EXPECT_TRUE(std::regex_match(plain, m, heading)) << "not an option's heading: " << line;
            name = m[2];
            listing[name].letter = m[1].length() ? m[1].str()[0] : 0;
            listing[name].value = m[3];
            // Starts with one empty part, so that text lines have something to be added to; each
            // .br opens another.
            parts = {""};
            atHeading = false;
        } else if (inOption && line == ".br") {
            parts.push_back("");
        } else if (inOption) {
            parts.back() += line + "\n";
        }
    }
    // The last option has no .TP after it to file its parts.
    if (inOption) endOption();
    return listing;
}
#endif

// First reads the helps into one listing, then asks the parser about each option and letter, and
// at last compares the manual with the listing. The order matters, since the helps are the
// reference for both later steps.
TEST(Options, EachHelpAndTheManualListExactlyTheOptionsTheParserTakes) {
    Listing helps;
    for (const std::string& command : commandNames) {
        std::vector<std::string> args = {"--help"};
        if (!command.empty()) args.insert(args.begin(), command);
        CommandResult r = runMacpaint(args);
        ASSERT_EQ(r.status, 0);
        addHelpOptions(command, r.out, &helps);
    }
    // Guards against a reader that found nothing: with an empty listing the loops below would have
    // nothing to ask and would pass.
    EXPECT_TRUE(helps.count("--help") && helps.count("--to") && helps.count("--salvage")) << helps;
    // The main help's options are described in the column of its commands.
    const std::string main = runMacpaint({"--help"}).out;
    const size_t command = main.find("what the module makes of each file"), option = main.find("show this help");
    ASSERT_TRUE(command != std::string::npos && option != std::string::npos) << main;
    // The distance from the line break before a text is its column, so equal distances mean that
    // the two descriptions line up.
    EXPECT_EQ(command - main.rfind('\n', command), option - main.rfind('\n', option)) << main;

    // Every long name and letter the helps show, asked of every command: taken, with a value
    // or without, exactly where its help lists it.
    for (const std::string& command : commandNames) {
        // Each option is asked of each command, those that do not list it included, so an option
        // taken in silence is found as well as one that is missing.
        for (const auto& [name, l] : helps) {
            const auto listed = l.says.find(command);
            std::vector<std::string> spellings = {name};
            if (l.letter) spellings.push_back(std::string("-") + l.letter);
            for (const std::string& option : spellings) {
                SCOPED_TRACE("'" + command + "' " + option);
                std::vector<std::string> args = {option};
                if (!command.empty()) args.insert(args.begin(), command);
                // The unknown option added here is the probe. If the option under test is refused,
                // it is named first; if it is taken without a value, the parser goes on and names
                // the probe. An option that needs a value is left last, so the complaint is of the
                // missing value. Each way the run ends with status 2 before doing any work.
                if (listed == l.says.end() || l.value.empty()) args.push_back("--no-such-option");
                CommandResult r = runMacpaint(args);
                EXPECT_EQ(r.status, 2);
                const std::string said = listed == l.says.end() ? "unknown option '" + option + "'"
                                         : l.value.empty()      ? "unknown option '--no-such-option'"
                                                                : "option '" + option + "' needs a value";
                EXPECT_TRUE(contains(r.err, "macpaint: " + said + "\n")) << r.err;
            }
        }
    }
    // No letter is taken that the command's help does not show.
    for (const std::string& command : commandNames) {
        std::string shown, taken;
        // Letters listed for this command only; the same option may belong to other commands as
        // well.
        for (const auto& [name, l] : helps)
            if (l.letter && l.says.count(command)) shown += l.letter;
        for (char c : std::string("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")) {
            const std::string option = std::string("-") + c;
            std::vector<std::string> args = {option, "--no-such-option"};
            if (!command.empty()) args.insert(args.begin(), command);
            // A letter counts as taken unless the parser calls it unknown. One that needs a value
            // swallows the probe instead, which is no such complaint, so it counts as taken too.
            if (!contains(runMacpaint(args).err, "unknown option '" + option + "'")) taken += c;
        }
        // The shown letters come in the order of the long names and the taken ones in that of the
        // alphabet; sorting makes them comparable.
        std::sort(shown.begin(), shown.end());
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, shown) << "letters of '" << command << "'";
    }

#ifdef MACPAINT_MANUAL
    // The manual lists the same options with the same words, naming the commands that take each.
    const std::vector<uint8_t> bytes = readFile(MACPAINT_MANUAL);
    const std::string page(bytes.begin(), bytes.end());
    const Listing manual = manualOptions(page);
    EXPECT_TRUE(manual == helps) << "the manual:" << manual << "\nthe helps:" << helps;
    // The page is produced by the build from a source with a marker line in it; the marker still
    // being there would mean that the options were not put in.
    EXPECT_FALSE(contains(page, "OPTIONS: the build lists")) << "the marker line is replaced";
    // groff is asked for all its warnings and for no output; where it is not installed this check
    // is left out.
    if (runCommand("command -v groff >/dev/null", nullptr) == 0) {
        std::vector<uint8_t> warnings;
        EXPECT_EQ(runCommand("groff -man -ww -z '" MACPAINT_MANUAL "' 2>&1", &warnings), 0);
        EXPECT_EQ(std::string(warnings.begin(), warnings.end()), "") << "groff's warnings";
    }
#endif
}

// --- Batches

// Writes varied grey images, some of other sizes than the page (resized) and some of its size,
// and copies of the MacPaint samples, into dir.
std::vector<std::string> batchInputs(const std::string& dir, int resized, int pages, int copies) {
    std::vector<std::string> paths;
    // A fixed seed and a generator written out here give the same images on each run and platform.
    // The product wraps at 32 bits, which unsigned arithmetic defines.
    uint32_t seed = 1;
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods, so the lowest 8 are
        // dropped. The result is 0 to range - 1.
        return (seed >> 8) % range;
    };
    for (int i = 0; i < resized + pages; ++i) {
        // The first images measure 16 to 1015 on each side and have to be scaled; the rest have
        // the size of the page.
        int w = i < resized ? 16 + int(next(1000)) : kWidth, h = i < resized ? 16 + int(next(1000)) : kHeight;
        int cx = int(next(uint32_t(w))), cy = int(next(uint32_t(h))), r = 1 + int(next(300)), tone = int(next(256));
        Grey g = makeGrey(w, h, [&](int x, int y) {
            int dx = x - cx, dy = y - cy;
            // A disc of one tone on a slanting ramp. The ramp divides by the image's own size, so
            // it spans the same levels whatever that size is.
            return dx * dx + dy * dy < r * r ? tone : (x * 255 / w + y * 255 / h) / 2;
        });
        std::string path = dir + "/image" + std::to_string(i) + ".pgm";
        writeFile(path, pgmOf(g));
        paths.push_back(path);
    }
    std::vector<std::string> macs = macPaintInputs();
    for (int i = 0; i < copies; ++i) {
        std::string path = dir + "/page" + std::to_string(i) + ".mac";
        // Copies go round the list of inputs; each gets a name of its own, since a batch names
        // outputs after inputs and refuses two that are equal.
        writeFile(path, readFile(macs[size_t(i) % macs.size()]));
        paths.push_back(path);
    }
    return paths;
}

TEST(Batch, FiveHundredFilesOnEveryCoreGiveTheBytesOfOneThread) {
    std::string dir = freshDir();
    fs::create_directories(dir + "/in");
    // 40 + 160 = 200 images become .mac and 300 copies become .png. With the two failing inputs
    // that makes the 502 files, 500 of them converted, that the summary must count.
    std::vector<std::string> inputs = batchInputs(dir + "/in", 40, 160, 300);
    inputs.push_back(fixtures().wide);
    inputs.push_back(dir + "/in/missing.png");
    // At least 2, since hardware_concurrency may answer 1, or 0 when it does not know; with 1 the
    // two runs would be the same.
    const std::string cores = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::string> one = {"convert", "--jobs", "1", "--out-dir", dir + "/one"};
    std::vector<std::string> all = {"convert", "--jobs", cores, "--out-dir", dir + "/all"};
    one.insert(one.end(), inputs.begin(), inputs.end());
    all.insert(all.end(), inputs.begin(), inputs.end());
    CommandResult first = runMacpaint(one), second = runMacpaint(all);
    for (const CommandResult* r : {&first, &second}) {
        EXPECT_EQ(r->status, 1) << "two files fail";
        EXPECT_EQ(r->out, "");
        EXPECT_TRUE(contains(r->err, "502 files: 500 converted, 2 failed\n")) << r->err;
        EXPECT_TRUE(contains(r->err, "wide.mac: a packed row does not unpack to 72 bytes, at row 0")) << r->err;
        EXPECT_TRUE(contains(r->err, "missing.png: cannot be opened")) << r->err;
        // The progress line returns to its start with a carriage return, so none may appear where
        // the output is not a terminal.
        EXPECT_FALSE(contains(r->err, "\r")) << "no progress line when standard error is no terminal";
    }
    std::vector<std::string> names = filesIn(dir + "/one");
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(filesIn(dir + "/all"), names);
    EXPECT_TRUE(std::count_if(names.begin(), names.end(), [](const std::string& n) {
                    return n.size() > 4 && n.substr(n.size() - 4) == ".png";
                }) == 300);
    // Differing files are counted and reported once. The listings were found equal above, so each
    // name should exist on both sides.
    int different = 0;
    for (const std::string& name : names) different += readFile(dir + "/one/" + name) != readFile(dir + "/all/" + name);
    EXPECT_EQ(different, 0) << "outputs that differ between one thread and " << cores;
}

#ifndef _WIN32
TEST(Batch, OnATerminalAProgressLineCountsTheFiles) {
    // script provides the pseudo-terminal; without it the command would see a pipe and show no
    // progress.
    if (runCommand("command -v script >/dev/null", nullptr) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    std::string dir = freshDir();
    std::vector<uint8_t> shown;
    // script gives the command a terminal and passes on what appears there.
    ASSERT_EQ(runCommand("script -qec \"'" + macpaintPath() + "' convert --jobs 2 --out-dir '" + dir + "' '" +
                             projectPath("samples/drawing.mac") + "' '" + projectPath("samples/text.mac") + "'\" /dev/null",
                         &shown),
              0);
    std::string text(shown.begin(), shown.end());
    // The last state of the line, which must be drawn even though the work is then over. The
    // summary asserted next comes in addition to it.
    EXPECT_TRUE(contains(text, "\r2 of 2 files done, 0 failed")) << text;
    EXPECT_TRUE(contains(text, "2 files: 2 converted, 0 failed")) << text;
}
#endif

TEST(Batch, OutputsAreNamedAfterTheirInputsWithTheirPixels) {
    std::string dir = freshDir();
    const Grey g = makeGrey(100, 100, [](int x, int y) { return x + y; });
    writeFile(dir + "/a.pgm", pgmOf(g));
    writeFile(dir + "/b.mac", readFile(projectPath("samples/text.mac")));
    CommandResult r = runMacpaint({"convert", "--out-dir", dir + "/out", dir + "/a.pgm", dir + "/b.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "2 files: 2 converted, 0 failed\n");
    // Without --to the direction follows from the input: an image becomes .mac and MacPaint
    // becomes .png, and the old extension is replaced, not added to.
    EXPECT_EQ(filesIn(dir + "/out"), (std::vector<std::string>{"a.mac", "b.png"}));
    CommandResult single = runMacpaint({"convert", dir + "/a.pgm", dir + "/a.mac"});
    ASSERT_EQ(single.status, 0);
    // The single output has the same file name as the batch's, so the names stored in the two
    // headers agree and whole files can be compared.
    EXPECT_TRUE(readFile(dir + "/out/a.mac") == readFile(dir + "/a.mac")) << "the bytes of a single conversion";

    CommandResult pbm = runMacpaint({"convert", "--to", "pbm", "--out-dir", dir + "/pbm", dir + "/b.mac"});
    EXPECT_EQ(pbm.status, 0) << pbm.err;
    EXPECT_EQ(filesIn(dir + "/pbm"), std::vector<std::string>{"b.pbm"});
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// More jobs than the address space has room for the stacks of: the threads that cannot be made
// leave their work to the others, and what runs out of memory fails in words, not in a crash.
TEST(Batch, JobsBeyondTheMemoryForTheirThreadsEndInWordsNotACrash) {
    std::string dir = freshDir();
    fs::create_directories(dir + "/in");
    std::vector<std::string> inputs = batchInputs(dir + "/in", 0, 0, 40);
    // 200000 KB of address space is about 195 MB, while 64 stacks of 8 MB, the usual size on
    // Linux, would take 512 MB. exec replaces the shell, so the status seen is the command's own.
    std::string command = "ulimit -v 200000 && exec '" + macpaintPath() + "' convert --to pbm --jobs 64 --out-dir '" +
                          dir + "/out'";
    for (const std::string& input : inputs) command += " '" + input + "'";
    std::vector<uint8_t> ignored;
    const int status = runCommand(command + " 2>/dev/null", &ignored);
    // Either outcome is allowed, all converted or some failed, since it depends on how many
    // threads could be made; only an end by a signal is ruled out.
    EXPECT_TRUE(status == 0 || status == 1) << "ended by a signal";
    for (const std::string& name : filesIn(dir + "/out")) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(contains(name, ".partial-"));
        // The header "P4\n576 720\n" takes 3 + 8 = 11 bytes and the rows 51840. An output that
        // exists must be complete, whatever became of the others.
        EXPECT_EQ(readFile(dir + "/out/" + name).size(), size_t(11 + 72 * 720)) << "a whole PBM";
    }
}
#endif

// With --to the outputs are named before any input is read; each input is then told apart by
// its conversion, and what fails is reported as without --to.
TEST(Batch, WithTheFormatGivenEveryInputStillConvertsOrFailsOnItsOwn) {
    std::string dir = freshDir();
    writeFile(dir + "/b.mac", readFile(projectPath("samples/text.mac")));
    writeFile(dir + "/a.pgm", pgmOf(makeGrey(2, 2, [](int, int) { return 0; })));
    // 13 bytes of text, named as MacPaint but shorter than its header, so it fails as too little
    // data.
    writeFile(dir + "/d.mac", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'});
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        const std::string out = dir + "/out" + jobs;
        CommandResult r = runMacpaint({"convert", "--to", "png", "--jobs", jobs, "--out-dir", out, dir + "/b.mac",
                                       dir + "/a.pgm", dir + "/missing.mac", dir + "/d.mac"});
        EXPECT_EQ(r.status, 1);
        for (const char* message :
             {"a.pgm: a PGM image cannot become PNG", "missing.mac: cannot be opened", "d.mac: too little data",
              "4 files: 1 converted, 3 failed\n"})
            EXPECT_TRUE(contains(r.err, message)) << message << " in " << r.err;
        EXPECT_EQ(filesIn(out), std::vector<std::string>{"b.png"});
        // On the first pass this compares the file with itself; on the second it compares three
        // jobs with one.
        EXPECT_TRUE(readFile(out + "/b.png") == readFile(dir + "/out1/b.png")) << "the bytes of one thread";
    }
}

// Arguments with a leading "@" standing for dir.
std::vector<std::string> inDir(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    // Only a leading @ is replaced, so a path with one further in stays whole; empty arguments are
    // passed through.
    for (const std::string& a : args) out.push_back(!a.empty() && a[0] == '@' ? dir + a.substr(1) : a);
    return out;
}

// Text with every "@" standing for dir.
std::string atDir(std::string text, const std::string& dir) {
    // Steps over the text just put in, so an @ within the directory's own name is not replaced
    // again and the loop comes to an end.
    for (size_t at = 0; (at = text.find('@', at)) != std::string::npos; at += dir.size()) text.replace(at, 1, dir);
    return text;
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t length) {
    // The length must not exceed the size: resize would then append zeros instead of cutting.
    bytes.resize(length);
    return bytes;
}

// A MacBinary + MacPaint file whose rows are all white, cut after `rows`.
std::vector<uint8_t> macPaintWithRows(int rows) {
    // 128 bytes of MacBinary header and 512 of MacPaint's. Only a one-letter name and the type and
    // creator are filled in; the rest stays zero.
    std::vector<uint8_t> b(640, 0);
    b[1] = 1, b[2] = 'x';
    memcpy(&b[65], "PNTGMPNT", 8);
    // In PackBits a count byte above 128 repeats the next byte 257 - n times: 0xB9 is 185, and 257
    // - 185 = 72, one whole row in 2 bytes.
    for (int r = 0; r < rows; ++r) b.insert(b.end(), {0xB9, 0x00});  // a run of 72 zero bytes
    return b;
}

// A MacBinary + MacPaint file of 104320 bytes: every row packed as 72 literals of one byte.
std::vector<uint8_t> longMacPaint() {
    std::vector<uint8_t> b = macPaintWithRows(0);
    // A count of 0 announces one literal byte, so each byte of a row takes two. A row is 144 bytes
    // and the file 640 + 720 * 144 = 104320.
    for (int i = 0; i < 720 * 72; ++i) b.insert(b.end(), {0x00, 0x00});
    return b;
}

// The rows that the command makes of an image on the page, without dithering.
std::vector<uint8_t> rowsOfConversion(const std::string& dir, const std::string& input,
                                      std::vector<std::string> options = {}) {
    // Threshold is fixed so that two conversions of the same picture in different formats can be
    // compared, with no diffusion to blur where a difference comes from. Options of the caller
    // come after it.
    std::vector<std::string> args = {"convert", "--dither", "threshold"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(input);
    args.push_back(dir + "/rows.mac");
    CommandResult r = runMacpaint(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // A failed conversion gives an empty vector, which no page equals; the output is not read in
    // that case.
    return r.status == 0 ? rowsByCommand(dir + "/rows.mac") : std::vector<uint8_t>();
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> contentsOf(const std::string& dir) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> all;
    for (const std::string& name : filesIn(dir))
        all.emplace_back(name, fs::is_regular_file(dir + "/" + name) ? readFile(dir + "/" + name) : std::vector<uint8_t>());
    return all;
}

// --- Data safety

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the case's directory
    std::string message;
    const char* command = "convert";
};

TEST(DataSafety, ARunWhoseOutputWouldLandOnAnInputOrAnotherOutputIsRefusedBeforeAnyWork) {
    // The pairs are caught by the file they reach and not by their spelling: through ./, through
    // links, and where one name differs from another only in case on Windows. A batch is refused
    // as a whole, even when one of its inputs would have converted.
    std::vector<RefusalCase> cases = {
        {"a batch that would turn each of two files into the other",
         {"--out-dir", "@", "@/scene.png", "@/scene.mac"},
         "scene.mac, the output of @/scene.png, is the input @/scene.mac"},
        {"a batch of two inputs with one output name, the first of them refused too",
         {"--out-dir", "@/out", "@/a.pgm", "@/a.ppm"}, "out/a.mac would be the output of both @/a.pgm and @/a.ppm"},
        {"a batch writing MacPaint over its MacPaint input", {"--to", "mac", "--out-dir", "@/.", "@/scene.mac"},
         "is the input @/scene.mac"},
        {"a single file written over itself through another path", {"--to", "mac", "@/scene.mac", "@/./scene.mac"},
         "./scene.mac: is the input @/scene.mac itself"},
#ifdef _WIN32
        {"a single file written over itself in other letters", {"--to", "mac", "@/scene.mac", "@/SCENE.MAC"},
         "SCENE.MAC: is the input @/scene.mac itself"},
        {"a batch whose outputs differ only in case", {"--out-dir", "@/out", "@/a.pgm", "@/A.pbm"},
         "out/A.mac would be the output of both @/a.pgm and @/A.pbm"},
#else
        {"a single file written over itself through a symbolic link", {"--to", "mac", "@/scene.mac", "@/link.mac"},
         "link.mac: is the input @/scene.mac itself"},
        {"a single file written over itself through a hard link", {"@/scene.png", "@/hard.png"},
         "hard.png: is the input @/scene.png itself"},
        {"a batch whose output is a hard link to another input",
         {"--to", "png", "--out-dir", "@", "@/scene.mac", "@/hard.png"},
         "scene.png, the output of @/scene.mac, is the input @/hard.png"},
        {"a batch whose output is a symbolic link to another input",
         {"--to", "png", "--out-dir", "@", "@/scene.mac", "@/link.mac"},
         "link.png, the output of @/link.mac, is the input @/scene.mac"},
#endif
        {"a batch with --to of two inputs in two folders with one output name",
         {"--to", "mac", "--out-dir", "@/out", "@/a.pgm", "@/sub/a.pgm"},
         "out/a.mac would be the output of both @/a.pgm and @/sub/a.pgm"},
        {"a batch naming one input twice", {"--out-dir", "@/out", "@/a.pgm", "@/./a.pgm"},
         "out/a.mac would be the output of both @/a.pgm and @/./a.pgm"},
        {"a batch whose output would be another input that is missing",
         {"--to", "mac", "--out-dir", "@", "@/missing.png", "@/missing.mac"},
         "missing.mac, the output of @/missing.png, is the input @/missing.mac"},
#ifndef _WIN32
        {"a batch where one output's name is a dangling link to another's",
         {"--to", "pbm", "--out-dir", "@/dangling", "@/scene.mac", "@/text.mac"},
         "dangling/text.pbm would be the output of both @/scene.mac and @/text.mac"},
#endif
        {"a repair written over its input", {"@/scene.mac", "@/./scene.mac"}, "./scene.mac: is the input @/scene.mac itself",
         "repair"},
        {"patterns written over their input", {"@/scene.mac", "@/./scene.mac"},
         "./scene.mac: is the input @/scene.mac itself", "patterns"},
        {"a thumbnail written over its input", {"@/scene.mac", "@/./scene.mac"},
         "./scene.mac: is the input @/scene.mac itself", "thumbnail"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        writeFile(dir + "/scene.png", readFile(projectPath("samples/scene.png")));
        writeFile(dir + "/scene.mac", readFile(projectPath("samples/scene.mac")));
        writeFile(dir + "/a.pgm", pgmOf(makeGrey(9, 9, [](int x, int) { return x * 20; })));
        // A PPM of one black pixel. It exists for its name: a.pgm and a.ppm both lead to a.mac.
        writeFile(dir + "/a.ppm", {'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0});
#ifdef _WIN32
        writeFile(dir + "/A.pbm", {'P', '1', '\n', '1', ' ', '1', '\n', '1', '\n'});
#else
        // The targets are relative to the directory of the link, so they stay valid in each case's
        // own directory.
        fs::create_symlink("scene.mac", dir + "/link.mac");
        fs::create_hard_link(dir + "/scene.png", dir + "/hard.png");
        fs::create_symlink("scene.mac", dir + "/link.png");
        writeFile(dir + "/text.mac", readFile(projectPath("samples/text.mac")));
        fs::create_directories(dir + "/dangling");
        // The file that the link names does not exist. Writing scene.pbm would create text.pbm
        // through it, which is the other input's output, so the clash has to be found without a
        // file there to compare.
        fs::create_symlink("text.pbm", dir + "/dangling/scene.pbm");
#endif
        fs::create_directories(dir + "/sub");
        writeFile(dir + "/sub/a.pgm", readFile(dir + "/a.pgm"));
        // Taken with contents, so an input that was overwritten shows up as well as a file that
        // was added.
        const auto before = contentsOf(dir);
        std::vector<std::string> args = {c.command};
        for (const std::string& a : inDir(c.args, dir)) args.push_back(a);
        CommandResult r = runMacpaint(args);
        // Here @ may stand anywhere in the text, since messages name two paths; the arguments
        // above replace it only at their start.
        const std::string message = atDir(c.message, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, message)) << r.err;
        EXPECT_TRUE(contentsOf(dir) == before) << "every file as it was, and no new one";
        EXPECT_FALSE(fs::exists(dir + "/out/a.mac"));
    }
}

#ifndef _WIN32
TEST(DataSafety, AnOutputIsWrittenWhereItsNameLeadsAndAnOldFileKeepsItsModeAndLinks) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // prepares dir before the run
        std::string written;                           // the file that must hold the output
        std::vector<std::string> alsoShowing;          // other names that show the same bytes
        fs::perms mode;
    };
    const fs::perms readWrite = fs::perms::owner_read | fs::perms::owner_write;
    // The mask can be read only by setting it, so it is set to 0 and put back at once. The command
    // inherits it, and the mode of a new file follows from it: 022 gives 0666 & ~022 = 0644.
    const mode_t mask = umask(0);
    umask(mask);
    const fs::perms newFileMode = fs::perms(0666 & ~mask);
    const std::vector<Case> cases = {
        {"a symbolic link to an existing file",
         [](const std::string& d) {
             writeFile(d + "/target.png", {'o', 'l', 'd'});
             fs::create_symlink("target.png", d + "/out.png");
         },
         "target.png", {"out.png"}, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::others_read},
        {"a symbolic link into another directory, through a second link",
         [](const std::string& d) {
             fs::create_directories(d + "/sub");
             writeFile(d + "/sub/target.png", {'o', 'l', 'd'});
             fs::create_symlink("sub/target.png", d + "/middle.png");
             // out.png leads to middle.png and that to sub/target.png, so following only the first
             // link would replace the second one.
             fs::create_symlink("middle.png", d + "/out.png");
         },
         "sub/target.png", {"out.png", "middle.png"}, fs::perms::owner_read | fs::perms::owner_write |
                                                           fs::perms::group_read | fs::perms::others_read},
        {"a file with its own permissions",
         [&](const std::string& d) {
             writeFile(d + "/out.png", {'o', 'l', 'd'});
             fs::permissions(d + "/out.png", readWrite | fs::perms::group_read);
         },
         "out.png", {}, readWrite | fs::perms::group_read},
        {"no file yet", [](const std::string&) {}, "out.png", {}, newFileMode},
        {"a symbolic link to a file not made yet",
         [](const std::string& d) { fs::create_symlink("target.png", d + "/out.png"); }, "target.png", {"out.png"},
         newFileMode},
        {"a file with another hard link",
         [&](const std::string& d) {
             writeFile(d + "/out.png", {'o', 'l', 'd'});
             fs::permissions(d + "/out.png", readWrite);
             // Both names share one file, and the other must show the new bytes as well. Renaming
             // a new file over out.png would leave other.png with the old ones, so this file has
             // to be written in place.
             fs::create_hard_link(d + "/out.png", d + "/other.png");
         },
         "out.png", {"other.png"}, readWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        c.make(dir);
        CommandResult r = runMacpaint({"convert", projectPath("samples/text.mac"), dir + "/out.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<uint8_t> want = readFile(dir + "/" + c.written);
        // The old contents are the 3 bytes "old", so more than that means that new bytes arrived
        // in this very file.
        EXPECT_GT(want.size(), 3u) << "the output went to " << c.written;
        for (const std::string& other : c.alsoShowing) EXPECT_TRUE(readFile(dir + "/" + other) == want) << other;
        // status follows links, so the mode is the target's and not that of a link.
        EXPECT_EQ(fs::status(dir + "/" + c.written).permissions() & fs::perms::all, c.mode);
        // When another name was to be written, out.png was a link, and replacing it with a regular
        // file would also have shown the right bytes; this tells the two apart.
        if (c.written != "out.png") {
            EXPECT_TRUE(fs::is_symlink(dir + "/out.png")) << "the link stays a link";
        }
        std::vector<std::string> names = filesIn(dir);
        EXPECT_TRUE(std::none_of(names.begin(), names.end(),
                                 [](const std::string& n) { return contains(n, ".partial-"); }));
    }
    // MacPaint goes through the module's own file functions: the same for a linked output.
    std::string dir = freshDir();
    writeFile(dir + "/target.mac", {'o', 'l', 'd'});
    fs::permissions(dir + "/target.mac", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("target.mac", dir + "/out.mac");
    ASSERT_EQ(runMacpaint({"convert", projectPath("samples/text.png"), dir + "/out.mac"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(dir + "/out.mac"));
    // More than the 640 bytes of the two headers, so the link's target holds the new page.
    EXPECT_GT(readFile(dir + "/target.mac").size(), 640u);
    EXPECT_EQ(fs::status(dir + "/target.mac").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// Links that lead round in a circle are no place to write: the output fails and the links stay.
TEST(DataSafety, AnOutputWhoseLinksGoRoundInACircleFailsAndTheLinksStay) {
    const std::string text = projectPath("samples/text.mac"), png = projectPath("samples/text.png");
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "@" stands for the case's directory
        std::string message;
    };
    const std::vector<Case> cases = {
        {"an image", {"convert", text, "@/text.png"}, "@/text.png: cannot be written: Too many levels of symbolic links"},
        {"MacPaint, through the module", {"convert", png, "@/text.mac"},
         "@/text.mac: cannot be written: Too many levels of symbolic links"},
        {"a batch", {"convert", "--out-dir", "@", text},
         "@/text.png: cannot be written: Too many levels of symbolic links"},
        {"repair", {"repair", text, "@/text.mac"}, "@/text.mac: cannot be written: Too many levels of symbolic links"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = freshDir();
        for (const char* extension : {"png", "mac"}) {
            // Each name points to the other, for both extensions, so image and MacPaint outputs
            // meet the same circle. The system gives up with "Too many levels of symbolic links".
            fs::create_symlink(std::string("other.") + extension, dir + "/text." + extension);
            fs::create_symlink(std::string("text.") + extension, dir + "/other." + extension);
        }
        const std::vector<std::string> before = filesIn(dir);
        CommandResult r = runMacpaint(inDir(c.args, dir));
        EXPECT_EQ(r.status, 1);
        // The text looked for runs from "macpaint: " to the line end, so the reason must be the
        // system's, with nothing added after it.
        EXPECT_TRUE(contains(r.err, "macpaint: " + atDir(c.message, dir) + "\n")) << r.err;
        EXPECT_EQ(filesIn(dir), before) << "no file made, none left behind";
        for (const std::string& name : before) {
            EXPECT_TRUE(fs::is_symlink(dir + "/" + name)) << name;
        }
    }
}

// Outputs that are no regular file are written where they are, the temporary file is created
// exclusively, and an output name as long as the file system allows is written.
TEST(DataSafety, SpecialOutputsAreWrittenInPlaceAndTemporaryFilesAreNeverWrittenThrough) {
    const std::string dir = freshDir();
    const std::string scene = projectPath("samples/scene.mac");
    // A pipe with a reader: the reader gets the picture and the pipe stays a pipe.
    ASSERT_EQ(mkfifo((dir + "/out.pbm").c_str(), 0600), 0);
    // Opened for reading first, or the command's open for writing would wait for a reader.
    // O_NONBLOCK keeps this open from waiting for a writer in turn.
    const int reader = open((dir + "/out.pbm").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    CommandResult r = runMacpaint({"convert", scene, dir + "/out.pbm"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> got;
    uint8_t buffer[65536];
    // The command has ended by now: its 51851 bytes fit in a Linux pipe, which holds 65536 by
    // default, so it could finish without being read meanwhile. With the writer gone, read returns
    // 0 after the last byte and the loop ends.
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) got.insert(got.end(), buffer, buffer + n);
    close(reader);
    EXPECT_TRUE(fs::is_fifo(dir + "/out.pbm")) << "the pipe was replaced";
    EXPECT_EQ(got.size(), size_t(11 + 72 * 720)) << "the reader got the PBM";
    // /dev/stdout after ">>": appended to, not replaced.
    writeFile(dir + "/log.txt", {'l', 'o', 'g', '\n'});
    std::vector<uint8_t> ignored;
    // The shell opens the log for appending, so the picture must go through that open descriptor.
    // Replacing the file, or emptying it, would lose the line "log" at its start.
    EXPECT_EQ(runCommand("'" + macpaintPath() + "' convert '" + scene + "' -t pbm /dev/stdout >> '" + dir + "/log.txt'",
                         &ignored),
              0);
    const std::vector<uint8_t> log = readFile(dir + "/log.txt");
    ASSERT_GT(log.size(), 4u);
    EXPECT_TRUE(std::equal(log.begin(), log.begin() + 4, std::vector<uint8_t>{'l', 'o', 'g', '\n'}.begin()));
    // A link planted at the name of the next temporary file: the file it points to is not written.
    writeFile(dir + "/victim.txt", {'v'});
    // $$ is the shell's process number, and exec keeps it for the command, so the link lies at the
    // name the command would choose for its first temporary file.
    const int status = runCommand("cd '" + dir + "' && sh -c 'ln -s victim.txt .partial-$$-1; exec \"" +
                                      macpaintPath() + "\" convert \"" + scene + "\" out2.pbm' 2>/dev/null",
                                  &ignored);
    EXPECT_TRUE(readFile(dir + "/victim.txt") == std::vector<uint8_t>{'v'}) << "written through the planted link";
    // The run may choose another name and succeed, or fail; both are accepted. If it claims
    // success, the output must be whole.
    if (status == 0) {
        EXPECT_EQ(readFile(dir + "/out2.pbm").size(), size_t(11 + 72 * 720));
    }
    // The longest name a file system takes (255 bytes) is written.
    const std::string longest = dir + "/" + std::string(251, 'c') + ".pbm";
    r = runMacpaint({"convert", scene, longest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(longest));
}

TEST(DataSafety, AnInterruptedBatchLeavesNoPartialFileBehind) {
    for (int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        std::string dir = freshDir();
        fs::create_directories(dir + "/in");
        // 150 pages on 4 jobs, to give the loop below time to catch a temporary file before the
        // batch is done.
        std::vector<std::string> inputs = batchInputs(dir + "/in", 0, 150, 0);
        std::vector<std::string> args = {macpaintPath(), "convert", "--jobs", "4", "--out-dir", dir + "/out"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        const std::string errors = dir + "/stderr.txt";
        // fork and execv, because the test needs the command's process number in order to signal
        // it; through a shell the signal could reach the wrong process.
        pid_t child = fork();
        if (child == 0) {
            int null = open("/dev/null", O_WRONLY);
            int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit leaves without running the test program's exit
            // handlers or writing its buffered output a second time.
            _exit(127);
        }
        ASSERT_GT(child, 0);
        auto partialThere = [&] {
            std::error_code ignored;
            // The error code is taken because the output directory may not exist yet; the
            // iteration is then empty instead of throwing.
            for (const auto& entry : fs::directory_iterator(dir + "/out", ignored))
                if (contains(entry.path().filename().string(), ".partial-")) return true;
            return false;
        };
        // The signal comes while a partial file is there to be left behind: within 60 s, and not
        // after the command has ended.
        int status = 0;
        bool seen = false, ended = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen && !ended && std::chrono::steady_clock::now() < deadline) {
            seen = partialThere();
            // Once waitpid has returned the child, its number may go to another process, so ended
            // decides whether a signal may still be sent.
            ended = !seen && waitpid(child, &status, WNOHANG) == child;
            if (!seen && !ended) usleep(100);
        }
        EXPECT_TRUE(seen) << (ended ? "the batch ended before a partial file was seen" : "no partial file within 60 s");
        if (!ended) {
            kill(child, signalNumber);
            // 3000 waits of 10 ms give the command about 30 seconds to tidy up and end.
            for (int i = 0; i < 3000 && !ended; ++i) {
                ended = waitpid(child, &status, WNOHANG) == child;
                if (!ended) usleep(10000);
            }
        }
        if (!ended) {
            // A command that ignored the signal is killed and collected before the assertion below
            // leaves the test, so that it does not run on behind the later ones.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
        }
        ASSERT_TRUE(ended) << "the command did not end after the signal";
        if (!seen) continue;
        // The command must die of the signal rather than exit with a status of its own; a calling
        // shell can then tell an interrupted run from one that failed.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << "ended by the signal itself";
        EXPECT_FALSE(partialThere()) << "a partial file is left behind";
        // The files it was writing when it stopped are no failures to report.
        const std::vector<uint8_t> said = readFile(errors);
        // Neither the unfinished files nor a summary may be reported after an interruption.
        EXPECT_EQ(std::string(said.begin(), said.end()), "");
    }
}
#endif

// --- Resources: crashes and memory

TEST(Resources, NoInputCrashesTheCommandOrTakesMemoryItsPixelsDoNotNeed) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // writes @/in and friends
        std::vector<std::string> args;
        // Looked for in both streams together, since info reports on standard output. The first
        // case leaves it empty and so checks the status and the absence of a crash.
        std::string message;  // on standard error; the command exits with 1
        std::vector<std::pair<std::string, std::string>> environment;
    };
    const Grey small = makeGrey(20, 20, [](int x, int) { return x * 12; });
#ifdef _WIN32
    const bool windows = true;
#else
    const bool windows = false;
#endif
    // 25 bytes that declare 16384 x 16384 pixels of three samples, 805306368 bytes at one byte a
    // sample. Memory set aside on the word of the header would be far more than the file can fill.
    const std::vector<uint8_t> bigPpmHeader = {'P', '3', '\n', '1', '6', '3', '8', '4', ' ', '1', '6', '3',
                                               '8', '4', '\n', '2', '5', '5', '\n', '0', ' ', '0', ' ', '0', '\n'};
    // The 1100 MB files are made by resizing an empty one, which needs hardly any disk where the
    // file system keeps holes. The chunk lengths 0x7FFFFF00 and 0x20000000 are claims, just under
    // 2 GB and exactly 512 MB, that the files do not make good.
    std::vector<Case> cases = {
#ifndef _WIN32
        {"a 1100 MB file that is not an image, in info",
         [](const std::string& d) { fs::resize_file((writeFile(d + "/big.bin", {}), d + "/big.bin"), 1100u << 20); },
         {"info", "@/big.bin"}, "", {}},
        {"a 1100 MB file that is not an image, converted",
         [](const std::string& d) { fs::resize_file((writeFile(d + "/big.bin", {}), d + "/big.bin"), 1100u << 20); },
         {"convert", "@/big.bin", "@/out.png"}, "big.bin: not an image in a format this command reads", {}},
#endif
        {"a PNG whose ancillary chunk claims 2 GB",
         [&](const std::string& d) { writeFile(d + "/in.png", pngOf(small, 0x7FFFFF00u, 360000)); },
         {"convert", "@/in.png", "@/out.mac"}, "in.png: the PNG image cannot be decoded: the file ends within its header", {}},
        {"a PNG whose ancillary chunk claims 512 MB",
         [&](const std::string& d) { writeFile(d + "/in.png", pngOf(small, 0x20000000u, 360000)); },
         {"convert", "@/in.png", "@/out.mac"}, "in.png: the PNG image cannot be decoded: the file ends within its header", {}},
        {"a 25-byte plain PPM that declares 16384 x 16384",
         [&](const std::string& d) { writeFile(d + "/in.ppm", bigPpmHeader); },
         {"convert", "@/in.ppm", "@/out.mac"},
         "in.ppm: the PPM file ends before its last pixel: its header declares 16384 x 16384 pixels", {}},
        {"six such PPMs on five jobs fail alone, and the good file converts",
         [&](const std::string& d) {
             // Five jobs meet six of these files at once, so memory taken for a declared size
             // would be taken several times over.
             for (int i = 0; i < 6; ++i) writeFile(d + "/in" + std::to_string(i) + ".ppm", bigPpmHeader);
             writeFile(d + "/good.pgm", pgmOf(small));
         },
         {"convert", "--jobs", "5", "--out-dir", "@/out", "@/in0.ppm", "@/in1.ppm", "@/in2.ppm", "@/good.pgm",
          "@/in3.ppm", "@/in4.ppm", "@/in5.ppm"},
         "7 files: 1 converted, 6 failed", {}},
        // Rows are decoded as they are needed, but an interlaced image is gathered whole.
        {"an image that needs more than the memory limit fails alone; the others wait their turn",
         [&](const std::string& d) {
             const Grey large = makeGrey(3000, 3000, [](int x, int y) { return (x ^ y) & 255; });
             for (int i = 0; i < 3; ++i) writeFile(d + "/ok" + std::to_string(i) + ".pgm", pgmOf(large));
             // The last argument asks for interlacing, whose passes each run over the whole
             // picture, so it cannot be decoded a few rows at a time as the other images are.
             writeFile(d + "/huge.png", pngOf(makeGrey(2000, 2000, [](int x, int) { return x & 255; }), 0, 0, true));
         },
         {"convert", "-j", "4", "--out-dir", "@/out", "@/ok0.pgm", "@/huge.png", "@/ok1.pgm", "@/ok2.pgm"},
         // (the Windows Imaging Component holds the image whole, 4 bytes a pixel)
         std::string("huge.png: the image is too large: 2000 x 2000 pixels take about ") + (windows ? "21" : "9") +
             " MB to decode, more than the memory limit of 8 MB",
         {{"MACPAINT_MEMORY_LIMIT", "8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        c.make(dir);
        const std::vector<std::string> args = inDir(c.args, dir);
        RunOptions options;
        options.environment = c.environment;
        CommandResult r = runMacpaint(args, options);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err + r.out, c.message)) << r.err << r.out;
        // Words from a C++ exception or from a sanitizer's report would mean that the failure was
        // not handled, even with the right exit status.
        EXPECT_FALSE(contains(r.err, "bad_alloc") || contains(r.err, "runtime error") || contains(r.err, "Sanitizer"))
            << r.err;
        std::vector<std::string> names = filesIn(dir);
        EXPECT_FALSE(std::count(names.begin(), names.end(), "out.mac") || std::count(names.begin(), names.end(), "out.png"));
    }
}

TEST(Resources, TheMemoryLimitIsANumberOfMegabytesThatTheProcessCanHold) {
    const std::string image = projectPath("samples/scene.png");
    struct Case {
        const char* limit;
        int status;
        std::string err;  // a part of standard error
    };
    const std::string wrong = "MACPAINT_MEMORY_LIMIT must be a number of megabytes from 1 to 2048, not '";
    // The good numbers are the two ends, 1 and 2048. With 2048 the image converts; with 1 the
    // setting is accepted but the image does not fit, so the run fails with 1 and not with the 2
    // of bad usage.
    const std::vector<Case> cases = {
        {"5000", 2, wrong + "5000'"}, {"2G", 2, wrong + "2G'"}, {"2048M", 2, wrong + "2048M'"}, {"0", 2, wrong + "0'"},
        {"2049", 2, wrong + "2049'"}, {"", 2, wrong + "'"}, {"-1", 2, wrong + "-1'"},
        {"2048", 0, ""}, {"1", 1, "the image is too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("MACPAINT_MEMORY_LIMIT=") + c.limit);
        // The setting must be judged alike for one file and for a batch, which take different
        // paths through the command.
        for (const bool batch : {false, true}) {
            const std::string dir = freshDir();
            RunOptions options;
            options.environment = {{"MACPAINT_MEMORY_LIMIT", c.limit}};
            CommandResult r = runMacpaint(batch ? std::vector<std::string>{"convert", "--out-dir", dir, image}
                                                : std::vector<std::string>{"convert", image, dir + "/out.mac"},
                                          options);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_TRUE(contains(r.err, c.err)) << r.err;
            if (c.status == 2) {
                EXPECT_TRUE(contains(r.err, "Try 'macpaint convert --help'.")) << r.err;
            }
        }
    }
#ifdef MACPAINT_MANUAL
    // The manual's ENVIRONMENT says the same: the range, the default, bad usage otherwise.
    const std::vector<uint8_t> bytes = readFile(MACPAINT_MANUAL);
    const std::string page(bytes.begin(), bytes.end());
    const size_t from = page.find("\n.SH ENVIRONMENT\n"), to = page.find("\n.SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    // Spaces are evened out first, because the phrases looked for may be broken across lines in
    // the manual.
    const std::string environment = singleSpaced(unescaped(page.substr(from, to - from)));
    for (const char* says : {"1 to 2048", "default 1024", "bad usage"})
        EXPECT_TRUE(contains(environment, says)) << "missing: " << says << "\n" << environment;
#endif
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// The exit status of a shell command and the most memory it held resident, in megabytes: from a
// child of its own, whose children's usage is the command's alone.
std::pair<int, long> statusAndPeakMegabytes(const std::string& command) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return {-1, 0};
    const pid_t child = fork();
    if (child == 0) {
        // system waits for the command, and only children that were waited for count in
        // RUSAGE_CHILDREN. That figure is the largest of them all, so in the test process itself
        // an earlier, bigger command would hide this one.
        const int status = system(command.c_str());
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        // Linux gives the peak in kilobytes, hence the division. A command ended by a signal is
        // reported as -1.
        const long figures[2] = {WIFEXITED(status) ? WEXITSTATUS(status) : -1, usage.ru_maxrss / 1024};
        _exit(write(pipeEnds[1], figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    // The parent's copy of the writing end must be closed, or read would wait for ever if the
    // child ended without writing.
    close(pipeEnds[1]);
    long figures[2] = {-1, 0};
    // The leading :: is needed because the variable being declared is itself called read and
    // already hides the function here.
    const bool read = ::read(pipeEnds[0], figures, sizeof figures) == sizeof figures;
    close(pipeEnds[0]);
    waitpid(child, nullptr, 0);
    // A short read gives -1, which equals none of the statuses expected, so a broken measurement
    // fails the test.
    return read ? std::pair<int, long>{int(figures[0]), figures[1]} : std::pair<int, long>{-1, 0};
}

TEST(Resources, RowsAreDecodedAsTheFitNeedsThemSoAHugeImageTakesLittleMemory) {
    if (runCommand("command -v ppmpat pnmtopng pnmtojpeg >/dev/null", nullptr) != 0) GTEST_SKIP() << "netpbm is not installed";
    // 6000 x 6000 in colour: 108 MB of pixels decoded whole, a few rows at a time here. And a
    // PNG whose text chunk claims 512 MB, which libpng would reserve: the chunk is passed over.
    const std::string dir = freshDir();
    // The random seed is fixed, so the picture is the same each time. The 108 MB original is
    // deleted as soon as the PNG and the JPEG are made from it.
    ASSERT_EQ(runCommand("cd '" + dir + "' && ppmpat -g2 -randomseed=1 6000 6000 > big.ppm 2>/dev/null && "
                         "pnmtopng big.ppm > big.png && pnmtojpeg big.ppm > big.jpg 2>/dev/null && rm big.ppm", nullptr),
              0);
    writeFile(dir + "/claim.png", pngOf(makeGrey(20, 20, [](int x, int) { return x * 12; }), 0x20000000u, 360000));
    const struct {
        const char* name;
        int status;
    } cases[] = {{"big.png", 0}, {"big.jpg", 0}, {"claim.png", 1}};
    // The command's own limit is 16 MB, and the whole process, libraries included, may hold less
    // than 40 MB, well under half of the 108 MB of pixels.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, megabytes] = statusAndPeakMegabytes("MACPAINT_MEMORY_LIMIT=16 '" + macpaintPath() + "' convert '" +
                                                                dir + "/" + c.name + "' '" + dir + "/out.mac' 2>/dev/null");
        EXPECT_EQ(status, c.status);
        EXPECT_LT(megabytes, 40) << "megabytes held at the most";
    }
}
#endif

TEST(Resources, AnImageIsScaledOntoThePageWithItsShapeAndCrispEdges) {
    struct Case {
        const char* name;
        Grey image;
        std::vector<std::string> options;
        // In page pixels. The margins follow from the fit: 2 x 1 grows to 576 x 288 and leaves
        // (720 - 288) / 2 = 216 rows above.
        int left, top, width, height;  // the black rectangle the image becomes on the page
    };
    auto black = [](int w, int h) { return makeGrey(w, h, [](int, int) { return 0; }); };
    // Two cases meet rounding: 20 * 576 / 30000 is 0.38 of a row, but one row is kept, at (720 -
    // 1) / 2 = 359; and 10 * 720 / 1000 = 7.2 columns become 7, at (576 - 7) / 2 = 284.
    const std::vector<Case> cases = {
        {"2 x 1 becomes 576 x 288", black(2, 1), {}, 0, 216, 576, 288},
        {"1 x 1 becomes a square, not the whole page", black(1, 1), {}, 0, 72, 576, 576},
        {"20 x 15 becomes 576 x 432", black(20, 15), {}, 0, 144, 576, 432},
        {"a 30000 x 20 strip becomes one row", black(30000, 20), {}, 0, 359, 576, 1},
        {"a tall 10 x 1000 strip keeps its shape", black(10, 1000), {}, 284, 0, 7, 720},
        {"cover fills the page from a tiny image", black(3, 2), {"--fit", "cover"}, 0, 0, 576, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        writeFile(dir + "/in.pgm", pgmOf(c.image));
        const std::vector<uint8_t> want = rowsWhere([&](int x, int y) {
            return x >= c.left && x < c.left + c.width && y >= c.top && y < c.top + c.height;
        });
        EXPECT_TRUE(rowsOfConversion(dir, dir + "/in.pgm", c.options) == want);
    }
    // Growing repeats whole pixels: a 2 x 2 chequer becomes four crisp quarters.
    std::string dir = freshDir();
    writeFile(dir + "/in.pgm", pgmOf(makeGrey(2, 2, [](int x, int y) { return (x + y) % 2 ? 255 : 0; })));
    // Black is where x + y is even, so the top left and bottom right quarters, which is what
    // comparing the two halves expresses. Smoothing between the pixels would turn the edges at
    // column 288 and row 360 grey and shift them.
    EXPECT_TRUE(rowsOfConversion(dir, dir + "/in.pgm", {"--fit", "stretch"}) ==
                rowsWhere([](int x, int y) { return (x < 288) == (y < 360); }));
}

#ifdef _WIN32
TEST(Resources, FileNamesOutsideTheAnsiCodePageWork) {
    // Latin with an accent, Japanese, and Cyrillic with a Greek letter and a space: no single ANSI
    // code page is likely to serve all three. The bytes are UTF-8.
    for (const std::string name : {"caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xD0\xBA\xD0\xBE\xD1\x82 \xCE\xB1"}) {
        SCOPED_TRACE(name);
        std::string dir = freshDir();
        {
            // Opened through a path and not a plain string, so that the wide name is used. The
            // block ends here to close the file before the command reads it.
            std::ofstream out(fs::u8path(dir + "/" + name + ".pgm"), std::ios::binary);
            std::vector<uint8_t> pgm = pgmOf(makeGrey(8, 8, [](int x, int) { return x * 30; }));
            out.write(reinterpret_cast<const char*>(pgm.data()), std::streamsize(pgm.size()));
        }
        CommandResult single = runMacpaint({"convert", dir + "/" + name + ".pgm", dir + "/" + name + ".mac"});
        EXPECT_EQ(single.status, 0) << single.err;
        EXPECT_TRUE(fs::exists(fs::u8path(dir + "/" + name + ".mac")));
        // The name is used for the folder, the input and the output alike, so each way of opening
        // or creating a file is covered.
        CommandResult batch = runMacpaint({"convert", "--out-dir", dir + "/" + name, dir + "/" + name + ".mac"});
        EXPECT_EQ(batch.status, 0) << batch.err;
        EXPECT_TRUE(fs::exists(fs::u8path(dir + "/" + name + "/" + name + ".png")));
        CommandResult info = runMacpaint({"info", dir + "/" + name + ".mac"});
        EXPECT_EQ(info.status, 0) << info.out;
    }
}
#endif

// --- Messages

TEST(Messages, AResultCodeIsWordedByTheEntryPointThatReturnedIt) {
    struct Case {
        EntryPoint entry;
        int32_t result;
        std::string words;
    };
    // Result 0 is in the list twice with different words: from load it is a bad row, from save a
    // bitmap that could not be resized. A number alone therefore cannot be worded, and the entry
    // point has to be passed with it.
    const std::vector<Case> cases = {
        {EntryPoint::load, 0, "a packed row does not unpack to 72 bytes"},
        {EntryPoint::save, 0, "the kernel could not resize the bitmap to 576 x 720"},
        {EntryPoint::info, -7, "too little data"},
        {EntryPoint::save, -11, "the bitmap to save is not 576 x 720"},
        {EntryPoint::save, -14, "the file cannot be opened for writing"},
    };
    for (const Case& c : cases) EXPECT_EQ(resultWords(c.entry, c.result), c.words) << c.result;
}

TEST(Messages, AnInputCutShortOrDamagedIsAnErrorInPlainWords) {
    const Grey g = makeGrey(40, 30, [](int x, int y) { return (x * 7 + y * 3) % 256; });
    const std::vector<uint8_t> bmp = bmpOf(g), gif = gifOf({g}), png = pngOf(g);
    // An RLE8 BMP of 4 x 4 whose runs stop in its second row: a palette, then a run of 4 and the
    // end of the first row.
    std::vector<uint8_t> rle = cut(bmpOf(makeGrey(4, 4, [](int, int) { return 0; })), 54);
    // The low bytes of header fields: where the pixel data starts, bits per pixel, the compression
    // method and the number of palette entries.
    rle[10] = 54 + 8, rle[28] = 8, rle[30] = 1, rle[46] = 2;  // data after 2 palette entries; RLE8
    // After white and black in the palette, 4, 1 is a run of four pixels of colour 1, 0, 0 ends
    // the row and 2, 0 is two pixels of colour 0. There the data stops, without the 0, 1 that ends
    // an RLE bitmap.
    rle.insert(rle.end(), {255, 255, 255, 0, 0, 0, 0, 0, 4, 1, 0, 0, 2, 0});
    auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    // Keeps the 8-byte signature, puts a gAMA chunk after it and then appends the rest of the
    // file, so each chunk is well formed and only their order is wrong.
    std::vector<uint8_t> notIhdr = cut(png, 8);
    pngChunk(&notIhdr, "gAMA", {0, 0, 0, 1}, 4);
    notIhdr.insert(notIhdr.end(), png.begin() + 8, png.end());
    struct Case {
        const char* name;
        std::string file;
        std::vector<uint8_t> bytes;
        std::string message;
        std::vector<std::string> args = {};  // default: convert @/FILE @/out.mac
    };
    // Some cases turn on one count: a PBM 9 pixels wide needs (9 + 7) / 8 = 2 bytes a row, 4 in
    // all, and has 3. In the long MacPaint file row 412 starts at 640 + 412 * 144 = 59968 and
    // would end at 60112, past the 60000 bytes that are read.
    const std::vector<Case> cases = {
        {"a BMP cut in its pixels", "in.bmp", cut(bmp, bmp.size() - 500),
         "in.bmp: the BMP image cannot be decoded: the file ends before the image does"},
        {"a GIF cut in its pixels", "in.gif", cut(gif, gif.size() / 2),
         "in.gif: the GIF image cannot be decoded: the file ends before the image does"},
        {"a PNG cut at 60 bytes", "in.png", cut(png, 60),
         "in.png: the PNG image cannot be decoded: the file ends before the image does", {}},
        {"a PNG cut in its header", "in.png", cut(png, 20), "in.png: the PNG image cannot be decoded: the file ends"},
        {"a PNG cut in its pixels", "in.png", cut(png, png.size() / 2),
         "in.png: the PNG image cannot be decoded: the file ends before the image does"},
        {"a PNG whose first chunk is not IHDR", "in.png", notIhdr, "in.png: the PNG image cannot be decoded: its data is damaged"},
        {"a raw PBM of 9 x 2 cut by one byte: its rows take 2 bytes each", "in.pbm",
         {'P', '4', '\n', '9', ' ', '2', '\n', 0x80, 0x80, 0x80},
         "in.pbm: the PBM file ends before its last pixel: its header declares 9 x 2 pixels"},
        {"a plain PGM with a word where its last sample should be", "in.pgm", text("P2\n2 1\n255\n7 x\n"),
         "in.pgm: the PGM file has something other than a number where a sample should be"},
        {"a plain PGM cut before its last sample", "in.pgm", text("P2\n2 1\n255\n7 "),
         "in.pgm: the PGM file ends before its last pixel"},
        {"a plain PPM with a sample of 11 digits", "in.ppm", text("P3\n1 1\n255\n1 2 99999999999\n"),
         "in.ppm: a PPM sample exceeds the maximum value"},
        {"a plain PBM with a 2 among its pixels", "in.pbm", text("P1\n3 1\n0 2 1\n"),
         "in.pbm: the PBM file has something other than 0 or 1 where a pixel should be"},
        {"an RLE-compressed BMP whose runs stop early", "in.bmp", rle,
         "in.bmp: the BMP image cannot be decoded: the file ends before the image does"},
        {"MacPaint that ends in row 5, converted", "in.mac", macPaintWithRows(5),
         "in.mac: the file ends in row 5 (module result -7: too little data)"},
        {"MacPaint that ends in row 5, described", "in.mac", macPaintWithRows(5),
         "packed data   unknown: the file ends in row 5", {"info", "@/in.mac"}},
        {"MacPaint longer than the loader's 60000 bytes", "in.mac", longMacPaint(),
         "in.mac: row 412 lies past the first 60000 bytes, all that the module's loader reads (module result -7: too "
         "little data)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        writeFile(dir + "/" + c.file, c.bytes);
        std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{"convert", "@/" + c.file, "@/out.mac"} : c.args;
        CommandResult r = runMacpaint(inDir(args, dir));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err + r.out, c.message)) << r.err << r.out;
        // Words of the decoders and a reason left blank must not reach the user. "does not unpack"
        // is barred too: a file cut short must be described as ending early, not as having a bad
        // row.
        for (const char* code : {"outofdata", "first not IHDR", "no SOF", "cannot be decoded: \n", "does not unpack"})
            EXPECT_FALSE(contains(r.err + r.out, code)) << r.err << r.out;
        EXPECT_FALSE(fs::exists(dir + "/out.mac"));
    }
    // The whole files convert, with the pixels they hold.
    for (const auto& file : std::vector<std::pair<std::string, std::vector<uint8_t>>>{
             {"whole.bmp", bmp}, {"whole.gif", gif}, {"whole.png", png}}) {
        SCOPED_TRACE(file.first);
        std::string dir = freshDir();
        writeFile(dir + "/" + file.first, file.second);
        writeFile(dir + "/same.pgm", pgmOf(g));
        EXPECT_TRUE(rowsOfConversion(dir, dir + "/" + file.first) == rowsOfConversion(dir, dir + "/same.pgm"));
    }
}

TEST(Messages, AnInputsFormatIsToldByItsContent) {
    const Grey g = makeGrey(48, 36, [](int x, int y) { return x * 5 + y * 2; });
    struct Case {
        const char* name;
        std::string file;
        std::vector<uint8_t> bytes;
        std::string warning;  // expected on standard error; empty: none
    };
    // The second picture of the animation runs the other way, so converting it instead of the
    // first would change the rows.
    const Grey other = makeGrey(48, 36, [](int x, int) { return 255 - x * 5; });
    // The first two names contradict the contents and convert without a warning, so it is the
    // content that decides.
    const std::vector<Case> cases = {
        {"a PNG named as MacPaint", "x.mac", pngOf(g), ""},
        {"a PGM named as a PNG", "x.png", pgmOf(g), ""},
        {"a grey PAM", "x.pam", pamOf(g, 1, "GRAYSCALE"), ""},
        {"a grey PAM with alpha, 16 bits a sample", "x.pam", pamOf(g, 2, "GRAYSCALE_ALPHA", 65535), ""},
        {"a colour PAM", "x.pam", pamOf(g, 3, "RGB"), ""},
        {"a colour PAM with alpha", "x.pam", pamOf(g, 4, "RGB_ALPHA"), ""},
        {"an animated GIF", "x.gif", gifOf({g, other}), "x.gif: an animated GIF; only its first image is converted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        writeFile(dir + "/" + c.file, c.bytes);
        writeFile(dir + "/same.pgm", pgmOf(g));
        // The same dither as rowsOfConversion uses; otherwise the two results could not be
        // compared.
        CommandResult r = runMacpaint({"convert", "--dither", "threshold", dir + "/" + c.file, dir + "/out.mac"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, c.warning.empty() ? "" : "macpaint: warning: " + dir + "/" + c.warning + "\n");
        EXPECT_TRUE(rowsByCommand(dir + "/out.mac") == rowsOfConversion(dir, dir + "/same.pgm"));
    }
    // A black-and-white PAM keeps 0 for black, unlike PBM.
    std::string dir = freshDir();
    const Grey bw = makeGrey(576, 720, [](int x, int y) { return (x / 9 + y / 7) % 2 ? 255 : 0; });
    std::string header = "P7\nWIDTH 576\nHEIGHT 720\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
    std::vector<uint8_t> pam(header.begin(), header.end());
    // In a PAM 1 stands for white, the opposite of a PBM's bit. A reader that treated the two
    // alike would give the negative of the page.
    for (uint8_t v : bw.level) pam.push_back(v ? 1 : 0);
    writeFile(dir + "/bw.pam", pam);
    EXPECT_TRUE(rowsOfConversion(dir, dir + "/bw.pam") == rowsWhere([&](int x, int y) { return bw.at(x, y) == 0; }));
}

// --- Conventions of netpbm, ImageMagick and GNU

TEST(Conventions, DashIsStandardInputOrOutputAndAnInputIsReadOnce) {
    const std::string mac = projectPath("samples/text.mac");
    std::string dir = freshDir();
    // The expected bytes come from conversions between named files, so the test asks whether
    // streams give the same and not whether the picture is right.
    ASSERT_EQ(runMacpaint({"convert", mac, dir + "/want.pbm"}).status, 0);
    ASSERT_EQ(runMacpaint({"convert", mac, dir + "/want.png"}).status, 0);
    const std::vector<uint8_t> pbm = readFile(dir + "/want.pbm"), png = readFile(dir + "/want.png");
    const std::vector<uint8_t> macBytes = readFile(mac);
    const std::string macText(macBytes.begin(), macBytes.end());
    const Grey g = makeGrey(30, 20, [](int x, int y) { return x * 8 + y; });
    writeFile(dir + "/in.pgm", pgmOf(g));
    ASSERT_EQ(runMacpaint({"convert", dir + "/in.pgm", dir + "/want.mac"}).status, 0);
    const std::vector<uint8_t> pgm = pgmOf(g);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::vector<uint8_t> wantOut;   // standard output; empty: the file @/out.* checked instead
        std::string outFile;
        std::vector<uint8_t> wantFile;
    };
    std::vector<Case> cases = {
        {"MacPaint from standard input", {"convert", "-", "@/out.png"}, macText, {}, "out.png", png},
        {"PBM to standard output", {"convert", mac, "--to", "pbm", "-"}, "", pbm, "", {}},
        {"both standard streams", {"convert", "-t", "png", "-", "-"}, macText, png, "", {}},
        {"an image from standard input", {"convert", "-", "@/out.mac"}, std::string(pgm.begin(), pgm.end()), {},
         "out.mac", {}},
#ifndef _WIN32
        {"/dev/stdin named", {"convert", "/dev/stdin", "@/out.png"}, macText, {}, "out.png", png},
#endif
    };
    // Standard input is given as a pipe would give it, once from start to end, so the command has
    // to tell the format and decode from the same reading.
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string run = freshDir();
        RunOptions options;
        options.input = c.input;
        options.binaryOutput = true;
        CommandResult r = runMacpaint(inDir(c.args, run), options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        if (!c.wantOut.empty()) {
            EXPECT_TRUE(std::vector<uint8_t>(r.out.begin(), r.out.end()) == c.wantOut);
        }
        // Compared by rows because the two files have different names, out.mac and want.mac, and
        // the name is part of the header.
        if (c.outFile == "out.mac") {
            EXPECT_TRUE(rowsByCommand(run + "/out.mac") == rowsByCommand(dir + "/want.mac"));
        } else if (!c.outFile.empty()) {
            EXPECT_TRUE(readFile(run + "/" + c.outFile) == c.wantFile);
        }
    }
    // An empty input, and a standard input the caller closed, say so.
    writeFile(dir + "/empty.png", {});
    writeFile(dir + "/empty.mac", {});
    for (const std::string name : {"empty.png", "empty.mac"}) {
        CommandResult empty = runMacpaint({"convert", dir + "/" + name, dir + "/out.mac"});
        EXPECT_EQ(empty.status, 1);
        EXPECT_EQ(empty.err, "macpaint: " + dir + "/" + name + ": is empty\n");
    }
#ifndef _WIN32
    std::vector<uint8_t> closed;
    // The shell closes standard input with <&-, and 2>&1 brings the message into the captured
    // output.
    EXPECT_EQ(runCommand("'" + macpaintPath() + "' convert - '" + dir + "/closed.mac' <&- 2>&1", &closed), 1);
    EXPECT_EQ(std::string(closed.begin(), closed.end()), "macpaint: -: cannot be read: standard input is closed\n");
#endif
    // A dash has no extension to tell the format by, so without --to this is bad usage, status 2,
    // and not a failed conversion.
    CommandResult noFormat = runMacpaint({"convert", mac, "-"});
    EXPECT_EQ(noFormat.status, 2);
    EXPECT_TRUE(contains(noFormat.err, "cannot tell the format to write from '-'")) << noFormat.err;
    // After "--" every argument is a file, even one that looks like an option.
    CommandResult ended = runMacpaint({"convert", "--", "-v", dir + "/out.png"});
    EXPECT_EQ(ended.status, 1);
    // Status 1 and "cannot be opened" show that -v was taken for a file name; as an option it
    // would have left convert with a single file, which is status 2.
    EXPECT_EQ(ended.err, "macpaint: -v: cannot be opened: No such file or directory\n");
}

TEST(Conventions, QuietOnSuccessVerboseOnRequestAndErrorsAlwaysOnStandardError) {
    const std::string mac = projectPath("samples/text.mac");
    // A MacBinary name that cannot pass through a file name: repair warns that it stores another.
    fixture::Layout colonName;
    // The colon is what repair cannot carry over from the stored name, as the warning checked at
    // the end says.
    colonName.storedName = "a:b";
    const std::string colon = freshDir() + "/colon.mac";
    writeFile(colon, fixture::macPaintFile(makeImage(ImageKind::lineArt), colonName).bytes);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;  // what standard error holds exactly ("@" the case's directory); out stays empty
    };
    // Standard error is compared whole and standard output must be empty, so each message is
    // pinned down to its last character and a stray line fails the case.
    const std::vector<Case> cases = {
        {"a conversion says nothing", {"convert", mac, "@/a.png"}, 0, ""},
        {"-v says what was written", {"convert", "-v", mac, "@/a.png"}, 0,
         "wrote @/a.png: PNG 576 x 720 from MacPaint " + mac + " (loaded at 1 bit per pixel)\n"},
        {"a batch's summary goes to standard error", {"convert", "--out-dir", "@/d", mac}, 0,
         "1 file: 1 converted, 0 failed\n"},
        {"-q silences the summary", {"convert", "-q", "--out-dir", "@/d", mac}, 0, ""},
        {"--quiet keeps errors", {"convert", "--quiet", "--out-dir", "@/d", "@/missing.mac"}, 1,
         "macpaint: @/missing.mac: cannot be opened: No such file or directory\n"},
        {"-qv: what was written, no summary", {"convert", "-qv", "--out-dir", "@/d", mac}, 0,
         "wrote @/d/text.png: PNG 576 x 720 from MacPaint " + mac + " (loaded at 1 bit per pixel)\n"},
        {"repair -q: no warning of how the file was read", {"repair", "-q", fixtures().across, "@/r.mac"}, 0, ""},
        {"repair -q: no warning of the name stored", {"repair", "-q", colon, "@/r.mac"}, 0, ""},
        {"repair --quiet keeps errors", {"repair", "--quiet", "@/missing.mac", "@/r.mac"}, 1,
         "macpaint: @/missing.mac: cannot be opened: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        const std::vector<std::string> args = inDir(c.args, dir);
        CommandResult r = runMacpaint(args);
        const std::string err = atDir(c.err, dir);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
    }
    // What -q silences: repair warns of a file it salvaged, and of a name it cannot keep.
    CommandResult warned = runMacpaint({"repair", fixtures().across, freshDir() + "/r.mac"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err.rfind("macpaint: warning: " + fixtures().across + ": salvaged by stream decoding", 0), 0u)
        << warned.err;
    warned = runMacpaint({"repair", colon, freshDir() + "/r.mac"});
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.err.rfind("macpaint: warning: " + colon + ": the stored name \"a:b\" cannot pass", 0), 0u)
        << warned.err;
}

TEST(Conventions, VersionShortOptionsFormatNamesInAnyCaseAndMissingParentFolders) {
    CommandResult version = runMacpaint({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version is the one the test was built with, joined into the text at compile time, and
    // the next line must begin with the module.
    EXPECT_EQ(version.out.rfind("macpaint " MACPAINT_VERSION "\nmodule ", 0), 0u) << version.out;
#ifdef _WIN32
    EXPECT_TRUE(contains(version.out, "macpaint.dll\n")) << version.out;
#else
    EXPECT_TRUE(contains(version.out, "/libmacpaint.so.1\n")) << version.out;
#endif
    // The letter gives the same answer with a command before it, although no files follow.
    EXPECT_EQ(runMacpaint({"-V"}).out, version.out);
    EXPECT_EQ(runMacpaint({"convert", "-V"}).out, version.out);

    const std::string mac = projectPath("samples/text.mac");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string output;  // the file that must appear under the case's directory
    };
    // Outputs without an extension leave -t or --to as the only source of the format, so a form
    // that was parsed wrongly ends in an error. In -vqtbmp the letters v and q take no value, and
    // t takes the rest, bmp.
    const std::vector<Case> cases = {
        {"-t FORMAT", {"convert", "-t", "pbm", mac, "@/out"}, "out"},
        {"-tFORMAT", {"convert", "-tbmp", mac, "@/out"}, "out"},
        {"letters bundled, the last with its value", {"convert", "-vqtbmp", mac, "@/out"}, "out"},
        {"a bundle whose last letter takes the next argument", {"convert", "-vt", "pbm", mac, "@/out"}, "out"},
        {"--to=FORMAT", {"convert", "--to=pbm", mac, "@/out"}, "out"},
        {"-jN bundled", {"convert", "-qj2", "--out-dir", "@/d", mac}, "d/text.png"},
        {"--to in capitals", {"convert", "--to", "PNG", mac, "@/out"}, "out"},
        {"-j N", {"convert", "-j", "2", "--out-dir", "@/d", mac}, "d/text.png"},
        {"--out-dir makes its parents", {"convert", "--out-dir", "@/a/b/c", mac}, "a/b/c/text.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        const std::vector<std::string> args = inDir(c.args, dir);
        CommandResult r = runMacpaint(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(dir + "/" + c.output));
    }
    CommandResult help = runMacpaint({"convert", "--help"});
    for (const char* m : {"-t, --to FORMAT", "-j, --jobs N", "-v, --verbose", "-q, --quiet", "PAM",
                          "the first image is converted", "MACPAINT_MEMORY_LIMIT"})
        EXPECT_TRUE(contains(help.out, m)) << "missing: " << m;
}

TEST(Conventions, MacPaintBecomesA1BitPngOrBmpUnlessADepthAsksForMore) {
    const std::string mac = projectPath("samples/scene.mac");
    std::string dir = freshDir();
    struct Case {
        const char* file;
        std::vector<std::string> options;
        // 24 is the bit depth in a PNG's IHDR and 28 the bits per pixel in a BMP's header.
        size_t at;      // the byte that holds the bits per pixel
        uint8_t bits;
    };
    const std::vector<Case> cases = {
        {"one.png", {}, 24, 1}, {"eight.png", {"--depth", "8"}, 24, 8},
        {"one.bmp", {}, 28, 1}, {"deep.bmp", {"--depth", "24"}, 28, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"convert", mac, dir + "/" + c.file};
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        ASSERT_EQ(runMacpaint(args).status, 0);
        std::vector<uint8_t> bytes = readFile(dir + "/" + c.file);
        ASSERT_GT(bytes.size(), c.at);
        EXPECT_EQ(bytes[c.at], c.bits);
    }
    std::vector<uint8_t> png = readFile(dir + "/one.png");
    EXPECT_EQ(png[25], 0) << "grey";
    EXPECT_LT(png.size(), readFile(dir + "/eight.png").size()) << "smaller than the 8-bit PNG";
    std::vector<uint8_t> bmp = readFile(dir + "/one.bmp");
    // The palette follows the 14 + 40 bytes of headers: two entries of 4 bytes, blue, green, red
    // and one unused.
    std::vector<uint8_t> palette(bmp.begin() + 54, bmp.begin() + 62);
#ifdef _WIN32
    palette[3] = palette[7] = 0;  // Wine's imaging component writes 255 into each entry's unused fourth byte
#endif
    // White comes first, so index 1 is black, as a set bit is in a MacPaint row.
    EXPECT_EQ(palette, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0})) << "a palette of white and black";
}

#ifndef _WIN32
TEST(Conventions, TheProgressLineFitsANarrowTerminal) {
    if (runCommand("command -v script >/dev/null", nullptr) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    std::string dir = freshDir();
    std::vector<uint8_t> shown;
    // stty narrows the terminal that script has made, within the same shell, before the command
    // starts and asks for its width.
    ASSERT_EQ(runCommand("script -qec \"stty cols 24; '" + macpaintPath() + "' convert --jobs 2 --out-dir '" + dir +
                             "' '" + projectPath("samples/text.mac") + "' '" + projectPath("samples/scene.mac") +
                             "' '" + projectPath("samples/drawing.mac") + "'\" /dev/null",
                         &shown),
              0);
    std::string text(shown.begin(), shown.end());
    // In 24 columns the short form is expected instead of "3 of 3 files done, 0 failed", which has
    // 28 characters.
    EXPECT_TRUE(contains(text, "\r3/3, 0 failed")) << text;
    // Every update starts at the line's beginning and stays within 23 columns.
    size_t updates = 0;
    // Each carriage return starts an update, which lasts until the next one, a line end or an
    // escape sequence. The limit is 23 and not 24, because a full line can move the cursor to the
    // next row, and a carriage return would then no longer reach the start of the old one.
    for (size_t at = text.find('\r'); at != std::string::npos; at = text.find('\r', at + 1)) {
        size_t end = text.find_first_of("\r\n\033", at + 1);
        std::string update = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        EXPECT_LE(update.size(), 23u) << update;
        // A carriage return directly before a line end or an escape sequence draws nothing and is
        // not counted.
        updates += !update.empty();
    }
    // Three files were converted, so at least three updates must have been drawn.
    EXPECT_GE(updates, 3u);
}
#endif

}  // namespace
