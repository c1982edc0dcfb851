// What every format shares: the size checks, the pixel memory a decoder
// fills, and un-premultiplying.
#include <algorithm>
#include <cstdlib>

#include "codecs/image/codec.h"
#include "datatypes/image_backend.h"

namespace zan::image::codec {

bool size_ok(uint64_t w, uint64_t h, uint64_t most_pixels) {
    // The sides are tested before they are multiplied, so an oversized width or height never
    // reaches the product.
    return w > 0 && h > 0 && w <= max_side && h <= max_side && w * h <= max_pixels && w * h <= most_pixels;
}

bool Raster::allocate(uint64_t w, uint64_t h, uint64_t most_pixels) {
    if (!size_ok(w, h, most_pixels)) return false;
    // Freed only once the size has passed, so a refused size leaves the raster as it was.
    std::free(pixels);
    pixels = static_cast<uint32_t*>(alloc_pixels(size_t(w * h * 4)));
    if (!pixels) return false;
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

uint32_t straight(uint32_t p) {
    uint32_t a = p >> 24;
    if (a == 255) return p;
    // Also keeps zero out of the division below.
    if (a == 0) return 0;
    // Rounds to nearest: c 64 at a 128 gives 16384 / 128 = 128. The cap stops a colour above its
    // alpha from spilling into the next channel.
    auto up = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return a << 24 | up(p >> 16 & 0xFF) << 16 | up(p >> 8 & 0xFF) << 8 | up(p & 0xFF);
}

}  // namespace zan::image::codec

