// The memory manager: node frames, series frames, big frames, C-heap series.
//
// Node frames hold 10,000 slots each and sit in a directory, so a handle is
// an index that survives other frames being freed. Their slots lie in one
// reserved range, frame k's from slot k << node_handle_shift, so a buffer
// look-up is one load. A slot in use holds its buffer's address (16-byte
// aligned, so even); a free slot holds (next free slot + 1) << 1 | 1, so a
// free slot is always odd.
//
// Series frames are bump-allocated and kept in address order, so compaction
// can slide buffers down within a frame and into the free tail of the frame
// below. Buffers are laid end to end: header, then capacity bytes of data; a
// buffer that lost its node (expanded away) or was never marked is garbage.
// Buffers of 2 MB and more get a big frame each, which never moves.
#include "runtime/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"

namespace zan::memory {

uintptr_t* detail::node_slots = nullptr;
uint32_t detail::moves = 0;
void (*detail::moves_hook)() = nullptr;
// Stamp 1 is what every series holds after the count wraps; fresh ones start above.
uint32_t detail::changes = 1;

namespace {

constexpr size_t page_size = 4096;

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
    uintptr_t* slots;    // in the node table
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
    uint64_t pad;  // the buffer's data stays 16-byte aligned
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

constinit Room no_room{};
constinit FreeNodes no_free_nodes{};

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

    // The nodes the sweeps free: a bit per handle (less one).
    std::vector<uint64_t> free_bits;
    std::unordered_map<Node, Node>* relocations = nullptr;  // old -> new, made on first use
    bool relocating = false;

    // The old generation: whether a minor collection runs, the nodes whose old
    // buffer was expanded since the last promotion, and the old bytes then.
    bool minor = false;
    uint32_t survivor_bits = 0;  // old while a full collection promotes
    std::vector<Node> expanded_old;
    uint64_t old_bytes = 0;

    uint32_t stress = 0;   // every stress-th allocation collects
    uint32_t allocations = 0;

    Pin* pins = nullptr;

    // What the quick allocation takes from: the current frames' room and free
    // chain, or empty stand-ins while there are none and under ZAN_GC_STRESS
    // (which must count every allocation), so that those take the full road.
    Room* room = &no_room;
    FreeNodes* free_nodes = &no_free_nodes;
};
constinit State m;

void use_frame(SeriesFrame* f) {
    m.current_frame = f;
    m.room = f && !m.stress ? &f->room : &no_room;
}

void use_node_frame(NodeFrame* f) {
    m.current_node_frame = f;
    m.free_nodes = f && !f->release ? &f->chain : &no_free_nodes;
}

// --- the C heap ---------------------------------------------------------------

// Blocks carry a 16-byte header with their size; the set tells ours from others.
struct BlockHeader {
    uint64_t size;
    uint64_t spare;
};
std::unordered_set<void*>& blocks() {
    static auto* set = new std::unordered_set<void*>;
    return *set;
}

// --- pages --------------------------------------------------------------------

// Fresh pages cost a fault each on first touch. Start-up takes its frames
// from one arena; frames a collection frees are kept (up to a bound) for the
// next frame of the same size instead of going back to the system and being
// faulted in again. Big frames come in 2 MB units on 2 MB boundaries, so a
// growing buffer's pages can move into a larger frame as they are.
//
// Nothing is advised for transparent huge pages: where the system compacts
// memory at fault time to make one (its default for advised regions), a run
// that follows other programs paid up to tens of milliseconds at start and a
// fifth of a map-heavy run in those compactions, more than the faults saved.
//
// The node table is reserved with the arena, right behind it, with the slots
// of the first two node frames inside the arena's last 2 MB. Later frames'
// slots are ordinary pages, touched as their nodes are used.
constexpr uint64_t big_unit = 2u << 20;  // big frames and their alignment
constexpr uint64_t arena_size = 4u << 20;
constexpr uint64_t slot_stride = uint64_t(node_handle_mask + 1) * sizeof(uintptr_t);  // bytes a frame spans
constexpr uint64_t arena_table_bytes = 2 * slot_stride;  // the first two frames' slots
constexpr uint32_t max_node_frames = UINT32_MAX >> node_handle_shift;  // every handle fits 32 bits
constexpr int cache_slots = 8;
constexpr uint64_t cache_limit = 16u << 20;

struct Pages {
    std::byte* arena = nullptr;  // next free byte of the start-up arena
    std::byte* arena_end = nullptr;
    uint32_t node_frames = 0;  // the node table has room for this many frames
    struct Kept {
        void* at;
        uint64_t size;
    } kept[cache_slots] = {};
    uint64_t kept_bytes = 0;
};
constinit Pages pages;

uint64_t page_rounded(uint64_t size) { return (size + page_size - 1) & ~uint64_t(page_size - 1); }

// size bytes starting on a 2 MB boundary; null when the system refuses.
std::byte* map_aligned(uint64_t size) {
    void* p = mmap(nullptr, size + big_unit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + big_unit - 1) & ~uintptr_t(big_unit - 1);
    if (aligned > start) munmap(p, aligned - start);
    uintptr_t slack_end = start + size + big_unit;
    if (slack_end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), slack_end - aligned - size);
    return reinterpret_cast<std::byte*>(aligned);
}

// Reserves the arena and the node table behind it: address space only, the
// table's pages made accessible frame by frame (valgrind's memcheck keeps
// state for every accessible page, 19 GB for the whole table). A smaller
// table is taken where the system refuses the largest (an address-space
// limit); without even a small one nothing runs.
void make_arena() {
    for (uint32_t frames = max_node_frames; frames >= 16; frames /= 2) {
        uint64_t size = arena_size - arena_table_bytes + frames * slot_stride;
        void* p = mmap(nullptr, size + big_unit, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) continue;
        auto start = reinterpret_cast<uintptr_t>(p);
        uintptr_t aligned = (start + big_unit - 1) & ~uintptr_t(big_unit - 1);
        if (aligned > start) munmap(p, aligned - start);
        munmap(reinterpret_cast<void*>(aligned + size), start + big_unit - aligned);
        if (mprotect(reinterpret_cast<void*>(aligned), arena_size, PROT_READ | PROT_WRITE) != 0) {
            munmap(reinterpret_cast<void*>(aligned), size);
            continue;
        }
        pages.arena = reinterpret_cast<std::byte*>(aligned);
        pages.arena_end = pages.arena + arena_size - arena_table_bytes;
        pages.node_frames = frames;
        detail::node_slots = reinterpret_cast<uintptr_t*>(pages.arena_end);
        return;
    }
    runtime::quit(runtime::fatal::out_of_memory, 0);
}

