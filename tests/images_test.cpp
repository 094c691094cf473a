// The command's readers of everyday image formats, on files that are corrupt in ways the
// fuzzers found; and its files: outputs that appear only once complete, the identity of files.
#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "host/platform/files.h"
#include "host/imaging/images.h"
#include "testkit/harness.h"
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#endif

namespace {

// A baseline grey JPEG of 16 x 8 pixels (a left-to-right ramp), as ImageMagick writes it.
std::vector<uint8_t> smallJpeg() {
    return {
        0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
        0x00, 0x01, 0x00, 0x00, 0xFF, 0xDB, 0x00, 0x43, 0x00, 0x10, 0x0B, 0x0C, 0x0E, 0x0C, 0x0A, 0x10,
        0x0E, 0x0D, 0x0E, 0x12, 0x11, 0x10, 0x13, 0x18, 0x28, 0x1A, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
        0x25, 0x1D, 0x28, 0x3A, 0x33, 0x3D, 0x3C, 0x39, 0x33, 0x38, 0x37, 0x40, 0x48, 0x5C, 0x4E, 0x40,
        0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6D, 0x51, 0x57, 0x5F, 0x62, 0x67, 0x68, 0x67, 0x3E, 0x4D,
        0x71, 0x79, 0x70, 0x64, 0x78, 0x5C, 0x65, 0x67, 0x63, 0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08,
        0x00, 0x10, 0x01, 0x01, 0x11, 0x00, 0xFF, 0xC4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x07, 0xFF, 0xC4, 0x00,
        0x16, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x05, 0x42, 0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00, 0x3A,
        0x8E, 0x4A, 0x22, 0x39, 0x3F, 0xFF, 0xD9
    };
}

// The command's reading of a file: its header, then its pixels.
bool decode(const std::vector<uint8_t>& file, Image* image, std::string* error) {
    Input input;
    input.openBytes(file);
    ImageHeader header;
    return readImageHeader(input, &header, error) && decodeImage(input, header, image, error);
}

// A DHT segment with one table whose 16 code counts add up to codes, then its symbols.
std::vector<uint8_t> huffmanSegment(int codes) {
    std::vector<uint8_t> segment = {0xFF, 0xC4};
    const size_t length = 2 + 1 + 16 + size_t(codes);
    segment.push_back(uint8_t(length >> 8));
    segment.push_back(uint8_t(length));
    segment.push_back(0x00);  // DC table 0
    std::vector<uint8_t> counts(16, 0);
    counts[7] = uint8_t(codes > 255 ? 255 : codes);
    counts[8] = uint8_t(codes - counts[7]);
    segment.insert(segment.end(), counts.begin(), counts.end());
    segment.insert(segment.end(), size_t(codes), 0x01);
    return segment;
}

// The JPEG without its DHT segments: its scan names tables never defined.
std::vector<uint8_t> withoutHuffmanTables(const std::vector<uint8_t>& jpeg) {
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (size_t i = 2; i + 3 < jpeg.size();) {
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        const bool scan = jpeg[i + 1] == 0xDA;
        if (jpeg[i + 1] != 0xC4) out.insert(out.end(), jpeg.begin() + long(i), scan ? jpeg.end() : jpeg.begin() + long(i + 2 + length));
        if (scan) break;
        i += 2 + length;
    }
    return out;
}

std::vector<uint8_t> withSegmentAfterStart(std::vector<uint8_t> jpeg, const std::vector<uint8_t>& segment) {
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

TEST(Jpeg, AHuffmanTableOfMoreThan256CodesIsRefusedBeforeTheDecoderSeesIt) {
    const std::vector<uint8_t> good = smallJpeg();
    ASSERT_GT(good.size(), 100u);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool decodes;
    };
    const Case cases[] = {
        {"as written", good, true},
        {"an extra table of 256 codes", withSegmentAfterStart(good, huffmanSegment(256)), true},
        {"a table of 257 codes", withSegmentAfterStart(good, huffmanSegment(257)), false},
        {"a table of 510 codes", withSegmentAfterStart(good, huffmanSegment(510)), false},
        {"a scan naming tables never defined", withoutHuffmanTables(good), false},
        {"the counts cut off by the file's end", {0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x14, 0x00, 0xFF, 0xFF}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string error;
        EXPECT_EQ(decode(c.file, &image, &error), c.decodes) << error;
        if (c.decodes) {
            EXPECT_EQ(image.width, 16);
            EXPECT_EQ(image.height, 8);
        } else {
            EXPECT_NE(error.find("JPEG"), std::string::npos) << error;
        }
    }
}

// A BMP of 24 bits per pixel: the 54-byte headers, then the rows (each padded to 4 bytes).
std::vector<uint8_t> bmp(int32_t width, int32_t height) {
    const uint32_t rowBytes = (uint32_t(width) * 3 + 3) / 4 * 4, pixels = rowBytes * uint32_t(height < 0 ? -height : height);
    std::vector<uint8_t> b(54 + pixels, 0xFF);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(6, 0);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    b[26] = 1, b[27] = 0;   // planes
    b[28] = 24, b[29] = 0;  // bits per pixel
    for (size_t at = 30; at < 54; at += 4) put32(at, 0);
    return b;
}

TEST(Bmp, AnImageWithoutPixelsIsRefused) {
    struct Case {
        const char* name;
        int32_t width, height;
        bool decodes;
    } cases[] = {{"3 x 2", 3, 2, true}, {"3 x 2 top row first", 3, -2, true}, {"height 0", 3, 0, false},
                 {"width 1114144, height 0", 1114144, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        std::string error;
        EXPECT_EQ(decode(bmp(c.width, c.height), &image, &error), c.decodes) << error;
        if (c.decodes) {
            EXPECT_EQ(image.width, 3);
            EXPECT_EQ(image.height, 2);
        }
    }
}

TEST(Bmp, PixelRowsTheFileCannotHoldAreRefusedBeforeDecoding) {
    std::vector<uint8_t> huge = bmp(3, 2);
    for (int i = 0; i < 4; ++i) huge[18 + i] = uint8_t(16000 >> (8 * i)), huge[22 + i] = uint8_t(16000 >> (8 * i));
    Image image;
    std::string error;
    EXPECT_FALSE(decode(huge, &image, &error));
    EXPECT_NE(error.find("the file ends before the image does"), std::string::npos) << error;
}

// A PNG whose one IDAT chunk claims length bytes: the signature, IHDR of 1 x 1 grey, the chunk.
std::vector<uint8_t> pngClaiming(uint32_t length) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                0,    0,   0,   1,   0,    0,    0,    1,    8, 0, 0, 0,  0,  0x3A, 0x7E, 0x9B, 0x55};
    for (int i = 3; i >= 0; --i) png.push_back(uint8_t(length >> (8 * i)));
    for (char c : std::string("IDAT")) png.push_back(uint8_t(c));
    png.insert(png.end(), 16, 0);
    return png;
}

TEST(Png, AChunkThatClaimsMoreThanTheFileHoldsIsRefusedBeforeAnythingIsReserved) {
    for (uint32_t length : {17u, 0x20000000u, 0x7E000000u}) {
        SCOPED_TRACE(length);
        Image image;
        std::string error;
        EXPECT_FALSE(decode(pngClaiming(length), &image, &error));
        EXPECT_NE(error.find("the file ends before the image does"), std::string::npos) << error;
    }
}

// --- Output files

namespace fs = std::filesystem;

#ifndef _WIN32
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> someBytes(size_t count) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = uint8_t(i * 7 + i / 251);
    return bytes;
}

