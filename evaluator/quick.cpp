// The quick road: an expression that starts with an inert value (or a word
// holding one, or a paren of such) followed by operators with a fast kind
// on numbers is valued in place, with no frame and nothing run: nothing in
// it can fail or be seen. Its walk is inline (walk_internal.h); here are its
// out-of-line pieces and its entry for loops' conditions. Block programs (and
// the calls they answer) answer as this road does.
#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace walk {

const Inert inert;

// The operators after a paren's simple first value v (the cells from q to
// end): true when they end the paren. Out of line where most parens need no
// walk.
bool quick_paren_ops(Cell& v, const Cell* q, const Cell* end) {
    const Cell* op = operator_word(q, end);
    return op && quick_ops_at(v, q, end, op) == end;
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
