// Fault injection for the reliability suites: the I/O faults are MemoryIo's plan
// (testkit/memory_io.h); here, a snapshot of the kernel's counts to prove that a call gave back
// everything it obtained.
#pragma once
#include <string>
#include <vector>
#include "kernel/bitmap.h"
#include "kernel/control.h"

// The kernel's counts that must come back to where they were once a call has given back what
// it obtained. (That access/release and duplicate/free calls pair up is checked on the counts of
// the calls themselves, since tests free bitmaps of their own.)
struct KernelBalance {
    int32_t blocks, bitmaps;
    static KernelBalance now() { return {kernelTestLiveBlocks(), kernelTestLiveBitmaps()}; }
    // Empty when everything obtained since `before` went back; else what did not.
    std::string leftSince(const KernelBalance& before) const {
        std::string left;
        if (blocks != before.blocks) left += std::to_string(blocks - before.blocks) + " blocks; ";
        if (bitmaps != before.bitmaps) left += std::to_string(bitmaps - before.bitmaps) + " bitmaps; ";
        return left;
    }
};
