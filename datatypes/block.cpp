// block!: storage helpers and the block actions.
//
// A block is a unit-16 series: its buffer holds whole cells, its value names the
// buffer by node and a head index. The invariants every routine here keeps:
// the tail is a whole number of cells past the buffer's head offset; a value's
// head may lie past the tail (another value shortened the buffer), so readers
// clamp; and no Cell* into a buffer survives an allocation, because the
// collector may move the buffer (the node stays, the address changes). Cells
// that must survive an allocation are copied into rooted locals first.
//
// The root block holds what the runtime keeps for good; it is registered with
// the collector as a root.
#include "datatypes/block.h"
#include "datatypes/block_sort.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "datatypes/datatype.h"
#include "datatypes/mold.h"
#include "datatypes/series.h"
#include "datatypes/vector.h"
#include "datatypes/series_services.h"
#include "datatypes/typeset.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"

namespace zan::block {

namespace svc = series::services;
using series::Change;

namespace {

// Comparison codes handed to a type's compare. find_in uses all three: op_same for /same,
// op_strict_equal for /case, op_find otherwise.
constexpr int32_t op_strict_equal = 2, op_same = 9, op_find = 12;

int32_t index_of(const Cell& b) { return int32_t(series_index(b)); }
memory::Series* buf(const Cell& b) { return memory::buffer(series_node(b)); }
// Counts from the buffer's head offset and not from the value's index, so it is also the exclusive
// upper bound for absolute cell indexes.
int32_t total_of(const Cell& b) { return int32_t(buf(b)->length()); }
Cell* cells_of(const Cell& b) { return buf(b)->cells(); }

bool is_word_family(Type t) {
    return t == Type::word || t == Type::set_word || t == Type::lit_word || t == Type::get_word ||
           t == Type::refinement || t == Type::issue;
}
bool is_number_like(Type t) {
    return t == Type::integer || t == Type::float_ || t == Type::percent;
}

Cell root_cell;

void mark_root() { collector::mark_cell(root_cell); }

// Counts a dup refinement's repetitions.
int32_t dup_count(const Cell* dup) {
    // No refinement means one copy. A negative count becomes 0, so a dup of -3 writes nothing and
    // raises no error.
    if (!dup) return 1;
    if (!is(*dup, Type::integer)) series::fire_refine_arg("dup", *dup);
    return std::max(int_of(*dup), 0);
}

// The cells a value contributes to append, insert and change.
struct Source {
    bool cells;      // the value's cells from its head, else the value itself
    int32_t count;
};

// A block-like value without `only` spreads into its cells from its head; anything else counts as
// one cell. A part limit can only lower that count: five cells with part 3 give 3, with part 9
// still 5, and a single value with part 0 gives none.
Source source_of(const Cell& value, const Cell* part, bool only) {
    Source src{series::is_block_like(type_of(value)) && !only, 1};
    if (src.cells) src.count = rs_length(value);
    if (part) {
        // For a spread block the limit may be any form part_count accepts; for a single value it
        // must be an integer. The 0 after the comma only gives the conditional an integer type.
        int32_t limit = src.cells ? series::part_count(value, *part, "part")
                                  : is(*part, Type::integer) ? int_of(*part)
                                                             : (series::fire_refine_arg("part", *part), 0);
        src.count = std::clamp(limit, 0, src.count);
    }
    return src;
}

// The cells to write: a copy of the source's cells, taken before the gap
// opens (they may lie in the very buffer that changes), or the value itself
// (kept without a heap copy: most appends put in one value).
class Taken {
public:
    // The address in the source buffer is taken here and not stored, so build this object after
    // any growth of the target. No root is registered for the copied cells, so nothing may
    // allocate between this copy and write_source.
    Taken(const Cell& value, const Source& src) {
        if (!src.cells) {
            one_ = value;
            count_ = src.count ? 1 : 0;
            return;
        }
        const Cell* from = cells_of(value) + index_of(value);
        many_.assign(from, from + src.count);
        count_ = uint32_t(src.count);
    }
    // An empty spread source also lands on one_, which is harmless because size() is then 0 and
    // write_source leaves before reading it.
    const Cell* data() const { return many_.empty() ? &one_ : many_.data(); }
    uint32_t size() const { return count_; }

private:
    Cell one_;
    std::vector<Cell> many_;
    uint32_t count_ = 0;
};

// Writes the cells dup times from dst (no allocation happens here).
void write_source(Cell* dst, const Taken& cells, int32_t dup) {
    if (cells.size() == 0 || dup == 0) return;
    // The first copy is the pattern that fill_repeat multiplies. Two cells with dup 3 write 32
    // bytes here and fill 96 in all, which is the size `incoming` computed and the caller's gap
    // must have.
    std::memcpy(dst, cells.data(), cells.size() * sizeof(Cell));
    if (dup > 1) series::fill_repeat(reinterpret_cast<std::byte*>(dst), cells.size() * 16, uint32_t(dup));
}

// What an insert, append or change puts in: the source, its repeat count, the
// cells in all and their bytes (checked against the size limit).
struct Incoming {
    Source src;
    int32_t dup;
    uint64_t count;
    uint32_t bytes;
};

Incoming incoming(const Cell& value, const Cell* part, bool only, const Cell* dup_ref) {
    Source src = source_of(value, part, only);
    int32_t dup = dup_count(dup_ref);
    // Multiplied in 64 bits because both factors can be large: 100000 cells with dup 100000 make
    // 10^10, which does not fit 32 bits. checked_size sees the true product before the block is
    // touched, and the callers may then narrow the count to int32_t.
    uint64_t count = uint64_t(src.count) * uint64_t(dup);
    return {src, dup, count, series::checked_size(count, 16)};
}

// Sizes and checks come first, then the write runs as a callback so that the reports to an owner
// can surround it. Only the position, the index update and the final head differ between the two
// actions.
void insert_or_append(Args args, const Cell* part, bool only, const Cell* dup_ref, bool append) {
    Cell& blk = args[0];
    const Cell& value = args[1];
    // Plain locals, not a structured binding: lambdas below capture them.
    const Incoming in = incoming(value, part, only, dup_ref);
    const Source& src = in.src;
    const int32_t dup = in.dup;
    const uint64_t count = in.count;
    const uint32_t bytes = in.bytes;
    int32_t total = total_of(blk);
    // An absolute cell index. A head past the tail is pulled back to the tail, so insert then
    // behaves as append does.
    int32_t at = append ? total : std::min(index_of(blk), total);
    series::with_notify_value(blk, append ? Change::append : Change::insert, at, int32_t(count), value, [&] {
        Node n = series_node(blk);
        // Growth comes before the cells are taken: it may move the buffer and run the collector,
        // which has no root for the copies in `cells`. With the room in place, open_gap has only
        // to shift the cells after `at`.
        series::ensure_room(n, bytes, dup < 5);
        Taken cells(value, src);
        memory::Series* b = series::open_gap(n, uint32_t(at) * 16, bytes);
        write_source(b->cells() + at, cells, dup);
        // It is told positions only, so the new cells must already be in the block.
        svc::ownership_adopt(blk, at, int32_t(count));
        // Appending leaves earlier positions as they were, so the index needs only the cells from
        // `at` on. An insert shifts every cell behind it, and the stored positions have to be made
        // anew.
        if (append)
            series::index_appended(blk, at);
        else
            series::reindex(blk);
    });
    // Append answers the block at its head, insert the position just past what went in: three
    // cells inserted at index 2 leave the head at 5.
    set_series_index(blk, append ? 0u : uint32_t(at + int32_t(count)));
}

// The common append, one value to a block no owner watches and no index
// follows, without the general way's reports and gap: answers false, having
// done nothing, where that way must run (or, unless Grows, the buffer is full).
// The value is read before the buffer grows: it lies on the stack, not in it.
template <bool Grows>
bool append_one(Cell& blk, const Cell& value) {
    if (series::hash_table_of(blk)) return false;
    Node n = series_node(blk);
    memory::Series* b = memory::buffer(n);
    if (b->flags & memory::flag::owned) return false;
    // tail and capacity are byte offsets, and one cell takes 16 bytes. With Grows false this path
    // never allocates.
    if (b->tail + 16 > b->capacity) {
        if (!Grows) return false;
        // Growth may move the buffer, so the pointer read above is replaced by the one returned.
        b = series::ensure_room(n, 16);
    }
    *reinterpret_cast<Cell*>(b->at_tail()) = value;
    b->tail += 16;
    memory::note_change(b);
    // Same result as the general append: the value at the block's head, wherever its index stood.
    set_series_index(blk, 0);
    return true;
}

// A filter that is neither a datatype nor a typeset matches nothing, so copy_nested then leaves
// all nested values shared.
bool typeset_or_datatype_match(const Cell& filter, Type t) {
    if (is(filter, Type::datatype)) return datatype_of(filter) == t;
    if (is(filter, Type::typeset)) return typeset::has(filter, t);
    return false;
}

// Wider than the series test that copy_nested uses without a filter: bitsets, objects, errors and
// maps are copied only when a filter names them.
bool copyable_nested(Type t) {
    return series::is_series(t) || t == Type::bitset || t == Type::object || t == Type::error ||
           t == Type::map;
}

// Copies the value in place with its type's copy action (a series without one
// of its own is copied as a plain series); keeps the value's header flags.
void copy_value(Cell* slot, bool deep, const Cell* types) {
    // The slot doubles as the argument frame of the copy action, which leaves its result in
    // slot[0]. A value whose type has no copy action and is no series stays as it is.
    auto fn = datatype::row(type_of(slot[0])).copy.fn;
    if (!fn && series::is_series(type_of(slot[0]))) fn = series::copy;
    if (!fn) return;
    uint32_t header = slot[0].header;
    fn(slot, nullptr, deep, types);
    // The type bits come from the copy, since copying may change the type (a deep copied hash!
    // becomes a block!). All other header bits come from the original, so flags such as the
    // newline mark survive.
    slot[0].header = (slot[0].header & header::type_mask) | (header & ~header::type_mask);
}

// Replaces the cell at index i of blk by its copy.
void copy_nested_at(const Cell& blk, int32_t i, bool deep, const Cell* types) {
    // The copy action allocates and may move blk's buffer, so the cell is worked on in a rooted
    // local and written back through a freshly read address.
    Cell tmp[1] = {cells_of(blk)[i]};
    collector::Root keep(tmp[0]);
    // Without `deep` the filter stops at this level: the nested value gets a plain shallow copy
    // and its own contents stay shared.
    copy_value(tmp, deep, deep ? types : nullptr);
    cells_of(blk)[i] = tmp[0];
    series::note_change(blk);
}

// Walks the new copy's cells and copies nested values (deep, or by type filter).
void copy_nested(const Cell& blk, bool deep, const Cell* types) {
    // Read once, because the walk replaces cells in place and never changes their number. The
    // cells' address, in contrast, is read again on each turn.
    int32_t total = total_of(blk);
    for (int32_t i = 0; i < total; ++i) {
        Type t = type_of(cells_of(blk)[i]);
        if (types) {
            if (copyable_nested(t) && typeset_or_datatype_match(*types, t))
                copy_nested_at(blk, i, deep, types);
        } else if (series::is_series(t)) {
            copy_nested_at(blk, i, true, nullptr);
        }
    }
}

// Only 0 counts as equal. The -2 that compare_values gives for types that cannot be compared
// therefore reads as "different", and mixed blocks can be searched without a type check.
bool cells_equal(const Cell& a, const Cell& b, int32_t op) {
    return compare_values(a, b, op) == 0;
}

}  // namespace

// --- reading and writing by the head ---------------------------------------------

int32_t rs_length(const Cell& block) { return std::max(total_of(block) - index_of(block), 0); }

bool rs_next(Cell& block) { return series::rs_skip(block, 1); }

// Unlike the other readers this one stores the clamped index back into the value. The pointer is
// at most one past the last cell, so test for the tail before reading through it.
Cell* rs_head(Cell& block) {
    int32_t total = total_of(block);
    if (index_of(block) > total) set_series_index(block, uint32_t(total));
    return cells_of(block) + index_of(block);
}

Cell* rs_tail(const Cell& block) { return cells_of(block) + total_of(block); }
bool rs_tail_q(const Cell& block) { return index_of(block) >= total_of(block); }
Cell* rs_abs_at(const Cell& block, int32_t i) { return cells_of(block) + i; }

// Cuts the buffer at the value's head, which every value on the same node sees. The min keeps a
// head past the tail from lengthening the block.
void rs_clear(const Cell& block) {
    memory::Series* b = buf(block);
    b->tail = b->head + uint32_t(std::min(index_of(block), total_of(block))) * 16;
    memory::note_change(b);
}

// i is an absolute index and the clamp lets the block only shrink: with 5 cells, 2 leaves two, 9
// leaves five and -1 leaves none.
void rs_truncate(const Cell& block, int32_t i) {
    memory::Series* b = buf(block);
    b->tail = b->head + uint32_t(std::clamp(i, 0, total_of(block))) * 16;
    memory::note_change(b);
}

// Adds a cell without telling an owner or a hash index; callers that need either do it themselves,
// as put does. The pointer returned holds only until the next allocation.
Cell* append_cell(const Cell& block) {
    memory::Series* b = memory::buffer(series_node(block));
    if (b->tail + 16 > b->capacity) {
        memory::expand_series_copy(series_node(block), 0);
        b = memory::buffer(series_node(block));
    }
    // The cell gets a valid unset value before the tail moves over it, so the block never contains
    // leftover bytes.
    Cell* c = reinterpret_cast<Cell*>(b->at_tail());
    *c = unset_cell();
    b->tail += 16;
    memory::note_change(b);  // the caller writes the cell before anything runs
    return c;
}

Cell* rs_append(const Cell& block, const Cell& value) {
    Cell v = value;  // the value may lie in the buffer that moves
    collector::Root keep(v);
    Cell* c = append_cell(block);
    *c = v;
    return c;
}

void rs_append_block(const Cell& block, const Cell& source) {
    // The length is fixed before the loop, so a block appended to itself ends: three cells become
    // six. The source cell is found by index on each turn because the append before it may have
    // moved the buffer.
    int32_t n = rs_length(source);
    for (int32_t i = 0; i < n; ++i) rs_append(block, cells_of(source)[index_of(source) + i]);
}

// Tries every cell from the head, not just every second one, so a value equal to the key can match
// as well. A key in the last cell has nothing after it and gives none.
Cell rs_select(const Cell& block, const Cell& key) {
    int32_t total = total_of(block);
    for (int32_t i = index_of(block); i < total; ++i) {
        if (cells_equal(cells_of(block)[i], key, op_find))
            return i + 1 < total ? cells_of(block)[i + 1] : none_cell();
    }
    return none_cell();
}

Cell select_word(const Cell& block, const Cell& word, bool case_) {
    // Without case_ both sides are reduced to their canonical symbol, so spellings that share one
    // match each other.
    uint32_t want = case_ ? word_symbol(word) : svc::symbol_canonical(word_symbol(word));
    int32_t total = total_of(block);
    for (int32_t i = index_of(block); i < total; ++i) {
        const Cell& c = cells_of(block)[i];
        Type t = type_of(c);
        // Refinements and issues are passed over here, although is_word_family counts them as
        // words when blocks are compared.
        if (t != Type::word && t != Type::set_word && t != Type::lit_word && t != Type::get_word)
            continue;
        uint32_t sym = case_ ? word_symbol(c) : svc::symbol_canonical(word_symbol(c));
        if (sym == want) return i + 1 < total ? cells_of(block)[i + 1] : none_cell();
    }
    return none_cell();
}

// Removes the first match only and leaves the value's index as it was. from_start also searches
// the cells before the head.
bool rs_remove_value(const Cell& block, const Cell& key, bool from_start) {
    int32_t total = total_of(block);
    for (int32_t i = from_start ? 0 : index_of(block); i < total; ++i) {
        if (cells_equal(cells_of(block)[i], key, op_find)) {
            series::close_gap(series_node(block), uint32_t(i) * 16, 16);
            memory::note_change(series_node(block));
            return true;
        }
    }
    return false;
}

// The value is copied and rooted first, because it may lie in the buffer that open_gap moves. No
// owner or hash index is told.
void insert_value(Cell& block, const Cell& value, bool advance, bool from_start) {
    Cell v = value;
    collector::Root keep(v);
    Node n = series_node(block);
    int32_t at = from_start ? 0 : std::min(index_of(block), total_of(block));
    memory::Series* b = series::open_gap(n, uint32_t(at) * 16, 16);
    b->cells()[at] = v;
    memory::note_change(b);
    // Moving past the new cell makes the next call insert after it, which insert_block relies on.
    if (advance) set_series_index(block, uint32_t(at + 1));
}

void insert_block(Cell& target, const Cell& source) {
    Cell src = source;
    collector::Root keep(src);
    int32_t n = rs_length(src);
    // Advancing keeps the source order: without it the cells 1 2 3 would end up as 3 2 1. The
    // target's head finishes just after the last inserted cell.
    for (int32_t i = 0; i < n; ++i) insert_value(target, cells_of(src)[index_of(src) + i], true, false);
}

// --- making blocks -------------------------------------------------------------------

Cell& make_at(Cell& cell, int32_t capacity) { return make_at_big(cell, capacity, false); }

Cell& make_at_big(Cell& cell, int32_t capacity, bool big) {
    // At least one cell is allocated, so zero and negative capacities are accepted: `make` with -5
    // gives an empty block with room for one value.
    uint32_t n = uint32_t(std::max(capacity, 1));
    // Called for its check alone; the byte size it computes is not needed.
    series::checked_size(n, 16);
    Node node = big ? memory::alloc_big_series(n, 16) : memory::alloc_cells(n);
    cell = series_cell(Type::block, node);
    return cell;
}

// Without a parent this fills root_cell. With one, the new block is appended to the parent and the
// answer points into the parent's buffer, so it must be used before the next allocation.
Cell* make_root(const Cell* parent, int32_t capacity) {
    if (!parent) return &make_at_big(root_cell, capacity, true);
    Cell blk;
    collector::Root keep(blk);
    make_at_big(blk, capacity, true);
    return rs_append(*parent, blk);
}

Cell* make_in(const Cell* parent, int32_t capacity) {
    if (!parent) return &make_at(root_cell, capacity);
    Cell blk;
    collector::Root keep(blk);
    make_at(blk, capacity);
    return rs_append(*parent, blk);
}

Cell& root() { return root_cell; }

// The block is made before its marker is registered, so mark_root finds a real block in root_cell.
void init_root() {
    make_root(nullptr, root_capacity);
    collector::register_marker(mark_root);
}

// Copies from the head to the tail, so the result starts at index 0 and cells before the source's
// head are left out. `deep` clones nested block! values; all_blocks widens that to the other
// block-like types except hash!, which stays shared.
Cell clone(const Cell& block, bool deep, bool all_blocks) {
    Cell src = block;
    collector::Root keep_src(src);
    int32_t n = rs_length(src);
    Cell out;
    collector::Root keep_out(out);
    make_at(out, n);
    set_type(out, type_of(src));
    memory::Series* to = buf(out);
    // Both addresses are read after make_at, whose allocation may have moved the source buffer.
    std::memcpy(to->cells(), cells_of(src) + index_of(src), size_t(n) * sizeof(Cell));
    // The raw copy does not move the tail, so the length is set by hand.
    to->tail = to->head + uint32_t(n) * 16;
    if (deep) {
        for (int32_t i = 0; i < n; ++i) {
            Type t = type_of(cells_of(out)[i]);
            bool nested = t == Type::block ||
                          (all_blocks && series::is_block_like(t) && t != Type::hash);
            if (!nested) continue;
            Cell inner = cells_of(out)[i];
            // The nested cell's own header is put back on the clone, so its flags stay as they
            // were in the outer block.
            uint32_t header = inner.header;
            Cell copy = clone(inner, deep, all_blocks);
            copy.header = header;
            // The recursive call allocates, so the address of `out` is read again for the store.
            cells_of(out)[i] = copy;
        }
    }
    return out;
}

// -2 means "no comparison possible"; callers must keep it apart from the ordering answers -1, 0
// and 1.
int32_t compare_values(const Cell& a, const Cell& b, int32_t op) {
    auto fn = datatype::row(type_of(a)).compare.fn;
    return fn ? fn(a, b, op) : -2;
}

// --- make and to ------------------------------------------------------------------------

namespace {
// A vector is unpacked into a new block. Objects and maps go through their own reflect action with
// the word `body`, which replaces the cell in tmp with the answer.
Cell block_form_of(const Cell& spec) {
    if (is(spec, Type::vector)) {
        Cell out;
        make_at(out, std::max(series::buffer_length(spec), 1));
        collector::Root keep(out);
        vector::to_block(spec, out);
        return out;
    }
    Cell tmp[1] = {spec};
    collector::Root keep(tmp[0]);
    auto reflect = datatype::row(type_of(spec)).reflect.fn;
    if (!reflect) errors::fire(errors::id::not_done);
    reflect(tmp, svc::symbol_of("body"));
    return tmp[0];
}
}  // namespace

void make(Args args, Type type) {
    const Cell& spec = args[1];
    Type st = type_of(spec);
    if (st == Type::integer || st == Type::float_) {
        double d = st == Type::integer ? int_of(spec) : float_of(spec);
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. Past this point the cast to int32_t is well defined; 3.9 gives a capacity of 3.
        if (!(d >= -2147483648.0 && d < 2147483648.0)) errors::fire(errors::id::bad_make_arg, &args[0], &spec);
        make_at(args[0], int32_t(d));
    } else if (series::is_block_like(st)) {
        // A shallow copy: nested blocks stay shared with the spec.
        args[0] = clone(spec, false, false);
    } else if (st == Type::object || st == Type::map || st == Type::vector) {
        args[0] = block_form_of(spec);
    } else {
        Cell dt = datatype_cell(type);
        errors::fire(errors::id::bad_make_arg, &dt, &spec);
    }
    // The branches above leave a block! or the spec's own type, so the requested type is stamped
    // on last.
    set_type(args[0], type);
    clear_newline(args[0]);
}

// A hook that starts out null; until it is set, `to` answers a string spec with the not_done
// error.
LoadString load_string = nullptr;

// Takes more than make does: a string is loaded, a typeset is listed, and a value of any other
// type is wrapped instead of refused.
void to(Args args, Type type) {
    const Cell& spec = args[1];
    Type st = type_of(spec);
    if (st == Type::typeset) {
        typeset::to_block(spec, args[0]);
    } else if (st == Type::object || st == Type::map || st == Type::vector) {
        args[0] = block_form_of(spec);
    } else if (st == Type::string) {
        if (!load_string) errors::fire(errors::id::not_done);
        Cell text = spec;
        collector::Root keep(text);
        load_string(args[0], text);
    } else if (series::is_block_like(st)) {
        args[0] = clone(spec, false, false);
    } else {
        // Any other value becomes the only cell of a new block, so 5 gives [5]. It is copied and
        // rooted before make_at allocates.
        Cell v = spec;
        collector::Root keep(v);
        make_at(args[0], 1);
        rs_append(args[0], v);
    }
    set_type(args[0], type);
    clear_newline(args[0]);
}

// --- compare ------------------------------------------------------------------------------

int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    Type ta = type_of(a), tb = type_of(b);
    if (ta != tb) {
        bool paths = (ta == Type::path || ta == Type::lit_path) &&
                     (tb == Type::path || tb == Type::lit_path);
        // Blocks of different types do not compare, except path against lit-path under these two
        // codes.
        if (!((op == 10 || op == 11) && paths)) return -2;
    }
    Node na = series_node(a), nb = series_node(b);
    // Same buffer and same head: equal without a look at the cells.
    if (na == nb && index_of(a) == index_of(b)) return 0;
    // Under op_same identity is all that counts, so equal contents in another buffer, or another
    // head in this one, still differ.
    if (op == op_same) return -1;
    // A buffer already being compared further up is not entered again, or a block that holds
    // itself would recurse without end. The pair counts as equal when the other side is in
    // progress too.
    if (mold::cycle_find(na)) return mold::cycle_find(nb) ? 0 : -1;
    int32_t la = rs_length(a), lb = rs_length(b);
    // For the equality codes a difference in length settles it before any cell is read. The
    // ordering codes go on, since an early cell may decide.
    if (la != lb && (op <= op_strict_equal || op == 10 || op == 11 || op == op_find)) return 1;
    // An empty block orders before any other; answering 0 would make the
    // order depend on the side it is asked from.
    if (la == 0 || lb == 0) return la == lb ? 0 : la < lb ? -1 : 1;
    mold::CycleScope guard(na, nb);
    int32_t answer = 0;
    int32_t n = std::min(la, lb);
    for (int32_t i = 0; i < n && answer == 0; ++i) {
        Cell x = cells_of(a)[index_of(a) + i];
        Cell y = cells_of(b)[index_of(b) + i];
        Type tx = type_of(x), ty = type_of(y);
        // Word types compare among themselves, as do integer, float and percent. For any other mix
        // the order of the type codes decides, which keeps sorting of mixed blocks consistent.
        bool comparable = tx == ty || (is_word_family(tx) && is_word_family(ty)) ||
                          (is_number_like(tx) && is_number_like(ty));
        if (!comparable) {
            answer = tx < ty ? -1 : 1;
            break;
        }
        answer = compare_values(x, y, op);
    }
    if (answer != 0) return answer;
    // All common cells were equal, so the shorter block orders first: [1 2] against [1 2 3] gives
    // -1.
    return la < lb ? -1 : la > lb ? 1 : 0;
}

