// C++ bodies of hot library functions. Each is a function! with its Zan spec
// and body; the C++ body takes the common cases and answers false for the
// rest, which the Zan body then runs, so both always agree. The bodies are
// attached to the functions at the end of start-up (finish_boot).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/mold.h"
#include "evaluator/interpreter.h"
#include "evaluator/routines.h"
#include "evaluator/stack.h"
#include "library/library.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan::library {

namespace {

using routines::run_zan_body;

// mod and modulo of two integers whose magnitudes add up without overflow
// (the Zan body's sums would raise overflow otherwise).
bool small_pair(const Cell& a, const Cell& b) {
    if (!is(a, Type::integer) || !is(b, Type::integer)) return false;
    int64_t sum = std::llabs(int64_t(int_of(a))) + std::llabs(int64_t(int_of(b)));
    return sum <= INT32_MAX;
}

int32_t int_mod(int32_t a, int32_t b) {
    if (b == 0) errors::fire(errors::id::zero_divide);
    int32_t r = a % b;
    if (r < 0) r += b;
    // |r| < |b|, so r never equals b: the precision step leaves r.
    return r;
}

routines::BodyResult mod_body(Cell* args) {
    if (!small_pair(args[0], args[1])) return run_zan_body;
    args[0] = integer_cell(int_mod(int_of(args[0]), int_of(args[1])));
    return stack::ok;
}

routines::BodyResult modulo_body(Cell* args) {
    if (!small_pair(args[0], args[1])) return run_zan_body;
    int32_t b = int_of(args[1]);
    args[0] = integer_cell(int_mod(int_of(args[0]), b < 0 ? -b : b));
    return stack::ok;
}

// split of a string! on a char! or string! delimiter made of ASCII characters
// that have no other case (find would match the other case of a letter).
bool caseless_ascii(uint32_t cp) {
    return cp < 128 && !((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
}

// Where each piece of a text ends: the index of each delimiter found, then
// the text's end. The first few are kept in place, the rest on the C heap.
class Ends {
public:
    void add(uint32_t at) {
        if (count_ < in_place) first_[count_] = at;
        else rest_.push_back(at);
        ++count_;
    }
    uint32_t count() const { return count_; }
    uint32_t operator[](uint32_t k) const { return k < in_place ? first_[k] : rest_[k - in_place]; }

private:
    static constexpr uint32_t in_place = 64;
    uint32_t first_[in_place];
    std::vector<uint32_t> rest_;
    uint32_t count_ = 0;
};

// One scan of text[from, end), a unit at a time.
template <uint32_t Unit>
void find_ends(const std::byte* data, uint32_t from, uint32_t end, const uint32_t* delim, uint32_t width,
               Ends& ends) {
    auto at = [data](uint32_t i) { return string::get_char(data + i * Unit, Unit); };
    for (uint32_t i = from; i + width <= end; ++i) {
        if (at(i) != delim[0]) continue;
        uint32_t k = 1;
        while (k < width && at(i + k) == delim[k]) ++k;
        if (k < width) continue;
        ends.add(i);
        i += width - 1;
    }
    ends.add(end);
}

void find_ends(const std::byte* data, uint32_t unit, uint32_t from, uint32_t end, const uint32_t* delim,
               uint32_t width, Ends& ends) {
    switch (unit) {
        case 1: return find_ends<1>(data, from, end, delim, width, ends);
        case 2: return find_ends<2>(data, from, end, delim, width, ends);
        default: return find_ends<4>(data, from, end, delim, width, ends);
    }
}

// Pieces are mostly a few bytes: a loop costs less than the library's copy.
void copy_bytes(std::byte* to, const std::byte* from, uint32_t bytes) {
    if (bytes > 16) {
        std::memcpy(to, from, bytes);
        return;
    }
    for (uint32_t i = 0; i < bytes; ++i) to[i] = from[i];
}

routines::BodyResult split_body(Cell* args) {
    const Cell& series = args[0];
    const Cell& dlm = args[1];
    if (!is(series, Type::string)) return run_zan_body;
    uint32_t delim[64];
    uint32_t width = 0;
    if (is(dlm, Type::char_)) {
        delim[width++] = dlm.w2;
    } else if (is(dlm, Type::string)) {
        memory::Series* d = memory::buffer(series_node(dlm));
        uint32_t from = series_index(dlm), d_end = d->length(), d_unit = d->unit();
        if (from >= d_end || d_end - from > 64) return run_zan_body;
        const std::byte* p = d->at_head() + from * d_unit;
        for (uint32_t i = from; i < d_end; ++i, p += d_unit) delim[width++] = string::get_char(p, d_unit);
    } else {
        return run_zan_body;
    }
    for (uint32_t i = 0; i < width; ++i)
        if (!caseless_ascii(delim[i])) return run_zan_body;

    Node text = series_node(series);
    memory::Series* source = memory::buffer(text);
    uint32_t unit = source->unit();
    uint32_t end = source->length();
    uint32_t start = std::min(series_index(series), end);
    // One scan finds the pieces, so the block is made at its final size and
    // filled in place.
    Ends ends;
    find_ends(source->at_head(), unit, start, end, delim, width, ends);
    uint32_t count = ends.count();
    // The delimiter is read: its slot, on the value stack, keeps the block.
    Cell& pieces = args[1];
    block::make_at(pieces, int32_t(count));
    // A piece keeps the text's character width and is copied bytewise. The
    // block's tail covers only pieces already stored, so a collection while
    // the next one is made sees no stale cell. Buffers are looked up after
    // each allocation: it may move them.
    uint32_t pos = start;
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t to = ends[k];
        uint32_t bytes = (to - pos) * unit;
        Node n = memory::alloc_series(to - pos + 1, unit);
        memory::Series* dst = memory::buffer(n);
        copy_bytes(dst->at_tail(), memory::buffer(text)->at_head() + pos * unit, bytes);
        dst->tail += bytes;
        memory::Series* b = memory::buffer(series_node(pieces));
        reinterpret_cast<Cell*>(b->at_tail())[0] = string::make_cell(n, 0, Type::string);
        b->tail += sizeof(Cell);
        pos = to + width;
    }
    args[0] = pieces;
    return stack::ok;
}

// first and last of a block or a string: the value at a position, none
// past the tail; other series are left to the Zan body's pick.
routines::BodyResult pick_at(Cell* args, bool last) {
    const Cell& s = args[0];
    Type t = type_of(s);
    if (t != Type::block && t != Type::string) return run_zan_body;
    uint32_t len = memory::buffer(series_node(s))->length();
    uint32_t index = series_index(s);
    if (last) {
        if (index >= len) {
            args[0] = none_cell();
            return stack::ok;
        }
        index = len - 1;
    }
    if (index >= len)
        args[0] = none_cell();
    else if (t == Type::block)
        args[0] = memory::buffer(series_node(s))->cells()[index];
    else
        args[0] = char_cell(string::char_at(series_node(s), index));
    return stack::ok;
}
routines::BodyResult first_body(Cell* args) { return pick_at(args, false); }
routines::BodyResult last_body(Cell* args) { return pick_at(args, true); }

routines::BodyResult empty_body(Cell* args) {
    const Cell& d = args[0];
    Type t = type_of(d);
    if (t == Type::none) {
        args[0] = logic_cell(true);
        return stack::ok;
    }
    if (t != Type::block && t != Type::paren && t != Type::string && t != Type::binary) return run_zan_body;
    args[0] = logic_cell(series_index(d) >= memory::buffer_inline(series_node(d))->length());
    return stack::ok;
}

// A script may have given the word string! another datatype: the Zan body
// converts to whatever the word holds.
routines::BodyResult to_string_body(Cell* args) {
    if (!is(args[0], Type::integer)) return run_zan_body;
    // The word's place in the global context never changes: found once.
    static int32_t slot = -1;
    Node global = context::global();
    if (slot < 0) {
        int32_t pos = context::find_word(global, symbol::make("string!"), true);
        if (pos < 0) return run_zan_body;
        slot = word_index(context::word_at(global, pos));
    }
    const Cell* target = context::value_at(global, slot);
    if (!target || !is(*target, Type::datatype) || datatype_of(*target) != Type::string) return run_zan_body;
    char digits[16];
    auto [stop, ec] = std::to_chars(digits, digits + sizeof digits, int_of(args[0]));
    (void)ec;
    uint32_t len = uint32_t(stop - digits);
    Node n = memory::alloc_series(len + 1, 1);
    memory::Series* b = memory::buffer(n);
    copy_bytes(b->at_tail(), reinterpret_cast<const std::byte*>(digits), len);
    b->tail += len;
    args[0] = string::make_cell(n, 0, Type::string);
    return stack::ok;
}

// rejoin: the block is reduced one expression at a time. When the first
// value is a string! or no series at all, the text is built here: each value
// formed onto it in turn, as append of the rest of the values does. Any other first value leaves the call to
// the Zan body, given a block of that value (already evaluated, so it is not
// evaluated again) followed by the expressions not yet evaluated.
bool self_evaluating(Type t) {
    switch (t) {
        case Type::word: case Type::get_word: case Type::lit_word: case Type::set_word:
        case Type::path: case Type::get_path: case Type::lit_path: case Type::set_path:
        case Type::paren: case Type::native: case Type::action: case Type::op:
        case Type::function: case Type::routine: case Type::unset:
            return false;
        default:
            return true;
    }
}

routines::BodyResult rejoin_body(Cell* args) {
    interp::Code c = interp::code_of(args[0]);
    if (!interp::value_at(c, c.pos)) {
        block::make_at(args[0], 1);
        return stack::ok;
    }
    stack::mark(stack::sym_body, 0, stack::kind_bits(stack::kind::native));
    Cell* mark = stack::s.top;
    if (stack::Status st = interp::eval_expression(c); st != stack::ok) return st;
    Cell first = *mark;
    clear_newline(first);
    stack::s.top = mark;
    // off the stack now: the allocations below must not collect it
    collector::Root keep_first(first);
    Type t = type_of(first);
    bool series = t == Type::block || t == Type::paren || t == Type::hash || t == Type::path ||
                  t == Type::lit_path || t == Type::set_path || t == Type::get_path || t == Type::file ||
                  t == Type::url || t == Type::tag || t == Type::email || t == Type::ref ||
                  t == Type::binary || t == Type::vector || t == Type::image;
    if (series) {
        Cell rest;
        collector::Root keep_rest(rest);
        block::make_at(rest, int32_t(c.end - c.pos + 2));
        // a path or paren would be evaluated again: quote keeps it as it is
        if (!self_evaluating(t)) block::rs_append(rest, context::add_global(symbol::make("quote"), true, false));
        block::rs_append(rest, first);
        for (uint32_t i = c.pos; i < c.end; ++i) block::rs_append(rest, memory::buffer(c.node)->cells()[i]);
        stack::unwind_drop();
        args[0] = rest;
        return run_zan_body;
    }
    // room for a typical joined line: growing it copies the text
    Node buffer = string::make_buffer(40, 1);
    Cell* text = stack::push(string::make_cell(buffer, 0, Type::string));
    mold::form_value(first, buffer, false, mold::no_limit);
    while (interp::value_at(c, c.pos)) {
        Cell* at = stack::s.top;
        if (stack::Status st = interp::eval_expression(c); st != stack::ok) return st;
        Cell v = *at;
        collector::Root keep(v);
        stack::s.top = at;
        mold::form_value(v, series_node(*text), false, mold::no_limit);
    }
    Cell result = *text;
    stack::unwind_drop();
    args[0] = result;
    return stack::ok;
}

}  // namespace

void register_bodies() {
    routines::add_body("rejoin", rejoin_body);
    routines::add_body("first", first_body);
    routines::add_body("last", last_body);
    routines::add_body("empty?", empty_body);
    routines::add_body("to-string", to_string_body);
    routines::add_body("mod", mod_body);
    routines::add_body("modulo", modulo_body);
    routines::add_body("split", split_body);
}

}  // namespace zan::library
