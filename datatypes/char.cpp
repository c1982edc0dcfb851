// char!: w2 holds the code point. Arithmetic goes through the integer core with
// a scratch cell so that 32-bit overflow is seen, then the result must be a
// code point again.
#include "datatypes/char.h"

#include <cmath>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/mold.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime/unicode.h"

namespace zan::character {

namespace {

// Raises bad-to-arg with the char! datatype as the target and the rejected value beside it. It
// does not return, so make can call it wherever a character is still missing.
[[noreturn]] void bad_to_arg(const Cell& spec) {
    Cell target = datatype_cell(Type::char_);
    errors::fire(errors::id::bad_to_arg, &target, &spec);
}

// Serves both the make and the to slot. The string and binary branches store their result and
// return early; the numeric branches leave cp for the shared check at the end.
void make(actions::Args args, Type) {
    const Cell spec = args[1];
    Type t = type_of(spec);
    int64_t cp;
    if (series::is_string_like(t)) {
        Node n = series_node(spec);
        // An index at or past the end, as in an empty string, has no character to take.
        if (series_index(spec) >= string::buffer_length(n)) bad_to_arg(spec);
        args[0] = char_cell(string::char_at(n, series_index(spec)));
        return;
    }
    if (t == Type::binary) {
        // The first UTF-8 sequence at the position; an invalid one raises
        // invalid-utf8, an empty or cut one cannot make a character.
        memory::Series* s = memory::buffer(series_node(spec));
        uint32_t at = series_index(spec), length = s->length();
        // The guard keeps the unsigned subtraction from wrapping when the index lies past the
        // tail: length 3 with index 5 gives a count of 0.
        int32_t count = at < length ? int32_t(length - at) : 0;
        int32_t cp = unicode::decode_utf8_checked(
            reinterpret_cast<const uint8_t*>(s->at_head()) + at, count);
        if (cp < 0) bad_to_arg(spec);
        args[0] = char_cell(uint32_t(cp));
        return;
    }
    switch (t) {
    case Type::char_:
    case Type::integer: cp = int_of(spec); break;
    case Type::float_:
    case Type::percent: {
        // Truncation comes first, so 65.9 gives 65 and -0.5 gives 0. The negated test below also
        // rejects NaN, for which both comparisons are false.
        double d = std::trunc(float_of(spec));
        // Checked as a double: the conversion itself must stay in range.
        if (!(d >= 0 && d <= max_code_point)) errors::fire(errors::id::out_of_range, &spec);
        cp = int64_t(d);
        break;
    }
    default: bad_to_arg(spec);
    }
    // Integers get their only range check here. Floats need it too: 55296.0 passes the test above
    // but is the surrogate 0xD800.
    if (!is_char(cp)) errors::fire(errors::id::out_of_range, &spec);
    args[0] = char_cell(uint32_t(cp));
}

int32_t form(const Cell& v, Node buffer, bool, int32_t budget) {
    return mold::append_char(buffer, uint32_t(int_of(v)), budget);
}

int32_t mold(const Cell& v, Node buffer, actions::MoldFlags f, bool, int32_t budget, int32_t) {
    mold::append(buffer, "#\"", 0);
    string::mold_char(buffer, uint32_t(int_of(v)), f.all);
    mold::append(buffer, "\"", 0);
    // A flat four is charged, the three delimiter characters plus one, whatever mold_char
    // appended.
    return budget - 4;
}

void add_(actions::Args args) { do_math(args, integer::add); }
void subtract_(actions::Args args) { do_math(args, integer::subtract); }
void multiply_(actions::Args args) { do_math(args, integer::multiply); }
void divide_(actions::Args args) { do_math(args, integer::divide); }
void remainder_(actions::Args args) { do_math(args, integer::remainder); }
void or_t(actions::Args args) { do_math(args, integer::or_); }
void and_t(actions::Args args) { do_math(args, integer::and_); }
void xor_t(actions::Args args) { do_math(args, integer::xor_); }

// A random character from 1 to the given one, passing over the surrogates.
void random_(actions::Args args, bool seed, bool secure, bool) {
    if (seed) {
        random::seed(int_of(args[0]));
        args[0] = unset_cell();
        return;
    }
    int32_t top = int_of(args[0]);
    // With top 0xE000, 0x800 surrogates are skipped and the draw is limited to 0xD800. A draw of
    // 0xD7FF stays as it is, while 0xD800 moves up to 0xE000.
    int32_t skipped = top > int32_t(last_surrogate) ? int32_t(last_surrogate - first_surrogate + 1) : 0;
    int32_t n = random::int_range(secure, top - skipped);
    set_int(args[0], n >= int32_t(first_surrogate) ? n + skipped : n);
}

}  // namespace

Cell* make_in(const Cell& block, uint32_t cp) { return block::rs_append(block, char_cell(cp)); }

// Shared by all the operator slots above; op selects the operation and the result replaces
// args[0].
void do_math(actions::Args args, int op) {
    const Cell right = args[1];
    int32_t r;
    switch (type_of(right)) {
    case Type::char_:
    case Type::integer: r = int_of(right); break;
    case Type::float_: {
        double d = std::trunc(float_of(right));
        // A right operand beyond 32 bits cannot give a code point.
        if (integer::float_out_of_range(d)) errors::fire(errors::id::overflow);
        // The range check must come first, since converting an out-of-range double to int32_t is
        // undefined in C++.
        r = int32_t(d);
        break;
    }
    case Type::vector: {
        // A vector on the right takes over the whole operation through its own slot. Without a
        // slot for op, it is reported as an invalid type like the other unsupported operands.
        auto fn = integer::arith_slot(datatype::row(Type::vector), op);
        if (fn) {
            fn(args);
            return;
        }
        [[fallthrough]];
    }
    default: {
        Cell type = datatype_cell(type_of(right));
        errors::fire(errors::id::invalid_type, &type);
    }
    }
    // The scratch cell turning into a float! signals 32-bit overflow. Division passes no scratch
    // cell, so it relies on the is_char test alone.
    Cell scratch = unset_cell();
    int32_t v = integer::do_math_op(int_of(args[0]), r, op,
                                    op == integer::divide ? nullptr : &scratch);
    // A result can fit 32 bits and still fail: 65 - 66 gives -1, and 0xD7FF + 1 lands on a
    // surrogate.
    if (is(scratch, Type::float_) || !is_char(v)) errors::fire(errors::id::overflow);
    set_int(args[0], v);
}

int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    // Under ops 2 and 12 an integer never equals a character: comparing code point 65 with the
    // integer 65 gives 1 here, but 0 under other ops.
    if ((op == 2 || op == 12) && !is(b, Type::char_)) return 1;
    // -2 stands apart from the ordering results -1, 0 and 1, marking a type that has no order
    // against a character.
    if (!is(b, Type::char_) && !is(b, Type::integer)) return -2;
    int32_t x = int_of(a), y = int_of(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

void init() {
    using actions::SlotValue;
    actions::Row row;
    row.make = make;
    row.random = random_;
    row.to = make;
    row.form = form;
    row.mold = mold;
    row.compare = compare;
    // The slots set to inherited() rely on integer!, passed below as the parent type.
    row.absolute = decltype(row.absolute)::inherited();
    row.add = add_;
    row.divide = divide_;
    row.multiply = multiply_;
    row.remainder = remainder_;
    row.subtract = subtract_;
    row.even_q = decltype(row.even_q)::inherited();
    row.odd_q = decltype(row.odd_q)::inherited();
    row.and_t = and_t;
    row.or_t = or_t;
    row.xor_t = xor_t;
    datatype::register_type(Type::char_, Type::integer, "char!", row);
}

}  // namespace zan::character
