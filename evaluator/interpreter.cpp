// The block interpreter: expressions, calls with argument fetching, block
// runs. This is the tree walk, the reference every faster executor must agree with;
// they live beside it (see walk_internal.h for the map) and hand back
// to it whatever they do not take.
//
// Results are pushed: an expression leaves exactly one value above the top
// it found. A call pushes its callable as a callee slot (keeping it alive),
// opens its frame above it, evaluates the arguments straight into the
// callee's slots, runs, and leaves its result where the callee slot was.
//
// Operators chain strictly left to right: after an expression, an op! word
// that follows takes the value as its left operand and one value (without
// look-ahead) as its right (see operators.cpp).
//
// What a call takes is read from the callee's signature (signature.h).
#include "evaluator/walk_internal.h"

namespace zan::interp {

using namespace walk;

namespace {

uint32_t sym_set_path = 0;
uint32_t sym_local = 0;

}  // namespace

namespace walk {

[[gnu::noinline]] void read_globals() {
    globals.ctx = context::global();
    globals.values = context::values(globals.ctx);
    globals.cells = memory::buffer(globals.values)->cells();
}

void read_object_fields(Node ctx) {
    const Cell* cc = memory::buffer(ctx)->cells();
    if (context::kind_of(ctx) != context::Kind::object || has_flag(cc[0], header::context_on_stack) || !cc[0].w2)
        return;
    object_fields = ObjectFields{ctx, memory::buffer(cc[0].w2)->cells(),
                                 memory::buffer(context::words(ctx))->cells(), cc};
}

bool store_quiet_local(const Cell& word, Cell* slot, const Cell& value) {
    Node ctx = word_context(word);
    const Cell& cc = memory::buffer(ctx)->cells()[0];
    if (((cc.header & header::context_kind_mask) >> header::context_kind_shift) !=
            uint32_t(context::Kind::object) ||
        has_flag(cc, header::context_on_stack)) {
        *slot = value;
        return true;
    }
    // An object's field with no change handler to hear of it: marked
    // assigned and stored, as a set through the context does.
    if (!object::quiet_field_set(ctx, word_index(word))) return false;
    *slot = value;
    return true;
}

Status fetch_one(Code& c, const Cell* p, ArgKind kind, Infix infix);

}  // namespace walk

namespace {

inline Cell name_word(uint32_t sym) { return make_cell(Type::word, 0, sym, uint32_t(-1)); }

// A word's value slot, with the errors of context::get.
[[gnu::always_inline]] inline Cell* word_slot(const Cell& word) {
    if (Cell* slot = peek_value(word)) [[likely]]
        return slot;
    return context::get(word);
}

// Stores a set-word's value (change hooks and errors through context::set).
inline void store(Cell& word, const Cell& value) {
    if (!store_quiet(word, value)) context::set(word, value);
}

// The items of a path from its index, read in place: good until anything
// allocates. A path starting with a word has it at items[0].
struct PathItems {
    const Cell* items;
    uint32_t count;
};

[[gnu::always_inline]] inline PathItems path_items(const Cell& path) {
    memory::Series* s = memory::buffer(series_node(path));
    uint32_t at = series_index(path);
    uint32_t n = (s->tail - s->head) / sizeof(Cell);
    return PathItems{s->cells() + at, n > at ? n - at : 0};
}

// An operator whose right operand is a number or a word holding one.
[[gnu::always_inline]] inline bool fast_infix(Fast kind, Code& c) {
    const Cell* p = value_at(c, c.pos);
    if (!p) return false;
    const Cell* right = is(*p, Type::word) ? peek_value(*p) : p;
    if (!right) return false;
    Cell& left = stack::s.top[-1];
    if (pair_apply(kind, left, left, *right)) {
        ++c.pos;
        return true;
    }
    if (!operand(*right)) return false;
    Cell r = *right;
    if (!fast_apply(kind, left, r)) return false;
    ++c.pos;
    return true;
}

// The operators after a value; inline in eval_value, its hot caller.
[[gnu::always_inline]] inline Status infix_chain(Code& c) {
    for (;;) {
        const Cell* p = value_at(c, c.pos);
        if (!p || !is(*p, Type::word)) return stack::ok;
        Cell* v = peek_value(*p);
        if (!v || !is(*v, Type::op)) return stack::ok;
        Cell name = *p;
        Cell op = *v;
        if (trace::on) [[unlikely]]
            trace::emit(trace::event::fetch, &c.block, int32_t(c.pos), &name, nullptr);
        ++c.pos;
        Fast k = Fast::none;
        if (!trace::on) {
            k = fast_kind(op);
            if (k != Fast::none && fast_infix(k, c)) continue;
        }
        Status st = infix_call(c, name, op, k);
        if (st != stack::ok) return st;
    }
}

// A paren evaluated by running it (c.pos already past it): with its own
// frame and its block's in a traced run, else a run counting as both.
[[gnu::always_inline]] inline Status run_paren(const Cell& paren) {
    // Held while it runs: its code may drop it from the block it came from.
    Cell held = paren;
    collector::Root root(held);
    return run_block(held, {.frames = 2});
}

// The kind of argument i of a shape, from its quoted and got bits (copied
// by the caller: a byte each, where the kinds themselves cost a copy each).
[[gnu::always_inline]] inline ArgKind shape_kind(uint32_t quoted, uint32_t got, uint32_t i) {
    if (!((quoted >> i) & 1)) [[likely]]
        return ArgKind::evaluated;
    return (got >> i) & 1 ? ArgKind::got : ArgKind::quoted;
}

// Whether the value at a position is a word holding an operator (which
// would take the value before it as its left operand).
[[gnu::always_inline]] inline bool operator_at(const Code& c, uint32_t pos) {
    const Cell* p = value_at(c, pos);
    if (!p || !is(*p, Type::word)) return false;
    const Cell* v = peek_value(*p);
    return !v || is(*v, Type::op);
}

// One argument of a call (its typeset e, its kind, its spec word's place
// i), as fetch_plain takes it: a block (a branch, a body) is its own value. Missing at the block's end, a fixed argument
// not evaluated may be unset; a refinement's (fixed false) is an error.
[[gnu::always_inline]] inline Status fetch_arg(const Cell& fn, const Cell& e, ArgKind k, uint32_t i, Code& c,
                                               const Cell& name, bool fixed = true) {
    const Cell* p = value_at(c, c.pos);
    if (!p) [[unlikely]] {
        if (fixed && k == ArgKind::quoted && typeset::has(e, Type::unset)) {
            stack::push(unset_cell());
            return stack::ok;
        }
        Cell word = spec_word(fn, i);
        errors::fire(errors::id::no_arg, &name, &word);
    }
    bool evaluated = k == ArgKind::evaluated;
    if (evaluated && is(*p, Type::block) && !trace::on && !operator_at(c, c.pos + 1)) {
        stack::push(*p);
        ++c.pos;
    } else if (Status st = evaluated ? eval_value(c, *p) : fetch_one(c, p, k, Infix::take); st != stack::ok) {
        return st;
    }
    const Cell& v = stack::s.top[-1];
    if (!typeset::has(e, type_of(v))) [[unlikely]]
        expect_arg(fn, name, i, v);
    return stack::ok;
}

}  // namespace

namespace walk {

Status fetch_argument(const Cell& fn, const Cell& types, uint32_t i, Code& c, const Cell& name) {
    return fetch_arg(fn, types, ArgKind::evaluated, i, c, name);
}

// (Out of line: the steps that call it need it rarely.)
[[gnu::noinline]] Status walk_on(Code& c, uint32_t at, Cell* base, const Cell& v) {
    stack::s.top = base;
    stack::push(v);
    c.pos = at;
    return infix_chain(c);
}

}  // namespace walk

namespace {

// A two-item path on an object (obj/field, self/x, obj/method): its field
// read, or set (value given) when no handler hears of it. False, with
// nothing done, when the general path walk must handle the path.
inline bool object_field(const Cell& path, const Cell* value, Cell& owner, Cell& out) {
    PathItems p = path_items(path);
    if (p.count != 2 || !is(p.items[0], Type::word)) return false;
    Cell* head = peek_value(p.items[0]);
    return head && object_field_of(*head, p.items[1], value, owner, out);
}

}  // namespace

void init() {
    // ZAN_WALK=1: every block by the tree walk alone, as a traced run with no
    // callback takes it (the differential tests compare runs with and without);
    // library functions kept from tracing run as usual.
    if (const char* w = std::getenv("ZAN_WALK"); w && *w && *w != '0') {
        walk_only = true;
        trace::on = trace::running = true;
    }
    // ZAN_FORMS=1: every block a form's (the tests run so too).
    if (const char* f = std::getenv("ZAN_FORMS"); f && *f && *f != '0' && !walk_only) forms_only = true;
    init_state();
    refresh_globals();
    sym_set_path = symbol::make("set-path");
    sym_local = symbol::make("local");
    context::stack_slots = [](uint32_t position) { return stack::slot_at(position); };
    stack::set_near_provider([]() -> Cell {
        if (!current) return none_cell();
        Cell at = current->block;
        set_series_index(at, current->start);
        return at;
    });
    errors::set_arg_word_provider([](int position) -> Cell {
        Cell fn = running_callable();
        return is(fn, Type::none) ? fn : spec_word(fn, uint32_t(position > 0 ? position - 1 : 0));
    });
}

// --- signatures in error reports ---------------------------------------------------

Cell running_callable() {
    // The callable of an interpreted call sits in the callee slot just below
    // its frame's base.
    for (stack::Frame* f = stack::top_frame(); f && f >= stack::s.frame_bottom; --f) {
        if (stack::frame_kind(*f) != stack::kind::native && stack::frame_kind(*f) != stack::kind::function)
            continue;
        Cell* base = (f + 1 < stack::s.frame_top) ? stack::s.bottom + f[1].prev_base : stack::s.base;
        if (base > stack::s.bottom && is_callable(type_of(base[-1]))) return base[-1];
        // An operator's call has no callee slot (its left operand is slot
        // 0): the frame's word still names the op!.
        Cell* named = context::get_by_symbol(f->symbol, f->word_context ? f->word_context : context::global());
        if (named && (is(*named, Type::op) || is_callable(type_of(*named)))) return *named;
        break;
    }
    return none_cell();
}

void expect_refinement_arg(const Cell& value, uint32_t r, uint32_t k) {
    Cell fn = running_callable();
    int position = 0;
    if (!is(fn, Type::none)) {
        const Signature& sig = signature(fn);
        if (r < sig.refinements && k < sig.refinement(r).count)
            position = sig.param(sig.refinement(r).first + k).spec_at + 1;
    }
    errors::expect_arg(value, position);
}

Cell spec_word(const Cell& callable, uint32_t index) {
    Node spec = function::spec_node(callable);
    uint32_t k = 0;
    for (uint32_t i = 0, n = length(spec); i < n; ++i) {
        Cell v = cells(spec)[i];
        Type t = type_of(v);
        if (t == Type::refinement && symbol::resolve(word_symbol(v)) == sym_local) break;
        if (t == Type::word || t == Type::get_word || t == Type::lit_word || t == Type::set_word ||
            t == Type::refinement) {
            if (k++ == index) {
                set_type(v, Type::word);
                return v;
            }
        }
    }
    return none_cell();
}

namespace walk {

// One argument by kind: evaluated (normal), the value itself (get-word), or
// quoted (lit-word: parens and get-words still evaluated).
Status fetch_one(Code& c, const Cell* p, ArgKind kind, Infix infix) {
    if (kind == ArgKind::evaluated) return eval_value(c, *p, infix);
    Cell v = *p;
    // An argument not evaluated is fetched and pushed like a literal.
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::fetch, &c.block, int32_t(c.pos), &v, nullptr);
    ++c.pos;
    if (kind == ArgKind::got || !(is(v, Type::paren) || is(v, Type::get_word) || is(v, Type::get_path))) {
        stack::push(v);
        if (trace::on) [[unlikely]]
            trace::emit(trace::event::push, &c.block, int32_t(c.pos - 1), &v, nullptr);
        return stack::ok;
    }
    switch (type_of(v)) {
        case Type::paren: {
            stack::mark(stack::sym_anon, 0, stack::kind_bits(stack::kind::native) | stack::bits::interp);
            Status st = run_block(v, {.leave = Leave::in_result_slot});
            if (st != stack::ok) return st;
            stack::unwind();
            return stack::ok;
        }
        case Type::get_word:
            stack::push(*context::get(v));
            if (trace::on) [[unlikely]]
                trace::emit(trace::event::push, &c.block, int32_t(c.pos - 1), stack::s.top - 1, nullptr);
            return stack::ok;
        default: return eval_path(v, &c, PathUse::get, nullptr);
    }
}

[[noreturn]] void expect_arg(const Cell& fn, const Cell& name, uint32_t spec_at, const Cell& value) {
    Cell word = spec_word(fn, spec_at);
    Cell type = datatype_cell(type_of(value));
    errors::fire(errors::id::expect_arg, &name, &type, &word);
}

}  // namespace walk