// --- append, insert, change ----------------------------------------------------------------

void append(Args args, const Cell* part, bool only, const Cell* dup) {
    // The quick way needs exactly one cell to add: no part, no dup, and a value that does not
    // spread. When append_one refuses it has changed nothing, so the general way can start afresh.
    if (!part && !dup && (only || !series::is_block_like(type_of(args[1]))) && append_one<true>(args[0], args[1]))
        return;
    insert_or_append(args, part, only, dup, true);
}

void insert(Args args, const Cell* part, bool only, const Cell* dup) {
    insert_or_append(args, part, only, dup, false);
}

void change(Args args, const Cell* part, bool only, const Cell* dup_ref) {
    Cell& blk = args[0];
    const Cell& value = args[1];
    // Plain locals, not a structured binding: lambdas below capture them.
    const Incoming in = incoming(value, nullptr, only, dup_ref);
    const Source& src = in.src;
    const int32_t dup = in.dup;
    const uint64_t count = in.count;
    const uint32_t bytes = in.bytes;
    int32_t total = total_of(blk);
    int32_t at = std::min(index_of(blk), total);
    int32_t rest = total - at;
    // Without part as many cells are replaced as come in, up to the tail. Example: 5 cells, head
    // at 3, 4 cells coming in: rest is 2, so 2 are replaced and the block grows to 7.
    int32_t replaced = part ? std::clamp(series::part_count(blk, *part, "part"), 0, rest)
                            : int32_t(std::min<uint64_t>(count, uint64_t(rest)));
    series::with_notify(blk, Change::change, at, int32_t(count), [&] {
        // The old cells must leave their owner while they are still in the block, before the write
        // covers them.
        svc::ownership_release(blk, at, replaced);
        Node n = series_node(blk);
        uint32_t old_bytes = uint32_t(replaced) * 16;
        // Only the growth needs room, and as in insert_or_append it comes before the source cells
        // are taken.
        if (bytes > old_bytes) series::ensure_room(n, bytes - old_bytes, dup < 5);
        Taken cells(value, src);
        uint32_t pos = uint32_t(at) * 16;
        // The gap opens behind the replaced cells, or closes behind the new ones, so the cells
        // after the change keep their values. Four cells replaced by one close 48 bytes starting
        // at pos + 16.
        if (bytes > old_bytes) {
            series::open_gap(n, pos + old_bytes, bytes - old_bytes);
        } else if (bytes < old_bytes) {
            series::close_gap(n, pos + bytes, old_bytes - bytes);
        }
        write_source(memory::buffer(n)->cells() + at, cells, dup);
        svc::ownership_adopt(blk, at, int32_t(count));
        series::reindex(blk);
    });
    set_series_index(blk, uint32_t(std::min<int64_t>(at + int64_t(count), total_of(blk))));
}

