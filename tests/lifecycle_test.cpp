// The shipped module loaded and unloaded over and over, as a host that opens and closes it does;
// and, on Windows, a process that exits while a thread is stopped inside the module with its
// locks held.
#include <string.h>
#include <chrono>
#include "runtime/internal.h"
#include "testkit/harness.h"
#include "testkit/shipped_module.h"
#ifdef _WIN32
#include <windows.h>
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

// Each load starts a generation: the first context calls kernelStartup (and on Windows registers
// the hot-key window class); the unload destroys every context, gives back every block and
// unregisters the class. The load notifications reach the shipped module alone, although the
// test build of the module, loaded in the same process, exports the same names.
TEST_F(Lifecycle, LoadingAndUnloadingTheModuleAThousandTimesLeavesNothingBehind) {
    std::vector<uint8_t> file(640, 0);
    memcpy(&file[65], "PNTG", 4);
    const auto start = std::chrono::steady_clock::now();
    int cycles = 0;
    for (; cycles < kCycles; ++cycles) {
        ShippedModule module;
        ASSERT_TRUE(module.open()) << "cycle " << cycles;
        ASSERT_EQ(moduleAttachCount(), 1) << "cycle " << cycles << ": the other module's count is its own";
        MemoryIo io(file);
        ImageInfo info{};
        InfoRequest request;
        memset(&request, 0, sizeof request);
        request.fileHandle = io.handle;
        request.info = &info;
        request.ioRedirect = &io.record;
        ASSERT_EQ(module.info(&request), 1) << "cycle " << cycles;
        ASSERT_EQ(info.imageSize, 51840);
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

}  // namespace
