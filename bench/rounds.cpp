// The codec and load benchmarks, measured side by side: every case runs its subjects one after
// another (A B C A B C ...) for a number of rounds, and each round's ratio to the comparison
// codec (where a case has two, the one with the least median time) is taken within that round,
// so that a slow spell of the machine falls on all subjects of a round alike. Reported: the
// median time of each subject and the median of the per-round ratios.
//
//   macpaint_bench [--rounds N] [--out results.tsv] [--samples FOLDER] [--only OPERATION/IMAGE]
//
// Cases: unpack and pack of every image kind (and of every real sample when the samples
// folder is there), and probe + load of each through real files. Subjects: the module's codec
// ("ours"), the comparison codec ("compare", bench/compare_codec.h; for packing also the same
// encoder in one loop, "compare in one loop"), for packing the saver's way of packing a row at a
// time into the file's block ("ours by row"), memcpy of the 51,840 image bytes (the limit of any
// codec), a walk over the chunk headers alone (the serial floor of any decoder) and libtiff's
// PackBits.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "codec/format.h"
#include "codec/pack.h"
#include "codec/unpack.h"
#include "compare_codec.h"
#include "images.h"
#include "host/core/host.h"
#include "testkit/requests.h"
#include "macpaint_filter.h"
#include "tiff_peer.h"

