// The memory manager's frames and its state, shared by the allocator
// (memory.cpp) and the collector's sweeps (collector_sweep.cpp) and old
// generation (collector_old.cpp). Nothing outside those files includes it.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/memory.h"

namespace zan::memory {

inline constexpr size_t page_size = 4096;
inline constexpr uint64_t page_rounded(uint64_t size) { return (size + page_size - 1) & ~uint64_t(page_size - 1); }

// Where the next buffer and node come from: the free space of the current
// series frame and the free chain of the current node frame. Both live in
// their frames; State names the current ones.
struct Room {
    std::byte* heap;  // next free byte
    std::byte* end;
};
struct FreeNodes {
    uintptr_t* slots;  // a free slot holds (next free slot + 1) << 1 | 1
    uint32_t head;     // first free slot + 1; 0 when none
    uint32_t used;
    Node first;        // the handle of slot 0
};

// Frames a collection empties are kept for the heap to grow back into (a
// fresh one costs its pages' faults); one that stays unused through this
// many full collections goes back.
constexpr uint32_t idle_fulls_kept = 8;

struct NodeFrame {
    NodeFrame* next;
    NodeFrame* prev;
    FreeNodes chain;          // the free chain and used count
    uint32_t count;           // slots
    uint32_t last_used;  // used count seen by the previous sweep
    uint32_t history;    // one bit a sweep: 1 when the used count did not change
    uint32_t release;    // emptied by evacuation: the next sweep frees it
    uint32_t index;      // in the directory
    uint32_t received;   // took nodes in this cycle's evacuation: not evacuated itself
    uint32_t idle_fulls;  // full cycles it has stayed empty through
    uintptr_t* slots;    // in the node table
    Node* moved_to;      // evacuated in this cycle: each slot's new handle (0: was free)
};

// Cards closed at the last promotion, and how many writes opened again
// since. Where writes opened a quarter of the cards or more between full
// cycles, nothing is closed for open_rounds promotions (doubling, up to a
// limit, while it stays so): each fault costs a signal and two system calls,
// far more than a minor cycle's reading of an open card. Kept for each frame,
// and for the whole heap, whose frames compaction empties and makes anew.
struct CardWrites {
    uint32_t closed;
    uint32_t opened;
    uint32_t open_rounds;  // promotions left that close nothing
    uint32_t busy_rounds;  // the length of the last such stretch
};

struct SeriesFrame {
    SeriesFrame* next;  // in address order
    SeriesFrame* prev;
    uint64_t size;     // bytes mapped
    Room room;          // [start(), room.heap) holds buffers, up to room.end
    // Buffers below old_end are old (start() when none). Pages of the frame
    // are cards: cards[c] is 1 for a read-only page, 0 for an open one, and
    // card_first[c] the offset from start() of the first buffer reaching into
    // page c; both null while nothing is old.
    std::byte* old_end;
    uint8_t* cards;
    uint32_t* card_first;
    CardWrites writes;
    std::byte* start() { return reinterpret_cast<std::byte*>(this + 1); }
    std::byte* base() { return reinterpret_cast<std::byte*>(this); }
};
static_assert(sizeof(SeriesFrame) % 16 == 0);

struct BigFrame {
    BigFrame* next;
    uint64_t size;  // bytes mapped
    // While its buffer is old, the frame's pages are cards as a series
    // frame's are (1: read-only), its first page (the headers) and those from
    // the one holding the tail always open; null while nothing is closed.
    uint8_t* cards;
    // Bytes from here, and past the data area, read zero: below it, spare
    // pages the frame was made or grew on may hold old bytes.
    uint64_t zero_from;
    Series* series() { return reinterpret_cast<Series*>(this + 1); }
    std::byte* base() { return reinterpret_cast<std::byte*>(this); }
};
static_assert(sizeof(BigFrame) % 16 == 0);

// C-heap series are linked so the collector can sweep them.
struct HeapLink {
    HeapLink* next;
    HeapLink* prev;
    Series* series() { return reinterpret_cast<Series*>(this + 1); }
};
static_assert(sizeof(HeapLink) % 16 == 0);

// Words of the sweeps' bitmap a node frame's handles span.
inline constexpr uint32_t free_words_per_frame = (node_handle_mask + 1) / 64;

extern Room no_room;
extern FreeNodes no_free_nodes;

struct State {
    bool ready = false;
    uint64_t total = 0;