// --- copy and take --------------------------------------------------------------------------

void copy(Args args, const Cell* part, bool deep, const Cell* types) {
    // series::copy puts its result in args[0], and the source's node is still needed below to
    // detect cycles.
    Cell src = args[0];
    collector::Root keep(src);
    series::copy(args, part, deep, types);
    if (!deep && !types) return;
    // copy_nested rewrites cells without updating an index, so a deep or filtered copy of a hash!
    // becomes a plain block!. A shallow copy has returned already and keeps its type.
    if (is(args[0], Type::hash)) set_type(args[0], Type::block);
    Node n = series_node(src);
    // A nested block's copy action comes back to this function. Meeting a source that is still
    // being copied means the block contains itself, and a deep copy would never finish.
    if (mold::cycle_find(n)) {
        mold::cycle_reset();
        errors::fire(errors::id::no_cycle);
    }
    mold::CycleScope guard(n);
    copy_nested(args[0], deep, types);
}

void take(Args args, const Cell* part, bool deep, bool last) {
    series::take(args, part, deep, last);
    if (!deep || !series::is_series(type_of(args[0]))) return;
    // With /part the answer is the block of taken cells, or none when nothing
    // was left to take: only a block has nested values to copy.
    if (part) {
        if (series::is_block_like(type_of(args[0]))) copy_nested(args[0], true, nullptr);
    } else {
        // Without part the answer is the taken value itself, so it is copied in place.
        copy_value(args, true, nullptr);
    }
}

