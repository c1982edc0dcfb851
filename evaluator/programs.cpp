// Block programs: blocks run again and again kept as steps (see
// block_steps.h), made on a block's second run (make_program) and run by
// run_program while their cells stand; the tree walk's run_block_as looks
// them up (program_of, in walk_internal.h). A step that meets what it did
// not expect leaves its expression to the tree walk.
#include <cstdio>

#include "evaluator/walk_internal.h"

namespace zan::interp {

// --- block programs ---------------------------------------------------------------------
// Blocks run again and again kept as steps (see block_steps.h). A step that
// meets what it did not expect leaves its expression to the interpreter
// from its first cell: nothing it did before could be seen.

namespace {

using steps::Program;
using Reading = steps::Read;

// The value of an elementary function's call while its word still holds it
// and its arguments are what it takes; false otherwise. Nothing in it can
// fail or be seen, so it runs without a frame: its arguments go where it
// reads them, above the top.
[[gnu::noinline]] bool elementary_value(const Program& p, const steps::Call& k, Cell& v) {
    const Cell* fn = peek_value(k.word);
    if (!fn || !sites::same(*fn, k.callee)) return false;
    Cell args[steps::most_call_args];
    for (uint32_t a = 0; a < k.args; ++a) {
        const steps::Expr& e = p.expr[k.arg + a];
        if (!e.value(p, e, args[a]) || !typeset::has(k.types[a], type_of(args[a]))) return false;
    }
    Cell* top = stack::s.top;
    if (top + k.args + 1 >= stack::s.end) return false;
    Cell* base = stack::s.base;
    for (uint32_t a = 0; a < k.args; ++a) top[a] = args[a];
    stack::s.base = top;
    stack::s.top = top + k.args;
    k.entry(0, no_refinements);
    v = *top;
    stack::s.base = base;
    stack::s.top = top;
    return true;
}

// An operand's value as quick reads it; false where quick would not.
template <Reading R>
[[gnu::always_inline]] inline bool read_operand(const Program& p, const steps::Operand& o, Cell& v) {
    if constexpr (R == Reading::word) {
        const Cell* slot = peek_operand(o.cell);
        if (!slot || !inert.held[type_id(*slot)]) return false;
        v = *slot;
        return true;
    } else if constexpr (R == Reading::literal) {
        v = o.cell;
        return true;
    } else if constexpr (R == Reading::paren) {
        const steps::Expr& e = p.expr[o.expr];
        return e.value(p, e, v) && inert.held[type_id(v)];
    } else {
        return elementary_value(p, p.call[o.expr], v);
    }
}

// An operator applied to v as quick applies it, while its word still holds
// the operator it was made with.
// (kind: the operator's fast kind, a constant where the code is made for it.)
template <Reading R>
[[gnu::always_inline]] inline bool apply_op(const Program& p, const steps::Op& o, Fast kind, Cell& v) {
    const Cell* op = peek_value(o.word);
    Cell r;
    return op && sites::same(*op, o.op) && read_operand<R>(p, o.right, r) && quick_apply(kind, v, r);
}
template <Reading R, Fast K>
bool op_code(const Program& p, const steps::Op& o, Cell& v) {
    return apply_op<R>(p, o, K, v);
}

// Expressions by their shape: one operand, one operator, or more.
template <Reading A>
bool operand_code(const Program& p, const steps::Expr& e, Cell& v) {
    return read_operand<A>(p, e.first, v);
}
template <Reading A, Reading B, Fast K>
bool binary_code(const Program& p, const steps::Expr& e, Cell& v) {
    return read_operand<A>(p, e.first, v) && apply_op<B>(p, p.op[e.first_op], K, v);
}
// Operators on a word or literal are applied in the loop, the others by
// their code.
template <Reading A>
bool chain_code(const Program& p, const steps::Expr& e, Cell& v) {
    if (!read_operand<A>(p, e.first, v)) return false;
    const steps::Op* o = p.op + e.first_op;
    for (const steps::Op* last = o + e.ops; o < last; ++o) {
        if (o->right.read == Reading::word) {
            if (!apply_op<Reading::word>(p, *o, Fast(o->fast), v)) return false;
        } else if (o->right.read == Reading::literal) {
            if (!apply_op<Reading::literal>(p, *o, Fast(o->fast), v)) return false;
        } else if (!o->apply(p, *o, v)) {
            return false;
        }
    }
    return true;
}

constexpr uint32_t fast_kinds_count = uint32_t(Fast::modulo) + 1;

template <Reading R, size_t... K>
constexpr std::array<steps::OpFn, sizeof...(K)> op_row(std::index_sequence<K...>) {
    return {&op_code<R, Fast(K)>...};
}
template <Reading A, Reading B, size_t... K>
constexpr std::array<steps::ExprFn, sizeof...(K)> binary_row(std::index_sequence<K...>) {
    return {&binary_code<A, B, Fast(K)>...};
}
template <Reading A, size_t... B>
constexpr std::array<std::array<steps::ExprFn, fast_kinds_count>, sizeof...(B)> binary_rows(std::index_sequence<B...>) {
    return {binary_row<A, Reading(B)>(std::make_index_sequence<fast_kinds_count>())...};
}
template <size_t... R>
constexpr auto op_table(std::index_sequence<R...>) {
    return std::array<std::array<steps::OpFn, fast_kinds_count>, sizeof...(R)>{
        op_row<Reading(R)>(std::make_index_sequence<fast_kinds_count>())...};
}
// One operator on two operands made whole, for operands other than calls.
constexpr uint32_t binary_reads = 3;
template <size_t... A>
constexpr auto binary_table(std::index_sequence<A...>) {
    return std::array<std::array<std::array<steps::ExprFn, fast_kinds_count>, binary_reads>, sizeof...(A)>{
        binary_rows<Reading(A)>(std::make_index_sequence<binary_reads>())...};
}
constexpr auto op_codes = op_table(std::make_index_sequence<steps::reads>());
constexpr auto binary_codes = binary_table(std::make_index_sequence<binary_reads>());
constexpr std::array<steps::ExprFn, steps::reads> operand_codes = {
    &operand_code<Reading::literal>, &operand_code<Reading::word>, &operand_code<Reading::paren>,
    &operand_code<Reading::call>};
constexpr std::array<steps::ExprFn, steps::reads> chain_codes = {
    &chain_code<Reading::literal>, &chain_code<Reading::word>, &chain_code<Reading::paren>,
    &chain_code<Reading::call>};

// The code of an expression made: by its shape and its operands' reads.
void choose_code(const Program& p, steps::Expr& e) {
    uint32_t a = uint32_t(e.first.read);
    if (e.ops == 0) {
        e.value = operand_codes[a];
    } else if (uint32_t b = uint32_t(p.op[e.first_op].right.read);
               e.ops == 1 && a < binary_reads && b < binary_reads) {
        e.value = binary_codes[a][b][p.op[e.first_op].fast];
    } else {
        e.value = chain_codes[a];
    }
}

// Whether the cell after a step would extend its expression now.
[[gnu::always_inline]] inline bool extended(const steps::Step& s) {
    if (!s.check_after) return false;
    const Cell* v = peek_value(s.after);
    return !v || is(*v, Type::op);
}

// A value or assign step's value v, computed: checked not to go on past the
// step, stored (assign) and left at base.
template <bool Assign>
[[gnu::always_inline]] inline bool pure_step(const steps::Step& s, Cell* base, const Cell& v) {
    if (extended(s)) return false;
    if constexpr (Assign)
        if (!store_quiet(s.set, v)) return false;
    *base = v;
    stack::s.top = base + 1;
    return true;
}
// Steps by the shape of their expression: an operator on two numbers or
// words made whole here, any other through the expression's code.
template <bool Assign, Reading A, Reading B, Fast K>
bool binary_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return base + 1 < stack::s.end && read_operand<A>(p, s.expr.first, v) &&
           apply_op<B>(p, p.op[s.expr.first_op], K, v) && pure_step<Assign>(s, base, v);
}
template <bool Assign>
bool any_step(const Program& p, const steps::Step& s, Cell* base) {
    Cell v;
    return base + 1 < stack::s.end && s.expr.value(p, s.expr, v) && pure_step<Assign>(s, base, v);
}

template <bool Assign, Reading A, Reading B, size_t... K>
constexpr std::array<steps::StepFn, sizeof...(K)> step_row(std::index_sequence<K...>) {
    return {&binary_step<Assign, A, B, Fast(K)>...};
}
template <bool Assign>
constexpr auto step_table() {
    constexpr auto kinds = std::make_index_sequence<fast_kinds_count>();
    return std::array<std::array<std::array<steps::StepFn, fast_kinds_count>, 2>, 2>{
        std::array<std::array<steps::StepFn, fast_kinds_count>, 2>{
            step_row<Assign, Reading::literal, Reading::literal>(kinds),
            step_row<Assign, Reading::literal, Reading::word>(kinds)},
        std::array<std::array<steps::StepFn, fast_kinds_count>, 2>{
            step_row<Assign, Reading::word, Reading::literal>(kinds),
            step_row<Assign, Reading::word, Reading::word>(kinds)}};
}
constexpr auto value_steps = step_table<false>();
constexpr auto assign_steps = step_table<true>();

// The code of a value or assign step made.
void choose_step(const Program& p, steps::Step& s) {
    bool assign = s.kind == steps::Kind::assign;
    s.run = assign ? &any_step<true> : &any_step<false>;
    if (s.expr.ops != 1) return;
    const steps::Op& o = p.op[s.expr.first_op];
    uint32_t a = uint32_t(s.expr.first.read), b = uint32_t(o.right.read);
    if (a > 1 || b > 1) return;
    s.run = assign ? assign_steps[a][b][o.fast] : value_steps[a][b][o.fast];
}

uint32_t make_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, steps::Expr& e, uint32_t depth,
                   bool calls = false);
