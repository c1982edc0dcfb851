// Control natives taken inline: if, unless, either, the loops and return
// called through a word with tracing off (control_inline, in
// walk_internal.h, for the tree walk), and control sites: an if, unless or
// either whose condition the quick road answers, kept by its position in a
// block (see site_cache.h). Each keeps the shape of the native's arity cache
// it was made for and hands back to the tree walk when that fails.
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

// if, unless or either (c.pos at its first argument, its shape checked) whose
// condition is simple (quick) and whose branches are blocks with no operator
// after them: c.pos moves past the arguments, cond receives the condition and
// branch the chosen block (nullptr for none; read in place: good until
// anything allocates). Nothing is run, so nothing in the arguments can fail
// or be seen. False, with nothing consumed, where the general road must take
// them (it raises their errors).
bool choose_simple(uint32_t slot, Code& c, Cell& cond, const Cell*& branch) {
    const Cell* p = value_at(c, c.pos);
    if (!p) return false;
    uint32_t pos = c.pos;
    Cell* top = stack::s.top;
    Quick q = quick(c, p);
    cond = top[0];
    stack::s.top = top;
    const ControlShape& shape = control_shapes[slot];
    uint32_t n = control::arity[slot];
    bool ok = q == Quick::done && typeset::has(shape.e[0], type_of(cond));
    for (uint32_t i = 1; ok && i < n; ++i) {
        const Cell* b = value_at(c, c.pos + i - 1);
        ok = b && is(*b, Type::block) && typeset::has(shape.e[i], Type::block) && !operator_at(c, c.pos + i);
    }
    if (!ok) {
        c.pos = pos;
        return false;
    }
    bool truthy = is_truthy(cond);
    uint32_t chosen = slot == control::either ? (truthy ? 1 : 2) : truthy == (slot == control::if_) ? 1 : 0;
    branch = chosen ? value_at(c, c.pos + chosen - 1) : nullptr;
    c.pos += n - 1;
    return true;
}

}  // namespace

namespace walk {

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

// --- control sites --------------------------------------------------------------------
// if, unless and either choosing between blocks by a condition quick answers,
// kept by their position (see site_cache.h). A site that fails a check leaves
// the expression to the road it stands for, from the same position: nothing
// it did before can be seen (it reads values and computes).

// An operand as quick_operand may take it (other literals never answer).
bool chain_operand(const Cell& v) {
    return is(v, Type::word) || is(v, Type::paren) || is(v, Type::integer) || is(v, Type::float_);
}

}  // namespace walk

namespace {

// The condition at q (before end) added to s: its first value, then each
// operator with a fast kind and its operand, as quick walks them while the
// values read now stand; false where quick could not answer it whole.
bool make_condition(sites::Site& s, const Cell* q, const Cell* end) {
    if (q >= end) return false;
    if (is(*q, Type::word)) {
        const Cell* v = peek_value(*q);
        if (!v || !inert.held[type_id(*v)]) return false;
    } else if (!is(*q, Type::paren) && !inert.literal[type_id(*q)]) {
        return false;
    }
    uint32_t n = s.count;
    s.cells[n++] = *q++;
    while (const Cell* op = operator_word(q, end)) {
        Fast k = fast_kind(*op);
        if (s.ops == sites::most_ops || k == Fast::none || q + 1 >= end || !chain_operand(q[1])) return false;
        s.op[s.ops] = *op;
        s.fast[s.ops++] = uint8_t(k);
        s.cells[n++] = q[0];
        s.cells[n++] = q[1];
        q += 2;
    }
    s.count = uint8_t(n);
    return true;
}

// The site of an if, unless or either (fn, the value of the word at p, its
// inline shape known) whose condition quick answers and whose branches are
// blocks the native takes: false otherwise.
bool make_control(sites::Site& s, const Cell& fn, uint32_t slot, const Cell* p, const Cell* end) {
    const ControlShape& shape = control_shapes[slot];
    s.callee = fn;
    s.condition_types = shape.e[0];
    s.control = uint8_t(slot);
    if (!make_condition(s, p + 1, end)) return false;
    for (uint32_t i = 1; i < control::arity[slot]; ++i) {
        const Cell* b = p + s.count;
        if (b >= end || !is(*b, Type::block) || !typeset::has(shape.e[i], Type::block)) return false;
        s.cells[s.count++] = *b;
    }
    return true;
}

// Makes the site of the cells from p (before end) into s; one kept as none
// (its first cell alone) tells the next visit to take the general road. Not
// kept at all while the native's inline shape is unknown: the general road's
// first call learns it (making a site allocates nothing).
[[gnu::noinline]] void make_site(sites::Site& s, Node node, uint32_t pos, const Cell& fn, uint32_t slot,
                                 const Cell* p, const Cell* end) {
    s.node = node;
    s.pos = pos;
    s.epoch = memory::moves();
    s.changes = memory::changes(node);
    s.cells[0] = *p;
    s.count = 1;
    s.ops = 0;
    bool known = control_shapes[slot].more == callable_more(fn) && control_shapes[slot].epoch == s.epoch;
    s.kind = known && make_control(s, fn, slot, p, end) ? sites::Kind::control : sites::Kind::none;
    if (s.kind == sites::Kind::none) {
        s.count = 1;
        if (!known) s.node = 0;
    }
}

#ifdef ZAN_DEBUG
// Stops the run when a site's cells differ from the live ones though the
// block's stamp reads the same: a writer that does not stamp.
void check_site(const sites::Site& s, const Cell* p) {
    if (sites::same_cells(p, s.cells, s.count)) return;
    std::fprintf(stderr, "a control site's cells changed without a new stamp\n");
    std::abort();
}
#endif

// The control site at a position of a node (p its word, room cells from
// there to the end; fn the word's value, a control native of that slot),
// made if the table does not hold it; nullptr where none applies.
[[gnu::always_inline]] inline const sites::Site* site_at(Node node, uint32_t pos, const Cell& fn, uint32_t slot,
                                                         const Cell* p, uint32_t room) {
    sites::Site& s = sites::entry(node, pos);
    if (!sites::holds(s, node, pos, memory::moves(), memory::changes(node), room)) [[unlikely]]
        make_site(s, node, pos, fn, slot, p, p + room);
#ifdef ZAN_DEBUG
    else if (s.node) check_site(s, p);
#endif
    return s.kind == sites::Kind::none ? nullptr : &s;
}

// A site's condition from the live cells at q, which the caller found
// bitwise the site's own: its value into v as quick would leave it, or
// false. Each operator's value must be the one the site was made with.
[[gnu::always_inline]] inline bool run_condition(const sites::Site& s, const Cell* q, Cell& v) {
    if (!quick_first(*q, v)) return false;
    for (uint32_t k = 0; k < s.ops; ++k) {
        q += 2;
        const Cell* op = peek_value(q[-1]);
        if (!op || !sites::same(*op, s.op[k])) return false;
        Cell scratch;
        const Cell* r = quick_operand(q, scratch);
        if (!r || !quick_apply(Fast(s.fast[k]), v, *r)) return false;
    }
    return true;
}

}  // namespace

