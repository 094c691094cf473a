// A host for fltSave in tests: callbacks that hand out the working copy's rows, log each call
// into a CallLog and check the arguments the saver promises; the request record that names them;
// a kernel hook that records which block or descriptor each bitmap and free call received; a
// strict reader of saved files; and images of the kinds users save.
#pragma once
#include <string.h>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include "harness.h"

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTestSaveState = 0x5A5E0001;
constexpr uint32_t kTestUserValue = 0x0005E4AA;

struct SaveHost {
    // What the callbacks do.
    CallLog* log = nullptr;
    int32_t prepareResult = 1;
    bool prepareStores = true;          // prepare stores saveState, rowBuffer and rowFormat
    uint32_t exchangeLeft = 0x5EED;     // what prepare leaves in the exchange variable
    int32_t refuseCall = -1;            // this row call (0 is the first) returns refusal
    int32_t refusal = 0;
    bool bumpExchange = false;          // each row call adds 1 to the request's exchangeValue
    std::function<void(BitmapDescriptor*)> alterCopy;  // prepare's last act on the working copy
    uint8_t rowFormat[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // byte 10: 0 inverts
    uint8_t rowBuffer[80];

    // What they saw.
    int prepares = 0, finishes = 0;
    std::vector<int32_t> rowsAsked;
    std::vector<uint32_t> exchangeSeen;  // the exchangeValue argument of each row call
    uint32_t copy = 0;                   // the working copy prepare received
    int32_t preparedWidth = 0, preparedHeight = 0;
    int32_t rowWidth = 0, rowHeight = 0;  // the working copy's size at the first row call
    std::string fault;                   // the first argument that broke a promise
    SaveRequest request;

    SaveHost() {
        active() = this;
        memset(&request, 0, sizeof request);
    }
    ~SaveHost() { active() = nullptr; }
    static SaveHost*& active() {
        static SaveHost* host;
        return host;
    }

    SaveRequest& makeRequest(const char* fileName, BitmapDescriptor* bitmap, IoRedirect* io, int32_t share) {
        memset(&request, 0, sizeof request);
        request.fileName = fileName;
        request.bitmap = bitmap;
        request.bitsPerPixel = 1;
        request.exchangeValue = 0x1111;
        request.shareBitmap = share;
        request.userValue = kTestUserValue;
        request.prepareCallback = prepare;
        request.finishCallback = finish;
        request.rowCallback = row;
        request.ioRedirect = io;
        return request;
    }

    void note(const std::string& line) {
        if (log) log->add(line);
    }
    void check(bool ok, const char* what) {
        if (!ok && fault.empty()) fault = what;
    }

    static int32_t ORV_STDCALL prepare(BitmapDescriptor* workingCopy, uint32_t* saveState, int32_t bitsPerPixel,
                                       uint32_t* exchange, uint8_t** rowBuffer, int32_t one, int32_t share,
                                       uint32_t user, uint8_t** rowFormat) {
        SaveHost* h = active();
        h->note("prepare");
        ++h->prepares;
        h->copy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(workingCopy));
        h->preparedWidth = workingCopy->width;
        h->preparedHeight = workingCopy->height;
        h->check(workingCopy != h->request.bitmap, "prepare: the working copy is not the caller's record");
        h->check(bitsPerPixel == 1 && one == 1, "prepare: bits per pixel and the constant 1");
        h->check(share == h->request.shareBitmap && user == kTestUserValue, "prepare: shareBitmap, userValue");
        h->check(*exchange == h->request.exchangeValue, "prepare: the exchange variable holds exchangeValue");
        h->check(*saveState == 0 && *rowBuffer == nullptr && *rowFormat == nullptr, "prepare: variables start as 0");
        *exchange = h->exchangeLeft;
        if (h->prepareStores) {
            *saveState = kTestSaveState;
            *rowBuffer = h->rowBuffer;
            *rowFormat = h->rowFormat;
        }
        if (h->alterCopy) h->alterCopy(workingCopy);
        return h->prepareResult;
    }

