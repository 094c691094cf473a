#include "salvage.h"
#include <string.h>
#include <algorithm>
#include <set>

namespace salvage {

namespace {

constexpr size_t kMacBinaryBytes = 128, kMacPaintHeaderBytes = 512;
constexpr size_t kTypeAt = 65;

uint32_t bigEndian32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }

bool versionAccepted(uint32_t version) { return version == 0 || version == 2; }

constexpr int32_t kResumeRows = 4;      // rows that must decode one after another where reading resumes
constexpr size_t kResumeBytes = 16384;  // how far past the row that does not decode a resumption is looked for
constexpr int32_t kFirstRows = 8;       // a stream-packed file's rows break the row rule within these
constexpr size_t kOverlapBytes = 4096;  // how far before the rows stop a reading past them may begin
constexpr int32_t kSlack = 1;           // other readings of the damage within this many rows of the best
constexpr int32_t kMissingRows = 2;     // rows from the start up to this many short where the data ends: some missing
constexpr size_t kUnknown = SIZE_MAX, kNowhere = SIZE_MAX - 1;

// One chunk at in: how many bytes it unpacks to and how many it takes (header included), or
// false when the file ends inside it.
struct Chunk {
    int32_t unpacked;
    size_t taken;
};
bool chunkAt(const uint8_t* file, size_t size, size_t in, Chunk* chunk) {
    if (in >= size) return false;
    const uint8_t h = file[in];
    chunk->unpacked = h < 0x80 ? h + 1 : 257 - h;
    chunk->taken = h < 0x80 ? size_t(h) + 2 : 2;
    return size - in >= chunk->taken;
}

// A one-byte literal of zero, which the chunk at in (whole within the file) is or is not.
bool zeroLiteral(const uint8_t* chunk) { return chunk[0] == 0 && chunk[1] == 0; }

// Writes a chunk's bytes into out, at most room of them.
void unpackChunk(const uint8_t* chunk, int32_t count, uint8_t* out, int32_t room) {
    const int32_t n = std::min(count, room);
    if (chunk[0] < 0x80) memcpy(out, chunk + 1, size_t(n));
    else memset(out, chunk[1], size_t(n));
}

// One row from in: how it ends, what it unpacks to and where the chunk after it begins. Its
// bytes go to out (room for 72 + 128) when out is given.
struct Row {
    Stop stop;  // none: exactly 72 bytes
    int32_t unpacked;
    size_t next;
};
Row readRow(const uint8_t* file, size_t size, size_t in, uint8_t* out) {
    int32_t unpacked = 0;
    bool zeroBefore = false;
    Chunk chunk;
    while (unpacked < kRowBytes) {
        if (!chunkAt(file, size, in, &chunk)) return {Stop::fileEnds, unpacked, in};
        const bool zero = zeroLiteral(file + in);
        if (zero && zeroBefore) return {Stop::zeros, unpacked, in};
        zeroBefore = zero;
        if (out) unpackChunk(file + in, chunk.unpacked, out + unpacked, chunk.unpacked);
        unpacked += chunk.unpacked;
        in += chunk.taken;
    }
    return {unpacked == kRowBytes ? Stop::none : Stop::overrun, unpacked, in};
}

// The end of the MacBinary data fork when a header of type "PNTG" gives one that lies within
// the file (or a byte past it, for a file a byte short); 0 otherwise.
size_t forkEnd(const uint8_t* file, size_t size, size_t dataAt) {
    if (size < kMacBinaryBytes || memcmp(file + kTypeAt, "PNTG", 4) != 0) return 0;
    const uint64_t fork = kMacBinaryBytes + uint64_t(bigEndian32(file + 83));
    return fork >= dataAt && fork <= uint64_t(size) + 1 ? size_t(fork) : 0;
}

// Where the packed data from dataAt ends: after the last non-zero byte before the end of the
// file, or of the MacBinary data fork.
size_t packedDataEnd(const uint8_t* file, size_t size, size_t dataAt) {
    const size_t fork = forkEnd(file, size, dataAt);
    size_t end = fork && fork < size ? fork : size;
    while (end > dataAt && file[end - 1] == 0) --end;
    return end;
}

// Whether that is where the rows end: the data fork (or, without one, the file) is not a whole
// number of 512-byte blocks. MacPaint writes whole blocks, and the bytes after its rows may be
// stale ones, even the rows of an older picture, which decode as well as the picture's own.
// Whether the MacBinary header's data fork runs on more than a byte past the file's end: the
// file is cut short (a byte short may as well be a byte deleted).
bool cutShort(const uint8_t* file, size_t size) {
    return size >= kMacBinaryBytes && memcmp(file + kTypeAt, "PNTG", 4) == 0 &&
           kMacBinaryBytes + uint64_t(bigEndian32(file + 83)) > uint64_t(size) + 1;
}

bool knownEnd(const uint8_t* file, size_t size, size_t dataAt) {
    if (cutShort(file, size)) return false;  // no row ends where the file does
    const size_t fork = forkEnd(file, size, dataAt);
    return (fork ? fork - kMacBinaryBytes : size) % 512 != 0;
}

// Rows decoded one after another from every offset of the file from `from` on: how many (at
// most 721: more than the image has), where the one after the first begins, and whether they run on to the end of the
// packed data. Worked out from the file's end back.
struct Chains {
    size_t from;
    std::vector<int32_t> rows;
    std::vector<size_t> next;
    std::vector<bool> toEnd;
    Chains(const uint8_t* file, size_t size, size_t dataAt, size_t dataEnd)
        : from(dataAt), rows(size - dataAt + 1, 0), next(size - dataAt + 1, size), toEnd(size - dataAt + 1, false) {
        toEnd.back() = size >= dataEnd;
        for (size_t x = size; x-- > dataAt;) {
            const Row row = readRow(file, size, x, nullptr);
            const size_t i = x - dataAt;
            if (row.stop != Stop::none) {
                toEnd[i] = x >= dataEnd;
                continue;
            }
            next[i] = row.next;
            rows[i] = std::min(kRows + 1, 1 + rows[row.next - dataAt]);
            toEnd[i] = toEnd[row.next - dataAt];
        }
    }
    int32_t rowsFrom(size_t x) const { return rows[x - from]; }
    size_t after(size_t x) const { return next[x - from]; }
};

// One way of reading the rows past the damage: the rows from the image's start that end by
// `resume` (`before` of them), then those from `resume` on, numbered so that the last is 719.
struct Resumption {
    size_t resume;
    int32_t before;
    int32_t total;
};

// Every offset, not among the rows from the start (`starts`, the last entry where the row that
// does not decode begins), whose rows run on to the end of the packed data.
std::vector<Resumption> resumptions(const uint8_t* file, const Decoding& d, const std::vector<size_t>& starts,
                                    const Chains& chains) {
    const int32_t first = int32_t(starts.size()) - 1;
    size_t smallest = SIZE_MAX;  // a row lost in skipped bytes takes as many bytes as the smallest row read
    for (size_t r = 0; r < size_t(first); ++r) smallest = std::min(smallest, starts[r + 1] - starts[r]);
    if (first == 0) smallest = 2;
    std::vector<Resumption> found;
    const size_t limit = std::min(chains.from + chains.rows.size() - 1, d.stoppedAt + kResumeBytes);
    for (size_t y = d.dataAt, i = 0; y < limit; ++y) {
        while (i < size_t(first) && starts[i + 1] <= y) ++i;
        const int32_t rows = chains.rowsFrom(y);
        if (rows == 0 || !chains.toEnd[y - d.dataAt] || starts[i] == y) continue;
        if (y >= d.dataAt + 3 && !file[y] && !file[y - 1] && !file[y - 2] && !file[y - 3]) continue;  // inside zeroed bytes
        // Rows from the start beyond 720 in all are not among them; the skipped bytes must have
        // room for the rows numbered as lost in them, but for one that the damage cut.
        const int32_t before = std::min(int32_t(i), kRows - rows), lost = kRows - before - rows;
        if (before < 0 || int64_t(smallest) * (lost - 1) > int64_t(y - starts[size_t(before)])) continue;
        found.push_back({y, before, before + rows});
    }
    return found;
}

// Keeps in `at` (where each row kept begins) the rows of the best reading that every other
// reading within `slack` rows of it whose rows meet the best's agrees on: it keeps the row where
// the best does or, past the damage, only leaves out some of the best's rows. The row on each
// side of the best's skipped bytes is lost with them.
void keepAgreed(const Chains& chains, const std::vector<Resumption>& found, const Resumption& best, int32_t slack,
                std::vector<size_t>* at) {
    auto lose = [&](int32_t from, int32_t to) {
        for (int32_t r = std::max(from, 0); r < to; ++r) (*at)[size_t(r)] = kNowhere;
    };
    lose(best.before - 1, kRows);
    std::vector<size_t> meets(chains.rows.size(), kUnknown);  // the row of the best's that rows from an offset meet
    const int32_t firstAfter = kRows - chains.rowsFrom(best.resume);
    for (size_t x = best.resume, r = size_t(firstAfter); r < size_t(kRows); x = chains.after(x), ++r) {
        if (r > size_t(firstAfter)) (*at)[r] = x;
        meets[x - chains.from] = x;
    }
    for (const Resumption& other : found) {
        if (other.total < best.total - slack) continue;
        std::vector<size_t> path;
        size_t x = other.resume;
        while (chains.rowsFrom(x) > 0 && meets[x - chains.from] == kUnknown) path.push_back(x), x = chains.after(x);
        const size_t met = chains.rowsFrom(x) > 0 ? meets[x - chains.from] : kNowhere;
        for (size_t p : path) meets[p - chains.from] = met;
        if (met == kNowhere) continue;
        lose(other.before - 1, best.before - 1);  // rows from the start it does not keep
        // Rows past the damage till their rows meet: it reads them elsewhere, or from the start.
        if (met != other.resume) lose(firstAfter + 1, kRows - chains.rowsFrom(met));
        else if (other.before > best.before) lose(firstAfter + 1, kRows - chains.rowsFrom(met) + 1);
    }
}

// Zeroed bytes read as the data of a row next to a lost one: that row is lost too.
void loseZeroedNeighbours(const uint8_t* file, size_t size, std::vector<size_t>* at) {
    for (bool more = true; more;) {
        more = false;
        for (size_t r = 0; r < size_t(kRows); ++r) {
            const bool nextToLost = (r > 0 && (*at)[r - 1] == kNowhere) || (r + 1 < size_t(kRows) && (*at)[r + 1] == kNowhere);
            if ((*at)[r] == kNowhere || !nextToLost) continue;
            const size_t from = (*at)[r], to = readRow(file, size, from, nullptr).next;
            for (size_t z = from; z + 4 <= to && (*at)[r] != kNowhere; ++z)
                if (!file[z] && !file[z + 1] && !file[z + 2] && !file[z + 3]) (*at)[r] = kNowhere, more = true;
        }
    }
}

void decodeRows(const uint8_t* file, size_t size, Decoding* d) {
    // The rows from the image's start: starts[r] is where row r begins, the last entry where the
    // row that does not decode begins.
    std::vector<size_t> starts = {d->dataAt};
    Row row{Stop::fileEnds, 0, d->dataAt};
    while (int32_t(starts.size()) <= kRows && d->dataAt < size) {
        row = readRow(file, size, starts.back(), nullptr);
        if (row.stop != Stop::none) break;
        starts.push_back(row.next);
    }
    const int32_t first = int32_t(starts.size()) - 1;
    std::vector<size_t> at(size_t(kRows), kNowhere);  // where each row kept begins
    std::copy(starts.begin(), starts.begin() + first, at.begin());
    if (first < kRows) {
        d->firstBadRow = first;
        d->stop = row.stop;
        d->stopBytes = row.stop == Stop::overrun ? row.unpacked : -1;
        d->stoppedAt = starts.back();
        // A row that stops at damage may have left the one before it whole but wrong; so may a
        // file that ends inside a row (a byte deleted from the row before) unless it is cut short.
        if ((row.stop != Stop::fileEnds || !cutShort(file, size)) && first > 0) at[size_t(first) - 1] = kNowhere;
    }
    if (first < kRows && d->dataAt < size) {
        const Chains chains(file, size, d->dataAt, d->dataEnd);
        const std::vector<Resumption> found =
            knownEnd(file, size, d->dataAt) ? resumptions(file, *d, starts, chains) : std::vector<Resumption>();
        // When the rows from the start run on to the end of the packed data (within a byte of
        // the data fork's end, when the MacBinary header gives one) but are a row or two too few,
        // a row was lost unseen on the way: a resumption that gives as many rows places the loss.
        // Otherwise one must give more rows, with at least kResumeRows from it (or all the rows
        // left).
        const size_t fork = forkEnd(file, size, d->dataAt);
        const bool slipped = row.stop != Stop::fileEnds && first >= kRows - kMissingRows &&
                             (fork ? d->stoppedAt + 1 >= fork && d->stoppedAt <= fork + 1 : d->stoppedAt >= d->dataEnd);
        // Rows from the start that decode without damage to where the packed data ends, a row or
        // two short, with zero bytes after them (a file that ends right there is cut short), or
        // that stop in the last rows before the file ends where whole blocks or a data fork past
        // the file's end leave that end unknown: rows may be missing anywhere before.
        const bool endUnknown = row.stop != Stop::fileEnds && !knownEnd(file, size, d->dataAt);
        d->missingUnseen = first >= kRows - kMissingRows &&
                           ((d->stoppedAt >= d->dataEnd && d->stoppedAt < size) || endUnknown);
        const int32_t enough = std::min(kResumeRows, kRows - first);
        const Resumption* best = nullptr;
        for (const Resumption& r : found)
            if (chains.rowsFrom(r.resume) >= enough && r.total > (best ? best->total : first - slipped)) best = &r;
        if (best) {
            d->resumedAt = best->resume;
            keepAgreed(chains, found, *best, slipped ? 0 : kSlack, &at);
            // The rows from the start are such a reading too: where they give within one row
            // of as many, a row that the best places elsewhere is lost.
            if (!slipped && first + kSlack >= best->total)
                for (size_t r = 0; r < size_t(first); ++r)
                    if (at[r] != starts[r]) at[r] = kNowhere;
        } else if (d->missingUnseen) {
            // A row is missing where no damage shows: each placing of it moves the rows after it
            // up by one, and the row it takes out could have held anything. No row is certain.
            std::fill(at.begin(), at.end(), kNowhere);
        } else {
            // Rows from the start alone: those after the start of a reading from up to
            // kOverlapBytes before where they stop whose rows run on past it are lost.
            const size_t from = d->stoppedAt - std::min(d->stoppedAt - d->dataAt, kOverlapBytes);
            for (size_t y = from, i = 0; y < d->stoppedAt; ++y) {
                while (i < size_t(first) && starts[i + 1] <= y) ++i;
                size_t x = y;
                while (x <= d->stoppedAt && chains.rowsFrom(x) > 0) x = chains.after(x);
                if (starts[i] == y || x <= d->stoppedAt || chains.rowsFrom(x) < enough) continue;
                for (size_t r = i == 0 ? 0 : i - 1; r < size_t(first); ++r) at[r] = kNowhere;
                break;
            }
        }
    }
    loseZeroedNeighbours(file, size, &at);
    for (int32_t r = 0; r < kRows; ++r) {
        if (at[size_t(r)] == kNowhere) continue;
        uint8_t bytes[kRowBytes + 128];
        d->end = readRow(file, size, at[size_t(r)], bytes).next;
        memcpy(&d->pixels[size_t(r) * kRowBytes], bytes, kRowBytes);
        d->rowDecoded[size_t(r)] = true;
        d->rowAt[size_t(r)] = at[size_t(r)];
        ++d->rows;
    }
}

void decodeStream(const uint8_t* file, size_t size, Decoding* d) {
    size_t in = d->dataAt, last = in;
    int32_t out = 0;
    bool zeroBefore = false;
    Chunk chunk;
    while (out < kImageBytes && chunkAt(file, size, in, &chunk)) {
        const bool zero = zeroLiteral(file + in);
        if (zero && zeroBefore) break;
        zeroBefore = zero;
        if (d->firstCrossing < 0 && out / kRowBytes != (out + chunk.unpacked - 1) / kRowBytes)
            d->firstCrossing = out / kRowBytes;
        unpackChunk(file + in, chunk.unpacked, &d->pixels[size_t(out)], kImageBytes - out);
        out += chunk.unpacked;
        last = in;
        in += chunk.taken;
    }
    // Without row ends a damaged stream cannot be told from one cut short: only a stream of
    // exactly 51840 bytes that ends where the packed data ends decodes the image, and it all.
    // Its last chunk begins inside the packed data: one wholly in the zero padding after it
    // (00 00, a literal of one zero byte) would make up a stream a byte short. Nor does it run
    // on past the end of the MacBinary data fork.
    d->end = in;
    const size_t fork = forkEnd(file, size, d->dataAt);
    if (out == kImageBytes && in >= d->dataEnd && last < d->dataEnd && (!fork || in <= fork)) {
        d->rows = kRows;
        d->rowDecoded.assign(size_t(kRows), true);
    } else {
        d->pixels.assign(size_t(kImageBytes), 0);
        d->firstBadRow = 0;
    }
}

bool allZero(const uint8_t* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (b[i]) return false;
    return true;
}

// The classic MacBinary test: byte 0 zero, a name of 1 to 63 bytes, bytes 74 and 82 zero.
bool looksLikeMacBinary(const std::vector<uint8_t>& f) {
    return f.size() >= kMacBinaryBytes && f[0] == 0 && f[1] >= 1 && f[1] <= 63 && f[74] == 0 && f[82] == 0;
}

// Why the candidate's reading is needed at all: what the module's rules miss.
std::string whyReading(const Analysis& a, const Candidate& c, const std::vector<uint8_t>& file) {
    const Layout& l = a.layout;
    switch (c.reading) {
        case Reading::moduleRules: return "";
        case Reading::stream:
            return "rows are packed as one stream: runs cross row ends from row " +
                   std::to_string(c.decoding.firstCrossing) + " on";
        case Reading::otherStart:
            return l.macBinary ? "the image starts at 512: the \"PNTG\" at byte 65 lies in a MacPaint header, not a "
                                 "MacBinary header"
                               : "the image starts at 640, after a blank 128-byte header";
        case Reading::versionIgnored:
            return "version " + std::to_string(l.version) + " without MacBinary header: not MacPaint to the module";
        case Reading::typeIgnored:
            return "a MacBinary header of type " + quoted(std::string(file.begin() + long(kTypeAt), file.begin() + long(kTypeAt) + 4)) +
                   ", not \"PNTG\": not MacPaint to the module";
    }
    return "";
}

// Where the file ends, for one that ends inside the headers or the rows.
std::string fileEndsAt(const Decoding& d, int32_t row) {
    const std::string at = "the file ends at byte " + std::to_string(d.fileBytes) + ", inside ";
    if (d.fileBytes >= d.dataAt) return at + "row " + std::to_string(row);
    return at + (d.dataAt - d.fileBytes > kMacPaintHeaderBytes ? "the MacBinary header" : "the MacPaint header");
}

// Why the rows from the image's start stop where they do.
std::string stopReason(const Decoding& d, const std::vector<uint8_t>& file) {
    const std::string row = "row " + std::to_string(d.firstBadRow);
    switch (d.stop) {
        case Stop::none: return "";
        case Stop::overrun: return row + " unpacks to " + std::to_string(d.stopBytes) + " bytes, not 72";
        case Stop::fileEnds: return fileEndsAt(d, d.firstBadRow);
        case Stop::zeros:
            if (allZero(file.data() + d.stoppedAt, file.size() - d.stoppedAt))
                return "the file holds only zero bytes from byte " + std::to_string(d.stoppedAt) + " on, no packed rows";
            return row + " runs into zero bytes (00 00 00 00), not packed rows";
    }
    return "";
}

// That, and what it means for rows from the start a row or two short at the data's end.
std::string stopText(const Decoding& d, const std::vector<uint8_t>& file) {
    if (!d.missingUnseen || d.resumedAt) return stopReason(d, file);
    if (d.stoppedAt >= d.dataEnd) {
        const int32_t missing = kRows - d.firstBadRow;
        return std::to_string(d.firstBadRow) + " rows decode, " + std::to_string(missing) +
               " fewer than 720, and zero bytes follow them: " + (missing == 1 ? "a row is" : "rows are") +
               " missing where no damage shows, any row may be " + (missing == 1 ? "the missing one" : "one of them") +
               ", and none is kept";
    }
    return stopReason(d, file) + " where the data's end is not known: a row may be missing before it where no "
           "damage shows, any row may be the missing one, and none is kept";
}

// "rows 211-213 lost", "rows 5 and 700-719 lost".
std::string lostText(const Decoding& d) {
    std::vector<std::string> ranges;
    int32_t lost = 0;
    for (int32_t r = 0; r < kRows; ++r) {
        if (d.rowDecoded[size_t(r)]) continue;
        const int32_t first = r;
        while (r + 1 < kRows && !d.rowDecoded[size_t(r) + 1]) ++r;
        ranges.push_back(first == r ? std::to_string(r) : std::to_string(first) + "-" + std::to_string(r));
        lost += r - first + 1;
    }
    std::string text = lost == 1 ? "row " : "rows ";
    for (size_t i = 0; i < ranges.size(); ++i)
        text += (i == 0 ? "" : i + 1 == ranges.size() ? " and " : ", ") + ranges[i];
    return text + " lost";
}

// What stops the candidate short of 720 rows.
std::string damage(const Decoding& d, const std::vector<uint8_t>& file) {
    std::string text = stopText(d, file);
    if (d.resumedAt) text += "; rows decode again from byte " + std::to_string(d.resumedAt);
    return text + "; " + lostText(d);
}

}  // namespace

