// A block run by its form (see form.h): each unit does what the tree walk
// does for its cells, and hands the walk what it cannot check.
#include "evaluator/form.h"

#include "evaluator/walk_internal.h"

namespace zan::interp::form {

namespace {

using namespace walk;

struct Run {
    Form& f;
    Code& c;
    // Something may have run script code since the block was last checked.
    bool ran = false;
    // The block was edited, or tracing came on: the walk takes the rest.
    bool off = false;

    // Whether the next unit, at `at`, may run: the cursor there, and the
    // block as parsed with tracing off.
    bool on_track(uint32_t at) {
        if (ran) [[unlikely]] {
            ran = false;
            if (trace::on || memory::changes(f.node) != f.changes) off = true;
        }
        return !off && c.pos == at;
    }
    const Unit& unit(uint32_t i) const { return f.units[i]; }
    const Unit& operand(const Unit& u, uint32_t i = 0) const { return f.units[f.links[u.link + i]]; }
    const Cell& cell(const Unit& u) const { return f.cells[u.cell]; }
};

// --- quick units -------------------------------------------------------------------

// A word's value where it stands for itself, or nullptr.
[[gnu::always_inline]] inline const Cell* inert_value(const Cell& word) {
    const Cell* v = peek_value(word);
    return v && inert.held[int(type_of(*v))] ? v : nullptr;
}

bool field_value(const Run& r, const Unit& u, Cell& v);
bool elementary_value(const Run& r, const Unit& u, Cell& v);
bool chain_value(const Run& r, const Unit& u, Cell& v);
bool paren_value(const Run& r, const Unit& u, Cell& v);

// The value of a quick unit into v; false, with nothing done, for the rest.
// Inline: the commonest operands take no call.
[[gnu::always_inline]] inline bool quick(const Run& r, const Unit& u, Cell& v) {
    if (!u.quickable) return false;
    switch (u.kind) {
        case Kind::literal: v = r.cell(u); return true;
        case Kind::word:
            if (const Cell* held = inert_value(r.cell(u))) {
                v = *held;
                return true;
            }
            return false;
        case Kind::lit_word:
            v = r.cell(u);
            set_type(v, Type::word);
            return true;
        case Kind::field: return field_value(r, u, v);
        case Kind::chain: return chain_value(r, u, v);
        case Kind::paren: return paren_value(r, u, v);
        case Kind::call: return elementary_value(r, u, v);
        default: return false;
    }
}

// An object field a path of words reads (the path unedited), inert.
[[gnu::noinline]] bool field_value(const Run& r, const Unit& u, Cell& v) {
    const Kept& path = r.f.kept[u.site];
    if (memory::changes(path.node) != path.changes) return false;
    const Cell* item = &r.f.cells[path.cell];
    const Cell* head = peek_value(item[0]);
    if (!head) return false;
    v = *head;
    for (uint32_t i = 1; i < path.count; ++i) {
        Cell owner, field;
        if (!object_field_of(v, item[i], nullptr, owner, field)) return false;
        v = field;
    }
    return inert.held[int(type_of(v))];
}

// An elementary function's or reading action's value, its word still
// holding it, its arguments quick and of the types it takes: nothing in it
// can fail or be seen, so it runs without a frame, its arguments where it
// reads them, above the top.
[[gnu::noinline, gnu::no_stack_protector]] bool elementary_value(const Run& r, const Unit& u, Cell& v) {
    const Site& s = r.f.sites[u.site];
    if (!s.elementary && !s.reading) return false;
    const Cell* held = peek_value(r.cell(u));
    if (!held || !steps::same_bits(*held, s.callee)) return false;
    Cell args[4];
    for (uint32_t i = 0; i < u.count; ++i)
        if (!quick(r, r.operand(u, i), args[i]) || !typeset::has(s.types[i], type_of(args[i]))) return false;
    if (s.reading) return block::quick::takes(args[0]) && s.reading(args, v);
    return call_elementary(s.elementary, args, u.count, v);
}

[[gnu::noinline]] bool chain_value(const Run& r, const Unit& u, Cell& v) {
    if (!quick(r, r.operand(u), v)) return false;
    const Operator* op = r.f.operators.data() + u.site;
    for (const Operator* last = op + u.count; op < last; ++op) {
        const Unit& right = r.unit(op->right);
        const Cell* held = peek_value(r.f.cells[right.cell - 1]);
        Cell w;
        if (!held || !steps::same_bits(*held, op->op) || !quick(r, right, w)) return false;
        Fast kind = fast_kind(op->op);
        if (kind == Fast::none || !quick_apply(kind, v, w)) return false;
    }
    const Cell* next = &r.f.cells[u.cell + (u.end - u.at)];
    return !u.tail || !operator_word(next, next + 1);
}

// A paren of one quick statement (the paren unedited).
[[gnu::noinline]] bool paren_value(const Run& r, const Unit& u, Cell& v) {
    const Kept& k = r.f.kept[u.site];
    return u.count == 1 && memory::changes(k.node) == k.changes && quick(r, r.operand(u), v);
}

// --- full runs ------------------------------------------------------------------------

Status eval(Run& r, const Unit& u);

// The walk takes the unit: from its first cell, without the operators
// after it (its chain takes them).
[[gnu::noinline]] Status walk_unit(Run& r, const Unit& u) {
    r.ran = true;
    r.c.pos = u.at;
    return eval_value(r.c, r.cell(u), Infix::stop);
}

// The walk takes the operators from cell `at` on, the value before them on top.
[[gnu::noinline]] Status walk_operators(Run& r, uint32_t at) {
    r.ran = true;
    return walk_on(r.c, at, stack::s.top - 1, stack::s.top[-1]);
}

// An operand: quick where it can be, else run.
[[gnu::always_inline]] inline Status push_operand(Run& r, const Unit& u) {
    if (Cell v; quick(r, u, v)) {
        stack::push(v);
        r.c.pos = u.end;
        return stack::ok;
    }
    return eval(r, u);
}

// An operator from a native or action whose right operand is not quick, as
// the walk's infix_call makes it: its frame opened first, the left operand
// checked, then the right one run by its unit; any other operator is the
// walk's.
[[gnu::noinline]] Status operator_call(Run& r, const Operator& o, const Unit& right) {
    const Cell name = r.f.cells[right.cell - 1];
    Cell op = make_cell(op_source(o.op), o.op.w1, o.op.w2, o.op.w3);
    Type t = type_of(op);
    const OpShape* shape = t == Type::native || t == Type::action ? op_shape(op) : nullptr;  // may allocate
    if (!shape || trace::on) return walk_operators(r, right.at - 1);
    Cell types[2] = {shape->e[0], shape->e[1]};
    Fast kind = fast_kind(o.op);
    Cell* callee_slot = hold_operator(o.op);
    stack::check_native_depth();
    stack::mark_interp_native(name);
    ++stack::s.top;  // the left operand covered before anything allocates
    if (!typeset::has(types[0], type_of(*stack::s.base))) expect_arg(op, name, 0, *stack::s.base);
    r.c.pos = right.at;
    if (Status st = push_operand(r, right); st != stack::ok) return st;
    r.ran = true;
    if (const Cell& v = stack::s.top[-1]; !typeset::has(types[1], type_of(v))) [[unlikely]]
        expect_arg(op, name, 1, v);
    if (Status st = apply_infix(op, t, kind, name); st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, name);
}

[[gnu::noinline]] Status chain(Run& r, const Unit& u) {
    Code& c = r.c;
    if (Status st = push_operand(r, r.operand(u)); st != stack::ok) return st;
    const Operator* op = r.f.operators.data() + u.site;
    for (const Operator* last = op + u.count; op < last; ++op) {
        const Unit& right = r.unit(op->right);
        uint32_t at = right.at - 1;
        if (!r.on_track(at)) return walk_operators(r, c.pos);
        const Cell* held = peek_value(r.f.cells[right.cell - 1]);
        if (!held || !steps::same_bits(*held, op->op)) return walk_operators(r, at);
        if (Cell w; quick(r, right, w)) {
            Fast kind = fast_kind(op->op);
            if (kind == Fast::none || !quick_apply(kind, stack::s.top[-1], w)) return walk_operators(r, at);
            c.pos = right.end;
            continue;
        }
        if (Status st = operator_call(r, *op, right); st != stack::ok) return st;
    }
    // A word after the chain that holds an operator now goes on with it.
    if (!r.on_track(u.end)) return walk_operators(r, c.pos);
    const Cell* next = &r.f.cells[u.cell + (u.end - u.at)];
    if (u.tail && operator_word(next, next + 1)) return walk_operators(r, u.end);
    return stack::ok;
}

// word: value, as eval_value's set-word takes it: in a frame named by the
// word, the value checked and stored by finish_set; a quick value stored
// where no one hears needs no frame.
[[gnu::noinline]] Status set_word(Run& r, const Unit& u) {
    const Cell word = r.cell(u);
    if (Cell v; quick(r, r.operand(u), v) && !is(v, Type::unset) && store_quiet(word, v)) {
        stack::push(v);
        r.c.pos = u.end;
        return stack::ok;
    }
    stack::mark_interp_native(word);
    stack::push(word);
    r.c.pos = u.at + 1;
    if (Status st = eval(r, r.operand(u)); st != stack::ok) return st;
    r.ran = true;  // a change handler may hear of the store
    return finish_set(r.c);
}

// object/field: value, a quick value stored where no one hears; else the walk's.
[[gnu::noinline]] Status set_field(Run& r, const Unit& u) {
    const Kept& path = r.f.kept[u.site];
    const Cell* item = &r.f.cells[path.cell];
    Cell v, owner, field;
    if (memory::changes(path.node) == path.changes && quick(r, r.operand(u), v) && !is(v, Type::unset)) {
        if (const Cell* head = peek_value(item[0]); head && object_field_of(*head, item[1], &v, owner, field)) {
            stack::push(v);
            r.c.pos = u.end;
            return stack::ok;
        }
    }
    return walk_unit(r, u);
}

// if, unless or either, its arguments in its frame: the branch the
// condition chooses run as the native runs it, by its form kept with f
// (parsed at its first run).
[[gnu::noinline]] Status choose(Form& f, uint32_t control, uint32_t branches, Cell* callee_slot,
                                const Cell& name) {
    uint32_t chosen = chosen_branch(control, *stack::arg(0));
    if (!chosen) {
        stack::reset_last(none_cell());
        return return_to_callee_slot(callee_slot, name);
    }
    const Cell& block = *stack::arg(chosen);
    std::unique_ptr<Form>& kept = f.inner[branches + chosen - 1];
    if (!kept && !trace::running) kept.reset(compile(code_of(block)));  // may collect: the block lies in the frame
    Status st;
    try {
        st = run_block(block, {.leave = Leave::in_result_slot, .form = kept.get()});
    } catch (const unwind::Thrown& t) {
        st = stack::status_of(t);
    }
    if (st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, name);
}

// A call through a word holding the callee it was parsed with: as the
// walk's call_plain, its arguments by their units while the parse holds,
// else by the walk.
[[gnu::noinline]] Status call(Run& r, const Unit& u) {
    const Cell name = r.cell(u);
    Site& s = r.f.sites[u.site];
    const Cell* held = peek_value(name);
    if (!held || !steps::same_bits(*held, s.callee)) return walk_unit(r, u);
    const Cell fn = *held;
    if (s.epoch != memory::moves()) [[unlikely]] {
        const FuncShape* shape = func_shape(fn);
        if (!shape || shape->args != u.count) return walk_unit(r, u);
        fill(s, *shape);
    }
    // Copies: a recursive run of the block may refill the site.
    uint32_t rest = s.rest, falses = s.falses;
    Cell body = s.body;
    Cell types[4];
    for (uint32_t i = 0; i < 4; ++i) types[i] = s.types[i];
    Type t = type_of(fn);
    stack::check_native_depth();
    Cell* callee_slot = stack::push(fn);
    stack::Frame* frame = t == Type::function ? stack::mark_interp_func(name) : stack::mark_interp_native(name);
    uint32_t control = s.control, branches = s.branches;
    Code& c = r.c;
    c.pos = u.at + 1;
    for (uint32_t i = 0; i < u.count; ++i) {
        const Unit& arg = r.operand(u, i);
        if (!r.on_track(arg.at)) {
            control = 0;  // its blocks may be others
            if (Status st = fetch_argument(fn, types[i], i, c, name); st != stack::ok) return st;
            continue;
        }
        if (Status st = push_operand(r, arg); st != stack::ok) return st;
        const Cell& v = stack::s.top[-1];
        if (!typeset::has(types[i], type_of(v))) [[unlikely]]
            expect_arg(fn, name, i, v);
    }
    r.ran = true;
    if (t == Type::function) {
        for (uint32_t i = 0; i < rest; ++i) stack::push((falses >> i) & 1 ? logic_cell(false) : none_cell());
        if (trace::on) [[unlikely]]  // turned on by an argument
            trace::emit(trace::event::call, nullptr, -1, &fn, &name);
        if (Status st = run_function_body<false>(fn, body, frame, name); st != stack::ok) return st;
        return return_to_callee_slot(callee_slot, name);
    }
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::call, nullptr, -1, &fn, &name);
    else if (control)
        return choose(r.f, control, branches, callee_slot, name);
    if (Status st = run_fetched(fn, t, no_refinements, 0); st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, name);
}

Status eval(Run& r, const Unit& u) {
    switch (u.kind) {
        case Kind::set_word: return set_word(r, u);
        case Kind::set_field: return set_field(r, u);
        case Kind::call: return call(r, u);
        case Kind::chain: return chain(r, u);
        case Kind::paren: {
            r.ran = true;
            r.c.pos = u.end;
            // Held while it runs: its code may drop it from the block.
            Cell held = r.cell(u);
            collector::Root root(held);
            return run_block(held, {.frames = 2});
        }
        default: return walk_unit(r, u);
    }
}

}  // namespace

Status run(Form& f, Code& c, Cell* base) {
    steps::Pin<Form> pin(f);
    Run r{f, c};
    for (uint32_t s : f.statements) {
        const Unit& u = f.units[s];
        if (!r.on_track(u.at)) break;
        stack::s.top = base;
        c.start = c.pos;
        if (Status st = push_operand(r, u); st != stack::ok) return st;
    }
    // What the parse did not take, or what the walk took otherwise.
    return interpret_rest(c, base);
}

}  // namespace zan::interp::form
