// Searching, sorting and the set operations of string!.
//
// Case folding happens per comparison through the case tables; no folded copy
// of the text is made for find or sort. Sorting works in place on the buffer's
// bytes, records of size units, through the record sorts; a script comparator
// runs with the buffer pinned, so the sort's addresses stay valid while it
// allocates.
#include "datatypes/string_search.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/mold.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/string_actions.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"
#include "runtime/sort.h"
#include "runtime/unicode.h"

namespace zan::string {

namespace {

// Null until set_compare_callback installs a function. sort tests it before starting a function
// sort, so sort_call_comparator can call it unchecked.
CompareCallback compare_callback = nullptr;

// An index beyond the buffer's length counts as the tail. Callers subtract this from the length in
// unsigned arithmetic, which would wrap round without the clamp.
uint32_t head_index(const Cell& s) {
    return std::min(series_index(s), buffer_length(series_node(s)));
}

// A /skip size: an integer!, as blocks take it.
int32_t skip_size(const Cell& c) {
    // Checks the type alone. Zero and negative sizes pass through, so each caller tests the range
    // and raises its own error.
    if (!is(c, Type::integer)) series::fire_refine_arg("skip", c);
    return int_of(c);
}

// What is searched for: one character, a bitset's members, or a text.
struct Pattern {
    enum Kind : uint8_t { character, members, text } kind;
    uint32_t cp = 0;
    Cell cell;         // the bitset, or the text from its head
    uint32_t len = 1;  // characters matched
};

// Turns the searched value into the simplest form that at() can test. Strings and binaries are
// used in place from their own position; other values are formed into a new string!, which the
// caller has to root.
Pattern pattern_of(const Cell& series, const Cell& value) {
    bool bytes = is(series, Type::binary);
    Type t = type_of(value);
    if (t == Type::char_) return {Pattern::character, value.w2, {}, 1};
    if (t == Type::bitset) return {Pattern::members, 0, value, 1};
    // In a binary! an integer stands for one byte and its low eight bits count: 321 searches for
    // 65.
    if (bytes && t == Type::integer)
        return {Pattern::character, uint32_t(int_of(value)) & 0xFF, {}, 1};
    if (t == Type::binary && !bytes) errors::fire(errors::id::invalid_arg, &value);
    // A tag! is searched for as it is written, brackets and all: it is formed.
    if ((any_string_q(t) && t != Type::tag) || t == Type::binary)
        return {Pattern::text, 0, value, length(value)};
    Cell text = make_value(16);
    // The text is reachable from this local alone while characters are added, so it is rooted for
    // that time.
    collector::Root keep(text);
    // A word! is matched by the characters of its symbol name, without going through mold.
    if (t == Type::word) {
        std::string_view name = symbol::name(word_symbol(value));
        append_utf8(series_node(text), std::string(name));
    } else {
        mold::form_value(value, series_node(text), false, mold::no_limit);
    }
    return {Pattern::text, 0, text, length(text)};
}

// Tests one position at a time; search decides which positions to try. It holds p by reference, so
// the Pattern must outlive it.
struct Searcher {
    Node n;
    const Pattern& p;
    bool fold;

