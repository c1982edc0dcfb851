// native!, action! and op!: making, reflecting, forming, molding, comparing.
//
// A native or action value is only ever made for a filled table entry, so
// calling one never jumps through an empty entry; the natives' specs must
// agree in arity with the natives they name.
#include "datatypes/native.h"

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/mold.h"
#include "datatypes/object.h"
#include "datatypes/symbol.h"
#include "runtime/collector.h"
#include "runtime/errors.h"
#include "runtime/memory.h"

namespace zan {
namespace {

// Builds, checks, shows and compares cells that stand for callable code, with a code index or
// context in w1, the spec's node in w2 and a cache or more block in w3. Making a native or action
// runs check_spec over the block given and then make_at_index, which can also be called directly
// and checks nothing itself. The installed tables and the recorded arities are shared state that
// check_spec consults. An op is made by relabelling its source's cell, so reflection, mold and the
// collector must ask op_source what the words mean.
Cell block_of(Node n) { return series_cell(Type::block, n, 0); }

// An op! is not in the list, so op::make refuses one as a source with invalid-type.
bool is_callable_source(Type t) {
    return t == Type::native || t == Type::action || t == Type::function || t == Type::routine;
}

// The canonical symbol of a name, interned on first use.
uint32_t canonical(const char* name) { return symbol::resolve(symbol::make(name)); }

// The cache, like a function's more block, keeps the interpreter's own cache
// in cell 1.
void mark_native_cell(Cell& c) {
    if (c.w2) collector::mark_series(c.w2);
    if (c.w3) function::mark_more(c.w3);
}
void mark_op_cell(Cell& c) {
    Type source = op_source(c);
    // For these sources w1 is a context node the collector must reach. For a native or action
    // source it is a table index, which must not be marked as a node.
    if (source == Type::function || source == Type::routine) {
        if (c.w1) collector::mark_context(c.w1);
    }
    mark_native_cell(c);
}

// action! and op! take native!'s reflect and show and compare as natives do.
void register_native_kind(Type t, const char* name, actions::Fn_make make,
                          collector::CellMarker marker) {
    actions::Row r;
    r.make = make;
    r.reflect = actions::SlotValue<actions::Fn_reflect>::inherited();
    r.form = native::form;
    r.mold = native::mold;
    r.compare = native::compare;
    datatype::register_type(t, Type::native, name, r);
    collector::set_cell_marker(t, marker);
}

}  // namespace
}  // namespace zan

