// Block programs, made: a block's cells from its position decoded once
// into steps (see block_steps.h) on its second run (make_program, which
// program_of in walk_internal.h calls), each expression into what it reads,
// the operators it applies and the function it calls, and each value or
// assign step, control step of kept branches, expression and choice given
// code chosen by its shape and reads (the codes are here, beside the tables
// that choose them). What cannot be decoded with the values of now stays a
// general step, left to the tree walk. Running a program, and checking it
// still holds, is program_runner.cpp's; what both share is in
// program_internal.h.
#include "evaluator/program_internal.h"

namespace zan::interp {

using namespace walk;

namespace {

using steps::Program;

constexpr uint32_t fast_kinds_count = uint32_t(Fast::xor_) + 1;

// An operator applied to v as quick applies it, while its word still holds
// the operator it was made with.
// (kind: the operator's fast kind, a constant where the code is made for it.)
template <steps::Read R>
[[gnu::always_inline]] inline bool apply_op(const Program& p, const steps::Op& o, Fast kind, Cell& v) {
    Cell r;
    return op_stands<false>(o) && read_operand<R>(p, o.right, r) && quick_apply(kind, v, r);
}

// Expressions by their shape: one operand, one operator, or more. Their
// codes, and the steps' below, take no stack check: their locals are cells
// and values their own code and the codes they call write, and the check
// cost each a check in and out.
template <steps::Read A>
[[gnu::no_stack_protector]] bool operand_code(const Program& p, const steps::Expr& e, Cell& v) {
    return read_operand<A>(p, e.first, v);
}
template <steps::Read A, steps::Read B, Fast K>
[[gnu::noinline, gnu::no_stack_protector]] bool binary_whole(const Program& p, const steps::Expr& e, Cell& v) {
    return read_operand<A>(p, e.first, v) && apply_op<B>(p, p.op[e.first_op], K, v);
}
// Near: near operands tried first with nothing out of line, the rest left
// to the whole code, called last so that the first needs no frame.
template <bool Near, steps::Read A, steps::Read B, Fast K>
[[gnu::no_stack_protector]] bool binary_code(const Program& p, const steps::Expr& e, Cell& v) {
    if constexpr (Near && near_reads<A, B>)
        if (near_binary<A, B, K>(p, e, v)) return true;
    return binary_whole<A, B, K>(p, e, v);
}
template <steps::Read A>
[[gnu::noinline, gnu::no_stack_protector]] bool chain_whole(const Program& p, const steps::Expr& e, Cell& v) {
    if (!read_operand<A>(p, e.first, v)) return false;
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        Cell r;
        if (!op_stands<false>(*o) || !read_any(p, o->right, r) ||
            !quick_apply(Fast(o->fast), v, r))
            return false;
    }
    return true;
}
// Near: operators on near words and literals alone, tried first as
// binary_code tries them.
template <bool Near, steps::Read A>
[[gnu::no_stack_protector]] bool chain_code(const Program& p, const steps::Expr& e, Cell& v) {
    if constexpr (Near && A <= steps::Read::word)
        if (near_chain<A>(p, e, v)) return true;
    return chain_whole<A>(p, e, v);
}

// A value compared (=, <>) with a lit-word's word: a word by its symbol,
// letter case aside, as equal? compares two words; none equals no word.
// Other values are the routine's to compare.
template <steps::Read A, bool Equal>
[[gnu::no_stack_protector]] bool word_compare_code(const Program& p, const steps::Expr& e, Cell& v) {
    const steps::Op& o = p.op[e.first_op];
    Cell l;
    if (!read_operand<A>(p, e.first, l) || !op_stands<false>(o)) return false;
    bool same = false;
    if (is(l, Type::word)) {
        uint32_t a = word_symbol(l), b = word_symbol(o.right.cell);
        same = a == b || symbol::resolve(a) == symbol::resolve(b);
    } else if (!is(l, Type::none)) {
        return false;
    }
    v = logic_cell(same == Equal);
    return true;
}

// Whether an operator compares with a lit-word's word for equality.
bool compares_word(const steps::Op& o) {
    Fast k = Fast(o.fast);
    return (k == Fast::eq || k == Fast::ne) && o.right.read == steps::Read::literal && is(o.right.cell, Type::word);
}

// The codes below come in two: far (the words looked up where they are
// bound) and near (see near_slot), indexed by `near`.

// [near][first read][right read][fast kind]: one operator on operands other
// than calls.
constexpr uint32_t binary_reads = 4;
constexpr auto binary_codes = table_of<2, binary_reads, binary_reads, fast_kinds_count>(
    [](auto near, auto a, auto b, auto k) -> steps::ExprFn {
        return &binary_code<near(), steps::Read(a()), steps::Read(b()), Fast(k())>;
    });
// [read]
constexpr auto operand_codes =
    table_of<steps::reads>([](auto a) -> steps::ExprFn { return &operand_code<steps::Read(a())>; });
// [first read][equal]
constexpr auto word_compare_codes = table_of<steps::reads, 2>(
    [](auto a, auto equal) -> steps::ExprFn { return &word_compare_code<steps::Read(a()), equal()>; });
// [near][first read]
constexpr auto chain_codes = table_of<2, steps::reads>(
    [](auto near, auto a) -> steps::ExprFn { return &chain_code<near(), steps::Read(a())>; });

// Whether a word is bound to a locals context: one whose values lie on the
// value stack while its function runs.
bool locals_word(const Cell& word) {
    Node ctx = word_context(word);
    return ctx && ctx != context::global() &&
           has_flag(memory::buffer(ctx)->cells()[0], header::context_on_stack);
}

// Whether an operand is a literal or a word bound where near_slot looks:
// the globals, a function's locals or an object's fields (see ObjectFields;
// its code tries those first).
bool near_read(const steps::Operand& o) {
    if (o.read != steps::Read::word) return true;
    Node ctx = word_context(o.cell);
    return ctx == context::global() || locals_word(o.cell) ||
           (ctx && context::kind_of(ctx) == context::Kind::object && !context::values_on_stack(ctx));
}

// The code of an expression made: by its shape and its operands' reads.
void choose_code(const Program& p, steps::Expr& e) {
    uint32_t a = uint32_t(e.first.read);
    if (e.ops == 0) {
        e.value = operand_codes[a];
    } else if (e.ops == 1 && compares_word(p.op[e.first_op])) {
        e.value = word_compare_codes[a][Fast(p.op[e.first_op].fast) == Fast::eq];
    } else if (const steps::Op& o = p.op[e.first_op]; e.ops == 1 && a < binary_reads && uint32_t(o.right.read) < binary_reads) {
        bool near = near_read(e.first) && near_read(o.right);
        e.value = binary_codes[near][a][uint32_t(o.right.read)][o.fast];
    } else {
        bool near =
            all_operands(p, e, [](const steps::Operand& o) { return o.read <= steps::Read::word && near_read(o); });
        e.value = chain_codes[near][a];
    }
}

// A value or assign step's value v, computed: checked not to go on past the
// step, stored (assign: through its set-word, or into its set-path's field)
// and left at base. Near: where the word after it and its target, a
// set-word, are near too (see near_slot); false, with nothing done,
// otherwise.
template <bool Assign, bool Near = false>
[[gnu::always_inline]] inline bool pure_step(const Program& p, const steps::Step& s, Cell* base, const Cell& v) {
    if (extended<Near>(s)) return false;
    if constexpr (Assign && Near) {
        if (s.field || !near_store(s.set, v)) return false;
    } else if constexpr (Assign) {
        Cell stored;
        if (!(s.field ? field_value(p.paren_cells + s.field - 1, &v, stored) : store_quiet(s.set, v))) return false;
    }
    *base = v;
    stack::s.top = base + 1;
    return true;
}
// Whether the value stack has room for a step's value at base.
[[gnu::always_inline]] inline bool room_at(const Cell* base) { return base + 1 < stack::s.end; }

// Steps by the shape of their expression: an operator on two numbers or
// words made whole here, any other through the expression's code.
template <bool Assign, steps::Read A, steps::Read B, Fast K>
[[gnu::noinline, gnu::no_stack_protector]] bool binary_step_whole(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return room_at(base) && read_operand<A>(p, s.expr.first, v) && apply_op<B>(p, p.op[s.expr.first_op], K, v) &&
           pure_step<Assign>(p, s, base, v);
}
// As binary_code: near operands (or a choice or paren after a near operand), a near
// word after it and a near target tried first, the rest left to the whole
// code.
template <bool Near, bool Assign, steps::Read A, steps::Read B, Fast K>
[[gnu::no_stack_protector]] bool binary_step(const Program& p, const steps::Step& s, Cell* base) {
    if constexpr (!Near) {
    } else if constexpr (near_reads<A, B>) {
        Cell v;
        if (room_at(base) && near_binary<A, B, K>(p, s.expr, v) &&
            pure_step<Assign, true>(p, s, base, v))
            return true;
    } else if constexpr (B == steps::Read::choice || B == steps::Read::paren) {
        // A choice or paren on the right, valued once: where it has no value
        // the whole code would find none either.
        const steps::Op& o = p.op[s.expr.first_op];
        const Cell* l;
        if (room_at(base) && near_operand<A>(s.expr.first, l) && op_stands<true>(o)) {
            Cell v = *l, r;
            if (!read_operand<B>(p, o.right, r)) return false;
            if (pair_apply(K, v, v, r) && pure_step<Assign, true>(p, s, base, v)) return true;
        }
    }
    return binary_step_whole<Assign, A, B, K>(p, s, base);
}
template <bool Assign>
[[gnu::no_stack_protector]] bool any_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return room_at(base) && s.expr.value(p, s.expr, v) && pure_step<Assign>(p, s, base, v);
}

