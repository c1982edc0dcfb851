// Control natives taken inline: if, unless, either, the loops and return
// called through a word with tracing off (control_inline, in
// walk_internal.h, for the tree walk; answer_control for the control steps
// of block programs). Each keeps the shape of the native's arity cache it
// was made for and hands back to the tree walk when that fails.
#include <cstdio>

#include "evaluator/walk_internal.h"

namespace zan::interp {

namespace walk {

ControlShape control_shapes[control::return_slot + 1];

[[gnu::noinline]] bool check_control_shape(const Cell& fn, uint32_t slot, uint32_t n) {
    Node cache = cached_arity(fn);
    memory::Series* cs = memory::buffer(cache);
    if ((cs->tail - cs->head) / sizeof(Cell) != n) return false;
    ControlShape& shape = control_shapes[slot];
    for (uint32_t i = 0; i < n; ++i) {
        const Cell& e = cs->cells()[i];
        uint32_t want = slot == control::repeat && i == 0 ? kind_lit : 0;
        if (!is(e, Type::typeset) || (e.header & kind_mask) != want) return false;
    }
    for (uint32_t i = 0; i < n; ++i) shape.e[i] = cs->cells()[i];
    shape.more = callable_more(fn);
    shape.epoch = memory::moves();
    return true;
}

}  // namespace walk

namespace {

// natives::guarded for a chosen branch, its block's run made here.
[[gnu::always_inline]] inline Status guarded_branch(const Cell& block) {
    try {
        return eval_block_here(block);
    } catch (const unwind::Thrown& t) {
        if (natives::status_exit(t)) return t.code;
        throw;
    }
}

}  // namespace

namespace walk {

// The branch a control step chose, run as control_inline runs it: the
// native's guard slot and frame holding its arguments, the block run there.
[[gnu::noinline]] Status run_chosen(const Cell& fn, const Cell& name_at, const Cell& cond,
                                    const Cell* branches, uint32_t n, uint32_t chosen) {
    Cell name = name_at;  // read in place: the branch may move the block
    Cell args[2] = {branches[0], n > 2 ? branches[1] : Cell{}};
    Cell* guard = stack::push(fn);
    stack::mark_interp_native(name);
    stack::push(cond);
    for (uint32_t i = 0; i + 1 < n; ++i) stack::push(args[i]);
    Status st = guarded_branch(args[chosen - 1]);
    if (st) return st;
    return return_to_guard(guard, name);
}

}  // namespace walk

}  // namespace zan::interp
