/*
 * Converts one file between MacPaint and other image formats through the filter module, and runs
 * the single-file form of the convert command. classifyInput probes the input and records its
 * verdict in a Conversion; convert then picks convertMacPaint, which loads a bitmap and encodes
 * it, or convertImage, which fits a decoded image onto the page and has the module save it. Both
 * leave their outcome in report and warnings. The opened input travels in the Conversion's bytes,
 * and MemoryBudget makes threads take turns when their decoding would together exceed the limit.
 */
#include "convert.h"
#include <stdio.h>
#include <string.h>
#include <new>
#include "batch.h"
#include "command.h"
#include "salvaged.h"
#include "host/core/pixels.h"
#include "host/imaging/page.h"
#include "kernel/bitmap.h"
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kWidth = MPF_IMAGE_WIDTH, kHeight = MPF_IMAGE_HEIGHT;
// The module's loader reads a MacPaint file in one block of this many bytes.
constexpr uint64_t kLoaderBlock = MPF_LOAD_READ_BYTES;
// A raw PBM of 576 x 720: its rows and a header of at most this many bytes more.
constexpr uint64_t kLongestRawPbm = uint64_t(MPF_ROW_BYTES) * MPF_IMAGE_HEIGHT + 64;

// Holds part of the budget while a conversion decodes.
class Reservation {
public:
    // Blocks until the budget has room, so it belongs before the allocations it stands for. A
    // thread should hold only one at a time: two threads that each hold one and wait for a second
    // could wait for ever.
    Reservation(MemoryBudget& budget, uint64_t bytes) : budget_(budget), bytes_(bytes) { budget_.acquire(bytes_); }
    ~Reservation() { budget_.release(bytes_); }
    // A copy would release the same bytes a second time and make the budget's unsigned count wrap.
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

private:
    MemoryBudget& budget_;
    uint64_t bytes_;
};

// Rounds up, so that a size just over a limit does not read as equal to it: 1048576 bytes give 1
// MB, 1048577 give 2 MB.
std::string megabytes(uint64_t bytes) { return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB"; }

}  // namespace

const char* fitName(Fit fit) { return fit == Fit::contain ? "contain" : fit == Fit::cover ? "cover" : "stretch"; }
const char* ditherName(Dither d) {
    return d == Dither::atkinson ? "atkinson" : d == Dither::floydSteinberg ? "floyd-steinberg" : "threshold";
}

std::string moduleResult(EntryPoint entry, int32_t result) {
    return "(module result " + std::to_string(result) + ": " + resultWords(entry, result) + ")";
}

// A recorded file error comes first, as the module's result alone would not tell the cause; the
// row is then left out. Row -1 means that no row is known, while 0 is a real row and is printed.
std::string moduleFailure(EntryPoint entry, int32_t result, const IoFailure& failure, int32_t row) {
    if (failure) return std::string(ioCallWords(failure.call)) + ": " + errorText(failure.error) + " " + moduleResult(entry, result);
    std::string text = resultWords(entry, result);
    if (row >= 0) text += ", at row " + std::to_string(row);
    return text + " (module result " + std::to_string(result) + ")";
}

bool saveMacPaintAs(const FilterModule& module, HostIo& io, const std::string& output, const std::string& storedName,
                    BitmapDescriptor* bitmap, const SaveOptions& options, std::string* report) {
    // Standard output and special outputs take the finished file in one write.
    const bool toStandardOutput = isStandardStream(output) || isSpecialOutput(output);
    // Has to outlive saveFile, because the sink is given its address. It stays empty when the
    // output is an ordinary file.
    std::vector<uint8_t> written;
    std::string temporary = toStandardOutput ? std::string() : temporaryNameFor(output);
    const IoSink sink = toStandardOutput ? IoSink(&written) : IoSink::newFile(temporary);
    const int32_t result = saveFile(module, io, sink, storedName, bitmap, ditheredRows(options));
    std::string error;
    // Only 1 means success; any other result discards the output, even if some of it has been
    // written.
    if (result != 1) {
        if (!toStandardOutput) removeFile(temporary);
        *report = output + ": " + moduleFailure(EntryPoint::save, result, io.failure());
        return false;
    }
    // An ordinary file gets its final name only here, after the module has reported success, so an
    // older file at that path survives a failed save.
    if (toStandardOutput ? !writeOutput(output, written, &error) : !commitOutput(temporary, output, &error)) {
        *report = output + ": " + error;
        return false;
    }
    return true;
}

