// What the block programs' decoder (program_decoder.cpp) and runner
// (program_runner.cpp) share: how an operand is read and whether a step's
// expression would go on past it. Both are inline on the hot path: the codes
// the decoder gives each step and the runner's calls steps read operands
// through them.
#pragma once

#include "evaluator/walk_internal.h"

namespace zan::interp::walk {

using Reading = steps::Read;

// The value of an elementary function's call while its word still holds it
// and its arguments are what it takes; false otherwise (program_runner.cpp).
[[gnu::noinline]] bool elementary_value(const Program& p, const steps::Call& k, Cell& v);


// The values of choices by their native (see steps::Choice): false, with
// nothing done, where a choice may not be answered now (program_runner.cpp).
bool case_value(const Program& p, const steps::Choice& k, Cell& v);
bool switch_value(const Program& p, const steps::Choice& k, Cell& v);
bool control_value(const Program& p, const steps::Choice& k, Cell& v);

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
    } else if constexpr (R == Reading::choice) {
        const steps::Choice& k = p.choice[o.expr];
        return k.value_of(p, k, v);
    } else {
        return elementary_value(p, p.call[o.expr], v);
    }
}

// Whether the cell after a step would extend its expression now.
[[gnu::always_inline]] inline bool extended(const steps::Step& s) {
    if (!s.check_after) return false;
    const Cell* v = peek_value(s.after);
    return !v || is(*v, Type::op);
}

}  // namespace zan::interp::walk