// Set-words in a row: the value stored through each, nearest first, as the
// walk stores them; one refused leaves the statement to the walk, which
// stores them all again with the same value.
[[gnu::no_stack_protector]] bool chain_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    if (!room_at(base) || !s.expr.value(p, s.expr, v) || extended(s)) return false;
    for (uint32_t j = s.chained + 1; j-- > 0;)
        if (!store_quiet(p.cells[s.start + j], v)) return false;
    *base = v;
    stack::s.top = base + 1;
    return true;
}

// A choice alone.
template <bool Assign>
[[gnu::no_stack_protector]] bool choice_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return room_at(base) && read_operand<steps::Read::choice>(p, s.expr.first, v) &&
           (pure_step<Assign, true>(p, s, base, v) || pure_step<Assign>(p, s, base, v));
}
// [near][assign][first read][right read][fast kind], made whole: a literal
// or word operand on the left, and a literal, word, choice or paren on the
// right.
constexpr steps::Read step_rights[] = {steps::Read::literal, steps::Read::word, steps::Read::choice, steps::Read::paren};
constexpr auto binary_steps = table_of<2, 2, 2, std::size(step_rights), fast_kinds_count>(
    [](auto near, auto assign, auto a, auto b, auto k) -> steps::StepFn {
        return &binary_step<near(), assign(), steps::Read(a()), step_rights[b()], Fast(k())>;
    });
// [assign]
constexpr steps::StepFn any_steps[2] = {&any_step<false>, &any_step<true>};
constexpr steps::StepFn choice_steps[2] = {&choice_step<false>, &choice_step<true>};

// The code of a value or assign step made.
void choose_step(const Program& p, steps::Step& s) {
    if (s.chained) {
        s.run = &chain_step;
        return;
    }
    bool assign = s.kind == steps::Kind::assign;
    bool choice = s.expr.ops == 0 && s.expr.first.read == steps::Read::choice;
    s.run = (choice ? choice_steps : any_steps)[assign];
    if (s.expr.ops != 1) return;
    const steps::Op& o = p.op[s.expr.first_op];
    if (compares_word(o)) return;
    uint32_t a = uint32_t(s.expr.first.read);
    uint32_t b = std::find(std::begin(step_rights), std::end(step_rights), o.right.read) - step_rights;
    if (a > 1 || b == std::size(step_rights)) return;
    bool near = near_read(s.expr.first) && near_read(o.right) &&
                (!assign || (!s.field && near_read(steps::Operand{s.set, steps::Read::word})));
    s.run = binary_steps[near][assign][a][b][o.fast];
}

// Choices by their native (see steps::Choice): their values, or false,
// with nothing done, where a choice may not be answered now. Their codes,
// as the steps', take no stack check.

// Types a switch's value is matched by without a general call: their
// compare reads the two values and nothing else.
constexpr auto switchable = [] {
    std::array<bool, 256> type{};
    for (Type t : {Type::integer, Type::char_, Type::logic, Type::none, Type::float_, Type::word, Type::string,
                   Type::file, Type::email, Type::url, Type::tag})
        type[int(t)] = true;
    return type;
}();

// Whether a choice may be answered now: its word still holds the native it
// was made with and the stacks have room for the frames its call would open
// (else the tree walk raises what it raises).
[[gnu::always_inline]] inline bool choice_stands(const steps::Choice& k) {
    const Cell* fn = peek_global(k.word);
    return fn && steps::same_bits(*fn, k.callee) && stack::native_room() &&
           stack::s.frame_top + 4 <= stack::s.frame_end && stack::s.top + 8 < stack::s.end;
}

// The value of a choice's expression x where the choice may be answered now
// and the value is of a type its native takes there (k.types).
[[gnu::always_inline]] inline bool choice_operand(const Program& p, const steps::Choice& k, const uint8_t& x, Cell& v) {
    if (!choice_stands(k)) return false;
    const steps::Expr& e = p.expr[x];
    // A word alone (switch's value, mostly) read here, not through its code.
    bool read = e.ops == 0 && e.first.read == steps::Read::word ? read_operand<steps::Read::word>(p, e.first, v)
                                                            : e.value(p, e, v);
    return read && typeset::has(k.types, type_of(v));
}

// The value of the branch expression b chosen, none for no_branch.
[[gnu::always_inline]] inline bool chosen_expr(const Program& p, uint8_t b, Cell& v) {
    if (b >= steps::literal_branch) {
        v = b == steps::no_branch ? none_cell() : p.expr[b & ~steps::literal_branch].first.cell;
        return true;
    }
    const steps::Expr& e = p.expr[b];
    return e.value(p, e, v);
}

// A switch's case cell matching value, other than by an integer: its index,
// or k.count for none.
[[gnu::noinline]] uint32_t switch_match(const Program& p, const steps::Choice& k, const Cell& value) {
    const Cell* cases = p.paren_cells + k.at;
    uint32_t i = 0;
    for (; i < k.count; ++i)
        if (type_of(cases[i]) == type_of(value) && dispatch::compare(cases[i], value, dispatch::code::equal)) break;
    return i;
}

// The first of a choice's keys equal to x (see Choice::keyed), or k.keyed.
[[gnu::always_inline]] inline uint32_t first_key(const steps::Choice& k, int32_t x) {
    uint32_t i = 0;
    while (i < k.keyed && k.keys[i] != x) ++i;
    return i;
}

[[gnu::no_stack_protector]] bool case_value(const Program& p, const steps::Choice& k, Cell& v) {
    if (!choice_stands(k)) return false;
    // Its keyed conditions (see Choice::keyed): the first its word's value
    // makes true, as valuing them in turn would find it, where the value is
    // an integer and the operator word holds what it held; the conditions
    // after them valued in turn.
    uint32_t i = 0;
    const steps::Expr& first = p.expr[k.condition[0]];
    if (Cell key; k.keyed && op_stands<false>(p.op[first.first_op]) &&
                  read_operand<steps::Read::word>(p, first.first, key) && is(key, Type::integer)) {
        i = first_key(k, int_of(key));
        if (i < k.keyed) return chosen_expr(p, k.branch[i], v);
    }
    for (; i < k.count; ++i) {
        const steps::Expr& e = p.expr[k.condition[i]];
        Cell cond;
        if (!e.value(p, e, cond)) return false;
        if (is_truthy(cond)) return chosen_expr(p, k.branch[i], v);
    }
    v = none_cell();
    return true;
}

// any (All false) or all: its expressions valued in turn up to the first
// that decides, as the native values them.
template <bool All>
[[gnu::no_stack_protector]] bool any_all_value(const Program& p, const steps::Choice& k, Cell& v) {
    if (!choice_stands(k)) return false;
    Cell last = none_cell();
    for (uint32_t i = 0; i < k.count; ++i) {
        const steps::Expr& e = p.expr[k.condition[i]];
        Cell x;
        if (!e.value(p, e, x)) return false;
        if (is_truthy(x) != All) {
            v = All ? none_cell() : x;
            return true;
        }
        last = x;
    }
    v = All ? last : none_cell();
    return true;
}

[[gnu::no_stack_protector]] bool control_value(const Program& p, const steps::Choice& k, Cell& v) {
    Cell cond;
    if (!choice_operand(p, k, k.condition[0], cond)) return false;
    uint32_t chosen = chosen_branch(k.slot, cond);
    return chosen_expr(p, chosen ? k.branch[chosen - 1] : steps::no_branch, v);
}

