// Set, text and encoding natives.
//
// Each native settles its arguments, the method or base words it accepts and
// its errors, then hands the work on: to the set operations of block!,
// string!, bitset! and typeset!, to the case and percent routines of the
// string types, to the lexer and the parse engine, and to the codec services
// (binary! encodings, checksums, compression) that their owners install.
//
// print keeps one shared buffer block: a block argument is reduced onto its
// tail and the part it used is cut off again afterwards, also when an error
// or a throw leaves the reduction, so a print nested inside another one's
// reduction stacks above it and cleans up after itself.
#include "evaluator/natives_text.h"

#include "evaluator/natives_control.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "datatypes/date.h"
#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/block_sort.h"
#include "datatypes/context.h"
#include "datatypes/file.h"
#include "datatypes/mold.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/string_search.h"
#include "datatypes/symbol.h"
#include "datatypes/text_services.h"
#include "datatypes/typeset.h"
#include "datatypes/url.h"
#include "evaluator/dispatch.h"
#include "evaluator/interpreter.h"
#include "evaluator/lexer.h"
#include "evaluator/parse.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/output.h"
#include "runtime/unicode.h"

namespace zan::natives {

using stack::Status;

namespace {

constexpr errors::Id not_same_type{errors::Category::script, 20};
constexpr errors::Id too_long{errors::Category::script, 61};
constexpr errors::Id not_here{errors::Category::internal, 3};

[[noreturn]] void service_missing() { errors::fire(errors::id::not_done); }

const text_services::Services& services() { return text_services::get(); }

// A new empty string! pushed on the value stack, so it stays rooted.
Cell* push_string(uint32_t capacity) {
    // The slot is pushed as none before the string is made, so it already holds a valid cell if
    // making the buffer starts a collection. Callers get the slot itself and must read the string
    // through it.
    Cell* s = stack::push(none_cell());
    string::rs_make_at(*s, capacity);
    return s;
}

// Case-insensitive match of a word's spelling.
bool spelled(const Cell& word, std::string_view text) {
    // Only the word's letters are folded, and only ASCII ones, so text has to be given in lower
    // case: SHA1 matches "sha1", while a text of "SHA1" would match no word containing letters.
    std::string_view name = symbol::name(word_symbol(word));
    if (name.size() != text.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char a = name[i], b = text[i];
        if (a >= 'A' && a <= 'Z') a = char(a + 32);
        if (a != b) return false;
    }
    return true;
}

// The bytes of a binary! from its position.
std::string binary_bytes(const Cell& bin) {
    // A position beyond the tail is clamped to it and gives an empty string. The result is a copy,
    // so unlike view_bytes it survives later allocations.
    memory::Series* s = memory::buffer(series_node(bin));
    uint32_t len = s->length();
    uint32_t i = std::min(series_index(bin), len);
    const char* p = reinterpret_cast<const char*>(s->at_head());
    return std::string(p + i, p + len);
}

// Bytes to hand to a codec: a binary! in place from its position (valid only
// until the next series allocation), or bytes the caller owns.
struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
    static ByteView of(const std::string& s) {
        return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    }
};

// Same clamping as binary_bytes, without the copy: a binary! of 10 bytes at index 4 gives 6 bytes
// from offset 4, and at index 12 gives 0 bytes. Nothing may allocate a series between this call
// and the last use of the view.
ByteView view_bytes(const Cell& bin) {
    memory::Series* s = memory::buffer(series_node(bin));
    uint32_t len = s->length();
    uint32_t i = std::min(series_index(bin), len);
    return {reinterpret_cast<const uint8_t*>(s->at_head()) + i, len - i};
}

// Bytes of a string (as UTF-8) or a binary!.
std::string bytes_of(const Cell& value) {
    if (is(value, Type::binary)) return binary_bytes(value);
    return string::to_utf8(value);
}

}  // namespace

// Copies the bytes into a fresh binary! positioned at its head. The new buffer is allocated before
// the copy, so bytes must not point into a series; callers pass a local array or a ByteBuffer.
Cell make_binary(const uint8_t* bytes, size_t length) {
    Node n = string::make_buffer(series::checked_size(length, 1), 1);
    memory::Series* s = memory::buffer(n);
    // An empty ByteBuffer may have a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (length) std::memcpy(s->at_head(), bytes, length);
    s->tail = s->head + uint32_t(length);
    return series_cell(Type::binary, n);
}