// --- swap and trim ----------------------------------------------------------------------------

void swap(Args args) {
    Cell& a = args[0];
    Cell& b = args[1];
    if (!series::is_block_like(type_of(b))) errors::fire(errors::id::invalid_arg, &b);
    // With either side at its tail there is no cell to exchange, and the call does nothing, not
    // even a report.
    if (rs_tail_q(a) || rs_tail_q(b)) return;
    // Either owner's handler may change either series.
    series::Shape shape_a = series::shape_of(a), shape_b = series::shape_of(b);
    bool owned_a = series::notify_before(a, Change::swap, index_of(a), 1);
    bool owned_b = series::notify_before(b, Change::swap, index_of(b), 1);
    // The handlers have run by now, so both shapes are verified before any cell address is taken.
    series::check_shape(a, shape_a);
    series::check_shape(b, shape_b);
    Cell* x = cells_of(a) + index_of(a);
    Cell* y = cells_of(b) + index_of(b);
    std::swap(*x, *y);
    series::note_change(a);
    series::note_change(b);
    series::reindex(a);
    // When both values share a buffer, the first reindex has covered both cells.
    if (series_node(b) != series_node(a)) series::reindex(b);
    if (owned_a) series::notify_after(a, Change::swap, index_of(a), 1);
    if (owned_b) series::notify_after(b, Change::swap, index_of(b), 1);
}