Decoding decode(const uint8_t* file, size_t size, size_t dataAt, Method method) {
    Decoding d;
    d.dataAt = dataAt;
    d.method = method;
    d.end = dataAt;
    d.dataEnd = packedDataEnd(file, size, dataAt);
    d.fileBytes = size;
    d.pixels.assign(size_t(kImageBytes), 0);
    d.rowDecoded.assign(size_t(kRows), false);
    d.rowAt.assign(size_t(kRows), 0);
    if (method == Method::rows) decodeRows(file, size, &d);
    else decodeStream(file, size, &d);
    return d;
}

const Candidate* Analysis::pick() const {
    const int i = chosen >= 0 ? chosen : best;
    return i >= 0 ? &candidates[size_t(i)] : nullptr;
}

Analysis analyse(const std::vector<uint8_t>& f) {
    Analysis a;
    Layout& l = a.layout;
    l.macBinary = f.size() >= kTypeAt + 4 && memcmp(&f[kTypeAt], "PNTG", 4) == 0;
    l.headerAt = l.macBinary ? kMacBinaryBytes : 0;
    l.dataAt = l.headerAt + kMacPaintHeaderBytes;
    l.hasVersion = f.size() >= l.headerAt + 4;
    l.version = l.hasVersion ? bigEndian32(&f[l.headerAt]) : 0;
    l.formAccepted = l.macBinary || (l.hasVersion && versionAccepted(l.version));
    l.blankPrefix = f.size() >= kMacBinaryBytes && allZero(f.data(), kMacBinaryBytes);
    l.otherMacBinary = !l.macBinary && looksLikeMacBinary(f);

    auto add = [&](Reading reading, size_t dataAt, Method method) {
        a.candidates.push_back({reading, decode(f.data(), f.size(), dataAt, method)});
    };
    if (l.formAccepted) {
        add(Reading::moduleRules, l.dataAt, Method::rows);
        // One stream only for rows that break the row rule from the first rows on and do not
        // decode one by one again after that.
        const Decoding& rows = a.candidates.back().decoding;
        if (rows.firstBadRow >= 0 && rows.firstBadRow < kFirstRows && !rows.resumedAt)
            add(Reading::stream, l.dataAt, Method::stream);
    }
    bool imageAt640 = false;  // the other start after a blank prefix applies
    if (l.macBinary && f.size() >= 4 && versionAccepted(bigEndian32(f.data()))) {
        add(Reading::otherStart, kMacPaintHeaderBytes, Method::rows);
    } else if (!l.macBinary && l.blankPrefix) {
        // A headerless file of version 0 (as netpbm writes them) begins with 128 zero bytes
        // too: its image is at 640 only when its rows from 512 break the row rule from the
        // first rows on and those from 640 decode further.
        const Decoding& rows = a.candidates[0].decoding;
        Decoding other = decode(f.data(), f.size(), kMacBinaryBytes + kMacPaintHeaderBytes, Method::rows);
        if (rows.firstBadRow >= 0 && rows.firstBadRow < kFirstRows &&
            (other.firstBadRow < 0 || other.firstBadRow > rows.firstBadRow)) {
            a.candidates.push_back({Reading::otherStart, std::move(other)});
            imageAt640 = true;
        }
    }
    if (!l.macBinary && l.hasVersion && !versionAccepted(l.version))
        add(Reading::versionIgnored, kMacPaintHeaderBytes, Method::rows);
    if (l.otherMacBinary) add(Reading::typeIgnored, kMacBinaryBytes + kMacPaintHeaderBytes, Method::rows);

    for (size_t i = 0; i < a.candidates.size(); ++i) {
        const Decoding& d = a.candidates[i].decoding;
        if (a.chosen < 0 && d.complete()) a.chosen = int(i);
        // Where the image is at 640, rows from 512 that resume there are its rows numbered from
        // the end, where the other start numbers them from its start.
        if (imageAt640 && d.dataAt == kMacPaintHeaderBytes && d.resumedAt == kMacBinaryBytes + kMacPaintHeaderBytes) continue;
        if (d.rows > 0 && (a.best < 0 || d.rows > a.candidates[size_t(a.best)].decoding.rows)) a.best = int(i);
    }
    return a;
}

