// Comparison, logic and math natives.
//
// The comparisons defer to the compare slot of the first value's datatype.
// The numeric natives work in place on the argument in the result slot: an
// integer! argument of a float function becomes a float! of the same value, a
// percent! a float! with the same double. Domain violations of the maths
// functions are not errors: they surface as NaN or infinite floats.
#include "evaluator/natives_math.h"

#include "evaluator/natives_control.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "datatypes/float.h"
#include "datatypes/issue.h"
#include "datatypes/money.h"
#include "datatypes/pair.h"
#include "datatypes/series.h"
#include "datatypes/point.h"
#include "datatypes/tuple.h"
#include "datatypes/string.h"
#include "evaluator/dispatch.h"
#include "runtime/errors.h"
#include "runtime/hashtable.h"
#include "runtime/platform.h"

namespace zan::natives {

using stack::Status;

namespace {

// Compares, tests and computes on values in the argument slots and stores the answer through
// finish. Comparisons go to the datatype's compare, except for sameness, which looks at the cell
// words directly. max and min first try to work part by part on pairs, points and tuples, and
// compare whole values only when no such case fits. Angles pass through one helper on the way in
// and another on the way back, and both work in degrees unless the refinement asks for radians.
constexpr double pi = 3.141592653589793;
// Sine and cosine results nearer to zero than this become 0.0: the sine of 3.141592653589793
// radians comes out near 1.2e-16 and is returned as 0.0.
constexpr double rounding_floor = 2.220446049250313e-16;

// Includes time!, which number_like leaves out; number_like has integer! instead.
bool float_like(Type t) { return t == Type::float_ || t == Type::percent || t == Type::time; }
bool number_like(Type t) { return t == Type::integer || t == Type::float_ || t == Type::percent; }

// The argument in the result slot (or any slot) as a double.
double number_as_float(const Cell& c) {
    // The type has to be tested first, since an integer cell does not hold a double.
    return is(c, Type::integer) ? double(int_of(c)) : float_of(c);
}

// Turns argument k into a float! in place and answers its value.
double to_float_arg(uint32_t k) {
    Cell* c = arg(k);
    double d = number_as_float(*c);
    *c = float_cell(d);
    return d;
}

Status float_result(double d) { return finish(float_cell(d)); }

// Tuple bytes: the count in header bits 19-22, the bytes in w1-w3.
void set_tuple_bytes(Cell& t, const uint8_t in[12]) {
    // Copies all 12 bytes whatever the tuple's length is. The header is not touched, so the count
    // stays as it was.
    std::memcpy(&t.w1, in, 4);
    std::memcpy(&t.w2, in + 4, 4);
    std::memcpy(&t.w3, in + 8, 4);
}

}  // namespace

// --- comparison and logic ------------------------------------------------------------

bool same(const Cell& a, const Cell& b) {
    // The types must match before any content counts, so 1 and 1.0 are not the same. Header flags
    // have no part in it.
    Type t = type_of(a);
    if (t != type_of(b)) return false;
    switch (t) {
        case Type::none:
        case Type::unset:
        case Type::event: return true;  // any two events are the same
        case Type::datatype:
        case Type::logic:
        case Type::object: return a.w1 == b.w1;
        case Type::char_:
        case Type::integer:
        case Type::bitset: return a.w2 == b.w2;
        case Type::float_:
        case Type::percent:
        case Type::pair:
        // Compares stored bits, not numbers: 0.0 and -0.0 differ, and a NaN is the same as one
        // with equal bits.
        case Type::time: return a.w2 == b.w2 && a.w3 == b.w3;
        case Type::tuple: {
            // Lengths must agree first, because only the bytes within the length of a are
            // compared.
            if (tuple_length(a) != tuple_length(b)) return false;
            uint8_t x[12], y[12];
            tuple_bytes(a, x);
            tuple_bytes(b, y);
            return std::memcmp(x, y, size_t(tuple_length(a))) == 0;
        }
        case Type::money: return money::same(a, b);
        case Type::native:
        case Type::action:
        case Type::point2d: return a.w1 == b.w1 && a.w2 == b.w2;
        case Type::op: return a.w2 == b.w2 && a.w3 == b.w3;
        case Type::function: return hashtable::function_key(a) == hashtable::function_key(b);
        default:
            // Series must share both w1 and w2; copies with equal content are not the same.
            if (series::is_series(t)) return a.w1 == b.w1 && a.w2 == b.w2;
            return a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
    }
}

template <int32_t Code>
Status n_compare(int32_t, const int32_t*) {
    // Code is fixed at compile time, so each comparison is a function of its own. Sameness never
    // reaches dispatch::compare.
    bool r = Code == dispatch::code::same ? same(*arg(0), *arg(1))
                                          : dispatch::compare(*arg(0), *arg(1), Code);
    return finish(logic_cell(r));
}
// The template's body is visible only here, so each code used elsewhere needs an explicit
// instantiation.
template Status n_compare<dispatch::code::equal>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::not_equal>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::strict_equal>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::lesser>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::lesser_or_equal>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::greater>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::greater_or_equal>(int32_t, const int32_t*);
template Status n_compare<dispatch::code::same>(int32_t, const int32_t*);

Status n_not(int32_t, const int32_t*) { return finish(logic_cell(!is_truthy(*arg(0)))); }

// --- number tests ---------------------------------------------------------------------

namespace {

// -1, 0 or 1 for the number tests; NaN is 0 (neither side).
int32_t sign_of(const Cell& v) {
    // Serves the negative, positive and sign tests. Types other than integer!, money! and the
    // float-like ones end in an argument error.
    Type t = type_of(v);
    if (t == Type::integer) return int_of(v) < 0 ? -1 : int_of(v) > 0 ? 1 : 0;
    if (float_like(t)) {
        double d = float_of(v);
        return d > 0.0 ? 1 : d < 0.0 ? -1 : 0;
    }
    if (t == Type::money) return money::sign(v);
    errors::expect_arg(v, 1);
}

}  // namespace

Status n_negative_q(int32_t check, const int32_t* refs) {
    check_args(check, 49, refs);
    return finish(logic_cell(sign_of(*arg(0)) < 0));
}
Status n_positive_q(int32_t check, const int32_t* refs) {
    check_args(check, 50, refs);
    return finish(logic_cell(sign_of(*arg(0)) > 0));
}
Status n_sign_q(int32_t check, const int32_t* refs) {
    check_args(check, 97, refs);
    return finish(integer_cell(sign_of(*arg(0))));
}

// Types without a case answer false, not an error. NaN is not zero here, although n_sign_q gives 0
// for it.
Status n_zero_q(int32_t check, const int32_t* refs) {
    check_args(check, 100, refs);
    const Cell& v = *arg(0);
    bool zero = false;
    switch (type_of(v)) {
        case Type::char_:
        case Type::integer: zero = int_of(v) == 0; break;
        case Type::float_:
        case Type::percent:
        case Type::time: zero = float_of(v) == 0.0; break;
        case Type::pair: zero = pair_x(v) == 0 && pair_y(v) == 0; break;
        case Type::tuple: zero = tuple::zero_q(v); break;
        case Type::point2d:
        case Type::point3d:
            // Starts as true and is lost on the first axis that is not 0, over two or three axes
            // depending on the type.
            zero = true;
            for (int i = 0; i < point::axes(type_of(v)); ++i) zero = zero && point_coord(v, i) == 0.0f;
            break;
        case Type::money: zero = money::zero_q(v); break;
        default: break;
    }
    return finish(logic_cell(zero));
}

// The integer test comes first, so float_of is never asked to read an integer cell.
Status n_nan_q(int32_t check, const int32_t* refs) {
    check_args(check, 62, refs);
    const Cell& v = *arg(0);
    return finish(logic_cell(!is(v, Type::integer) && float_::is_nan(float_of(v))));
}

// --- max and min ------------------------------------------------------------------------

namespace {

bool is_nan_number(const Cell& c) {
    return (is(c, Type::float_) || is(c, Type::percent)) && float_::is_nan(float_of(c));
}

// A scalar for a tuple: an integer clamped to 0-255.
uint8_t tuple_scalar(const Cell& s) {
    // Limits to a byte: -5 gives 0 and 300 gives 255. Floats lose their fraction first, so 3.9
    // gives 3.
    int64_t n;
    if (is(s, Type::integer)) {
        n = int_of(s);
    } else {
        double d = float_of(s);
        // Tested before the cast, because converting a NaN or an infinite double to an integer is
        // undefined in C++. Values outside 32 bits are an error, not clamped.
        if (!std::isfinite(d) || d < -2147483648.0 || d >= 2147483648.0) {
            Cell dt = datatype_cell(Type::integer);
            errors::fire(errors::id::type_limit, &dt);
        }
        n = int64_t(d);
    }
    return uint8_t(n < 0 ? 0 : n > 255 ? 255 : n);
}

// The order of the cases matters: NaN first, then the swap, then pairs that must become points,
// and only then the work on parts. a is a copy and is changed into the result.
Status min_max(bool max) {
    Cell a = *arg(0), b = *arg(1);
    Type ta = type_of(a), tb = type_of(b);
    // A NaN wins against any number.
    if (is_nan_number(a) && number_like(tb)) return finish(a);
    // Reached only when a did not win already, so of two NaNs the first is returned.
    if (is_nan_number(b) && number_like(ta)) return finish(b);
    bool compound_b = tb == Type::pair || tb == Type::point2d || tb == Type::point3d || tb == Type::tuple;
    // Puts the pair, point or tuple first, so the cases below need only one order. 3 and 2x5 are
    // treated as 2x5 and 3.
    if (compound_b && (ta == Type::integer || ta == Type::float_)) {
        std::swap(a, b);
        std::swap(ta, tb);
    }
    // Keeps x on a tie and also when x is NaN, since every comparison with NaN is false.
    auto pick = [max](auto x, auto y) { return max ? (y > x ? y : x) : (y < x ? y : x); };
    if (ta == Type::pair && (tb == Type::integer || tb == Type::float_)) {
        double s = number_as_float(b);
        // 3e9, infinity and NaN all end up here. The pair becomes a point2d and is handled by the
        // point case further down.
        if (!std::isfinite(s) || s < -2147483648.0 || s >= 2147483648.0) {
            // No integer coordinate can hold it: the comparison moves to points.
            a = pair::to_point(a);
            ta = Type::point2d;
        }
    }
    if (ta == Type::pair && tb == Type::point2d) {
        a = pair::to_point(a);
        ta = Type::point2d;
    }
    if (ta == Type::pair) {
        if (tb == Type::integer || tb == Type::float_) {
            double s = number_as_float(b);
            int32_t x = pair_x(a), y = pair_y(a);
            // Compared as doubles, so no fraction is lost before the choice. For max of 2x5 and
            // 3.7, x picks 3.7 and y keeps 5.
            double nx = pick(double(x), s), ny = pick(double(y), s);
            // The scalar is cut to an integer only where it wins, which makes the example 3x5. The
            // range test above ensures that it fits.
            a.w2 = uint32_t(nx == double(x) ? x : int32_t(s));
            a.w3 = uint32_t(ny == double(y) ? y : int32_t(s));
            return finish(a);
        }
        if (tb == Type::pair) {
            a.w2 = uint32_t(pick(pair_x(a), pair_x(b)));
            a.w3 = uint32_t(pick(pair_y(a), pair_y(b)));
            return finish(a);
        }
    }
    if ((ta == Type::point2d || ta == Type::point3d) &&
        (tb == Type::integer || tb == Type::float_ || tb == Type::pair || tb == Type::point2d ||
         tb == Type::point3d)) {
        // Coordinate by coordinate in binary32; a NaN of the second value wins.
        Cell other = tb == Type::pair ? pair::to_point(b) : b;
        // A scalar counts as having three axes, so the first value alone sets the limit. With
        // fewer axes in the second value the rest stay: max of (1, 2, 9) and 3x1 is (3, 2, 9).
        int other_axes = tb == Type::integer || tb == Type::float_ ? 3 : point::axes(type_of(other));
        for (int i = 0; i < point::axes(ta) && i < other_axes; ++i) {
            float x = point_coord(a, i);
            float y = tb == Type::integer || tb == Type::float_ ? float(number_as_float(b))
                                                                : point_coord(other, i);
            // A NaN in y is taken here and one in x is kept by pick, so NaN wins from either side.
            set_point_coord(a, i, std::isnan(y) ? y : pick(x, y));
        }
        return finish(a);
    }
    if (ta == Type::tuple) {
        if (tb == Type::integer || tb == Type::float_) {
            uint8_t s = tuple_scalar(b), bytes[12];
            tuple_bytes(a, bytes);
            // One scalar is set against each byte: max of 10.200.30 and 50 gives 50.200.50.
            for (int i = 0; i < tuple_length(a); ++i) bytes[i] = pick(bytes[i], s);
            set_tuple_bytes(a, bytes);
            return finish(a);
        }
        // Tuples of different length are not mixed byte by byte; they go on to the whole
        // comparison.
        if (tb == Type::tuple && tuple_length(a) == tuple_length(b)) {
            uint8_t x[12], y[12];
            tuple_bytes(a, x);
            tuple_bytes(b, y);
            for (int i = 0; i < tuple_length(a); ++i) x[i] = pick(x[i], y[i]);
            set_tuple_bytes(a, x);
            return finish(a);
        }
    }
    // Everything else by lesser?: max keeps the first on a tie, min the second.
    bool lesser = dispatch::compare(a, b, dispatch::code::lesser);
    if (max) return finish(lesser ? b : a);
    return finish(lesser ? a : b);
}

}  // namespace

Status n_max(int32_t check, const int32_t* refs) {
    check_args(check, 51, refs);
    return min_max(true);
}
Status n_min(int32_t check, const int32_t* refs) {
    check_args(check, 52, refs);
    return min_max(false);
}

// --- bits -------------------------------------------------------------------------------

Status n_shift(int32_t check, const int32_t* refs) {
    // When both refinements are given, the left shift wins. With neither, the shift keeps the
    // sign.
    check_args(check, 53, refs);
    Shift how = given(refs, 0) ? Shift::left : given(refs, 1) ? Shift::logical : Shift::right;
    return finish(integer_cell(shift_bits(int_of(*arg(0)), int_of(*arg(1)), how)));
}

// A negative count shifts by nothing. Counts of 32 and more are answered apart, because C++ leaves
// such shifts of a 32-bit value undefined.
int32_t shift_bits(int32_t data, int32_t bits, Shift how) {
    if (bits < 0) bits = 0;
    switch (how) {
    // Shifts as unsigned, so bits that reach the sign position do not count as signed overflow.
    case Shift::left: return bits >= 32 ? 0 : int32_t(uint32_t(data) << bits);
    // Fills with zeros from the left: -1 shifted by 28 gives 15.
    case Shift::logical: return bits >= 32 ? 0 : int32_t(uint32_t(data) >> bits);
    case Shift::right: break;
    }
    // Copies of the sign come in, so -8 by 1 gives -4. From 32 on only the sign is left: -1 or 0.
    return bits >= 32 ? (data < 0 ? -1 : 0) : data >> bits;
}

Status n_to_hex(int32_t check, const int32_t* refs) {
    check_args(check, 54, refs);
    const char* digits = string::int_to_hex(int_of(*arg(0)), false);
    size_t len = std::strlen(digits);
    if (given(refs, 0)) {
        Cell n = *arg(uint32_t(refs[0]));
        // Must come before the casts to size_t, where a negative size would turn into a huge one.
        if (int_of(n) <= 0) errors::fire(errors::id::invalid_arg, &n);
        // Keeps the last digits by moving the start: with 000000FF and size 2 the pointer moves on
        // 6 and leaves FF. A size beyond the length adds no padding.
        if (size_t(int_of(n)) < len) digits += len - size_t(int_of(n));
    }
    Cell result;
    issue::make_at(result, digits);
    return finish(result);
}

// --- trigonometry ---------------------------------------------------------------------

namespace {

// Picks the function in arc and tells normalize_angle how to fold the angle.
constexpr int kind_tangent = 0, kind_cosine = 1, kind_sine = 2;

// The angle in radians: degrees unless /radians, folded by kind first.
double trig_arg(bool radians, int kind) {
    // The conversion in the slot comes first, so both branches work on a double. Angles already in
    // radians are not folded.
    double x = to_float_arg(0);
    return radians ? x : platform::normalize_angle(x, kind);
}

double floor_tiny(double d) { return std::fabs(d) < rounding_floor ? 0.0 : d; }

// Degrees are made from the result, not from the argument: asin of 1 is pi / 2, which becomes 90.
// Sine and cosine arguments outside -1 to 1 give NaN.
Status arc(bool radians, int kind) {
    double x = to_float_arg(0);
    double r = kind == kind_sine ? std::asin(x) : kind == kind_cosine ? std::acos(x) : std::atan(x);
    if (!radians) r = r * 180.0 / pi;
    return float_result(r);
}

}  // namespace

Status n_sine(int32_t check, const int32_t* refs) {
    check_args(check, 55, refs);
    return float_result(floor_tiny(std::sin(trig_arg(given(refs, 0), kind_sine))));
}
Status n_cosine(int32_t check, const int32_t* refs) {
    check_args(check, 56, refs);
    return float_result(floor_tiny(std::cos(trig_arg(given(refs, 0), kind_cosine))));
}
Status n_tangent(int32_t check, const int32_t* refs) {
    check_args(check, 57, refs);
    double x = trig_arg(given(refs, 0), kind_tangent);
    // The double nearest to pi / 2 is not exact, so std::tan would give a huge finite number
    // there. An exact match is answered with infinity, negative for -pi / 2.
    if (x == pi / 2) return float_result(std::numeric_limits<double>::infinity());
    if (x == -pi / 2) return float_result(-std::numeric_limits<double>::infinity());
    return float_result(std::tan(x));
}
Status n_arcsine(int32_t check, const int32_t* refs) {
    check_args(check, 58, refs);
    return arc(given(refs, 0), kind_sine);
}
Status n_arccosine(int32_t check, const int32_t* refs) {
    check_args(check, 59, refs);
    return arc(given(refs, 0), kind_cosine);
}
Status n_arctangent(int32_t check, const int32_t* refs) {
    check_args(check, 60, refs);
    return arc(given(refs, 0), kind_tangent);
}

// The first argument is y and the second x, as in std::atan2, so the signs of both choose the
// quadrant. 1 and 1 give pi / 4, or 45 degrees.
Status n_arctangent2(int32_t check, const int32_t* refs) {
    check_args(check, 61, refs);
    double r = std::atan2(number_as_float(*arg(0)), number_as_float(*arg(1)));
    if (!given(refs, 0)) r = r * 180.0 / pi;
    return float_result(r);
}

// --- logarithms, exp, square root -------------------------------------------------------

Status n_log_2(int32_t check, const int32_t* refs) {
    check_args(check, 63, refs);
    return float_result(std::log(to_float_arg(0)) / 0.6931471805599453);
}
Status n_log_10(int32_t check, const int32_t* refs) {
    check_args(check, 64, refs);
    return float_result(std::log10(to_float_arg(0)));
}
Status n_log_e(int32_t check, const int32_t* refs) {
    check_args(check, 65, refs);
    return float_result(std::log(to_float_arg(0)));
}
// Large arguments such as 1000 overflow to infinity, and very negative ones go to 0.
Status n_exp(int32_t check, const int32_t* refs) {
    check_args(check, 66, refs);
    return float_result(std::pow(2.718281828459045, to_float_arg(0)));
}
// A negative argument gives NaN.
Status n_square_root(int32_t check, const int32_t* refs) {
    check_args(check, 67, refs);
    return float_result(std::sqrt(to_float_arg(0)));
}

// Tells by entry address whether a native is on the list. Shift is on it as well, while
// comparisons, number tests, max, min and to-hex are not; a new maths native has to be added by
// hand.
bool elementary(Fn entry) {
    static constexpr Fn functions[] = {
        n_sine, n_cosine, n_tangent, n_arcsine, n_arccosine, n_arctangent, n_arctangent2,
        n_log_2, n_log_10, n_log_e, n_exp, n_square_root, n_shift,
    };
    for (Fn f : functions)
        if (entry == f) return true;
    return false;
}

}  // namespace zan::natives
