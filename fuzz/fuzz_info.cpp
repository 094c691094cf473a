// fltInfo over arbitrary files and I/O behaviours (see fuzz_io.h; the options byte is unused).
// With plain I/O the result must be the reference's; with any I/O behaviour it is 1, -7 or -9,
// ImageInfo is written only on 1, and the probe never opens, writes, closes or allocates.
#include <stddef.h>
#include <string.h>
#include "fuzz_io.h"
#include "macpaint_filter.h"
#include "kernel/control.h"
#include "testkit/reference.h"

// The record up to the end of compression (sizeof adds a padding byte).
constexpr size_t kInfoBytes = offsetof(ImageInfo, compression) + 11;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzMakeContext();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const FuzzInput input = splitInput(data, size);
    MemoryIo io(input.file);
    planIo(input, &io);
    ImageInfo info;
    memset(&info, 0xA5, sizeof info);
    const ImageInfo untouched = info;

    const int32_t blocks = kernelTestLiveBlocks();
    const int32_t allocations = kernelTestCount(kernelServiceAlloc);
    const int32_t result = probeMemoryFile(io, &info);

    FUZZ_CHECK(io.broken.empty());
    FUZZ_CHECK(result == 1 || result == -7 || result == -9);
    const bool plainIo = !input.shortReads && input.failingRead == 0 && !(input.overclaims && input.limit > 0);
    if (plainIo) FUZZ_CHECK(result == reference::probe(input.file));
    FUZZ_CHECK(io.opens == 0 && io.writes == 0 && io.closes == 0);
    FUZZ_CHECK(io.seeks == 1);
    FUZZ_CHECK(io.reads >= 1 && io.reads <= 6);
    FUZZ_CHECK(kernelTestCount(kernelServiceAlloc) == allocations);
    FUZZ_CHECK(kernelTestLiveBlocks() == blocks);
    if (result != 1) {
        FUZZ_CHECK(memcmp(&info, &untouched, kInfoBytes) == 0);
        return 0;
    }
    const ImageInfo want = reference::recognisedInfo(untouched);
    FUZZ_CHECK(memcmp(&info, &want, kInfoBytes) == 0);
    return 0;
}
