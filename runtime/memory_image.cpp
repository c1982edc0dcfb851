// The heap as an image: the start-up arena's bytes, the node frames' slots
// and the allocator's records, with the arena's addresses saved as offsets
// from its start, so that a run whose arena lies elsewhere can take them.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/fatal.h"
#include "runtime/memory_frames.h"

namespace zan::memory {

namespace {

struct Kept {
    void* at;
    size_t bytes;
};
std::vector<Kept>& kept() {
    static auto* list = new std::vector<Kept>;
    return *list;
}

// What the image holds besides the bytes: the records' figures, and the
// frames' places as offsets from the arena's start.
struct Header {
    uint64_t arena_bytes;  // saved from the arena's start
    uint64_t arena_cursor;
    uint64_t total;
    uint64_t frame_bytes;
    uint64_t frame_bytes_after_collection;
    uint32_t series_frames;
    uint32_t current_frame;
    uint32_t node_frames;
    uint32_t current_node_frame;
    uint32_t next_frame_size;
    uint32_t allocations;
    uint32_t changes;
    uint32_t kept;
    uint32_t heap_series;
};

struct SavedFrame {
    uint64_t at;  // offsets from the arena's start
    uint64_t heap;
    uint64_t end;
    uint64_t size;
};

struct SavedNodeFrame {
    uint32_t head;
    uint32_t used;
    uint32_t last_used;
    uint32_t history;
};

// A slot in use holds its buffer's address, saved as the offset from the
// arena's start, or c_heap_slot for a buffer on the C heap, which start-up
// made before the decode and which keeps its place; free slots and empty
// ones are saved as they are.
bool slot_holds_address(uintptr_t v) { return v && !slot_free(v); }
constexpr uint64_t c_heap_slot = 2;  // no buffer starts there

// A C-heap buffer: its header's figures, then its bytes up to the tail.
struct SavedHeapSeries {
    Node node;
    uint32_t flags, capacity, head, tail, trace, changes;
};

bool in_arena(const void* p) {
    auto* b = static_cast<const std::byte*>(p);
    return b >= arena_start() && b < arena_cursor();
}

// Nothing old, pinned, evacuated or outside the arena's series frames.
bool only_arena() {
    if (m.first_big || m.pins || m.relocating) return false;
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        if (!in_arena(f) || f->cards || f->old_end != f->start()) return false;
    uint32_t i = 0;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next, ++i)
        if (f->release || f->index != i) return false;
    return true;
}

// A C-heap buffer saved is one start-up has made by now: its node holds a
// buffer on the C heap of the same capacity.
bool still_on_c_heap(const SavedHeapSeries& hs) {
    if (!frame_of(hs.node) || hs.head > hs.tail || hs.tail > hs.capacity) return false;
    uintptr_t v = slot_of(hs.node);
    if (!slot_holds_address(v) || in_arena(reinterpret_cast<void*>(v))) return false;
    auto* s = reinterpret_cast<Series*>(v);
    return (s->flags & flag::c_heap) && s->capacity == hs.capacity;
}

uint32_t count_heap_series() {
    uint32_t n = 0;
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series; l = l->next) ++n;
    return n;
}

uint32_t count_frames() {
    uint32_t n = 0;
    for (SeriesFrame* f = m.first_frame; f; f = f->next) ++n;
    return n;
}

uint32_t count_node_frames() {
    uint32_t n = 0;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) ++n;
    return n;
}

template <class T>
void put(std::vector<uint8_t>& out, const T& v) {
    auto* b = reinterpret_cast<const uint8_t*>(&v);
    out.insert(out.end(), b, b + sizeof v);
}

// Reads the image in order; every read checks what is left.
struct Cursor {
    const uint8_t* at;
    const uint8_t* end;
    const uint8_t* take(size_t n) {
        if (size_t(end - at) < n) return nullptr;
        const uint8_t* p = at;
        at += n;
        return p;
    }
    template <class T>
    bool get(T& v) {
        const uint8_t* p = take(sizeof v);
        if (p) std::memcpy(&v, p, sizeof v);
        return p;
    }
};

// The saved arena's bytes put at the arena's start: their pages moved there,
// and copied only where the system cannot move them.
void place_arena(std::byte* base, const uint8_t* saved, uint64_t bytes) {
    if (reinterpret_cast<uintptr_t>(saved) % page_size == 0) {
        void* to = mremap(const_cast<uint8_t*>(saved), bytes, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, base);
        if (to != MAP_FAILED) {
            if (mprotect(base, bytes, PROT_READ | PROT_WRITE) != 0)
                runtime::quit(runtime::fatal::out_of_memory, 0);
            // Copied in by the system in one call: a write fault on each
            // page the run writes cost as much as eight pages copied so.
            madvise(base, bytes, MADV_POPULATE_WRITE);
            return;
        }
    }
    std::memcpy(base, saved, bytes);
}