// control_value where the condition compares a near word with a literal
// by K (see near_binary), the compare made here; where it is not answered
// so, control_value.
template <Fast K>
[[gnu::no_stack_protector]] bool compare_control_value(const Program& p, const steps::Choice& k, Cell& v) {
    Cell cond;
    if (!choice_stands(k) || !near_binary<steps::Read::word, steps::Read::literal, K>(p, p.expr[k.condition[0]], cond))
        return control_value(p, k, v);
    uint32_t chosen = chosen_branch(k.slot, cond);
    return chosen_expr(p, chosen ? k.branch[chosen - 1] : steps::no_branch, v);
}

// [kind - Fast::eq]
constexpr auto compare_controls = table_of<uint32_t(Fast::ge) - uint32_t(Fast::eq) + 1>(
    [](auto k) -> steps::ChoiceFn { return &compare_control_value<Fast(k() + uint32_t(Fast::eq))>; });

[[gnu::no_stack_protector]] bool switch_value(const Program& p, const steps::Choice& k, Cell& v) {
    Cell value;
    if (!choice_operand(p, k, k.value, value)) return false;
    if (is(value, Type::integer)) {
        uint32_t i = first_key(k, int_of(value));
        return chosen_expr(p, i < k.keyed ? k.key_branch[i] : steps::no_branch, v);
    }
    if (!switchable[type_id(value)]) return false;
    uint32_t i = switch_match(p, k, value);
    return chosen_expr(p, i < k.count ? k.branch_of[i] : steps::no_branch, v);
}

// A control step (if, unless or either) whose every branch is kept and
// holds no return, answered whole where nothing is uncertain: the chosen
// branch's value stored and left at base, or none where no branch is
// chosen; false, with nothing done, where run_control must take it. No
// branch is run, so nothing may be edited and c.pos need not move.
[[gnu::no_stack_protector]] bool kept_control_step(const Program& p, const steps::Step& s, Cell* base) {
    const Cell* fn = peek_global(s.word);
    if (!fn || !steps::same_bits(*fn, s.callee) || stack::s.frame_top >= stack::s.frame_end ||
        base + control::most + 1 >= stack::s.end || !stack::native_room())
        return false;
    Cell cond;
    if (!s.expr.value(p, s.expr, cond) || !typeset::has(s.types, type_of(cond)) || extended(s))
        return false;
    Cell v = none_cell();
    if (uint32_t b = chosen_branch(s.slot, cond)) {
        const steps::Branch& kept = p.branch[s.branch[b - 1] - 1];
        const steps::Expr& e = p.expr[kept.expr];
        if (!e.value(p, e, v) || !store_quiet(kept.set, v)) return false;
    }
    *base = v;
    stack::s.top = base + 1;
    return true;
}


// Which calls an expression's operands may be: none; invokes among its own
// operands (a calls step's); or, in an expression a call may be answered
// from (see answer_call), calls of functions anywhere in it.
enum class Calls : uint8_t { none, top, any };

uint32_t make_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, steps::Expr& e, uint32_t depth,
                   Calls calls = Calls::none);

// A callee's shape while a program is made, or nullptr where finding it
// allocated: the copied cells are no collector roots, so what they name is
// looked up no further then (the block is made again a little later).
const FuncShape* making_shape(const Cell& fn) {
    uint32_t epoch = memory::moves();
    // A late copy is made as its first call would make it: the object's
    // field that fn may be then holds the copy.
    if (function::made_late(fn)) {
        object::made_copy(fn);
        if (memory::moves() != epoch) return nullptr;
    }
    const FuncShape* shape = func_shape(fn);
    return memory::moves() == epoch ? shape : nullptr;
}

// fn's shape where it takes `args` arguments, each evaluated (none quoted
// or got), the last `blocks` of them blocks, found
// without allocating; nullptr otherwise.
const FuncShape* plain_shape(const Cell& fn, uint32_t args, uint32_t blocks) {
    const FuncShape* shape = making_shape(fn);
    if (!shape || shape->args != args || shape->quoted) return nullptr;
    for (uint32_t a = args - blocks; a < args; ++a)
        if (!typeset::has(shape->e[a], Type::block)) return nullptr;
    return shape;
}

// fn's shape where it is if, unless, either or return (slot: its code)
// taking its arguments evaluated and its branches (all but the first) as
// blocks; nullptr otherwise.
const FuncShape* control_shape(const Cell& fn, uint32_t& slot) {
    slot = is(fn, Type::native) ? callable_code(fn) : 0;
    uint32_t args = control::arity(slot);
    return args ? plain_shape(fn, args, args - 1) : nullptr;
}

// What a program has made so far, to undo what a failed attempt added.
constexpr uint8_t Program::*made_counts[] = {&Program::ops, &Program::exprs, &Program::parens, &Program::paren_used,
                                             &Program::calls, &Program::kept_branches, &Program::choices,
                                             &Program::frame_used};
struct MadeSoFar {
    uint8_t counts[std::size(made_counts)];
    explicit MadeSoFar(const Program& p) {
        for (size_t i = 0; i < std::size(made_counts); ++i) counts[i] = p.*made_counts[i];
    }
    void undo(Program& p) const {
        for (size_t i = 0; i < std::size(made_counts); ++i) p.*made_counts[i] = counts[i];
    }
};

// Whether p has the room a step needs (`has`); where it has not, p is full
// (see make_program).
bool room(Program& p, bool has) {
    p.full |= !has;
    return has;
}

// A call's `args` arguments from cells[j] (before n), one expression each in
// p.expr from `first` (taken here): answers the cell after them, or 0. One
// marked in `quoted` (a bit an argument) is not evaluated: a word, a
// literal then.
uint32_t make_args(Program& p, const Cell* cells, uint32_t j, uint32_t n, uint32_t args, uint8_t& first,
                   uint32_t depth, Calls calls = Calls::none, uint32_t quoted = 0) {
    first = p.exprs;
    p.exprs += args;
    for (uint32_t a = 0; a < args && j; ++a) {
        steps::Expr& e = p.expr[first + a];
        if (!(quoted >> a & 1)) {
            j = make_expr(p, cells, j, n, e, depth, calls);
        } else if (j < n && is(cells[j], Type::word)) {
            e = steps::Expr{.first = {cells[j++]}};
            choose_code(p, e);
        } else {
            return 0;
        }
    }
    return j;
}

// An expression from cells[i] (before n) made into the next of p.expr (e:
// its index): answers the cell after it, or 0, as where p has no room.
uint32_t next_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, uint8_t& e, uint32_t depth,
                   Calls calls = Calls::none) {
    if (!room(p, p.exprs < steps::most_exprs)) return 0;
    e = p.exprs++;
    return make_expr(p, cells, i, n, p.expr[e], depth, calls);
}

// The cells of a paren or block some step reads (from its index to its
// end) kept in p, to be compared with the live ones as the block's own are:
// nullptr where it has none or p has no room left.
const Cell* keep_cells(Program& p, const Cell& series, uint32_t& count) {
    memory::Series* s = memory::buffer(series_node(series));
    uint32_t at = series_index(series), len = (s->tail - s->head) / sizeof(Cell);
    if (at >= len || !room(p, p.parens < steps::most_parens && len - at <= steps::most_paren_cells - p.paren_used))
        return nullptr;
    count = len - at;
    p.paren[p.parens++] = steps::KeptParen{series_node(series), at, s->changes, p.paren_used, uint8_t(count)};
    Cell* kept = p.paren_cells + p.paren_used;
    std::memcpy(static_cast<void*>(kept), s->cells() + at, count * sizeof(Cell));
    p.paren_used += count;
    return kept;
}

// The cells of a paren or block kept in p (see keep_cells) and the one
// expression make_expr takes in them from cell `from` made: its index in
// p.expr, or -1, with nothing kept, where p has no room or they hold no such
// expression alone.
int32_t kept_expr(Program& p, const Cell& series, uint32_t depth, Calls calls = Calls::none, uint32_t from = 0) {
    MadeSoFar made(p);
    uint32_t count = 0;
    uint8_t e = 0;
    const Cell* kept = keep_cells(p, series, count);
    if (kept && next_expr(p, kept, from, count, e, depth, calls) == count) return e;
    made.undo(p);
    return -1;
}

// The next of p's calls, of fn through `word` with `args` arguments, for
// the operand o.
steps::Call& new_call(Program& p, steps::Operand& o, steps::Read read, const Cell& word, const Cell& fn, uint32_t args) {
    o.read = read;
    o.expr = p.calls;
    return p.call[p.calls++] = steps::Call{.word = word, .callee = fn, .args = uint8_t(args)};
}

