// The global hot key of a thread's context: its hidden window, the callback on a key press,
// clearing, replacing, the window class's lifetime and the clean-up when a thread ends.
// On Windows the keys are pressed with synthesized keyboard input; on Linux through the
// controls of the stand-in window services.
#include <string.h>
#include <functional>
#include <vector>
#include "runtime/context.h"
#include "runtime/hotkey.h"
#include "runtime/platform/platform.h"
#include "runtime/registry.h"
#include "testkit/harness.h"
#include "testkit/threads.h"
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include "runtime/platform/posix_window.h"
#endif

// Tests the per-thread hot key end to end: a worker thread sets a combination, press triggers it,
// and the worker's message loop leads to onHotKey, which records the call in presses and returns
// answer. The helpers under the platform switch give both systems one interface, so the shared
// tests read the same. Work runs on threads that end within the test, since a context and its
// window belong to a thread and go with it; TearDown then checks that nothing is left. presses and
// answer have no lock, so a test touches them only on the worker or while none runs.
ORV_EXTERN_C int32_t ORV_STDCALL DllMain(void* instance, uint32_t reason, void* reserved);
// Lets a test confirm that a single detach call will be the last one before it makes that call.
MP_INTERNAL int32_t ORV_STDCALL moduleAttachCount();

namespace {

constexpr uint32_t kAlt = 1, kControl = 2, kShift = 4;  // the system's hot-key modifier flags
constexpr int32_t kF9 = 0x78, kF10 = 0x79;              // virtual-key codes
constexpr uint32_t kCombination = kControl | kAlt;      // with kF9
// classProcedure looks the class up by this name, so it has to match the name the runtime
// registers. With a different name the nullptr checks in SetUp and TearDown would pass without
// proving anything.
constexpr char kClassName[] = "OrvoGlobalHotKeyClass";

// What a user and the thread's message loop do, on each system.
#ifdef _WIN32
void press(uint32_t modifiers, int32_t virtualKey) {
    std::vector<WORD> keys;
    if (modifiers & kControl) keys.push_back(VK_CONTROL);
    if (modifiers & kAlt) keys.push_back(VK_MENU);
    if (modifiers & kShift) keys.push_back(VK_SHIFT);
    keys.push_back(static_cast<WORD>(virtualKey));
    std::vector<INPUT> input;
    for (WORD key : keys) {
        INPUT down{};
        down.type = INPUT_KEYBOARD;
        down.ki.wVk = key;
        input.push_back(down);
    }
    // The comparison uses i before the decrement, so the body sees size - 1 down to 0 and the
    // unsigned index is never used after wrapping.
    for (size_t i = keys.size(); i-- > 0;) {
        INPUT up{};
        up.type = INPUT_KEYBOARD;
        up.ki.wVk = keys[i];
        up.ki.dwFlags = KEYEVENTF_KEYUP;
        input.push_back(up);
    }
    // SendInput returns how many events it inserted, so a smaller number means that part of the
    // input was blocked. The assertion leaves only press; the calling test carries on.
    ASSERT_EQ(SendInput(static_cast<UINT>(input.size()), input.data(), sizeof(INPUT)), input.size());
}
// Empties the calling thread's queue without waiting and returns the number of messages handled. A
// null window filter accepts messages for any window of this thread but of no other thread, so it
// must run on the thread that set the hot key.
int dispatchMessages() {
    int dispatched = 0;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&message);
        ++dispatched;
    }
    return dispatched;
}
bool post(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam) {
    // Window handles carry 32 significant bits even in 64-bit processes, so the runtime's uint32_t
    // can be widened through uintptr_t to a usable HWND.
    return PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(window)), message, wParam, lParam);
}
bool isWindow(uint32_t window) { return IsWindow(reinterpret_cast<HWND>(static_cast<uintptr_t>(window))); }
// The procedure inside the module, not the program's import stub that leads to it.
void* hotKeyProcedure() {
    return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("macpaint_test.dll"), "hotKeyWindowProc"));
}
void* classProcedure() {
    WNDCLASSA windowClass{};
    // The class is looked up under the executable's module handle, not the module's own. A failed
    // lookup means that the class is not registered, which callers see as nullptr.
    if (!GetClassInfoA(GetModuleHandleA(nullptr), kClassName, &windowClass)) return nullptr;
    return reinterpret_cast<void*>(windowClass.lpfnWndProc);
}
#else
void press(uint32_t modifiers, int32_t virtualKey) { windowTestPressHotKey(modifiers, virtualKey); }
int dispatchMessages() { return windowTestDispatchMessages(); }
bool post(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam) {
    return windowTestPostMessage(window, message, wParam, lParam);
}
bool isWindow(uint32_t window) { return windowTestIsWindow(window); }
void* classProcedure() { return reinterpret_cast<void*>(windowTestClassProcedure(kClassName)); }
void* hotKeyProcedure() { return reinterpret_cast<void*>(hotKeyWindowProc); }
#endif

