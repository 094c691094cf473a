#include "spin_lock.h"
#include "platform/platform.h"

namespace {

// A few microseconds of spinning, longer than a lookup holds the registry lock with the entries
// of hundreds of threads to walk; past that the holder is most likely off its processor, and
// spinning on would only keep it off. (256 spins yielded too soon: with 256 threads on 2
// processors the waiters' switches made 0.07 to 0.2 of the work of the same threads without the
// module, against 0.5 to 0.9 with 4096; bench/threads.cpp.)
constexpr uint32_t kSpinsBeforeYield = 4096;

void spun(uint32_t& spins) {
    if (++spins % kSpinsBeforeYield == 0) platformYield();
}

}  // namespace

// A waiter tries again only once the counter reads 0. Waiters that increment a taken lock over
// and over keep the counter above 0 between them, so under contention the releasing decrement
// would rarely bring it to 0 and no increment would give 1: every thread would spin.
void spinLockAcquire(SpinLock& lock) {
    uint32_t spins = 0;
    while (platformInterlockedIncrement(&lock.counter) != 1) {
        platformInterlockedDecrement(&lock.counter);
        do spun(spins);
        while (lock.counter != 0);
    }
}

bool spinLockTryAcquire(SpinLock& lock, uint32_t attempts) {
    uint32_t spins = 0;
    for (uint32_t i = 0; i < attempts; ++i) {
        if (platformInterlockedIncrement(&lock.counter) == 1) return true;
        platformInterlockedDecrement(&lock.counter);
        spun(spins);
    }
    return false;
}

void spinLockRelease(SpinLock& lock) { platformInterlockedDecrement(&lock.counter); }
