// JPEG through libjpeg-turbo: scanlines one at a time into the rows, grey or colour (CMYK turned
// into colour here), the memory libjpeg may take bounded by the header's estimate. Corrupt data
// that libjpeg would pass over with a warning, and a file that ends early, end the decoding.
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <jpeglib.h>
#include <jerror.h>
#include "codecs.h"

namespace codecs {
namespace {

// More scans than any encoder writes; a file of many more makes each one decode the whole image
// again.
constexpr int kMostScans = 1000;

struct JpegRead {
    explicit JpegRead(Input& in, std::vector<std::string>* w) : input(in), warnings(w) {
        memset(&cinfo, 0, sizeof cinfo);
        memset(&source, 0, sizeof source);
        memset(&progress, 0, sizeof progress);
        cinfo.err = jpeg_std_error(&errors);
        errors.error_exit = onError;
        errors.emit_message = onMessage;
        cinfo.client_data = this;
        source.init_source = [](j_decompress_ptr) {};
        source.fill_input_buffer = onFill;
        source.skip_input_data = onSkip;
        source.resync_to_restart = jpeg_resync_to_restart;
        source.term_source = [](j_decompress_ptr) {};
        progress.progress_monitor = onProgress;
    }
    ~JpegRead() { jpeg_destroy_decompress(&cinfo); }
    // Makes the decompressor and reads the header; inside the caller's setjmp, since making it
    // can fail too.
    void start() {
        jpeg_create_decompress(&cinfo);
        cinfo.src = &source;
        cinfo.progress = &progress;
        jpeg_read_header(&cinfo, TRUE);
    }
    static JpegRead& of(j_common_ptr cinfo) { return *static_cast<JpegRead*>(cinfo->client_data); }
    // libjpeg's callbacks are called from C: nothing may be thrown through them.
    void stop(const char* why) {
        try {
            message = why;
        } catch (const std::bad_alloc&) {
        }
        longjmp(jump, 1);
    }
    static void onError(j_common_ptr cinfo) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        JpegRead& r = of(cinfo);
        r.code = cinfo->err->msg_code;
        r.stop(text);
    }
    // Warnings about corrupt data end the decoding; the others are passed on.
    static void onMessage(j_common_ptr cinfo, int level) {
        if (level >= 0) return;  // trace messages
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        JpegRead& r = of(cinfo);
        switch (cinfo->err->msg_code) {
            case JWRN_BOGUS_PROGRESSION: case JWRN_HIT_MARKER: case JWRN_HUFF_BAD_CODE: case JWRN_JPEG_EOF:
            case JWRN_MUST_RESYNC: case JWRN_NOT_SEQUENTIAL:
                r.stop(text);
                break;
            default:
                try {
                    if (r.warnings) r.warnings->push_back(text);
                } catch (const std::bad_alloc&) {
                }
        }
    }
    static boolean onFill(j_decompress_ptr cinfo) {
        JpegRead& r = of(reinterpret_cast<j_common_ptr>(cinfo));
        const size_t n = r.input.readAt(r.at, r.block, sizeof r.block);
        r.at += n;
        if (n == 0) {
            r.ranOut = true;
            r.stop("the file ends");
        }
        r.source.next_input_byte = r.block;
        r.source.bytes_in_buffer = n;
        return TRUE;
    }
    static void onSkip(j_decompress_ptr cinfo, long count) {
        JpegRead& r = of(reinterpret_cast<j_common_ptr>(cinfo));
        if (count <= 0) return;
        if (size_t(count) <= r.source.bytes_in_buffer) {
            r.source.next_input_byte += count;
            r.source.bytes_in_buffer -= size_t(count);
        } else {
            r.at += uint64_t(count) - r.source.bytes_in_buffer;
            r.source.bytes_in_buffer = 0;
        }
    }
    static void onProgress(j_common_ptr cinfo) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (d->input_scan_number > kMostScans) of(cinfo).stop("more than 1000 scans");
    }
    std::string failure(bool inHeader) const {
        if (input.failed()) return readFailure(input);
        if (ranOut) return cannotDecode(Format::jpeg, inHeader ? kEndsInHeader : kEndsInImage);
        if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE) return cannotDecode(Format::jpeg, kNoMemory);
        // Lossless and hierarchical coding, and samples of 12 or 16 bits, are JPEG all the same.
        if (code == JERR_SOF_UNSUPPORTED || code == JERR_BAD_PRECISION)
            return cannotDecode(Format::jpeg, "it is coded in a way this command does not read (" + message + ")");
        return cannotDecode(Format::jpeg, "its data is damaged (" + message + ")");
    }

    Input& input;
    std::vector<std::string>* warnings;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    jmp_buf jump;
    uint64_t at = 0;
    bool ranOut = false;
    int code = 0;
    std::string message;
    uint8_t block[1 << 16];
    std::vector<uint8_t> samples, row;
};

