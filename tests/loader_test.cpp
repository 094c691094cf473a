// fltLoad through its entry point, with memory-backed I/O and the stand-in kernel: the calls each
// outcome makes and their order, the descriptor afterwards, the blocks given back, the rows
// delivered, and files cut short at every length.
#include <string.h>
#include <algorithm>
#include <functional>
#include "macpaint_filter.h"
#include "runtime/context.h"
#include "testkit/harness.h"
#include "testkit/load_host.h"

// Test build of the module: nonzero makes every load take the i686 path.
MP_INTERNAL void ORV_STDCALL loaderTakeI686Path(int32_t on);

namespace {

using Bytes = std::vector<uint8_t>;

// A packed image together with the rows it unpacks to and where each row's chunks end.
struct Image {
    Bytes packed;
    Bytes rows;
    std::vector<size_t> rowEnds;  // offset in packed just past each row
};

// The first five kinds are well-formed and their order counts: Packing(i % 5) casts a row number
// straight to one of them. The last two give a row that does not unpack to 72 bytes, so a new
// valid kind put among the first five shifts what every mixed image holds.
enum class Packing { run, literal, mixed, pairs, singles, tooLong, header80 };

// Appends one row to all three parts of the image. The seed v depends on the index modulo 256, so
// row 0 starts from 11 and row 7 from 270 - 256 = 14; since 37 is odd, no seed repeats within 256
// rows, and a row skipped or delivered twice shows.
void addRow(Image& image, Packing packing, int index) {
    const uint8_t v = uint8_t(index * 37 + 11);
    // The row starts as 72 zeros, and the two malformed kinds leave it so. For them image.rows
    // holds a mere filler that keeps later rows at index * 72, and tests compare just the rows
    // before it.
    Bytes row(72), packed;
    switch (packing) {
        case Packing::run:  // one run of 72
            row.assign(72, v);
            // A header byte h above 0x80 stands for a run of 257 - h copies of the next byte: 0xB9
            // is 185, which gives 72.
            packed = {0xB9, v};
            break;
        case Packing::literal:  // one literal of 72
            // A header byte below 0x80 stands for a literal of that number plus one: 0x47 is 71,
            // so 72 bytes follow.
            packed = {0x47};
            for (int k = 0; k < 72; ++k) packed.push_back(row[k] = uint8_t(v + k));
            break;
        case Packing::mixed:  // a literal of 3, then a run of 69
            row.assign(72, uint8_t(~v));
            row[0] = v, row[1] = uint8_t(v + 1), row[2] = uint8_t(v + 2);
            // Header 0x02 takes 3 literal bytes and 0xBC, which is 188, gives a run of 257 - 188 =
            // 69, together the 72 of a row.
            packed = {0x02, row[0], row[1], row[2], 0xBC, uint8_t(~v)};
            break;
        case Packing::pairs:  // 36 runs of 2
            for (int i = 0; i < 36; ++i) {
                row[2 * i] = row[2 * i + 1] = uint8_t(v + i);
                packed.insert(packed.end(), {0xFF, row[2 * i]});
            }
            break;
        case Packing::singles:  // 72 literals of 1
            // The assignment inside the list fills the expected row and yields the byte to pack. v
            // ^ k differs for each k, so no two bytes of the row are equal.
            for (int k = 0; k < 72; ++k) packed.insert(packed.end(), {0x00, row[k] = uint8_t(v ^ k)});
            break;
        case Packing::tooLong:  // a run of 71 and a run of 2: 73 bytes
            packed = {0xBA, v, 0xFF, v};
            break;
        case Packing::header80:  // a run of 129
            packed = {0x80, v};
            break;
    }
    image.packed.insert(image.packed.end(), packed.begin(), packed.end());
    image.rows.insert(image.rows.end(), row.begin(), row.end());
    // Taken after the append, so the value counts from the start of packed. The matching file
    // offset is this plus the size of whichever header the test puts in front.
    image.rowEnds.push_back(image.packed.size());
}

// Calls packingOf once for each index from 0 to 719 in rising order, which gives 720 * 72 = 51840
// unpacked bytes whatever kinds it picks.
Image makeImage(const std::function<Packing(int)>& packingOf) {
    Image image;
    for (int i = 0; i < 720; ++i) addRow(image, packingOf(i), i);
    return image;
}

// Rows packed in turn as one run, one literal, literal and run, 36 runs, 72 literals.
const Image& varied() {
    // Built on the first call and shared by the tests after that. Five rows take 2 + 73 + 6 + 72 +
    // 144 = 297 packed bytes, so the image takes 144 * 297 = 42768 and, with a 640-byte header,
    // still fits in one read of 60000.
    static const Image image = makeImage([](int i) { return Packing(i % 5); });
    return image;
}

// Stands for the 128-byte MacBinary header and the 512-byte file header after it. Everything but
// the eight letters at 65 is zero, so the version bytes are zero in both places.
Bytes macBinaryHeader() {
    Bytes header(640, 0);
    memcpy(&header[65], "PNTGMPNT", 8);
    return header;
}
Bytes plainHeader(uint32_t version) {
    Bytes header(512, 0);
    // Stores the version with its highest byte first: the shifts are 24, 16, 8 and 0, so version 2
    // becomes 00 00 00 02.
    for (int i = 0; i < 4; ++i) header[i] = uint8_t(version >> (24 - 8 * i));
    return header;
}
Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// n must not exceed the size of bytes, as the end iterator is not checked.
Bytes firstBytes(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + long(n)); }
Bytes firstRows(const Image& image, int rows) { return firstBytes(image.rows, size_t(rows) * 72); }

