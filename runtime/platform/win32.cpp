// The Windows services the runtime uses. The loader itself delivers DllMain's notifications.
#include <windows.h>
#include "platform.h"

uint32_t platformThreadId() { return GetCurrentThreadId(); }

int32_t platformInterlockedIncrement(volatile int32_t* counter) {
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(counter));
}

int32_t platformInterlockedDecrement(volatile int32_t* counter) {
    return InterlockedDecrement(reinterpret_cast<volatile LONG*>(counter));
}

void platformTempPath(char* buffer, uint32_t size) { GetTempPathA(size, buffer); }

void platformWatchThreadExit() {}
