// What the evaluator's files share: the tree walk (interpreter.cpp) and the
// faster executors that spare it work on the commonest shapes of code. Each keeps
// what it found about some cells or some callee and checks it before use;
// what does not check out falls back to the tree walk with nothing seen.
//
//   interpreter.cpp     the tree walk: expressions, argument fetching, calls,
//                       block runs (signature.cpp: what a call takes)
//   operators.cpp       operators: their fast kinds on numbers (fast_apply)
//                       and their calls after a value
//   program_decoder.cpp block programs made: blocks run again and again
//                       decoded into steps, each given its code
//   program_runner.cpp  block programs run: the steps taken while their
//                       cells are unchanged, the rest left to the tree walk; and
//                       calls answered from their body's program
//                       (program_internal.h: what the two share)
//   form_compile.cpp    forms made: a block parsed into units (form.h)
//   form_run.cpp        forms run: what a program leaves past its steps, and
//                       every block under ZAN_FORMS (forms.cpp: the table)
//
// Here: the shapes they share, the globals they read, and the functions on
// the hot path that must stay inline in every file that calls them. The
// rest of each executor is declared here and defined in its own file.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/money.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/block_steps.h"
#include "evaluator/dispatch.h"
#include "evaluator/form.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/natives.h"
#include "evaluator/natives_control.h"
#include "evaluator/natives_math.h"
#include "evaluator/routines.h"
#include "evaluator/signature.h"
#include "evaluator/state.h"
#include "evaluator/trace.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::interp::walk {

using dispatch::max_refinements;
using dispatch::no_refinements;
using steps::Program;

inline Cell* cells(Node n) { return memory::buffer(n)->cells(); }

inline uint32_t length(Node n) {
    memory::Series* s = memory::buffer(n);
    return (s->tail - s->head) / sizeof(Cell);
}

// --- words and their values (interpreter.cpp) ----------------------------------------

// The global context's values (globals, in evaluator/state.h), read again
// after drop_moved marked them stale.
[[gnu::noinline]] void read_globals();

[[gnu::always_inline]] inline void refresh_globals() {
    if (globals.ctx == stale_context) [[unlikely]]
        read_globals();
}

// The fields of the object ctx, whose method is being called, made near
// (see ObjectFields in evaluator/state.h).
[[gnu::noinline]] void read_object_fields(Node ctx);
[[gnu::always_inline]] inline void enter_object(Node ctx) {
    if (ctx != object_fields.ctx) [[unlikely]]
        read_object_fields(ctx);
}

// inner_locals (evaluator/state.h): the innermost function body run's.
[[gnu::always_inline]] inline bool inner_local(Node ctx) { return ctx == inner_locals.ctx; }

// A word's value slot when its context has values now, else nullptr; never
// raises. Inline because every word evaluated and every operator look-ahead
// comes here: a context is two cells, the context cell first, whose w2 holds
// the values node (or the value-stack position of a stack-held context).
[[gnu::always_inline]] inline Cell* peek_value(const Cell& word) {
    Node ctx = word_context(word);
    int32_t index = word_index(word);
    if (ctx == globals.ctx && index >= 0) [[likely]]
        return globals.cells + index;
    if (!ctx || index < 0) [[unlikely]]
        return nullptr;
    refresh_globals();
    if (ctx == globals.ctx) return globals.cells + index;
    if (inner_local(ctx)) return inner_locals.cells + index;
    const Cell& cc = memory::buffer(ctx)->cells()[0];
    if (cc.w2 == 0) [[unlikely]]
        return nullptr;
    if (has_flag(cc, header::context_on_stack)) return stack::slot_at(cc.w2) + index;
    return memory::buffer(cc.w2)->cells() + index;
}

// peek_value for a word that mostly holds a global, an operator's or a
// callee's: the rest out of line, so that the code around stays small.
[[gnu::noinline]] Cell* peek_value_apart(const Cell& word);
[[gnu::always_inline]] inline Cell* peek_global(const Cell& word) {
    Node ctx = word_context(word);
    int32_t index = word_index(word);
    if (ctx == globals.ctx && index >= 0) [[likely]]
        return globals.cells + index;
    return peek_value_apart(word);
}

