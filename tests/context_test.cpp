// Per-thread filter contexts, installation of the caller's I/O and the routed operations.
#include <string.h>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "runtime/registry.h"
#include "kernel/bitmap.h"
#include "testkit/harness.h"
#include "testkit/threads.h"
#include "testkit/requests.h"

ORV_EXTERN_C int32_t ORV_STDCALL DllMain(void* instance, uint32_t reason, void* reserved);

namespace {

class Context : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        // Every case runs its work on threads of its own, starting from no live context.
        ASSERT_EQ(contextLiveCount(), 0);
    }
    void TearDown() override {
        EXPECT_EQ(contextLiveCount(), 0) << "every thread's context is gone with its thread";
        EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore) << "every block given back";
        KernelTest::TearDown();
    }
};

FilterContext* registered() {
    return reinterpret_cast<FilterContext*>(static_cast<uintptr_t>(registryGetPayload(contextNodeHandle())));
}

// Probes a MacBinary-form file through the thread's own IoRedirect, as a host does.
bool probeRecognisesAFile() {
    std::vector<uint8_t> file(640, 0);
    memcpy(file.data() + 65, "PNTG", 4);
    MemoryIo io(file);
    ImageInfo info{};
    return probeMemoryFile(io, &info) == 1 && info.imageSize == 51840;
}

TEST_F(Context, ANullRecordCreatesNoContextAndTheNextRoutedCallCreatesOneWithDefaults) {
    runOnThread([] {
        installIoRedirect(nullptr);
        EXPECT_EQ(contextLiveCount(), 0);
        EXPECT_EQ(registered(), nullptr);
        FilterContext* c = currentContext();
        ASSERT_NE(c, contextFallback());
        EXPECT_EQ(c, registered());
        EXPECT_EQ(c->openFn, kernelFileOpen);
        EXPECT_EQ(c->readFn, kernelFileRead);
        EXPECT_EQ(c->writeFn, kernelFileWrite);
        EXPECT_EQ(c->seekFn, kernelFileSeek);
        EXPECT_EQ(c->closeFn, kernelFileClose);
        EXPECT_EQ(c->openUser | c->readUser | c->writeUser | c->seekUser | c->closeUser, 0u);
        const int32_t settings[9] = {7, 150, 150, 1, 0x7FFFFFFF, 0, 0, -100, 1};
        EXPECT_EQ(memcmp(&c->setting1, settings, sizeof settings), 0);
        EXPECT_GT(strlen(c->tempPath), 0u);
        EXPECT_LT(strlen(c->tempPath), 260u);
        EXPECT_EQ(c->hostToken, 0x4F52564Bu) << "the kernel's token";
        EXPECT_EQ(c->hotKeyWindow | c->hotKeyModifiers | c->hotKeyValue, 0u);
        EXPECT_EQ(contextLiveCount(), 1);
    });
}

TEST_F(Context, InstallationReplacesExactlyTheFourteenWordsAndHandsOnTheHostToken) {
    runOnThread([] {
        MemoryIo a, b;
        a.record.hostToken = 0xA;
        b.record.hostToken = 0xB;
        b.record.setting1 = -1;
        b.record.setting4 = -4;
        b.record.setting5 = 55;   // not taken over
        b.record.hotKeyValue = 9; // not taken over
        strcpy(b.record.tempPath, "not taken over");
        installIoRedirect(&a.record);
        EXPECT_EQ(kernelTestCount(kernelServiceSetHostToken), 1);
        EXPECT_EQ(kernelTestLastHostToken(), 0xAu);
        FilterContext* c = registered();
        ASSERT_NE(c, nullptr);
        FilterContext before = *c;
        installIoRedirect(&b.record);
        EXPECT_EQ(kernelTestCount(kernelServiceSetHostToken), 2);
        EXPECT_EQ(kernelTestLastHostToken(), 0xBu);
        EXPECT_EQ(memcmp(&c->openFn, &b.record.openFn, 14 * 4), 0);
        FilterContext after = *c;
        memcpy(after.reserved376, before.reserved376, sizeof after.reserved376);  // the module's bookkeeping
        EXPECT_EQ(memcmp(&after.setting5, &before.setting5, sizeof(FilterContext) - offsetof(FilterContext, setting5)), 0)
            << "settings 5 to 9, tempPath, hot-key fields and the context's own token stay";
        EXPECT_EQ(c->reserved0, 0u);
        // Null leaves the earlier installation in force; the context itself is not copied.
        installIoRedirect(nullptr);
        installIoRedirect(c);
        EXPECT_EQ(kernelTestCount(kernelServiceSetHostToken), 2);
        EXPECT_EQ(memcmp(&c->openFn, &b.record.openFn, 14 * 4), 0);
    });
}

