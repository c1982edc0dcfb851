// The memory manager: nodes, series buffers and the frames that hold them.
//
// A series buffer lives in a series frame (bump-allocated, moved by compaction),
// in a big frame of its own, or on the C heap. Values never hold a buffer's
// address: they hold a 32-bit node handle, an index into the node table whose
// slot holds the buffer's current address. Compaction rewrites node slots only.
//
// Rule for every caller: never keep a Series* across anything that can allocate
// or run script code; keep the node and call buffer() again. A buffer that must
// stay put while script code runs is pinned (Pin), and compaction leaves it be.
//
// The node table is one reserved array of slots, handed out in node frames of
// 10,000 slots: frame k holds handles k * 16,384 + 1 to k * 16,384 + 10,000, so
// handles stay valid while other frames come and go, and a handle's slot is
// one load away. A collection that evacuates node frames (off unless
// switched on, see collector.h) gives the moved nodes new handles; every handle
// the collector reaches while marking is rewritten, others go stale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/cell.h"

namespace zan::memory {

// Series buffer flags.
namespace flag {
constexpr uint32_t unit_mask = 0x1F;       // 1, 2, 4, 8 or 16 bytes per unit
constexpr uint32_t owned = 1u << 17;       // owned by an object (change reporting)
constexpr uint32_t c_heap = 1u << 20;      // made on the C heap; never moved
constexpr uint32_t big = 1u << 24;         // lives in a big frame; never moved
constexpr uint32_t old = 1u << 26;         // survived a full collection: see promote()
constexpr uint32_t mark = 1u << 27;        // collector mark
constexpr uint32_t head_room = 1u << 28;   // data started mid-buffer
constexpr uint32_t allocated = 1u << 29;   // made by the allocator
constexpr uint32_t in_use = 1u << 31;
// Bits the allocator decides for each new buffer; an expanded or copied
// buffer takes the other bits from the old one.
constexpr uint32_t allocator_bits = c_heap | big | old | mark | allocated | in_use;
}  // namespace flag

// Header of a series buffer; the data follows, 16-byte aligned. Head and tail
// are byte offsets from the start of the data area.
struct Series {
    uint32_t flags;
    Node node;          // back reference to the owning node; 0 once abandoned
    uint32_t capacity;  // bytes of the data area, a multiple of 16
    uint32_t head;      // byte offset of the first unit
    uint32_t tail;      // byte offset just behind the last unit
    uint32_t pins;      // compaction leaves the buffer in place while non-zero
    uint32_t trace;     // how the collector reads it (Trace); kept by expansion
    union {
        // Stamped anew (note_change) by every write of the cells, and by
        // allocation and expansion: code prepared from a series is valid while
        // the stamp reads as it did then. Stamps come from one global count,
        // so a node freed and reused never shows a stamp seen before.
        uint32_t changes;
        // A node-keyed table's records (Trace::records): the table reading
        // them. Those series are never values, so nothing stamps them.
        Node owner;
    };

