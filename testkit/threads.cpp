/*
 * Runs a callable on a native thread whose end can be awaited for a limited time. The heap-held
 * State carries the callable to the new thread and outlives it, because the destructor frees it
 * after the thread has ended or else stops the program with status 3.
 */
#include "testkit/threads.h"
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <pthread.h>
#include <time.h>
#endif

void stallExit(const char* what, int seconds) {
    std::fprintf(stderr, "stall: a thread did not %s within %d s\n", what, seconds);
    std::fflush(stderr);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), 3);
#endif
    std::_Exit(3);
}

struct BoundedThread::State {
    std::function<void()> fn;
    bool ended = false;
#ifdef _WIN32
    HANDLE handle = nullptr;
    static DWORD WINAPI run(void* state) {
        static_cast<State*>(state)->fn();
        return 0;
    }
#else
    pthread_t thread{};
    static void* run(void* state) {
        static_cast<State*>(state)->fn();
        return nullptr;
    }
#endif
};

BoundedThread::BoundedThread(std::function<void()> fn) : state_(new State) {
    state_->fn = std::move(fn);
#ifdef _WIN32
    state_->handle = CreateThread(nullptr, 0, State::run, state_, 0, nullptr);
    bool started = state_->handle != nullptr;
#else
    bool started = pthread_create(&state_->thread, nullptr, State::run, state_) == 0;
#endif
    if (!started) {
        std::fprintf(stderr, "a thread could not be started\n");
        std::_Exit(3);
    }
}

bool BoundedThread::endedWithin(int ms) {
    // A pthread can be joined once, so the first success is remembered and later calls, the
    // destructor's among them, return here.
    if (state_->ended) return true;
#ifdef _WIN32
    state_->ended = WaitForSingleObject(state_->handle, static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
#else
    // The join takes an absolute time: 1500 ms adds 1 s and 500000000 ns, and a sum past a second
    // is carried over.
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += (ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    state_->ended = pthread_timedjoin_np(state_->thread, nullptr, &until) == 0;
#endif
    return state_->ended;
}

BoundedThread::~BoundedThread() {
    if (!endedWithin(60000)) stallExit("end", 60);
#ifdef _WIN32
    CloseHandle(state_->handle);
#endif
    delete state_;
}
