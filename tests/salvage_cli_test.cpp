// The `macpaint` command on MacPaint files that the module refuses or reads only in part: what
// `info` says of them, `convert --salvage` (single and batch), `repair` (checked against the
// module and the peers) and `patterns`.
#include <stdio.h>
#include <string.h>
#include <algorithm>
#include <filesystem>
#include "testkit/command.h"
#include "testkit/damage_table.h"
#include "testkit/damaged_files.h"
#include "testkit/harness.h"
#include "testkit/peers.h"

namespace fs = std::filesystem;

namespace {

using damaged::Bytes;

// Runs the `macpaint` command on files written to a fresh directory and compares its exit status,
// its message text and the pixel rows it writes. Status 0 means a picture in full, 1 a file that
// is refused or read only in part, 2 wrong usage. Inputs come from damaged::files(), whose order
// some tests rely on, from the damage table, from bytes joined in the test itself and from real
// samples, without which their tests are skipped. Repaired files are judged by rowsByModule, which
// converts without --salvage, and by the peers that are installed, so the salvage reader never
// vouches for its own output.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The rows the module reads from a MacPaint file, through the command without --salvage.
Bytes rowsByModule(const std::string& macPaint) {
    const std::string pbm = freshDir() + "/module.pbm";
    // Run without --salvage, so the rows can come only from the module's own loader.
    CommandResult r = runMacpaint({"convert", macPaint, pbm});
    // A function that returns a value cannot use the ASSERT macros, which return nothing. After a
    // failure here the run goes on, and the caller then compares whatever rows holds.
    EXPECT_EQ(r.status, 0) << r.err;
    Bytes rows;
    EXPECT_TRUE(parsePbm(readFile(pbm), &rows)) << macPaint;
    return rows;
}

// Each damaged file written into dir under its name.
std::vector<damaged::File> writeDamaged(const std::string& dir) {
    // The order of damaged::files() is kept in the result: one test takes files[2] as the
    // version-3 file, and the repair test pairs its expected names with the files by index.
    std::vector<damaged::File> files = damaged::files();
    for (const damaged::File& f : files) writeFile(dir + "/" + f.name, f.bytes);
    return files;
}

// The real files that need salvage, and the correct decoding of each: netpbm's for the stream-
// packed one, the image read from byte 640 for the one behind a blank header.
struct RealCase {
    const char* file;
    // Pasted into the command line directly before the quoted path, so a value that is not empty
    // must end in a space: "-extraskip 128 " gives macptopbm -extraskip 128 'path'.
    const char* netpbmOptions;
    // The words expected after "salvaged by " in the warning of convert --salvage.
    const char* reading;
    // The whole text of info's diagnosis line after its label; the tests add the line end, so
    // nothing more may follow it.
    const char* diagnosis;
};
// The repair test for real files keeps its stored names in a parallel array, so a case added or
// moved here needs the same change there. The 640 in the second diagnosis is the blank 128-byte
// header plus the 512 bytes of the MacPaint header.
const std::vector<RealCase> realCases = {
    {"pixarpict.mac", "", "stream decoding",
     "rows are packed as one stream: runs cross row ends from row 0 on; `--salvage` reads all 720 rows"},
    {"disney.mac", "-extraskip 128 ", "the other image start",
     "the image starts at 640, after a blank 128-byte header; `--salvage` reads all 720 rows"},
};

TEST(Info, SaysWhatIsWrongWithEachDamagedFileAndWhichReadingDecodesIt) {
    const std::string dir = freshDir();
    for (const damaged::File& f : writeDamaged(dir)) {
        SCOPED_TRACE(f.kind);
        CommandResult r = runMacpaint({"info", dir + "/" + f.name});
        // Status 1 is expected even where the diagnosis says that salvage reads all rows, because
        // info judges the file by what the module does with it.
        EXPECT_EQ(r.status, 1);
        // Label and line end are part of the text searched for, so a diagnosis with extra words at
        // either end fails.
        EXPECT_TRUE(contains(r.out, "  diagnosis     " + std::string(f.diagnosis) + "\n")) << r.out;
    }
    // The pattern line is checked apart from the diagnosis: damage to the rows leaves the header's
    // patterns readable, while a table of zeros in a version-0 header counts as no patterns.
    CommandResult stream = runMacpaint({"info", dir + "/stream.mac"});
    EXPECT_TRUE(contains(stream.out, "  patterns      38 in the version-2 header, 36 different\n")) << stream.out;
    CommandResult blank = runMacpaint({"info", dir + "/blank.mac"});
    EXPECT_TRUE(contains(blank.out, "  patterns      none: the version-0 header's pattern table is all zero\n")) << blank.out;
}

TEST(Info, SaysWhereAFileWithoutRowsEnds) {
    const std::string dir = freshDir();
    // The MacBinary header takes 128 bytes and the MacPaint header 512, so row 0 starts at byte
    // 640. A cut at 600 falls inside the MacPaint header, and a cut at 641 leaves one byte of row
    // 0.
    const Bytes whole = damaged::join({damaged::macBinaryHeader("Cut", "PNTG"), damaged::macPaintHeader(2),
                                       damaged::packRows(damaged::picture())});
    writeFile(dir + "/cut.mac", Bytes(whole.begin(), whole.begin() + 600));
    writeFile(dir + "/row0.mac", Bytes(whole.begin(), whole.begin() + 641));
    // Of version 0 without MacBinary header the probe refuses them: too little data.
    const Bytes v0 = damaged::join({damaged::macPaintHeader(0), damaged::packRows(damaged::picture())});
    // With no MacBinary header the rows start at byte 512: 513 bytes hold one byte of row 0, and
    // 300 bytes end inside the header.
    writeFile(dir + "/plain.mac", Bytes(v0.begin(), v0.begin() + 513));
    writeFile(dir + "/plainheader.mac", Bytes(v0.begin(), v0.begin() + 300));
    // Zero bytes are valid packed data, since the pair 0, 0 unpacks to one zero byte. A row then
    // takes 144 bytes and 720 rows take 103680, so this file is long enough to pass for a blank
    // picture; the diagnosis must still say that it holds no packed rows.
    writeFile(dir + "/zeros.mac", Bytes(200000, 0));
    const struct {
        const char* name;
        const char* diagnosis;
    } cases[] = {
        {"cut.mac", "the file ends at byte 600, inside the MacPaint header; the salvage reader decodes no row of it"},
        {"row0.mac", "the file ends at byte 641, inside row 0; the salvage reader decodes no row of it"},
        {"plain.mac", "the file ends at byte 513, inside row 0; the salvage reader decodes no row of it"},
        {"plainheader.mac", "the file ends at byte 300, inside the MacPaint header; the salvage reader decodes no row of it"},
        {"zeros.mac", "the file holds only zero bytes from byte 512 on, no packed rows; the salvage reader decodes no "
                      "row of it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandResult r = runMacpaint({"info", dir + "/" + c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "  diagnosis     " + std::string(c.diagnosis) + "\n")) << r.out;
    }
}

TEST(Info, SaysWhyThePackedDataIsUnknown) {
    const std::string dir = freshDir();
    // With both headers present and whole, what is wrong lies in the packed bytes that each case
    // adds after them.
    const Bytes header = damaged::join({damaged::macBinaryHeader("Unknown", "PNTG"), damaged::macPaintHeader(2)});
    const Bytes rows = damaged::packRows(damaged::picture());
    // The three cases give three reasons. The first has 1000 good bytes and then zeros, so the
    // early rows decode and row 53 meets the zeros. In the second, 0x80 taken as a run count means
    // 257 - 128 = 129 copies, more than the 72 bytes of a row. In the third, 0x10 announces 17
    // literal bytes and none follow.
    const struct {
        const char* name;
        Bytes file;
        const char* packedData;
    } cases[] = {
        {"zeros.mac", damaged::join({header, Bytes(rows.begin(), rows.begin() + 1000), Bytes(50000, 0)}),
         "unknown: row 53 runs into zero bytes"},
        {"overrun.mac", damaged::join({header, {0x80, 0x01}, rows}), "unknown: row 0 does not unpack to 72 bytes"},
        {"cut.mac", damaged::join({header, {0x10}}), "unknown: the file ends in row 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "/" + c.name, c.file);
        CommandResult r = runMacpaint({"info", dir + "/" + c.name});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "  packed data   " + std::string(c.packedData) + "\n")) << r.out;
    }
}

TEST(Info, SaysItOfTheRealFilesThatNeedSalvage) {
    SKIP_WITHOUT_REAL_SAMPLES();
    for (const RealCase& c : realCases) {
        SCOPED_TRACE(c.file);
        CommandResult r = runMacpaint({"info", samplePath(c.file)});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out, "  diagnosis     " + std::string(c.diagnosis) + "\n")) << r.out;
    }
    // Both files go through one info call, so the missing diagnosis and status 0 hold for the two
    // together.
    CommandResult good = runMacpaint({"info", samplePath("christie.mac"), samplePath("must4.mac")});
    EXPECT_EQ(good.status, 0);
    EXPECT_FALSE(contains(good.out, "diagnosis")) << good.out;
    // The comma before the count matters: ", 2 different" cannot match inside a count such as 32.
    EXPECT_TRUE(contains(good.out, "38 in the version-2 header, 38 different") &&
                contains(good.out, "38 in the version-2 header, 2 different"))
        << good.out;
}