struct Press {
    int32_t virtualKey;
    uint32_t modifiers;
    uint32_t value;
    uint32_t thread;
    bool operator==(const Press& o) const {
        return virtualKey == o.virtualKey && modifiers == o.modifiers && value == o.value && thread == o.thread;
    }
};
std::vector<Press> presses;  // only the thread that owns the window calls back
int32_t answer;              // what the callback returns

int32_t ORV_STDCALL onHotKey(int32_t virtualKey, uint32_t modifiers, uint32_t value) {
    // The calling thread's id is stored too, so comparing a whole Press also proves that the
    // callback ran on the thread that set the hot key.
    presses.push_back({virtualKey, modifiers, value, currentThreadId()});
    return answer;
}

// Runs fn on a thread of its own and waits until the thread has ended, its detachment included;
// a detachment that stalls stops the program.
void runToEnd(const std::function<void()>& fn) {
    std::thread thread(fn);
    joinWithin(thread);
}

class HotKey : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        ASSERT_EQ(contextLiveCount(), 0);
        ASSERT_EQ(classProcedure(), nullptr);
        presses.clear();
        answer = 1;
    }
    void TearDown() override {
        EXPECT_EQ(contextLiveCount(), 0) << "every thread's context is gone with its thread";
        EXPECT_EQ(classProcedure(), nullptr) << "the class goes with the last context";
        EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
#ifndef _WIN32
        EXPECT_EQ(windowTestLiveWindows(), 0) << "every window destroyed";
#endif
        KernelTest::TearDown();
    }
};

// Sets the combination on a thread of its own, which keeps it until the gate opens.
class Holder {
public:
    Holder(uint32_t modifiers, int32_t virtualKey) {
        // The thread starts in the body rather than the initializer list because the gates are
        // declared after thread_: they must be constructed before the lambda uses them.
        thread_ = std::thread([this, modifiers, virtualKey] {
            result = setGlobalHotKey(virtualKey, modifiers, onHotKey, 0);
            set_.open();
            release_.wait();
        });
        // Once the gate opens, result has been written, so the constructing thread can read it
        // without a lock.
        set_.wait();
    }
    ~Holder() {
        // The gate must open before the join, or both threads would wait for each other. The
        // worker doesn't clear its hot key; its detachment gives the combination back.
        release_.open();
        joinWithin(thread_);
    }
    int32_t result = 0;

private:
    std::thread thread_;
    Gate set_, release_;
};

// The combination is free when another thread can take it.
bool combinationIsFree(uint32_t modifiers, int32_t virtualKey) {
    bool free = false;
    runToEnd([&] { free = setGlobalHotKey(virtualKey, modifiers, onHotKey, 0) == 1; });
    return free;
}