// Stores a set-word's value where nothing can hear of it or fail: a plain
// store into a resolved slot unless the context is an object's with a change
// handler. False, with nothing stored, when context::set must do it.
bool store_quiet_local(const Cell& word, Cell* slot, const Cell& value);

// Whether a word's context has no change handler to hear of a store: the
// globals and the running function's locals (peek_value just read them).
[[gnu::always_inline]] inline bool unheard(Node ctx) {
    return ctx == globals.ctx || inner_local(ctx);
}

[[gnu::always_inline]] inline bool store_quiet(const Cell& word, const Cell& value) {
    Cell* slot = peek_value(word);
    if (!slot) return false;
    if (unheard(word_context(word))) [[likely]] {
        *slot = value;
        return true;
    }
    return store_quiet_local(word, slot, value);
}

// The field of an object named by a word (the object being the value `head`
// of a path's first word): read, or set when no handler hears of it.
[[gnu::always_inline]] inline bool object_field_of(const Cell& head, const Cell& word, const Cell* value,
                                                   Cell& owner, Cell& out) {
    if (!is(head, Type::object) || !is(word, Type::word)) return false;
    owner = head;
    Cell field = word;
    return object::path_field(owner, field, value, out);
}

// --- operators' fast kinds on numbers (operators.cpp) --------------------------------

// Operators with a fast path on numbers (Fast, in evaluator/state.h).
bool fast_apply(Fast kind, Cell& left, const Cell& right);
// The fast kinds of operator sources, by action and native number: add,
// divide, multiply, remainder and subtract; and~, or~ and xor~; equal?,
// not-equal?, strict-equal? and the orderings.
struct FastKinds {
    Fast action[64] = {};
    Fast native[128] = {};
    constexpr FastKinds() {
        action[11] = Fast::add, action[12] = Fast::divide, action[13] = Fast::multiply;
        action[16] = Fast::remainder, action[18] = Fast::subtract;
        action[21] = Fast::and_, action[23] = Fast::or_, action[24] = Fast::xor_;
        native[25] = Fast::eq, native[26] = Fast::ne, native[27] = Fast::strict_eq, native[28] = Fast::lt;
        native[29] = Fast::gt, native[30] = Fast::le, native[31] = Fast::ge;
    }
};

inline constexpr FastKinds fast_kinds;
[[gnu::noinline]] Fast function_fast_kind(const Cell& op);

// The fast kind of a native or action (of type t) by its code; none for
// the rest.
[[gnu::always_inline]] inline Fast fast_kind_of(Type t, uint32_t code) {
    if (t == Type::action) return code < 64 ? fast_kinds.action[code] : Fast::none;
    if (t == Type::native) return code < 128 ? fast_kinds.native[code] : Fast::none;
    return Fast::none;
}

// An operator's. Inline: every operator met is asked for its kind.
[[gnu::always_inline]] inline Fast fast_kind(const Cell& op) {
    Type src = op_source(op);
    if (src == Type::action || src == Type::native) return fast_kind_of(src, callable_code(op));
    return function_fast_kind(op);
}

inline bool number(const Cell& v) { return is(v, Type::integer) || is(v, Type::float_); }

// Operands the fast path may look at: numbers, and amounts of money.
inline bool operand(const Cell& v) { return number(v) || is(v, Type::money); }

// Two numbers as floats: arithmetic and orderings inline (float equality is
// tolerant: the compare routine decides it).
[[gnu::always_inline]] inline bool float_apply(Fast kind, Cell& left, double a, double b) {
    switch (kind) {
        case Fast::add: left = float_cell(a + b); return true;
        case Fast::subtract: left = float_cell(a - b); return true;
        case Fast::multiply: left = float_cell(a * b); return true;
        case Fast::divide: left = float_cell(a / b); return true;
        case Fast::lt: left = logic_cell(a < b); return true;
        case Fast::gt: left = logic_cell(a > b); return true;
        case Fast::le: left = logic_cell(a <= b); return true;
        case Fast::ge: left = logic_cell(a >= b); return true;
        default: return false;
    }
}

