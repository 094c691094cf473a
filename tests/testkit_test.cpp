// The test kit's hosts keep to themselves: two fltSave calls on two threads, each with its own
// SaveHost and MemoryIo, inside their row callbacks at the same moment, each find their own host
// through the callbacks' values and write the file a lone save writes.
#include <string.h>
#include <thread>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/harness.h"
#include "testkit/save_host.h"
#include "testkit/threads.h"

namespace {

struct Saved {
    int32_t result = 0;
    Bytes file;
    std::string fault;
    size_t rows = 0;
    int prepares = 0, finishes = 0;
    bool metTheOther = true;
};

// A save of the rows; `meet`, when given, runs inside the row call of row 360.
Saved save(const Bytes& rows, const std::function<bool()>& meet = nullptr) {
    Saved out;
    BitmapDescriptor bitmap;
    makeBitmap(&bitmap, rows);
    MemoryIo io;
    SaveHost host;
    if (meet)
        host.duringRow = [&](int32_t index) {
            if (index == 360) out.metTheOther = meet();
        };
    out.result = fltSave(&host.makeRequest("C:\\two\\at-once.mac", &bitmap, &io.record, 0));
    kernelFreeBitmap(&bitmap);
    out.file = io.file;
    out.fault = host.fault;
    out.rows = host.rowsAsked.size();
    out.prepares = host.prepares;
    out.finishes = host.finishes;
    return out;
}

TEST(TestKit, TwoSaveHostsOnTwoThreadsRunAtOnceAndEachGetsItsOwnCalls) {
    const Bytes art = makeImage(ImageKind::lineArt), noise = makeImage(ImageKind::noise);
    Saved lone[2];
    runOnThread([&] { lone[0] = save(art); });
    runOnThread([&] { lone[1] = save(noise); });
    ASSERT_EQ(lone[0].result, 1);
    ASSERT_EQ(lone[1].result, 1);
    ASSERT_NE(lone[0].file, lone[1].file);

    // Each thread, at row 360, says it is there and waits (bounded) for the other to be there too.
    Gate there[2];
    Saved both[2];
    std::thread first([&] {
        both[0] = save(art, [&] {
            there[0].open();
            return there[1].waitFor(20000);
        });
    });
    std::thread second([&] {
        both[1] = save(noise, [&] {
            there[1].open();
            return there[0].waitFor(20000);
        });
    });
    joinWithin(first);
    joinWithin(second);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "line art" : "noise");
        EXPECT_TRUE(both[i].metTheOther) << "both saves were inside a row call at once";
        EXPECT_EQ(both[i].result, 1);
        EXPECT_EQ(both[i].fault, "");
        EXPECT_EQ(both[i].prepares, 1);
        EXPECT_EQ(both[i].finishes, 1);
        EXPECT_EQ(both[i].rows, 720u);
        EXPECT_TRUE(both[i].file == lone[i].file) << "the file a lone save writes";
    }
}

}  // namespace