// The shape of fn where a step may call it with its arguments fixed: a
// native, action or function taking at most most_args arguments, each
// evaluated, that p has room for (quoted: or arguments not evaluated
// too); nullptr otherwise.
const FuncShape* callable_shape(Program& p, const Cell& fn, bool quoted = false) {
    Type t = type_of(fn);
    if (!(t == Type::function || t == Type::action || t == Type::native)) return nullptr;
    const FuncShape* shape = making_shape(fn);
    if (!shape || shape->args > steps::most_args || (!quoted && shape->quoted) ||
        !room(p, p.exprs + shape->args <= steps::most_exprs))
        return nullptr;
    return shape;
}

// Whether fn is a native, routine or action a step calls without a frame
// (see natives::elementary, routines::Effects; an action whose common case
// is done in place and writes nothing: pick, at, length?).
bool elementary(const Cell& fn) {
    switch (type_of(fn)) {
        case Type::native: return natives::elementary(natives::entry(int(callable_code(fn))));
        case Type::routine: return routines::elementary(routines::index_of(fn));
        case Type::action: {
            const dispatch::Quick& q = dispatch::quick(callable_code(fn));
            return q.fn && !q.writes;
        }
        default: return false;
    }
}

// A call of the elementary function fn (the value of the word cells[at])
// whose arguments are all expressions make_expr takes: answers the cell
// after it, or 0. A routine's frame must be its arguments alone, each
// evaluated; a reading action's series, a word or a literal, must be a list
// its common case takes now (other series would leave the step to the walk
// at every run).
uint32_t make_elementary(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn,
                         steps::Operand& o, uint32_t depth) {
    if (depth >= steps::most_nesting || !room(p, p.calls < steps::most_calls)) return 0;
    Cell types[steps::most_call_args];
    uint32_t args;
    if (is(fn, Type::routine)) {
        const Signature& sig = signature(fn);
        args = sig.fixed;
        if (sig.frame() != args || args > steps::most_call_args || !room(p, p.exprs + args <= steps::most_exprs))
            return 0;
        for (uint32_t a = 0; a < args; ++a) {
            if (sig.param(a).kind != ArgKind::evaluated) return 0;
            types[a] = sig.param(a).types;
        }
    } else {
        const FuncShape* shape = callable_shape(p, fn);
        if (!shape || shape->args > steps::most_call_args) return 0;
        args = shape->args;
        std::copy(shape->e, shape->e + args, types);
        if (is(fn, Type::action)) {
            const Cell* next = at + 1 < n ? &cells[at + 1] : nullptr;
            const Cell* series = next && is(*next, Type::word) ? peek_value(*next)
                                 : next && is(*next, Type::block) ? next
                                                                  : nullptr;
            if (!series || !block::quick::takes(*series)) return 0;
        }
    }
    steps::Call& k = new_call(p, o, steps::Read::call, cells[at], fn, args);
    std::copy(types, types + args, k.types);
    if (is(fn, Type::routine))
        k.routine = routines::at(routines::index_of(fn));
    else if (is(fn, Type::action))
        k.reading = dispatch::quick(callable_code(fn)).fn;
    else
        k.entry = natives::entry(int(callable_code(fn)));
    return make_args(p, cells, at + 1, n, k.args, k.arg, depth + 1);
}

// A call of fn, a native or action with a fast kind (the value of the word
// cells[at]), whose two arguments are expressions make_expr takes, read as
// its operator between them: `remainder a b` as a paren holding `a % b`
// whose operator's word is remainder's, checked as an operator's word is.
// Answers the cell after it, or 0.
uint32_t make_operator_call(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn,
                            steps::Operand& o, uint32_t depth) {
    const FuncShape* shape = callable_shape(p, fn);
    uint8_t arg = 0;
    uint32_t end = shape && shape->args == 2 && depth < steps::most_nesting
                       ? make_args(p, cells, at + 1, n, 2, arg, depth + 1)
                       : 0;
    if (!end || !room(p, p.exprs < steps::most_exprs && p.ops < steps::most_ops)) return 0;
    // An argument of one operand is read as that operand, any other as a paren.
    auto operand = [&](uint8_t x) {
        const steps::Expr& e = p.expr[x];
        return e.ops ? steps::Operand{cells[at], steps::Read::paren, x} : e.first;
    };
    steps::Expr& e = p.expr[p.exprs];
    e = steps::Expr{.first = operand(arg), .first_op = p.ops, .ops = 1};
    p.op[p.ops++] = steps::Op{.word = cells[at], .op = fn, .right = operand(arg + 1),
                              .fast = uint8_t(fast_kind_of(type_of(fn), callable_code(fn))), .at = uint8_t(at)};
    choose_code(p, e);
    o = steps::Operand{cells[at], steps::Read::paren, p.exprs++};
    return end;
}

// An invoke operand: a call of fn (the value of the word cells[at]) whose
// arguments are all expressions make_expr takes, written directly or alone in
// a paren. Answers the cell after its last argument, or 0.
uint32_t make_call_operand(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn,
                           steps::Operand& o, bool bare, Calls calls) {
    const FuncShape* shape = room(p, p.calls < steps::most_calls) ? callable_shape(p, fn) : nullptr;
    if (!shape) return 0;
    steps::Call& k = new_call(p, o, steps::Read::invoke, cells[at], fn, shape->args);
    k.bare = bare;
    uint32_t end = make_args(p, cells, at + 1, n, k.args, k.arg, 1, calls == Calls::any ? calls : Calls::none);
    k.end = uint8_t(end);
    return end;
}

// The refinements a path names (f/ref, f/a/b), by their number in the
// signature, in the order the path gives, which is spec order. Refinements
// in another order, named twice, unknown, or given as get-words leave the
// call to the tree walk.
struct NamedRefinements {
    static constexpr uint32_t most = 8;
    uint32_t at[most];
    uint32_t count = 0;
};

bool plan_refinements(const Signature& sig, const Cell& path, uint32_t path_pos, NamedRefinements& named) {
    Node pn = series_node(path);
    uint32_t n = length(pn);
    if (path_pos >= n || n - path_pos > NamedRefinements::most) return false;
    for (uint32_t p = path_pos, from = 0; p < n; ++p) {
        const Cell& item = cells(pn)[p];
        int32_t at = is(item, Type::word) ? sig.find(word_symbol(item)) : -1;
        if (at < int32_t(from)) return false;
        named.at[named.count++] = uint32_t(at);
        from = uint32_t(at) + 1;
    }
    return true;
}

// The frame of fn, a native, action or function, called through a path
// naming the refinements named, laid into k and p's frame cells (see
// Call::frame): the typesets of its arguments and their slots; a function's
// other cells as the tree walk lays them; a native's or action's
// refinements (their numbers, and where their arguments start). False where
// it does not fit one (a function not Zan-bodied, more cells than p has
// room for, more than most_args arguments or one not evaluated).
bool lay_refined(Program& p, const Cell& fn, const Signature& sig, const NamedRefinements& named, steps::Call& k) {
    bool function = is(fn, Type::function);
    if (function) {
        const Cell* more = cells(callable_more(fn));
        if (!is(more[0], Type::block) || is(more[2], Type::integer)) return false;
    }
    if (sig.returns) return false;
    Cell* frame = p.frame_cells + p.frame_used;
    uint32_t left = steps::most_frame_cells - p.frame_used, slots = 0;
    // A native's frame holds its arguments alone.
    auto add = [&](const Cell& c, bool always = false) {
        if (!function && !always) return;
        if (slots < left) frame[slots] = c;
        ++slots;
    };
    auto argument = [&](const Param& e, bool active) {
        if (active && (e.kind != ArgKind::evaluated || k.args == steps::most_args)) return false;
        if (active) {
            k.arg_slot[k.args] = uint8_t(slots);
            k.types[k.args++] = e.types;
        }
        add(none_cell(), active);
        return true;
    };
    for (uint32_t i = 0; i < sig.fixed; ++i)
        if (!argument(sig.param(i), true)) return false;
    for (uint32_t r = 0, next = 0; r < sig.refinements; ++r) {
        bool active = next < named.count && named.at[next] == r;
        if (active) ++next;
        add(logic_cell(active));
        // A native's refinement: where its arguments start in the frame.
        if (!function && active && r < uint32_t(max_refinements)) {
            k.ref_num[k.refs] = uint8_t(r);
            k.ref_at[k.refs++] = k.args;
        }
        const Refinement& ref = sig.refinement(r);
        for (uint32_t i = ref.first; i < uint32_t(ref.first + ref.count); ++i)
            if (!argument(sig.param(i), active)) return false;
    }
    for (uint32_t s = 0; s < sig.locals; ++s) add(s ? none_cell() : logic_cell(false));
    if (!room(p, slots <= left)) return false;
    k.frame = p.frame_used;
    k.slots = uint8_t(slots);
    p.frame_used += slots;
    return true;
}

