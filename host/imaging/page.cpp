// A raw PBM of the MacPaint size as the page it already is.
#include "page.h"
#include "host/core/host.h"
#include "host/core/pixels.h"
#include "kernel/bitmap.h"

bool pageOfMacPaintSizedPbm(std::vector<uint8_t>& bytes, BitmapDescriptor* bitmap) {
    // "P4", whitespace, the width, whitespace, the height, one whitespace byte, the rows; a
    // comment or any other size leaves the file to the general path.
    size_t at = 2;
    auto space = [&](size_t i) { return i < bytes.size() && (bytes[i] == ' ' || (bytes[i] >= '\t' && bytes[i] <= '\r')); };
    auto number = [&](int32_t* value) {
        while (space(at)) ++at;
        int32_t n = 0;
        size_t digits = 0;
        for (; at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9' && digits < 6; ++at, ++digits)
            n = n * 10 + (bytes[at] - '0');
        *value = n;
        return digits > 0;
    };
    int32_t width = 0, height = 0;
    if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '4' || !space(2) || !number(&width) || !space(at) ||
        !number(&height) || width != MPF_IMAGE_WIDTH || height != MPF_IMAGE_HEIGHT || !space(at))
        return false;
    const size_t data = at + 1;
    if (bytes.size() - data < size_t(MPF_ROW_BYTES) * MPF_IMAGE_HEIGHT) return false;
    bitmapOverRows(&bytes[data], bitmap);
    setWhiteAndBlack(bitmap);
    return true;
}
