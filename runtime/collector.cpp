// The collector: stop the world, mark, sweep, slide.
//
// What is a root: everything a registered marker marks (the subsystems that
// hold values register one each: the root block, symbol table, owner table,
// value and call-frame stacks, global context, lexer), every pinned buffer,
// and every Root and NodeRoot guard alive on the native stack. Nothing else:
// there are no stack maps, so a C++ local holding a cell or a handle across an
// allocation must be guarded.
//
// When buffers move: only inside a cycle, and a cycle runs only inside an
// allocation (no room, a big series, or ZAN_GC_STRESS) or on recycle. Buffers
// of series frames slide down, within their frame or into the free tail of the
// frame below; big-frame and C-heap buffers and pinned ones stay put.
//
// Marking never recurses: marking a series pushes its node on the mark stack
// and the loop in drain() scans its cells later, so nesting depth costs heap,
// not native stack.
//
// A cycle takes no memory: it runs when memory is short, and could not
// report a refusal halfway. A node is pushed only when newly marked, so the
// mark stack never holds more items than there are node slots; its room is
// reserved as node frames are made (reserve_marks), where a refusal is
// still an ordinary no-memory error.
#include "runtime/collector.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/externals.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"

namespace zan::collector {

void mark_guards();

namespace {

using memory::Series;
namespace flag = memory::flag;

constexpr uint32_t history_depth = 5;
// A full collection runs at least every this many minor ones: old garbage
// waits for it.
constexpr uint32_t minors_per_full = 32;
// Young bytes a minor cycle may leave before the next cycle is full: a
// quarter of the old ones, or this much. Old garbage waits for a full cycle,
// and the heap grows by what each cycle leaves: at half, a run of Json held
// 82 MB at its peak, at a quarter 50 MB, in the same time.
constexpr uint64_t young_floor = 1u << 20;
constexpr uint32_t event_by_script = 0x1000;

enum class Work : uint8_t { cells, context };
struct Item {
    Node node;
    Work work;
};

// Pages reserved ahead, grown in place: pushes never allocate.
struct MarkStack {
    Item* items = nullptr;
    size_t size = 0;
    size_t capacity = 0;

