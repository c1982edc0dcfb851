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
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/fatal.h"
#include "runtime/memory_frames.h"
#include "runtime/sanitizer.h"

#if ZAN_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace zan::memory {

uintptr_t* detail::node_slots = nullptr;
uint32_t detail::moves = 0;
void (*detail::moves_hook)() = nullptr;
// Stamp 1 is what every series holds after the count wraps; fresh ones start above.
uint32_t detail::changes = 1;

constinit Room no_room{};
constinit FreeNodes no_free_nodes{};
constinit State m;

namespace {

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
// from one arena; series frames a collection frees are kept for the next
// frame of the same size instead of going back to the system and being
// faulted in again: the heap grows back by about what collections free
// (may_grow_by), so they are drawn again soon. A kept frame only stands for
// one the heap held; one that lies idle through several full collections
// goes back. Big frames come in 2 MB units on 2 MB boundaries, so a growing
// buffer's pages can move into a larger frame as they are; the pages of
// freed big frames are spare pages, moved under the next big frames.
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
constexpr int cache_slots = 512;
constexpr int spare_slots = 16;

struct Pages {
    std::byte* arena = nullptr;  // next free byte of the start-up arena
    std::byte* arena_end = nullptr;
    uint32_t node_frames = 0;  // the node table has room for this many frames
    struct Kept {
        void* at;
        uint64_t size;
        uint32_t idle;  // full collections since it was kept
    } kept[cache_slots] = {};
    uint64_t kept_bytes = 0;
    struct Spare {
        std::byte* at;
        uint64_t size;
        uint32_t idle;  // collections since a frame last drew from it
    } spare[spare_slots] = {};
    bool big_frame_waits = false;  // a collection runs to make room for one
};
constinit Pages pages;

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

bool drop_kept_pages();

// The kept frames are only a cache: they go back for it.
void hold_reserve_now() {
    if (reserve) return;
    auto map_twice = [] {
        return mmap(nullptr, 2 * reserve_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    };
    void* p = map_twice();
    if (p == MAP_FAILED && drop_kept_pages()) p = map_twice();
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

// Gives the kept frames and the spare pages back to the system; answers
// whether there were any.
bool drop_kept_pages() {
    bool any = pages.kept_bytes > 0;
    for (auto& k : pages.kept) {
        if (k.at) munmap(k.at, k.size);
        k = {};
    }
    pages.kept_bytes = 0;
    for (auto& s : pages.spare) {
        if (!s.at) continue;
        munmap(s.at, s.size);
        s = {};
        any = true;
    }
    return any;
}

void* map_pages(uint64_t size) {
    // Full frames and big buffers start on a 2 MB boundary.
    void* p = size >= big_unit ? map_aligned(size) : nullptr;
    return p ? p : mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
}

// A refused mapping is tried again once the kept frames went back; answers
// null when it is refused still.
void* map_pages_or_null(uint64_t size) {
    void* p = map_pages(size);
    if (p == MAP_FAILED && drop_kept_pages()) p = map_pages(size);
    return p == MAP_FAILED ? nullptr : p;
}

// Out of pages: the reserve goes back, so that raising the error, the code
// that catches it and its report find room.
[[noreturn]] void refuse_pages() {
    give_back_reserve();
    errors::fire(errors::id::no_memory);
}

// When the system refuses pages, what a script let go may still be held: a
// full collection (a minor one leaves old garbage in place) frees it, and
// retry, answering null when refused, runs after it; still refused, the
// no-memory error is raised. Its callers may collect, and hold nothing
// across the call, so the heap is consistent when the error is built;
// raising it must not need fresh pages itself (the error raiser keeps that
// error ready).
template <typename Retry>
auto after_full_collection(Retry retry) {
    if (collector::enabled() && !collector::collecting()) {
        collector::do_cycle();
        drop_kept_pages();
        if (auto got = retry()) return got;
    }
    refuse_pages();
}

// Runs take (answering null or false when refused) again after the kept
// frames, then the reserve, went back: for memory the runtime cannot do
// without.
template <typename Take>
auto with_retries(Take take) {
    auto got = take();
    if (!got && drop_kept_pages()) got = take();
    if (!got && give_back_reserve()) got = take();
    return got;
}

// operator new's refusals take the same way as a series': the kept frames
// go back and it tries again; refused still, the reserve goes back and
// no-memory is raised, a script error that a C++ container a native fills,
// too, ends in. Given to the refused request, the reserve would feed a
// runaway script and leave its catcher nothing. A collection cannot unwind
// halfway: inside one the reserve serves the refusal, and without it the
// refusal stays a plain bad_alloc (fatal), though a cycle takes no memory.
void new_refused() {
    if (drop_kept_pages()) return;
    if (collector::collecting()) {
        if (give_back_reserve()) return;
        throw std::bad_alloc();
    }
    give_back_reserve();
    errors::fire_no_memory_from_new();
}

// Pages taken from the kept frames hold old bytes; null when the system
// refuses them.
void* alloc_pages(uint64_t size) {
    size = page_rounded(size);
    for (auto& k : pages.kept) {
        if (k.size != size) continue;
        void* p = k.at;
        k = {};
        pages.kept_bytes -= size;
        m.total += size;
        return p;
    }
    void* p;
    if (uint64_t(pages.arena_end - pages.arena) >= size) {
        p = pages.arena;
        pages.arena += size;
    } else if (!(p = map_pages_or_null(size))) {
        return nullptr;
    }
    m.total += size;
    return p;
}

// Spare pages: a script that rebuilds a large series round after round
// would otherwise fault in every page of it each round, and each step of its
// growth. They come only from frames the heap held, so they never raise its
// peak, and a piece no frame drew from between two collections goes back.
void keep_spare(std::byte* at, uint64_t size) {
    for (auto& s : pages.spare) {
        if (s.at) continue;
        s = {at, size, 0};
        return;
    }
    munmap(at, size);
}

// Moves spare pages, resident as they were, over [to, to + size) from its
// start; answers how many bytes they cover (the rest stays as it was). They
// hold old bytes. A piece the system refuses to move goes back.
uint64_t place_spare(std::byte* to, uint64_t size) {
    uint64_t placed = 0;
    for (auto& s : pages.spare) {
        if (!s.at || placed == size) continue;
        uint64_t n = std::min(s.size, size - placed);
        if (mremap(s.at, n, n, MREMAP_MAYMOVE | MREMAP_FIXED, to + placed) == MAP_FAILED) {
            munmap(s.at, s.size);
            s = {};
            continue;
        }
        placed += n;
        s = s.size == n ? Pages::Spare{} : Pages::Spare{s.at + n, s.size - n, 0};
    }
    return placed;
}

// A new big frame of size bytes, on spare pages first: they are not zeroed,
// as the pages of a freed buffer may never have been touched, and zeroing
// would fault them all in.
BigFrame* alloc_big_frame(uint64_t size) {
    void* p = map_pages_or_null(size);
    if (!p) p = after_full_collection([&] { return map_pages_or_null(size); });
    m.total += size;
    auto* b = static_cast<BigFrame*>(p);
    uint64_t placed = place_spare(b->base(), size);
    b->size = size;
    b->next = nullptr;
    b->cards = nullptr;
    b->zero_from = placed;
    return b;
}

// Runs inside collections, which must not unwind: a refused release only
// leaves the pages mapped.
void free_pages(void* p, uint64_t size) {
    size = page_rounded(size);
    m.total -= size;
    for (auto& k : pages.kept) {
        if (k.at) continue;
        k = {p, size, 0};
        pages.kept_bytes += size;
        return;
    }
    munmap(p, size);
}

}  // namespace

std::byte* arena_start() { return pages.arena_end - (arena_size - arena_table_bytes); }
std::byte* arena_end() { return pages.arena_end; }
std::byte*& arena_cursor() { return pages.arena; }

// --- node frames --------------------------------------------------------------

namespace {

// What a collection needs for one node frame more is taken before the frame
// is made, while a refusal is still an ordinary no-memory error: room on the
// mark stack for every node slot, and the sweeps' bitmap words of its
// handles (index is its place in the directory). Answers false when the
// system refused it.
bool reserve_collection_room(uint32_t index) {
    size_t frames = 1;
    for (NodeFrame* f = m.first_node_frame; f; f = f->next) ++frames;
    size_t marks = frames * node_frame_nodes;
    if (!collector::reserve_marks(marks) && !(drop_kept_pages() && collector::reserve_marks(marks))) return false;
    size_t words = size_t(index + 1) * free_words_per_frame;
    if (m.free_bits.size() < words) m.free_bits.resize(words, 0);
    return true;
}

// A new node frame, or null when the node table is full or the system
// refuses its memory.
NodeFrame* new_node_frame() {
    uint32_t index = 0;
    while (index < m.directory_size && m.directory[index]) ++index;
    if (index >= pages.node_frames || !reserve_collection_room(index)) return nullptr;
    if (index == m.directory_size) {
        uint32_t size = m.directory_size ? m.directory_size * 2 : 16;
        m.directory = static_cast<NodeFrame**>(reallocate(m.directory, size * sizeof(NodeFrame*)));
        for (uint32_t i = m.directory_size; i < size; ++i) m.directory[i] = nullptr;
        m.directory_size = size;
    }
    uintptr_t* slots = detail::node_slots + (uint64_t(index) << node_handle_shift);
    if (reinterpret_cast<std::byte*>(slots) >= pages.arena_end + arena_table_bytes &&
        mprotect(slots, page_rounded(sizeof(uintptr_t) * node_frame_nodes), PROT_READ | PROT_WRITE) != 0)
        return nullptr;
    // The free chain below writes every slot: its pages mapped in one call.
    madvise(slots, page_rounded(sizeof(uintptr_t) * node_frame_nodes), MADV_POPULATE_WRITE);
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
    f->idle_fulls = 0;
    f->moved_to = nullptr;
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

}  // namespace

NodeFrame* make_node_frame() {
    if (NodeFrame* f = new_node_frame()) return f;
    refuse_pages();
}

void free_node_frame(NodeFrame* f) {
    (f->prev ? f->prev->next : m.first_node_frame) = f->next;
    (f->next ? f->next->prev : m.last_node_frame) = f->prev;
    if (m.current_node_frame == f) use_node_frame(m.last_node_frame);
    m.directory[f->index] = nullptr;
    std::free(f->moved_to);
    // Its slots' pages go back to the system, but not out of the arena.
    auto* slots = reinterpret_cast<std::byte*>(f->slots);
    if (slots >= pages.arena_end + arena_table_bytes)
        madvise(slots, page_rounded(sizeof(uintptr_t) * f->count), MADV_DONTNEED);
    memory::free(f);
}

namespace {

NodeFrame* first_node_frame_with_room() {
    NodeFrame* f = m.first_node_frame;
    while (f && (!f->chain.head || f->release)) f = f->next;
    return f;
}

// A frame with a free node; one made for it may be found by a full
// collection, which a caller holding a buffer without its node cannot have.
template <bool may_collect>
NodeFrame* node_frame_with_room() {
    NodeFrame* f = m.current_node_frame;
    if (!f || !f->chain.head || f->release) {
        f = first_node_frame_with_room();
        if (!f) f = new_node_frame();
        if (!f) {
            if constexpr (!may_collect) refuse_pages();
            f = after_full_collection([] {
                NodeFrame* found = first_node_frame_with_room();
                return found ? found : new_node_frame();
            });
        }
        use_node_frame(f);
    }
    return f;
}

// --- series frames ------------------------------------------------------------

// Null when the system refuses its pages.
SeriesFrame* make_series_frame() {
    uint32_t size = m.next_frame_size;
    if (size < max_frame_size) m.next_frame_size = std::min(size * 2, max_frame_size);
    uint64_t mapped = sizeof(SeriesFrame) + size;
    auto* f = static_cast<SeriesFrame*>(alloc_pages(mapped));
    if (!f) return nullptr;
    m.frame_bytes += mapped;
    f->size = mapped;
    f->room.heap = f->start();
    f->room.end = f->start() + size;
    f->old_end = f->start();
    f->cards = nullptr;
    f->card_first = nullptr;
    f->writes = {};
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

}  // namespace

void free_series_frame(SeriesFrame* f) {
    drop_cards(f);
    (f->prev ? f->prev->next : m.first_frame) = f->next;
    (f->next ? f->next->prev : m.last_frame) = f->prev;
    if (m.current_frame == f) use_frame(m.last_frame);
    m.frame_bytes -= f->size;
    free_pages(f, f->size);
}

// Its pages go back writable: spare pages serve the next big frames.
void free_big_frame(BigFrame* b) {
    drop_big_cards(b);
    m.frame_bytes -= b->size;
    m.total -= b->size;
    keep_spare(b->base(), b->size);
}

void age_idle_pages() {
    for (auto& k : pages.kept) {
        if (m.minor || !k.at || ++k.idle < idle_fulls_kept) continue;
        munmap(k.at, k.size);
        pages.kept_bytes -= k.size;
        k = {};
    }
    if (pages.big_frame_waits) return;
    for (auto& s : pages.spare) {
        if (!s.at) continue;
        if (s.idle++ == 0) continue;
        munmap(s.at, s.size);
        s = {};
    }
}

namespace {

// A big frame takes whole 2 MB units, and a growing buffer's pages can move
// into a larger frame as they are.
uint64_t big_frame_bytes(uint64_t capacity) {
    return (sizeof(BigFrame) + sizeof(Series) + capacity + big_unit - 1) & ~(big_unit - 1);
}

bool fits(const SeriesFrame* f, uint64_t k) { return uint64_t(f->room.end - f->room.heap) >= k; }

// A new frame with room for need bytes, or null when the system refuses it.
SeriesFrame* new_series_frame(uint64_t need) {
    SeriesFrame* f = make_series_frame();
    // A frame made at 1 MB cannot take every request below 2 MB.
    return f && !fits(f, need) ? make_series_frame() : f;
}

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

// The spare pages the big frame that needs the room is about to take stay,
// however long they lay idle.
void collect_for_big_frame() {
    pages.big_frame_waits = true;
    collect_for_room();
    pages.big_frame_waits = false;
}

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
        if (!may_grow_by(mapped)) collect_for_big_frame();
        BigFrame* b = alloc_big_frame(mapped);
        m.frame_bytes += mapped;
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
                f = new_series_frame(need);
                if (!f) f = after_full_collection([&] {
                    SeriesFrame* found = find_series_frame(need);
                    return found ? found : new_series_frame(need);
                });
            }
        }
        use_frame(f);
    }
    auto* s = reinterpret_cast<Series*>(f->room.heap);
    f->room.heap += need;
    init_header(s, uint32_t(p), unit, offset, 0);
    return s;
}

// Node frames never collect, so s stays put.
Node link_new_node(Series* s) {
    Node n = pop_node(node_frame_with_room<false>(), reinterpret_cast<uintptr_t>(s));
    s->node = n;
    return n;
}

// The node is made sure of first: finding one may collect, which the buffer
// could not live through before it has its node.
Node alloc_with_node(uint64_t count, uint32_t unit, int32_t offset) {
    init();
    node_frame_with_room<true>();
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
// runtime uses). The full way may collect or make frames.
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
    std::set_new_handler(new_refused);
    make_arena();
    use_node_frame(make_node_frame());
    if (!make_series_frame()) refuse_pages();
    hold_reserve_now();
}

void hold_reserve() { hold_reserve_now(); }

void make_room_outside() {
    if (!reserve && collector::enabled() && !collector::collecting()) collector::do_cycle();
}

bool give_back_room() {
    bool kept = drop_kept_pages();
    return give_back_reserve() || kept;
}

void give_back_kept_frames() {
    drop_kept_pages();
    for (NodeFrame* f = m.first_node_frame; f;) {
        NodeFrame* next = f->next;
        if (f->chain.used == 0) free_node_frame(f);
        f = next;
    }
}

void map_ahead(uint64_t bytes) {
    if (!m.current_frame) return;
    auto from = reinterpret_cast<uintptr_t>(m.current_frame->room.heap) & ~uintptr_t(page_size - 1);
    uintptr_t to = page_rounded(reinterpret_cast<uintptr_t>(m.current_frame->room.heap) + bytes);
    auto start = reinterpret_cast<uintptr_t>(arena_start());
    auto end = reinterpret_cast<uintptr_t>(arena_end());
    // Frames follow one another in the arena; a frame outside it is left alone.
    if (from < start || from >= end) return;
    madvise(reinterpret_cast<void*>(from), std::min(to, end) - from, MADV_POPULATE_WRITE);
}

uint64_t total_bytes() { return m.total; }

void set_gc_stress(uint32_t every) {
    init();
    m.stress = every;
    m.allocations = 0;
    use_frame(m.current_frame);
}

uint32_t gc_stress() { return m.stress; }

// --- allocation -------------------------------------------------------------------

// Out of line: inlined at every call site, the quick way made the callers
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

void free_heap_series(Series* s) {
    HeapLink* link = reinterpret_cast<HeapLink*>(s) - 1;
    link->prev->next = link->next;
    link->next->prev = link->prev;
    memory::free(link);
}

namespace {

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
    // Old cells may name n: its young buffer must stay alive in minor
    // collections. Noted first: the note may raise, and fresh is garbage
    // until it names n.
    if (old->flags & flag::old) m.expanded_old.push_back(n);
    fresh->flags = (old->flags & ~flag::allocator_bits) | (fresh->flags & flag::allocator_bits);
    fresh->node = n;
    fresh->pins = old->pins;
    fresh->trace = old->trace;
    restamp(fresh, old);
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

// Zeroes what of the data bytes [from, to) of f's buffer may hold old bytes.
void zero_stale(BigFrame* f, uint64_t from, uint64_t to) {
    std::byte* data = f->series()->data();
    std::byte* end = std::min(data + to, f->base() + f->zero_from);
    if (data + from < end) std::memset(data + from, 0, uint64_t(end - (data + from)));
}

// Moves frame's pages to the start of a fresh mapping of new_bytes, spare
// pages under the rest; answers the moved frame, or null where the system
// refuses (nothing changed then).
BigFrame* move_big_frame(BigFrame* frame, uint64_t new_bytes) {
    uint64_t old_bytes = frame->size;
    std::byte* target = map_aligned(new_bytes);
    if (!target && drop_kept_pages()) target = map_aligned(new_bytes);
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
    if (uint64_t placed = place_spare(target + old_bytes, new_bytes - old_bytes))
        grown->zero_from = old_bytes + placed;
    m.frame_bytes += new_bytes - old_bytes;
    m.total += new_bytes - old_bytes;
    grown->size = new_bytes;
    return grown;
}

// A big buffer growing into another big one: its pages move into a larger
// fresh mapping instead of being copied into it, so the old bytes are neither
// copied nor faulted in again. Both ends sit on 2 MB boundaries, so the
// kernel moves whole page tables where it can. The grown part reads zero when
// zeroed is asked, else holds whatever it holds. Answers null where that does
// not apply (a pinned buffer, data not at the start, an unaligned frame, a
// refused mapping); the caller then copies as for any buffer.
Series* grow_big_in_place(Node n, uint64_t new_size, bool zeroed) {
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
        if (!may_grow_by(mapped - frame->size)) collect_for_big_frame();
        n = held;
        old = buffer(n);
        frame = reinterpret_cast<BigFrame*>(old) - 1;
    }
    if (reinterpret_cast<uintptr_t>(frame) % big_unit || frame->size % big_unit) return nullptr;
    // Else the frame's last 2 MB still have room.
    if (mapped > frame->size && !(frame = move_big_frame(frame, mapped))) return nullptr;
    Series* s = frame->series();
    uint64_t old_capacity = s->capacity;
    s->capacity = uint32_t(p);
    if (zeroed) zero_stale(frame, old_capacity, p);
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
    if (Series* s = grow_big_in_place(n, new_size, false)) return s;
    Moved mv = rebuffer(n, new_size);
    copy_content(mv.fresh, mv.old);
    retire(mv.old);
    return mv.fresh;
}

Series* expand_series_fill(Node n, uint64_t new_size, uint8_t byte) {
    if (Series* s = buffer(n); byte != 0 && (s->flags & flag::big)) {
        // Grown pages read zero: other fill bytes take the copying way.
    } else if (Series* grown = grow_big_in_place(n, new_size, byte == 0)) {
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
    try {
        blocks().insert(p);
    } catch (...) {
        std::free(h);
        throw;
    }
    return p;
}

// The runtime's own tables cannot wait for a catcher: a refused block is
// tried again after the kept frames, then the reserve, went back.
template <typename Get>
[[gnu::always_inline]] inline BlockHeader* get_block(Get get) {
    return static_cast<BlockHeader*>(with_retries(get));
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
    auto entry = blocks().extract(p);
    if (!entry) return nullptr;
    auto* h = static_cast<BlockHeader*>(p) - 1;
    auto* moved = get_block([&] { return std::realloc(h, size + sizeof(BlockHeader)); });
    // The entry goes back renamed: no allocation between realloc and return.
    entry.value() = moved ? moved + 1 : p;
    blocks().insert(std::move(entry));
    if (!moved) runtime::quit(runtime::fatal::out_of_memory, runtime::caller_address());
    moved->size = size;
    return moved + 1;
}

void free(void* p) {
    if (!p || !blocks().erase(p)) return;
    std::free(static_cast<BlockHeader*>(p) - 1);
}

void* frame_table(size_t count, size_t size) {
    void* p = std::calloc(count, size);
#if ZAN_ADDRESS_SANITIZER
    // Frame headers lie in mapped pages the leak checker does not read.
    if (p) __lsan_ignore_object(p);
#endif
    return p;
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
