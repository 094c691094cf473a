#include "spin_lock.h"
#include "platform/platform.h"

// A waiter tries again only once the counter reads 0. Waiters that increment a taken lock over
// and over keep the counter above 0 between them, so under contention the releasing decrement
// would rarely bring it to 0 and no increment would give 1: every thread would spin.
void spinLockAcquire(SpinLock& lock) {
    while (platformInterlockedIncrement(&lock.counter) != 1) {
        platformInterlockedDecrement(&lock.counter);
        while (lock.counter != 0) {
        }
    }
}

bool spinLockTryAcquire(SpinLock& lock, uint32_t attempts) {
    for (uint32_t i = 0; i < attempts; ++i) {
        if (platformInterlockedIncrement(&lock.counter) == 1) return true;
        platformInterlockedDecrement(&lock.counter);
    }
    return false;
}

void spinLockRelease(SpinLock& lock) { platformInterlockedDecrement(&lock.counter); }