namespace {

// Fetches the arguments of refinement r, named (used or not). An apply
// block that ends first completes them with none. The signature is taken
// again after each argument: fetching one may move buffers.
Status fetch_refinement_args(const Cell& fn, Code* c, const Cell& name, uint32_t r, bool used, Cell* slot,
                             bool function, bool safer, bool tail_complete) {
    Refinement ref = signature(fn).refinement(r);
    for (uint32_t i = ref.first; i < uint32_t(ref.first + ref.count); ++i) {
        Param e = signature(fn).param(i);
        if (!used && safer && c && value_at(*c, c->pos)) {
            // apply/safer: the arguments of an unused refinement stay unevaluated.
            ++c->pos;
            if (function) ++slot;
            continue;
        }
        const Cell* p = c ? value_at(*c, c->pos) : nullptr;
        if (p) {
            Status st = fetch_one(*c, p, e.kind, safer ? Infix::stop : Infix::take);
            if (st != stack::ok) return st;
            Cell* v = stack::s.top - 1;
            if (!typeset::has(e.types, type_of(*v))) expect_arg(fn, name, e.spec_at, *v);
        } else if (tail_complete) {
            stack::push(none_cell());
        } else {
            Cell word = spec_word(fn, e.spec_at);
            errors::fire(errors::id::no_arg, &name, &word);
        }
        Cell* v = stack::s.top - 1;
        if (function) {
            ++slot;
            if (used) *slot = *v;
            stack::pop(1);
        } else if (!used) {
            stack::pop(1);
        }
    }
    return stack::ok;
}

}  // namespace