TEST_F(Context, RoutedCallsPassTheirOwnUserValueAndReturnResultsUnchanged) {
    runOnThread([] {
        CallLog log;
        log.onlyServices({kernelServiceSetHostToken});
        MemoryIo io({1, 2, 3, 4, 5}, &log);
        installIoRedirect(&io.record);
        FilterContext* c = registered();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->readUser, c->openUser);
        io.openFails = true;
        EXPECT_EQ(ioOpen("x", 0, 0x100), -1);
        io.openFails = false;
        EXPECT_EQ(ioOpen("name", 0x102, 0x80), 7);
        EXPECT_EQ(io.lastFlags, 0x102);
        EXPECT_EQ(io.lastMode, 0x80);
        uint8_t buffer[8];
        EXPECT_EQ(ioRead(7, buffer, 3), 3);
        EXPECT_EQ(ioSeek(7, 4, 0), 4);
        EXPECT_EQ(ioRead(7, buffer, 8), 1);
        EXPECT_EQ(ioWrite(7, buffer, 2), 2);
        EXPECT_EQ(ioClose(7), 0);
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "kernelSetHostToken(0x1234)", "open(x,0x0,0x100)", "open(name,0x102,0x80)",
                                   "read(7,3)=3", "seek(7,4,0)", "read(7,8)=1", "write(7,2)=2", "close(7)"}));
    });
}

struct UserSeen {
    static uint32_t value;
    static int32_t ORV_STDCALL read(int32_t, void*, int32_t, uint32_t user) { value = user; return 0; }
    static int32_t ORV_STDCALL seek(int32_t, int32_t, int32_t, uint32_t user) { value = user; return 0x5EE; }
    static int32_t ORV_STDCALL close(int32_t, uint32_t user) { value = user; return -42; }
};
uint32_t UserSeen::value;

TEST_F(Context, EachFunctionGetsTheUserValueStoredBesideIt) {
    runOnThread([] {
        IoRedirect record{};
        record.readFn = UserSeen::read;
        record.seekFn = UserSeen::seek;
        record.closeFn = UserSeen::close;
        record.openUser = 1;
        record.readUser = 2;
        record.writeUser = 3;
        record.seekUser = 4;
        record.closeUser = 5;
        installIoRedirect(&record);
        ioRead(0, nullptr, 0);
        EXPECT_EQ(UserSeen::value, 2u);
        EXPECT_EQ(ioSeek(0, 0, 0), 0x5EE);
        EXPECT_EQ(UserSeen::value, 4u);
        EXPECT_EQ(ioClose(0), -42);
        EXPECT_EQ(UserSeen::value, 5u);
        // Empty slots installed by the caller are never called.
        EXPECT_EQ(ioOpen("x", 0, 0), -1);
        EXPECT_EQ(ioWrite(0, nullptr, 0), -1);
    });
}

