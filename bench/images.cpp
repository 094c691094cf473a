#include "images.h"
#include <math.h>
#include <algorithm>
#include "codec/pack.h"

const ImageKindName kImageKinds[5] = {
    {ImageKind::blank, "blank"}, {ImageKind::lineArt, "line-art"}, {ImageKind::photo, "photo"},
    {ImageKind::noise, "noise"}, {ImageKind::worst, "worst"},
};

namespace {

constexpr int kWidth = 576, kHeight = 720, kRowBytes = 72;

struct Random {
    uint32_t state;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

struct Canvas {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kImageBytes, 0);
    void set(int x, int y) {
        if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) bytes[size_t(y * kRowBytes + x / 8)] |= uint8_t(0x80 >> (x % 8));
    }
    void line(int x0, int y0, int x1, int y1) {
        const int dx = abs(x1 - x0), dy = -abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        for (int error = dx + dy;;) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1) return;
            const int e2 = 2 * error;
            if (e2 >= dy) error += dy, x0 += sx;
            if (e2 <= dx) error += dx, y0 += sy;
        }
    }
    void box(int x0, int y0, int x1, int y1, int thickness) {
        for (int t = 0; t < thickness; ++t) {
            line(x0 + t, y0 + t, x1 - t, y0 + t);
            line(x0 + t, y1 - t, x1 - t, y1 - t);
            line(x0 + t, y0 + t, x0 + t, y1 - t);
            line(x1 - t, y0 + t, x1 - t, y1 - t);
        }
    }
    void circle(int cx, int cy, int r) {
        for (int a = 0; a < 8 * r; ++a) {
            const double t = a * 3.14159265358979 / (4 * r);
            set(cx + int(lround(r * cos(t))), cy + int(lround(r * sin(t))));
        }
    }
};

// A drawing above a page of text: frames, a fan of lines, circles, a hatched panel, and lines
// of 5 x 7 glyphs in words.
std::vector<uint8_t> lineArt() {
    Canvas c;
    c.box(8, 8, kWidth - 9, kHeight - 9, 2);
    for (int i = 0; i <= 12; ++i) c.line(40, 40, 40 + i * 20, 300 - i * 10);
    for (int r = 40; r <= 120; r += 40) c.circle(420, 170, r);
    for (int y = 220; y < 330; ++y)
        for (int x = 300; x < 540; ++x)
            if ((x + y) % 6 == 0) c.set(x, y);
    c.box(300, 220, 539, 329, 1);
    Random random{12345};
    uint64_t glyphs[26];
    for (uint64_t& g : glyphs) g = (uint64_t(random.next()) << 32 | random.next()) & random.next();
    for (int baseline = 370; baseline + 7 < kHeight - 30; baseline += 12) {
        for (int x = 40; x < kWidth - 60;) {
            const int letters = 2 + int(random.next() % 7);
            for (int l = 0; l < letters && x < kWidth - 46; ++l, x += 6) {
                const uint64_t g = glyphs[random.next() % 26];
                for (int bit = 0; bit < 35; ++bit)
                    if (g >> bit & 1) c.set(x + bit % 5, baseline + bit / 5);
            }
            x += 6;
        }
    }
    return c.bytes;
}

// A smooth grey picture (a light sky, a shaded sphere, dark hills) dithered with Floyd-Steinberg.
std::vector<uint8_t> photo() {
    std::vector<float> grey(size_t(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            float g = 235.0f - 0.12f * float(y);
            const float dx = float(x - 330) / 140.0f, dy = float(y - 260) / 140.0f;
            if (dx * dx + dy * dy < 1) g = 40.0f + 190.0f * sqrtf(1 - dx * dx - dy * dy) * (0.6f - 0.4f * dx - 0.3f * dy);
            const float horizon = 470.0f + 40.0f * sinf(float(x) / 57.0f) + 15.0f * sinf(float(x) / 13.0f);
            if (float(y) > horizon) g = 60.0f + 30.0f * sinf(float(x * y) / 900.0f);
            grey[size_t(y * kWidth + x)] = std::min(255.0f, std::max(0.0f, g));
        }
    Canvas c;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float old = grey[size_t(y * kWidth + x)], chosen = old < 128 ? 0.0f : 255.0f, error = old - chosen;
            if (chosen == 0) c.set(x, y);
            auto spread = [&](int xx, int yy, float weight) {
                if (xx >= 0 && xx < kWidth && yy < kHeight) grey[size_t(yy * kWidth + xx)] += error * weight;
            };
            spread(x + 1, y, 7 / 16.0f);
            spread(x - 1, y + 1, 3 / 16.0f);
            spread(x, y + 1, 5 / 16.0f);
            spread(x + 1, y + 1, 1 / 16.0f);
        }
    return c.bytes;
}

}  // namespace

std::vector<uint8_t> makeImage(ImageKind kind) {
    std::vector<uint8_t> image(kImageBytes, 0);
    switch (kind) {
        case ImageKind::blank: break;
        case ImageKind::lineArt: image = lineArt(); break;
        case ImageKind::photo: image = photo(); break;
        case ImageKind::noise: {
            Random random{0x9E3779B9};
            for (uint8_t& b : image) b = uint8_t(random.next() >> 24);
            break;
        }
        case ImageKind::worst:  // 24 groups a b b a row: 96 bytes of chunks, so each row is one literal
            for (size_t i = 0; i < image.size(); ++i) image[i] = i % 3 == 0 ? 0x00 : 0xFF;
            break;
    }
    return image;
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

const BenchImage& benchImage(ImageKind kind) {
    static BenchImage images[5];
    BenchImage& b = images[int(kind)];
    if (b.image.empty()) {
        b.image = makeImage(kind);
        b.packed = packImage(b.image);
        b.file = macPaintFile(b.image);
    }
    return b;
}