// Every case with unnamed files allowed, and again with them not, as on a file system without.
void withAndWithoutUnnamedFiles(const std::function<void(bool)>& test) {
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "unnamed files allowed" : "no unnamed files");
        allowUnnamedFiles(allowed);
        test(allowed);
    }
    allowUnnamedFiles(true);
}
#endif

#ifdef __linux__
// The process's address space in bytes, as the kernel counts it against RLIMIT_AS.
uint64_t addressSpace() {
    FILE* statm = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (statm) {
        if (fscanf(statm, "%lu", &pages) != 1) pages = 0;
        fclose(statm);
    }
    return uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE));
}

TEST(Png, AnEncoderThatRunsOutOfMemoryReportsItAndDoesNotCrash) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's allocator ends the process itself when the address space runs out";
#endif
    // Noise does not compress, so the encoder's output grows to the image's size; the address
    // space left holds the image's filtered rows but not that output. Each encoding runs in a
    // child: 0 when it reported too little memory, 1 when it had enough after all.
    const int width = 3000, height = 3000;
    for (int oneBit = 0; oneBit < 2; ++oneBit) {
        SCOPED_TRACE(oneBit ? "1-bit PNG" : "grey PNG");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Image image;
            image.width = width;
            image.height = height;
            image.pixels.reset(static_cast<uint8_t*>(malloc(size_t(width) * height)));
            uint32_t state = 0x9E3779B9u;
            for (size_t i = 0; i < size_t(width) * height; ++i) {
                state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                image.pixels.get()[i] = uint8_t(state);
            }
            std::vector<uint8_t> rows(image.pixels.get(), image.pixels.get() + size_t(width + 7) / 8 * height);
            const uint64_t filtered = oneBit ? uint64_t(width + 7) / 8 * height + height : uint64_t(width + 1) * height;
            const uint64_t room = filtered + (oneBit ? (512u << 10) : (3u << 20));
            const rlimit limit{rlim_t(addressSpace() + room), rlim_t(addressSpace() + room)};
            setrlimit(RLIMIT_AS, &limit);
            try {
                const std::vector<uint8_t> png =
                    oneBit ? encodeBlackAndWhite(rows, width, height, Format::png) : encodeImage(image, Format::png);
                _exit(png.empty() ? 0 : 1);
            } catch (const std::bad_alloc&) {
                _exit(0);
            }
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "the encoder died of signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the encoder had enough memory: the limit did not test it";
    }
}

