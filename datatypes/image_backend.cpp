// The image back end: records, pixel storage and transformations. See
// image_backend.h for the layout and the device-surface protocol.
#include "datatypes/image_backend.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "datatypes/binary.h"
#include "datatypes/context.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/externals.h"
#include "runtime/memory.h"

namespace zan::image {

namespace {

// Big pixel memory starts on a 2 MB boundary and asks for huge pages: written
// through 4 KB pages, a picture costs a page fault and TLB misses every 1,024
// pixels, which took longer than decoding a JPEG into it. Only when rounding
// up to whole huge pages wastes at most an eighth. Either kind is given back
// with std::free.
constexpr size_t huge_page = size_t(2) << 20;

}  // namespace

// The result is nullptr when either allocator fails. Rounding 8,294,400 bytes (1920 x 1080) up to
// four huge pages adds 94,208, well under an eighth, so they go on huge pages. 2,621,440 bytes
// would grow by 1,572,864, so malloc takes them.
void* alloc_pixels(size_t bytes) {
    size_t rounded = (bytes + huge_page - 1) & ~(huge_page - 1);
    // Zero bytes are asked for as 4, because malloc(0) may answer nullptr, which callers take for
    // a lack of memory.
    if (bytes < huge_page || rounded - bytes > bytes / 8) return std::malloc(bytes ? bytes : 4);
    void* p = std::aligned_alloc(huge_page, rounded);
    // Only a hint to the kernel, so its result is ignored: the block is usable either way.
    if (p) madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

namespace {

// 0 until init_backend registers the kind, which also serves as its guard against a second
// registration.
int g_kind = 0;
DeviceHooks g_hooks;
// Bytes made since the last budget collection. new_pixels and adopt_pixels add to it and
// collect_if_due sets it back to 0. Freeing a bitmap does not lower it, unlike g_live.
uint64_t g_pending = 0;
uint64_t g_live = 0;  // pixel bytes of the bitmaps alive
constexpr uint64_t collect_budget = 64u << 20;

// The record's words (RecordWord). The bitmap's address is cleared with its
// externals index; the entry outlives the record, whose marking keeps it.

uint32_t* words(Node record) { return reinterpret_cast<uint32_t*>(memory::buffer(record)->at_head()); }

void set_bitmap(uint32_t* w, Bitmap* b) { std::memcpy(w + w_bitmap, &b, sizeof b); }

// Clears the slot even when no release hook is installed, so a second call on the same bitmap does
// nothing.
void release_device(Bitmap& b) {
    if (b.device && g_hooks.release) g_hooks.release(b.device);
    b.device = nullptr;
}

// The release callback of the externals kind, also used as the deleter in make_record. It
// subtracts the bitmap's size from g_live, so whoever makes a Bitmap must have added the same
// amount first.
void release_bitmap(void* resource) {
    Bitmap* b = static_cast<Bitmap*>(resource);
    if (!b) return;
    release_device(*b);
    g_live -= uint64_t(b->width) * b->height * 4;
    std::free(b->pixels);
    delete b;
}

// Writes a drawing not yet read back from the device into the pixels.
void sync_drawn(uint32_t* w, Bitmap& b) {
    // The flag is cleared even without a hook or a device; the pixels then count as current.
    if (!(w[w_flags] & flag::drawn)) return;
    if (g_hooks.sync && b.device) g_hooks.sync(b, b.device);
    w[w_flags] &= ~flag::drawn;
}

// Keeps the bitmap alive through its externals entry and ages the device surface. A surface used
// since the last collection only loses its `used` flag here. If nothing sets the flag again before
// the next collection, that one releases the surface.
void mark_image_cell(Cell& c) {
    if (!c.w2 || !collector::mark_node(c.w2)) return;
    uint32_t* w = words(c.w2);
    // release_bitmaps leaves -1 as the index; such a record has no entry to mark.
    if (int32_t(w[w_index]) < 0) return;
    externals::mark(int32_t(w[w_index]));
    Bitmap* b = static_cast<Bitmap*>(externals::resource(int32_t(w[w_index])));
    if (w[w_flags] & flag::used) {
        w[w_flags] &= ~flag::used;
    } else if (b) {
        sync_drawn(w, *b);  // an unread drawing must outlive its device
        release_device(*b);
    }
}

// A collection when much pixel memory was made since the last one, so that
// dropped images give their pixels back before more is taken.
// Pixel memory for a new bitmap.
uint32_t* new_pixels(uint32_t width, uint32_t height) {
    // The new bytes count before the budget is tested, so one picture above 64 MB triggers a
    // collection by itself. As a collection may run here, callers must have their source image
    // rooted and fetch pixel pointers only afterwards.
    uint64_t bytes = uint64_t(width) * height * 4;
    g_pending += bytes;
    collect_if_due();
    void* p = alloc_pixels(size_t(bytes));
    if (!p) errors::fire(errors::id::no_memory);
    return static_cast<uint32_t*>(p);
}

// Keeps both sides within the 16 bits that size_word gives them and the pixel count within 32
// bits. 16,384 x 16,384 is exactly 2^28 and passes; 65,535 x 65,535 passes the side test but fails
// on the product.
void check_sides(uint32_t width, uint32_t height) {
    if (width > max_side || height > max_side ||
        uint64_t(width) * height > max_pixels) {
        Cell size = pair_cell(int32_t(width), int32_t(height));
        errors::fire(errors::id::invalid_arg, &size);
    }
}

void fire_bad_media(const Cell* arg = nullptr) { errors::fire(errors::id::bad_media, arg); }

}  // namespace

void set_device_hooks(const DeviceHooks& hooks) { g_hooks = hooks; }

void collect_if_due() {
    // Exactly 64 MB, such as one 4096 x 4096 picture, does not collect yet; one byte more does.
    if (g_pending <= collect_budget) return;
    // Reset before collecting, so the count starts again from zero for the next round.
    g_pending = 0;
    collector::collect();
}

uint32_t record_flags(Node record) { return words(record)[w_flags]; }
void set_record_flags(Node record, uint32_t flags) { words(record)[w_flags] = flags; }

namespace {

[[gnu::always_inline]] inline Bitmap* bitmap_at(const uint32_t* w) {
    Bitmap* b;
    std::memcpy(&b, w + w_bitmap, sizeof b);
    return b;
}

// The pixels of a record whose words are at w, drawing synced. Inline: every
// pick and poke of a pixel loop comes here.
[[gnu::always_inline]] inline uint32_t* pixels_at(uint32_t* w) {
    Bitmap* b = bitmap_at(w);
    if (!b || !b->pixels) [[unlikely]] fire_bad_media();
    if (w[w_flags] & flag::drawn) [[unlikely]] sync_drawn(w, *b);
    return b->pixels;
}

}  // namespace

Bitmap* bitmap_of(Node record) { return bitmap_at(words(record)); }

uint32_t* read_pixels(Node record) { return pixels_at(words(record)); }

uint32_t* write_pixels(Node record) {
    uint32_t* w = words(record);
    // Read before pixels_at, because the sync clears the flag and it could no longer tell whether
    // the hook ran.
    bool drawn = w[w_flags] & flag::drawn;
    uint32_t* p = pixels_at(w);
    if (drawn) w = words(record);  // the sync hook may have moved the record
    w[w_flags] |= flag::written;
    return p;
}

Node make_record(uint32_t* pixels, uint32_t width, uint32_t height) {
    // Until b.release() below, the unique_ptr owns the Bitmap and its pixels, so an exception from
    // allocating the record or adding the external frees both.
    std::unique_ptr<Bitmap, void (*)(void*)> b(new Bitmap{pixels, width, height, nullptr}, release_bitmap);
    // Added before anything that can fail, to balance the subtraction in release_bitmap.
    g_live += uint64_t(width) * height * 4;
    Node n = memory::alloc_bytes(record_words * 4);
    memory::Series* s = memory::buffer(n);
    // The record is a byte series, so its tail counts bytes: 6 words make 24.
    s->tail = s->head + record_words * 4;
    uint32_t* w = words(n);
    std::memset(w, 0, record_words * 4);
    w[w_size] = size_word(width, height);
    w[w_index] = uint32_t(externals::add(b.get(), g_kind));
    // Ownership passes to the externals entry here; the record keeps only a plain address for
    // quick access.
    set_bitmap(w, b.release());
    return n;
}

Node adopt_pixels(uint32_t* pixels, uint32_t width, uint32_t height) {
    // Only counts the bytes. The collection they may call for happens at the next new_pixels or
    // collect_if_due.
    g_pending += uint64_t(width) * height * 4;
    return make_record(pixels, width, height);
}

void init_image(Cell& cell, Node record, uint32_t width, uint32_t height) {
    // A record's own size wins over the arguments, so the cell cannot disagree with its pixels.
    // The arguments matter only for a null record.
    if (record) {
        uint32_t size = words(record)[w_size];
        width = size & 0xFFFF;
        height = size >> 16;
    }
    cell = make_cell(Type::image, 0, record, size_word(width, height));
}

Node make_bitmap(uint32_t width, uint32_t height, const uint8_t* rgb, size_t rgb_length, const uint8_t* alpha,
                 size_t alpha_length, const Cell* colour) {
    // A given colour fills the whole image and the byte arguments are then ignored. Otherwise only
    // whole RGB triples count: 7 bytes for a 2 x 2 image set two pixels and leave two white. Alpha
    // bytes are applied last, over coloured and white pixels alike, with 0 meaning opaque.
    check_sides(width, height);
    if (!width || !height) return 0;
    size_t n = size_t(width) * height;
    uint32_t* px = new_pixels(width, height);
    if (colour) {
        std::fill(px, px + n, colour_word(*colour));
    } else {
        // Opaque white where the bytes run out.
        size_t rgb_pixels = rgb ? std::min(n, rgb_length / 3) : 0;
        size_t alpha_pixels = alpha ? std::min(n, alpha_length) : 0;
        std::fill(px + rgb_pixels, px + n, 0xFFFFFFFFu);
        for (size_t i = 0; i < rgb_pixels; ++i)
            px[i] = 0xFF000000u | uint32_t(rgb[3 * i]) << 16 | uint32_t(rgb[3 * i + 1]) << 8 | rgb[3 * i + 2];
        for (size_t i = 0; i < alpha_pixels; ++i) px[i] = (px[i] & 0xFFFFFFu) | (255u - alpha[i]) << 24;
    }
    return make_record(px, width, height);
}

Node from_pixels(uint32_t width, uint32_t height, size_t stride, const uint8_t* bgra) {
    check_sides(width, height);
    if (!width || !height) return 0;
    if (!stride) stride = size_t(width) * 4;
    uint32_t* px = new_pixels(width, height);
    // Copies 4 * width bytes of each row, so padding in a wider stride is skipped. The source
    // bytes already have the order of the pixel words in memory.
    for (uint32_t y = 0; y < height; ++y) std::memcpy(px + size_t(y) * width, bgra + y * stride, size_t(width) * 4);
    return make_record(px, width, height);
}

Node from_rgba(uint32_t width, uint32_t height, size_t stride, const uint8_t* rgba) {
    check_sides(width, height);
    if (!width || !height) return 0;
    if (!stride) stride = size_t(width) * 4;
    uint32_t* px = new_pixels(width, height);
    for (uint32_t y = 0; y < height; ++y) {
        // Red and blue change places on the way: the bytes 10 20 30 FF (hex) become the word
        // FF102030.
        const uint8_t* s = rgba + y * stride;
        for (uint32_t x = 0; x < width; ++x, s += 4)
            px[size_t(y) * width + x] = uint32_t(s[3]) << 24 | uint32_t(s[0]) << 16 | uint32_t(s[1]) << 8 | s[2];
    }
    return make_record(px, width, height);
}

Node scale(Node record, uint32_t width, uint32_t height) {
    check_sides(width, height);
    if (!width || !height) return 0;
    Cell held = make_cell(Type::image, 0, record);
    collector::Root keep(held);  // its marker also keeps the pixels
    uint32_t* px = new_pixels(width, height);
    // new_pixels may have collected, so the record is taken again from the rooted cell and the
    // source pointer fetched only now.
    record = series_node(held);
    Bitmap* b = bitmap_of(record);
    const uint32_t* src = read_pixels(record);
    for (uint32_t y = 0; y < height; ++y) {
        // The source row is y * old height / new height, rounded down, and columns work the same
        // way. From 4 to 2 the picks are 0 and 2; from 2 to 4 they are 0, 0, 1, 1.
        uint32_t sy = uint32_t(uint64_t(y) * b->height / height);
        for (uint32_t x = 0; x < width; ++x)
            px[size_t(y) * width + x] = src[size_t(sy) * b->width + uint64_t(x) * b->width / width];
    }
    return make_record(px, width, height);
}

Node flip_vertical(Node record) {
    Cell held = make_cell(Type::image, 0, record);
    collector::Root keep(held);  // its marker also keeps the pixels
    // Called for its checks: it raises bad-media when the pixels were released, so the bitmap read
    // next is not null.
    read_pixels(record);
    Bitmap* b = bitmap_of(record);
    uint32_t w = b->width, h = b->height;
    uint32_t* px = new_pixels(w, h);
    record = series_node(held);
    const uint32_t* src = read_pixels(record);
    for (uint32_t y = 0; y < h; ++y) std::memcpy(px + size_t(y) * w, src + size_t(h - 1 - y) * w, size_t(w) * 4);
    return make_record(px, w, h);
}

Node clone(Node record) {
    Cell held = make_cell(Type::image, 0, record);
    collector::Root keep(held);  // its marker also keeps the pixels
    read_pixels(record);
    Bitmap* b = bitmap_of(record);
    return copy_rect(record, 0, 0, b->width, b->height);
}

Node copy_rect(Node record, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
    Cell held = make_cell(Type::image, 0, record);
    collector::Root keep(held);  // its marker also keeps the pixels
    read_pixels(record);
    Bitmap* b = bitmap_of(record);
    // A corner outside the image gives 0, the null record. This test also keeps the subtractions
    // below from wrapping: in an image 100 wide, x = 90 with width 20 is cut to 10.
    if (x >= b->width || y >= b->height) return 0;
    width = std::min(width, b->width - x);
    height = std::min(height, b->height - y);
    if (!width || !height) return 0;
    uint32_t* px = new_pixels(width, height);
    record = series_node(held);
    const uint32_t* src = read_pixels(record);
    uint32_t sw = bitmap_of(record)->width;
    for (uint32_t r = 0; r < height; ++r)
        std::memcpy(px + size_t(r) * width, src + size_t(y + r) * sw + x, size_t(width) * 4);
    return make_record(px, width, height);
}

// `kind` indexes the widths table, so it must be a DataKind. Alpha comes out as transparency (255
// - A), while argb copies the words unchanged.
Cell extract_data(const Cell& img, int kind) {
    uint32_t n = series_node(img) ? pixel_count(img) : 0;
    static constexpr uint32_t widths[] = {1, 3, 4};
    Cell bin = binary::make_value(n * widths[kind]);
    if (!n) return bin;
    // Rooted because read_pixels may run the sync hook. The output address is taken after that
    // call for the same reason.
    collector::Root keep(bin);
    const uint32_t* px = read_pixels(series_node(img));
    memory::Series* s = memory::buffer(series_node(bin));
    uint8_t* out = reinterpret_cast<uint8_t*>(s->at_head());
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t p = px[i];
        switch (kind) {
        case alpha: *out++ = uint8_t(255 - (p >> 24)); break;
        case rgb:
            *out++ = uint8_t(p >> 16);
            *out++ = uint8_t(p >> 8);
            *out++ = uint8_t(p);
            break;
        default:
            std::memcpy(out, &p, 4);
            out += 4;
        }
    }
    // The loop writes past the series' bookkeeping, so the length is set here.
    s->tail = s->head + n * widths[kind];
    return bin;
}

// Bytes change as many pixels as they cover and leave the rest alone; surplus bytes are ignored. A
// colour goes to every pixel, and the part `kind` does not name is kept.
void set_data(const Cell& img, const Cell& value, int kind) {
    uint32_t n = series_node(img) ? pixel_count(img) : 0;
    if (is(value, Type::binary)) {
        if (!n) return;
        uint32_t len = binary::rs_length_q(value);
        const uint8_t* src = reinterpret_cast<const uint8_t*>(binary::rs_head(value));
        uint32_t* px = write_pixels(series_node(img));
        if (kind == argb) {
            std::memcpy(px, src, std::min<uint64_t>(len, uint64_t(n) * 4));
        } else if (kind == rgb) {
            // Stops at the last whole triple, so 7 bytes change two pixels.
            for (uint32_t i = 0; i < n && 3 * uint64_t(i) + 3 <= len; ++i)
                px[i] = (px[i] & 0xFF000000u) | uint32_t(src[3 * i]) << 16 | uint32_t(src[3 * i + 1]) << 8 |
                        src[3 * i + 2];
        } else {
            for (uint32_t i = 0; i < n && i < len; ++i) px[i] = (px[i] & 0xFFFFFFu) | uint32_t(255 - src[i]) << 24;
        }
        return;
    }
    Cell colour;
    if (is(value, Type::tuple)) {
        colour = value;
    } else if (is(value, Type::integer)) {
        uint32_t v = uint32_t(int_of(value));
        uint8_t b[12] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        colour = tuple_cell(b, 4);
    } else {
        errors::fire(errors::id::invalid_arg, &value);
    }
    // Tested after the type check, so an unsuitable value raises even for an empty image.
    if (!n) return;
    uint8_t b[12];
    tuple_bytes(colour, b);
    uint32_t word = colour_word(colour);
    uint32_t* px = write_pixels(series_node(img));
    for (uint32_t i = 0; i < n; ++i) {
        // For alpha only the colour's first byte counts, as transparency: the integer 128 gives an
        // alpha of 127.
        if (kind == argb) px[i] = word;
        else if (kind == rgb) px[i] = (px[i] & 0xFF000000u) | (word & 0xFFFFFFu);
        else px[i] = (px[i] & 0xFFFFFFu) | uint32_t(255 - b[0]) << 24;
    }
}

// The offset counts from the first pixel, not from the cell's head; callers add the head
// themselves. Negative offsets also give none!.
Cell pick_pixel(const Cell& img, int64_t offset) {
    Node rec = series_node(img);
    if (!rec || offset < 0 || offset >= int64_t(pixel_count(img))) return none_cell();
    return pixel_tuple(pixels_at(words(rec))[offset]);
}

void release_bitmaps(const Cell& img) {
    Node rec = series_node(img);
    if (!rec) return;
    uint32_t* w = words(rec);
    if (int32_t(w[w_index]) >= 0) externals::remove(int32_t(w[w_index]), true);
    // The -1 makes the marker and a second release skip this record, and the null address makes
    // pixel access raise bad-media.
    w[w_index] = uint32_t(-1);
    set_bitmap(w, nullptr);
}

void* device(const Cell& img) {
    Node rec = series_node(img);
    if (!rec) return nullptr;
    words(rec)[w_flags] |= flag::used;
    Bitmap* b = bitmap_of(rec);
    return b ? b->device : nullptr;
}

void set_device(const Cell& img, void* dev) {
    Node rec = series_node(img);
    Bitmap* b = rec ? bitmap_of(rec) : nullptr;
    if (!b) return;
    // Setting the same surface again must not release it. A different one, or nullptr, releases
    // the old surface first.
    if (b->device != dev) release_device(*b);
    b->device = dev;
    // The new surface is taken to match the pixels, so `written` is cleared; `used` carries it
    // through the next collection.
    words(rec)[w_flags] = (words(rec)[w_flags] & ~flag::written) | flag::used;
}

Cell capture_face(const Cell& face) { return g_hooks.capture_face ? g_hooks.capture_face(face) : none_cell(); }

void mark_drawn(const Cell& img) {
    if (Node rec = series_node(img)) words(rec)[w_flags] |= flag::drawn;
}

// Walks the externals, not the image cells, and leaves the pixels in place. device() then answers
// nullptr until a new surface is set.
void release_all_devices() {
    externals::for_each_of_kind(g_kind, [](void* r) {
        if (r) release_device(*static_cast<Bitmap*>(r));
    });
}

uint64_t pending_bytes() { return g_pending; }
uint64_t live_bytes() { return g_live; }

namespace {

struct SavedBitmap {
    Node record;
    uint32_t width, height;
};

// The callback captures nothing, so it gathers into a static vector; the swap hands the list over
// and leaves the static one empty.
std::vector<Bitmap*> live_bitmaps() {
    static std::vector<Bitmap*> found;
    found.clear();
    externals::for_each_of_kind(g_kind, [](void* r) { found.push_back(static_cast<Bitmap*>(r)); });
    std::vector<Bitmap*> list;
    list.swap(found);
    return list;
}

}  // namespace

// Writes the count, then for each bitmap a SavedBitmap and its raw pixels without padding. On
// false, `out` and `addresses` may already hold some entries and must be discarded.
bool save_bitmaps(std::vector<uint8_t>& out, std::vector<memory::Found>& addresses) {
    std::vector<Bitmap*> bitmaps = live_bitmaps();
    if (bitmaps.size() != externals::live_count()) return false;
    // Oldest first: made again in that order, they take the same indexes.
    std::reverse(bitmaps.begin(), bitmaps.end());
    auto put = [&](const void* p, size_t n) {
        auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    };
    uint32_t count = uint32_t(bitmaps.size());
    put(&count, sizeof count);
    for (uint32_t i = 0; i < count; ++i) {
        Bitmap* b = bitmaps[i];
        std::vector<memory::Found> at = memory::find_word(reinterpret_cast<uintptr_t>(b));
        // Exactly one word in the heap may hold the bitmap's address, since that is the one
        // load_bitmaps will replace. A device surface cannot be saved, so bitmaps that still have
        // one are refused.
        if (at.size() != 1 || !b->pixels || b->device) return false;
        uint32_t* w = words(at[0].node);
        // The index must equal the position in the list, because loading into an empty table hands
        // the indexes out in that order.
        if (bitmap_at(w) != b || w[w_index] != i) return false;
        addresses.push_back(at[0]);
        SavedBitmap s{at[0].node, b->width, b->height};
        put(&s, sizeof s);
        put(b->pixels, size_t(b->width) * b->height * 4);
    }
    return true;
}

bool load_bitmaps(const uint8_t* bytes, size_t size) {
    uint32_t count;
    if (size < sizeof count || externals::capacity() != 0) return false;
    std::memcpy(&count, bytes, sizeof count);
    // Each bitmap: its record and size, then its pixels. Walked once to check
    // the sizes, once to make them.
    for (bool make : {false, true}) {
        const uint8_t* at = bytes + sizeof count;
        for (uint32_t i = 0; i < count; ++i) {
            SavedBitmap s;
            // Compares the bytes left instead of advancing first, so `at` never passes the end.
            if (size_t(bytes + size - at) < sizeof s) return false;
            std::memcpy(&s, at, sizeof s);
            at += sizeof s;
            size_t n = size_t(s.width) * s.height * 4;
            if (size_t(bytes + size - at) < n) return false;
            if (make) {
                uint32_t* pixels = new_pixels(s.width, s.height);
                std::memcpy(pixels, at, n);
                // This path does not go through make_record, so it adds to g_live itself.
                g_live += n;
                auto* b = new Bitmap{pixels, s.width, s.height, nullptr};
                uint32_t* w = words(s.record);
                // The address saved in the record belongs to a bitmap of the earlier run, so index
                // and address are both replaced.
                w[w_index] = uint32_t(externals::add(b, g_kind));
                set_bitmap(w, b);
            }
            at += n;
        }
        // Bytes left over also refuse the data, in the first pass, before any bitmap is made.
        if (at != bytes + size) return false;
    }
    return true;
}

void init_backend() {
    if (g_kind) return;
    g_kind = externals::register_kind("image", release_bitmap);
    collector::set_cell_marker(Type::image, mark_image_cell);
}

}  // namespace zan::image

namespace zan::image {

void foreach_next(const Cell& words, const Cell& img, int32_t count) {
    Node wn = series_node(words);
    uint32_t from = series_index(words);
    for (int32_t i = 0; i < count; ++i) {
        // Words beyond the last pixel get none!: with 3 pixels left and 4 words, the fourth is
        // none!.
        Cell v = pick_pixel(img, int64_t(series_index(img)) + i);
        // The word is copied and the block looked up anew in each round, so no pointer into it is
        // held across context::set.
        Cell w = memory::buffer(wn)->cells()[from + uint32_t(i)];
        context::set(w, v);
    }
}

}  // namespace zan::image