TEST(ConvertSalvage, EachDamagedFileBecomesItsPictureAndTheReadingIsNamed) {
    const std::string dir = freshDir();
    std::vector<damaged::File> files = writeDamaged(dir);
    // A version-3 file whose name does not say MacPaint is taken for MacPaint by its reading.
    writeFile(dir + "/three.bin", files[2].bytes);
    // The copy keeps the kind, reading and rows expected of files[2]; only the name changes, so
    // the loop below holds the .bin file to the same result.
    files.push_back(files[2]);
    files.back().name = "three.bin";
    for (const damaged::File& f : files) {
        SCOPED_TRACE(std::string(f.kind) + ", " + f.name);
        const std::string in = dir + "/" + f.name, out = in + ".pbm";
        // The refused run comes first and uses the same output path. As it must leave no file
        // there, the picture read further down can only come from the salvage run.
        CommandResult refused = runMacpaint({"convert", in, out});
        EXPECT_EQ(refused.status, 1);
        EXPECT_FALSE(fs::exists(out)) << "without --salvage nothing is written";

        CommandResult r = runMacpaint({"convert", "--salvage", "-v", in, out});
        // An empty reading marks the file that no reading decodes in full. Its picture is still
        // written, but the status is 1.
        const bool whole = *f.reading != 0;
        EXPECT_EQ(r.status, whole ? 0 : 1);
        if (whole) {
            EXPECT_TRUE(contains(r.err, "macpaint: warning: " + in + ": salvaged by " + f.reading + ", all 720 rows: "))
                << r.err;
            EXPECT_TRUE(contains(r.err, "wrote " + out)) << r.err;
        } else {
            // The message is pinned to its last character. One bad row costs three, since its
            // neighbours 359 and 361 are given up with row 360: 720 - 3 = 717.
            EXPECT_TRUE(contains(r.err, "macpaint: warning: " + in + ": salvaged by the module's rules over the whole "
                                        "file, only 717 of 720 rows: row 360 unpacks to 73 bytes, not 72; rows decode "
                                        "again from byte 7361; rows 359-361 lost; the module: a packed row does not "
                                        "unpack to 72 bytes, at row 360 (module result 0); the other rows are white in " +
                                            out + "\n"))
                << r.err;
        }
        Bytes rows;
        ASSERT_TRUE(parsePbm(readFile(out), &rows));
        // For the partly read file, f.rows has to hold white in the lost rows, because the whole
        // picture is compared.
        EXPECT_TRUE(rows == f.rows) << "other pixels than the picture's";
    }
    // At any depth a salvaged picture comes out as the module's load of the intact file does.
    writeFile(dir + "/intact.mac", damaged::join({damaged::macBinaryHeader("Intact", "PNTG"), damaged::macPaintHeader(2),
                                         damaged::packRows(damaged::picture())}));
    // The two files hold the same picture, one packed as a stream and one row by row. Comparing
    // the BMP files byte for byte covers their headers and colours as well as the pixels.
    for (const char* depth : {"1", "24"}) {
        SCOPED_TRACE(std::string("depth ") + depth);
        CommandResult salvaged =
            runMacpaint({"convert", "--salvage", "--depth", depth, dir + "/stream.mac", dir + "/salvaged.bmp"});
        EXPECT_EQ(salvaged.status, 0) << salvaged.err;
        CommandResult loaded = runMacpaint({"convert", "--depth", depth, dir + "/intact.mac", dir + "/loaded.bmp"});
        EXPECT_EQ(loaded.status, 0) << loaded.err;
        EXPECT_TRUE(readFile(dir + "/salvaged.bmp") == readFile(dir + "/loaded.bmp"));
    }
}