// Drops the none values from the head on; cells before the head are not touched.
void trim(Args args, const actions::TrimRefs&) {
    Cell& blk = args[0];
    int32_t at = std::min(index_of(blk), total_of(blk));
    int32_t total = total_of(blk);
    series::with_notify(blk, Change::trim, at, total - at, [&] {
        Cell* c = cells_of(blk);
        // Kept cells are packed towards the head. `kept` never passes i, so no cell is overwritten
        // before it is read: [none 1 none 2] becomes [1 2] and is cut to two cells.
        int32_t kept = at;
        for (int32_t i = at; i < total; ++i)
            if (!is(c[i], Type::none)) c[kept++] = c[i];
        rs_truncate(blk, kept);
        series::reindex(blk);
    });
}

// --- find, select, put ------------------------------------------------------------------------

namespace {

struct Match {
    int32_t at;   // absolute index of the match, -1 when none
    int32_t len;  // cells matched (a run's length, else 1)
};

// All the searching actions share this one. Positions are absolute, the modes differ only in the
// start, the step and the last position tried, and nothing is modified.
Match find_in(const Cell& blk, const Cell& value, const actions::FindRefs& r) {
    Match none{-1, 0};
    int32_t total = total_of(blk);
    int32_t head = index_of(blk);
    // At the tail nothing lies ahead, but /reverse can still look back from there.
    if (total == 0 || (head >= total && !r.reverse)) return none;
    int32_t step = 1;
    if (r.skip) {
        if (!is(*r.skip, Type::integer)) series::fire_refine_arg("skip", *r.skip);
        step = int_of(*r.skip);
        // A step below 1 would keep the loops below from ending.
        if (step < 1) errors::fire(errors::id::out_of_range, r.skip);
    }
    int32_t bound = total - 1;  // the last cell tried
    if (r.part) {
        if (is(*r.part, Type::integer)) {
            if (int_of(*r.part) < 1) return none;
            // Head 2 with part 3 gives 4, so the cells 2, 3 and 4 are tried. The sum is made in 64
            // bits because a large part could overflow it.
            bound = int32_t(std::min<int64_t>(int64_t(head) + int_of(*r.part) - 1, total - 1));
        } else if (type_of(*r.part) == type_of(blk) && series_node(*r.part) == series_node(blk)) {
            // A position in the same buffer is inclusive: the cell it stands on is still tried.
            bound = std::min(index_of(*r.part), total - 1);
        } else {
            series::fire_refine_arg("part", *r.part);
        }
    }
    int32_t op = r.same ? op_same : r.case_ ? op_strict_equal : op_find;
    Type vt = type_of(value);
    bool by_type = !r.only && vt == Type::datatype;
    bool by_typeset = !r.only && vt == Type::typeset;
    int32_t run = 0;
    // An empty block is not a run, as it would match anywhere; it is looked for as a single value
    // and finds an empty block in a cell.
    if (!r.only && series::is_block_like(vt) && rs_length(value) > 0) run = rs_length(value);
    int32_t len = run ? run : 1;

    // A hash! finds single values through its index.
    Node table = series::hash_table_of(blk);
    // The index answers only for single values. Runs, type searches and /match (which tests one
    // position) need the scan, and so does an object unless /same is given.
    if (table && !r.match && !run && !by_type && !by_typeset &&
        !(vt == Type::object && !r.same)) {
        hashtable::Mode mode = r.same     ? hashtable::Mode::strict
                               : r.case_ ? hashtable::Mode::case_sensitive
                                         : hashtable::Mode::any_case;
        int32_t at = hashtable::get(table, value, uint32_t(std::min(head, total)), uint32_t(step),
                                    mode, r.last, r.reverse);
        // The index knows nothing of part, so a hit beyond the bound is discarded here.
        if (at < 0 || at > bound) return none;
        return {at, 1};
    }

    auto matches = [&](int32_t i) -> bool {
        const Cell* c = cells_of(blk);
        if (by_type) return type_of(c[i]) == datatype_of(value);
        if (by_typeset) return typeset::has(value, type_of(c[i]));
        if (run) {
            // Searching forward, a run must end inside the part limit. Backward it only has to fit
            // before the tail.
            if (i + run - 1 > bound && !r.last && !r.reverse) return false;
            if (i + run > total) return false;
            for (int32_t k = 0; k < run; ++k) {
                Cell x = cells_of(blk)[i + k];
                Cell y = cells_of(value)[index_of(value) + k];
                if (!cells_equal(x, y, op)) return false;
            }
            return true;
        }
        Cell x = c[i];
        return cells_equal(x, value, op);
    };

    if (r.last || r.reverse) {
        // With /skip the positions tried stay on record boundaries counted
        // from the head, as they do forward.
        int32_t start;
        if (r.last) {
            start = std::min(r.part ? bound : total - len, total - len);
            // Rounds down to a record start. With head 1, step 3 and 10 cells, 9 becomes 1 + 8 / 3
            // * 3 = 7, and the positions tried are 7, 4 and 1.
            if (start > head) start = head + (start - head) / step * step;
        } else {
            // Without part the search starts so that a run ends before the head: a run of 2 from
            // head 4 starts at 2. A single value starts one step back.
            start = std::min(r.part ? bound : head - (run ? len : step), total - len);
        }
        // /last looks back to the head, /reverse to the buffer start.
        int32_t floor = r.last ? head : 0;
        for (int32_t i = start; i >= floor; i -= step) {
            if (matches(i)) return {i, len};
            // /match tests the first position only.
            if (r.match) break;
        }
        return none;
    }
    for (int32_t i = head; i <= bound; i += step) {
        if (matches(i)) return {i, len};
        if (r.match) break;
    }
    return none;
}

}  // namespace