// --- print and prin -----------------------------------------------------------------

namespace {

// One block for all prints, made on first use. It lives outside the value stack, so the registered
// marker is what keeps it alive between and during prints.
Cell print_buffer = {};
// An alias for the interpreter's own flag, so both sides see one value.
inline constexpr bool& last_newline = interp::state.print_ended_line;

void mark_print_buffer() { collector::mark_cell(print_buffer); }

void ensure_print_buffer() {
    // The type test doubles as the "already set up" flag: the buffer is made once and its marker
    // registered once.
    if (is(print_buffer, Type::block)) return;
    block::make_at(print_buffer, 16);
    collector::register_marker(mark_print_buffer);
}

// Cuts the print buffer back to where this print found it, whichever way the
// print ends.
struct PrintMark {
    // The number of values in the buffer when this print began. If an outer print has reduced 2
    // values, a nested one starts with tail 2, appends from index 2 and cuts back to 2, leaving
    // the outer values in place.
    int32_t tail;
    ~PrintMark() { block::rs_truncate(print_buffer, tail); }
};

// Shared body of print and prin. A block is evaluated expression by expression and formed as a
// whole, a string! is written straight from its buffer, and other values are formed into a
// temporary string first. The value hooks run after the text is out.
Status print_value(bool newline) {
    Cell value = *arg(0);
    stack::keep();
    if (is(value, Type::block)) {
        ensure_print_buffer();
        PrintMark mark{series::buffer_length(print_buffer)};
        interp::Code c = interp::code_of(value);
        while (interp::value_at(c, c.pos)) {
            // The expression leaves its result in the slot that was the top before it ran.
            // Resetting top to that slot after copying the result keeps the stack from growing
            // with each expression in the block.
            Cell* slot = stack::s.top;
            // A status other than ok goes straight back to the caller; the destructor of mark
            // drops the values collected so far.
            if (Status st = interp::eval_expression(c); st != stack::ok) return st;
            Cell r = *slot;
            stack::s.top = slot;
            // Clears the line-break flag on the copy only, so the layout of the source block does
            // not carry over into the printed text.
            clear_newline(r);
            // Appending only after the expression has finished keeps this print's values
            // contiguous: a print nested in the expression has already cut its own values off.
            block::rs_append(print_buffer, r);
        }
        // A second view of the same buffer, moved to the mark, so that forming and the hooks see
        // this print's values and not those of an outer one. It shares the storage and is good
        // only until mark cuts the buffer back.
        Cell reduced = print_buffer;
        set_series_index(reduced, uint32_t(mark.tail));
        Cell* text = push_string(16);
        dispatch::form(reduced, series_node(*text), false, mold::no_limit);
        // Looked up after forming, because appending to the text can allocate and leave an earlier
        // series pointer stale.
        memory::Series* s = memory::buffer(series_node(*text));
        output::print_units(s->at_head(), s->tail - s->head, s->unit(), newline);
        output::fire_value_hooks(reduced, newline);
    } else if (is(value, Type::string)) {
        uint32_t index = string::rs_head_index(value);
        memory::Series* s = memory::buffer(series_node(value));
        // The index counts characters while the output takes bytes: index 3 in a string with
        // 2-byte units skips 6 bytes.
        uint32_t skip = index * s->unit();
        output::print_units(s->at_head() + skip, s->tail - s->head - skip, s->unit(), newline);
        output::fire_value_hooks(value, newline);
    } else {
        Cell* text = push_string(16);
        dispatch::form(value, series_node(*text), false, mold::no_limit);
        memory::Series* s = memory::buffer(series_node(*text));
        output::print_units(s->at_head(), s->tail - s->head, s->unit(), newline);
        output::fire_value_hooks(value, newline);
    }
    // Set last, so that the outer print has the final say over whatever a print nested in its
    // reduction recorded.
    last_newline = newline;
    return finish(unset_cell());
}

}  // namespace

bool last_print_newline() { return last_newline; }

Status n_print(int32_t, const int32_t*) { return print_value(true); }
Status n_prin(int32_t, const int32_t*) { return print_value(false); }

// --- stats --------------------------------------------------------------------------

