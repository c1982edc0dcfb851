// The saved heap: a header naming the start it was made from, the bitmaps
// (whose records hold their addresses), then the memory manager's image.
#include "boot/heap_snapshot.h"

#include <cstdlib>
#include <cstring>

#include "boot/init.h"
#include "datatypes/image_backend.h"
#include "runtime/fatal.h"

// Linked into zan only: the programs without it find these null.
extern "C" {
extern const unsigned char zan_heap_snapshot[] __attribute__((weak));
extern const unsigned long zan_heap_snapshot_size __attribute__((weak));
}

namespace zan::boot {

namespace {

constexpr char magic[8] = {'Z', 'A', 'N', 'H', 'E', 'A', 'P', '1'};

struct Header {
    char magic[8];
    uint64_t image_size;  // the boot image decoded
    memory::Fingerprint before;
    uint64_t bitmap_bytes;
    uint64_t heap_at;  // from the start
};

}  // namespace

std::vector<uint8_t> save_heap(const memory::Fingerprint& before) {
    std::vector<uint8_t> bitmaps;
    std::vector<memory::Found> addresses;
    if (!image::save_bitmaps(bitmaps, addresses)) return {};
    std::vector<uint8_t> heap = memory::save_image(addresses);
    if (heap.empty()) return {};
    Header h{};
    std::memcpy(h.magic, magic, sizeof magic);
    h.image_size = image().size();
    h.before = before;
    h.bitmap_bytes = bitmaps.size();
    h.heap_at = (sizeof h + bitmaps.size() + 4095) & ~size_t(4095);
    std::vector<uint8_t> out(sizeof h);
    std::memcpy(out.data(), &h, sizeof h);
    out.insert(out.end(), bitmaps.begin(), bitmaps.end());
    // The heap's image from a page of its own: its arena's pages are moved.
    out.resize(h.heap_at);
    out.insert(out.end(), heap.begin(), heap.end());
    return out;
}

bool load_heap(std::string_view saved) {
    Header h;
    if (saved.size() < sizeof h) return false;
    std::memcpy(&h, saved.data(), sizeof h);
    if (std::memcmp(h.magic, magic, sizeof magic) != 0 || h.image_size != image().size() ||
        !(h.before == memory::fingerprint()) || h.heap_at > saved.size() || h.heap_at < sizeof h ||
        h.bitmap_bytes > h.heap_at - sizeof h)
        return false;
    auto* bitmaps = reinterpret_cast<const uint8_t*>(saved.data()) + sizeof h;
    const uint8_t* heap = reinterpret_cast<const uint8_t*>(saved.data()) + h.heap_at;
    if (!memory::load_image(heap, saved.size() - h.heap_at)) return false;
    // The heap is this build's own: bitmaps that do not fit it are a fault.
    if (!image::load_bitmaps(bitmaps, h.bitmap_bytes)) runtime::quit(runtime::fatal::assertion_failed, 0);
    return true;
}

std::string_view heap_snapshot() {
    // ZAN_BOOT_DECODE=1: decoded as in the other programs, to compare starts.
    const char* decode = std::getenv("ZAN_BOOT_DECODE");
    if (!zan_heap_snapshot || (decode && std::strcmp(decode, "1") == 0)) return {};
    return std::string_view(reinterpret_cast<const char*>(zan_heap_snapshot), size_t(zan_heap_snapshot_size));
}

}  // namespace zan::boot