BitmapDescriptor descriptor(int32_t bitsPerPixel, int32_t colorOrder = 5) {
    BitmapDescriptor b;
    // Fills the whole descriptor, fields the tests never name included, so that a stray write by
    // the loader shows up in the byte comparison of same(). The default colour order of 5 is
    // neither 0 nor 1, so the loader has to replace it.
    memset(&b, 0xAB, sizeof b);
    b.bitsPerPixel = bitsPerPixel;
    b.colorOrder = colorOrder;
    return b;
}
// The descriptor after the loader set it up. The stand-in kernel keeps the palette it is given
// at host byte 56, so the two entries white, black show there.
BitmapDescriptor setUp(BitmapDescriptor b) {
    b.rowOrder = 1;
    b.paletteCount = 2;
    if (b.colorOrder != 0 && b.colorOrder != 1) b.colorOrder = 1;
    const uint8_t palette[8] = {255, 255, 255, 0, 0, 0, 0, 0};
    memcpy(bitmapPalette(&b), palette, 8);
    return b;
}
bool same(const BitmapDescriptor& a, const BitmapDescriptor& b) { return memcmp(&a, &b, sizeof a) == 0; }

// Records the buffer the loader reads the file into: its fileBuffer.
struct ReadSpy {
    ReadFn inner = nullptr;
    uint32_t innerUser = 0;
    void* buffer = nullptr;
    // The initialisers save the original function and user value before the body overwrites them.
    // Construct the spy after the MemoryIo whose record it wraps, and keep it alive as long as
    // that record may be used.
    explicit ReadSpy(IoRedirect& record) : inner(record.readFn), innerUser(record.readUser) {
        record.readFn = read;
        // The user value is 32 bits wide, so the spy's address has to fit in 32 bits for read() to
        // turn it back into a pointer. The other read functions here rely on the same thing.
        record.readUser = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    }
    static int32_t ORV_STDCALL read(int32_t handle, void* buffer, int32_t count, uint32_t user) {
        auto* spy = reinterpret_cast<ReadSpy*>(static_cast<uintptr_t>(user));
        // Noted before the call is passed on, so a read that fails still leaves the address. It
        // stays null when the load ends without reading, which the outcome test uses to tell the
        // blocks apart.
        spy->buffer = buffer;
        return spy->inner(handle, buffer, count, spy->innerUser);
    }
};

// Records every block given to kernelFree, in order.
struct FreeSpy {
    std::vector<void*> blocks;
    FreeSpy() { kernelTestSetHook(kernelServiceFree, hook, this); }
    // The hook was registered with this object's address, so it has to be taken out before the
    // object goes.
    ~FreeSpy() { kernelTestSetHook(kernelServiceFree, nullptr, nullptr); }
    static void ORV_STDCALL hook(const KernelCall* call, void* user) {
        static_cast<FreeSpy*>(user)->blocks.push_back(reinterpret_cast<void*>(uintptr_t(call->args[0])));
    }
};

