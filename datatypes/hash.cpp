// hash! actions: make, to, mold, copy, sort and trim; everything else is
// block!'s, which keeps a hash!'s table in line as it changes the cells.
#include "datatypes/hash.h"

#include <algorithm>

#include "datatypes/block.h"
#include "datatypes/block_sort.h"
#include "datatypes/datatype.h"
#include "datatypes/integer.h"
#include "datatypes/mold.h"
#include "datatypes/series.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"

namespace zan::hash {

// The caller roots the cell passed in, since making the table may collect. The table is built from
// a copy set back to index 0 and typed block!, because cells before the head must be indexed too.
// A block at index 2 of 5 cells thus gets all 5 indexed, yet keeps its own head.
void index_in_place(Cell& block) {
    Cell whole = block;
    whole.w1 = 0;
    set_type(whole, Type::block);
    collector::Root keep(whole);
    uint32_t n = uint32_t(std::max(series::buffer_length(whole), 1));
    Node t = hashtable::make(n, &whole, hashtable::kind_hash);
    set_type(block, Type::hash);
    set_series_extra(block, t);
}

void make(Args args, Type type) {
    const Cell& spec = args[1];
    Type t = type_of(spec);
    if (t == Type::integer || t == Type::float_) {
        // A size of zero or less becomes 1.
        int32_t n = std::max(integer::number_to_integer(spec), 1);
        Cell b;
        block::make_at(b, n);
        collector::Root keep(b);
        index_in_place(b);
        args[0] = b;
    } else if (t == Type::block) {
        // The index goes over a clone, so the new hash! does not share the spec's storage.
        Cell b = block::clone(spec, false, false);
        collector::Root keep(b);
        index_in_place(b);
        args[0] = b;
    } else if (t == Type::hash) {
        // copy reads its source from args[0], so the spec is put there first.
        args[0] = spec;
        copy(args, nullptr, false, nullptr);
    } else {
        to(args, type);
    }
}

void to(Args args, Type) {
    if (is(args[1], Type::hash)) {
        args[0] = args[1];
        copy(args, nullptr, false, nullptr);
        return;
    }
    // block::to leaves its result in args[0]; it is set to a plain block! without the newline mark
    // before being indexed.
    block::to(args, Type::block);
    Cell b = args[0];
    collector::Root keep(b);
    set_type(b, Type::block);
    clear_newline(b);
    index_in_place(b);
    args[0] = b;
}

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent) {
    if (!flags.only) budget = mold::append(buffer, "make hash! ", budget);
    return block::mold(value, buffer, flags, part, budget, indent);
}

void copy(Args args, const Cell* part, bool deep, const Cell* types) {
    // block::copy overwrites args[0], so the source is kept, and rooted, for its table to be read
    // afterwards.
    Cell src = args[0];
    collector::Root keep(src);
    block::copy(args, part, deep, types);
    Cell b = args[0];
    collector::Root keep_b(b);
    Node table = series::hash_table_of(src);
    // A table records positions in storage, so it can be copied only when each cell keeps its
    // place and value. With the source at index 2, old position 2 becomes 0 in the copy, so that
    // case, like any refinement, builds a new index.
    if (series_index(src) == 0 && !part && !deep && !types && table) {
        Node t = hashtable::copy(table, series_node(b));
        set_type(b, Type::hash);
        set_series_extra(b, t);
    } else {
        index_in_place(b);
    }
    args[0] = b;
}

void sort(Args args, const actions::SortRefs& r) {
    block::sort(args, r);
    // Sorting moves cells, which leaves the recorded positions stale until the index is rebuilt.
    series::reindex(args[0]);
}

void trim(Args args, const actions::TrimRefs& r) {
    block::trim(args, r);
    series::reindex(args[0]);
}

// find of one value without refinements goes straight to the index;
// everything else is block!'s find.
void find(Args args, const actions::FindRefs& r) {
    const Cell& v = args[1];
    Type vt = type_of(v);
    bool plain = r.none || (!r.part && !r.only && !r.case_ && !r.same && !r.any && !r.with &&
                            !r.skip && !r.last && !r.reverse && !r.tail && !r.match);
    // Values of these types, and blocks that are not empty, take block!'s find even without
    // refinements.
    if (!plain || vt == Type::datatype || vt == Type::typeset || vt == Type::object ||
        (series::is_block_like(vt) && block::rs_length(v) > 0))
        return block::find(args, r);
    Cell& blk = args[0];
    uint32_t head = series_index(blk);
    Node table = Node(series_extra(blk));
    int32_t at;
    if (vt == Type::integer) {
        at = hashtable::get_integer(table, v, head);
    } else {
        int32_t total = series::buffer_length(blk);
        // A head at or past the tail answers not found without a lookup, and a position past the
        // tail counts as not found too.
        at = int32_t(head) >= total ? -1 : hashtable::get(table, v, head);
        if (at >= total) at = -1;
    }
    // The table gives positions counted from the start of storage, so the answer becomes the index
    // as it is, without adding the head.
    if (at < 0)
        blk = none_cell();
    else
        set_series_index(blk, uint32_t(at));
}

void init() {
    actions::Row row;
    row.make = &make;
    actions::inherit_series_slots(row);
    using S = actions::Slot;
    // Slots that this file overrides are set after the inherited ones. The inherited actions that
    // change cells rely on block! to keep the table right.
    actions::inherit(row, {S::reflect, S::form, S::eval_path, S::compare, S::append, S::change,
                           S::insert, S::put, S::select, S::swap});
    row.to = &to;
    row.mold = &mold;
    row.copy = &copy;
    row.sort = &sort;
    row.trim = &trim;
    row.find = &find;
    datatype::register_type(Type::hash, Type::block, "hash!", row);
}


}  // namespace zan::hash
