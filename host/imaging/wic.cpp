// Windows: PNG, JPEG, GIF and BMP read and written through the Windows Imaging Component, so the
// Windows build carries no image codec of its own. Every frame is converted to 32bppBGRA, or
// taken as it is in the formats of 16 bits a channel that the PNG decoder gives (so that nothing
// is rounded before the alpha is laid on white), and laid on white here with the same arithmetic
// as the Linux readers; grey is made later by the host's one grey formula. A GIF's first image is
// laid on its screen as on Linux.
#include <windows.h>
#include <wincodec.h>
#include <string.h>
#include <algorithm>
#include "codecs.h"

namespace codecs {
namespace {

// A COM pointer that releases what it holds.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    T** put() { return &p_; }
    T* operator->() const { return p_; }
    T* get() const { return p_; }

private:
    T* p_ = nullptr;
};

// COM on the calling thread for one reading or writing (a batch's threads each have their own).
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        if (SUCCEEDED(result_)) CoUninitialize();
    }

private:
    HRESULT result_;
};

// The input as a read-only stream: reads only move an offset, and a read past the end is noted.
class InputStream : public IStream {
public:
    explicit InputStream(Input& input) : input_(input) {}
    bool ranOut() const { return ranOut_; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
            *out = static_cast<IStream*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The stream lives on its reader's stack and outlives every user.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void* data, ULONG count, ULONG* done) override {
        const size_t n = input_.readAt(at_, data, count);
        at_ += n;
        if (done) *done = ULONG(n);
        if (input_.failed()) return STG_E_READFAULT;
        if (n < count) ranOut_ = true;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? int64_t(at_) : int64_t(input_.size());
        if (origin > STREAM_SEEK_END || base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        at_ = uint64_t(base + move.QuadPart);
        if (position) position->QuadPart = at_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = input_.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

private:
    Input& input_;
    uint64_t at_ = 0;
    bool ranOut_ = false;
};

// WIC's errors in words; others by their code.
std::string wicWords(HRESULT result) {
    struct Known {
        HRESULT code;
        const char* words;
    };
    static const Known known[] = {
        {WINCODEC_ERR_BADHEADER, "the image header is unrecognized"},
        {WINCODEC_ERR_BADIMAGE, "the image is unrecognized"},
        {WINCODEC_ERR_BADSTREAMDATA, "the stream data is corrupt"},
        {WINCODEC_ERR_COMPONENTNOTFOUND, "no decoder takes it"},
        {WINCODEC_ERR_FRAMEMISSING, "it has no frame"},
        {WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "the image format is unknown"},
        {WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "its pixel format is not supported"},
        {WINCODEC_ERR_STREAMREAD, "the stream cannot be read"},
    };
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    for (const Known& k : known)
        if (k.code == result) return std::string(k.words) + ", " + code;
    return std::string("Windows Imaging Component error ") + code;
}

// Every chunk of a PNG whole with a right CRC, up to the end chunk, as libpng checks them on
// Linux (WIC under Wine checks none): false, with the reason, for a critical chunk's wrong CRC
// or a file that ends first; an ancillary chunk's wrong CRC is a warning.
bool pngChunksWhole(Input& input, std::vector<std::string>* warnings, std::string* error) {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> t(256);
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    Stream s(input, 8);
    bool pixels = false;
    for (;;) {
        uint8_t head[8], crc[4], block[4096];
        if (s.read(head, 8) != 8) break;
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        pixels = pixels || type == "IDAT";
        uint64_t left = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 | head[2] << 8 | head[3];
        uint32_t c = 0xFFFFFFFFu;
        for (int i = 4; i < 8; ++i) c = table[(c ^ head[i]) & 0xFF] ^ (c >> 8);
        while (left > 0) {
            const size_t n = s.read(block, left < sizeof block ? size_t(left) : sizeof block);
            if (n == 0) break;
            for (size_t i = 0; i < n; ++i) c = table[(c ^ block[i]) & 0xFF] ^ (c >> 8);
            left -= n;
        }
        if (left > 0 || s.read(crc, 4) != 4) break;
        if ((uint32_t(crc[0]) << 24 | uint32_t(crc[1]) << 16 | uint32_t(crc[2]) << 8 | crc[3]) != ~c) {
            if (!(type[0] & 0x20)) {  // critical
                *error = cannotDecode(Format::png, "its data is damaged (" + type + ": CRC error)");
                return false;
            }
            warnings->push_back(type + ": CRC error");
        }
        if (type == "IEND") return true;
    }
    *error = input.failed() ? readFailure(input) : cannotDecode(Format::png, pixels ? kEndsInImage : kEndsInHeader);
    return false;
}

// One reading: the factory, the decoder, the first frame and what WIC said.
struct WicRead {
    explicit WicRead(Input& input) : stream(input) {}
    bool fail(HRESULT result) {
        this->result = result;
        return false;
    }
    // (The header was read whole before: a file that ends now ends in the pixels.)
    std::string failure(Format format, Input& input) const {
        if (input.failed()) return readFailure(input);
        if (result == E_OUTOFMEMORY) return cannotDecode(format, kNoMemory);
        if (stream.ranOut()) return cannotDecode(format, kEndsInImage);
        return cannotDecode(format, "its data is damaged (" + wicWords(result) + ")");
    }
    // The decoder and its first frame, with the frame's size and place on a GIF's screen.
    bool open() {
        HRESULT r = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                     reinterpret_cast<void**>(factory.put()));
        if (SUCCEEDED(r)) r = factory->CreateDecoderFromStream(&stream, nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
        if (SUCCEEDED(r)) r = decoder->GetFrameCount(&frames);
        if (SUCCEEDED(r) && frames == 0) r = WINCODEC_ERR_FRAMEMISSING;
        if (SUCCEEDED(r)) r = decoder->GetFrame(0, frame.put());
        if (SUCCEEDED(r)) r = frame->GetSize(&frameWidth, &frameHeight);
        if (SUCCEEDED(r)) r = frame->GetPixelFormat(&format);
        if (FAILED(r)) return fail(r);
        screenWidth = frameWidth;
        screenHeight = frameHeight;
        GUID container;
        if (SUCCEEDED(decoder->GetContainerFormat(&container)) && container == GUID_ContainerFormatGif) {
            Com<IWICMetadataQueryReader> screen, image;
            if (SUCCEEDED(decoder->GetMetadataQueryReader(screen.put()))) {
                screenWidth = number(screen.get(), L"/logscrdesc/Width", frameWidth);
                screenHeight = number(screen.get(), L"/logscrdesc/Height", frameHeight);
            }
            if (SUCCEEDED(frame->GetMetadataQueryReader(image.put()))) {
                left = number(image.get(), L"/imgdesc/Left", 0);
                top = number(image.get(), L"/imgdesc/Top", 0);
            }
        }
        return true;
    }
    static UINT number(IWICMetadataQueryReader* reader, const wchar_t* name, UINT otherwise) {
        PROPVARIANT value;
        PropVariantInit(&value);
        UINT n = otherwise;
        if (SUCCEEDED(reader->GetMetadataByName(name, &value)) && value.vt == VT_UI2) n = value.uiVal;
        PropVariantClear(&value);
        return n;
    }
    // 16 bits a channel: the frame's own samples, 1, 3 or 4 of them (grey; R G B; R G B A), each
    // least significant byte first. 0 for a frame read otherwise.
    int deepSamples() const {
        return format == GUID_WICPixelFormat16bppGray ? 1 : format == GUID_WICPixelFormat48bppRGB ? 3
             : format == GUID_WICPixelFormat64bppRGBA ? 4 : 0;
    }
    // A palette's indices: the frame's own, of 1, 2, 4 or 8 bits, looked up here so that an index
    // past the palette is refused as on Linux. 0 for a frame read otherwise.
    int indexBits() const {
        return format == GUID_WICPixelFormat1bppIndexed ? 1 : format == GUID_WICPixelFormat2bppIndexed ? 2
             : format == GUID_WICPixelFormat4bppIndexed ? 4 : format == GUID_WICPixelFormat8bppIndexed ? 8 : 0;
    }
    InputStream stream;
    Com<IWICImagingFactory> factory;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    UINT frames = 0, frameWidth = 0, frameHeight = 0, screenWidth = 0, screenHeight = 0, left = 0, top = 0;
    WICPixelFormatGUID format{};
    HRESULT result = S_OK;
};

}  // namespace

// The header is read here, not by WIC: its decoders under Wine decode the whole file when they are
// made, which must wait until the memory budget has room. The size, the pixels the decoder will
// hold (the frames whole: at most 8 bytes a pixel for PNG, 4 for JPEG and BMP, 1 for each of a
// GIF's images), and a GIF's images counted. A BMP's header was checked by bmp.cpp before.
bool readWicHeader(Input& input, ImageHeader* header, std::string* error) {
    const Format format = header->format;
    uint8_t b[32];
    bool cut = false;
    auto have = [&](uint64_t at, size_t n) {
        cut = input.readAt(at, b, n) != n;
        return !cut;
    };
    auto damaged = [&](const char* why) {
        *error = input.failed() ? readFailure(input)
                                : cannotDecode(format, cut ? std::string(kEndsInHeader) : "its data is damaged (" + std::string(why) + ")");
        return false;
    };
    auto be16 = [&](int i) { return uint64_t(b[i]) << 8 | b[i + 1]; };
    auto le16 = [&](int i) { return uint64_t(b[i + 1]) << 8 | b[i]; };
    uint64_t width = 0, height = 0, held = 0;
    int frames = 1;
    if (format == Format::png) {
        if (!have(8, 25) || memcmp(b + 4, "IHDR", 4) != 0) return damaged("the first chunk is not IHDR");
        width = be16(8) << 16 | be16(10), height = be16(12) << 16 | be16(14);
        held = width * height * (b[16] > 8 ? 8 : 4);
    } else if (format == Format::jpeg) {
        for (uint64_t at = 2;; at += 2 + be16(2)) {  // the marker segments up to the frame's
            if (!have(at, 4) || b[0] != 0xFF) return damaged("a marker is missing");
            const uint8_t m = b[1];
            if (m == 0xDA || m == 0xD9) return damaged("a scan before the frame's header");
            if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
                if (!have(at + 5, 5)) return damaged("");
                height = be16(0), width = be16(2), held = width * height * 4;
                break;
            }
        }
    } else if (format == Format::gif) {
        if (!have(6, 7)) return damaged("");
        width = le16(0), height = le16(2);
        uint64_t at = 13 + (b[4] & 0x80 ? 3u << ((b[4] & 7) + 1) : 0);
        frames = 0;
        for (;;) {  // the blocks: images (descriptor, colour table, code size, data), extensions
            if (!have(at++, 1)) break;
            const uint8_t kind = b[0];
            if (kind == 0x2C) {
                if (!have(at, 9)) break;
                held += le16(4) * le16(6);
                at += 10 + (b[8] & 0x80 ? 3u << ((b[8] & 7) + 1) : 0);
                ++frames;
            } else if (kind == 0x21) {
                ++at;
            } else {
                break;  // the trailer, or what ends the walk
            }
            for (; have(at++, 1) && b[0] != 0;) at += b[0];  // the data's blocks
            if (cut) break;
        }
        if (frames == 0 && cut) return damaged("");
        if (frames == 0) {
            *error = cannotDecode(format, "it holds no image");
            return false;
        }
    } else {
        width = uint64_t(header->width), height = uint64_t(header->height), held = width * height * 4;
    }
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return damaged("a side of more than 2^31 - 1 pixels");
    if (width == 0 || height == 0) {
        *error = cannotDecode(format, "it has no pixels (" + std::to_string(width) + " x " + std::to_string(height) + ")");
        return false;
    }
    header->width = int(width);
    header->height = int(height);
    header->channels = 3;
    header->frames = frames > 1 ? 2 : 1;
    header->memory = held + width * 8 + width * 3 + (1u << 20) + kPageMemory;  // the frames, a converted row, ours
    return true;
}

