// The collector's work on the heap: moving nodes out of sparse node frames,
// sliding the buffers of series frames down, sweeping big frames, C-heap
// buffers and node frames. The frames are memory.cpp's (memory_frames.h).
#include <bit>
#include <cstdlib>
#include <cstring>

#include "runtime/memory.h"
#include "runtime/memory_frames.h"

namespace zan::memory {

// --- collector support ------------------------------------------------------------

namespace {

constexpr uint32_t evacuation_max_used = node_frame_nodes / 2;

// A free node of a frame other than avoid, the current frame first.
Node take_free_node(NodeFrame* avoid) {
    NodeFrame* f = m.current_node_frame;
    if (!f || f == avoid || f->release || !f->chain.head) {
        for (f = m.first_node_frame; f; f = f->next)
            if (f != avoid && !f->release && f->chain.head) break;
        use_node_frame(f);
    }
    if (!f) return 0;
    f->received = 1;
    return pop_node(f);
}

}  // namespace

bool evacuate_node_frames(uint32_t history_depth) {
    uint32_t mask = (2u << history_depth) - 1;
    NodeFrame* current = m.first_node_frame;
    while (current && (!current->chain.head || current->release)) current = current->next;
    if (!current) return false;
    use_node_frame(current);
    uint64_t free_nodes = 0;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        f->received = 0;
        if (f->chain.head && !f->release) free_nodes += f->count - f->chain.used;
    }
    bool any = false;
    for (NodeFrame* f = m.last_node_frame; f; f = f->prev) {
        // A frame that took moved nodes keeps them: moving them twice would
        // leave a chain in the relocation map.
        if (f == m.current_node_frame || f->release || f->received) continue;
        if ((f->history & mask) != mask || f->chain.used >= evacuation_max_used || free_nodes <= node_frame_nodes)
            continue;
        // Evacuation can wait for a cycle with memory to spare for its map.
        f->moved_to = static_cast<Node*>(frame_table(f->count, sizeof(Node)));
        if (!f->moved_to) break;
        for (uint32_t i = 0; i < f->count; ++i) {
            uintptr_t v = f->slots[i];
            if (v == 0 || slot_free(v)) continue;
            Node to = take_free_node(f);
            if (!to) break;  // cannot happen while more than a frame's worth is free
            slot_of(to) = v;
            reinterpret_cast<Series*>(v)->node = to;
            f->moved_to[i] = to;
            // The old slot keeps its address until the frame is freed, so a
            // stale handle still reads the buffer during this cycle.
            --f->chain.used;
        }
        f->release = 1;
        free_nodes -= node_frame_nodes;
        any = true;
    }
    m.relocating = any;
    return any;
}

Node relocated(Node n) {
    if (!m.relocating || n == 0) return n;
    NodeFrame* f = frame_of(n);
    if (!f || !f->moved_to) return n;
    Node to = f->moved_to[(n - 1) & node_handle_mask];
    return to ? to : n;
}

bool relocating() { return m.relocating; }

bool node_in_use(Node n) {
    if (n == 0) return false;
    NodeFrame* f = frame_of(n);
    return f && ((n - 1) & node_handle_mask) < f->count && !slot_free(slot_of(n));
}

void drop_relocations() {
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        std::free(f->moved_to);
        f->moved_to = nullptr;
    }
    m.relocating = false;
}