namespace walk {

// fn is taken by value: building the signature may collect and move the
// buffer a caller's reference points into (build_signature keeps the
// callable alive meanwhile).
[[gnu::noinline]] const FuncShape* fill_func_shape(const Cell fn, FuncShape& shape) {
    if (function::made_late(fn)) return nullptr;  // made at its call
    const Signature& sig = signature(fn);  // may allocate: buffers are read after it
    shape.more = callable_more(fn);
    shape.epoch = memory::moves();
    shape.covered = false;
    shape.skips_answer = true;
    bool function = is(fn, Type::function);
    const Cell* more = cells(shape.more);
    if (function ? !is(more[0], Type::block) || is(more[2], Type::integer) : is(fn, Type::routine))
        return nullptr;
    if (sig.returns || sig.fixed > 4) return nullptr;
    const Cell open = typeset::default_arg();
    shape.open = shape.quoted = shape.got = 0;
    for (uint32_t i = 0; i < sig.fixed; ++i) {
        const Param& e = sig.param(i);
        shape.e[i] = e.types;
        if (e.types.w1 == open.w1 && e.types.w2 == open.w2 && e.types.w3 == open.w3) shape.open |= 1u << i;
        if (e.kind != ArgKind::evaluated) shape.quoted |= 1u << i;
        if (e.kind == ArgKind::got) shape.got |= 1u << i;
    }
    shape.args = uint8_t(sig.fixed);
    if (!function) {
        // A native's refinement arguments are fetched only when named.
        shape.rest = 0;
        shape.covered = true;
        return &shape;
    }
    // Past the arguments: each refinement's flag (false) and arguments
    // (none), then the locals, the first /local's flag (false).
    uint32_t rest = sig.frame() - sig.fixed, falses = 0;
    if (rest > 32) return nullptr;
    for (uint32_t r = 0; r < sig.refinements; ++r) falses |= 1u << (sig.refinement(r).slot - sig.fixed);
    if (sig.locals) falses |= 1u << (sig.params + sig.refinements - sig.fixed);
    shape.rest = uint8_t(rest);
    shape.skips_answer = forms_only;
    shape.falses = falses;
    shape.body = more[0];
    shape.covered = true;
    return &shape;
}

const FuncShape* paired_func_shape(const Cell fn, uint32_t slot) {
    Node more = callable_more(fn);
    FuncShape &first = func_shapes[slot], &second = func_shapes[slot ^ 1];
    if (second.more == more && second.epoch == memory::moves()) {
        // The shape met last goes first (callers copy what they read of a
        // shape before anything else may look one up).
        std::swap(first, second);
        return first.covered ? &first : nullptr;
    }
    // A standing shape moves second: two functions called in turn that meet
    // at one slot keep both.
    if (first.epoch == memory::moves() && first.more) second = first;
    return fill_func_shape(fn, first);
}

}  // namespace walk