    bool empty() const { return size == 0; }
    void push(Item it) {
        // Room for every node slot was reserved: more is a fault.
        if (size == capacity) [[unlikely]]
            overflow();
        items[size++] = it;
    }
    Item pop() { return items[--size]; }
    [[noreturn, gnu::cold]] static void overflow() {
        std::fprintf(stderr, "collector: mark stack overflow\n");
        std::abort();
    }
};

struct State {
    bool enabled = false;
    bool collecting = false;
    bool evacuation = false;
    bool node_compaction_allowed = true;
    uint32_t cycles = 0;
    uint32_t node_cycles = 0;
    // A minor cycle skips old buffers: they read as marked.
    bool promoted = false;
    bool minor = false;
    uint32_t skip = flag::mark;
    uint32_t minors = 0;
    uint64_t young_left = 0;  // young bytes the last cycle left
    std::vector<Marker> markers;
    MarkStack stack;
    ContextMarker context_marker = nullptr;
    MoreMarker more_marker = nullptr;
    Marker owner_sweep = nullptr;
    Marker relocation_hook = nullptr;
    Root* roots = nullptr;
    NodeRoot* node_roots = nullptr;
};
constinit State g;

// --- standard cell markers ---------------------------------------------------------

void mark_block_cell(Cell& c) {
    if (c.w2) mark_series(c.w2);
}

// A hash! keeps its index table in w3.
void mark_hash_cell(Cell& c) {
    if (c.w2) mark_series(c.w2);
    if (c.w3) hashtable::mark(c.w3);
}

void mark_string_cell(Cell& c) {
    if (c.w2) mark_node(c.w2);
    if (c.w3) mark_node(c.w3);
}

void mark_buffer_cell(Cell& c) {
    if (c.w2) mark_node(c.w2);
}

void mark_word_cell(Cell& c) {
    if (c.w1) mark_context(c.w1);
}

void mark_handle_cell(Cell& c) {
    if (int32_t(c.w3) >= 0) externals::mark(int32_t(c.w3));
}

void mark_event_cell(Cell& c) {
    if ((c.header & event_by_script) && c.w2) mark_series(c.w2);
}

constexpr std::array<CellMarker, 256> standard_markers() {
    std::array<CellMarker, 256> t{};
    for (Type ty : {Type::block, Type::paren, Type::path, Type::lit_path, Type::set_path, Type::get_path})
        t[size_t(ty)] = mark_block_cell;
    t[size_t(Type::hash)] = mark_hash_cell;
    t[size_t(Type::map)] = mark_hash_cell;
    for (Type ty : {Type::string, Type::file, Type::url, Type::tag, Type::email, Type::ref})
        t[size_t(ty)] = mark_string_cell;
    for (Type ty : {Type::bitset, Type::vector, Type::binary}) t[size_t(ty)] = mark_buffer_cell;
    for (Type ty : {Type::word, Type::set_word, Type::lit_word, Type::get_word, Type::refinement})
        t[size_t(ty)] = mark_word_cell;
    t[size_t(Type::handle)] = mark_handle_cell;
    t[size_t(Type::event)] = mark_event_cell;
    return t;
}
constinit std::array<CellMarker, 256> cell_markers = standard_markers();

// --- the mark loop --------------------------------------------------------------------

void scan_cells(Node n) {
    Series* s = memory::buffer(n);
    Cell* c = s->cells();
    Cell* end = reinterpret_cast<Cell*>(s->at_tail());
    for (; c < end; ++c) mark_cell(*c);
    // Evacuated handles in the cells were rewritten: that is a change.
    if (memory::relocating()) memory::note_change(s);
}

void drain() {
    while (!g.stack.empty()) {
        Item it = g.stack.pop();
        if (it.work == Work::cells)
            scan_cells(it.node);
        else if (g.context_marker)
            g.context_marker(it.node);
    }
}

void mark_pinned(Node& n) { mark_series(n); }

void mark_roots() {
    // Markers may unregister (zero) themselves or register more while marking.
    for (size_t i = 0; i < g.markers.size(); ++i) {
        if (g.markers[i]) g.markers[i]();
        drain();
    }
    memory::for_each_pin(mark_pinned);
    drain();
    mark_guards();
    drain();
}

[[maybe_unused]] void check_heap() {
    if (const char* why = memory::verify_heap()) {
        std::fprintf(stderr, "heap check failed after collection %u: %s\n", g.cycles, why);
        std::abort();
    }
}

}  // namespace

void mark_guards() {
    for (Root* r = g.roots; r; r = r->next_) mark_cell(*r->cell_);
    for (NodeRoot* r = g.node_roots; r; r = r->next_) {
        if (!*r->node_) continue;
        switch (r->as_) {
            case NodeRoot::As::series: mark_series(*r->node_); break;
            case NodeRoot::As::buffer: mark_node(*r->node_); break;
            case NodeRoot::As::context: mark_context(*r->node_); break;
        }
    }
}

// --- marking ---------------------------------------------------------------------------

namespace {
using memory::Trace;

// Marks n's buffer unless n is null or the buffer is skipped here (marked
// already, or old in a minor cycle); answers it when newly marked. `read` is
// how the caller reads the buffer's cells: head to tail by the collector
// (cells), by a marker of its own (opaque) or not at all (leaf). A full cycle
// keeps the widest, for when the buffer is old; a minor one knows only that
// a young buffer's cells are read.
template <Trace read>
[[gnu::always_inline]] inline Series* reach(Node& n) {
    if (n == 0) return nullptr;
    if (memory::relocating()) n = memory::relocated(n);
#ifdef ZAN_DEBUG
    if (!memory::node_in_use(n)) {
        std::fprintf(stderr, "collector: marking node %u, which is not in use\n", n);
        std::abort();
    }
#endif
    Series* s = memory::buffer(n);
    if (!s) return nullptr;
    constexpr auto cells = uint32_t(Trace::cells), opaque = uint32_t(Trace::opaque);
    if (s->flags & g.skip) {
        if (read == Trace::cells && !g.minor && s->trace < cells) s->trace = cells;
        return nullptr;
    }
    s->flags |= flag::mark;
    if (read == Trace::cells && !g.minor) {
        if (s->trace < cells) s->trace = cells;
    } else if (read != Trace::leaf && s->unit() == 16 && s->trace < opaque) {
        s->trace = opaque;
    }
    return s;
}
}  // namespace

bool mark_node(Node& n) { return reach<Trace::opaque>(n) != nullptr; }

bool mark_leaf(Node& n) { return reach<Trace::leaf>(n) != nullptr; }

bool mark_series(Node& n) {
    Series* s = reach<Trace::cells>(n);
    if (!s) return false;
    if (s->unit() == 16) g.stack.push(Item{n, Work::cells});
    return true;
}

bool mark_context(Node& n) {
    if (!reach<Trace::cells>(n)) return false;
    g.stack.push(Item{n, Work::context});
    return true;
}

void mark_cell(Cell& c) {
    if (CellMarker m = cell_markers[type_id(c)]) m(c);
}

void mark_cells(Cell* begin, Cell* end) {
    for (; begin < end; ++begin) mark_cell(*begin);
}

bool marked(Node n) {
    if (n == 0) return false;
    Series* s = memory::buffer(memory::relocated(n));
    return s && (s->flags & g.skip);
}

void set_cell_marker(Type t, CellMarker m) { cell_markers[size_t(t)] = m; }
CellMarker cell_marker(Type t) { return cell_markers[size_t(t)]; }
void set_context_marker(ContextMarker m) { g.context_marker = m; }
ContextMarker context_marker() { return g.context_marker; }
void set_more_marker(MoreMarker m) { g.more_marker = m; }
MoreMarker more_marker() { return g.more_marker; }
void set_owner_sweep(Marker m) { g.owner_sweep = m; }
void set_relocation_hook(Marker m) { g.relocation_hook = m; }
Node relocated(Node n) { return memory::relocated(n); }

bool reserve_marks(size_t items) {
    MarkStack& st = g.stack;
    if (items <= st.capacity) return true;
    size_t bytes = (items * sizeof(Item) + 4095) & ~size_t(4095);
    size_t held = st.capacity * sizeof(Item);
    void* p = st.items ? mremap(st.items, held, bytes, MREMAP_MAYMOVE)
                       : mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    st.items = static_cast<Item*>(p);
    st.capacity = bytes / sizeof(Item);
    return true;
}

// A slot left by an unregistered marker is taken again, so code that comes
// and goes does not grow the table.
void register_marker(Marker m) {
    for (Marker& e : g.markers) {
        if (!e) {
            e = m;
            return;
        }
    }
    g.markers.push_back(m);
}

void unregister_marker(Marker m) {
    for (Marker& e : g.markers) {
        if (e == m) {
            e = nullptr;
            return;
        }
    }
}

// --- the cycle ---------------------------------------------------------------------------

namespace {

// Minor while it pays and is sound: old buffers written since the last
// promotion must be readable, and the young ones that survived must stay
// few next to the old, or the next full cycle would promote too late.
bool minor_due() {
    // Node evacuation moves nodes in full cycles only.
    return g.promoted && !g.evacuation && g.minors < minors_per_full &&
           g.young_left <= std::max<uint64_t>(memory::old_bytes() / 4, young_floor) && memory::old_writes_readable();
}

void cycle(bool minor) {
    if (g.collecting) return;
    memory::init();
    g.collecting = true;
    g.minor = minor;
    g.skip = minor ? flag::mark | flag::old : flag::mark;
    memory::set_minor(minor);
    memory::note_moves();
    if (!minor) memory::demote();
    if (!minor && g.evacuation && g.node_compaction_allowed && memory::evacuate_node_frames(history_depth))
        ++g.node_cycles;
    mark_roots();
    if (minor) {
        memory::mark_old_writes({hashtable::mark, g.more_marker});
        drain();
    }
    if (memory::relocating() && g.relocation_hook) g.relocation_hook();
    externals::sweep(minor);
    if (g.owner_sweep) g.owner_sweep();
    bool promoting = !minor && memory::old_generation();
    if (promoting) memory::begin_promotion();
    memory::compact_series_frames();
    memory::sweep_big_frames();
    memory::sweep_c_heap_series();
    memory::flush_free_nodes();
    memory::sweep_node_frames();
    memory::drop_relocations();
    memory::hold_reserve();
    if (minor) {
        ++g.minors;
    } else if (promoting) {
        memory::promote();
        g.promoted = true;
        g.minors = 0;
    }
    g.young_left = memory::young_bytes();
    memory::set_minor(false);
    g.minor = false;
    g.skip = flag::mark;
    ++g.cycles;
    memory::note_moves();
    g.collecting = false;
#ifdef ZAN_DEBUG
    check_heap();
#endif
}

}  // namespace

void collect() {
    if (g.enabled && !g.collecting) cycle(minor_due());
}

void do_cycle() { cycle(false); }

bool collecting() { return g.collecting; }
void set_enabled(bool on) { g.enabled = on; }
bool enabled() { return g.enabled; }
uint32_t cycles() { return g.cycles; }
uint32_t node_cycles() { return g.node_cycles; }
void set_node_evacuation(bool on) { g.evacuation = on; }
void set_node_compaction_allowed(bool allowed) { g.node_compaction_allowed = allowed; }

// --- guards ------------------------------------------------------------------------------

Root::Root(Cell& c) : cell_(&c), prev_(nullptr), next_(g.roots) {
    if (g.roots) g.roots->prev_ = this;
    g.roots = this;
}

Root::~Root() {
    (prev_ ? prev_->next_ : g.roots) = next_;
    if (next_) next_->prev_ = prev_;
}

NodeRoot::NodeRoot(Node& n, As as) : node_(&n), as_(as), prev_(nullptr), next_(g.node_roots) {
    if (g.node_roots) g.node_roots->prev_ = this;
    g.node_roots = this;
}

NodeRoot::~NodeRoot() {
    (prev_ ? prev_->next_ : g.node_roots) = next_;
    if (next_) next_->prev_ = prev_;
}

}  // namespace zan::collector