    // Hands out the working copy's row: 72 bytes of a 576-pixel 1-bit row. A row the bitmap may
    // not hold (past 720, whatever the copy's height says) is 24 groups 00 FF FF.
    static int32_t ORV_STDCALL row(BitmapDescriptor* workingCopy, uint32_t saveState, uint8_t* rowBuffer,
                                   int32_t index, int32_t one, uint32_t exchangeValue, int32_t share, uint32_t user,
                                   uint8_t* rowFormat) {
        SaveHost* h = active();
        h->note("row(" + std::to_string(index) + ")");
        if (h->rowsAsked.empty()) {
            h->rowWidth = workingCopy->width;
            h->rowHeight = workingCopy->height;
        }
        h->check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(workingCopy)) == h->copy, "row: working copy");
        h->check(saveState == kTestSaveState && rowBuffer == h->rowBuffer && rowFormat == h->rowFormat,
                 "row: what prepare stored");
        h->check(one == 1 && share == h->request.shareBitmap && user == kTestUserValue, "row: constants");
        h->check(exchangeValue == h->request.exchangeValue, "row: exchangeValue read from the request");
        h->exchangeSeen.push_back(exchangeValue);
        const int32_t call = int32_t(h->rowsAsked.size());
        h->rowsAsked.push_back(index);
        if (bitmapPixels(workingCopy) && index >= 0 && index < std::min(workingCopy->height, 720))
            memcpy(rowBuffer, bitmapPixels(workingCopy) + size_t(index) * bitmapStride(workingCopy), 72);
        else
            for (int i = 0; i < 72; ++i) rowBuffer[i] = i % 3 ? 0xFF : 0x00;
        if (h->bumpExchange) h->request.exchangeValue = h->request.exchangeValue + 1;
        return call == h->refuseCall ? h->refusal : 1;
    }

    static int32_t ORV_STDCALL finish(BitmapDescriptor* workingCopy, uint32_t* saveState, uint32_t* exchange,
                                      uint8_t** rowBuffer, uint8_t** rowFormat) {
        SaveHost* h = active();
        h->note("finish");
        ++h->finishes;
        h->check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(workingCopy)) == h->copy, "finish: working copy");
        h->check(*exchange == h->exchangeLeft, "finish: the saver's own exchange variable");
        bool stored = h->prepareStores;
        h->check(*saveState == (stored ? kTestSaveState : 0) && *rowBuffer == (stored ? h->rowBuffer : nullptr) &&
                     *rowFormat == (stored ? h->rowFormat : nullptr),
                 "finish: the addresses of the variables prepare filled");
        *exchange = 0xDEAD;  // never reaches the request
        return 7;            // ignored
    }
};

// Records the first argument (a block or a descriptor) of every bitmap service and kernelFree.
struct KernelTargets {
    std::vector<std::pair<int32_t, uint32_t>> calls;
    static constexpr int32_t services[] = {kernelServiceFree,          kernelServiceDuplicateBitmap,
                                           kernelServiceCopyDescriptor, kernelServiceResizeBitmap,
                                           kernelServiceAccessBitmap,   kernelServiceReleaseBitmap,
                                           kernelServiceFreeBitmap};
    KernelTargets() {
        for (int32_t s : services) kernelTestSetHook(s, record, this);
    }
    ~KernelTargets() {
        for (int32_t s : services) kernelTestSetHook(s, nullptr, nullptr);
    }
    static void ORV_STDCALL record(const KernelCall* call, void* user) {
        if (call->threadId != currentThreadId()) return;
        static_cast<KernelTargets*>(user)->calls.push_back({call->service, call->args[0]});
    }
};

// Bytes the chunks of the packing rules take for a row, found byte by byte: 2 for each run of 2
// or more equal bytes, 1 + n for each literal of the n bytes between runs.
inline int ruleChunkBytes(const uint8_t* row, size_t size) {
    int bytes = 0, literal = 0;
    for (size_t p = 0, n; p < size; p += n) {
        for (n = 1; p + n < size && row[p + n] == row[p]; ++n) {
        }
        if (n == 1) {
            ++literal;
            continue;
        }
        bytes += (literal ? 1 + literal : 0) + 2;
        literal = 0;
    }
    return bytes + (literal ? 1 + literal : 0);
}
inline int ruleChunkBytes(const Bytes& row) { return ruleChunkBytes(row.data(), row.size()); }