namespace {

constexpr int32_t kRows = 720, kRowBytes = 72, kRowBuffer = 576, kFileBufferBytes = 60000;
using Bytes = std::vector<uint8_t>;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Keeps the compiler from dropping work whose result is only in memory.
inline void keep(const void* p) { asm volatile("" : : "r"(p) : "memory"); }

struct Subject {
    std::string name;
    std::function<void(int32_t)> run;  // runs the operation that many times
    int32_t iterations = 1;
    std::vector<double> seconds;  // per operation, one a round
};

struct Case {
    std::string operation, image;
    std::vector<Subject> subjects;  // subjects[0] is ours; those named compare... the comparisons
    std::string note;
};

void add(Case& c, const char* name, std::function<void(int32_t)> run) {
    Subject s;
    s.name = name;
    s.run = std::move(run);
    c.subjects.push_back(std::move(s));
}

// Enough repetitions for about half a millisecond a measurement: short, so that the subjects of
// a round run close together in time and a disturbance of the machine falls on few rounds.
void calibrate(Subject& s) {
    for (int32_t n = 1;; n *= 2) {
        const double start = now();
        s.run(n);
        const double took = now() - start;
        if (took > 0.25e-3 || n >= (1 << 24)) {
            s.iterations = std::max<int32_t>(1, int32_t(double(n) * 0.5e-3 / std::max(took, 1e-9)));
            return;
        }
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The comparison subject with the least median time. Ratios are taken to that one subject in
// every round: the faster of two in each round would favour the comparison by its noise.
const Subject& fastestComparison(const Case& c) {
    const Subject* fastest = nullptr;
    for (const Subject& s : c.subjects)
        if (s.name.compare(0, 7, "compare") == 0 && (!fastest || median(s.seconds) < median(fastest->seconds)))
            fastest = &s;
    return *fastest;
}

// ---- the images ----

struct Image {
    std::string name;
    Bytes image;   // 720 rows of 72 bytes, plus 16 bytes of slack for the comparison encoder
    Bytes packed;  // the 720 packed rows as they are in the file (for the worst case: 48 chunks a row)
    Bytes file;    // the file a load reads
    std::string path;  // where that file is on disk
};

// The rows of a packed image as our codec reads them; false when a row is bad.
bool unpackOurs(const uint8_t* packed, int32_t size, uint8_t* row, uint8_t* image, int32_t* consumed) {
    int32_t at = 0;
    for (int32_t r = 0; r < kRows; ++r) {
        const macpaint::UnpackedRow u = macpaint::unpackRow(packed + at, size - at, row);
        if (u.outcome != macpaint::RowOutcome::complete) return false;
        if (image) memcpy(image + r * kRowBytes, row, kRowBytes);
        at += u.consumed;
    }
    *consumed = at;
    return true;
}

Bytes readWhole(const std::string& path) {
    Bytes bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
    fclose(f);
    return bytes;
}

bool writeWhole(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::vector<Image> images(const std::string& folder, const std::string& samples, std::vector<std::string>* notes) {
    std::vector<Image> all;
    for (const ImageKindName& k : kImageKinds) {
        const BenchImage& b = benchImage(k.kind);
        Image i{k.name, b.image, b.packed, b.file, folder + "/" + k.name + ".mac"};
        if (!writeWhole(i.path, i.file)) notes->push_back("cannot write " + i.path);
        all.push_back(i);
    }
    DIR* dir = opendir(samples.c_str());
    if (!dir) {
        notes->push_back("real samples skipped: " + samples + " is not there");
    } else {
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".mac") == 0) names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            Image i;
            i.name = name.substr(0, name.size() - 4);
            i.path = samples + "/" + name;
            i.file = readWhole(i.path);
            const int32_t length = std::min<int32_t>(int32_t(i.file.size()), kFileBufferBytes);
            if (length < macpaint::kDataStartWithMacBinary) {
                notes->push_back(name + " skipped: too short");
                continue;
            }
            const int32_t start = macpaint::hasMacBinaryType(i.file.data()) ? macpaint::kDataStartWithMacBinary
                                                                             : macpaint::kDataStartWithoutMacBinary;
            i.image.resize(kImageBytes);
            uint8_t row[kRowBuffer];
            int32_t consumed = 0;
            if (!unpackOurs(i.file.data() + start, length - start, row, i.image.data(), &consumed)) {
                notes->push_back(name + " skipped: its rows do not unpack");
                continue;
            }
            i.packed.assign(i.file.begin() + start, i.file.begin() + start + consumed);
            all.push_back(i);
        }
    }
    for (Image& i : all) i.image.resize(kImageBytes + 16, 0);
    return all;
}

// ---- unpack and pack ----

Case unpackCase(const Image& i) {
    Case c{"unpack", i.name, {}, ""};
    auto row = std::make_shared<std::vector<uint8_t>>(kRowBuffer + compare::kSlack);
    auto out = std::make_shared<Bytes>(kImageBytes);
    const Bytes* packed = &i.packed;
    const int32_t size = int32_t(packed->size());
    // Each decoder's rows checked against the image first.
    Bytes got(kImageBytes);
    int32_t consumed = 0;
    if (!unpackOurs(packed->data(), size, row->data(), got.data(), &consumed) ||
        !std::equal(got.begin(), got.end(), i.image.begin()))
        c.note = "ours gave other rows";
    std::fill(got.begin(), got.end(), 0);
    if (compare::unpackRows(packed->data(), size, kRows, row->data(),
                            [&](const uint8_t* r, int32_t index) { memcpy(&got[size_t(index * kRowBytes)], r, 72); }) !=
            size ||
        !std::equal(got.begin(), got.end(), i.image.begin()))
        c.note = "the comparison gave other rows";
    const macpaint::UnpackedRows all = macpaint::unpackRows(packed->data(), size, kRows, row->data());
    if (all.rows != kRows || all.consumed != size) c.note = "ours went wrong over all rows";
    if (compare::walkHeaders(packed->data(), size, kRows) != size) c.note = "the header walk went wrong";

    add(c, "ours", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  macpaint::unpackRows(packed->data(), size, kRows, row->data());
                                  keep(row->data());
                              }
                          });
    add(c, "compare", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k)
                                  compare::unpackRows(packed->data(), size, kRows, row->data(),
                                                      [](const uint8_t* r, int32_t) { keep(r); });
                          });
    const uint8_t* image = i.image.data();
    add(c, "memcpy", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  memcpy(out->data(), image, kImageBytes);
                                  keep(out->data());
                              }
                          });
    add(c, "walk", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  const int32_t r = compare::walkHeaders(packed->data(), size, kRows);
                                  keep(&r);
                              }
                          });
    auto tiff = std::make_shared<MemoryTiff>(packedTiff(*packed));
    TIFF* t = openMemoryTiff(tiff.get(), "r");
    if (TIFFReadEncodedStrip(t, 0, got.data(), kImageBytes) != kImageBytes ||
        !std::equal(got.begin(), got.end(), i.image.begin())) {
        TIFFClose(t);
        c.note += c.note.empty() ? "libtiff gave other rows" : "; libtiff gave other rows";
    } else {
        auto handle = std::shared_ptr<TIFF>(t, [tiff](TIFF* open) { TIFFClose(open); });  // closed before its file goes
        add(c, "libtiff", [=](int32_t n) {
                                  for (int32_t k = 0; k < n; ++k) {
                                      TIFFReadEncodedStrip(handle.get(), 0, out->data(), kImageBytes);
                                      keep(out->data());
                                  }
                                  (void)tiff;
                              });
    }
    return c;
}

int32_t packOurs(const uint8_t* image, uint8_t* out) { return macpaint::packRows(image, kRows, false, out); }

// The rows packed as the saver packs them: one at a time into the file's block, behind its header.
int32_t packOursByRow(const uint8_t* image, uint8_t* block) {
    macpaint::FileBuilder file = macpaint::startFile(block, kRows);
    for (int32_t r = 0; r < kRows; ++r) macpaint::addRow(&file, image + r * kRowBytes, false);
    return file.length - macpaint::kHeaderBytes;
}

