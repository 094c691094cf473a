// Fault-injection sweeps through the three entry points: every allocation they make fails in
// turn, every I/O call fails or comes up short, every host callback refuses, every kernel
// service fails. Each case must end with its documented result, give back every block and
// bitmap it obtained, pair its bitmap calls, call finishCallback exactly once after
// prepareCallback (and after the file is closed), and leave no file open.
#include <string.h>
#include <algorithm>
#include <numeric>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/faults.h"
#include "testkit/fixtures.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"
#include "testkit/save_host.h"
#include "testkit/threads.h"
#include "testkit/requests.h"

namespace {

enum class Entry { probe, load, saveShared, saveOwned };
const Entry kEntries[] = {Entry::probe, Entry::load, Entry::saveShared, Entry::saveOwned};

const char* entryName(Entry e) {
    switch (e) {
        case Entry::probe: return "fltInfo";
        case Entry::load: return "fltLoad";
        case Entry::saveShared: return "fltSave of a shared bitmap";
        case Entry::saveOwned: return "fltSave of a duplicated bitmap";
    }
    return "";
}

bool isSave(Entry e) { return e == Entry::saveShared || e == Entry::saveOwned; }

struct Fault {
    int32_t allocation = 0;  // this allocation of the call (1: the first) fails
    int32_t service = -1;    // the first call of this kernel service fails
    IoFault io;
    int32_t prepareResult = 1;
    int32_t refuseRow = -1;  // load: this row index; save: this row call (0: the first)
    int32_t refusal = 0;
};

struct Outcome {
    int32_t result = 0;
    std::vector<std::string> calls;  // kernel, I/O and callback calls in order
    int allocations = 0;             // by the entry point itself
    int serviceCalls[kernelServiceCount] = {};
    int ioCalls[int(IoFunction::count)] = {};
    int opened = 0;
    bool stillOpen = false;
    int writes = 0;
    int prepares = 0, finishes = 0;
    size_t rowsDelivered = 0;
    std::string hostFault;  // an argument that broke a promise to the host
    std::string leftBehind;
};

int faultCases = 0;

// A version-0 file that the probe recognises only after all six of its reads.
std::vector<uint8_t> zeroHeaderFile() {
    std::vector<uint8_t> file(600, 0);
    file[513] = 1;
    return file;
}

// What the load reads: a MacBinary file with no byte after its last row, so that a read that
// comes up short by even one byte cuts a row.
const std::vector<uint8_t>& fileToLoad() {
    static const std::vector<uint8_t> file = fixture::macPaintFile(makeImage(ImageKind::lineArt)).bytes;
    return file;
}

// Names that the kernel's own file functions cannot open, in case the caller's I/O is not used.
std::string missingName() {
    static const std::string name = tempDir() + "/absent/fault.mac";
    return name;
}
constexpr int32_t kUnusedHandle = 32000;

// Runs one entry point on a thread of its own. A warm thread has its filter context before the
// call, so that the call's own allocations are counted from 1.
Outcome runEntry(Entry entry, const Fault& fault, bool warm = true) {
    Outcome out;
    const KernelBalance before = KernelBalance::now();
    runOnThread([&] {
        if (warm) currentContext();
        CallLog log;
        const std::string name = missingName();
        MemoryIo io(entry == Entry::probe ? zeroHeaderFile() : entry == Entry::load ? fileToLoad()
                                                                                    : std::vector<uint8_t>{},
                   &log);
        io.fault = fault.io;
        int servicesBefore[kernelServiceCount];
        for (int s = 0; s < kernelServiceCount; ++s) servicesBefore[s] = kernelTestCount(s);
        BitmapDescriptor saved{};  // the caller's bitmap, for a save
        kernelTestFailAllocation(fault.allocation);
        if (fault.service >= 0) kernelTestFailCall(fault.service, 1);
        switch (entry) {
            case Entry::probe: {
                ImageInfo info;
                InfoRequest request = infoRequest(kUnusedHandle, &info, &io.record);
                out.result = fltInfo(&request);
                break;
            }
            case Entry::load: {
                RowHost host;
                host.log = &log;
                host.refuseRow = fault.refuseRow;
                host.refusal = fault.refusal;
                BitmapDescriptor bitmap{};
                bitmap.bitsPerPixel = 1;
                LoadRequest request = host.request(name.c_str(), &bitmap, &io.record);
                out.result = fltLoad(&request);
                out.rowsDelivered = host.calls.size();
                break;
            }
            case Entry::saveShared:
            case Entry::saveOwned: {
                makeBitmap(&saved, makeImage(ImageKind::lineArt));
                SaveHost host;
                host.log = &log;
                host.prepareResult = fault.prepareResult;
                host.refuseCall = fault.refuseRow;
                host.refusal = fault.refusal;
                SaveRequest& request =
                    host.makeRequest(name.c_str(), &saved, &io.record, entry == Entry::saveShared ? 1 : 0);
                out.result = fltSave(&request);
                out.prepares = host.prepares;
                out.finishes = host.finishes;
                out.rowsDelivered = host.rowsAsked.size();
                out.hostFault = host.fault;
                break;
            }
        }
        kernelTestFailAllocation(0);
        if (fault.service >= 0) kernelTestFailCall(fault.service, 0);
        for (int s = 0; s < kernelServiceCount; ++s) out.serviceCalls[s] = kernelTestCount(s) - servicesBefore[s];
        out.allocations = out.serviceCalls[kernelServiceAlloc] + out.serviceCalls[kernelServiceAllocZeroed];
        if (isSave(entry)) kernelFreeBitmap(&saved);
        for (int f = 0; f < int(IoFunction::count); ++f) out.ioCalls[f] = io.calls(IoFunction(f));
        out.opened = io.opened;
        out.stillOpen = io.isOpen;
        out.writes = io.writes;
        out.calls = log.lines();
    });
    // The thread has ended and its context with it: everything must be back.
    out.leftBehind = KernelBalance::now().leftSince(before);
    return out;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].compare(0, prefix.size(), prefix) == 0) return i;
    return lines.size();
}