// The names created, renamed and removed in dir while act runs, in order: "create NAME",
// "from NAME", "to NAME", "delete NAME", every temporary name shown as ".partial".
std::vector<std::string> namesMadeWhile(const std::string& dir, const std::function<void()>& act) {
    const int watch = inotify_init1(IN_NONBLOCK);
    EXPECT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE), 0);
    act();
    std::vector<std::string> events;
    alignas(inotify_event) char buffer[65536];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(p);
            std::string name = e->len ? e->name : "";
            if (name.rfind(".partial-", 0) == 0) name = ".partial";
            const char* what = (e->mask & IN_CREATE) ? "create " : (e->mask & IN_MOVED_FROM) ? "from "
                             : (e->mask & IN_MOVED_TO) ? "to " : "delete ";
            events.push_back(what + name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    close(watch);
    return events;
}

TEST(Outputs, ANewFileAppearsOnlyUnderItsNameAndAFileThereIsReplacedByARename) {
    const std::vector<std::string> named = {"create .partial", "from .partial", "to out.pbm"};
    struct Case {
        const char* name;
        bool there;  // a file is there already
        std::vector<std::string> unnamedAllowed, noUnnamed;  // what the directory sees
    };
    const std::vector<Case> cases = {
        {"a new file", false, {"create out.pbm"}, named},
        {"a file that is there already", true, named, named},
    };
    const mode_t mask = umask(0);
    umask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withAndWithoutUnnamedFiles([&](bool allowed) {
            const std::string dir = freshDir(), out = dir + "/out.pbm";
            if (c.there) {
                writeFile(out, {'o', 'l', 'd'});
                chmod(out.c_str(), 0640);
            }
            const std::vector<uint8_t> bytes = someBytes(300000);
            std::string error;
            bool written = false;
            const std::vector<std::string> events = namesMadeWhile(dir, [&] { written = writeOutput(out, bytes, &error); });
            ASSERT_TRUE(written) << error;
            EXPECT_TRUE(readFile(out) == bytes);
            EXPECT_EQ(events, allowed ? c.unnamedAllowed : c.noUnnamed);
            EXPECT_EQ(namesIn(dir), std::vector<std::string>{"out.pbm"});
            struct stat s;
            ASSERT_EQ(stat(out.c_str(), &s), 0);
            EXPECT_EQ(s.st_mode & 07777, c.there ? 0640u : 0666u & ~mask) << "the mode of an old file, else the usual";
        });
    }
}
#endif

