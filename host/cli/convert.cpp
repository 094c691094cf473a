#include "convert.h"
#include <string.h>
#include "files.h"
#include "salvaged.h"
#include "kernel/bitmap.h"

namespace {

constexpr int kWidth = MPF_IMAGE_WIDTH, kHeight = MPF_IMAGE_HEIGHT;

// Frees a stand-in kernel bitmap when it goes out of scope.
struct OwnedBitmap {
    BitmapDescriptor bitmap{};
    ~OwnedBitmap() {
        if (bitmapPixels(&bitmap)) kernelFreeBitmap(&bitmap);
    }
};

const char* fitName(Fit fit) { return fit == Fit::contain ? "contain" : fit == Fit::cover ? "cover" : "stretch"; }
const char* ditherName(Dither d) {
    return d == Dither::atkinson ? "atkinson" : d == Dither::floydSteinberg ? "floyd-steinberg" : "threshold";
}

}  // namespace

std::string moduleFailure(int32_t result, const HostIo& io, int32_t row) {
    std::string code = " (module result " + std::to_string(result);
    if (io.failedCall) {
        std::string call = io.failedCall;
        std::string what = call == "create" ? "cannot be created" : call == "open" ? "cannot be opened"
                         : call == "read" ? "cannot be read" : call == "write" ? "cannot be written"
                         : "the " + call + " failed";
        return what + ": " + errorText(io.failedErrno) + code + ": " + resultWords(result) + ")";
    }
    std::string text = resultWords(result);
    if (row >= 0) text += ", at row " + std::to_string(row);
    return text + code + ")";
}

namespace {

int64_t rounded(int64_t numerator, int64_t denominator) { return (2 * numerator + denominator) / (2 * denominator); }

}  // namespace

bool fittedBitmap(const Image& image, Fit fit, BitmapDescriptor* bitmap) {
    int64_t w = image.width, h = image.height;
    bool wider = w * kHeight > h * kWidth;
    int64_t pageW = w, pageH = h;  // the bitmap's size
    if (fit == Fit::contain) {
        if (wider) pageH = rounded(w * kHeight, kWidth);
        else pageW = rounded(h * kWidth, kHeight);
    } else if (fit == Fit::cover) {
        if (wider) pageW = rounded(h * kWidth, kHeight);
        else pageH = rounded(w * kHeight, kWidth);
    }
    pageW = pageW < 1 ? 1 : pageW;
    pageH = pageH < 1 ? 1 : pageH;
    if (pageW > 65536 || pageH > 65536 || !kernelCreateBitmap(bitmap, int32_t(pageW), int32_t(pageH), 24))
        return false;
    // Where image pixel (0, 0) lands on the page; negative when cover cuts it off.
    int64_t left = (pageW - w) / 2, top = (pageH - h) / 2;
    for (int64_t y = 0; y < pageH; ++y) {
        uint8_t* line = bitmapPixels(bitmap) + y * bitmapStride(bitmap);
        memset(line, 0xFF, size_t(pageW) * 3);
        int64_t sy = y - top;
        if (sy < 0 || sy >= h) continue;
        // The columns of the page the image covers.
        const int64_t from = left > 0 ? left : 0, to = left + w < pageW ? left + w : pageW;
        const uint8_t* p = &image.pixels[size_t((sy * w + from - left) * image.channels)];
        uint8_t* q = line + 3 * from;
        if (image.channels == 3) {
            for (int64_t x = from; x < to; ++x, p += 3, q += 3) q[0] = p[2], q[1] = p[1], q[2] = p[0];
        } else {
            for (int64_t x = from; x < to; ++x, ++p, q += 3) q[0] = q[1] = q[2] = *p;
        }
    }
    return true;
}

namespace {

Image imageOfBitmap(BitmapDescriptor* bitmap) {
    Image image;
    image.width = bitmap->width;
    image.height = bitmap->height;
    image.channels = 3;
    image.pixels.resize(size_t(image.width) * image.height * 3);
    bool grey = true;
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* rgb = &image.pixels[size_t(y) * image.width * 3];
        colourRow(bitmap, y, rgb);
        for (int32_t x = 0; x < image.width && grey; ++x) grey = rgb[3 * x] == rgb[3 * x + 1] && rgb[3 * x] == rgb[3 * x + 2];
    }
    if (grey) {
        for (size_t i = 0; i < size_t(image.width) * image.height; ++i) image.pixels[i] = image.pixels[3 * i];
        image.pixels.resize(size_t(image.width) * image.height);
        image.channels = 1;
    }
    return image;
}

// A PBM straight from a 1-bit bitmap's rows.
std::vector<uint8_t> pbmOfOneBitBitmap(BitmapDescriptor* bitmap) {
    const std::string header = "P4\n" + std::to_string(bitmap->width) + " " + std::to_string(bitmap->height) + "\n";
    const size_t rowBytes = size_t(bitmap->width + 7) / 8;
    std::vector<uint8_t> pbm(header.begin(), header.end());
    pbm.resize(header.size() + rowBytes * bitmap->height);
    for (int32_t y = 0; y < bitmap->height; ++y) blackBitsRow(bitmap, y, &pbm[header.size() + y * rowBytes]);
    return pbm;
}

}  // namespace