namespace walk {

// A set-word whose value is if, unless or either (fn, the value of the word
// at c.pos) taken simple, its chosen branch needing no run (tracing off): the value
// stored where no change handler hears of it and pushed, as the general road
// would leave it; nothing it does can fail or be seen. False, with nothing
// consumed, otherwise.
[[gnu::noinline]] bool set_word_chosen(Code& c, const Cell& word, const Cell& fn_slot) {
    Cell fn = fn_slot;  // the slot may move once the shape is filled
    uint32_t slot = control::slot(callable_code(fn));
    if (!slot || slot > control::either || !control_shape_ok(fn, slot)) return false;
    // The set-word's frame and the call's would both be open.
    if (stack::s.frame_top + 1 >= stack::s.frame_end) return false;
    stack::check_native_depth();
    uint32_t pos = c.pos++;
    Cell cond, value;
    const Cell* chosen;
    if (choose_simple(slot, c, cond, chosen) && store_chosen(word, slot, chosen, value)) {
        stack::push(value);
        return true;
    }
    c.pos = pos;
    return false;
}

}  // namespace walk

namespace {

// Whether the word at q (before end) would be taken for an operator after
// a block argument: one holding an operator, or one without a value.
[[gnu::always_inline]] inline bool operator_after(const Cell* q, const Cell* end) {
    if (q >= end || !is(*q, Type::word)) return false;
    const Cell* v = peek_value(*q);
    return !v || is(*v, Type::op);
}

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

// The branch a control site chose, run as control_inline runs it: the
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

// The if, unless or either at pos (fn the value of its word, a control
// native of that slot) answered by its site: the condition computed, the
// branches checked as fetch_arg checks them; an unchosen branch or one
// holding a simple expression needs no frame (nothing in it can fail or be
// seen), the others run as control_inline runs them. The value is pushed
// and c.pos set past it; false, with nothing done, where the site does not
// answer it. No operator follows what it answers.
[[gnu::noinline]] bool sited(Code& c, uint32_t pos, const Cell& fn, uint32_t slot, Status& st) {
    const Cell* p = value_at(c, pos);
    const Cell* end = code_end(c);
    const sites::Site* s = site_at(c.node, pos, fn, slot, p, uint32_t(end - p));
    if (!s || !sites::same(fn, s->callee)) return false;
    uint32_t count = s->count, n = control::arity[slot];
    const Cell* branches = p + count - (n - 1);
    Cell cond;
    if (!run_condition(*s, p + 1, cond) || !typeset::has(s->condition_types, type_of(cond)) ||
        operator_after(p + count, end) || !room_for_call(n))
        return false;
    c.pos = pos + count;
    answer_control(fn, *p, slot, cond, branches, st);
    return true;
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