TEST(ConvertSalvage, TheRealFilesComeOutAsTheirCorrectDecoding) {
    SKIP_WITHOUT_REAL_SAMPLES();
    if (!peerAvailable(Peer::netpbm)) GTEST_SKIP() << "netpbm's macptopbm is not installed";
    for (const RealCase& c : realCases) {
        SCOPED_TRACE(c.file);
        const std::string out = freshDir() + "/out.pbm";
        CommandResult r = runMacpaint({"convert", "--salvage", samplePath(c.file), out});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, std::string("salvaged by ") + c.reading + ", all 720 rows")) << r.err;
        Bytes netpbm;
        // The decoder writes its PBM to standard output, which is captured here; its warnings are
        // dropped so that they do not clutter the test log.
        ASSERT_EQ(runCommand("macptopbm " + std::string(c.netpbmOptions) + "'" + samplePath(c.file) + "' 2>/dev/null",
                             &netpbm),
                  0);
        // Whole files are compared, so the PBM header has to match netpbm's too, not just the
        // pixels.
        EXPECT_TRUE(readFile(out) == netpbm) << "the PBM differs from the correct decoding";
    }
}

TEST(ConvertSalvage, ABatchSalvagesWhatItCanAndCountsAPartialPictureAsFailed) {
    const std::string dir = freshDir();
    // A directory of its own for the output keeps the listing at the end free of the input files.
    std::vector<std::string> args = {"convert", "--salvage", "--out-dir", dir + "/out"};
    for (const damaged::File& f : writeDamaged(dir)) args.push_back(dir + "/" + f.name);
    // The letter n is byte 110, which as a packed count announces 111 literal bytes. That is where
    // the "row 0 unpacks to 111 bytes, not 72" expected below comes from.
    writeFile(dir + "/notes.mac", Bytes(700, 'n'));
    args.push_back(dir + "/notes.mac");
    writeFile(dir + "/zeros.mac", Bytes(200000, 0));
    args.push_back(dir + "/zeros.mac");
    args.push_back(projectPath("samples/text.mac"));
    CommandResult r = runMacpaint(args);
    EXPECT_EQ(r.status, 1);
    // Ten inputs: seven damaged files, notes, zeros and text. Six damaged files come out whole and
    // text needs no salvage, which makes 7; row360 is partial, and notes and zeros give no rows,
    // which makes 3.
    EXPECT_TRUE(contains(r.err, "10 files: 7 converted, 3 failed\n")) << r.err;
    // Row 413 follows from the 144 bytes a row of zeros takes: it starts at 512 + 413 * 144 =
    // 59984 and would end at 60128, past the 60000 bytes the loader reads.
    EXPECT_TRUE(contains(r.err, "zeros.mac: row 413 lies past the first 60000 bytes, all that the module's loader reads "
                                "(module result -7: too little data); the salvage reader decodes no row of it either: "
                                "the file holds only zero bytes from byte 512 on, no packed rows\n"))
        << r.err;
    for (const char* name : {"stream", "blank", "three", "lower", "long", "blank64"})
        EXPECT_TRUE(contains(r.err, "macpaint: warning: " + dir + "/" + name + ".mac: salvaged by ")) << name << "\n"
                                                                                                   << r.err;
    EXPECT_TRUE(contains(r.err, "macpaint: warning: " + dir + "/row360.mac: salvaged by the module's rules over the "
                                "whole file, only 717 of 720 rows"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "notes.mac: not a MacPaint file (module result -9); the salvage reader decodes no row "
                                "of it either: row 0 unpacks to 111 bytes, not 72"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "text.mac")) << "a file the module reads needs no salvage";
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir + "/out")) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // Eight pictures against seven converted files: row360.png is written although it counts as
    // failed, and nothing appears for notes or zeros.
    EXPECT_EQ(names, (std::vector<std::string>{"blank.png", "blank64.png", "long.png", "lower.png", "row360.png",
                                               "stream.png", "text.png", "three.png"}));
}