// Address space held back for running out: given back when the system
// refuses memory, so that raising no-memory, the code that catches it and
// the error's report find room, and the script goes on. It is held again
// once a collection leaves room for it and as much again besides. Only
// address space: it costs no memory, and counts against an address-space
// limit like the pages it stands for.
constexpr uint64_t reserve_size = 16u << 20;
void* reserve = nullptr;

void hold_reserve_now() {
    if (reserve) return;
    void* p = mmap(nullptr, 2 * reserve_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return;
    munmap(static_cast<std::byte*>(p) + reserve_size, reserve_size);
    reserve = p;
}

// Answers whether there was a reserve to give.
bool give_back_reserve() {
    if (!reserve) return false;
    munmap(reserve, reserve_size);
    reserve = nullptr;
    return true;
}

// Gives the kept frames back to the system; answers whether there were any.
bool drop_kept_pages() {
    bool any = pages.kept_bytes > 0;
    for (auto& k : pages.kept) {
        if (k.at) munmap(k.at, k.size);
        k = {};
    }
    pages.kept_bytes = 0;
    return any;
}

void* map_pages(uint64_t size) {
    // Full frames and big buffers start on a 2 MB boundary.
    void* p = size >= big_unit ? map_aligned(size) : nullptr;
    return p ? p : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// A refused mapping is tried again once the kept frames went back, then
// after a full collection (a minor one leaves old garbage in place); still
// refused, it gives back the reserve and raises the no-memory error. Its
// callers may collect, and hold nothing across the call, so the heap is
// consistent when the error is built; raising it must not need fresh pages
// itself (the error raiser keeps that error ready).
void* map_pages_again(uint64_t size) {
    void* p = drop_kept_pages() ? map_pages(size) : MAP_FAILED;
    if (p == MAP_FAILED && collector::enabled() && !collector::collecting()) {
        collector::do_cycle();
        drop_kept_pages();
        p = map_pages(size);
    }
    if (p == MAP_FAILED) {
        give_back_reserve();
        errors::fire(errors::id::no_memory);
    }
    return p;
}

// Pages taken from the kept frames hold old bytes unless zeroed is asked.
void* alloc_pages(uint64_t size, bool zeroed = false) {
    size = page_rounded(size);
    for (auto& k : pages.kept) {
        if (k.size != size) continue;
        void* p = k.at;
        k = {};
        pages.kept_bytes -= size;
        m.total += size;
        if (zeroed) std::memset(p, 0, size);
        return p;
    }
    void* p;
    if (uint64_t(pages.arena_end - pages.arena) >= size) {
        p = pages.arena;
        pages.arena += size;
    } else {
        p = map_pages(size);
        if (p == MAP_FAILED) p = map_pages_again(size);
    }
    m.total += size;
    return p;
}

// Runs inside collections, which must not unwind: a refused release only
// leaves the pages mapped.
void free_pages(void* p, uint64_t size) {
    size = page_rounded(size);
    m.total -= size;
    if (pages.kept_bytes + size <= cache_limit) {
        for (auto& k : pages.kept) {
            if (k.at) continue;
            k = {p, size};
            pages.kept_bytes += size;
            return;
        }
    }
    munmap(p, size);
}

// --- node frames --------------------------------------------------------------

NodeFrame* make_node_frame() {
    uint32_t index = 0;
    while (index < m.directory_size && m.directory[index]) ++index;
    if (index >= pages.node_frames) errors::fire(errors::id::no_memory);
    if (index == m.directory_size) {
        uint32_t size = m.directory_size ? m.directory_size * 2 : 16;
        m.directory = static_cast<NodeFrame**>(reallocate(m.directory, size * sizeof(NodeFrame*)));
        for (uint32_t i = m.directory_size; i < size; ++i) m.directory[i] = nullptr;
        m.directory_size = size;
    }
    uintptr_t* slots = detail::node_slots + (uint64_t(index) << node_handle_shift);
    if (reinterpret_cast<std::byte*>(slots) >= pages.arena_end + arena_table_bytes &&
        mprotect(slots, page_rounded(sizeof(uintptr_t) * node_frame_nodes), PROT_READ | PROT_WRITE) != 0)
        errors::fire(errors::id::no_memory);
    auto* f = static_cast<NodeFrame*>(allocate(sizeof(NodeFrame)));
    f->slots = slots;
    f->count = node_frame_nodes;
    // Every slot free, each naming the next; the last ends the chain. Written
    // through the local pointer, which a store cannot change: through f->slots
    // each store made the loop read the pointer again.
    for (uint32_t i = 0; i + 1 < node_frame_nodes; ++i) slots[i] = (uintptr_t(i + 2) << 1) | 1;
    slots[node_frame_nodes - 1] = 1;
    f->chain = {f->slots, 1, 0, Node(index << node_handle_shift) + 1};
    f->last_used = 0;
    f->history = 0;
    f->release = 0;
    f->index = index;
    f->received = 0;
    m.directory[index] = f;
    f->next = nullptr;
    f->prev = m.last_node_frame;
    if (m.last_node_frame)
        m.last_node_frame->next = f;
    else
        m.first_node_frame = f;
    m.last_node_frame = f;
    return f;
}

void free_node_frame(NodeFrame* f) {
    (f->prev ? f->prev->next : m.first_node_frame) = f->next;
    (f->next ? f->next->prev : m.last_node_frame) = f->prev;
    if (m.current_node_frame == f) use_node_frame(m.last_node_frame);
    m.directory[f->index] = nullptr;
    // Its slots' pages go back to the system, but not out of the arena.
    auto* slots = reinterpret_cast<std::byte*>(f->slots);
    if (slots >= pages.arena_end + arena_table_bytes)
        madvise(slots, page_rounded(sizeof(uintptr_t) * f->count), MADV_DONTNEED);
    memory::free(f);
}

Node handle_of(const NodeFrame* f, uint32_t slot) { return (f->index << node_handle_shift) + slot + 1; }

bool slot_free(uintptr_t v) { return v & 1; }

// Pops a slot of f's free chain and stores value (a buffer's address, or 0) in it.
Node pop_node(NodeFrame* f, uintptr_t value = 0) {
    uint32_t slot = f->chain.head - 1;
    f->chain.head = uint32_t(f->slots[slot] >> 1);
    f->slots[slot] = value;
    ++f->chain.used;
    return handle_of(f, slot);
}

NodeFrame* node_frame_with_room() {
    NodeFrame* f = m.current_node_frame;
    if (!f || !f->chain.head || f->release) {
        f = m.first_node_frame;
        while (f && (!f->chain.head || f->release)) f = f->next;
        if (!f) f = make_node_frame();
        use_node_frame(f);
    }
    return f;
}

NodeFrame* frame_of(Node n) {
    uint32_t i = (n - 1) >> node_handle_shift;
    return i < m.directory_size ? m.directory[i] : nullptr;
}

uintptr_t& slot_of(Node n) { return detail::node_slots[n - 1]; }

// --- series frames ------------------------------------------------------------

uint64_t span(const Series* s) { return sizeof(Series) + s->capacity; }

SeriesFrame* make_series_frame() {
    uint32_t size = m.next_frame_size;
    if (size < max_frame_size) m.next_frame_size = std::min(size * 2, max_frame_size);
    uint64_t mapped = sizeof(SeriesFrame) + size;
    auto* f = static_cast<SeriesFrame*>(alloc_pages(mapped));
    m.frame_bytes += mapped;
    f->size = mapped;
    f->room.heap = f->start();
    f->room.end = f->start() + size;
    f->old_end = f->start();
    f->cards = nullptr;
    f->card_first = nullptr;
    // Insert by address.
    SeriesFrame* after = m.last_frame;
    while (after && after > f) after = after->prev;
    f->prev = after;
    f->next = after ? after->next : m.first_frame;
    (f->prev ? f->prev->next : m.first_frame) = f;
    (f->next ? f->next->prev : m.last_frame) = f;
    if (!m.current_frame) use_frame(f);
    return f;
}

void drop_cards(SeriesFrame* f);
void drop_big_cards(BigFrame* b);

void free_series_frame(SeriesFrame* f) {
    drop_cards(f);
    (f->prev ? f->prev->next : m.first_frame) = f->next;
    (f->next ? f->next->prev : m.last_frame) = f->prev;
    if (m.current_frame == f) use_frame(m.last_frame);
    m.frame_bytes -= f->size;
    free_pages(f, f->size);
}

// Its pages go back writable: kept pages serve the next frame.
void free_big_frame(BigFrame* b) {
    drop_big_cards(b);
    m.frame_bytes -= b->size;
    free_pages(b, b->size);
}

// A big frame takes whole 2 MB units, and a growing buffer's pages can move
// into a larger frame as they are.
uint64_t big_frame_bytes(uint64_t capacity) {
    return (sizeof(BigFrame) + sizeof(Series) + capacity + big_unit - 1) & ~(big_unit - 1);
}

bool fits(const SeriesFrame* f, uint64_t k) { return uint64_t(f->room.end - f->room.heap) >= k; }

SeriesFrame* find_series_frame(uint64_t k) {
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        if (fits(f, k)) return f;
    return nullptr;
}

// Raises no-memory for sizes past what a buffer header can describe.
uint64_t checked_capacity(uint64_t count, uint64_t unit) {
    // Both below 2^32, so the product cannot wrap (and no division is needed).
    if (count > max_capacity || unit > max_capacity) errors::fire(errors::id::no_memory);
    uint64_t p = (count * unit + 15) & ~uint64_t(15);
    if (p > max_capacity) errors::fire(errors::id::no_memory);
    return p;
}

void collect_for_room() { collector::collect(); }

// A collection costs time in proportion to what is live, so the frames may
// grow by half of what the last collection left before room is sought by
// collecting again: filling a large heap would otherwise collect it whole for
// every new frame. ZAN_GC_STRESS keeps collecting at its own pace.
bool may_grow_by(uint64_t bytes) {
    uint64_t left = m.frame_bytes_after_collection;
    return m.frame_bytes + bytes <= left + left / 2;
}

void init_header(Series* s, uint32_t capacity, uint32_t unit, int32_t offset, uint32_t where, Node node = 0) {
    uint32_t head = offset == -1 ? capacity / 2 : std::min<uint32_t>(offset < 0 ? 0 : uint32_t(offset), capacity);
    s->flags = unit | flag::in_use | flag::allocated | where | (offset == -1 ? flag::head_room : 0);
    s->node = node;
    s->capacity = capacity;
    s->head = head;
    s->tail = head;
    s->pins = 0;
    s->trace = 0;
    s->changes = next_change();
}

// A sweep hook or release callback that allocates would hand the sweep an
// unmarked, live buffer.
void check_allocation_allowed() {
#ifdef ZAN_DEBUG
    if (collector::collecting()) runtime::quit(runtime::fatal::assertion_failed, runtime::caller_address());
#endif
}

// Under ZAN_GC_STRESS, every Nth allocation collects first.
void maybe_stress() {
    check_allocation_allowed();
    if (m.stress && collector::enabled() && ++m.allocations % m.stress == 0) collector::collect();
}

// A buffer of count units with its head offset bytes in. May collect.
Series* alloc_series_buffer(uint64_t count, uint32_t unit, int32_t offset) {
    init();
    uint64_t p = checked_capacity(count, unit);
    maybe_stress();
    uint64_t k = needed_bytes(p);
    if (k >= max_frame_size) {
        uint64_t mapped = big_frame_bytes(p);
        if (!may_grow_by(mapped)) collect_for_room();
        auto* b = static_cast<BigFrame*>(alloc_pages(mapped, true));
        m.frame_bytes += mapped;
        b->size = mapped;
        b->next = nullptr;
        b->cards = nullptr;
        BigFrame** tail = &m.first_big;
        while (*tail) tail = &(*tail)->next;
        *tail = b;
        Series* s = b->series();
        init_header(s, uint32_t(p), unit, offset, flag::big);
        return s;
    }
    uint64_t need = sizeof(Series) + p;
    SeriesFrame* f = m.current_frame;
    if (!fits(f, need)) {
        f = find_series_frame(need);
        if (!f) {
            if (!may_grow_by(m.next_frame_size)) {
                collect_for_room();
                f = find_series_frame(need);
            }
            if (!f || uint64_t(f->room.end - f->room.heap) < reuse_threshold) {
                if (k >= m.next_frame_size) m.next_frame_size = max_frame_size;
                f = make_series_frame();
                // A frame made at 1 MB cannot take every request below 2 MB.
                if (!fits(f, need)) f = make_series_frame();
            }
        }
        use_frame(f);
    }
    auto* s = reinterpret_cast<Series*>(f->room.heap);
    f->room.heap += need;
    init_header(s, uint32_t(p), unit, offset, 0);
    return s;
}

Node link_new_node(Series* s) {
    Node n = pop_node(node_frame_with_room(), reinterpret_cast<uintptr_t>(s));
    s->node = n;
    return n;
}

// The node of a buffer just made: node frames never collect, so s stays put.
Node alloc_with_node(uint64_t count, uint32_t unit, int32_t offset) {
    Series* s = alloc_series_buffer(count, unit, offset);
    return link_new_node(s);
}

void fill_unset(Series* s) {
    Cell unset = unset_cell();
    auto* c = reinterpret_cast<Cell*>(s->data());
    for (uint32_t i = 0; i < s->capacity / sizeof(Cell); ++i) c[i] = unset;
}

// Units are chosen by the runtime, never by scripts: another is a fault.
// 8 is the width of a vector's doubles.
uint32_t checked_unit(uint32_t unit) {
    if (unit != 1 && unit != 2 && unit != 4 && unit != 8 && unit != 16)
        runtime::quit(runtime::fatal::no_case, 0);
    return unit;
}

// The common case without a call: a buffer and its node straight from the
// current frames, or 0 when either has none (or the unit is not one the
// runtime uses). The full road may collect or make frames.
[[gnu::always_inline]] inline Node alloc_quick(uint32_t count, uint32_t unit, int32_t offset) {
    check_allocation_allowed();
    Room* r = m.room;
    FreeNodes* c = m.free_nodes;
    uint64_t capacity = (uint64_t(count) * unit + 15) & ~uint64_t(15);
    std::byte* at = r->heap;
    constexpr uint32_t units = 1u << 1 | 1u << 2 | 1u << 4 | 1u << 8 | 1u << 16;
    if (unit > 16 || !(units >> unit & 1) || uint64_t(r->end - at) < sizeof(Series) + capacity || !c->head)
        return 0;
    r->heap = at + sizeof(Series) + capacity;
    uint32_t slot = c->head - 1;
    c->head = uint32_t(c->slots[slot] >> 1);
    c->slots[slot] = reinterpret_cast<uintptr_t>(at);
    ++c->used;
    Node n = c->first + slot;
    init_header(reinterpret_cast<Series*>(at), uint32_t(capacity), unit, offset, 0, n);
    return n;
}

}  // namespace

// --- initialisation -------------------------------------------------------------

void init() {
    if (m.ready) return;
    m.ready = true;
    if (const char* s = std::getenv("ZAN_GC_STRESS")) {
        long v = std::strtol(s, nullptr, 10);
        m.stress = v > 0 ? uint32_t(v) : 0;
    }
    make_arena();
    use_node_frame(make_node_frame());
    make_series_frame();
    hold_reserve_now();
}

void hold_reserve() { hold_reserve_now(); }

uint64_t total_bytes() { return m.total; }

void set_gc_stress(uint32_t every) {
    init();
    m.stress = every;
    m.allocations = 0;
    use_frame(m.current_frame);
}

uint32_t gc_stress() { return m.stress; }

// --- allocation -------------------------------------------------------------------

// Out of line: inlined at every call site, the quick road made the callers
// large enough to lose other inlining (dispatch and block got dearer).
Node alloc_series(uint32_t count, uint32_t unit, int32_t offset) {
    if (Node n = alloc_quick(count, unit, offset)) return n;
    return alloc_with_node(count, checked_unit(unit), offset);
}

Node alloc_cells(uint32_t count) { return alloc_series(count, 16); }

Node alloc_bytes(uint32_t count) { return alloc_series(count ? count : 16, 1); }

Node alloc_cells_unset(uint32_t count) {
    Node n = alloc_cells(count);
    fill_unset(buffer(n));
    return n;
}

Node alloc_series_unit(uint32_t count, uint32_t unit) {
    checked_unit(unit);
    if (count == 0) count = 16 >> (unit >> 1);
    return alloc_series(count, unit);
}

Node alloc_bytes_filled(uint32_t count, uint8_t byte) {
    Node n = alloc_bytes(count);
    Series* s = buffer(n);
    std::memset(s->data(), byte, s->capacity);
    return n;
}

Node alloc_big_series(uint32_t count, uint32_t unit, int32_t offset) {
    init();
    uint64_t p = checked_capacity(count, checked_unit(unit));
    maybe_stress();
    auto* link = static_cast<HeapLink*>(allocate(sizeof(HeapLink) + sizeof(Series) + p));
    link->next = &m.heap_series;
    link->prev = m.heap_series.prev;
    link->prev->next = link;
    m.heap_series.prev = link;
    Series* s = link->series();
    init_header(s, uint32_t(p), unit, offset, flag::c_heap);
    return link_new_node(s);
}

void set_series_flags(Node n, uint32_t bits) { buffer(n)->flags |= bits; }

namespace {

void free_heap_series(Series* s) {
    HeapLink* link = reinterpret_cast<HeapLink*>(s) - 1;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    memory::free(link);
}

// A buffer given to a node in place of old: code prepared from the old one
// may hold its address, so it gets a new stamp (records keep their owner).
void restamp(Series* fresh, const Series* old) {
    if (old->trace == uint32_t(Trace::records))
        fresh->owner = old->owner;
    else
        note_change(fresh);
}

// Gives n a new buffer of new_size bytes; answers it and the old one (still
// intact unless it was a C-heap buffer, then null after copy_old runs).
struct Moved {
    Series* fresh;
    Series* old;
};

Moved rebuffer(Node n, uint64_t new_size) {
    Series* old = buffer(n);
    if (new_size == 0) new_size = std::max<uint64_t>(uint64_t(old->capacity) * 2, 16);
    uint32_t unit = old->unit();
    Node held = n;
    Series* fresh;
    {
        collector::NodeRoot keep(held);  // the allocation may collect
        fresh = alloc_series_buffer(new_size / unit + (new_size % unit ? 1 : 0), unit, 0);
    }
    n = held;
    old = buffer(n);  // it may have moved
    fresh->flags = (old->flags & ~flag::allocator_bits) | (fresh->flags & flag::allocator_bits);
    fresh->node = n;
    fresh->pins = old->pins;
    fresh->trace = old->trace;
    restamp(fresh, old);
    // Old cells may name n: its young buffer must stay alive in minor collections.
    if (old->flags & flag::old) m.expanded_old.push_back(n);
    fresh->head = 0;
    fresh->tail = std::min(old->tail - old->head, fresh->capacity);
    slot_of(n) = reinterpret_cast<uintptr_t>(fresh);
    note_moves();
    old->node = 0;
    old->pins = 0;
    old->flags &= ~flag::in_use;
    return {fresh, old};
}

void retire(Series* old) {
    if (old->flags & flag::c_heap) free_heap_series(old);
}

// A big buffer growing into another big one: its pages move into a larger
// fresh mapping instead of being copied into it, so the old bytes are neither
// copied nor faulted in again. Both ends sit on 2 MB boundaries, so the
// kernel moves whole page tables where it can. Answers null where that does not apply (a
// pinned buffer, data not at the start, an unaligned frame, a refused
// mapping); the caller then copies as for any buffer.
Series* grow_big_in_place(Node n, uint64_t new_size) {
    Series* old = buffer(n);
    if (!(old->flags & flag::big) || old->pins || old->head != 0) return nullptr;
    if (new_size == 0) new_size = std::max<uint64_t>(uint64_t(old->capacity) * 2, 16);
    uint32_t unit = old->unit();
    uint64_t p = checked_capacity(new_size / unit + (new_size % unit ? 1 : 0), unit);
    if (p <= old->capacity) return nullptr;
    uint64_t mapped = big_frame_bytes(p);
    auto* frame = reinterpret_cast<BigFrame*>(old) - 1;
    if (mapped > frame->size) {
        Node held = n;
        collector::NodeRoot keep(held);  // a collection may run, as for any allocation
        maybe_stress();
        if (!may_grow_by(mapped - frame->size)) collect_for_room();
        n = held;
        old = buffer(n);
        frame = reinterpret_cast<BigFrame*>(old) - 1;
    }
    if (reinterpret_cast<uintptr_t>(frame) % big_unit || frame->size % big_unit) return nullptr;
    if (mapped <= frame->size) {
        // The frame's last 2 MB still have room.
        old->capacity = uint32_t(p);
        restamp(old, old);
        note_moves();
        return old;
    }
    uint64_t old_bytes = frame->size, new_bytes = mapped;
    std::byte* target = map_aligned(new_bytes);
    if (!target) return nullptr;
    // The moved pages keep their protection: open them all, so the grown
    // buffer is read whole by minor collections until the next promotion.
    drop_big_cards(frame);
    if (mremap(frame, old_bytes, old_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target) == MAP_FAILED) {
        munmap(target, new_bytes);
        return nullptr;
    }
    auto* grown = reinterpret_cast<BigFrame*>(target);
    for (BigFrame** link = &m.first_big; *link; link = &(*link)->next) {
        if (*link != frame) continue;
        *link = grown;
        break;
    }
    m.frame_bytes += mapped - grown->size;
    m.total += new_bytes - old_bytes;
    grown->size = mapped;
    Series* s = grown->series();
    s->capacity = uint32_t(p);
    restamp(s, s);
    slot_of(n) = reinterpret_cast<uintptr_t>(s);
    note_moves();
    return s;
}

void copy_content(Series* fresh, Series* old) {
    uint32_t bytes = std::min(old->capacity - old->head, fresh->capacity);
    std::memcpy(fresh->data(), old->at_head(), bytes);
}

}  // namespace

Series* expand_series(Node n, uint64_t new_size) {
    Moved mv = rebuffer(n, new_size);
    retire(mv.old);
    return mv.fresh;
}

Renewed renew_series(Node n, uint64_t new_size) {
    Moved mv = rebuffer(n, new_size);
    return {mv.fresh, mv.old};
}

void release_old(Series* old) {
    if (!(old->flags & flag::big)) return retire(old);
    auto* frame = reinterpret_cast<BigFrame*>(old) - 1;
    for (BigFrame** link = &m.first_big; *link; link = &(*link)->next) {
        if (*link != frame) continue;
        *link = frame->next;
        free_big_frame(frame);
        return;
    }
}

Series* expand_series_copy(Node n, uint64_t new_size) {
    if (Series* s = grow_big_in_place(n, new_size)) return s;
    Moved mv = rebuffer(n, new_size);
    copy_content(mv.fresh, mv.old);
    retire(mv.old);
    return mv.fresh;
}

Series* expand_series_fill(Node n, uint64_t new_size, uint8_t byte) {
    if (Series* s = buffer(n); byte != 0 && (s->flags & flag::big)) {
        // Grown pages read zero: other fill bytes take the copying road.
    } else if (Series* grown = grow_big_in_place(n, new_size)) {
        return grown;
    }
    Moved mv = rebuffer(n, new_size);
    copy_content(mv.fresh, mv.old);
    uint32_t copied = std::min(mv.old->capacity - mv.old->head, mv.fresh->capacity);
    std::memset(mv.fresh->data() + copied, byte, mv.fresh->capacity - copied);
    retire(mv.old);
    return mv.fresh;
}

Node copy_series(Node n) {
    Node held = n;
    Series* fresh;
    {
        collector::NodeRoot keep(held);
        fresh = alloc_series_buffer(buffer(held)->capacity, 1, 0);
    }
    Series* old = buffer(held);
    fresh->flags = (old->flags & ~flag::allocator_bits) | (fresh->flags & flag::allocator_bits);
    fresh->head = 0;
    fresh->tail = old->tail - old->head;
    copy_content(fresh, old);
    return link_new_node(fresh);
}

// --- pins ---------------------------------------------------------------------------

Pin::Pin(Node n) : node_(n), prev_(nullptr), next_(m.pins) {
    if (m.pins) m.pins->prev_ = this;
    m.pins = this;
    ++buffer(n)->pins;
}

Pin::~Pin() {
    --buffer(node_)->pins;
    (prev_ ? prev_->next_ : m.pins) = next_;
    if (next_) next_->prev_ = prev_;
}

void for_each_pin(void (*fn)(Node&)) {
    for (Pin* p = m.pins; p; p = p->next_) fn(p->node_);
}

// --- the C heap -----------------------------------------------------------------------

namespace {
[[gnu::always_inline]] inline void* adopt_block(BlockHeader* h, size_t size) {
    if (!h) runtime::quit(runtime::fatal::out_of_memory, runtime::caller_address());
    h->size = size;
    void* p = h + 1;
    blocks().insert(p);
    return p;
}

// The runtime's own tables cannot wait for a catcher: a refused block is
// tried again after the kept frames, then the reserve, went back.
template <typename Get>
[[gnu::always_inline]] inline BlockHeader* get_block(Get get) {
    auto* h = static_cast<BlockHeader*>(get());
    if (!h && drop_kept_pages()) h = static_cast<BlockHeader*>(get());
    if (!h && give_back_reserve()) h = static_cast<BlockHeader*>(get());
    return h;
}
}  // namespace

void* allocate(size_t size) {
    return adopt_block(get_block([&] { return std::malloc(size + sizeof(BlockHeader)); }), size);
}

// calloc knows when its memory is fresh from the system and leaves those pages
// untouched: the value and call stacks are large and mostly never used.
void* allocate_zeroed(size_t size) {
    return adopt_block(get_block([&] { return std::calloc(1, size + sizeof(BlockHeader)); }), size);
}

void* reallocate(void* p, size_t size) {
    if (!p) return allocate(size);
    if (size == 0) {
        memory::free(p);
        return nullptr;
    }
    if (!blocks().count(p)) return nullptr;
    auto* h = static_cast<BlockHeader*>(p) - 1;
    auto* moved = get_block([&] { return std::realloc(h, size + sizeof(BlockHeader)); });
    if (!moved) runtime::quit(runtime::fatal::out_of_memory, runtime::caller_address());
    moved->size = size;
    blocks().erase(p);
    blocks().insert(moved + 1);
    return moved + 1;
}

void free(void* p) {
    if (!p || !blocks().erase(p)) return;
    std::free(static_cast<BlockHeader*>(p) - 1);
}

void free_all() {
    for (void* p : blocks()) std::free(static_cast<BlockHeader*>(p) - 1);
    blocks().clear();
}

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
        for (uint32_t i = 0; i < f->count; ++i) {
            uintptr_t v = f->slots[i];
            if (v == 0 || slot_free(v)) continue;
            Node to = take_free_node(f);
            if (!to) break;  // cannot happen while more than a frame's worth is free
            slot_of(to) = v;
            reinterpret_cast<Series*>(v)->node = to;
            if (!m.relocations) m.relocations = new std::unordered_map<Node, Node>;
            (*m.relocations)[handle_of(f, i)] = to;
            // The old slot keeps its address until the frame is freed, so a
            // stale handle still reads the buffer during this cycle.
            --f->chain.used;
        }
        f->release = 1;
        free_nodes -= node_frame_nodes;
        any = true;
    }
    m.relocating = m.relocations && !m.relocations->empty();
    return any;
}