// Two integers answered inline; false for a result past 32 bits and a
// division (fast_apply decides those).
[[gnu::always_inline]] inline bool int_pair_apply(Fast kind, Cell& left, int32_t a, int32_t b) {
    int32_t r;
    switch (kind) {
        case Fast::add:
            if (__builtin_add_overflow(a, b, &r)) return false;
            left = integer_cell(r);
            return true;
        case Fast::subtract:
            if (__builtin_sub_overflow(a, b, &r)) return false;
            left = integer_cell(r);
            return true;
        case Fast::multiply:
            if (__builtin_mul_overflow(a, b, &r)) return false;
            left = integer_cell(r);
            return true;
        case Fast::eq:
        case Fast::strict_eq: left = logic_cell(a == b); return true;
        case Fast::ne: left = logic_cell(a != b); return true;
        case Fast::lt: left = logic_cell(a < b); return true;
        case Fast::gt: left = logic_cell(a > b); return true;
        case Fast::le: left = logic_cell(a <= b); return true;
        case Fast::ge: left = logic_cell(a >= b); return true;
        case Fast::modulo: {
            // What modulo's C++ body answers: operands whose magnitudes add
            // up within 32 bits, a divisor other than zero.
            int64_t m = b < 0 ? -int64_t(b) : b;
            if (!b || (a < 0 ? -int64_t(a) : a) + m > INT32_MAX) return false;
            r = int32_t(a % m);
            left = integer_cell(r < 0 ? r + int32_t(m) : r);
            return true;
        }
        case Fast::remainder:
            // The routine raises the errors.
            if (!b || (a == INT32_MIN && b == -1)) return false;
            left = integer_cell(a % b);
            return true;
        case Fast::and_: left = integer_cell(a & b); return true;
        case Fast::or_: left = integer_cell(a | b); return true;
        case Fast::xor_: left = integer_cell(a ^ b); return true;
        default: return false;
    }
}

// A number as a float.
[[gnu::always_inline]] inline bool as_float(const Cell& v, double& d) {
    if (is(v, Type::float_)) {
        d = float_of(v);
        return true;
    }
    if (!is(v, Type::integer)) return false;
    d = double(int_of(v));
    return true;
}

// An operator on two numbers, or a comparison of two characters, l and r,
// answered inline into v: false where fast_apply must look further (an
// integer result past 32 bits, a division, float equality) or for other
// types.
[[gnu::always_inline]] inline bool pair_apply(Fast kind, Cell& v, const Cell& l, const Cell& r) {
    if (is(l, Type::integer) && is(r, Type::integer)) return int_pair_apply(kind, v, int_of(l), int_of(r));
    double a, b;
    if (as_float(l, a) && as_float(r, b)) return float_apply(kind, v, a, b);
    // Characters compare by code point.
    return is(l, Type::char_) && is(r, Type::char_) && kind >= Fast::eq && kind <= Fast::ge &&
           int_pair_apply(kind, v, int_of(l), int_of(r));
}

// An operator on two numbers answered in place, all inline but
// the rarer integer cases fast_apply decides; false (nothing changed) when
// the operator's routine must answer.
[[gnu::always_inline]] inline bool quick_apply(Fast kind, Cell& left, const Cell& right) {
    if (is(left, Type::integer) && is(right, Type::integer))
        return int_pair_apply(kind, left, int_of(left), int_of(right)) || fast_apply(kind, left, right);
    return pair_apply(kind, left, left, right);
}

// --- what stands for itself, and cells read in place -------------------------------