// A call through a path (the path at cells[at], kept in p) whose arguments
// are all expressions make_expr takes: an invoke written directly. The path's
// head is a word holding a native, action or function (f/ref) or an object
// whose field, the path's next item, holds one (obj/method); the items after
// name refinements in spec order. Answers the cell after its last argument,
// or 0.
uint32_t make_path_call(Program& p, const Cell* cells, uint32_t at, uint32_t n, steps::Operand& o) {
    const Cell *kept, *last;
    if (!cells_of(cells[at], kept, last) || last - kept < 2 || last - kept > steps::most_path_cells ||
        !is(kept[0], Type::word) || !room(p, p.calls < steps::most_calls))
        return 0;
    uint32_t count = uint32_t(last - kept);
    const Cell* v = peek_value(kept[0]);
    if (!v) return 0;
    Cell fn = *v, owner, object = *v, field = kept[0];
    uint32_t method = is(fn, Type::object);
    if (method) {
        // The field read as a word bound to it: where the object holds it now.
        if (!object_field_of(object, kept[1], nullptr, owner, fn)) return 0;
        Node ctx = object::context_node(object);
        int32_t i = context::find_word(ctx, word_symbol(kept[1]), true);
        const Cell* slot = i < 0 ? nullptr : context::value_at(ctx, i);
        if (!slot || !steps::same_bits(*slot, fn)) return 0;
        field = make_cell(Type::word, ctx, word_symbol(kept[1]), uint32_t(i));
    }
    Type t = type_of(fn);
    if (t != Type::native && t != Type::function && t != Type::action) return 0;
    // (Making a late copy, as its first call would, or building the signature
    // may move buffers: the path's cells are then read no further.)
    uint32_t epoch = memory::moves();
    if (function::made_late(fn)) fn = object::made_copy(fn);
    const Signature& sig = signature(fn);
    NamedRefinements named;
    if (memory::moves() != epoch ||
        (1 + method < count && !plan_refinements(sig, cells[at], series_index(cells[at]) + 1 + method, named)))
        return 0;
    steps::Call& k = new_call(p, o, steps::Read::invoke, field, fn, 0);
    if (!lay_refined(p, fn, sig, named, k) || !room(p, p.exprs + k.args <= steps::most_exprs)) return 0;
    k.bare = true;
    k.method = uint8_t(method);
    k.object = object;
    if (method && t == Type::function) {
        k.signature = series_node(memory::buffer(callable_more(fn))->cells()[1]);
        k.signature_changes = memory::changes(k.signature);
    }
    k.path = series_node(cells[at]);
    k.path_index = series_index(cells[at]);
    k.path_count = uint8_t(count);
    k.path_changes = memory::changes(series_node(cells[at]));
    std::copy(kept, last, k.path_cells);
    uint32_t end = make_args(p, cells, at + 1, n, k.args, k.arg, 1);
    k.end = uint8_t(end);
    for (uint32_t a = 0; end && a < k.args; ++a) {
        const steps::Expr& e = p.expr[k.arg + a];
        if (!e.ops && e.first.read == steps::Read::literal && typeset::has(k.types[a], type_of(e.first.cell)))
            p.frame_cells[k.frame + k.arg_slot[a]] = e.first.cell;
        else
            k.computed |= uint8_t(1u << a);
    }
    return end;
}

// A path of two words whose head holds an object with the field the second
// names (obj/field, read or set as field_value does), or holds none now (a
// word that holds an object when the path is read: `all [obj obj/field]`;
// a run finding no field leaves the step to the walk): its cells kept in p,
// their index in p.paren_cells + 1; 0, with what was kept left for the
// caller to undo, otherwise. v: the field's value now (none for none).
uint32_t kept_field(Program& p, const Cell& path, Cell& v) {
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, path, count);
    if (!kept || count != 2 || !is(kept[0], Type::word)) return 0;
    const Cell* head = peek_value(kept[0]);
    if (head && is(*head, Type::none) && is(kept[1], Type::word)) {
        v = none_cell();
        return uint32_t(kept - p.paren_cells) + 1;
    }
    return field_value(kept, nullptr, v) ? uint32_t(kept - p.paren_cells) + 1 : 0;
}

// How a choice refers to its branch, the expression e.
uint8_t branch_ref(const Program& p, uint8_t e) {
    const steps::Expr& x = p.expr[e];
    return x.ops == 0 && x.first.read == steps::Read::literal ? e | steps::literal_branch : e;
}

// A branch block holding one expression make_expr takes (see kept_expr):
// the expression, or steps::no_branch.
uint8_t make_choice_branch(Program& p, const Cell& block, uint32_t depth) {
    int32_t e = kept_expr(p, block, depth);
    return e < 0 ? steps::no_branch : branch_ref(p, uint8_t(e));
}

// Whether two cells are the same word, bound alike (a line break before
// either aside).
bool same_word(Cell a, Cell b) {
    clear_newline(a);
    clear_newline(b);
    return steps::same_bits(a, b);
}

// A case's first conditions comparing one word with an integer by `=` as
// the first does (the same word, the same operator word holding the same
// operator), their integers kept to be compared with the word's value (see
// Choice::keyed).
void key_cases(const Program& p, steps::Choice& k) {
    const steps::Expr& first = p.expr[k.condition[0]];
    uint32_t n = 0;
    for (; n < k.count; ++n) {
        const steps::Expr& c = p.expr[k.condition[n]];
        if (c.ops != 1 || c.first.read != steps::Read::word || !same_word(c.first.cell, first.first.cell)) break;
        const steps::Op &o = p.op[c.first_op], &o0 = p.op[first.first_op];
        if (Fast(o.fast) != Fast::eq || o.right.read != steps::Read::literal || !is(o.right.cell, Type::integer) ||
            !same_word(o.word, o0.word) || !steps::same_bits(o.op, o0.op))
            break;
        k.keys[n] = int_of(o.right.cell);
    }
    k.keyed = uint8_t(n);
}

// any's or all's expressions from its block's kept cells.
bool make_conditions(Program& p, steps::Choice& k, const Cell* kept, uint32_t count, uint32_t depth) {
    k.count = 0;
    for (uint32_t i = 0; i < count; ++k.count) {
        if (k.count == steps::most_conditions) return false;
        i = next_expr(p, kept, i, count, k.condition[k.count], depth);
        if (!i) return false;
    }
    return true;
}

// case's conditions and branches from its block's kept cells: each branch a
// block of one expression make_expr takes, or a value with no word after it.
bool make_cases(Program& p, steps::Choice& k, const Cell* kept, uint32_t count, uint32_t depth) {
    k.count = 0;
    for (uint32_t i = 0; i < count; ++k.count, ++i) {
        if (k.count == steps::most_conditions) return false;
        i = next_expr(p, kept, i, count, k.condition[k.count], depth);
        if (!i || i >= count) return false;  // a condition without a value after it raises
        // A value standing for its branch is passed over as one cell when
        // its condition fails: one cell it must be.
        bool value = !is(kept[i], Type::block);
        uint8_t e = 0;
        if (value &&
            ((i + 1 < count && is(kept[i + 1], Type::word)) || next_expr(p, kept, i, count, e, depth) != i + 1))
            return false;
        k.branch[k.count] = value ? branch_ref(p, e) : make_choice_branch(p, kept[i], depth);
        if (k.branch[k.count] == steps::no_branch) return false;
    }
    key_cases(p, k);
    return true;
}

// switch's branches from its block's kept cells: each block in it one
// expression make_expr takes.
bool make_switch(Program& p, steps::Choice& k, const Cell* kept, uint32_t count, uint32_t depth) {
    if (count > steps::most_switch_cells) return false;
    k.count = uint8_t(count);
    k.at = uint8_t(p.paren_used - count);
    uint8_t next = steps::no_branch;
    for (uint32_t i = count; i-- > 0;) {
        k.branch_of[i] = next;
        if (!is(kept[i], Type::block)) continue;
        next = make_choice_branch(p, kept[i], depth);
        if (next == steps::no_branch) return false;
    }
    // An integer matches only integers, the first equal one choosing.
    k.keyed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!is(kept[i], Type::integer)) continue;
        k.keys[k.keyed] = int_of(kept[i]);
        k.key_branch[k.keyed++] = k.branch_of[i];
    }
    return true;
}

