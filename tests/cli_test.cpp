// The `macpaint` command, run as a user runs it: conversions both ways checked against netpbm,
// ImageMagick and GraphicsMagick, `info` on real files, every error path, and batches on many
// threads.
#include <stdio.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>
#include "host/host.h"
#include "testkit/command.h"
#include "testkit/fixtures.h"
#include "testkit/harness.h"
#include "testkit/peers.h"
#include "testkit/save_host.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;

// Every case works in a new empty directory under one base, removed when the suite ends.
class TemporaryFiles : public ::testing::Environment {
public:
    void TearDown() override {
        std::error_code ignored;
        if (!base.empty()) fs::remove_all(base, ignored);
    }
    std::string base;
};
TemporaryFiles* const temporaryFiles =
    static_cast<TemporaryFiles*>(::testing::AddGlobalTestEnvironment(new TemporaryFiles));

std::string freshDir() {
    static int serial = 0;
    if (temporaryFiles->base.empty()) temporaryFiles->base = tempDir();
    std::string dir = temporaryFiles->base + "/case" + std::to_string(++serial);
    fs::create_directories(dir);
    return dir;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A grey image, one byte a pixel, and its PGM file.
struct Grey {
    int width, height;
    std::vector<uint8_t> level;
    uint8_t at(int x, int y) const { return level[size_t(y) * width + x]; }
};

Grey makeGrey(int width, int height, const std::function<int(int, int)>& f) {
    Grey g{width, height, std::vector<uint8_t>(size_t(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) g.level[size_t(y) * width + x] = uint8_t(std::min(255, std::max(0, f(x, y))));
    return g;
}

std::vector<uint8_t> pgmOf(const Grey& g) {
    std::string header = "P5\n" + std::to_string(g.width) + " " + std::to_string(g.height) + "\n255\n";
    std::vector<uint8_t> bytes(header.begin(), header.end());
    bytes.insert(bytes.end(), g.level.begin(), g.level.end());
    return bytes;
}

// MacPaint rows of a page-sized function: 1 (black) where it says so.
std::vector<uint8_t> rowsWhere(const std::function<bool(int, int)>& black) {
    std::vector<uint8_t> rows(size_t(kRowBytes) * kHeight, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (black(x, y)) rows[size_t(y) * kRowBytes + x / 8] |= uint8_t(0x80 >> (x % 8));
    return rows;
}

// A scene with every grey level: a ramp, a disc and stripes.
int sceneLevel(int x, int y) {
    int v = x * 255 / (kWidth - 1);
    int dx = x - 300, dy = y - 300;
    if (dx * dx + dy * dy < 150 * 150) v = 255 - y * 255 / kHeight;
    if (y > 600 && (x / 12) % 2) v = 40;
    return v;
}

// The rows the command itself decodes a MacPaint file to.
std::vector<uint8_t> rowsByCommand(const std::string& macPaint) {
    std::string pbm = freshDir() + "/rows.pbm";
    CommandResult r = runMacpaint({"convert", macPaint, pbm});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint8_t> rows;
    EXPECT_TRUE(parsePbm(readFile(pbm), &rows)) << macPaint;
    return rows;
}

const std::vector<Peer> allPeers = {Peer::netpbm, Peer::imageMagick, Peer::graphicsMagick};

// Files of the test kit, written once: pages that load in full (both header forms), and the two
// kinds that break the row rules.
struct Fixtures {
    std::string macBinary, plain, wide, across;
};
const Fixtures& fixtures() {
    static Fixtures f;
    if (f.macBinary.empty()) {
        const std::string dir = freshDir();
        fixture::Layout plain;
        plain.macBinary = false;
        plain.trailing = 143;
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
const std::vector<std::string> ownSamples = {"drawing", "text", "scene"};

std::vector<std::string> macPaintInputs() {
    std::vector<std::string> paths;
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
        CommandResult r = runMacpaint({"convert", input, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "wrote " + out + ": PBM 576 x 720 from MacPaint")) << r.out;
        std::vector<uint8_t> netpbm;
        ASSERT_EQ(runCommand("macptopbm '" + input + "' 2>/dev/null", &netpbm), 0);
        EXPECT_TRUE(readFile(out) == netpbm) << "the PBM differs from macptopbm's";
    }
    SKIP_WITHOUT_REAL_SAMPLES();
}
#endif

TEST(MacPaintToImage, EveryDepthAndFormatShowsTheSamePicture) {
    const std::string input = projectPath("samples/scene.mac");
    const std::vector<uint8_t> rows = rowsByCommand(input);
    std::string dir = freshDir();
    std::vector<uint8_t> firstPng;
    for (const char* depth : {"1", "4", "8", "24", "32"}) {
        SCOPED_TRACE(std::string("depth ") + depth);
        for (const char* format : {"png", "bmp", "pbm"}) {
            std::string out = dir + "/d" + depth + "." + format;
            CommandResult r = runMacpaint({"convert", "--depth", depth, input, out});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(contains(r.out, std::string("loaded at ") + depth + " bit")) << r.out;
        }
        std::vector<uint8_t> pbm;
        ASSERT_TRUE(parsePbm(readFile(dir + "/d" + depth + ".pbm"), &pbm));
        EXPECT_TRUE(pbm == rows) << "the PBM of a bitmap of this depth";
        std::vector<uint8_t> png = readFile(dir + "/d" + depth + ".png");
        if (firstPng.empty()) firstPng = png;
        EXPECT_TRUE(png == firstPng) << "the PNG of a bitmap of this depth";
        if (!peerAvailable(Peer::imageMagick)) continue;
        for (const char* format : {"png", "bmp"}) {
            std::vector<uint8_t> decoded, pixels;
            std::string file = dir + "/d" + depth + "." + format;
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
    std::vector<std::string> options;
    std::vector<uint8_t> want;
};

std::vector<ToMacPaintCase> toMacPaintCases() {
    const Grey scene = makeGrey(kWidth, kHeight, sceneLevel);
    auto threshold = [](const Grey& g, int level) {
        return rowsWhere([&](int x, int y) { return g.at(x, y) < level; });
    };
    auto dithered = [](const Grey& g, Dither d, int level) {
        std::vector<uint8_t> rows(size_t(kRowBytes) * kHeight);
        SaveOptions options;
        options.dither = d;
        options.threshold = level;
        ditherRows(g.level.data(), options, rows.data());
        return rows;
    };
    // Shapes in black and white whose place on the page each fit decides exactly.
    auto shape = [](int x, int y) { return ((x / 24 + y / 30) % 2 == 0 || x * 2 == y) ? 0 : 255; };
    const Grey band = makeGrey(576, 360, shape);
    const Grey wide = makeGrey(1152, 720, shape);
    const Grey pairs = makeGrey(1152, 720, [&](int x, int y) { return shape(x / 2, y); });
    const Grey blocks = makeGrey(1152, 1440, [&](int x, int y) { return sceneLevel(x / 2, y / 2); });
    std::vector<std::string> thresholdOnly = {"--dither", "threshold"};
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
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        CommandResult r = runMacpaint(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(rowsByCommand(dir + "/out.mac") == c.want) << "the command's own reading";
        for (Peer peer : allPeers) {
            if (!peerAvailable(peer)) continue;
            std::vector<uint8_t> rows;
            ASSERT_TRUE(peerDecode(peer, dir + "/out.mac", &rows)) << peerName(peer);
            EXPECT_TRUE(rows == c.want) << peerName(peer) << " reads other pixels";
        }
        EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"in.pgm", "out.mac"}));
    }
}

TEST(ImageToMacPaint, TheFileCarriesTheOutputsNameInItsMacBinaryHeader) {
    std::string dir = freshDir();
    ASSERT_EQ(runMacpaint({"convert", projectPath("samples/text.png"), dir + "/Letter.mac"}).status, 0);
    std::vector<uint8_t> file = readFile(dir + "/Letter.mac");
    ASSERT_GT(file.size(), 640u);
    EXPECT_EQ(file[1], 10);
    EXPECT_EQ(std::string(file.begin() + 2, file.begin() + 12), "Letter.mac");
    EXPECT_EQ(std::string(file.begin() + 65, file.begin() + 73), "PNTGMPNT");
}

TEST(ImageToMacPaint, MacPaintInputIsWrittenAgainWithTheSamePixels) {
    for (const std::string& input : macPaintInputs()) {
        SCOPED_TRACE(input);
        std::string out = freshDir() + "/again.mac";
        ASSERT_EQ(runMacpaint({"convert", input, out}).status, 0);
        std::vector<uint8_t> want = rowsByCommand(input);
        EXPECT_TRUE(rowsByCommand(out) == want);
        for (Peer peer : allPeers) {
            std::vector<uint8_t> rows;
            if (!peerAvailable(peer)) continue;
            EXPECT_TRUE(peerDecode(peer, out, &rows) && rows == want) << peerName(peer);
        }
    }
}

TEST(ImageToMacPaint, AnImageOfTheLongestRowsIsWrittenIn53248BytesWithoutWarningAndReadsBackWhole) {
    // Columns of 8 white and 16 black pixels: every row goes out as one literal of 73 bytes.
    const Grey stripes = makeGrey(kWidth, kHeight, [](int x, int) { return x % 24 < 8 ? 255 : 0; });
    std::string dir = freshDir();
    writeFile(dir + "/stripes.pgm", pgmOf(stripes));
    CommandResult r = runMacpaint({"convert", dir + "/stripes.pgm", dir + "/stripes.mac"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(dir + "/stripes.mac").size(), 53248u);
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
        std::string out = freshDir() + "/" + name + ".mac";
        CommandResult r = runMacpaint({"convert", projectPath("samples/" + name + ".png"), out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readFile(out) == readFile(projectPath("samples/" + name + ".mac")));
    }
}

// --- info

struct InfoCase {
    const char* file;
    std::vector<std::string> lines;
};

TEST(Info, TellsTheLayoutOfRealFilesAsTheirSourcesRecordIt) {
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
    version0.version = 0;
    version0.storedName = "TIGER.PIC";
    version3.version = 3;
    version3.trailing = 503;
    plain.macBinary = false;
    plain.trailing = 143;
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
        lines.push_back("packed data   " + std::to_string(file.packedBytes()) + " bytes");
        lines.push_back("rows          all 720 decode");
        for (const std::string& line : lines) EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\n" << r.out;
    }
}

TEST(Info, FilesThatDoNotLoadSayWhereAndWhyAndFailTheCommand) {
    std::string dir = freshDir();
    writeFile(dir + "/notes.txt", std::vector<uint8_t>(700, 'x'));
    struct Case {
        std::string path;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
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
        for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.out, line)) << "missing: " << line << "\n" << r.out;
        for (const std::string& line : c.absent) EXPECT_FALSE(contains(r.out, line)) << r.out;
    }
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
};

TEST(Errors, AFailedConversionNamesTheFileSaysWhyAndLeavesNoOutput) {
    const std::string text = projectPath("samples/text.png"), textMac = projectPath("samples/text.mac");
#ifdef _WIN32
    const std::string directoryInput = "dir.mac: cannot be opened: Permission denied (module result -10: the file cannot be opened)";
    const std::string directoryOutput = "outdir.png: cannot be written: it is a directory";
#else
    const std::string directoryInput = "dir.mac: cannot be read: Is a directory (module result -7: too little data)";
    const std::string directoryOutput = "outdir.png: cannot be written: Is a directory";
#endif
    std::vector<ErrorCase> cases = {
        {"a missing MacPaint file", {"@/missing.mac", "@/out.png"},
         "missing.mac: cannot be opened: No such file or directory (module result -10: the file cannot be opened)"},
        {"a missing image", {"@/missing.png", "@/out.mac"}, "missing.png: cannot be opened: No such file or directory"},
        {"an input that cannot be read", {"@/dir.mac", "@/out.png"}, directoryInput},
        {"a file that is neither MacPaint nor an image", {"@/notes.txt", "@/out.png"},
         "notes.txt: not an image in a format this command reads (PNG, JPEG, GIF, BMP, PBM, PGM, PPM), nor MacPaint "
         "(module result -9: not a MacPaint file)"},
        {"a file named as MacPaint that is not", {"@/notes.mac", "@/out.png"},
         "notes.mac: not a MacPaint file (module result -9)"},
        {"MacPaint whose first row runs past 72 bytes (the test kit's)", {fixtures().wide, "@/out.png"},
         "wide.mac: a packed row does not unpack to 72 bytes, at row 0 (module result 0)"},
        {"MacPaint cut short after 105 rows (the test kit's)", {"@/cut.mac", "@/out.png"},
         "cut.mac: too little data, at row 105"},
        {"MacPaint cut short, written as MacPaint (the test kit's)", {"@/cut.mac", "@/out.mac"},
         "cut.mac: too little data, at row 105"},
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
        {"MacPaint cut short after 105 rows", {"@/short.mac", "@/out.png"}, "short.mac: too little data, at row 105"},
        {"MacPaint cut short, written as MacPaint", {"@/short.mac", "@/out.mac"}, "short.mac: too little data, at row 105"},
        {"a failure leaves an older output as it was", {samplePath("disney.mac"), "@/keep.png"}, "(module result 0)"},
    };
    if (haveRealSamples()) cases.insert(cases.end(), real.begin(), real.end());
    const Bytes cut = fixture::macPaintFile(makeImage(ImageKind::lineArt)).cutInRow(105);
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = freshDir();
        fs::create_directories(dir + "/dir.mac");
        fs::create_directories(dir + "/outdir.png");
        writeFile(dir + "/notes.txt", std::vector<uint8_t>(700, 'n'));
        writeFile(dir + "/notes.mac", std::vector<uint8_t>(700, 'n'));
        if (haveRealSamples()) {
            std::vector<uint8_t> tiger = readFile(samplePath("tiger.mac"));
            writeFile(dir + "/short.mac", std::vector<uint8_t>(tiger.begin(), tiger.begin() + 2000));
        }
        writeFile(dir + "/cut.mac", cut);
        std::vector<uint8_t> badPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1};
        writeFile(dir + "/bad.png", badPng);
        writeFile(dir + "/in.pgm", pgmOf(makeGrey(8, 8, [](int x, int) { return x * 30; })));
        writeFile(dir + "/keep.png", {'o', 'l', 'd'});
        const std::vector<std::string> before = filesIn(dir);
        std::vector<std::string> args = {"convert"};
        for (std::string a : c.args) args.push_back(a[0] == '@' ? dir + a.substr(1) : a);
        CommandResult r = runMacpaint(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "macpaint: ") && contains(r.err, c.message)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(filesIn(dir), before) << "no output and no partial file";
        EXPECT_TRUE(readFile(dir + "/keep.png") == std::vector<uint8_t>({'o', 'l', 'd'}));
    }
    SKIP_WITHOUT_REAL_SAMPLES();
}