namespace {

// A bitmap's pixels as an image to write at bitsPerPixel: grey levels for 8 bits or fewer,
// colour for more.
Image imageOfBitmap(BitmapDescriptor* bitmap, int32_t bitsPerPixel) {
    Image image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    // Up to 8 bits a pixel becomes one grey byte, more becomes three colour bytes: a row 576
    // pixels wide takes 576 or 1728 bytes.
    image.channels = bitsPerPixel <= 8 ? 1 : 3;
    const size_t rowBytes = size_t(image.width) * size_t(image.channels);
    // malloc returns null where new would throw, so the check below turns that into the bad_alloc
    // which convert reports. The image owns the block from here on.
    image.pixels.reset(static_cast<uint8_t*>(malloc(rowBytes * size_t(image.height))));
    if (!image.pixels) throw std::bad_alloc();
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* row = image.pixels.get() + size_t(y) * rowBytes;
        if (image.channels == 1) greyRow(bitmap, y, row);
        else colourRow(bitmap, y, row);
    }
    return image;
}

// The rows of a 1-bit bitmap as PBM keeps them.
std::vector<uint8_t> blackBitsOf(BitmapDescriptor* bitmap) {
    // Rounds up to whole bytes: 576 pixels give 583 / 8 = 72 bytes, and 577 would give 73.
    const size_t rowBytes = size_t(bitmap->width + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * bitmap->height);
    for (int32_t y = 0; y < bitmap->height; ++y) blackBitsRow(bitmap, y, &rows[y * rowBytes]);
    return rows;
}

// For example, pics/a.png sent to standard output is stored as a.mac, and standard input sent to
// standard output as untitled.mac.
bool saveMacPaint(const FilterModule& module, HostIo& io, const Conversion& c, BitmapDescriptor* bitmap,
                  const ConvertOptions& options, std::string* report) {
    // The name in the MacBinary header: the output's, or for standard output the input's.
    const std::string storedName =
        isStandardStream(c.output) ? withExtension(isStandardStream(c.input) ? "untitled" : baseName(c.input), "mac")
                                   : baseName(c.output);
    return saveMacPaintAs(module, io, c.output, storedName, bitmap, options.save, report);
}