TEST_F(HotKey, PressingTheCombinationCallsTheCallbackWithTheStoredValuesOnceTheThreadDispatches) {
    runToEnd([] {
        uint32_t me = currentThreadId();
        EXPECT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 0xC0FFEE), 1);
        FilterContext* c = currentContext();
        uint32_t window = c->hotKeyWindow;
        EXPECT_NE(window, 0u);
        EXPECT_TRUE(isWindow(window));
        EXPECT_EQ(c->hotKeyVirtualKey, kF9);
        EXPECT_EQ(c->hotKeyModifiers, kCombination);
        EXPECT_EQ(c->hotKeyCallback, onHotKey);
        EXPECT_EQ(c->hotKeyValue, 0xC0FFEEu);

        press(kCombination, kF9);
        EXPECT_TRUE(presses.empty()) << "nothing happens before the thread dispatches its messages";
        // At least one, not exactly one: a real system may queue other messages for the thread as
        // well.
        EXPECT_GE(dispatchMessages(), 1);
        ASSERT_EQ(presses, (std::vector<Press>{{kF9, kCombination, 0xC0FFEE, me}}));

        // A result of 1 keeps window and hot key.
        press(kCombination, kF9);
        dispatchMessages();
        EXPECT_EQ(presses.size(), 2u);
        EXPECT_TRUE(isWindow(window));

        EXPECT_EQ(setGlobalHotKey(0, 0, onHotKey, 0), 1) << "virtual key 0 clears";
        EXPECT_EQ(c->hotKeyWindow, 0u);
        EXPECT_FALSE(isWindow(window));
        EXPECT_EQ(c->hotKeyVirtualKey, kF9) << "a clear leaves the four values";
        EXPECT_EQ(c->hotKeyModifiers, kCombination);
        EXPECT_EQ(c->hotKeyCallback, onHotKey);
        EXPECT_EQ(c->hotKeyValue, 0xC0FFEEu);
    });
    EXPECT_TRUE(combinationIsFree(kCombination, kF9));
}

TEST_F(HotKey, ACallbackResultOtherThanOneDestroysTheWindowAndALaterClearGivesMinus312) {
    // Zero, another positive number and a negative one show that exactly 1 is needed to keep the
    // window, not just a nonzero or positive result.
    for (int32_t result : {0, 2, -1}) {
        SCOPED_TRACE(result);
        // SetUp runs once per test, not once per round, so the record is emptied here for the
        // count of 1 below to hold each time.
        presses.clear();
        answer = result;
        runToEnd([] {
            ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 5), 1);
            FilterContext* c = currentContext();
            uint32_t window = c->hotKeyWindow;
            press(kCombination, kF9);
            dispatchMessages();
            EXPECT_EQ(presses.size(), 1u);
            EXPECT_FALSE(isWindow(window));
            EXPECT_EQ(c->hotKeyWindow, window) << "the field keeps the old handle";
            EXPECT_EQ(clearContextHotKey(c), resultNoHotKeyWindow);
            EXPECT_EQ(setGlobalHotKey(kF9, 0, nullptr, 0), resultNoHotKeyWindow) << "a null callback clears";
            EXPECT_EQ(c->hotKeyWindow, window) << "a handle that names no window is left alone";
            // The hot key went with its window, so the same combination can be set again.
            EXPECT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 6), 1);
            EXPECT_NE(c->hotKeyWindow, window);
            EXPECT_TRUE(isWindow(c->hotKeyWindow));
            EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), 1);
        });
    }
}