// The name a MacPaint file stores in its MacBinary header.
std::string storedNameOf(const Bytes& file) {
    // Byte 1 holds the length and the name starts at byte 2, so "Stream" is a 6 followed by bytes
    // 2 to 7. A file shorter than the 128-byte header gives an empty name.
    return file.size() >= 128 ? std::string(file.begin() + 2, file.begin() + 2 + file[1]) : "";
}

// Repairs input and checks that the module and every peer read the result as rows, with the
// stored name and the exit status given.
void expectRepaired(const std::string& input, const Bytes& rows, const std::string& storedName, int status) {
    SCOPED_TRACE(input);
    const std::string out = freshDir() + "/out.mac";
    CommandResult r = runMacpaint({"repair", input, out});
    EXPECT_EQ(r.status, status) << r.err;
    // What repair has to say goes to standard error, and standard output must stay empty.
    EXPECT_EQ(r.out, "");
    // Each input given to this function needs salvage, so the warning is expected for partial
    // pictures as well as whole ones.
    EXPECT_TRUE(contains(r.err, "salvaged by ")) << r.err;
    EXPECT_EQ(storedNameOf(readFile(out)), storedName);
    // This holds for partial repairs too: lost rows are packed as white ones, so the new file is
    // complete although the picture is not.
    EXPECT_EQ(runMacpaint({"info", out}).status, 0) << "the module recognises it and loads all 720 rows";
    EXPECT_TRUE(rowsByModule(out) == rows);
    for (Peer peer : {Peer::netpbm, Peer::graphicsMagick, Peer::imageMagick}) {
        // A peer that is not installed is passed over, so on a machine with none of them only the
        // module checks the result.
        if (!peerAvailable(peer)) continue;
        Bytes decoded;
        // A failed ASSERT leaves this function only; the caller's loop goes on to its next file.
        ASSERT_TRUE(peerDecode(peer, out, &decoded)) << peerName(peer);
        EXPECT_TRUE(decoded == rows) << peerName(peer) << " reads other pixels";
    }
}