TEST_F(Context, AnInstallationOnOneThreadLeavesOtherThreadsAlone) {
    Gate installed, checked;
    MemoryIo io;
    std::thread other([&] {
        FilterContext* c = currentContext();
        installed.wait();
        EXPECT_EQ(c->openFn, kernelFileOpen);
        EXPECT_EQ(c->readUser, 0u);
        checked.open();
    });
    runOnThread([&] {
        installIoRedirect(&io.record);
        EXPECT_EQ(registered()->openUser, io.record.openUser);
        installed.open();
        checked.wait();
    });
    joinWithin(other);
}

TEST_F(Context, KernelStartupRunsOncePerGenerationOfContexts) {
    Gate firstReady, secondDone;
    std::thread first([&] {
        currentContext();
        firstReady.open();
        secondDone.wait();
    });
    firstReady.wait();
    EXPECT_EQ(kernelTestCount(kernelServiceStartup), 1);
    runOnThread([] { currentContext(); });
    EXPECT_EQ(kernelTestCount(kernelServiceStartup), 1) << "a second thread's context";
    secondDone.open();
    joinWithin(first);
    EXPECT_EQ(contextLiveCount(), 0);
    EXPECT_EQ(contextNodeHandle(), kNoNode);
    runOnThread([] { currentContext(); });
    EXPECT_EQ(kernelTestCount(kernelServiceStartup), 2) << "after all contexts were destroyed";
}

TEST_F(Context, WithoutAContextBlockTheThreadFallsBackToEmptyFunctions) {
    runOnThread([] {
        // Each attempt obtains the node, then the context block: the second allocation fails.
        kernelTestFailAllocation(2);
        EXPECT_EQ(ensureContext(), 0);
        EXPECT_EQ(contextNodeHandle(), kNoNode) << "no other context: the node goes too";
        EXPECT_EQ(contextLiveCount(), 0);
        uint8_t buffer[5];
        kernelTestFailAllocation(2);
        EXPECT_EQ(ioOpen("x", 0, 0x100), -1);
        kernelTestFailAllocation(2);
        EXPECT_EQ(ioRead(1, buffer, 5), -1);
        kernelTestFailAllocation(2);
        EXPECT_EQ(ioWrite(1, buffer, 5), -1);
        kernelTestFailAllocation(2);
        EXPECT_EQ(ioSeek(1, 0, 0), -1);
        kernelTestFailAllocation(2);
        EXPECT_EQ(ioClose(1), -1);
        EXPECT_EQ(contextFallback()->openFn, nullptr);
        int32_t fileCalls = 0;
        for (int s = kernelServiceFileOpen; s <= kernelServiceFileClose; ++s) fileCalls += kernelTestCount(s);
        EXPECT_EQ(fileCalls, 0) << "no empty slot called, no default function either";
        EXPECT_EQ(contextLiveCount(), 0);
    });
}

TEST_F(Context, WithOtherContextsAliveAFailedCreationKeepsTheNode) {
    Gate ready, done;
    std::thread holder([&] {
        currentContext();
        ready.open();
        done.wait();
    });
    ready.wait();
    int32_t node = contextNodeHandle();
    runOnThread([&] {
        kernelTestFailAllocation(1);  // the context block
        EXPECT_EQ(ensureContext(), 0);
        EXPECT_EQ(contextNodeHandle(), node);
        EXPECT_EQ(registryHasNode(node), 1);
        EXPECT_EQ(registered(), nullptr);
        EXPECT_EQ(contextLiveCount(), 1);
        kernelTestFailAllocation(2);  // context block, then its entry
        EXPECT_EQ(ensureContext(), 0);
        EXPECT_EQ(registered(), nullptr);
    });
    done.open();
    joinWithin(holder);
}

struct Pause {
    Gate reached, resume;
    uint32_t size;
    static void ORV_STDCALL hook(const KernelCall* call, void* user) {
        auto* p = static_cast<Pause*>(user);
        if (call->args[0] != p->size) return;
        kernelTestSetHook(kernelServiceAllocZeroed, nullptr, nullptr);  // once
        p->reached.open();
        p->resume.wait();
    }
};