// An if, unless or either choice whose condition compares a near word with
// a literal: given the code that makes the compare itself.
void compare_and_branch(const Program& p, steps::Choice& k) {
    const steps::Expr& c = p.expr[k.condition[0]];
    if (c.ops != 1 || c.first.read != steps::Read::word || !near_read(c.first) ||
        p.op[c.first_op].right.read != steps::Read::literal || compares_word(p.op[c.first_op]) ||
        !typeset::has(k.types, Type::logic))
        return;
    Fast kind = Fast(p.op[c.first_op].fast);
    if (kind < Fast::eq || kind > Fast::ge) return;
    k.value_of = compare_controls[uint32_t(kind) - uint32_t(Fast::eq)];
}

// case, switch, if, unless or either (fn, the value of the word cells[at])
// with its blocks written in place, whose conditions (switch: value) and
// branches are all expressions make_expr takes: a choice operand. Answers
// the cell after its last block, or 0.
uint32_t make_choice(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn, steps::Operand& o,
                     uint32_t depth) {
    uint32_t slot = callable_code(fn);
    natives::Fn f = natives::entry(int(slot));
    bool is_any = f == natives::n_any, is_all = f == natives::n_all, is_case = f == natives::n_case;
    bool by_slot = slot >= control::if_ && slot <= control::either;
    bool listed = is_case || is_any || is_all;  // a block of conditions its only argument
    if (!(listed || by_slot || f == natives::n_switch) || depth >= steps::most_nesting ||
        !room(p, p.choices < steps::most_choices && p.exprs < steps::most_exprs))
        return 0;
    // Taken now: a choice in its blocks takes the next.
    uint8_t index = p.choices++;
    steps::Choice& k = p.choice[index];
    k.value_of = is_any   ? &any_all_value<false>
                 : is_all ? &any_all_value<true>
                 : is_case ? &case_value
                 : by_slot ? &control_value
                           : &switch_value;
    k.word = cells[at];
    k.callee = fn;
    uint32_t args = by_slot ? control::arity(slot) : listed ? 1 : 2, blocks = by_slot ? args - 1 : 1;
    const FuncShape* shape = plain_shape(fn, args, blocks);
    if (!shape) return 0;
    k.slot = uint8_t(slot);
    k.types = shape->e[0];
    uint32_t j = at + 1;
    if (!listed) j = next_expr(p, cells, j, n, by_slot ? k.condition[0] : k.value, depth + 1);
    // A word holding an operator after the last block would take it as its left operand.
    if (!j || j + blocks > n || operator_word(cells + j + blocks, cells + n)) return 0;
    for (uint32_t b = 0; b < blocks; ++b) {
        const Cell& block = cells[j + b];
        if (!is(block, Type::block)) return 0;
        if (by_slot) {
            k.branch[b] = make_choice_branch(p, block, depth + 1);
            if (k.branch[b] == steps::no_branch) return 0;
            continue;
        }
        uint32_t count = 0;
        const Cell* kept = keep_cells(p, block, count);
        if (!kept) return 0;
        bool made = is_any || is_all ? make_conditions(p, k, kept, count, depth + 1)
                    : is_case        ? make_cases(p, k, kept, count, depth + 1)
                                     : make_switch(p, k, kept, count, depth + 1);
        if (!made) return 0;
    }
    if (by_slot) compare_and_branch(p, k);
    o.read = steps::Read::choice;
    o.expr = index;
    return j + blocks;
}

// A paren holding one call of a function whose arguments are all
// expressions make_expr takes: its cells kept in p, the call made from them.
bool make_invoke(Program& p, const Cell& paren, steps::Operand& o, Calls calls) {
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, paren, count);
    const Cell* v = kept && is(kept[0], Type::word) ? peek_value(kept[0]) : nullptr;
    return v && is(*v, Type::function) && make_call_operand(p, kept, 0, count, *v, o, false, calls) == count;
}

// An operand from cells[at] (before n) as quick would take it with the
// values of now: an inert literal, a word holding an inert value, a paren
// holding one expression such as make_expr takes; or a call of an
// elementary function; with `calls`, a paren calling a function too.
// Answers the cell after it, or 0.
uint32_t make_operand(Program& p, const Cell* cells, uint32_t at, uint32_t n, steps::Operand& o,
                      uint32_t depth, Calls calls) {
    const Cell& cell = cells[at];
    o.cell = cell;
    if (is(cell, Type::word)) {
        const Cell* v = peek_value(cell);
        if (v && elementary(*v)) {
            MadeSoFar made(p);
            if (uint32_t end = make_elementary(p, cells, at, n, *v, o, depth)) return end;
            made.undo(p);
        }
        if (v && fast_kind_of(type_of(*v), callable_code(*v)) != Fast::none) {
            MadeSoFar made(p);
            if (uint32_t end = make_operator_call(p, cells, at, n, *v, o, depth)) return end;
            made.undo(p);
        }
        if (v && is(*v, Type::native)) {
            MadeSoFar made(p);
            if (uint32_t end = make_choice(p, cells, at, n, *v, o, depth)) return end;
            made.undo(p);
        }
        if (v && (calls == Calls::any ? is(*v, Type::function)
                                      : calls == Calls::top && depth == 0 && is_callable(type_of(*v))))
            return make_call_operand(p, cells, at, n, *v, o, true, calls);
        o.read = steps::Read::word;
        return v && inert.held[type_id(*v)] ? at + 1 : 0;
    }
    if (is(cell, Type::path)) {
        MadeSoFar made(p);
        Cell v;
        if (uint32_t field = kept_field(p, cell, v); field && inert.held[type_id(v)]) {
            o.read = steps::Read::field;
            o.expr = uint8_t(field - 1);
            return at + 1;
        }
        made.undo(p);
        return calls == Calls::top && depth == 0 ? make_path_call(p, cells, at, n, o) : 0;
    }
    if (is(cell, Type::paren)) {
        o.read = steps::Read::paren;
        Calls inner = calls == Calls::any ? calls : Calls::none;
        int32_t e = depth < steps::most_nesting ? kept_expr(p, cell, depth + 1, inner) : -1;
        if (e >= 0) {
            o.expr = uint8_t(e);
            // A paren holding one call alone is read as the call.
            if (!p.expr[e].ops && p.expr[e].first.read == steps::Read::invoke) o = p.expr[e].first;
            return at + 1;
        }
        return calls != Calls::none && make_invoke(p, cell, o, calls) ? at + 1 : 0;
    }
    o.read = steps::Read::literal;
    // A lit-word stands for its word.
    if (is(cell, Type::lit_word)) {
        set_type(o.cell, Type::word);
        return at + 1;
    }
    return inert.literal[type_id(cell)] ? at + 1 : 0;
}

// Whether an operand calls a function: an invoke, or a paren whose
// expression does (it has no code of its own then).
bool calls_in(const Program& p, const steps::Operand& o) {
    return o.read == steps::Read::invoke || (o.read == steps::Read::paren && !p.expr[o.expr].value);
}

// An expression of operands and operators with a fast kind from cells[i]
// (before n) into e: answers the cell after it, or 0. Its operators are
// gathered first and kept together after those of the operands made on the
// way. With `calls` its own operands may be invoke parens; it then has no
// code of its own (a calls step runs it, or an answer: see answer_call).
uint32_t make_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, steps::Expr& e, uint32_t depth,
                   Calls calls) {
    e.value = nullptr;
    if (i >= n || !(i = make_operand(p, cells, i, n, e.first, depth, calls))) return 0;
    steps::Op ops[steps::most_ops];
    uint32_t count = 0;
    bool invokes = calls_in(p, e.first);
    while (const Cell* op = operator_word(cells + i, cells + n)) {
        Fast k = fast_kind(*op);
        if (k == Fast::none || i + 1 >= n || count == steps::most_ops) return 0;
        steps::Op& o = ops[count++];
        o.fast = uint8_t(k);
        o.word = cells[i];
        o.op = *op;
        o.at = uint8_t(i);
        if (!(i = make_operand(p, cells, i + 1, n, o.right, depth, calls))) return 0;
        // A calls step applies to a call's value only an operator whose
        // routine takes two plain arguments (found without allocating).
        if (uint32_t epoch = memory::moves();
            o.right.read == steps::Read::invoke && (!op_shape(o.op) || memory::moves() != epoch))
            return 0;
        invokes |= calls_in(p, o.right);
    }
    if (!room(p, p.ops + count <= steps::most_ops)) return 0;
    e.first_op = p.ops;
    e.ops = uint8_t(count);
    std::copy(ops, ops + count, p.op + p.ops);
    p.ops += count;
    if (!invokes) choose_code(p, e);
    return i;
}

