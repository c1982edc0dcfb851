// TIFF files through libtiff, on memory, with error and warning handlers of
// their own for each open (libtiff prints nothing). Any error or warning
// libtiff reports while reading pixels fails the decode, even where libtiff
// would go on: a strip cut short must not leave rows of a stale buffer in the
// image, nor damaged JPEG data inside a TIFF give a grey patch.
//
// Grey and RGB of 8 or 16 bits a sample, samples together, in strips or
// tiles, are read as stored: the first extra sample is alpha, divided out
// only when the file says it is associated. libtiff's RGBA reader would
// premultiply unassociated alpha (losing colour where alpha is low), drop the
// alpha of 16-bit grey, and misplace grey+alpha samples in tiles the
// picture's edge cuts. Every other layout (palettes, bilevel, YCbCr, CMYK,
// planes apart) goes through that reader, whose premultiplied output is turned
// back to straight alpha. Written as 8-bit RGBA, unassociated alpha, LZW.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/image/codec.h"

namespace zan::image::codec {

namespace {

struct Memory {
    const uint8_t* in = nullptr;
    std::string* out = nullptr;
    size_t size = 0, pos = 0;
    int faults = 0;  // errors and warnings reported since the directory was read
};

tmsize_t read_fn(thandle_t h, void* buf, tmsize_t n) {
    Memory* m = static_cast<Memory*>(h);
    if (!m->in || n < 0 || m->pos >= m->size) return 0;
    size_t k = std::min(size_t(n), m->size - m->pos);
    std::memcpy(buf, m->in + m->pos, k);
    m->pos += k;
    return tmsize_t(k);
}

tmsize_t write_fn(thandle_t h, void* buf, tmsize_t n) {
    Memory* m = static_cast<Memory*>(h);
    if (!m->out || n < 0) return -1;
    if (m->out->size() < m->pos + size_t(n)) m->out->resize(m->pos + size_t(n));
    std::memcpy(m->out->data() + m->pos, buf, size_t(n));
    m->pos += size_t(n);
    return n;
}

toff_t seek_fn(thandle_t h, toff_t off, int whence) {
    Memory* m = static_cast<Memory*>(h);
    size_t length = m->out ? m->out->size() : m->size;
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? length : 0;
    uint64_t to = base + off;
    if (to > (uint64_t(1) << 40)) return toff_t(-1);
    m->pos = size_t(to);
    return to;
}

int close_fn(thandle_t) { return 0; }
toff_t size_fn(thandle_t h) {
    Memory* m = static_cast<Memory*>(h);
    return m->out ? m->out->size() : m->size;
}
int map_fn(thandle_t, void**, toff_t*) { return 0; }
void unmap_fn(thandle_t, void*, toff_t) {}

int count_fault(TIFF*, void* memory, const char*, const char*, va_list) {
    ++static_cast<Memory*>(memory)->faults;
    return 1;
}

struct File {
    TIFF* t = nullptr;
    ~File() {
        if (t) TIFFClose(t);
    }
};

// A byte of LZW unpacks to at most about 2,730 bytes of samples; the bound
// is taken for every compression.
constexpr uint64_t most_unpacked_per_byte = 2731;

// `most_alloc` bounds each of libtiff's own allocations (0: no bound).
TIFF* open(Memory& m, const char* mode, tmsize_t most_alloc) {
    TIFFOpenOptions* o = TIFFOpenOptionsAlloc();
    if (!o) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, most_alloc);
    TIFFOpenOptionsSetErrorHandlerExtR(o, count_fault, &m);
    TIFFOpenOptionsSetWarningHandlerExtR(o, count_fault, &m);
    TIFF* t = TIFFClientOpenExt("memory", mode, &m, read_fn, write_fn, seek_fn, close_fn, size_fn, map_fn,
                                unmap_fn, o);
    TIFFOpenOptionsFree(o);
    return t;
}

// A layout read as stored.
struct Layout {
    uint32_t colours = 0;  // 1 grey, 3 RGB
    uint32_t samples = 0;  // a pixel's, extra samples included
    uint32_t bytes = 0;    // a sample's: 1 or 2
    bool alpha = false, associated = false, white_is_zero = false;
    size_t pixel_bytes() const { return size_t(samples) * bytes; }
};

bool stored_layout(TIFF* t, Layout& l) {
    uint16_t bps = 0, spp = 0, planar = PLANARCONFIG_CONTIG, photometric = 0, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &format);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    uint16_t extra_count = 0;
    uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    l.white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    bool grey = l.white_is_zero || photometric == PHOTOMETRIC_MINISBLACK;
    l.colours = photometric == PHOTOMETRIC_RGB ? 3 : grey ? 1 : 0;
    l.samples = spp;
    l.bytes = bps / 8;
    // An extra sample of no stated meaning is taken for straight alpha, as
    // other readers take it.
    l.alpha = extra_count >= 1 && extra;
    l.associated = l.alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
    return l.colours && (bps == 8 || bps == 16) && format == SAMPLEFORMAT_UINT &&
           planar == PLANARCONFIG_CONTIG && spp == l.colours + extra_count;
}

