// What the interpreter found at a position of a block, kept so that the next
// visit checks it instead of deciding it again.
//
// A site is an if, unless or either whose condition is a chain of number
// operators quick answers and whose branches are blocks: answered without
// the native's frame unless the chosen branch must run. It lives in a
// direct-mapped table found from the block's node and the position.
//
// A site keeps the change stamp of its block when made (memory::note_change)
// and is used only while the block reads the same stamp: an edited block, a
// node reused for another block or words bound elsewhere give a new one. Its
// copies of the cells stay for debug builds, which compare them too. What it
// derived from values (the native's and each operator's cell) is compared
// with the value read when it runs, and only while the moves epoch it was
// made in stands (a collection, the only thing that frees or renumbers
// nodes, bumps it). Nothing in the table is followed: its cells are
// compared, never read as handles, so the collector need not see them.
#pragma once

#include <cstdint>
#include <cstring>

#include "runtime/cell.h"

namespace zan::interp::sites {

constexpr uint32_t most_ops = 4;
// The control word, the condition's first value and operators, two branches.
constexpr uint32_t most_cells = 1 + 1 + 2 * most_ops + 2;

enum class Kind : uint8_t {
    none,     // the general road evaluates what starts here
    control,  // if, unless or either as above
};

struct Site {
    Node node = 0;  // 0: an empty entry
    uint32_t pos = 0;
    uint32_t epoch = 0;
    uint32_t changes = 0;  // the block's stamp when made
    Kind kind = Kind::none;
    uint8_t count = 0;    // the cells covered from pos
    uint8_t ops = 0;      // operators in the condition
    uint8_t control = 0;  // the native's control slot
    uint8_t fast[most_ops] = {};
    Cell callee;           // the native as found
    Cell condition_types;  // the typeset its condition is checked against
    Cell op[most_ops];
    Cell cells[most_cells];
};

// Bitwise equality of two cells.
[[gnu::always_inline]] inline bool same(const Cell& a, const Cell& b) {
    uint64_t x[2], y[2];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Bitwise equality of n live cells with their copies.
[[gnu::always_inline]] inline bool same_cells(const Cell* live, const Cell* copy, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (!same(live[i], copy[i])) return false;
    return true;
}

constexpr uint32_t table_bits = 10;
extern Site table[1u << table_bits];

// The hash of a position in a block, which the interpreter's caches are
// indexed by (their top bits).
[[gnu::always_inline]] inline uint32_t position_hash(Node node, uint32_t pos) {
    return node * 0x9E3779B1u + pos * 0x85EBCA77u;
}

// The entry a position maps to (whoever holds it now).
[[gnu::always_inline]] inline Site& entry(Node node, uint32_t pos) {
    return table[position_hash(node, pos) >> (32 - table_bits)];
}

// Forgets every site (when the stamp count wraps).
void drop_stamps();

// Whether an entry holds the site of this position made in the current
// epoch from the block as it is (its stamp `changes`), with `room` cells
// from there to where the run stops.
[[gnu::always_inline]] inline bool holds(const Site& s, Node node, uint32_t pos, uint32_t epoch,
                                         uint32_t changes, uint32_t room) {
    return s.node == node && s.pos == pos && s.epoch == epoch && s.changes == changes && s.count <= room;
}

}  // namespace zan::interp::sites
