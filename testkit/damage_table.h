// Damaged copies of MacPaint files made from the gallery's pictures, for the salvage reader's
// suites: one byte deleted, inserted or changed at the start, in the middle and at the end of
// rows near the image's start, in the middle and near its end; a row packed one byte short or
// long; one or two whole rows taken out; a run of bytes zeroed; the file cut. The files are laid
// out as the saver lays them out (testkit/reference.h), so each damaged file says by its data
// fork length where the data ended.
#pragma once
#include <stdint.h>
#include <algorithm>
#include <set>
#include <string>
#include <vector>
#include "testkit/damaged_files.h"
#include "testkit/gallery.h"
#include "testkit/reference.h"

namespace damage {

using Bytes = std::vector<uint8_t>;

struct Picture {
    const char* name;
    Bytes rows;                 // 720 rows of 72 bytes
    Bytes file;                 // as the saver writes it
    std::vector<size_t> rowAt;  // where each packed row begins, then where the last ends
};

struct Case {
    std::string what;  // "line art: byte 1234 (row 17) deleted"
    const Picture* picture;
    Bytes file;
};

inline std::vector<Picture> pictures() {
    using gallery::ImageKind;
    std::vector<Picture> all;
    for (ImageKind kind : {ImageKind::lineArt, ImageKind::ditheredPhoto, ImageKind::orderedPhoto, ImageKind::noise,
                           ImageKind::blank, ImageKind::black}) {
        Picture p{gallery::imageKindName(kind), gallery::makeImage(kind), {}, {}};
        Bytes packed;
        for (int r = 0; r < reference::kRows; ++r) {
            p.rowAt.push_back(640 + packed.size());
            reference::packRow(&p.rows[size_t(r) * reference::kRowBytes], false, packed);
        }
        p.rowAt.push_back(640 + packed.size());
        p.file = reference::file("Damaged", packed);
        all.push_back(std::move(p));
    }
    return all;
}

// The picture as MacPaint writes it: its data fork a whole number of 512-byte blocks, the bytes
// after its rows stale ones, here the last rows of another picture's.
inline Bytes blockFile(const Picture& p, const Picture& older) {
    Bytes f(p.file.begin(), p.file.begin() + long(p.rowAt.back()));
    const size_t fork = (f.size() - 128 + 511) / 512 * 512;
    f.insert(f.end(), older.file.begin() + long(older.rowAt.back() - (128 + fork - f.size())),
             older.file.begin() + long(older.rowAt.back()));
    damaged::setDataForkLength(&f, fork);
    return f;
}

inline const Picture& named(const std::vector<Picture>& pictures, const std::string& name) {
    return *std::find_if(pictures.begin(), pictures.end(), [&](const Picture& p) { return name == p.name; });
}

// Damage at places where a rule of the salvage reader is needed to tell the rows it recovers
// from those it does not (found by trying every byte of the pictures): the picture, in whole
// 512-byte blocks or not, the byte, and what is done there: deleted, 00 inserted before it,
// changed to 00, or zeroed with the bytes after it.
struct Spot {
    const char* picture;
    bool blocks;
    size_t at;
    char damage;  // 'd', 'i', 'c', 'z'
    size_t zeroed;
};
constexpr Spot kSpots[] = {
    {"noise", false, 4423, 'd', 0},                 // the rows from the start go on two rows past the damage
    {"ordered-dither photo", false, 1258, 'i', 0},  // ... nine rows past it
    {"dithered photo", false, 42738, 'd', 0},
    {"noise", false, 20622, 'd', 0},
    {"dithered photo", false, 23570, 'z', 3000},  // a reading could begin inside the zeroed bytes
    {"dithered photo", false, 48284, 'z', 100},   // the row before the zeros holds some of them
    {"all black", false, 641, 'z', 3000},
    {"ordered-dither photo", false, 33138, 'c', 0},  // damage in the last rows, two rows left
    {"noise", false, 37791, 'z', 8},                 // zeroed bytes read as the end of a literal before them
    {"ordered-dither photo", false, 772, 'z', 8},    // ... and as the start of one after them
    {"ordered-dither photo", false, 17712, 'z', 8},
    {"dithered photo", true, 40870, 'd', 0},         // the stale rows after the picture's would resume it
    {"dithered photo", true, 40961, 'd', 0},         // ... and the data fork is now a byte longer than the file
    {"noise", true, 4399, 'd', 0},                   // without a resumption, rows from the start past the damage
    {"blank", true, 1240, 'd', 0},                   // ... here 144-byte rows read from white ones
    {"dithered photo", true, 2379, 'i', 0},          // ... and from the row before where such a reading begins
};

// The damaged files of the pictures (which must outlive them).
inline std::vector<Case> table(const std::vector<Picture>& pictures) {
    std::vector<Case> cases;
    for (const Spot& spot : kSpots) {
        const Picture& p = named(pictures, spot.picture);
        Bytes file = spot.blocks ? blockFile(p, named(pictures, "line art")) : p.file;
        const size_t at = spot.at;
        if (spot.damage == 'd') file.erase(file.begin() + long(at));
        if (spot.damage == 'i') file.insert(file.begin() + long(at), 0x00);
        if (spot.damage == 'c') file[at] = 0x00;
        if (spot.damage == 'z') std::fill(file.begin() + long(at), file.begin() + long(std::min(file.size(), at + spot.zeroed)), 0);
        const char* done = spot.damage == 'd' ? " deleted" : spot.damage == 'i' ? ": 00 inserted before it" : spot.damage == 'c' ? " changed to 00" : " zeroed on";
        cases.push_back({std::string(p.name) + (spot.blocks ? " in whole blocks" : "") + ": byte " + std::to_string(at) + done, &p, file});
    }
    for (const Picture& p : pictures) {
        auto add = [&](const std::string& what, Bytes file) { cases.push_back({std::string(p.name) + ": " + what, &p, std::move(file)}); };
        int n = 0;
        for (int row : {0, 1, 2, 5, 7, 8, 100, 359, 360, 361, 600, 717, 718, 719}) {
            const size_t from = p.rowAt[size_t(row)], to = p.rowAt[size_t(row) + 1];
            for (size_t at : std::set<size_t>{from, (from + to) / 2, to - 1}) {
                static const uint8_t inserts[] = {0x00, 0x47, 0x80, 0xFF}, flips[] = {0x01, 0x80, 0xFF};
                const std::string where = "byte " + std::to_string(at) + " (row " + std::to_string(row) + ")";
                Bytes deleted = p.file, inserted = p.file, changed = p.file;
                deleted.erase(deleted.begin() + long(at));
                add(where + " deleted", deleted);
                inserted.insert(inserted.begin() + long(at), inserts[n % 4]);
                add(where + ": a byte inserted before it", inserted);
                changed[at] ^= flips[n % 3];
                add(where + " changed", changed);
                ++n;
            }
        }
        // Rows packed one byte short (71 bytes) or long (73).
        for (int row : {0, 3, 360, 719})
            for (int length : {71, 73}) {
                Bytes bytes(p.rows.begin() + row * 72, p.rows.begin() + row * 72 + 72);
                bytes.resize(size_t(length), uint8_t(bytes.back() ^ 0x0F));
                const Bytes packed = damaged::packSpan(bytes.data(), length, 72);
                Bytes file = p.file;
                file.erase(file.begin() + long(p.rowAt[size_t(row)]), file.begin() + long(p.rowAt[size_t(row) + 1]));
                file.insert(file.begin() + long(p.rowAt[size_t(row)]), packed.begin(), packed.end());
                add("row " + std::to_string(row) + " packed as " + std::to_string(length) + " bytes", file);
            }
        // Runs of bytes zeroed.
        const struct {
            int row;
            size_t bytes;
        } runs[] = {{10, 8}, {300, 100}, {600, 1000}};
        for (const auto& run : runs) {
            Bytes file = p.file;
            const size_t from = (p.rowAt[size_t(run.row)] + p.rowAt[size_t(run.row) + 1]) / 2;
            for (size_t i = from; i < from + run.bytes && i < file.size(); ++i) file[i] = 0;
            add(std::to_string(run.bytes) + " bytes zeroed from byte " + std::to_string(from), file);
        }
        // The last two rows zeroed: the rows end early, not where the data fork says.
        Bytes tail = p.file;
        std::fill(tail.begin() + long(p.rowAt[718]), tail.end(), 0);
        add("rows 718 and 719 zeroed", tail);
        // One or two whole packed rows taken out, as written and in whole blocks: the rows decode
        // one by one and run out a row or two early, at the data's end or into the stale bytes. In
        // the dithered photo rows 23 and 25 are the same and row 24 is not.
        for (int row : {0, 24, 360, 718})
            for (int count : {1, 2})
                for (bool blocks : {false, true}) {
                    Bytes file = blocks ? blockFile(p, named(pictures, "line art")) : p.file;
                    file.erase(file.begin() + long(p.rowAt[size_t(row)]),
                               file.begin() + long(p.rowAt[size_t(row + count)]));
                    add(std::to_string(count) + (count == 1 ? " row" : " rows") + " from row " + std::to_string(row) +
                            " taken out" + (blocks ? " in whole blocks" : ""),
                        file);
                }
        // The file cut inside the MacPaint header, inside row 0, inside row 360, where row 500
        // begins, before its last row byte.
        for (size_t at : {size_t(600), p.rowAt[0] + 1, p.rowAt[360] + 1, p.rowAt[500], p.rowAt.back() - 1})
            add("cut at byte " + std::to_string(at), Bytes(p.file.begin(), p.file.begin() + long(at)));
    }
    return cases;
}

}  // namespace damage
