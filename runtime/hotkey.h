// Global hot key of a thread's context, registered on a hidden window of that thread; pressing
// the combination calls the caller's function when the thread dispatches its messages.
#pragma once
#include "internal.h"

// Every hot-key window registers its hot key under this identifier (identifiers are per window).
constexpr int32_t kHotKeyId = 555;

// Sets the calling thread's hot key (non-zero virtual key and a callback): 1 when the window
// exists, -313 when it could not be created. Otherwise clears it, as clearContextHotKey.
MP_INTERNAL int32_t ORV_STDCALL setGlobalHotKey(int32_t virtualKey, uint32_t modifiers, HotKeyCallback callback,
                                                uint32_t value);
// Removes the context's hot key and window: 1 when the hot key was unregistered, -312 when there
// was no window, the handle no longer names one, or the system refused to unregister.
MP_INTERNAL int32_t ORV_STDCALL clearContextHotKey(FilterContext* context);
MP_INTERNAL int32_t ORV_STDCALL hotKeyWindowProc(uint32_t window, uint32_t message, uint32_t wParam, int32_t lParam);
// Called with the context lock held when the first context of a generation is created and when
// the last one is gone. 1 when the class was registered.
MP_INTERNAL int32_t ORV_STDCALL registerHotKeyClass();
MP_INTERNAL void ORV_STDCALL unregisterHotKeyClass();
