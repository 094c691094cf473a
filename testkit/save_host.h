// A host for fltSave in tests: callbacks that hand out the working copy's rows, log each call
// into a CallLog and check the arguments the saver promises; the request record that names them;
// a kernel hook that records which block or descriptor each bitmap and free call received; and
// the names its suites know the test kit's strict reader and images by.
#pragma once
#include <string.h>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "testkit/call_log.h"
#include "testkit/gallery.h"
#include "testkit/reference.h"
#include "testkit/requests.h"

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kTestSaveState = 0x5A5E0001;

struct SaveHost {
    // What the callbacks do.
    CallLog* log = nullptr;
    int32_t prepareResult = 1;
    bool prepareStores = true;          // prepare stores saveState, rowBuffer and rowFormat
    uint32_t exchangeLeft = 0x5EED;     // what prepare leaves in the exchange variable
    int32_t refuseCall = -1;            // this row call (0 is the first) returns refusal
    int32_t refusal = 0;
    bool bumpExchange = false;          // each row call adds 1 to the request's exchangeValue
    std::function<void(int32_t)> duringRow;  // runs inside each row call, with its index
    std::function<void(BitmapDescriptor*)> alterCopy;  // prepare's last act on the working copy
    uint8_t rowFormat[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // byte 10: 0 inverts
    uint8_t rowBuffer[80];

    // What they saw.
    int prepares = 0, finishes = 0;
    std::vector<int32_t> rowsAsked;
    std::vector<uint32_t> exchangeSeen;  // the exchangeValue argument of each row call
    uint32_t copy = 0;                   // the working copy prepare received
    bool saving = false;                 // between prepare and finish
    int32_t preparedWidth = 0, preparedHeight = 0;
    int32_t rowWidth = 0, rowHeight = 0;  // the working copy's size at the first row call
    std::string fault;                   // the first argument that broke a promise
    SaveRequest request;

    // The callbacks find their host through the user value (prepare, row) or the working copy
    // that prepare received (finish), among the hosts alive, so that saves can run at once.
    SaveHost() {
        memset(&request, 0, sizeof request);
        std::lock_guard<std::mutex> lock(hosts().mutex);
        hosts().live.push_back(this);
    }
    ~SaveHost() {
        std::lock_guard<std::mutex> lock(hosts().mutex);
        hosts().live.erase(std::find(hosts().live.begin(), hosts().live.end(), this));
    }
    SaveHost(const SaveHost&) = delete;
    SaveHost& operator=(const SaveHost&) = delete;
    uint32_t userValue() const { return userValueOf(this); }
    struct Hosts {
        std::mutex mutex;
        std::vector<SaveHost*> live;
    };
    static Hosts& hosts() {
        static Hosts h;
        return h;
    }
    // The live host whose user value, or whose working copy in a save that has not finished, it is.
    static SaveHost* find(uint32_t user, const BitmapDescriptor* copy = nullptr) {
        std::lock_guard<std::mutex> lock(hosts().mutex);
        for (SaveHost* h : hosts().live)
            if (copy ? h->saving && h->copy == static_cast<uint32_t>(reinterpret_cast<uintptr_t>(copy))
                     : h->userValue() == user)
                return h;
        reportTestkitFault(std::string("a save callback whose ") + (copy ? "working copy" : "user value") +
                           " names no host");
        return nullptr;
    }

    SaveRequest& makeRequest(const char* fileName, BitmapDescriptor* bitmap, IoRedirect* io, int32_t share) {
        request = saveRequest(fileName, bitmap, share, {prepare, row, finish}, userValue(), io);
        request.exchangeValue = 0x1111;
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
        SaveHost* h = find(user);
        if (!h) return 0;
        h->note("prepare");
        ++h->prepares;
        h->saving = true;
        h->copy = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(workingCopy));
        h->preparedWidth = workingCopy->width;
        h->preparedHeight = workingCopy->height;
        h->check(workingCopy != h->request.bitmap, "prepare: the working copy is not the caller's record");
        h->check(bitsPerPixel == 1 && one == 1, "prepare: bits per pixel and the constant 1");
        h->check(share == h->request.shareBitmap, "prepare: shareBitmap");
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
        SaveHost* h = find(user);
        if (!h) return 0;
        h->note("row(" + std::to_string(index) + ")");
        if (h->rowsAsked.empty()) {
            h->rowWidth = workingCopy->width;
            h->rowHeight = workingCopy->height;
        }
        h->check(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(workingCopy)) == h->copy, "row: working copy");
        h->check(saveState == kTestSaveState && rowBuffer == h->rowBuffer && rowFormat == h->rowFormat,
                 "row: what prepare stored");
        h->check(one == 1 && share == h->request.shareBitmap, "row: constants");
        h->check(exchangeValue == h->request.exchangeValue, "row: exchangeValue read from the request");
        h->exchangeSeen.push_back(exchangeValue);
        const int32_t call = int32_t(h->rowsAsked.size());
        h->rowsAsked.push_back(index);
        if (bitmapPixels(workingCopy) && index >= 0 && index < std::min(workingCopy->height, 720))
            memcpy(rowBuffer, bitmapPixels(workingCopy) + size_t(index) * bitmapStride(workingCopy), 72);
        else
            for (int i = 0; i < 72; ++i) rowBuffer[i] = i % 3 ? 0xFF : 0x00;
        if (h->bumpExchange) h->request.exchangeValue = h->request.exchangeValue + 1;
        if (h->duringRow) h->duringRow(index);
        return call == h->refuseCall ? h->refusal : 1;
    }

    static int32_t ORV_STDCALL finish(BitmapDescriptor* workingCopy, uint32_t* saveState, uint32_t* exchange,
                                      uint8_t** rowBuffer, uint8_t** rowFormat) {
        SaveHost* h = find(0, workingCopy);
        if (!h) return 7;
        h->note("finish");
        ++h->finishes;
        h->saving = false;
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

// The strict reader of saved files and the helpers it uses (testkit/reference.h).
using reference::bigEndian32;
using reference::bitwiseCrc;
using reference::readSavedFile;
using reference::ruleChunkBytes;
using reference::unpackSavedRow;

// The test kit's images (testkit/gallery.h).
using gallery::ImageKind;
using gallery::imageKindName;
using gallery::makeImage;

// A 576 x 720 1-bit bitmap of the stand-in kernel holding the rows; free it with kernelFreeBitmap.
inline void makeBitmap(BitmapDescriptor* b, const Bytes& rows) {
    kernelCreateBitmap(b, 576, 720, 1);
    memcpy(bitmapPixels(b), rows.data(), rows.size());
}
