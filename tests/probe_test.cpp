// fltInfo: which files are recognised, with which reads, and what ImageInfo receives.
#include <string.h>
#include "macpaint_filter.h"
#include "testkit/harness.h"
#include "testkit/threads.h"
#include "testkit/reference.h"
#include "testkit/requests.h"

namespace {

// One row of the probe's table. The file's bytes go in through a MemoryIo, result is what the
// probe must return, and calls is the exact log of I/O calls in order, so a case also fails when
// the right answer costs one read too many.
struct ProbeCase {
    const char* name;
    std::vector<uint8_t> file;
    int32_t result;
    std::vector<std::string> calls;
};

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }
// Overwrites bytes in its own copy, so calls can be nested to set several places. The vector does
// not grow: at plus the number of new bytes must stay within the file's size.
std::vector<uint8_t> with(std::vector<uint8_t> file, size_t at, std::vector<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), file.begin() + at);
    return file;
}
const std::vector<uint8_t> pntg = {'P', 'N', 'T', 'G'};

// What every probe of the table starts with. Cases whose first 100 bytes settle the answer expect
// nothing after these two calls.
const std::vector<std::string> firstRead = {"seek(7,0,0)", "read(7,100)=100"};
// The calls of a probe that reads on past the first 100 bytes: full more reads of 100 bytes each,
// then last as it stands, or nothing when last is empty. With full = 4 and a last read of 16, the
// probe has covered 100 + 400 + 16 = 516 bytes.
std::vector<std::string> zeroTestReads(int full, std::string last) {
    std::vector<std::string> calls = firstRead;
    for (int i = 0; i < full; ++i) calls.push_back("read(7,100)=100");
    if (!last.empty()) calls.push_back(last);
    return calls;
}

// The offsets sit at the edges of the reads. Byte 499 is the last one of the five 100-byte reads
// and still refuses the file with -9, while byte 510, in the closing 16-byte read, has no effect.
// A non-zero byte at 512 or 513 gives 1, and four zeros from 512 to 515 give -7. A read that comes
// up short also gives -7, unless an earlier byte has decided already, as the one at 250 does in a
// file of 300 bytes.
std::vector<ProbeCase> probeCases() {
    return {
        {"MacBinary type at 65 is recognised from 100 bytes", with(zeros(100), 65, pntg), 1, firstRead},
        {"MacBinary type wins over any other content", with(with(zeros(100), 0, {0xFF, 0xFF, 0xFF, 3}), 65, pntg), 1,
         firstRead},
        {"lower-case pntg is no MacBinary type", with(zeros(600), 65, {'p', 'n', 't', 'g'}), -9, firstRead},
        {"PNTx is no MacBinary type: all four letters count", with(zeros(600), 65, {'P', 'N', 'T', 'x'}), -9, firstRead},
        {"version 2 is recognised from its first 100 bytes", with(with(zeros(100), 3, {2}), 50, {0xEE}), 1, firstRead},
        {"version 3 is not MacPaint", with(zeros(600), 3, {3}), -9, firstRead},
        {"01 00 00 02 is no version 2: all four bytes count", with(zeros(600), 0, {1, 0, 0, 2}), -9, firstRead},
        {"a non-zero byte at 499 of a version-0 header", with(zeros(600), 499, {1}), -9,
         zeroTestReads(4, "")},
        {"a non-zero byte at 250 is found before the file ends", with(zeros(300), 250, {1}), -9,
         zeroTestReads(2, "")},
        {"516 zero bytes", zeros(516), -7, zeroTestReads(4, "read(7,16)=16")},
        {"516 zero bytes but 513", with(zeros(516), 513, {1}), 1, zeroTestReads(4, "read(7,16)=16")},
        {"a non-zero byte at 510 does not matter", with(with(zeros(516), 510, {1}), 512, {1}), 1,
         zeroTestReads(4, "read(7,16)=16")},
        {"99 bytes", zeros(99), -7, {"seek(7,0,0)", "read(7,100)=99"}},
        {"300 zero bytes: the read of 300..399 comes up short", zeros(300), -7, zeroTestReads(2, "read(7,100)=0")},
        {"510 zero bytes: the last read comes up short", zeros(510), -7, zeroTestReads(4, "read(7,16)=10")},
        {"an empty file", {}, -7, {"seek(7,0,0)", "read(7,100)=0"}},
    };
}

class Probe : public KernelTest {};