namespace zan::native {

namespace {

constexpr int last_native = 107;
constexpr int empty_action_slot = 8;

bool default_native_filled(int index) { return index >= 1 && index <= last_native; }
bool default_action_filled(int index) {
    return index >= 1 && index <= action_table_size && index != empty_action_slot;
}

// A null native_arity makes check_spec fall back on the arities recorded in made_arity.
Tables tables{default_native_filled, nullptr, default_action_filled};

// The arity of the first native made for each index: start-up defines every
// native once from its spec, and a later make of that index must agree.
int8_t made_arity[table_size + 1];
// The static array starts as zeros, and 0 is a real arity, so the first use must fill it with -1
// for unknown. This flag tells whether that was done.
bool made_arity_ready = false;
// The index is not checked here: callers must have it within 1 to table_size first.
int8_t& made_arity_of(int index) {
    if (!made_arity_ready) {
        for (int8_t& a : made_arity) a = -1;
        made_arity_ready = true;
    }
    return made_arity[index];
}

// Accepts a block of exactly two values, a spec block and an integer index, as in [[a b /only c]
// 5]. The checks go from shape to range to arity, each relying on the ones before it, and on fire
// not returning.
void check_spec(Type type, const Cell& spec, int32_t& index) {
    auto bad = [&] {
        Cell t = datatype_cell(type);
        errors::fire(errors::id::bad_make_arg, &t, &spec);
    };
    if (!is(spec, Type::block) || block::rs_length(spec) != 2) bad();
    Cell copy = spec;
    Cell first = block::rs_head(copy)[0];
    Cell second = block::rs_head(copy)[1];
    if (!is(first, Type::block) || !is(second, Type::integer)) bad();
    index = int_of(second);
    if (type == Type::native) {
        if (index < 1 || index > table_size || !tables.native_filled(index)) bad();
        int arity = tables.native_arity ? tables.native_arity(index) : made_arity_of(index);
        int given = spec_arity(first);
        // A negative arity means nothing is known yet, so the spec passes and becomes the
        // reference. With 2 on record, [a b /only c] counts 2 and passes, while [a] counts 1 and
        // raises bad-make-arg.
        if (arity >= 0 && given != arity) bad();
        if (made_arity_of(index) < 0) made_arity_of(index) = int8_t(given);
    } else {
        // Actions are checked for a filled entry but not for arity.
        if (index < 1 || index > action_table_size || !tables.action_filled(index)) bad();
    }
}

}  // namespace

// Clearing the flag is enough: the next made_arity_of call refills the array with -1.
void forget_made_arities() { made_arity_ready = false; }

void set_tables(const Tables& t) {
    tables.native_filled = t.native_filled ? t.native_filled : default_native_filled;
    tables.native_arity = t.native_arity;
    tables.action_filled = t.action_filled ? t.action_filled : default_action_filled;
}

// Other values, such as strings and type blocks, are passed over: ["doc" a [integer!] 'b /only c]
// gives 2, since c comes after the refinement.
int spec_arity(const Cell& spec) {
    int n = 0;
    int32_t len = block::rs_length(spec);
    for (int32_t i = 0; i < len; ++i) {
        Type t = type_of(*block::rs_abs_at(spec, int32_t(series_index(spec)) + i));
        if (t == Type::refinement || t == Type::set_word) break;
        if (t == Type::word || t == Type::lit_word || t == Type::get_word) ++n;
    }
    return n;
}


// The value shares the spec's series and keeps its node but not its position, so block_of later
// reads it from the head.
Cell make_at_index(Type type, const Cell& spec_in, int32_t index) {
    Cell spec = spec_in;
    collector::Root keep_spec(spec);
    // The spec's context waits until it is asked for: start-up makes some
    // three hundred natives and actions whose contexts nothing reads.
    Node cache = memory::alloc_cells(2);
    memory::Series* b = memory::buffer(cache);
    b->cells()[0] = none_cell();
    b->cells()[1] = none_cell();
    // The cells are written directly, so the tail must be moved by hand for the series to have a
    // length of two.
    b->tail = b->head + 2 * sizeof(Cell);
    return make_cell(type, uint32_t(index), series_node(spec), cache);
}

Cell spec_context(const Cell& v) {
    Cell* held = &memory::buffer(cache_node(v))->cells()[0];
    if (is(*held, Type::context)) return *held;
    Cell spec = series_cell(Type::block, spec_node(v));
    collector::Root keep_spec(spec);
    Node cache = cache_node(v);
    collector::NodeRoot keep_cache(cache);
    Node ctx = context::make_from_spec(spec, true, false, context::Kind::locals);
    collector::NodeRoot keep_ctx(ctx, collector::NodeRoot::As::context);
    context::table(ctx);  // the copy names the word table itself
    // The buffer is fetched again instead of using held, because making the context allocates and
    // may have moved it.
    memory::buffer(cache)->cells()[0] = context::cell(ctx);
    return context::cell(ctx);
}

void make(actions::Args args, Type type) {
    int32_t index = 0;
    check_spec(type, args[1], index);
    Cell spec = block::rs_head(args[1])[0];
    args[0] = make_at_index(type, spec, index);
}



void reflect(actions::Args args, uint32_t field_symbol) {
    Cell v = args[0];
    uint32_t field = symbol::resolve(field_symbol);
    if (field == canonical("spec")) {
        // This is the stored spec series itself, not a copy, unlike the body below.
        args[0] = block_of(spec_node(v));
        return;
    }
    if (field == canonical("body")) {
        Type source = is(v, Type::op) ? op_source(v) : type_of(v);
        if (source == Type::function || source == Type::routine) {
            // If the body was lent to late copies, this gives the function a copy of its own and
            // replaces the body cell, so it must come before that cell is read.
            if (source == Type::function) object::own_body(function::more_node(v));
            Cell body = *function::more_at(v, function::more::body);
            args[0] = is(body, Type::block) ? block::clone(body, true, true) : body;
        } else {
            // Natives and actions, and ops made from them, have no body block, so their table
            // index is the answer.
            args[0] = integer_cell(code_index(v));
        }
        return;
    }
    errors::fire(errors::id::not_done);
}

int32_t form(const Cell& value, Node buffer, bool, int32_t budget) {
    switch (type_of(value)) {
        case Type::action: return mold::append(buffer, "?action?", budget);
        case Type::op: return mold::append(buffer, "?op?", budget);
        default: return mold::append(buffer, "?native?", budget);
    }
}

int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent) {
    Cell v = value;
    collector::Root keep(v);
    actions::MoldFlags inner = flags;
    // The only flag is dropped for the nested blocks, so they keep their brackets.
    inner.only = false;
    Cell spec = block_of(spec_node(v));
    collector::Root keep_spec(spec);
    // A function source gives make op! func [spec] [body] and returns early. Other sources fall
    // through to the bracketed form, make op! [[spec]], which leaves out the table index.
    if (is(v, Type::op)) {
        budget = mold::append(buffer, "make op! ", budget);
        if (op_source(v) == Type::function) {
            budget = mold::append(buffer, "func ", budget);
            budget = mold::mold_value(spec, buffer, inner, part, budget, indent);
            Cell body = *function::more_at(v, function::more::body);
            if (is(body, Type::block)) {
                collector::Root keep_body(body);
                budget = mold::append(buffer, " ", budget);
                budget = mold::mold_value(body, buffer, inner, part, budget, indent);
            }
            return budget;
        }
    } else {
        budget = mold::append(buffer, is(v, Type::action) ? "make action! " : "make native! ", budget);
    }
    budget = mold::append(buffer, "[", budget);
    budget = mold::mold_value(spec, buffer, inner, part, budget, indent);
    return mold::append(buffer, "]", budget);
}