void find(Args args, const actions::FindRefs& r) {
    Cell& blk = args[0];
    Match m = find_in(blk, args[1], r);
    if (m.at < 0) {
        args[0] = none_cell();
        return;
    }
    int32_t at = m.at;
    if (r.tail || r.match) {
        bool backward = r.last || r.reverse;
        bool single = m.len == 1;
        // A single forward match moves on by a whole record: found at 3 with skip 2, the answer
        // stands at 5. Runs and backward searches move by the cells matched.
        at += single && !backward ? std::max<int32_t>(r.skip ? int_of(*r.skip) : 1, 1) : m.len;
    }
    set_series_index(blk, uint32_t(std::min(at, total_of(blk))));
}

// Answers the cell behind the match, which for a run is the cell after its last one. No match, or
// a match that ends at the tail, gives none.
void select(Args args, const actions::FindRefs& r) {
    Cell& blk = args[0];
    Match m = find_in(blk, args[1], r);
    int32_t next = m.at + m.len;
    if (m.at < 0 || next >= total_of(blk)) {
        args[0] = none_cell();
        return;
    }
    args[0] = cells_of(blk)[next];
}

void put(Args args, bool case_) {
    Cell& blk = args[0];
    const Cell& key = args[1];
    const Cell& value = args[2];
    actions::FindRefs r;
    // With `only` set, a block, datatype or typeset key is looked for as one value and not as a
    // run or a type test.
    r.only = true;
    r.case_ = case_;
    Match m = find_in(blk, key, r);
    int32_t at = m.at < 0 ? total_of(blk) : m.at;
    series::with_notify(blk, Change::put, at, 1, [&] {
        // Taken before anything is added, so that index_appended starts at the first new cell.
        int32_t total = total_of(blk);
        if (m.at < 0) {
            // An unknown key is added together with its value, key first.
            rs_append(blk, key);
            rs_append(blk, value);
        } else if (m.at + 1 < total) {
            Cell old = cells_of(blk)[m.at + 1];
            if (!cells_equal(old, value, op_find)) {
                svc::ownership_release(blk, m.at + 1, 1);
                cells_of(blk)[m.at + 1] = value;
                series::reindex(blk);
            }
        } else {
            // The key was the last cell, so its value has to be appended.
            rs_append(blk, value);
        }
        series::index_appended(blk, total);
        svc::ownership_adopt(blk, m.at < 0 ? total : m.at + 1, 2);
    });
    // The action answers the value, not the block.
    args[0] = args[2];
}

