// The shipped module loaded and unloaded over and over, as a host that opens and closes it does;
// and, on Windows, a process that exits while a thread is stopped inside the module with its
// locks held.
#include <string.h>
#include <chrono>
#include "runtime/internal.h"
#include "testkit/harness.h"
#include "testkit/shipped_module.h"
#include "testkit/requests.h"
#include "testkit/threads.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Of the test build of the module, which this process has loaded beside the shipped one.
MP_INTERNAL int32_t ORV_STDCALL moduleAttachCount();

namespace {

constexpr int kCycles = 1000;
const char kHotKeyClass[] = "OrvoGlobalHotKeyClass";

bool hotKeyClassRegistered() {
#ifdef _WIN32
    WNDCLASSA windowClass;
    return GetClassInfoA(GetModuleHandleA(nullptr), kHotKeyClass, &windowClass) != 0;
#else
    return false;  // the stand-in's windows live inside the module
#endif
}

class Lifecycle : public KernelTest {};

std::vector<uint8_t> macPaintFile() {
    std::vector<uint8_t> file(640, 0);
    memcpy(&file[65], "PNTG", 4);
    return file;
}

bool probe(ShippedModule& module) {
    const std::vector<uint8_t> file = macPaintFile();
    MemoryIo io(file);
    ImageInfo info{};
    return probeMemoryFile(io, &info, module.info) == 1 && info.imageSize == 51840;
}

// Each load starts a generation: the first context calls kernelStartup (and on Windows registers
// the hot-key window class); the unload destroys every context, gives back every block and
// unregisters the class. The load notifications reach the shipped module alone, although the
// test build of the module, loaded in the same process, exports the same names.
TEST_F(Lifecycle, LoadingAndUnloadingTheModuleAThousandTimesLeavesNothingBehind) {
    const auto start = std::chrono::steady_clock::now();
    int cycles = 0;
    for (; cycles < kCycles; ++cycles) {
        ShippedModule module;
        ASSERT_TRUE(module.open()) << "cycle " << cycles;
        ASSERT_EQ(moduleAttachCount(), 1) << "cycle " << cycles << ": the other module's count is its own";
        ASSERT_TRUE(probe(module)) << "cycle " << cycles;
        ASSERT_EQ(kernelTestCount(kernelServiceStartup), cycles + 1) << "one start-up per generation";
#ifdef _WIN32
        ASSERT_TRUE(hotKeyClassRegistered()) << "cycle " << cycles << ": the class exists while a context does";
#endif
        ASSERT_TRUE(module.close());
        ASSERT_EQ(moduleAttachCount(), 1);
        ASSERT_EQ(kernelTestLiveBlocks(), blocksBefore) << "cycle " << cycles << ": every block given back";
        ASSERT_FALSE(hotKeyClassRegistered()) << "cycle " << cycles << ": the class is gone with the module";
    }
    EXPECT_EQ(kernelTestCount(kernelServiceAllocZeroed), kernelTestCount(kernelServiceFree));
    printf("lifecycle_test: %d load/unload cycles in %.1f s\n", cycles,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

#ifdef _WIN32
// Windows ends a process's other threads before it delivers the last detachment, so a thread can
// be gone with the module's locks held. The child program stops a thread inside the kernel
// allocation that creates the context node (context and registry locks held) and then exits.
TEST_F(Lifecycle, AProcessExitsPromptlyWhileAThreadIsStoppedInsideTheModuleWithItsLocksHeld) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    ASSERT_GT(n, 0u);
    std::string child(path, n);
    child = child.substr(0, child.find_last_of("\\/")) + "\\lifecycle_child.exe";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(CreateProcessA(child.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        << child;
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ASSERT_EQ(waited, WAIT_OBJECT_0) << "the process did not end";
    EXPECT_EQ(code, 0u) << "1: the module was not loaded; 2: the thread never stopped inside the module";
    printf("lifecycle_test: exit with a thread stopped inside the module took %.2f s\n", seconds);
}
#endif

// A host unloads the module while its threads, each with a context, end: no thread's detachment
// may run in the unloaded module, and every block comes back. The threads end either as the unload
// starts, each detachment slowed by a millisecond inside its kernelFree so that some are still
// under way when the unload has done its own work, or while the unload destroys their contexts
// (let go from inside its first kernelFree).
struct EndDuringUnload {
    uint32_t unloadingThread;
    Gate* end;  // let go by the unload's first kernelFree; null: the threads' detachments are slowed
    static void ORV_STDCALL hook(const KernelCall* call, void* user) {
        auto* e = static_cast<EndDuringUnload*>(user);
        if (call->threadId != e->unloadingThread) {
            if (!e->end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return;
        }
        if (!e->end) return;
        e->end->open();
        e->end = nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
};

TEST_F(Lifecycle, UnloadingWhileThreadsEndLeavesNothingBehind) {
    constexpr int kUnloads = 100, kThreads = 16;
    for (int cycle = 0; cycle < kUnloads; ++cycle) {
        const bool endInsideUnload = cycle % 2;
        ShippedModule module;
        ASSERT_TRUE(module.open()) << "cycle " << cycle;
        Gate end;
        std::atomic<int> probed{0}, recognised{0};
        std::vector<std::unique_ptr<BoundedThread>> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back(new BoundedThread([&] {
                if (probe(module)) recognised.fetch_add(1);
                probed.fetch_add(1);
                end.wait();
            }));
        while (probed.load() != kThreads) std::this_thread::yield();
        EndDuringUnload during{currentThreadId(), endInsideUnload ? &end : nullptr};
        kernelTestSetHook(kernelServiceFree, EndDuringUnload::hook, &during);
        if (!endInsideUnload) end.open();
        ASSERT_TRUE(module.close());
        end.open();  // when the unload freed nothing
        threads.clear();
        kernelTestSetHook(kernelServiceFree, nullptr, nullptr);
        ASSERT_EQ(recognised.load(), kThreads);
        ASSERT_EQ(kernelTestLiveBlocks(), blocksBefore) << "cycle " << cycle << ": every block given back";
    }
}

#ifndef _WIN32
// Linux ends no thread before exit() runs the module's destructor, so the module's threads go on
// while the process ends. A child process (fork) loads the shipped module, stops a thread inside
// it and calls exit(0); the exit must end the child with status 0 within the bound, without a
// block of the module freed while the thread is inside it (the child ends with 3 when one is).
struct ExitCase {
    const char* what;
    void (*stop)(ShippedModule& module);  // runs on the thread, stops it inside the module
};

std::atomic<bool> threadStopped;
uint32_t exitingThread;

void ORV_STDCALL stopForever(const KernelCall*, void*) {
    threadStopped.store(true);
    for (;;) pause();
}

void ORV_STDCALL noFreeWhileStopped(const KernelCall* call, void*) {
    if (call->threadId == exitingThread) _exit(3);
}

int32_t ORV_STDCALL stopInPrepare(BitmapDescriptor*, uint32_t*, int32_t, uint32_t*, uint8_t**, int32_t, int32_t,
                                  uint32_t, uint8_t**) {
    stopForever(nullptr, nullptr);
    return 0;
}

const ExitCase kExitCases[] = {
    {"a thread stopped inside the allocation of the context node, the module's locks held",
     [](ShippedModule& module) {
         kernelTestSetHook(kernelServiceAllocZeroed, stopForever, nullptr);
         probe(module);
     }},
    {"a thread inside a save, stopped in its prepare callback",
     [](ShippedModule& module) {
         BitmapDescriptor image{};
         kernelCreateBitmap(&image, 576, 720, 1);
         MemoryIo io;
         SaveRequest request;
         memset(&request, 0, sizeof request);
         request.fileName = "picture.mac";
         request.bitmap = &image;
         request.bitsPerPixel = 1;
         request.shareBitmap = 1;
         request.prepareCallback = stopInPrepare;
         request.ioRedirect = &io.record;
         module.save(&request);
     }},
};

TEST_F(Lifecycle, AProcessExitsPromptlyWhileAThreadIsInsideTheModule) {
    for (const ExitCase& c : kExitCases) {
        SCOPED_TRACE(c.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(20);
            static ShippedModule module;
            if (!module.open()) _exit(1);
            std::thread([&] { c.stop(module); }).detach();
            for (int i = 0; i < 20000 && !threadStopped.load(); ++i) usleep(1000);
            if (!threadStopped.load()) _exit(2);
            exitingThread = currentThreadId();
            kernelTestSetHook(kernelServiceFree, noFreeWhileStopped, nullptr);
            exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "the exit hung (ended by signal " << WTERMSIG(status) << ")";
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0)
            << "1: no module; 2: the thread never stopped; 3: a block freed while the thread is inside";
    }
}
#endif

}  // namespace