TEST(Repair, RepairedFilesLoadInFullInTheModuleAndEveryPeer) {
    const std::string dir = freshDir();
    // One name for each entry of damaged::files(), in the same order. "out.mac" stands where the
    // name of OUT is stored in place of one from the input.
    const char* const names[] = {"Stream", "out.mac", "out.mac", "Lower case", "Row 360", "Long", "out.mac"};
    const std::vector<damaged::File> files = writeDamaged(dir);
    for (size_t i = 0; i < files.size(); ++i)
        expectRepaired(dir + "/" + files[i].name, files[i].rows, names[i], *files[i].reading ? 0 : 1);
}

TEST(Repair, TheRealFilesRepairedLoadInFullEverywhere) {
    SKIP_WITHOUT_REAL_SAMPLES();
    // Paired by index with realCases. The second file has a blank header and so no name to keep,
    // and takes that of OUT.
    const char* const names[] = {"pixarpict.mac", "out.mac"};
    for (size_t i = 0; i < realCases.size(); ++i) {
        const RealCase& c = realCases[i];
        // The correct decoding is netpbm's; where netpbm is not (Windows), the salvaged one, which
        // the test above holds to netpbm's.
        Bytes decoded, rows;
        if (peerAvailable(Peer::netpbm)) {
            ASSERT_EQ(runCommand("macptopbm " + std::string(c.netpbmOptions) + "'" + samplePath(c.file) +
                                     "' 2>/dev/null",
                                 &decoded),
                      0);
        } else {
            const std::string pbm = freshDir() + "/salvaged.pbm";
            ASSERT_EQ(runMacpaint({"convert", "--salvage", samplePath(c.file), pbm}).status, 0);
            decoded = readFile(pbm);
        }
        ASSERT_TRUE(parsePbm(decoded, &rows));
        // Status 0 for both, as their diagnoses promise all 720 rows.
        expectRepaired(samplePath(c.file), rows, names[i], 0);
    }
}