// Thread A holds the context lock inside ensureContext while thread B, which has a context, ends,
// and A waits there until B has ended (as a host's kernelStartup may; under Windows the loader
// lock that B's detachment holds then stands between them). B's clean-up must not wait for the
// context lock: it leaves B's context to A, which destroys it before it lets the lock go.
TEST_F(Context, AThreadEndingWhileAnotherHoldsTheContextLockLeavesItsContextToTheHolder) {
    Gate bHasContext, bMayEnd;
    std::unique_ptr<BoundedThread> b(new BoundedThread([&] {
        currentContext();
        bHasContext.open();
        bMayEnd.wait();
    }));
    bHasContext.wait();
    struct WaitForB {
        BoundedThread* b;
        Gate* bMayEnd;
        bool bEnded = false;
        static void ORV_STDCALL hook(const KernelCall* call, void* user) {
            auto* w = static_cast<WaitForB*>(user);
            if (call->args[0] != sizeof(FilterContext)) return;
            kernelTestSetHook(kernelServiceAllocZeroed, nullptr, nullptr);  // once
            w->bMayEnd->open();
            w->bEnded = w->b->endedWithin(10000);
        }
    } wait{b.get(), &bMayEnd};
    kernelTestSetHook(kernelServiceAllocZeroed, WaitForB::hook, &wait);
    Gate aChecked, aMayEnd;
    std::thread a([&] {
        EXPECT_EQ(ensureContext(), 1);
        EXPECT_NE(registered(), nullptr);
        EXPECT_EQ(contextLiveCount(), 1) << "B's context destroyed before the lock went, A's alive";
        aChecked.open();
        aMayEnd.wait();
    });
    aChecked.wait();
    EXPECT_TRUE(wait.bEnded) << "B's end waited for the context lock";
    EXPECT_EQ(registryHasNode(contextNodeHandle()), 1);
    aMayEnd.open();
    joinWithin(a);
    b.reset();
}

// A host's kernelStartup runs with the first context of a generation under way. Under Windows a
// thread that ends meanwhile holds the loader lock in its detachment, which the start-up needs to
// wait for that thread or to load a library. Each case probes on a worker thread whose bound stops
// the program if the two wait for each other.
struct StartupCase {
    const char* what;
    bool endingThreadHasEntry;  // its end then reaches the module on Linux as well
    bool loadsLibrary;          // else the start-up waits until the thread has ended
};

struct EndingDuringStartup {
    StartupCase row;
    int32_t otherNode;
    std::unique_ptr<BoundedThread> ending;  // outlives the hook when its end never comes
    bool threadEnded = false;
    static void ORV_STDCALL hook(const KernelCall*, void* user) {
        auto* e = static_cast<EndingDuringStartup*>(user);
        e->ending.reset(new BoundedThread([e] {
            if (e->row.endingThreadHasEntry) registrySetPayload(e->otherNode, 1);
        }));
#ifdef _WIN32
        if (e->row.loadsLibrary) {
            // Loads and frees a library until the thread has ended: each load takes the loader lock.
            for (int i = 0; i < 10000 && !e->ending->endedWithin(1); ++i) {
                HMODULE library = LoadLibraryA("version.dll");
                EXPECT_NE(library, nullptr);
                if (library) FreeLibrary(library);
            }
        }
#endif
        e->threadEnded = e->ending->endedWithin(10000);
    }
};

