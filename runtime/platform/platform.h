// The few operating-system services the runtime needs. Implemented twice: win32.cpp with the
// real Windows calls, posix.cpp as our own stand-in on Linux.
#pragma once
#include <stdint.h>

uint32_t platformThreadId();
int32_t platformInterlockedIncrement(volatile int32_t* counter);
int32_t platformInterlockedDecrement(volatile int32_t* counter);
// Writes the system's temporary directory, zero-terminated, into a buffer of the given size.
void platformTempPath(char* buffer, uint32_t size);
// Makes sure the calling thread's end reaches DllMain as a thread detachment; called when a
// thread first gets a registry entry. Windows does that by itself; the stand-in arms a
// thread-exit hook.
void platformWatchThreadExit();