    NodeFrame** directory = nullptr;
    uint32_t directory_size = 0;
    NodeFrame* first_node_frame = nullptr;
    NodeFrame* last_node_frame = nullptr;
    NodeFrame* current_node_frame = nullptr;

    SeriesFrame* first_frame = nullptr;
    SeriesFrame* last_frame = nullptr;
    SeriesFrame* current_frame = nullptr;
    uint32_t next_frame_size = series_frame_size;

    BigFrame* first_big = nullptr;
    // Bytes of series and big frames, now and when the last collection ended.
    uint64_t frame_bytes = 0;
    uint64_t frame_bytes_after_collection = 0;
    HeapLink heap_series{&heap_series, &heap_series};

    // The nodes the sweeps free: a bit per handle (less one), sized as node
    // frames are made.
    std::vector<uint64_t> free_bits;
    bool relocating = false;  // a frame was evacuated in this cycle

    // The old generation: whether a minor collection runs, the nodes whose old
    // buffer was expanded since the last promotion, and the old bytes then.
    bool minor = false;
    uint32_t survivor_bits = 0;  // old while a full collection promotes
    std::vector<Node> expanded_old;
    uint64_t old_bytes = 0;
    CardWrites heap_writes{};

    uint32_t stress = 0;   // every stress-th allocation collects
    uint32_t allocations = 0;

    Pin* pins = nullptr;

    // What the quick allocation takes from: the current frames' room and free
    // chain, or empty stand-ins while there are none and under ZAN_GC_STRESS
    // (which must count every allocation), so that those take the full way.
    Room* room = &no_room;
    FreeNodes* free_nodes = &no_free_nodes;
};
extern State m;

inline void use_frame(SeriesFrame* f) {
    m.current_frame = f;
    m.room = f && !m.stress ? &f->room : &no_room;
}

inline void use_node_frame(NodeFrame* f) {
    m.current_node_frame = f;
    m.free_nodes = f && !f->release ? &f->chain : &no_free_nodes;
}

// --- node and buffer handles ----------------------------------------------------

inline Node handle_of(const NodeFrame* f, uint32_t slot) { return (f->index << node_handle_shift) + slot + 1; }

inline bool slot_free(uintptr_t v) { return v & 1; }

// Pops a slot of f's free chain and stores value (a buffer's address, or 0) in it.
inline Node pop_node(NodeFrame* f, uintptr_t value = 0) {
    uint32_t slot = f->chain.head - 1;
    f->chain.head = uint32_t(f->slots[slot] >> 1);
    f->slots[slot] = value;
    ++f->chain.used;
    return handle_of(f, slot);
}

inline NodeFrame* frame_of(Node n) {
    uint32_t i = (n - 1) >> node_handle_shift;
    return i < m.directory_size ? m.directory[i] : nullptr;
}

inline uintptr_t& slot_of(Node n) { return detail::node_slots[n - 1]; }

inline uint64_t span(const Series* s) { return sizeof(Series) + s->capacity; }

// --- what the allocator and the collector ask of each other ------------------------

// The start-up arena (memory.cpp): its first byte, its end and its next
// free byte.
std::byte* arena_start();
std::byte* arena_end();
std::byte*& arena_cursor();
// A node frame made and put in the directory's first free place.
NodeFrame* make_node_frame();

// Frames a sweep emptied, and a swept C-heap buffer, go back (memory.cpp).
void free_node_frame(NodeFrame* f);
void free_series_frame(SeriesFrame* f);
void free_big_frame(BigFrame* b);
// Once a collection: spare pages of freed big frames that no frame drew
// from since the collection before go back to the system, and at a full one
// kept series frames idle for long.
void age_idle_pages();
void free_heap_series(Series* s);

// A zeroed table of count items that a frame header points at (cards, an
// evacuation map), or null when the C heap refuses: a collection must not
// raise. Freed with std::free.
void* frame_table(size_t count, size_t size);

// A frame's cards are dropped before its pages go (collector_old.cpp).
void drop_cards(SeriesFrame* f);
void drop_big_cards(BigFrame* b);

}  // namespace zan::memory