// Loads the page through the module, falls back on the salvage reader if the options allow it,
// then saves the bitmap as MacPaint again or encodes it. A partly salvaged picture is written
// before false is returned, so false does not prove that there is no output.
bool convertMacPaint(const FilterModule& module, HostIo& io, const Conversion& c, const ConvertOptions& options,
                     std::string* report, std::vector<std::string>* warnings) {
    OwnedBitmap loaded;
    int32_t rows = 0;
    // A MacPaint output takes one bit a pixel whatever --depth says, which is why the check below
    // lets that format pass.
    const int32_t depth = c.to == Format::macPaint ? 1 : options.depth;
    if (!formatHoldsDepth(c.to, depth) && c.to != Format::macPaint) {
        *report = c.output + ": a " + formatName(c.to) + " file cannot hold " + std::to_string(depth) +
                  " bits per pixel; --depth 1 writes it";
        return false;
    }
    // To PBM the rows are loaded into the PBM file's own bytes after its header (a loaded bitmap
    // keeps 1 for black, as PBM does), which are then written as they are: no copy of the page.
    std::vector<uint8_t> pbm;
    uint8_t* inPlace = nullptr;
    if (c.to == Format::pbm && depth == 1) {
        // The header alone, empty when there is no memory: then the rows go the usual way, whose
        // encoding reports the lack instead of a file without its header.
        pbm = encodeBlackAndWhite({}, kWidth, kHeight, Format::pbm);
        // Taken before the resize, since pbm.size() then counts the rows too.
        const size_t header = pbm.size();
        try {
            if (header != 0) {
                // The pointer is taken after the resize, because growing the vector may move its
                // bytes; pbm must not grow again while the bitmap uses them. If the resize throws,
                // inPlace stays null and the load goes the usual way.
                pbm.resize(header + size_t(MPF_ROW_BYTES) * kHeight);
                inPlace = pbm.data() + header;
            }
        } catch (const std::bad_alloc&) {
        }
    }
    int32_t result = loadFile(module, io, c.input, depth, &loaded.bitmap, &rows, IoSource(*c.bytes), inPlace);
    Salvaged salvaged;
    if (result != 1) {
        std::string failure;
        // Too little data has two causes that the result does not tell apart: the file ends early,
        // or it goes on past the loader's block. With no row reached, or after a file error, the
        // general message below is used.
        if (result == resultTooLittleData && rows > 0 && !io.failure()) {
            // The loader reads one block: a file that is longer has rows past it.
            failure = (c.bytes->size() > kLoaderBlock
                           ? "row " + std::to_string(rows) + " lies past the first " +
                                 std::to_string(kLoaderBlock) + " bytes, all that the module's loader reads"
                           : "the file ends in row " + std::to_string(rows)) +
                      " " + moduleResult(EntryPoint::load, result);
        } else {
            // Only a row that is too long passes its number on; -1 keeps the row out of the
            // message.
            failure = moduleFailure(EntryPoint::load, result, io.failure(), result == resultRowTooLong ? rows : -1);
        }
        // On success the salvaged picture is in loaded.bitmap, so the code below treats both
        // sources alike. The failure text is handed over so that the salvage reader can use it in
        // its own account.
        if (!options.salvage || !salvageBitmap(*c.bytes, depth, failure, &loaded.bitmap, &salvaged)) {
            *report = c.input + ": " + failure + salvaged.how;
            return false;
        }
        if (salvaged.complete) warnings->push_back(c.input + ": " + salvaged.how);
    }
    // Only part of the picture salvaged: written, but the conversion counts as failed.
    auto partly = [&] {
        // True when the module loaded the page or the salvage was complete. Otherwise the warning
        // replaces the "wrote" report set just before, so this has to be called last.
        if (salvaged.complete || !salvaged.tried) return true;
        *report = "warning: " + c.input + ": " + salvaged.how + "; the other rows are white in " + c.output;
        return false;
    };
    if (c.to == Format::macPaint) {
        if (!saveMacPaint(module, io, c, &loaded.bitmap, options, report)) return false;
        *report = "wrote " + c.output + ": MacPaint 576 x 720 from MacPaint " + c.input;
        return partly();
    }
    // A 1-bit bitmap becomes a 1-bit file; deeper ones the file of the bitmap's depth. A salvaged
    // picture is a bitmap of its own, not the PBM's rows.
    const std::vector<uint8_t> encoded =
        inPlace && bitmapPixels(&loaded.bitmap) == inPlace ? std::move(pbm)
        : depth == 1 ? encodeBlackAndWhite(blackBitsOf(&loaded.bitmap), kWidth, kHeight, c.to)
                     : encodeImage(imageOfBitmap(&loaded.bitmap, depth), c.to, depth);
    std::string error;
    // An empty result is how a failed encoding shows; without this test an empty file would be
    // written and reported as a success.
    if (encoded.empty()) {
        *report = c.output + ": the " + std::string(formatName(c.to)) + " file cannot be made: not enough memory";
        return false;
    }
    if (!writeOutput(c.output, encoded, &error)) {
        *report = c.output + ": " + error;
        return false;
    }
    *report = "wrote " + c.output + ": " + formatName(c.to) + " 576 x 720 from MacPaint " + c.input + " (loaded at " +
              std::to_string(depth) + " bit" + (depth == 1 ? "" : "s") + " per pixel)";
    return partly();
}

