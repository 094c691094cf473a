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

// Writes a chunk's bytes into out, at most room of them.
void unpackChunk(const uint8_t* chunk, int32_t count, uint8_t* out, int32_t room) {
    const int32_t n = std::min(count, room);
    if (chunk[0] < 0x80) memcpy(out, chunk + 1, size_t(n));
    else memset(out, chunk[1], size_t(n));
}

void decodeRows(const uint8_t* file, size_t size, Decoding* d) {
    size_t in = d->dataAt;
    uint8_t row[kRowBytes + 129];
    for (int32_t r = 0; r < kRows; ++r) {
        int32_t unpacked = 0;
        Chunk chunk;
        bool ended = false;
        while (unpacked < kRowBytes) {
            if (!chunkAt(file, size, in, &chunk)) {
                ended = true;
                break;
            }
            unpackChunk(file + in, chunk.unpacked, row + unpacked, chunk.unpacked);
            unpacked += chunk.unpacked;
            in += chunk.taken;
        }
        if (ended || unpacked != kRowBytes) {
            if (d->firstBadRow < 0) {
                d->firstBadRow = r;
                d->firstBadRowBytes = ended ? -1 : unpacked;
            }
            if (ended) break;  // the rows from here on stay white
            continue;
        }
        memcpy(&d->pixels[size_t(r) * kRowBytes], row, kRowBytes);
        d->rowDecoded[size_t(r)] = true;
        ++d->rows;
        d->end = in;
    }
}

void decodeStream(const uint8_t* file, size_t size, Decoding* d) {
    size_t in = d->dataAt;
    int32_t out = 0, whole = 0;  // bytes unpacked; bytes from chunks that end within the image
    Chunk chunk;
    while (out < kImageBytes && chunkAt(file, size, in, &chunk)) {
        if (d->firstCrossing < 0 && out / kRowBytes != (out + chunk.unpacked - 1) / kRowBytes)
            d->firstCrossing = out / kRowBytes;
        unpackChunk(file + in, chunk.unpacked, &d->pixels[size_t(out)], kImageBytes - out);
        out += chunk.unpacked;
        in += chunk.taken;
        if (out <= kImageBytes) {
            whole = out;
            d->end = in;
        }
    }
    d->rows = whole / kRowBytes;
    std::fill(d->pixels.begin() + long(d->rows) * kRowBytes, d->pixels.end(), 0);
    std::fill(d->rowDecoded.begin(), d->rowDecoded.begin() + d->rows, true);
    if (d->rows < kRows) d->firstBadRow = d->rows;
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

std::string rowsWord(int32_t rows) { return std::to_string(rows) + (rows == 1 ? " row" : " rows"); }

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

// What stops the candidate short of 720 rows.
std::string damage(const Decoding& d) {
    if (d.method == Method::stream) return "the stream ends after " + rowsWord(d.rows);
    const int32_t bad = kRows - d.rows;
    std::string text = d.firstBadRowBytes < 0
                           ? "the file ends inside row " + std::to_string(d.firstBadRow)
                           : "row " + std::to_string(d.firstBadRow) + " unpacks to " +
                                 std::to_string(d.firstBadRowBytes) + " bytes, not 72";
    const bool endsEarly = d.firstBadRowBytes < 0;
    if (!endsEarly && bad > 1) text += ", and " + std::to_string(bad - 1) + " more rows do not decode";
    return text;
}

}  // namespace

Decoding decode(const uint8_t* file, size_t size, size_t dataAt, Method method) {
    Decoding d;
    d.dataAt = dataAt;
    d.method = method;
    d.end = dataAt;
    d.pixels.assign(size_t(kImageBytes), 0);
    d.rowDecoded.assign(size_t(kRows), false);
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
        // Packed rows never begin with 128 zero bytes (64 literals of one white byte): such bytes
        // are the rest of a header, and a stream read from them is the image shifted.
        const bool zerosAtStart = f.size() >= l.dataAt + kMacBinaryBytes && allZero(&f[l.dataAt], kMacBinaryBytes);
        if (!zerosAtStart) add(Reading::stream, l.dataAt, Method::stream);
    }
    if (l.macBinary && f.size() >= 4 && versionAccepted(bigEndian32(f.data())))
        add(Reading::otherStart, kMacPaintHeaderBytes, Method::rows);
    else if (!l.macBinary && l.blankPrefix)
        add(Reading::otherStart, kMacBinaryBytes + kMacPaintHeaderBytes, Method::rows);
    if (!l.macBinary && l.hasVersion && !versionAccepted(l.version))
        add(Reading::versionIgnored, kMacPaintHeaderBytes, Method::rows);
    if (l.otherMacBinary) add(Reading::typeIgnored, kMacBinaryBytes + kMacPaintHeaderBytes, Method::rows);

    for (size_t i = 0; i < a.candidates.size(); ++i) {
        const Decoding& d = a.candidates[i].decoding;
        if (a.chosen < 0 && d.complete()) a.chosen = int(i);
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
    if (!c) return "";
    const Decoding& d = c->decoding;
    if (c->reading == Reading::moduleRules && d.complete())
        return d.end <= kModuleReadBytes ? "" : "the packed rows run past byte 60000, where the module's one read ends";
    const std::string why = whyReading(a, *c, file);
    if (d.complete()) return why;
    return (why.empty() ? "" : why + "; ") + damage(d);
}

std::string diagnosis(const Analysis& a, const std::vector<uint8_t>& file) {
    const Candidate* c = a.pick();
    if (!c) return "the salvage reader decodes no row of it";
    const std::string said = problem(a, file);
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
    if (p.version != 2 || f.size() < from + bytes) return p;
    p.present = true;
    p.bytes.assign(f.begin() + long(from), f.begin() + long(from + bytes));
    std::set<std::vector<uint8_t>> seen;
    for (int32_t i = 0; i < kPatterns; ++i)
        seen.insert(std::vector<uint8_t>(p.bytes.begin() + i * kPatternBytes, p.bytes.begin() + (i + 1) * kPatternBytes));
    p.distinct = int32_t(seen.size());
    p.allZero = allZero(p.bytes.data(), p.bytes.size());
    return p;
}

}  // namespace salvage