bool decodeWic(Input& input, const ImageHeader& header, const RowSink& sink, std::vector<std::string>* warnings,
               std::string* error) {
    if (header.format == Format::png && !pngChunksWhole(input, warnings, error)) return false;
    ComScope com;
    WicRead r(input);
    if (!r.open()) {
        *error = r.failure(header.format, input);
        return false;
    }
    if (int(r.screenWidth) != header.width || int(r.screenHeight) != header.height) {
        *error = cannotDecode(header.format, "its data is damaged (the header changed)");
        return false;
    }
    const int deep = r.deepSamples(), indexBits = r.indexBits();
    const bool own = deep || indexBits;  // the frame's own pixels, not converted
    Com<IWICFormatConverter> converter;
    Com<IWICPalette> palette;
    std::vector<WICColor> colours(256);
    UINT count = 0;
    HRESULT result = own ? S_OK : r.factory->CreateFormatConverter(converter.put());
    if (SUCCEEDED(result) && !own)
        result = converter->Initialize(r.frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                       WICBitmapPaletteTypeCustom);
    if (SUCCEEDED(result) && indexBits) result = r.factory->CreatePalette(palette.put());
    if (SUCCEEDED(result) && indexBits) result = r.frame->CopyPalette(palette.get());
    if (SUCCEEDED(result) && indexBits) result = palette->GetColors(UINT(colours.size()), colours.data(), &count);
    IWICBitmapSource* source = own ? static_cast<IWICBitmapSource*>(r.frame.get()) : converter.get();
    if (FAILED(result)) {
        r.fail(result);
        *error = r.failure(header.format, input);
        return false;
    }
    try {
        const size_t width = r.screenWidth, frameWidth = r.frameWidth, pixelBytes = deep ? 2 * size_t(deep) : 4;
        std::vector<uint8_t> line(indexBits ? (frameWidth * size_t(indexBits) + 7) / 8 : frameWidth * pixelBytes),
            row(width * 3);
        // The screen: white above and below the frame (each run handed on as one row), the frame's
        // rows between.
        const UINT start = std::min(r.top, r.screenHeight);
        const UINT end = UINT(std::min<uint64_t>(uint64_t(r.top) + r.frameHeight, r.screenHeight));
        auto white = [&](UINT rows) {
            memset(row.data(), 255, row.size());
            if (rows) sink(row.data(), rows);
        };
        white(start);
        for (UINT y = start; y < end; ++y) {
            memset(row.data(), 255, row.size());
            {
                const WICRect rect = {0, INT(y - r.top), INT(frameWidth), 1};
                result = source->CopyPixels(&rect, UINT(line.size()), UINT(line.size()), line.data());
                if (FAILED(result)) {
                    r.fail(result);
                    *error = r.failure(header.format, input);
                    return false;
                }
                for (size_t x = 0; x < frameWidth; ++x) {
                    const bool shown = r.left + x < width;  // every index checked, shown or not
                    uint8_t* out = &row[(shown ? r.left + x : 0) * 3];
                    if (indexBits) {  // A R G B
                        const size_t bit = x * size_t(indexBits);
                        const UINT i = line[bit / 8] >> (8 - indexBits - int(bit % 8)) & ((1u << indexBits) - 1);
                        if (i >= count) {
                            *error = cannotDecode(header.format, "its data is damaged (colour " + std::to_string(i) +
                                                                     " of a palette of " + std::to_string(count) + ")");
                            return false;
                        }
                        const WICColor c = colours[i];
                        for (int k = 0; k < 3 && shown; ++k) out[k] = onWhite(c >> (16 - 8 * k) & 0xFF, c >> 24, 255);
                        continue;
                    }
                    if (!shown) break;
                    const uint8_t* p = &line[x * pixelBytes];
                    if (deep) {
                        auto sample = [&](int i) { return uint32_t(p[2 * i]) | uint32_t(p[2 * i + 1]) << 8; };
                        const uint32_t a = deep == 4 ? sample(3) : 65535;
                        for (int c = 0; c < 3; ++c) out[c] = onWhite(sample(deep == 1 ? 0 : c), a, 65535);
                    } else {  // B, G, R, A
                        for (int c = 0; c < 3; ++c) out[c] = onWhite(p[2 - c], p[3], 255);
                    }
                }
            }
            sink(row.data(), 1);
        }
        white(r.screenHeight - end);
    } catch (const std::bad_alloc&) {
        *error = cannotDecode(header.format, kNoMemory);
        return false;
    }
    return true;
}