bool convertImage(const FilterModule& module, HostIo& io, Conversion& c, const ConvertOptions& options,
                  MemoryBudget& budget, std::string* report, std::vector<std::string>* warnings) {
    std::string error;
    Input& in = *c.bytes;
    // A raw bilevel page of the MacPaint size goes to the module as it is, read once: its rows in
    // the bytes read are the bitmap, with no page of 24 bits, no grey levels, no dithering and no
    // copy. Any other file takes the general way below.
    uint8_t magic[2];
    // The size is tested first, so that only a small file is read whole: at most 72 x 720 + 64 =
    // 51904 bytes. This path takes nothing from the budget.
    if (c.to == Format::macPaint && in.size() <= kLongestRawPbm && in.readAt(0, magic, 2) == 2 && magic[0] == 'P' &&
        magic[1] == '4') {
        std::vector<uint8_t> bytes(size_t(in.size()));
        // Shrinks to the count really read, so a short read leaves no zero bytes that could pass
        // for pixels.
        bytes.resize(in.readAt(0, bytes.data(), bytes.size()));
        OwnedBitmap page;
        // A failed read or a page that does not qualify is no error yet: control goes on to the
        // header reader, which judges the file afresh.
        if (!in.failed() && pageOfMacPaintSizedPbm(bytes, &page.bitmap)) {
            if (!saveMacPaint(module, io, c, &page.bitmap, options, report)) return false;
            *report = "wrote " + c.output + ": MacPaint 576 x 720 from PBM 576 x 720 " + c.input + " (as it is)";
            return true;
        }
    }
    ImageHeader header;
    if (!readImageHeader(in, &header, &error)) {
        *report = c.input + ": " + error;
        // A file of unknown kind may have been meant as MacPaint, so the result kept from the
        // probe is added.
        if (header.format == Format::unknown)
            *report += ", nor MacPaint " + moduleResult(EntryPoint::info, c.probeResult);
        return false;
    }
    // Tested only after the header is read, so that the message can name the input's real format.
    if (c.to != Format::macPaint) {
        *report = c.input + ": a " + std::string(formatName(header.format)) + " image cannot become " +
                  formatName(c.to) + ": one side of a conversion must be MacPaint";
        return false;
    }
    const std::string size = std::to_string(header.width) + " x " + std::to_string(header.height);
    // This refusal has to come before the reservation: acquire would let an oversized request
    // through as soon as nothing else is reserved.
    if (header.memory > budget.total()) {
        *report = c.input + ": the image is too large: " + size + " pixels take about " + megabytes(header.memory) +
                  " to decode, more than the memory limit of " + megabytes(budget.total());
        return false;
    }
    {
        // Declared before page and fitting, so it is destroyed after them and the budget is given
        // back only once they are gone. It is held during the save as well.
        Reservation reserved(budget, header.memory);
        OwnedBitmap page;
        PageFit fitting(header.width, header.height, header.channels, options.fit);
        if (!fitting.begin(&page.bitmap)) {
            *report = c.input + ": there is not enough memory to fit the " + size + " image onto the page";
            return false;
        }
        std::vector<std::string> found;
        const bool decoded =
            decodeImage(in, header, [&](const uint8_t* row, int64_t count) { fitting.addRow(row, count); }, &found, &error);
        // Passed on before the result is tested, so the warnings of a failed decode are kept too.
        for (const std::string& w : found) warnings->push_back(c.input + ": " + w);
        if (!decoded) {
            *report = c.input + ": " + error;
            return false;
        }
        // The reference named in must not be used below this line; header is a separate object and
        // stays valid.
        c.bytes.reset();  // the file is closed, or its bytes given back, once decoded
        if (!saveMacPaint(module, io, c, &page.bitmap, options, report)) return false;
    }
    if (header.frames > 1)
        warnings->push_back(c.input + ": an animated GIF; only its first image is converted");
    *report = "wrote " + c.output + ": MacPaint 576 x 720 from " + formatName(header.format) + " " + size + " " +
              c.input + " (" + fitName(options.fit) + ", " + ditherName(options.save.dither) + ")";
    return true;
}

}  // namespace