namespace {

// Integers are 32-bit, so a larger figure becomes a float: 2147483647 stays an integer, 3000000000
// is answered as 3000000000.0.
Cell number_cell(double d) {
    return d > 2147483647.0 ? float_cell(d) : integer_cell(int32_t(d));
}

// [[free used count] ...] of node frames, [[free used size] ...] of series
// frames, [size ...] of big frames, the bytes in use, the heap's bytes.
Cell detailed_stats() {
    // Four slots are pushed in all (info, parts, big, series_frames), matching the pop of 4 at the
    // end. They root the blocks while the rows are being allocated.
    Cell* info = stack::push(none_cell());
    block::make_at(*info, 5);
    Cell* parts = stack::push(none_cell());
    Cell* big = stack::push(none_cell());
    Cell* series_frames = stack::push(none_cell());
    block::make_at(*parts, 4);
    block::make_at(*series_frames, 4);
    block::make_at(*big, 4);
    struct Figures {
        int kind;
        memory::FrameFigures f;
    };
    // The figures are gathered in a vector first, because appending to blocks allocates and could
    // change the frames while they are being walked.
    std::vector<Figures> all;
    memory::for_each_frame(
        [](int kind, const memory::FrameFigures& f, void* ctx) {
            static_cast<std::vector<Figures>*>(ctx)->push_back({kind, f});
        },
        &all);
    for (const Figures& x : all) {
        // Kind 2 is a big frame, which is listed by its size alone. Kind 0 goes to the node list
        // and the remaining kind to the series list, as rows of three numbers.
        if (x.kind == 2) {
            block::rs_append(*big, number_cell(double(x.f.size)));
            continue;
        }
        Cell row;
        block::make_at(row, 3);
        Cell* held = stack::push(row);
        block::rs_append(*held, number_cell(double(x.f.free)));
        block::rs_append(*held, number_cell(double(x.f.used)));
        block::rs_append(*held, number_cell(double(x.f.size)));
        block::rs_append(x.kind == 0 ? *parts : *series_frames, *held);
        stack::pop(1);
    }
    block::rs_append(*info, *parts);
    block::rs_append(*info, *series_frames);
    block::rs_append(*info, *big);
    // Read after the lists have been built, so the figure includes the memory of the report
    // itself.
    block::rs_append(*info, number_cell(memory::used_bytes()));
    block::rs_append(*info, number_cell(double(mallinfo2().uordblks)));
    // The cell is copied out before its slot is popped. From then on nothing here roots the block,
    // so n_stats passes it on or pushes it at once.
    Cell result = *info;
    stack::pop(4);
    return result;
}

}  // namespace

Status n_stats(int32_t, const int32_t* refs) {
    // Without refinements the answer is the number of bytes in use, with info alone the detailed
    // block. show takes precedence over info: the block goes to a display function and the native
    // answers unset.
    bool show = given(refs, 0), info = given(refs, 1);
    if (!show && !info) return finish(number_cell(memory::used_bytes()));
    Cell data = detailed_stats();
    if (!show) return finish(data);
    stack::keep();
    Cell* held = stack::push(data);
    uint32_t sym = symbol::make("show-memory-stats");
    // The display function is looked up by name in the global context on each call. If the word is
    // undefined or holds something other than a function, routine or native, the error names the
    // word.
    Cell* fn = context::get_by_symbol(sym, context::global());
    if (!fn || !(is(*fn, Type::function) || is(*fn, Type::routine) || is(*fn, Type::native))) {
        Cell word = symbol::get(sym);
        errors::fire(errors::id::no_value, &word);
    }
    // Copied so that the call does not depend on a pointer into the global context, which running
    // code may change.
    Cell callable = *fn;
    if (Status st = interp::call(callable, held, 1); st != stack::ok) return st;
    return finish(unset_cell());
}

// --- set operations ---------------------------------------------------------------------

