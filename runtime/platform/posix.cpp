// Linux stand-in for the Windows services the runtime uses, and for the loader: process
// attach and detach come from the library's constructor and destructor, a thread's end from
// a thread-specific key destructor armed when the thread first gets a context.
//
// Unlike Windows, Linux neither ends the other threads before exit() runs the destructor nor
// keeps a thread's end and an unload apart. So at exit the destructor does nothing: the process
// is ending and takes every block with it, while its threads may still be inside calls, with
// contexts the teardown would free, or holding a lock the teardown would wait for for good. And at
// an unload it deletes the thread-exit key first, so that no thread that ends later enters the
// module, and keeps the module mapped until the detachments already under way have left it.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>
#include "../context.h"
#include "../internal.h"
#include "platform.h"

ORV_EXTERN_C ORV_EXPORT int32_t ORV_STDCALL DllMain(void* instance, uint32_t reason, void* reserved);

namespace {

pthread_key_t threadExitKey;
bool threadExitKeyMade;

// The calling thread's id, asked of the system once per thread and kept under a thread-specific
// key (no value until then): the registry looks it up on every routed I/O call. A child process
// of fork starts over, since its one thread has a new id.
pthread_key_t threadIdKey;
bool threadIdKeyMade;

// Thread detachments under way; the unload waits until none is.
volatile int32_t detachmentsInFlight;

// Set by exit() (its handlers run before the destructors), never by dlclose, which runs the
// library's own handlers after its destructor.
bool processExiting;
int32_t exitWatched;

void threadEnded(void*) {
    platformInterlockedIncrement(&detachmentsInFlight);
    DllMain(nullptr, 3, nullptr);
    platformInterlockedDecrement(&detachmentsInFlight);
}

void exitBegins() { processExiting = true; }

void beforeFork() { contextBeforeFork(); }
void parentAfterFork() { contextAfterFork(false); }
void childAfterFork() {
    detachmentsInFlight = 0;  // detachments under way on threads the child does not have
    if (threadIdKeyMade) pthread_setspecific(threadIdKey, nullptr);
    contextAfterFork(true);
}

__attribute__((constructor)) void moduleLoaded() {
    threadExitKeyMade = pthread_key_create(&threadExitKey, threadEnded) == 0;
    threadIdKeyMade = pthread_key_create(&threadIdKey, nullptr) == 0;
    pthread_atfork(beforeFork, parentAfterFork, childAfterFork);
    DllMain(nullptr, 1, nullptr);
}

__attribute__((destructor)) void moduleUnloaded() {
    if (processExiting) return;
    if (threadExitKeyMade) pthread_key_delete(threadExitKey);
    DllMain(nullptr, 0, nullptr);
    while (detachmentsInFlight != 0) sched_yield();
    if (threadIdKeyMade) pthread_key_delete(threadIdKey);
}

}  // namespace

uint32_t platformThreadId() {
    if (!threadIdKeyMade) return static_cast<uint32_t>(syscall(SYS_gettid));
    uint32_t id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pthread_getspecific(threadIdKey)));
    if (id == 0) {  // no thread has id 0
        id = static_cast<uint32_t>(syscall(SYS_gettid));
        pthread_setspecific(threadIdKey, reinterpret_cast<void*>(static_cast<uintptr_t>(id)));
    }
    return id;
}

// Each interlocked operation orders memory like a lock: what a thread did before a decrement
// is seen by the thread whose increment follows. Said to valgrind's race checkers (which know
// no spin locks) when their header is at hand; nothing otherwise.
#if __has_include(<valgrind/drd.h>)
#include <valgrind/drd.h>
#else
#define ANNOTATE_HAPPENS_BEFORE(address)
#define ANNOTATE_HAPPENS_AFTER(address)
#endif

int32_t platformInterlockedIncrement(volatile int32_t* counter) {
    const int32_t value = __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST);
    ANNOTATE_HAPPENS_AFTER(counter);
    return value;
}

int32_t platformInterlockedDecrement(volatile int32_t* counter) {
    ANNOTATE_HAPPENS_BEFORE(counter);
    return __atomic_sub_fetch(counter, 1, __ATOMIC_SEQ_CST);
}

void platformYield() { sched_yield(); }

void platformTempPath(char* buffer, uint32_t size) {
    // The module reads no environment: the stand-in answers the system-wide directory.
    static const char path[] = "/tmp/";
    if (size >= sizeof path) memcpy(buffer, path, sizeof path);
}

void platformWatchThreadExit() {
    if (threadExitKeyMade) pthread_setspecific(threadExitKey, reinterpret_cast<void*>(1));
}

// Registered at the first use rather than at load: for a module the program links, the
// constructor runs before the C library registers its own exit-time destructor call, and a
// handler registered then would run after it.
void platformWatchProcessExit() {
    if (__atomic_exchange_n(&exitWatched, 1, __ATOMIC_SEQ_CST) == 0) atexit(exitBegins);
}