bool saveMacPaint(const FilterModule& module, HostIo& io, const std::string& output, const std::string& storedName,
                  BitmapDescriptor* bitmap, const SaveOptions& options, std::string* report) {
    std::string temporary = temporaryNameFor(output);
    io.clearFailure();
    int32_t result = saveFile(module, io, temporary, storedName, bitmap, options);
    if (result != 1) {
        removeFile(temporary);
        *report = output + ": " + moduleFailure(result, io);
        return false;
    }
    std::string error;
    if (!commitOutput(temporary, output, &error)) {
        removeFile(temporary);
        *report = output + ": " + error;
        return false;
    }
    return true;
}

void classifyInput(const FilterModule& module, HostIo& io, Conversion* c) {
    ImageInfo info;
    c->probeResult = probeFile(module, io, c->input, &info);
    c->inputIsMacPaint = c->probeResult == 1 || formatFromExtension(extensionOf(c->input)) == Format::macPaint;
}

bool convert(const FilterModule& module, HostIo& io, const Conversion& c, const ConvertOptions& options,
             std::string* report, std::string* notes) {
    std::string error;
    if (c.inputIsMacPaint) {
        OwnedBitmap loaded;
        int32_t rows = 0;
        int32_t depth = c.to == Format::macPaint ? 1 : options.depth;
        io.clearFailure();
        int32_t result = loadFile(module, io, c.input, depth, &loaded.bitmap, &rows);
        Salvaged salvaged;
        if (result != 1) {
            bool atRow = result == resultRowTooLong || (result == resultTooLittleData && rows > 0);
            const std::string failure = moduleFailure(result, io, atRow ? rows : -1);
            if (!options.salvage || !salvageBitmap(c.input, depth, failure, &loaded.bitmap, &salvaged)) {
                *report = c.input + ": " + failure + salvaged.how;
                return false;
            }
            if (salvaged.complete && notes) *notes += c.input + ": " + salvaged.how + "\n";
        }
        // Only part of the picture salvaged: written, but the conversion counts as failed.
        auto partly = [&] {
            if (salvaged.complete || !salvaged.tried) return true;
            *report = "warning: " + c.input + ": " + salvaged.how + "; the other rows are white in " + c.output;
            return false;
        };
        if (c.to == Format::macPaint) {
            if (!saveMacPaint(module, io, c.output, baseName(c.output), &loaded.bitmap, options.save, report)) return false;
            *report = "wrote " + c.output + ": MacPaint 576 x 720 from MacPaint " + c.input;
            return partly();
        }
        const std::vector<uint8_t> encoded = c.to == Format::pbm && depth == 1
                                                 ? pbmOfOneBitBitmap(&loaded.bitmap)
                                                 : encodeImage(imageOfBitmap(&loaded.bitmap), c.to);
        if (!writeOutput(c.output, encoded, &error)) {
            *report = c.output + ": " + error;
            return false;
        }
        *report = "wrote " + c.output + ": " + formatName(c.to) + " 576 x 720 from MacPaint " + c.input +
                  " (loaded at " + std::to_string(depth) + " bit" + (depth == 1 ? "" : "s") + " per pixel)";
        return partly();
    }

    std::vector<uint8_t> bytes;
    if (!readWholeFile(c.input, &bytes, &error)) {
        *report = c.input + ": " + error;
        return false;
    }
    Format format = sniffFormat(bytes);
    Image image;
    if (!decodeImage(bytes, &image, &error)) {
        *report = c.input + ": " + error;
        if (format == Format::unknown)
            *report += ", nor MacPaint (module result " + std::to_string(c.probeResult) + ": " +
                       resultWords(c.probeResult) + ")";
        return false;
    }
    if (c.to != Format::macPaint) {
        *report = c.input + ": a " + std::string(formatName(format)) + " image cannot become " + formatName(c.to) +
                  ": one side of a conversion must be MacPaint";
        return false;
    }
    OwnedBitmap page;
    if (!fittedBitmap(image, options.fit, &page.bitmap)) {
        *report = c.input + ": the image is too large (" + std::to_string(image.width) + " x " +
                  std::to_string(image.height) + ")";
        return false;
    }
    if (!saveMacPaint(module, io, c.output, baseName(c.output), &page.bitmap, options.save, report)) return false;
    *report = "wrote " + c.output + ": MacPaint 576 x 720 from " + formatName(format) + " " +
              std::to_string(image.width) + " x " + std::to_string(image.height) + " " + c.input + " (" +
              fitName(options.fit) + ", " + ditherName(options.save.dither) + ")";
    return true;
}
