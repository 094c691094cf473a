#include "images.h"
#include "codec/pack.h"
#include "testkit/gallery.h"

const ImageKindName kImageKinds[5] = {
    {ImageKind::blank, "blank"}, {ImageKind::lineArt, "line-art"}, {ImageKind::photo, "photo"},
    {ImageKind::noise, "noise"}, {ImageKind::worst, "worst"},
};

namespace {
constexpr int kHeight = 720, kRowBytes = 72;
}  // namespace

// The test kit's gallery; the benchmarks' worst case is its stripes (24 groups 00 FF FF a row:
// 96 bytes of chunks, so each row is one literal).
std::vector<uint8_t> makeImage(ImageKind kind) {
    static const gallery::ImageKind kinds[] = {gallery::ImageKind::blank, gallery::ImageKind::lineArt,
                                               gallery::ImageKind::ditheredPhoto, gallery::ImageKind::noise,
                                               gallery::ImageKind::stripes};
    return gallery::makeImage(kinds[int(kind)]);
}

std::vector<uint8_t> macPaintFile(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> file(size_t(macpaint::fileBlockBytes(kHeight)));
    macpaint::FileBuilder built = macpaint::startFile(file.data(), kHeight);
    for (int y = 0; y < kHeight; ++y) macpaint::addRow(&built, &image[size_t(y * kRowBytes)], false);
    file.resize(size_t(macpaint::finishFile(&built, "image.mac")));
    return file;
}

std::vector<uint8_t> packImage(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> packed(size_t(kHeight) * macpaint::kMaxPackedRowBytes);
    size_t length = 0;
    for (int y = 0; y < kHeight; ++y) length += size_t(macpaint::packRow(&image[size_t(y * kRowBytes)], false, &packed[length]));
    packed.resize(length);
    return packed;
}

// The worst case as other writers pack it: each row 24 groups of a literal of one byte and a run
// of two, 48 chunks and 96 bytes a row.
std::vector<uint8_t> worstChunks(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> packed;
    for (size_t i = 0; i < image.size(); i += 3) packed.insert(packed.end(), {0x00, image[i], 0xFF, image[i + 1]});
    return packed;
}

const BenchImage& benchImage(ImageKind kind) {
    static BenchImage images[5];
    BenchImage& b = images[int(kind)];
    if (b.image.empty()) {
        b.image = makeImage(kind);
        b.packed = kind == ImageKind::worst ? worstChunks(b.image) : packImage(b.image);
        b.file = macPaintFile(b.image);
    }
    return b;
}
