// The reference host's salvage reader on its own: which reading decodes each kind of damaged
// file, the rows it recovers, what it says, and the files it must not take.
#include "host/salvage/salvage.h"
#include <gtest/gtest.h>
#include "testkit/damage_table.h"
#include "testkit/damaged_files.h"
#include "testkit/fixtures.h"
#include "testkit/harness.h"

namespace {

using damaged::Bytes;
using damaged::join;
using damaged::kImageBytes;
using damaged::kRowBytes;
using damaged::kRows;

// With no reading chosen the index is negative, so the name is left empty here instead of indexing
// candidates with it.
std::string chosenName(const salvage::Analysis& a) {
    return a.chosen < 0 ? "" : salvage::readingName(a.candidates[size_t(a.chosen)].reading);
}

TEST(Readings, EachKindOfDamageIsDecodedByItsOwnReadingOrInPart) {
    for (const damaged::File& f : damaged::files()) {
        SCOPED_TRACE(f.kind);
        const salvage::Analysis a = salvage::analyse(f.bytes);
        EXPECT_EQ(chosenName(a), f.reading);
        // pick() also gives a candidate when chosen is -1, the one with the partial decoding, so
        // files that no reading decodes in full have their rows checked here too. A null result
        // must end the test, since the next lines dereference it.
        const salvage::Candidate* c = a.pick();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->decoding.rows, f.rowsRecovered);
        EXPECT_TRUE(c->decoding.pixels == f.rows) << "other pixels than the picture's";
        EXPECT_EQ(salvage::diagnosis(a, f.bytes), f.diagnosis);
    }
}