const FuncShape* making_shape(const Cell& fn);

// What a program has made so far, to undo what a failed attempt added.
struct Made {
    uint8_t ops, exprs, parens, paren_used, calls, kept_branches;
    explicit Made(const Program& p)
        : ops(p.ops), exprs(p.exprs), parens(p.parens), paren_used(p.paren_used), calls(p.calls),
          kept_branches(p.kept_branches) {}
    void undo(Program& p) const {
        p.ops = ops;
        p.exprs = exprs;
        p.parens = parens;
        p.paren_used = paren_used;
        p.calls = calls;
        p.kept_branches = kept_branches;
    }
};

// A call's `args` arguments from cells[j] (before n), one expression each in
// p.expr from `first` (taken here): answers the cell after them, or 0.
uint32_t make_args(Program& p, const Cell* cells, uint32_t j, uint32_t n, uint32_t args, uint8_t& first,
                   uint32_t depth) {
    first = p.exprs;
    p.exprs += args;
    for (uint32_t a = 0; a < args && j; ++a) j = make_expr(p, cells, j, n, p.expr[first + a], depth);
    return j;
}

// The cells of a paren or block some step reads (from its index to its
// end) kept in p, to be compared with the live ones as the block's own are:
// nullptr where it has none or p has no room left.
const Cell* keep_cells(Program& p, const Cell& series, uint32_t& count) {
    memory::Series* s = memory::buffer(series_node(series));
    uint32_t at = series_index(series), len = (s->tail - s->head) / sizeof(Cell);
    if (p.parens == steps::most_parens || at >= len || len - at > steps::most_paren_cells - p.paren_used)
        return nullptr;
    steps::Paren& r = p.paren[p.parens++];
    r.node = series_node(series);
    r.index = at;
    r.changes = s->changes;
    r.at = p.paren_used;
    r.count = uint8_t(len - at);
    Cell* kept = p.paren_cells + r.at;
    std::memcpy(static_cast<void*>(kept), s->cells() + at, r.count * sizeof(Cell));
    p.paren_used += r.count;
    count = r.count;
    return kept;
}

// A paren operand whose cells hold one expression make_expr takes: its
// cells kept in p and its expression made from them.
bool make_paren(Program& p, const Cell& paren, steps::Operand& o, uint32_t depth) {
    if (depth >= steps::most_nesting || p.exprs == steps::most_exprs) return false;
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, paren, count);
    if (!kept) return false;
    o.expr = p.exprs++;
    return make_expr(p, kept, 0, count, p.expr[o.expr], depth + 1) == count;
}

// A call of the elementary function fn (the value of the word cells[at])
// whose arguments are all expressions make_expr takes: answers the cell
// after it, or 0.
uint32_t make_elementary(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn,
                         steps::Operand& o, uint32_t depth) {
    const FuncShape* shape = making_shape(fn);
    if (!shape || depth >= steps::most_nesting || shape->args > steps::most_call_args ||
        p.calls == steps::most_calls || p.exprs + shape->args > steps::most_exprs || !plain_args(*shape))
        return 0;
    steps::Call& k = p.call[p.calls];
    std::copy(shape->e, shape->e + shape->args, k.types);
    o.read = Reading::call;
    o.expr = p.calls++;
    k.word = cells[at];
    k.callee = fn;
    k.entry = natives::entry(int(callable_code(fn)));
    k.args = shape->args;
    return make_args(p, cells, at + 1, n, k.args, k.arg, depth + 1);
}