Case packCase(const Image& i) {
    Case c{"pack", i.name, {}, ""};
    const uint8_t* image = i.image.data();
    auto out = std::make_shared<Bytes>(size_t(kRows) * compare::kMaxPackedRow + compare::kSlack);
    auto block = std::make_shared<Bytes>(size_t(macpaint::fileBlockBytes(kRows)));
    Bytes ours(out->size()), theirs(out->size()), inOneLoop(out->size());
    const int32_t n1 = packOurs(image, ours.data());
    const int32_t n2 = compare::packRows(image, kRows, theirs.data());
    const int32_t n3 = compare::packRowsInOneLoop(image, kRows, inOneLoop.data());
    const int32_t n4 = packOursByRow(image, block->data());
    if (n1 != n2 || !std::equal(ours.begin(), ours.begin() + n1, theirs.begin()) || n1 != n3 ||
        !std::equal(ours.begin(), ours.begin() + n1, inOneLoop.begin()))
        c.note = "the comparison packs otherwise";
    if (n1 != n4 || !std::equal(ours.begin(), ours.begin() + n1, block->begin() + macpaint::kHeaderBytes))
        c.note = "ours by row packs otherwise";
    add(c, "ours", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  packOurs(image, out->data());
                                  keep(out->data());
                              }
                          });
    add(c, "compare", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  compare::packRows(image, kRows, out->data());
                                  keep(out->data());
                              }
                          });
    add(c, "compare in one loop", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  compare::packRowsInOneLoop(image, kRows, out->data());
                                  keep(out->data());
                              }
                          });
    add(c, "ours by row", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  packOursByRow(image, block->data());
                                  keep(block->data());
                              }
                          });
    add(c, "memcpy", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  memcpy(out->data(), image, kImageBytes);
                                  keep(out->data());
                              }
                          });
    auto tiff = std::make_shared<MemoryTiff>();
    tiff->storage.resize(1 << 17);
    auto pixels = std::make_shared<Bytes>(i.image.begin(), i.image.begin() + kImageBytes);
    TIFF* t = openMemoryTiff(tiff.get(), "w");
    setMacPaintTags(t);
    auto handle = std::shared_ptr<TIFF>(t, [tiff](TIFF* open) { TIFFClose(open); });  // closed before its file goes
    add(c, "libtiff", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) {
                                  TIFFWriteEncodedStrip(handle.get(), 0, pixels->data(), kImageBytes);
                                  keep(tiff->storage.data());
                              }
                          });
    return c;
}

// ---- probe + load through real files ----

// The host's row callback: each row copied into its image, as a host's bitmap receives it, in
// 8-byte moves (a memcpy of 72 bytes becomes `rep movs` on i386, slower than the unpacking).
struct LoadHost {
    Bytes image = Bytes(kImageBytes);
    static int32_t ORV_STDCALL deliver(uint32_t, BitmapDescriptor*, const uint8_t* row, uint32_t, int32_t index,
                                       int32_t, uint32_t user) {
        uint8_t* to = reinterpret_cast<LoadHost*>(uintptr_t(user))->image.data() + index * kRowBytes;
        for (int32_t i = 0; i < kRowBytes; i += 8) {
            uint64_t word;
            memcpy(&word, row + i, 8);
            memcpy(to + i, &word, 8);
        }
        return 1;
    }
};

// Probe and load as the macpaint command does, through the reference host's file functions: the
// file is opened once, and the probe and the load read it as the command's source.
int32_t probeAndLoad(const std::string& path, HostIo* io, LoadHost* host) {
    Input in;
    std::string error;
    if (!in.open(path, 0, &error)) return resultCannotOpen;
    const IoSource source(in);
    int32_t result;
    {
        HostIo::Call call(*io, source);
        const int32_t handle = call.openForReading(path);
        ImageInfo info{};
        InfoRequest probe = infoRequest(handle, &info, &io->record);
        result = fltInfo(&probe);
        call.close(handle);
    }
    if (result == 1) {
        HostIo::Call call(*io, source);
        BitmapDescriptor bitmap{};
        bitmap.bitsPerPixel = 1;
        LoadRequest request = loadRequest(path.c_str(), &bitmap, LoadHost::deliver, userValueOf(host), &io->record);
        result = fltLoad(&request);
    }
    return result;
}

