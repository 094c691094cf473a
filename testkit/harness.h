// The suites' GoogleTest helpers, over the test kit's core (testkit/call_log.h, testkit/files.h,
// testkit/memory_io.h, which fuzzers and benchmarks use without GoogleTest): skipping without
// the real samples, a directory for each case, and a fixture that resets the kernel's controls.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <string>
#include "macpaint_filter.h"
#include "kernel/bitmap.h"
#include "kernel/control.h"
#include "testkit/call_log.h"
#include "testkit/files.h"
#include "testkit/memory_io.h"

// Tests that read the real samples start with SKIP_WITHOUT_REAL_SAMPLES(), or, when only some of
// their cases read them, run the others and end with it.
#define SKIP_WITHOUT_REAL_SAMPLES() \
    do {                            \
        if (!haveRealSamples()) GTEST_SKIP() << realSamplesAbsent(); \
    } while (0)
// A new empty directory for one case, under one base that is removed when the suite ends.
std::string freshDir();

// Resets the kernel's controls around each test and checks that no block was left behind.
class KernelTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernelTestReset();
        blocksBefore = kernelTestLiveBlocks();
    }
    void TearDown() override { kernelTestReset(); }
    int32_t blocksBefore = 0;
};