// Types whose literal evaluates to itself, and types a word's value may
// have to stand for itself (not called, not an error).
struct Inert {
    bool literal[256] = {};
    bool held[256] = {};
    constexpr Inert() {
        for (int t = 0; t < 256; ++t) literal[t] = held[t] = true;
        for (Type t : {Type::op, Type::native, Type::action, Type::function, Type::routine, Type::unset})
            literal[int(t)] = held[int(t)] = false;
        for (Type t : {Type::word, Type::set_word, Type::get_word, Type::lit_word, Type::paren, Type::path,
                       Type::get_path, Type::lit_path, Type::set_path, Type::issue})
            literal[int(t)] = false;
    }
};

inline constexpr Inert inert;

// The operator held by the word at q (before end), or nullptr: as
// infix_chain, a word without a value is no operator either.
[[gnu::always_inline]] inline const Cell* operator_word(const Cell* q, const Cell* end) {
    if (q >= end || !is(*q, Type::word)) return nullptr;
    const Cell* op = peek_value(*q);
    return op && is(*op, Type::op) ? op : nullptr;
}

// The cells of a block or paren from its index, read in place (good until
// anything allocates): false when it has none.
[[gnu::always_inline]] inline bool cells_of(const Cell& block, const Cell*& p, const Cell*& end) {
    memory::Series* s = memory::buffer_inline(series_node(block));
    uint32_t at = series_index(block);
    uint32_t len = (s->tail - s->head) / sizeof(Cell);
    if (at >= len) return false;
    p = s->cells() + at;
    end = s->cells() + len;
    return true;
}

// --- operator calls (operators.cpp) --------------------------------------------------

// pending_fast (evaluator/state.h): the fast kind of the operator whose call
// infix_call is opening.
Status infix_call(Code& c, const Cell& name, const Cell& op_value, Fast kind);

// OpShape and op_shapes: see evaluator/state.h.
[[gnu::noinline]] const OpShape* fill_op_shape(const Cell fn, OpShape& shape);

[[gnu::always_inline]] inline const OpShape* op_shape(const Cell& fn) {
    Node more = callable_more(fn);
    const OpShape& shape = op_shapes[more & 15];
    if (shape.more == more && shape.epoch == memory::moves()) [[likely]]
        return shape.plain ? &shape : nullptr;
    return fill_op_shape(fn, op_shapes[more & 15]);
}

Status fetch_infix(const Cell& fn, Type t, Code& c, const Cell& name);

// The tree walk taking an expression over from cell `at` of c's block, with
// v, its value so far, pushed at base: the operators from there on
// (interpreter.cpp).
Status walk_on(Code& c, uint32_t at, Cell* base, const Cell& v);

// --- calls in the tree walk (interpreter.cpp) ----------------------------------------

// The arguments of any call by the callee's signature, one at a time: the
// refinements a path names or an apply block gives, an operator's right
// operand; then a native or action runs, and a function or routine gets its
// locals.
Status fetch_general(const Cell& fn, Code* c, const Cell& name, const Cell* path, uint32_t path_pos, int mode,
                     bool infix);
// Raises expect-arg for the spec's word at spec_at (see Param).
[[noreturn]] void expect_arg(const Cell& fn, const Cell& name, uint32_t spec_at, const Cell& value);

// FuncShape and func_shapes: see evaluator/state.h.

[[gnu::noinline]] const FuncShape* fill_func_shape(const Cell fn, FuncShape& shape);
// The shape from the second slot of fn's pair, filled there or in the first.
[[gnu::noinline]] const FuncShape* paired_func_shape(const Cell fn, uint32_t slot);

[[gnu::always_inline]] inline const FuncShape* func_shape(const Cell& fn) {
    Node more = callable_more(fn);
    uint32_t slot = shape_slot(more);
    FuncShape& shape = func_shapes[slot];
    if (shape.more == more && shape.epoch == memory::moves()) [[likely]]
        return shape.covered ? &shape : nullptr;
    return paired_func_shape(fn, slot);
}