namespace {

// Words of the sweeps' bitmap a node frame's slots use.
constexpr uint32_t free_words_used = (node_frame_nodes + 63) / 64;

// The buffer's node is freed by flush_free_nodes. The buffer itself is not
// touched: its space is reclaimed (compacted over, a hole, or freed).
[[gnu::always_inline]] inline void queue_dead(const Series* s) {
    if (Node n = s->node) m.free_bits[(n - 1) >> 6] |= uint64_t(1) << ((n - 1) & 63);
}

// Points the nodes of the buffers in [from, from + size) at their new place.
void repoint(std::byte* from, uint64_t size) {
    for (std::byte* p = from; p < from + size;) {
        auto* s = reinterpret_cast<Series*>(p);
        slot_of(s->node) = reinterpret_cast<uintptr_t>(s);
        p += span(s);
    }
}

// Leaves [from, to) as one dead buffer, so the frame stays walkable.
void write_hole(std::byte* from, std::byte* to) {
    auto* s = reinterpret_cast<Series*>(from);
    std::memset(s, 0, sizeof(Series));
    s->capacity = uint32_t(to - from - sizeof(Series));
}

// Flags of which one makes a buffer live: during a minor cycle old counts too.
uint32_t live_flags() { return m.minor ? flag::mark | flag::old : flag::mark; }
bool live(const Series* s) { return s->flags & live_flags(); }

// A live buffer the sweep leaves: unmarked, and old when the cycle promotes.
void keep(Series* s) { s->flags = (s->flags & ~flag::mark) | m.survivor_bits; }

void compact_frame(SeriesFrame* f) {
    SeriesFrame* below = f->prev;
    uint64_t room = below ? uint64_t(below->room.end - below->room.heap) : 0;
    bool into_below = room > reuse_threshold;
    std::byte* gap = nullptr;
    std::byte* p = f->old_end;  // the old part stays as it is
    std::byte* const end = f->room.heap;
    const uint32_t live_bits = live_flags();
    while (p < end) {
        auto* s = reinterpret_cast<Series*>(p);
        if (!(s->flags & live_bits)) {
            // Young garbage comes in long runs: the loop every dead buffer takes.
            if (!gap) gap = p;
            do {
                queue_dead(s);
                p += span(s);
                s = reinterpret_cast<Series*>(p);
            } while (p < end && !(s->flags & live_bits));
            continue;
        }
        if (s->pins) {
            // Stays put: whatever dead space lies before it stays a hole.
            keep(s);
            if (gap) write_hole(gap, p);
            gap = nullptr;
            into_below = false;
            p += span(s);
            continue;
        }
        std::byte* run = p;
        uint64_t size = 0;
        bool to_below = into_below && span(s) <= room;
        while (p < end) {
            s = reinterpret_cast<Series*>(p);
            if (!(s->flags & live_bits) || s->pins) break;
            uint64_t sp = span(s);
            if (to_below && size + sp > room) break;
            keep(s);
            size += sp;
            p += sp;
        }
        if (to_below) {
            std::memcpy(below->room.heap, run, size);
            repoint(below->room.heap, size);
            below->room.heap += size;
            room -= size;
            if (room <= reuse_threshold) into_below = false;
            if (!gap) gap = run;
        } else if (gap) {
            std::memmove(gap, run, size);
            repoint(gap, size);
            gap += size;
        } else {
            into_below = false;
        }
    }
    if (gap) {
#ifdef ZAN_DEBUG
        // Stale addresses into the freed space read garbage that shows.
        std::memset(gap, 0xDB, size_t(end - gap));
#endif
        f->room.heap = gap;
    }
}

}  // namespace

void compact_series_frames() {
    for (SeriesFrame* f = m.first_frame; f;) {
        SeriesFrame* next = f->next;
        compact_frame(f);
        if (f->room.heap == f->start() && f != m.last_frame) free_series_frame(f);
        f = next;
    }
}

void sweep_big_frames() {
    for (BigFrame** link = &m.first_big; *link;) {
        BigFrame* b = *link;
        Series* s = b->series();
        if (live(s)) {
            keep(s);
            link = &b->next;
            continue;
        }
        queue_dead(s);
        *link = b->next;
        free_big_frame(b);
    }
    age_idle_pages();
    // Series frames were compacted before: this is what the collection left.
    m.frame_bytes_after_collection = m.frame_bytes;
}

void sweep_c_heap_series() {
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series;) {
        HeapLink* next = l->next;
        Series* s = l->series();
        if (live(s)) {
            keep(s);
        } else {
            queue_dead(s);
            free_heap_series(s);
        }
        l = next;
    }
}

// Each frame's dead slots join its free chain in ascending order, so the
// chains come out the same however the sweep met the nodes. The sweeps mark
// them in a bitmap, read back here in order: linear in the count, where a
// sort of a queue cost a fifth of an allocation-heavy loop. Reading every
// frame's words costs less than noting, for each dead node, its frame.
void flush_free_nodes() {
    uint32_t freed = 0;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        uint64_t* w = &m.free_bits[size_t(f->index) * free_words_per_frame];
        uint32_t head = f->chain.head, before = freed;
        for (uint32_t i = 0; i < free_words_used; ++i) {
            if (!w[i]) continue;
            for (uint64_t x = w[i]; x; x &= x - 1) {
                uint32_t slot = i * 64 + uint32_t(std::countr_zero(x));
                f->slots[slot] = (uintptr_t(head) << 1) | 1;
                head = slot + 1;
                ++freed;
            }
            w[i] = 0;
        }
        f->chain.head = head;
        f->chain.used -= freed - before;
    }
    if (freed) note_moves();
}

void sweep_node_frames() {
    NodeFrame* current = nullptr;
    for (NodeFrame* f = m.first_node_frame; f;) {
        NodeFrame* next = f->next;
        // An empty frame is kept while the heap may grow back into it: the
        // nodes a cycle freed are soon made again, and a new frame costs
        // fresh pages.
        f->idle_fulls = f->chain.used ? 0 : f->idle_fulls + !m.minor;
        if (f->release || f->idle_fulls >= idle_fulls_kept) {
            free_node_frame(f);
        } else {
            if (!current && f->chain.used < f->count) current = f;
            f->history = (f->history << 1) | (f->chain.used == f->last_used ? 1 : 0);
            f->last_used = f->chain.used;
        }
        f = next;
    }
    use_node_frame(current);
}

}  // namespace zan::memory
