// Branch blocks holding one set-word and an expression quick answers whole
// (`if x > most [most: x]`), kept per block so that the if, unless or either
// choosing one stores the value without running the block.
//
// A plan is made from the block's cells, with the word values of the time,
// and keeps the change stamp of the block and of each paren in the
// expression (memory::note_change): it is used only while they read the same
// (an edited block, a node reused for another block, or words bound elsewhere
// give new stamps; debug builds compare the kept cells too). What it took
// from values (each operator) is checked against the live value as it runs,
// and any failed check hands the block to its run before anything visible
// happened. Nothing here is followed as a handle until the stamp of the
// series holding it has passed that check, so the collector need not see it.
#pragma once

#include <cstdint>
#include <vector>

#include "evaluator/site_cache.h"
#include "runtime/cell.h"

namespace zan::interp::plans {

// How a term reads its value.
enum class Read : uint8_t { literal, word, paren };

// One value of an expression: its first, or an operator with its right
// operand.
struct Term {
    Read read = Read::literal;
    uint8_t fast = 0;    // the operator's fast kind (none for the first term)
    uint32_t paren = 0;  // Read::paren: the paren's expression
    Cell value;          // the literal, the word or the paren
    Cell op_word;        // the operator's word and its value as found
    Cell op;
};

// A first value and the operators on it: terms [first, first + count). A
// paren's expression keeps where the copies of its cells are too.
struct Expr {
    uint32_t first = 0;
    uint32_t count = 0;
    uint32_t snap = 0;
    uint32_t cells = 0;
    uint32_t changes = 0;  // a paren's: its stamp when planned
};

enum class Kind : uint8_t {
    unknown,  // not looked at yet
    general,  // the block runs
    assign,   // a set-word and an expression, the block's only cells
};

struct Plan {
    Node node = 0;  // 0: an empty entry
    uint32_t index = 0;
    Kind kind = Kind::unknown;
    uint8_t retry = 0;  // general: uses left before the block is looked at again
    uint32_t count = 0;  // the block's cells, copied first in `cells`
    uint32_t changes = 0;  // the block's stamp when planned
    uint32_t expr = 0;
    std::vector<Expr> exprs;
    std::vector<Term> terms;
    std::vector<Cell> cells;
};

constexpr uint32_t table_bits = 9;
extern Plan table[1u << table_bits];

// Forgets every plan (when the stamp count wraps).
void drop_stamps();

// The plan a block maps to, emptied for it if it held another's.
[[gnu::always_inline]] inline Plan& of(Node node, uint32_t index) {
    Plan& p = table[sites::position_hash(node, index) >> (32 - table_bits)];
    if (p.node != node || p.index != index) [[unlikely]] {
        p.node = node;
        p.index = index;
        p.kind = Kind::unknown;
    }
    return p;
}

}  // namespace zan::interp::plans