TEST_F(Context, AThreadEndingDuringKernelStartupDoesNotStopIt) {
    std::vector<StartupCase> cases = {
        {"a thread that never used the module, waited for", false, false},
        {"a thread with an entry in another node, waited for", true, false},
#ifdef _WIN32
        {"a thread that never used the module, while libraries load", false, true},
        {"a thread with an entry in another node, while libraries load", true, true},
#endif
    };
    for (const StartupCase& row : cases) {
        SCOPED_TRACE(row.what);
        EndingDuringStartup ending{row, registryCreateNode(nullptr), nullptr};
        ASSERT_NE(ending.otherNode, kNoNode);
        kernelTestSetHook(kernelServiceStartup, EndingDuringStartup::hook, &ending);
        runOnThread([] { EXPECT_TRUE(probeRecognisesAFile()); }, 30);
        kernelTestSetHook(kernelServiceStartup, nullptr, nullptr);
        ending.ending.reset();
        EXPECT_TRUE(ending.threadEnded) << "the thread's end waited for the context lock";
        EXPECT_EQ(kernelTestCount(kernelServiceStartup), 1);
        kernelTestReset();
        if (row.endingThreadHasEntry) {
            EXPECT_EQ(registryHasNode(ending.otherNode), 0) << "its entry destroyed, the node with it";
        }
        registryDestroyNode(ending.otherNode);
        EXPECT_EQ(contextLiveCount(), 0);
    }
}

// The context node vanishes between its creation and the first attachment; the next creation
// must make a new one.
TEST_F(Context, ANodeThatVanishedBeforeTheFirstAttachmentIsRecreated) {
    Pause pause;
    pause.size = sizeof(FilterContext);
    kernelTestSetHook(kernelServiceAllocZeroed, Pause::hook, &pause);
    std::thread a([&] {
        EXPECT_EQ(ensureContext(), 0) << "its node is gone";
        EXPECT_EQ(ensureContext(), 1);
        EXPECT_NE(registered(), nullptr);
    });
    pause.reached.wait();
    int32_t node = contextNodeHandle();
    ASSERT_NE(node, kNoNode);
    EXPECT_EQ(registryDestroyNode(node), 1) << "the empty node is dropped behind A's back";
    pause.resume.open();
    joinWithin(a);
    EXPECT_EQ(contextLiveCount(), 0);
}

// Entry points called from inside the host callbacks of another entry point on the same thread,
// as a host's message loop may do. Each call has its own MemoryIo; the callbacks make the nested
// call once, at the chosen place.
enum class Call { probe, load, save };
enum class Place { loadRow, savePrepare, saveRow, saveFinish };

struct Nesting {
    Place place;
    std::function<void()> call;
    bool done = false;
};
Nesting* nesting;  // the test's, seen by every callback below

void nestHere(Place place) {
    if (nesting && nesting->place == place && !nesting->done) {
        nesting->done = true;
        nesting->call();
    }
}

struct SaveBuffers {
    uint8_t row[80];
    uint8_t format[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};  // byte 10 not 0: rows kept as given
};

int32_t ORV_STDCALL nestingLoadRow(uint32_t, BitmapDescriptor*, const uint8_t*, uint32_t, int32_t index, int32_t,
                                   uint32_t user) {
    ++*reinterpret_cast<int*>(static_cast<uintptr_t>(user));
    if (index == 0) nestHere(Place::loadRow);
    return 1;
}

int32_t ORV_STDCALL nestingPrepare(BitmapDescriptor*, uint32_t* saveState, int32_t, uint32_t*, uint8_t** rowBuffer,
                                   int32_t, int32_t, uint32_t user, uint8_t** rowFormat) {
    auto* buffers = reinterpret_cast<SaveBuffers*>(static_cast<uintptr_t>(user));
    *saveState = 1;
    *rowBuffer = buffers->row;
    *rowFormat = buffers->format;
    nestHere(Place::savePrepare);
    return 1;
}

int32_t ORV_STDCALL nestingSaveRow(BitmapDescriptor*, uint32_t, uint8_t* rowBuffer, int32_t index, int32_t, uint32_t,
                                   int32_t, uint32_t, uint8_t*) {
    if (index == 0) nestHere(Place::saveRow);
    memset(rowBuffer, index & 0xFF, 72);  // after the nested call, which may use the same callbacks
    return 1;
}

int32_t ORV_STDCALL nestingFinish(BitmapDescriptor*, uint32_t*, uint32_t*, uint8_t**, uint8_t**) {
    nestHere(Place::saveFinish);
    return 0;
}