// Once a call's arguments are in place: a native or action runs with the
// refinements given; a function or routine gets its locals (false for
// /local, none for the rest) and is left to the caller.
[[gnu::always_inline]] inline Status run_fetched(const Cell& fn, Type t, const int32_t* refs,
                                                 int32_t local_count) {
    switch (t) {
        case Type::native: {
            natives::Fn entry = natives::entry(int(callable_code(fn)));
            if (!entry) errors::fire(errors::id::not_done);
            return entry(0, refs);
        }
        case Type::action: {
            dispatch::Entry entry = dispatch::entry(int(callable_code(fn)));
            if (!entry) errors::fire(errors::id::not_done);
            entry(refs);
            return stack::ok;
        }
        default:
            if (local_count > 0) {
                stack::push(logic_cell(false));
                for (int32_t k = 1; k < local_count; ++k) stack::push(none_cell());
            }
            return stack::ok;
    }
}

// An elementary native (see natives::elementary) called on n arguments
// without a frame: they go where it reads them, above the top. False where
// the stack has no room, or where it did not answer ok (it has no effects:
// the call is left to the general case).
[[gnu::always_inline]] inline bool call_elementary(natives::Fn entry, const Cell* args, uint32_t n, Cell& v) {
    Cell* top = stack::s.top;
    if (top + n + 1 >= stack::s.end) return false;
    Cell* base = stack::s.base;
    for (uint32_t a = 0; a < n; ++a) top[a] = args[a];
    stack::s.base = top;
    stack::s.top = top + n;
    Status st = entry(0, no_refinements);
    v = *top;
    stack::s.base = base;
    stack::s.top = top;
    return st == stack::ok;
}

// An operator (a native or action) applied to the operands its frame holds,
// both checked: by its fast kind where that answers, else by its routine.
[[gnu::always_inline]] inline Status apply_infix(const Cell& fn, Type t, Fast fast, const Cell& name) {
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::call, nullptr, -1, &fn, &name);
    else if (fast != Fast::none && (pair_apply(fast, stack::s.base[0], stack::s.base[0], stack::s.base[1]) ||
                                    fast_apply(fast, stack::s.base[0], stack::s.base[1])))
        return stack::ok;
    return run_fetched(fn, t, no_refinements, 0);
}

// A call's result moved from the top to its callee slot, which becomes the top.
[[gnu::always_inline]] inline void land_in_callee_slot(Cell* callee_slot) {
    move_fresh(stack::s.top[-1], *callee_slot);
    stack::s.top = callee_slot + 1;
}

// An operator's call, as a prefix call keeps its callee in the callee slot
// below its frame: the operator takes the left operand's slot on top (its
// code may drop every other reference to it), and the left operand lies just
// above the top, to become slot 0 of the call. Answers the callee slot, where the
// result lands.
[[gnu::always_inline]] inline Cell* hold_operator(const Cell& op) {
    Cell* callee_slot = stack::s.top - 1;
    Cell left = *callee_slot;
    *callee_slot = op;
    *stack::push_slot() = left;
    --stack::s.top;
    return callee_slot;
}

// A call's frame closed and its result moved to the callee slot below it.
[[gnu::always_inline]] inline Status return_to_callee_slot(Cell* callee_slot, const Cell& name) {
    stack::unwind();
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    land_in_callee_slot(callee_slot);
    return stack::ok;
}

Status finish_set(Code& c);

// An evaluated argument of a call (its typeset `types`, its spec word's
// place i) from c's cursor, checked, as a plain call fetches it.
Status fetch_argument(const Cell& fn, const Cell& types, uint32_t i, Code& c, const Cell& name);

// --- which blocks may have programs (see program_of) ----------------------------

// Whether the n cells from p may have a program. A block shorter than
// fewest_cells is looked for only where it is a loop's body (whose runs
// after the first find their program without looking) or starts with a
// set-word or a path or ends with a block: elsewhere a lone call or value
// gains less from a program than looking for it costs.
[[gnu::always_inline]] inline bool programmable(const Cell* p, uint32_t n, bool loop = false) {
    if (n >= steps::fewest_cells) return true;
    return n >= 2 && (loop || is(p[0], Type::set_word) || is(p[0], Type::path) || is(p[n - 1], Type::block));
}

// Whether a block may have a program (see programmable), and so counts its
// own possible edits.
[[gnu::always_inline]] inline bool block_programmable(const Cell& block) {
    const Cell *p, *end;
    return cells_of(block, p, end) && programmable(p, uint32_t(end - p));
}