Node relocated(Node n) {
    if (!m.relocating || n == 0) return n;
    auto it = m.relocations->find(n);
    return it == m.relocations->end() ? n : it->second;
}

bool relocating() { return m.relocating; }

bool node_in_use(Node n) {
    if (n == 0) return false;
    NodeFrame* f = frame_of(n);
    return f && ((n - 1) & node_handle_mask) < f->count && !slot_free(slot_of(n));
}

void drop_relocations() {
    delete m.relocations;
    m.relocations = nullptr;
    m.relocating = false;
}

namespace {

// Words of the sweeps' bitmap a node frame's handles span, and those its
// slots use.
constexpr uint32_t free_words_per_frame = (node_handle_mask + 1) / 64;
constexpr uint32_t free_words_used = (node_frame_nodes + 63) / 64;

// Makes room in the sweeps' node bitmap for every node frame.
void size_free_bits() {
    size_t words = size_t(m.directory_size) * free_words_per_frame;
    if (m.free_bits.size() < words) m.free_bits.resize(words, 0);
}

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
    size_free_bits();
    for (SeriesFrame* f = m.first_frame; f;) {
        SeriesFrame* next = f->next;
        compact_frame(f);
        if (f->room.heap == f->start() && f != m.last_frame) free_series_frame(f);
        f = next;
    }
}