// One call through io: a probe of io's file, a load of it, or a save of a 576 x 720 bitmap into it.
int32_t runCall(Call call, MemoryIo& io, BitmapDescriptor* image) {
    switch (call) {
        case Call::probe: {
            ImageInfo info{};
            return probeMemoryFile(io, &info);
        }
        case Call::load: {
            int rows = 0;
            BitmapDescriptor bitmap{};
            bitmap.bitsPerPixel = 1;
            LoadRequest request = loadRequest("in.mac", &bitmap, nestingLoadRow, userValueOf(&rows), &io.record);
            const int32_t result = fltLoad(&request);
            return result == 1 && rows != 720 ? 0 : result;
        }
        case Call::save: {
            SaveBuffers buffers;
            SaveRequest request = saveRequest("out.mac", image, 1, {nestingPrepare, nestingSaveRow, nestingFinish},
                                              userValueOf(&buffers), &io.record);
            return fltSave(&request);
        }
    }
    return 0;
}

bool tableIs(const MemoryIo& io) {
    FilterContext* c = registered();
    return c && memcmp(&c->openFn, &io.record.openFn, 14 * 4) == 0;
}

int ioCalls(const MemoryIo& io) { return io.opens + io.reads + io.writes + io.seeks + io.closes; }

// Each entry point nested in each callback of a load and of a save: the nested call works with
// its own I/O, and the outer call's file is read or written, and closed, through its own.
TEST_F(Context, ACallNestedInACallbackLeavesTheOuterCallsIoAsItWas) {
    BitmapDescriptor image{};
    kernelCreateBitmap(&image, 576, 720, 1);
    std::vector<uint8_t> saved;
    runOnThread([&] {
        MemoryIo io;
        ASSERT_EQ(runCall(Call::save, io, &image), 1);
        saved = io.file;
    });
    ASSERT_GT(saved.size(), 640u);
    const struct {
        Call outer;
        std::vector<Place> places;
    } outers[] = {{Call::load, {Place::loadRow}},
                  {Call::save, {Place::savePrepare, Place::saveRow, Place::saveFinish}}};
    const char* const callNames[] = {"probe", "load", "save"};
    const char* const placeNames[] = {"row callback", "prepare callback", "row callback", "finish callback"};
    for (const auto& o : outers) {
        for (Place place : o.places) {
            for (Call inner : {Call::probe, Call::load, Call::save}) {
                SCOPED_TRACE(std::string(callNames[int(inner)]) + " in the " + placeNames[int(place)] + " of a " +
                             callNames[int(o.outer)]);
                runOnThread([&] {
                    MemoryIo earlier(saved);
                    earlier.record.hostToken = 0xEEEE;
                    ASSERT_EQ(runCall(Call::probe, earlier, &image), 1);  // the thread's earlier installation
                    MemoryIo outerIo(o.outer == Call::load ? saved : std::vector<uint8_t>{});
                    MemoryIo innerIo(inner == Call::save ? std::vector<uint8_t>{} : saved);
                    outerIo.record.hostToken = 0xAAAA;
                    innerIo.record.hostToken = 0xBBBB;
                    int32_t innerResult = 0, innerCallsAfter = -1;
                    bool outerTableBack = false;
                    uint32_t tokenAfterInner = 0;
                    Nesting n{place, [&] {
                                  innerResult = runCall(inner, innerIo, &image);
                                  innerCallsAfter = ioCalls(innerIo);
                                  outerTableBack = tableIs(outerIo);
                                  tokenAfterInner = kernelTestLastHostToken();
                              }};
                    nesting = &n;
                    const int32_t outerResult = runCall(o.outer, outerIo, &image);
                    nesting = nullptr;
                    ASSERT_TRUE(n.done);
                    EXPECT_EQ(innerResult, 1);
                    EXPECT_TRUE(outerTableBack) << "the outer call's I/O table is back when the nested call returns";
                    EXPECT_EQ(tokenAfterInner, 0xAAAAu) << "and the outer call's host token";
                    EXPECT_EQ(ioCalls(innerIo), innerCallsAfter) << "nothing of the outer call went to the nested I/O";
                    EXPECT_FALSE(innerIo.isOpen);
                    if (inner == Call::save) {
                        EXPECT_EQ(innerIo.file, saved);
                    }
                    EXPECT_EQ(outerResult, 1);
                    EXPECT_EQ(outerIo.opens, 1);
                    EXPECT_EQ(outerIo.closes, 1);
                    EXPECT_FALSE(outerIo.isOpen);
                    if (o.outer == Call::save) {
                        EXPECT_EQ(outerIo.file, saved) << "the outer file written through its own functions";
                    }
                    EXPECT_TRUE(tableIs(outerIo)) << "the outermost call's installation stays in force";
                    EXPECT_EQ(kernelTestLastHostToken(), 0xAAAAu) << "with its host token";
                });
            }
        }
    }
    kernelFreeBitmap(&image);
}