TEST_F(Probe, EveryOutcomeWithTheReadsItMakes) {
    for (const ProbeCase& c : probeCases()) {
        SCOPED_TRACE(c.name);
        CallLog log;
        MemoryIo io(c.file, &log);
        ImageInfo info;
        // A filler other than zero makes a field that the probe wrongly sets to zero show up in
        // the comparison.
        memset(&info, 0xAB, sizeof info);
        ImageInfo untouched = info;
        log.onlyServices({kernelServiceAlloc});  // the probe obtains no memory at all
        EXPECT_EQ(probeMemoryFile(io, &info), c.result);
        EXPECT_EQ(log.lines(), c.calls);
        EXPECT_EQ(io.opens + io.closes + io.writes, 0) << "the host's file stays open";
        if (c.result != 1) {
            EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0) << "ImageInfo untouched on failure";
            continue;
        }
        // The expectation starts from the filled copy, so comparing the whole structure also
        // catches a write outside the fields that recognition sets.
        const ImageInfo want = reference::recognisedInfo(untouched);
        EXPECT_EQ(memcmp(&info, &want, sizeof info), 0) << "exactly the six fields written";
    }
}

// A seek that does not move the file and returns a chosen value.
int32_t seekAnswer;
// The function receives no user pointer, so its answer comes from a variable that the test sets
// before each probe. It leaves io.position alone, whatever position is asked for.
int32_t ORV_STDCALL seekWithoutMoving(int32_t, int32_t, int32_t, uint32_t) { return seekAnswer; }

// The host's file stands at 128, where a GIF happens to hold "PNTG" 65 bytes further on. The
// seek's result is examined only for -1, the I/O functions' failure value.
TEST_F(Probe, ASeekThatFailsEndsTheProbeAndAnyOtherSeekResultIsIgnored) {
    // The type is looked for 65 bytes into what is read. Read from 128, it is found at file offset
    // 193; read from 0, offset 65 holds a zero and the file is refused. A result of 1 therefore
    // proves that the read began at 128.
    std::vector<uint8_t> gif = with(with(zeros(600), 0, {'G', 'I', 'F', '8', '9', 'a'}), 128 + 65, pntg);
    // The -2 shows that a negative answer alone is no failure.
    for (int32_t answer : {-1, 0, 128, -2, 0x7FFFFFFF}) {
        SCOPED_TRACE("the seek returns " + std::to_string(answer));
        MemoryIo io(gif);
        io.position = 128;
        io.record.seekFn = seekWithoutMoving;
        seekAnswer = answer;
        ImageInfo info;
        memset(&info, 0xAB, sizeof info);
        ImageInfo untouched = info;
        const int32_t result = probeMemoryFile(io, &info);
        if (answer == -1) {
            EXPECT_EQ(result, -7);
            EXPECT_EQ(io.reads, 0) << "nothing read from wherever the file stands";
            EXPECT_EQ(memcmp(&info, &untouched, sizeof info), 0) << "ImageInfo untouched";
        } else {
            EXPECT_EQ(result, 1) << "read on from 128, as the host's seek left it";
            EXPECT_EQ(info.imageSize, 51840u);
        }
    }
}

TEST_F(Probe, WithoutARecordTheKernelsOwnFileFunctionsAreUsed) {
    std::string path = tempDir() + "/probe.mac";
    // With the type in the first 100 bytes one seek and one read are enough, which the counts
    // below rely on.
    writeFile(path, with(zeros(720), 65, pntg));
    runOnThread([&] {
        int32_t handle = kernelFileOpen(path.c_str(), 0, 0x100, 0);
        // A failed assertion leaves only this lambda, so the file is still removed after the
        // thread.
        ASSERT_GE(handle, 0);
        ImageInfo info{};
        InfoRequest request = infoRequest(handle, &info, nullptr);
        EXPECT_EQ(fltInfo(&request), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileSeek), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileRead), 1);
        EXPECT_EQ(kernelTestCount(kernelServiceFileOpen), 1) << "only the test's own open";
        EXPECT_EQ(std::string(info.compression), "Run Length");
        kernelFileClose(handle, 0);
    });
    remove(path.c_str());
}

TEST_F(Probe, RealSamplesAreRecognisedOrRefusedAsTheirHeadersSay) {
    SKIP_WITHOUT_REAL_SAMPLES();
    struct Sample {
        const char* name;
        int32_t result;
    } samples[] = {{"gohdr.mac", 1}, {"gonohdr.mac", 1}, {"boat.mac", 1}, {"tiger.mac", 1}};
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.name);
        std::vector<uint8_t> bytes = readFile(samplePath(s.name));
        // An empty vector would make the probe answer -7, as for an empty file; stopping here
        // names the real cause.
        ASSERT_FALSE(bytes.empty()) << "sample missing";
        MemoryIo io(bytes);
        ImageInfo info{};
        EXPECT_EQ(probeMemoryFile(io, &info), s.result);
    }
}

}  // namespace