const std::string kToken = "kernelSetHostToken(0x1234)";
const std::string kOpen = "open(picture.mac,0x0,0x100)";
const std::string kPalette = "kernelSetPalette(2)";
const std::string kFileBlock = "kernelAlloc(60000)";
const std::string kRowBlock = "kernelAlloc(576)";
const std::string kClose = "close(7)";
// Carries no argument, so the log cannot tell which block was freed. FreeSpy supplies that.
const std::string kFree = "kernelFree";

std::string rowLine(int index) {
    // Every row has bits 0x3; the first adds 0x4, giving 0x7, and the last adds 0x8, giving 0xb.
    const char* flags = index == 0 ? "0x7" : index == 719 ? "0xb" : "0x3";
    return "row(" + std::to_string(index) + "," + flags + ",1)";
}
// Calls up to the close after the read, then the rows delivered, then both blocks freed.
std::vector<std::string> readThenRows(int32_t readResult, int rows) {
    // The close stands before the first row, so the file must already be closed when the host gets
    // any row. With rows at 0 the two frees follow the close directly.
    std::vector<std::string> calls = {kToken, kOpen, kPalette, kFileBlock, kRowBlock,
                                      "read(7,60000)=" + std::to_string(readResult), kClose};
    for (int i = 0; i < rows; ++i) calls.push_back(rowLine(i));
    calls.insert(calls.end(), {kFree, kFree});
    return calls;
}

class Loader : public KernelTest {
protected:
    void SetUp() override {
        currentContext();  // the thread's context exists before any log starts
        KernelTest::SetUp();
    }
};

// The members up to freed are set through add() below. The rest have defaults that mean an
// ordinary load, and a case changes them afterwards.
struct OutcomeCase {
    std::string name;
    Bytes file;
    int32_t result;
    int rows;                          // rows delivered, which are the image's first rows
    std::vector<std::string> calls;
    std::vector<std::string> freed;    // blocks given back, in order
    bool setUp = true;                 // the descriptor was set up
    int32_t bitsPerPixel = 1;
    bool openFails = false, readFails = false;
    int32_t failAllocation = 0;        // the nth allocation of the load fails
    // No row has index -1, so by default none is refused.
    int32_t refuseRow = -1, refusal = 0;
};