    std::byte* data() { return reinterpret_cast<std::byte*>(this + 1); }
    uint32_t unit() const { return flags & flag::unit_mask; }
    std::byte* at_head() { return data() + head; }
    std::byte* at_tail() { return data() + tail; }
    // In units. The unit is a power of two in the lowest flag bits, so its
    // lowest set bit is the shift: no division on every length read.
    uint32_t length() const { return (tail - head) >> unit_shift(); }
    uint32_t unit_shift() const { return uint32_t(__builtin_ctz(flags)); }
    Cell* cells() { return reinterpret_cast<Cell*>(at_head()); }
};
static_assert(sizeof(Series) % 16 == 0);

constexpr uint32_t node_frame_nodes = 10000;
// Handles of one frame start at a multiple of a power of two, so that a node's
// frame is a shift away and each frame's slots start a page of their own; a
// frame's last 6,384 handles, and their part of the table, go unused.
constexpr uint32_t node_handle_shift = 14;
constexpr uint32_t node_handle_mask = (1u << node_handle_shift) - 1;
static_assert(node_frame_nodes <= node_handle_mask + 1);
constexpr uint32_t series_frame_size = 1u << 20;      // the first series frame
constexpr uint32_t max_frame_size = 2u << 20;         // later frames; big-series threshold
constexpr uint32_t reuse_threshold = 52428;           // a frame with less free is not reused
// Bytes a request of capacity P needs, for the big-frame decision. The header
// is larger than that (sizeof(Series)), but the threshold keeps its edges.
constexpr uint64_t needed_bytes(uint64_t capacity) { return capacity + 24; }
// Largest capacity a buffer may have; more raises the no-memory error. A
// buffer with its header stays a positive 32-bit size, so every length and
// position, in bytes or in units, fits an int32.
constexpr uint64_t max_capacity = 0x7FFFFFD0u;
static_assert(max_capacity % 16 == 0 && max_capacity + 32 <= 0x7FFFFFFFu);

namespace detail {
// The node table: handle n's slot is node_slots[n - 1].
extern uintptr_t* node_slots;
// Bumped whenever a live node may get a new buffer address: by every
// collection (compaction, freed and moved nodes) and by every expansion.
extern uint32_t moves;
extern void (*moves_hook)();
}  // namespace detail

// The buffer a node designates now. Re-read after any allocation.
// buffer_inline is the same, always inlined: the compiler leaves buffer out
// of line in some hot paths, and which ones shifts with unrelated changes
// (forcing it everywhere made other paths slower).
[[gnu::always_inline]] inline Series* buffer_inline(Node n) {
    return reinterpret_cast<Series*>(detail::node_slots[n - 1]);
}
inline Series* buffer(Node n) { return buffer_inline(n); }

// The buffers-moved epoch: while it reads the same, every Series* taken from
// buffer() is still the node's buffer. Hot loops may keep one across
// evaluation and re-read it only when the epoch changed.
inline uint32_t moves() { return detail::moves; }
inline void note_moves() {
    ++detail::moves;
    if (detail::moves_hook) detail::moves_hook();
}
// Called at every bump of the epoch: for a cache cheaper to mark stale than
// to check against the epoch on every use.
inline void set_moves_hook(void (*hook)()) { detail::moves_hook = hook; }

// --- change stamps ------------------------------------------------------------------
namespace detail {
extern uint32_t changes;
[[gnu::cold]] void changes_wrapped();
}  // namespace detail

// A stamp never given before (until the count wraps, which restamps every
// series and calls the wrap hook).
[[gnu::always_inline]] inline uint32_t next_change() {
    uint32_t c = ++detail::changes;
    if (c == 0) [[unlikely]] {
        detail::changes_wrapped();
        c = ++detail::changes;
    }
    return c;
}
// Call after writing cells of s (before any script code runs).
[[gnu::always_inline]] inline void note_change(Series* s) { s->changes = next_change(); }
[[gnu::always_inline]] inline void note_change(Node n) { note_change(buffer_inline(n)); }
[[gnu::always_inline]] inline uint32_t changes(Node n) { return buffer_inline(n)->changes; }
// Called when the count wraps, after every live series got stamp 1: whoever
// keeps stamps drops them then. Answers the hook it replaces.
using WrapHook = void (*)();
WrapHook set_changes_wrap_hook(WrapHook hook);

// --- allocation ---------------------------------------------------------------
// Every allocation may run a collection (when the frames are full, or under
// ZAN_GC_STRESS), which may move every buffer of a series frame.
//
// offset: bytes of head room before the head; -1 puts the head at the middle.
Node alloc_series(uint32_t count, uint32_t unit, int32_t offset = 0);
Node alloc_cells(uint32_t count);
Node alloc_cells_unset(uint32_t count);   // whole capacity filled with unset!
Node alloc_bytes(uint32_t count);         // count 0 gives 16 bytes
Node alloc_series_unit(uint32_t count, uint32_t unit);  // count 0 gives 16 bytes' worth
Node alloc_bytes_filled(uint32_t count, uint8_t byte);
Node alloc_big_series(uint32_t count, uint32_t unit, int32_t offset = 0);  // C heap

// Gives the node a new buffer of new_size bytes (0: twice the capacity, at
// least 16) with the same flags, pins and head-to-tail distance, its head at
// the start; the old buffer becomes garbage (an old C-heap buffer is freed at
// once). Sizes are checked in 64 bits: past the limit raises the no-memory
// error. The node is kept alive across the allocation; answers its buffer.
Series* expand_series(Node n, uint64_t new_size);
// The same, with the old bytes from the head to the end of the old data area
// copied to the start of the new data area.
Series* expand_series_copy(Node n, uint64_t new_size);
// expand_series_copy, then everything behind the copied bytes set to byte.
Series* expand_series_fill(Node n, uint64_t new_size, uint8_t byte);
// For a buffer rebuilt from its old content (a table's buckets): gives the
// node a new buffer as expand_series does and answers the old one, which stays
// readable until release_old, provided nothing is allocated in between.
struct Renewed {
    Series* fresh;
    Series* old;
};
Renewed renew_series(Node n, uint64_t new_size);
// Gives back renew_series' old buffer now: a big buffer's pages (which then
// stop counting toward the next collection) or a C-heap buffer; a frame
// buffer is left as garbage for the next compaction.
void release_old(Series* old);
// A new node with a buffer of the same capacity, flags and content (copied as
// expand_series_copy does).
Node copy_series(Node n);
void set_series_flags(Node n, uint32_t bits);

// Makes the first frames; called lazily by the first allocation otherwise.
// Reads ZAN_GC_STRESS.
void init();

// Every Nth allocation collects (0: off); ZAN_GC_STRESS sets it at init.
void set_gc_stress(uint32_t every);
uint32_t gc_stress();

// Bytes currently taken from the page allocator.
uint64_t total_bytes();

// Maps in, in one call, the pages the next `bytes` bytes of series will take
// in the start-up arena, rather than a fault a page: for a start-up that
// knows how much it is about to allocate. Only an optimisation: nothing
// changes past the arena or where the system lacks the advice.
void map_ahead(uint64_t bytes);
// Holds back address space for running out again, where it was given back
// and there is room for it; the collector calls it after each cycle.
void hold_reserve();
// Gives back the address space the heap can spare at once, the kept frames
// and the reserve, to something outside it that the system refused room,
// such as a library being loaded; answers whether any went back. Only on the
// runtime's thread, and it never collects.
bool give_back_room();
// Gives back what collections kept for the heap to grow back into: the
// freed series frames and the empty node frames (recycle asks for it).
void give_back_kept_frames();
// Called where a collection is safe before something outside the heap takes
// address space (a library loaded at its first use): when the script ran out
// of memory and no collection since could hold the reserve again, a full one
// frees what the script let go. May collect.
void make_room_outside();

// --- the heap as an image -----------------------------------------------------
// Start-up builds the same heap at every run: a build saves it once, as it
// stands after the boot image's decode, and start-up copies it back instead
// of decoding. The heap must lie wholly in the start-up arena, nothing old,
// pinned or outside the series frames; the bytes are this build's own.
//
// Values outside the heap that start-up's decode sets (handles into the heap
// and the like, never addresses) are saved and loaded with it: their module
// names them here at start-up, before the decode, in the same order each run.
void keep_with_image(void* at, size_t bytes);
// The heap and the kept values as bytes; empty when the heap cannot be saved.
// The words at `addresses` hold addresses outside the heap, which differ run
// to run: they are saved as zero, for their owner to set on loading.
struct Found {
    Node node;
    uint32_t offset;  // from the buffer's data area
};
std::vector<uint8_t> save_image(const std::vector<Found>& addresses);
// Puts the heap and the kept values back as save_image found them; false,
// with nothing changed, when the bytes do not fit this heap. Runs where start-
// up would decode: with the heap as start-up has it then. The bytes lie on
// pages of their own (an image embedded page-aligned): the arena's pages are
// moved into the heap rather than copied, and are gone from where they were.
bool load_image(const uint8_t* bytes, size_t size);
// What start-up has made by the time it decodes, for telling a saved heap
// made from a different start: the stamp count, the arena's bytes used and
// the nodes in use.
struct Fingerprint {
    uint32_t changes;
    uint32_t nodes;
    uint64_t arena_used;
    bool operator==(const Fingerprint&) const = default;
};
Fingerprint fingerprint();
// Where a buffer's data holds the 8 bytes of value, 8-byte aligned: for
// saving what the heap points at.
std::vector<Found> find_word(uint64_t value);

// --- the C heap for the runtime's own tables -------------------------------------
// Failure is fatal error 94, reported at the caller's call site.
void* allocate(size_t size);
void* allocate_zeroed(size_t size);
void* reallocate(void* p, size_t size);  // null allocates; size 0 frees and answers null
void free(void* p);                      // a pointer not made here is ignored

// Keeps a buffer in place while script code may run. A pinned buffer is also
// kept alive by the collector (its cells too when its unit is 16).
class Pin {
public:
    explicit Pin(Node n);
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    Node node() const { return node_; }

private:
    friend void for_each_pin(void (*fn)(Node&));
    Node node_;
    Pin* prev_;
    Pin* next_;
};

// --- for the collector ---------------------------------------------------------
// Calls fn on the node of every live Pin (fn may rewrite it).
void for_each_pin(void (*fn)(Node&));
// Moves the nodes of stable, sparsely used node frames into other frames and
// records old -> new handles; answers whether any frame was evacuated.
bool evacuate_node_frames(uint32_t history_depth);
// The new handle of an evacuated node (the handle itself otherwise).
Node relocated(Node n);
bool relocating();
// Whether n is a handle in use (for checks in debug builds).
bool node_in_use(Node n);
void drop_relocations();
// Sweeps after marking: slides live buffers together and queues dead nodes.
void compact_series_frames();
void sweep_big_frames();
void sweep_c_heap_series();
void flush_free_nodes();
void sweep_node_frames();

// Checks every frame: headers, node back references, alignment, free chains,
// and that no mark is left. Answers null when the heap is sound, else what
// is wrong.
const char* verify_heap();

// --- the old generation -----------------------------------------------------------
// A full collection promotes every buffer it leaves alive: they become old,
// and their pages are made read-only. A minor collection does not trace old
// buffers; it treats them as live and reads instead, as roots, the old buffers
// written since (a write to a read-only page faults once, and the fault
// handler marks the page dirty and opens it), the nodes whose old buffer was
// expanded into a young one, and the old buffers on the C heap. A big frame's
// pages are closed as a series frame's are, but its first (the headers) and
// those from its tail on, so appends never fault; a big buffer grown into a
// new mapping is read whole until the next promotion.
//
// An old buffer is read by what the collector learnt while tracing it.
enum class Trace : uint32_t {
    leaf = 0,     // holds no handles (text, bytes)
    opaque = 1,   // cells read by a marker of its own that a minor collection lacks
    more = 2,     // a function's more block: read by the function datatype's marker
    records = 3,  // a node-keyed table's records: read by the marker of the table in `spare`
    cells = 4,    // cells head to tail (blocks, contexts): reads more of them than the two above
    table = 5,    // a hash table's header
    handles = 6,  // 32-bit handles head to tail (a table's duplicate lists)
};
// Records t for n's buffer unless it already holds a stronger one; owner is
// the table that reads a record series.
void note_trace(Node n, Trace t, Node owner = 0);

// Whether full collections promote. ZAN_GC_OLD=0 turns it off, ZAN_GC_OLD=1
// on; unset, it is on except under valgrind, whose default translation cannot
// resume a faulting write (with ZAN_GC_OLD=1 there, run valgrind with
// --vex-iropt-register-updates=allregs-at-mem-access --vex-guest-max-insns=1).
bool old_generation();
bool under_valgrind();
// A full collection that promotes calls begin_promotion before its sweeps,
// which flag every buffer they leave old, and promote after them, which
// closes the pages that hold only old buffers.
void begin_promotion();
void promote();
// Called by a full collection before marking: no buffer is old any more.
void demote();
// Whether a minor collection can read every old buffer written since the last
// promotion (else a full one must run). Makes the tables the minor one reads
// them by, so that it needs no memory: false when the C heap refuses them.
bool old_writes_readable();
// Marks what old buffers written since the last promotion hold, for a minor
// collection: table reads a table header, more a function's more block.
struct OldReaders {
    void (*table)(Node& table);
    void (*more)(Node more);
};
void mark_old_writes(const OldReaders& readers);
// During a minor collection old buffers count as live (compaction, sweeps).
void set_minor(bool on);
// Bytes of young buffers in series frames, and of old ones at the last promotion.
uint64_t young_bytes();
uint64_t old_bytes();
// Pages of series frames read-only now, waiting for a write.
uint64_t closed_cards();
// The fault handler's question: whether addr lies on a page made read-only
// for the old generation; if so the page is opened and noted dirty.
bool take_write_fault(void* addr);
// Opens the pages of s's data area before a system call writes into it: the
// kernel does not fault on a read-only page, the call fails (EFAULT). Every
// read() or recv() straight into a series buffer calls this first.
void open_for_system_write(Series* s);

// Figures for stats: bytes in use, and per frame.
struct FrameFigures {
    uint64_t free;
    uint64_t used;
    uint64_t size;
};
double used_bytes();
// Calls fn for every node frame (free, used, count), series frame (free, used,
// size) and big frame (0, size, size), with kind 0, 1 and 2.
void for_each_frame(void (*fn)(int kind, const FrameFigures& f, void* ctx), void* ctx);

}  // namespace zan::memory