// --- block programs (program_decoder.cpp, program_runner.cpp) -----------------------

[[gnu::noinline]] void make_program(Program& p, const Code& c);
// program_of for a block whose entry is not its own: a possible edit, and
// a sight of the block (see steps::missed), its program made where that
// claims the entry (see steps::sights_to_claim). nullptr.
[[gnu::noinline]] Program* entry_missed(const Code& c);
// The value of a call of fn (a function whose body is `body`) with its
// frame's cells at frame (its arguments checked), answered from its body's
// program where that answers (whole, or by the return its first step
// chooses) and nothing traces: false, with nothing
// done, otherwise; found then holds the body's program where one was found,
// for the run to take. (Functions' shapes learn when not to ask:
// FuncShape::skips_answer.)
[[gnu::noinline]] bool answer_call(const Cell& fn, const Cell& body, const Cell* frame, Cell& v, Program** found);
#ifdef ZAN_DEBUG
// Stops the run where the n cells kept of series s from index (its last
// ones, where `whole`) differ from its own though its stamp reads the same:
// a writer that does not stamp.
void check_kept(memory::Series* s, uint32_t index, const Cell* kept, uint32_t n, bool whole);
#endif

// Whether the parens p reads are unchanged since it kept them (checked
// after the block's own stamp: their handles come from its cells, and
// inner parens' from outer ones, which come first): parens_same, or in
// line (parens_same_inline).
[[gnu::always_inline]] inline bool parens_same_inline(const Program& p) {
    for (const steps::KeptParen *r = p.paren, *last = r + p.parens; r < last; ++r) {
        memory::Series* s = memory::buffer(r->node);
        if (s->changes != r->changes) return false;
#ifdef ZAN_DEBUG
        check_kept(s, r->index, p.paren_cells + r->at, r->count, true);
#endif
    }
    return true;
}
bool parens_same(const Program& p);

// Whether p is a program of the n cells of series s from index as they are
// now: the stamps it kept still read the same (InLine: its parens' checked
// in line).
template <bool InLine = false>
[[gnu::always_inline]] inline bool matches_block(const Program& p, memory::Series* s,
                                              [[maybe_unused]] uint32_t index, uint32_t n) {
    if (p.length != n || s->changes != p.changes || (p.parens && !(InLine ? parens_same_inline(p) : parens_same(p))))
        return false;
#ifdef ZAN_DEBUG
    check_kept(s, index, p.cells, p.count, false);
#endif
    return true;
}

// The expressions of c from its position to its end, each leaving its value
// at base. Inline: run_frameless's own loop.
[[gnu::always_inline]] inline Status interpret_rest(Code& c, Cell* base) {
    while (const Cell* p = value_at(c, c.pos)) {
        stack::s.top = base;
        c.start = c.pos;
        if (Status st = eval_value(c, *p); st != stack::ok) return st;
    }
    return stack::ok;
}

// The rest of a block from c's position by its form where it has one (the
// form given, while the block reads as it was parsed), else by the walk.
[[gnu::noinline]] inline Status run_by_form(Code& c, Cell* base, form::Form* given = nullptr) {
    form::Form* f =
        given && given->node == c.node && given->index == c.pos && given->changes == memory::changes(c.node)
            ? given
            : form::of(c);
    if (f) return form::run(*f, c, base);
    return interpret_rest(c, base);
}

// A block not given a program yet (or any block under ZAN_FORMS): by the
// walk, or by its form under ZAN_FORMS. Out of line, off the programs' road.
[[gnu::noinline]] inline Status run_unprogrammed(Code& c, Cell* base, form::Form* given = nullptr) {
    return forms_only ? run_by_form(c, base, given) : interpret_rest(c, base);
}

[[gnu::noinline]] Status run_program(Program& p, Code& c, Cell* base);
// p's steps over c's cells from s (a step whose code was tried and did not
// answer: `tried`), then the rest of the block by the tree walk.
[[gnu::noinline]] Status run_steps(Program& p, Code& c, Cell* base, const steps::Step* s, const steps::Step* tried);