// One pixel's samples as an ARGB word, alpha straight.
uint32_t stored_pixel(const uint8_t* s, const Layout& l) {
    // 65535 * 65535 + 32767 still fits 32 bits, for the division below.
    uint32_t most = l.bytes == 1 ? 255 : 65535;
    auto sample = [&](uint32_t k) -> uint32_t {
        if (l.bytes == 1) return s[k];
        uint16_t v;  // libtiff gives the samples in host order
        std::memcpy(&v, s + 2 * k, 2);
        return v;
    };
    uint32_t a = l.alpha ? sample(l.colours) : most;
    auto colour = [&](uint32_t k) -> uint32_t {
        uint32_t c = sample(l.colours == 1 ? 0 : k);
        if (l.white_is_zero) c = most - c;
        if (l.associated && a < most) c = a ? std::min(most, (c * most + a / 2) / a) : 0;
        return c;
    };
    auto byte = [&](uint32_t v) { return l.bytes == 1 ? v : (v + 128) / 257; };
    return byte(a) << 24 | byte(colour(0)) << 16 | byte(colour(1)) << 8 | byte(colour(2));
}

void stored_row(const uint8_t* s, uint32_t count, const Layout& l, uint32_t* row) {
    for (uint32_t x = 0; x < count; ++x) row[x] = stored_pixel(s + x * l.pixel_bytes(), l);
}

// `most` bounds the buffer a strip's row or a tile takes.
bool read_stored_strips(TIFF* t, const Layout& l, uint64_t most, Raster& out) {
    tmsize_t line = TIFFScanlineSize(t);
    if (line < tmsize_t(out.width * l.pixel_bytes()) || uint64_t(line) > most) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(line));
    for (uint32_t y = 0; y < out.height; ++y) {
        if (TIFFReadScanline(t, buf.data(), y, 0) < 0) return false;
        stored_row(buf.data(), out.width, l, out.pixels + size_t(y) * out.width);
    }
    return true;
}

// Tiles past the right and bottom edges are cut to the picture.
bool read_stored_tiles(TIFF* t, const Layout& l, uint64_t most, Raster& out) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(t, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(t, TIFFTAG_TILELENGTH, &th);
    tmsize_t size = TIFFTileSize(t);
    size_t tile_row = tw * l.pixel_bytes();
    if (tw == 0 || th == 0 || size < tmsize_t(tile_row * th) || uint64_t(size) > most) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(size));
    for (uint32_t ty = 0; ty < out.height; ty += th) {
        for (uint32_t tx = 0; tx < out.width; tx += tw) {
            if (TIFFReadTile(t, buf.data(), tx, ty, 0, 0) < 0) return false;
            uint32_t cols = std::min(tw, out.width - tx), rows = std::min(th, out.height - ty);
            for (uint32_t r = 0; r < rows; ++r)
                stored_row(buf.data() + r * tile_row, cols, l, out.pixels + size_t(ty + r) * out.width + tx);
        }
    }
    return true;
}

bool read_rgba(TIFF* t, Raster& out) {
    if (!TIFFReadRGBAImageOriented(t, out.width, out.height, out.pixels, ORIENTATION_TOPLEFT, 1)) return false;
    size_t n = size_t(out.width) * out.height;
    for (size_t i = 0; i < n; ++i) {
        uint32_t p = out.pixels[i];  // R in the low byte
        uint32_t swapped = (p & 0xFF00FF00u) | (p & 0xFF) << 16 | (p >> 16 & 0xFF);
        out.pixels[i] = straight(swapped);
    }
    return true;
}

}  // namespace

bool decode_tiff(const uint8_t* data, size_t size, Raster& out) {
    Memory m;
    m.in = data;
    m.size = size;
    // A strip's buffer is as large as the header says: a file of a few
    // hundred bytes can claim a gigabyte of samples (many of them a pixel, 16
    // bits each), more than its data could unpack to. libtiff's codecs need a
    // little of their own whatever the size.
    uint64_t most_alloc = std::max<uint64_t>(uint64_t(size) * most_unpacked_per_byte, 1 << 20);
    File f;
    f.t = open(m, "rm", tmsize_t(most_alloc));
    if (!f.t) return false;
    // A directory libtiff could open is taken as it is (unknown tags warn);
    // faults count from here.
    m.faults = 0;
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(f.t, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(f.t, TIFFTAG_IMAGELENGTH, &h)) return false;
    // Bilevel data packs 8 pixels into each unpacked byte.
    if (!out.allocate(w, h, uint64_t(size) * 8 * most_unpacked_per_byte)) return false;
    Layout l;
    bool read = !stored_layout(f.t, l)    ? read_rgba(f.t, out)
                : TIFFIsTiled(f.t)        ? read_stored_tiles(f.t, l, most_alloc, out)
                                          : read_stored_strips(f.t, l, most_alloc, out);
    return read && m.faults == 0;
}

bool encode_tiff(const uint32_t* pixels, uint32_t width, uint32_t height, std::string& out) {
    out.clear();
    Memory m;
    m.out = &out;
    File f;
    f.t = open(m, "w", 0);
    if (!f.t) return false;
    uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
    TIFFSetField(f.t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(f.t, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(f.t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(f.t, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(f.t, TIFFTAG_EXTRASAMPLES, 1, extra);
    TIFFSetField(f.t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(f.t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(f.t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(f.t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(f.t, 0));
    std::vector<uint8_t> row(size_t(width) * 4);
    for (uint32_t y = 0; y < height; ++y) {
        const uint32_t* src = pixels + size_t(y) * width;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t p = src[x];
            row[4 * x] = uint8_t(p >> 16);
            row[4 * x + 1] = uint8_t(p >> 8);
            row[4 * x + 2] = uint8_t(p);
            row[4 * x + 3] = uint8_t(p >> 24);
        }
        if (TIFFWriteScanline(f.t, row.data(), y, 0) < 0) return false;
    }
    if (!TIFFWriteDirectory(f.t)) return false;
    TIFFClose(f.t);
    f.t = nullptr;
    return true;
}

}  // namespace zan::image::codec