const char* readingName(Reading reading) {
    switch (reading) {
        case Reading::moduleRules: return "the module's rules over the whole file";
        case Reading::stream: return "stream decoding";
        case Reading::otherStart: return "the other image start";
        case Reading::versionIgnored: return "the version ignored";
        case Reading::typeIgnored: return "the MacBinary type ignored";
    }
    return "";
}

std::string problem(const Analysis& a, const std::vector<uint8_t>& file) {
    const Candidate* c = a.pick();
    if (!c) return a.candidates.empty() ? "" : stopText(a.candidates[0].decoding, file);
    const Decoding& d = c->decoding;
    if (c->reading == Reading::moduleRules && d.complete())
        return d.end <= kModuleReadBytes ? "" : "the packed rows run past byte 60000, where the module's one read ends";
    const std::string why = whyReading(a, *c, file);
    if (d.complete()) return why;
    return (why.empty() ? "" : why + "; ") + damage(d, file);
}

std::string diagnosis(const Analysis& a, const std::vector<uint8_t>& file) {
    const Candidate* c = a.pick();
    const std::string said = problem(a, file);
    if (!c) return (said.empty() ? "" : said + "; ") + "the salvage reader decodes no row of it";
    if (said.empty()) return "";
    const Decoding& d = c->decoding;
    if (d.complete()) return said + "; `--salvage` reads all 720 rows";
    std::string text = said + "; `--salvage` reads " + std::to_string(d.rows) + " of 720 rows";
    if (c->reading != Reading::moduleRules) text += std::string(" by ") + readingName(c->reading);
    return text + ", the others white";
}