namespace {

// The arguments of a call through a plain word (no path, no apply, not an
// operator): fixed arguments are fetched, and a function's or routine's
// refinements, their arguments and its locals are given false and none; then
// a native or action runs (a function's body and a routine are left to the
// caller). What fetch_args does for such a call, without its refinement and
// apply machinery.
Status fetch_plain(const Cell& fn, Type t, Code& c, const Cell& name) {
    if (t == Type::native || t == Type::action) [[likely]] {
        if (const FuncShape* shape = func_shape(fn)) [[likely]] {
            // Copies: an argument may call another native and take the slot.
            uint32_t args = shape->args, quoted = shape->quoted, got = shape->got;
            Cell e[4];
            for (uint32_t i = 0; i < 4; ++i) e[i] = shape->e[i];
            for (uint32_t i = 0; i < args; ++i) {
                Status st = fetch_arg(fn, e[i], shape_kind(quoted, got, i), i, c, name);
                if (st != stack::ok) return st;
            }
            if (trace::on) [[unlikely]]
                trace::emit(trace::event::call, nullptr, -1, &fn, &name);
            return run_fetched(fn, t, no_refinements, 0);
        }
    }
    // Past the shape (a routine, a C++ body, more arguments): by the
    // signature, taken again after each argument (fetching one may move
    // buffers); a function's other frame cells are false (the refinements'
    // flags, /local's) or none.
    for (uint32_t i = 0; i < signature(fn).fixed; ++i) {
        Param e = signature(fn).param(i);
        if (Status st = fetch_arg(fn, e.types, e.kind, e.spec_at, c, name); st != stack::ok) return st;
    }
    if (t == Type::function || t == Type::routine) {
        const Signature& sig = signature(fn);
        for (uint32_t i = sig.fixed, r = 0, local = sig.params + sig.refinements; i < sig.frame(); ++i) {
            bool flag = (r < sig.refinements && sig.refinement(r).slot == i && ++r) || i == local;
            stack::push(flag ? logic_cell(false) : none_cell());
        }
    }
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::emit(trace::event::call, nullptr, -1, &fn, &name);
    return run_fetched(fn, t, no_refinements, 0);
}

// A native, action, function or routine called through a word with tracing
// off: what call_from_code and fetch_args do for such a call, in one step.
Status call_function(const Cell& fn, Code& c, const Cell& name);
[[gnu::always_inline]] inline Status call_plain(const Cell& fn, Type t, Code& c, const Cell& name) {
    if (t == Type::function) return call_function(fn, c, name);
    stack::check_native_depth();
    Cell* callee_slot = stack::push(fn);
    stack::mark_interp_native(name);
    if (Status st = fetch_plain(fn, t, c, name); st != stack::ok) return st;
    if (t == Type::routine) routines::exec(fn);
    return return_to_callee_slot(callee_slot, name);
}

}  // namespace

namespace {

Status fetch_args(const Cell& fn, Code* c, const Cell& name, const Cell* path, uint32_t path_pos,
                  int mode, bool infix) {
    Type t = type_of(fn);
    if (!path && mode == mode::word && c) [[likely]] {
        if (!infix) return fetch_plain(fn, t, *c, name);
        if (t == Type::native || t == Type::action) return fetch_infix(fn, t, *c, name);
    }
    return fetch_general(fn, c, name, path, path_pos, mode, infix);
}

}  // namespace

