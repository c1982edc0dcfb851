// Action dispatch: the entry table, the typed callers and compare*.
//
// Each entry is one small routine: it finds the routine for the type at the
// argument base (two array reads) and calls it, either directly on the
// operands, or with its refinements converted to the typed parameters.
#include "evaluator/dispatch.h"

#include <utility>

#include "datatypes/block.h"
#include "datatypes/mold.h"
#include "datatypes/string.h"
#include "evaluator/interpreter.h"
#include "evaluator/signature.h"
#include "evaluator/stack.h"
#include "runtime/collector.h"
#include "runtime/errors.h"

namespace zan::dispatch {

// Every entry has to be -1: Refs::flag takes any other number as a named refinement, so a 0 here
// would read as one whose argument lies at the base.
const int32_t no_refinements[max_refinements] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                                 -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// Slots not assigned here keep a null routine and `writes` false. Slot 0 is one of them, and
// quick() answers with it for a slot number out of range.
constexpr std::array<Quick, actions::slot_count + 1> quick_actions = [] {
    std::array<Quick, actions::slot_count + 1> t{};
    t[int(actions::Slot::append)] = {block::quick::append, true};
    t[int(actions::Slot::at)] = {block::quick::at, false};
    t[int(actions::Slot::length_q)] = {block::quick::length_q, false};
    t[int(actions::Slot::pick)] = {block::quick::pick, false};
    t[int(actions::Slot::poke)] = {block::quick::poke, true};
    return t;
}();

namespace {

// Null until a finder is installed; until then port_routine declines and a port is served by its
// type's row like any other value.
PortTable port_table = nullptr;

// Refinement conversion: a flag, or the address of the refinement's argument.
struct Refs {
    // Borrowed from the caller for the length of one entry. With r[0] = 2, flag(0) is true and
    // arg(0) is the third cell from the base; with r[0] = -1 they are false and null.
    const int32_t* r;
    bool flag(int i) const { return r[i] != -1; }
    const Cell* arg(int i) const { return r[i] < 0 ? nullptr : stack::s.base + r[i]; }
};

Cell* args() { return stack::s.base; }

template <int N>
typename Slot<N>::Fn at_base() {
    // Only the first operand's type chooses the routine. A missing one raises inside get_action,
    // so callers use the result without a null test.
    return get_action<N>(*stack::s.base);
}

// Direct entries: the routine reads the operands and writes the result slot.
template <int N>
void direct(const int32_t*) {
    at_base<N>()(args());
}

// A datatype value stands for the type it names, held in w1; any other value serves as an example
// of its own type.
Type type_named(const Cell& value) {
    return is(value, Type::datatype) ? Type(value.w1) : type_of(value);
}

// The lookup goes by the type to be made, not by the type of the first operand. When that operand
// is a datatype naming block, the empty `proto` cell finds block's routine; `proto` serves the
// lookup alone, and the routine still gets the operands as they lie.
void e_make(const int32_t*) {
    Type t = type_named(args()[0]);
    Cell proto = make_cell(t);
    auto fn = get_action<1>(is(args()[0], Type::datatype) ? proto : args()[0]);
    fn(args(), t);
}
void e_random(const int32_t* r) {
    Refs f{r};
    at_base<2>()(args(), f.flag(0), f.flag(1), f.flag(2));
}
void e_reflect(const int32_t*) { at_base<3>()(args(), word_symbol(args()[1])); }
// Chosen like e_make: a datatype operand is replaced by a cell of the named type for the lookup
// only.
void e_to(const int32_t*) {
    Type t = type_named(args()[0]);
    Cell proto = make_cell(t);
    auto fn = get_action<4>(is(args()[0], Type::datatype) ? proto : args()[0]);
    fn(args(), t);
}

// form and mold: the text is made in the slot after the operand, then cut
// to the /part limit (refinement `part`'s argument) and moved into the
// result slot.
int32_t part_limit(const Cell* limit, uint32_t part) {
    // -1 means no limit from here on, which is why a negative /part must not pass through
    // unchanged: -5 becomes 0 and gives an empty text.
    if (!limit) return -1;
    if (is(*limit, Type::integer)) return int_of(*limit) < 0 ? 0 : int_of(*limit);
    interp::expect_refinement_arg(*limit, part);
}

// The budget given to the routine is not relied on for the exact length: a text of 5 under a limit
// of 3 is cut to 3 here. The text is copied over the operand before the top drops, leaving the
// result as the one cell above the base.
void finish_text(Cell* text, int32_t limit) {
    if (limit >= 0 && string::length(*text) > uint32_t(limit))
        string::truncate(series_node(*text), uint32_t(limit));
    *args() = *text;
    stack::s.top = stack::s.base + 1;
}

// Drops everything above the operand, a /part argument included, and reuses that slot. Callers
// must therefore read the limit before calling this.
Cell* text_slot() {
    stack::s.top = stack::s.base + 1;
    Cell* slot = stack::push(none_cell());
    string::rs_make_at(*slot, 16);
    return slot;
}

void e_form(const int32_t* r) {
    Refs f{r};
    int32_t limit = part_limit(f.arg(0), 0);
    Cell* text = text_slot();
    // A limit of 0 skips the routine and leaves the new string empty. The operand is still intact
    // here, as finish_text overwrites it only afterwards.
    if (limit != 0) form(args()[0], series_node(*text), limit >= 0, limit >= 0 ? limit : mold::no_limit);
    finish_text(text, limit);
}
void e_mold(const int32_t* r) {
    Refs f{r};
    // mold's /part is its fourth refinement, after the three flags, so both the index and the
    // error position are 3.
    int32_t limit = part_limit(f.arg(3), 3);
    actions::MoldFlags flags{f.flag(0), f.flag(1), f.flag(2)};
    Cell* text = text_slot();
    if (limit != 0)
        mold(args()[0], series_node(*text), flags, limit >= 0, limit >= 0 ? limit : mold::no_limit, 0);
    finish_text(text, limit);
}

void e_internal(const int32_t*) { errors::fire(errors::id::not_done); }

// The third operand is the compare code, not a value to compare. The answer replaces the first
// operand once both have been read.
void e_compare(const int32_t*) {
    Cell* a = args();
    if (!is(a[2], Type::integer)) errors::expect_arg(a[2], 3);
    *a = logic_cell(compare(a[0], a[1], int_of(a[2])));
}

void e_negate(const int32_t*) { at_base<14>()(args()); }
void e_round(const int32_t* r) {
    Refs f{r};
    actions::RoundRefs rr{f.arg(0), f.flag(1), f.flag(2), f.flag(3), f.flag(4), f.flag(5), f.flag(6)};
    at_base<17>()(args(), rr);
}
// The routine returns its answer instead of writing the result slot, so the entry wraps it as a
// logic cell.
void e_even(const int32_t*) { *args() = logic_cell(at_base<19>()(args()[0])); }
void e_odd(const int32_t*) { *args() = logic_cell(at_base<20>()(args()[0])); }
void e_complement(const int32_t*) { at_base<22>()(args()); }

// append, change, insert: series value /part length /only /dup count.
template <int N>
void e_insertish(const int32_t* r) {
    Refs f{r};
    const Cell* part = f.arg(0);
    // /part takes a number or a value of the series' own type, as a position in it would be. Only
    // the type is checked here; whether it belongs to the same series is not.
    if (part && !is(*part, Type::integer) && !is(*part, Type::float_) &&
        type_of(*part) != type_of(args()[0]))
        errors::fire(errors::id::invalid_part, part);
    // The count stays a cell, so an integer and a float both reach the routine unconverted.
    const Cell* dup = f.arg(2);
    if (dup && !is(*dup, Type::integer) && !is(*dup, Type::float_)) interp::expect_refinement_arg(*dup, 2);
    at_base<N>()(args(), part, f.flag(1), dup);
}
void e_clear(const int32_t*) { at_base<29>()(args()); }
void e_copy(const int32_t* r) {
    Refs f{r};
    copy(args(), f.arg(0), f.flag(1), f.arg(2));
}
// The refinements of a find or select naming none, made once: the plain call
// of a lookup loop passes them without filling a record.
const actions::FindRefs plain_find = [] {
    actions::FindRefs fr;
    fr.none = true;
    return fr;
}();

// The indices follow the order of the refinements in the action's spec. For select, `tail` and
// `match` keep their defaults and slots 9 and 10 of the record are not read.
actions::FindRefs find_refs(const int32_t* r, bool with_tail_match) {
    actions::FindRefs fr;
    Refs f{r};
    fr.part = f.arg(0);
    fr.only = f.flag(1);
    fr.case_ = f.flag(2);
    fr.same = f.flag(3);
    fr.any = f.flag(4);
    fr.with = f.arg(5);
    fr.skip = f.arg(6);
    fr.last = f.flag(7);
    fr.reverse = f.flag(8);
    if (with_tail_match) {
        fr.tail = f.flag(9);
        fr.match = f.flag(10);
    }
    return fr;
}
void e_find(const int32_t* r) {
    // The test is on the pointer, not the contents: a record filled with -1 throughout is also
    // accepted, but goes through find_refs and does not get `none` set.
    if (r == no_refinements) return at_base<31>()(args(), plain_find);
    at_base<31>()(args(), find_refs(r, true));
}
void e_length(const int32_t*) {
    // -1 is the routine's sign for a value without a length, and becomes none.
    int32_t n = at_base<36>()(args()[0]);
    *args() = n == -1 ? none_cell() : integer_cell(n);
}
void e_move(const int32_t* r) { at_base<37>()(args(), Refs{r}.arg(0)); }
void e_pick(const int32_t*) { pick(args()); }
void e_poke(const int32_t*) { poke(args()); }
void e_put(const int32_t* r) { at_base<41>()(args(), Refs{r}.flag(0)); }
void e_remove(const int32_t* r) {
    Refs f{r};
    at_base<42>()(args(), f.arg(0), f.arg(1));
}
void e_reverse(const int32_t* r) {
    Refs f{r};
    at_base<43>()(args(), f.arg(0), f.arg(1));
}
void e_select(const int32_t* r) {
    if (r == no_refinements) return at_base<44>()(args(), plain_find);
    at_base<44>()(args(), find_refs(r, false));
}
void e_sort(const int32_t* r) {
    Refs f{r};
    actions::SortRefs sr{f.flag(0), f.arg(1), f.arg(2), f.arg(3), f.flag(4), f.flag(5), f.flag(6)};
    at_base<45>()(args(), sr);
}
void e_swap(const int32_t*) { at_base<47>()(args()); }
void e_take(const int32_t* r) {
    Refs f{r};
    at_base<50>()(args(), f.arg(0), f.flag(1), f.flag(2));
}
void e_trim(const int32_t* r) {
    Refs f{r};
    actions::TrimRefs tr{f.flag(0), f.flag(1), f.flag(2), f.flag(3), f.flag(4), f.arg(5)};
    at_base<51>()(args(), tr);
}
template <int N>
void e_plain(const int32_t*) {
    at_base<N>()(args());
}
void e_modify(const int32_t* r) { at_base<55>()(args(), Refs{r}.flag(0)); }
void e_open(const int32_t* r) {
    Refs f{r};
    open(args(), actions::OpenRefs{f.flag(0), f.flag(1), f.flag(2), f.flag(3), f.arg(4)});
}
void e_read(const int32_t* r) {
    Refs f{r};
    actions::ReadRefs rr{f.arg(0), f.arg(1), f.flag(2), f.flag(3), f.flag(4), f.arg(5)};
    at_base<59>()(args(), rr);
}
void e_write(const int32_t* r) {
    Refs f{r};
    actions::WriteRefs wr{f.flag(0), f.flag(1), f.flag(2), f.flag(3), f.arg(4), f.arg(5), f.arg(6), f.arg(7)};
    at_base<62>()(args(), wr);
}

// An entry trying the action's quick routine first, where no refinement is named.
template <int N, Entry Full>
void e_quick(const int32_t* r) {
    // The result goes to a[0], the series operand itself. A false answer must therefore leave the
    // operands untouched, since Full then starts again from them. The pointer test comes first, so
    // a call with refinements never reaches the quick routine.
    Cell* a = args();
    if (r == no_refinements && block::quick::takes(a[0]) && quick_actions[N].fn(a, a[0])) return;
    Full(r);
}

// The position is the slot number, so an entry added or dropped shifts all after it: e_compare
// must stay at index 9 and e_pick at 39. Each template number must match its position too, as it
// selects the row member or quick routine.
Entry table[actions::slot_count + 1] = {
    nullptr,
    e_make, e_random, e_reflect, e_to, e_form, e_mold, e_internal, nullptr, e_compare,
    direct<10>, direct<11>, direct<12>, direct<13>, e_negate, direct<15>, direct<16>, e_round,
    direct<18>, e_even, e_odd, direct<21>, e_complement, direct<23>, direct<24>,
    e_quick<25, e_insertish<25>>, e_quick<26, direct<26>>, direct<27>, e_insertish<28>, e_clear, e_copy,
    e_find, direct<32>, direct<33>, direct<34>, e_insertish<35>, e_quick<36, e_length>, e_move, direct<38>,
    e_quick<39, e_pick>, e_quick<40, e_poke>, e_put, e_remove, e_reverse, e_select, e_sort, direct<46>, e_swap, direct<48>,
    direct<49>, e_take, e_trim, e_plain<52>, e_plain<53>, e_plain<54>, e_modify, e_open,
    e_plain<57>, e_plain<58>, e_read, e_plain<60>, e_plain<61>, e_write,
};

}  // namespace

// Slots 0, 8 and 63 all give null, so a caller must test the result before calling it.
Entry entry(int slot) { return slot >= 1 && slot <= actions::slot_count ? table[slot] : nullptr; }

void init() {}

// Handing back the old finder lets a caller restore it; passing null turns the port rule off.
PortTable set_port_table(PortTable fn) { return std::exchange(port_table, fn); }

// The table begins at action 25, so pick, slot 39, is at t[14]. Null means the port has no native
// table and its type's row applies; a native table with a gap raises an error instead of falling
// back to the row.
void* port_routine(const Cell& port, int slot) {
    if (!port_table || slot < 25) return nullptr;
    void* const* t = port_table(port);
    if (!t) return nullptr;
    if (!t[slot - 25]) errors::fire(errors::id::no_port_action);
    return t[slot - 25];
}

void unsupported(const Cell& value) { errors::expect_arg(value, 1); }

actions::Fn_eval_path get_path_action(const Cell& value, const Cell* path, const Cell& item,
                                      int32_t item_index) {
    // Reads the row directly, without the port rule of get_action.
    auto fn = datatype::row(type_of(value)).eval_path.fn;
    if (fn) return fn;
    Cell type = datatype_cell(type_of(value));
    if (!path) errors::fire(errors::id::bad_path_type2, &item, &type);
    // The path cut after the failing item, as the error shows it.
    Cell cut = *path;
    (void)item_index;
    errors::fire(errors::id::bad_path_type, &cut, &type, path);
}

// --- typed callers ----------------------------------------------------------------

int32_t form(const Cell& value, Node buffer, bool part, int32_t budget) {
    return get_action<5>(value)(value, buffer, part, budget);
}
int32_t mold(const Cell& value, Node buffer, actions::MoldFlags flags, bool part, int32_t budget,
             int32_t indent) {
    return get_action<6>(value)(value, buffer, flags, part, budget, indent);
}
void find(actions::Args a, const actions::FindRefs& r) { get_action<31>(a[0])(a, r); }

int32_t index_of(const Cell& index) {
    switch (type_of(index)) {
        case Type::integer: return int_of(index);
        case Type::char_: return int32_t(index.w2);
        case Type::logic: return logic_of(index) ? 1 : 2;
        // An integer 0 gives the same answer; a routine that must tell them apart still has the
        // index cell in a[1].
        default: return 0;
    }
}

void pick(actions::Args a) { get_action<39>(a[0])(a, index_of(a[1])); }
void poke(actions::Args a) { get_action<40>(a[0])(a, index_of(a[1])); }
void copy(actions::Args a, const Cell* part, bool deep, const Cell* types) {
    // Bypasses get_action, so a port is copied by its datatype's routine even when its actor is a
    // native table.
    auto fn = datatype::row(type_of(a[0])).copy.fn;
    if (!fn) errors::expect_arg(a[0], 1);
    fn(a, part, deep, types);
}
void open(actions::Args a, const actions::OpenRefs& r) { get_action<56>(a[0])(a, r); }
void eval_path(Cell& result, const Cell& parent, const actions::PathStep& step) {
    get_path_action(parent, step.path, *step.element, step.step)(result, parent, step);
}

// The first value's type alone picks the routine, which must cope with any type in b. An answer of
// -2 means the two cannot be ordered, and a type without a routine counts as that.
bool compare(const Cell& a, const Cell& b, int32_t op) {
    auto fn = datatype::row(type_of(a)).compare.fn;
    int32_t answer = fn ? fn(a, b, op) : -2;
    // Has to come before the switch, where -2 would pass as lesser. The range test needs the four
    // ordering codes to stay consecutive, 3 to 6. For other codes -2 is merely unequal: equal
    // gives false, not_equal true.
    if (answer == -2 && op >= code::lesser && op <= code::greater_or_equal)
        errors::fire(errors::id::invalid_compare, &a, &b);
    // An answer of -1 makes lesser, lesser_or_equal and not_equal true and the rest false. The
    // sort codes fall to the default and are answered as equality.
    switch (op) {
        case code::not_equal: return answer != 0;
        case code::lesser: return answer < 0;
        case code::lesser_or_equal: return answer <= 0;
        case code::greater: return answer > 0;
        case code::greater_or_equal: return answer >= 0;
        default: return answer == 0;
    }
}

}  // namespace zan::dispatch