namespace {

// Common path of the five set natives: checks that the operands fit together, then dispatches on
// the first one's type. Each branch leaves its answer in args[0], over the first operand.
Status set_op(block::SetOp op, const int32_t* refs) {
    Cell* args = arg(0);
    Type t1 = type_of(args[0]);
    // unique takes a single operand, so args[1] must not be read for it.
    if (op != block::SetOp::unique) {
        Type t2 = type_of(args[1]);
        // block! and hash! may be mixed freely; other types need a second operand of exactly the
        // same type. A block! with a hash! passes, a string! with a bitset! raises an error naming
        // both types.
        bool lists = t1 == Type::block || t1 == Type::hash;
        bool fits = lists ? (t2 == Type::block || t2 == Type::hash) : t2 == t1;
        if (!fits) {
            Cell a = datatype_cell(t1), b = datatype_cell(t2);
            errors::fire(errors::id::expect_val, &a, &b);
        }
    }
    bool case_ = given(refs, 0);
    const Cell* skip = given(refs, 1) ? arg(uint32_t(refs[1])) : nullptr;
    switch (t1) {
        case Type::block:
        case Type::hash: block::do_set_op(args, case_, skip, op); break;
        // The cast relies on string::SetOp numbering its operations as block::SetOp does; the
        // bitset and typeset calls below pass the same number. Keep them in step when adding an
        // operation.
        case Type::string: string::do_set_op(args, case_, skip, string::SetOp(int32_t(op))); break;
        case Type::bitset:
            // Removing duplicates has no meaning for a value that holds each member at most once,
            // so unique is refused here and for typesets.
            if (op == block::SetOp::unique) errors::expect_arg(args[0], 1);
            bitset::do_bitwise(args, int32_t(op));
            break;
        case Type::typeset:
            if (op == block::SetOp::unique) errors::expect_arg(args[0], 1);
            typeset::do_bitwise(args, int32_t(op));
            break;
        case Type::date:
            // Dates support only the difference, which replaces the first date in the argument
            // slot.
            if (op != block::SetOp::difference) errors::expect_arg(args[0], 1);
            args[0] = date::difference(args[0], args[1]);
            break;
        default: errors::expect_arg(args[0], 1);
    }
    return finish(args[0]);
}

}  // namespace

Status n_union(int32_t check, const int32_t* refs) {
    check_args(check, 41, refs);
    return set_op(block::SetOp::union_, refs);
}
Status n_intersect(int32_t check, const int32_t* refs) {
    check_args(check, 42, refs);
    return set_op(block::SetOp::intersect, refs);
}
Status n_unique(int32_t check, const int32_t* refs) {
    check_args(check, 43, refs);
    return set_op(block::SetOp::unique, refs);
}
Status n_difference(int32_t check, const int32_t* refs) {
    check_args(check, 44, refs);
    return set_op(block::SetOp::difference, refs);
}
Status n_exclude(int32_t check, const int32_t* refs) {
    check_args(check, 45, refs);
    return set_op(block::SetOp::exclude, refs);
}

Status n_complement_q(int32_t check, const int32_t* refs) {
    check_args(check, 46, refs);
    if (!is(*arg(0), Type::bitset)) errors::expect_arg(*arg(0), 1);
    return finish(logic_cell(bitset::complemented(*arg(0))));
}

// --- percent and base encodings ---------------------------------------------------------

Status n_dehex(int32_t check, const int32_t* refs) {
    check_args(check, 47, refs);
    Cell value = *arg(0);
    // The source length is enough room, since decoding shortens: the three characters %41 become
    // one.
    Cell* out = push_string(string::length(value));
    url::percent_decode(value, series_node(*out));
    return finish(*out);
}

Status n_enhex(int32_t check, const int32_t* refs) {
    check_args(check, 48, refs);
    Cell value = *arg(0);
    // The source length is only a starting size: each escape is longer than what it replaces, a
    // space becoming %20.
    Cell* out = push_string(string::length(value));
    // A string! escapes all but the unreserved characters; the path-like types
    // keep their path-safe ones.
    url::percent_encode(value, series_node(*out), is(value, Type::string) ? 254 : 0);
    return finish(*out);
}

namespace {

// refs[0] is the argument index of the requested base; without the refinement the base is 64.
// Anything but 2, 16, 58 or 64 is an error, so callers can treat the result as one of these four.
int base_of(const int32_t* refs) {
    if (!given(refs, 0)) return 64;
    Cell b = *arg(uint32_t(refs[0]));
    int32_t base = int_of(b);
    if (base != 2 && base != 16 && base != 58 && base != 64) errors::fire(errors::id::invalid_arg, &b);
    return base;
}

}  // namespace

Status n_debase(int32_t check, const int32_t* refs) {
    check_args(check, 84, refs);
    int base = base_of(refs);
    if (!services().decode_base) service_missing();
    // Starts as none, so that is the answer when the decoder stores nothing.
    Cell result = none_cell();
    services().decode_base(base, *arg(0), result);  // the argument slot keeps the text
    return finish(result);
}