Status walk::fetch_general(const Cell& fn, Code* c, const Cell& name, const Cell* path, uint32_t path_pos,
                           int mode, bool infix) {
    Type t = type_of(fn);
    bool function = t == Type::function || t == Type::routine;
    // The infix left operand is slot 0: cover it before anything allocates.
    if (infix) ++stack::s.top;
    Fast fast = infix ? pending_fast : Fast::none;
    pending_fast = Fast::none;
    bool apply_all = (mode & 3) == mode::all, safer = (mode & mode::safer) != 0;
    int32_t refs[max_refinements];
    // Filled with -1 when the first refinement shows up: a callable without
    // refinements never reads it.
    bool refs_ready = false;
    auto ready_refs = [&] {
        if (refs_ready) return;
        refs_ready = true;
        for (int32_t& r : refs) r = -1;
    };
    bool active = true;
    bool left_pending = infix;
    // An argument in spec order (the signature taken again for each: fetching
    // one may move buffers).
    auto argument = [&](uint32_t i) -> Status {
        Param e = signature(fn).param(i);
        if (!active) {
            if (apply_all && c && value_at(*c, c->pos)) {
                Status st = eval_expression(*c, safer ? Infix::stop : Infix::take);
                if (st != stack::ok) return st;
                --stack::s.top;
            }
            if (function) stack::push(none_cell());
            return stack::ok;
        }
        if (left_pending) {
            left_pending = false;
            if (!typeset::has(e.types, type_of(*stack::s.base))) expect_arg(fn, name, e.spec_at, *stack::s.base);
            return stack::ok;
        }
        const Cell* p = c ? value_at(*c, c->pos) : nullptr;
        if (!p) {
            if (mode > 0) {
                stack::push(none_cell());
                return stack::ok;
            }
            if (e.kind == ArgKind::quoted && typeset::has(e.types, Type::unset)) {
                stack::push(unset_cell());
                return stack::ok;
            }
            Cell word = spec_word(fn, e.spec_at);
            errors::fire(errors::id::no_arg, &name, &word);
        }
        Status st = fetch_one(*c, p, e.kind, infix || safer ? Infix::stop : Infix::take);
        if (st != stack::ok) return st;
        const Cell& v = stack::s.top[-1];
        if (!typeset::has(e.types, type_of(v))) expect_arg(fn, name, e.spec_at, v);
        return stack::ok;
    };
    // Refinement r met in spec order: unused unless an apply block says.
    auto refinement = [&](uint32_t r) -> Status {
        ready_refs();
        bool at_end = !c || !value_at(*c, c->pos);
        if (apply_all && !at_end) {
            // apply/all: the block gives each refinement's use as a logic!,
            // fetched as an argument is (operators included).
            Status st = eval_expression(*c, safer ? Infix::stop : Infix::take);
            if (st != stack::ok) return st;
            Cell v = stack::s.top[-1];
            if (!is(v, Type::logic)) expect_arg(fn, name, signature(fn).refinement(r).spec_at, v);
            if (!function) {
                --stack::s.top;
                if (logic_of(v) && r < uint32_t(max_refinements)) refs[r] = int32_t(stack::s.top - stack::s.base);
            }
            active = logic_of(v);
            return stack::ok;
        }
        if (function) stack::push(logic_cell(false));
        // At the end of an apply block the rest is completed with none.
        active = mode > 0 && at_end;
        return stack::ok;
    };
    uint32_t fixed = signature(fn).fixed;
    for (uint32_t i = 0; i < fixed; ++i)
        if (Status st = argument(i); st != stack::ok) return st;
    for (uint32_t r = 0; r < signature(fn).refinements; ++r) {
        if (Status st = refinement(r); st != stack::ok) return st;
        Refinement ref = signature(fn).refinement(r);
        for (uint32_t i = ref.first; i < uint32_t(ref.first + ref.count); ++i)
            if (Status st = argument(i); st != stack::ok) return st;
    }
    int32_t local_count = function ? signature(fn).locals : 0;

    // A refinement named by a path item or an apply block, and whether it is used.
    auto named = [&](const Cell& item, bool used, const Cell* where) -> Status {
        ready_refs();
        int32_t at = signature(fn).find(word_symbol(item));
        if (at < 0) errors::fire(errors::id::no_refine, &name, &item);
        Cell* slot = nullptr;
        if (function) {
            slot = stack::s.base + signature(fn).refinement(uint32_t(at)).slot;
            if (logic_of(*slot)) errors::fire(errors::id::dup_refine, where);
            *slot = logic_cell(used);
        } else if (at < max_refinements) {
            if (refs[at] != -1) errors::fire(errors::id::dup_refine, where);
            if (used) refs[at] = int32_t(stack::s.top - stack::s.base);
        }
        return fetch_refinement_args(fn, c, name, uint32_t(at), used, slot, function, safer, mode > 0);
    };

    // Refinements named by the path items after the callable. They come first:
    // apply 'f/r [...] takes r's arguments from the block, after the others.
    if (path) {
        Node pn = series_node(*path);
        for (uint32_t p = path_pos; p < length(pn); ++p) {
            Cell item = cells(pn)[p];
            bool used = true;
            if (is(item, Type::get_word))
                used = is_truthy(*context::get(item));
            else if (!is(item, Type::word))
                errors::fire(errors::id::bad_refine, &item);
            if (Status st = named(item, used, path); st != stack::ok) return st;
        }
    }
    // apply without /all: refinement! values in the block, each followed by
    // the expression that says whether it is used.
    if ((mode & 3) == mode::named && c) {
        bool has_refinements = signature(fn).refinements > 0;
        while (const Cell* p = value_at(*c, c->pos)) {
            Cell item = *p;
            bool used = true;
            if (!is(item, Type::refinement) && !is(item, Type::get_word)) {
                if (!has_refinements) break;
                errors::fire(errors::id::bad_refine, &item);
            }
            ++c->pos;
            if (is(item, Type::get_word)) {
                used = is_truthy(*word_slot(item));
            } else if (value_at(*c, c->pos)) {
                Status st = eval_expression(*c);
                if (st != stack::ok) return st;
                used = is_truthy(stack::s.top[-1]);
                --stack::s.top;
            }
            if (Status st = named(item, used, &c->block); st != stack::ok) return st;
        }
    }

    if (trace::on) [[unlikely]]
        trace::emit(trace::event::call, nullptr, -1, &fn, &name);
    else if (fast != Fast::none && fast_apply(fast, stack::s.base[0], stack::s.base[1]))
        return stack::ok;

    // A callable that met no refinement entry has its refinements unread.
    return run_fetched(fn, t, refs_ready ? refs : no_refinements, local_count);
}

