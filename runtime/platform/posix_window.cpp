// Linux stand-in for the window services of the hot-key window: classes by name, windows owned
// by the thread that created them, system-wide hot keys (one per window is all the runtime
// uses), and per-thread message queues that a thread empties only when it asks. Small fixed
// tables; the procedures are always called with the stand-in's mutex released, since they call
// back into it.
#include <pthread.h>
#include <string.h>
#include "posix_window.h"

namespace {

constexpr uint32_t messageDestroy = 0x0002;    // WM_DESTROY
constexpr uint32_t messageNcDestroy = 0x0082;  // WM_NCDESTROY

struct WindowClass {
    char name[64];  // empty: free slot
    PlatformWindowProc procedure;
};

struct Window {
    uint32_t handle;  // 0: free slot
    uint32_t thread;
    const WindowClass* windowClass;
    bool destroying;
    bool hasHotKey;
    int32_t hotKeyId;
    uint32_t modifiers;
    int32_t virtualKey;
};

struct Message {
    uint32_t thread;
    uint32_t window;
    uint32_t message;
    uint32_t wParam;
    int32_t lParam;
};

pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
WindowClass classes[8];
Window windows[64];
Message queue[64];  // in posting order
int queued;
uint32_t lastHandle = 0x10000;  // handles are never reused, so a stale one names nothing

struct Held {
    Held() { pthread_mutex_lock(&mutex); }
    ~Held() { pthread_mutex_unlock(&mutex); }
};

WindowClass* findClass(const char* name) {
    for (WindowClass& c : classes)
        if (c.name[0] && strcmp(c.name, name) == 0) return &c;
    return nullptr;
}

Window* findWindow(uint32_t handle) {
    if (handle == 0) return nullptr;
    for (Window& w : windows)
        if (w.handle == handle) return &w;
    return nullptr;
}

Window* freeSlot() {
    for (Window& w : windows)
        if (w.handle == 0) return &w;
    return nullptr;
}

Window* ownWindow(uint32_t handle) {
    Window* w = findWindow(handle);
    return w && w->thread == platformThreadId() ? w : nullptr;
}

void removeMessage(int index) {
    memmove(&queue[index], &queue[index + 1], (queued - index - 1) * sizeof(Message));
    --queued;
}

}  // namespace

int32_t platformRegisterWindowClass(const char* className, PlatformWindowProc procedure) {
    Held held;
    if (findClass(className) || strlen(className) >= sizeof classes[0].name) return 0;
    for (WindowClass& c : classes) {
        if (c.name[0]) continue;
        strcpy(c.name, className);
        c.procedure = procedure;
        return 1;
    }
    return 0;
}

void platformUnregisterWindowClass(const char* className) {
    Held held;
    WindowClass* c = findClass(className);
    if (!c) return;
    for (const Window& w : windows)
        if (w.handle && w.windowClass == c) return;  // a class with windows stays
    c->name[0] = 0;
}

uint32_t platformCreateHotKeyWindow(const char* className) {
    uint32_t handle = 0;
    PlatformWindowProc procedure = nullptr;
    {
        Held held;
        const WindowClass* c = findClass(className);
        Window* slot = freeSlot();
        if (!c || !slot) return 0;
        *slot = Window{};
        slot->handle = handle = ++lastHandle;
        slot->thread = platformThreadId();
        slot->windowClass = c;
        procedure = c->procedure;
    }
    if (procedure(handle, platformMessageCreate, 0, 0) == -1) {
        platformDestroyWindow(handle);
        return 0;
    }
    return handle;
}

int32_t platformIsWindow(uint32_t window) {
    Held held;
    return findWindow(window) != nullptr;
}

// Only the owning thread destroys a window. Its procedure sees the destruction messages while
// the handle is still valid; its hot key and queued messages go with it.
void platformDestroyWindow(uint32_t window) {
    PlatformWindowProc procedure;
    {
        Held held;
        Window* w = ownWindow(window);
        if (!w || w->destroying) return;
        w->destroying = true;
        procedure = w->windowClass->procedure;
    }
    procedure(window, messageDestroy, 0, 0);
    procedure(window, messageNcDestroy, 0, 0);
    Held held;
    *findWindow(window) = Window{};
    for (int i = queued - 1; i >= 0; --i)
        if (queue[i].window == window) removeMessage(i);
}

int32_t platformDefaultWindowProc(uint32_t, uint32_t, uint32_t, int32_t) { return 0; }

int32_t platformRegisterHotKey(uint32_t window, int32_t id, uint32_t modifiers, int32_t virtualKey) {
    Held held;
    Window* w = ownWindow(window);
    if (!w || w->hasHotKey) return 0;
    for (const Window& other : windows)
        if (other.handle && other.hasHotKey && other.modifiers == modifiers && other.virtualKey == virtualKey) return 0;
    w->hasHotKey = true;
    w->hotKeyId = id;
    w->modifiers = modifiers;
    w->virtualKey = virtualKey;
    return 1;
}

int32_t platformUnregisterHotKey(uint32_t window, int32_t id) {
    Held held;
    Window* w = ownWindow(window);
    if (!w || !w->hasHotKey || w->hotKeyId != id) return 0;
    w->hasHotKey = false;
    return 1;
}

#ifdef MACPAINT_TEST_HOOKS
// Test controls: only the test build of the module has them.
namespace {

bool post(const Window& w, uint32_t message, uint32_t wParam, int32_t lParam) {
    if (queued == static_cast<int>(sizeof queue / sizeof queue[0])) return false;
    queue[queued++] = {w.thread, w.handle, message, wParam, lParam};
    return true;
}

}  // namespace

int32_t ORV_STDCALL windowTestPressHotKey(uint32_t modifiers, int32_t virtualKey) {
    Held held;
    for (const Window& w : windows)
        if (w.handle && w.hasHotKey && w.modifiers == modifiers && w.virtualKey == virtualKey)
            return post(w, platformMessageHotKey, static_cast<uint32_t>(w.hotKeyId),
                        static_cast<int32_t>((static_cast<uint32_t>(virtualKey) << 16) | (modifiers & 0xFFFF)));
    return 0;
}

int32_t ORV_STDCALL windowTestPostMessage(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam) {
    Held held;
    const Window* w = findWindow(window);
    return w && post(*w, message, wParam, lParam);
}

int32_t ORV_STDCALL windowTestDispatchMessages() {
    uint32_t self = platformThreadId();
    int32_t dispatched = 0;
    for (;;) {
        Message m;
        PlatformWindowProc procedure = nullptr;
        {
            Held held;
            int i = 0;
            while (i < queued && queue[i].thread != self) ++i;
            if (i == queued) return dispatched;
            m = queue[i];
            removeMessage(i);
            if (const Window* w = findWindow(m.window)) procedure = w->windowClass->procedure;
        }
        if (procedure) {
            procedure(m.window, m.message, m.wParam, m.lParam);
            ++dispatched;
        }
    }
}

PlatformWindowProc ORV_STDCALL windowTestClassProcedure(const char* className) {
    Held held;
    const WindowClass* c = findClass(className);
    return c ? c->procedure : nullptr;
}

int32_t ORV_STDCALL windowTestIsWindow(uint32_t window) { return platformIsWindow(window); }

int32_t ORV_STDCALL windowTestLiveWindows() {
    Held held;
    int32_t live = 0;
    for (const Window& w : windows) live += w.handle != 0;
    return live;
}
#endif