    bool same(uint32_t a, uint32_t b) const {
        return a == b || (fold && unicode::to_upper(a) == unicode::to_upper(b));
    }
    // Whether the pattern matches from absolute index at (room checked by the caller).
    bool at(uint32_t i) const {
        switch (p.kind) {
            case Pattern::character: return same(char_at(n, i), p.cp);
            case Pattern::members: return bitset::has(p.cell, char_at(n, i));
            default: {
                Node pn = series_node(p.cell);
                // The pattern text may itself stand at a later position, so matching starts at its
                // index and p.len counts from there.
                uint32_t from = std::min(series_index(p.cell), buffer_length(pn));
                for (uint32_t k = 0; k < p.len; ++k)
                    if (!same(char_at(n, i + k), char_at(pn, from + k))) return false;
                return true;
            }
        }
    }
};

struct Match {
    int64_t at = -1;  // absolute index of the match, -1 when none
    uint32_t len = 0;
};

// Shared by find and select. It checks the refinements, builds the pattern, then scans forward, or
// backward for /reverse and /last. The whole match has to lie inside the window that the position
// and /part leave.
Match search(const Cell& series, const Cell& value, const actions::FindRefs& r) {
    Node n = series_node(series);
    uint32_t total = buffer_length(n);
    uint32_t head = head_index(series);
    // At the tail nothing lies ahead, but /reverse can still look at the text behind it.
    if (total == 0 || (head >= total && !r.reverse)) return {};
    if (r.any || r.with) errors::fire(errors::id::not_done);
    int64_t step = 1;
    if (r.skip) {
        step = skip_size(*r.skip);
        if (step < 1) errors::fire(errors::id::out_of_range, r.skip);
    }
    // -1 means no /part. A part below 1 returns just after it is computed, so a count that reaches
    // the scan is positive.
    int64_t count = -1;
    if (r.part) {
        count = series::part_count(series, *r.part, "part");
        if (count < 1) return {};
    }
    Cell held = value;
    collector::Root keep(held);
    Pattern p = pattern_of(series, held);
    // pattern_of's own root ended when it returned, and p.cell may be a newly formed string that
    // nothing else refers to.
    collector::Root keep_text(p.cell);
    if (p.kind == Pattern::text && p.len == 0) return {};
    // Case is ignored for string types only, unless /case or /same is given. Bitset members are
    // tested against the character as it stands, and binary! bytes compare exactly.
    bool fold = any_string_q(type_of(series)) && !r.case_ && !r.same && p.kind != Pattern::members;
    Searcher s{n, p, fold};
    int64_t m = p.len;

    if (!r.reverse && !r.last) {
        // hi is the exclusive end of the window. With 10 characters, position 2 and a part of 4,
        // hi is 6, so a text of 3 can start at 2 or 3 but not at 4.
        int64_t hi = count < 0 ? total : std::min<int64_t>(total, head + count);
        for (int64_t i = head; i + m <= hi; i += step) {
            if (s.at(uint32_t(i))) return {i, uint32_t(m)};
            // /match accepts a match at the starting position and nowhere later, so one try is
            // enough.
            if (r.match) break;
        }
        return {};
    }
    // Backward: each position is the last character of a candidate match.
    int64_t lo, start;
    // /reverse covers the characters before the position, nearest first, and /part limits how far
    // back it goes. /last covers the same window as a forward search, but from its end.
    if (r.reverse) {
        if (r.match) return {};
        start = int64_t(head) - 1;
        lo = count < 0 ? 0 : std::max<int64_t>(0, int64_t(head) - count);
    } else {
        lo = head;
        start = (count < 0 ? total : std::min<int64_t>(total, head + count)) - 1;
    }
    if (start < lo) return {};
    // q - m + 1 is where a candidate ending at q starts. From position 5 with a text of 2, the
    // first q is 4 and characters 3 and 4 are compared; then q moves back by the skip size.
    for (int64_t q = start; q - m + 1 >= lo; q -= step) {
        if (s.at(uint32_t(q - m + 1))) return {q - m + 1, uint32_t(m)};
        if (r.match) break;
    }
    return {};
}

// --- sorting ----------------------------------------------------------------------

constexpr std::uintptr_t sort_reverse = 1, sort_all = 2, sort_shift = 2;

// Compares two records of Unit-byte characters and stops at the first difference. The sort passes
// the last two arguments through unchanged: the case flag and the packed mode that sort builds.
template <uint32_t Unit>
int compare_chars(const void* a, const void* b, std::uintptr_t case_sensitive,
                  std::uintptr_t mode) {
    const auto* pa = static_cast<const std::byte*>(a);
    const auto* pb = static_cast<const std::byte*>(b);
    // The bits above the two flags hold the record size under /all, where the whole record is
    // compared, and otherwise the offset of the single character that is the key.
    uint32_t offset = (mode & sort_all) ? 0 : uint32_t(mode >> sort_shift);
    uint32_t count = (mode & sort_all) ? uint32_t(mode >> sort_shift) : 1;
    int r = 0;
    for (uint32_t i = offset; i < offset + count && r == 0; ++i) {
        uint32_t ca = get_char(pa + i * Unit, Unit), cb = get_char(pb + i * Unit, Unit);
        if (!case_sensitive) {
            if constexpr (Unit == 1) {
                if (ca >= 'A' && ca <= 'Z') ca += 32;
                if (cb >= 'A' && cb <= 'Z') cb += 32;
            } else {
                ca = unicode::to_upper(ca);
                cb = unicode::to_upper(cb);
            }
        }
        r = ca < cb ? -1 : ca > cb ? 1 : 0;
    }
    return (mode & sort_reverse) ? -r : r;
}

// A sort through a script function: what the comparator needs to know.
struct FunctionSort {
    Cell function;
    Type type;
    uint32_t unit;
    uint32_t size;  // characters a record
    bool records;   // pass whole records as strings, else their first characters
    bool reverse;
};

// Builds one argument for the script function: the record's first character, or under /all a new
// series holding a copy of the whole record.
Cell record_value(const FunctionSort& f, const std::byte* p) {
    if (!f.records) return char_cell(get_char(p, f.unit));
    // The sorted copy is pinned: p stays valid across this allocation.
    Node n = memory::alloc_series(f.size, f.unit);
    memory::Series* s = memory::buffer(n);
    std::memcpy(s->at_head(), p, f.size * f.unit);
    // tail counts bytes, not characters, hence the factor of unit.
    s->tail = s->head + f.size * f.unit;
    return make_cell(n, 0, f.type);
}

int sort_call_comparator(const void* a, const void* b, std::uintptr_t, std::uintptr_t data) {
    const auto& f = *reinterpret_cast<const FunctionSort*>(data);
    Cell x = record_value(f, static_cast<const std::byte*>(a));
    // Building y can allocate, and so can the script call, so x is rooted before y is made.
    collector::Root keep_x(x);
    Cell y = record_value(f, static_cast<const std::byte*>(b));
    collector::Root keep_y(y);
    // The function answers whether its first argument sorts first; it gets
    // (b, a), so true means a goes after b.
    Cell result =
        f.reverse ? compare_callback(f.function, x, y) : compare_callback(f.function, y, x);
    return comparator_answer(result);
}

}  // namespace

// Turns the function's answer for (b, a) into the sort's order for (a, b). Numbers read as a
// three-way difference: a function subtracting its second argument from its first gets 5 and 3 for
// a = 3, b = 5, answers 2, and the -1 here puts 3 first. none counts as false, and other types
// count as true.
int comparator_answer(const Cell& result) {
    switch (type_of(result)) {
        case Type::logic: return logic_of(result) ? 1 : -1;
        case Type::integer: return int_of(result) > 0 ? -1 : int_of(result) < 0 ? 1 : 0;
        case Type::float_: {
            double d = float_of(result);
            return d > 0.0 ? -1 : d < 0.0 ? 1 : 0;
        }
        case Type::none: return -1;
        default: return 1;
    }
}

// The three wrappers give each character width a plain function whose address fits sort::Compare;
// sort picks one by the buffer's unit.
int compare_chars_1(const void* a, const void* b, std::uintptr_t cs, std::uintptr_t mode) {
    return compare_chars<1>(a, b, cs, mode);
}
int compare_chars_2(const void* a, const void* b, std::uintptr_t cs, std::uintptr_t mode) {
    return compare_chars<2>(a, b, cs, mode);
}
int compare_chars_4(const void* a, const void* b, std::uintptr_t cs, std::uintptr_t mode) {
    return compare_chars<4>(a, b, cs, mode);
}

void set_compare_callback(CompareCallback cb) { compare_callback = cb; }
CompareCallback compare_callback_installed() { return compare_callback; }

// --- actions ----------------------------------------------------------------------

void find(actions::Args args, const actions::FindRefs& r) {
    Match m = search(args[0], args[1], r);
    if (m.at < 0) {
        args[0] = none_cell();
        return;
    }
    args[0].w1 = uint32_t(m.at + (r.tail || r.match ? m.len : 0));
}

void select(actions::Args args, const actions::FindRefs& given) {
    actions::FindRefs r = given;
    // The character after the match is worked out below from the start and length. Leaving match
    // set would also limit the search to its first position.
    r.tail = r.match = false;
    Match m = search(args[0], args[1], r);
    Node n = series_node(args[0]);
    uint64_t after = uint64_t(m.at) + m.len;
    // A match that ends at the tail has no character after it, so the answer is none, as when
    // nothing matched.
    if (m.at < 0 || after >= buffer_length(n)) {
        args[0] = none_cell();
        return;
    }
    uint32_t c = char_at(n, uint32_t(after));
    // A binary! element is answered as an integer!, a string element as a char!.
    args[0] = is(args[0], Type::binary) ? integer_cell(int32_t(c)) : char_cell(c);
}

// Narrows head and len to the /part span. A negative count takes the characters before the
// position: head 5 and -3 give head 2 and len 3. False means the span would start before the
// buffer's head, and sort then leaves the series untouched.
bool sort_span(const Cell& s, const actions::SortRefs& r, int64_t& head, int64_t& len) {
    if (!r.part) return true;
    int64_t c = series::part_count(s, *r.part, "part");
    if (c >= 0) {
        len = std::min(len, c);
        return true;
    }
    if (head + c < 0) return false;
    head += c;
    len = -c;
    return true;
}

// Checks every refinement before touching the data, so an error leaves the series in its old
// order. The records are then sorted in place by a character comparator or by the script function.
void sort(actions::Args args, const actions::SortRefs& r) {
    Cell& s = args[0];
    Node n = series_node(s);
    uint32_t total = buffer_length(n);
    int64_t head = head_index(s);
    int64_t len = total - head;
    if (!sort_span(s, r, head, len)) return;
    int64_t size = 1;
    if (r.skip) {
        size = skip_size(*r.skip);
        // The span must divide into whole records: 10 characters with /skip 4 raise an error. An
        // empty span with /skip does too, since it is shorter than one record.
        if (size < 1 || len % size != 0 || len < size) series::fire_refine_arg("skip", *r.skip);
    }
    if (r.all && !r.skip) errors::fire(errors::id::bad_refines);
    int64_t offset = 0;
    bool by_function = false;
    if (r.compare) {
        const Cell& c = *r.compare;
        if (is(c, Type::function)) {
            by_function = true;
        } else if (is(c, Type::integer)) {
            // An integer! names the key character inside a record, counted from 1, so it needs
            // /skip and excludes /all. With /skip 3, a 2 becomes offset 1.
            if (!r.skip || r.all) errors::fire(errors::id::bad_refines);
            offset = int_of(c);
            if (offset < 1 || offset > size) errors::fire(errors::id::out_of_range, &c);
            offset -= 1;
        } else {
            series::fire_refine_arg("compare", c);
        }
    }
    if (by_function && !compare_callback) errors::fire(errors::id::not_done);
    uint64_t count = uint64_t(len / size);
    // With fewer than two records there is nothing to reorder, and returning here sends no change
    // notices.
    if (count < 2) return;

    uint32_t unit = memory::buffer(n)->unit();
    bool owned = series::notify_before(s, series::Change::sort, int32_t(head), int32_t(len));
    // Packs reverse into bit 0, all into bit 1 and the size or offset above them. /skip 3 with
    // /all and /reverse gives 12 + 2 + 1 = 15; /skip 3 with /compare 2 gives 4.
    std::uintptr_t mode = r.reverse ? sort_reverse : 0;
    if (r.all)
        mode |= sort_all | (std::uintptr_t(size) << sort_shift);
    else
        mode |= std::uintptr_t(offset) << sort_shift;
    // a and b go straight to the comparator. The character comparators take the case flag and the
    // mode there; sort_call_comparator ignores the first and reads the second as the address of
    // its FunctionSort.
    auto run = [&](std::byte* base, std::uintptr_t a, std::uintptr_t b, sort::Compare cmp) {
        // A stable sort when asked, whatever the letter case rule.
        if (r.stable)
            sort::stable_merge(base, count, size_t(size) * unit, a, b, cmp);
        else
            sort::adaptive_quick(base, count, size_t(size) * unit, a, b, cmp);
    };
    if (by_function) {
        FunctionSort f{*r.compare, r.all ? type_of(s) : Type::string, unit, uint32_t(size), r.all,
                       r.reverse};
        collector::Root keep_fn(f.function);
        series::sort_detached(s, int32_t(head), int32_t(len), [&](std::byte* base) {
            run(base, 0, reinterpret_cast<std::uintptr_t>(&f), &sort_call_comparator);
        });
    } else {
        sort::Compare cmp = unit == 1   ? &compare_chars_1
                            : unit == 2 ? &compare_chars_2
                                        : &compare_chars_4;
        run(memory::buffer(n)->at_head() + head * unit, r.case_ ? 1 : 0, mode, cmp);
    }
    if (owned) series::notify_after(s, series::Change::sort, int32_t(head), int32_t(len));
}

// Reads both operands into lists of records, then builds a new string. Records keep their order of
// first appearance, and each is written once.
void do_set_op(actions::Args args, bool case_, const Cell* skip, SetOp op) {
    int32_t size = 1;
    if (skip) {
        size = skip_size(*skip);
        if (size < 1) series::fire_refine_arg("skip", *skip);
    }
    // unique has a single operand, so args[1] is not looked at here or below.
    if (op != SetOp::unique && !any_string_q(type_of(args[1])) && !is(args[1], Type::binary))
        errors::fire(errors::id::invalid_arg, &args[1]);
    // A last record cut short is no record: refused rather than lost.
    for (int i = 0; i < (op == SetOp::unique ? 1 : 2); ++i)
        if ((buffer_length(series_node(args[i])) - head_index(args[i])) % uint32_t(size) != 0)
            series::fire_refine_arg("skip", *skip);
    // Copying to 32-bit characters lets operands of different unit widths compare equal, and the
    // lists stay independent of the series buffers.
    auto records = [size](const Cell& s) {
        std::vector<std::u32string> out;
        Node n = series_node(s);
        uint32_t len = buffer_length(n);
        for (uint32_t i = head_index(s); i < len; i += uint32_t(size)) {
            std::u32string rec;
            for (uint32_t k = i; k < std::min(len, i + uint32_t(size)); ++k)
                rec.push_back(char32_t(char_at(n, k)));
            out.push_back(std::move(rec));
        }
        return out;
    };
    // Folded text serves for lookup only. The record itself is written in its original letters.
    auto key = [case_](std::u32string rec) {
        if (!case_)
            for (char32_t& c : rec) c = char32_t(unicode::to_upper(uint32_t(c)));
        return rec;
    };
    std::vector<std::u32string> a = records(args[0]), b;
    if (op != SetOp::unique) b = records(args[1]);
    std::unordered_set<std::u32string> in_b, seen;
    for (const auto& rec : b) in_b.insert(key(rec));

    // No operation writes more than the records of both operands together, so this capacity is an
    // upper bound.
    Cell result = make_value(uint32_t(a.size() + b.size()) * uint32_t(size));
    collector::Root keep(result);
    auto add = [&](const std::u32string& rec) {
        // The first spelling met wins: unique on "aAb" without /case gives "ab".
        if (!seen.insert(key(rec)).second) return;
        for (char32_t c : rec) append_char(series_node(result), uint32_t(c));
    };
    switch (op) {
        case SetOp::unique:
            for (const auto& rec : a) add(rec);
            break;
        case SetOp::union_:
            for (const auto& rec : a) add(rec);
            for (const auto& rec : b) add(rec);
            break;
        case SetOp::intersect:
            for (const auto& rec : a)
                if (in_b.count(key(rec))) add(rec);
            break;
        case SetOp::exclude:
            for (const auto& rec : a)
                if (!in_b.count(key(rec))) add(rec);
            break;
        // Keeps the records found in one operand but not the other, those of the first operand
        // leading: "abc" and "bcd" give "ad". This is the one operation that also needs a lookup
        // set for a.
        case SetOp::difference: {
            std::unordered_set<std::u32string> in_a;
            for (const auto& rec : a) in_a.insert(key(rec));
            for (const auto& rec : a)
                if (!in_b.count(key(rec))) add(rec);
            for (const auto& rec : b)
                if (!in_a.count(key(rec))) add(rec);
            break;
        }
    }
    args[0] = result;
}

}  // namespace zan::string
