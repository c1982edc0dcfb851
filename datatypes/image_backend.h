// The image back end: pixel storage behind image! values, and the interface
// the clipboard, the GUI, Zanbin and the file codecs (codecs/image/) use.
//
// An image! cell holds the node of a record: a small byte series of words
// (flags, size w | h << 16, externals index, the bitmap's address beside the
// index so that a pixel access reads it directly). The externals entry (kind
// "image") owns a Bitmap whose pixels sit on the C heap and never move, so a
// drawing surface may wrap them; the collector's release callback frees them
// once no image! refers to the record. Pixels are 32-bit words
// A<<24|R<<16|G<<8|B, rows top-down, stride 4w, straight alpha; in memory the
// bytes run B, G, R, A.
//
// The GUI back end keeps a premultiplied surface in the device slot. It sets
// `drawn` after drawing into it; the next pixel access calls its sync hook,
// which writes the straight pixels back. Writers set `written` so that the
// back end rebuilds its surface. The device is kept while `used` is set
// between two collections, else released by the marker.
#pragma once

#include <cstddef>
#include <cstdint>

#include <cstring>
#include <vector>

#include "runtime/cell.h"
#include "runtime/memory.h"

namespace zan::image {

// The largest image: a side of 65,535 and 2^28 pixels.
constexpr uint64_t max_side = 65535;
constexpr uint64_t max_pixels = uint64_t(1) << 28;

namespace flag {
constexpr uint32_t written = 0x02;  // pixels written since the device surface was made
constexpr uint32_t drawn = 0x20;    // the device surface is newer than the pixels
constexpr uint32_t used = 0x40;     // the device surface was used since the last collection
}  // namespace flag

struct Bitmap {
    uint32_t* pixels = nullptr;
    uint32_t width = 0, height = 0;
    void* device = nullptr;
};

struct DeviceHooks {
    void (*release)(void* device) = nullptr;
    // Writes the device surface's pixels, un-premultiplied, into the bitmap.
    void (*sync)(Bitmap& bitmap, void* device) = nullptr;
    // What a face shows on screen as a new image!, none! without a window.
    Cell (*capture_face)(const Cell& face) = nullptr;
};
void set_device_hooks(const DeviceHooks& hooks);

inline uint32_t size_word(uint32_t w, uint32_t h) { return w | h << 16; }
inline uint32_t width_of(const Cell& img) { return img.w3 & 0xFFFF; }
inline uint32_t height_of(const Cell& img) { return img.w3 >> 16; }
inline uint32_t pixel_count(const Cell& img) { return width_of(img) * height_of(img); }

// --- records ----------------------------------------------------------------------

uint32_t record_flags(Node record);
void set_record_flags(Node record, uint32_t flags);
// The record's bitmap, nullptr once its pixels were released.
Bitmap* bitmap_of(Node record);
// The pixel words for reading (drawn pixels synced first) or writing (also
// sets `written`); access error bad-media when the pixels were released.
// Valid until the next allocation.
uint32_t* read_pixels(Node record);
uint32_t* write_pixels(Node record);

// The record's words, by index.
enum RecordWord : uint32_t { w_flags = 0, w_size = 1, w_index = 2, w_bitmap = 4, record_words = 6 };

// The pixel words when they may be used as they stand (a record with pixels,
// no drawing to sync), else nullptr: then read_pixels or write_pixels, which
// sync or raise. Pixel loops read and write through it inline. Writing sets
// `written`. Valid until the next allocation.
template <bool Write>
[[gnu::always_inline]] inline uint32_t* ready_pixels(Node record) {
    if (!record) return nullptr;
    auto* w = reinterpret_cast<uint32_t*>(memory::buffer_inline(record)->at_head());
    Bitmap* b;
    std::memcpy(&b, w + w_bitmap, sizeof b);
    if (!b || !b->pixels || (w[w_flags] & flag::drawn)) return nullptr;
    if constexpr (Write) w[w_flags] |= flag::written;
    return b->pixels;
}

// A record over malloc'd pixels, which it then owns (also on failure).
Node make_record(uint32_t* pixels, uint32_t width, uint32_t height);
// Writes an image! (head 0) over the record into the cell; a null record
// gives an empty image of the given size.
void init_image(Cell& cell, Node record, uint32_t width = 0, uint32_t height = 0);

// Pixels from script data: RGB bytes (white where missing), alpha bytes as
// transparency (opaque where missing), or one colour tuple. 0 for an empty side.
Node make_bitmap(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgb_length,
                 const uint8_t* alpha, size_t alpha_length, const Cell* colour);
// From BGRA rows (stride 0 means 4w), and from RGBA rows (clipboard, camera).
Node from_pixels(uint32_t width, uint32_t height, size_t stride, const uint8_t* bgra);
Node from_rgba(uint32_t width, uint32_t height, size_t stride, const uint8_t* rgba);

// New records: nearest-neighbour scale, vertical flip, an independent copy,
// and a rectangle (clipped to the image).
Node scale(Node record, uint32_t width, uint32_t height);
Node flip_vertical(Node record);
Node clone(Node record);
Node copy_rect(Node record, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

// --- pixel memory ------------------------------------------------------------------

// Memory for `bytes` of pixels, on huge pages when it is big; nullptr when the
// system refuses. Given back with std::free.
void* alloc_pixels(size_t bytes);
// A record over pixels made outside the back end (a decoded file), counted
// toward the collection budget.
Node adopt_pixels(uint32_t* pixels, uint32_t width, uint32_t height);
// Collects when the pixel bytes made since the last collection pass the budget.
void collect_if_due();

// --- pixel data --------------------------------------------------------------------

enum DataKind : int { alpha = 0, rgb = 1, argb = 2 };
// The bytes of every pixel from the first, whatever the head.
Cell extract_data(const Cell& img, int kind);
// Writes bytes or one colour (tuple!, or integer! as four bytes lowest first)
// from the first pixel; invalid-arg for any other value.
void set_data(const Cell& img, const Cell& value, int kind);
// The pixel word of a colour tuple (R.G.B, or R.G.B.T with T = 255 - alpha).
// The tuple's bytes R, G, B, alpha sit in w1 from its low end.
inline uint32_t colour_word(const Cell& tuple) {
    uint32_t a = tuple_length(tuple) >= 4 ? 255u - (tuple.w1 >> 24) : 255u;
    return a << 24 | __builtin_bswap32(tuple.w1 << 8);
}
// The tuple R.G.B.T of a pixel word A<<24|R<<16|G<<8|B: the word's low three
// bytes reversed, then 255 - A.
inline Cell pixel_tuple(uint32_t p) {
    Cell c = make_cell(Type::tuple, (__builtin_bswap32(p) >> 8) | (255 - (p >> 24)) << 24);
    c.header |= uint32_t(4) << header::tuple_length_shift;
    return c;
}
// The tuple R.G.B.T of the pixel at a 0-based offset; none! from w*h on.
Cell pick_pixel(const Cell& img, int64_t offset);
// Sets loop word i (1 .. count) to the pixel at head + i - 1.
void foreach_next(const Cell& words, const Cell& img, int32_t count);
// Frees the pixels now; later access raises bad-media.
void release_bitmaps(const Cell& img);

// --- the GUI's device surface -------------------------------------------------------

// The cached device surface (sets `used`), or nullptr.
void* device(const Cell& img);
void set_device(const Cell& img, void* dev);
// After drawing into the device surface.
void mark_drawn(const Cell& img);
// A face's picture through the device hooks (to image! of an object); none!
// before the GUI installs them.
Cell capture_face(const Cell& face);
// Releases every image's device surface (the GUI dropping its drawing device).
void release_all_devices();

// Pixel bytes made since the last collection; more than the budget collects first.
uint64_t pending_bytes();
// Pixel bytes of the bitmaps not yet released.
uint64_t live_bytes();

// Registers the externals kind and the collector's image step.
void init_backend();

// --- the heap's image ---------------------------------------------------------------

// Every live bitmap as its record, size and pixels, for the heap's image,
// and in `addresses` where the records hold their bitmap's address; false
// when some live external is not a bitmap or a record is not found.
bool save_bitmaps(std::vector<uint8_t>& out, std::vector<memory::Found>& addresses);
// Makes the bitmaps anew and points their records at them; nothing is made
// and false answered when the saved bitmaps do not fit (the externals table
// must be as start-up leaves it, empty).
bool load_bitmaps(const uint8_t* bytes, size_t size);

}  // namespace zan::image
