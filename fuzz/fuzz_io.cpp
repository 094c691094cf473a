/*
 * Splits a fuzzer's input into a file and an I/O plan, sets that plan on a MemoryIo, and aborts
 * the process when a check fails.
 */
#include "fuzz_io.h"
#include "macpaint_filter.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

void fuzzFailure(const char* file, int line, const char* condition) {
    fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, condition);
    abort();
}

FuzzInput splitInput(const uint8_t* data, size_t size) {
    FuzzInput in;
    if (size < 3) {
        in.file.assign(data, data + size);
        return in;
    }
    in.file.assign(data, data + size - 3);
    in.options = data[size - 3];
    const uint8_t limit = data[size - 2], flags = data[size - 1];
    in.limit = limit < 128 ? limit : (limit - 128) * 512;
    in.openFails = flags & 1;
    in.shortReads = flags & 2;
    // Flags 0x24 make read 1 + 2 = 3 fail; bit 7 is masked off.
    in.failingRead = flags & 4 ? 1 + (flags >> 4 & 7) : 0;
    in.shortWrites = flags & 8;
    in.overclaims = flags & 128;
    return in;
}

void planIo(const FuzzInput& input, MemoryIo* io) {
    io->openFails = input.openFails;
    // With control bytes limit is at least 0, so it is copied only under a flag.
    if (input.shortReads) io->readLimit = input.limit;
    if (input.failingRead) io->fault = {IoFunction::read, input.failingRead, -1};
    if (input.shortWrites) io->writeLimit = input.limit;
    if (input.overclaims) io->overclaim = input.limit;
}