Status n_enbase(int32_t check, const int32_t* refs) {
    check_args(check, 91, refs);
    int base = base_of(refs);
    // A binary's bytes are read where they lie, from after the string is made.
    bool binary = is(*arg(0), Type::binary);
    // Text is encoded as its UTF-8 bytes, so the sizes below count bytes and not characters.
    std::string bytes = binary ? std::string() : string::to_utf8(*arg(0));
    // Called twice: first for the length alone, then again for the address once the output string
    // exists. The pointer from the first call is dropped because that allocation may move the
    // binary's data.
    auto source = [&](uint64_t* n) {
        if (!binary) {
            *n = bytes.size();
            return reinterpret_cast<const uint8_t*>(bytes.data());
        }
        memory::Series* s = memory::buffer(series_node(*arg(0)));
        uint32_t len = s->length();
        uint32_t i = std::min(series_index(*arg(0)), len);
        *n = len - i;
        return reinterpret_cast<const uint8_t*>(s->at_head() + i);
    };
    uint64_t n = 0;
    source(&n);
    // Upper bounds on the output length. For 10 bytes: base 64 takes 4 groups of 4, or 16
    // characters; base 58 takes 10 * 138 / 100 + 1 = 14; base 16 takes 20; base 2 takes 80. The
    // 64-bit arithmetic keeps the products from wrapping before the limit is tested.
    uint64_t size = base == 64 ? (n + 2) / 3 * 4 : base == 58 ? n * 138 / 100 + 1 : base == 16 ? n * 2 : n * 8;
    // Every length is checked before anything is allocated.
    if (size > uint64_t(INT32_MAX)) errors::fire(too_long);
    if (!services().encode_base) service_missing();
    Cell* out = push_string(uint32_t(size));
    // Encoding into the string made to size allocates nothing more.
    std::optional<memory::Pin> pin;
    // The optional lets the pin exist only for a binary! while still lasting until the function
    // returns, past the encoder's last read.
    if (binary) pin.emplace(series_node(*arg(0)));
    const uint8_t* at = source(&n);
    services().encode_base(base, at, size_t(n), series_node(*out));
    return finish(*out);
}

// --- case ---------------------------------------------------------------------------------

namespace {

// A char! is an immediate value, so a changed copy is returned. Strings are changed in place and
// the original argument is returned, with its position unchanged.
Status change_case(bool upper, const int32_t* refs) {
    Cell value = *arg(0);
    if (is(value, Type::char_)) {
        unicode::change_case(value, nullptr, upper);
        return finish(value);
    }
    Cell limit;
    const Cell* part = nullptr;
    if (given(refs, 0)) {
        limit = *arg(uint32_t(refs[0]));
        if (is(limit, Type::float_) || is(limit, Type::percent)) {
            double d = float_of(limit);
            // Converting an out-of-range or NaN double to int32_t is undefined in C++, so those
            // cases are settled first: NaN gives 0, 3e9 gives INT32_MAX, -3e9 gives INT32_MIN. The
            // rest truncate, 2.9 becoming 2.
            limit = integer_cell(d != d ? 0 : d >= 2147483647.0 ? INT32_MAX : d <= -2147483648.0 ? INT32_MIN : int32_t(d));
        } else if (!is(limit, Type::integer) &&
                   (type_of(limit) != type_of(value) || series_node(limit) != series_node(value))) {
            series::fire_refine_arg("part", limit);
        }
        part = &limit;
    }
    // The count is clamped to the characters there are.
    uint32_t head = string::rs_head_index(value);
    // Counted from the string's position, in 64 bits so that the subtraction below cannot
    // overflow. For a 10-character string at index 3 there are 7 characters; a limit at index 5
    // gives 5 - 3 = 2.
    int64_t count = string::length(value);
    if (part && is(*part, Type::integer)) count = std::min<int64_t>(count, int_of(*part));
    else if (part) count = std::min<int64_t>(count, int64_t(series_index(*part)) - head);
    // A negative count, or a limit position before the string's own, changes nothing: index 1
    // against head 3 gives -2, hence 0.
    if (count < 0) count = 0;
    Cell clamped = integer_cell(int32_t(count));
    // The change runs inside the notification wrapper, which is told the exact range, so count has
    // to be final before this point.
    series::with_notify(value, series::Change::change, int32_t(head), int32_t(count),
                        [&] { unicode::change_case(value, &clamped, upper); });
    return finish(*arg(0));
}

}  // namespace