std::vector<OutcomeCase> outcomeCases() {
    const Image& image = varied();
    const Bytes file = join(macBinaryHeader(), image.packed);
    const std::vector<std::string> both = {"fileBuffer", "rowBuffer"};
    const int32_t size = int32_t(file.size());
    std::vector<OutcomeCase> cases;
    // Returns a reference into cases, which the next push_back may invalidate. Finish changing a
    // case before adding another.
    auto add = [&](std::string name, Bytes f, int32_t result, int rows, std::vector<std::string> calls,
                   std::vector<std::string> freed) -> OutcomeCase& {
        cases.push_back({std::move(name), std::move(f), result, rows, std::move(calls), std::move(freed)});
        return cases.back();
    };
    OutcomeCase* c = &add("bits per pixel 2 is refused before the open", file, -27, 0, {kToken}, {});
    c->bitsPerPixel = 2;
    c->setUp = false;
    c = &add("a file that cannot be opened", file, -10, 0, {kToken, kOpen}, {});
    c->openFails = true;
    c->setUp = false;
    // The palette call comes before the first allocation, so the descriptor counts as set up
    // although the load fails, and there is nothing to free.
    c = &add("no memory for the file's block", file, -1, 0, {kToken, kOpen, kPalette, kFileBlock, kClose}, {});
    c->failAllocation = 1;
    c = &add("no memory for the row's block", file, -1, 0,
             {kToken, kOpen, kPalette, kFileBlock, kRowBlock, kClose, kFree}, {"fileBuffer"});
    c->failAllocation = 2;
    add("a read that fails", file, -7, 0, readThenRows(-1, 0), both).readFails = true;
    // One byte short of the 640 that the two headers take. The case after it has exactly 640, so
    // there row 0 finds no data; both end with -7.
    add("639 bytes", firstBytes(file, 639), -7, 0, readThenRows(639, 0), both);
    add("640 bytes: both headers and no image", firstBytes(file, 640), -7, 0, readThenRows(640, 0), both);
    Bytes version3 = join(plainHeader(3), image.packed);
    add("version 3 without MacBinary header", version3, -9, 0, readThenRows(int32_t(version3.size()), 0), both);
    // All the rows after row 0 are plain runs, so the result 0 comes from the bad header byte
    // alone. Malformed data gives 0 where missing data gives -7.
    Bytes bad0 = join(macBinaryHeader(), makeImage([](int i) { return i == 0 ? Packing::header80 : Packing::run; })
                                             .packed);
    add("header 0x80 in row 0", bad0, 0, 0, readThenRows(int32_t(bad0.size()), 0), both);
    Image long3 = makeImage([](int i) { return i == 3 ? Packing::tooLong : Packing(i % 5); });
    Bytes bad3 = join(macBinaryHeader(), long3.packed);
    add("row 3 unpacks to 73 bytes", bad3, 0, 3, readThenRows(int32_t(bad3.size()), 3), both);
    // rowEnds[99] is where row 100 starts: 20 groups of 297 make 5940, and 640 + 5940 + 1 = 6581.
    // Row 100 is a run, so the file keeps its header byte and loses its value byte.
    const int32_t cut = int32_t(640 + image.rowEnds[99] + 1);
    add("the file ends inside row 100", firstBytes(file, size_t(cut)), -7, 100, readThenRows(cut, 100), both);
    // A refused row has already been delivered, so refusing row 5 leaves six rows, 0 to 5. The
    // load stops there and returns the host's own value unchanged, as the next two cases check
    // with 2 and -1234.
    c = &add("the host refuses row 5 with 0", file, 0, 6, readThenRows(size, 6), both);
    c->refuseRow = 5;
    c->refusal = 0;
    c = &add("the host refuses row 0 with 2", file, 2, 1, readThenRows(size, 1), both);
    c->refuseRow = 0;
    c->refusal = 2;
    // Refusing the last row still replaces the success result of 1, even though all 720 rows were
    // delivered.
    c = &add("the host refuses row 719 with -1234", file, -1234, 720, readThenRows(size, 720), both);
    c->refuseRow = 719;
    c->refusal = -1234;
    add("all 720 rows", file, 1, 720, readThenRows(size, 720), both);
    return cases;
}

// Runs body on the path this processor takes, then on the i686 path.
void onBothPaths(const std::function<void()>& body) {
    for (int32_t i686 : {0, 1}) {
        SCOPED_TRACE(i686 ? "i686 path" : "this processor's path");
        loaderTakeI686Path(i686);
        body();
    }
    // Puts the switch back for the tests that follow. A failing ASSERT inside body returns from
    // body alone, so this line is still reached.
    loaderTakeI686Path(0);
}

TEST_F(Loader, EveryOutcomeMakesItsCallsInOrderAndGivesBackWhatItObtained) {
    const Image& image = varied();
    onBothPaths([&] {
    for (const OutcomeCase& c : outcomeCases()) {
        SCOPED_TRACE(c.name);
        CallLog log;
        MemoryIo io(c.file, &log);
        io.openFails = c.openFails;
        io.readFails = c.readFails;
        // Has to come after io, whose record it changes, and before the load that uses the record.
        ReadSpy readSpy(io.record);
        FreeSpy freeSpy;
        RowHost host;
        host.log = &log;
        host.refuseRow = c.refuseRow;
        host.refusal = c.refusal;
        BitmapDescriptor bitmap = descriptor(c.bitsPerPixel);
        const BitmapDescriptor before = bitmap;
        LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
        // Set right before the load, so the count starts with the load's own first allocation.
        kernelTestFailAllocation(c.failAllocation);

        EXPECT_EQ(fltLoad(&request), c.result);
        EXPECT_EQ(log.lines(), c.calls);
        EXPECT_EQ(host.rows, firstRows(image, c.rows));
        EXPECT_TRUE(same(bitmap, c.setUp ? setUp(before) : before)) << "descriptor";
        EXPECT_FALSE(io.isOpen);
        EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
        // The block the file was read into is fileBuffer; without a read only it was obtained.
        std::vector<std::string> freed;
        for (void* block : freeSpy.blocks)
            freed.push_back(block == readSpy.buffer || !readSpy.buffer ? "fileBuffer" : "rowBuffer");
        EXPECT_EQ(freed, c.freed);
        // The cases that deliver rows expect fileBuffer and then rowBuffer to be freed, so the
        // last block freed is the one the rows must have come in.
        if (!host.calls.empty()) {
            EXPECT_EQ(host.calls[0].row, freeSpy.blocks.back()) << "rows come in rowBuffer";
        }
    }
    });
}