// What every case must show, whatever its result.
void expectCleanExit(Entry entry, const Outcome& out) {
    EXPECT_EQ(out.leftBehind, "") << "everything obtained is given back";
    EXPECT_FALSE(out.stillOpen) << "the file is closed";
    EXPECT_EQ(out.opened, out.ioCalls[int(IoFunction::close)]) << "one close for each open that succeeded";
    EXPECT_EQ(out.hostFault, "");
    EXPECT_EQ(out.serviceCalls[kernelServiceAccessBitmap], out.serviceCalls[kernelServiceReleaseBitmap]);
    EXPECT_EQ(out.serviceCalls[kernelServiceDuplicateBitmap], out.serviceCalls[kernelServiceFreeBitmap]);
    if (entry == Entry::probe) {
        EXPECT_EQ(out.ioCalls[int(IoFunction::open)] + out.ioCalls[int(IoFunction::close)], 0);
        return;
    }
    if (!isSave(entry)) return;
    if (out.prepares == 0) {
        EXPECT_EQ(out.finishes, 0) << "no finish without prepare";
        return;
    }
    EXPECT_EQ(out.prepares, 1);
    EXPECT_EQ(out.finishes, 1) << "finish exactly once after prepare";
    const size_t prepare = indexOf(out.calls, "prepare"), finish = indexOf(out.calls, "finish");
    EXPECT_LT(prepare, finish);
    if (out.opened) {
        EXPECT_LT(indexOf(out.calls, "close("), finish) << "the file is closed before finish";
    }
}