TEST_F(HotKey, ACombinationAlreadyTakenGivesMinus313WithoutAWindowAndKeepsTheFourValues) {
    // Lives until the test body ends, so the combination stays taken throughout, and its thread is
    // joined before TearDown counts the contexts.
    Holder holder(kCombination, kF9);
    ASSERT_EQ(holder.result, 1);
    runToEnd([] {
        EXPECT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 77), resultHotKeyWindowFailed);
        FilterContext* c = currentContext();
        EXPECT_EQ(c->hotKeyWindow, 0u);
        EXPECT_EQ(c->hotKeyVirtualKey, kF9);
        EXPECT_EQ(c->hotKeyModifiers, kCombination);
        EXPECT_EQ(c->hotKeyCallback, onHotKey);
        EXPECT_EQ(c->hotKeyValue, 77u);
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), resultNoHotKeyWindow) << "nothing to remove";
        // Another combination still works on this thread.
        EXPECT_EQ(setGlobalHotKey(kF10, kControl | kShift, onHotKey, 0), 1);
    });
}

TEST_F(HotKey, ASecondSetRemovesTheFirstHotKeyAndWindowBeforeMakingItsOwn) {
    runToEnd([] {
        uint32_t me = currentThreadId();
        ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 1), 1);
        FilterContext* c = currentContext();
        uint32_t first = c->hotKeyWindow;
        // The very same combination again works only if the first one was given back first.
        ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 2), 1);
        uint32_t second = c->hotKeyWindow;
        EXPECT_NE(second, first);
        EXPECT_FALSE(isWindow(first));
        ASSERT_EQ(setGlobalHotKey(kF10, kControl | kShift, onHotKey, 3), 1);
        EXPECT_FALSE(isWindow(second));
        EXPECT_TRUE(combinationIsFree(kCombination, kF9));
        // Only the third set is still in force, so a single record with value 3 shows that neither
        // earlier set left a callback behind.
        press(kControl | kShift, kF10);
        dispatchMessages();
        EXPECT_EQ(presses, (std::vector<Press>{{kF10, kControl | kShift, 3, me}}));
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), 1);
    });
}

TEST_F(HotKey, ANegativeVirtualKeyGivesAWindowWithoutAHotKeyWhoseClearGivesMinus312YetDestroysIt) {
    runToEnd([] {
        // Only virtual key 0 means clear; -5 counts as a set and returns 1 although no hot key
        // comes with the window.
        EXPECT_EQ(setGlobalHotKey(-5, kCombination, onHotKey, 0), 1);
        FilterContext* c = currentContext();
        uint32_t window = c->hotKeyWindow;
        EXPECT_TRUE(isWindow(window));
        EXPECT_EQ(c->hotKeyVirtualKey, -5);
        // The result reports the missing hot key, yet the clear still destroys the window and
        // zeroes the field. That differs from a stale handle, where the result is the same but the
        // field stays.
        EXPECT_EQ(setGlobalHotKey(0, 0, onHotKey, 0), resultNoHotKeyWindow) << "no hot key to unregister";
        EXPECT_EQ(c->hotKeyWindow, 0u);
        EXPECT_FALSE(isWindow(window));
    });
}

TEST_F(HotKey, ClearingWithoutAWindowGivesMinus312) {
    struct Case {
        int32_t virtualKey;
        HotKeyCallback callback;
    };
    // Either a zero key or a null callback is enough to clear. The first case passes a real
    // callback, so the nullptr check below would notice if a clear stored its arguments.
    for (Case clear : {Case{0, onHotKey}, Case{kF9, nullptr}, Case{0, nullptr}}) {
        runToEnd([&] {
            EXPECT_EQ(setGlobalHotKey(clear.virtualKey, kCombination, clear.callback, 0), resultNoHotKeyWindow);
            EXPECT_EQ(currentContext()->hotKeyWindow, 0u);
            EXPECT_EQ(currentContext()->hotKeyCallback, nullptr) << "a clear stores nothing";
        });
    }
}