int32_t compare(const Cell& a, const Cell& b, int32_t op) {
    // -2 says the values cannot be compared this way.
    if (type_of(b) != type_of(a) || !logic::equality_or_sort(op)) return -2;
    // Specs are not looked at: two natives with the same index are equal even if made from
    // different spec blocks.
    int32_t x = int32_t(a.w1), y = int32_t(b.w1);
    return x < y ? -1 : x > y ? 1 : 0;
}


void init() {
    actions::Row n;
    n.make = make;
    n.reflect = reflect;
    n.form = form;
    n.mold = mold;
    n.compare = compare;
    datatype::register_type(Type::native, Type::any, "native!", n);
    memory::keep_with_image(made_arity, sizeof made_arity);
    // The flag must be kept along with the array: if it came back false, the first lookup would
    // wipe the arities to -1.
    memory::keep_with_image(&made_arity_ready, sizeof made_arity_ready);
    collector::set_cell_marker(Type::native, mark_native_cell);
}

}  // namespace zan::native

namespace zan::action {

// Passing Type::action makes check_spec use the action table.
void make(actions::Args args, Type) { native::make(args, Type::action); }

void init() { register_native_kind(Type::action, "action!", make, mark_native_cell); }

}  // namespace zan::action

namespace zan::op {

// [a b], [a 'b] and [a b /local c] pass. ['a b] fails on its left argument, [a b /only] on its
// refinement, and [a] or [a b c] on the count.
bool spec_ok(const Cell& spec) {
    int count = 0;
    uint32_t local = canonical("local"), extern_ = canonical("extern");
    int32_t len = block::rs_length(spec);
    for (int32_t i = 0; i < len; ++i) {
        const Cell& v = *block::rs_abs_at(spec, int32_t(series_index(spec)) + i);
        Type t = type_of(v);
        if (t == Type::word) {
            ++count;
        } else if (t == Type::lit_word || t == Type::get_word) {
            if (count == 0) return false;  // the left argument must be a plain word
            ++count;
        } else if (t == Type::set_word) {
            break;
        } else if (t == Type::refinement) {
            uint32_t s = symbol::resolve(word_symbol(v));
            if (s != local && s != extern_) return false;
            break;
        }
    }
    return count == 2;
}

void make(actions::Args args, Type) {
    Cell source = object::made_copy(args[1]);  // an op! made from a late copy calls its copy
    collector::Root keep(source);
    Type t = type_of(source);
    if (!is_callable_source(t)) {
        Cell dt = datatype_cell(t);
        errors::fire(errors::id::invalid_type, &dt);
    }
    if (!spec_ok(block_of(function::spec_node(source)))) errors::fire(error::ids::bad_op_spec);
    Cell op = source;
    // The whole header is replaced, so the source's own flags are not carried into the op!.
    op.header = uint32_t(Type::op) | (uint32_t(t) << native::op_source_shift);
    // A native's or action's w3 is a two-cell cache without this cell, so the write is limited to
    // sources that have a more block.
    if (t == Type::function || t == Type::routine) *function::more_at(source, function::more::op_source) = source;
    args[0] = op;
}

void init() { register_native_kind(Type::op, "op!", make, mark_op_cell); }

}  // namespace zan::op