Status n_uppercase(int32_t check, const int32_t* refs) {
    check_args(check, 71, refs);
    return change_case(true, refs);
}
Status n_lowercase(int32_t check, const int32_t* refs) {
    check_args(check, 72, refs);
    return change_case(false, refs);
}

Status n_to_local_file(int32_t check, const int32_t* refs) {
    check_args(check, 85, refs);
    Cell path = *arg(0);
    Cell* out = push_string(string::length(path) + 1);
    file::to_local_path(path, series_node(*out), given(refs, 0));
    return finish(*out);
}

// --- checksum -------------------------------------------------------------------------------

namespace {

// id is the number handed to the sum or digest service. word must be in lower case, because
// spelled folds only the script's word.
struct Method {
    const char* word;
    int id;
    int digest;  // bytes of the digest; 0 for the integer sums
};
// A digest of 0 marks methods without digest bytes; among them hash is told apart by its id. The
// largest digest, 64 bytes, sets the size of the output array in n_checksum, so a longer one needs
// a larger array.
constexpr Method methods[] = {
    {"tcp", 0, 0},     {"crc32", 1, 0},   {"md5", 2, 16},     {"sha1", 3, 20},    {"sha256", 4, 32},
    {"sha384", 5, 48}, {"sha512", 6, 64}, {"adler32", 7, 0}, {"hash", 8, 0},
};
constexpr int method_hash = 8;

// Returns an entry of the static table, or null for an unknown spelling or a value that is neither
// a word nor a lit-word; the caller raises the error.
const Method* find_method(const Cell& word) {
    if (!is(word, Type::word) && !is(word, Type::lit_word)) return nullptr;
    for (const Method& m : methods)
        if (spelled(word, m.word)) return &m;
    return nullptr;
}

[[noreturn]] void with_not_allowed(const Cell* spec) {
    Cell w = series::refinement_word("with");
    errors::fire(errors::id::invalid_refine_arg, &w, spec);
}

}  // namespace

Status n_checksum(int32_t check, const int32_t* refs) {
    check_args(check, 87, refs);
    Cell data = *arg(0), method_word = *arg(1);
    if (!is(data, Type::file) && !is(data, Type::string) && !is(data, Type::binary))
        errors::fire(errors::id::invalid_arg, &data);
    const Method* m = find_method(method_word);
    if (!m) errors::fire(errors::id::invalid_arg, &method_word);
    bool with = given(refs, 0);
    Cell spec = with ? *arg(uint32_t(refs[0])) : none_cell();
    // True for tcp, crc32 and adler32. hash also has digest 0, so it has to be excluded by its id.
    bool sum = m->digest == 0 && m->id != method_hash;
    if (sum && with) with_not_allowed(nullptr);
    if (!sum && with && !is(spec, Type::string) && !is(spec, Type::binary) && !is(spec, Type::integer))
        errors::fire(errors::id::invalid_arg, &spec);
    if (!sum && with && is(spec, Type::integer)) {
        if (!services().hash_table) service_missing();
        return finish(integer_cell(services().hash_table(nullptr, 0, int_of(spec))));
    }
    // hash with an integer spec has already returned, so what arrives here is hash without a spec
    // or with a string! or binary! one, and neither is accepted.
    if (m->id == method_hash) with_not_allowed(with ? &spec : nullptr);
    if (sum ? !services().sum : !services().digest) service_missing();
    // Everything that allocates comes first: a binary! is then read in place.
    std::string owned, key;
    if (is(data, Type::file)) {
        if (!services().read_file) service_missing();
        // A file! is summed over its contents, not its name.
        owned = services().read_file(data);
    } else if (is(data, Type::string)) {
        owned = string::to_utf8(data);
    }
    if (with) key = bytes_of(spec);
    ByteView in = is(data, Type::binary) ? view_bytes(data) : ByteView::of(owned);
    if (sum) return finish(integer_cell(services().sum(m->id, in.data, in.size)));
    // Room for the longest digest in the table, sha512; only the first m->digest bytes go into the
    // result.
    uint8_t out[64];
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    // A null key pointer means no key at all. An empty key still passes a non-null pointer with
    // size 0, so the service can tell the two apart.
    if (!services().digest(m->id, in.data, in.size, with ? k : nullptr, key.size(), out))
        errors::fire(not_here, &method_word);
    return finish(make_binary(out, size_t(m->digest)));
}

// --- compression ----------------------------------------------------------------------------

