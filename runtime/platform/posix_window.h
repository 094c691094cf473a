// Test controls of the Linux stand-in window services, exported by name from the test build:
// what a user's key press and the thread's message loop would do on Windows.
#pragma once
#include "../internal.h"
#include "platform.h"

#ifdef MACPAINT_TEST_HOOKS

// Queues WM_HOTKEY to the thread of the window that holds this combination; 1 when one does.
MP_INTERNAL int32_t ORV_STDCALL windowTestPressHotKey(uint32_t modifiers, int32_t virtualKey);
// Queues a message to the thread of the window; 1 when the window exists.
MP_INTERNAL int32_t ORV_STDCALL windowTestPostMessage(uint32_t window, uint32_t message, uint32_t wParam,
                                                      int32_t lParam);
// Hands every message queued to the calling thread to its window's procedure; how many went.
MP_INTERNAL int32_t ORV_STDCALL windowTestDispatchMessages();
// The procedure of a registered class, or null when no class of that name is registered.
MP_INTERNAL PlatformWindowProc ORV_STDCALL windowTestClassProcedure(const char* className);
// 1 while the handle names a window, as IsWindow answers.
MP_INTERNAL int32_t ORV_STDCALL windowTestIsWindow(uint32_t window);
MP_INTERNAL int32_t ORV_STDCALL windowTestLiveWindows();
#endif