void sweep_big_frames() {
    size_free_bits();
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
    // Series frames were compacted before: this is what the collection left.
    m.frame_bytes_after_collection = m.frame_bytes;
}

void sweep_c_heap_series() {
    size_free_bits();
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
        // A minor cycle keeps its empty frames: the young nodes it freed are
        // made again at once, and a new frame costs fresh pages.
        if (f->release || (f->chain.used == 0 && !m.minor)) {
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

// --- the old generation ------------------------------------------------------------

namespace {

constexpr uint64_t card_size = page_size;

uint32_t card_of(SeriesFrame* f, const std::byte* p) { return uint32_t((p - f->base()) / card_size); }
uint32_t card_count(SeriesFrame* f) { return uint32_t((f->size + card_size - 1) / card_size); }

// Closes cards [first, end) of the pages from base, marking them in cards.
void close_cards(std::byte* base, uint8_t* cards, uint32_t first, uint32_t end) {
    if (end > first && mprotect(base + first * card_size, (end - first) * card_size, PROT_READ) == 0)
        std::memset(cards + first, 1, end - first);
}

// Opens card c of the `size` bytes of pages from base (their `count` cards);
// out of mappings, all of them, which joins the pages again. Runs in the
// fault handler.
bool open_card(std::byte* base, uint64_t size, uint8_t* cards, uint32_t count, uint32_t c) {
    if (mprotect(base + c * card_size, card_size, PROT_READ | PROT_WRITE) != 0) {
        if (mprotect(base, size, PROT_READ | PROT_WRITE) != 0) return false;
        std::memset(cards, 0, count);
    }
    cards[c] = 0;
    return true;
}

void drop_cards(SeriesFrame* f) {
    if (f->cards) mprotect(f->base(), f->size, PROT_READ | PROT_WRITE);
    memory::free(f->cards);
    memory::free(f->card_first);
    f->cards = nullptr;
    f->card_first = nullptr;
    f->old_end = f->start();
}

// Closes the pages of f that hold only old buffers: not the frame's first
// (its header changes with every allocation) nor the one where old_end lies.
void make_cards(SeriesFrame* f) {
    f->old_end = f->room.heap;
    if (f->old_end == f->start()) return;
    f->cards = static_cast<uint8_t*>(allocate_zeroed(card_count(f)));
    close_cards(f->base(), f->cards, 1, card_of(f, f->old_end));
}

uint32_t big_card_count(const BigFrame* b) { return uint32_t(b->size / card_size); }

void drop_big_cards(BigFrame* b) {
    if (!b->cards) return;
    mprotect(b->base(), b->size, PROT_READ | PROT_WRITE);
    memory::free(b->cards);
    b->cards = nullptr;
}

// Closes the pages of an old big buffer below the one holding its tail, but
// the first: appends and header writes stay off the fault road.
void make_big_cards(BigFrame* b) {
    uint32_t end = uint32_t((b->series()->at_tail() - b->base()) / card_size);
    if (end <= 1) return;
    b->cards = static_cast<uint8_t*>(allocate_zeroed(big_card_count(b)));
    close_cards(b->base(), b->cards, 1, end);
}

// The offset from start() of the first buffer reaching into each card, made
// by the first minor collection that needs it (a run of full ones never does).
const uint32_t* card_first(SeriesFrame* f) {
    if (f->card_first) return f->card_first;
    f->card_first = static_cast<uint32_t*>(allocate_zeroed(card_count(f) * sizeof(uint32_t)));
    uint32_t next_card = 1;  // card 0 starts with the frame's first buffer
    for (std::byte* p = f->start(); p < f->old_end;) {
        std::byte* next = p + span(reinterpret_cast<Series*>(p));
        for (uint32_t last = card_of(f, next - 1); next_card <= last; ++next_card)
            f->card_first[next_card] = uint32_t(p - f->start());
        p = next;
    }
    return f->card_first;
}

bool has_old_part(SeriesFrame* f) { return f->old_end > f->start(); }

// Calls fn for every old buffer in use that reaches into an open card of f,
// with the bytes of the card it may read; answers false as soon as fn does.
template <class Fn>
bool for_each_old_in(std::byte* p, std::byte* from, std::byte* to, Fn fn) {
    for (; p < to; p += span(reinterpret_cast<Series*>(p))) {
        auto* s = reinterpret_cast<Series*>(p);
        if ((s->flags & (flag::in_use | flag::old)) != (flag::in_use | flag::old)) continue;
        if (!fn(s, from, to)) return false;
    }
    return true;
}

template <class Fn>
bool for_each_open_old(SeriesFrame* f, Fn fn) {
    const uint32_t* first = card_first(f);
    for (uint32_t c = 0, last = card_of(f, f->old_end - 1); c <= last; ++c) {
        if (f->cards[c]) continue;
        std::byte* from = std::max(f->base() + c * card_size, f->start());
        std::byte* to = std::min(f->base() + (c + 1) * card_size, f->old_end);
        if (!for_each_old_in(f->start() + first[c], from, to, fn)) return false;
    }
    return true;
}

// The same for an old big buffer: each run of open cards at once.
template <class Fn>
bool for_each_open_big(BigFrame* b, Fn fn) {
    Series* s = b->series();
    std::byte* end = s->data() + s->capacity;
    if (!b->cards) return fn(s, s->data(), end);
    for (uint32_t c = 0, count = big_card_count(b); c < count;) {
        if (b->cards[c]) {
            ++c;
            continue;
        }
        uint32_t run = c;
        while (run < count && !b->cards[run]) ++run;
        std::byte* from = std::max(b->base() + c * card_size, s->data());
        std::byte* to = std::min(b->base() + run * card_size, end);
        if (from < to && !fn(s, from, to)) return false;
        c = run;
    }
    return true;
}

// The same for the old buffers outside series frames; C-heap ones are never
// closed.
template <class Fn>
bool for_each_unframed_old(Fn fn) {
    for (BigFrame* b = m.first_big; b; b = b->next)
        if ((b->series()->flags & flag::old) && !for_each_open_big(b, fn)) return false;
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series; l = l->next) {
        Series* s = l->series();
        if ((s->flags & flag::old) && !fn(s, s->data(), s->data() + s->capacity)) return false;
    }
    return true;
}

template <class Fn>
bool for_each_old_write(Fn fn) {
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        if (has_old_part(f) && !for_each_open_old(f, fn)) return false;
    return for_each_unframed_old(fn);
}

}  // namespace

void note_trace(Node n, Trace t, Node owner) {
    if (m.minor) return;  // old buffers are not written while collecting
    Series* s = buffer(n);
    if (s->trace < uint32_t(t)) s->trace = uint32_t(t);
    if (owner) s->owner = owner;
}

namespace {
void (*changes_wrap_hook)() = nullptr;
}  // namespace

WrapHook set_changes_wrap_hook(WrapHook hook) { return std::exchange(changes_wrap_hook, hook); }

// Every live series gets stamp 1 and the count starts again above it, so no
// stamp given from now on equals one a series holds; what was prepared
// against the old stamps is dropped by the hook.
void detail::changes_wrapped() {
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        for (uint32_t i = 0; i < f->count; ++i) {
            uintptr_t v = f->slots[i];
            if (v == 0 || slot_free(v)) continue;
            auto* s = reinterpret_cast<Series*>(v);
            if (s->trace != uint32_t(Trace::records)) s->changes = 1;
        }
    }
    detail::changes = 1;
    if (changes_wrap_hook) changes_wrap_hook();
}

