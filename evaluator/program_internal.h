// What the block programs' decoder (program_decoder.cpp) and runner
// (program_runner.cpp) share: how an operand is read and whether a step's
// expression would go on past it, both inline on the hot path: the codes the
// decoder gives each step and the runner's calls steps read operands through
// them.
#pragma once

#include "evaluator/walk_internal.h"

namespace zan::interp::walk {

// A table of f(i, j, ...) for each i below N, j below the next bound and
// so on, each a constant (std::integral_constant).
template <size_t N, size_t... More, class F>
constexpr auto table_of(F f) {
    return [f]<size_t... I>(std::index_sequence<I...>) {
        if constexpr (sizeof...(More) == 0)
            return std::array{f(std::integral_constant<size_t, I>())...};
        else
            return std::array{table_of<More...>(
                [f](auto... j) { return f(std::integral_constant<size_t, I>(), j...); })...};
    }(std::make_index_sequence<N>());
}

// The value word holds, where it is still the value a step took when it
// was made (made); else null.
[[gnu::always_inline]] inline const Cell* holds(const Cell& word, const Cell& made) {
    const Cell* v = peek_value(word);
    return v && steps::same_bits(*v, made) ? v : nullptr;
}

// The values of n argument expressions from p.expr[first] into out, each of
// a type its typeset takes (open: bit a, argument a's takes all but unset):
// false otherwise.
[[gnu::always_inline]] inline bool typed_args(const Program& p, uint32_t first, uint32_t n, const Cell* types,
                                              Cell* out, uint32_t open = 0) {
    for (uint32_t a = 0; a < n; ++a) {
        const steps::Expr& e = p.expr[first + a];
        if (!e.value(p, e, out[a]) || !(open >> a & 1 ? !is(out[a], Type::unset)
                                                      : typeset::has(types[a], type_of(out[a]))))
            return false;
    }
    return true;
}

// The value of an elementary function's call while its word still holds it
// and its arguments are what it takes; false otherwise. Nothing in it can
// fail or be seen, so it runs without a frame: its arguments go where it
// reads them, above the top.
[[gnu::noinline, gnu::no_stack_protector]] inline bool elementary_value(const Program& p, const steps::Call& k,
                                                                       Cell& v) {
    if (!holds(k.word, k.callee)) return false;
    Cell args[steps::most_call_args];
    if (!typed_args(p, k.arg, k.args, k.types, args)) return false;
    // A routine or a reading action: no stack at all.
    if (!k.entry) [[unlikely]] {
        if (!k.routine) return block::quick::takes(args[0]) && k.reading(args, v);
        k.routine(args);
        v = args[0];
        return true;
    }
    return call_elementary(k.entry, args, k.args, v);
}

// A word's value slot where the word is a global, one of the running
// function's locals or (Fields) a field of the last method's object (see
// ObjectFields), the words steps mostly read and store: false for the rest,
// which peek_value finds.
template <bool Fields = true>
[[gnu::always_inline]] inline bool near_slot(const Cell& word, Cell*& slot) {
    Node ctx = word_context(word);
    int32_t index = word_index(word);
    if (ctx == globals.ctx && index >= 0) [[likely]] {
        slot = globals.cells + index;
        return true;
    }
    if (inner_local(ctx) && index >= 0) [[likely]] {
        slot = inner_locals.cells + index;
        return true;
    }
    if (!Fields || ctx != object_fields.ctx || index < 0) return false;
    slot = object_fields.values + index;
    return true;
}

// A near word (see near_slot) set to v where no one hears of it: a global
// or a local stored; an object's field stored and marked assigned, as a set
// through its context does, where its owner has no hooks. False, with
// nothing stored, for the rest.
[[gnu::always_inline]] inline bool near_store(const Cell& word, const Cell& v) {
    Node ctx = word_context(word);
    int32_t index = word_index(word);
    if (ctx == globals.ctx && index >= 0) [[likely]] {
        globals.cells[index] = v;
        return true;
    }
    if (inner_local(ctx) && index >= 0) [[likely]] {
        inner_locals.cells[index] = v;
        return true;
    }
    if (ctx != object_fields.ctx || index < 0 || object::hooks_node(object_fields.cell[1])) return false;
    object_fields.values[index] = v;
    set_flag(object_fields.words[index], header::field_assigned);
    return true;
}

// The field a path's two cells name (obj/field, the object its head word
// holds now) read into v, or set to *value, as the tree walk reads and sets
// it first; false, with nothing done, where the walk must look further.
[[gnu::always_inline]] inline bool field_value(const Cell* kept, const Cell* value, Cell& v) {
    const Cell* head = peek_value(kept[0]);
    Cell owner;
    return head && object_field_of(*head, kept[1], value, owner, v);
}

// An operand's value as quick reads it; false where quick would not.
template <steps::Read R>
[[gnu::always_inline]] inline bool read_operand(const Program& p, const steps::Operand& o, Cell& v) {
    if constexpr (R == steps::Read::word) {
        // Globals and locals first (a stale inner context matches no word).
        Cell* near;
        const Cell* slot = near_slot<false>(o.cell, near) ? near : peek_value(o.cell);
        if (!slot || !inert.held[type_id(*slot)]) return false;
        v = *slot;
        return true;
    } else if constexpr (R == steps::Read::literal) {
        v = o.cell;
        return true;
    } else if constexpr (R == steps::Read::paren) {
        const steps::Expr& e = p.expr[o.expr];
        return e.value(p, e, v) && inert.held[type_id(v)];
    } else if constexpr (R == steps::Read::choice) {
        const steps::Choice& k = p.choice[o.expr];
        return k.value_of(p, k, v);
    } else if constexpr (R == steps::Read::field) {
        return field_value(p.paren_cells + o.expr, nullptr, v) && inert.held[type_id(v)];
    } else {
        return elementary_value(p, p.call[o.expr], v);
    }
}

// An operand other than an invoke, as quick reads it.
[[gnu::always_inline]] inline bool read_any(const Program& p, const steps::Operand& o, Cell& v) {
    switch (o.read) {
        case steps::Read::literal: return read_operand<steps::Read::literal>(p, o, v);
        case steps::Read::word: return read_operand<steps::Read::word>(p, o, v);
        case steps::Read::paren: return read_operand<steps::Read::paren>(p, o, v);
        case steps::Read::call: return read_operand<steps::Read::call>(p, o, v);
        case steps::Read::choice: return read_operand<steps::Read::choice>(p, o, v);
        case steps::Read::field: return read_operand<steps::Read::field>(p, o, v);
        case steps::Read::invoke: return false;
    }
    return false;
}

// Whether an operator's word still holds the operator it was made with
// (Near: found as near_slot finds it, false where it is not near).
template <bool Near>
[[gnu::always_inline]] inline bool op_stands(const steps::Op& o) {
    Cell* op;
    if constexpr (Near) return near_slot(o.word, op) && steps::same_bits(*op, o.op);
    op = peek_global(o.word);
    return op && steps::same_bits(*op, o.op);
}

// A literal's cell, or a near word's value slot (see near_slot).
template <steps::Read R>
[[gnu::always_inline]] inline bool near_operand(const steps::Operand& o, const Cell*& at) {
    if constexpr (R == steps::Read::literal) {
        at = &o.cell;
        return true;
    }
    Cell* slot = nullptr;
    bool near = near_slot(o.cell, slot);
    at = slot;
    return near;
}

// Operands read without a call where their words are near.
template <steps::Read A, steps::Read B>
constexpr bool near_reads =
    (A == steps::Read::literal || A == steps::Read::word) && (B == steps::Read::literal || B == steps::Read::word);

// One operator on two near operands (see near_slot): its value into v
// where the operator's word holds what it was made with and pair_apply
// answers; false, with nothing done, where the full code must look.
template <steps::Read A, steps::Read B, Fast K>
[[gnu::always_inline]] inline bool near_binary(const Program& p, const steps::Expr& e, Cell& v) {
    const steps::Op& o = p.op[e.first_op];
    const Cell *l, *r;
    return near_operand<A>(e.first, l) && op_stands<true>(o) && near_operand<B>(o.right, r) &&
           pair_apply(K, v, *l, *r);
}

// Operators on near operands, each a literal or word (see near_binary), in
// turn: the value into v, or false, with nothing done, where the full code
// must look.
template <steps::Read A>
[[gnu::always_inline]] inline bool near_chain(const Program& p, const steps::Expr& e, Cell& v) {
    const Cell* l;
    if (!near_operand<A>(e.first, l)) return false;
    Cell x = *l;
    for (const steps::Op *o = p.op + e.first_op, *last = o + e.ops; o < last; ++o) {
        const Cell* r;
        if (!(o->right.read == steps::Read::literal ? near_operand<steps::Read::literal>(o->right, r)
                                                : near_operand<steps::Read::word>(o->right, r)) ||
            !op_stands<true>(*o) || !pair_apply(Fast(o->fast), x, x, *r))
            return false;
    }
    v = x;
    return true;
}

// Whether an expression's first operand and each operator's right one are
// all as `takes` asks.
template <class F>
bool all_operands(const Program& p, const steps::Expr& e, F takes) {
    return takes(e.first) && std::all_of(p.op + e.first_op, p.op + e.first_op + e.ops,
                                         [&](const steps::Op& o) { return takes(o.right); });
}

// Whether the cell after a step would extend its expression now. Near: a
// word after it that is not near (see near_slot) counts as extending, for
// the full code to look.
template <bool Near = false>
[[gnu::always_inline]] inline bool extended(const steps::Step& s) {
    if (!s.check_after) return false;
    Cell* v;
    if (near_slot<Near>(s.after, v)) return is(*v, Type::op);
    if constexpr (Near) return true;
    v = peek_value(s.after);
    return !v || is(*v, Type::op);
}

// The code of a call step s of p of an action done in place (see
// dispatch::Quick) whose series, a word or a literal, is one it takes now;
// null for the rest (the calls of a site that meets other series would try
// it in vain).
steps::StepFn action_step(const Program& p, const steps::Step& s);

}  // namespace zan::interp::walk
