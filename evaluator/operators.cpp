// Operators: the fast kinds of those whose routines have a fast path on
// numbers (fast_apply and its inline halves in walk_internal.h), and the
// calls of operators after a value, which the tree walk makes. Integer and
// float arithmetic and comparisons through operators (and comparisons of two
// characters) take the fast path without a frame when the right operand is a
// literal or a word holding such a value.
#include "evaluator/walk_internal.h"

namespace zan::interp {

using namespace walk;

namespace walk {

// An operator from a function: the library's modulo function (//) when it
// has its C++ body, whose answer integers take without a call.
[[gnu::noinline]] Fast function_fast_kind(const Cell& op) {
    static uint32_t body = 0;
    if (op_source(op) != Type::function) return Fast::none;
    if (!body) body = routines::find_body("modulo");
    const Cell& code = cells(callable_more(op))[2];
    return body && is(code, Type::integer) && uint32_t(int_of(code)) == body ? Fast::modulo : Fast::none;
}

// The operator's result in place of its left operand, or false (nothing
// changed) when the operands need the operator's routine: other types, float
// equality, a division by zero or one that overflows, modulo and remainder
// past int_pair_apply.
bool fast_apply(Fast kind, Cell& left, const Cell& right) {
    if (is(left, Type::money) || is(right, Type::money)) {
        int op = kind == Fast::add        ? integer::add
                 : kind == Fast::subtract ? integer::subtract
                 : kind == Fast::multiply ? integer::multiply
                                          : -1;
        return op >= 0 && money::fast_math(left, right, op);
    }
    double a, b;
    if (!as_float(left, a) || !as_float(right, b) || kind == Fast::modulo || kind == Fast::remainder) return false;
    // Orderings of floats are exact; float equality is tolerant, so it takes
    // the compare routine.
    if (!is(left, Type::integer) || !is(right, Type::integer))
        return kind != Fast::eq && kind != Fast::ne && float_apply(kind, left, a, b);
    int32_t x = int_of(left), y = int_of(right);
    if (kind == Fast::divide) {
        if (y == 0 || (x == INT32_MIN && y == -1)) return false;
        left = x % y ? float_cell(a / b) : integer_cell(x / y);
        return true;
    }
    if (int_pair_apply(kind, left, x, y)) return true;
    // A sum, difference or product past 32 bits: a float, rounded from the
    // exact value as a 64-bit integer's would be.
    left = float_cell(kind == Fast::add ? a + b : kind == Fast::subtract ? a - b : a * b);
    return true;
}

// --- operator calls ------------------------------------------------------------------

// fn by value, as fill_func_shape takes it.
[[gnu::noinline]] const OpShape* fill_op_shape(const Cell fn, OpShape& shape) {
    const Signature& sig = signature(fn);
    shape.more = callable_more(fn);
    shape.epoch = memory::moves();
    shape.plain = sig.params == 2 && sig.fixed == 2 && !sig.refinements && !sig.locals && !sig.returns &&
                  sig.param(0).kind == ArgKind::evaluated && sig.param(1).kind == ArgKind::evaluated;
    shape.e[0] = sig.params > 0 ? sig.param(0).types : Cell{};
    shape.e[1] = sig.params > 1 ? sig.param(1).types : Cell{};
    return shape.plain ? &shape : nullptr;
}

}  // namespace walk

namespace {

// The right operand of an operator whose routine takes two plain
// arguments: both checked as fetch_infix's walk checks them.
[[gnu::always_inline]] inline Status fetch_right(const Cell& fn, const OpShape& shape, Code& c,
                                                 const Cell& name) {
    Cell e0 = shape.e[0], e1 = shape.e[1];
    if (!typeset::has(e0, type_of(*stack::s.base))) expect_arg(fn, name, 0, *stack::s.base);
    const Cell* p = value_at(c, c.pos);
    if (!p) [[unlikely]] {
        Cell word = spec_word(fn, 1);
        errors::fire(errors::id::no_arg, &name, &word);
    }
    if (Status st = eval_value(c, *p, Infix::stop); st != stack::ok) return st;
    const Cell& v = stack::s.top[-1];
    if (!typeset::has(e1, type_of(v))) [[unlikely]]
        expect_arg(fn, name, 1, v);
    return stack::ok;
}

}  // namespace

namespace walk {

// The right operand of an operator from a native or action (its left one is
// slot 0, just above the top), then the fast answer or the routine: what
// fetch_general does for such a call, and does for the rest.
Status fetch_infix(const Cell& fn, Type t, Code& c, const Cell& name) {
    ++stack::s.top;  // cover the left operand before anything allocates
    const OpShape* shape = op_shape(fn);
    if (!shape) [[unlikely]] {
        --stack::s.top;
        return fetch_general(fn, &c, name, nullptr, 0, mode::word, true);
    }
    Fast fast = pending_fast;
    pending_fast = Fast::none;
    if (Status st = fetch_right(fn, *shape, c, name); st != stack::ok) return st;
    return apply_infix(fn, t, fast, name);
}

// Calls an operator (c.pos just past its word) on the value on top; its fast
// kind, if any, is tried once its operands are fetched.
Status infix_call(Code& c, const Cell& name, const Cell& op_value, Fast kind) {
    pending_fast = kind;
    // Made whole, not patched: a narrow write read back by a wide copy stalls.
    Cell op = make_cell(op_source(op_value), op_value.w1, op_value.w2, op_value.w3);
    Cell* callee_slot = hold_operator(op_value);
    Type t = type_of(op);
    if (trace::on || (t != Type::native && t != Type::action)) {
        if (Status st = call_from_code(op, &c, name, nullptr, 0, mode::word, Called::infix); st != stack::ok) return st;
        land_in_callee_slot(callee_slot);
        return stack::ok;
    }
    // What call_from_code does for an operator from a native or action, untraced.
    stack::check_native_depth();
    stack::mark_interp_native(name);
    Status st = fetch_infix(op, t, c, name);
    if (st != stack::ok) return st;
    stack::unwind();
    if (trace::on) [[unlikely]]  // turned on by the right operand
        trace::emit(trace::event::return_, nullptr, -1, stack::s.top - 1, &name);
    land_in_callee_slot(callee_slot);
    return stack::ok;
}

}  // namespace walk

}  // namespace zan::interp