// --- Writing

namespace {

// The bytes of an encoding written into a stream in memory.
std::vector<uint8_t> bytesOf(IStream* stream) {
    HGLOBAL memory = nullptr;
    STATSTG stat;
    std::vector<uint8_t> bytes;
    if (FAILED(GetHGlobalFromStream(stream, &memory)) || FAILED(stream->Stat(&stat, STATFLAG_NONAME))) return bytes;
    const void* data = GlobalLock(memory);
    if (data) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.assign(p, p + size_t(stat.cbSize.QuadPart));
        GlobalUnlock(memory);
    }
    return bytes;
}

std::vector<uint8_t> writeWic(const Picture& p, const GUID& container) {
    ComScope com;
    const bool png = container == GUID_ContainerFormatPng;
    const int bits = p.bitsPerPixel;
    // PNG keeps 1, 4 and 8 bits as grey; BMP as a palette of white and black or of grey levels.
    WICPixelFormatGUID format = bits == 24 ? GUID_WICPixelFormat24bppBGR
                              : bits == 32 ? (png ? GUID_WICPixelFormat32bppBGRA : GUID_WICPixelFormat32bppBGR)
                              : png ? (bits == 1 ? GUID_WICPixelFormatBlackWhite : bits == 4 ? GUID_WICPixelFormat4bppGray
                                                                                            : GUID_WICPixelFormat8bppGray)
                                    : (bits == 1 ? GUID_WICPixelFormat1bppIndexed : bits == 4 ? GUID_WICPixelFormat4bppIndexed
                                                                                             : GUID_WICPixelFormat8bppIndexed);
    const WICPixelFormatGUID wanted = format;
    Com<IWICImagingFactory> factory;
    Com<IStream> stream;
    Com<IWICBitmapEncoder> encoder;
    Com<IWICBitmapFrameEncode> frame;
    Com<IPropertyBag2> properties;
    HRESULT r = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                 reinterpret_cast<void**>(factory.put()));
    if (SUCCEEDED(r)) r = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    if (SUCCEEDED(r)) r = factory->CreateEncoder(container, nullptr, encoder.put());
    if (SUCCEEDED(r)) r = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
    if (SUCCEEDED(r)) r = encoder->CreateNewFrame(frame.put(), properties.put());
    if (SUCCEEDED(r)) r = frame->Initialize(properties.get());
    if (SUCCEEDED(r)) r = frame->SetSize(UINT(p.width), UINT(p.height));
    if (SUCCEEDED(r)) r = frame->SetResolution(72.0, 72.0);
    if (SUCCEEDED(r)) r = frame->SetPixelFormat(&format);
    if (SUCCEEDED(r) && format != wanted) r = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(r) && !png && bits <= 8) {
        const UINT colours = bits == 1 ? 2 : 1u << bits;
        std::vector<WICColor> entries(colours);
        for (UINT i = 0; i < colours; ++i) {
            const UINT level = bits == 1 ? (i ? 0 : 255) : i * 255 / (colours - 1);  // 1 bit: 0 white, 1 black
            entries[i] = level * 0x010101u;  // no alpha: the BMP's palette keeps the fourth byte 0
        }
        Com<IWICPalette> palette;
        r = factory->CreatePalette(palette.put());
        if (SUCCEEDED(r)) r = palette->InitializeCustom(entries.data(), colours);
        if (SUCCEEDED(r)) r = frame->SetPalette(palette.get());
    }
    const size_t width = size_t(p.width);
    const size_t stride = (width * size_t(bits) + 31) / 32 * 4;
    std::vector<uint8_t> line(stride);
    for (int y = 0; SUCCEEDED(r) && y < p.height; ++y) {
        const uint8_t* row = p.row(y);
        std::fill(line.begin(), line.end(), 0);
        if (bits == 1) {  // PBM's bits are 1 for black: WIC's black and white has 1 white
            for (size_t i = 0; i < (width + 7) / 8; ++i) line[i] = png ? uint8_t(~row[i]) : row[i];
        } else {
            for (size_t x = 0; x < width; ++x) {
                if (bits == 4) line[x / 2] |= uint8_t((row[x] * 15 + 127) / 255 << (x % 2 ? 0 : 4));
                else if (bits == 8) line[x] = row[x];
                else {
                    uint8_t* q = &line[x * size_t(bits / 8)];
                    q[0] = row[3 * x + 2], q[1] = row[3 * x + 1], q[2] = row[3 * x];
                    if (bits == 32) q[3] = 255;
                }
            }
        }
        r = frame->WritePixels(1, UINT(stride), UINT(stride), line.data());
    }
    if (SUCCEEDED(r)) r = frame->Commit();
    if (SUCCEEDED(r)) r = encoder->Commit();
    return SUCCEEDED(r) ? bytesOf(stream.get()) : std::vector<uint8_t>();
}

}  // namespace

std::vector<uint8_t> writePng(const Picture& picture) {
    try {
        return writeWic(picture, GUID_ContainerFormatPng);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::vector<uint8_t> writeBmp(const Picture& picture) {
    try {
        return writeWic(picture, GUID_ContainerFormatBmp);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

}  // namespace codecs