// The program of c's cells from its position, where one is kept and they
// are still its cells: a block is made one on its second run, and made again
// a few runs after its cells changed. A block that may have one but runs
// without adds to steps::possible_edits (the tree walk may change cells).
[[gnu::always_inline]] inline Program* program_of(const Code& c, bool unedited, bool loop) {
    // The loop's last run of the body took this program and added no
    // possible edit, and nothing ran since (unedited): its cells are unchanged (and its entry is still its
    // own), or it is walked as its last run found.
    if (Program* q = steps::last_loop_body; unedited && q) {
        if (q == &steps::not_worth_keeping) ++steps::possible_edits;
        if (q == &steps::not_worth_keeping || q == &steps::unprogrammable) return q;
        if (q->node == c.node && q->index == c.pos) [[likely]]
            return q;
    }
    uint32_t n = c.end - c.pos;
    if (!programmable(c.series->cells() + c.pos, n, loop)) return &steps::unprogrammable;
    uint32_t slot = steps::slot_of(c.node, c.pos);
    if (!steps::owns(slot, steps::Position{c.node, c.pos})) [[unlikely]]
        return entry_missed(c);
    Program& p = steps::table[slot];
    p.used = true;
    if (p.made && matches_block(p, c.series, c.pos, n)) [[likely]]
        return &p;
    ++steps::possible_edits;
    if (p.pins) return nullptr;
    if (p.made) {
        p.made = false;
        p.wait = 8;
    } else if (!p.wait) {
        return &steps::not_worth_keeping;
    } else if (--p.wait == 0 && !forms_only) {  // (ZAN_FORMS: no program is run)
        make_program(p, c);
    }
    return nullptr;
}

// The natives that choose a branch (if, unless, either) and return, by
// their codes: a program's control step or a form's call may run them in place.
namespace control {
constexpr uint32_t if_ = 1, unless = 2, either = 3, return_ = 80;
// Its arguments; 0 for another native.
constexpr uint32_t arity(uint32_t code) {
    return code == either ? 3 : code == if_ || code == unless ? 2 : code == return_ ? 1 : 0;
}
// The most any takes: the room a step leaves for a call counts them all.
constexpr uint32_t most = 3;
}  // namespace control

// The branch if, unless or either (by its code) takes on cond: 1 or 2, or 0
// for none.
[[gnu::always_inline]] inline uint32_t chosen_branch(uint32_t slot, const Cell& cond) {
    bool truthy = is_truthy(cond);
    return slot == control::either ? (truthy ? 1 : 2) : truthy == (slot == control::if_) ? 1 : 0;
}

// --- block runs (interpreter.cpp) ----------------------------------------------------

// Values held in a locals context while its function runs point at the
// frame's argument base; the caller's are put back on any way out.
// (The context cell's w2 is the values reference: see peek_value.)
// The run's context and values are the inner locals peek_value reads
// first; the enclosing run's come back with the caller's values.
class LocalsScope {
public:
    [[gnu::always_inline]] LocalsScope(Node ctx)
        : ctx_(ctx), outer_ctx_(inner_locals.ctx), outer_epoch_(inner_locals.epoch),
          outer_cells_(inner_locals.cells) {
        Cell& cc = memory::buffer(ctx)->cells()[0];
        saved_ = cc.w2;
        cc.w2 = stack::position(stack::s.base);
        inner_locals.set(ctx, stack::s.base, memory::moves());
    }
    [[gnu::always_inline]] ~LocalsScope() {
        memory::buffer(ctx_)->cells()[0].w2 = saved_;
        if (outer_epoch_ == memory::moves())
            inner_locals.set(outer_ctx_, outer_cells_, outer_epoch_);
        else
            inner_locals.set(stale_context, nullptr, 0);
    }

private:
    Node ctx_;
    uint32_t saved_;
    Node outer_ctx_;
    uint32_t outer_epoch_;
    Cell* outer_cells_;
};

