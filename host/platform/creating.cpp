// Creating files while an interrupt ends the run (creating.h): a count of the files being created
// and a flag that stops any more, both usable from a signal handler.
#include <time.h>
#include <atomic>
#include "creating.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<int> filesBeingCreated{0};
std::atomic<bool> creationStopped{false};

[[noreturn]] void waitForTheEnd() {
    for (;;) {
#ifdef _WIN32
        Sleep(INFINITE);
#else
        pause();
#endif
    }
}

}  // namespace

void beginCreating() {
    if (creationStopped) waitForTheEnd();
    ++filesBeingCreated;
    if (creationStopped) {
        --filesBeingCreated;
        waitForTheEnd();
    }
}

void endCreating() { --filesBeingCreated; }

void stopCreating() {
    creationStopped = true;
    for (int i = 0; i < 2000 && filesBeingCreated.load() > 0; ++i) {  // at most about 2 s
#ifdef _WIN32
        Sleep(1);
#else
        const struct timespec millisecond = {0, 1000000};
        nanosleep(&millisecond, nullptr);
#endif
    }
}