#ifndef _WIN32  // a Windows program without its DLLs does not start at all
TEST(Errors, ACommandWithoutItsModuleSaysSo) {
    std::string dir = freshDir();
    fs::copy_file(macpaintPath(), dir + "/macpaint");
    fs::permissions(dir + "/macpaint", fs::perms::owner_all);
    CommandResult r = runProgram(dir + "/macpaint", {"info", projectPath("samples/scene.mac")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "macpaint: cannot load the module: " + dir + "/libmacpaint.so")) << r.err;
}
#endif

TEST(Errors, BadUsageExplainsItselfAndExitsWithTwo) {
    const std::vector<ErrorCase> cases = {
        {"an unknown command", {"frobnicate"}, "unknown command 'frobnicate'"},
        {"convert with one file", {"convert", "a.mac"}, "convert needs IN and OUT, or --out-dir DIR and FILEs"},
        {"convert with three files", {"convert", "a.mac", "b.png", "c.png"},
         "convert needs IN and OUT, or --out-dir DIR and FILEs"},
        {"an output of no known format", {"convert", "a.mac", "b.tiff"},
         "cannot tell the format to write from 'b.tiff': name it .mac, .png, .pbm or .bmp, or use --to"},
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
         "--jobs must be a number from 1 to 1024, not '0'"},
        {"a format that cannot be written", {"convert", "--to", "jpeg", "a.mac", "b"},
         "--to must be mac, png, pbm or bmp, not 'jpeg'"},
        {"info without files", {"info"}, "info needs at least one FILE"},
        {"a batch without files", {"convert", "--out-dir", "d"}, "--out-dir needs at least one FILE"},
    };
    std::string dir = freshDir();
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = runMacpaint(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "macpaint: " + c.message + "\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "Try 'macpaint ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        CommandResult r = runMacpaint(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        for (const std::string& m : c.mentions) EXPECT_TRUE(contains(r.out, m)) << "missing: " << m;
        EXPECT_EQ(r.err, "");
    }
}