// Where each part of an image lies: found, and checked against this heap,
// before anything changes.
struct Parts {
    Header h;
    const uint8_t* kept;         // each value's size, then its bytes
    const uint8_t* frames;       // a SavedFrame a series frame
    const uint8_t* node_frames;  // a SavedNodeFrame and the slots a node frame
    const uint8_t* heap_series;  // a SavedHeapSeries and the bytes a buffer
    const uint8_t* arena;        // from a page of the image's own
};

bool find_parts(const uint8_t* bytes, size_t size, Parts& p) {
    Cursor c{bytes, bytes + size};
    Header& h = p.h;
    if (!m.ready || !only_arena() || !c.get(h) || h.kept != kept().size() || h.series_frames == 0 ||
        h.node_frames < count_node_frames() || h.current_frame >= h.series_frames ||
        h.current_node_frame >= h.node_frames || h.heap_series != count_heap_series() ||
        h.arena_bytes > h.arena_cursor || h.arena_cursor > uint64_t(arena_end() - arena_start()) ||
        arena_cursor() - arena_start() > std::ptrdiff_t(h.arena_cursor))
        return false;
    p.kept = c.at;
    for (const Kept& k : kept()) {
        uint64_t n = 0;
        if (!c.get(n) || n != k.bytes || !c.take(n)) return false;
    }
    p.frames = c.take(sizeof(SavedFrame) * h.series_frames);
    uint64_t slots_bytes = uint64_t(node_frame_nodes) * sizeof(uint64_t);
    p.node_frames = c.take((sizeof(SavedNodeFrame) + slots_bytes) * h.node_frames);
    p.heap_series = c.at;
    for (uint32_t i = 0; i < h.heap_series; ++i) {
        SavedHeapSeries hs;
        if (!c.get(hs) || !still_on_c_heap(hs) || !c.take(hs.tail)) return false;
    }
    c.take(page_rounded(uint64_t(c.at - bytes)) - uint64_t(c.at - bytes));
    p.arena = c.take(h.arena_bytes);
    return p.frames && p.node_frames && p.arena && c.at == c.end;
}

// The series frames: the arena's bytes, then each frame's links and room
// pointed into this arena.
void load_frames(const Parts& p) {
    std::byte* base = arena_start();
    place_arena(base, p.arena, p.h.arena_bytes);
    arena_cursor() = base + p.h.arena_cursor;
    SeriesFrame* prev = nullptr;
    for (uint32_t i = 0; i < p.h.series_frames; ++i) {
        SavedFrame sf;
        std::memcpy(&sf, p.frames + i * sizeof sf, sizeof sf);
        auto* f = reinterpret_cast<SeriesFrame*>(base + sf.at);
        *f = SeriesFrame{nullptr, prev, sf.size, {base + sf.heap, base + sf.end}, f->start(), nullptr, nullptr};
        (prev ? prev->next : m.first_frame) = f;
        if (i == p.h.current_frame) use_frame(f);
        prev = f;
    }
    m.last_frame = prev;
    m.next_frame_size = p.h.next_frame_size;
    m.total = p.h.total;
    m.frame_bytes = p.h.frame_bytes;
    m.frame_bytes_after_collection = p.h.frame_bytes_after_collection;
    m.allocations = p.h.allocations;
}

// The node frames start-up has not made yet are made; every slot in use
// points into this arena but those of the C-heap buffers, which stay.
void load_node_frames(const Parts& p) {
    while (count_node_frames() < p.h.node_frames) make_node_frame();
    auto base = reinterpret_cast<uintptr_t>(arena_start());
    const uint8_t* at = p.node_frames;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        SavedNodeFrame sn;
        std::memcpy(&sn, at, sizeof sn);
        at += sizeof sn;
        for (uint32_t s = 0; s < f->count; ++s, at += sizeof(uint64_t)) {
            uint64_t v;
            std::memcpy(&v, at, sizeof v);
            if (v != c_heap_slot) f->slots[s] = slot_holds_address(v) ? uintptr_t(v) + base : uintptr_t(v);
        }
        f->chain.head = sn.head;
        f->chain.used = sn.used;
        f->last_used = sn.last_used;
        f->history = sn.history;
        if (f->index == p.h.current_node_frame) use_node_frame(f);
    }
}