namespace {

// A function's call with its shape found, the callee slot and frame pushed: its
// arguments fetched by the shape, its body run in the frame. Answer: the
// call may be answered from its body's program (see answer_call), tried once
// the arguments are in place.
template <bool Answer>
[[gnu::always_inline]] inline Status call_shaped(const Cell& fn, Code& c, const Cell& name, const FuncShape* shape,
                                                 Cell* callee_slot, stack::Frame* frame) {
    // Copies: an argument may call another function and take the slot.
    uint32_t args = shape->args, rest = shape->rest, falses = shape->falses;
    uint32_t epoch = shape->epoch;
    Cell body = shape->body;
    uint32_t quoted = shape->quoted, got = shape->got;
    Cell e[4];
    for (uint32_t i = 0; i < 4; ++i) e[i] = shape->e[i];
    for (uint32_t i = 0; i < args; ++i)
        if (Status st = fetch_arg(fn, e[i], shape_kind(quoted, got, i), i, c, name); st != stack::ok) return st;
    if (epoch != memory::moves()) body = cells(callable_more(fn))[0];
    for (uint32_t i = 0; i < rest; ++i)
        stack::push((falses >> i) & 1 ? logic_cell(false) : none_cell());
    if constexpr (Answer) {
        if (Cell v; answer_call(fn, body, stack::s.base, v, nullptr)) {
            *stack::s.base = v;
            return return_to_callee_slot(callee_slot, name);
        }
    }
    if (trace::on) [[unlikely]]  // turned on by an argument
        trace::emit(trace::event::call, nullptr, -1, &fn, &name);
    if (Status st = run_function_body(fn, body, frame, name); st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, name);
}

[[gnu::noinline]] Status call_answered(const Cell& fn, Code& c, const Cell& name, const FuncShape* shape,
                                       Cell* callee_slot, stack::Frame* frame) {
    return call_shaped<true>(fn, c, name, shape, callee_slot, frame);
}

// call_plain for a function: its arguments fetched by its shape, its body
// run in the frame, without the signature's walk.
Status call_function(const Cell& fn, Code& c, const Cell& name) {
    if (function::made_late(fn)) [[unlikely]]
        return call_function(object::made_copy(fn), c, name);
    stack::check_native_depth();
    Cell* callee_slot = stack::push(fn);
    stack::Frame* frame = stack::mark_interp_func(name);
    if (const FuncShape* shape = func_shape(fn)) [[likely]] {
        if (!shape->skips_answer) [[unlikely]]
            return call_answered(fn, c, name, shape, callee_slot, frame);
        return call_shaped<false>(fn, c, name, shape, callee_slot, frame);
    }
    Status st = fetch_plain(fn, Type::function, c, name);
    if (st == stack::ok) st = exec_function(fn, name);
    if (st != stack::ok) return st;
    return return_to_callee_slot(callee_slot, name);
}

}  // namespace

namespace {

// A path of object fields read without the path walk (obj/field,
// obj/sub/field), or ending in a method called with no refinement
// (obj/method), its owner kept alive below it as the path walk keeps it.
// False, with nothing done, for any other path. Tracing must be off.
[[gnu::noinline]] bool object_path(const Cell& path, Code& c, Status& st) {
    st = stack::ok;
    PathItems p = path_items(path);
    if (p.count < 2 || !is(p.items[0], Type::word)) return false;
    const Cell* head = peek_value(p.items[0]);
    Cell owner, field;
    // (Reading fields allocates nothing: the items stay where they are.)
    if (!head || !object_field_of(*head, p.items[1], nullptr, owner, field)) return false;
    uint32_t i = 2;
    while (i < p.count && !is_callable(type_of(field))) {
        Cell object = field;
        if (!object_field_of(object, p.items[i++], nullptr, owner, field)) return false;
    }
    if (!is_callable(type_of(field))) {
        stack::push(field);
        return true;
    }
    if (i < p.count) return false;
    stack::push(owner);
    if (is(field, Type::function)) enter_object(object::context_node(owner));
    st = call_plain(field, type_of(field), c, p.items[i - 1]);
    if (st != stack::ok) return true;
    stack::s.top[-2] = stack::s.top[-1];
    --stack::s.top;
    return true;
}

}  // namespace

Status exec_function(const Cell& fn, const Cell& name) {
    if (is(fn, Type::routine)) {
        routines::exec(fn);
        return stack::ok;
    }
    const Cell* more = cells(callable_more(fn));
    Cell body = more[0];
    if (!is(body, Type::block)) return stack::ok;
    stack::Frame* frame = stack::top_frame();
    // A library function with a C++ body runs it, unless it leaves the case
    // to the Zan body; tracing sees the Zan body run.
    if (is(more[2], Type::integer) && (!trace::on || walk_only)) [[unlikely]] {
        if (routines::BodyFn compiled = routines::body_at(uint32_t(int_of(more[2])))) {
            frame->header |= stack::bits::func_entry;
            routines::BodyResult st = compiled(stack::s.base);
            frame->header &= ~stack::bits::func_entry;
            if (st) return *st == Status::return_ || *st == Status::exit ? stack::ok : *st;
        }
    }
    return run_function_body(fn, body, frame, name);
}

Status call_from_code(const Cell& callable, Code* c, const Cell& name, const Cell* path, uint32_t path_pos, int mode,
              Called called) {
    stack::check_native_depth();
    bool infix = called == Called::infix;
    Cell fn = function::made_late(callable) ? object::made_copy(callable) : callable;
    Cell* callee_slot = infix ? nullptr : stack::push(fn);
    Cell frame_name = is(name, Type::word) ? name : name_word(stack::sym_anon);
    if (trace::on) [[unlikely]] {
        // The left operand of an operator lies just above the top.
        if (infix) ++stack::s.top;
        // The word or path called through; the function itself when nameless.
        bool nameless = !is(name, Type::word) || word_symbol(name) == stack::sym_anon;
        const Cell* through = path ? path : nameless ? &fn : &frame_name;
        trace::emit(trace::event::open, nullptr, -1, through, &frame_name);
        if (infix) --stack::s.top;
    }
    Type t = type_of(fn);
    Status st;
    if (t == Type::function) {
        stack::mark_interp_func(frame_name);
        st = fetch_args(fn, c, frame_name, path, path_pos, mode, infix);
        if (st != stack::ok) return st;
        st = exec_function(fn, frame_name);
    } else {
        stack::mark_interp_native(frame_name);
        st = fetch_args(fn, c, frame_name, path, path_pos, mode, infix);
        if (st == stack::ok && t == Type::routine) routines::exec(fn);
    }
    if (st != stack::ok) return st;
    stack::unwind();
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::return_, nullptr, -1, stack::s.top - 1, &frame_name);
    if (callee_slot) land_in_callee_slot(callee_slot);
    return stack::ok;
}

namespace walk {

Status finish_set(Code& c);
// A set-word (c.pos past it): its value evaluated, checked and stored; the
// value is pushed.
Status set_word_value(Code& c, const Cell& v) {
    stack::mark_interp_native(v);
    stack::push(v);
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::push, &c.block, int32_t(c.pos - 1), &v, nullptr);
    const Cell* next = value_at(c, c.pos);
    if (!next) errors::fire(errors::id::need_value, &v);
    if (Status st = eval_value(c, *next); st != stack::ok) return st;
    return finish_set(c);
}