// Many threads each install their own I/O, probe, and end.
TEST_F(Context, ThreadChurnLeavesNoContextAndBalancedMemory) {
    std::vector<std::thread> threads;
    std::atomic<int> recognised{0};
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 16; ++i) {
            threads.emplace_back([&] {
                if (probeRecognisesAFile()) recognised.fetch_add(1);
            });
        }
        for (auto& t : threads) joinWithin(t);
        threads.clear();
    }
    EXPECT_EQ(recognised.load(), 128);
    EXPECT_EQ(contextLiveCount(), 0);
    EXPECT_EQ(contextNodeHandle(), kNoNode);
    EXPECT_GE(kernelTestCount(kernelServiceAllocZeroed), 128 * 2) << "a context and an entry per thread";
    EXPECT_EQ(kernelTestCount(kernelServiceAllocZeroed), kernelTestCount(kernelServiceFree))
        << "every zeroed block given back";
}

int kernelFileCalls() {
    int calls = 0;
    for (int s = kernelServiceFileOpen; s <= kernelServiceFileClose; ++s) calls += kernelTestCount(s);
    return calls;
}

// The last process detachment (an unload, or on Linux the exit of a process whose threads still
// run) arrives while a thread is inside a save, stopped in its prepare callback. The thread's
// context must stay: the save goes on through its own I/O and never through the kernel's files.
TEST_F(Context, TheLastDetachmentDuringACallLeavesItsContextAndTheCallGoesOnThroughItsOwnIo) {
    BitmapDescriptor image{};
    kernelCreateBitmap(&image, 576, 720, 1);
    Gate inCall, detached;
    MemoryIo io;
    int32_t result = 0;
    std::thread saver([&] {
        Nesting n{Place::savePrepare, [&] {
                      inCall.open();
                      detached.wait();
                  }};
        nesting = &n;
        result = runCall(Call::save, io, &image);
        nesting = nullptr;
    });
    inCall.wait();
    DllMain(nullptr, 0, nullptr);
    EXPECT_EQ(contextLiveCount(), 1) << "the saving thread's context is still there";
    DllMain(nullptr, 1, nullptr);  // back to the loader's count
    detached.open();
    joinWithin(saver);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(io.opens, 1);
    EXPECT_EQ(io.writes, 1);
    EXPECT_FALSE(io.isOpen);
    EXPECT_GT(io.file.size(), 640u);
    EXPECT_EQ(kernelFileCalls(), 0) << "no file of the kernel's opened, written or closed";
    kernelFreeBitmap(&image);
}