TEST_F(Loader, EachRowComesWithTheHostsValuesItsFlagsAndItsIndex) {
    MemoryIo io(join(macBinaryHeader(), varied().packed));
    RowHost host;
    BitmapDescriptor bitmap = descriptor(1);
    LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
    // These two are ASSERTs because the loop below indexes 720 recorded calls.
    ASSERT_EQ(fltLoad(&request), 1);
    ASSERT_EQ(host.calls.size(), 720u);
    for (int i = 0; i < 720; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        const RowCall& call = host.calls[size_t(i)];
        EXPECT_EQ(call.hostValue, kTestHostValue);
        EXPECT_EQ(call.bitmap, &bitmap);
        // Compares addresses. As the buffer is reused, the contents are checked through host.rows
        // at the end instead.
        EXPECT_EQ(call.row, host.calls[0].row) << "one row buffer serves every row";
        EXPECT_EQ(call.flags, i == 0 ? 7u : i == 719 ? 11u : 3u);
        EXPECT_EQ(call.index, i);
        EXPECT_EQ(call.count, 1);
        EXPECT_EQ(call.userValue, request.userValue);
    }
    EXPECT_EQ(host.rows, varied().rows);
}

TEST_F(Loader, EveryAcceptedDepthGetsTheSameOneBitRowsAndOthersAreRefusedUnopened) {
    const Bytes file = join(macBinaryHeader(), varied().packed);
    for (int32_t bits : {1, 4, 8, 16, 24, 32, 0, 2, 3, 12, 64, -1}) {
        SCOPED_TRACE("bits per pixel " + std::to_string(bits));
        const bool accepted = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
        MemoryIo io(file);
        RowHost host;
        BitmapDescriptor bitmap = descriptor(bits);
        const BitmapDescriptor before = bitmap;
        LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
        EXPECT_EQ(fltLoad(&request), accepted ? 1 : -27);
        EXPECT_EQ(io.opens, accepted ? 1 : 0);
        EXPECT_EQ(host.rows, accepted ? varied().rows : Bytes());
        // setUp leaves bitsPerPixel as it was, so this also checks that an accepted depth such as
        // 24 is not rewritten to 1.
        EXPECT_TRUE(same(bitmap, accepted ? setUp(before) : before));
    }
}

TEST_F(Loader, ColourOrderZeroOrOneIsKeptAndAnyOtherBecomesOne) {
    const struct {
        int32_t before, after;
    } orders[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}, {0x7FFFFFFF, 1}};
    for (const auto& order : orders) {
        SCOPED_TRACE("colour order " + std::to_string(order.before));
        // With 639 bytes the load fails, yet the fields checked below keep their new values: the
        // set-up is not undone on failure.
        MemoryIo io(firstBytes(join(macBinaryHeader(), varied().packed), 639));  // fails after the set-up
        RowHost host;
        BitmapDescriptor bitmap = descriptor(8, order.before);
        LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
        EXPECT_EQ(fltLoad(&request), -7);
        EXPECT_EQ(bitmap.colorOrder, order.after);
        EXPECT_EQ(bitmap.rowOrder, 1);
        EXPECT_EQ(bitmap.paletteCount, 2);
    }
}

