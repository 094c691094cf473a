/*
 * Turns the kernel calls of one thread into short text lines kept in order. The constructor notes
 * its thread and registers observe with the kernel, which passes the log back as the user pointer;
 * observe filters by thread and service, formats a line and hands it to add. A mutex guards the
 * lines, since add, lines and clear may meet on different threads. Test kit faults go separately
 * through one replaceable process-wide handler.
 */
#include "call_log.h"
#include <stdio.h>
#include <stdlib.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

uint32_t currentThreadId() {
#ifdef _WIN32
    return GetCurrentThreadId();
#else
    return static_cast<uint32_t>(syscall(SYS_gettid));
#endif
}

std::string hex(uint32_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%x", value);
    return text;
}

CallLog::CallLog() : threadId_(currentThreadId()) { kernelTestSetObserver(observe, this); }

CallLog::~CallLog() { kernelTestSetObserver(nullptr, nullptr); }

void CallLog::add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
}

// Returns a copy made under the lock, so the caller can walk it while further lines arrive.
std::vector<std::string> CallLog::lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void CallLog::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void ORV_STDCALL CallLog::observe(const KernelCall* call, void* user) {
    auto* self = static_cast<CallLog*>(user);
    if (call->threadId != self->threadId_) return;
    if (!self->services_.empty()) {
        bool wanted = false;
        for (int32_t s : self->services_) wanted |= s == call->service;
        if (!wanted) return;
    }
    // The name alone, or with the arguments picked below: an allocation of 64 bytes ends in
    // "(64)", a host token of 255 in "(0xff)".
    std::string line = kernelServiceName(call->service);
    switch (call->service) {
        case kernelServiceAlloc: line += "(" + std::to_string(call->args[0]) + ")"; break;
        case kernelServiceAllocZeroed: line += "(" + std::to_string(call->args[0]) + ")"; break;
        case kernelServiceSetPalette: line += "(" + std::to_string(call->args[2]) + ")"; break;
        case kernelServiceResizeBitmap:
            line += "(" + std::to_string(call->args[1]) + "," + std::to_string(call->args[2]) + "," +
                    std::to_string(call->args[3]) + ")";
            break;
        case kernelServiceSetHostToken: line += "(" + hex(call->args[0]) + ")"; break;
        default: break;
    }
    self->add(line);
}

namespace {

void endOnFault(const std::string& what) {
    fprintf(stderr, "test kit: %s\n", what.c_str());
    abort();
}

TestkitFaultHandler faultHandler = endOnFault;

}  // namespace

void reportTestkitFault(const std::string& what) { faultHandler(what); }

// Null brings back endOnFault, so reportTestkitFault can call the handler without a check.
void setTestkitFaultHandler(TestkitFaultHandler handler) { faultHandler = handler ? handler : endOnFault; }
