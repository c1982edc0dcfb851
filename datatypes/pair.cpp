// pair!: x in w2, y in w3, both int32; w1 unused.
//
// Integer steps go through integer!'s checked operator: zero divisors and
// INT_MIN / -1 raise; an overflowing or uneven step hands the operation to
// point2D!. A float operand never reaches an int32 unchecked: out of range it
// moves the operation to point2D! as well.
#include "datatypes/pair.h"

#include <cmath>
#include <string>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/integer.h"
#include "datatypes/mold.h"
#include "datatypes/point.h"
#include "datatypes/scalar.h"
#include "runtime/errors.h"
#include "runtime/random.h"

namespace zan::pair {

namespace {

// Order matters: field_of and field_of_word answer a 1-based position in this list, so eval_path
// and pick take 1 as x and 2 as y.
constexpr std::initializer_list<const char*> fields = {"x", "y"};

// A float as a component: truncated; not finite or out of range is refused.
int32_t component(double d, const Cell& offender) {
    // Truncating comes before the range test, so 2147483647.5 is judged as 2147483647. The refusal
    // must not return: casting a NaN or an out-of-range double to int32 is undefined.
    if (!std::isfinite(d) || integer::float_out_of_range(std::trunc(d))) scalar::invalid_arg(offender);
    return int32_t(std::trunc(d));
}

// Serves both the make and the to action, so the two convert alike. The spec in args[1] decides
// everything; args[0] is only overwritten with the result.
void make(actions::Args args, Type) {
    const Cell spec = args[1];
    switch (type_of(spec)) {
    case Type::pair: args[0] = spec; return;
    case Type::integer: args[0] = pair_cell(int_of(spec), int_of(spec)); return;
    case Type::float_: {
        int32_t v = component(float_of(spec), spec);
        args[0] = pair_cell(v, v);
        return;
    }
    case Type::block: {
        uint32_t n;
        const Cell* v = scalar::block_values(spec, n);
        int32_t xy[2];
        // Checked before the loop reads v[0] and v[1]. Values after the second are ignored, so [1
        // 2.9 7] gives 1x2.
        if (n < 2) scalar::malconstruct(spec);
        for (int i = 0; i < 2; ++i) {
            if (is(v[i], Type::integer)) xy[i] = int_of(v[i]);
            else if (is(v[i], Type::float_)) xy[i] = component(float_of(v[i]), v[i]);
            else scalar::malconstruct(spec);
        }
        args[0] = pair_cell(xy[0], xy[1]);
        return;
    }
    case Type::point2d:
        // Each coordinate is truncated toward zero on its own: (1.9, -1.9) becomes 1x-1.
        args[0] = pair_cell(component(point_coord(spec, 0), spec), component(point_coord(spec, 1), spec));
        return;
    default: {
        Cell loaded;
        if (!scalar::load_first(spec, Type::pair, loaded)) scalar::bad_to_arg(Type::pair, spec);
        args[0] = loaded;
        // The loaded cell may carry a newline mark from its source text, which must not follow the
        // new pair into a block.
        clear_newline(args[0]);
    }
    }
}

int32_t form(const Cell& v, Node buffer, bool, int32_t budget) {
    std::string text(integer::form_signed(pair_x(v)));
    text += 'x';
    text += integer::form_signed(pair_y(v));
    return mold::append(buffer, text, budget);
}

int32_t mold(const Cell& v, Node buffer, actions::MoldFlags, bool, int32_t budget, int32_t) {
    return form(v, buffer, false, budget);
}

// The operation done again with the pair as a point2D!.
void as_points(actions::Args args, int op) {
    args[0] = to_point(args[0]);
    point::do_math(args, op);
}

void eval_path(Cell& result, const Cell& parent, const actions::PathStep& s) {
    int32_t field = scalar::field_of(*s.element, fields);
    // Runs before the read and the set alike, so below this line field is 1 or 2 and each else
    // branch can mean y.
    if (field < 1 || field > 2) scalar::invalid_path(s);
    if (!s.value_to_set) {
        result = integer_cell(field == 1 ? pair_x(parent) : pair_y(parent));
        return;
    }
    const Cell& value = *s.value_to_set;
    // Stricter than make: a float is refused here, not truncated.
    if (!is(value, Type::integer)) scalar::invalid_type_of(value);
    // The write goes to the cell that target finds for the parent, and the component that isn't
    // set is read back from that same cell.
    Cell& p = scalar::target(parent);
    if (field == 1) set_pair(p, int_of(value), pair_y(p));
    else set_pair(p, pair_x(p), int_of(value));
    // A set-path answers the assigned value, not the changed pair.
    result = value;
}

void pick(actions::Args args, int32_t index) {
    const Cell& by = args[1];
    if (is(by, Type::word)) {
        // A word replaces the index the caller passed; 0 means it names neither field.
        index = scalar::field_of_word(by, fields);
        if (index == 0) scalar::cannot_use(by, args[0]);
    }
    if (index < 1 || index > 2) scalar::out_of_range(by);
    args[0] = integer_cell(index == 1 ? pair_x(args[0]) : pair_y(args[0]));
}

// Orders by x and looks at y only when the x are equal, so 1x9 sorts before 2x0. The components
// are compared, not subtracted, as a difference could overflow. A right side that is neither a
// pair nor a point2D! answers -2, outside the -1 to 1 of an ordering.
int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    if (is(b, Type::point2d)) return point::compare(to_point(a), b, op);
    if (!is(b, Type::pair)) return -2;
    if (pair_x(a) != pair_x(b)) return pair_x(a) < pair_x(b) ? -1 : 1;
    if (pair_y(a) != pair_y(b)) return pair_y(a) < pair_y(b) ? -1 : 1;
    return 0;
}

void absolute(actions::Args args) {
    set_pair(args[0], integer::abs(pair_x(args[0])), integer::abs(pair_y(args[0])));
}

// The minimum component has no negation: overflow, as for absolute.
void negate(actions::Args args) {
    int32_t x = pair_x(args[0]), y = pair_y(args[0]);
    // Both components are tested before either is negated, so an overflow leaves args[0] as it
    // was.
    if (x == INT32_MIN || y == INT32_MIN) errors::fire(errors::id::overflow);
    set_pair(args[0], -x, -y);
}

void reverse(actions::Args args, const Cell*, const Cell*) {
    set_pair(args[0], pair_y(args[0]), pair_x(args[0]));
}

// One component rounded by integer!'s round; a float answer is truncated.
int32_t round_one(int32_t v, const Cell* scale, const actions::RoundRefs& r) {
    Cell cell[2] = {integer_cell(v), none_cell()};
    // A copy of the refinements keeps the caller's rounding mode while the scale is swapped for
    // this component's own.
    actions::RoundRefs one = r;
    one.to = scale;
    integer::round(cell, one);
    if (is(cell[0], Type::integer)) return int_of(cell[0]);
    // A float scale can give a float answer: 7 to the nearest 2.5 is 7.5, stored as 7.
    return component(float_of(cell[0]), cell[0]);
}

void round(actions::Args args, const actions::RoundRefs& r) {
    if (r.to && is(*r.to, Type::money)) scalar::not_related(Type::money);
    Cell sx, sy;
    const Cell *scale_x = r.to, *scale_y = r.to;
    // A pair scale is split so that each component has its own: 7x8 rounded to 5x3 gives 5x9. Any
    // other scale, or null for none, serves both components.
    if (r.to && is(*r.to, Type::pair)) {
        sx = integer_cell(pair_x(*r.to));
        sy = integer_cell(pair_y(*r.to));
        scale_x = &sx;
        scale_y = &sy;
    }
    int32_t x = round_one(pair_x(args[0]), scale_x, r);
    int32_t y = round_one(pair_y(args[0]), scale_y, r);
    set_pair(args[0], x, y);
}

void random_(actions::Args args, bool seed, bool secure, bool) {
    int32_t x = pair_x(args[0]), y = pair_y(args[0]);
    if (seed) {
        // The seed doesn't depend on the order of the components: 3x5 and 5x3 both seed with 6.
        random::seed(x ^ y);
        args[0] = unset_cell();
        return;
    }
    // x is drawn first: one seed gives one pair whatever the compiler
    int32_t rx = random::int_range(secure, x);
    int32_t ry = random::int_range(secure, y);
    set_pair(args[0], rx, ry);
}

// An action slot takes only the arguments, so these wrappers each fix the operator that do_math
// passes on.
void add_(actions::Args args) { do_math(args, integer::add); }
void subtract_(actions::Args args) { do_math(args, integer::subtract); }
void multiply_(actions::Args args) { do_math(args, integer::multiply); }
void divide_(actions::Args args) { do_math(args, integer::divide); }
void remainder_(actions::Args args) { do_math(args, integer::remainder); }
void and_t(actions::Args args) { do_math(args, integer::and_); }
void or_t(actions::Args args) { do_math(args, integer::or_); }
void xor_t(actions::Args args) { do_math(args, integer::xor_); }

}  // namespace