// The colour spaces read, and what libjpeg is asked to give for them.
bool chooseOutput(JpegRead& r, std::string* error) {
    switch (r.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE: r.cinfo.out_color_space = JCS_GRAYSCALE; return true;
        case JCS_YCbCr: case JCS_RGB: r.cinfo.out_color_space = JCS_RGB; return true;
        case JCS_CMYK: case JCS_YCCK: r.cinfo.out_color_space = JCS_CMYK; return true;
        default:
            *error = cannotDecode(Format::jpeg, "its " + std::to_string(r.cinfo.num_components) +
                                                    " colour components are in no colour space this command reads");
            return false;
    }
}

// libjpeg's rows of samples, ours, and for a file of several scans its coefficients for the
// whole image (two bytes each, every block of every component).
uint64_t jpegMemory(JpegRead& r) {
    const uint64_t w = r.cinfo.image_width, components = uint64_t(r.cinfo.num_components);
    uint64_t memory = w * components * 64 + w * 8 + (2u << 20) + kPageMemory;
    if (jpeg_has_multiple_scans(&r.cinfo)) {
        for (int c = 0; c < r.cinfo.num_components; ++c) {
            const jpeg_component_info& info = r.cinfo.comp_info[c];
            memory += (uint64_t(info.width_in_blocks) + uint64_t(info.h_samp_factor)) *
                      (uint64_t(info.height_in_blocks) + uint64_t(info.v_samp_factor)) * DCTSIZE2 * sizeof(JCOEF);
        }
    }
    return memory;
}

bool readHeader(JpegRead& r, ImageHeader* header, std::string* error) {
    if (setjmp(r.jump)) {
        *error = r.failure(true);
        return false;
    }
    r.start();
    if (!chooseOutput(r, error)) return false;
    header->width = int(r.cinfo.image_width);
    header->height = int(r.cinfo.image_height);
    header->channels = r.cinfo.out_color_space == JCS_GRAYSCALE ? 1 : 3;
    header->memory = jpegMemory(r);
    return true;
}

bool decode(JpegRead& r, const ImageHeader& header, const RowSink& sink, std::string* error) {
    if (setjmp(r.jump)) {
        *error = r.failure(false);
        return false;
    }
    r.start();
    if (!chooseOutput(r, error)) return false;
    r.cinfo.mem->max_memory_to_use = long(header.memory - kPageMemory > 0x7FFFFFFF ? 0x7FFFFFFF : header.memory - kPageMemory);
    jpeg_start_decompress(&r.cinfo);
    const size_t width = r.cinfo.output_width, components = size_t(r.cinfo.output_components);
    if (int(width) != header.width || int(r.cinfo.output_height) != header.height) r.stop("the header changed");
    r.samples.resize(width * components);
    r.row.resize(width * size_t(header.channels));
    // Adobe's CMYK files (Photoshop's and most others') keep each ink inverted: 255 is none.
    const bool inverted = r.cinfo.saw_Adobe_marker;
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW line = r.samples.data();
        jpeg_read_scanlines(&r.cinfo, &line, 1);
        const uint8_t* row = r.samples.data();
        if (r.cinfo.out_color_space == JCS_CMYK) {
            for (size_t x = 0; x < width; ++x) {
                const uint8_t* p = &r.samples[4 * x];
                const uint32_t k = inverted ? p[3] : 255u - p[3];
                for (int c = 0; c < 3; ++c) r.row[3 * x + size_t(c)] = uint8_t(((inverted ? p[c] : 255u - p[c]) * k + 127) / 255);
            }
            row = r.row.data();
        }
        sink(row, 1);
    }
    jpeg_finish_decompress(&r.cinfo);  // the rest of the file, to its end marker
    return true;
}

}  // namespace

bool readJpegHeader(Input& input, ImageHeader* header, std::string* error) {
    std::unique_ptr<JpegRead> r(new JpegRead(input, nullptr));
    return readHeader(*r, header, error);
}

bool decodeJpeg(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
                std::string* error) {
    try {
        std::unique_ptr<JpegRead> r(new JpegRead(input, warnings));
        return decode(*r, header, sink, error);
    } catch (const std::bad_alloc&) {
        *error = cannotDecode(Format::jpeg, kNoMemory);
        return false;
    }
}

}  // namespace codecs
