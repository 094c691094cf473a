// The few operating-system services the runtime needs. Implemented twice: win32.cpp with the
// real Windows calls, posix.cpp and posix_window.cpp as our own stand-in on Linux.
#pragma once
#include <stdint.h>
#include "macpaint_filter.h"

uint32_t platformThreadId();
int32_t platformInterlockedIncrement(volatile int32_t* counter);
int32_t platformInterlockedDecrement(volatile int32_t* counter);
// Gives the rest of the calling thread's time slice to another ready thread, if there is one.
void platformYield();
// Writes the system's temporary directory, zero-terminated, into a buffer of the given size.
void platformTempPath(char* buffer, uint32_t size);
// Makes sure the calling thread's end reaches DllMain as a thread detachment; called when a
// thread first gets a registry entry. Windows does that by itself; the stand-in arms a
// thread-exit hook.
void platformWatchThreadExit();
// Makes sure that the process's exit is told from an unload, before the first context is made.
// Windows tells them apart itself (DllMain's reserved argument); the stand-in watches for exit()
// and then leaves everything as it is (posix.cpp).
void platformWatchProcessExit();

// Window services of the hot-key window. Handles and message words are 32 bits wide; a window
// procedure uses the standard calling convention, as the system calls it.
typedef int32_t(ORV_STDCALL* PlatformWindowProc)(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam);
constexpr uint32_t platformMessageCreate = 0x0001;  // WM_CREATE
constexpr uint32_t platformMessageHotKey = 0x0312;  // WM_HOTKEY
// Class and windows belong to the module handle of the process's executable. 1 when the class
// was registered; a class that is still registered is not registered again.
int32_t platformRegisterWindowClass(const char* className, PlatformWindowProc procedure);
void platformUnregisterWindowClass(const char* className);
// A hidden 20 x 20 topmost pop-up window at 0, 0 without title, parent or menu, owned by the
// calling thread; WM_CREATE reaches the class's procedure inside the call. 0 when not created.
uint32_t platformCreateHotKeyWindow(const char* className);
int32_t platformIsWindow(uint32_t window);
void platformDestroyWindow(uint32_t window);
int32_t platformDefaultWindowProc(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam);
// 1 when the system registered the hot key on the window, 0 when it refused.
int32_t platformRegisterHotKey(uint32_t window, int32_t id, uint32_t modifiers, int32_t virtualKey);
int32_t platformUnregisterHotKey(uint32_t window, int32_t id);