// --- Batches

// Writes varied grey images, some of other sizes than the page (resized) and some of its size,
// and copies of the MacPaint samples, into dir.
std::vector<std::string> batchInputs(const std::string& dir, int resized, int pages, int copies) {
    std::vector<std::string> paths;
    uint32_t seed = 1;
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % range;
    };
    for (int i = 0; i < resized + pages; ++i) {
        int w = i < resized ? 16 + int(next(1000)) : kWidth, h = i < resized ? 16 + int(next(1000)) : kHeight;
        int cx = int(next(uint32_t(w))), cy = int(next(uint32_t(h))), r = 1 + int(next(300)), tone = int(next(256));
        Grey g = makeGrey(w, h, [&](int x, int y) {
            int dx = x - cx, dy = y - cy;
            return dx * dx + dy * dy < r * r ? tone : (x * 255 / w + y * 255 / h) / 2;
        });
        std::string path = dir + "/image" + std::to_string(i) + ".pgm";
        writeFile(path, pgmOf(g));
        paths.push_back(path);
    }
    std::vector<std::string> macs = macPaintInputs();
    for (int i = 0; i < copies; ++i) {
        std::string path = dir + "/page" + std::to_string(i) + ".mac";
        writeFile(path, readFile(macs[size_t(i) % macs.size()]));
        paths.push_back(path);
    }
    return paths;
}

