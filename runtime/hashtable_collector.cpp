// The hash tables and the collector: marking a table with what it names,
// the roots that keep a table in a C++ local alive, holding nodes in place,
// and the node-cycle counter that stamped tables rebuild by.
#include "runtime/hashtable.h"

#include <vector>

#include "runtime/collector.h"
#include "runtime/hashtable_parts.h"
#include "runtime/memory.h"

namespace zan::hashtable {

using namespace detail;

namespace {

NodeCycles g_node_cycles = nullptr;

// Tables held by C++ locals (being made or rebuilt, or a caller's): marked
// whole, with every series they name, by a marker of their own.
std::vector<Node*> g_rooted;
void mark_rooted() {
    for (Node* t : g_rooted) mark(*t);
}

int g_nodes_stay = 0;  // NodesStay guards alive

}  // namespace

uint32_t detail::node_cycle() { return g_node_cycles ? g_node_cycles() : collector::node_cycles(); }

void mark(Node& t) {
    if (t == 0) return;
    auto node = [](Node& n) {
        if (n) collector::mark_node(n);
    };
    node(t);
    memory::note_trace(t, memory::Trace::table);
    Header* h = hdr(t);
    node(h->keys);
    if (h->kind == kind_hash) {
        node(h->index);
        node(h->duplicates);
        if (h->duplicates) memory::note_trace(h->duplicates, memory::Trace::handles);
        if (h->duplicates) {
            uint32_t* lists = words(h->duplicates);
            for (uint32_t i = 0, n = word_count(h->duplicates); i < n; ++i) node(lists[i]);
        }
    }
    if (h->series == 0) return;
    if (h->kind < kind_nodes) {
        collector::mark_series(h->series);
        return;
    }
    // Node-keyed sets hold their keys weakly: the records' storage only. Plain
    // sets keep the values of their live records; the owner table keeps nothing.
    node(h->series);
    memory::note_trace(h->series, memory::Trace::records, t);
    if (h->kind == kind_nodes) {
        uint32_t n = record_cells(t);
        memory::Series* s = memory::buffer(h->series);
        uint32_t end = s->tail - s->head;
        for (uint32_t off = 0; off < end; off += h->index) {
            Cell* r = reinterpret_cast<Cell*>(s->at_head() + off);
            if (record_live(r)) collector::mark_cells(r + 1, r + 1 + n);
        }
    }
}

void set_node_cycles(NodeCycles fn) { g_node_cycles = fn; }

NodesStay::NodesStay() {
    if (g_nodes_stay++ == 0) collector::set_node_compaction_allowed(false);
}
NodesStay::~NodesStay() {
    if (--g_nodes_stay == 0) collector::set_node_compaction_allowed(true);
}

TableRoot::TableRoot(Node& t) {
    static bool registered = false;
    if (!registered) {
        collector::register_marker(mark_rooted);
        registered = true;
    }
    g_rooted.push_back(&t);
}

// Roots end in the reverse order of their making (they are scoped locals).
TableRoot::~TableRoot() { g_rooted.pop_back(); }

}  // namespace zan::hashtable