// --- path steps ----------------------------------------------------------------------------------

void eval_path(Cell& result, const Cell& parent, const actions::PathStep& s) {
    const Cell& element = *s.element;
    // A rooted argument frame for the actions called below, which leave their answer in args[0];
    // the caller's parent cell is not changed.
    Cell args[3] = {parent, element, s.value_to_set ? *s.value_to_set : unset_cell()};
    collector::Root r0(args[0]), r1(args[1]), r2(args[2]);
    if (is(element, Type::integer)) {
        if (s.value_to_set) {
            series::poke(args, int_of(element));
        } else {
            series::pick(args, int_of(element));
        }
        result = args[0];
        return;
    }
    if (!s.value_to_set) {
        // A word step compares symbols only, so it also finds set-words, lit-words and get-words.
        // A hash! goes through select to use its index.
        if (is(element, Type::word) && !is(parent, Type::hash)) {
            result = select_word(parent, element, s.case_);
        } else {
            actions::FindRefs r;
            r.case_ = s.case_;
            select(args, r);
            result = args[0];
        }
        return;
    }
    actions::FindRefs r;
    r.case_ = s.case_;
    Match m = find_in(parent, element, r);
    // Setting through a path changes existing entries only. An unknown key is an error, whereas
    // put would add it.
    if (m.at < 0) {
        Cell path = s.path ? *s.path : none_cell();
        errors::fire(errors::id::bad_path_set, &path, &element);
    }
    Cell at = parent;
    // With the head on the key, poke at 2 writes the cell right after it.
    set_series_index(at, uint32_t(m.at));
    args[0] = at;
    series::poke(args, 2);
    result = args[0];
}