// What a load must at least do: open and read the file, unpack its rows with the comparison
// decoder and hand each to the same row callback.
int32_t readAndUnpack(const std::string& path, uint8_t* buffer, uint8_t* row, LoadHost* host) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -10;
    const int32_t length = int32_t(::read(fd, buffer, kFileBufferBytes));
    ::close(fd);
    if (length < macpaint::kDataStartWithMacBinary) return -4;
    const int32_t start =
        macpaint::hasMacBinaryType(buffer) ? macpaint::kDataStartWithMacBinary : macpaint::kDataStartWithoutMacBinary;
    RowCallback callback = LoadHost::deliver;
    keep(&callback);  // called through a pointer, as a module calls a host
    const uint32_t user = uint32_t(reinterpret_cast<uintptr_t>(host));
    return compare::unpackRows(buffer + start, length - start, kRows, row, [&](const uint8_t* r, int32_t index) {
               callback(0, nullptr, r, 3, index, 1, user);
           }) < 0
               ? -4
               : 1;
}

Case loadCase(const Image& i) {
    Case c{"load", i.name, {}, ""};
    auto io = std::make_shared<HostIo>();
    auto host = std::make_shared<LoadHost>();
    auto buffer = std::make_shared<Bytes>(kFileBufferBytes);
    auto row = std::make_shared<Bytes>(kRowBuffer + compare::kSlack);
    const std::string path = i.path;
    if (probeAndLoad(path, io.get(), host.get()) != 1 ||
        !std::equal(host->image.begin(), host->image.end(), i.image.begin()))
        c.note = "the load failed or gave other rows";
    std::fill(host->image.begin(), host->image.end(), 0);
    if (readAndUnpack(path, buffer->data(), row->data(), host.get()) != 1 ||
        !std::equal(host->image.begin(), host->image.end(), i.image.begin()))
        c.note = "the comparison load failed or gave other rows";
    add(c, "ours", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) probeAndLoad(path, io.get(), host.get());
                          });
    add(c, "compare", [=](int32_t n) {
                              for (int32_t k = 0; k < n; ++k) readAndUnpack(path, buffer->data(), row->data(), host.get());
                          });
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    int32_t rounds = 61;
    std::string out = "bench.tsv";
    std::string samples = SAMPLES_DIR;
    std::string only;  // operation/image of the one case to run
    for (int a = 1; a + 1 < argc; a += 2) {
        if (!strcmp(argv[a], "--rounds")) rounds = std::max(1, atoi(argv[a + 1]));
        if (!strcmp(argv[a], "--out")) out = argv[a + 1];
        if (!strcmp(argv[a], "--samples")) samples = argv[a + 1];
        if (!strcmp(argv[a], "--only")) only = argv[a + 1];
    }
    char folder[] = "/tmp/macpaint-bench-XXXXXX";
    if (!mkdtemp(folder)) return perror("mkdtemp"), 1;
    std::vector<std::string> notes;
    const std::vector<Image> all = images(folder, samples, &notes);

    std::vector<Case> cases;
    for (const Image& i : all) cases.push_back(unpackCase(i));
    for (const Image& i : all) cases.push_back(packCase(i));
    for (const Image& i : all) cases.push_back(loadCase(i));

    if (!only.empty())
        cases.erase(std::remove_if(cases.begin(), cases.end(),
                                   [&](const Case& c) { return c.operation + "/" + c.image != only; }),
                    cases.end());
    for (Case& c : cases) {
        for (Subject& s : c.subjects) calibrate(s);
        for (int32_t r = 0; r < rounds; ++r)
            for (Subject& s : c.subjects) {
                const double start = now();
                s.run(s.iterations);
                s.seconds.push_back((now() - start) / s.iterations);
            }
    }

    FILE* f = fopen(out.c_str(), "w");
    if (!f) return perror(out.c_str()), 1;
    fprintf(f, "# rounds\t%d\n", rounds);
    for (const std::string& n : notes) fprintf(f, "# note\t%s\n", n.c_str());
    fprintf(f, "operation\timage\tsubject\tmedian_us\tmin_us\tratio_to_compare\tratio_min\tratio_max\tnote\n");
    for (const Case& c : cases)
        for (const Subject& s : c.subjects) {
            const Subject& comparison = fastestComparison(c);
            std::vector<double> ratios;
            for (int32_t r = 0; r < rounds; ++r) ratios.push_back(s.seconds[size_t(r)] / comparison.seconds[size_t(r)]);
            fprintf(f, "%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%.3f\t%.3f\t%s\n", c.operation.c_str(), c.image.c_str(),
                    s.name.c_str(), median(s.seconds) * 1e6,
                    *std::min_element(s.seconds.begin(), s.seconds.end()) * 1e6, median(ratios),
                    *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                    c.note.c_str());
        }
    fclose(f);
    for (const Image& i : all)
        if (i.path.compare(0, strlen(folder), folder) == 0) unlink(i.path.c_str());
    rmdir(folder);
    return 0;
}