void begin_promotion() { m.survivor_bits = flag::old; }

void promote() {
    m.survivor_bits = 0;
    m.old_bytes = 0;
    for (SeriesFrame* f = m.first_frame; f; f = f->next) {
        make_cards(f);
        m.old_bytes += uint64_t(f->old_end - f->start());
    }
    for (BigFrame* b = m.first_big; b; b = b->next)
        if (b->series()->flags & flag::old) make_big_cards(b);
    m.expanded_old.clear();
    runtime::install_fault_handlers();
}

void demote() {
    for (SeriesFrame* f = m.first_frame; f; f = f->next) drop_cards(f);
    for (BigFrame* b = m.first_big; b; b = b->next) drop_big_cards(b);
    m.expanded_old.clear();
}

bool old_writes_readable() {
    for (Node n : m.expanded_old)
        if (node_in_use(n) && buffer(n)->trace == uint32_t(Trace::opaque)) return false;
    return for_each_old_write(
        [](Series* s, std::byte*, std::byte*) { return s->trace != uint32_t(Trace::opaque); });
}

namespace {

OldReaders g_readers{};

// Marks what the part [from, to) of an old buffer's data holds.
bool mark_old_part(Series* s, std::byte* from, std::byte* to) {
    std::byte* head = std::max(s->at_head(), from);
    std::byte* tail = std::min(s->at_tail(), to);
    switch (Trace(s->trace)) {
        case Trace::cells:
            if (s->unit() == 16 && head < tail)
                collector::mark_cells(reinterpret_cast<Cell*>(head), reinterpret_cast<Cell*>(tail));
            break;
        case Trace::table: {
            Node t = s->node;
            g_readers.table(t);
            break;
        }
        case Trace::more:
            if (g_readers.more) g_readers.more(s->node);
            break;
        case Trace::records:
            // The owner was old at promotion, so its node is still its own.
            if (Node t = s->owner) g_readers.table(t);
            break;
        case Trace::handles:
            for (std::byte* p = head; p + 4 <= tail; p += 4) {
                Node n;
                std::memcpy(&n, p, 4);
                if (n) collector::mark_node(n);
            }
            break;
        default: break;
    }
    return true;
}

}  // namespace