// A paren holding one call of a function whose arguments are all
// expressions make_expr takes: its cells kept in p, the call made from them.
// The shape of fn where a step may call it with its arguments fixed: a
// native (but a control native), action or function taking at most
// most_args plain arguments that p has room for; nullptr otherwise.
const FuncShape* callable_shape(const Program& p, const Cell& fn) {
    Type t = type_of(fn);
    if (!(t == Type::function || t == Type::action || (t == Type::native && !control::slot(callable_code(fn)))))
        return nullptr;
    const FuncShape* shape = making_shape(fn);
    if (!shape || shape->args > steps::most_args || p.exprs + shape->args > steps::most_exprs ||
        !plain_args(*shape))
        return nullptr;
    return shape;
}

// An invoke operand: a call of fn (the value of the word cells[at]) whose
// arguments are all expressions make_expr takes, standing bare or alone in
// a paren. Answers the cell after its last argument, or 0.
uint32_t make_call_operand(Program& p, const Cell* cells, uint32_t at, uint32_t n, const Cell& fn,
                           steps::Operand& o, bool bare) {
    const FuncShape* shape = p.calls < steps::most_calls ? callable_shape(p, fn) : nullptr;
    if (!shape) return 0;
    steps::Call& k = p.call[p.calls];
    o.read = Reading::invoke;
    o.expr = p.calls++;
    k.word = cells[at];
    k.callee = fn;
    k.args = shape->args;
    k.bare = bare;
    k.slots = 0;
    uint32_t end = make_args(p, cells, at + 1, n, k.args, k.arg, 1);
    k.end = uint8_t(end);
    return end;
}

// A call of a function through a path naming refinements in spec order
// (the path at cells[at], kept in p), whose arguments are all expressions
// make_expr takes: an invoke standing bare. Answers the cell after its last
// argument, or 0.
uint32_t make_path_call(Program& p, const Cell* cells, uint32_t at, uint32_t n, steps::Operand& o) {
    const Cell *kept, *last;
    if (!cells_of(cells[at], kept, last) || last - kept < 2 || last - kept > steps::most_path_cells ||
        !is(kept[0], Type::word) || p.calls == steps::most_calls)
        return 0;
    uint32_t count = uint32_t(last - kept);
    const Cell* v = peek_value(kept[0]);
    if (!v || !is(*v, Type::function) || !is(memory::buffer(callable_more(*v))->cells()[1], Type::block)) return 0;
    Cell fn = *v;
    Node cache = cached_arity(fn);
    NamedRefinements named;
    RefinedFrame frame;
    if (!plan_refinements(cache, cells[at], series_index(cells[at]) + 1, named) ||
        !lay_refined(fn, cache, named, frame) || frame.fetches > steps::most_args ||
        p.exprs + frame.fetches > steps::most_exprs)
        return 0;
    for (uint32_t a = 0; a < frame.fetches; ++a)
        if (frame.e[a].header & kind_mask) return 0;
    steps::Call& k = p.call[p.calls];
    o.read = Reading::invoke;
    o.expr = p.calls++;
    k.word = kept[0];
    k.callee = fn;
    k.args = frame.fetches;
    k.bare = true;
    k.slots = frame.slots;
    k.kinds = frame.kinds;
    k.path = cells[at];
    k.path_count = uint8_t(count);
    std::copy(kept, last, k.path_cells);
    std::copy(frame.e, frame.e + frame.fetches, k.path_types);
    uint32_t end = make_args(p, cells, at + 1, n, k.args, k.arg, 1);
    k.end = uint8_t(end);
    return end;
}

bool make_invoke(Program& p, const Cell& paren, steps::Operand& o) {
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, paren, count);
    if (!kept || !is(kept[0], Type::word)) return false;
    const Cell* v = peek_value(kept[0]);
    return v && is(*v, Type::function) && make_call_operand(p, kept, 0, count, *v, o, false) == count;
}

// Whether an operator's routine takes two plain arguments (found without
// allocating): one a calls step may apply to a called paren's value.
bool plain_op(const Cell& op) {
    uint32_t epoch = memory::moves();
    return op_shape(op) && memory::moves() == epoch;
}

// An operand from cells[at] (before n) as quick would take it with the
// values of now: an inert literal, a word holding an inert value, a paren
// holding one expression such as make_expr takes; or a call of an
// elementary function; with `calls`, a paren calling a function too.
// Answers the cell after it, or 0.
uint32_t make_operand(Program& p, const Cell* cells, uint32_t at, uint32_t n, steps::Operand& o,
                      uint32_t depth, bool calls) {
    const Cell& cell = cells[at];
    o.cell = cell;
    if (is(cell, Type::word)) {
        const Cell* v = peek_value(cell);
        if (v && is(*v, Type::native) && natives::elementary(natives::entry(int(callable_code(*v)))))
            return make_elementary(p, cells, at, n, *v, o, depth);
        if (v && calls && depth == 0 && is_callable(type_of(*v)))
            return make_call_operand(p, cells, at, n, *v, o, true);
        o.read = Reading::word;
        return v && inert.held[type_id(*v)] ? at + 1 : 0;
    }
    if (is(cell, Type::path)) return calls && depth == 0 ? make_path_call(p, cells, at, n, o) : 0;
    if (is(cell, Type::paren)) {
        Made made(p);
        o.read = Reading::paren;
        if (make_paren(p, cell, o, depth)) return at + 1;
        made.undo(p);
        return calls && make_invoke(p, cell, o) ? at + 1 : 0;
    }
    o.read = Reading::literal;
    return inert.literal[type_id(cell)] ? at + 1 : 0;
}

// An expression of operands and operators with a fast kind from cells[i]
// (before n) into e: answers the cell after it, or 0. Its operators are
// gathered first and kept together after those of the operands made on the
// way. With `calls` its own operands may be invoke parens; it then has no
// code of its own (a calls step runs it).
uint32_t make_expr(Program& p, const Cell* cells, uint32_t i, uint32_t n, steps::Expr& e, uint32_t depth,
                   bool calls) {
    if (i >= n || !(i = make_operand(p, cells, i, n, e.first, depth, calls))) return 0;
    steps::Op ops[steps::most_ops];
    uint32_t count = 0;
    bool invokes = e.first.read == Reading::invoke;
    while (const Cell* op = operator_word(cells + i, cells + n)) {
        Fast k = fast_kind(*op);
        if (k == Fast::none || i + 1 >= n || count == steps::most_ops) return 0;
        steps::Op& o = ops[count++];
        o.fast = uint8_t(k);
        o.word = cells[i];
        o.op = *op;
        o.at = uint8_t(i);
        if (!(i = make_operand(p, cells, i + 1, n, o.right, depth, calls))) return 0;
        if (o.right.read != Reading::invoke)
            o.apply = op_codes[uint32_t(o.right.read)][o.fast];
        else if (!plain_op(o.op))
            return 0;
        invokes |= o.right.read == Reading::invoke;
    }
    if (p.ops + count > steps::most_ops) return 0;
    e.first_op = p.ops;
    e.ops = uint8_t(count);
    std::copy(ops, ops + count, p.op + p.ops);
    p.ops += count;
    if (!invokes) choose_code(p, e);
    return i;
}
// One of the block's own expressions.
uint32_t make_expr(Program& p, uint32_t i, uint32_t n, steps::Expr& e, bool calls = false) {
    return make_expr(p, p.cells, i, n, e, 0, calls);
}