TEST(Batch, FiveHundredFilesOnEveryCoreGiveTheBytesOfOneThread) {
    std::string dir = freshDir();
    fs::create_directories(dir + "/in");
    std::vector<std::string> inputs = batchInputs(dir + "/in", 40, 160, 300);
    inputs.push_back(fixtures().wide);
    inputs.push_back(dir + "/in/missing.png");
    const std::string cores = std::to_string(std::max(2u, std::thread::hardware_concurrency()));
    std::vector<std::string> one = {"convert", "--jobs", "1", "--out-dir", dir + "/one"};
    std::vector<std::string> all = {"convert", "--jobs", cores, "--out-dir", dir + "/all"};
    one.insert(one.end(), inputs.begin(), inputs.end());
    all.insert(all.end(), inputs.begin(), inputs.end());
    CommandResult first = runMacpaint(one), second = runMacpaint(all);
    for (const CommandResult* r : {&first, &second}) {
        EXPECT_EQ(r->status, 1) << "two files fail";
        EXPECT_EQ(r->out, "502 files: 500 converted, 2 failed\n");
        EXPECT_TRUE(contains(r->err, "wide.mac: a packed row does not unpack to 72 bytes, at row 0")) << r->err;
        EXPECT_TRUE(contains(r->err, "missing.png: cannot be opened")) << r->err;
        EXPECT_FALSE(contains(r->err, "\r")) << "no progress line when standard error is no terminal";
    }
    std::vector<std::string> names = filesIn(dir + "/one");
    ASSERT_EQ(names.size(), 500u);
    EXPECT_EQ(filesIn(dir + "/all"), names);
    EXPECT_TRUE(std::count_if(names.begin(), names.end(), [](const std::string& n) {
                    return n.size() > 4 && n.substr(n.size() - 4) == ".png";
                }) == 300);
    int different = 0;
    for (const std::string& name : names) different += readFile(dir + "/one/" + name) != readFile(dir + "/all/" + name);
    EXPECT_EQ(different, 0) << "outputs that differ between one thread and " << cores;
}

