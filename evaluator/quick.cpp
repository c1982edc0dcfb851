// The quick road: an expression that starts with an inert value (or a word
// holding one, or a paren of such) followed by operators with a fast kind
// on numbers is valued in place, with no frame and nothing run: nothing in
// it can fail or be seen. A program's chosen branch and while's condition
// ask it for blocks holding one such expression, and the tree walk's
// operators for their right operand; its first value is read inline
// (walk_internal.h).
// Block programs (and the calls they answer) answer as this road does.
#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace walk {

const Inert inert;

// The operators after a paren's simple first value v (the cells from q to
// end), applied to v in place while each has a fast kind that answers a
// simple right operand: true when they end the paren. Nothing here
// allocates, so the cells up to end stay where they are. Out of line where
// most parens need no walk.
bool quick_paren_ops(Cell& v, const Cell* q, const Cell* end) {
    const Cell* op = operator_word(q, end);
    if (!op) return false;
    for (; op; q += 2, op = operator_word(q, end)) {
        Fast k = fast_kind(*op);
        Cell scratch;
        const Cell* r = k != Fast::none && q + 1 < end ? quick_operand(q + 1, scratch) : nullptr;
        if (!r || !quick_apply(k, v, *r)) return false;
    }
    return q == end;
}

bool quick_nested(const Cell& paren, Cell& out) {
    // Parens nested in what quick is evaluating now.
    static uint32_t depth = 0;
    if (depth >= 8) return false;
    ++depth;
    bool simple = quick_paren(paren, out);
    --depth;
    return simple;
}

}  // namespace walk

// quick_paren with its operators walked here: loops ask for their
// condition's value on every pass.
bool quick_value(const Cell& block, Cell& out) { return !trace::on && quick_paren(block, out); }

}  // namespace zan::interp