// A block run near the frame limit or the value stack's (see
// stack::frameless_room): as a traced run with no callback takes it, with a
// frame for itself (and one more where it counts as two).
[[gnu::noinline]] Status run_near_limit(const Cell& block, Leave leave, uint32_t frames);

// A block run outside traced runs, without a frame: its results go on from
// the top it found, and it counts as `frames` frames in the call depth (see
// stack::open_frameless). Tracing is off throughout: it can come on only in a
// traced run. Its value is left as `leave` says (in the result slot: the top
// left where the run found it). Loop: a loop's
// body, whose program and the count of possible edits at its start are noted for the
// next run (again: the loop ran it last and nothing ran since). found, form:
// see BlockRun::program and BlockRun::form.
template <bool Loop>
[[gnu::always_inline]] inline Status run_frameless(const Cell& block, Leave leave, uint32_t frames, bool again,
                                                   steps::Program* found, form::Form* form) {
    Code c = code_of(block);
    // A loop's body run again in place, its last run taken without frames
    // and no possible edit since, has the room that run had.
    bool unedited = Loop && again && steps::edits_at_loop_body == steps::possible_edits;
    if (!unedited && !stack::frameless_room(frames)) [[unlikely]]
        return run_near_limit(block, leave, frames);
    struct Run {
        Code* saved = current;
        stack::Frame* end = stack::s.frame_end;
        Run(Code* c, uint32_t frames) {
            stack::open_frameless(frames);
            current = c;
        }
        ~Run() {
            current = saved;
            stack::s.frame_end = end;
        }
    } run(&c, frames);
    Cell* base = stack::s.top;
    Program* program = found ? found : program_of(c, unedited, Loop);
    // ZAN_FORMS: the block is left to its form (see run_unprogrammed).
    if (forms_only) [[unlikely]]
        program = nullptr;
    if constexpr (Loop) {
        steps::last_loop_body = program;
        steps::edits_at_loop_body = steps::possible_edits;
    }
    // (A found program whose first step was passed has none coded.)
    Status st = !program ? run_unprogrammed(c, base, form)
                : !program->made ? interpret_rest(c, base)
                : found && found->first ? run_steps(*program, c, base, program->step + found->first, nullptr)
                                        : run_program(*program, c, base);
    if (st != stack::ok) return st;
    if (stack::s.top == base) stack::push(unset_cell());
    if (leave == Leave::in_result_slot) {
        *stack::s.base = *base;
        stack::s.top = base;
    } else {
        stack::s.top = base + 1;
    }
    return stack::ok;
}

// A function's Zan body run in its frame (the top one, its arguments in
// place): its locals context points at them meanwhile. InPlace: the block's
// run made here, not called (where the caller's own code stays small).
template <bool InPlace = true>
[[gnu::always_inline]] inline Status run_function_body(const Cell& fn, const Cell& body, stack::Frame* frame,
                                              const Cell& name, steps::Program* found = nullptr) {
    bool was_tracing = trace::on;
    if (fn.header & 0x200) trace::on = false;
    if (trace::on) [[unlikely]]
        trace::emit(trace::event::prolog, nullptr, -1, &fn, &name);
    Status st;
    {
        LocalsScope locals(function::context_node(fn));
        frame->header |= stack::bits::func_entry;
        st = run_block<InPlace ? Made::in_place : Made::called>(
            body, {.leave = Leave::in_result_slot, .program = found});
        frame->header &= ~stack::bits::func_entry;
    }
    if (st == Status::return_ || st == Status::exit) st = stack::ok;
    if (trace::on) [[unlikely]] {
        // The body's result lies at the top: the callback's frame goes above it.
        ++stack::s.top;
        trace::emit(trace::event::epilog, nullptr, -1, &fn, &name);
        --stack::s.top;
    }
    // Only a body run untraced puts tracing back: `trace true/false`
    // inside a traced function keeps its effect.
    if (fn.header & 0x200) trace::on = was_tracing;
    return st;
}

}  // namespace zan::interp::walk