void mark_old_writes(const OldReaders& readers) {
    g_readers = readers;
    for_each_old_write(mark_old_part);
    for (Node n : m.expanded_old) {
        if (!node_in_use(n)) continue;
        Series* s = buffer(n);
        collector::mark_node(n);
        mark_old_part(s, s->data(), s->data() + s->capacity);
    }
}

void set_minor(bool on) { m.minor = on; }

bool under_valgrind() {
    static const bool under = [] {
        const char* preload = std::getenv("LD_PRELOAD");
        return preload && std::strstr(preload, "vgpreload");
    }();
    return under;
}

bool old_generation() {
    static const bool on = [] {
        const char* asked = std::getenv("ZAN_GC_OLD");
        if (asked && (std::strcmp(asked, "0") == 0 || std::strcmp(asked, "1") == 0)) return *asked == '1';
        return !under_valgrind();
    }();
    return on;
}

uint64_t young_bytes() {
    uint64_t total = 0;
    for (SeriesFrame* f = m.first_frame; f; f = f->next) total += uint64_t(f->room.heap - f->old_end);
    return total;
}

uint64_t old_bytes() { return m.old_bytes; }

namespace {

bool take_big_write_fault(std::byte* p) {
    for (BigFrame* b = m.first_big; b; b = b->next) {
        if (p < b->base() || p >= b->base() + b->size) continue;
        uint32_t c = uint32_t((p - b->base()) / card_size);
        if (!b->cards || !b->cards[c]) return false;
        return open_card(b->base(), b->size, b->cards, big_card_count(b), c);
    }
    return false;
}

}  // namespace