// CRC-16/XMODEM worked out apart from the codec's: the message enters one bit at a time, high bit
// first, and the register's top bit decides whether the polynomial 0x1021 is added.
inline uint16_t bitwiseCrc(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i)
        for (int bit = 7; bit >= 0; --bit) {
            const bool feedback = ((crc >> 15) ^ (bytes[i] >> bit)) & 1;
            crc = uint16_t(crc << 1);
            if (feedback) crc ^= 0x1021;
        }
    return crc;
}

inline uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// A strict reader of a saved file: the 640 header bytes, then 720 rows whose chunks follow every
// rule of the encoder (headers 00..47 and B9..FF, no repetition left in a literal, no chunk that
// continues the run or literal before it), or else, for a row whose chunks would take more than
// 73 bytes, the whole row as one literal; then zero bytes up to a multiple of 128 after the
// MacBinary header. Empty when all holds.
inline std::string unpackSavedRow(const uint8_t* packed, size_t size, size_t* used, Bytes* row) {
    if (size >= 73 && packed[0] == 0x47 && ruleChunkBytes(packed + 1, 72) > 73) {  // the row as one literal
        row->insert(row->end(), packed + 1, packed + 73);
        *used = 73;
        return "";
    }
    size_t i = 0;
    bool lastWasLiteral = false;
    int lastRunByte = -1;
    const size_t start = row->size();
    while (row->size() - start < 72) {
        if (i >= size) return "the row runs past the end";
        uint8_t h = packed[i++];
        if (h <= 0x47) {
            if (lastWasLiteral) return "two literal chunks in a row";
            size_t n = size_t(h) + 1;
            if (i + n > size) return "a literal past the end";
            for (size_t j = 0; j < n; ++j) {
                if (j > 0 && packed[i + j] == packed[i + j - 1]) return "a repetition left in a literal";
                if (j == 0 && packed[i] == lastRunByte) return "a literal continues the run before it";
                row->push_back(packed[i + j]);
            }
            i += n;
            lastWasLiteral = true;
            lastRunByte = -1;
        } else if (h >= 0xB9) {
            if (i >= size) return "a run past the end";
            uint8_t b = packed[i++];
            if (b == lastRunByte) return "a run continues the run before it";
            if (lastWasLiteral && b == row->back()) return "a run repeats the last byte of the literal before it";
            row->insert(row->end(), size_t(257 - h), b);
            lastWasLiteral = false;
            lastRunByte = b;
        } else {
            return "a header byte outside 00..47 and B9..FF";
        }
    }
    if (row->size() - start != 72) return "a row of " + std::to_string(row->size() - start) + " bytes";
    *used = i;
    return "";
}

// Besides the rows, the MacBinary II fields the saver fills: the data fork length (512 + the
// packed rows), no resource fork, versions 129 and 129, and the CRC of bytes 0..123.
inline std::string readSavedFile(const Bytes& file, Bytes* rows) {
    rows->clear();
    if (file.size() < 640) return "shorter than the header";
    size_t at = 640;
    for (int r = 0; r < 720; ++r) {
        size_t used = 0;
        std::string fault = unpackSavedRow(file.data() + at, file.size() - at, &used, rows);
        if (!fault.empty()) return "row " + std::to_string(r) + ": " + fault;
        if (used > 73) return "row " + std::to_string(r) + " packs into more than 73 bytes";
        at += used;
    }
    if (bigEndian32(&file[83]) != at - 128) return "a data fork length of " + std::to_string(bigEndian32(&file[83]));
    if (bigEndian32(&file[87]) != 0) return "a resource fork";
    if (file[122] != 129 || file[123] != 129) return "not MacBinary II";
    if ((file[124] << 8 | file[125]) != bitwiseCrc(file.data(), 124)) return "a wrong header CRC";
    const size_t padded = 128 + (at - 128 + 127) / 128 * 128;
    if (file.size() != padded) return "a file of " + std::to_string(file.size()) + " bytes, not " + std::to_string(padded);
    for (; at < file.size(); ++at)
        if (file[at] != 0) return "a padding byte that is not zero";
    return "";
}