#ifndef _WIN32
TEST(Batch, OnATerminalAProgressLineCountsTheFiles) {
    if (runCommand("command -v script >/dev/null", nullptr) != 0) GTEST_SKIP() << "script (util-linux) is not installed";
    std::string dir = freshDir();
    std::vector<uint8_t> shown;
    // script gives the command a terminal and passes on what appears there.
    ASSERT_EQ(runCommand("script -qec \"'" + macpaintPath() + "' convert --jobs 2 --out-dir '" + dir + "' '" +
                             projectPath("samples/drawing.mac") + "' '" + projectPath("samples/text.mac") + "'\" /dev/null",
                         &shown),
              0);
    std::string text(shown.begin(), shown.end());
    EXPECT_TRUE(contains(text, "\r2 of 2 files done, 0 failed")) << text;
    EXPECT_TRUE(contains(text, "2 files: 2 converted, 0 failed")) << text;
}
#endif

TEST(Batch, OutputsAreNamedAfterTheirInputsAndNeverShared) {
    std::string dir = freshDir();
    const Grey g = makeGrey(100, 100, [](int x, int y) { return x + y; });
    writeFile(dir + "/a.pgm", pgmOf(g));
    writeFile(dir + "/a.ppm", std::vector<uint8_t>({'P', '6', '\n', '1', ' ', '1', '\n', '2', '5', '5', '\n', 0, 0, 0}));
    writeFile(dir + "/b.mac", readFile(projectPath("samples/scene.mac")));
    CommandResult r = runMacpaint({"convert", "--out-dir", dir + "/out", dir + "/a.pgm", dir + "/a.ppm", dir + "/b.mac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "3 files: 2 converted, 1 failed\n");
    EXPECT_TRUE(contains(r.err, "a.ppm: not converted: " + dir + "/out/a.mac is already the output of " + dir + "/a.pgm"))
        << r.err;
    EXPECT_EQ(filesIn(dir + "/out"), (std::vector<std::string>{"a.mac", "b.png"}));
    CommandResult single = runMacpaint({"convert", dir + "/a.pgm", dir + "/single.mac"});
    ASSERT_EQ(single.status, 0);
    std::vector<uint8_t> batch = readFile(dir + "/out/a.mac"), alone = readFile(dir + "/single.mac");
    ASSERT_EQ(batch.size(), alone.size());
    // Past the stored name, only the header's CRC, which covers the name, may differ.
    EXPECT_TRUE(std::equal(batch.begin() + 65, batch.begin() + 124, alone.begin() + 65) &&
                std::equal(batch.begin() + 126, batch.end(), alone.begin() + 126))
        << "same pixels as a single conversion";

    CommandResult pbm = runMacpaint({"convert", "--to", "pbm", "--out-dir", dir + "/pbm", dir + "/b.mac"});
    EXPECT_EQ(pbm.status, 0) << pbm.err;
    EXPECT_EQ(filesIn(dir + "/pbm"), std::vector<std::string>{"b.pbm"});
}

}  // namespace
