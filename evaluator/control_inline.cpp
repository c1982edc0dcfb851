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

// return with a value quick answers, where it lands (see return_lands).
// False, with nothing done, otherwise.
[[gnu::noinline]] bool quick_return(const Cell& types, Code& c, Status& st) {
    if (!return_lands()) return false;
    const Cell* p = value_at(c, c.pos);
    if (!p) return false;
    uint32_t pos = c.pos;
    Cell* top = stack::s.top;
    Quick q = quick(c, p);
    Cell value = top[0];
    stack::s.top = top;
    if (q != Quick::done || !typeset::has(types, type_of(value))) {
        c.pos = pos;
        return false;
    }
    land_return(value, st);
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

namespace zan::interp {

// --- while's runs taken in place --------------------------------------------------------
// After a run of the body that ended normally nothing else runs between two
// runs: the condition is answered without a run and the body's program,
// noted as the loop's (steps::quiet_body), is taken again; the loop frame
// stays open throughout. What would run the condition hands the loop back
// before it, with nothing done for that pass.

namespace {

// Whether a program's steps are one value step over its whole block.
[[gnu::always_inline]] inline bool one_value(const steps::Program& e) {
    const steps::Step& s = e.step[0];
    return e.steps == 1 && !e.parens && s.kind == steps::Kind::value && s.run && s.next == e.count;
}

// The program of a while's condition where it is one value step (operands
// and operators, nothing called): made on the first pass taken in place, in
// an entry no other block's made program holds, and made again only once
// the block's stamp changed; nullptr otherwise.
steps::Program* condition_program(const Cell& cond) {
    const Cell *p, *end;
    if (!cells_of(cond, p, end) || uint32_t(end - p) > steps::most_cells) return nullptr;
    Node node = series_node(cond);
    uint32_t at = series_index(cond);
    steps::Program& e = steps::entry(node, at);
    if (e.node != node || e.index != at || e.changes != memory::changes(node)) {
        if (e.pins || (e.made && (e.node != node || e.index != at))) return nullptr;
        e.node = node;
        e.index = at;
        make_program(e, code_of(cond));
        // Kept as made only as a condition: a longer block made otherwise
        // by its runs is made again when run as one.
        e.made = one_value(e);
        e.answers = false;
    }
    return e.made && one_value(e) ? &e : nullptr;
}

// The value of a while's condition by its program while that holds (the
// entry still its own and the block's stamp unchanged), else as the quick
// road answers it; false where it needs a run.
[[gnu::always_inline]] inline bool condition_value(const Cell& cond, const steps::Program* p, Cell& v) {
    Node node = series_node(cond);
    if (p && p->node == node && p->index == series_index(cond) && p->made &&
        memory::changes(node) == p->changes) [[likely]] {
#ifdef ZAN_DEBUG
        check_unchanged(*p, memory::buffer(node)->cells() + p->index, 0);
#endif
        Cell* top = stack::s.top;
        bool done = p->step[0].run(*p, p->step[0], top);
        v = *top;
        stack::s.top = top;
        if (done) return true;
    }
    return quick_value(cond, v);
}

}  // namespace

Status while_again(const Cell& cond, const Cell& body, Cell* result, WhileStop& stop) {
    const steps::Program* program = trace::on ? nullptr : condition_program(cond);
    for (;;) {
        Cell v;
        if (trace::running || trace::on || !condition_value(cond, program, v)) {
            stop = WhileStop::handed;
            return stack::ok;
        }
        if (!is_truthy(v)) {
            stop = WhileStop::falsy;
            return stack::ok;
        }
        stack::check_native_depth();
        Status st;
        try {
            st = run_block_as<true>(body, false, 1, true);
        } catch (const unwind::Thrown& t) {
            if (!natives::status_exit(t)) throw;
            st = t.code;
        }
        if (st) {
            stop = WhileStop::body;
            return st;
        }
        *result = *stack::s.base;
        stack::s.top = stack::s.base;
    }
}

}  // namespace zan::interp