TEST_F(Loader, TheHeaderFormDecidesWhereTheImageStarts) {
    const Image& image = varied();
    Bytes junkVersion = macBinaryHeader();
    // Read as a version these bytes would be 0xFF000003, which is refused. Success therefore shows
    // that PNTG at 65 is enough by itself.
    junkVersion[0] = 0xFF, junkVersion[3] = 0x03;
    Bytes busyHeader = plainHeader(0);
    std::fill(busyHeader.begin() + 4, busyHeader.end(), 0xFF);  // the probe would refuse this header
    Bytes lowerCase = plainHeader(0);
    // Version 0 lets this file load from byte 512. If the letters were taken for a MacBinary
    // header, unpacking would start 128 bytes late and the rows would not match.
    memcpy(&lowerCase[65], "pntg", 4);
    Bytes pntx = plainHeader(3);
    memcpy(&pntx[65], "PNTx", 4);
    // Version 0x02000000 is stored as 02 00 00 00, which a little-endian reader would take for the
    // accepted 2. PNTx comes with version 3, so -9 shows that the loader went on to the version
    // check.
    const struct {
        const char* name;
        Bytes file;
        int32_t result;
    } forms[] = {
        {"PNTG at 65 starts the image at 640 whatever bytes 0 to 3 hold", join(junkVersion, image.packed), 1},
        {"version 0 without MacBinary header starts at 512", join(plainHeader(0), image.packed), 1},
        {"version 2 without MacBinary header starts at 512", join(plainHeader(2), image.packed), 1},
        {"a version-0 header full of bytes still loads", join(busyHeader, image.packed), 1},
        {"pntg in lower case is no MacBinary header", join(lowerCase, image.packed), 1},
        {"bytes after row 719 are ignored", join(join(macBinaryHeader(), image.packed), Bytes(300, 0x80)), 1},
        {"version 1", join(plainHeader(1), image.packed), -9},
        {"version 3", join(plainHeader(3), image.packed), -9},
        {"version 0x02000000: the version is big-endian", join(plainHeader(0x02000000), image.packed), -9},
        {"version 0x00000100", join(plainHeader(0x100), image.packed), -9},
        {"version 0x01000002: all four bytes count", join(plainHeader(0x01000002), image.packed), -9},
        {"PNTx at 65 is no MacBinary header: all four letters count", join(pntx, image.packed), -9},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        MemoryIo io(form.file);
        RowHost host;
        BitmapDescriptor bitmap = descriptor(1);
        LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
        EXPECT_EQ(fltLoad(&request), form.result);
        EXPECT_EQ(host.rows, form.result == 1 ? image.rows : Bytes());
    }
}

// Rows 0..406 as 72 literals of one byte (144 packed bytes), rows 407..718 as one run: row 719
// starts at file byte 59872, and as 72 literals it would end at 60016.
Image longImage(Packing lastRow) {
    // The sum is 640 for the header, 407 * 144 = 58608 for the single literals and 312 * 2 = 624
    // for the runs, which makes 59872.
    return makeImage([&](int i) { return i == 719 ? lastRow : i < 407 ? Packing::singles : Packing::run; });
}

TEST_F(Loader, AFileLongerThan60000BytesIsReadOnceUpTo60000) {
    const Image whole = longImage(Packing::run);
    // Row 719 as a run ends at 59874, so the image is complete before byte 60000. The 10126 bytes
    // of 0x55 after it bring the file to 70000.
    const Bytes file = join(join(macBinaryHeader(), whole.packed), Bytes(70000 - 640 - whole.packed.size(), 0x55));
    ASSERT_EQ(file.size(), 70000u);
    CallLog log;
    log.onlyServices({kernelServiceAlloc});
    MemoryIo io(file, &log);
    RowHost host;
    BitmapDescriptor bitmap = descriptor(1);
    LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
    EXPECT_EQ(fltLoad(&request), 1);
    EXPECT_EQ(host.rows, whole.rows);
    EXPECT_EQ(io.reads, 1);
    EXPECT_EQ(io.position, 60000u) << "the bytes after 60000 are never read";
    std::vector<std::string> calls = log.lines();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "read(7,60000)=60000"), 1);
}