// Runs in the fault handler: reads the frame lists and calls mprotect only.
bool take_write_fault(void* addr) {
    auto* p = static_cast<std::byte*>(addr);
    for (SeriesFrame* f = m.first_frame; f; f = f->next) {
        if (p < f->base() || p >= f->base() + f->size) continue;
        if (!f->cards) return false;
        uint32_t c = card_of(f, p);
        if (!f->cards[c]) return false;
        return open_card(f->base(), f->size, f->cards, card_count(f), c);
    }
    return take_big_write_fault(p);
}

void open_for_system_write(Series* s) {
    if (!(s->flags & flag::old)) return;
    std::byte* end = s->data() + s->capacity;
    for (std::byte* p = s->data(); p < end; p += card_size) take_write_fault(p);
    take_write_fault(end - 1);
}

// --- the heap verifier ----------------------------------------------------------------

namespace {

const char* check_buffer(Series* s, uint32_t where) {
    if (reinterpret_cast<uintptr_t>(s->data()) % 16) return "buffer data not 16-byte aligned";
    if (s->capacity % 16) return "buffer capacity not a multiple of 16";
    if (s->flags & flag::mark) return "mark left on a buffer";
    if (!(s->flags & flag::in_use)) return s->node ? "abandoned buffer still has a node" : nullptr;
    uint32_t u = s->unit();
    if (u != 1 && u != 2 && u != 4 && u != 8 && u != 16) return "buffer with a bad unit";
    if (s->head > s->tail || s->tail > s->capacity) return "buffer head or tail out of bounds";
    if ((s->flags & (flag::big | flag::c_heap)) != where) return "buffer flags disagree with its frame";
    if (s->node == 0) return "buffer in use without a node";
    NodeFrame* nf = frame_of(s->node);
    if (!nf) return "buffer's node lies in no node frame";
    if (slot_of(s->node) != reinterpret_cast<uintptr_t>(s)) return "node does not point back at its buffer";
    return nullptr;
}

}  // namespace