TEST_F(HotKey, OnlyHotKeyMessagesWithIdentifier555ReachTheCallbackAndThenWithTheStoredValues) {
    runToEnd([] {
        uint32_t me = currentThreadId();
        ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 9), 1);
        uint32_t window = currentContext()->hotKeyWindow;
        // 554 and 556 are the neighbours of the accepted 555, so a range check in place of an
        // exact comparison would show. Each identifier is tried by a direct call and through the
        // queue.
        for (uint32_t id : {0u, 554u, 556u}) {
            EXPECT_EQ(hotKeyWindowProc(window, platformMessageHotKey, id, 0), 0);
            EXPECT_TRUE(post(window, platformMessageHotKey, id, 0));
        }
        // Three, not six: the direct calls to the procedure never pass through the queue.
        EXPECT_EQ(dispatchMessages(), 3);
        EXPECT_TRUE(presses.empty());
        // The message's own key and modifiers are not what the callback gets.
        EXPECT_TRUE(post(window, platformMessageHotKey, 555, 0x00410006));
        // The posted lParam names key 0x41 in its high word and modifiers 6, control plus shift,
        // in its low word. The callback must still get kF9 and kCombination from the context.
        dispatchMessages();
        EXPECT_EQ(presses, (std::vector<Press>{{kF9, kCombination, 9, me}}));
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), 1);
    });
}

TEST_F(HotKey, TheClassIsRegisteredOncePerGenerationOfContextsAndGoesWithTheLast) {
    Gate firstReady, firstMayEnd;
    // Keeps one context alive, so the contexts made by the threads below are neither the first nor
    // the last of their generation.
    std::thread first([&] {
        currentContext();
        firstReady.open();
        firstMayEnd.wait();
    });
    firstReady.wait();
    EXPECT_EQ(classProcedure(), hotKeyProcedure());
    // currentContext is called for its effect: it creates the thread's context, which goes again
    // when the thread ends.
    runToEnd([] { currentContext(); });
    EXPECT_EQ(classProcedure(), hotKeyProcedure()) << "a context that is not the last leaves the class";

    // Taken away behind the runtime's back, the class stays away: a second thread's context
    // does not register it again, and without it no window can be made.
    unregisterHotKeyClass();
    runToEnd([] {
        EXPECT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 0), resultHotKeyWindowFailed);
        EXPECT_EQ(classProcedure(), nullptr);
    });
    // Registering by hand puts the class back, so that the check after the last context ends shows
    // a real removal.
    EXPECT_EQ(registerHotKeyClass(), 1);
    EXPECT_EQ(registerHotKeyClass(), 0) << "a class still registered is not registered again";
    EXPECT_EQ(classProcedure(), hotKeyProcedure());

    firstMayEnd.open();
    joinWithin(first);
    EXPECT_EQ(classProcedure(), nullptr) << "gone with the last context";
    runToEnd([] {
        currentContext();
        EXPECT_EQ(classProcedure(), hotKeyProcedure()) << "the next generation registers it again";
    });
}

TEST_F(HotKey, AFailedFirstContextLeavesTheClassUnregistered) {
    for (int32_t failing : {1, 2, 3}) {  // the node, the context block, its registry entry
        SCOPED_TRACE(failing);
        // A new thread each round has no context yet, so ensureContext has to make one and meets
        // the failing allocation. TearDown's block count then shows whether the parts made before
        // the failure were given back.
        runToEnd([&] {
            kernelTestFailAllocation(failing);
            EXPECT_EQ(ensureContext(), 0);
            EXPECT_EQ(classProcedure(), nullptr);
            EXPECT_EQ(contextNodeHandle(), kNoNode);
        });
    }
}

struct FreeWatch {
    uintptr_t block;
    uint32_t window;
    bool windowGone = false;
    uint32_t thread = 0;
    static void ORV_STDCALL hook(const KernelCall* call, void* user) {
        auto* w = static_cast<FreeWatch*>(user);
        // The hook sees other frees as well; only the one whose first argument is the context
        // block matters.
        if (call->args[0] != w->block) return;
        // Sampled during the free itself: once the thread has ended the window is gone in either
        // order, so a later look could not tell which came first.
        w->windowGone = !isWindow(w->window);
        w->thread = call->threadId;
    }
};