// Waits until the bytes fit or nothing is reserved. With a total of 100 and 60 in use, a request
// for 50 waits, since 110 is over 100, and goes on once the 60 are released. The second condition
// keeps a request above the total from waiting for ever: it starts when it is alone.
void MemoryBudget::acquire(uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return used_ + bytes <= total_ || used_ == 0; });
    used_ += bytes;
}

// Expects the same amount that was given to acquire; a larger one would wrap the unsigned count
// and hold up later requests.
void MemoryBudget::release(uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        used_ -= bytes;
    }
    // Wakes all waiters, because their sizes differ and a single one picked might still not fit.
    // The lock is already free by now, so they need not wait for this thread.
    freed_.notify_all();
}

bool classifyInput(const FilterModule& module, HostIo& io, uint64_t limit, Conversion* c, std::string* error,
                   bool keepOpen) {
    auto in = std::make_shared<Input>();
    if (!in->open(c->input, limit, error)) return false;
    uint8_t first[16];
    // A short file gives fewer than 16 bytes, so n goes along to keep the format test within what
    // was read.
    const size_t n = in->readAt(0, first, sizeof first);
    ImageInfo info;
    memset(&info, 0, sizeof info);
    c->probeResult = probeFile(module, io, c->input, &info, IoSource(*in));
    // The extension counts only when neither the module nor the content settles the matter. A PNG
    // named x.mac is thus treated as a PNG unless the module accepts it, while a damaged x.mac
    // still reaches convertMacPaint, which can report or salvage it.
    c->inputIsMacPaint = c->probeResult == 1 || (sniffFormat(first, n) == Format::unknown &&
                                                 formatFromExtension(extensionOf(c->input)) == Format::macPaint);
    if (in->inMemory() || keepOpen) c->bytes = in;
    return true;
}

// Takes the direction from inputIsMacPaint, so classifyInput has to run first. The input is opened
// here only if it was not kept open.
bool convert(const FilterModule& module, HostIo& io, Conversion& c, const ConvertOptions& options,
             MemoryBudget& budget, std::string* report, std::vector<std::string>* warnings) {
    try {
        if (!c.bytes) {
            auto in = std::make_shared<Input>();
            std::string error;
            if (!in->open(c.input, budget.total(), &error)) {
                *report = c.input + ": " + error;
                return false;
            }
            c.bytes = in;
        }
        if (c.bytes->size() == 0) {
            *report = c.input + ": is empty";
            c.bytes.reset();
            return false;
        }
        bool ok = c.inputIsMacPaint ? convertMacPaint(module, io, c, options, report, warnings)
                                    : convertImage(module, io, c, options, budget, report, warnings);
        // The ways out of this function all leave bytes empty, so a Conversion that lives on holds
        // neither an open file nor its contents.
        c.bytes.reset();
        return ok;
    } catch (const std::bad_alloc&) {
        *report = c.input + ": there is not enough memory to convert it";
    } catch (const std::exception& e) {
        *report = c.input + ": " + e.what();
    }
    c.bytes.reset();
    return false;
}

