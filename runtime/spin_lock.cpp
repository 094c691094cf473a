#include "spin_lock.h"
#include "platform/platform.h"

void spinLockAcquire(SpinLock& lock) {
    while (platformInterlockedIncrement(&lock.counter) != 1) platformInterlockedDecrement(&lock.counter);
}

bool spinLockTryAcquire(SpinLock& lock, uint32_t attempts) {
    for (uint32_t i = 0; i < attempts; ++i) {
        if (platformInterlockedIncrement(&lock.counter) == 1) return true;
        platformInterlockedDecrement(&lock.counter);
    }
    return false;
}

void spinLockRelease(SpinLock& lock) { platformInterlockedDecrement(&lock.counter); }