uint32_t expression_end(const Program& p, uint32_t i, uint32_t n, uint32_t depth);

// A callee's shape while a program is made, or nullptr where finding it
// allocated: the copied cells are no collector roots, so what they name is
// looked up no further then (the block is made again a little later).
const FuncShape* making_shape(const Cell& fn) {
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(fn);
    return memory::moves() == epoch ? shape : nullptr;
}

// The arguments a call through a path takes (f/ref: the fixed ones and
// those of the refinements it names, in spec order) where the path's head
// word holds a native, action or function whose arity cache is built and
// all of them are evaluated; -1 otherwise.
int32_t path_args(const Cell& path) {
    const Cell *at, *end;
    if (!cells_of(path, at, end) || !is(*at, Type::word)) return -1;
    const Cell* v = peek_value(*at);
    if (!v || !is_callable(type_of(*v)) || is(*v, Type::routine) || is(*v, Type::op) ||
        !is(cells(callable_more(*v))[1], Type::block))
        return -1;
    Node cache = cached_arity(*v);
    NamedRefinements named;
    if (!plan_refinements(cache, path, series_index(path) + 1, named)) return -1;
    Entries entries(cache);
    int32_t args = 0;
    bool active = true;
    for (uint32_t i = 0, next = 0; i < entries.n; ++i) {
        const Cell& e = entries.at(i);
        if (is(e, Type::refinement)) {
            active = next < named.count && named.at[next] == i;
            next += active;
        } else if (is(e, Type::typeset) && active && (e.header & kind_mask) != kind_return) {
            if (e.header & kind_mask) return -1;
            ++args;
        }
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
    if (is(cell, Type::path)) {
        int32_t args = path_args(cell);
        uint32_t j = args < 0 ? 0 : i + 1;
        for (int32_t a = 0; a < args && j; ++a) j = expression_end(p, j, n, depth + 1);
        return j;
    }
    if (is(cell, Type::get_path)) return 0;
    if (!is(cell, Type::word)) return i + 1;
    const Cell* v = peek_value(cell);
    if (!v || is(*v, Type::op) || is(*v, Type::unset)) return 0;
    if (!is_callable(type_of(*v)) || is(*v, Type::routine)) return i + 1;
    const FuncShape* shape = making_shape(*v);
    if (!shape || !plain_args(*shape)) return 0;  // one taken as it stands is not followed here
    uint32_t args = shape->args;
    uint32_t j = i + 1;
    for (uint32_t a = 0; a < args && j; ++a) j = expression_end(p, j, n, depth + 1);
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
// whose arguments are all expressions make_expr takes.
uint32_t make_call(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    if (i >= n || !is(p.cells[i], Type::word)) return 0;
    const Cell* v = peek_value(p.cells[i]);
    if (!v) return 0;
    Cell fn = *v;
    const FuncShape* shape = callable_shape(p, fn);
    if (!shape) return 0;
    s.kind = steps::Kind::call;
    s.word = p.cells[i];
    s.callee = fn;
    s.args = shape->args;
    return make_args(p, p.cells, i + 1, n, s.args, s.arg, 0);
}

// A branch block holding a set-word and one expression make_expr takes:
// kept in p (its index in `branch` + 1), else 0. (A branch of one
// expression alone is answered by the quick road for less than comparing
// its cells costs.)
uint8_t make_branch(Program& p, const Cell& block) {
    if (p.kept_branches == steps::most_branches || p.exprs == steps::most_exprs) return 0;
    Made made(p);
    uint32_t count = 0;
    const Cell* kept = keep_cells(p, block, count);
    if (kept && is(kept[0], Type::set_word)) {
        steps::Branch& b = p.branch[p.kept_branches];
        b.set = kept[0];
        b.expr = p.exprs++;
        if (make_expr(p, kept, 1, count, p.expr[b.expr], 1) == count) return ++p.kept_branches;
    }
    made.undo(p);
    return 0;
}

// Whether a block starts with a paren calling a function, which quick
// cannot answer: its branch is run without trying.
bool calls_first(const Cell& block) {
    const Cell *p, *end;
    if (!cells_of(block, p, end) || !is(*p, Type::paren) || !cells_of(*p, p, end) || !is(*p, Type::word))
        return false;
    const Cell* v = peek_value(*p);
    return v && is(*v, Type::function);
}

// if, unless or either (the value of the word at cell i) whose condition
// make_expr takes and whose branches are blocks (each kept where it can be,
// but after a set-word: its `target`); or return with such a value.
uint32_t make_control(Program& p, uint32_t i, uint32_t n, steps::Step& s, bool target = false) {
    if (i >= n || !is(p.cells[i], Type::word)) return 0;
    const Cell* v = peek_value(p.cells[i]);
    if (!v || !is(*v, Type::native)) return 0;
    uint32_t slot = control::slot(callable_code(*v));
    if (!slot || (slot > control::either && (target || slot != control::return_slot))) return 0;
    Cell fn = *v;
    uint32_t epoch = memory::moves();
    if (!control_shape_ok(fn, slot) || memory::moves() != epoch) return 0;
    const ControlShape& shape = control_shapes[slot];
    uint32_t j = make_expr(p, i + 1, n, s.expr);
    s.branches = uint8_t(j);
    for (uint32_t b = 1; j && b < control::arity[slot]; ++b, ++j)
        if (j >= n || !is(p.cells[j], Type::block) || !typeset::has(shape.e[b], Type::block)) return 0;
    for (uint32_t b = 1; j && !target && b < control::arity[slot]; ++b) {
        const Cell& block = p.cells[s.branches + b - 1];
        s.branch[b - 1] = make_branch(p, block);
        s.kept_branch |= s.branch[b - 1] != 0;
        s.run_branch[b - 1] = calls_first(block);
    }
    s.kind = steps::Kind::control;
    s.target = target;
    s.apart = target || s.kept_branch || slot == control::return_slot;
    s.word = p.cells[i];
    s.slot = uint8_t(slot);
    s.callee = fn;
    s.types = shape.e[0];
    return j;
}

// A value step: an expression make_expr takes, a calls step where a paren
// of its own calls a function.
uint32_t make_value(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    s.expr = steps::Expr{};
    uint32_t end = make_expr(p, i, n, s.expr, true);
    s.kind = s.expr.value ? steps::Kind::value : steps::Kind::calls;
    return end;
}

// The step of the expression at cell i into s: answers the cell after it,
// or 0 where even its end is not known.
uint32_t make_step(Program& p, uint32_t i, uint32_t n, steps::Step& s) {
    Made made(p);
    auto tried = [&](uint32_t end) {
        if (!end) made.undo(p);
        return end;
    };
    const Cell& cell = p.cells[i];
    uint32_t end = 0;
    if (is(cell, Type::set_word)) {
        s.set = cell;
        s.kind = steps::Kind::assign;
        if ((end = tried(make_expr(p, i + 1, n, s.expr)))) return end;
        if ((end = tried(make_call(p, i + 1, n, s)))) {
            s.target = true;
            return end;
        }
        if ((end = tried(make_control(p, i + 1, n, s, true)))) return end;
        if ((end = tried(make_value(p, i + 1, n, s))) && s.kind == steps::Kind::calls) {
            s.target = true;
            return end;
        }
    } else if (is(cell, Type::word)) {
        const Cell* v = peek_value(cell);
        bool callable = v && is_callable(type_of(*v));
        if (callable && (end = tried(make_control(p, i, n, s)))) return end;
        if (callable && (end = tried(make_call(p, i, n, s)))) return end;
        if (!callable && (end = tried(make_value(p, i, n, s)))) return end;
    } else {
        if ((end = tried(make_value(p, i, n, s)))) return end;
    }
    s = steps::Step{};
    return expression_end(p, i, n, 0);
}

// Whether a block starts with a value quick may answer: an inert literal,
// a word holding an inert value, or a paren.
bool starts_simply(const Cell& block) {
    const Cell *p, *end;
    if (!cells_of(block, p, end)) return false;
    if (!is(*p, Type::word)) return inert.literal[type_id(*p)] || is(*p, Type::paren);
    const Cell* v = peek_value(*p);
    return v && inert.held[type_id(*v)];
}

// Whether p, as a function's body, may answer a call without a run (see
// pure_value).
bool answers_whole(const Program& p) {
    const steps::Step& s = p.step[0];
    if (p.steps != 1 || s.kind != steps::Kind::control || s.next != p.count) return false;
    if (s.slot == control::return_slot) return true;
    if (s.apart) return false;
    for (uint32_t b = 1; b < control::arity[s.slot]; ++b)
        if (s.run_branch[b - 1] || !starts_simply(p.cells[s.branches + b - 1])) return false;
    return true;
}

}  // namespace

namespace walk {

// Makes p from the cells of c from its position on (c just read them): kept
// when some step is more than the interpreter's.
[[gnu::noinline]] void make_program(Program& p, const Code& c) {
    uint32_t n = c.end - c.pos;
    uint32_t epoch = memory::moves();
    std::memcpy(static_cast<void*>(p.cells), c.series->cells() + c.pos, n * sizeof(Cell));
    p.changes = memory::changes(c.node);
    p.count = uint8_t(n);
    p.steps = p.ops = p.exprs = p.parens = p.paren_used = p.calls = p.kept_branches = 0;
    // What a program saves against what finding and checking it costs: a
    // control step, a calls step or an assigned call pays for it, a single
    // value, assign or call does not.
    uint32_t worth = 0;
    for (uint32_t i = 0; i < n && p.steps < steps::most_steps;) {
        steps::Step s;
        uint32_t end = make_step(p, i, n, s);
        if (!end || end > n) break;
        s.start = uint8_t(i);
        s.next = uint8_t(end);
        s.check_after = end < n && is(p.cells[end], Type::word);
        if (s.check_after) s.after = p.cells[end];
        if (s.kind == steps::Kind::value || s.kind == steps::Kind::assign) choose_step(p, s);
        if (s.kind != steps::Kind::general) {
            bool pays = s.kind == steps::Kind::control || s.kind == steps::Kind::calls ||
                        (s.kind == steps::Kind::call && s.target);
            worth += pays ? 2 : 1;
        }
        p.step[p.steps++] = s;
        i = end;
    }
    p.made = worth >= 2;
    if (!p.made && memory::moves() != epoch) p.wait = 2;
    p.answers = p.made && answers_whole(p);
}

// Whether the parens p reads are unchanged since it kept them (checked
// after the block's own stamp: their handles come from its cells, and
// inner parens' from outer ones, which come first).
bool parens_same(const Program& p) {
    for (const steps::Paren *r = p.paren, *last = r + p.parens; r < last; ++r) {
        memory::Series* s = memory::buffer(r->node);
        if (s->changes != r->changes) return false;
#ifdef ZAN_DEBUG
        uint32_t len = (s->tail - s->head) / sizeof(Cell);
        if (len != r->index + r->count ||
            std::memcmp(s->cells() + r->index, p.paren_cells + r->at, r->count * sizeof(Cell)) != 0) {
            std::fprintf(stderr, "a paren's cells changed without a new stamp\n");
            std::abort();
        }
#endif
    }
    return true;
}

#ifdef ZAN_DEBUG
void check_unchanged(const Program& p, const Cell* live, uint32_t from) {
    if (std::memcmp(live + from, p.cells + from, (p.count - from) * sizeof(Cell)) == 0) return;
    std::fprintf(stderr, "a block's cells changed without a new stamp\n");
    std::abort();
}
#endif

}  // namespace walk

namespace {

// Whether c's block and the parens are unchanged since p was made (after
// something that may have run script code, at step cell `from`).
bool still_same(const Program& p, const Code& c, [[maybe_unused]] uint32_t index,
                [[maybe_unused]] uint32_t from) {
    memory::Series* s = memory::buffer(c.node);
    if (s->changes != p.changes || !parens_same(p)) return false;
#ifdef ZAN_DEBUG
    check_unchanged(p, s->cells() + index, from);
#endif
    return true;
}

// The callee of a step, when its word still holds the value it was made with.
[[gnu::always_inline]] inline const Cell* same_callee(const steps::Step& s) {
    const Cell* fn = peek_value(s.word);
    return fn && sites::same(*fn, s.callee) ? fn : nullptr;
}

// A callee and its arguments as a call step or an invoke paren takes them
// now (see prepare_call).
struct Prepared {
    const FuncShape* shape;
    Cell fn;
    Type type;
    Cell body;  // a function's
    uint32_t args, rest, falses;
    Cell arg[steps::most_args];
};

// The callee word holds and its `args` arguments, the expressions `expr`
// from `first`: false, with nothing done, where the word no longer holds the
// callee it was made with, finding its shape allocated (the program's cells
// are read no further then), or an argument is not quick or not of a type
// the callee takes.
[[gnu::always_inline]] inline bool prepare_call(const Program& p, const Cell& word, const Cell& callee,
                                                uint32_t args, uint32_t first, Prepared& call) {
    const Cell* fnp = peek_value(word);
    if (!fnp || !sites::same(*fnp, callee)) return false;
    call.fn = *fnp;
    call.type = type_of(call.fn);
    uint32_t epoch = memory::moves();
    const FuncShape* shape = func_shape(call.fn);
    if (!shape || shape->args != args || memory::moves() != epoch) return false;
    for (uint32_t a = 0; a < args; ++a) {
        const steps::Expr& e = p.expr[first + a];
        if (!e.value(p, e, call.arg[a]) || !typeset::has(shape->e[a], type_of(call.arg[a]))) return false;
    }
    call.args = args;
    call.shape = shape;
    bool function = call.type == Type::function;
    call.rest = function ? shape->rest : 0;
    call.falses = shape->falses;
    call.body = shape->body;
    if (function && shape->epoch != memory::moves()) call.body = cells(callable_more(call.fn))[0];
    return true;
}

// A prepared call made through `word` (the stacks have room for it): the
// callee and a frame pushed, the arguments above them, the result left in
// the guard slot. quiet: a function whose body may take a program, whose run
// counts whatever it stirs. InPlace: see run_body.
template <bool InPlace>
[[gnu::always_inline]] inline Status call_prepared(const Prepared& call, const Cell& word, bool& quiet,
                                                   Program* found = nullptr) {
    Cell* guard = stack::push(call.fn);
    bool function = call.type == Type::function;
    stack::Frame* frame = function ? stack::mark_interp_func(word) : stack::mark_interp_native(word);
    for (uint32_t a = 0; a < call.args; ++a) stack::push(call.arg[a]);
    Status st;
    if (function) {
        for (uint32_t k = 0; k < call.rest; ++k)
            stack::push((call.falses >> k) & 1 ? logic_cell(false) : none_cell());
        quiet = programmable(block_length(call.body));
        st = run_body<InPlace>(call.fn, call.body, frame, word, found);
    } else {
        quiet = false;
        st = run_fetched(call.fn, call.type, no_refinements, 0);
    }
    if (st) return st;
    return return_to_guard(guard, word);
}

// The program kept for c's cells from its position, made and still theirs;
// null otherwise. Unlike program_of it makes nothing and counts nothing.
Program* kept_program(const Code& c) {
    uint32_t n = c.end - c.pos;
    if (!programmable(n)) return nullptr;
    Program& p = steps::entry(c.node, c.pos);
    return p.node == c.node && p.index == c.pos && still_kept(p, c, n) ? &p : nullptr;
}

// The running function's locals read from `cells` while the object lives
// (a call's arguments before they are pushed).
struct LocalsAt {
    InnerLocals outer = inner_locals;
    LocalsAt(Node ctx, Cell* cells) { inner_locals.set(ctx, cells, memory::moves()); }
    ~LocalsAt() { inner_locals.set(outer.ctx, outer.cells, outer.epoch); }
};

// The value of a prepared call of a function without further locals whose
// body answers it without running anything: one simple expression, or one
// if, unless or either choosing a branch of one (or none), or return of one.
// Its arguments are the locals the body reads, and no frame is opened:
// nothing in it can fail or be seen. A body that needs a run may still
// answer as pure::answer answers. False, with nothing done, otherwise or
// where the stacks lack ample room for the frames a run would open; `found`
// then holds the body's program where one was found, for the run to take
// (and the function's shape learns whether its body runs).
[[gnu::noinline]] bool pure_value(Prepared& call, Cell& v, Program*& found) {
    const char* here = static_cast<const char*>(__builtin_frame_address(0));
    if (trace::on || here < stack::s.native_limit + (64 << 10) || stack::s.frame_top + 8 > stack::s.frame_end ||
        stack::s.top + call.args + 8 >= stack::s.end)
        return false;
    Code c = code_of(call.body);
    if (!programmable(c.end - c.pos)) {
        LocalsAt locals(callable_code(call.fn), call.arg);
        return quick_value(call.body, v);
    }
    found = kept_program(c);
    if (!found) return false;
    if (!found->answers) {
        call.shape->runs = true;
        return call.shape->pure && pure::answer(call.fn, call.arg, v);
    }
    LocalsAt locals(callable_code(call.fn), call.arg);
    const Program& p = *found;
    const steps::Step& s = p.step[0];
    Cell cond;
    if (!same_callee(s) || !s.expr.value(p, s.expr, cond) || !typeset::has(s.types, type_of(cond))) return false;
    if (s.slot == control::return_slot) {
        v = cond;
        return true;
    }
    uint32_t b = chosen_branch(s.slot, cond);
    return chosen_value(b ? p.cells + s.branches + b - 1 : nullptr, v);
}

// The end of a call step with a target: its value (on top, above the
// set-word in its frame) stored as finish_set stores it, in place where no
// one hears of it. (A change handler finish_set runs counts itself.)
[[gnu::always_inline]] inline void store_result(const Cell& set, Code& c, Status& st) {
    Cell* base = stack::s.base;
    if (trace::on || is(base[1], Type::unset) || !store_quiet(set, base[1])) {
        st = finish_set(c);
        return;
    }
    base[0] = base[1];
    stack::unwind();
}

// A call step: its arguments computed, checked and pushed above the guard
// and frame a call through its word opens, the callee run, the result in
// the guard slot (after the set-word's frame when it has a target). Status
// through st; ran tells whether the call may have run script code; false,
// with nothing done, where the interpreter must take it.
bool run_call(const Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st, bool& ran) {
    Prepared call;
    if (extended(s) || !prepare_call(p, s.word, s.callee, s.args, s.arg, call)) return false;
    if (stack::s.frame_top + 2 > stack::s.frame_end || stack::s.top + s.args + call.rest + 3 >= stack::s.end)
        return false;
    c.pos = index + s.next;
    stack::check_native_depth();
    if (s.target) {
        stack::mark_interp_native(s.set);
        stack::push(s.set);
    }
    uint32_t stirs = steps::stirs;
    bool quiet = true;
    Program* found = nullptr;
    if (Cell v; call.type == Type::function && !call.rest &&
                (call.shape->runs ? call.shape->pure && pure::answer(call.fn, call.arg, v)
                                  : pure_value(call, v, found)))
        stack::push(v);
    else
        st = call_prepared<false>(call, s.word, quiet, found);
    if (!st && s.target) store_result(s.set, c, st);
    ran |= !quiet || steps::stirs != stirs;
    return true;
}

// A call through a path as prepare_call prepares one through its word: its
// arguments checked by the typesets of the frame it was made for.
[[gnu::noinline]] bool prepare_path_call(const Program& p, const steps::Call& k, Prepared& call) {
    memory::Series* s = memory::buffer(series_node(k.path));
    uint32_t at = series_index(k.path), len = (s->tail - s->head) / sizeof(Cell);
    if (len != at + k.path_count ||
        std::memcmp(s->cells() + at, k.path_cells, k.path_count * sizeof(Cell)) != 0)
        return false;
    const Cell* fnp = peek_value(k.word);
    if (!fnp || !sites::same(*fnp, k.callee)) return false;
    for (uint32_t a = 0; a < k.args; ++a) {
        const steps::Expr& e = p.expr[k.arg + a];
        if (!e.value(p, e, call.arg[a]) || !typeset::has(k.path_types[a], type_of(call.arg[a]))) return false;
    }
    call.fn = *fnp;
    call.type = Type::function;
    call.args = k.args;
    call.rest = k.slots - k.args;
    call.body = cells(callable_more(call.fn))[0];
    return is(call.body, Type::block);
}

// A prepared call through a path: its frame's cells laid as the tree walk
// lays them for the refinements named, the body run.
[[gnu::noinline]] Status call_path(const Prepared& call, const steps::Call& k, bool& quiet) {
    Cell* guard = stack::push(call.fn);
    stack::Frame* frame = stack::mark_interp_func(k.word);
    uint64_t kinds = k.kinds;
    for (uint32_t i = 0, j = 0; i < k.slots; ++i, kinds >>= 2) {
        if (RefinedFrame::Slot(kinds & 3) == RefinedFrame::fetch)
            stack::push(call.arg[j++]);
        else
            push_slot(RefinedFrame::Slot(kinds & 3));
    }
    quiet = programmable(block_length(call.body));
    Status st = run_body<false>(call.fn, call.body, frame, k.word);
    if (st) return st;
    return return_to_guard(guard, k.word);
}

// An invoke paren's call, prepared where the stacks have room for it and
// the frames the tree walk opens around it (the paren's two and, for an
// operator's right operand, the operator's: `more`): false otherwise, the
// tree walk then raising the overflow where it would.
[[gnu::always_inline]] inline bool prepare_invoke(const Program& p, const steps::Call& k, Prepared& call, uint32_t more) {
    return (k.slots ? prepare_path_call(p, k, call) : prepare_call(p, k.word, k.callee, k.args, k.arg, call)) &&
           stack::native_room() &&
           stack::s.frame_top + 4 + more <= stack::s.frame_end &&
           stack::s.top + k.args + call.rest + 3 + more < stack::s.end;
}

// An invoke's call run as the tree walk runs it (a paren's standing for
// the paren's two frames): its value pushed at the top. stirred: the call
// may have changed cells.
[[gnu::always_inline]] inline Status invoke(const steps::Call& k, const Prepared& call, bool& stirred) {
    struct Paren {
        stack::Frame* end = stack::s.frame_end;
        explicit Paren(bool bare) { stack::s.frame_end -= bare ? 0 : 2; }
        ~Paren() { stack::s.frame_end = end; }
    } paren(k.bare);
    uint32_t stirs = steps::stirs;
    bool quiet = false;
    Status st = k.slots ? call_path(call, k, quiet) : call_prepared<true>(call, k.word, quiet);
    stirred = !quiet || steps::stirs != stirs;
    return st;
}

// An operand other than an invoke paren, as quick reads it.
bool pure_operand(const Program& p, const steps::Operand& o, Cell& v) {
    switch (o.read) {
        case Reading::literal: return read_operand<Reading::literal>(p, o, v);
        case Reading::word: return read_operand<Reading::word>(p, o, v);
        case Reading::paren: return read_operand<Reading::paren>(p, o, v);
        case Reading::call: return read_operand<Reading::call>(p, o, v);
        default: return false;
    }
}

// The tree walk taking an expression over from cell `at` of c's block, with
// v, its value so far, pushed at base: the operators from there on.
Status walk_on(Code& c, uint32_t at, Cell* base, const Cell& v) {
    stack::s.top = base;
    stack::push(v);
    c.pos = at;
    return infix_chain(c);
}

// Whether an operator may take v as its left operand before its right
// one, an invoke, is prepared: checked before the right operand runs.
[[gnu::always_inline]] inline bool number(const Cell& v) { return is(v, Type::integer) || is(v, Type::float_); }

// An operator whose right operand is an invoke (its call prepared), applied
// to v as the tree walk applies it: its frame opened with v, the call run in
// it, then the operator's fast kind or else its routine (which checks the
// right operand first). The value is left at base, or `routed` tells that
// the routine took it.
void invoke_right(const steps::Op& o, const steps::Call& k, const Prepared& call, Code& c, uint32_t at, Cell* base,
                  Cell& v, Status& st, bool& stirred, bool& routed) {
    // Its source, as infix_call takes it: an op! is no action.
    Cell op = make_cell(op_source(o.op), o.op.w1, o.op.w2, o.op.w3), name = o.word;
    stack::s.top = base;
    *base = v;
    stack::mark_interp_native(name);
    stack::s.top = base + 1;
    c.pos = k.bare ? at - o.at + k.end : at + 2;
    st = invoke(k, call, stirred);
    if (st) return;
    Fast kind = Fast(o.fast);
    routed = trace::on || !quick_apply(kind, v, base[1]);
    if (routed) {
        // Made with a plain shape: the right operand is checked as fetch_right checks it.
        if (const OpShape* shape = op_shape(op); shape && !typeset::has(shape->e[1], type_of(base[1])))
            expect_arg(op, name, 1, base[1]);
        st = apply_infix(op, type_of(op), kind, name);
        if (st) return;
        v = *base;
    }
    stack::unwind();
    if (routed && trace::on) [[unlikely]]
        trace::dispatch(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    *base = v;
}

// A calls step: its operands read and its invoke parens run as the tree
// walk runs them, in the frames it opens for them; the value left at base.
// Before a call has run, false (nothing done) where the interpreter must
// take the whole step. After it, whatever the steps cannot take (the cells
// changed, an operator rebound, a value quick would not take) the tree walk
// takes over from where the expression stands, and c.pos tells where the
// step ended. ran tells whether a call may have run script code.
[[gnu::noinline]] bool run_calls(const Program& p, const steps::Step& s, Code& c, uint32_t index, Status& st,
                                  bool& ran) {
    if (extended(s)) return false;
    Cell* base = stack::s.top;
    const steps::Expr& e = s.expr;
    Cell v;
    bool called = false, stirred = false;
    // A target's frame, opened as the tree walk opens it, before the first call.
    uint32_t more = s.target;
    auto open_target = [&] {
        if (!more) return;
        more = 0;
        stack::mark_interp_native(s.set);
        stack::push(s.set);
        base = stack::s.top;
    };
    // The tree walk takes the expression over from cell `from`, v its value so far.
    auto take_over = [&](uint32_t from) {
        ran = true;
        st = walk_on(c, from, base, v);
        if (!st && s.target) st = finish_set(c);
        return true;
    };
    if (e.first.read == Reading::invoke) {
        Prepared call;
        const steps::Call& k = p.call[e.first.expr];
        if (!prepare_invoke(p, k, call, more)) return false;
        open_target();
        c.pos = k.bare ? index + k.end : index + s.start + 1 + s.target;
        st = invoke(k, call, stirred);
        ran |= stirred;
        if (st) return true;
        v = *base;
        called = true;
    } else if (!pure_operand(p, e.first, v)) {
        return false;
    }
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        uint32_t at = index + o->at;
        if (stirred) {
            if (trace::on || !still_same(p, c, index, o->at)) return take_over(at);
            stirred = false;
        }
        const Cell* op = peek_value(o->word);
        bool same = op && sites::same(*op, o->op);
        Prepared call;
        if (same && o->right.read == Reading::invoke) {
            bool routed = false;
            const steps::Call& k = p.call[o->right.expr];
            if (number(v) && prepare_invoke(p, k, call, 1 + more)) {
                open_target();
                invoke_right(*o, k, call, c, at, base, v, st, stirred, routed);
                ran |= stirred;
                called = true;
                if (st) return true;
                if (!routed) continue;
                return take_over(o + 1 < last ? index + o[1].at : index + s.next);
            }
        } else if (Cell r; same && pure_operand(p, o->right, r) && quick_apply(Fast(o->fast), v, r)) {
            continue;
        }
        if (!called) return false;
        return take_over(at);
    }
    // A call may have edited the cells after the step, or made its next word an operator.
    if ((stirred && (trace::on || !still_same(p, c, index, s.next))) || extended(s)) {
        if (!called) return false;
        return take_over(index + s.next);
    }
    *base = v;
    stack::s.top = base + 1;
    c.pos = index + s.next;
    if (s.target) store_result(s.set, c, st);
    return true;
}

// The branch a control step chooses on cond, where it is kept: its value
// stored and pushed; false, with nothing done, where it is not kept or
// would not answer now.
[[gnu::always_inline]] inline bool kept_branch(const Program& p, const steps::Step& s, const Cell& cond) {
    uint32_t b = chosen_branch(s.slot, cond);
    if (!b || !s.branch[b - 1]) return false;
    stack::check_native_depth();
    const steps::Branch& kept = p.branch[s.branch[b - 1] - 1];
    const steps::Expr& e = p.expr[kept.expr];
    Cell v;
    if (!e.value(p, e, v) || !store_quiet(kept.set, v)) return false;
    stack::push(v);
    return true;
}

// A control step after a set-word whose chosen branch needs no run (none,
// or one simple expression), as set_word_chosen answers it: the value
// stored and pushed; false, with nothing done, otherwise.
[[gnu::noinline]] bool assign_chosen(const Program& p, const steps::Step& s, const Cell& cond) {
    if (stack::s.frame_top + 1 >= stack::s.frame_end) return false;
    stack::check_native_depth();
    uint32_t b = chosen_branch(s.slot, cond);
    Cell value;
    if (!store_chosen(s.set, s.slot, b ? p.cells + s.branches + b - 1 : nullptr, value)) return false;
    stack::push(value);
    return true;
}

// if, unless or either as sited answers it (see there), or return as
// quick_return answers it: ran tells whether a branch was run.
[[gnu::always_inline]] inline bool run_control(const Program& p, const steps::Step& s, Code& c, uint32_t index,
                                               Status& st, bool& ran) {
    const Cell* fnp = same_callee(s);
    Cell cond;
    if (!fnp || !s.expr.value(p, s.expr, cond) || !typeset::has(s.types, type_of(cond)) || extended(s) ||
        !room_for_call(control::arity[s.slot]))
        return false;
    c.pos = index + s.next;
    if (s.apart) [[unlikely]] {
        if (s.target) return assign_chosen(p, s, cond);
        if (s.kept_branch && kept_branch(p, s, cond)) return true;
        if (s.slot == control::return_slot) {
            if (!return_lands()) return false;
            land_return(cond, st);
            return true;
        }
    }
    ran |= answer_control(s.callee, s.word, s.slot, cond, p.cells + s.branches, st, s.run_branch);
    return true;
}

// Holds a program while a run uses it: nothing refills it meanwhile.
struct Pin {
    Program& p;
    explicit Pin(Program& p) : p(p) { ++p.pins; }
    ~Pin() { --p.pins; }
};

}  // namespace

namespace walk {

// The steps of p over the cells of c (checked the program's), then the rest
// of the block by the interpreter from where they stopped.
// Whatever may run script code or leaves the steps adds to steps::stirs (a
// run ended by an exit is not taken as quiet: see run_loop_body).
[[gnu::noinline]] Status run_program(Program& p, Code& c, Cell* base) {
    Pin pin(p);
    uint32_t index = c.pos;
    bool ran = false;  // something since the last check may have run script code
    const steps::Step *s = p.step, *last = p.step + p.steps;
    for (; s < last; ++s) {
        if (ran) {
            ++steps::stirs;
            c.pos = index + s->start;
            if (trace::on || !still_same(p, c, index, s->start)) [[unlikely]]
                break;
            ran = false;
        }
        if (s->run) {
            if (s->run(p, *s, base)) continue;
        } else if (s->kind != steps::Kind::general) {
            c.pos = c.start = index + s->start;
            stack::s.top = base;
            Status st = stack::ok;
            bool done;
            if (s->kind == steps::Kind::control) {
                done = run_control(p, *s, c, index, st, ran);
            } else if (s->kind == steps::Kind::call) {
                done = run_call(p, *s, c, index, st, ran);
            } else {
                // Its own flags: the others' stay in registers.
                Status calls_st = stack::ok;
                bool calls_ran = false;
                done = run_calls(p, *s, c, index, calls_st, calls_ran);
                st = calls_st;
                ran |= calls_ran;
                // Taken over by the tree walk, it ended elsewhere.
                if (done && !st && c.pos != index + s->next) break;
            }
            if (st) {
                // An exit out of a run branch or call: what ran is counted
                // here (a short block runs without counting itself).
                if (ran) ++steps::stirs;
                return st;
            }
            if (done) continue;
        }
        // The interpreter's: from the step's first cell, to where it ends now.
        ++steps::stirs;
        c.pos = c.start = index + s->start;
        stack::s.top = base;
        if (Status st = interpret_one(c, value_at(c, c.pos))) return st;
        ran = true;
        if (c.pos != index + s->next) break;
    }
    if (s == last) {
        c.pos = index + last[-1].next;
        if (c.pos == index + p.count) {
            if (ran) ++steps::stirs;
            return stack::ok;
        }
    }
    // The rest by the interpreter, from where the steps stopped.
    ++steps::stirs;
    return interpret_rest(c, base);
}

}  // namespace walk

}  // namespace zan::interp