namespace {

const char* const convertAbout =
    "usage: macpaint convert [options] IN OUT\n"
    "       macpaint convert [options] --out-dir DIR FILE...\n"
    "\n"
    "Converts MacPaint files to PNG, PBM or BMP, and PNG, JPEG, GIF, BMP, PBM, PGM, PPM or PAM images\n"
    "to MacPaint. An input's format is told by its content: it is MacPaint when the module recognises\n"
    "it, or when it is no other image and its name ends in .mac, .pntg or .pnt.\n"
    "Of an animated GIF the first image is converted, with a warning.\n"
    "IN - is standard input, OUT - standard output (give --to). The output format comes from --to,\n"
    "else from OUT's extension (.mac, .png, .pbm, .bmp); in a batch, MacPaint files become PNG and\n"
    "other images MacPaint. MacPaint becomes a 1-bit PNG or BMP unless --depth asks for more.\n"
    "An output file appears only once it is complete; an output that would overwrite an input, or\n"
    "another output, refuses the whole run. Nothing is printed on success unless --verbose.\n";

const std::string convertClosing =
    "The images being decoded at once take at most MACPAINT_MEMORY_LIMIT megabytes (default " +
    std::to_string(kDefaultMemoryLimitMegabytes) + "; 1 to " + std::to_string(kLargestMemoryLimitMegabytes) +
    ",\n"
    "half the address space of the 32-bit command; another value is bad usage); an image that needs\n"
    "more fails, the others wait their turn.\n"
    "\n"
    "Exit status: 0 every file converted, 1 a file failed, 2 bad usage.\n";

// `convert IN OUT`.
int runSingle(const Arguments& a) {
    if (a.files.size() != 2) return usageError("convert", "convert needs IN and OUT, or --out-dir DIR and FILEs");
    Conversion c;
    c.input = a.files[0];
    c.output = a.files[1];
    c.to = outputFormat(a.options.to, c.output);
    if (c.to == Format::unknown) return unknownOutputFormat("convert", c.output);
    // Stops before the input is opened, as the finished output would replace the very file being
    // converted.
    if (outputIsInput(c.input, c.output, "converted")) return kFileFailed;
#ifndef _WIN32
    // Standard output that is the input file itself (`convert x.mac - >> x.mac`).
    struct stat out, in;
    // A redirected standard output has no path to compare, so device and inode numbers decide.
    // Only regular files are tested; a terminal or a pipe passes.
    if (isStandardStream(c.output) && !isStandardStream(c.input) && fstat(STDOUT_FILENO, &out) == 0 &&
        S_ISREG(out.st_mode) && stat(c.input.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        printTo(stderr, "macpaint: standard output is the input %s itself; nothing converted\n", c.input.c_str());
        return kFileFailed;
    }
#endif
    uint64_t limit = 0;
    std::string report;
    if (!memoryLimit(&limit, &report)) return usageError("convert", report);
    FilterModule module;
    if (!openModule(&module)) return kFileFailed;
    HostIo io;
    MemoryBudget budget(limit);
    std::vector<std::string> warnings;
    // With keepOpen set, the conversion reads the same open file as the probe, even if the path is
    // replaced in between.
    bool ok = classifyInput(module, io, budget.total(), &c, &report, true);
    if (ok && a.options.salvage) classifyForSalvage(&c);
    // The message from classifyInput lacks the file's name, while the reports of convert already
    // carry one.
    if (!ok) report = c.input + ": " + report;
    else ok = convert(module, io, c, a.options, budget, &report, &warnings);
    // A partly salvaged file counts as not ok, so its warning is printed even without --verbose.
    if (!ok || a.verbose) printTo(stderr, "%s%s\n", ok ? "" : "macpaint: ", report.c_str());
    showWarnings(warnings, a.quiet);
    return ok ? kOk : kFileFailed;
}

int runConvert(const Arguments& a) { return a.outDir.empty() ? runSingle(a) : runBatch(a); }

}  // namespace

const Command convertCommand = {CommandId::convert, convertAbout, convertClosing, runConvert};