TEST(Repair, ANameThatCannotPassThroughAFileNameAndOtherOutputsAreRefused) {
    const std::string dir = freshDir();
    const Bytes rows = damaged::picture();
    // The colon separated the parts of a path on the classic Mac and is not allowed in Windows
    // file names. The rows are packed as a stream, so the file needs salvage as well as another
    // name.
    writeFile(dir + "/colon.mac", damaged::join({damaged::macBinaryHeader("Disk:Art", "PNTG"), damaged::macPaintHeader(0),
                                                damaged::packStream(rows)}));
    CommandResult r = runMacpaint({"repair", dir + "/colon.mac", dir + "/fixed.mac"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "macpaint: warning: " + dir + "/colon.mac: the stored name \"Disk:Art\" cannot pass "
                                "through a file name; \"fixed.mac\" is stored\n"))
        << r.err;
    EXPECT_EQ(storedNameOf(readFile(dir + "/fixed.mac")), "fixed.mac");

    // A file that needs no repair is still written anew, and the copy must give the same rows
    // through the module as the input does.
    CommandResult good = runMacpaint({"repair", "-v", projectPath("samples/text.mac"), dir + "/text.mac"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(contains(good.err, "which the module reads in full")) << good.err;
    EXPECT_TRUE(rowsByModule(dir + "/text.mac") == rowsByModule(projectPath("samples/text.mac")));

    // Another image format is refused as input with status 1, and no output file may be left
    // behind.
    CommandResult image = runMacpaint({"repair", projectPath("samples/scene.png"), dir + "/scene.mac"});
    EXPECT_EQ(image.status, 1);
    EXPECT_TRUE(contains(image.err, "scene.png: a PNG image, not MacPaint; nothing written")) << image.err;
    EXPECT_FALSE(fs::exists(dir + "/scene.mac"));

    writeFile(dir + "/notes.mac", Bytes(700, 'n'));
    CommandResult none = runMacpaint({"repair", dir + "/notes.mac", dir + "/none.mac"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err, "the salvage reader decodes no row of it either")) << none.err;
    EXPECT_FALSE(fs::exists(dir + "/none.mac"));
    // colon.mac was repaired above, so only the name of OUT can be the cause here. A wrong output
    // format counts as wrong usage, hence status 2 and not 1.
    CommandResult png = runMacpaint({"repair", dir + "/colon.mac", dir + "/fixed.png"});
    EXPECT_EQ(png.status, 2);
    EXPECT_TRUE(contains(png.err, "repair writes MacPaint, not PNG")) << png.err;
}

// A raw PBM of any size: width, height and rows of (width + 7) / 8 bytes.
bool parseAnyPbm(const Bytes& pbm, int* width, int* height, Bytes* bits) {
    int consumed = 0;
    // sscanf needs text that ends in a zero byte, which the raw bytes do not promise. A string
    // made of at most 32 of them is enough for the header and avoids copying the pixels.
    std::string text(pbm.begin(), pbm.begin() + long(std::min<size_t>(pbm.size(), 32)));
    // %n stores how many characters were read but does not count as a converted value, so success
    // is 2 and not 3.
    if (sscanf(text.c_str(), "P4 %d %d%n", width, height, &consumed) != 2) return false;
    // One whitespace byte separates the height from the pixels. With a header of "P4", a line end
    // and "688 76", consumed is 9 and the pixels start at byte 10.
    bits->assign(pbm.begin() + consumed + 1, pbm.end());
    // Rows are padded to whole bytes, and missing or extra bytes at the end are refused: 688 x 76
    // needs 86 * 76 = 6536 bytes.
    return bits->size() == size_t((*width + 7) / 8) * size_t(*height);
}

TEST(Patterns, AVersionTwoHeadersPatternsAreShownPixelForPixel) {
    const std::string dir = freshDir();
    writeDamaged(dir);
    CommandResult r = runMacpaint({"patterns", "--verbose", dir + "/stream.mac", dir + "/patterns.pbm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "wrote " + dir + "/patterns.pbm: PBM 688 x 76, the patterns of " + dir +
                                "/stream.mac (38 in the version-2 header, 36 different)\n"))
        << r.err;
    int width = 0, height = 0;
    Bytes bits;
    ASSERT_TRUE(parseAnyPbm(readFile(dir + "/patterns.pbm"), &width, &height, &bits));
    // The 38 patterns stand in two rows of 19, each drawn 32 pixels square, with 4 pixels between
    // them and along each edge: 608 + 80 = 688 wide and 64 + 12 = 76 high.
    ASSERT_EQ(width, 19 * 32 + 20 * 4);
    ASSERT_EQ(height, 2 * 32 + 3 * 4);
    const Bytes patterns = damaged::patterns();
    int wrong = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Which swatch the pixel lies in, if any: swatches start 4 pixels in and every 36.
            const int col = (x - 4) / 36, row = (y - 4) / 36, sx = (x - 4) % 36, sy = (y - 4) % 36;
            // The tests for x >= 4 and y >= 4 are needed because division rounds toward zero: at x
            // = 1, col is 0 and sx is -3, which would pass as inside the first swatch. At the far
            // edge x = 687 gives col 18 and sx 35, which is margin.
            const bool inSwatch = x >= 4 && y >= 4 && sx < 32 && sy < 32 && col < 19 && row < 2;
            // A pattern is 8 bytes, one for each line, repeated four times across and down its
            // swatch. At x = 41, y = 5 the column is 1 and sx and sy are 1, so the bit is 0x40 of
            // byte 9. The table is read only when inSwatch holds, which keeps the index inside it.
            const bool want = inSwatch && (patterns[size_t(row * 19 + col) * 8 + size_t(sy % 8)] & (0x80 >> (sx % 8)));
            const bool have = bits[size_t(y) * ((width + 7) / 8) + size_t(x / 8)] & (0x80 >> (x % 8));
            // Counting gives one failure with a total, where a check for each pixel could print
            // 52288 of them.
            wrong += want != have;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ from the header's bytes";

    // The output name has no ending to tell the format by, so --to has to name it.
    CommandResult png = runMacpaint({"patterns", "--to", "png", dir + "/stream.mac", dir + "/p"});
    EXPECT_EQ(png.status, 0) << png.err;
    // The sheet is 688 pixels wide and a MacPaint row holds 72 * 8 = 576, so the pixels are not
    // compared; the module only has to load the file.
    CommandResult mac = runMacpaint({"patterns", dir + "/stream.mac", dir + "/patterns.mac"});
    EXPECT_EQ(mac.status, 0) << mac.err;
    EXPECT_EQ(runMacpaint({"info", dir + "/patterns.mac"}).status, 0);

    CommandResult none = runMacpaint({"patterns", dir + "/blank.mac", dir + "/none.png"});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(contains(none.err, "macpaint: " + dir + "/blank.mac: no patterns: the version-0 header's pattern table "
                                   "is all zero\n"))
        << none.err;
    EXPECT_FALSE(fs::exists(dir + "/none.png"));
}

TEST(Patterns, AnyHeaderWithPatternBytesIsDrawnAndAFileThatIsNotMacPaintSaysSo) {
    const std::string dir = freshDir();
    const Bytes rows = damaged::packRows(damaged::picture());
    // Version 3 with patterns (as MacPaint 2 wrote), and a version field of garbage before them.
    writeFile(dir + "/three.mac", damaged::join({damaged::macPaintHeader(3, true), rows}));
    // The version is printed as an unsigned number: 0xFCA8700B is 4238897163, which as a signed
    // value would be negative.
    writeFile(dir + "/garbage.mac", damaged::join({damaged::macPaintHeader(0xFCA8700B, true), rows}));
    writeFile(dir + "/notes.mac", Bytes(700, 'n'));
    struct Case {
        const char* name;
        int status;
        std::string info;  // info's patterns line ("" when it has none)
        // An empty string is found in any text, so for three.mac this checks nothing and the
        // status alone decides.
        std::string err;   // part of what patterns says
    };
    const std::vector<Case> cases = {
        {"three.mac", 0, "38 in the version-3 header, 36 different", ""},
        {"garbage.mac", 0, "38 in a header of version 4238897163 (neither 2 nor 3), 36 different",
         "macpaint: note: " + dir + "/garbage.mac: the MacPaint header is version 4238897163, neither 2 nor 3; its "
         "pattern bytes are drawn as patterns\n"},
        {"notes.mac", 1, "", "macpaint: " + dir + "/notes.mac: not a MacPaint file; no patterns\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir + "/" + c.name + ".pbm";
        CommandResult r = runMacpaint({"patterns", dir + "/" + c.name, out});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        // An output file has to exist exactly when the status is 0; a refusal must not leave one.
        EXPECT_EQ(fs::exists(out), c.status == 0);
        if (c.info.empty()) continue;
        CommandResult info = runMacpaint({"info", dir + "/" + c.name});
        EXPECT_TRUE(contains(info.out, "  patterns      " + c.info + "\n")) << info.out;
    }
    CommandResult png = runMacpaint({"patterns", projectPath("samples/scene.png"), dir + "/scene.pbm"});
    EXPECT_EQ(png.status, 1);
    EXPECT_TRUE(contains(png.err, "scene.png: a PNG image, not MacPaint; no patterns\n")) << png.err;
}

TEST(Patterns, ATableCutShortOrAllZeroIsNamedSo) {
    const std::string dir = freshDir();
    const Bytes rows = damaged::packRows(damaged::picture());
    const Bytes v2 = damaged::join({damaged::macPaintHeader(2), rows});
    // The table follows the 4-byte version and takes 38 * 8 = 304 bytes, up to byte 308, so a file
    // of 200 bytes ends inside it.
    writeFile(dir + "/cut.mac", Bytes(v2.begin(), v2.begin() + 200));
    // In a version-3 header a table of zeros is still drawn, with status 0, unlike the zeros of
    // the version-0 header in blank.mac, which count as no patterns.
    writeFile(dir + "/zero3.mac", damaged::join({damaged::macPaintHeader(3, false), rows}));
    const struct {
        const char* name;
        int status;
        std::string found;  // info's patterns line
    } cases[] = {
        {"cut.mac", 1, "none: the file ends inside the pattern table"},
        {"zero3.mac", 0, "38 in the version-3 header, all zero"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = dir + "/" + c.name;
        CommandResult r = runMacpaint({"patterns", "-v", in, in + ".pbm"});
        EXPECT_EQ(r.status, c.status) << r.err;
        // Both commands must give the same finding. On failure patterns puts its own "no patterns:
        // " before it, so the 6 characters of "none: " are cut off; on success the text stands in
        // brackets as it is.
        const std::string said = c.status ? "macpaint: " + in + ": no patterns: " + c.found.substr(6) + "\n"
                                          : "the patterns of " + in + " (" + c.found + ")\n";
        EXPECT_TRUE(contains(r.err, said)) << r.err;
        CommandResult info = runMacpaint({"info", in});
        EXPECT_TRUE(contains(info.out, "  patterns      " + c.found + "\n")) << info.out;
    }
}

TEST(Patterns, AnImageOfAnotherFormatIsNotMacPaintThoughPNTGStandsAtByte65) {
    const std::string dir = freshDir();
    Bytes bmp(2000, 0x41);
    memcpy(&bmp[0], "BM", 2);
    // Byte 65 is where a MacBinary header keeps the file type, so these four letters alone would
    // make the file look like MacPaint. The BM at the start has to win.
    memcpy(&bmp[65], "PNTG", 4);
    writeFile(dir + "/pntg.bmp", bmp);
    CommandResult r = runMacpaint({"patterns", dir + "/pntg.bmp", dir + "/p.pbm"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "pntg.bmp: a BMP image, not MacPaint; no patterns\n")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "/p.pbm"));
}

TEST(Patterns, TheVersionThreeRealFileHoldsThem) {
    SKIP_WITHOUT_REAL_SAMPLES();
    const std::string out = freshDir() + "/femhead1.pbm";
    CommandResult r = runMacpaint({"patterns", "-v", samplePath("femhead1.mac"), out});
    EXPECT_EQ(r.status, 0) << r.err;
    // The text stops before the number of different patterns, so that count is not pinned for this
    // sample.
    EXPECT_TRUE(contains(r.err, "(38 in the version-3 header, ")) << r.err;
    CommandResult info = runMacpaint({"info", samplePath("femhead1.mac")});
    EXPECT_TRUE(contains(info.out, "  patterns      38 in the version-3 header, ")) << info.out;
}

// The damage table through the command: a damaged file is never converted, repaired or reported
// as whole, and every row it writes is the picture's or white.
TEST(Damage, TheCommandNeverCallsADamagedFileWholeAndWritesOnlyThePicturesRows) {
    const std::vector<damage::Picture> pictures = damage::pictures();
    // A case reaches its picture through a pointer, so the pictures are held in a named vector
    // that lives as long as the table.
    const std::vector<damage::Case> table = damage::table(pictures);
    const std::string dir = freshDir();
    size_t n = 0;
    // The files are numbered by n, not i, which advances by 29.
    for (size_t i = 0; i < table.size(); i += 29) {  // a spread of pictures and damage
        const damage::Case& c = table[i];
        SCOPED_TRACE(c.what);
        const std::string in = dir + "/" + std::to_string(n++) + ".mac", out = in + ".pbm";
        writeFile(in, c.file);
        CommandResult plain = runMacpaint({"convert", in, out});
        if (plain.status == 0) continue;  // the damage left a file the module reads in full
        CommandResult r = runMacpaint({"convert", "--salvage", in, out});
        // Neither command may return 0 here: the file gives a partial picture or none, and both
        // count as failure.
        EXPECT_EQ(r.status, 1) << r.err;
        CommandResult repaired = runMacpaint({"repair", in, in + ".fixed.mac"});
        EXPECT_EQ(repaired.status, 1) << repaired.err;
        CommandResult info = runMacpaint({"info", in});
        EXPECT_EQ(info.status, 1);
        EXPECT_TRUE(contains(info.out, "  diagnosis     ")) << info.out;
        // When no row could be decoded there is no picture to look at, so the row checks are left
        // out.
        if (contains(r.err, "decodes no row of it")) continue;
        EXPECT_TRUE(contains(r.err, " lost; ")) << r.err;
        Bytes rows;
        ASSERT_TRUE(parsePbm(readFile(out), &rows));
        for (int y = 0; y < damaged::kRows; ++y) {
            const auto from = rows.begin() + y * damaged::kRowBytes, to = from + damaged::kRowBytes;
            const bool white = std::all_of(from, to, [](uint8_t b) { return b == 0; });
            // A row is compared with the picture's row at the same height, so a good row written
            // one line too high or too low fails unless it is white. How many rows are white is
            // not checked here.
            EXPECT_TRUE(white || std::equal(from, to, c.picture->rows.begin() + y * damaged::kRowBytes)) << "row " << y;
        }
    }
}

}  // namespace

namespace {

TEST(Usage, TheNewCommandsAndOptionDescribeThemselvesAndRefuseBadUse) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // An empty part matches any output, so for the cases with status 2 the text on standard
        // output is not checked.
        std::string out, err;  // parts of each
    };
    // The test creates neither a.mac nor any other file named here, so status 2 must come from the
    // arguments themselves, before a missing file could matter.
    const std::vector<Case> cases = {
        {{"--help"}, 0, "  repair IN OUT ", ""},
        {{"convert", "--help"}, 0, "  --salvage ", ""},
        {{"repair", "--help"}, 0, "usage: macpaint repair [options] IN OUT\n", ""},
        {{"patterns", "-h"}, 0, "usage: macpaint patterns [options] IN OUT\n", ""},
        {{"repair", "a.mac"}, 2, "", "macpaint: repair needs IN and OUT, and nothing more\nTry 'macpaint repair --help'.\n"},
        {{"repair", "a.mac", "b.mac", "c.mac"}, 2, "", "macpaint: repair needs IN and OUT, and nothing more\n"},
        {{"repair", "a.mac", "out/x.pbm"}, 2, "", "repair writes MacPaint, not PBM: give OUT a name ending in .mac"},
        {{"patterns", "a.mac", "b.tiff"}, 2, "", "cannot tell the format to write from 'b.tiff'"},
        {{"info", "--salvage", "a.mac"}, 2, "", "unknown option '--salvage'"},
        {{"repair", "--to", "png", "a.mac", "b.mac"}, 2, "", "unknown option '--to'"},
    };
    for (const Case& c : cases) {
        // The remainder keeps the index in range: with one argument 1 % 1 is 0 and the trace reads
        // "--help --help"; with two or more it is 1.
        SCOPED_TRACE(c.args[0] + " " + c.args[1 % c.args.size()]);
        CommandResult r = runMacpaint(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(contains(r.out, c.out)) << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
    }
}

}  // namespace