// --- form and mold ---------------------------------------------------------------------------------

int32_t form(const Cell& value, Node buffer, bool part, int32_t budget) {
    // Stops at a block that is already being formed, which keeps one that contains itself from
    // recursing for ever.
    if (mold::cycle_detect(value, buffer, budget, false)) return budget;
    return mold::form_each(series_node(value), series_index(value), buffer, part, budget);
}

int32_t mold_each(const Cell& value, Node buffer, actions::MoldFlags flags, bool part,
                  int32_t budget, int32_t indent) {
    return mold::mold_each(series_node(value), series_index(value), buffer, flags, part, budget,
                           indent);
}

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part,
             int32_t budget, int32_t indent) {
    if (mold::cycle_detect(value, buffer, budget, true)) return budget;
    // `only` leaves out the outer brackets. The budget passes through each call that writes, so
    // the caller gets back what is left of it.
    if (!flags.only) budget = mold::append(buffer, "[", budget);
    budget = mold_each(value, buffer, flags, part, budget, indent);
    if (!flags.only) budget = mold::append(buffer, "]", budget);
    return budget;
}

// --- registration -----------------------------------------------------------------------------------

void init() {
    using actions::SlotValue;
    actions::Row r;
    r.make = make;
    r.to = to;
    r.form = form;
    r.mold = mold;
    r.eval_path = eval_path;
    r.compare = compare;
    r.append = append;
    r.insert = insert;
    r.change = change;
    r.copy = copy;
    r.find = find;
    r.put = put;
    r.select = select;
    r.sort = sort;
    r.swap = swap;
    r.take = take;
    r.trim = trim;
    // The slots from here on take over the series functions, since block! is registered below with
    // series as its parent.
    r.random = SlotValue<actions::Fn_random>::inherited();
    r.reflect = SlotValue<actions::Fn_reflect>::inherited();
    r.at = SlotValue<actions::Fn_at>::inherited();
    r.back = SlotValue<actions::Fn_back>::inherited();
    r.clear = SlotValue<actions::Fn_clear>::inherited();
    r.head = SlotValue<actions::Fn_head>::inherited();
    r.head_q = SlotValue<actions::Fn_head_q>::inherited();
    r.index_q = SlotValue<actions::Fn_index_q>::inherited();
    r.length_q = SlotValue<actions::Fn_length_q>::inherited();
    r.move = SlotValue<actions::Fn_move>::inherited();
    r.next = SlotValue<actions::Fn_next>::inherited();
    r.pick = SlotValue<actions::Fn_pick>::inherited();
    r.poke = SlotValue<actions::Fn_poke>::inherited();
    r.remove = SlotValue<actions::Fn_remove>::inherited();
    r.reverse = SlotValue<actions::Fn_reverse>::inherited();
    r.skip = SlotValue<actions::Fn_skip>::inherited();
    r.tail = SlotValue<actions::Fn_tail>::inherited();
    r.tail_q = SlotValue<actions::Fn_tail_q>::inherited();
    r.modify = SlotValue<actions::Fn_modify>::inherited();
    datatype::register_type(Type::block, Type::series, "block!", r);
}

// --- the common cases of pick, poke, append, at and length? ------------------------

namespace quick {

namespace {
// Each quick function answers false, with nothing changed and `out` unset, where the general
// action has to run instead.
bool indexed(const Cell* args) { return takes(args[0]) && is(args[1], Type::integer); }
}  // namespace

bool pick(const Cell* args, Cell& out) {
    if (!indexed(args)) return false;
    int32_t p = series::pick_position(args[0], int_of(args[1]));
    // A negative position means out of range, for which pick answers none.
    out = p < 0 ? none_cell() : cells_of(args[0])[p];
    return true;
}

bool poke(const Cell* args, Cell& out) {
    if (!indexed(args)) return false;
    int32_t p = series::pick_position(args[0], int_of(args[1]));
    memory::Series* b = buf(args[0]);
    // An index out of range, or a block with an owner to notify, is left to the general poke.
    if (p < 0 || (b->flags & memory::flag::owned)) return false;
    b->cells()[p] = args[2];
    memory::note_change(b);
    out = args[2];
    return true;
}

bool append(const Cell* args, Cell& out) {
    if (!takes(args[0]) || series::is_block_like(type_of(args[1]))) return false;
    // The arguments are read-only here and append_one resets the index, so it works on a local
    // value.
    Cell blk = args[0];
    // A full buffer counts as a refusal, so this path never allocates.
    if (!append_one<false>(blk, args[1])) return false;
    out = blk;
    return true;
}

bool at(const Cell* args, Cell& out) {
    if (!indexed(args)) return false;
    Cell s = args[0];
    set_series_index(s, uint32_t(series::position_after(s, int_of(args[1]), 1)));
    out = s;
    return true;
}

bool length_q(const Cell* args, Cell& out) {
    if (!takes(args[0])) return false;
    out = integer_cell(rs_length(args[0]));
    return true;
}

}  // namespace quick

}  // namespace zan::block