class FaultSweep : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(contextLiveCount(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(contextLiveCount(), 0);
        KernelTest::TearDown();
    }
    // Runs a fault case and checks what every case must show.
    Outcome faultCase(Entry entry, const Fault& fault, bool warm = true) {
        ++faultCases;
        Outcome out = runEntry(entry, fault, warm);
        expectCleanExit(entry, out);
        return out;
    }
};

TEST_F(FaultSweep, TheUndisturbedCallsSucceed) {
    for (Entry entry : kEntries) {
        SCOPED_TRACE(entryName(entry));
        Outcome out = runEntry(entry, {});
        EXPECT_EQ(out.result, 1);
        expectCleanExit(entry, out);
    }
}

TEST_F(FaultSweep, EveryAllocationAnEntryPointMakesCanFailAndTheCallSaysNoMemory) {
    for (Entry entry : kEntries) {
        const int allocations = runEntry(entry, {}).allocations;
        EXPECT_EQ(allocations, entry == Entry::probe ? 0 : 2) << entryName(entry);
        for (int n = 1; n <= allocations; ++n) {
            SCOPED_TRACE(std::string(entryName(entry)) + ", allocation " + std::to_string(n));
            Fault fault;
            fault.allocation = n;
            Outcome out = faultCase(entry, fault);
            EXPECT_EQ(out.result, -1);
            EXPECT_EQ(out.rowsDelivered, 0u);
            EXPECT_EQ(out.writes, 0);
        }
    }
}

// The first call on a thread makes its context (node, context, entry) inside installIoRedirect.
// When one of those allocations fails the caller's I/O cannot be installed, and the call ends at
// once with -1: no I/O at all (neither the caller's functions nor the kernel's, which would reach
// a real file by the caller's name), no callback, no other kernel service.
TEST_F(FaultSweep, AContextThatCannotBeMadeOnTheFirstCallEndsTheCallBeforeAnyIo) {
    for (Entry entry : kEntries) {
        const int contextAllocations = runEntry(entry, {}, false).allocations - runEntry(entry, {}).allocations;
        EXPECT_EQ(contextAllocations, 3) << entryName(entry);
        for (int n = 1; n <= contextAllocations; ++n) {
            SCOPED_TRACE(std::string(entryName(entry)) + ", context allocation " + std::to_string(n));
            Fault fault;
            fault.allocation = n;
            Outcome out = faultCase(entry, fault, false);
            EXPECT_EQ(out.result, -1);
            EXPECT_EQ(std::accumulate(out.ioCalls, out.ioCalls + int(IoFunction::count), 0), 0) << "no I/O call";
            int kernelFileCalls = 0;
            for (int s = kernelServiceFileOpen; s <= kernelServiceFileClose; ++s) kernelFileCalls += out.serviceCalls[s];
            EXPECT_EQ(kernelFileCalls, 0) << "none of the kernel's file functions";
            EXPECT_EQ(out.prepares + out.finishes + int(out.rowsDelivered), 0) << "no callback";
            EXPECT_EQ(out.serviceCalls[kernelServiceAlloc], 0) << "nothing of the call's own";
        }
    }
}

TEST_F(FaultSweep, EveryIoCallCanFailOrComeUpShort) {
    const int32_t shortfalls[] = {-1, 1, 50, 1 << 20};  // -1: the call fails; 1 << 20: nothing moves
    for (Entry entry : kEntries) {
        const Outcome clean = runEntry(entry, {});
        for (int f = 0; f < int(IoFunction::count); ++f) {
            const IoFunction function = IoFunction(f);
            for (int n = 1; n <= clean.ioCalls[f]; ++n) {
                for (int32_t shortBy : shortfalls) {
                    const bool moves = function == IoFunction::read || function == IoFunction::write;
                    if (shortBy >= 0 && !moves) continue;
                    SCOPED_TRACE(std::string(entryName(entry)) + ", " + ioFunctionName(function) + " call " +
                                 std::to_string(n) + (shortBy < 0 ? " fails" : " short by " + std::to_string(shortBy)));
                    Fault fault;
                    fault.io = {function, n, shortBy};
                    Outcome out = faultCase(entry, fault);
                    int32_t want = 1;  // close results are not examined, nor seek results but -1
                    if (function == IoFunction::open) want = entry == Entry::load ? -10 : -14;
                    if (function == IoFunction::read) want = -7;
                    if (function == IoFunction::seek) want = -7;  // the probe's seek to byte 0 failed
                    if (function == IoFunction::write) want = -5;
                    EXPECT_EQ(out.result, want);
                    if (entry == Entry::load && function == IoFunction::read) {
                        EXPECT_LT(out.rowsDelivered, 720u);
                    }
                }
            }
        }
    }
}