TEST_F(Loader, ALastRowRunningPast60000EndsWithTooLittleDataAfterTheRowsBefore) {
    const Image image = longImage(Packing::singles);
    // These two check that byte 60000 falls inside row 719. It then has 60000 - 59872 = 128 packed
    // bytes, enough for 64 of its 72 bytes, and a partly unpacked row must not be delivered.
    ASSERT_EQ(640 + image.rowEnds[718], 59872u);
    ASSERT_EQ(640 + image.rowEnds[719], 60016u);
    MemoryIo io(join(macBinaryHeader(), image.packed));
    RowHost host;
    BitmapDescriptor bitmap = descriptor(1);
    LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
    EXPECT_EQ(fltLoad(&request), -7);
    EXPECT_EQ(host.rows, firstRows(image, 719));
    EXPECT_EQ(io.reads, 1);
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

// A host read function that claims more bytes than it was asked for: the load still looks at
// nothing past the 60000 bytes of its block.
struct OverclaimingRead {
    Bytes file;
    static int32_t ORV_STDCALL read(int32_t, void* buffer, int32_t count, uint32_t user) {
        auto* self = reinterpret_cast<OverclaimingRead*>(static_cast<uintptr_t>(user));
        memcpy(buffer, self->file.data(), std::min(size_t(count), self->file.size()));
        // For a request of 60000 this claims 65000 while at most 60000 bytes were copied. A loader
        // that believed it would look for the last 16 bytes of row 719 beyond its block.
        return count + 5000;
    }
};

TEST_F(Loader, AReadClaimingMoreThanAskedNeverLetsUnpackingPastTheBlock) {
    const Image image = longImage(Packing::singles);  // its last row needs bytes past 60000
    OverclaimingRead overclaim{join(macBinaryHeader(), image.packed)};
    // Supplies the rest of the I/O record; just the read function and its user value are replaced.
    MemoryIo io;
    io.record.readFn = OverclaimingRead::read;
    io.record.readUser = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&overclaim));
    RowHost host;
    BitmapDescriptor bitmap = descriptor(1);
    LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
    EXPECT_EQ(fltLoad(&request), -7);
    EXPECT_EQ(host.rows, firstRows(image, 719));
    EXPECT_EQ(kernelTestLiveBlocks(), blocksBefore);
}

// Puts the whole file into the read's buffer but reports only the first `delivered` bytes read,
// so a loader that looked past what the read delivered would find the rest of the image there.
struct ShortRead {
    Bytes whole;
    int32_t delivered = 0;
    static int32_t ORV_STDCALL read(int32_t, void* buffer, int32_t count, uint32_t user) {
        auto* self = reinterpret_cast<ShortRead*>(static_cast<uintptr_t>(user));
        // Limited by the buffer as well as by the file, so the copy never exceeds what the loader
        // asked for.
        const int32_t n = std::min(count, int32_t(self->whole.size()));
        memcpy(buffer, self->whole.data(), size_t(n));
        return std::min(n, self->delivered);
    }
};

TEST_F(Loader, AFileCutAtAnyLengthDeliversTheRowsItHoldsAndEndsWithTooLittleData) {
    // Every kind of row near both ends of the image, single runs between.
    const Image image = makeImage([](int i) { return i < 40 || i >= 700 ? Packing(i % 5) : Packing::run; });
    onBothPaths([&] {
    for (const Bytes& header : {macBinaryHeader(), plainHeader(2)}) {
        const Bytes file = join(header, image.packed);
        SCOPED_TRACE(header.size() == 640 ? "with MacBinary header" : "without MacBinary header");
        ShortRead shortRead{file};
        MemoryIo io(file);
        io.record.readFn = ShortRead::read;
        io.record.readUser = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&shortRead));
        BitmapDescriptor bitmap = descriptor(1);
        for (size_t length = 0; length <= file.size(); ++length) {
            // The read function sees the new length through the object's address, so the record
            // need not be changed between loads.
            shortRead.delivered = int32_t(length);
            RowHost host;
            LoadRequest request = host.request("picture.mac", &bitmap, &io.record);
            const int32_t result = fltLoad(&request);
            int rows = 0;
            // Below 640 bytes no row is expected, even without a MacBinary header. Such a file cut
            // at 600 holds rows 0 to 2 whole, as 512 + 81 = 593, yet the load must refuse it.
            if (length >= 640)
                while (rows < 720 && header.size() + image.rowEnds[size_t(rows)] <= length) ++rows;
            const int32_t want = rows == 720 ? 1 : -7;
            // The size is compared first, so std::equal cannot run past the end of image.rows.
            if (result != want || host.rows.size() != size_t(rows) * 72 ||
                !std::equal(host.rows.begin(), host.rows.end(), image.rows.begin()) ||
                kernelTestLiveBlocks() != blocksBefore) {
                ADD_FAILURE() << "cut at " << length << ": result " << result << " (want " << want << "), "
                              << host.rows.size() / 72 << " rows (want " << rows << ")";
                // Stops at the first wrong length, so one mistake does not report thousands of
                // failures. The other header and path still run.
                break;
            }
        }
    }
    });
}

}  // namespace