// The end of a set-word's general case: the value (on top, above the word
// in the set-word's frame) checked and stored, and left in the word's place.
Status finish_set(Code& c) {
    Cell* base = stack::s.base;
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::set, &c.block, int32_t(c.pos), &base[1], &base[0]);
    if (is(base[1], Type::unset)) errors::fire(errors::id::need_value, &base[0]);
    store(base[0], base[1]);
    base[0] = base[1];
    stack::unwind();
    return stack::ok;
}

}  // namespace walk

void set_word(Cell& word, const Cell& value) { store(word, value); }
bool set_word_quiet(const Cell& word, const Cell& value) { return store_quiet(word, value); }

bool set_loop_word_found(LoopWord& loop_word, const Cell& word, const Cell& value) {
    loop_word.slot = nullptr;
    Cell* slot = peek_value(word);
    if (!slot) return false;
    if (!unheard(word_context(word))) return store_quiet_local(word, slot, value);
    loop_word = LoopWord{slot, memory::moves()};
    *slot = value;
    return true;
}

Status eval_expression(Code& c, Infix infix) { return eval_value(c, *value_at(c, c.pos), infix); }

// eval_expression for the value at c.pos, already read by the caller.
Status eval_value(Code& c, const Cell& at, Infix infix) {
    // Copied whole from the block (a by-value cell arrives in two registers,
    // spilled in halves and read back wide: a stall on every value).
    Cell v = at;
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::fetch, &c.block, int32_t(c.pos), &v, nullptr);
    ++c.pos;
    Status st = stack::ok;
    bool plain = false;  // delivered without a call: a push event follows
    switch (type_of(v)) {
        case Type::word: {
            Cell value = *word_slot(v);
            switch (type_of(value)) {
                case Type::native:
                case Type::action:
                case Type::function:
                case Type::routine:
                    if (!trace::on) [[likely]] {
                        st = call_plain(value, type_of(value), c, v);
                        if (st != stack::ok) return st;
                        break;
                    }
                    st = call_from_code(value, &c, v, nullptr, 0, mode::word);
                    if (st != stack::ok) return st;
                    break;
                case Type::op: errors::fire(errors::id::no_op_arg, &v);
                case Type::unset: errors::fire(errors::id::no_value, &v);
                default:
                    stack::push(value);
                    plain = true;
                    break;
            }
            break;
        }
        case Type::set_word:
            st = set_word_value(c, v);
            if (st != stack::ok) return st;
            break;
        case Type::get_word:
            stack::push(*word_slot(v));
            plain = true;
            break;
        case Type::lit_word:
            stack::push(set_type(v, Type::word));
            plain = true;
            break;
        case Type::paren:
            st = run_paren(v);
            if (st != stack::ok) return st;
            break;
        case Type::path:
            if (!trace::on && object_path(v, c, st)) {
                if (st != stack::ok) return st;
                break;
            }
            st = eval_path(v, &c, PathUse::evaluate, nullptr);
            if (st != stack::ok) return st;
            break;
        case Type::get_path:
            st = eval_path(v, &c, PathUse::get, nullptr);
            if (st != stack::ok) return st;
            break;
        case Type::lit_path: {
            set_type(v, Type::path);
            v.w3 = 0;
            stack::push(v);
            plain = true;
            break;
        }
        case Type::set_path: {
            if (trace::on) [[unlikely]]
                trace::emit(trace::event::push, &c.block, int32_t(c.pos - 1), &v, nullptr);
            if (!value_at(c, c.pos)) errors::fire(errors::id::need_value, &v);
            stack::mark_interp_native(name_word(sym_set_path));
            stack::push(v);
            st = eval_expression(c);
            if (st != stack::ok) return st;
            Cell* base = stack::s.base;
            if (trace::on) [[unlikely]]
                trace::emit(trace::event::set, &c.block, int32_t(c.pos), &base[1], &base[0]);
            Cell owner, field;
            if (!trace::on && object_field(base[0], &base[1], owner, field)) {
                stack::push(field);
            } else {
                st = eval_path(base[0], nullptr, PathUse::set, &base[1]);
                if (st != stack::ok) return st;
            }
            base[0] = base[1];
            stack::unwind();
            break;
        }
        case Type::issue: {
            // #system [...] and #system-global [...] hold code that only a
            // compiler can run: refused rather than skipped as data.
            static const uint32_t sym_system = symbol::resolve(symbol::make("system"));
            static const uint32_t sym_system_global = symbol::resolve(symbol::make("system-global"));
            uint32_t sym = symbol::resolve(word_symbol(v));
            const Cell* next = value_at(c, c.pos);
            if ((sym == sym_system || sym == sym_system_global) && next && is(*next, Type::block))
                errors::fire(errors::id::zan_system);
            stack::push(v);
            plain = true;
            break;
        }
        case Type::op: errors::fire(errors::id::not_done);
        case Type::native:
        case Type::action:
        case Type::function:
        case Type::routine:
            st = call_from_code(v, &c, name_word(stack::sym_anon), nullptr, 0, mode::word);
            if (st != stack::ok) return st;
            break;
        default:
            stack::push(v);
            plain = true;
            break;
    }
    if (plain && trace::on) [[unlikely]]
        trace::emit(trace::event::push, &c.block, int32_t(c.pos - 1), stack::s.top - 1, nullptr);
    if (infix == Infix::take) {
        st = infix_chain(c);
        if (st != stack::ok) return st;
    }
    return stack::ok;
}

namespace {

// The block being evaluated, for the near field of an error raised in it;
// an error unwinding through here gives the caller's back too.
struct Current {
    Code* saved = current;
    explicit Current(Code* c) { current = c; }
    ~Current() { current = saved; }
};

}  // namespace