TEST(Readings, FilesTheModuleReadsNeedNoOtherReading) {
    const Bytes rows = damaged::picture();
    struct Case {
        const char* name;
        Bytes file;
    };
    // The two files put the packed rows at different places: byte 640 behind both headers (128 +
    // 512), and byte 512 where the MacPaint header comes first.
    const std::vector<Case> cases = {
        {"MacBinary", join({damaged::macBinaryHeader("Fine", "PNTG"), damaged::macPaintHeader(2), damaged::packRows(rows)})},
        {"version 0 without MacBinary header", join({damaged::macPaintHeader(0), damaged::packRows(rows)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const salvage::Analysis a = salvage::analyse(c.file);
        EXPECT_EQ(chosenName(a), "the module's rules over the whole file");
        EXPECT_TRUE(a.pick()->decoding.pixels == rows);
        EXPECT_EQ(salvage::diagnosis(a, c.file), "") << "nothing to say";
    }
}

// The rows here start at byte 640, just where a 128-byte MacBinary header and a 512-byte MacPaint
// header would put them, so they would decode from there. What must stop the reader is the prefix:
// its byte 0 is not the zero a MacBinary header starts with, and none of its bytes is zero.
TEST(Readings, NoReadingTakesAnImageBehindAPrefixThatIsNeitherBlankNorMacBinary) {
    // A program that shows the picture: code in the first 640 bytes, MacPaint data after them.
    Bytes prefix(640, 0x41);
    prefix[0] = 0xEB, prefix[1] = 0x79, prefix[2] = 0x90, prefix[3] = 0x80;
    const Bytes file = join({prefix, damaged::packRows(damaged::picture())});
    const salvage::Analysis a = salvage::analyse(file);
    EXPECT_EQ(a.chosen, -1);
    // An unchosen candidate could still offer partial rows through pick(), so no candidate at all
    // may start at 640.
    for (const salvage::Candidate& c : a.candidates) EXPECT_NE(c.decoding.dataAt, 640u) << salvage::readingName(c.reading);
}

TEST(Decode, AStreamCountsInFullOnlyWhenItsLastChunkEndsAtTheImagesEnd) {
    const Bytes rows = damaged::picture();
    const Bytes stream = damaged::packStream(rows);
    struct Case {
        const char* name;
        Bytes data;
        int rows;
    };
    // Without row ends a damaged stream cannot be told from one cut short: only the whole
    // stream, ending where the packed data does, decodes anything.
    const std::vector<Case> cases = {
        {"exactly 51840 bytes", stream, 720},
        {"followed by zero padding", join({stream, Bytes(100, 0)}), 720},
        {"a last run one byte longer, past the image's end", [&] {
             Bytes d = stream;
             d[d.size() - 2] = uint8_t(d[d.size() - 2] - 1);
             return d;
         }(), 0},
        {"a last run one byte short, then zero padding", [&] {
             Bytes d = stream;
             d[d.size() - 2] = uint8_t(d[d.size() - 2] + 1);
             return join({d, Bytes(100, 0)});
         }(), 0},
        {"cut short after 1000 packed bytes", Bytes(stream.begin(), stream.begin() + 1000), 0},
        {"followed by other bytes", join({stream, Bytes(100, 0x5A)}), 0},
        {"its last 2000 bytes zeroed", join({Bytes(stream.begin(), stream.end() - 2000), Bytes(2000, 0)}), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const salvage::Decoding d = salvage::decode(c.data.data(), c.data.size(), 0, salvage::Method::stream);
        EXPECT_EQ(d.rows, c.rows);
        EXPECT_EQ(d.firstCrossing, 0);
        for (int y = 0; y < kRows; ++y) {
            const bool same = std::equal(rows.begin() + y * kRowBytes, rows.begin() + (y + 1) * kRowBytes,
                                         d.pixels.begin() + y * kRowBytes);
            const bool white = std::all_of(d.pixels.begin() + y * kRowBytes, d.pixels.begin() + (y + 1) * kRowBytes,
                                           [](uint8_t b) { return b == 0; });
            ASSERT_TRUE(y < d.rows ? same : white) << "row " << y;
        }
    }
}

TEST(Decode, AStreamThatRunsPastTheDataForksEndDecodesNothing) {
    // A byte inserted at the end of the last literal and one less in the first run: the same
    // 51840 bytes, but a byte past the end that the MacBinary header gives the data fork.
    Bytes rows = damaged::picture();
    for (int x = 0; x < kRowBytes; ++x) rows[size_t(kImageBytes - kRowBytes + x)] = uint8_t(x * 37 + 1);
    const Bytes stream = damaged::packStream(rows);
    Bytes header = damaged::macBinaryHeader("Stream", "PNTG");
    const size_t fork = 512 + stream.size();
    damaged::setDataForkLength(&header, fork);
    const Bytes whole = join({header, damaged::macPaintHeader(2), stream});
    Bytes longer = whole;
    size_t at = 640, lastAt = 0;
    bool shortened = false;
    for (; at < longer.size(); at += longer[at] < 0x80 ? longer[at] + 2u : 2u) {
        if (!shortened && longer[at] > 0x81 && longer[at] < 0xFF) ++longer[at], shortened = true;
        lastAt = at;
    }
    ASSERT_TRUE(shortened);
    ASSERT_LT(longer[lastAt], 0x7F) << "the last chunk is a literal";
    ++longer[lastAt];
    longer.push_back(0x5A);
    EXPECT_EQ(salvage::decode(whole.data(), whole.size(), 640, salvage::Method::stream).rows, 720);
    EXPECT_EQ(salvage::decode(longer.data(), longer.size(), 640, salvage::Method::stream).rows, 0);
}

TEST(Decode, AFileCutShortKeepsTheRowsBeforeTheCutAndSaysWhere) {
    const Bytes rows = damaged::picture();
    const Bytes packed = damaged::packRows(rows);
    Bytes header = damaged::macBinaryHeader("Cut", "PNTG");
    const size_t fork = 512 + packed.size();
    damaged::setDataForkLength(&header, fork);
    const Bytes whole = join({header, damaged::macPaintHeader(2), packed});
    // Where row 100 starts, and one byte into it.
    auto rowStart = [&](int row) {
        size_t start = 640;
        for (int y = 0; y < row; ++y) start += damaged::packSpan(&rows[size_t(y) * kRowBytes], kRowBytes, kRowBytes).size();
        return start;
    };
    const size_t at = rowStart(100);
    const Bytes cut(whole.begin(), whole.begin() + long(at) + 1);
    const salvage::Analysis a = salvage::analyse(cut);
    ASSERT_EQ(a.chosen, -1);
    const salvage::Decoding& d = a.pick()->decoding;
    EXPECT_EQ(d.rows, 100);
    EXPECT_EQ(d.firstBadRow, 100);
    EXPECT_EQ(d.stop, salvage::Stop::fileEnds);
    Bytes want = rows;
    std::fill(want.begin() + 100 * kRowBytes, want.end(), 0);
    EXPECT_TRUE(d.pixels == want);
    EXPECT_EQ(salvage::diagnosis(a, cut), "the file ends at byte " + std::to_string(cut.size()) +
                                              ", inside row 100; rows 100-719 lost; `--salvage` reads 100 of 720 rows, "
                                              "the others white");
    // Without the data fork's length, or a byte short of it, the file's end may as well follow
    // a byte deleted from the row before: that row is lost too.
    struct Case {
        const char* name;
        Bytes file;
        const char* lost;
    };
    const std::vector<Case> cases = {
        {"cut inside row 100 without MacBinary header", Bytes(whole.begin() + 128, whole.begin() + long(at) + 1),
         "; rows 99-719 lost; `--salvage` reads 99 of 720 rows"},
        {"a byte short of its data fork", Bytes(whole.begin(), whole.end() - 1),
         "; rows 718-719 lost; `--salvage` reads 718 of 720 rows"},
        // Cut where a row of the last two begins: no zero bytes follow the rows, as they would
        // where a whole row was taken out, so the rows before the cut are kept.
        {"cut where row 719 begins", Bytes(whole.begin(), whole.begin() + long(rowStart(719))),
         "; row 719 lost; `--salvage` reads 719 of 720 rows"},
        {"cut where row 718 begins", Bytes(whole.begin(), whole.begin() + long(rowStart(718))),
         "; rows 718-719 lost; `--salvage` reads 718 of 720 rows"},
        {"cut where row 719 begins without MacBinary header", Bytes(whole.begin() + 128, whole.begin() + long(rowStart(719))),
         "; rows 718-719 lost; `--salvage` reads 718 of 720 rows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const salvage::Analysis b = salvage::analyse(c.file);
        EXPECT_NE(salvage::diagnosis(b, c.file).find(c.lost), std::string::npos) << salvage::diagnosis(b, c.file);
    }
}

TEST(Decode, RowsThatRunOnPastTheImagesEndAreNotNumberedFromIt) {
    // Row 0 runs past 72 bytes, then 721 rows decode to the end: from the first of them there
    // is one more than the image has, so the rows resume at the second, whose 720 rows end with
    // row 719 (row 0 lost beside the skipped bytes).
    Bytes rows;
    for (int y = 0; y < 721; ++y) rows.insert(rows.end(), {0xB9, uint8_t(y)});
    const Bytes file = join({damaged::macPaintHeader(0), {0x80, 0x01}, rows});
    const salvage::Decoding d = salvage::decode(file.data(), file.size(), 512, salvage::Method::rows);
    EXPECT_EQ(d.firstBadRow, 0);
    EXPECT_EQ(d.resumedAt, 516u);
    EXPECT_EQ(d.rows, 719);
    EXPECT_EQ(d.rowAt[1], 518u);
    EXPECT_EQ(d.end, file.size());
}

TEST(Decode, AFileThatHoldsNoRowSaysWhy) {
    const Bytes whole = join({damaged::macBinaryHeader("Cut", "PNTG"), damaged::macPaintHeader(2),
                              damaged::packRows(damaged::picture())});
    Bytes v0 = join({damaged::macPaintHeader(0), damaged::packRows(damaged::picture())});
    struct Case {
        const char* name;
        Bytes file;
        std::string diagnosis;
    };
    const std::vector<Case> cases = {
        {"cut inside the MacPaint header", Bytes(whole.begin(), whole.begin() + 600),
         "the file ends at byte 600, inside the MacPaint header; the salvage reader decodes no row of it"},
        {"cut inside the MacBinary header", Bytes(whole.begin(), whole.begin() + 100),
         "the file ends at byte 100, inside the MacBinary header; the salvage reader decodes no row of it"},
        {"cut where the MacPaint header begins", Bytes(whole.begin(), whole.begin() + 128),
         "the file ends at byte 128, inside the MacPaint header; the salvage reader decodes no row of it"},
        {"cut where row 0 begins", Bytes(whole.begin(), whole.begin() + 640),
         "the file ends at byte 640, inside row 0; the salvage reader decodes no row of it"},
        {"cut inside row 0", Bytes(v0.begin(), v0.begin() + 513),
         "the file ends at byte 513, inside row 0; the salvage reader decodes no row of it"},
        {"200,000 zero bytes", Bytes(200000, 0),
         "the file holds only zero bytes from byte 512 on, no packed rows; the salvage reader decodes no row of it"},
        {"a version-0 header and zero bytes", join({damaged::macPaintHeader(0), Bytes(60000, 0)}),
         "the file holds only zero bytes from byte 512 on, no packed rows; the salvage reader decodes no row of it"},
        {"text", Bytes(700, 'x'), "row 0 unpacks to 121 bytes, not 72; the salvage reader decodes no row of it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const salvage::Analysis a = salvage::analyse(c.file);
        EXPECT_EQ(a.pick(), nullptr);
        EXPECT_EQ(salvage::diagnosis(a, c.file), c.diagnosis);
    }
}

// Whether the rows a reading keeps are the picture's, and it keeps all of them only when the
// picture comes out whole.
void expectHonest(const salvage::Decoding& d, const Bytes& rows) {
    int32_t kept = 0;
    for (int32_t y = 0; y < kRows; ++y) {
        const bool same = std::equal(rows.begin() + y * kRowBytes, rows.begin() + (y + 1) * kRowBytes,
                                     d.pixels.begin() + y * kRowBytes);
        const bool white = std::all_of(d.pixels.begin() + y * kRowBytes, d.pixels.begin() + (y + 1) * kRowBytes,
                                       [](uint8_t b) { return b == 0; });
        EXPECT_TRUE(d.rowDecoded[size_t(y)] ? same : white) << "row " << y;
        kept += d.rowDecoded[size_t(y)];
    }
    EXPECT_EQ(kept, d.rows);
    EXPECT_EQ(d.complete(), d.rows == kRows);
}

TEST(Damage, RowsRecoveredAreThePicturesAndNoDamagedFileComesOutComplete) {
    const std::vector<damage::Picture> pictures = damage::pictures();
    size_t seen = 0;  // damage that leaves a file the module's rules do not read in full
    for (const damage::Case& c : damage::table(pictures)) {
        SCOPED_TRACE(c.what);
        const salvage::Analysis a = salvage::analyse(c.file);
        if (!a.candidates.empty() && a.candidates[0].decoding.complete() && a.candidates[0].decoding.end <= 60000) {
            // The damage left a file as the format allows (a changed pixel, say): the module
            // reads it, and no reader can tell.
            EXPECT_EQ(salvage::diagnosis(a, c.file), "");
            continue;
        }
        ++seen;
        EXPECT_EQ(a.chosen, -1) << "complete: " << salvage::diagnosis(a, c.file);
        const salvage::Candidate* pick = a.pick();
        if (!pick) continue;
        expectHonest(pick->decoding, c.picture->rows);
        const std::string said = salvage::diagnosis(a, c.file);
        EXPECT_NE(said.find("reads " + std::to_string(pick->decoding.rows) + " of 720 rows"), std::string::npos) << said;
        EXPECT_NE(said.find(" lost;"), std::string::npos) << said;
    }
    EXPECT_GT(seen, damage::table(pictures).size() * 2 / 3) << "most damage shows";
}

TEST(Damage, AHeaderlessVersionZeroFileKeepsOnlyItsOwnRows) {
    // As netpbm's pbmtomacp writes it: 512 zero bytes, then the rows. Its first 128 bytes are
    // blank as a blanked MacBinary header is, but the image behind them starts at 512: rows read
    // from 640 are its own only by chance.
    const std::vector<damage::Picture> pictures = damage::pictures();
    for (const damage::Picture& p : pictures)
        for (int row : {5, 100, 359, 600})
            for (int length : {70, 74}) {
                SCOPED_TRACE(std::string(p.name) + ": row " + std::to_string(row) + " packed as " + std::to_string(length));
                Bytes bytes(p.rows.begin() + row * kRowBytes, p.rows.begin() + (row + 1) * kRowBytes);
                bytes.resize(size_t(length), 0x55);
                const Bytes packed = damaged::packSpan(bytes.data(), length, kRowBytes);
                const size_t from = p.rowAt[size_t(row)], to = p.rowAt[size_t(row) + 1];
                const Bytes file = join({Bytes(p.file.begin() + 128, p.file.begin() + long(from)), packed,
                                         Bytes(p.file.begin() + long(to), p.file.end())});
                const salvage::Analysis a = salvage::analyse(file);
                if (a.pick()) expectHonest(a.pick()->decoding, p.rows);  // none in a page of equal rows
            }
}

TEST(Damage, AStreamPackedFileCutShortKeepsNoRowsOfTheWrongPlace) {
    // The MacBinary header's data fork runs past the file's end: the rows do not end where the
    // file does, and rows that decode again before the cut cannot be numbered from row 719.
    const std::vector<damage::Picture> pictures = damage::pictures();
    for (const damage::Picture& p : pictures) {
        const Bytes stream = damaged::packStream(p.rows);
        Bytes header = damaged::macBinaryHeader("Cut", "PNTG");
        const size_t fork = 512 + stream.size();
        damaged::setDataForkLength(&header, fork);
        const Bytes whole = join({header, damaged::macPaintHeader(2), stream});
        for (size_t at = 700; at < whole.size(); at += 250) {
            SCOPED_TRACE(std::string(p.name) + ": cut at byte " + std::to_string(at));
            const Bytes cut(whole.begin(), whole.begin() + long(at));
            const salvage::Analysis a = salvage::analyse(cut);
            if (a.pick()) expectHonest(a.pick()->decoding, p.rows);
        }
    }
}

// In a stretch of equal rows (the line art's boxes) a reading shifted by a chunk is as good as
// the right one, and the rows where they differ are lost; elsewhere only the rows about the
// damage are.
TEST(Damage, OneByteDeletedOrInsertedLosesAFewRowsAroundIt) {
    const std::vector<damage::Picture> pictures = damage::pictures();
    for (const damage::Picture& p : pictures)
        for (int row : {40, 400}) {
            if (p.name == std::string("line art")) continue;
            const size_t at = (p.rowAt[size_t(row)] + p.rowAt[size_t(row) + 1]) / 2;
            Bytes deleted = p.file, inserted = p.file;
            deleted.erase(deleted.begin() + long(at));
            inserted.insert(inserted.begin() + long(at), 0x47);
            for (const Bytes* file : {&deleted, &inserted}) {
                SCOPED_TRACE(std::string(p.name) + (file == &deleted ? ", deleted" : ", inserted") + " in row " +
                             std::to_string(row));
                const salvage::Analysis a = salvage::analyse(*file);
                ASSERT_NE(a.pick(), nullptr);
                const salvage::Decoding& d = a.pick()->decoding;
                if (a.candidates[0].decoding.complete()) continue;  // the damage shows nowhere
                EXPECT_GE(d.rows, kRows - 10);
                for (int32_t y = 0; y < kRows; ++y) {
                    if (!d.rowDecoded[size_t(y)]) {
                        EXPECT_LE(std::abs(y - row), 5) << "row " << y << " lost";
                    }
                }
            }
        }
}

TEST(Damage, ARowLostUnseenIsPlacedWhereItWasLost) {
    // Byte 657 of the line art is the 00 of row 8's run B9 00: B9 B9 reads as a row of its own,
    // and from row 11 on the rows decode again, one short, to where the data ends.
    const std::vector<damage::Picture> pictures = damage::pictures();
    const damage::Picture& p = damage::named(pictures, "line art");
    Bytes file = p.file;
    file.erase(file.begin() + 657);
    const salvage::Analysis a = salvage::analyse(file);
    ASSERT_EQ(a.candidates[0].decoding.firstBadRow, 719);
    const salvage::Decoding& d = a.pick()->decoding;
    expectHonest(d, p.rows);
    EXPECT_GE(d.rows, 714);
    // The rows from the start stop a row short where the data ends, but the reading from byte 657
    // places the loss: the report says which rows are lost, not that none is kept.
    EXPECT_TRUE(d.missingUnseen);
    EXPECT_EQ(salvage::diagnosis(a, file),
              "the file holds only zero bytes from byte 19501 on, no packed rows; rows decode again from byte 657; "
              "rows 7-10 lost; `--salvage` reads 716 of 720 rows, the others white");
}

TEST(Damage, ARowMissingWhereNoDamageShowsLeavesNoRowCertain) {
    // The dithered photo's row 24 taken out: rows 0-718 decode one by one and the data ends. The
    // missing row may be any of them, and rows 23 and 25 being the same says nothing of row 24.
    const std::vector<damage::Picture> pictures = damage::pictures();
    const damage::Picture& p = damage::named(pictures, "dithered photo");
    const auto row = [&](int y) { return Bytes(p.rows.begin() + y * kRowBytes, p.rows.begin() + (y + 1) * kRowBytes); };
    ASSERT_TRUE(row(23) == row(25) && row(24) != row(23));
    Bytes file = p.file;
    file.erase(file.begin() + long(p.rowAt[24]), file.begin() + long(p.rowAt[25]));
    const salvage::Analysis a = salvage::analyse(file);
    const salvage::Decoding& d = a.candidates[0].decoding;
    EXPECT_EQ(d.firstBadRow, 719);
    EXPECT_TRUE(d.missingUnseen);
    EXPECT_EQ(d.rows, 0);
    EXPECT_EQ(a.pick(), nullptr);
    EXPECT_EQ(salvage::diagnosis(a, file),
              "719 rows decode, 1 fewer than 720, and zero bytes follow them: a row is missing where no damage "
              "shows, any row may be the missing one, and none is kept; the salvage reader decodes no row of it");
}

TEST(Damage, ARowShortenedLosesItAndTheRowOnEachSide) {
    // Row 360 of the damaged files' picture packed as runs of 71 and 2: the rows decode again
    // from row 361, which the reading numbers from the end.
    const damaged::File f = damaged::files()[4];
    const salvage::Analysis a = salvage::analyse(f.bytes);
    const salvage::Decoding& d = a.pick()->decoding;
    EXPECT_EQ(d.firstBadRow, 360);
    EXPECT_EQ(d.stop, salvage::Stop::overrun);
    EXPECT_EQ(d.stopBytes, 73);
    EXPECT_EQ(d.resumedAt, d.stoppedAt + 4) << "rows decode again right after BA 00 FF 00";
    expectHonest(d, damaged::picture());
    EXPECT_EQ(d.rows, 717);
}

// Two-byte rows B9 nn (a run of 72), nn never zero, for rows from..to-1.
Bytes twoByteRows(int from, int to) {
    Bytes rows;
    for (int y = from; y < to; ++y) rows.insert(rows.end(), {0xB9, uint8_t(1 + y % 200)});
    return rows;
}

TEST(Damage, RowsNumberedFromTheEndNeedRoomForThoseLostBeforeThem) {
    // Row 0 runs past 72 bytes, then bytes that decode no row, then 700 two-byte rows to the
    // end. Numbered from the end they leave rows 0-19 lost, and the 2 + filler bytes before
    // them must hold 19 of those (the first may be cut by the damage) at 2 bytes each, the
    // least a row packs to.
    const struct {
        size_t filler;
        size_t resumedAt;
        int32_t rows;
    } cases[] = {{34, 0, 0}, {36, 550, 699}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filler);
        const Bytes file = join({damaged::macPaintHeader(0), {0x80, 0x01}, Bytes(c.filler, 0x7F), twoByteRows(20, 720), Bytes(3, 0)});
        const salvage::Decoding d = salvage::decode(file.data(), file.size(), 512, salvage::Method::rows);
        EXPECT_EQ(d.firstBadRow, 0);
        EXPECT_EQ(d.resumedAt, c.resumedAt);
        EXPECT_EQ(d.rows, c.rows);
    }
}

TEST(Damage, ARowNextToALostOneThatEndsInFourZeroBytesIsLost) {
    // Row 3 ends in a literal whose last four bytes are zero, as zeroed bytes read; row 5 runs
    // past 72 bytes and the rows decode again from row 6: rows 4-6 lost, and row 3 beside them.
    const Bytes file = join({damaged::macPaintHeader(0), twoByteRows(0, 3), {0xBE, 0x01, 0x04, 0x05, 0, 0, 0, 0},
                             twoByteRows(4, 5), {0x80, 0x01}, twoByteRows(6, 720)});
    const salvage::Decoding d = salvage::decode(file.data(), file.size(), 512, salvage::Method::rows);
    EXPECT_EQ(d.firstBadRow, 5);
    EXPECT_EQ(d.rows, 716);
    for (int32_t y = 2; y <= 7; ++y) EXPECT_EQ(d.rowDecoded[size_t(y)], y == 2 || y == 7) << "row " << y;
}

TEST(Damage, TheRowsEndWhereTheDataForkEndsThoughAResourceForkFollows) {
    // A byte of row 400 deleted from a file whose data fork a resource fork follows: the rows
    // past the damage run on to where the data fork ends, not to the file's end.
    const std::vector<damage::Picture> pictures = damage::pictures();
    const damage::Picture& p = damage::named(pictures, "dithered photo");
    const size_t resources = 300;
    Bytes file = join({p.file, Bytes(resources, 'r')});
    file[87] = uint8_t(resources >> 24), file[88] = uint8_t(resources >> 16), file[89] = uint8_t(resources >> 8),
    file[90] = uint8_t(resources);
    file.erase(file.begin() + long((p.rowAt[400] + p.rowAt[401]) / 2));
    const salvage::Analysis a = salvage::analyse(file);
    ASSERT_NE(a.pick(), nullptr);
    const salvage::Decoding& d = a.pick()->decoding;
    EXPECT_NE(d.resumedAt, 0u);
    expectHonest(d, p.rows);
    EXPECT_GE(d.rows, kRows - 10);
}

TEST(Damage, RowsDecodeAgainUpTo16384BytesPastTheDamage) {
    // The line art's first 5000 packed bytes zeroed: row 0 runs into them, and the rows past
    // them are found and numbered from the end.
    const std::vector<damage::Picture> pictures = damage::pictures();
    const damage::Picture& p = damage::named(pictures, "line art");
    Bytes file = p.file;
    std::fill(file.begin() + 640, file.begin() + 640 + 5000, 0);
    const salvage::Analysis a = salvage::analyse(file);
    ASSERT_NE(a.pick(), nullptr);
    const salvage::Decoding& d = a.pick()->decoding;
    EXPECT_EQ(d.firstBadRow, 0);
    EXPECT_GT(d.resumedAt, 640u + 5000);
    expectHonest(d, p.rows);
    const int32_t zeroedRows = int32_t(std::upper_bound(p.rowAt.begin(), p.rowAt.end(), 640 + 5000) - p.rowAt.begin());
    EXPECT_GE(d.rows, kRows - zeroedRows - 2);
}

TEST(Damage, WithoutAResumptionTheRowsBeforeTheDamageAreKept) {
    // The line art in whole blocks (its end unknown), a byte of row 21 deleted: rows 0-19 are
    // kept, though readings from inside them run a row or two past the damage.
    const std::vector<damage::Picture> pictures = damage::pictures();
    Bytes file = damage::blockFile(damage::named(pictures, "line art"), damage::named(pictures, "line art"));
    file.erase(file.begin() + 751);
    const salvage::Analysis a = salvage::analyse(file);
    const salvage::Decoding& d = a.pick()->decoding;
    EXPECT_EQ(d.firstBadRow, 21);
    expectHonest(d, damage::named(pictures, "line art").rows);
    EXPECT_EQ(d.rows, 20);
}

TEST(Patterns, TheTableIsWholeWhenTheFileEndsRightAfterIt) {
    const Bytes v2 = join({damaged::macPaintHeader(2), damaged::packRows(damaged::picture())});
    EXPECT_TRUE(salvage::readPatterns(Bytes(v2.begin(), v2.begin() + 4 + 38 * 8), 0).present);
    EXPECT_FALSE(salvage::readPatterns(Bytes(v2.begin(), v2.begin() + 4 + 38 * 8 - 1), 0).whole);
}

TEST(Patterns, AVersionTwoHeaderHoldsThemAndOthersDoNot) {
    const Bytes v2 = join({damaged::macPaintHeader(2), damaged::packRows(damaged::picture())});
    salvage::Patterns p = salvage::readPatterns(v2, 0);
    EXPECT_TRUE(p.present);
    EXPECT_TRUE(p.bytes == damaged::patterns());
    EXPECT_EQ(p.distinct, 36);
    EXPECT_FALSE(p.allZero);

    Bytes zeroTable = v2;
    std::fill(zeroTable.begin() + 4, zeroTable.begin() + 4 + 38 * 8, 0);
    p = salvage::readPatterns(zeroTable, 0);
    EXPECT_TRUE(p.present && p.allZero);
    EXPECT_EQ(p.distinct, 1);

    p = salvage::readPatterns(join({damaged::macPaintHeader(0)}), 0);
    EXPECT_TRUE(p.hasVersion);
    EXPECT_EQ(p.version, 0u);
    EXPECT_FALSE(p.present);
    p = salvage::readPatterns(Bytes(v2.begin(), v2.begin() + 100), 0);
    EXPECT_FALSE(p.present) << "the table is cut off";
    p = salvage::readPatterns(Bytes(130, 0), 128);
    EXPECT_FALSE(p.hasVersion);

    // Version 3 holds them; so does a header of any version whose pattern bytes are not all zero.
    const Bytes v3 = join({damaged::macPaintHeader(3, true), damaged::withDamagedRow(damaged::picture(), 360)});
    p = salvage::readPatterns(v3, 0);
    EXPECT_TRUE(p.present && p.usualVersion());
    p = salvage::readPatterns(join({damaged::macPaintHeader(0xFCA8700B, true)}), 0);
    EXPECT_TRUE(p.present);
    EXPECT_FALSE(p.usualVersion());
    // A version-3 file is MacPaint even when no reading decodes all its rows; text is not.
    const salvage::Analysis a3 = salvage::analyse(v3);
    EXPECT_EQ(a3.chosen, -1);
    EXPECT_TRUE(salvage::isMacPaint(a3));
    EXPECT_FALSE(salvage::isMacPaint(salvage::analyse(Bytes(700, 'x'))));
}

TEST(Readings, ABlankPagePackedAsOneStreamIsReadAsOne) {
    // Read from an odd byte, its runs 81 00 are literals of one byte 81 (a row from every 144
    // bytes) that reach the data's end: no room for the 716 rows that would leave lost.
    const Bytes file = fixture::chunksAcrossRows();
    const salvage::Analysis a = salvage::analyse(file);
    EXPECT_EQ(chosenName(a), "stream decoding");
    EXPECT_EQ(a.candidates[0].decoding.resumedAt, 0u);
}

TEST(Readings, AStreamIsTriedOnlyWhenTheRowRuleBreaksWithinTheFirstEightRows) {
    // Rows 0..k-1 packed row by row, the rest as one stream whose first run crosses a row end in row k.
    const Bytes rows = damaged::picture();
    const struct {
        int k;
        const char* reading;
    } cases[] = {{7, "stream decoding"}, {8, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        Bytes packed;
        for (int y = 0; y < c.k; ++y) {
            const Bytes row = damaged::packSpan(&rows[size_t(y) * kRowBytes], kRowBytes, kRowBytes);
            packed.insert(packed.end(), row.begin(), row.end());
        }
        const Bytes file = join({damaged::macBinaryHeader("Stream", "PNTG"), damaged::macPaintHeader(2), packed,
                                 damaged::packSpan(&rows[size_t(c.k) * kRowBytes], (kRows - c.k) * kRowBytes, 128)});
        const salvage::Analysis a = salvage::analyse(file);
        EXPECT_EQ(a.candidates[0].decoding.firstBadRow, c.k);
        EXPECT_EQ(chosenName(a), c.reading);
        if (a.chosen < 0) continue;
        EXPECT_TRUE(a.pick()->decoding.pixels == rows);
        EXPECT_EQ(salvage::diagnosis(a, file), "rows are packed as one stream: runs cross row ends from row " +
                                                   std::to_string(c.k) + " on; `--salvage` reads all 720 rows");
    }
}

// A version-0 file whose packed rows end at byte `end`: 408 rows of 72 one-byte literals (144
// bytes), one of 41 one-byte literals and a literal of 31 (114 bytes) and as many more as `end`
// is past 60000, the other rows two-byte runs.
Bytes rowsEndingAt(size_t end) {
    Bytes rows(size_t(damaged::kImageBytes)), packed;
    for (int y = 0; y < kRows; ++y) {
        uint8_t* row = &rows[size_t(y) * kRowBytes];
        const int singles = y < 408 ? 72 : y == 408 ? 41 + int(end - 60000) : 0;
        for (int x = 0; x < kRowBytes; ++x) row[x] = uint8_t(1 + (y + x) % 250);
        if (singles == 0) {
            std::fill(row, row + kRowBytes, uint8_t(1 + y % 250));
            packed.insert(packed.end(), {0xB9, row[0]});
            continue;
        }
        for (int x = 0; x < singles; ++x) packed.insert(packed.end(), {0x00, row[x]});
        if (singles < kRowBytes) {
            packed.push_back(uint8_t(kRowBytes - singles - 1));
            packed.insert(packed.end(), row + singles, row + kRowBytes);
        }
    }
    return join({damaged::macPaintHeader(0), packed});
}

TEST(Readings, RowsThatEndAtTheModulesLastByteNeedNoOtherReading) {
    const Bytes within = rowsEndingAt(60000), past = rowsEndingAt(60001);
    ASSERT_EQ(within.size(), 60000u);
    ASSERT_EQ(past.size(), 60001u);
    EXPECT_EQ(salvage::diagnosis(salvage::analyse(within), within), "");
    EXPECT_EQ(salvage::diagnosis(salvage::analyse(past), past),
              "the packed rows run past byte 60000, where the module's one read ends; `--salvage` reads all 720 rows");
}

TEST(Readings, BehindABlankPrefixTheRowsAt640AreNumberedFromTheirStartNotFromTheEnd) {
    // Bytes 0..511 zero, row 0 at 512 too long, rows from 640 on: the module's rules resume at
    // 640 and number the rows from the end, the blank header's start numbers them from row 0;
    // each keeps 697, and the image at 640 is read from its start.
    const Bytes file = join({damaged::macPaintHeader(0), {0x80, 0x01}, Bytes(126, 0x7F), twoByteRows(0, 698), Bytes(8, 0)});
    const salvage::Analysis a = salvage::analyse(file);
    ASSERT_EQ(a.candidates.size(), 2u);
    EXPECT_EQ(a.candidates[0].decoding.rows, 697);
    EXPECT_EQ(a.candidates[1].decoding.rows, 697);
    EXPECT_EQ(a.best, 1);
}

TEST(RealFiles, ThePixarAndDisneyFilesAreReadByTheStreamAndTheOtherStart) {
    SKIP_WITHOUT_REAL_SAMPLES();
    // These files are judged by the chosen reading's name alone; their rows and pixels are not
    // compared with anything.
    EXPECT_EQ(chosenName(salvage::analyse(readFile(samplePath("pixarpict.mac")))), "stream decoding");
    EXPECT_EQ(chosenName(salvage::analyse(readFile(samplePath("disney.mac")))), "the other image start");
}

TEST(RealFiles, ALastRowShortOfAByteKeepsNoRowThatAnotherReadingPlacesElsewhere) {
    // Their rows from the start decode up to the last, which the file ends in: a reading from
    // byte 31 of the image that gives one row more, numbered from the end, places the rows of
    // their long stretches of equal rows elsewhere, and neither can be told right.
    SKIP_WITHOUT_REAL_SAMPLES();
    for (const char* name : {"gohdr.mac", "gonohdr.mac"}) {
        SCOPED_TRACE(name);
        Bytes file = readFile(samplePath(name));
        const salvage::Analysis whole = salvage::analyse(file);
        ASSERT_EQ(chosenName(whole), "the module's rules over the whole file");
        file.erase(file.end() - 2);
        const salvage::Analysis a = salvage::analyse(file);
        ASSERT_NE(a.pick(), nullptr);
        expectHonest(a.pick()->decoding, whole.pick()->decoding.pixels);
    }
}

TEST(RealFiles, ADamagedImageBehindABlankPrefixIsNotNumberedFromTheEnd) {
    // A byte inserted 290 bytes before the end of disney.mac: the rows from 512 stop at once and
    // resume at 640, where those of the other start begin too, numbered from the end, a row
    // off where the damage left one row fewer.
    SKIP_WITHOUT_REAL_SAMPLES();
    Bytes file = readFile(samplePath("disney.mac"));
    const salvage::Analysis whole = salvage::analyse(file);
    ASSERT_EQ(chosenName(whole), "the other image start");
    file.insert(file.end() - 290, 0x07);
    const salvage::Analysis a = salvage::analyse(file);
    ASSERT_NE(a.pick(), nullptr);
    expectHonest(a.pick()->decoding, whole.pick()->decoding.pixels);
}

}  // namespace