void make_at(Cell& cell, int32_t x, int32_t y) { cell = pair_cell(x, y); }
Cell* make_in(const Cell& block, int32_t x, int32_t y) {
    return block::rs_append(block, pair_cell(x, y));
}

// A float holds 24 significant bits, so a component beyond 16777216 in magnitude may be rounded.
Cell to_point(const Cell& p) {
    return point_cell(Type::point2d, float(pair_x(p)), float(pair_y(p)));
}

// args[0] stays untouched until the last line, because as_points redoes the whole operation from
// the original operands.
void do_math(actions::Args args, int op) {
    const Cell right = args[1];
    int32_t rx, ry;
    switch (type_of(right)) {
    case Type::integer: rx = ry = int_of(right); break;
    case Type::pair: rx = pair_x(right); ry = pair_y(right); break;
    case Type::float_:
    case Type::percent: {
        double f = float_of(right);
        // Truncating the factor would lose its fraction (0.5 would become 0), so these two always
        // run as points: 3x4 times 0.5 gives 1.5 and 2. An infinite divisor is let through, an
        // infinite factor is not.
        if (op == integer::multiply || op == integer::divide) {
            bool bad = op == integer::divide ? std::isnan(f) : !std::isfinite(f);
            if (bad) scalar::invalid_arg(right);
            as_points(args, op);
            return;
        }
        if (!std::isfinite(f)) scalar::invalid_arg(right);
        if (integer::float_out_of_range(std::trunc(f))) {
            as_points(args, op);
            return;
        }
        // The other operators use the whole part: 3x4 + 1.9 gives 4x5.
        rx = ry = int32_t(std::trunc(f));
        break;
    }
    case Type::point2d: as_points(args, op); return;
    default: scalar::invalid_type_of(right);
    }
    Cell step = integer_cell(0);
    int32_t x = integer::do_math_op(pair_x(args[0]), rx, op, &step);
    // Noted before the second call, which shares step. In 7x8 / 2 the x step is uneven and the y
    // step exact, yet the whole pair must go to point2D!, giving 3.5 and 4.
    bool exact = is(step, Type::integer);
    int32_t y = integer::do_math_op(pair_y(args[0]), ry, op, &step);
    if (!exact || !is(step, Type::integer)) {
        as_points(args, op);
        return;
    }
    set_pair(args[0], x, y);
}

void init() {
    actions::Row row;
    row.make = make;
    row.random = random_;
    row.to = make;
    row.form = form;
    row.mold = mold;
    row.eval_path = eval_path;
    row.compare = compare;
    row.absolute = absolute;
    row.add = add_;
    row.divide = divide_;
    row.multiply = multiply_;
    row.negate = negate;
    row.remainder = remainder_;
    row.round = round;
    row.subtract = subtract_;
    row.and_t = and_t;
    row.or_t = or_t;
    row.xor_t = xor_t;
    row.pick = pick;
    row.reverse = reverse;
    datatype::register_type(Type::pair, Type::any, "pair!", row);
}

}  // namespace zan::pair