namespace {

// Tracing on, with no callback to hear it (quiet where it was off), for one
// block run near the stacks' limits (see stack::frameless_room).
struct TracedNearLimit {
    bool on = trace::on;
    bool running = trace::running;
    bool quiet = trace::quiet;
    TracedNearLimit() {
        trace::quiet = quiet || !on;
        trace::on = trace::running = true;
    }
    ~TracedNearLimit() {
        trace::on = on;
        trace::running = running;
        trace::quiet = quiet;
    }
};

}  // namespace

namespace {

// A block run with a frame of its own, as traced runs keep them.
Status run_in_frame(const Cell& block, Leave leave) {
    // An untraced run inside a traced one with no callback (ZAN_WALK's
    // library functions) takes the block traced near the limit, as one
    // without frames does.
    if (!trace::on && !stack::frameless_room(1) && !trace::in_run()) [[unlikely]] {
        TracedNearLimit traced;
        return run_in_frame(block, leave);
    }
    ++steps::possible_edits;
    stack::mark_body(stack::kind_bits(stack::kind::eval) | stack::bits::interp);
    Code c = code_of(block);
    Current in_block(&c);
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::enter, &block, int32_t(c.pos), nullptr, nullptr);
    if (c.pos >= c.end) {
        stack::push(unset_cell());
    } else {
        while (const Cell* p = value_at(c, c.pos)) {
            stack::s.top = stack::s.base;
            c.start = c.pos;
            if (Status st = eval_value(c, *p); st != stack::ok) return st;
            if (trace::on) [[unlikely]]
                trace::emit(trace::event::expr, &block, int32_t(c.pos), stack::s.base, nullptr);
        }
        if (stack::s.top == stack::s.base) stack::push(unset_cell());
    }
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::exit, &block, int32_t(c.end), stack::s.base, nullptr);
    if (leave == Leave::in_result_slot)
        stack::unwind_last();
    else
        stack::unwind();
    return stack::ok;
}

}  // namespace

Status block_run::framed(const Cell& block, Leave leave, uint32_t frames) {
    if (frames == 1) return run_in_frame(block, leave);
    stack::mark_body(stack::kind_bits(stack::kind::native) | stack::bits::interp);
    if (Status st = run_in_frame(block, Leave::in_result_slot); st != stack::ok) return st;
    if (leave == Leave::in_result_slot)
        stack::unwind_last();
    else
        stack::unwind();
    return stack::ok;
}

Status walk::run_near_limit(const Cell& block, Leave leave, uint32_t frames) {
    TracedNearLimit traced;
    return block_run::framed(block, leave, frames);
}

Status block_run::frameless(const Cell& block, Leave leave, uint32_t frames) {
    return run_frameless<false>(block, leave, frames, false, nullptr);
}
Status block_run::loop_body(const Cell& block, bool again) {
    return run_frameless<true>(block, Leave::pushed, 1, again, nullptr);
}
Status block_run::with_program(const Cell& block, Leave leave, uint32_t frames, steps::Program* program) {
    return run_frameless<false>(block, leave, frames, false, program);
}
Status block_run::with_form(const Cell& block, Leave leave, uint32_t frames, form::Form* form) {
    return run_frameless<false>(block, leave, frames, false, nullptr, form);
}

Status block_run::one_expression(const Cell& block, uint32_t& next) {
    stack::mark_body(stack::kind_bits(stack::kind::native) | stack::bits::interp);
    Code c = code_of(block);
    if (!value_at(c, c.pos)) {
        stack::push(unset_cell());
    } else {
        Status st = eval_expression(c);
        if (st != stack::ok) return st;
    }
    next = c.pos;
    stack::unwind();
    return stack::ok;
}

Status call(const Cell& callable, const Cell* args, uint32_t count, uint32_t name_symbol) {
    Cell fn = function::made_late(callable) ? object::made_copy(callable) : callable;
    if (!is_callable(type_of(fn))) errors::fire(errors::id::invalid_arg, &fn);
    Cell* callee_slot = stack::push(fn);
    Cell name = name_word(name_symbol ? name_symbol : stack::sym_anon);
    struct TracingOff {
        bool was = trace::on, was_quiet = trace::quiet;
        TracingOff() {
            trace::on = walk_only;
            trace::quiet = true;
        }
        ~TracingOff() {
            trace::on = was;
            trace::quiet = was_quiet;
        }
    } tracing_off;
    bool function = is(fn, Type::function) || is(fn, Type::routine);
    if (function)
        stack::mark_interp_func(name);
    else
        stack::mark_interp_native(name);
    const Signature& sig = signature(fn);
    uint32_t given = 0;
    auto argument = [&](const Param& e) {
        Cell v = given < count ? args[given] : none_cell();
        ++given;
        if (!typeset::has(e.types, type_of(v))) expect_arg(fn, name, e.spec_at, v);
        stack::push(v);
    };
    // The fixed arguments given; a function's refinements unused, their
    // arguments none. (Pushing allocates nothing: the signature is unchanged.)
    for (uint32_t i = 0; i < sig.fixed; ++i) argument(sig.param(i));
    if (function) push_unused_refinements(sig);
    Status st = stack::ok;
    switch (type_of(fn)) {
        case Type::native: {
            natives::Fn entry = natives::entry(int(callable_code(fn)));
            if (!entry) errors::fire(errors::id::not_done);
            st = entry(0, no_refinements);
            break;
        }
        case Type::action: dispatch::entry(int(callable_code(fn)))(no_refinements); break;
        case Type::routine: routines::exec(fn); break;
        default:
            push_locals(sig);
            st = exec_function(fn, name);
            break;
    }
    if (st != stack::ok) return st;
    stack::unwind();
    land_in_callee_slot(callee_slot);
    return stack::ok;
}

}  // namespace zan::interp