#ifndef _WIN32
TEST(Outputs, AFailedWriteLeavesNothingBehindAndTheOldFileAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;  // prepares the directory
        std::string output;                            // under the directory
        std::string message;
        std::vector<std::string> left;  // the names in the directory afterwards
        bool limited;                   // files of at most 100000 bytes: a longer write fails
    };
    const std::vector<Case> cases = {
        {"a new file larger than the process may write", [](const std::string&) {}, "out.pbm",
         "cannot be written: File too large", {}, true},
        {"a file there, the new one larger than the process may write",
         [](const std::string& d) { writeFile(d + "/out.pbm", {'o', 'l', 'd'}); }, "out.pbm",
         "cannot be written: File too large", {"out.pbm"}, true},
        {"a directory in the way", [](const std::string& d) { fs::create_directories(d + "/out.pbm"); }, "out.pbm",
         "cannot be written: Is a directory", {"out.pbm"}, false},
        {"a directory that does not exist", [](const std::string&) {}, "missing/out.pbm",
         "cannot be created: No such file or directory", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        withAndWithoutUnnamedFiles([&](bool) {
            const std::string dir = freshDir();
            c.make(dir);
            const std::vector<uint8_t> bytes = someBytes(300000);
            std::string error;
            // A write past the limit fails with EFBIG, the signal ignored.
            struct rlimit old, limit = {100000, 100000};
            getrlimit(RLIMIT_FSIZE, &old);
            limit.rlim_max = old.rlim_max;
            if (c.limited) {
                signal(SIGXFSZ, SIG_IGN);
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            const bool written = writeOutput(dir + "/" + c.output, bytes, &error);
            if (c.limited) {
                setrlimit(RLIMIT_FSIZE, &old);
                signal(SIGXFSZ, SIG_DFL);
            }
            EXPECT_FALSE(written);
            EXPECT_EQ(error, c.message);
            EXPECT_EQ(namesIn(dir), c.left);
            if (fs::is_regular_file(dir + "/out.pbm")) {
                EXPECT_TRUE(readFile(dir + "/out.pbm") == (std::vector<uint8_t>{'o', 'l', 'd'}));
            }
        });
    }
}
#endif

#ifdef __linux__
TEST(Outputs, AHardLinkedFileOnAFullDiskKeepsItsOldBytes) {
    // A file with another link is written in place; on a disk without room for the new bytes
    // it must stay as it was. A small file system of its own, where the test may make one.
    const std::string dir = freshDir(), disk = dir + "/disk";
    fs::create_directories(disk);
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no small file system to fill here (mount: " << strerror(errno) << ")";
    const std::vector<uint8_t> old(1000, 'o'), bytes = someBytes(30000);
    writeFile(disk + "/out.png", old);
    ASSERT_EQ(link((disk + "/out.png").c_str(), (disk + "/other.png").c_str()), 0);
    // Room for the finished file beside it, not for a second copy of its bytes.
    struct statvfs space;
    ASSERT_EQ(statvfs(disk.c_str(), &space), 0);
    const uint64_t free = uint64_t(space.f_bavail) * space.f_frsize;
    writeFile(disk + "/filler", std::vector<uint8_t>(size_t(free - 45056), 0));
    std::string error;
    const bool written = writeOutput(disk + "/out.png", bytes, &error);
    const std::vector<uint8_t> after = readFile(disk + "/out.png"), other = readFile(disk + "/other.png");
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, "cannot be written: No space left on device");
    EXPECT_TRUE(after == old);
    EXPECT_TRUE(other == old);
}
#endif

// --- The identity of files

TEST(Identity, IdentifyAllKnowsEveryNameAsIdentifyDoes) {
    const std::string dir = freshDir();
    writeFile(dir + "/a.txt", {'a'});
    fs::create_directories(dir + "/sub");
    std::vector<std::string> paths = {
        dir + "/a.txt",       dir + "/missing",     dir + "/sub",          dir + "/sub/",
        dir + "/sub/.",       dir + "/sub/..",      dir + "/sub/../a.txt", dir + "/sub/missing",
        dir + "//a.txt",      dir + "/nodir/x",     dir + "/a.txt/x",      "no-such-name-here",
        "/",                  dir + "/a.txt",
    };
    // Many names in one directory, in one still to be made and in one with a file in the way.
    fs::create_directories(dir + "/many");
    for (int i = 0; i < 40; ++i) {
        const std::string name = "/f" + std::to_string(i);
        if (i % 3 == 0) writeFile(dir + "/many" + name, {'m'});
        for (const char* folder : {"/many", "/new/deeper", "/a.txt"}) paths.push_back(dir + folder + name);
    }
#ifndef _WIN32
    fs::create_symlink("a.txt", dir + "/link");
    fs::create_symlink("a.txt", dir + "/many/link");
    paths.push_back(dir + "/many/link");
    fs::create_symlink("nothing", dir + "/dangling");
    fs::create_symlink("sub", dir + "/sublink");
    for (const char* name : {"/link", "/dangling", "/sublink", "/sublink/missing", "/sublink/../a.txt"})
        paths.push_back(dir + name);
#endif
    // With onlyMissing, a file that exists is no file at all; the others are known as before.
    for (bool onlyMissing : {false, true}) {
        SCOPED_TRACE(onlyMissing ? "only missing files" : "every file");
        const std::vector<FileIdentity> all = identifyAll(paths, onlyMissing);
        ASSERT_EQ(all.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) {
            SCOPED_TRACE(paths[i]);
            FileIdentity one = identify(paths[i]);
            if (onlyMissing && one.exists) one = FileIdentity();
            EXPECT_EQ(all[i].exists, one.exists);
            EXPECT_EQ(all[i].device, one.device);
            EXPECT_EQ(all[i].index, one.index);
            EXPECT_EQ(all[i].resolved, one.resolved);
        }
    }
}

}  // namespace