uint32_t expression_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth);

// The arguments a call through a path takes (f/ref, obj/method/ref: the
// fixed ones and those of the refinements it names, in spec order) where it
// calls a native, action or function whose signature is built and all of
// them are evaluated; 0 for an object's field holding another value
// (obj/field); -1 otherwise.
int32_t path_args(const Cell& path) {
    const Cell *at, *end;
    if (!cells_of(path, at, end) || !is(*at, Type::word)) return -1;
    const Cell* v = peek_value(*at);
    if (!v) return -1;
    Cell fn = *v, owner;
    uint32_t method = is(fn, Type::object), count = uint32_t(end - at);
    if (method && (count < 2 || !object_field_of(*v, at[1], nullptr, owner, fn))) return -1;
    if (method && !is_callable(type_of(fn))) return count == 2 ? 0 : -1;
    if (!is_callable(type_of(fn)) || is(fn, Type::routine) || is(fn, Type::op) || !has_signature(fn)) return -1;
    const Signature& sig = signature(fn);
    NamedRefinements named;
    if (1 + method < count && !plan_refinements(sig, path, series_index(path) + 1 + method, named)) return -1;
    auto evaluated = [&](uint32_t i) { return sig.param(i).kind == ArgKind::evaluated; };
    int32_t args = 0;
    for (uint32_t i = 0; i < sig.fixed; ++i, ++args)
        if (!evaluated(i)) return -1;
    for (uint32_t r = 0, next = 0; r < sig.refinements; ++r) {
        bool active = next < named.count && named.at[next] == r;
        next += active;
        const Refinement& ref = sig.refinement(r);
        for (uint32_t i = ref.first; active && i < uint32_t(ref.first + ref.count); ++i, ++args)
            if (!evaluated(i)) return -1;
    }
    return args;
}

// The cell after one value from cell i (before n) as the interpreter takes
// it with the values of now (a call with its arguments), without the
// operators after it; 0 where that is not known.
uint32_t value_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth) {
    if (i >= n || depth > 8) return 0;
    const Cell& cell = p.cells[i];
    if (is(cell, Type::set_word) || is(cell, Type::set_path)) return expression_end(p, i + 1, n, depth + 1);
    if (is(cell, Type::get_path)) return 0;
    int32_t args = 0;
    if (is(cell, Type::path)) {
        args = path_args(cell);
    } else if (is(cell, Type::word)) {
        const Cell* v = peek_value(cell);
        if (!v || is(*v, Type::op) || is(*v, Type::unset)) return 0;
        if (is_callable(type_of(*v)) && !is(*v, Type::routine)) {
            const FuncShape* shape = making_shape(*v);
            args = shape && !shape->quoted ? int32_t(shape->args) : -1;  // one not evaluated is not followed
        }
    }
    uint32_t j = args < 0 ? 0 : i + 1;
    for (int32_t a = 0; a < args && j; ++a) j = expression_end(p, j, n, depth + 1);
    return j;
}

// The cell after the expression from cell i: a value and the operators
// after it, each with its right operand.
uint32_t expression_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth) {
    uint32_t j = value_end(p, i, n, depth);
    while (j && operator_word(p.cells + j, p.cells + n)) j = value_end(p, j + 1, n, depth + 1);
    return j;
}

// A call of a native, action or function (the value of the word at cell i)
// whose arguments are all expressions make_expr takes, but a word where it
// takes one not evaluated (repeat's), a literal then.
uint32_t make_call(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    if (i >= n || !is(p.cells[i], Type::word)) return 0;
    const Cell* v = peek_value(p.cells[i]);
    if (!v) return 0;
    Cell fn = *v;
    const FuncShape* shape = callable_shape(p, fn, true);
    if (!shape) return 0;
    uint32_t quoted = shape->quoted;  // (read now: making the arguments may look up other shapes)
    s.kind = steps::Kind::call;
    s.word = p.cells[i];
    s.callee = fn;
    s.args = shape->args;
    return make_args(p, p.cells, i + 1, n, s.args, s.arg, 0, Calls::none, quoted);
}

// A branch block holding a set-word, or return, and one expression
// make_expr takes: kept in p (its index in `branch` + 1), else 0.
uint8_t make_branch(Program& p, const Cell& block) {
    const Cell *first, *end;
    if (!room(p, p.kept_branches < steps::most_branches) || !cells_of(block, first, end)) return 0;
    Cell head = *first;
    const Cell* v = is(head, Type::word) ? peek_value(head) : nullptr;
    uint32_t slot = 0;
    const FuncShape* shape = v ? control_shape(*v, slot) : nullptr;
    bool returns = shape && slot == control::return_;
    if (!is(head, Type::set_word) && !returns) return 0;
    steps::Branch& b = p.branch[p.kept_branches];
    b.set = head;
    b.returns = returns;
    if (returns) {
        b.callee = *v;
        b.types = shape->e[0];
    }
    int32_t e = kept_expr(p, block, 1, Calls::none, 1);
    if (e < 0) return 0;
    b.expr = uint8_t(e);
    return ++p.kept_branches;
}

// A condition that is one call, through a word or a path naming
// refinements, of arguments make_expr takes (`if f x [...]`): its invoke
// operand, the expression's value code left null. Answers the cell after
// it, or 0.
uint32_t make_called_condition(Program& p, uint32_t i, uint32_t n, steps::Expr& e) {
    e = steps::Expr{};
    const Cell& cell = p.cells[i];
    if (is(cell, Type::path)) return make_path_call(p, p.cells, i, n, e.first);
    const Cell* v = is(cell, Type::word) ? peek_value(cell) : nullptr;
    return v && is_callable(type_of(*v)) ? make_call_operand(p, p.cells, i, n, *v, e.first, true, Calls::none) : 0;
}

// if, unless or either (the value of the word at cell i) whose condition
// make_expr takes, or is one call (see make_called_condition), and whose
// branches are blocks (each kept where it can be, as a Branch or as one
// expression valued); or return with a value make_expr takes.
uint32_t make_control(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    if (i >= n || !is(p.cells[i], Type::word)) return 0;
    const Cell* v = peek_value(p.cells[i]);
    uint32_t slot;
    const FuncShape* shape = v ? control_shape(*v, slot) : nullptr;
    if (!shape) return 0;
    Cell fn = *v, types = shape->e[0];  // copies: making the condition may look up other shapes
    uint32_t arity = control::arity(slot);
    MadeSoFar made(p);
    uint32_t j = make_expr(p, p.cells, i + 1, n, s.expr, 0);
    if (!j && slot != control::return_ && i + 1 < n) {
        made.undo(p);
        j = make_called_condition(p, i + 1, n, s.expr);
    }
    s.branches = uint8_t(j);
    for (uint32_t b = 1; j && b < arity; ++b, ++j)
        if (j >= n || !is(p.cells[j], Type::block)) return 0;
    for (uint32_t b = 1; j && b < arity; ++b) {
        const Cell& block = p.cells[s.branches + b - 1];
        s.branch[b - 1] = make_branch(p, block);
        s.kept_return |= s.branch[b - 1] && p.branch[s.branch[b - 1] - 1].returns;
        int32_t e = s.branch[b - 1] ? -1 : kept_expr(p, block, 1);
        s.valued[b - 1] = uint8_t(e + 1);
    }
    s.kind = s.expr.value || slot == control::return_ ? steps::Kind::control : steps::Kind::called;
    s.word = p.cells[i];
    s.slot = uint8_t(slot);
    s.callee = fn;
    s.types = types;
    // Every branch kept, none holding return, the condition no call:
    // answered whole where it can be.
    uint8_t* kept_end = s.branch + (arity - 1);
    if (j && slot != control::return_ && !s.kept_return && s.expr.value &&
        std::find(s.branch, kept_end, 0) == kept_end) {
        s.run = &kept_control_step;
    }
    return j;
}

// A value step: an expression make_expr takes, a calls step where a paren
// of its own calls a function.
uint32_t make_value(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    s.expr = steps::Expr{};
    uint32_t end = make_expr(p, p.cells, i, n, s.expr, 0, Calls::top);
    s.kind = s.expr.value ? steps::Kind::value : steps::Kind::calls;
    return end;
}