// Images of 720 rows of 72 bytes, bit 1 black.
enum class ImageKind { blank, lineArt, ditheredPhoto, noise, stripes, groups };

inline const char* imageKindName(ImageKind kind) {
    switch (kind) {
        case ImageKind::blank: return "blank";
        case ImageKind::lineArt: return "line art";
        case ImageKind::ditheredPhoto: return "dithered photo";
        case ImageKind::noise: return "noise";
        case ImageKind::stripes: return "stripes";
        case ImageKind::groups: return "groups a b b";
    }
    return "";
}

inline Bytes makeImage(ImageKind kind) {
    Bytes rows(72 * 720, 0);
    auto set = [&](int x, int y) { rows[size_t(y) * 72 + size_t(x) / 8] |= uint8_t(0x80 >> (x % 8)); };
    std::mt19937 random(576720);
    switch (kind) {
        case ImageKind::blank: break;
        case ImageKind::lineArt:  // a frame, boxes, and lines of glyph-like marks
            for (int x = 10; x < 566; ++x) set(x, 10), set(x, 709);
            for (int y = 10; y < 710; ++y) set(10, y), set(565, y);
            for (int b = 0; b < 6; ++b) {
                const int left = 40 + b * 85, right = left + 69;
                for (int x = left; x <= right; ++x) set(x, 40), set(x, 119);
                for (int y = 40; y < 120; ++y) set(left, y), set(right, y);
            }
            for (int line = 0; line < 40; ++line)
                for (int glyph = 0; glyph < 70; ++glyph) {
                    unsigned shape = random();
                    for (int k = 0; k < 20; ++k)
                        if (shape >> k & 1) set(30 + glyph * 7 + k % 5, 150 + line * 13 + k / 5);
                }
            break;
        case ImageKind::ditheredPhoto: {  // a shaded sphere over a gradient, error-diffused
            std::vector<double> error(578 * 2, 0.0);
            for (int y = 0; y < 720; ++y) {
                double* here = &error[(y % 2) * 578 + 1];
                double* below = &error[((y + 1) % 2) * 578 + 1];
                std::fill(below - 1, below + 577, 0.0);
                for (int x = 0; x < 576; ++x) {
                    double dx = (x - 288) / 200.0, dy = (y - 340) / 200.0, d = dx * dx + dy * dy;
                    double dark = (d < 1 ? 0.9 - 0.8 * (1 - d) * (0.5 - dx * 0.5) : y / 720.0) + here[x];
                    double ink = dark > 0.5 ? 1 : 0;
                    if (ink) set(x, y);
                    double e = dark - ink;
                    here[x + 1] += e * 7 / 16, below[x - 1] += e * 3 / 16, below[x] += e * 5 / 16,
                        below[x + 1] += e / 16;
                }
            }
            break;
        }
        case ImageKind::noise:
            for (uint8_t& b : rows) b = uint8_t(random());
            break;
        case ImageKind::stripes:  // columns of 8 white and 16 black pixels: 24 groups 00 FF FF a row
            for (size_t i = 0; i < rows.size(); ++i) rows[i] = i % 3 == 0 ? 0x00 : 0xFF;
            break;
        case ImageKind::groups: {  // 24 groups a b b a row, each a other than the bytes beside it
            uint8_t b = 0;
            for (size_t i = 0; i < rows.size(); i += 3) {
                uint8_t a = uint8_t(random());
                if (a == b) a = uint8_t(a + 1);
                b = uint8_t(a + 1 + random() % 255);
                rows[i] = a, rows[i + 1] = rows[i + 2] = b;
            }
            break;
        }
    }
    return rows;
}

// A 576 x 720 1-bit bitmap of the stand-in kernel holding the rows; free it with kernelFreeBitmap.
inline void makeBitmap(BitmapDescriptor* b, const Bytes& rows) {
    kernelCreateBitmap(b, 576, 720, 1);
    memcpy(bitmapPixels(b), rows.data(), rows.size());
}