// A host kernel whose allocator asks the loader (GetModuleHandleA under Windows), while 200
// threads end during the first call's allocation of its registry entry: under Windows every one of
// them delivers its detachment holding the loader lock. The call must finish within its bound.
TEST_F(Context, ThreadsEndingWhileTheKernelsAllocatorAsksTheLoaderDoNotStopAFirstCall) {
    struct EndMany {
        bool contextAllocated = false;
        std::vector<std::unique_ptr<BoundedThread>> threads;
        static void ORV_STDCALL hook(const KernelCall* call, void* user) {
            auto* e = static_cast<EndMany*>(user);
            if (call->args[0] == sizeof(FilterContext)) e->contextAllocated = true;
            if (!e->contextAllocated || call->args[0] != sizeof(ThreadEntry)) return;
            kernelTestSetHook(kernelServiceAllocZeroed, nullptr, nullptr);  // once
            for (int i = 0; i < 200; ++i) e->threads.emplace_back(new BoundedThread([] {}));
        }
    } ending;
    kernelTestAllocatorCallsLoader(1);
    kernelTestSetHook(kernelServiceAllocZeroed, EndMany::hook, &ending);
    runOnThread([] { EXPECT_TRUE(probeRecognisesAFile()); }, 30);
    EXPECT_EQ(ending.threads.size(), 200u);
    ending.threads.clear();
}

#ifndef _WIN32
// fork() while another thread is inside the module with its context lock held (stopped in the
// allocation of its context): the child's one thread must be able to call the module.
TEST_F(Context, AChildForkedWhileAnotherThreadHoldsTheContextLockCanCallTheModule) {
    Pause pause;
    pause.size = sizeof(FilterContext);
    kernelTestSetHook(kernelServiceAllocZeroed, Pause::hook, &pause);
    std::thread holder([] { currentContext(); });
    pause.reached.wait();
    int status = -1;
    std::thread forker([&] {
        const pid_t child = fork();
        if (child == 0) {
            alarm(10);  // a hang ends the child
            _exit(probeRecognisesAFile() ? 0 : 1);
        }
        if (child > 0) waitpid(child, &status, 0);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pause.resume.open();
    joinWithin(holder);
    joinWithin(forker, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the child's call " << (WIFSIGNALED(status) ? "hung" : "failed");
}
// fork() while other threads start, call the module once and end: their detachments and waits
// increment the locks in passing, and the child (which has none of those threads) must not
// inherit such an increment as a lock that stays taken.
TEST_F(Context, ChildrenForkedWhileThreadsComeAndGoCanCallTheModule) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churners;
    for (int t = 0; t < 4; ++t)
        churners.emplace_back([&] {
            while (!stop) std::thread([] { probeRecognisesAFile(); }).join();
        });
    int hung = 0, failed = 0;
    for (int i = 0; i < 200; ++i) {
        const pid_t child = fork();
        if (child == 0) {
            alarm(5);  // a hang ends the child
            _exit(probeRecognisesAFile() ? 0 : 1);
        }
        int status = -1;
        if (child > 0) waitpid(child, &status, 0);
        if (WIFSIGNALED(status)) ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
    }
    stop = true;
    for (auto& t : churners) t.join();
    EXPECT_EQ(hung, 0) << "children whose call hung";
    EXPECT_EQ(failed, 0) << "children whose call failed";
}
// A kernelStartup that forks (to start a helper process, say) runs under the context lock, which
// the fork must not wait for.
TEST_F(Context, AKernelStartupThatForksDoesNotWaitForItsOwnLock) {
    struct ForkInStartup {
        int status = -1;
        static void ORV_STDCALL hook(const KernelCall*, void* user) {
            const pid_t child = fork();
            if (child == 0) _exit(0);
            if (child > 0) waitpid(child, &static_cast<ForkInStartup*>(user)->status, 0);
        }
    } forking;
    kernelTestSetHook(kernelServiceStartup, ForkInStartup::hook, &forking);
    runOnThread([] { EXPECT_TRUE(probeRecognisesAFile()); }, 30);
    EXPECT_TRUE(WIFEXITED(forking.status) && WEXITSTATUS(forking.status) == 0);
}
#endif

}  // namespace
