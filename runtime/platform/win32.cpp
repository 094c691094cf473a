// The Windows services the runtime uses. The loader itself delivers DllMain's notifications.
#include <windows.h>
#include "platform.h"

// Passes the runtime's thread, temporary-path and window services on to Win32, turning its results
// into 32-bit integers. Registration, creation and unregistration share the class name and the
// executable's module handle, and the class must be registered before a window is created. The
// hot-key and destruction calls work only on the thread that created the window.
uint32_t platformThreadId() { return GetCurrentThreadId(); }

int32_t platformInterlockedIncrement(volatile int32_t* counter) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(counter));
}

int32_t platformInterlockedDecrement(volatile int32_t* counter) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(counter));
}

void platformYield() { SwitchToThread(); }

void platformTempPath(char* buffer, uint32_t size) { GetTempPathA(size, buffer); }

void platformWatchThreadExit() {}

void platformWatchProcessExit() {}

int32_t platformRegisterWindowClass(const char* className, PlatformWindowProc procedure) {
    WNDCLASSA windowClass{};
    // The procedure's 32-bit words are the very HWND, UINT, WPARAM and LPARAM of a WNDPROC.
    windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(reinterpret_cast<void*>(procedure));
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = className;
    // The atom is zero, and so is the result, when this module handle already has a class of that
    // name.
    return RegisterClassA(&windowClass) != 0;
}

// Fails while a window of the class still exists, leaving the class registered.
void platformUnregisterWindowClass(const char* className) { UnregisterClassA(className, GetModuleHandleA(nullptr)); }

uint32_t platformCreateHotKeyWindow(const char* className) {
    // Without WS_VISIBLE the window stays hidden. When the procedure answers WM_CREATE with -1,
    // the system destroys the window and returns null, hence 0 here.
    HWND window = CreateWindowExA(WS_EX_TOPMOST, className, nullptr, WS_POPUP, 0, 0, 20, 20, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    return reinterpret_cast<uintptr_t>(window);
}

namespace {
HWND windowOf(uint32_t window) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(window)); }
}  // namespace

int32_t platformIsWindow(uint32_t window) { return IsWindow(windowOf(window)) != 0; }

// Sends WM_DESTROY and WM_NCDESTROY to the window's procedure before it returns.
void platformDestroyWindow(uint32_t window) { DestroyWindow(windowOf(window)); }

int32_t platformDefaultWindowProc(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam) {
    return DefWindowProcA(windowOf(window), message, wParam, lParam);
}

int32_t platformRegisterHotKey(uint32_t window, int32_t id, uint32_t modifiers, int32_t virtualKey) {
    return RegisterHotKey(windowOf(window), id, modifiers, static_cast<UINT>(virtualKey)) != 0;
}

int32_t platformUnregisterHotKey(uint32_t window, int32_t id) { return UnregisterHotKey(windowOf(window), id) != 0; }
