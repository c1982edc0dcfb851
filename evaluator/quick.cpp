// The quick road: an expression that starts with an inert value (or a word
// holding one, or a paren of such) followed by operators with a fast kind
// on numbers is valued in place, with no frame and nothing run: nothing in
// it can fail or be seen. Its walk is inline (walk_internal.h); here are its
// entries from other files and its out-of-line pieces. Block programs (and
// the calls they answer) answer as this road does.
#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace walk {

QuickStop quick_stop;
const Inert inert;
uint32_t quick_depth = 0;

// Finishes an expression quick answered partial for.
Status finish_partial(Code& c) {
    Status st = infix_call(c, quick_stop.name, quick_stop.op, quick_stop.kind);
    if (st) return st;
    return eval_infix(c);
}

// Out of line where most parens need no walk.
bool quick_paren_ops(Cell& v, const Cell* q, const Cell* end) { return quick_ops_whole(v, q, end); }

bool quick_paren_whole(const Cell& paren, Cell& out) { return quick_paren(paren, out); }

}  // namespace walk

// quick_paren with its operators walked here: loops ask for their
// condition's value on every pass.
bool quick_value(const Cell& block, Cell& out) { return !trace::on && quick_paren(block, out); }

bool quick_next(Code& c) {
    const Cell* p = value_at(c, c.pos);
    if (trace::on || !p) return false;
    uint32_t pos = c.pos;
    Cell* top = stack::s.top;
    if (quick(c, p) == Quick::done) return true;
    c.pos = pos;
    stack::s.top = top;
    return false;
}

}  // namespace zan::interp