void load_heap_series(const Parts& p) {
    Cursor c{p.heap_series, p.arena};
    for (uint32_t i = 0; i < p.h.heap_series; ++i) {
        SavedHeapSeries hs;
        c.get(hs);
        Series* s = buffer(hs.node);
        s->flags = hs.flags;
        s->head = hs.head;
        s->tail = hs.tail;
        s->trace = hs.trace;
        s->changes = hs.changes;
        std::memcpy(s->data(), c.take(hs.tail), hs.tail);
    }
}

}  // namespace

void keep_with_image(void* at, size_t bytes) { kept().push_back({at, bytes}); }

Fingerprint fingerprint() {
    uint32_t nodes = 0;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) nodes += f->chain.used;
    return {detail::changes, nodes, uint64_t(arena_cursor() - arena_start())};
}

std::vector<uint8_t> save_image(const std::vector<Found>& addresses) {
    std::vector<uint8_t> out;
    if (!m.ready || !only_arena()) return out;
    std::byte* base = arena_start();
    Header h{};
    h.arena_bytes = page_rounded(uint64_t(m.last_frame->room.heap - base));
    h.arena_cursor = uint64_t(arena_cursor() - base);
    h.total = m.total;
    h.frame_bytes = m.frame_bytes;
    h.frame_bytes_after_collection = m.frame_bytes_after_collection;
    h.series_frames = count_frames();
    h.node_frames = count_node_frames();
    h.current_node_frame = m.current_node_frame ? m.current_node_frame->index : 0;
    h.next_frame_size = m.next_frame_size;
    h.allocations = m.allocations;
    h.changes = detail::changes;
    h.kept = uint32_t(kept().size());
    h.heap_series = count_heap_series();
    uint32_t i = 0;
    for (SeriesFrame* f = m.first_frame; f; f = f->next, ++i)
        if (f == m.current_frame) h.current_frame = i;
    put(out, h);
    for (const Kept& k : kept()) {
        put(out, uint64_t(k.bytes));
        auto* b = static_cast<const uint8_t*>(k.at);
        out.insert(out.end(), b, b + k.bytes);
    }
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        put(out, SavedFrame{uint64_t(f->base() - base), uint64_t(f->room.heap - base), uint64_t(f->room.end - base),
                            f->size});
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        put(out, SavedNodeFrame{f->chain.head, f->chain.used, f->last_used, f->history});
        for (uint32_t s = 0; s < f->count; ++s) {
            uintptr_t v = f->slots[s];
            if (slot_holds_address(v))
                v = in_arena(reinterpret_cast<void*>(v)) ? v - reinterpret_cast<uintptr_t>(base) : c_heap_slot;
            put(out, uint64_t(v));
        }
    }
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series; l = l->next) {
        Series* s = l->series();
        put(out, SavedHeapSeries{s->node, s->flags, s->capacity, s->head, s->tail, s->trace, s->changes});
        out.insert(out.end(), reinterpret_cast<const uint8_t*>(s->data()),
                   reinterpret_cast<const uint8_t*>(s->data()) + s->tail);
    }
    // The arena's bytes start a page of the image, so that pages of an image
    // on pages of its own can be moved in whole; the frames' headers are
    // written anew on loading.
    out.resize(page_rounded(out.size()));
    size_t arena_at = out.size();
    auto* bytes = reinterpret_cast<const uint8_t*>(base);
    out.insert(out.end(), bytes, bytes + h.arena_bytes);
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        std::memset(out.data() + arena_at + (f->base() - base), 0, sizeof(SeriesFrame));
    for (const Found& a : addresses) {
        std::byte* word = buffer(a.node)->data() + a.offset;
        if (!in_arena(word)) return {};
        std::memset(out.data() + arena_at + (word - base), 0, sizeof(uint64_t));
    }
    return out;
}

bool load_image(const uint8_t* bytes, size_t size) {
    Parts p;
    if (!find_parts(bytes, size, p)) return false;
    for (Cursor c{p.kept, p.frames}; const Kept& k : kept()) {
        uint64_t n = 0;
        c.get(n);
        std::memcpy(k.at, c.take(n), n);
    }
    load_frames(p);
    load_node_frames(p);
    load_heap_series(p);
    detail::changes = p.h.changes;
    note_moves();
    return true;
}

std::vector<Found> find_word(uint64_t value) {
    std::vector<Found> found;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        for (uint32_t s = 0; s < f->count; ++s) {
            if (!slot_holds_address(f->slots[s])) continue;
            auto* series = reinterpret_cast<Series*>(f->slots[s]);
            for (uint32_t o = 0; o + 8 <= series->capacity; o += 8) {
                uint64_t v;
                std::memcpy(&v, series->data() + o, sizeof v);
                if (v == value) found.push_back({handle_of(f, s), o});
            }
        }
    }
    return found;
}

}  // namespace zan::memory