const char* verify_heap() {
    if (!m.ready) return nullptr;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) {
        if (f->index >= m.directory_size || m.directory[f->index] != f) return "node frame not in the directory";
        if (f->release) return "released node frame left after a sweep";
        uint32_t in_use = 0;
        for (uint32_t i = 0; i < f->count; ++i) {
            uintptr_t v = f->slots[i];
            if (slot_free(v)) continue;
            ++in_use;
            if (v == 0) continue;
            if (v % 16) return "node holds a misaligned address";
            auto* s = reinterpret_cast<Series*>(v);
            if (s->node != handle_of(f, i)) return "buffer does not point back at its node";
            if (!(s->flags & flag::in_use)) return "node holds a buffer not in use";
        }
        if (in_use != f->chain.used) return "node frame used count is wrong";
        uint32_t free_count = 0;
        for (uint32_t k = f->chain.head; k; k = uint32_t(f->slots[k - 1] >> 1)) {
            if (k > f->count || !slot_free(f->slots[k - 1])) return "free chain runs through a used node";
            if (++free_count > f->count) return "free chain loops";
        }
        if (free_count != f->count - f->chain.used) return "free chain misses free nodes";
    }
    for (SeriesFrame* f = m.first_frame; f; f = f->next) {
        if (f->prev && f->prev >= f) return "series frames out of address order";
        if (f->room.heap < f->start() || f->room.heap > f->room.end) return "series frame heap out of bounds";
        for (std::byte* p = f->start(); p < f->room.heap;) {
            auto* s = reinterpret_cast<Series*>(p);
            if (p + span(s) > f->room.heap) return "buffer runs past its frame's heap";
            if (const char* why = check_buffer(s, 0)) return why;
            p += span(s);
        }
    }
    for (BigFrame* b = m.first_big; b; b = b->next)
        if (const char* why = check_buffer(b->series(), flag::big)) return why;
    for (HeapLink* l = m.heap_series.next; l != &m.heap_series; l = l->next)
        if (const char* why = check_buffer(l->series(), flag::c_heap)) return why;
    return nullptr;
}

// --- figures --------------------------------------------------------------------------

double used_bytes() {
    double total = 0;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) total += double(f->chain.used) * sizeof(uintptr_t);
    for (SeriesFrame* f = m.first_frame; f; f = f->next) total += double(f->room.heap - f->start());
    for (BigFrame* b = m.first_big; b; b = b->next) total += double(b->size);
    return total;
}

void for_each_frame(void (*fn)(int kind, const FrameFigures& f, void* ctx), void* ctx) {
    for (NodeFrame* f = m.first_node_frame; f; f = f->next)
        fn(0, FrameFigures{f->count - f->chain.used, f->chain.used, f->count}, ctx);
    for (SeriesFrame* f = m.first_frame; f; f = f->next)
        fn(1,
           FrameFigures{uint64_t(f->room.end - f->room.heap), uint64_t(f->room.heap - f->start()),
                        uint64_t(f->room.end - f->start())},
           ctx);
    for (BigFrame* b = m.first_big; b; b = b->next) fn(2, FrameFigures{0, b->size, b->size}, ctx);
}

}  // namespace zan::memory
