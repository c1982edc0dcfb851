// JPEG files through TurboJPEG, into BGRA words (alpha 255). A warning stops
// decoding, so a truncated file fails instead of giving a grey or black tail.
// CMYK and YCCK files are decoded to CMYK and turned into RGB by the plain
// ink formula (no colour profile). No EXIF rotation is applied. Written at
// quality 90 with 4:2:0 chroma subsampling; alpha is dropped, colours are kept.
#include <turbojpeg.h>

#include <cstring>

#include "codecs/image/codec.h"

namespace zan::image::codec {

namespace {
struct Handle {
    tjhandle h;
    explicit Handle(tjhandle x) : h(x) {}
    ~Handle() {
        if (h) tjDestroy(h);
    }
};

// Whether an Adobe segment (APP14) comes before the first scan. Adobe's
// programs, and libjpeg after them, store CMYK inverted (255 is no ink) and
// mark it so; CMYK without the mark is taken as plain ink amounts.
bool adobe_marked(const uint8_t* d, size_t n) {
    size_t p = 2;
    while (p + 4 <= n && d[p] == 0xFF) {
        uint8_t m = d[p + 1];
        if (m == 0xFF) {  // fill byte
            ++p;
            continue;
        }
        if (m == 0xDA || m == 0xD9) return false;
        size_t length = size_t(d[p + 2]) << 8 | d[p + 3];
        if (m == 0xEE && length >= 7 && p + 9 <= n && std::memcmp(d + p + 4, "Adobe", 5) == 0) return true;
        p += 2 + length;
    }
    return false;
}

// CMYK bytes, four a pixel, into BGRA words in the same place.
void cmyk_to_bgra(uint32_t* px, size_t count, bool inverted) {
    auto* b = reinterpret_cast<uint8_t*>(px);
    for (size_t i = 0; i < count; ++i, b += 4) {
        uint32_t c = b[0], m = b[1], y = b[2], k = b[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        // What is left of each primary after its ink and the black ink.
        uint32_t r = (c * k + 127) / 255, g = (m * k + 127) / 255, bl = (y * k + 127) / 255;
        px[i] = 0xFF000000u | r << 16 | g << 8 | bl;
    }
}
}  // namespace

bool decode_jpeg(const uint8_t* data, size_t size, Raster& out) {
    if (size > 0xFFFFFFFFu) return false;
    Handle t(tjInitDecompress());
    if (!t.h) return false;
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(t.h, data, (unsigned long)size, &w, &h, &sub, &space) != 0) return false;
    // An 8x8 block costs at least a few bits even when flat.
    if (!out.allocate(uint64_t(w), uint64_t(h), uint64_t(size) * 256 + 4096)) return false;
    bool cmyk = space == TJCS_CMYK || space == TJCS_YCCK;
    int rc = tjDecompress2(t.h, data, (unsigned long)size, reinterpret_cast<unsigned char*>(out.pixels), w,
                           w * 4, h, cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_STOPONWARNING | TJFLAG_NOREALLOC);
    if (rc != 0) return false;
    if (cmyk) cmyk_to_bgra(out.pixels, size_t(w) * size_t(h), adobe_marked(data, size));
    return true;
}

bool encode_jpeg(const uint32_t* pixels, uint32_t width, uint32_t height, std::string& out) {
    Handle t(tjInitCompress());
    if (!t.h) return false;
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    int rc = tjCompress2(t.h, reinterpret_cast<const unsigned char*>(pixels), int(width), int(width * 4),
                         int(height), TJPF_BGRA, &buf, &size, TJSAMP_420, 90, 0);
    if (rc == 0) out.assign(reinterpret_cast<const char*>(buf), size);
    tjFree(buf);
    return rc == 0;
}

}  // namespace zan::image::codec