// The step of the expression at cell i into s: answers the cell after it,
// or 0 where even its end is not known.
uint32_t make_step(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    MadeSoFar made(p);
    auto tried = [&](uint32_t end) {
        if (!end) made.undo(p);
        return end;
    };
    const Cell& cell = p.cells[i];
    uint32_t end = 0;
    Cell v;
    if (is(cell, Type::set_path)) {
        // Only a value stored: a call's or choice's result is left to the walk.
        s.set = cell;
        s.kind = steps::Kind::assign;
        s.field = uint8_t(kept_field(p, cell, v));
        if ((end = tried(s.field ? make_expr(p, p.cells, i + 1, n, s.expr, 0) : 0))) return end;
    } else if (is(cell, Type::set_word)) {
        // Set-words in a row store one value: the last is the step's target.
        uint32_t last = i;
        while (last + 1 < n && is(p.cells[last + 1], Type::set_word)) ++last;
        s.set = p.cells[last];
        s.kind = steps::Kind::assign;
        s.chained = uint8_t(last - i);
        if ((end = tried(make_expr(p, p.cells, last + 1, n, s.expr, 0)))) return end;
        if (s.chained) {
            s = steps::Step{};
            return expression_end(p, i, n, 0);
        }
        s.set = cell;
        s.target = true;
        if ((end = tried(make_call(p, i + 1, n, s)))) return end;
        if ((end = tried(make_value(p, i + 1, n, s))) && s.kind == steps::Kind::calls) return end;
    } else if (const Cell* v = is(cell, Type::word) ? peek_value(cell) : nullptr; v && is_callable(type_of(*v))) {
        // any and all of expressions valued in place (a while's condition, mostly).
        natives::Fn native = is(*v, Type::native) ? natives::entry(int(callable_code(*v))) : nullptr;
        if (native == natives::n_any || native == natives::n_all) {
            if ((end = tried(make_value(p, i, n, s))) && s.kind == steps::Kind::value) return end;
            made.undo(p);
            s = steps::Step{};
        }
        if ((end = tried(make_control(p, i, n, s)))) return end;
        if ((end = tried(make_call(p, i, n, s)))) return end;
    } else {
        if ((end = tried(make_value(p, i, n, s)))) return end;
    }
    s = steps::Step{};
    return expression_end(p, i, n, 0);
}

// Whether an expression of a program answering calls calls nothing but
// functions, each of arguments alone and through its word (an elementary
// function's call runs in place anyway).
bool answering_expr(const Program& p, const steps::Expr& e);
bool answering_operand(const Program& p, const steps::Operand& o) {
    if (o.read == steps::Read::paren) return answering_expr(p, p.expr[o.expr]);
    // An answer reads no choice: its blocks are read at a run.
    if (o.read == steps::Read::choice) return false;
    if (o.read != steps::Read::invoke) return true;
    const steps::Call& k = p.call[o.expr];
    return is(k.callee, Type::function) && !k.path_count &&
           std::all_of(p.expr + k.arg, p.expr + k.arg + k.args,
                       [&](const steps::Expr& e) { return answering_expr(p, e); });
}
bool answering_expr(const Program& p, const steps::Expr& e) {
    return e.value || all_operands(p, e, [&](const steps::Operand& o) { return answering_operand(p, o); });
}

// The one locals context the words in p's cells are bound to: 0 for none,
// stale_context for more than one.
Node locals_bound(const Program& p) {
    Node bound = 0;
    auto look = [&](const Cell* c, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            if (is(c[i], Type::word) && word_context(c[i]) != bound && locals_word(c[i]))
                bound = bound ? stale_context : word_context(c[i]);
    };
    look(p.cells, p.count);
    look(p.paren_cells, p.paren_used);
    return bound;
}

// Whether no operator or function p calls is named by a word of a locals
// context: an answer checks them once (see answer_words).
bool fixed_words(const Program& p) {
    auto fixed = [](const auto& x) { return !locals_word(x.word); };
    return std::all_of(p.op, p.op + p.ops, fixed) && std::all_of(p.call, p.call + p.calls, fixed);
}

// Whether p, as a function's body, may answer a call without a run (see
// answer_call): one if, unless or either whose branches are each one
// expression of values quick takes and calls of such functions (made here,
// kept as parens are), return with such a value, or one such expression.
bool make_answer(Program& p) {
    steps::Step& s = p.step[0];
    if (p.steps != 1 || s.next != p.count || s.target) return false;
    if (s.kind == steps::Kind::value || s.kind == steps::Kind::calls) return answering_expr(p, s.expr) && fixed_words(p);
    if (s.kind != steps::Kind::control || locals_word(s.word)) return false;
    if (s.slot == control::return_) return fixed_words(p);
    if (s.branch[0] || s.branch[1]) return false;
    MadeSoFar made(p);
    for (uint32_t b = 1; b < control::arity(s.slot); ++b) {
        int32_t e = s.valued[b - 1] ? s.valued[b - 1] - 1 : kept_expr(p, p.cells[s.branches + b - 1], 0, Calls::any);
        if (e < 0 || !answering_expr(p, p.expr[e])) {
            made.undo(p);
            return false;
        }
        p.answer[b - 1] = uint8_t(e + 1);
    }
    return fixed_words(p);
}

// Whether a step is a call of an object's method through a path standing
// alone (obj/method a, obj/method/ref a): the tree walk calls it as it calls
// a function through a word, as quickly as a program would.
bool lone_method(const Program& p, const steps::Step& s) {
    return s.kind == steps::Kind::calls && !s.target && !s.expr.ops && s.expr.first.read == steps::Read::invoke &&
           p.call[s.expr.first.expr].method;
}

}  // namespace

namespace walk {

// Makes p from the cells of c from its position on (c just read them): kept
// when some step is more than the interpreter's. A statement p has no room
// left for ends its steps: the block's form takes the rest.
[[gnu::noinline]] void make_program(Program& p, const Code& c) {
    uint32_t length = c.end - c.pos, n = std::min(length, steps::most_cells);
    uint32_t epoch = memory::moves();
    std::memcpy(static_cast<void*>(p.cells), c.series->cells() + c.pos, n * sizeof(Cell));
    p.changes = memory::changes(c.node);
    p.count = uint8_t(n);
    p.length = length;
    p.steps = p.ops = p.exprs = p.parens = p.paren_used = p.calls = p.kept_branches = p.choices = p.frame_used = 0;
    // A program needs a step the interpreter would not take as well.
    bool worth = false;
    for (uint32_t i = 0; i < n && p.steps < steps::most_steps;) {
        steps::Step s;
        p.full = false;
        uint32_t end = make_step(p, i, n, s);
        // (Cut short, an expression ending at the cut may go on past it.)
        if (!end || end > n || (end == n && n < length)) break;
        if (s.kind == steps::Kind::general && p.full && p.steps) break;
        s.start = uint8_t(i);
        s.next = uint8_t(end);
        // (`self` reads an object, never an operator.)
        s.check_after = end < n && is(p.cells[end], Type::word) && !context::reads_owner(p.cells[end]);
        if (s.check_after) s.after = p.cells[end];
        if (s.kind == steps::Kind::value || s.kind == steps::Kind::assign) choose_step(p, s);
        if (s.kind == steps::Kind::call) s.run = action_step(p, s);
        worth |= s.kind != steps::Kind::general && !lone_method(p, s);
        p.step[p.steps++] = s;
        i = end;
    }
    p.made = worth && !forms_only;
    p.coded = p.steps && p.step[p.steps - 1].next == length &&
              std::all_of(p.step, p.step + p.steps, [](const steps::Step& s) { return s.run != nullptr; });
    if (!p.made && memory::moves() != epoch) p.wait = 2;
    p.checked = 0;
    // (Cells copied before a move may name nodes renumbered since.)
    p.answers = memory::moves() == epoch && make_answer(p) && memory::moves() == epoch;
    p.answers_on_return = !p.answers && memory::moves() == epoch && p.steps && p.step[0].kind == steps::Kind::control &&
              p.step[0].kept_return;
    p.answers |= p.answers_on_return;
    if (p.answers) {
        p.calling = !p.answers_on_return && std::any_of(p.call, p.call + p.calls, [](const steps::Call& k) {
                        return is(k.callee, Type::function);
                    });
        p.bound = locals_bound(p);
        p.cost = 16 + 8 * (p.exprs + p.ops + p.calls + p.parens);
    }
}

Program* entry_missed(const Code& c) {
    ++steps::possible_edits;
    uint32_t slot = steps::slot_of(c.node, c.pos);
    // Claimed at the last sight it takes: that sight is the run that makes it.
    if (steps::missed(slot, c.node, c.pos)) {
        Program& p = steps::table[slot];
        p.wait = 0;
        make_program(p, c);
    }
    return nullptr;
}

}  // namespace walk

}  // namespace zan::interp
