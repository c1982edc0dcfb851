// series!: routines shared by every series datatype, whatever its unit size.
//
// A series value holds its head index (in elements) in w1 and its buffer node in
// w2. The buffer's used part runs from its head offset to its tail offset, so
// element p lies at head + p x unit. A value's head may stand past the tail when
// another value of the same buffer removed elements: readers clamp, they never
// trust the index. Buffers move on any allocation, so nothing here keeps a
// Series* across a call that may allocate; it keeps the node and re-reads.
#include "datatypes/series.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/binary.h"
#include "datatypes/datatype.h"
#include "datatypes/series_services.h"
#include "datatypes/string.h"
#include "datatypes/vector.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/hashtable.h"

namespace zan::series {

namespace {

int32_t index_of(const Cell& s) { return int32_t(series_index(s)); }

// The type must agree as well as the node: two values of different types over one buffer do not
// count as the same series.
bool same_buffer(const Cell& a, const Cell& b) {
    return type_of(a) == type_of(b) && series_node(a) == series_node(b);
}

}  // namespace

// --- helpers ---------------------------------------------------------------------

memory::Series* buffer_of(const Cell& s) { return memory::buffer(series_node(s)); }
uint32_t unit_of(const Cell& s) { return buffer_of(s)->unit(); }

int32_t buffer_length(const Cell& s) { return int32_t(buffer_of(s)->length()); }

// Tests for at or past, not for equality, because a removal through another value can leave this
// index beyond the tail.
bool rs_tail_q(const Cell& s) { return index_of(s) >= buffer_length(s); }

// Moves only when the target lies within 0 to the length; otherwise the index stays put. The
// answer tells whether the target is at or past the tail, even if no move was made: at index 3 of
// 5, skipping 4 aims at 7, leaves the index at 3 and answers true. The sum is made in 64 bits so
// that it can't wrap.
bool rs_skip(Cell& s, int32_t n) {
    int64_t to = int64_t(index_of(s)) + n;
    int32_t len = buffer_length(s);
    if (to >= 0 && to <= len) set_series_index(s, uint32_t(to));
    return to >= len;
}

// Has a side effect on the value: an index past the tail is pulled back to it. With index 7 over a
// buffer of 4, the index becomes 4 and the answer 0. absolute counts from the head instead of the
// index.
int32_t get_length(Cell& s, bool absolute) {
    int32_t start = absolute ? 0 : std::max(index_of(s), 0);
    int32_t total = buffer_length(s);
    if (total < start) {
        set_series_index(s, uint32_t(total));
        return 0;
    }
    return total - start;
}

// base is 1 for at and 0 for skip. There is no gap between 1 and 0 for at: from index 5, offsets 1
// and 0 both give 5, and -1 gives 4, because base is dropped for an offset below 1. The result is
// clamped between head and tail.
int32_t position_after(const Cell& s, int32_t n, int32_t base) {
    if (base == 1 && n < 1) base = 0;
    int64_t to = int64_t(index_of(s)) + n - base;
    return int32_t(std::clamp<int64_t>(to, 0, buffer_length(s)));
}

void get_position(Args args, int32_t base) {
    const Cell& offset = args[1];
    if (!is(offset, Type::integer)) errors::fire(errors::id::invalid_arg, &offset);
    set_series_index(args[0], uint32_t(position_after(args[0], int_of(offset), base)));
}

bool is_string_like(Type t) {
    switch (t) {
    case Type::string: case Type::file: case Type::url: case Type::tag:
    case Type::email: case Type::ref:
        return true;
    default:
        return false;
    }
}

bool is_series(Type t) {
    return is_block_like(t) || is_string_like(t) || t == Type::binary || t == Type::vector ||
           t == Type::image;
}

// p counts from the head, not from the value's index, and is not checked: callers pass a position
// below the length. The result is a copy, so it outlives a move of the buffer.
Cell element_at(const Cell& s, int32_t p) {
    memory::Series* b = buffer_of(s);
    std::byte* at = b->at_head() + size_t(p) * b->unit();
    Type t = type_of(s);
    if (b->unit() == 16) {
        Cell c;
        std::memcpy(&c, at, sizeof c);
        return c;
    }
    if (t == Type::binary) return integer_cell(int32_t(uint8_t(*at)));
    if (is_string_like(t)) {
        uint32_t cp = 0;
        // Text is stored in 1, 2 or 4 bytes per character, as wide as the buffer's unit; each
        // width is widened to a full code point here.
        switch (b->unit()) {
        case 1: cp = uint8_t(*at); break;
        case 2: { uint16_t v; std::memcpy(&v, at, 2); cp = v; break; }
        default: std::memcpy(&cp, at, 4); break;
        }
        return char_cell(cp);
    }
    if (t == Type::vector) return vector::element_at(s, uint32_t(p));
    errors::fire(errors::id::not_done);
}

Cell refinement_word(const char* name) {
    return make_cell(Type::refinement, 0, services::symbol_of(name), uint32_t(-1));
}

void fire_refine_arg(const char* refinement, const Cell& arg) {
    Cell word = refinement_word(refinement);
    errors::fire(errors::id::invalid_refine_arg, &word, &arg);
}

// The count is raw: a limit before the series gives a negative one (series at 5, limit at 2: -3),
// and nothing bounds it by the tail. Each caller does its own clamping. A limit that is neither an
// integer nor in the same buffer raises an error.
int32_t part_count(const Cell& s, const Cell& limit, const char* refinement) {
    if (is(limit, Type::integer)) return int_of(limit);
    if (same_buffer(s, limit)) return index_of(limit) - index_of(s);
    fire_refine_arg(refinement, limit);
}

uint32_t checked_size(uint64_t count, uint64_t unit) {
    uint64_t bytes = count * unit;  // both below 2^32: no wrap in 64 bits
    if (bytes > memory::max_capacity) errors::fire(errors::id::no_memory);
    return uint32_t(bytes);
}

// need is a hard minimum and wanted a preference: a wanted size over the maximum is cut down to
// it, while a need over it raises no-memory.
uint64_t grown_size(uint64_t need, uint64_t wanted) {
    if (need > memory::max_capacity) errors::fire(errors::id::no_memory);
    return std::min(std::max(need, wanted), memory::max_capacity);
}

// Any Series* taken before this call is stale once the buffer has grown, so callers must go on
// with the returned one. With 48 bytes used, a capacity of 48 and 16 extra, need is 64, and
// doubling asks for 128.
memory::Series* ensure_room(Node n, uint64_t extra, bool doubling) {
    memory::Series* b = memory::buffer(n);
    if (uint64_t(b->tail) + extra <= b->capacity) return b;
    // The grown buffer starts its data at the head.
    uint64_t need = uint64_t(b->tail - b->head) + extra;
    memory::expand_series_copy(n, grown_size(need, doubling ? need * 2 : need));
    return memory::buffer(n);
}

// at and bytes are byte counts from the head, and at must not exceed the used size, or the length
// given to memmove wraps. With 48 bytes used, a gap of 16 at 16 shifts the last 32. The tail
// already covers the gap while it still holds old bytes, so the caller must fill it before
// anything can allocate.
memory::Series* open_gap(Node n, uint32_t at, uint32_t bytes, bool doubling) {
    memory::Series* b = ensure_room(n, bytes, doubling);
    std::byte* p = b->at_head() + at;
    std::memmove(p + bytes, p, b->tail - b->head - at);
    b->tail += bytes;
    return b;
}

// A range reaching past the used part is cut to it, and one starting past it does nothing. Only
// the tail moves; the capacity stays as it was.
void close_gap(Node n, uint32_t at, uint32_t bytes) {
    memory::Series* b = memory::buffer(n);
    uint32_t used = b->tail - b->head;
    if (at >= used) return;
    bytes = std::min(bytes, used - at);
    std::byte* p = b->at_head() + at;
    std::memmove(p, p + bytes, used - at - bytes);
    b->tail -= bytes;
}

// start must lie within the buffer and start + count must not pass the tail; callers clamp first.
// A negative count copies nothing, and room for at least one element is allocated even for an
// empty copy.
Cell copy_range(const Cell& s, int32_t start, int32_t count) {
    Node from = series_node(s);
    uint32_t unit = memory::buffer(from)->unit();
    uint32_t bytes = checked_size(uint64_t(std::max(count, 0)), unit);
    Node to = memory::alloc_series(uint32_t(std::max(count, 1)), unit);
    // The copy keeps the source's own flags, but not its owner.
    uint32_t kept = ~(memory::flag::allocator_bits | memory::flag::owned |
                      memory::flag::head_room | memory::flag::unit_mask);
    // Both pointers are taken after the allocation, which may have moved the source.
    memory::Series* src = memory::buffer(from);
    memory::Series* dst = memory::buffer(to);
    dst->flags |= src->flags & kept;
    if (bytes) std::memcpy(dst->at_head(), src->at_head() + size_t(start) * unit, bytes);
    dst->tail = dst->head + bytes;
    // Only a vector! carries its extra word over. For other types it becomes 0, so hash_table_of
    // finds no table in a copied hash!.
    Cell c = series_cell(type_of(s), to, 0, type_of(s) == Type::vector ? series_extra(s) : 0);
    c.header |= s.header & header::newline;
    return c;
}

// Lets run reorder a copy, so that code it calls may touch the series without disturbing the work.
// The result is written back only if the range still holds the bytes it had at the start;
// otherwise an error is raised and the series keeps what it then holds. The range must lie within
// the series.
void sort_detached(const Cell& s, int32_t start, int32_t count,
                   const std::function<void(std::byte*)>& run) {
    Node n = series_node(s);
    uint32_t unit = memory::buffer(n)->unit();
    uint32_t bytes = checked_size(uint64_t(count), unit);
    // Two pinned copies: the one sorted, and the range as it was, which also
    // keeps every value alive while some live only in a merge buffer.
    Node before = memory::alloc_series(uint32_t(count), unit);
    memory::Pin keep_before(before);
    Node work = memory::alloc_series(uint32_t(count), unit);
    memory::Pin keep_work(work);
    // The source is looked up again for each copy, because the allocations above may have moved
    // it.
    for (Node to : {before, work}) {
        memory::Series* b = memory::buffer(to);
        std::memcpy(b->at_head(), memory::buffer(n)->at_head() + size_t(start) * unit, bytes);
        b->tail = b->head + bytes;
    }
    // run gets a raw address, which stays valid while it allocates because the work buffer is
    // pinned.
    run(memory::buffer(work)->at_head());
    memory::Series* now = memory::buffer(n);
    // The order of the tests matters: unit and length are compared first, so that memcmp does not
    // read beyond a series that has shrunk.
    if (now->unit() != unit || now->length() < uint32_t(start) + uint32_t(count) ||
        std::memcmp(now->at_head() + size_t(start) * unit, memory::buffer(before)->at_head(),
                    bytes) != 0) {
        Cell changed = s;
        errors::fire(errors::id::bad_loop_series, &changed);
    }
    std::memcpy(now->at_head() + size_t(start) * unit, memory::buffer(work)->at_head(), bytes);
    memory::note_change(now);
}

// Answers 0 for every type but hash!, so reindex and index_appended do nothing for other series.
Node hash_table_of(const Cell& s) { return is(s, Type::hash) ? Node(series_extra(s)) : 0; }

// The table refers to elements by position, so any change that shifts, reorders or replaces
// elements must be followed by this.
void reindex(const Cell& s) {
    if (Node t = hash_table_of(s)) hashtable::resize(t, uint32_t(buffer_length(s)));
}

// Enough after an append, since the positions before from have not shifted. The table is rooted
// while its entries are added.
void index_appended(const Cell& s, int32_t from) {
    Node t = hash_table_of(s);
    if (!t) return;
    hashtable::TableRoot keep(t);
    for (int32_t p = from; p < buffer_length(s); ++p) hashtable::put(t, uint32_t(p));
}

// The first size bytes must already hold the pattern. The filled part is doubled while it fits,
// then the rest is copied: with size 3 and count 5 the filled part grows 3, 6, 12, and a last copy
// of 3 makes 15. Answers the address after the last byte, or buf itself when there is nothing to
// fill.
std::byte* fill_repeat(std::byte* buf, uint32_t size, uint32_t count) {
    uint64_t total = uint64_t(size) * count;
    if (total == 0) return buf;
    uint64_t filled = size;
    while (filled <= total / 2) {
        std::memcpy(buf + filled, buf, filled);
        filled *= 2;
    }
    std::memcpy(buf + filled, buf, total - filled);
    return buf + total;
}

// --- change reports ---------------------------------------------------------------

namespace {
struct ChangeWords {
    const char* before;
    const char* after;
};
// Indexed by the Change enum in change_word, so the order here must follow the enum.
constexpr ChangeWords change_words[] = {
    {"random", "randomized"}, {"clear", "cleared"},   {"remove", "removed"},
    {"reverse", "reversed"},  {"take", "taken"},      {"poke", "poked"},
    {"move", "moved"},        {"append", "appended"}, {"insert", "inserted"},
    {"change", "changed"},    {"put", "put-ed"},      {"sort", "sorted"},
    {"swap", "swaped"},       {"trim", "trimmed"},
};
}  // namespace

const char* change_word(Change c, bool after) {
    const ChangeWords& w = change_words[int(c)];
    return after ? w.after : w.before;
}

// An image or a value without a node answers a zero shape, so check_shape finds no difference for
// an image.
Shape shape_of(const Cell& s) {
    if (is(s, Type::image) || !series_node(s)) return Shape{0, 0};
    memory::Series* b = memory::buffer(series_node(s));
    return Shape{b->length(), b->unit()};
}

// Compares just what computed positions rest on, the length and the unit. New contents of the same
// length and unit pass.
void check_shape(const Cell& s, Shape before) {
    Shape now = shape_of(s);
    if (now.length == before.length && now.unit == before.unit) return;
    Cell changed = s;
    errors::fire(errors::id::bad_loop_series, &changed);
}

// The shape is taken before the owner is told and compared afterwards, so a handler that resizes
// the series stops the action before it uses outdated positions. Unowned series skip the
// comparison but still have their change noted. The answer tells the caller whether an
// after-report is due.
bool notify_before(const Cell& s, Change c, int32_t index, int32_t count, const Cell* value) {
    // The owner's handler is script code: it may change this very series, and
    // the caller worked out its positions before.
    Shape before = shape_of(s);
    bool owned = services::ownership_check(s, change_word(c, false), index, count, value);
    if (owned) check_shape(s, before);
    note_change(s);
    return owned;
}

void notify_after(const Cell& s, Change c, int32_t index, int32_t count, const Cell* value) {
    services::ownership_check(s, change_word(c, true), index, count, value);
}

// --- navigation --------------------------------------------------------------------

void head(Args args) { set_series_index(args[0], 0); }
void tail(Args args) { set_series_index(args[0], uint32_t(buffer_length(args[0]))); }
void head_q(Args args) { args[0] = logic_cell(index_of(args[0]) == 0); }
void tail_q(Args args) { args[0] = logic_cell(rs_tail_q(args[0])); }
void index_q(Args args) { args[0] = integer_cell(index_of(args[0]) + 1); }

// Works on a copy because get_length may rewrite the index of the cell it is given.
int32_t length_q(const Cell& value) {
    Cell s = value;
    return get_length(s);
}

// Does nothing at the tail, and an index already past the tail is left there rather than clamped.
void next(Args args) {
    if (index_of(args[0]) < buffer_length(args[0])) set_series_index(args[0], index_of(args[0]) + 1);
}

void back(Args args) {
    if (index_of(args[0]) > 0) set_series_index(args[0], index_of(args[0]) - 1);
}

void at(Args args) { get_position(args, 1); }
void skip(Args args) { get_position(args, 0); }

// --- pick and poke --------------------------------------------------------------------

int32_t pick_position(const Cell& s, int32_t index) {
    // Index 1 is the element at the value's position and -1 the one before it, so 0 names nothing.
    // From position 2, index 1 gives 2 and -1 gives 1. An answer of -1 means no such element.
    if (index == 0) return -1;
    int64_t p = int64_t(index_of(s)) + (index > 0 ? index - 1 : index);
    if (p < 0 || p >= buffer_length(s)) return -1;
    return int32_t(p);
}

namespace {
// p must already be checked against the length. For text, poke_char may replace the buffer by a
// wider one, so the addresses computed above must not be used after it.
void store_element(const Cell& s, int32_t p, const Cell& value) {
    memory::Series* b = buffer_of(s);
    std::byte* at = b->at_head() + size_t(p) * b->unit();
    Type t = type_of(s);
    if (b->unit() == 16) {
        std::memcpy(at, &value, sizeof value);
        return;
    }
    if (t == Type::binary) {
        binary::set_byte(s, uint32_t(p), value);
        return;
    }
    if (is_string_like(t)) {
        if (!is(value, Type::char_)) errors::fire(errors::id::invalid_arg, &value);
        string::poke_char(series_node(s), uint32_t(p), uint32_t(int_of(value)));  // may widen
        return;
    }
    if (t == Type::vector) return vector::store_element(s, uint32_t(p), value);
    errors::fire(errors::id::not_done);
}
}  // namespace

// Out of range is not an error here: it answers none, whereas poke raises out-of-range.
void pick(Args args, int32_t index) {
    int32_t p = pick_position(args[0], index);
    args[0] = p < 0 ? none_cell() : element_at(args[0], p);
}

void poke(Args args, int32_t index) {
    const Cell& s = args[0];
    int32_t p = pick_position(s, index);
    if (p < 0) {
        Cell i = integer_cell(index);
        errors::fire(errors::id::out_of_range, &i);
    }
    // A block no object owns and no hash indexes: nobody hears of the store.
    memory::Series* b = buffer_of(s);
    // A hash! is kept off this short way because its table must be rebuilt after the store.
    if (b->unit() == 16 && !(b->flags & memory::flag::owned) && !is(s, Type::hash)) [[likely]] {
        b->cells()[p] = args[2];
        note_change(s);
        args[0] = args[2];
        return;
    }
    with_notify(s, Change::poke, p, 1, [&] {
        // The old element is released while it is still at p, and the new one is adopted only once
        // it has been stored there, since both calls find it by position.
        services::ownership_release(s, p, 1);
        store_element(s, p, args[2]);
        services::ownership_adopt(s, p, 1);
        reindex(s);
    });
    args[0] = args[2];
}

// --- removal ------------------------------------------------------------------------

void clear(Args args) {
    Cell& s = args[0];
    int32_t index = index_of(s);
    int32_t total = buffer_length(s);
    // Nothing lies after the index, so the owner gets no report.
    if (index >= total) return;
    with_notify(s, Change::clear, index, total - index, [&] {
        services::ownership_release(s, index, total - index);
        memory::Series* b = buffer_of(s);
        // Only the tail moves back to the index; the capacity is kept. Other values of this buffer
        // may now have their index past the tail.
        b->tail = b->head + uint32_t(index) * b->unit();
        reindex(s);
    });
}

void remove(Args args, const Cell* part, const Cell* key) {
    Cell& s = args[0];
    int32_t count = part ? part_count(s, *part, "part") : 1;
    // Tested before the key is looked up, so a zero or negative /part leaves the series as it is
    // and never answers none.
    if (count < 1) return;
    int32_t start = index_of(s);
    if (key) {
        // find answers in its first argument cell, so it gets its own pair and args[0] stays the
        // series. Both cells are rooted for the call.
        Cell found[2] = {s, *key};
        collector::Root r0(found[0]), r1(found[1]);
        auto find = datatype::row(type_of(s)).find.fn;
        if (!find) errors::fire(errors::id::not_done);
        find(found, actions::FindRefs{});
        if (is(found[0], Type::none)) {
            args[0] = none_cell();
            return;
        }
        // The key goes together with its values, hence the extra element: in [a 1 b 2] with key b
        // and no /part, start is 2 and count 2, which removes b and 2.
        start = index_of(found[0]);
        count += 1;
    }
    int32_t total = buffer_length(s);
    if (start >= total) return;
    count = std::min(count, total - start);
    with_notify(s, Change::remove, start, count, [&] {
        services::ownership_release(s, start, count);
        uint32_t unit = unit_of(s);
        close_gap(series_node(s), uint32_t(start) * unit, uint32_t(count) * unit);
        reindex(s);
    });
}

void reverse(Args args, const Cell* part, const Cell* skip) {
    Cell& s = args[0];
    int32_t start = std::min(index_of(s), buffer_length(s));
    int32_t rest = buffer_length(s) - start;
    // A negative /part gives a negative length; without /skip it then ends at the len <= step test
    // with nothing changed.
    int32_t len = part ? std::min(part_count(s, *part, "part"), rest) : rest;
    int32_t step = 1;
    if (skip) {
        if (!is(*skip, Type::integer)) fire_refine_arg("skip", *skip);
        step = int_of(*skip);
        // One record as long as the whole range has nothing to swap with, so this returns before
        // the other checks on the step.
        if (step == len) return;
        if (step < 1) errors::fire(errors::id::out_of_range, skip);
        if (len < step || len % step != 0) fire_refine_arg("skip", *skip);
    }
    if (len <= step) return;
    with_notify(s, Change::reverse, start, len, [&] {
        // The buffer is looked up in here and not before, because an owner's handler may have
        // moved it.
        uint32_t unit = unit_of(s);
        size_t record = size_t(step) * unit;
        std::vector<std::byte> temp(record);
        std::byte* base = buffer_of(s)->at_head() + size_t(start) * unit;
        std::byte* lo = base;
        std::byte* hi = base + size_t(len - step) * unit;
        // Swaps whole records from both ends inwards, keeping the order inside each: [1 2 3 4 5 6]
        // with step 2 becomes [5 6 3 4 1 2]. The middle record of an odd number stays, as lo and
        // hi meet on it.
        while (lo < hi) {
            std::memcpy(temp.data(), lo, record);
            std::memcpy(lo, hi, record);
            std::memcpy(hi, temp.data(), record);
            lo += record;
            hi -= record;
        }
        reindex(s);
    });
}

// --- take ------------------------------------------------------------------------------

void take(Args args, const Cell* part, bool, bool last) {
    // A rooted copy, because args[0] is overwritten with the result while the series is still
    // needed.
    Cell s = args[0];
    collector::Root keep(s);
    int32_t index = std::min(index_of(s), buffer_length(s));
    int32_t rest = buffer_length(s) - index;
    if (rest < 1) {
        args[0] = none_cell();
        return;
    }
    int32_t start;
    int32_t count = 1;
    if (part) {
        int32_t n;
        if (is(*part, Type::integer)) {
            n = int_of(*part);
        } else if (same_buffer(s, *part)) {
            int32_t at = index_of(*part);
            // With a series as limit, /last takes from the limit to the tail and otherwise up to
            // the limit. For length 6, index 1 and limit 4, that is 2 elements with /last and 3
            // without. A limit before the index takes nothing.
            n = at < index ? 0 : last ? buffer_length(s) - at : at - index;
        } else {
            fire_refine_arg("part", *part);
        }
        // Nothing to take (a zero count, a limit before the head, or a negative
        // count from the tail end): an empty series of the same type.
        if (n == 0 || (n < 0 && last)) {
            args[0] = copy_range(s, index, 0);
            return;
        }
        if (n < 0) {
            // A negative count takes the elements before the index, as far as the head allows:
            // index 4 and -3 give start 1 and count 3. Negating in 64 bits keeps the smallest
            // integer from overflowing.
            count = int32_t(std::min(-int64_t(n), int64_t(index)));
            start = index - count;
            if (count == 0) {
                args[0] = copy_range(s, index, 0);
                return;
            }
        } else {
            count = std::min(n, rest);
            start = last ? buffer_length(s) - count : index;
        }
    } else {
        start = last ? buffer_length(s) - 1 : index;
    }
    with_notify(s, Change::take, start, count, [&] {
        // The result is taken out before the gap is closed over it, and rooted since the series no
        // longer holds it afterwards. With /part it is a series even for one element; without, the
        // bare element.
        Cell taken = part ? copy_range(s, start, count) : element_at(s, start);
        collector::Root keep_taken(taken);
        services::ownership_release(s, start, count);
        uint32_t unit = unit_of(s);
        close_gap(series_node(s), uint32_t(start) * unit,
                  uint32_t(count) * unit);
        reindex(s);
        args[0] = taken;
    });
}

// --- copy ---------------------------------------------------------------------------------

void copy(Args args, const Cell* part, bool, const Cell*) {
    Cell& s = args[0];
    int32_t total = buffer_length(s);
    int32_t start = std::min(index_of(s), total);
    int32_t count = total - start;
    if (part) {
        if (is(*part, Type::pair)) {
            int32_t x = pair_x(*part), y = pair_y(*part);
            // A pair gives 1-based positions from the index, the second one excluded: at index 0,
            // 2x5 gives start 1 and count 3, the second to fourth elements. A negative x counts
            // back from the index, so it needs no correction by one.
            int32_t from = x < 0 ? index_of(s) + x : index_of(s) + x - 1;
            start = std::clamp(from, 0, total);
            count = y < x ? 0 : int32_t(std::min(int64_t(y) - x, int64_t(INT32_MAX)));
        } else {
            count = part_count(s, *part, "part");
        }
        // A negative count copies what lies before start: from index 4, -2 gives start 2 and count
        // 2. The clamps here and below keep the range inside the buffer, as copy_range requires.
        if (count < 0) {
            count = int32_t(std::min(-int64_t(count), int64_t(start)));
            start -= count;
        }
        count = std::min(count, total - start);
    }
    args[0] = copy_range(s, start, count);
}

// --- move --------------------------------------------------------------------------------

void move(Args args, const Cell* part) {
    Cell& src = args[0];
    Cell& dst = args[1];
    if (!is_series(type_of(dst))) {
        Cell t = datatype_cell(type_of(dst));
        errors::fire(errors::id::expect_arg, &t);
    }
    int32_t from = index_of(src);
    int32_t src_len = buffer_length(src);
    if (from >= src_len) {
        args[0] = dst;
        return;
    }
    int32_t count = part ? part_count(src, *part, "part") : 1;
    count = std::min(count, src_len - from);
    // Reached with a zero or negative /part: nothing moves and the target is answered, as for a
    // source at its tail.
    if (count < 1) {
        args[0] = dst;
        return;
    }
    Node sn = series_node(src), dn = series_node(dst);
    if (sn == dn) {
        int32_t to = std::min(index_of(dst), src_len);
        if (to == from) {
            args[0] = dst;
            return;
        }
        // A target inside the moved range stays where it is.
        if (to > from && to < from + count) return;
        // Moved towards the tail, the elements land count places before the target:
        // the after-report gives where they now lie, never a position past them.
        int32_t at = to > from ? to - count : to;
        // Reported by hand because the two reports differ in position: to before the move, at
        // after it.
        bool owned = notify_before(dst, Change::move, to, count);
        uint32_t unit = unit_of(src);
        size_t bytes = size_t(count) * unit;
        // Room first: once taken out, the moved cells are seen by no marker.
        memory::Series* b = ensure_room(sn, bytes);
        std::vector<std::byte> temp(bytes);
        std::memcpy(temp.data(), b->at_head() + size_t(from) * unit, bytes);
        // Closing the gap first shifts a later target down: moving 2 elements from 0 to 5 leaves
        // that target at 3, which is at. The room made above still suffices, so open_gap does not
        // have to grow the buffer and lets the moved bytes in without an allocation.
        close_gap(sn, uint32_t(from) * unit, uint32_t(bytes));
        b = memory::buffer(sn);
        b = open_gap(sn, uint32_t(at) * unit, uint32_t(bytes));
        std::memcpy(b->at_head() + size_t(at) * unit, temp.data(), bytes);
        note_change(dst);
        reindex(dst);
        if (owned) notify_after(dst, Change::move, at, count);
        args[0] = dst;
        return;
    }
    Type st = type_of(src), dt = type_of(dst);
    bool src_cells = is_block_like(st), dst_cells = is_block_like(dt);
    uint32_t su = unit_of(src), du = unit_of(dst);
    bool texts = is_string_like(st) && is_string_like(dt);
    // Cells never mix with raw elements, and raw elements must have the same width, unless both
    // sides are text, which can be converted.
    if (src_cells != dst_cells || (su != du && !texts)) {
        Cell a = datatype_cell(st), b = datatype_cell(dt);
        errors::fire(errors::id::move_bad, &a, &b);
    }
    // The target's owner may change the source too.
    Shape src_shape = shape_of(src);
    if (su != du) {
        // Text of another width is converted on the way.
        with_notify(dst, Change::move, index_of(dst), count, [&] {
            check_shape(src, src_shape);
            // The conversion gets rooted copies, so src and dst keep their own positions for the
            // answer.
            Cell from_value = src, to_value = dst;
            collector::Root k1(from_value), k2(to_value);
            string::move_chars(from_value, to_value, uint32_t(count));
        });
        args[0] = dst;
        return;
    }
    int32_t to = std::min(index_of(dst), buffer_length(dst));
    with_notify(dst, Change::move, to, count, [&] {
        check_shape(src, src_shape);
        size_t bytes = size_t(count) * su;
        memory::Series* d = memory::buffer(dn);
        d = open_gap(dn, uint32_t(to) * su, uint32_t(bytes));
        // Read only after open_gap, which may allocate and so move the source buffer too.
        memory::Series* sb = memory::buffer(sn);
        std::memcpy(d->at_head() + size_t(to) * su, sb->at_head() + size_t(from) * su, bytes);
        close_gap(sn, uint32_t(from) * su, uint32_t(bytes));
        // The reports around this block are about the target, so the change of the source is noted
        // separately.
        note_change(src);
        services::ownership_adopt(dst, to, count);
        reindex(src);
        reindex(dst);
    });
    args[0] = dst;
}

// --- random ---------------------------------------------------------------------------------

void random(Args args, bool seed, bool secure, bool only) {
    Cell& s = args[0];
    int32_t index = std::min(index_of(s), buffer_length(s));
    int32_t len = buffer_length(s) - index;
    uint32_t unit = unit_of(s);
    if (seed) {
        // Seeds the generator from the bytes between index and tail and leaves the series
        // unchanged. The same bytes give the same seed.
        memory::Series* b = buffer_of(s);
        services::random_seed(services::murmur3(b->at_head() + size_t(index) * unit,
                                                size_t(len) * unit));
        args[0] = unset_cell();
        return;
    }
    if (only) {
        if (len < 1) {
            args[0] = none_cell();
            return;
        }
        // The number drawn counts from 1, hence the - 1 when it is turned into a position.
        int32_t r = services::random_int_range(secure, len);
        args[0] = element_at(s, index + r - 1);
        return;
    }
    with_notify(s, Change::random, index, len, [&] {
        std::vector<std::byte> temp(unit);
        for (int32_t p = index; p < index + len; ++p) {
            // Each position is swapped with one drawn from itself to the end, so placed elements
            // are not touched again. With index 0 and length 4, at p = 1 k is 3 and the partner is
            // 1, 2 or 3.
            int32_t k = index + len - p;
            int32_t r = services::random_int_range(secure, k);
            std::byte* base = buffer_of(s)->at_head();
            std::byte* a = base + size_t(p) * unit;
            std::byte* b = base + size_t(p + r - 1) * unit;
            std::memcpy(temp.data(), a, unit);
            std::memcpy(a, b, unit);
            std::memcpy(b, temp.data(), unit);
        }
        reindex(s);
    });
}

// --- owner field -------------------------------------------------------------------------------

void reflect(Args args, uint32_t field_symbol) {
    // The owner is the only field a series answers for.
    if (field_symbol != services::symbol_of("owned")) errors::fire(errors::id::not_done);
    const Cell* owner = services::owner_of(series_node(args[0]));
    args[0] = owner ? *owner : none_cell();
}

void modify(Args args, bool) {
    const Cell& field = args[1];
    const Cell& value = args[2];
    // Other fields change nothing, and value is still answered.
    if (word_symbol(field) == services::symbol_of("owned")) {
        if (is(value, Type::none)) {
            services::ownership_unbind(args[0]);
        } else if (is(value, Type::block) && get_length(args[2]) >= 2) {
            // The block holds the owner and then a word, read from the block's current position. A
            // shorter block or a value of another type binds nothing.
            Cell owner = element_at(value, index_of(value));
            Cell word = element_at(value, index_of(value) + 1);
            services::ownership_bind(args[0], owner, word);
        }
    }
    args[0] = value;
}

// --- registration ---------------------------------------------------------------------------------

void init() {
    // Slots not set here keep the defaults of Row; series types get these routines by inheriting
    // the slots.
    actions::Row r;
    r.random = random;
    r.reflect = reflect;
    r.at = at;
    r.back = back;
    r.clear = clear;
    r.copy = copy;
    r.head = head;
    r.head_q = head_q;
    r.index_q = index_q;
    r.length_q = length_q;
    r.move = move;
    r.next = next;
    r.pick = pick;
    r.poke = poke;
    r.remove = remove;
    r.reverse = reverse;
    r.skip = skip;
    r.tail = tail;
    r.tail_q = tail_q;
    r.take = take;
    r.modify = modify;
    datatype::register_type(Type::series, Type::any, "series!", r);
}

}  // namespace zan::series