std::string quoted(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string text = "\"";
    for (char byte : bytes) {
        const uint8_t c = uint8_t(byte);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            text += byte;
        } else {
            text += "\\x";
            text += hex[c >> 4];
            text += hex[c & 15];
        }
    }
    return text + "\"";
}

bool storedName(const std::vector<uint8_t>& f, const Layout& layout, std::string* name) {
    if (!layout.macBinary && !layout.otherMacBinary) return false;
    const size_t length = std::min<size_t>(f[1], 63);
    name->assign(f.begin() + 2, f.begin() + 2 + long(length));
    return true;
}

Patterns readPatterns(const std::vector<uint8_t>& f, size_t headerAt) {
    Patterns p;
    p.hasVersion = f.size() >= headerAt + 4;
    if (!p.hasVersion) return p;
    p.version = bigEndian32(&f[headerAt]);
    const size_t from = headerAt + 4, bytes = size_t(kPatterns) * kPatternBytes;
    p.whole = f.size() >= from + bytes;
    if (!p.whole) return p;
    p.bytes.assign(f.begin() + long(from), f.begin() + long(from + bytes));
    std::set<std::vector<uint8_t>> seen;
    for (int32_t i = 0; i < kPatterns; ++i)
        seen.insert(std::vector<uint8_t>(p.bytes.begin() + i * kPatternBytes, p.bytes.begin() + (i + 1) * kPatternBytes));
    p.distinct = int32_t(seen.size());
    p.allZero = allZero(p.bytes.data(), p.bytes.size());
    p.present = p.usualVersion() || !p.allZero;
    return p;
}

bool isMacPaint(const Analysis& a) {
    const Layout& l = a.layout;
    return l.formAccepted || (l.hasVersion && l.version == 3) || a.chosen >= 0;
}

}  // namespace salvage