namespace {

// The position in names is the method number the compression services take, so the order matters.
// An unknown word raises an error, so callers need no check of the result.
int compression_method(const Cell& word) {
    const char* names[] = {"zlib", "deflate", "gzip"};
    if (is(word, Type::word) || is(word, Type::lit_word))
        for (int i = 0; i < 3; ++i)
            if (spelled(word, names[i])) return i;
    errors::fire(errors::id::invalid_arg, &word);
}

// The longest binary! a series can hold.
constexpr size_t largest_binary = memory::max_capacity;

}  // namespace

Status n_compress(int32_t check, const int32_t* refs) {
    check_args(check, 103, refs);
    Cell data = *arg(0);
    int method = compression_method(*arg(1));
    if (!services().compress) service_missing();
    std::string text;
    if (!is(data, Type::binary)) text = string::to_utf8(data);
    ByteView in = is(data, Type::binary) ? view_bytes(data) : ByteView::of(text);
    // The output grows outside series memory, so filling it does not disturb the view of the
    // input; make_binary copies it once the service is done.
    ByteBuffer out;
    try {
        services().compress(method, in.data, in.size, out);
    } catch (const std::bad_alloc&) {
        // Turns a failed C++ allocation into a script error instead of letting the exception run
        // through the interpreter.
        errors::fire(errors::id::no_memory);
    }
    return finish(make_binary(out.data(), out.size()));
}

Status n_decompress(int32_t check, const int32_t* refs) {
    check_args(check, 104, refs);
    Cell data = *arg(0);
    int method = compression_method(*arg(1));
    bool sized = given(refs, 0);
    Cell sz = sized ? *arg(uint32_t(refs[0])) : none_cell();
    // Must come before the conversion to size_t, where -1 would turn into an enormous hint.
    if (sized && int_of(sz) < 0) errors::fire(errors::id::invalid_arg, &sz);
    if (!services().decompress) service_missing();
    // The size is only a hint for the first allocation: the data decides.
    size_t hint = sized ? size_t(int_of(sz)) : 0;
    ByteView in = view_bytes(data);
    ByteBuffer out;
    bool ok = false;
    try {
        // largest_binary is the limit given to the service for its output, independent of the
        // hint, so a small input that expands enormously is held to what a binary! can store.
        ok = services().decompress(method, in.data, in.size, hint, largest_binary, out);
    } catch (const std::bad_alloc&) {
        errors::fire(errors::id::no_memory);
    }
    if (!ok) {
        // Name the format the data failed to be.
        Cell format = *arg(1);
        // The method may have been given as a lit-word; the error shows it as a plain word either
        // way.
        set_type(format, Type::word);
        errors::fire(errors::id::invalid_data, &format);
    }
    return finish(make_binary(out.data(), out.size()));
}

// --- lexer and parse front ends -----------------------------------------------------------------

Status n_transcode(int32_t check, const int32_t* refs) {
    check_args(check, 106, refs);
    Cell src = *arg(0);
    lexer::TranscodeRefs r;
    r.next = given(refs, 0);
    r.one = given(refs, 1);
    r.prescan = given(refs, 2);
    r.scan = given(refs, 3);
    if (given(refs, 4)) {
        r.part = true;
        r.part_arg = *arg(uint32_t(refs[4]));
        // The limit is either an integer or a value of the source's own type. For a string!
        // source, an integer or a string! passes, while a binary! raises an error naming the
        // source's type first.
        if (!is(r.part_arg, Type::integer) && type_of(r.part_arg) != type_of(src)) {
            Cell a = datatype_cell(type_of(src)), b = datatype_cell(type_of(r.part_arg));
            errors::fire(not_same_type, &a, &b);
        }
    }
    if (given(refs, 5)) r.into = arg(uint32_t(refs[5]));
    if (given(refs, 6)) {
        r.trace = arg(uint32_t(refs[6]));
        // The spec leaves the callback untyped; anything but a function would
        // be called blind on the first event.
        if (!interp::is_callable(type_of(*r.trace))) errors::expect_arg(*r.trace, 11);
    }
    Cell result = lexer::transcode(src, r);
    return finish(result);
}

Status n_parse(int32_t check, const int32_t* refs) {
    check_args(check, 40, refs);
    // The parse engine takes its arguments and refinements itself, and its status is returned as
    // it stands, without a finish here.
    return parse::native(check, refs);
}

}  // namespace zan::natives