// The thread's own detachment removes the hot key and destroys the window, before the context
// block goes back, on the ending thread itself. The window procedure sees its destruction
// while the registry lock is held, so a lookup there would never return.
TEST_F(HotKey, AThreadThatEndsWithItsHotKeySetHasItRemovedByItsOwnDetachment) {
    FreeWatch watch{};
    uint32_t worker = 0;
    runToEnd([&] {
        worker = currentThreadId();
        ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 0), 1);
        watch.block = reinterpret_cast<uintptr_t>(currentContext());
        watch.window = currentContext()->hotKeyWindow;
        // Installed last, when block and window are filled in, so that the hook has something to
        // compare with when the thread ends.
        kernelTestSetHook(kernelServiceFree, FreeWatch::hook, &watch);
    });
    // The hook holds a pointer to the local watch, so it must be removed before the test returns.
    kernelTestSetHook(kernelServiceFree, nullptr, nullptr);
    EXPECT_EQ(watch.thread, worker) << "the context block went back on the ending thread";
    EXPECT_TRUE(watch.windowGone) << "window destroyed before the context block went back";
    EXPECT_FALSE(isWindow(watch.window));
    EXPECT_TRUE(combinationIsFree(kCombination, kF9));
}

TEST_F(HotKey, TheLastProcessDetachmentRemovesTheUnloadingThreadsHotKeyAndTheClass) {
    runToEnd([] {
        ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 0), 1);
        // The handle is copied out now because the context it is read from no longer exists after
        // the detachment.
        uint32_t window = currentContext()->hotKeyWindow;
        // With a count of 1 the next detach is the last. At a higher count the module would stay
        // attached and the checks below would not apply.
        ASSERT_EQ(moduleAttachCount(), 1);
        // Reason 0 is a process detach and reason 1 an attach. Calling the entry point directly
        // runs the clean-up on this thread while the module stays loaded, so the results can be
        // inspected.
        EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
        EXPECT_EQ(contextLiveCount(), 0);
        EXPECT_FALSE(isWindow(window));
        EXPECT_EQ(classProcedure(), nullptr);
        EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);  // back to the loader's count
    });
    EXPECT_TRUE(combinationIsFree(kCombination, kF9));
}

#ifdef _WIN32
TEST_F(HotKey, TheWindowIsAHiddenTopmostPopUpOfTheExecutableOwnedByTheSettingThread) {
    runToEnd([] {
        ASSERT_EQ(setGlobalHotKey(kF9, kCombination, onHotKey, 0), 1);
        HWND window = reinterpret_cast<HWND>(static_cast<uintptr_t>(currentContext()->hotKeyWindow));
        char name[64] = {};
        GetClassNameA(window, name, sizeof name);
        EXPECT_STREQ(name, kClassName);
        EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
        EXPECT_EQ(reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(window, GWLP_HINSTANCE)), GetModuleHandleA(nullptr));
        // Masking with both flags and expecting only WS_POPUP checks two things at once: the
        // window is a pop-up and it is not visible.
        EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(window, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE), DWORD(WS_POPUP));
        EXPECT_TRUE(GetWindowLongA(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
        RECT r{};
        GetWindowRect(window, &r);
        EXPECT_EQ(r.left, 0);
        EXPECT_EQ(r.top, 0);
        // GetWindowRect gives edges in screen coordinates, not a size; with left and top at 0, the
        // edges at 20 mean a window of 20 x 20.
        EXPECT_EQ(r.right, 20);
        EXPECT_EQ(r.bottom, 20);
        EXPECT_EQ(GetParent(window), nullptr);
        EXPECT_EQ(GetMenu(window), nullptr);
        EXPECT_EQ(GetWindowTextLengthA(window), 0);
        EXPECT_EQ(setGlobalHotKey(0, 0, nullptr, 0), 1);
    });
}
#endif

}  // namespace
