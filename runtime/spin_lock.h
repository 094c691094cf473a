// Busy-waiting lock over a 32-bit counter: take it by incrementing until the result is 1,
// release it by decrementing. Not re-entrant. A waiter spins, and gives up its time slice after
// every kSpinsBeforeYield spins so that a holder that was preempted can run and let it go.
#pragma once
#include <stdint.h>

struct SpinLock {
    volatile int32_t counter;
};

void spinLockAcquire(SpinLock& lock);
// As spinLockAcquire, but gives up after the given number of attempts; true when taken.
bool spinLockTryAcquire(SpinLock& lock, uint32_t attempts);
void spinLockRelease(SpinLock& lock);