TEST_F(FaultSweep, EveryHostCallbackCanRefuseAndItsResultIsPassedOn) {
    const int32_t refusals[] = {0, 2, -1, 0x7FFFFFFF};
    for (int32_t row : {0, 1, 359, 719}) {
        for (int32_t refusal : refusals) {
            SCOPED_TRACE("the load's row callback refuses row " + std::to_string(row) + " with " +
                         std::to_string(refusal));
            Fault fault;
            fault.refuseRow = row;
            fault.refusal = refusal;
            Outcome out = faultCase(Entry::load, fault);
            EXPECT_EQ(out.result, refusal);
            EXPECT_EQ(out.rowsDelivered, size_t(row) + 1);
        }
    }
    for (Entry entry : {Entry::saveShared, Entry::saveOwned}) {
        for (int32_t prepared : {0, -1, -32768, 5}) {
            SCOPED_TRACE(std::string(entryName(entry)) + ": prepare returns " + std::to_string(prepared));
            Fault fault;
            fault.prepareResult = prepared;
            Outcome out = faultCase(entry, fault);
            EXPECT_EQ(out.result, prepared >= 1 ? 1 : prepared);
            EXPECT_EQ(out.opened, prepared >= 1 ? 1 : 0);
        }
        for (int32_t call : {0, 1, 719}) {
            for (int32_t refusal : refusals) {
                SCOPED_TRACE(std::string(entryName(entry)) + ": row call " + std::to_string(call) + " refuses with " +
                             std::to_string(refusal));
                Fault fault;
                fault.refuseRow = call;
                fault.refusal = refusal;
                Outcome out = faultCase(entry, fault);
                EXPECT_EQ(out.result, refusal);
                EXPECT_EQ(out.rowsDelivered, size_t(call) + 1);
                EXPECT_EQ(out.writes, 0) << "nothing is written";
            }
        }
    }
}

// Of the kernel's results the entry points examine only kernelAlloc's (swept above) and
// kernelResizeBitmap's. A duplicate that fails leaves a copy without storage, whose resize the
// stand-in kernel refuses with 0.
TEST_F(FaultSweep, EveryKernelServiceAnEntryPointCallsCanFail) {
    for (Entry entry : kEntries) {
        const Outcome clean = runEntry(entry, {});
        for (int s = 0; s < kernelServiceCount; ++s) {
            if (clean.serviceCalls[s] == 0 || s == kernelServiceAlloc || s == kernelServiceAllocZeroed) continue;
            SCOPED_TRACE(std::string(entryName(entry)) + ": " + kernelServiceName(s) + " fails");
            Fault fault;
            fault.service = s;
            Outcome out = faultCase(entry, fault);
            const bool resizeFails = s == kernelServiceResizeBitmap || s == kernelServiceDuplicateBitmap;
            EXPECT_EQ(out.result, resizeFails ? 0 : 1);
        }
    }
}

class FaultFigures : public ::testing::Environment {
    void TearDown() override { printf("fault_test: %d fault cases run\n", faultCases); }
};
const auto* const figures = ::testing::AddGlobalTestEnvironment(new FaultFigures);

}  // namespace
